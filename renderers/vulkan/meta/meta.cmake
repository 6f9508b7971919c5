# The meta fill module: assembled from meta/fill.spvasm (SPIR-V 1.3) at build
# time and embedded as a C++ array in the renderer's objects.
find_program(CORVEL_SPIRV_AS spirv-as)
if(NOT CORVEL_SPIRV_AS)
  message(FATAL_ERROR "spirv-as not found: install spirv-tools (tools/install-deps.sh)")
endif()
set(VKR_META_DIR ${CMAKE_BINARY_DIR}/vkrmeta)
set(VKR_META_FILL_SPV ${VKR_META_DIR}/fill.spv)
set(VKR_META_FILL_CPP ${VKR_META_DIR}/vkrMetaFill.cpp)
add_custom_command(OUTPUT ${VKR_META_FILL_SPV} ${VKR_META_FILL_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VKR_META_DIR}
  COMMAND ${CORVEL_SPIRV_AS} --target-env spv1.3 -o ${VKR_META_FILL_SPV}
    ${CMAKE_CURRENT_LIST_DIR}/fill.spvasm
  COMMAND ${CMAKE_COMMAND} -DIN=${VKR_META_FILL_SPV} -DOUT=${VKR_META_FILL_CPP}
    -DNAME=VKR_MetaFill -P ${CMAKE_CURRENT_LIST_DIR}/embedSpirv.cmake
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fill.spvasm ${CMAKE_CURRENT_LIST_DIR}/embedSpirv.cmake
  VERBATIM)

# The module as the renderer loads it, through the validator.
add_test(NAME vkr_meta_fill_spirv_val
  COMMAND ${CORVEL_SPIRV_VAL} --target-env vulkan1.1 ${VKR_META_FILL_SPV})
set_tests_properties(vkr_meta_fill_spirv_val PROPERTIES LABELS "vulkan")

# UAV clears, the encoder's UAV fills, the meta fill and the GPU change map:
# pure rules without a device, then on lavapipe under validation, read back.
corvel_test(vkr_meta_test
  LABELS vulkan gpu
  SOURCES
    ${CMAKE_SOURCE_DIR}/renderers/vulkan/tests/vkrClearUAV_test.cpp
    ${CMAKE_SOURCE_DIR}/renderers/vulkan/tests/vkrChangeMap_test.cpp
  DEPS vkr_objs vkr_testsupport shim3d renderops svga qelspine_config corvel_test_memmgr
    qelruntime qelbase)
add_dependencies(vkr_meta_test vktestlayer corvel_spirvtools)
target_compile_definitions(vkr_meta_test PRIVATE
  VKR_TEST_LAYER_DIR="${CMAKE_BINARY_DIR}/vktestlayer"
  SPIRV_TOOLS_LIB="$<TARGET_FILE:corvel_spirvtools>")

# Guest clear values, view formats, box ranges and change maps through the
# pure rules (no device).
corvel_fuzzer(fuzz_vkr_clear_rules
  SOURCES ${CMAKE_SOURCE_DIR}/renderers/vulkan/fuzz/vkrClearRules_fuzzer.cpp
  DEPS vkr_objs vkr_testsupport shim3d renderops svga qelspine_config corvel_test_memmgr
    qelruntime qelbase
  CORPUS ${CMAKE_SOURCE_DIR}/renderers/vulkan/fuzz/seeds/clear_rules
  LABELS vulkan
  RUNS 20000)
add_dependencies(fuzz_vkr_clear_rules qelspine_config_gen)

corvel_benchmark(bench_vk_changemap
  SOURCES
    ${CMAKE_SOURCE_DIR}/renderers/vulkan/bench/bench_vk_changemap.cpp
    ${CMAKE_SOURCE_DIR}/renderers/vulkan/bench/vkrBenchSupport.cpp
    ${CMAKE_SOURCE_DIR}/main/console/qelPciId.cpp
  DEPS vkr_objs shim3d renderops svga qelspine_config qelruntime qelbase
  LABELS vulkan)
