# Process spine: role main driver, command line, the QEL component layer,
# worker threads, actions, poll clients, role-common services, the settings
# block and user messages; plus the program itself.

# The settings block declaration and its row table are generated from the
# checked-in table.
set(QELSPINE_GEN ${CMAKE_BINARY_DIR}/generated)
add_custom_command(
  OUTPUT ${QELSPINE_GEN}/public/qelConfigBlock.h ${QELSPINE_GEN}/main/qelConfigRows.inc
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QELSPINE_GEN}/public ${QELSPINE_GEN}/main
  COMMAND ${CMAKE_COMMAND}
          -DTABLE=${CMAKE_CURRENT_LIST_DIR}/qelConfigTable.tsv
          -DOUT_H=${QELSPINE_GEN}/public/qelConfigBlock.h
          -DOUT_INC=${QELSPINE_GEN}/main/qelConfigRows.inc
          -P ${CMAKE_CURRENT_LIST_DIR}/qelConfigGen.cmake.in
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/qelConfigTable.tsv ${CMAKE_CURRENT_LIST_DIR}/qelConfigGen.cmake.in
  COMMENT "Generating the QELConfig block from qelConfigTable.tsv")
add_custom_target(qelspine_config_gen
  DEPENDS ${QELSPINE_GEN}/public/qelConfigBlock.h ${QELSPINE_GEN}/main/qelConfigRows.inc)

corvel_library(qelspine_config
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/qelConfig.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelConfigPrefs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelConfigCheck.cpp
    ${QELSPINE_GEN}/public/qelConfigBlock.h
    ${QELSPINE_GEN}/main/qelConfigRows.inc
  DEPS qelruntime qelbase)
add_dependencies(qelspine_config qelspine_config_gen)

corvel_library(qelspine
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/qelMain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelMainLoop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelThread.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelThreadLocks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelAction.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelPollClients.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelMsg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelRoleCommon.cpp
    ${CMAKE_SOURCE_DIR}/role/common/qelRoleMain.cpp
    ${CMAKE_SOURCE_DIR}/role/common/qelSandboxOptions.cpp
  DEPS qelspine_config sm4dump qelruntime qelbase)

# Recording stand-ins of the neighbouring modules (weak definitions).
corvel_library(qelspine_stubs
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/stubs/stubLog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stubs/inputStub.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stubs/roleStub.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stubs/renderStub.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stubs/consoleStub.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stubs/memMgrPollStub.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stubs/sandboxStub.cpp
  DEPS qelspine_config)

# The component's and the role hooks' calls into the render-ops layer and
# renderer selection, linked into the program as objects.
add_library(qelrenderglue_objs OBJECT ${CMAKE_CURRENT_LIST_DIR}/qelRenderGlue.cpp)
target_link_libraries(qelrenderglue_objs PUBLIC corvel_options renderops svga qelspine_config
  qelruntime qelbase)
add_dependencies(qelrenderglue_objs qelspine_config_gen)

# The program: corvel, corvel-stats or corvel-debug by configuration.
add_executable(corvel ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(corvel PRIVATE corvel_options qelconsole_objs qelrenderglue_objs qelmouse_objs qelkeyboard_objs qelgamingmouse_objs qelhostcursor_objs qelfilters_objs
  -Wl,--start-group qelinput qelspine qelspine_config swb svga_winbsod_detector -Wl,--end-group qelruntime qelbase)
# The libraries that carry stand-ins for the tests leave them out of corvel
# (their dependency on the stand-ins tests this property).
set_target_properties(corvel PROPERTIES CORVEL_NO_STANDINS ON)
# The program carries no definition of the recording stand-ins.
add_test(NAME corvel_defines_no_standins
  COMMAND bash ${CMAKE_SOURCE_DIR}/tools/checkNoStandins.sh $<TARGET_FILE:corvel>
          "$<JOIN:$<TARGET_OBJECTS:qelspine_stubs>;$<TARGET_OBJECTS:qelinput_standins>,:>")
set_tests_properties(corvel_defines_no_standins PROPERTIES LABELS "runtime;spine" TIMEOUT 120)
if(CORVEL_CONFIG STREQUAL "release")
  set_target_properties(corvel PROPERTIES OUTPUT_NAME corvel)
else()
  set_target_properties(corvel PROPERTIES OUTPUT_NAME corvel-${CORVEL_CONFIG})
endif()

corvel_library(qelspine_testsupport
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/spineTestSupport.cpp
  DEPS qelspine qelspine_stubs)

set(QELSPINE_TEST_DEPS qelspine_testsupport
  -Wl,--start-group qelinput qelspine qelspine_stubs qelinput_standins qelspine_config swb svga_winbsod_detector -Wl,--end-group qelruntime qelbase)

corvel_test(qelspine_config_test
  LABELS runtime spine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/spineConfig_test.cpp
  DEPS ${QELSPINE_TEST_DEPS})

corvel_test(qelspine_poll_test
  LABELS runtime spine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/spinePoll_test.cpp
  DEPS ${QELSPINE_TEST_DEPS})

corvel_test(qelspine_action_test
  LABELS runtime spine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/spineAction_test.cpp
  DEPS ${QELSPINE_TEST_DEPS})

corvel_test(qelspine_thread_test
  LABELS runtime spine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/spineThread_test.cpp
  DEPS ${QELSPINE_TEST_DEPS})

corvel_test(qelspine_lifecycle_test
  LABELS runtime spine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/spineLifecycle_test.cpp
  DEPS ${QELSPINE_TEST_DEPS})

corvel_test(qelspine_process_test
  LABELS runtime spine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/spineProcess_test.cpp)
# The same program linked with the recording stand-ins only: the spine's own
# behaviour, whatever state the neighbouring modules linked into corvel are in.
add_executable(qelspine_standin_program ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(qelspine_standin_program PRIVATE corvel_options
  -Wl,--start-group qelinput qelspine qelspine_stubs qelinput_standins qelspine_config swb svga_winbsod_detector -Wl,--end-group qelruntime qelbase)
set_target_properties(qelspine_standin_program PROPERTIES OUTPUT_NAME corvel-standins)

target_compile_definitions(qelspine_process_test PRIVATE
  CORVEL_BINARY="$<TARGET_FILE:corvel>"
  CORVEL_STANDIN_BINARY="$<TARGET_FILE:qelspine_standin_program>")
add_dependencies(qelspine_process_test corvel qelspine_standin_program)

corvel_test(qelspine_services_test
  LABELS runtime spine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/spineServices_test.cpp
  DEPS input_testsupport ${QELSPINE_TEST_DEPS})

corvel_fuzzer(qelspine_config_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/spineConfig_fuzz.cpp
  DEPS qelspine_config qelruntime qelbase
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/tests/spineConfigSeeds
  LABELS spine)

corvel_test(qelspine_renderglue_test
  LABELS runtime spine
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/renderGlue_test.cpp
    ${CMAKE_SOURCE_DIR}/swb/tests/renderMainDoubles.cpp
  DEPS qelrenderglue_objs rendermain_objs renderops_spy qelspine_testsupport
    -Wl,--start-group qelinput qelspine qelspine_stubs qelinput_standins qelspine_config swb svga_winbsod_detector -Wl,--end-group
    basicops renderops svga qelruntime qelbase)

# In the fuzz preset the program's Panic ends by abort() too.
if(CORVEL_FUZZ)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/role/common/qelRoleMain.cpp
    PROPERTIES COMPILE_DEFINITIONS QEL_FUZZ_BUILD=1)
endif()
