# Process runtime library: everything of the process but main() itself.
corvel_library(qelruntime
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/qelMemMgr.cpp
  DEPS qelbase)

corvel_test(qelruntime_memmgr_smoke_test
  LABELS runtime runtime-core
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/memMgrSmoke_test.cpp
  DEPS qelruntime)
