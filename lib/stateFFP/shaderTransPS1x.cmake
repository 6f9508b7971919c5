# The ps_1_0 to ps_1_4 translator and its texture-addressing instructions.
corvel_library(shadertransps1x
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaderTransPS1x.cpp
  DEPS shadertrans sm4trans stateffp targiemit targi svga qelruntime qelbase)

corvel_test(shadertransps1x_test
  LABELS sm13
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/shaderTransPS1x_test.cpp
  DEPS shadertransps1x sm13keys sm3asm targitext targi corvel_test_memmgr)

# The corpus's ps_1_x streams (read in place through CORVEL_CORPUS_DIR; the
# test skips without it) through the translator and the SPIR-V translator.
corvel_test(sm13_ps1x_corpus_test
  LABELS sm13
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/sm13Ps1xCorpus_test.cpp
  DEPS shadertransps1x sm13keys spirv_variant_fixture targitext targi corvel_test_memmgr)

# The fix-up calls through recording doubles of the fixed-function emitters.
corvel_test(shadertransps1x_fixup_test
  LABELS sm13
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/shaderTransPS1xFixup_test.cpp
  DEPS shadertransps1x sm13keys sm3asm targitext targi corvel_test_memmgr)

# Seeds: the core's small streams, and the corpus's SM1-3 folder read in
# place when the build finds it.
set(sm13_ps1x_fuzz_seeds ${CMAKE_CURRENT_LIST_DIR}/fuzz/sm3seeds)
if(EXISTS ${CORVEL_CORPUS_DIR}/sm1_3)
  list(APPEND sm13_ps1x_fuzz_seeds ${CORVEL_CORPUS_DIR}/sm1_3)
endif()
corvel_fuzzer(fuzz_sm13_translate_ps1x
  LABELS sm13
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/sm13TranslatePS1xFuzz.cpp
  DEPS shadertransps1x sm13keys shaderlink spirv_variant_fixture targitext targi
  CORPUS ${sm13_ps1x_fuzz_seeds}
  RUNS 2000)

# The ps_1_x part of the SM1-3 reference interpreter.
corvel_library(d3d9ref_ps1x
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/d3d9RefPS1x.cpp
  DEPS svga)

# Translated ps_1_x shaders drawn on lavapipe against the reference
# interpreter (labels sm13 and gpu).
add_executable(shadertransps1x_gpu_test ${CMAKE_CURRENT_LIST_DIR}/tests/shaderTransPS1xGpu_test.cpp)
target_link_libraries(shadertransps1x_gpu_test PRIVATE corvel_options shadertransps1x sm13keys d3d9ref_ps1x sm3asm
                      spirv_variant_fixture spirv_gpurun targi_testdecode targitext targi corvel_test_memmgr
                      GTest::gtest GTest::gtest_main)
gtest_discover_tests(shadertransps1x_gpu_test
  DISCOVERY_MODE PRE_TEST
  DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 300)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/shadertransps1x_gpu_test_labels.cmake
  "if(shadertransps1x_gpu_test_TESTS)\n  set_tests_properties(\${shadertransps1x_gpu_test_TESTS} PROPERTIES LABELS \"sm13;gpu\" ENVIRONMENT \"VK_ICD_FILENAMES=${CORVEL_LVP_ICD};LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/hostops/shim/testsupport/gpurun/lsan.supp;CORVEL_CORPUS_DIR=${CORVEL_CORPUS_DIR}\")\nendif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/shadertransps1x_gpu_test_labels.cmake)
