# Console-side services: frame pacing, console state, control manager and
# input-mapping records, grab and release, key bindings and hooked keys, the
# remote console manager, GPU identification, screenshots and the
# state-database glue. Linked into the program as objects, so that their
# definitions take the place of the spine's weak stand-ins (which the
# spine's own tests keep using).
add_library(qelconsole_objs OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/qelFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qelConsoleMgr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qelControlMgr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qelGrab.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qelKeyBindingMgr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qelRemoteMgr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qelPciId.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qelScreenShotMgr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qelTardb.cpp)
target_link_libraries(qelconsole_objs PUBLIC corvel_options qelspine qelspine_config qelruntime
  qelbase)
add_dependencies(qelconsole_objs qelspine_config_gen)

set(QELCONSOLE_TEST_DEPS qelconsole_objs qelfilters_objs qelspine_testsupport swb_testsupport
  -Wl,--start-group qelinput qelspine qelspine_stubs qelinput_standins qelspine_config swb svga_winbsod_detector -Wl,--end-group qelruntime qelbase)

corvel_test(qelconsole_frame_test
  LABELS runtime console
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/consoleFrame_test.cpp
  DEPS ${QELCONSOLE_TEST_DEPS})

corvel_test(qelconsole_input_test
  LABELS runtime console
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/consoleTestSupport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/consoleControl_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/consoleMgr_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/consoleGrab_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/consoleKeyBinding_test.cpp
  DEPS ${QELCONSOLE_TEST_DEPS})

# The key-binding manager with the real input stages.
corvel_test(qelconsole_bindings_test
  LABELS runtime console input
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/consoleTestSupport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/consoleKeyBindingStages_test.cpp
  DEPS ${QELCONSOLE_TEST_DEPS})

corvel_test(qelconsole_services_test
  LABELS runtime console
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/consoleTestSupport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/consoleRemote_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/consolePciId_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/consoleTardb_test.cpp
  DEPS ${QELCONSOLE_TEST_DEPS})

corvel_test(qelconsole_process_test
  LABELS runtime console
  TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/consoleProcess_test.cpp)
target_compile_definitions(qelconsole_process_test PRIVATE
  CORVEL_PEER_BINARY="$<TARGET_FILE:corvel-peer>"
  CORVEL_TESTRENDER_BINARY="$<TARGET_FILE:corvel-testrender>")
add_dependencies(qelconsole_process_test corvel-peer corvel-testrender)
