// The ping stand-in: takes Windows ping's switches and answers without a network. A host is
// reachable when it is a loopback name or address (localhost, 127.x.x.x, ::1) or is named in
// machine.ini "[ping] <host>=1". Every call is recorded in "<machine root>/ping.log" (the
// arguments separated by tabs). It prints what the Chinese Windows ping prints (ANSI code page)
// and ends with 0 when every echo was answered, 1 otherwise.
//   ping [-t] [-a] [-n count] [-l size] [-f] [-i TTL] [-v TOS] [-r count] [-s count]
//        [-w timeout] [-4] [-6] host
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/codepage/CodePage.h"
#include "platform/core/Machine.h"

namespace {

void print(const std::wstring& text) {
  const std::string bytes = platform::codepage::WideToAnsiBytes(text);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

std::wstring wide(const std::string& utf8) { return platform::codepage::Utf8ToWideBytes(utf8); }

bool reachable(const std::string& host) {
  if (host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0) return true;
  const auto setting = platform::Machine::Find(L"ping", wide(host));
  return setting && *setting == L"1";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  {
    std::ofstream log(platform::Machine::Root() / "ping.log", std::ios::app | std::ios::binary);
    for (std::size_t i = 0; i < args.size(); ++i) log << (i ? "\t" : "") << args[i];
    log << "\n";
  }
  long count = 4, size = 32;
  std::string host;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool isSwitch = a.size() == 2 && (a[0] == '-' || a[0] == '/');
    if (!isSwitch) {
      host = a;
      continue;
    }
    const char s = static_cast<char>(std::tolower(static_cast<unsigned char>(a[1])));
    if (s == 't' || s == 'a' || s == 'f' || s == '4' || s == '6') continue;
    if (i + 1 >= args.size()) {
      print(L"必须为选项 " + wide(a) + L" 提供值。\r\n");
      return 1;
    }
    const std::string value = args[++i];
    char* end = nullptr;
    const long n = std::strtol(value.c_str(), &end, 10);
    if (!end || *end || n < 0) {
      print(L"选项 " + wide(a) + L" 的值错误，有效范围从 1 到 4294967295。\r\n");
      return 1;
    }
    if (s == 'n') count = n;
    if (s == 'l') size = n;
  }
  if (host.empty()) {
    print(L"必须指定 IP 地址。\r\n");
    return 1;
  }
  const bool answered = reachable(host);
  const std::wstring h = wide(host);
  print(L"\r\n正在 Ping " + h + L" 具有 " + std::to_wstring(size) + L" 字节的数据:\r\n");
  for (long k = 0; k < count; ++k) {
    if (answered)
      print(L"来自 " + h + L" 的回复: 字节=" + std::to_wstring(size) + L" 时间<1ms TTL=128\r\n");
    else
      print(L"请求超时。\r\n");
  }
  const long received = answered ? count : 0;
  print(L"\r\n" + h + L" 的 Ping 统计信息:\r\n    数据包: 已发送 = " + std::to_wstring(count) + L"，已接收 = " +
        std::to_wstring(received) + L"，丢失 = " + std::to_wstring(count - received) + L" (" +
        std::to_wstring(count ? (count - received) * 100 / count : 0) + L"% 丢失)，\r\n");
  return answered && count > 0 ? 0 : 1;
}
