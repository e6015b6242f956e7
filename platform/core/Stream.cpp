/*
 * Emulates global memory handles as heap Blocks whose addresses are the handles, recorded in one
 * set guarded by one mutex, so an unknown or freed handle is rejected instead of dereferenced.
 * Every Global call, and every stream operation that touches bytes, looks the block up under that
 * mutex. HGlobalStream keeps only the handle and its own position, so several streams over one
 * block share bytes but not positions, and once the block is freed elsewhere its reads and writes
 * return E_FAIL.
 */
#include "platform/core/Stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "platform/core/Errors.h"

namespace platform {
namespace {

struct Block {
  std::vector<BYTE> bytes;
  // Counts GlobalLock calls not yet matched by GlobalUnlock; it does not keep the bytes from
  // moving when they grow.
  int locks = 0;
};

// Function-local statics, so the table exists whenever it is first used.
std::mutex& BlockLock() {
  static std::mutex lock;
  return lock;
}
std::unordered_set<Block*>& Blocks() {
  static std::unordered_set<Block*> blocks;
  return blocks;
}

// The block of a handle, or null (with ERROR_INVALID_HANDLE). Called with the table locked.
Block* Find(HGLOBAL handle) {
  // Membership is tested before the pointer is ever dereferenced.
  auto* block = static_cast<Block*>(handle);
  if (!block || !Blocks().contains(block)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return block;
}

// Resizes a block's bytes (new bytes zero); false when the memory cannot be had.
bool Resize(HGLOBAL handle, std::size_t size) {
  // Used by SetSize; it may shrink as well as grow, and added bytes are zero because the vector
  // value-initialises them.
  std::lock_guard guard(BlockLock());
  Block* block = Find(handle);
  if (!block) return false;
  try {
    block->bytes.resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

class HGlobalStream final : public com::Object<com::Interface<IStream, IID_IStream>> {
 public:
  HGlobalStream(HGLOBAL block, bool deleteOnRelease) : block_(block), deleteOnRelease_(deleteOnRelease) {}

  // IStream is an ISequentialStream, so that id gets the same interface.
  HRESULT QueryInterface(const IID& iid, void** object) override {
    // Other ids, IID_IStream included, go to the com::Object base.
    if (object && iid == IID_ISequentialStream) {
      *object = static_cast<ISequentialStream*>(this);
      AddRef();
      return S_OK;
    }
    return Object::QueryInterface(iid, object);
  }
  ~HGlobalStream() override {
    // A block already freed elsewhere is simply not found by GlobalFree.
    if (deleteOnRelease_) GlobalFree(block_);
  }

  HGLOBAL GetBlock() const { return block_; }

  HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
    if (read) *read = 0;
    if (!buffer && size) return STG_E_INVALIDPOINTER;
    std::lock_guard guard(BlockLock());
    Block* block = Find(block_);
    if (!block) return E_FAIL;
    const std::size_t length = block->bytes.size();
    // A position past the end, which Seek allows, reads nothing and is pulled back to the length:
    // position 10 on 4 bytes reads 0 bytes and leaves the position at 4.
    const std::size_t start = std::min<ULONGLONG>(position_, length);
    const std::size_t count = std::min<std::size_t>(size, length - start);
    if (count) std::memcpy(buffer, block->bytes.data() + start, count);
    position_ = start + count;
    if (read) *read = static_cast<ULONG>(count);
    // S_FALSE marks a short read, including a zero-byte read at the end.
    return count == size ? S_OK : S_FALSE;
  }

  HRESULT Write(const void* buffer, ULONG size, ULONG* written) override {
    if (written) *written = 0;
    if (!buffer && size) return STG_E_INVALIDPOINTER;
    std::lock_guard guard(BlockLock());
    Block* block = Find(block_);
    if (!block) return E_FAIL;
    // Keeps position plus size from overflowing size_t, since Seek can set any non-negative
    // position.
    if (position_ > std::numeric_limits<std::size_t>::max() - size) return STG_E_MEDIUMFULL;
    const std::size_t end = static_cast<std::size_t>(position_) + size;
    try {
      // Writing past the end grows the block and zero-fills the gap: 2 bytes written at position
      // 10 of a 4-byte block leave 12 bytes, 4 to 9 zero.
      if (end > block->bytes.size()) block->bytes.resize(end);
    } catch (const std::bad_alloc&) {
      return STG_E_MEDIUMFULL;
    }
    if (size) std::memcpy(block->bytes.data() + position_, buffer, size);
    position_ = end;
    if (written) *written = size;
    return S_OK;
  }

  // Only the end origin needs the block's length, so only that branch takes the table lock.
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    LONGLONG base = 0;
    if (origin == STREAM_SEEK_CUR) {
      base = static_cast<LONGLONG>(position_);
    } else if (origin == STREAM_SEEK_END) {
      std::lock_guard guard(BlockLock());
      Block* block = Find(block_);
      if (!block) return E_FAIL;
      base = static_cast<LONGLONG>(block->bytes.size());
    } else if (origin != STREAM_SEEK_SET) {
      return STG_E_INVALIDFUNCTION;
    }
    LONGLONG target = 0;
    // Signed overflow and negative targets are rejected; positions beyond the end are allowed.
    if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<ULONGLONG>(target);
    if (position) position->QuadPart = position_;
    return S_OK;
  }

  HRESULT SetSize(ULARGE_INTEGER size) override {
    // A size wider than size_t cannot be held; the position is not changed, even if it now lies
    // past the new end.
    if (size.QuadPart > std::numeric_limits<std::size_t>::max()) return STG_E_MEDIUMFULL;
    return Resize(block_, static_cast<std::size_t>(size.QuadPart)) ? S_OK : STG_E_MEDIUMFULL;
  }

  HRESULT Stat(STATSTG* stat, DWORD) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    // The length comes from GlobalSize, which gives 0 for a block that is gone; the flags are
    // unused since no name is reported.
    stat->cbSize.QuadPart = GlobalSize(block_);
    return S_OK;
  }

 private:
  HGLOBAL block_;
  bool deleteOnRelease_;
  ULONGLONG position_ = 0;
};

}  // namespace

HGLOBAL GlobalAlloc(UINT, std::size_t bytes) {
  // Every block is zeroed, so GMEM_ZEROINIT needs nothing more; moveable and fixed blocks are
  // alike here (the handle is never the bytes' address).
  auto* block = new (std::nothrow) Block;
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  try {
    block->bytes.resize(bytes);
  } catch (const std::bad_alloc&) {
    delete block;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The block is registered only once its bytes exist, so a failed allocation never reaches the
  // table.
  std::lock_guard guard(BlockLock());
  Blocks().insert(block);
  return block;
}

void* GlobalLock(HGLOBAL handle) {
  std::lock_guard guard(BlockLock());
  Block* block = Find(handle);
  if (!block) return nullptr;
  ++block->locks;
  // An empty block still has an address to hand out.
  if (block->bytes.empty()) block->bytes.reserve(1);
  return block->bytes.data();
}

BOOL GlobalUnlock(HGLOBAL handle) {
  std::lock_guard guard(BlockLock());
  Block* block = Find(handle);
  if (!block || block->locks == 0) return FALSE;
  // TRUE while locks remain, FALSE when the count reaches zero or was already zero: with two locks
  // the first unlock gives TRUE and the second FALSE.
  return --block->locks > 0 ? TRUE : FALSE;
}

std::size_t GlobalSize(HGLOBAL handle) {
  std::lock_guard guard(BlockLock());
  Block* block = Find(handle);
  return block ? block->bytes.size() : 0;
}

HGLOBAL GlobalFree(HGLOBAL handle) {
  std::lock_guard guard(BlockLock());
  Block* block = Find(handle);
  if (!block) return handle;
  // Removing the address from the table makes later calls with this handle fail as unknown.
  Blocks().erase(block);
  delete block;
  return nullptr;
}

// A null block gives a fresh empty one; any other handle must already be in the table;
// deleteOnRelease decides whether the stream's destructor frees the block.
HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, IStream** stream) {
  if (!stream) return E_INVALIDARG;
  *stream = nullptr;
  if (!block) {
    block = GlobalAlloc(GMEM_MOVEABLE, 0);
    if (!block) return E_OUTOFMEMORY;
  } else {
    std::lock_guard guard(BlockLock());
    if (!Blocks().contains(static_cast<Block*>(block))) return E_INVALIDARG;
  }
  *stream = new HGlobalStream(block, deleteOnRelease != FALSE);
  return S_OK;
}

HRESULT GetHGlobalFromStream(IStream* stream, HGLOBAL* block) {
  if (!block) return E_INVALIDARG;
  *block = nullptr;
  // dynamic_cast tells streams made here from other IStream implementations; a null stream also
  // gives E_INVALIDARG.
  auto* own = dynamic_cast<HGlobalStream*>(stream);
  if (!own) return E_INVALIDARG;
  *block = own->GetBlock();
  return S_OK;
}

}  // namespace platform
