# Render-ops layer: the interface table, its write-protected active copy,
# surfaces, transfers, context records, fences and utilities.
corvel_library(renderops
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/qelRenderOps.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelRenderOpsStats.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelRenderOpsContext.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelRenderOpsSurface.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelRenderOpsTransfer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelRenderOpsFence.cpp
    ${CMAKE_CURRENT_LIST_DIR}/roIdSlab.cpp
    ${CMAKE_CURRENT_LIST_DIR}/roFormat.cpp
    ${CMAKE_CURRENT_LIST_DIR}/roUtil.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mlRenderOps.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelRenderOpsFallback.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelRenderOpsFallbackChangeMap.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelRenderOpsAsync.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelRenderRecord.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelRecordOps.cpp
  DEPS svga qelruntime qelbase)
# The settings block declaration is generated (read through a weak reference).
add_dependencies(renderops qelspine_config_gen)

# Test support: the call-logging spy table (linked only into tests).
corvel_library(renderops_spy
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsupport/spyRenderOps.cpp
  DEPS renderops)

# Test support: a renderer that keeps surfaces and object ids in CPU memory,
# optionally borrowing the software fallbacks (linked only into tests).
corvel_library(renderops_mem
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsupport/memRenderer.cpp
  DEPS renderops svga)

corvel_test(renderops_test
  LABELS renderops
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/renderOpsTable_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/renderOpsContext_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/renderOpsSurface_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/renderOpsFence_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/roUtil_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/renderOpsFallback_test.cpp
  DEPS renderops_spy renderops_mem renderops)

corvel_benchmark(bench_renderops
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/bench_renderops.cpp
  DEPS renderops
  LABELS renderops)

corvel_benchmark(bench_renderops_fallbacks
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/bench_renderops_fallbacks.cpp
  DEPS renderops_mem renderops
  LABELS renderops)

corvel_fuzzer(renderops_guest_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/roGuestInput_fuzzer.cpp
  DEPS renderops
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds
  LABELS renderops)
