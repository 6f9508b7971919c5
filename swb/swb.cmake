# Screen/window backend: screens, windows, geometry queries, clip objects,
# overlay bitmaps, the screen and window compositors and the host-window mux.
# The spine calls it, so it stands in the spine's link group wherever the
# spine is linked. Its calls into the render-ops layer resolve to the layer
# where it is linked (the program, the compositor tests) and to the spine's
# stand-ins elsewhere. The backend-switch hooks are a member of their own, so
# that render main's tests can keep their recording doubles.
corvel_library(swb
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/swbMain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/swbScreen.cpp
    ${CMAKE_CURRENT_LIST_DIR}/swbWindow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/swbQuery.cpp
    ${CMAKE_CURRENT_LIST_DIR}/swbClip.cpp
    ${CMAKE_CURRENT_LIST_DIR}/swbWinOverlay.cpp
    ${CMAKE_CURRENT_LIST_DIR}/swbScreenComp.cpp
    ${CMAKE_CURRENT_LIST_DIR}/swbWinComp.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hwinMuxMain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/swbCompSwitch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/swbCursor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/swbCursorCache.cpp
    ${CMAKE_CURRENT_LIST_DIR}/swbCursorSwitch.cpp
  DEPS hostwin qelspine_config qelruntime qelbase)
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
    ${CMAKE_CURRENT_LIST_DIR}/tests/swbCursor_test.cpp
  DEPS swb_testsupport corvel_test_memmgr ${QELSPINE_TEST_DEPS})

# The compositors and the mux against the real render-ops layer (spy table)
# and render main's backend switch.
corvel_test(swbcomp_test
  LABELS swb
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/swbScreenComp_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/swbWinCompMux_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/swbCompRoleDoubles.cpp
  DEPS rendermain_objs renderops_spy swb_testsupport hostwin_script
    qelspine_testsupport
    -Wl,--start-group qelinput qelspine qelspine_stubs qelinput_standins qelspine_config swb svga_winbsod_detector -Wl,--end-group
    basicops renderops svga qelruntime qelbase)

corvel_fuzzer(swb_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/swbFuzz.cpp
  DEPS swb_testsupport ${QELSPINE_TEST_DEPS}
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds
  LABELS swb)

corvel_benchmark(swbcomp_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/swbCompBench.cpp
  DEPS swb_testsupport
    -Wl,--start-group qelinput qelspine qelspine_stubs qelinput_standins qelspine_config swb svga_winbsod_detector -Wl,--end-group
    qelruntime qelbase
  LABELS swb)

corvel_fuzzer(swb_cursor_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/swbCursorFuzz.cpp
  DEPS ${QELSPINE_TEST_DEPS}
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/cursorSeeds
  LABELS swb)

corvel_benchmark(swb_cursor_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/swbCursorBench.cpp
  DEPS ${QELSPINE_TEST_DEPS}
  LABELS swb)
