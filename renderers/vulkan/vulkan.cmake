# The Vulkan renderer, linked into the program as objects.
add_library(vkr_objs OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/vkrVulkan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrDebugMessages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrDeviceChoice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrDeviceShared.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrRenderer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrRenderOps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrStats.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrMemory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrCommandEncoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrFormat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrStage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrUtil.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrSurfaceUsage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrSurfaceLayout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrUploadMgr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrSurface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrEncoderTransfer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrSurfaceMap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrSurfaceCopy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrSurfaceChecks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrSharedSurface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrSurfaceBlit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrDeviceBuffers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrSurfaceContent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrEncoderState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrEncoderVertex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrEncoderDraw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrEncoderShaders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrEncoderTargets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrEncoderEmulated.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrEncoderConstants.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrEncoderPrepare.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrEncoderResources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrEncoderStreamOut.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrShader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrShaderKey.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrQuery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrDraw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrResourceView.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrViewRange.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrNullViews.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrSampler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrBlend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrTransformFeedback.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrRenderPass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrDescriptors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrEncoderDescriptors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrPipeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrMeta.cpp
  ${VKR_META_FILL_CPP}
  ${CMAKE_CURRENT_LIST_DIR}/vkrEncoderFill.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrClearUAV.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrChangeMap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vkrBlit.cpp)
target_link_libraries(vkr_objs PUBLIC corvel_options vkr_transspirv shim3d targi2spirv targitext spirvdebug renderops svga qelspine_config
  qelruntime qelbase)
add_dependencies(vkr_objs qelspine_config_gen)

target_link_libraries(corvel PRIVATE vkr_objs shim3d)

# Test support: the shared test environment (lavapipe, validation log per
# test), the neighbours' doubles and the fixtures.
corvel_library(vkr_testsupport
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/testsupport/vkrTestEnv.cpp
    ${CMAKE_CURRENT_LIST_DIR}/testsupport/vkrTestDoubles.cpp
    ${CMAKE_SOURCE_DIR}/main/console/qelPciId.cpp
  DEPS qelspine_config qelruntime qelbase GTest::gtest)
add_dependencies(vkr_testsupport qelspine_config_gen)

# A loader without vkGetInstanceProcAddr.
add_library(vkr_fake_loader SHARED ${CMAKE_CURRENT_LIST_DIR}/tests/fakeLoader.c)
set_target_properties(vkr_fake_loader PROPERTIES OUTPUT_NAME vulkan SUFFIX ".so.1" PREFIX "lib"
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fakeloader)

corvel_test(vkr_test
  LABELS vulkan gpu
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrLoad_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrDeviceChoice_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrRenderer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrEncoder_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrEncoderState_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrEncoderRelease_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrEncoderChecks_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrEncoderTargets_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrEmulatedViews_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrEncoderConstants_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrEncoderDraw_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrEncoderStreamOut_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrQuery_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrDraw_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrMemory_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrHandlers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrCreation_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrFormat_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrStage_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrUsage_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrSurfaceLayout_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrUploadMgr_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrSurface_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrSurfaceMap_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrSurfaceCopy_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrSurfaceContent_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrSharedSurface_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrSurfaceBlit_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrHostContract_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrBlend_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrSampler_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrResourceView_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrRenderPass_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrDescriptors_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrPipeline_test.cpp
    ${CMAKE_SOURCE_DIR}/hostops/shim/testsupport/hostContractSuite.cpp
  DEPS vkr_objs vkr_testsupport shim3d renderops svga qelspine_config corvel_test_memmgr
    qelruntime qelbase)
add_dependencies(vkr_test vkr_fake_loader)

# Fixture shader modules of the draw tests, compiled at build time.
set(VKR_FIXTURE_SHADER_DIR ${CMAKE_BINARY_DIR}/vkrshaders)
set(VKR_FIXTURE_HEADERS)
# Each module also passes spirv-val.
foreach(file fixture.vert fixture.frag fixture.comp fixture_xfb.vert fixture_streams.geom)
  string(REPLACE "." "_" name ${file})
  string(REPLACE "fixture_" "" stage ${name})
  set(src ${CMAKE_CURRENT_LIST_DIR}/testsupport/shaders/${file})
  set(out ${VKR_FIXTURE_SHADER_DIR}/fixture_${stage}.h)
  set(spv ${VKR_FIXTURE_SHADER_DIR}/fixture_${stage}.spv)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VKR_FIXTURE_SHADER_DIR}
    COMMAND glslangValidator -V --quiet -o ${spv} ${src}
    COMMAND spirv-val ${spv}
    COMMAND glslangValidator -V --quiet --vn kFixture_${stage} -o ${out} ${src}
    DEPENDS ${src} VERBATIM)
  list(APPEND VKR_FIXTURE_HEADERS ${out})
endforeach()
add_custom_target(vkr_fixture_shaders DEPENDS ${VKR_FIXTURE_HEADERS})
add_dependencies(vkr_test vkr_fixture_shaders)
target_include_directories(vkr_test PRIVATE ${VKR_FIXTURE_SHADER_DIR})
target_compile_definitions(vkr_test PRIVATE
  VKR_FAKE_LOADER="${CMAKE_BINARY_DIR}/fakeloader/libvulkan.so.1")

# Validation messages: the callback's filters and caps, the messenger on the
# real layer.
corvel_test(vkr_debugmsg_test
  LABELS vulkan debugdiag gpu
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/vkrDebugMessages_test.cpp
  DEPS vkr_objs vkr_testsupport shim3d renderops svga qelspine_config corvel_test_memmgr
    qelruntime qelbase)

corvel_test(vkr_process_test
  LABELS vulkan gpu
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/vkrProcess_test.cpp
  DEPS testpeer)
target_compile_definitions(vkr_process_test PRIVATE CORVEL_BINARY="$<TARGET_FILE:corvel>")
add_dependencies(vkr_process_test corvel)

corvel_benchmark(bench_vkr
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bench/bench_vkr.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bench/vkrBenchSupport.cpp
    ${CMAKE_SOURCE_DIR}/main/console/qelPciId.cpp
  DEPS vkr_objs shim3d renderops svga qelspine_config qelruntime qelbase
  LABELS vulkan)
if(TARGET bench_vkr)
  add_dependencies(bench_vkr vkr_fixture_shaders)
  target_include_directories(bench_vkr PRIVATE ${VKR_FIXTURE_SHADER_DIR})
endif()
corvel_benchmark(bench_vk_draw
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bench/bench_vk_draw.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bench/vkrBenchSupport.cpp
    ${CMAKE_SOURCE_DIR}/main/console/qelPciId.cpp
  DEPS vkr_objs shim3d renderops svga qelspine_config testpeer_scenes qelruntime qelbase
  LABELS vulkan)
if(TARGET bench_vk_draw)
  add_dependencies(bench_vk_draw vkr_fixture_shaders)
  target_include_directories(bench_vk_draw PRIVATE ${VKR_FIXTURE_SHADER_DIR})
endif()
corvel_benchmark(bench_vk_draw_patterns
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bench/bench_vk_draw_patterns.cpp
    ${CMAKE_CURRENT_LIST_DIR}/testsupport/vkrDrawPatterns.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bench/vkrBenchSupport.cpp
    ${CMAKE_SOURCE_DIR}/main/console/qelPciId.cpp
  DEPS vkr_objs shim3d renderops svga qelspine_config testpeer_scenes qelruntime qelbase
  LABELS vulkan)
corvel_benchmark(bench_vk_objects
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bench/bench_vk_objects.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bench/vkrBenchSupport.cpp
    ${CMAKE_SOURCE_DIR}/main/console/qelPciId.cpp
  DEPS vkr_objs shim3d renderops svga qelspine_config qelruntime qelbase
  LABELS vulkan)
if(TARGET bench_vk_objects)
  add_dependencies(bench_vk_objects vkr_fixture_shaders)
  target_include_directories(bench_vk_objects PRIVATE ${VKR_FIXTURE_SHADER_DIR})
endif()
# Guest values through the format and staged-layout arithmetic (no device).
corvel_fuzzer(fuzz_vkr_surface_math
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fuzz/vkrSurfaceMath_fuzzer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vkrFormat.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vkrSurfaceLayout.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vkrUtil.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vkrVulkan.cpp
  DEPS svga qelspine_config qelruntime qelbase
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/surface_math
  LABELS vulkan
  RUNS 20000)
target_compile_options(fuzz_vkr_surface_math PRIVATE -Wno-missing-field-initializers)
add_dependencies(fuzz_vkr_surface_math qelspine_config_gen)
# Guest surface descriptions, copy boxes and transfer pitches through the
# checks in front of Vulkan (no device).
corvel_fuzzer(fuzz_vkr_surface_checks
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fuzz/vkrSurfaceChecks_fuzzer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vkrSurfaceChecks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vkrFormat.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vkrVulkan.cpp
  DEPS svga qelspine_config qelruntime qelbase
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/surface_checks
  LABELS vulkan
  RUNS 20000)
target_compile_options(fuzz_vkr_surface_checks PRIVATE -Wno-missing-field-initializers)
add_dependencies(fuzz_vkr_surface_checks qelspine_config_gen)
# Guest draw state through the draw and dispatch host operations (the
# encoder's setters replaced by checks) and the query rules (no device).
corvel_fuzzer(fuzz_vkr_draw
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/vkrDraw_fuzzer.cpp
  DEPS vkr_objs vkr_testsupport shim3d renderops svga qelspine_config corvel_test_memmgr qelruntime qelbase
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/draw
  LABELS vulkan
  RUNS 20000)
target_compile_options(fuzz_vkr_draw PRIVATE -Wno-missing-field-initializers)
add_dependencies(fuzz_vkr_draw qelspine_config_gen)
# Guest blend states, stream-output declarations, sampler descriptions and
# buffer-view ranges through the code that turns them into Vulkan's form.
corvel_fuzzer(fuzz_vkr_state_objects
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fuzz/vkrStateObjects_fuzzer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vkrBlend.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vkrTransformFeedback.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vkrSampler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vkrViewRange.cpp
    ${CMAKE_CURRENT_LIST_DIR}/vkrVulkan.cpp
  DEPS svga qelspine_config qelruntime qelbase
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds/state_objects
  LABELS vulkan
  RUNS 20000)
add_dependencies(fuzz_vkr_state_objects qelspine_config_gen)
