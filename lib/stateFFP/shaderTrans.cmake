# Shared core of the SM1-3 translators: context, nesting and flow rules,
# scratch temporaries, loops and the per-instruction helpers.
corvel_library(shadertrans
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/shaderTransCond.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shaderTransLoop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shaderTransInst.cpp
  DEPS targiemit targi svga stateffp qelruntime qelbase)

# The test token assembler, shared by the tests of every SM1-3 translator.
add_library(sm3asm INTERFACE)
target_include_directories(sm3asm INTERFACE ${CMAKE_SOURCE_DIR})

# The reference sampler of the texture-read tests, shared with the
# translators' tests.
corvel_library(refsampler
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/refSampler.cpp)

corvel_test(shadertrans_test
  LABELS sm13
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/sm3Asm_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/shaderTrans_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/shaderTransTex_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/refSampler_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/shaderTransTexRun_test.cpp
  DEPS shadertrans refsampler sm3asm targitext targi corvel_test_memmgr)
target_compile_definitions(shadertrans_test PRIVATE SM3ASM_CORPUS_DIR="${CORVEL_CORPUS_DIR}")

# The helpers' programs on lavapipe, through the TARGI-to-SPIR-V translator.
add_executable(shadertrans_gpu_test ${CMAKE_CURRENT_LIST_DIR}/tests/shaderTransGpu_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/shaderTransTexGpu_test.cpp)
target_link_libraries(shadertrans_gpu_test PRIVATE corvel_options shadertrans refsampler sm3asm targitext targi
                      spirv_variant_fixture spirv_gpurun corvel_test_memmgr GTest::gtest GTest::gtest_main)
gtest_discover_tests(shadertrans_gpu_test
  DISCOVERY_MODE PRE_TEST
  DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 300)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/shadertrans_gpu_test_labels.cmake
  "if(shadertrans_gpu_test_TESTS)\n  set_tests_properties(\${shadertrans_gpu_test_TESTS} PROPERTIES LABELS \"sm13;gpu\" ENVIRONMENT \"VK_ICD_FILENAMES=${CORVEL_LVP_ICD};LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/hostops/shim/testsupport/gpurun/lsan.supp\")\nendif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/shadertrans_gpu_test_labels.cmake)

# Guest SM1-3 streams through the core as the test driver drives it; the
# seeds are small accepted streams of the kinds the tests build.
corvel_fuzzer(fuzz_shadertrans
  LABELS sm13
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/shaderTransFuzz.cpp
  DEPS shadertrans spirv_variant_fixture targitext targi
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/sm3seeds
  RUNS 3000)
