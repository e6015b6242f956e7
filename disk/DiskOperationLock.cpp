#include "disk/DiskOperationLock.h"

// Hands back a held lock on one process-wide recursive mutex, built on first call.
std::unique_lock<std::recursive_mutex> LockDiskOperations() {
  static std::recursive_mutex lock;
  return std::unique_lock<std::recursive_mutex>(lock);
}
