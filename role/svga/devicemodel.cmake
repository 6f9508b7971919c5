# Device model: object hash tables, surfaces, the surface dirty cache, legacy
# contexts and shaders, and the unload-all pass.
corvel_library(qsvga
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/svgaCacheHT.cpp
    ${CMAKE_CURRENT_LIST_DIR}/replayFifoCaps.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsvgaSurface.cpp
    ${CMAKE_CURRENT_LIST_DIR}/svgaSDirtyCache.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsvga3d.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsvgaRoleStandIns.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsvgaDX.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsvgaDXObjects.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsvgaDXView.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsvgaDXQuery.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsvgaDXPrepare.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsvgaDXImage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsvgaDXCheck.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsvgaCheck.cpp
  DEPS renderops svga sm4parse stateffp_build
    "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:CORVEL_NO_STANDINS>>>:qelspine_stubs>" qelruntime qelbase)

corvel_test(qsvga_test
  LABELS devicemodel
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/svgaCacheHT_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/svgaSDirtyCache_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/qsvgaSurface_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/qsvga3d_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/qsvgaHardening_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/qsvgaDX_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/qsvgaDXObjects_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/qsvgaDXView_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/qsvgaDXQuery_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/qsvgaDXPrepare_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/qsvgaDXImage_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/qsvgaDXCheck_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/qsvgaCheck_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/qsvgaDXViewCheck_test.cpp
  DEPS qsvga renderops_spy renderops corvel_test_memmgr)

corvel_benchmark(qsvga_bench
  LABELS devicemodel
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/svgaCacheHT_bench.cpp
  DEPS qsvga)

corvel_benchmark(qsvga_prepare_bench
  LABELS devicemodel
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/qsvgaDXPrepare_bench.cpp
  DEPS qsvga renderops_spy renderops)

corvel_fuzzer(qsvga_fuzzer
  LABELS devicemodel
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/qsvga_fuzzer.cpp
  DEPS qsvga renderops_spy renderops
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds
  RUNS 500)

corvel_fuzzer(fuzz_svga_checks
  LABELS devicemodel
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/svgaChecks_fuzzer.cpp
  DEPS qsvga renderops_spy renderops
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/checkseeds
  RUNS 2000)

corvel_benchmark(qsvga_check_bench
  LABELS devicemodel
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/qsvgaDXCheck_bench.cpp
  DEPS qsvga)
# Real guest shaders are read where they are kept, never copied here.
target_compile_definitions(qsvga_check_bench PRIVATE CORVEL_BENCH_CORPUS_DIR="${CORVEL_CORPUS_DIR}")
