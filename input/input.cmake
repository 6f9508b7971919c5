# Input pipeline: state records, the input core, input sources and the
# converters.
corvel_library(qelinput_state
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qelInputState.cpp
  DEPS qelbase)

corvel_test(input_state_test
  LABELS input
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/qelInputState_test.cpp
  DEPS input_testsupport qelinput_state)

# The input core, the sources and the converters. The spine calls them and
# they call the spine's poll clients, stub log and the screen/window queries,
# so they stand in the spine's link group wherever the spine is linked.
corvel_library(qelinput
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/qelInputMain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelInputSource.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelInputConverter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelCursorPosition.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelBackdoorPtr.cpp
  DEPS qelinput_state qelspine_config
    "$<$<NOT:$<BOOL:$<TARGET_PROPERTY:CORVEL_NO_STANDINS>>>:qelinput_standins>" qelruntime qelbase)
add_dependencies(qelinput qelspine_config_gen)
add_dependencies(qelinput qelspine_config_gen)

# Recording stand-ins of the pipeline stages, the console's LED word and the
# cursor notices, for programs that link the input core without the real
# modules (every program that links the input core but corvel).
corvel_library(qelinput_standins
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qelInputStageStandIns.cpp
  DEPS qelspine_stubs qelinput_state qelbase)

corvel_library(input_testsupport
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/testsupport/qelInputTestSupport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/testsupport/qelInputTestRecords.cpp
    ${CMAKE_CURRENT_LIST_DIR}/testsupport/qelInputTestPipeline.cpp
  DEPS qelinput_state qelbase)

# Spelled out: this fragment is read before the spine's.
set(QELINPUT_TEST_DEPS input_testsupport swb_testsupport qelspine_testsupport
  -Wl,--start-group qelinput qelspine qelspine_stubs qelinput_standins qelspine_config swb svga_winbsod_detector -Wl,--end-group
  qelinput_state qelruntime qelbase)

corvel_test(input_core_test
  LABELS input
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/qelInputMain_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/qelInputSource_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/qelInputConverter_test.cpp
  DEPS ${QELINPUT_TEST_DEPS})

corvel_fuzzer(fuzz_input_records
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/inputRecordsFuzz.cpp
  DEPS qelfilters_objs qelgamingmouse_objs qelhostcursor_objs qelmouse_objs qelconsole_objs
    input_testsupport swb_testsupport
    -Wl,--start-group qelinput qelspine qelspine_stubs qelinput_standins qelspine_config swb svga_winbsod_detector -Wl,--end-group
    qelinput_state qelruntime qelbase
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds
  LABELS input
  RUNS 5000)

corvel_benchmark(input_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/inputBench.cpp
  DEPS qelfilters_objs qelkeyboard_objs qelmouse_objs qelgamingmouse_objs qelhostcursor_objs
    qelconsole_objs input_testsupport
    -Wl,--start-group qelinput qelspine qelspine_stubs qelinput_standins qelspine_config swb svga_winbsod_detector -Wl,--end-group
    qelinput_state qelruntime qelbase
  LABELS input)

corvel_test(cursor_position_test
  LABELS input
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/qelCursorPosition_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/qelBackdoorPtr_test.cpp
  DEPS ${QELINPUT_TEST_DEPS})

corvel_fuzzer(fuzz_backdoor_ptr
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/backdoorFuzz.cpp
  DEPS ${QELINPUT_TEST_DEPS}
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/backdoorSeeds
  LABELS input
  RUNS 2000)

# The local mouse, linked into the program as objects so that its
# definitions take the place of the spine's weak stand-ins (which the spine's
# own tests keep using).
add_library(qelmouse_objs OBJECT ${CMAKE_CURRENT_LIST_DIR}/qelMouse.cpp)
target_link_libraries(qelmouse_objs PUBLIC corvel_options qelinput qelinput_state hostwin qelbase)
add_dependencies(qelmouse_objs qelspine_config_gen)

corvel_test(mouse_test
  LABELS input
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/qelMouse_test.cpp
  DEPS qelmouse_objs qelfilters_objs qelconsole_objs input_testsupport swb_testsupport qelspine_testsupport
    -Wl,--start-group qelinput qelspine qelspine_stubs qelinput_standins qelspine_config swb svga_winbsod_detector -Wl,--end-group
    qelinput_state qelruntime qelbase)

corvel_benchmark(mouse_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/mouseBench.cpp
  DEPS qelmouse_objs qelfilters_objs qelconsole_objs input_testsupport
    -Wl,--start-group qelinput qelspine qelspine_stubs qelinput_standins qelspine_config swb svga_winbsod_detector -Wl,--end-group
    qelinput_state qelruntime qelbase
  LABELS input)

# The local keyboard, linked into the program as objects like the mouse.
add_library(qelkeyboard_objs OBJECT ${CMAKE_CURRENT_LIST_DIR}/qelKeyboard.cpp)
target_link_libraries(qelkeyboard_objs PUBLIC corvel_options qelinput qelinput_state hostwin qelbase)
add_dependencies(qelkeyboard_objs qelspine_config_gen)

corvel_test(keyboard_test
  LABELS input
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/qelKeyboard_test.cpp
  DEPS qelkeyboard_objs qelfilters_objs qelconsole_objs input_testsupport swb_testsupport hostwin_script qelspine_testsupport
    -Wl,--start-group qelinput qelspine qelspine_stubs qelinput_standins qelspine_config swb svga_winbsod_detector -Wl,--end-group
    qelinput_state qelruntime qelbase)

# The gaming mouse, linked into the program as objects.
add_library(qelgamingmouse_objs OBJECT ${CMAKE_CURRENT_LIST_DIR}/qelGamingMouse.cpp)
target_link_libraries(qelgamingmouse_objs PUBLIC corvel_options qelinput qelinput_state qelbase)
add_dependencies(qelgamingmouse_objs qelspine_config_gen)

corvel_test(gamingmouse_test
  LABELS input
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/qelGamingMouse_test.cpp
  DEPS qelgamingmouse_objs qelmouse_objs qelfilters_objs qelconsole_objs input_testsupport swb_testsupport
    qelspine_testsupport
    -Wl,--start-group qelinput qelspine qelspine_stubs qelinput_standins qelspine_config swb svga_winbsod_detector -Wl,--end-group
    qelinput_state qelruntime qelbase)

# The host-cursor decision, linked into the program as objects.
add_library(qelhostcursor_objs OBJECT ${CMAKE_CURRENT_LIST_DIR}/qelHostCursor.cpp)
target_link_libraries(qelhostcursor_objs PUBLIC corvel_options qelinput qelinput_state hostwin qelbase)
add_dependencies(qelhostcursor_objs qelspine_config_gen)

corvel_test(hostcursor_test
  LABELS input
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/qelHostCursor_test.cpp
  DEPS qelhostcursor_objs qelgamingmouse_objs qelmouse_objs qelfilters_objs qelconsole_objs input_testsupport
    swb_testsupport hostwin_script qelspine_testsupport
    -Wl,--start-group qelinput qelspine qelspine_stubs qelinput_standins qelspine_config swb svga_winbsod_detector -Wl,--end-group
    qelinput_state qelruntime qelbase)

# Filter steps: quote, hard-ungrab, the coordinate converter and the one-to-one
# mapper, linked into
# the program as objects.
add_library(qelfilters_objs OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/qelQuote.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qelCoordinateConverter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qelOneToOneMapper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qelKeyDelayer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qelRemapper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qelHostKey.cpp)
target_link_libraries(qelfilters_objs PUBLIC corvel_options qelinput qelinput_state qelbase)
add_dependencies(qelfilters_objs qelspine_config_gen)

corvel_test(filters_test
  LABELS input
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/qelFilters_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/qelKeyDelayer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/qelRemapper_test.cpp
  DEPS qelfilters_objs qelconsole_objs input_testsupport swb_testsupport qelspine_testsupport
    -Wl,--start-group qelinput qelspine qelspine_stubs qelinput_standins qelspine_config swb svga_winbsod_detector -Wl,--end-group
    qelinput_state qelruntime qelbase)

# The whole pipeline under test: sources, the filter chain, the outgoing
# queue and the converters, with the real stages.
corvel_test(input_pipeline_test
  LABELS input
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/qelInputPipeline_test.cpp
  DEPS qelfilters_objs qelkeyboard_objs qelmouse_objs qelgamingmouse_objs qelhostcursor_objs
    qelconsole_objs input_testsupport swb_testsupport hostwin_script qelspine_testsupport
    -Wl,--start-group qelinput qelspine qelspine_stubs qelinput_standins qelspine_config swb svga_winbsod_detector -Wl,--end-group
    qelinput_state qelruntime qelbase)
