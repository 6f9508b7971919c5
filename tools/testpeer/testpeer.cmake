# The settings writer lives in the spine's settings library, which reads a few
# spine functions: the peer links the spine with its stand-ins.
corvel_library(testpeer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/testPeer.cpp
  DEPS sbxdevhost -Wl,--start-group qelinput qelspine qelspine_stubs qelspine_config swb svga_winbsod_detector -Wl,--end-group qelruntime qelbase)
add_dependencies(testpeer qelspine_config_gen)

add_executable(corvel-peer ${CMAKE_CURRENT_LIST_DIR}/corvelPeer.cpp)
target_link_libraries(corvel-peer PRIVATE testpeer)

corvel_test(testpeer_test
  LABELS testpeer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/testPeer_test.cpp
  DEPS testpeer sbxdev)
