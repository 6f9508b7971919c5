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

# Fuzz targets. The shared helper relabels every test defined before it, so
# the labels of the other modules' tests are put back, and this module's
# are set once all fragments are read.
function(targi_fuzzer name)
  get_property(before DIRECTORY PROPERTY TESTS)
  foreach(t IN LISTS before)
    get_test_property(${t} LABELS labels)
    set(saved_${t} "${labels}")
  endforeach()
  corvel_fuzzer(${name} ${ARGN})
  foreach(t IN LISTS before)
    if(NOT "${saved_${t}}" STREQUAL "NOTFOUND")
      set_tests_properties(${t} PROPERTIES LABELS "${saved_${t}}")
    endif()
  endforeach()
  get_property(after DIRECTORY PROPERTY TESTS)
  foreach(t IN LISTS after)
    if(t MATCHES "^${name}\\.")
      # Deferred arguments are read when the call runs: bake the name in.
      cmake_language(EVAL CODE
        "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL set_tests_properties [[${t}]] PROPERTIES LABELS [[fuzz;targi]])")
    endif()
  endforeach()
endfunction()

targi_fuzzer(targi_text_fuzz
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fuzz/targiTextFuzz.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fuzz/targiFuzzPanic.cpp
  DEPS targitext targiemit targi qelruntime qelbase
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus-text
  LABELS targi)

targi_fuzzer(targi_reader_fuzz
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fuzz/targiReaderFuzz.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fuzz/targiFuzzPanic.cpp
  DEPS targi qelbase
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus-reader
  LABELS targi)
