// Fixture of the unity-name check: the other side of every name First_test.cpp defines, an
// overload among them (a call in First_test.cpp could pick it in one translation unit).
#include <string>
#include <vector>

namespace {

constexpr unsigned kLimit = 4;
const wchar_t* kLayout = L"<b/>";
class Rig {};
using Rows = std::vector<long>;
std::vector<std::string> Curl(const std::string& url) { return {url}; }
int Twice(long v) { return static_cast<int>(2 * v); }
std::string Join(const std::vector<std::string>& parts) { return parts.empty() ? "" : parts[0]; }
int Declared(int v) { return v; }

}  // namespace
