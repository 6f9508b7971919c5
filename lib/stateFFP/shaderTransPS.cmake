# Semantic scans of SM1-3 streams and the vertex-to-pixel input linkage.
corvel_library(shaderlink
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/shaderTransPSScan.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shaderTransVS.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shaderLinkSM2.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shaderLinkSM3.cpp
  DEPS svga qelbase)

corvel_test(shaderlink_test
  LABELS sm13
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/shaderLink_test.cpp
  DEPS shaderlink sm3asm corvel_test_memmgr)

# Seeds: the core's small streams, and the corpus's SM1-3 folder read in
# place when the build finds it.
set(sm13_fuzz_seeds ${CMAKE_CURRENT_LIST_DIR}/fuzz/sm3seeds)
if(EXISTS ${CORVEL_CORPUS_DIR}/sm1_3)
  list(APPEND sm13_fuzz_seeds ${CORVEL_CORPUS_DIR}/sm1_3)
endif()
corvel_fuzzer(fuzz_sm13_translate
  LABELS sm13
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fuzz/sm13TranslateFuzz.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fuzz/sm13TranslateVSFuzz.cpp
  DEPS shadertransps shadertransvs sm13keys shaderlink spirv_variant_fixture targitext targi
  CORPUS ${sm13_fuzz_seeds}
  RUNS 2000)

# The ps_2_0, ps_2_x and ps_3_0 translator.
corvel_library(shadertransps
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaderTransPS.cpp
  DEPS shadertrans shaderlink sm4trans stateffp targiemit targi svga qelruntime qelbase)

corvel_test(shadertransps_test
  LABELS sm13
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/shaderTransPS_test.cpp
  DEPS shadertransps sm13keys sm3asm spirv_variant_fixture targitext targi corvel_test_memmgr)

# The fix-up calls through recording doubles of the fixed-function emitters.
corvel_test(shadertransps_fixup_test
  LABELS sm13
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/shaderTransPSFixup_test.cpp
  DEPS shadertransps sm13keys sm3asm targi_testdecode targitext targi corvel_test_memmgr)

# The corpus's pixel streams (read in place through CORVEL_CORPUS_DIR; the
# test skips without it) through the translator and the SPIR-V translator.
corvel_test(sm13_corpus_test
  LABELS sm13
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/sm13Corpus_test.cpp
  DEPS shadertransps sm13keys spirv_variant_fixture targitext targi corvel_test_memmgr)

# Translated pixel shaders drawn on lavapipe against the reference
# interpreter (labels sm13 and gpu).
add_executable(shadertransps_gpu_test ${CMAKE_CURRENT_LIST_DIR}/tests/shaderTransPSGpu_test.cpp)
target_link_libraries(shadertransps_gpu_test PRIVATE corvel_options shadertransps sm13keys d3d9ref sm3asm
                      spirv_variant_fixture spirv_gpurun targi_testdecode targitext targi corvel_test_memmgr
                      GTest::gtest GTest::gtest_main)
gtest_discover_tests(shadertransps_gpu_test
  DISCOVERY_MODE PRE_TEST
  DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 300)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/shadertransps_gpu_test_labels.cmake
  "if(shadertransps_gpu_test_TESTS)\n  set_tests_properties(\${shadertransps_gpu_test_TESTS} PROPERTIES LABELS \"sm13;gpu\" ENVIRONMENT \"VK_ICD_FILENAMES=${CORVEL_LVP_ICD};LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/hostops/shim/testsupport/gpurun/lsan.supp;CORVEL_CORPUS_DIR=${CORVEL_CORPUS_DIR}\")\nendif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/shadertransps_gpu_test_labels.cmake)

# Translation cost over the corpus's pixel and vertex streams against the
# reader's walk.
corvel_benchmark(sm13_translate_bench
  LABELS sm13
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/sm13TranslateBench.cpp
  DEPS shadertransps shadertransps1x shadertransvs sm13keys targi)
target_compile_definitions(sm13_translate_bench PRIVATE SM13_CORPUS_DIR="${CORVEL_CORPUS_DIR}")
