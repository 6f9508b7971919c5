# SPIR-V module builder and parser.

# Every module the tests build is checked by the SPIR-V validator, so the
# build refuses to configure without it.
find_program(CORVEL_SPIRV_VAL spirv-val)
if(NOT CORVEL_SPIRV_VAL)
  message(FATAL_ERROR "spirv-val not found: install spirv-tools (tools/install-deps.sh)")
endif()
if(NOT EXISTS /usr/include/spirv/unified1/spirv.hpp)
  message(FATAL_ERROR "SPIR-V headers not found: install spirv-headers (tools/install-deps.sh)")
endif()

corvel_library(shimspirv
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/spirvEmit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spirvEmitTypes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spirvEmitConst.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spirvEmitFormat.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spirvEmitFlow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/spirvParse.cpp
  DEPS qelbase qelruntime)

corvel_library(shimspirv_testutil
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/spirvTestUtil.cpp
  DEPS shimspirv)
target_compile_definitions(shimspirv_testutil PUBLIC SPIRV_VAL_PATH="${CORVEL_SPIRV_VAL}")

corvel_test(shimspirv_emit_test
  LABELS spirv
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/spirvEmit_test.cpp
  DEPS shimspirv_testutil corvel_test_memmgr)

corvel_test(shimspirv_flow_test
  LABELS spirv
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/spirvEmitFlow_test.cpp
  DEPS shimspirv_testutil corvel_test_memmgr)

corvel_test(shimspirv_death_test
  LABELS spirv
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/spirvEmitDeath_test.cpp
  DEPS shimspirv_testutil corvel_test_memmgr)

corvel_test(shimspirv_parse_test
  LABELS spirv
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/spirvParse_test.cpp
  DEPS shimspirv_testutil corvel_test_memmgr)

corvel_fuzzer(fuzz_spirv_parse
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/spirvParse_fuzz.cpp
  DEPS shimspirv
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/spirv-seeds
  LABELS spirv)

corvel_benchmark(shimspirv_emit_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/spirvEmit_bench.cpp
  DEPS shimspirv
  LABELS spirv)
