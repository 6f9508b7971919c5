# Replay ring reader and command table.
corvel_library(replayfifo
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/replayFifo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/replayFifoCmdTable.cpp
    ${CMAKE_CURRENT_LIST_DIR}/replayFifoLog.cpp
  DEPS qelruntime qelbase)

# The debug build's markers of replayed commands (empty bodies elsewhere).
corvel_library(replaydebug
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qelReplayDebug.cpp
  DEPS replayfifo renderops
    "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:CORVEL_NO_STANDINS>>>:qelspine_stubs>" qelruntime qelbase)

# Fences and the replay's state around the reader.
corvel_library(replayfence
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/replayFence.cpp
  DEPS replayfifo qsvga renderops qelruntime qelbase)

corvel_library(replaystate
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/replayFifoState.cpp
    ${CMAKE_CURRENT_LIST_DIR}/replayFifoSwitch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/replayFifo2D.cpp
    ${CMAKE_CURRENT_LIST_DIR}/replayFifoImage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/replayFifoAsync.cpp
    ${CMAKE_CURRENT_LIST_DIR}/replayFifoScreen.cpp
  DEPS replaycmd replayfence qsvga replayfifo basicops renderops svga qelruntime qelbase)

corvel_test(replayfifo_test
  LABELS replay
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/replayFifo_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/replayCmdTable_test.cpp
  DEPS replayfifo corvel_test_memmgr)

corvel_test(replay_debugmarker_test
  LABELS replay debugdiag
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/replayDebugMarker_test.cpp
  DEPS replaystate renderops_spy corvel_test_memmgr)

corvel_test(replaystate_test
  LABELS replay
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/replayState_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/replayCommands_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/replay2D_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/replayImage_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/replayAsync_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/replayScreen_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/replayCapsConsistency_test.cpp
  DEPS replaystate renderops_spy renderops_mem corvel_test_memmgr)

# The backend switch through the renderer registry and the replay role's
# hooks, between two in-memory renderers.
corvel_test(replay_switch_test
  LABELS replay
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/replaySwitch_test.cpp
  DEPS qelsandboxglue rendermain_objs replaystate renderops_mem renderops_spy qelspine_testsupport
    corvel_test_memmgr
    -Wl,--start-group qelinput qelspine qelspine_stubs qelinput_standins qelspine_config swb svga_winbsod_detector -Wl,--end-group
    basicops renderops svga qelruntime qelbase)

corvel_fuzzer(replayfifo_fuzz
  LABELS replay
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/replayFifo_fuzz.cpp
  DEPS replayfifo
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds)

corvel_fuzzer(fuzz_replay_dx
  LABELS replay
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/replayDX_fuzz.cpp
  DEPS replaystate renderops_spy
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/dxseeds
  RUNS 300)

# The same commands on the real Shim3D over the fake host.
corvel_fuzzer(fuzz_replay_dx_shim
  LABELS replay shim3d
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/replayDX_fuzz.cpp
  DEPS replaystate shim3d_fake shim3d renderops_spy qelspine_config
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/dxseeds
  RUNS 150)
target_compile_definitions(fuzz_replay_dx_shim PRIVATE REPLAY_FUZZ_SHIM=1)

corvel_fuzzer(fuzz_replay_2d
  LABELS replay
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/replay2D_fuzz.cpp
  DEPS replaystate renderops_mem
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds2d
  RUNS 300)

corvel_benchmark(replayfifo_bench
  LABELS replay
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/replayFifo_bench.cpp
  DEPS replayfifo)

corvel_benchmark(replaydx_bench
  LABELS replay
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/replayDX_bench.cpp
  DEPS replaystate renderops_spy)

corvel_test(replay_process_test
  LABELS replay
  TIMEOUT 600
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/replayProcess_test.cpp
  DEPS testpeer)
target_compile_definitions(replay_process_test PRIVATE CORVEL_PROGRAM="$<TARGET_FILE:corvel-testrender>")
add_dependencies(replay_process_test corvel)

corvel_fuzzer(fuzz_replay_data
  LABELS replay
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/replayData_fuzz.cpp
  DEPS replaystate renderops_mem
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seedsdata
  RUNS 300)

corvel_benchmark(bench_replay_upload
  LABELS replay
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/replayUpload_bench.cpp
  DEPS replaystate renderops_mem)

# The data path through the real program on lavapipe, once the program has
# the Vulkan renderer.
if(TARGET vkr_objs)
  corvel_test(replay_vulkan_process_test
    LABELS vulkan gpu
    TIMEOUT 300
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/replayVulkanProcess_test.cpp
    DEPS testpeer svga)
  target_compile_definitions(replay_vulkan_process_test PRIVATE CORVEL_BINARY="$<TARGET_FILE:corvel>")
  add_dependencies(replay_vulkan_process_test corvel)
endif()
