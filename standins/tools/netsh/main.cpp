// The netsh stand-in: the Wi-Fi profile commands of "netsh wlan", over the profiles kept in
// "<machine root>/wlan/<profile name>.xml". Every call is recorded in "<machine root>/netsh.log"
// (one line per call, the arguments as received separated by tabs, UTF-8). What it prints is
// in the ANSI code page.
//   netsh wlan export profile [name=<profile>] key=clear folder=<folder>
//     writes "WLAN-<profile>.xml" into the folder (a Windows path on the machine's drives) for
//     each profile; 1 when the folder does not exist.
//   netsh wlan add profile filename=<file>
//     keeps the profile named in the file's <name> element; 1 when the file cannot be read or
//     names no profile.
//   netsh advfirewall firewall add rule name=<n> dir=in|out program=<p> action=allow|block
//       [description=<d>] [enable=yes|no] [protocol=TCP|UDP|any]
//     keeps the rule as one line "name<TAB>dir<TAB>program<TAB>action<TAB>protocol<TAB>enable<TAB>
//     description" in "<machine root>/firewall.rules" (rules with the same name may repeat, as on
//     Windows); 1 without a name, dir or action.
//   netsh advfirewall firewall show rule name=<n>
//     prints each rule of that name (case-insensitive) and ends with 0; prints "没有与指定标准相匹配的
//     规则。" and ends with 1 when there is none.
// Anything else prints netsh's "command not found" line and ends with 1.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/core/Machine.h"
#include "platform/fs/PathMap.h"

namespace {

namespace fs = std::filesystem;

void print(const std::wstring& text) {
  const std::string bytes = platform::codepage::WideToAnsiBytes(text);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

std::wstring wide(const std::string& utf8) { return platform::codepage::Utf8ToWideBytes(utf8); }

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A profile name that can be a file name in the profile store.
bool usableName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos;
}

fs::path store() { return platform::Machine::Root() / "wlan"; }

// The key=value options after the command words (keys in lower case).
std::map<std::string, std::string> options(const std::vector<std::string>& args, std::size_t from) {
  std::map<std::string, std::string> out;
  for (std::size_t i = from; i < args.size(); ++i) {
    const auto eq = args[i].find('=');
    if (eq == std::string::npos) continue;
    std::string key = args[i].substr(0, eq);
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out[key] = args[i].substr(eq + 1);
  }
  return out;
}

int exportProfiles(const std::map<std::string, std::string>& opts) {
  auto folderIt = opts.find("folder");
  const std::wstring folder = folderIt == opts.end() ? L"" : wide(folderIt->second);
  const auto host = platform::fs::ToHostPath(folder);
  std::error_code ec;
  if (folder.empty() || !host || !fs::is_directory(*host, ec)) {
    print(L"系统找不到指定的路径。\r\n");
    return 1;
  }
  const auto only = opts.find("name");
  for (const auto& entry : fs::directory_iterator(store(), ec)) {
    if (entry.path().extension() != ".xml") continue;
    const std::string name = entry.path().stem().string();
    if (only != opts.end() && only->second != name) continue;
    const fs::path target = *host / ("WLAN-" + name + ".xml");
    std::ofstream(target, std::ios::binary | std::ios::trunc) << readFile(entry.path());
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, ec);
    std::wstring shown = folder;
    if (shown.back() != L'\\') shown += L'\\';
    print(L"接口 \"WLAN\" 上的配置文件 \"" + wide(name) + L"\" 已成功保存在文件 \"" + shown + L"WLAN-" + wide(name) +
          L".xml\" 中。\r\n");
  }
  return 0;
}

int addProfile(const std::map<std::string, std::string>& opts) {
  auto fileIt = opts.find("filename");
  const auto host = fileIt == opts.end() ? std::nullopt : platform::fs::ToHostPath(wide(fileIt->second));
  std::error_code ec;
  if (!host || !fs::is_regular_file(*host, ec)) {
    print(L"系统找不到指定的文件。\r\n");
    return 1;
  }
  const std::string xml = readFile(*host);
  const auto open = xml.find("<name>");
  const auto close = open == std::string::npos ? std::string::npos : xml.find("</name>", open);
  const std::string name = close == std::string::npos ? "" : xml.substr(open + 6, close - open - 6);
  if (!usableName(name)) {
    print(L"配置文件格式错误。\r\n");
    return 1;
  }
  fs::create_directories(store(), ec);
  std::ofstream(store() / (name + ".xml"), std::ios::binary | std::ios::trunc) << xml;
  print(L"配置文件 " + wide(name) + L" 已添加到接口 WLAN 上。\r\n");
  return 0;
}

fs::path firewallRules() { return platform::Machine::Root() / "firewall.rules"; }

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string option(const std::map<std::string, std::string>& opts, const std::string& key, const std::string& fallback) {
  const auto it = opts.find(key);
  return it == opts.end() ? fallback : it->second;
}

int addRule(const std::map<std::string, std::string>& opts) {
  const std::string name = option(opts, "name", "");
  const std::string dir = lower(option(opts, "dir", ""));
  const std::string action = lower(option(opts, "action", ""));
  if (name.empty() || (dir != "in" && dir != "out") || (action != "allow" && action != "block") ||
      name.find_first_of("\t\n") != std::string::npos) {
    print(L"指定的值无效。\r\n");
    return 1;
  }
  std::ofstream(firewallRules(), std::ios::app | std::ios::binary)
      << name << '\t' << dir << '\t' << option(opts, "program", "") << '\t' << action << '\t'
      << lower(option(opts, "protocol", "any")) << '\t' << lower(option(opts, "enable", "yes")) << '\t'
      << option(opts, "description", "") << "\n";
  print(L"确定。\r\n\r\n");
  return 0;
}

int showRule(const std::map<std::string, std::string>& opts) {
  const std::string wanted = lower(option(opts, "name", ""));
  std::ifstream in(firewallRules(), std::ios::binary);
  std::string line;
  int found = 0;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream ss(line);
    for (std::string field; std::getline(ss, field, '\t');) fields.push_back(field);
    if (fields.size() < 6 || lower(fields[0]) != wanted) continue;
    ++found;
    print(L"规则名称:                             " + wide(fields[0]) + L"\r\n" +
          L"----------------------------------------------------------------------\r\n" +
          L"已启用:                               " + (fields[5] == "no" ? L"否" : L"是") + L"\r\n" +
          L"方向:                                 " + (fields[1] == "out" ? L"出" : L"入") + L"\r\n" +
          L"协议:                                 " + wide(fields[4]) + L"\r\n" +
          L"操作:                                 " + (fields[3] == "block" ? L"阻止" : L"允许") + L"\r\n\r\n");
  }
  if (found == 0) {
    print(L"没有与指定标准相匹配的规则。\r\n");
    return 1;
  }
  print(L"确定。\r\n\r\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  {
    std::ofstream log(platform::Machine::Root() / "netsh.log", std::ios::app | std::ios::binary);
    for (std::size_t i = 0; i < args.size(); ++i) log << (i ? "\t" : "") << args[i];
    log << "\n";
  }
  auto word = [&](std::size_t i) {
    std::string w = i < args.size() ? args[i] : "";
    for (auto& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return w;
  };
  if (word(0) == "wlan" && word(1) == "export" && word(2) == "profile") return exportProfiles(options(args, 3));
  if (word(0) == "wlan" && word(1) == "add" && word(2) == "profile") return addProfile(options(args, 3));
  if (word(0) == "advfirewall" && word(1) == "firewall" && word(2) == "add" && word(3) == "rule")
    return addRule(options(args, 4));
  if (word(0) == "advfirewall" && word(1) == "firewall" && word(2) == "show" && word(3) == "rule")
    return showRule(options(args, 4));
  print(L"找不到下列命令: " + wide(args.empty() ? "" : args[0]) + L"\r\n");
  return 1;
}
