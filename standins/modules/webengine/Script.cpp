/*
 * Hosts one Duktape heap per ScriptState and gives the host program a handle-based view of its
 * values. The allocator counts bytes against heapCap and, once a run's deadline has passed, lets
 * only a small reserve through. The natives installed as console.log, localStorage, window.open
 * and the host-defined functions check that deadline on entry. Values cross to the host as 64-bit
 * handles: the state's serial in the high half and a 1-based slot of a stash array in the low
 * half. Run, Call and DispatchInput bracket their work with Arm and Disarm. CallNative saves and
 * restores the handle counters, so handles made during a native call are dropped afterwards.
 */
#include "Script.h"

#include <duktape.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

extern "C" void WebEngineInterruptSoon(duk_context* ctx);

namespace webengine {

namespace {

constexpr std::uint32_t kMaxValues = 65536;  // handles a state holds before it forgets the oldest

// Every state that got a heap is in this set, under this lock, so From can tell a live state's
// address from any other pointer.
std::mutex& StatesLock() {
  static std::mutex lock;
  return lock;
}
std::set<ScriptState*>& States() {
  static std::set<ScriptState*> states;
  return states;
}
// Serials count up from 1; each state keeps its own for the high half of its handles.
std::uint32_t NextSerial() {
  static std::uint32_t serial = 0;
  return ++serial;
}

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Allocation with a size header, so the heap's bytes can be counted and capped.
struct Header {
  // Two words long, so the block handed to Duktape starts two words into malloc's allocation.
  std::size_t size;
  std::size_t pad;
};

// Past the run's deadline the bytecode loop's time-out check is made to come at its next
// instruction, and allocations go on only from a small reserve (the errors that end the run
// and their unwinding take some): the work that allocates ends at once.
bool RefusedForDeadline(ScriptState* state, std::size_t size) {
  if (!state->DeadlinePassed()) return false;
  WebEngineInterruptSoon(state->Context());
  return !state->TakeLateAllocation(size);
}

// A request that would take allocated past heapCap is refused before malloc, and a null answer is
// Duktape's out-of-memory. The count grows only once malloc succeeds.
void* Alloc(void* udata, duk_size_t size) {
  auto* state = static_cast<ScriptState*>(udata);
  if (state->allocated + size > state->heapCap || RefusedForDeadline(state, size)) return nullptr;
  auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + size));
  if (!header) return nullptr;
  header->size = size;
  state->allocated += size;
  return header + 1;
}

// The size is read back from the header just before the block so it can be taken off the count.
void Free(void* udata, void* ptr) {
  if (!ptr) return;
  auto* header = static_cast<Header*>(ptr) - 1;
  static_cast<ScriptState*>(udata)->allocated -= header->size;
  std::free(header);
}

// A null ptr allocates and size 0 frees. Only growth is checked against the cap and the deadline,
// by the bytes added: growing a 100-byte block to 150 asks for 50. If realloc fails, the old block
// and the count stay as they were.
void* Realloc(void* udata, void* ptr, duk_size_t size) {
  auto* state = static_cast<ScriptState*>(udata);
  if (!ptr) return Alloc(udata, size);
  if (size == 0) {
    Free(udata, ptr);
    return nullptr;
  }
  auto* header = static_cast<Header*>(ptr) - 1;
  if (size > header->size && (state->allocated + (size - header->size) > state->heapCap || RefusedForDeadline(state, size - header->size)))
    return nullptr;
  const std::size_t old = header->size;
  auto* grown = static_cast<Header*>(std::realloc(header, sizeof(Header) + size));
  if (!grown) return nullptr;
  grown->size = size;
  state->allocated = state->allocated - old + size;
  return grown + 1;
}

void Fatal(void*, const char* message) {
  // Duktape cannot go on after a fatal error; nothing in this engine raises one outside a
  // protected call, so this is a broken invariant.
  std::fprintf(stderr, "webengine: script engine fatal error: %s\n", message ? message : "");
  std::abort();
}

// The state is the user data given to duk_create_heap, so each native can recover it from the
// context alone.
ScriptState* StateOf(duk_context* ctx) {
  duk_memory_functions functions;
  duk_get_memory_functions(ctx, &functions);
  return static_cast<ScriptState*>(functions.udata);
}

// The natives check the deadline on entry, before any work: the checks made at every step
// read the clock only now and then, and a native's work would come between them.
void CheckDeadline(duk_context* ctx) {
  // duk_error does not return; it throws a RangeError into the script.
  if (!StateOf(ctx)->TimedOut()) return;
  WebEngineInterruptSoon(ctx);
  (void)duk_error(ctx, DUK_ERR_RANGE_ERROR, "execution timeout");
}

// The arguments as one line, each cut after kMaxConsoleArgBytes (the log cuts lines shorter).
std::string JoinArgs(duk_context* ctx) {
  std::string line;
  const duk_idx_t n = duk_get_top(ctx);
  for (duk_idx_t i = 0; i < n; ++i) {
    if (i) line += ' ';
    duk_size_t length = 0;
    // Coerces with errors caught, so an argument whose toString throws still prints.
    const char* text = duk_safe_to_lstring(ctx, i, &length);
    line.append(text, std::min<duk_size_t>(length, kMaxConsoleArgBytes));
  }
  return line;
}

duk_ret_t ConsoleLog(duk_context* ctx) {
  CheckDeadline(ctx);
  StateOf(ctx)->Host()->Log("console " + JoinArgs(ctx));
  return 0;
}

duk_ret_t StorageGet(duk_context* ctx) {
  CheckDeadline(ctx);
  // A missing key gives null, as in browsers.
  const std::string* value = StateOf(ctx)->Host()->LocalStorage().Get(duk_safe_to_string(ctx, 0));
  if (!value) duk_push_null(ctx);
  else duk_push_lstring(ctx, value->data(), value->size());
  return 1;
}

duk_ret_t StorageSet(duk_context* ctx) {
  CheckDeadline(ctx);
  duk_size_t keyLength = 0, valueLength = 0;
  const char* key = duk_safe_to_lstring(ctx, 0, &keyLength);
  const char* value = duk_safe_to_lstring(ctx, 1, &valueLength);
  // A cheap bound before copying. A UTF-16 unit never takes more than three UTF-8 bytes, so key
  // and value bytes above three times the quota surely exceed it in units too; Set then checks the
  // exact units.
  bool stored = keyLength + valueLength <= 3 * LocalStore::kQuotaUnits;
  if (stored) {
    stored = StateOf(ctx)->Host()->LocalStorage().Set(std::string(key, keyLength), std::string(value, valueLength));
  }
  if (!stored) {
    // As browsers report it: a DOMException named QuotaExceededError (code 22).
    duk_push_error_object(ctx, DUK_ERR_ERROR, "Setting the value of '%s' exceeded the quota.",
                          std::string(key, std::min<duk_size_t>(keyLength, 64)).c_str());
    duk_push_string(ctx, "QuotaExceededError");
    duk_put_prop_string(ctx, -2, "name");
    duk_push_int(ctx, 22);
    duk_put_prop_string(ctx, -2, "code");
    return duk_throw(ctx);
  }
  return 0;
}

duk_ret_t StorageRemove(duk_context* ctx) {
  CheckDeadline(ctx);
  StateOf(ctx)->Host()->LocalStorage().Remove(duk_safe_to_string(ctx, 0));
  return 0;
}

duk_ret_t StorageClear(duk_context* ctx) {
  CheckDeadline(ctx);
  StateOf(ctx)->Host()->LocalStorage().Clear();
  return 0;
}

duk_ret_t WindowOpen(duk_context* ctx) {
  CheckDeadline(ctx);
  ScriptState* state = StateOf(ctx);
  const char* url = duk_safe_to_string(ctx, 0);
  // Past the run's limit the host is not asked; the script gets null either way.
  if (state->AllowOpen()) state->Host()->OpenWindow(url);
  duk_push_null(ctx);
  return 1;
}

duk_ret_t Dispatch(duk_context* ctx) {
  CheckDeadline(ctx);
  ScriptState* state = StateOf(ctx);
  // Every function from DefineNative shares this C function; the name it serves is read from a
  // hidden property of the function object.
  duk_push_current_function(ctx);
  duk_get_prop_string(ctx, -1, DUK_HIDDEN_SYMBOL("name"));
  const std::string name = duk_safe_to_string(ctx, -1);
  duk_pop_2(ctx);
  if (!state->Host()->NativesAllowed()) {
    state->Host()->Log("refused " + name + ": the page may not call the program");
    return duk_error(ctx, DUK_ERR_TYPE_ERROR, "%s is not available to this page", name.c_str());
  }
  const jsValue result = state->CallNative(name);
  state->Push(result);
  return 1;
}

}  // namespace

}  // namespace webengine

// These give C code the state's two deadline checks through the heap's user data pointer; a null
// pointer answers 0.
extern "C" int WebEngineScriptTimedOut(void* udata) {
  return udata && static_cast<webengine::ScriptState*>(udata)->TimedOut() ? 1 : 0;
}

extern "C" int WebEngineScriptDeadlinePassed(void* udata) {
  return udata && static_cast<webengine::ScriptState*>(udata)->DeadlinePassed() ? 1 : 0;
}

namespace webengine {

// Decodes UTF-8 in which a character above U+FFFF may arrive as two separately encoded surrogate
// halves. emit joins a high half with a following low half and turns a lone half into U+FFFD.
// limit counts UTF-16 units, a character above U+FFFF taking 2.
std::wstring ScriptTextToWide(const char* text, std::size_t length, std::size_t limit) {
  std::wstring out;
  std::size_t units = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = p + length;
  char32_t pendingHigh = 0;
  const auto emit = [&](char32_t c) {
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (pendingHigh) out += static_cast<wchar_t>(0xFFFD);
      pendingHigh = c;
      return;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) {
      if (pendingHigh) {
        out += static_cast<wchar_t>(0x10000 + ((pendingHigh - 0xD800) << 10) + (c - 0xDC00));
        pendingHigh = 0;
      } else {
        out += static_cast<wchar_t>(0xFFFD);
      }
      return;
    }
    if (pendingHigh) out += static_cast<wchar_t>(0xFFFD);
    pendingHigh = 0;
    out += static_cast<wchar_t>(c);
  };
  while (p < end && units < limit) {
    char32_t c = *p;
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    // An invalid lead byte, or a sequence that would run past the end, becomes one U+FFFD, and
    // decoding moves on by one byte; for a one-byte character the test cannot hold.
    if (extra < 0 || p + extra >= end + (extra ? 0 : 1)) {
      emit(0xFFFD);
      ++p;
      ++units;
      continue;
    }
    c = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    for (int i = 1; i <= extra; ++i) c = (c << 6) | (p[i] & 0x3F);
    p += extra + 1;
    units += c > 0xFFFF ? 2 : 1;
    emit(c);
  }
  if (pendingHigh) out += static_cast<wchar_t>(0xFFFD);
  return out;
}

// A code point above U+FFFF is split into surrogate halves, each written as its own three-byte
// sequence, the form ScriptTextToWide joins back. Values past U+10FFFF become U+FFFD, and a null
// text gives an empty string.
std::string WideToScriptText(const wchar_t* text, std::size_t limit) {
  std::string out;
  std::size_t units = 0;
  const auto put = [&out](char32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  for (; text && *text && units < limit; ++text) {
    char32_t c = static_cast<char32_t>(*text);
    if (c > 0x10FFFF) c = 0xFFFD;
    if (c > 0xFFFF) {
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
      units += 2;
    } else {
      put(c);
      ++units;
    }
  }
  return out;
}

// If duk_create_heap fails, ctx_ stays null and the state is not registered, so From will not find
// it.
ScriptState::ScriptState(IScriptHost* host, const ScriptLimits& limits)
    : heapCap(limits.heapBytes), host_(host), limits_(limits), serial_(NextSerial()) {
  ctx_ = duk_create_heap(&Alloc, &Realloc, &Free, this, &Fatal);
  if (!ctx_) return;
  {
    std::lock_guard lock(StatesLock());
    States().insert(this);
  }
  // The stash's values array holds the value each handle names, at slot minus 1.
  duk_push_heap_stash(ctx_);
  duk_push_array(ctx_);
  duk_put_prop_string(ctx_, -2, "values");
  duk_pop(ctx_);

  // window is the global object itself, so window.x and x name the same property.
  duk_push_global_object(ctx_);
  duk_push_global_object(ctx_);
  duk_put_prop_string(ctx_, -2, "window");
  duk_push_object(ctx_);
  duk_push_c_function(ctx_, &ConsoleLog, DUK_VARARGS);
  duk_put_prop_string(ctx_, -2, "log");
  duk_put_prop_string(ctx_, -2, "console");
  duk_push_object(ctx_);
  const struct {
    const char* name;
    duk_c_function fn;
    duk_idx_t args;
  } storage[] = {{"getItem", &StorageGet, 1}, {"setItem", &StorageSet, 2}, {"removeItem", &StorageRemove, 1},
                 {"clear", &StorageClear, 0}};
  for (const auto& s : storage) {
    duk_push_c_function(ctx_, s.fn, s.args);
    duk_put_prop_string(ctx_, -2, s.name);
  }
  duk_put_prop_string(ctx_, -2, "localStorage");
  duk_push_c_function(ctx_, &WindowOpen, 1);
  duk_put_prop_string(ctx_, -2, "open");
  duk_pop(ctx_);
}

ScriptState::~ScriptState() {
  {
    std::lock_guard lock(StatesLock());
    States().erase(this);
  }
  if (ctx_) duk_destroy_heap(ctx_);
}

// Turns an opaque host handle back into a state only while that state is registered; anything else
// gives nullptr.
ScriptState* ScriptState::From(jsExecState es) {
  auto* state = reinterpret_cast<ScriptState*>(es);
  std::lock_guard lock(StatesLock());
  return States().count(state) ? state : nullptr;
}

void ScriptState::DefineNative(const std::string& name) {
  if (!ctx_) return;
  duk_push_global_object(ctx_);
  duk_push_c_function(ctx_, &Dispatch, DUK_VARARGS);
  duk_push_string(ctx_, name.c_str());
  duk_put_prop_string(ctx_, -2, DUK_HIDDEN_SYMBOL("name"));
  duk_put_prop_string(ctx_, -2, name.c_str());
  duk_pop(ctx_);
}

// Nested runs, such as a native calling back into script, share the outermost run's deadline. Only
// the step from depth 0 to 1 sets a new deadline and resets the expiry, the open count and the
// late reserve.
void ScriptState::Arm() {
  if (depth_++ == 0) {
    deadline_ = NowMs() + limits_.timeoutMs;
    expired_ = false;
    opens_ = 0;
    lateBytes_ = 0;
  }
}

void ScriptState::Disarm() {
  if (depth_ > 0) --depth_;
}

// Reads the clock on every call; once expired, it stays true until the next outermost Arm.
bool ScriptState::TimedOut() {
  if (depth_ == 0) return false;
  if (!expired_) expired_ = NowMs() > deadline_;
  return expired_;
}

bool ScriptState::DeadlinePassed() {
  if (depth_ == 0) return false;
  // Reads the clock only on every 64th poll while not expired, so expiry is seen up to 63 polls
  // late.
  if (!expired_ && ++polls_ % 64 == 0) expired_ = NowMs() > deadline_;
  return expired_;
}

bool ScriptState::TakeLateAllocation(std::size_t size) {
  // Written as a subtraction so size plus lateBytes_ cannot overflow; Arm refills the reserve for
  // each run.
  if (size > kLateReserve - lateBytes_) return false;
  lateBytes_ += size;
  return true;
}

// The first kMaxOpensPerRun opens of a run pass. The next one is logged, and later ones are
// refused silently as opens_ keeps counting.
bool ScriptState::AllowOpen() {
  if (opens_ < kMaxOpensPerRun) {
    ++opens_;
    return true;
  }
  if (opens_++ == kMaxOpensPerRun) {
    host_->Log("open refused: " + std::to_string(kMaxOpensPerRun) + " new windows in one run");
  }
  return false;
}

// Counts the UTF-16 units of UTF-8 text, the units the quota is kept in, by counting lead bytes: a
// two-byte character and a four-byte one give 1 + 2 = 3.
std::size_t ScriptTextUnits(const std::string& text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte
    units += (c & 0xF8) == 0xF0 ? 2 : 1;  // four bytes: a character above U+FFFF, a pair
  }
  return units;
}

const std::string* LocalStore::Get(const std::string& key) const {
  auto it = items_.find(key);
  return it == items_.end() ? nullptr : &it->second;
}

// The pair being replaced is taken off before the quota check, which comes before any change. With
// 10 units used, replacing a 2-unit key's 3-unit value with a 5-unit one needs 10 - 5 + 7 = 12
// within kQuotaUnits. A refusal leaves the store as it was.
bool LocalStore::Set(const std::string& key, const std::string& value) {
  auto it = items_.find(key);
  const std::size_t keyUnits = ScriptTextUnits(key);
  const std::size_t old = it == items_.end() ? 0 : keyUnits + ScriptTextUnits(it->second);
  const std::size_t added = keyUnits + ScriptTextUnits(value);
  if (units_ - old + added > kQuotaUnits) return false;
  units_ = units_ - old + added;
  if (it == items_.end()) items_.emplace(key, value);
  else it->second = value;
  return true;
}

// A missing key does nothing; otherwise its key and value units are given back.
void LocalStore::Remove(const std::string& key) {
  auto it = items_.find(key);
  if (it == items_.end()) return;
  units_ -= ScriptTextUnits(it->first) + ScriptTextUnits(it->second);
  items_.erase(it);
}

void LocalStore::Clear() {
  items_.clear();
  units_ = 0;
}

// Takes the value on top of the stack, puts it in the next slot and returns serial << 32 | slot.
// Slots count from 1, so 0 names no value: state serial 3's first value is 0x0000000300000001.
jsValue ScriptState::Store() {
  if (count_ >= kMaxValues) {
    // Too many values: the handles handed out so far go stale.
    duk_push_heap_stash(ctx_);
    duk_push_array(ctx_);
    duk_put_prop_string(ctx_, -2, "values");
    duk_pop(ctx_);
    count_ = 0;
    argBase_ = 0;
    argCount_ = 0;
  }
  duk_push_heap_stash(ctx_);
  duk_get_prop_string(ctx_, -1, "values");
  // The stack is [value stash values], so the value is three down.
  duk_dup(ctx_, -3);
  duk_put_prop_index(ctx_, -2, count_);
  duk_pop_3(ctx_);
  ++count_;
  return (static_cast<jsValue>(serial_) << 32) | count_;
}

void ScriptState::Push(jsValue value) {
  const auto serial = static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) >> 32);
  const auto index = static_cast<std::uint32_t>(value & 0xFFFFFFFF);
  // A handle from another state, 0, or a slot beyond count_ pushes undefined instead of reading
  // the array.
  if (serial != serial_ || index == 0 || index > count_) {
    duk_push_undefined(ctx_);
    return;
  }
  duk_push_heap_stash(ctx_);
  duk_get_prop_string(ctx_, -1, "values");
  duk_get_prop_index(ctx_, -1, index - 1);
  duk_remove(ctx_, -2);
  duk_remove(ctx_, -2);
}

// Argument handles are the slots CallNative filled from argBase_; an index out of range gives 0.
jsValue ScriptState::Arg(int index) const {
  if (index < 0 || index >= argCount_) return 0;
  return (static_cast<jsValue>(serial_) << 32) | (argBase_ + static_cast<std::uint32_t>(index) + 1);
}

// ToInt32 coercion: "12.9" gives 12, and an undefined handle gives 0.
int ScriptState::ToInt(jsValue value) {
  Push(value);
  const int result = static_cast<int>(duk_to_int32(ctx_, -1));
  duk_pop(ctx_);
  return result;
}

// The last 64 conversions are kept. A returned pointer stays valid until 64 more conversions,
// since a deque keeps its other elements in place when its front is removed.
const wchar_t* ScriptState::ToString(jsValue value) {
  Push(value);
  duk_size_t length = 0;
  const char* text = duk_safe_to_lstring(ctx_, -1, &length);
  strings_.push_back(ScriptTextToWide(text, length, kMaxScriptString));
  duk_pop(ctx_);
  if (strings_.size() > 64) strings_.pop_front();
  return strings_.back().c_str();
}

jsValue ScriptState::String(const wchar_t* text) {
  const std::string utf = WideToScriptText(text, kMaxScriptString);
  duk_push_lstring(ctx_, utf.data(), utf.size());
  return Store();
}

jsValue ScriptState::Global() {
  duk_push_global_object(ctx_);
  return Store();
}

namespace {
duk_ret_t GetProperty(duk_context* ctx, void* name) {
  duk_get_prop_string(ctx, -1, static_cast<const char*>(name));
  return 1;
}
}  // namespace

jsValue ScriptState::Get(jsValue object, const char* name) {
  if (!name) return 0;
  Push(object);
  // As the script's `value.name`: a text has its length, a number its prototype's members;
  // undefined and null have nothing, and a getter that throws answers undefined.
  if (duk_is_null_or_undefined(ctx_, -1) ||
      duk_safe_call(ctx_, GetProperty, const_cast<char*>(name), 1, 1) != DUK_EXEC_SUCCESS) {
    duk_pop(ctx_);
    return 0;
  }
  return Store();
}

namespace {
duk_ret_t EncodeJson(duk_context* ctx, void*) {
  duk_json_encode(ctx, -1);
  return 1;
}
}  // namespace

// undefined and functions, which JSON.stringify turns into no text, answer "undefined"; an
// encoding error such as a cycle answers "?".
std::string ScriptState::Json(jsValue value) {
  Push(value);
  if (duk_is_undefined(ctx_, -1) || duk_is_function(ctx_, -1)) {
    duk_pop(ctx_);
    return "undefined";
  }
  std::string text;
  if (duk_safe_call(ctx_, &EncodeJson, nullptr, 1, 1) == DUK_EXEC_SUCCESS) {
    duk_size_t length = 0;
    const char* json = duk_get_lstring(ctx_, -1, &length);
    text = json ? std::string(json, length) : "undefined";
  } else {
    text = "?";
  }
  duk_pop(ctx_);
  return text;
}

// A bad argument list or a non-callable fn gives 0 before anything runs. A thrown error is logged
// and gives 0.
jsValue ScriptState::Call(jsValue fn, jsValue thisObject, const jsValue* args, int count) {
  if (count < 0 || (count > 0 && !args)) return 0;
  Push(fn);
  if (!duk_is_callable(ctx_, -1)) {
    duk_pop(ctx_);
    return 0;
  }
  Push(thisObject);
  for (int i = 0; i < count; ++i) Push(args[i]);
  Arm();
  const duk_int_t rc = duk_pcall_method(ctx_, count);
  Disarm();
  if (rc != DUK_EXEC_SUCCESS) {
    host_->Log(std::string("error ") + duk_safe_to_string(ctx_, -1));
    duk_pop(ctx_);
    return 0;
  }
  return Store();
}

// Compiled as eval code named by what, so the answer is the completion value; compile and run
// errors alike are logged and give 0.
jsValue ScriptState::Run(const std::string& utf8, const char* what) {
  if (!ctx_) return 0;
  Arm();
  duk_push_string(ctx_, what);
  duk_int_t rc = duk_pcompile_lstring_filename(ctx_, DUK_COMPILE_EVAL, utf8.data(), utf8.size());
  if (rc == DUK_EXEC_SUCCESS) rc = duk_pcall(ctx_, 0);
  Disarm();
  if (rc != DUK_EXEC_SUCCESS) {
    host_->Log(std::string("error ") + duk_safe_to_string(ctx_, -1));
    duk_pop(ctx_);
    return 0;
  }
  return Store();
}

namespace {

// The flag is set on this, the event object the handler called it on.
duk_ret_t PreventDefault(duk_context* ctx) {
  duk_push_this(ctx);
  duk_push_true(ctx);
  duk_put_prop_string(ctx, -2, "defaultPrevented");
  return 0;
}

struct InputCall {
  const char* handler;
  const char* type;
  std::initializer_list<std::pair<const char*, double>> fields;
};

// Inside a protected call: [] -> [taken]; a handler's error propagates.
duk_ret_t CallInputHandler(duk_context* ctx, void* udata) {
  const auto* call = static_cast<const InputCall*>(udata);
  duk_push_global_object(ctx);
  duk_get_prop_string(ctx, -1, call->handler);
  if (!duk_is_callable(ctx, -1)) {
    duk_push_false(ctx);
    return 1;
  }
  duk_push_object(ctx);
  duk_push_string(ctx, call->type);
  duk_put_prop_string(ctx, -2, "type");
  for (const auto& [name, value] : call->fields) {
    duk_push_number(ctx, value);
    duk_put_prop_string(ctx, -2, name);
  }
  duk_push_false(ctx);
  duk_put_prop_string(ctx, -2, "defaultPrevented");
  duk_push_c_function(ctx, &PreventDefault, 0);
  duk_put_prop_string(ctx, -2, "preventDefault");
  // The event is copied under the handler so it outlives the call and its defaultPrevented can be
  // read afterwards.
  duk_dup(ctx, -1);
  duk_insert(ctx, -3);  // [global event handler event]
  duk_call(ctx, 1);
  duk_pop(ctx);
  duk_get_prop_string(ctx, -1, "defaultPrevented");
  duk_push_boolean(ctx, duk_to_boolean(ctx, -1));
  return 1;
}

}  // namespace

// Calls the global function named handler with a fresh event of the given type and fields. The
// answer is true only when the handler called preventDefault; a missing handler or an error gives
// false.
bool ScriptState::DispatchInput(const char* handler, const char* type,
                                std::initializer_list<std::pair<const char*, double>> fields) {
  if (!ctx_) return false;
  InputCall call{handler, type, fields};
  Arm();
  const duk_int_t rc = duk_safe_call(ctx_, &CallInputHandler, &call, 0, 1);
  Disarm();
  bool taken = false;
  if (rc != DUK_EXEC_SUCCESS) host_->Log(std::string("error ") + duk_safe_to_string(ctx_, -1));
  else taken = duk_get_boolean(ctx_, -1) != 0;
  duk_pop(ctx_);
  return taken;
}

jsValue ScriptState::CallNative(const std::string& name) {
  const Binding* binding = host_->FindBinding(name);
  if (!binding) return 0;
  // Inside Dispatch, the whole of Duktape's current stack is the native's arguments.
  const duk_idx_t n = duk_get_top(ctx_);
  // The call's arguments become handles; the handles made during the call go with it.
  const std::uint32_t savedCount = count_, savedBase = argBase_;
  const int savedArgs = argCount_;
  const std::uint32_t base = count_;
  for (duk_idx_t i = 0; i < n; ++i) {
    duk_dup(ctx_, i);
    Store();
  }
  argBase_ = base;
  argCount_ = static_cast<int>(n);
  std::string args = "(";
  // Each argument is logged as JSON: a call f(1, "a") logs (1,"a").
  for (int i = 0; i < argCount_; ++i) args += (i ? "," : "") + Json(Arg(i));
  args += ")";
  // The binding gets this state's handle and reads its arguments through Arg.
  const jsValue result = binding->withParam ? binding->withParam(Handle(), binding->param) : binding->plain(Handle());
  // The answer is pushed before the counters are restored, since its handle may be one made during
  // the call.
  Push(result);
  duk_dup(ctx_, -1);
  const std::string answer = Json(Store());
  host_->Log("call " + name + args + " -> " + answer);
  // Leaves the answer on the stack for the dispatcher, then forgets the call's handles.
  count_ = savedCount;
  argBase_ = savedBase;
  argCount_ = savedArgs;
  // Shrinking the array's length drops the slots made during the call, so their values can be
  // collected.
  duk_push_heap_stash(ctx_);
  duk_get_prop_string(ctx_, -1, "values");
  duk_push_uint(ctx_, count_);
  duk_put_prop_string(ctx_, -2, "length");
  duk_pop_2(ctx_);
  // The answer is stored again in the first free slot of the outer range; this handle is the one
  // Dispatch pushes.
  return Store();
}

}  // namespace webengine
