# Generic LRU cache with the write-protected class registry.
corvel_library(lrucache
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lrucache.cpp
  DEPS qelruntime qelbase)

corvel_test(lrucache_tests
  LABELS runtime runtime-core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/lrucacheTest.cpp
  DEPS lrucache qelruntime)
