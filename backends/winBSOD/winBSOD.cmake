# The guest blue-screen detector's text reader: glyph table, text buffer,
# frame copy and scan.
find_package(ZLIB REQUIRED)

corvel_library(svga_winbsod
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/src/winBSODText.cpp
  DEPS qelbase ZLIB::ZLIB)

corvel_test(svga_winbsod_test
  LABELS svgalib
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/winBSODText_test.cpp
  DEPS svga_winbsod)

corvel_fuzzer(svga_winbsod_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/winBSODText_fuzzer.cpp
  DEPS svga_winbsod
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds
  RUNS 500
  LABELS svgalib)

# The detector itself: screen tracking, frame copies and the report timer.
# It calls into the screen/window backend, the render-ops layer, frame
# pacing and the main loop, which the program (or a test) links beside it.
corvel_library(svga_winbsod_detector
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/src/winBSOD.cpp
  DEPS svga_winbsod svga qelspine_config)
add_dependencies(svga_winbsod_detector qelspine_config_gen)

# The render-ops layer comes before the spine's stand-ins, so that the
# detector maps through the spy table.
corvel_test(svga_winbsod_detector_test
  LABELS svgalib
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/winBSOD_test.cpp
  DEPS corvel_test_memmgr svga_winbsod_detector renderops renderops_spy swb_testsupport
    qelspine_testsupport
    -Wl,--start-group qelinput qelspine qelspine_stubs qelinput_standins qelspine_config swb svga_winbsod_detector -Wl,--end-group
    basicops renderops svga qelruntime qelbase)

corvel_benchmark(bench_svga_winbsod
  LABELS svgalib
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/winBSODBench.cpp
  DEPS svga_winbsod)
