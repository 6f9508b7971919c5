# The generated texture-stage pixel shader. A library of its own because it
# calls the SM1-3 texture read (shadertrans), which links stateffp.
corvel_library(stateffp_tss
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stateFFPTransTSS.cpp
  DEPS shadertrans stateffp targiemit targi qelruntime qelbase)

corvel_test(stateffp_tss_test
  LABELS ffp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/stateFFPTSS_test.cpp
  DEPS stateffp_tss stateffp_targieval stateffp_ffpreference shadertrans stateffp targitext targi_testdecode targiemit targi corvel_test_memmgr)
