# The settings writer lives in the spine's settings library, which reads a few
# spine functions: the peer links the spine with its stand-ins.
corvel_library(testpeer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/testPeer.cpp
  DEPS sbxdevhost -Wl,--start-group qelinput qelspine qelspine_stubs qelspine_config swb svga_winbsod_detector -Wl,--end-group qelruntime qelbase)
add_dependencies(testpeer qelspine_config_gen)


corvel_test(testpeer_test
  LABELS testpeer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/testPeer_test.cpp
  DEPS testpeer sbxdev)

# Scenes, their CPU references and the PNG files.
corvel_library(testpeer_scenes
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/scenes/testPeerScenes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scenes/testPeerSceneStream.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scenes/testPeerPng.cpp
  DEPS svga qelbase ZLIB::ZLIB)

corvel_test(testpeer_scenes_test
  LABELS testpeer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/testPeerScenes_test.cpp
  DEPS testpeer_scenes ZLIB::ZLIB)

corvel_test(testpeer_stream_test
  LABELS testpeer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/testPeerSceneStream_test.cpp
  DEPS testpeer_scenes sm4parse replaystate renderops_spy renderops_fallback renderops_mem
    corvel_test_memmgr)

add_executable(corvel-peer ${CMAKE_CURRENT_LIST_DIR}/corvelPeer.cpp)
target_link_libraries(corvel-peer PRIVATE testpeer testpeer_scenes)
