corvel_library(testpeer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/testPeer.cpp
  DEPS sbxdevhost)

add_executable(corvel-peer ${CMAKE_CURRENT_LIST_DIR}/corvelPeer.cpp)
target_link_libraries(corvel-peer PRIVATE testpeer)

corvel_test(testpeer_test
  LABELS testpeer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/testPeer_test.cpp
  DEPS testpeer sbxdev)
