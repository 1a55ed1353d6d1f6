# Writes a C++ file holding one file's bytes as kovrix::page::<NAME> and <NAME>Size; an absent file
# gives an empty array, so callers fall back to their own way.
set(hex "")
if(EXISTS "${IN}")
  file(READ ${IN} hex HEX)
endif()
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
if(size EQUAL 0)
  set(bytes "0")
endif()
file(WRITE ${OUT} "// Generated at build time. Do not edit.\n#include <cstddef>\n\nnamespace kovrix::page {\n"
  "extern const unsigned char ${NAME}[];\nextern const size_t ${NAME}Size;\n"
  "const unsigned char ${NAME}[] = {\n${bytes}};\nconst size_t ${NAME}Size = ${size};\n}  // namespace kovrix::page\n")
