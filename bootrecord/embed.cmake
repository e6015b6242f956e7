# Turns a binary file into a C++ source that defines one byte array:
#   cmake -DINPUT=<bin> -DOUTPUT=<cpp> -DNAME=<symbol> -P embed.cmake
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.\n#include <cstddef>\n#include <cstdint>\nextern const std::uint8_t ${NAME}[${size}] = {${bytes}};\nextern const std::size_t ${NAME}_size = ${size};\n")
