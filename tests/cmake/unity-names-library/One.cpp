// Fixture of the unity-name check's library mode: expected.txt lists what it must name.
#include <string>

namespace {

constexpr int kLimit = 3;  // named: Two.cpp has one too
struct Helper {
  int Run();
};
int Helper::Run() { return kLimit; }  // a member: not a second definition

}  // namespace

namespace lib {

constexpr int kSize = 8;  // named: a namespace-scope constant is the file's own
static std::string Trim(const std::string& text) { return text; }  // named: static
int Parse(int value) { return value; }  // not named: external linkage, overloaded in Two.cpp

namespace a {
const int kDepth = 1;  // not named: Two.cpp's is lib::b::kDepth
}  // namespace a

const char* Braces() {
  return R"(namespace { int kHidden = 0; } })";  // not named: a string
}

}  // namespace lib
