#pragma once
// Global memory blocks and the streams over them (CreateStreamOnHGlobal).
//
// A block from GlobalAlloc is a handle the table below knows: GlobalLock gives its bytes (the
// same pointer until the block grows), GlobalSize its length, GlobalFree ends it. A handle the
// table does not know gives null / 0 with ERROR_INVALID_HANDLE.
//
// A stream over a block is a com::Object (Com.h) with ISequentialStream and IStream: reads and
// writes at a seek position, writes past the end grow the block. With deleteOnRelease the block
// is freed when the last reference goes; a null block makes a new empty one.
#include <cstddef>

#include "platform/core/Com.h"
#include "platform/core/WinTypes.h"

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;

constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009u);
constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070u);

constexpr DWORD STGTY_STREAM = 2;
constexpr DWORD STATFLAG_NONAME = 1;

// What IStream::Stat tells: the kind and the length (no name, no times).
struct STATSTG {
  DWORD type = 0;
  ULARGE_INTEGER cbSize{};
};

inline constexpr IID IID_ISequentialStream = {0x0c733a30, 0x2a1c, 0x11ce, {0xad, 0xe5, 0x00, 0xaa, 0x00, 0x44, 0x77, 0x3d}};
inline constexpr IID IID_IStream = {0x0000000c, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct ISequentialStream : IUnknown {
  // Reads up to `size` bytes at the position (fewer at the end; `read` may be null).
  virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) = 0;
  virtual HRESULT Write(const void* buffer, ULONG size, ULONG* written) = 0;
};

struct IStream : ISequentialStream {
  // Moves the position from the start, the position or the end; a position before the start is
  // STG_E_INVALIDFUNCTION. `position` (may be null) receives the new one.
  virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
};

namespace platform {

HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes);
void* GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
std::size_t GlobalSize(HGLOBAL block);
// Null when freed; the handle itself when it is not a block.
HGLOBAL GlobalFree(HGLOBAL block);

HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, IStream** stream);
// The block a stream of CreateStreamOnHGlobal works on; E_INVALIDARG for another stream.
HRESULT GetHGlobalFromStream(IStream* stream, HGLOBAL* block);

}  // namespace platform
