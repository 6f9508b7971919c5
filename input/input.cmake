# Input pipeline: state records, the input core, input sources and the
# converters.
corvel_library(qelinput_state
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qelInputState.cpp
  DEPS qelbase)

corvel_test(input_state_test
  LABELS input
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/qelInputState_test.cpp
  DEPS qelinput_state)
