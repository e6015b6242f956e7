// Outside every folder of the table: not checked.
#include "net/HttpClient.h"
