# SM4/5 to TARGI translation and the known-shader matcher.
corvel_library(sm4trans
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/shaderTransSM4.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shaderTransSM4Inst.cpp
    ${CMAKE_CURRENT_LIST_DIR}/knownShader.cpp
  DEPS sm4parse targiemit targi qelruntime qelbase)

corvel_test(sm4trans_test
  LABELS sm4
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/sm4Trans_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/sm4TransRefusal_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/knownShader_test.cpp
  DEPS sm4trans targi corvel_test_memmgr)

corvel_test(sm4trans_corpus_test
  LABELS sm4
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/sm4TransCorpus_test.cpp
  DEPS sm4trans spirv_variant_fixture targi corvel_test_memmgr)
# Real guest shaders are read where they are kept, never copied here.
target_compile_definitions(sm4trans_corpus_test PRIVATE SM4_CORPUS_DIR="${CORVEL_CORPUS_DIR}")

# Seeds: those of the parser's target (the accepted streams of its tables
# and, where present, the shared corpus read in place).
corvel_fuzzer(fuzz_sm4_translate
  LABELS sm4
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/sm4TranslateFuzz.cpp
  DEPS sm4trans spirv_variant_fixture targi
  CORPUS ${SM4_FUZZ_CORPUS})

corvel_benchmark(sm4_translate_bench
  LABELS sm4
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/sm4TranslateBench.cpp
  DEPS sm4trans spirv_variant_fixture targi)
target_compile_definitions(sm4_translate_bench PRIVATE SM4_CORPUS_DIR="${CORVEL_CORPUS_DIR}")
corvel_bench_peer(sm4_translate_bench)
