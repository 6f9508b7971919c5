# The SPIR-V specialiser, one library for the renderer, its test, its fuzz
# target and its benchmark.
add_library(vkr_transspirv STATIC
  ${CMAKE_CURRENT_LIST_DIR}/vkrShaderTransSPIRV.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrShaderTransSPIRVDecl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrShaderTransSPIRVBody.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrShaderTransSPIRVStreamOut.cpp)
target_link_libraries(vkr_transspirv PUBLIC corvel_options shimspirv svga qelspine_config qelruntime qelbase)
add_dependencies(vkr_transspirv qelspine_config_gen)

# The SPIR-V specialiser: base modules from Shim3D's own path specialised
# for variant keys, read back with the parser and spirv-val, and compute
# modules run on lavapipe with the validation layer.
add_executable(vkr_transspirv_test ${CMAKE_CURRENT_LIST_DIR}/tests/vkrShaderTransSPIRV_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/vkrShaderTransSPIRVCorpus_test.cpp)
target_link_libraries(vkr_transspirv_test PRIVATE corvel_options vkr_transspirv shim3d targi2spirv shimspirv svga
  qelspine_config spirv_variant_fixture spirv_gpurun shimspirv_testutil corvel_test_memmgr
  targitext sm4trans spirvdebug qelruntime qelbase GTest::gtest GTest::gtest_main)
add_dependencies(vkr_transspirv_test corvel_spirvtools)
target_compile_definitions(vkr_transspirv_test PRIVATE SM4_CORPUS_DIR="${CORVEL_CORPUS_DIR}"
  SPIRV_TOOLS_LIB="$<TARGET_FILE:corvel_spirvtools>")
# spirv-as fixtures for what the translator does not write, assembled here.
find_program(CORVEL_SPIRV_AS spirv-as REQUIRED)
set(vkr_transspirv_fixture_dir ${CMAKE_BINARY_DIR}/vkr_transspirv_fixtures)
set(vkr_transspirv_fixtures)
foreach(fixture texelPointerCounters narrowPositions narrowPosition)
  set(src ${CMAKE_CURRENT_LIST_DIR}/tests/fixtures/${fixture}.spvasm)
  set(out ${vkr_transspirv_fixture_dir}/${fixture}.spv)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${vkr_transspirv_fixture_dir}
    COMMAND ${CORVEL_SPIRV_AS} --target-env vulkan1.1 -o ${out} ${src}
    DEPENDS ${src} VERBATIM)
  list(APPEND vkr_transspirv_fixtures ${out})
endforeach()
add_custom_target(vkr_transspirv_fixtures DEPENDS ${vkr_transspirv_fixtures})
add_dependencies(vkr_transspirv_test vkr_transspirv_fixtures)
target_compile_definitions(vkr_transspirv_test PRIVATE VKR_TRANSSPIRV_FIXTURE_DIR="${vkr_transspirv_fixture_dir}")
gtest_discover_tests(vkr_transspirv_test
  DISCOVERY_MODE PRE_TEST
  DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 300)
set(vkr_transspirv_labels ${CMAKE_CURRENT_BINARY_DIR}/vkr_transspirv_test_labels.cmake)
file(WRITE ${vkr_transspirv_labels}
  "if(vkr_transspirv_test_TESTS)\n  set_tests_properties(\${vkr_transspirv_test_TESTS} PROPERTIES LABELS \"vulkan;gpu\" ENVIRONMENT \"VK_ICD_FILENAMES=${CORVEL_LVP_ICD};LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/hostops/shim/testsupport/gpurun/lsan.supp\")\nendif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${vkr_transspirv_labels})

# Base modules of the tests (written with VKR_TRANSSPIRV_SEED_DIR), mutated,
# against keys made from the first bytes; a returned module the SPIR-V tools
# library's validator refuses, from a base it accepts, is a finding.
corvel_fuzzer(fuzz_vk_specialize
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fuzz/vkrShaderTransSPIRV_fuzzer.cpp
    ${CMAKE_SOURCE_DIR}/lib/targi/fuzz/targiFuzzPanic.cpp
  DEPS vkr_transspirv shimspirv shimspirv_testutil spirvdebug svga qelspine_config qelruntime qelbase
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/specialize-seeds
  LABELS vulkan
  RUNS 5000)
add_dependencies(fuzz_vk_specialize corvel_spirvtools)
target_compile_definitions(fuzz_vk_specialize PRIVATE SPIRV_TOOLS_LIB="$<TARGET_FILE:corvel_spirvtools>")

corvel_benchmark(bench_vk_specialize
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bench/bench_vk_specialize.cpp
  DEPS vkr_transspirv shim3d targi2spirv shimspirv spirv_variant_fixture svga qelspine_config qelruntime qelbase
  LABELS vulkan)

# The test-peer scenes on both shader routes (TARGI translated by the
# renderer, SPIR-V emitted by Shim3D and specialised here): equal PNGs.
foreach(scene triangle quad)
  add_test(NAME vkr_scene_routes_${scene}
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/testsupport/sceneRoutes.sh $<TARGET_FILE:corvel-peer>
            $<TARGET_FILE:corvel> ${scene} ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(vkr_scene_routes_${scene} PROPERTIES
    LABELS "vulkan;testpeer" TIMEOUT 240
    ENVIRONMENT "VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation;ASAN_OPTIONS=detect_leaks=0"
    PASS_REGULAR_EXPRESSION "scene ${scene}: both shader routes write the same PNG"
    FAIL_REGULAR_EXPRESSION "FAILED:")
endforeach()
# The script needs corvel's exit status, and the driver's allocation for a
# drawn pipeline is reported from the unloaded driver (no module name to
# suppress, as for the quad's own scene test), so leaks are not checked.

# The two shader routes against each other: corpus compute, pixel and
# vertex shaders run on lavapipe from both routes' modules, every UAV,
# render target and captured output compared.
add_executable(vkr_routes_test ${CMAKE_CURRENT_LIST_DIR}/tests/vkrRoutes_test.cpp)
target_link_libraries(vkr_routes_test PRIVATE corvel_options vkr_objs vkr_testsupport shim3d renderops svga
  qelspine_config spirv_gpurun shimspirv_testutil corvel_test_memmgr targitext sm4trans spirvdebug
  qelruntime qelbase GTest::gtest GTest::gtest_main)
add_dependencies(vkr_routes_test corvel_spirvtools vktestlayer)
target_compile_definitions(vkr_routes_test PRIVATE SM4_CORPUS_DIR="${CORVEL_CORPUS_DIR}"
  SPIRV_TOOLS_LIB="$<TARGET_FILE:corvel_spirvtools>" VKR_TEST_LAYER_DIR="${CMAKE_BINARY_DIR}/vktestlayer")
gtest_discover_tests(vkr_routes_test
  DISCOVERY_MODE PRE_TEST
  DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 300)
set(vkr_routes_labels ${CMAKE_CURRENT_BINARY_DIR}/vkr_routes_test_labels.cmake)
file(WRITE ${vkr_routes_labels}
  "if(vkr_routes_test_TESTS)\n  set_tests_properties(\${vkr_routes_test_TESTS} PROPERTIES LABELS \"routes;gpu\" ENVIRONMENT \"VK_ICD_FILENAMES=${CORVEL_LVP_ICD};CORVEL_CORPUS_DIR=${CORVEL_CORPUS_DIR};LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/hostops/shim/testsupport/gpurun/lsan.supp\")\nendif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${vkr_routes_labels})
