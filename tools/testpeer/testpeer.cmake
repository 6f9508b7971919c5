# The settings writer lives in the spine's settings library, which reads a few
# spine functions: the peer links the spine with its stand-ins.
corvel_library(testpeer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/testPeer.cpp
  DEPS sbxdevhost -Wl,--start-group qelinput qelspine qelspine_stubs qelinput_standins qelspine_config swb svga_winbsod_detector -Wl,--end-group qelruntime qelbase)
add_dependencies(testpeer qelspine_config_gen)


corvel_test(testpeer_test
  LABELS testpeer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/testPeer_test.cpp
  DEPS testpeer sbxdev)

# Scenes, their CPU references and the PNG files. Each scene is a row of
# scenes/testPeerSceneList.h and a file under scenes/<group>/.
find_package(PNG REQUIRED)
file(GLOB testpeer_scene_files CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/scenes/*/*.cpp)
corvel_library(testpeer_scenes
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/scenes/testPeerScenes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scenes/testPeerSceneStream.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scenes/testPeerSceneRegistry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scenes/testPeerPng.cpp
    ${testpeer_scene_files}
  DEPS svga qelbase PNG::PNG)

corvel_test(testpeer_scenes_test
  LABELS testpeer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/testPeerScenes_test.cpp
  DEPS testpeer_scenes ZLIB::ZLIB)

corvel_test(testpeer_legacy_scenes_test
  LABELS testpeer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/testPeerLegacyScenes_test.cpp
  DEPS testpeer_scenes)

corvel_test(testpeer_stream_test
  LABELS testpeer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/testPeerSceneStream_test.cpp
  DEPS testpeer_scenes sm4parse replaystate renderops_spy renderops_mem
    corvel_test_memmgr)

add_executable(corvel-peer ${CMAKE_CURRENT_LIST_DIR}/corvelPeer.cpp)
target_link_libraries(corvel-peer PRIVATE testpeer testpeer_scenes)

# Every scene of the list through the program on lavapipe, with the
# validation layer: each matches its CPU reference, and a validation message
# fails it.
set(testpeer_scene_list ${CMAKE_CURRENT_LIST_DIR}/scenes/testPeerSceneList.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${testpeer_scene_list})
file(STRINGS ${testpeer_scene_list} testpeer_scene_rows REGEX "^TESTPEER_SCENE\\(")
foreach(row ${testpeer_scene_rows})
  string(REGEX REPLACE "^TESTPEER_SCENE\\([A-Za-z0-9_]+, *\"([^\"]+)\"\\).*" "\\1" scene "${row}")
  add_test(NAME scene_${scene}
    COMMAND corvel-peer --scene ${scene} --out ${CMAKE_CURRENT_BINARY_DIR}/scenes
            -- $<TARGET_FILE:corvel>)
  set_tests_properties(scene_${scene} PROPERTIES
    LABELS "scenes;vulkan" TIMEOUT 120
    ENVIRONMENT "VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation"
    FAIL_REGULAR_EXPRESSION "Validation Error|VUID-|Validation Warning|Validation Performance"
    PASS_REGULAR_EXPRESSION "scene ${scene} matches its reference")
endforeach()

# The first scenes with their own PNG files, and with render-pass objects.
foreach(scene triangle quad)
  add_test(NAME testpeer_scene_${scene}
    COMMAND corvel-peer --scene ${scene} --png ${CMAKE_CURRENT_BINARY_DIR}/scene_${scene}.png
            -- $<TARGET_FILE:corvel>)
  set_tests_properties(testpeer_scene_${scene} PROPERTIES
    LABELS "vulkan;testpeer" TIMEOUT 120
    ENVIRONMENT "VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation"
    FAIL_REGULAR_EXPRESSION "Validation Error|VUID-")
  # The same with dynamic rendering off: render-pass objects draw the scene
  # (the device then reports no dynamic rendering).
  add_test(NAME testpeer_scene_${scene}_renderpass
    COMMAND corvel-peer --scene ${scene}
            --png ${CMAKE_CURRENT_BINARY_DIR}/scene_${scene}_renderpass.png
            --set qel.vk.enableDynamicRendering=FALSE -- $<TARGET_FILE:corvel>)
  set_tests_properties(testpeer_scene_${scene}_renderpass PROPERTIES
    LABELS "vulkan;testpeer" TIMEOUT 120
    ENVIRONMENT "VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation"
    FAIL_REGULAR_EXPRESSION "Validation Error|VUID-|dynamicRendering = true")
endforeach()
foreach(suffix "" _renderpass)
  foreach(scene triangle quad)
    set_tests_properties(testpeer_scene_${scene}${suffix} PROPERTIES
      PASS_REGULAR_EXPRESSION "scene ${scene} matches its reference")
  endforeach()
endforeach()

# The triangle drawn by a pre-DX context through the replay, Shim3D's
# fixed-function variants and the Vulkan renderer, read back and compared
# with the triangle's CPU reference.
# The textured one draws the quad's texture with guest SM2 shaders.
if(TARGET vkr_objs AND TARGET targi2spirv)
  foreach(scene legacy legacy-textured)
    string(REPLACE "-" "_" name ${scene})
    add_test(NAME ${name}_draw_lavapipe
      COMMAND corvel-peer --scene ${scene} --png ${CMAKE_CURRENT_BINARY_DIR}/scene_${name}.png
              -- $<TARGET_FILE:corvel>)
    set_tests_properties(${name}_draw_lavapipe PROPERTIES
      LABELS "vulkan;testpeer" TIMEOUT 120
      ENVIRONMENT "VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation"
      FAIL_REGULAR_EXPRESSION "Validation Error|VUID-"
      PASS_REGULAR_EXPRESSION "scene ${scene} matches its reference")
  endforeach()
endif()
