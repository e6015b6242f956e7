/*
 * Implements BSTRs, VARIANTs and one-dimensional safe arrays on malloc and new. A BSTR is one
 * malloc block, and the pointer handed out sits just past the byte-count prefix, so the prefix is
 * found by stepping back. A safe array is a Block whose element type sits in front of the
 * SAFEARRAY descriptor handed out, and blockOf steps back the same way, so only descriptors made
 * by SafeArrayCreateVector may be passed in. VariantClear, VariantCopy, SafeArrayDestroy and
 * SafeArrayCopy call one another for VARIANT elements and array-typed variants, so ownership is
 * freed or duplicated at every level.
 */
#include "platform/core/Variant.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>
#include <new>

namespace platform {

namespace {

// ---- BSTR: [4-byte byte count][characters][NUL] ----------------------------------------------

constexpr std::size_t kPrefix = sizeof(std::uint32_t);
// The prefix width must be a multiple of the character alignment, so the characters that follow it
// in the block are aligned.
static_assert(kPrefix % alignof(OLECHAR) == 0, "characters stay aligned after the prefix");

// Valid only for a non-null BSTR made by SysAllocStringLen; the byte count sits just before the
// first character.
std::uint32_t* prefixOf(BSTR text) {
  return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(text) - kPrefix);
}

// ---- Safe arrays --------------------------------------------------------------------------

constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
constexpr USHORT FADF_BSTR = 0x0100;
constexpr USHORT FADF_VARIANT = 0x0800;

// The element type travels with the array, just before the descriptor.
struct Block {
  // The element type is kept here because SAFEARRAY has no field for it; callers only ever see the
  // address of array.
  VARTYPE type;
  SAFEARRAY array;
};

Block* blockOf(SAFEARRAY* array) {
  // Steps back from the descriptor by its offset inside Block, so the descriptor must have come
  // from SafeArrayCreateVector.
  return reinterpret_cast<Block*>(reinterpret_cast<char*>(array) - offsetof(Block, array));
}

// Zero marks an unsupported type; callers use this both as the element size and as the check for
// whether an element type is allowed.
ULONG elementSize(VARTYPE type) {
  switch (type) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4: return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8: return 8;
    // A BSTR or VARIANT element is stored in place in the data block: a pointer for a BSTR, the
    // whole 24-byte value for a VARIANT.
    case VT_BSTR: return sizeof(BSTR);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
  }
}

// The element's address; null with the error when the index is outside the bound.
void* elementAt(SAFEARRAY* array, const LONG* indices, HRESULT& error) {
  if (!array || !indices) {
    error = E_INVALIDARG;
    return nullptr;
  }
  const SAFEARRAYBOUND& bound = array->rgsabound[0];
  // Only the first dimension is looked at. The difference is taken in 64 bits so that extreme LONG
  // values cannot overflow. For example, with lower bound 5 and 3 elements, index 7 gives offset 2
  // and is accepted, while index 8 (offset 3) and index 4 (offset -1) give DISP_E_BADINDEX.
  const long long offset = static_cast<long long>(indices[0]) - bound.lLbound;
  if (offset < 0 || offset >= static_cast<long long>(bound.cElements)) {
    error = DISP_E_BADINDEX;
    return nullptr;
  }
  return static_cast<char*>(array->pvData) + static_cast<std::size_t>(offset) * array->cbElements;
}

// By-reference values are refused. An array is accepted when its element type has a size.
// VT_EMPTY, VT_NULL and VT_UNKNOWN are accepted even though they have no element size. A bare
// VT_VARIANT is refused, because a VARIANT only appears here as an array element.
bool knownType(VARTYPE type) {
  if (type & VT_BYREF) return false;
  if (type & VT_ARRAY) return elementSize(static_cast<VARTYPE>(type & VT_TYPEMASK)) != 0;
  switch (type) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_UNKNOWN: return true;
    default: return elementSize(type) != 0 && type != VT_VARIANT;
  }
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  // The limit keeps the byte count, the prefix and the terminator together within the 32-bit
  // count, so the stored byte count never wraps; a longer request returns null.
  if (length > (std::numeric_limits<std::uint32_t>::max() - kPrefix) / sizeof(OLECHAR) - 1) return nullptr;
  const std::size_t bytes = static_cast<std::size_t>(length) * sizeof(OLECHAR);
  // One block: the prefix, the characters and one terminating character.
  char* block = static_cast<char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  const std::uint32_t count = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &count, kPrefix);
  BSTR result = reinterpret_cast<BSTR>(block + kPrefix);
  if (text)
    std::memcpy(result, text, bytes);
  else
    std::memset(result, 0, bytes);
  // The terminator is written even when the text has embedded NULs, so the string can always be
  // passed to C wide-string calls.
  result[length] = L'\0';
  return result;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  // wcslen stops at the first NUL, so a text with embedded NULs must go through SysAllocStringLen
  // to keep its full length.
  return SysAllocStringLen(text, static_cast<UINT>(std::wcslen(text)));
}

void SysFreeString(BSTR text) {
  if (text) std::free(prefixOf(text));
}

// A null BSTR reads as length 0, which is how null counts as the empty text.
UINT SysStringByteLen(BSTR text) { return text ? *prefixOf(text) : 0; }

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

void VariantInit(VARIANT* value) {
  if (!value) return;
  // Zeroes the reserved words and the whole union as well as the tag, so a cleared value holds no
  // stale pointer.
  std::memset(value, 0, sizeof *value);
  value->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* value) {
  if (!value) return E_INVALIDARG;
  // An unknown type returns before anything is freed or reset, so the value is left exactly as it
  // was.
  if (!knownType(value->vt)) return DISP_E_BADVARTYPE;
  if (value->vt & VT_ARRAY) {
    if (value->parray) {
      const HRESULT hr = SafeArrayDestroy(value->parray);
      // A locked array makes the destroy fail; the variant then still holds the array and keeps
      // its type.
      if (FAILED(hr)) return hr;
    }
  } else if (value->vt == VT_BSTR) {
    SysFreeString(value->bstrVal);
  } else if (value->vt == VT_UNKNOWN) {
    if (value->punkVal) value->punkVal->Release();
  }
  // Resetting the value after the free leaves no dangling pointer behind.
  VariantInit(value);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* destination, const VARIANT* source) {
  if (!destination || !source) return E_INVALIDARG;
  if (!knownType(source->vt)) return DISP_E_BADVARTYPE;
  // Checked before the clear: clearing the destination when it is the source would free the very
  // value being copied.
  if (destination == source) return S_OK;
  // Once this clear succeeds, a later failure leaves the destination VT_EMPTY; its old value is
  // not restored.
  const HRESULT cleared = VariantClear(destination);
  if (FAILED(cleared)) return cleared;
  // A bit copy of the whole value; the owned parts are then replaced by fresh copies, and scalars
  // need nothing more.
  VARIANT copy = *source;
  if (source->vt & VT_ARRAY) {
    // Cleared first so that a null source array gives a null copy rather than a shared pointer.
    copy.parray = nullptr;
    if (source->parray) {
      const HRESULT hr = SafeArrayCopy(source->parray, &copy.parray);
      if (FAILED(hr)) return hr;
    }
  } else if (source->vt == VT_BSTR) {
    if (source->bstrVal) {
      copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
      if (!copy.bstrVal) return E_OUTOFMEMORY;
    }
  } else if (source->vt == VT_UNKNOWN) {
    // The object is shared, not duplicated: the added reference is dropped again when the copy is
    // cleared.
    if (source->punkVal) source->punkVal->AddRef();
  }
  *destination = copy;
  return S_OK;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE type, LONG lowerBound, ULONG count) {
  const ULONG size = elementSize(type);
  if (size == 0) return nullptr;
  // Value-initialised, so cLocks starts at 0 and the rest of the descriptor is zero.
  Block* block = new (std::nothrow) Block{};
  if (!block) return nullptr;
  block->type = type;
  SAFEARRAY& array = block->array;
  array.cDims = 1;
  // FADF_HAVEVARTYPE is set for every type; the BSTR and VARIANT flags are added only for those
  // element types.
  array.fFeatures = static_cast<USHORT>(FADF_HAVEVARTYPE | (type == VT_BSTR ? FADF_BSTR : 0) |
                                        (type == VT_VARIANT ? FADF_VARIANT : 0));
  array.cbElements = size;
  array.rgsabound[0] = {count, lowerBound};
  // At least one element is allocated, so a zero-length array still has a non-null pvData that
  // free accepts. calloc zeroes the block, so BSTR elements start as null, which reads as the
  // empty text.
  array.pvData = std::calloc(count == 0 ? 1 : count, size);
  if (!array.pvData) {
    delete block;
    return nullptr;
  }
  if (type == VT_VARIANT) {
    auto* values = static_cast<VARIANT*>(array.pvData);
    // Every VARIANT element starts as VT_EMPTY, so a later put or clear on it frees nothing.
    for (ULONG i = 0; i < count; ++i) VariantInit(&values[i]);
  }
  // The address handed out points inside the Block; SafeArrayDestroy recovers the Block from it.
  return &array;
}

SAFEARRAY* SafeArrayCreate(VARTYPE type, UINT dimensions, SAFEARRAYBOUND* bounds) {
  // Only one dimension is accepted; for example, a bounds entry of {4, 1} gives 4 elements
  // numbered from 1.
  if (dimensions != 1 || !bounds) return nullptr;
  return SafeArrayCreateVector(type, bounds[0].lLbound, bounds[0].cElements);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (!array) return S_OK;
  // Each SafeArrayLock or SafeArrayAccessData must be matched by an unlock before the array can be
  // destroyed.
  if (array->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  Block* block = blockOf(array);
  const ULONG count = array->rgsabound[0].cElements;
  if (block->type == VT_BSTR) {
    auto* texts = static_cast<BSTR*>(array->pvData);
    // Elements that own memory are released before the data block; SysFreeString skips null
    // entries.
    for (ULONG i = 0; i < count; ++i) SysFreeString(texts[i]);
  } else if (block->type == VT_VARIANT) {
    auto* values = static_cast<VARIANT*>(array->pvData);
    for (ULONG i = 0; i < count; ++i) VariantClear(&values[i]);
  }
  std::free(array->pvData);
  delete block;
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy) {
  if (!copy) return E_INVALIDARG;
  *copy = nullptr;
  if (!source) return S_OK;
  const VARTYPE type = blockOf(source)->type;
  // The new array starts zeroed and, for VARIANT elements, VT_EMPTY, so each element copy below
  // begins from an empty slot.
  SAFEARRAY* made = SafeArrayCreateVector(type, source->rgsabound[0].lLbound, source->rgsabound[0].cElements);
  if (!made) return E_OUTOFMEMORY;
  const ULONG count = source->rgsabound[0].cElements;
  if (type == VT_BSTR) {
    auto* from = static_cast<BSTR*>(source->pvData);
    auto* to = static_cast<BSTR*>(made->pvData);
    // A null BSTR element stays null in the copy, because the new array is zero-filled.
    for (ULONG i = 0; i < count; ++i)
      if (from[i]) to[i] = SysAllocStringLen(from[i], SysStringLen(from[i]));
  } else if (type == VT_VARIANT) {
    auto* from = static_cast<VARIANT*>(source->pvData);
    auto* to = static_cast<VARIANT*>(made->pvData);
    for (ULONG i = 0; i < count; ++i) VariantCopy(&to[i], &from[i]);
  } else {
    // Scalar elements own nothing, so one byte copy of count times cbElements bytes duplicates
    // them all.
    std::memcpy(made->pvData, source->pvData, static_cast<std::size_t>(count) * source->cbElements);
  }
  *copy = made;
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array ? array->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* array) { return array ? array->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* type) {
  if (!array || !type) return E_INVALIDARG;
  *type = blockOf(array)->type;
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dimension, LONG* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (dimension != 1) return DISP_E_BADINDEX;
  *bound = array->rgsabound[0].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dimension, LONG* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (dimension != 1) return DISP_E_BADINDEX;
  *bound = static_cast<LONG>(static_cast<long long>(array->rgsabound[0].lLbound) +
                             static_cast<long long>(array->rgsabound[0].cElements) - 1);
  return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* element) {
  HRESULT error = S_OK;
  void* slot = elementAt(array, indices, error);
  // The index is checked before the element pointer, so a bad index is reported even when element
  // is null.
  if (!slot) return error;
  if (!element) return E_INVALIDARG;
  const VARTYPE type = blockOf(array)->type;
  if (type == VT_BSTR) {
    BSTR text = static_cast<BSTR>(element);
    // The input is read up to its first NUL, so embedded NULs and any stored length beyond them
    // are not carried over.
    BSTR copy = SysAllocStringLen(text, static_cast<UINT>(std::wcslen(text)));
    // The new copy is made before the old one is freed, so on failure the slot keeps its previous
    // text.
    if (!copy) return E_OUTOFMEMORY;
    SysFreeString(*static_cast<BSTR*>(slot));
    *static_cast<BSTR*>(slot) = copy;
  } else if (type == VT_VARIANT) {
    // VariantCopy clears the slot's old value before copying into it.
    return VariantCopy(static_cast<VARIANT*>(slot), static_cast<const VARIANT*>(element));
  } else {
    // Copies exactly cbElements bytes from element, so the caller's buffer must hold at least one
    // whole element.
    std::memcpy(slot, element, array->cbElements);
  }
  return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* element) {
  HRESULT error = S_OK;
  void* slot = elementAt(array, indices, error);
  if (!slot) return error;
  if (!element) return E_INVALIDARG;
  const VARTYPE type = blockOf(array)->type;
  if (type == VT_BSTR) {
    BSTR text = *static_cast<BSTR*>(slot);
    BSTR copy = nullptr;
    if (text) {
      copy = SysAllocStringLen(text, SysStringLen(text));
      if (!copy) return E_OUTOFMEMORY;
    }
    *static_cast<BSTR*>(element) = copy;
  } else if (type == VT_VARIANT) {
    auto* out = static_cast<VARIANT*>(element);
    // The caller's VARIANT may be uninitialised; making it VT_EMPTY first keeps VariantCopy's
    // clear from freeing whatever it held.
    VariantInit(out);
    return VariantCopy(out, static_cast<const VARIANT*>(slot));
  } else {
    std::memcpy(element, slot, array->cbElements);
  }
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  // Locks are a plain counter with no thread synchronisation; each lock needs its own unlock.
  ++array->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  // Unlocking more often than the array was locked is refused, and the count is left at 0.
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (!array || !data) return E_INVALIDARG;
  // Taking the data pointer also counts as a lock, so the array cannot be destroyed until
  // SafeArrayUnaccessData.
  ++array->cLocks;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }

}  // namespace platform
