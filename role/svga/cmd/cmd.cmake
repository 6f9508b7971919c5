# The replay's device command handlers.
corvel_library(replaycmd
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/replayCmd.cpp
    ${CMAKE_CURRENT_LIST_DIR}/replayCmdControl.cpp
    ${CMAKE_CURRENT_LIST_DIR}/replayCmdSurface.cpp
    ${CMAKE_CURRENT_LIST_DIR}/replayCmdDXObjects.cpp
    ${CMAKE_CURRENT_LIST_DIR}/replayCmdDXState.cpp
    ${CMAKE_CURRENT_LIST_DIR}/replayCmdDXCopy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsvgaContextCmd.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qsvgaSurfaceCmd.cpp
  DEPS replayfence replaydebug qsvga replayfifo renderops svga qelruntime qelbase)

corvel_test(replaylegacy_test
  LABELS replay devicemodel
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/replayLegacy_test.cpp
  DEPS replaystate renderops_spy corvel_test_memmgr)

corvel_fuzzer(fuzz_replay_legacy
  LABELS replay
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/replayLegacy_fuzz.cpp
  DEPS replaystate renderops_spy
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/legacyseeds
  RUNS 150)

corvel_fuzzer(fuzz_replay_legacy_shim
  LABELS replay shim3d
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fuzz/replayLegacy_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/hostops/shim/testsupport/ffpDoubles.cpp
  DEPS replaystate shim3d_fake shim3d renderops_spy qelspine_config
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/legacyseeds
  RUNS 150)
target_compile_definitions(fuzz_replay_legacy_shim PRIVATE REPLAY_FUZZ_SHIM=1)

corvel_benchmark(bench_legacy_draw
  LABELS replay
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bench/bench_legacy_draw.cpp
    ${CMAKE_SOURCE_DIR}/hostops/shim/testsupport/ffpDoubles.cpp
  DEPS replaystate shim3d_fake shim3d renderops_spy qelspine_config)
