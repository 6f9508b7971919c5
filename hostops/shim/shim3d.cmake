# Shim3D: the DX-level state layer between the render-ops table and a host
# back end (the host-ops table). The parts not built yet are stand-ins in
# stubs/, one file each, replaced when their module lands.
corvel_library(shim3d
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/shimOps.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shimContext.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shimObjects.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shimCaches.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shimDump.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shimRing.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shimDX.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shimSurface.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shimShader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shimSPIRV.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shimShaders.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shimLegacy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shimBlit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shimMultisample.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shimWideLines.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stubs/shimStandinLog.cpp
  DEPS stateffp_build stateffp_tnl shadertransvs stateffp renderops lrucache svga sm4trans targishaders targi2spirv targi targiemit
       qelruntime qelbase)
add_dependencies(shim3d qelspine_config_gen)

# Test support: the fake host back end and the render-ops table with the
# Shim3D slots filled (linked only into tests).
corvel_library(shim3d_fake
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/testsupport/fakeHostOps.cpp
    ${CMAKE_CURRENT_LIST_DIR}/testsupport/shimTestRenderOps.cpp
  DEPS shim3d renderops_spy)

corvel_test(shim3d_records_test
  LABELS shim3d
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/shimRecords_test.cpp)

corvel_test(shim3d_test
  LABELS shim3d
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/shimStart_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/shimContext_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/shimInvalidate_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/shimObjects_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/shimCaches_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/hostContract_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/testsupport/hostContractSuite.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/shimRing_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/shimDX_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/shimShader_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/shimSPIRV_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/shimInternalShaders_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/shimLegacyFFP_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/shimWideLines_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/shimBlit_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/shimMultisample_test.cpp
  DEPS shim3d_fake shim3d renderops_spy qelspine_config corvel_test_memmgr targitext
       shimspirv_testutil)

corvel_benchmark(bench_shim3d_objects
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/bench_shim3d_objects.cpp
  DEPS shim3d
  LABELS shim3d)

corvel_fuzzer(shim3d_objects_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/shimObjects_fuzzer.cpp
  DEPS shim3d
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds
  LABELS shim3d
  RUNS 2000)

corvel_benchmark(bench_shim3d_draw
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/bench_shim3d_draw.cpp
  DEPS shim3d
  LABELS shim3d)

corvel_benchmark(bench_shim3d_emulation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/bench_shim3d_emulation.cpp
  DEPS shim3d_fake shim3d renderops_spy qelspine_config
  LABELS shim3d)

corvel_fuzzer(shim3d_shader_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/shimShader_fuzzer.cpp
  DEPS shim3d
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/shader-seeds
  LABELS shim3d
  RUNS 1000)

# Pre-DX draws with doubles of the key build and the variant builders.
corvel_test(shim3d_legacy_test
  LABELS shim3d
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/shimLegacy_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/testsupport/ffpDoubles.cpp
  DEPS shim3d_fake shim3d renderops_spy qelspine_config corvel_test_memmgr)

# The LRU-cache self test before the first variant caches (debug builds only).
if(CORVEL_CONFIG STREQUAL "debug")
  corvel_test(shim3d_lru_selftest
    LABELS shim3d debugdiag
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/shimLRUSelfTest_test.cpp
    DEPS shim3d qelspine_config corvel_test_memmgr)
endif()
