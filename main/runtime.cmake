# Process runtime library: everything of the process but main() itself.
corvel_library(qelruntime
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/qelHost.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelLocks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelMemMgr.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelMemMgrState.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelMemMgrPoll.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelPoll.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelStats.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings-seam.cpp
  DEPS qelbase)
