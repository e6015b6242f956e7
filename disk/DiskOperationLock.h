#pragma once
// One disk operation at a time: the boot-record library's sector size and the disk layer's
// buffers are process-wide, so whatever sets the sector size and then reads or writes with it
// holds this lock for the whole of its work. The USB format worker holds it from its first disk
// call to its last, and the USB enumeration takes it too, so a device-list refresh during a
// format waits for it instead of changing the sector size under it. Recursive: the layer's own
// calls take it again inside a holder.
#include <mutex>

std::unique_lock<std::recursive_mutex> LockDiskOperations();
