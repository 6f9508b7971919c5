# Generic LRU cache with the write-protected class registry.
corvel_library(lrucache
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lrucache.cpp
  DEPS qelruntime qelbase)

corvel_test(lrucache_tests
  LABELS runtime-core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/lrucacheTest.cpp
  DEPS lrucache qelruntime)
# Both labels on the discovered tests (corvel_test keeps only the first).
file(WRITE ${CMAKE_BINARY_DIR}/lrucache_tests_labels.cmake
  "if(DEFINED lrucache_tests_TESTS)\n"
  "  set_tests_properties(\${lrucache_tests_TESTS} PROPERTIES LABELS \"runtime;runtime-core\")\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/lrucache_tests_labels.cmake)
