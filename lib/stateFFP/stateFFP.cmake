# Fixed-function pipeline emulation: the state key of the variant caches.
corvel_library(stateffp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/stateFFPKey.cpp
  DEPS qelruntime qelbase)

corvel_test(stateffp_test
  LABELS ffp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/stateFFPKey_test.cpp
  DEPS stateffp)
