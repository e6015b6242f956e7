/* As CMake writes a unity batch; the fixture's paths are relative to the source root. */
#include "tests/cmake/unity-names-library/One.cpp"
#include "tests/cmake/unity-names-library/Two.cpp"
