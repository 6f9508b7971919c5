# Build configuration shared by every module.

if(CORVEL_CONFIG STREQUAL "release")
  set(CORVEL_BUILD_TYPE 1)
elseif(CORVEL_CONFIG STREQUAL "stats")
  set(CORVEL_BUILD_TYPE 3)
elseif(CORVEL_CONFIG STREQUAL "debug")
  set(CORVEL_BUILD_TYPE 5)
else()
  message(FATAL_ERROR "CORVEL_CONFIG must be release, stats or debug (got '${CORVEL_CONFIG}')")
endif()

# Real guest shaders from public test suites, kept beside the repository
# (read in place by tests, never copied in).
get_filename_component(corvel_default_corpus "${CMAKE_SOURCE_DIR}/../shared/corpus" ABSOLUTE)
set(CORVEL_CORPUS_DIR "${corvel_default_corpus}" CACHE PATH "folder of the shared shader corpus")

include(CTest)
enable_testing()
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
include(GoogleTest)

add_library(corvel_options INTERFACE)
target_compile_definitions(corvel_options INTERFACE
  QEL_BUILD_TYPE=${CORVEL_BUILD_TYPE}
  QEL_BUILD_NUMBER=${CORVEL_BUILD_NUMBER}
  QEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
file(RELATIVE_PATH corvel_build_to_source ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
string(REGEX REPLACE "/+$" "" corvel_build_to_source "${corvel_build_to_source}")
target_include_directories(corvel_options INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
target_compile_options(corvel_options INTERFACE
  -Wall -Wextra
  # Source paths in VERIFY/NOT_REACHED messages are repository-relative,
  # also when a compiler cache hands the compiler paths relative to the
  # build folder.
  -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=
  -fmacro-prefix-map=${corvel_build_to_source}/=)
target_link_libraries(corvel_options INTERFACE Threads::Threads ${CMAKE_DL_LIBS})
if(CORVEL_SANITIZE)
  # float-cast-overflow is not part of GCC's "undefined" group: out-of-range
  # float-to-integer conversions are named explicitly.
  target_compile_options(corvel_options INTERFACE
    -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(corvel_options INTERFACE
    -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all)
endif()
if(CORVEL_FUZZ)
  target_compile_options(corvel_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

# corvel_library(NAME SOURCES ... [DEPS ...])
function(corvel_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_link_libraries(${name} PUBLIC corvel_options ${A_DEPS})
endfunction()

# corvel_test(NAME LABELS ... SOURCES ... [DEPS ...])
# One gtest binary; every TEST becomes its own CTest test, discovered when
# ctest runs so that the build never executes test binaries.
function(corvel_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE corvel_options ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${A_TIMEOUT})
  # Discovery flattens list-valued properties, so the labels are set by a
  # script that ctest runs after the discovered tests are defined.
  set(labelfile ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${labelfile}
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${A_LABELS}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labelfile})
endfunction()

# corvel_whole_process_test(NAME [SEED n] [LABELS ...] [ENVIRONMENT ...])
# The gtest binary NAME run once more as one process over all its tests,
# shuffled with a fixed seed: state one test leaves behind (freed objects,
# globals, caches) meets the next. Registered in the sanitizer build only,
# where such faults show.
function(corvel_whole_process_test name)
  cmake_parse_arguments(A "" "SEED;TIMEOUT" "LABELS;ENVIRONMENT" ${ARGN})
  if(NOT CORVEL_SANITIZE OR CORVEL_FUZZ)
    return()
  endif()
  if(NOT A_SEED)
    set(A_SEED 71)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 900)
  endif()
  add_test(NAME ${name}.whole_shuffled
    COMMAND ${name} --gtest_shuffle --gtest_random_seed=${A_SEED})
  set_tests_properties(${name}.whole_shuffled PROPERTIES
    LABELS "whole;${A_LABELS}" TIMEOUT ${A_TIMEOUT} ENVIRONMENT "${A_ENVIRONMENT}")
endfunction()

# corvel_benchmark(NAME SOURCES ... [DEPS ...] [LABELS ...])
# A Google Benchmark program. A short smoke run is registered with ctest
# (label "bench"); it checks that the program runs, never how fast.
function(corvel_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE corvel_options ${A_DEPS} benchmark::benchmark)
  add_test(NAME ${name}.smoke COMMAND ${name} --benchmark_min_time=0.001)
  set_tests_properties(${name}.smoke PROPERTIES LABELS "bench;${A_LABELS}" TIMEOUT 300)
endfunction()

# corvel_bench_peer(TARGET)
# A benchmark that measures against the system's vkd3d-shader compile, where
# its header is installed (tools/install-deps.sh --test): the benchmark opens
# the library itself at run time (lib/stateFFP/bench/sm4PeerCompiler.h).
function(corvel_bench_peer target)
  find_path(CORVEL_VKD3D_SHADER_INCLUDE vkd3d_shader.h PATH_SUFFIXES vkd3d)
  if(CORVEL_VKD3D_SHADER_INCLUDE)
    target_include_directories(${target} SYSTEM PRIVATE ${CORVEL_VKD3D_SHADER_INCLUDE})
    target_compile_definitions(${target} PRIVATE SM4_BENCH_PEER=1)
    target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
  endif()
endfunction()

# corvel_fuzzer(NAME SOURCES ... [DEPS ...] [CORPUS dir ...] [LABELS ...] [RUNS n])
# The sources define LLVMFuzzerTestOneInput. In the fuzz preset this is a
# libFuzzer binary and ctest runs a fixed number of inputs over the seeds;
# in every other build a replay main runs each seed file once.
function(corvel_fuzzer name)
  cmake_parse_arguments(A "" "RUNS" "SOURCES;DEPS;CORPUS;LABELS" ${ARGN})
  if(NOT A_RUNS)
    set(A_RUNS 20000)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE corvel_options ${A_DEPS})
  if(CORVEL_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    # New inputs go to a scratch folder in the build tree, never into the seeds.
    set(scratch ${CMAKE_BINARY_DIR}/fuzz-scratch/${name})
    file(MAKE_DIRECTORY ${scratch})
    set(test ${name}.fuzz)
    # A fixed seed keeps the CI run repeatable; campaigns by hand pick their own.
    add_test(NAME ${test} COMMAND ${name} -seed=1 -runs=${A_RUNS} -max_total_time=120 ${scratch} ${A_CORPUS})
  else()
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tools/fuzz/replayMain.cpp)
    set(test ${name}.replay)
    add_test(NAME ${test} COMMAND ${name} ${A_CORPUS})
  endif()
  set_tests_properties(${test} PROPERTIES LABELS "fuzz;${A_LABELS}" TIMEOUT 300)
endfunction()
