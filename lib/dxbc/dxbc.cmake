# DXBC writer: token emitter, container writer and the cache lookup.
corvel_library(dxbcemit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dxbcEmit.cpp
  DEPS sm4parse qelbase qelruntime)

corvel_test(dxbc_emit_test
  LABELS dxbc
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/dxbcEmit_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/dxbcEmitCorpus_test.cpp
  DEPS dxbcemit corvel_test_memmgr)
target_compile_definitions(dxbc_emit_test PRIVATE DXBC_CORPUS_DIR="${CORVEL_CORPUS_DIR}")

corvel_library(dxbc
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/dxbcSerialize.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dxbcToDxilCached.cpp
  DEPS dxbcemit sm4dump qelbase)

corvel_test(dxbc_container_test
  LABELS dxbc
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/dxbcSerialize_test.cpp
  DEPS dxbc corvel_test_memmgr)
target_compile_definitions(dxbc_container_test PRIVATE DXBC_CORPUS_DIR="${CORVEL_CORPUS_DIR}")

set(DXBC_FUZZ_CORPUS)
if(EXISTS ${CORVEL_CORPUS_DIR}/sm4)
  list(APPEND DXBC_FUZZ_CORPUS ${CORVEL_CORPUS_DIR}/sm4)
endif()
corvel_fuzzer(fuzz_dxbc_container
  LABELS dxbc
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/dxbcContainerFuzz.cpp
  DEPS dxbc
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds ${DXBC_FUZZ_CORPUS})

corvel_benchmark(dxbc_emit_bench
  LABELS dxbc
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/dxbcEmitBench.cpp
  DEPS dxbcemit)
