#pragma once
#include "platform/codepage/CodePage.h"
#include "WinTypes.h"
#include <platform/fs/FileApi.h>
#include "platform/fs/FileApi.h"  // refused: the core is the platform's bottom
