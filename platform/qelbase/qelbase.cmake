corvel_library(qelbase
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/src/asyncSocket.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/bitvector.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/blitMap.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/cityhash.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/cpuid.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/dictionary.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/dimArray.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/dynArray.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/dynbuf.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/hashMap.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/hashTable.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/hostinfo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/keyboard.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/log.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/msg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/mxuser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/panicDefault.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/panicSupport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/platformMisc.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/poll.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/pooledList.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/preference.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/random.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/raster.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/rasterCursor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/rect.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/region.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/sig.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/str.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/tardb.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/util.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/vthread.cpp)

corvel_test(qelbase_tests
  LABELS qelbase
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/containersTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/cpuidTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/cursorRegionTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/rasterBitsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/rasterFillTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/logTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/mxuserTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/platformTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/pollTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/preferenceTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/smallFormsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/strTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/utilTest.cpp
  DEPS qelbase)

# The weak default Panic on its own (no program Panic linked); labelled fuzz
# too, as the fuzz preset's stops depend on it.
corvel_test(qelbase_panic_tests
  LABELS qelbase fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/panicDefaultTest.cpp
  DEPS qelbase)
# In the fuzz preset a stop ends by abort(), so that libFuzzer records the
# crash and its input (only the Panic definitions and their test see it).
if(CORVEL_FUZZ)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/src/panicDefault.cpp
    PROPERTIES COMPILE_DEFINITIONS QEL_FUZZ_BUILD=1)
  target_compile_definitions(qelbase_panic_tests PRIVATE QEL_FUZZ_BUILD=1)
endif()

# The reference CityHash64 lives inside libabsl; only this test links it.
find_package(absl CONFIG QUIET)
if(TARGET absl::city)
  corvel_test(qelbase_cityhash_tests
    LABELS qelbase
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/cityhashTest.cpp
    DEPS qelbase absl::city)
endif()

corvel_benchmark(qelbase_bench
  LABELS qelbase
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/qelbaseBench.cpp
  DEPS qelbase)

# The base-layer demonstration that `make demo` runs (found at the build root).
add_executable(qelbase_demo ${CMAKE_CURRENT_LIST_DIR}/demo/qelbaseDemo.cpp)
target_link_libraries(qelbase_demo PRIVATE corvel_options qelbase)
set_target_properties(qelbase_demo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
