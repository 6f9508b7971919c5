corvel_library(qelbase
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/src/log.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/vthread.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/panicDefault.cpp)

corvel_test(qelbase_tests
  LABELS qelbase
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/logTest.cpp
  DEPS qelbase)
