# Semantic scans of SM1-3 streams and the vertex-to-pixel input linkage.
corvel_library(shaderlink
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/shaderTransPSScan.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shaderTransVS.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shaderLinkSM2.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shaderLinkSM3.cpp
  DEPS svga qelbase)

corvel_test(shaderlink_test
  LABELS sm13
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/shaderLink_test.cpp
  DEPS shaderlink sm3asm corvel_test_memmgr)

# Seeds: the core's small streams, and the corpus's SM1-3 folder read in
# place when the build finds it.
set(sm13_fuzz_seeds ${CMAKE_CURRENT_LIST_DIR}/fuzz/sm3seeds)
if(EXISTS ${CORVEL_CORPUS_DIR}/sm1_3)
  list(APPEND sm13_fuzz_seeds ${CORVEL_CORPUS_DIR}/sm1_3)
endif()
corvel_fuzzer(fuzz_sm13_translate
  LABELS sm13
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fuzz/sm13TranslateFuzz.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fuzz/sm13TranslateVSFuzz.cpp
  DEPS shaderlink shadertransvs spirv_variant_fixture targi
  CORPUS ${sm13_fuzz_seeds}
  RUNS 2000)

# The ps_2_0, ps_2_x and ps_3_0 translator.
corvel_library(shadertransps
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shaderTransPS.cpp
  DEPS shadertrans shaderlink sm4trans stateffp targiemit targi svga qelruntime qelbase)

corvel_test(shadertransps_test
  LABELS sm13
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/shaderTransPS_test.cpp
  DEPS shadertransps sm13keys sm3asm targitext targi corvel_test_memmgr)

# The fix-up calls through recording doubles of the fixed-function emitters.
corvel_test(shadertransps_fixup_test
  LABELS sm13
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/shaderTransPSFixup_test.cpp
  DEPS shadertransps sm13keys sm3asm targi_testdecode targitext targi corvel_test_memmgr)

# The corpus's pixel streams (read in place through CORVEL_CORPUS_DIR; the
# test skips without it) through the translator and the SPIR-V translator.
corvel_test(sm13_corpus_test
  LABELS sm13
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/sm13Corpus_test.cpp
  DEPS shadertransps sm13keys spirv_variant_fixture targitext targi corvel_test_memmgr)
