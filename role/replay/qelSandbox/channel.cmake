# The shared-memory channel with the peer.
corvel_library(qelsandboxcomm
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/qelComm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelSandboxComm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelSandboxLog.cpp
  DEPS replayfifo sbxdev qelspine_config qelruntime qelbase)
add_dependencies(qelsandboxcomm qelspine_config_gen)
