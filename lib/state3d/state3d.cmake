# Diagnostic text of the legacy 3D state: the SM1-3 disassembler, the
# fixed-function snapshot and the DX-context dumps.
corvel_library(shaderdump3
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaderDump.cpp
  DEPS svga qelbase)

corvel_test(sm3_dump_test
  LABELS shaderdump
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/shaderDumpSM3_test.cpp
  DEPS shaderdump3)
target_compile_definitions(sm3_dump_test PRIVATE SM3_CORPUS_DIR="${CORVEL_CORPUS_DIR}")

set(SM3_DUMP_FUZZ_CORPUS)
if(EXISTS ${CORVEL_CORPUS_DIR}/sm1_3)
  list(APPEND SM3_DUMP_FUZZ_CORPUS ${CORVEL_CORPUS_DIR}/sm1_3)
endif()
corvel_fuzzer(fuzz_sm3_dump
  LABELS shaderdump
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/sm3DumpFuzz.cpp
  DEPS shaderdump3
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/sm3seeds ${SM3_DUMP_FUZZ_CORPUS})

corvel_library(statedump
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/stateFFP.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelContextDump.cpp
  DEPS shaderdump3 svga qelbase)

corvel_test(state_dump_test
  LABELS shaderdump
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/stateDump_test.cpp
  DEPS statedump)
