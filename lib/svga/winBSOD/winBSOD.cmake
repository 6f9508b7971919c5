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
