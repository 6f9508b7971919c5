# Fixed-function pipeline emulation: the state key of the variant caches and
# the DX depth-stencil and rasterizer state tables.
corvel_library(stateffp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/stateFFPKey.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stateFFPDX.cpp
  DEPS qelruntime qelbase)

corvel_test(stateffp_test
  LABELS ffp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/stateFFPKey_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/stateFFPDX_test.cpp
  DEPS stateffp corvel_test_memmgr)
