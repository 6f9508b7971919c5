# Script mode only (cmake -DIN=<module.spv> -DOUT=<file.cpp> -DNAME=<symbol>
# -P embedSpirv.cmake): writes the module's words and their count as the
# C++ arrays NAMEWords and NAMEWordCount.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  return()
endif()
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" chars)
math(EXPR words "${chars} / 8")
set(body "")
set(i 0)
while(i LESS chars)
  # Little-endian bytes of one word.
  string(SUBSTRING "${hex}" ${i} 2 b0)
  math(EXPR j "${i} + 2")
  string(SUBSTRING "${hex}" ${j} 2 b1)
  math(EXPR j "${i} + 4")
  string(SUBSTRING "${hex}" ${j} 2 b2)
  math(EXPR j "${i} + 6")
  string(SUBSTRING "${hex}" ${j} 2 b3)
  string(APPEND body "0x${b3}${b2}${b1}${b0}u,\n")
  math(EXPR i "${i} + 8")
endwhile()
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.\n#include <cstdint>\n"
  "extern const uint32_t ${NAME}Words[];\nextern const uint32_t ${NAME}WordCount;\n"
  "const uint32_t ${NAME}Words[] = {\n${body}};\nconst uint32_t ${NAME}WordCount = ${words};\n")
