# The shared-memory channel with the peer, the sandbox glue and the replay
# role's svga-thread hooks.
corvel_library(qelsandboxcomm
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/qelComm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelSandboxComm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelSandboxLog.cpp
  DEPS replayfifo sbxdev qelspine_config qelruntime qelbase)
add_dependencies(qelsandboxcomm qelspine_config_gen)

# Linked into the program as objects, so that these definitions take the
# place of the spine's weak stand-ins.
add_library(qelsandboxglue OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/qelSandbox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../qelReplay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../qelRoleReplay.cpp)
target_link_libraries(qelsandboxglue PUBLIC corvel_options qelsandboxcomm replaystate qsvga)
add_dependencies(qelsandboxglue qelspine_config_gen)
target_link_libraries(corvel PRIVATE qelsandboxglue replaystate replaycmd replayfence qsvga renderops svga qelsandboxcomm replayfifo sbxdev qelspine qelspine_config
  qelruntime qelbase)

corvel_test(channel_inprocess_test
  LABELS runtime channel
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/channelInProcess_test.cpp
  DEPS qelsandboxcomm testpeer sbxdev)

corvel_test(channel_process_test
  LABELS runtime channel
  TIMEOUT 600
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/channelProcess_test.cpp
  DEPS testpeer)
target_compile_definitions(channel_process_test PRIVATE CORVEL_PROGRAM="$<TARGET_FILE:corvel-testrender>"
  CORVEL_REAL_PROGRAM="$<TARGET_FILE:corvel>")
add_dependencies(channel_process_test corvel)

add_library(qelsandboxglue_test_objs OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/qelSandbox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../qelReplay.cpp)
target_link_libraries(qelsandboxglue_test_objs PUBLIC corvel_options qelsandboxcomm replaystate qsvga)
add_dependencies(qelsandboxglue_test_objs qelspine_config_gen)

corvel_test(channel_glue_test
  LABELS runtime channel
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/channelGlue_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/glueStandIns.cpp
  DEPS qelsandboxglue_test_objs qelsandboxcomm testpeer sbxdev)

corvel_benchmark(channel_bench
  LABELS channel
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/channel_bench.cpp
  DEPS qelsandboxcomm testpeer sbxdev)

corvel_test(channel_large_test
  LABELS runtime channel large
  TIMEOUT 600
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/channelLarge_test.cpp
  DEPS testpeer)
target_compile_definitions(channel_large_test PRIVATE CORVEL_PROGRAM="$<TARGET_FILE:corvel-testrender>")
add_dependencies(channel_large_test corvel)
