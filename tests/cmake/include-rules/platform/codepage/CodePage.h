#pragma once
#include "platform/core/WinTypes.h"
