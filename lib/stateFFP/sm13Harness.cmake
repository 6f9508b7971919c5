# Test support shared by the SM1-3 translators' tests, corpus runs, fuzz
# targets and benchmarks: pixel keys as the key build makes them, and a
# CPU interpreter of SM1-3 streams as the reference of the GPU rows.
corvel_library(sm13keys
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/sm13Keys.cpp
  DEPS shaderlink stateffp svga)
corvel_library(d3d9ref
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/d3d9Ref.cpp
  DEPS svga)

corvel_test(sm13harness_test
  LABELS sm13
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/d3d9Ref_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/sm13Keys_test.cpp
  DEPS sm13keys d3d9ref sm3asm corvel_test_memmgr)
