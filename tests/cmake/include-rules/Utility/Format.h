#pragma once
#include "platform/fs/FileApi.h"
#include <Share/Log.h>
#include "uires/Ids.h"
