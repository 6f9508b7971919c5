# The debug build's checks and logs of the spine: the rejected-shader listing
# installed at start-up, the string-settings check and the stage names.
corvel_test(qelspine_debugdiag_test
  LABELS runtime spine debugdiag
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/debugDiag_test.cpp
  DEPS ${QELSPINE_TEST_DEPS})
