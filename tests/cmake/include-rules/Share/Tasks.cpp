#include "Log.h"
#include "net/HttpClient.h"  // refused: net sits above Share
