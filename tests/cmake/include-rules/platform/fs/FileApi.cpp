#include "FileApi.h"
#include "../core/Handles.h"
  #  include "Utility/Format.h"  // refused: spaces around the hash do not hide it
