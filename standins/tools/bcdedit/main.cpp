// The bcdedit stand-in: lists and edits a boot store of our own format (BcdStore.h).
//   bcdedit [/store <path>]                         lists {bootmgr} and the display order's entries
//   bcdedit [/store <path>] /enum [id|all]          the same, one entry, or every object
//   bcdedit [/store <path>] /create <id> /d <text> (/device | /application osloader)
//   bcdedit [/store <path>] /set <id> <element> <value>
//   bcdedit [/store <path>] /delete <id> [/f]
//   bcdedit [/store <path>] /bootsequence <id>
// The store is "<machine root>/bcd.store" unless /store names a Windows path of the machine.
// Every call is recorded in "<machine root>/bcdedit.log"; [standins] bcdedit.fail=N makes the
// Nth recorded call fail without touching the store, [standins] bcdedit.hang=N makes it hang. Output is in the ANSI code page; errors
// print a message and end with 1.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/core/Machine.h"
#include "platform/fs/PathMap.h"
#include "standins/tools/RecordCall.h"
#include "standins/tools/bcdedit/BcdStore.h"

namespace {

namespace fs = std::filesystem;
using standin::bcd::BcdObject;
using standin::bcd::BcdStore;
using standin::bcd::LowerAscii;

std::wstring wide(const std::string& utf8) { return platform::codepage::Utf8ToWideBytes(utf8); }

// An error of a command: its message is printed, the exit code is 1.
struct BcdError {
  std::wstring message;
};

[[noreturn]] void fail(const std::wstring& message) { throw BcdError{message}; }

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const std::wstring kStoreError = L"无法打开启动配置数据存储。\r\n系统找不到指定的文件。\r\n";

BcdStore loadStore(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) fail(kStoreError);
  auto store = standin::bcd::ParseStore(readAll(path));
  if (!store) fail(L"无法打开启动配置数据存储。\r\n存储的内容已损坏。\r\n");
  return *store;
}

void saveStore(const fs::path& path, const BcdStore& store) {
  const fs::path temp = path.string() + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << standin::bcd::SerializeStore(store);
    if (!out.flush()) fail(L"无法写入启动配置数据存储。\r\n");
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) fail(L"无法写入启动配置数据存储。\r\n");
}

// The stored id an identifier on the command line names: a braced GUID, {current}, {bootmgr}.
std::string resolveId(const BcdStore& store, const std::string& text) {
  const std::string id = LowerAscii(text);
  if (id == "{bootmgr}") return standin::bcd::kBootMgrGuid;
  if (id == "{current}") {
    if (store.current.empty()) fail(L"指定的项标识符无效。\r\n参数错误。\r\n");
    return store.current;
  }
  if (!standin::bcd::IsBracedGuid(id)) fail(L"指定的项标识符无效。\r\n参数错误。\r\n");
  return id;
}

std::string shownId(const BcdStore& store, const std::string& id) {
  if (id == standin::bcd::kBootMgrGuid) return "{bootmgr}";
  if (!store.current.empty() && id == store.current) return "{current}";
  return id;
}

BcdObject& existing(BcdStore& store, const std::string& id) {
  BcdObject* object = store.Find(id);
  if (!object) fail(L"找不到指定的项。\r\n系统找不到指定的文件。\r\n");
  return *object;
}

// ---- Output ----------------------------------------------------------------------------------

std::wstring column(const std::string& name) {
  std::wstring out = wide(name);
  out.resize(std::max<std::size_t>(out.size() + 1, 24), L' ');
  return out;
}

std::wstring heading(const std::string& type) {
  if (type == "bootmgr") return L"Windows 启动管理器";
  if (type == "osloader") return L"Windows 启动加载器";
  return L"设备选项";
}

void printObject(const BcdStore& store, const BcdObject& object) {
  const std::wstring title = heading(object.type);
  std::wstring out = L"\r\n" + title + L"\r\n" + std::wstring(title.size(), L'-') + L"\r\n";
  out += column("identifier") + wide(shownId(store, object.id)) + L"\r\n";
  for (const auto& [name, value] : object.elements) {
    if (!standin::bcd::IsListElement(name)) {
      out += column(name) + wide(value) + L"\r\n";
      continue;
    }
    const auto ids = standin::bcd::SplitList(value);
    for (std::size_t i = 0; i < ids.size(); ++i)
      out += (i ? std::wstring(24, L' ') : column(name)) + wide(shownId(store, ids[i])) + L"\r\n";
  }
  standin::Print(out);
}

// {bootmgr} and the entries of its display order, in that order.
void printActive(BcdStore& store) {
  BcdObject* mgr = store.BootMgr();
  if (!mgr) fail(L"找不到 Windows 启动管理器。\r\n");
  printObject(store, *mgr);
  if (const std::string* order = mgr->Find("displayorder"))
    for (const auto& id : standin::bcd::SplitList(*order))
      if (const BcdObject* entry = store.Find(id)) printObject(store, *entry);
}

int enumerate(BcdStore& store, const std::vector<std::string>& args) {
  if (args.empty()) {
    printActive(store);
  } else if (LowerAscii(args[0]) == "all") {
    if (BcdObject* mgr = store.BootMgr()) printObject(store, *mgr);
    for (const auto& o : store.objects)
      if (o.type != "bootmgr") printObject(store, o);
  } else {
    printObject(store, existing(store, resolveId(store, args[0])));
  }
  return 0;
}

// ---- Values ----------------------------------------------------------------------------------

bool mappedLetter(char letter) {
  return std::isalpha(static_cast<unsigned char>(letter)) && !platform::fs::DriveFolder(static_cast<wchar_t>(letter)).empty();
}

// "partition=X:" of a drive of the machine, or "boot".
bool partitionValue(const std::string& value) {
  const std::string v = LowerAscii(value);
  return v == "boot" || (v.size() == 12 && v.rfind("partition=", 0) == 0 && v[11] == ':' && mappedLetter(value[10]));
}

// "ramdisk=[X:]\path,{options id}".
bool ramdiskValue(const std::string& value) {
  const std::string v = LowerAscii(value);
  if (v.rfind("ramdisk=[", 0) != 0 || v.size() < 14 || v[10] != ':' || v[11] != ']' || v[12] != '\\') return false;
  if (!mappedLetter(value[9])) return false;
  const auto comma = v.find(',');
  return comma != std::string::npos && comma > 13 && standin::bcd::IsBracedGuid(v.substr(comma + 1));
}

std::optional<std::string> booleanValue(const std::string& value) {
  const std::string v = LowerAscii(value);
  if (v == "yes" || v == "on" || v == "true" || v == "1") return "Yes";
  if (v == "no" || v == "off" || v == "false" || v == "0") return "No";
  return std::nullopt;
}

const std::wstring kElementError = L"元素数据类型无法识别，或不适用于指定的项。\r\n参数错误。\r\n";
const std::wstring kValueError = L"设置元素数据时出错。\r\n参数错误。\r\n";

// The value kept for an element of an object of that type; fails for an element the type does
// not have or a value the element cannot hold.
std::string checkedValue(const std::string& type, const std::string& name, const std::string& value) {
  const bool loader = type == "osloader";
  // The store keeps one element a line: a line break in a value would end it there and make the
  // rest a line of its own.
  if (value.find_first_of("\r\n") != std::string::npos) fail(kValueError);
  if (name == "description") {
    if (value.empty()) fail(kValueError);
    return value;
  }
  if ((name == "device" && (loader || type == "bootmgr")) || (name == "osdevice" && loader)) {
    if (!partitionValue(value) && !(loader && ramdiskValue(value))) fail(kValueError);
    return value;
  }
  if (name == "ramdisksdidevice" && type == "device") {
    if (!partitionValue(value)) fail(kValueError);
    return value;
  }
  if ((name == "ramdisksdipath" && type == "device") || ((name == "systemroot" || name == "path") && loader)) {
    if (value.empty() || value[0] != '\\') fail(kValueError);
    return value;
  }
  if ((name == "detecthal" || name == "winpe" || name == "ems") && loader) {
    const auto b = booleanValue(value);
    if (!b) fail(kValueError);
    return *b;
  }
  if (name == "timeout" && type == "bootmgr") {
    if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) fail(kValueError);
    return std::to_string(std::stoul(value));
  }
  fail(kElementError);
}

// ---- Commands --------------------------------------------------------------------------------

const std::wstring kDone = L"操作成功完成。\r\n";

int create(BcdStore& store, const std::vector<std::string>& args) {
  // /create <id> /d <description> (/device | /application osloader)
  if (args.size() < 4 || LowerAscii(args[1]) != "/d") fail(L"此命令的参数不正确。\r\n");
  const std::string id = LowerAscii(args[0]);
  if (!standin::bcd::IsBracedGuid(id)) fail(L"指定的项标识符无效。\r\n参数错误。\r\n");
  std::string type;
  if (args.size() == 4 && LowerAscii(args[3]) == "/device") type = "device";
  if (args.size() == 5 && LowerAscii(args[3]) == "/application" && LowerAscii(args[4]) == "osloader") type = "osloader";
  if (type.empty()) fail(L"此命令的参数不正确。\r\n");
  if (store.Find(id)) fail(L"指定的项已存在。\r\n");
  BcdObject object{id, type, {}};
  object.Set("description", checkedValue(type, "description", args[2]));
  store.objects.push_back(std::move(object));
  standin::Print(L"已成功创建项 " + wide(args[0]) + L"。\r\n");
  return 0;
}

int set(BcdStore& store, const std::vector<std::string>& args) {
  if (args.size() != 3) fail(L"此命令的参数不正确。\r\n");
  BcdObject& object = existing(store, resolveId(store, args[0]));
  const std::string name = LowerAscii(args[1]);
  object.Set(name, checkedValue(object.type, name, args[2]));
  standin::Print(kDone);
  return 0;
}

int remove(BcdStore& store, const std::vector<std::string>& args) {
  const bool force = args.size() == 2 && LowerAscii(args[1]) == "/f";
  if (args.empty() || args.size() > 2 || (args.size() == 2 && !force)) fail(L"此命令的参数不正确。\r\n");
  const std::string id = resolveId(store, args[0]);
  BcdObject& object = existing(store, id);
  if (object.type == "bootmgr") fail(L"无法删除 Windows 启动管理器。\r\n拒绝访问。\r\n");
  if (id == store.current && !force) fail(L"指定的项正在使用。要删除它，请使用 /f 选项。\r\n");
  for (auto& o : store.objects)
    for (const char* list : {"displayorder", "toolsdisplayorder", "bootsequence"})
      if (const std::string* value = o.Find(list)) {
        auto ids = standin::bcd::SplitList(*value);
        ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
        if (ids.empty())
          o.Erase(list);
        else
          o.Set(list, standin::bcd::JoinList(ids));
      }
  store.objects.erase(std::remove_if(store.objects.begin(), store.objects.end(), [&](const auto& o) { return o.id == id; }),
                      store.objects.end());
  if (id == store.current) store.current.clear();
  standin::Print(kDone);
  return 0;
}

int bootSequence(BcdStore& store, const std::vector<std::string>& args) {
  if (args.size() != 1) fail(L"此命令的参数不正确。\r\n");
  const std::string id = resolveId(store, args[0]);
  if (existing(store, id).type != "osloader") fail(L"指定的项不是启动应用程序。\r\n参数错误。\r\n");
  BcdObject* mgr = store.BootMgr();
  if (!mgr) fail(L"找不到 Windows 启动管理器。\r\n");
  mgr->Set("bootsequence", id);
  standin::Print(kDone);
  return 0;
}

int run(std::vector<std::string> args) {
  fs::path storePath = platform::Machine::Root() / "bcd.store";
  if (!args.empty() && LowerAscii(args[0]) == "/store") {
    if (args.size() < 2) fail(L"此命令的参数不正确。\r\n");
    const auto host = platform::fs::ToHostPath(wide(args[1]));
    if (!host) fail(kStoreError);
    storePath = *host;
    args.erase(args.begin(), args.begin() + 2);
  }
  BcdStore store = loadStore(storePath);
  const std::string command = args.empty() ? "" : LowerAscii(args[0]);
  const std::vector<std::string> rest(args.empty() ? args.end() : args.begin() + 1, args.end());
  if (command.empty()) {
    printActive(store);
    return 0;
  }
  if (command == "/enum") return enumerate(store, rest);
  int code = 0;
  if (command == "/create")
    code = create(store, rest);
  else if (command == "/set")
    code = set(store, rest);
  else if (command == "/delete")
    code = remove(store, rest);
  else if (command == "/bootsequence")
    code = bootSequence(store, rest);
  else
    fail(L"此命令的参数不正确。\r\n运行 \"bcdedit /?\" 获得命令行帮助。\r\n");
  saveStore(storePath, store);
  return code;
}

// Which call this is: the number of calls recorded so far, this one included.
long recordedCalls() {
  const std::string log = readAll(platform::Machine::Root() / "bcdedit.log");
  return static_cast<long>(std::count(log.begin(), log.end(), '\n'));
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = standin::RecordCall("bcdedit", argc, argv);
  const auto failAt = platform::Machine::GetInt(L"standins", L"bcdedit.fail", 0);
  const auto hangAt = platform::Machine::GetInt(L"standins", L"bcdedit.hang", 0);
  if (hangAt > 0 && recordedCalls() == hangAt) {
    for (;;) ::pause();  // a bcdedit that never ends, until it is ended
  }
  if (failAt > 0 && recordedCalls() == failAt) {
    standin::Print(L"执行此命令时出错。\r\n系统资源不足，无法完成请求的服务。\r\n");
    return 1;
  }
  try {
    return run(args);
  } catch (const BcdError& error) {
    standin::Print(error.message);
    return 1;
  }
}
