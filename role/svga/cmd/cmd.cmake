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
  DEPS replayfence qsvga replayfifo renderops svga qelruntime qelbase)

corvel_test(replaylegacy_test
  LABELS replay devicemodel
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/replayLegacy_test.cpp
  DEPS replaystate renderops_spy corvel_test_memmgr)

corvel_fuzzer(fuzz_replay_legacy
  LABELS replay
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/replayLegacy_fuzz.cpp
  DEPS replaystate renderops_spy
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/legacyseeds
  RUNS 300)
