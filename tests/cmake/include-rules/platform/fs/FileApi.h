#pragma once
#include "platform/core/Handles.h"
