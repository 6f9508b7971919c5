# Test binaries that check pool counts link this: the memory manager is
# initialised before their tests run.
add_library(corvel_test_memmgr OBJECT ${CMAKE_CURRENT_LIST_DIR}/memMgrEnv.cpp)
target_link_libraries(corvel_test_memmgr PUBLIC corvel_options qelruntime GTest::gtest)

# corvel with a stand-in 3D renderer in the Vulkan row, for the process tests
# that need a started renderer. It links what corvel links.
if(TARGET corvel)
  add_library(corvel_test_renderer OBJECT ${CMAKE_CURRENT_LIST_DIR}/testRenderer.cpp)
  target_link_libraries(corvel_test_renderer PUBLIC corvel_options)
  get_target_property(corvel_sources corvel SOURCES)
  get_target_property(corvel_libs corvel LINK_LIBRARIES)
  # The stand-in takes the Vulkan row: the real renderer's objects stay out.
  list(REMOVE_ITEM corvel_libs vkr_objs)
  add_executable(corvel-testrender ${corvel_sources})
  target_link_libraries(corvel-testrender PRIVATE corvel_test_renderer ${corvel_libs})
endif()

# Process tests that need a started renderer run corvel-testrender.
if(TARGET corvel-testrender)
  foreach(t qelspine_process_test channel_process_test channel_large_test replay_process_test)
    if(TARGET ${t})
      target_compile_definitions(${t} PRIVATE CORVEL_TESTRENDER_BINARY="$<TARGET_FILE:corvel-testrender>")
      add_dependencies(${t} corvel-testrender)
    endif()
  endforeach()
endif()
