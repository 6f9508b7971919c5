# The debug build's checks and logs of the spine: the rejected-shader listing
# installed at start-up, the string-settings check and the stage names.
corvel_test(qelspine_debugdiag_test
  LABELS runtime spine debugdiag
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/debugDiag_test.cpp
  DEPS ${QELSPINE_TEST_DEPS})

# The programs seen from outside: debug-only symbols and a whole run's
# handshake log (every configuration checks its own program).
corvel_test(qelspine_debugdiag_process_test
  LABELS runtime spine debugdiag
  TIMEOUT 600
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/debugDiagProcess_test.cpp
  DEPS testpeer)
target_compile_definitions(qelspine_debugdiag_process_test PRIVATE
  CORVEL_BINARY="$<TARGET_FILE:corvel>"
  CORVEL_PROGRAM="$<TARGET_FILE:corvel-testrender>")
add_dependencies(qelspine_debugdiag_process_test corvel corvel-testrender)

# The features output with every string setting set (the Vulkan renderer on
# lavapipe under the validation layer).
corvel_test(qelspine_debugdiag_features_test
  LABELS spine debugdiag vulkan gpu
  TIMEOUT 600
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/debugDiagFeatures_test.cpp)
target_compile_definitions(qelspine_debugdiag_features_test PRIVATE
  CORVEL_BINARY="$<TARGET_FILE:corvel>"
  CORVEL_SPIRV_TOOLS="$<TARGET_FILE:corvel_spirvtools>")
add_dependencies(qelspine_debugdiag_features_test corvel corvel_spirvtools)
