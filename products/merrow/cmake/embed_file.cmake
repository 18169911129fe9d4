# Writes a file's bytes as a C++ array in namespace merrow, so the program carries it.
# Run with -DIN=<file> -DOUT=<file> -DNAME=<identifier>.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],)" "\\1\n" bytes "${bytes}")
set(text "// Generated from ${IN}; do not edit.
#include <cstddef>
#include <cstdint>

namespace merrow {

extern const std::uint8_t ${NAME}[${size}];
extern const std::size_t ${NAME}_size;
const std::uint8_t ${NAME}[${size}] = {
${bytes}};
const std::size_t ${NAME}_size = ${size};

}  // namespace merrow
")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
