# corvel-spy: corvel with the call-logging spy table (or, with CORVEL_SPY_MEM,
# the in-memory fallback renderer) in the Vulkan row, for the process tests
# that check the render operations a command stream makes. It
# links what corvel links, with its own entry instead of main.cpp.
if(TARGET corvel AND TARGET renderops_spy AND TARGET renderops_mem)
  get_target_property(corvel_spy_sources corvel SOURCES)
  get_target_property(corvel_spy_libs corvel LINK_LIBRARIES)
  list(FILTER corvel_spy_sources EXCLUDE REGEX "/main/main\\.cpp$")
  list(REMOVE_ITEM corvel_spy_libs vkr_objs)
  add_executable(corvel-spy ${CMAKE_CURRENT_LIST_DIR}/spyMain.cpp ${corvel_spy_sources})
  target_link_libraries(corvel-spy PRIVATE renderops_spy renderops_mem ${corvel_spy_libs})

  corvel_test(replay_spy_process_test
    LABELS replay testpeer
    TIMEOUT 300
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/spyProcess_test.cpp
    DEPS testpeer)
  target_compile_definitions(replay_spy_process_test PRIVATE CORVEL_SPY_PROGRAM="$<TARGET_FILE:corvel-spy>")
  add_dependencies(replay_spy_process_test corvel-spy)
endif()
