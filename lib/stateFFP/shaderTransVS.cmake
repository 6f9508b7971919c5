# The vertex-shader translator (vs_1_0 to vs_3_0).
corvel_library(shadertransvs
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/shaderTransVSMain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shaderTransVSInst.cpp
  DEPS shaderdump3 shadertrans shaderlink stateffp targiemit targi svga qelspine_config qelruntime qelbase)

corvel_test(shadertransvs_test
  LABELS sm13
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/shaderTransVS_test.cpp
  DEPS shadertransvs shadertrans shaderlink stateffp sm3asm targitext targi corvel_test_memmgr)

# The corpus's vertex streams through the translator and the SPIR-V back end
# (skips unless CORVEL_CORPUS_DIR names the corpus).
corvel_test(shadertransvs_corpus_test
  LABELS sm13
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/shaderTransVSCorpus_test.cpp
  DEPS shadertransvs shadertrans shaderlink stateffp sm13keys spirv_variant_fixture targitext targi corvel_test_memmgr)

# Translated vertex programs on lavapipe, their outputs read back through
# transform feedback.
add_executable(shadertransvs_gpu_test ${CMAKE_CURRENT_LIST_DIR}/tests/shaderTransVSGpu_test.cpp)
target_link_libraries(shadertransvs_gpu_test PRIVATE corvel_options shadertransvs shadertrans shaderlink stateffp
                      d3d9ref refsampler sm3asm targitext targi spirv_variant_fixture spirv_gpurun corvel_test_memmgr GTest::gtest
                      GTest::gtest_main)
gtest_discover_tests(shadertransvs_gpu_test
  DISCOVERY_MODE PRE_TEST
  DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 300)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/shadertransvs_gpu_test_labels.cmake
  "if(shadertransvs_gpu_test_TESTS)\n  set_tests_properties(\${shadertransvs_gpu_test_TESTS} PROPERTIES LABELS \"sm13;gpu\" ENVIRONMENT \"VK_ICD_FILENAMES=${CORVEL_LVP_ICD};LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/hostops/shim/testsupport/gpurun/lsan.supp\")\nendif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/shadertransvs_gpu_test_labels.cmake)
