# Fixed-function pipeline emulation: the state key of the variant caches, the
# draw-time values of the constant references, the DX depth-stencil and
# rasterizer state tables and the fix-up emitters (clip planes, alpha test,
# colour key, fog and specular, sRGB output) that the generators, the SM1-3
# translators and the built-in colour-key blit share.
corvel_library(stateffp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/stateFFPKey.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stateFFPDX.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stateRefValues.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stateRefNames.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stateFFPTrans.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stateFFPTransAlphaTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stateFFPTransColorKey.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stateFFPTransFogSpecular.cpp
  DEPS targiemit targi qelruntime qelbase)

# Test support for the fixed-function tests: a CPU evaluator of finished
# programs and the fixed-function equations as reference.
corvel_library(stateffp_targieval
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/targiEval.cpp
  DEPS targi)
corvel_library(stateffp_ffpreference
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/ffpReference.cpp)

corvel_test(stateffp_trans_test
  LABELS ffp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/targiEval_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/stateFFPTrans_test.cpp
  DEPS stateffp stateffp_targieval stateffp_ffpreference targi_testdecode targitext targiemit targi corvel_test_memmgr)

corvel_test(stateffp_test
  LABELS ffp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/stateFFPKey_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/stateFFPDX_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/stateRefValues_test.cpp
  DEPS stateffp corvel_test_memmgr)

corvel_benchmark(bench_ffp_key
  LABELS ffp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/bench_ffp_key.cpp
  DEPS stateffp lrucache qelruntime)
