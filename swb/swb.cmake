# Screen/window backend core: screens, windows, geometry queries, clip objects
# and overlay bitmaps. The spine calls it, so it stands in the spine's link
# group wherever the spine is linked.
corvel_library(swb
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/swbMain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/swbScreen.cpp
    ${CMAKE_CURRENT_LIST_DIR}/swbWindow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/swbQuery.cpp
    ${CMAKE_CURRENT_LIST_DIR}/swbClip.cpp
    ${CMAKE_CURRENT_LIST_DIR}/swbWinOverlay.cpp
  DEPS qelspine_config qelruntime qelbase)
add_dependencies(swb qelspine_config_gen)

# Test-only: fixture screens and windows.
corvel_library(swb_testsupport
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/testsupport/swbTestSupport.cpp
  DEPS qelbase)

corvel_test(swb_test
  LABELS swb
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/swbScreenWindow_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/swbQuery_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/swbClip_test.cpp
  DEPS swb_testsupport corvel_test_memmgr ${QELSPINE_TEST_DEPS})

corvel_fuzzer(swb_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/swbFuzz.cpp
  DEPS swb_testsupport ${QELSPINE_TEST_DEPS}
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds
  LABELS swb)
