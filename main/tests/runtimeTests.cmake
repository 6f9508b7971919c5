# Tests and benchmarks of the runtime core (memory manager, statistics,
# locks, page protection).

# corvel_test keeps only the first label of a list; the discovered tests get
# both labels from an include file that ctest reads after the discovery.
function(qelruntime_core_labels target)
  set(file ${CMAKE_BINARY_DIR}/${target}_labels.cmake)
  file(WRITE ${file}
    "if(DEFINED ${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"runtime;runtime-core\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

corvel_test(qelruntime_memmgr_tests
  LABELS runtime-core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/memMgrTest.cpp
  DEPS qelruntime)
qelruntime_core_labels(qelruntime_memmgr_tests)

corvel_test(qelruntime_stats_tests
  LABELS runtime-core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/statsTest.cpp
  DEPS qelruntime)
qelruntime_core_labels(qelruntime_stats_tests)

corvel_test(qelruntime_locks_tests
  LABELS runtime-core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/locksTest.cpp
  DEPS qelruntime)
qelruntime_core_labels(qelruntime_locks_tests)

corvel_benchmark(qelruntime_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtimeBench.cpp
  DEPS qelruntime lrucache)
