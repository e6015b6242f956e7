#pragma once
#include "Utility/Format.h"
#include "platform/core/Handles.h"
