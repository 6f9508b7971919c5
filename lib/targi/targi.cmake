# TARGI shader IR: opcode and name tables.
corvel_library(targi
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/targiOpcodes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targiNames.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targiParse.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targiIterate.cpp
  DEPS qelbase)

corvel_test(targi_format_test
  LABELS targi
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/targiFormat_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/targiOpcodes_test.cpp
  DEPS targi)
