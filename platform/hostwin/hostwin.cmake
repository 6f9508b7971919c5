# Host window system: the interface and its one back end in the program,
# "headless" (no display server, no connection).
corvel_library(hostwin
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hostwin.cpp
  DEPS qelbase)

# Test-only: a back end that records calls and answers as scripted.
corvel_library(hostwin_script
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsupport/hostwinScript.cpp
  DEPS hostwin)
