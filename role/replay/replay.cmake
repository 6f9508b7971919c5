# Replay ring reader and command table.
corvel_library(replayfifo
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/replayFifo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/replayFifoCmdTable.cpp
    ${CMAKE_CURRENT_LIST_DIR}/replayFifoLog.cpp
  DEPS qelruntime qelbase)

corvel_test(replayfifo_test
  LABELS replay
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/replayFifo_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/replayCmdTable_test.cpp
  DEPS replayfifo corvel_test_memmgr)

corvel_fuzzer(replayfifo_fuzz
  LABELS replay
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/replayFifo_fuzz.cpp
  DEPS replayfifo
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds)

corvel_benchmark(replayfifo_bench
  LABELS replay
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/replayFifo_bench.cpp
  DEPS replayfifo)

corvel_test(replay_process_test
  LABELS replay
  TIMEOUT 600
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/replayProcess_test.cpp
  DEPS testpeer)
target_compile_definitions(replay_process_test PRIVATE CORVEL_PROGRAM="$<TARGET_FILE:corvel-testrender>")
add_dependencies(replay_process_test corvel)
