# The fixed-function key build and the variant builders: they call the
# generators and the SM1-3 translators, which link stateffp themselves, so
# they form a library of their own above them.
corvel_library(stateffp_build
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/stateFFPKeyBuild.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stateFFPBuild.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stateFFPFree.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stateFFPValidate.cpp
  DEPS shadertransps shadertransps1x shadertransvs stateffp_tss stateffp_gs stateffp_tnl shadertrans shaderlink
       stateffp targiemit targi svga qelspine_config qelruntime qelbase)

corvel_test(stateffp_build_test
  LABELS ffp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/stateFFPKeyBuild_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/stateFFPBuild_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/stateRefDump_test.cpp
  DEPS stateffp_build renderops sm13keys spirv_variant_fixture sm3asm targitext targi corvel_test_memmgr)

# The legacy road of a draw on lavapipe, when the GPU test support is built.
if(TARGET stateffp_ffprender)
  add_executable(stateffp_road_gpu_test ${CMAKE_CURRENT_LIST_DIR}/tests/legacyRoadGpu_test.cpp)
  target_link_libraries(stateffp_road_gpu_test PRIVATE corvel_options stateffp_ffprender stateffp_build
                        stateffp_ffpreference renderops sm3asm targitext targi_testdecode targiemit targi
                        corvel_test_memmgr GTest::gtest GTest::gtest_main)
  gtest_discover_tests(stateffp_road_gpu_test
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
  set(labelfile ${CMAKE_CURRENT_BINARY_DIR}/stateffp_road_gpu_test_labels.cmake)
  file(WRITE ${labelfile}
    "if(stateffp_road_gpu_test_TESTS)\n  set_tests_properties(\${stateffp_road_gpu_test_TESTS} PROPERTIES LABELS \"ffp;gpu\" ENVIRONMENT \"VK_ICD_FILENAMES=${CORVEL_LVP_ICD};LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/hostops/shim/testsupport/gpurun/lsan.supp\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labelfile})
endif()

corvel_benchmark(bench_ffp_keybuild
  LABELS ffp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/bench_ffp_keybuild.cpp
  DEPS stateffp_build renderops qelruntime)

corvel_fuzzer(fuzz_ffp_keybuild
  LABELS ffp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/keyBuildFuzz.cpp
  DEPS stateffp_build renderops targi
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/keybuildseeds
  RUNS 3000)
