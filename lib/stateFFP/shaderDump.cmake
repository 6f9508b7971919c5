# SM4/5 disassembler.
corvel_library(sm4dump
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaderDumpSM4.cpp ${CMAKE_CURRENT_LIST_DIR}/shaderDumpSM4OnError.cpp
  DEPS sm4parse qelbase)

corvel_test(sm4_dump_test
  LABELS shaderdump
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/shaderDumpSM4_test.cpp
  DEPS sm4dump dxbcemit corvel_test_memmgr)
target_compile_definitions(sm4_dump_test PRIVATE DXBC_CORPUS_DIR="${CORVEL_CORPUS_DIR}")

# Seeds: the parser's seeds and the
# corpus's SM4/5 shaders, read in place.
set(SM4_DUMP_FUZZ_CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/sm4seeds)
if(EXISTS ${CORVEL_CORPUS_DIR}/sm4)
  list(APPEND SM4_DUMP_FUZZ_CORPUS ${CORVEL_CORPUS_DIR}/sm4)
endif()
corvel_fuzzer(fuzz_sm4_dump
  LABELS shaderdump
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/sm4DumpFuzz.cpp
  DEPS sm4dump
  CORPUS ${SM4_DUMP_FUZZ_CORPUS})
