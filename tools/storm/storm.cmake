# The storm: test peer scenes changed per run and sent to the real program.
corvel_library(storm
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/stormStream.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stormRun.cpp
  DEPS testpeer testpeer_scenes)

add_executable(corvel-storm ${CMAKE_CURRENT_LIST_DIR}/corvelStorm.cpp)
target_link_libraries(corvel-storm PRIVATE storm)
add_dependencies(corvel-storm corvel)

corvel_test(storm_test
  LABELS storm
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/storm_test.cpp
  DEPS storm)

# The fixed slice: seeds 1..200 through the program on lavapipe, every fourth
# under the validation layer, every mutation class. The storm looks for what
# the sanitizers see, so the slice runs in the sanitizer build only. Larger
# storms: corvel-storm --corvel PATH --count N --seed S --jobs J.
if(CORVEL_SANITIZE AND TARGET vkr_objs)
  add_test(NAME storm_slice
    COMMAND corvel-storm --corvel $<TARGET_FILE:corvel> --count 200 --seed 1 --jobs 8
            --validate-every 4 --keep ${CMAKE_CURRENT_BINARY_DIR}/storm_slice)
  set_tests_properties(storm_slice PROPERTIES LABELS "storm;vulkan" TIMEOUT 300)
endif()

# Exit while the device is still busy with a draw far longer than the test:
# the program must end in order within seconds of Exit.
if(TARGET vkr_objs)
  add_executable(storm_exit_test ${CMAKE_CURRENT_LIST_DIR}/tests/storm_exit_test.cpp)
  target_link_libraries(storm_exit_test PRIVATE corvel_options storm GTest::gtest GTest::gtest_main)
  add_dependencies(storm_exit_test corvel)
  add_test(NAME storm_exit_during_gpu_work COMMAND storm_exit_test)
  set_tests_properties(storm_exit_during_gpu_work PROPERTIES
    LABELS "storm;vulkan" TIMEOUT 120 ENVIRONMENT "CORVEL_PROGRAM=$<TARGET_FILE:corvel>")
endif()

# Streams the storm found faults with, cut down by --reduce: each plays
# through the program (under the validation layer where the stream says so)
# and must end in order or with a named stop.
if(TARGET vkr_objs)
  file(GLOB storm_repros ${CMAKE_CURRENT_LIST_DIR}/repros/*.repro)
  foreach(repro IN LISTS storm_repros)
    get_filename_component(name ${repro} NAME_WE)
    add_test(NAME storm_repro_${name}
      COMMAND corvel-storm --corvel $<TARGET_FILE:corvel> --replay ${repro}
              --keep ${CMAKE_CURRENT_BINARY_DIR}/storm_repros)
    set_tests_properties(storm_repro_${name} PROPERTIES LABELS "storm;vulkan" TIMEOUT 120)
  endforeach()
endif()
