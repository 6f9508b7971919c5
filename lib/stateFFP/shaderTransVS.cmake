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
