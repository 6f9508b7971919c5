corvel_library(qelbase
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/src/log.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/panicDefault.cpp)
