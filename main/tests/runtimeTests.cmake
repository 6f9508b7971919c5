# Tests and benchmarks of the runtime core (memory manager, statistics,
# locks, page protection).
corvel_test(qelruntime_memmgr_tests
  LABELS runtime-core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/memMgrTest.cpp
  DEPS qelruntime)
