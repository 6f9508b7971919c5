# Input pipeline: state records, the input core, input sources and the
# converters.
corvel_library(qelinput_state
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qelInputState.cpp
  DEPS qelbase)

corvel_test(input_state_test
  LABELS input
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/qelInputState_test.cpp
  DEPS qelinput_state)

# The input core, the sources and the converters. The spine calls the core
# and the core calls the spine's poll clients and the screen/window queries,
# so it stands in the spine's link group wherever the spine is linked.
corvel_library(qelinput
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/qelInputMain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelInputSource.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelInputConverter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelInputStageStandIns.cpp
  DEPS qelinput_state qelspine_config qelruntime qelbase)
add_dependencies(qelinput qelspine_config_gen)

corvel_library(input_testsupport
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsupport/qelInputTestSupport.cpp
  DEPS qelinput_state qelbase)

set(QELINPUT_TEST_DEPS input_testsupport qelspine_testsupport
  -Wl,--start-group qelinput qelspine qelspine_stubs qelspine_config swb -Wl,--end-group
  swb_testsupport qelinput_state qelruntime qelbase)

corvel_test(input_core_test
  LABELS input
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/qelInputMain_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/qelInputSource_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/qelInputConverter_test.cpp
  DEPS ${QELINPUT_TEST_DEPS})
