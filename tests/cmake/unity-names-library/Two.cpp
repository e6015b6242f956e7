// Fixture of the unity-name check's library mode: expected.txt lists what it must name.
#include <string>

namespace {

const int kLimit = 4;
class Helper {};
/* namespace { int kComment = 0; } */

}  // namespace

namespace lib {

constexpr int kSize = 8;
static std::string Trim(const std::string& text) { return text + " "; }
double Parse(double value) { return value; }

namespace b {
const int kDepth = 2;
}  // namespace b

extern "C" {
static int Count() { return 1; }
}

}  // namespace lib

static int Count() { return 2; }  // not named: lib's Count is another name
