# Generic LRU cache with the write-protected class registry.
corvel_library(lrucache
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lrucache.cpp ${CMAKE_CURRENT_LIST_DIR}/lrucachetest.cpp
  DEPS qelruntime qelbase)

corvel_test(lrucache_tests
  LABELS runtime runtime-core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/lrucacheTest.cpp
  DEPS lrucache qelruntime)

# The debug build's self test of the cache (registered in debug builds only:
# the others have no self test).
if(CORVEL_CONFIG STREQUAL "debug")
  corvel_test(lrucache_selftest
    LABELS runtime debugdiag
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/lrucacheSelfTest_test.cpp
    DEPS lrucache qelruntime)
endif()
