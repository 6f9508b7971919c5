# TARGI shader IR: opcode and name tables.
corvel_library(targi
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/targiOpcodes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targiNames.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targiParse.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targiIterate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targiScan.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targiSemantic.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targiDump.cpp
  DEPS qelbase)

# The text parser builds programs through the emitter.
corvel_library(targitext
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/targiText.cpp
  DEPS targi targiemit qelruntime qelbase)

corvel_test(targi_format_test
  LABELS targi
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/targiFormat_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/targiOpcodes_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/targiParse_test.cpp
  DEPS targi)

corvel_library(targi_testsamples
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/targiSamplePrograms.cpp
  DEPS targiemit targi)

corvel_test(targi_text_test
  LABELS targi
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/targiRoundTrip_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/targiText_test.cpp
  DEPS targitext targi_testsamples targiemit targi)

corvel_test(targi_scan_test
  LABELS targi
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/targiScan_test.cpp
  DEPS targi targiemit)

corvel_test(targi_dump_test
  LABELS targi
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/targiDump_test.cpp
  DEPS targi)

corvel_test(targi_text_stop_test
  LABELS targi
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/targiTextStop_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fuzz/targiFuzzPanic.cpp
  DEPS targitext targiemit targi)

add_executable(targi_seed_writer ${CMAKE_CURRENT_LIST_DIR}/fuzz/targiSeedWriter.cpp)
target_link_libraries(targi_seed_writer PRIVATE corvel_options targi_testsamples targi)

# Fuzz targets.
corvel_fuzzer(targi_text_fuzz
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fuzz/targiTextFuzz.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fuzz/targiFuzzPanic.cpp
  DEPS targitext targiemit targi qelruntime qelbase
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus-text
  LABELS targi)

corvel_fuzzer(targi_reader_fuzz
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fuzz/targiReaderFuzz.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fuzz/targiFuzzPanic.cpp
  DEPS targi qelbase
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus-reader
  LABELS targi)
