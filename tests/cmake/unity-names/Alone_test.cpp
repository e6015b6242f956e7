// Fixture of the unity-name check: listed under NO_UNITY, so its names clash with nobody.
namespace {
constexpr int kLimit = 5;
int Twice(int v) { return v + v; }
}  // namespace
