# The generated transform-and-lighting vertex shader. A library of its own
# because it calls the SM1-3 helpers (shadertrans), which link stateffp.
corvel_library(stateffp_tnl
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stateFFPTransTnL.cpp
  DEPS shadertrans stateffp targiemit targi qelruntime qelbase)

corvel_test(stateffp_tnl_test
  LABELS ffp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/stateFFPTnL_test.cpp
  DEPS stateffp_tnl stateffp_targieval stateffp_ffpreference shadertrans stateffp targitext targi_testdecode targiemit targi corvel_test_memmgr)
