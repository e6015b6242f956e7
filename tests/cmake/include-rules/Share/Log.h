#pragma once
#include "Share/CSysInfo.h"
