# Fixed-function pipeline emulation: the state key of the variant caches, the
# draw-time values of the constant references and the DX depth-stencil and
# rasterizer state tables.
corvel_library(stateffp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/stateFFPKey.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stateFFPDX.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stateRefValues.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stateRefNames.cpp
  DEPS targiemit qelruntime qelbase)

corvel_test(stateffp_test
  LABELS ffp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/stateFFPKey_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/stateFFPDX_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/stateRefValues_test.cpp
  DEPS stateffp corvel_test_memmgr)

corvel_benchmark(bench_ffp_key
  LABELS ffp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/bench_ffp_key.cpp
  DEPS stateffp lrucache qelruntime)
