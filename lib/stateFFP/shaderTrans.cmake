# Shared core of the SM1-3 translators: context, nesting and flow rules,
# scratch temporaries, loops and the per-instruction helpers.
corvel_library(shadertrans
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/shaderTransCond.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shaderTransLoop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shaderTransInst.cpp
  DEPS targiemit targi svga qelruntime qelbase)

# The test token assembler, shared by the tests of every SM1-3 translator.
add_library(sm3asm INTERFACE)
target_include_directories(sm3asm INTERFACE ${CMAKE_SOURCE_DIR})

corvel_test(shadertrans_test
  LABELS sm13
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/sm3Asm_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/shaderTrans_test.cpp
  DEPS shadertrans sm3asm targitext targi corvel_test_memmgr)
target_compile_definitions(shadertrans_test PRIVATE SM3ASM_CORPUS_DIR="${CORVEL_CORPUS_DIR}")
