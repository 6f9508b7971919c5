option(CORVEL_SBXDEV_EMULATION "serve the sandbox device over a Unix socket when the handle is one" ON)

corvel_library(sbxdev
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sbxdev.cpp)
target_compile_definitions(sbxdev PRIVATE CORVEL_SBXDEV_EMULATION=$<BOOL:${CORVEL_SBXDEV_EMULATION}>)

# The device's host side (the peer's half), for the test peer and tests.
corvel_library(sbxdevhost
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sbxdevHost.cpp)

corvel_test(sbxdev_test
  LABELS sbxdev
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/sbxdev_test.cpp
  DEPS sbxdev sbxdevhost)
