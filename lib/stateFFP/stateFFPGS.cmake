# The fixed-function geometry shader generator.
corvel_library(stateffp_gs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stateFFPTransGS.cpp
  DEPS stateffp targiemit targi qelruntime qelbase)

corvel_test(stateffp_gs_test
  LABELS ffp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/stateFFPGS_test.cpp
  DEPS stateffp_gs stateffp_targieval stateffp_ffpreference stateffp targitext targi_testdecode targiemit targi corvel_test_memmgr)
