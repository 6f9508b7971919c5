# TARGI emitter and the constant-reference table it fills.
corvel_library(targiemit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/stateRef.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targiEmitCore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targiEmitDecl.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targiEmitImm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targiEmitFlush.cpp
  DEPS targi qelruntime qelbase)

corvel_test(targiemit_test
  LABELS targi
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/targiEmitInstr_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/targiEmitDecl_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/targiEmitFinish_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/stateRef_test.cpp
  DEPS targiemit targi)

corvel_benchmark(targi_emit_bench
  LABELS targi
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/targiEmitBench.cpp
  DEPS targiemit targi)
