# Writes the bytes of IN as a C++ array named by SYMBOL into OUT, in the
# namespace lumenhold::NAMESPACE (default usage_stats).
if(NOT NAMESPACE)
  set(NAMESPACE usage_stats)
endif()
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUT}
  "// Generated from ${IN}; do not edit.\n"
  "#include <cstddef>\n"
  "namespace lumenhold::${NAMESPACE} {\n"
  "extern const unsigned char ${SYMBOL}[];\n"
  "extern const std::size_t ${SYMBOL_SIZE};\n"
  "const unsigned char ${SYMBOL}[] = {${bytes}};\n"
  "const std::size_t ${SYMBOL_SIZE} = ${size};\n"
  "}\n")
