#pragma once
#include "Share/Log.h"
#include "Utility/Format.h"
