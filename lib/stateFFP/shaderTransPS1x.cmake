# The ps_1_0 to ps_1_4 translator and its texture-addressing instructions.
corvel_library(shadertransps1x
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaderTransPS1x.cpp
  DEPS shadertrans sm4trans stateffp targiemit targi svga qelruntime qelbase)

corvel_test(shadertransps1x_test
  LABELS sm13
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/shaderTransPS1x_test.cpp
  DEPS shadertransps1x sm13keys sm3asm targitext targi corvel_test_memmgr)

# The corpus's ps_1_x streams (read in place through CORVEL_CORPUS_DIR; the
# test skips without it) through the translator and the SPIR-V translator.
corvel_test(sm13_ps1x_corpus_test
  LABELS sm13
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/sm13Ps1xCorpus_test.cpp
  DEPS shadertransps1x sm13keys spirv_variant_fixture targitext targi corvel_test_memmgr)

# The fix-up calls through recording doubles of the fixed-function emitters.
corvel_test(shadertransps1x_fixup_test
  LABELS sm13
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/shaderTransPS1xFixup_test.cpp
  DEPS shadertransps1x sm13keys sm3asm targitext targi corvel_test_memmgr)

# Seeds: the core's small streams, and the corpus's SM1-3 folder read in
# place when the build finds it.
set(sm13_ps1x_fuzz_seeds ${CMAKE_CURRENT_LIST_DIR}/fuzz/sm3seeds)
if(EXISTS ${CORVEL_CORPUS_DIR}/sm1_3)
  list(APPEND sm13_ps1x_fuzz_seeds ${CORVEL_CORPUS_DIR}/sm1_3)
endif()
corvel_fuzzer(fuzz_sm13_translate_ps1x
  LABELS sm13
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/sm13TranslatePS1xFuzz.cpp
  DEPS shadertransps1x sm13keys shaderlink spirv_variant_fixture targitext targi
  CORPUS ${sm13_ps1x_fuzz_seeds}
  RUNS 2000)
