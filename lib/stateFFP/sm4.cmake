# SM4/5 front end: opcode table, token parser and validator.
corvel_library(sm4parse
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/shaderOpcodesSM4.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shaderParseSM4.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shaderParseSM4Operand.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shaderParseSM4Decl.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shaderParseSM4Lists.cpp
  DEPS qelbase qelruntime)

corvel_test(sm4_opcodes_test
  LABELS sm4
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/sm4Opcodes_test.cpp
  DEPS sm4parse)

corvel_test(sm4_parse_test
  LABELS sm4
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/sm4ParseTable_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/sm4Decode_test.cpp
  DEPS sm4parse corvel_test_memmgr)

corvel_test(sm4_corpus_test
  LABELS sm4
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/sm4Corpus_test.cpp
  DEPS sm4parse corvel_test_memmgr)
# Real guest shaders are read where they are kept, never copied here.
target_compile_definitions(sm4_corpus_test PRIVATE SM4_CORPUS_DIR="${CORVEL_CORPUS_DIR}")

# Seeds: the accepted streams of the parser tables (lib/stateFFP/fuzz/sm4seeds,
# regenerated with SM4_WRITE_SEEDS=<dir> sm4_parse_test) and, where present,
# the real shaders of the shared corpus, read in place.
set(SM4_FUZZ_CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/sm4seeds)
if(EXISTS ${CORVEL_CORPUS_DIR}/sm4)
  list(APPEND SM4_FUZZ_CORPUS ${CORVEL_CORPUS_DIR}/sm4)
endif()
corvel_fuzzer(fuzz_sm4_parse
  LABELS sm4
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/sm4ParseFuzz.cpp
  DEPS sm4parse
  CORPUS ${SM4_FUZZ_CORPUS})

corvel_benchmark(sm4_parse_bench
  LABELS sm4
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/sm4Parse_bench.cpp
  DEPS sm4parse)
