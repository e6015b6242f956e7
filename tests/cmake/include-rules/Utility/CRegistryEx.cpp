#include "Utility/Format.h"
#include "Share/CSysInfo.h"  // refused: Share sits above Utility
#include "../Share/Log.h"  // refused: a path beside the file is followed to where it leads
#include "Share/NotWritten.h"  // refused: a header that does not exist yet is judged by its name
