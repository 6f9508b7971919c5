# The replay's device command handlers.
corvel_library(replaycmd
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/replayCmd.cpp
    ${CMAKE_CURRENT_LIST_DIR}/replayCmdControl.cpp
    ${CMAKE_CURRENT_LIST_DIR}/replayCmdSurface.cpp
    ${CMAKE_CURRENT_LIST_DIR}/replayCmdDXObjects.cpp
    ${CMAKE_CURRENT_LIST_DIR}/replayCmdDXState.cpp
    ${CMAKE_CURRENT_LIST_DIR}/replayCmdDXCopy.cpp
  DEPS replayfence qsvga replayfifo renderops svga qelruntime qelbase)
