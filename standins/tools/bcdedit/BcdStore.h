#pragma once
// The boot store of the bcdedit stand-in: a text file of our own (UTF-8, LF line ends).
//
//   SANDPIPER-BCD 1
//   current {4f6a3c2e-...}            ; the loader object the running system booted (optional)
//   object {9dea862c-5cdd-4e70-acc1-f32b344d4795} bootmgr
//   description=Windows Boot Manager
//   displayorder={4f6a3c2e-...},{...}   ; list elements: ids separated by ','
//   object {4f6a3c2e-...} osloader
//   description=Windows 10
//   ...
//
// Object types: bootmgr (the one boot manager, shown as {bootmgr}), osloader (a Windows loader),
// device (device options). Elements keep the order they were set in. Tests write stores with
// the same functions the tool reads them with.
#include <algorithm>
#include <cctype>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace standin::bcd {

inline constexpr const char* kBootMgrGuid = "{9dea862c-5cdd-4e70-acc1-f32b344d4795}";
inline constexpr const char* kMagic = "SANDPIPER-BCD 1";

struct BcdObject {
  std::string id;    // braced GUID, lower case
  std::string type;  // bootmgr, osloader, device
  std::vector<std::pair<std::string, std::string>> elements;

  const std::string* Find(const std::string& name) const {
    for (const auto& e : elements)
      if (e.first == name) return &e.second;
    return nullptr;
  }
  void Set(const std::string& name, const std::string& value) {
    for (auto& e : elements)
      if (e.first == name) {
        e.second = value;
        return;
      }
    elements.emplace_back(name, value);
  }
  void Erase(const std::string& name) {
    elements.erase(std::remove_if(elements.begin(), elements.end(), [&](const auto& e) { return e.first == name; }),
                   elements.end());
  }
};

struct BcdStore {
  std::string current;  // id of the running system's loader, empty when none
  std::vector<BcdObject> objects;

  BcdObject* Find(const std::string& id) {
    for (auto& o : objects)
      if (o.id == id) return &o;
    return nullptr;
  }
  const BcdObject* Find(const std::string& id) const { return const_cast<BcdStore*>(this)->Find(id); }
  BcdObject* BootMgr() { return Find(kBootMgrGuid); }
  const BcdObject* BootMgr() const { return Find(kBootMgrGuid); }
};

inline std::string LowerAscii(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" with hexadecimal digits of either case.
inline bool IsBracedGuid(const std::string& text) {
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
  for (std::size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

inline std::vector<std::string> SplitList(const std::string& value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= value.size() && !value.empty()) {
    const auto comma = value.find(',', start);
    out.push_back(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

inline std::string JoinList(const std::vector<std::string>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + ids[i];
  return out;
}

// Elements whose value is a list of object ids.
inline bool IsListElement(const std::string& name) {
  return name == "displayorder" || name == "toolsdisplayorder" || name == "bootsequence";
}

// Nothing for a text that is not a store: wrong first line, an element before any object, an
// object line without id and type, an id that is not a braced GUID, a repeated id.
inline std::optional<BcdStore> ParseStore(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kMagic) return std::nullopt;
  BcdStore store;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line.rfind("current ", 0) == 0) {
      store.current = LowerAscii(line.substr(8));
      if (!IsBracedGuid(store.current)) return std::nullopt;
    } else if (line.rfind("object ", 0) == 0) {
      const auto blank = line.find(' ', 7);
      if (blank == std::string::npos) return std::nullopt;
      BcdObject object{LowerAscii(line.substr(7, blank - 7)), line.substr(blank + 1), {}};
      if (!IsBracedGuid(object.id) || store.Find(object.id) ||
          (object.type != "bootmgr" && object.type != "osloader" && object.type != "device"))
        return std::nullopt;
      store.objects.push_back(std::move(object));
    } else {
      const auto eq = line.find('=');
      if (eq == std::string::npos || eq == 0 || store.objects.empty()) return std::nullopt;
      store.objects.back().elements.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
  }
  return store;
}

inline std::string SerializeStore(const BcdStore& store) {
  std::string out = std::string(kMagic) + "\n";
  if (!store.current.empty()) out += "current " + store.current + "\n";
  for (const auto& o : store.objects) {
    out += "object " + o.id + " " + o.type + "\n";
    for (const auto& e : o.elements) out += e.first + "=" + e.second + "\n";
  }
  return out;
}

}  // namespace standin::bcd
