# Tests of the blitter: its rules as pure functions, its objects and the
# blits' pixels on lavapipe under the validation layer.
corvel_test(vkr_blit_test
  LABELS vulkan gpu
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrBlit_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrBlitPixels_test.cpp
  DEPS vkr_objs vkr_testsupport shim3d renderops svga stateffp qelspine_config
    corvel_test_memmgr qelruntime qelbase)
add_dependencies(vkr_blit_test corvel_spirvtools)
target_compile_definitions(vkr_blit_test PRIVATE SPIRV_TOOLS_LIB="$<TARGET_FILE:corvel_spirvtools>")

corvel_benchmark(bench_vk_blit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bench/bench_vk_blit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bench/vkrBenchSupport.cpp
    ${CMAKE_SOURCE_DIR}/main/console/qelPciId.cpp
  DEPS vkr_objs shim3d renderops svga qelspine_config qelruntime qelbase
  LABELS vulkan)
