# Guest values through the command encoder on lavapipe under the validation
# layer (vertex and index buffers, indirect offsets, clears, viewports,
# scissors) and the encoder's pure checks against their meaning.
corvel_fuzzer(fuzz_vkr_encoder_checks
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/vkrEncoderChecks_fuzzer.cpp
  DEPS vkr_objs vkr_testsupport shim3d renderops svga qelspine_config corvel_test_memmgr qelruntime qelbase
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/encoder_checks
  LABELS vulkan gpu
  RUNS 50)
# lavapipe keeps a few allocations from its pipeline compilation that the
# leak checker reports from the driver's own frames (with every renderer
# object destroyed at exit and the layer naming none left): no leak check.
foreach(t fuzz_vkr_encoder_checks.fuzz fuzz_vkr_encoder_checks.replay)
  if(TEST ${t})
    set_tests_properties(${t} PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
  endif()
endforeach()
target_compile_options(fuzz_vkr_encoder_checks PRIVATE -Wno-missing-field-initializers)
target_include_directories(fuzz_vkr_encoder_checks PRIVATE ${VKR_FIXTURE_SHADER_DIR})
add_dependencies(fuzz_vkr_encoder_checks qelspine_config_gen vkr_fixture_shaders)

# The host operations through the render-ops call functions and the real
# Shim3D on the started renderer, on lavapipe through the test layer.
corvel_test(vkr_shimops_test
  LABELS vulkan gpu
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/vkrShimOps_test.cpp
  DEPS vkr_objs vkr_testsupport shim3d renderops svga qelspine_config corvel_test_memmgr
    testpeer_scenes qelruntime qelbase)
target_compile_definitions(vkr_shimops_test PRIVATE VKR_TEST_LAYER_DIR="${CMAKE_BINARY_DIR}/vktestlayer"
  SPIRV_TOOLS_LIB="$<TARGET_FILE:corvel_spirvtools>")
add_dependencies(vkr_shimops_test vktestlayer corvel_spirvtools)

# The DX definition rules' rows for states and views through the replay's
# define commands on the started renderer, under the validation layer.
corvel_test(vkr_definechecks_test
  LABELS vulkan gpu devicemodel
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/vkrDefineChecks_test.cpp
  DEPS replaystate vkr_objs vkr_testsupport shim3d renderops svga qelspine_config corvel_test_memmgr
    qelruntime qelbase)
target_compile_definitions(vkr_definechecks_test PRIVATE SPIRV_TOOLS_LIB="$<TARGET_FILE:corvel_spirvtools>")
add_dependencies(vkr_definechecks_test corvel_spirvtools)

# The Vulkan calls of a steady-state DXDraw for each pattern of change
# (the scene bench_vk_draw_patterns measures).
corvel_test(vkr_drawcalls_test
  LABELS vulkan gpu
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrDrawCalls_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/testsupport/vkrDrawPatterns.cpp
  DEPS vkr_objs vkr_testsupport shim3d renderops svga qelspine_config corvel_test_memmgr
    testpeer_scenes qelruntime qelbase)

# The Vulkan test programs, each once more as one process, shuffled.
foreach(t vkr_test vkr_blit_test vkr_shader_test vkr_shimops_test vkr_debugmsg_test)
  corvel_whole_process_test(${t} LABELS vulkan gpu)
endforeach()
corvel_whole_process_test(vkr_transspirv_test LABELS vulkan gpu
  ENVIRONMENT "VK_ICD_FILENAMES=${CORVEL_LVP_ICD};LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/hostops/shim/testsupport/gpurun/lsan.supp")
