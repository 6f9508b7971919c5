# Tests and benchmarks of the runtime core (memory manager, statistics,
# locks, page protection).

corvel_test(qelruntime_memmgr_tests
  LABELS runtime runtime-core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/memMgrTest.cpp
  DEPS qelruntime)

corvel_test(qelruntime_stats_tests
  LABELS runtime runtime-core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/statsTest.cpp
  DEPS qelruntime)

corvel_test(qelruntime_locks_tests
  LABELS runtime runtime-core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/locksTest.cpp
  DEPS qelruntime)

corvel_benchmark(qelruntime_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtimeBench.cpp
  DEPS qelruntime lrucache)
