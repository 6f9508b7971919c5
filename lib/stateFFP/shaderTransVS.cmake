# The vertex-shader translator (vs_1_0 to vs_3_0).
corvel_library(shadertransvs
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/shaderTransVSMain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shaderTransVSInst.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shaderDumpSM3StandIn.cpp
  DEPS shadertrans shaderlink stateffp targiemit targi svga qelspine_config qelruntime qelbase)

corvel_test(shadertransvs_test
  LABELS sm13
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/shaderTransVS_test.cpp
  DEPS shadertransvs shadertrans shaderlink stateffp sm3asm targitext targi corvel_test_memmgr)

# The corpus's vertex streams through the translator and the SPIR-V back end
# (skips unless CORVEL_CORPUS_DIR names the corpus).
corvel_test(shadertransvs_corpus_test
  LABELS sm13
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/shaderTransVSCorpus_test.cpp
  DEPS shadertransvs shadertrans shaderlink stateffp spirv_variant_fixture targitext targi corvel_test_memmgr)
