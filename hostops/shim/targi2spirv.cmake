# TARGI-to-SPIR-V translator and the SPIRVShader record.
corvel_library(targi2spirv
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/targi2spirv.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targi2spirvGlobals.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targi2spirvInterface.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targi2spirvStreamOut.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targi2spirvOperand.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targi2spirvInstr.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targi2spirvArith.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targi2spirvDouble.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targi2spirvResource.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targi2spirvHelpers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targi2spirvEpilogue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spirvShader.cpp
  DEPS shimspirv spirvdebug targi qelspine_config qelruntime qelbase)

corvel_library(spirv_variant_fixture
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsupport/spirvVariantFixture.cpp
  DEPS targi2spirv shimspirv_testutil targitext targiemit targi)

corvel_test(targi2spirv_test
  LABELS spirv
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/targi2spirvFrame_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/targi2spirvModules_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/targi2spirvInterface_test.cpp
  DEPS spirv_variant_fixture corvel_test_memmgr)
target_compile_definitions(targi2spirv_test PRIVATE
  SPIRV_TOOLS_LIBRARY="$<TARGET_FILE:corvel_spirvtools>")
add_dependencies(targi2spirv_test corvel_spirvtools)

# The Vulkan runner of the translator's GPU tests.
find_library(CORVEL_VULKAN_LIB vulkan REQUIRED)
find_file(CORVEL_LVP_ICD lvp_icd.x86_64.json PATHS /usr/share/vulkan/icd.d NO_DEFAULT_PATH)
corvel_library(spirv_gpurun
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsupport/gpurun/gpuRun.cpp
  DEPS ${CORVEL_VULKAN_LIB} dl)

# A test binary whose tests run on lavapipe with the validation layer.
function(targi2spirv_gpu_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE corvel_options ${A_DEPS} GTest::gtest GTest::gmock
                        GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
  set(labelfile ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${labelfile}
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"spirv;gpu\" ENVIRONMENT \"VK_ICD_FILENAMES=${CORVEL_LVP_ICD};LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_FUNCTION_LIST_DIR}/testsupport/gpurun/lsan.supp\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labelfile})
endfunction()

targi2spirv_gpu_test(targi2spirv_gpu_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/targi2spirvGpu_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/targi2spirvArithGpu_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/targi2spirvResourceGpu_test.cpp
  DEPS spirv_variant_fixture spirv_gpurun sm4trans targishaders corvel_test_memmgr)

corvel_fuzzer(fuzz_targi2spirv
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/targi2spirv_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/lib/targi/fuzz/targiFuzzPanic.cpp
  DEPS spirv_variant_fixture SPIRV-Tools-static
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/targi2spirv-seeds ${CMAKE_SOURCE_DIR}/lib/targi/fuzz/corpus-reader
  RUNS 3000
  LABELS spirv)

add_executable(targi2spirv_seed_writer ${CMAKE_CURRENT_LIST_DIR}/fuzz/targi2spirvSeedWriter.cpp)
target_link_libraries(targi2spirv_seed_writer PRIVATE corvel_options targitext targiemit targi qelruntime qelbase)

corvel_benchmark(targi2spirv_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/targi2spirv_bench.cpp
  DEPS spirv_variant_fixture targi_builtincatalog targishaders corvel_test_memmgr
  LABELS spirv)
