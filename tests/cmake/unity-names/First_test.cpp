// Fixture of the unity-name check: every name below is also defined in Second_test.cpp.
#include <string>
#include <vector>

namespace {

constexpr int kLimit = 3;
const char* const kLayout = "<a/>";
struct Rig {
  int value = 0;
};
using Rows = std::vector<int>;
std::vector<std::string> Curl(std::vector<std::string> args) { return args; }
static inline int Twice(int v) { return 2 * v; }
std::string Join(const std::vector<std::string>& parts,
                 char separator) {
  return parts.empty() ? std::string() : parts[0] + separator;
}

// Declarations and calls name nothing twice.
int Declared(int);
void PrintTo(const Rig&, std::ostream*) {}

}  // namespace

TEST(First, Uses) { EXPECT_EQ(Twice(kLimit), 6); }
