/*
 * Reads machine.ini under the machine root once, on first use, into a process-wide State that
 * keeps sections and entries in file order, and answers typed questions from that copy. Readers
 * call ensureLoaded and then hold the shared lock. Set and Erase take the exclusive lock, load if
 * needed, change memory and rewrite the whole file. Reload only clears the loaded flag, so the
 * environment variable and the file are read again at the next question. Sections and keys are
 * matched without regard to case.
 */
#include "platform/core/Machine.h"

#include <unistd.h>

#include <algorithm>
#include <vector>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>

#include "platform/codepage/CodePage.h"
#include "platform/core/FoldCase.h"

namespace platform {

namespace {

// Strips spaces, tabs, CR and LF from both ends; an all-blank string gives empty, e.g. L" a=b \r"
// becomes L"a=b".
std::wstring trim(const std::wstring& s) {
  const wchar_t* ws = L" \t\r\n";
  auto b = s.find_first_not_of(ws);
  if (b == std::wstring::npos) return L"";
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

struct Entry {
  std::wstring key;  // as written
  std::wstring value;
};
struct Section {
  std::wstring name;  // as written
  std::vector<Entry> entries;
};

// Everything the static Machine members share; mutex guards every field, and loaded tells whether
// root and sections have been read since the last Reload.
struct State {
  std::shared_mutex mutex;
  bool loaded = false;
  std::filesystem::path root;
  std::vector<Section> sections;

  // Linear case-insensitive search; the pointer is into the sections vector, so it is used only
  // under the lock and before any push_back can move it.
  Section* findSection(const std::wstring& name) {
    for (auto& s : sections)
      if (EqualNoCase(s.name, name)) return &s;
    return nullptr;
  }
  // Null both when the section is missing and when the key is.
  Entry* findEntry(const std::wstring& section, const std::wstring& key) {
    Section* s = findSection(section);
    if (!s) return nullptr;
    for (auto& e : s->entries)
      if (EqualNoCase(e.key, key)) return &e;
    return nullptr;
  }

  // Runs with the exclusive lock held. A missing or unreadable machine.ini leaves no sections but
  // still marks the state loaded, so it is not retried on every question.
  void load() {
    sections.clear();
    const char* env = std::getenv("SANDPIPER_MACHINE");
    if (env && *env) {
      root = std::filesystem::absolute(env);
    } else {
      // The user id keeps users of one host apart, e.g. uid 1000 gives sandpiper-machine-1000.
      root = std::filesystem::temp_directory_path() / ("sandpiper-machine-" + std::to_string(getuid()));
    }
    std::error_code ec;
    // Failure is kept in ec and ignored; a folder that cannot be made just leaves machine.ini
    // unopenable.
    std::filesystem::create_directories(root, ec);
    std::ifstream in(root / "machine.ini", std::ios::binary);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      std::wstring text = codepage::Utf8ToWideBytes(ss.str());
      // A leading byte-order mark is dropped so that the first header still begins with '['.
      if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
      std::wistringstream lines(text);
      std::wstring line;
      Section* current = nullptr;
      while (std::getline(lines, line)) {
        line = trim(line);
        // Comment markers count only at the start of a trimmed line; a ';' later in a line stays
        // part of the value.
        if (line.empty() || line[0] == L';' || line[0] == L'#') continue;
        // A repeated header returns to the existing section, so its keys merge with the earlier
        // ones.
        if (line.front() == L'[' && line.back() == L']') {
          std::wstring name = trim(line.substr(1, line.size() - 2));
          current = findSection(name);
          if (!current) {
            sections.push_back({name, {}});
            current = &sections.back();
          }
          continue;
        }
        auto eq = line.find(L'=');
        // Lines without '=' and key lines before any header are skipped.
        if (eq == std::wstring::npos || !current) continue;
        std::wstring key = trim(line.substr(0, eq));
        std::wstring value = trim(line.substr(eq + 1));
        // A key repeated in one section keeps its first position and takes its last value.
        auto it = std::find_if(current->entries.begin(), current->entries.end(),
                               [&](const Entry& e) { return EqualNoCase(e.key, key); });
        if (it != current->entries.end())
          it->value = value;
        else
          current->entries.push_back({key, value});
      }
    }
    loaded = true;
  }

  // The usual path takes only the shared lock; the check repeats under the exclusive lock because
  // another thread may have loaded between the two locks.
  void ensureLoaded() {
    {
      std::shared_lock lock(mutex);
      if (loaded) return;
    }
    std::unique_lock lock(mutex);
    if (!loaded) load();
  }

  // Writes each section as a header, its entries and a blank line, as UTF-8 with no byte-order
  // mark; comment lines read from the file are not kept, and open or write failures are not
  // reported.
  void save() {
    std::wstring text;
    for (auto& s : sections) {
      text += L"[" + s.name + L"]\n";
      for (auto& e : s.entries) text += e.key + L"=" + e.value + L"\n";
      text += L"\n";
    }
    std::ofstream out(root / "machine.ini", std::ios::binary | std::ios::trunc);
    out << codepage::WideToUtf8Bytes(text);
  }
};

// Allocated once and never deleted, so the State stays usable during static destruction.
State& state() {
  static State* s = new State;
  return *s;
}

}  // namespace

std::filesystem::path Machine::Root() {
  State& s = state();
  s.ensureLoaded();
  std::shared_lock lock(s.mutex);
  return s.root;
}

void Machine::Reload() {
  // Read again at the next question, not now: a test that drops its machine root and goes back
  // to the default one creates no default folder unless something still asks.
  State& s = state();
  std::unique_lock lock(s.mutex);
  s.loaded = false;
}

// The value is copied out while the shared lock is still held, since the Entry pointer is valid
// only under it.
std::optional<std::wstring> Machine::Find(const std::wstring& section, const std::wstring& key) {
  State& s = state();
  s.ensureLoaded();
  std::shared_lock lock(s.mutex);
  Entry* e = s.findEntry(section, key);
  if (!e) return std::nullopt;
  return e->value;
}

std::wstring Machine::GetString(const std::wstring& section, const std::wstring& key,
                                const std::wstring& defaultValue) {
  auto v = Find(section, key);
  return v ? *v : defaultValue;
}

std::int64_t Machine::GetInt(const std::wstring& section, const std::wstring& key, std::int64_t defaultValue) {
  auto v = Find(section, key);
  if (!v || v->empty()) return defaultValue;
  try {
    std::size_t used = 0;
    // Base 0 accepts decimal, 0x hex and leading-0 octal; trailing text such as "12abc", or an
    // out-of-range number, gives the default.
    std::int64_t n = std::stoll(*v, &used, 0);
    return used == v->size() ? n : defaultValue;
  } catch (...) {
    return defaultValue;
  }
}

bool Machine::GetBool(const std::wstring& section, const std::wstring& key, bool defaultValue) {
  auto v = Find(section, key);
  if (!v) return defaultValue;
  // The folded value is compared with upper-case spellings; anything else, empty included, gives
  // the default.
  std::wstring l = FoldCase(*v);
  if (l == L"1" || l == L"TRUE" || l == L"YES" || l == L"ON") return true;
  if (l == L"0" || l == L"FALSE" || l == L"NO" || l == L"OFF") return false;
  return defaultValue;
}

std::filesystem::path Machine::GetPath(const std::wstring& section, const std::wstring& key,
                                       const std::filesystem::path& defaultValue) {
  auto v = Find(section, key);
  // A relative value such as tools/x becomes Root()/tools/x; an empty result stays empty instead
  // of turning into the root.
  std::filesystem::path p = v ? std::filesystem::path(codepage::WideToUtf8Bytes(*v)) : defaultValue;
  if (p.empty() || p.is_absolute()) return p;
  return Root() / p;
}

std::wstring Machine::CodePageError() {
  // ansi is checked before oem, and the first problem found is returned with the file entry quoted
  // in the message.
  for (const wchar_t* key : {L"ansi", L"oem"}) {
    auto v = Find(L"codepage", key);
    if (!v) continue;  // the default, 936
    std::wstring where = L"machine.ini [codepage] " + std::wstring(key) + L"=" + *v;
    // At most five digits, so e.g. 1252 passes while 100000, -1 and 0x3A8 are rejected before any
    // conversion.
    bool digits = !v->empty() && v->size() <= 5 && v->find_first_not_of(L"0123456789") == std::wstring::npos;
    unsigned long cp = digits ? std::wcstoul(v->c_str(), nullptr, 10) : 0;
    // 0 to 3 name the current code pages themselves, not one of their own.
    if (!digits || cp < 4 || cp > 65535) return where + L": not a code page number";
    // A trial conversion of the single byte "A" must yield exactly one wide character, or the code
    // page counts as unconvertible.
    if (MultiByteToWideChar(static_cast<UINT>(cp), 0, "A", 1, nullptr, 0) != 1)
      return where + L": this machine cannot convert that code page";
  }
  return {};
}

std::vector<std::wstring> Machine::Keys(const std::wstring& section) {
  State& s = state();
  s.ensureLoaded();
  std::shared_lock lock(s.mutex);
  std::vector<std::wstring> keys;
  if (Section* sec = s.findSection(section))
    for (auto& e : sec->entries) keys.push_back(e.key);
  return keys;
}

// Loads under the exclusive lock itself, because ensureLoaded would lock the mutex again while it
// is held; a new section or key keeps the spelling passed in and goes at the end.
void Machine::Set(const std::wstring& section, const std::wstring& key, const std::wstring& value) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  if (!s.loaded) s.load();
  if (Entry* e = s.findEntry(section, key)) {
    e->value = value;
  } else {
    Section* sec = s.findSection(section);
    if (!sec) {
      s.sections.push_back({section, {}});
      sec = &s.sections.back();
    }
    sec->entries.push_back({key, value});
  }
  s.save();
}

// Removes every case-insensitive match and rewrites the file only when something went; an emptied
// section remains as a bare header.
void Machine::Erase(const std::wstring& section, const std::wstring& key) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  if (!s.loaded) s.load();
  Section* sec = s.findSection(section);
  if (!sec) return;
  auto before = sec->entries.size();
  std::erase_if(sec->entries, [&](const Entry& e) { return EqualNoCase(e.key, key); });
  if (sec->entries.size() != before) s.save();
}

}  // namespace platform
