# SPIR-V tools bridge and shader dumps, and the shared SPIR-V tools library
# the bridge opens.
find_package(SPIRV-Tools CONFIG REQUIRED)
find_program(CORVEL_SPIRV_DIS spirv-dis REQUIRED)

corvel_library(spirvdebug
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/spirvDebug.cpp
  DEPS qelspine_config qelruntime qelbase)
target_include_directories(spirvdebug PRIVATE $<TARGET_PROPERTY:SPIRV-Tools-static,INTERFACE_INCLUDE_DIRECTORIES>)

# The distribution ships SPIRV-Tools as static PIC archives only: a small
# shared object links the archive whole and exports the eight entry points.
add_library(corvel_spirvtools SHARED ${CMAKE_CURRENT_LIST_DIR}/spirvToolsLib.cpp)
target_link_libraries(corvel_spirvtools PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,SPIRV-Tools-static>")
target_link_options(corvel_spirvtools PRIVATE
  -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/spirvToolsLib.map -static-libgcc -Wl,--no-undefined)
set_target_properties(corvel_spirvtools PROPERTIES LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/spirvToolsLib.map)

# Stand-ins with knobs for the bridge's result table and its stops.
foreach(variant knobs knobs_noentry)
  add_library(corvel_spirvtools_${variant} SHARED ${CMAKE_CURRENT_LIST_DIR}/testsupport/spirvToolsKnobs.cpp)
  target_include_directories(corvel_spirvtools_${variant} PRIVATE
    $<TARGET_PROPERTY:SPIRV-Tools-static,INTERFACE_INCLUDE_DIRECTORIES>)
endforeach()
target_compile_definitions(corvel_spirvtools_knobs_noentry PRIVATE SPIRV_KNOBS_WITHOUT_DIAGNOSTIC_DESTROY)

corvel_test(spirv_debug_test
  LABELS spirv
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/spirvDebug_test.cpp
  DEPS spirvdebug shimspirv_testutil corvel_test_memmgr)
add_dependencies(spirv_debug_test corvel_spirvtools)
target_compile_definitions(spirv_debug_test PRIVATE
  SPIRV_TOOLS_LIB="$<TARGET_FILE:corvel_spirvtools>" SPIRV_DIS_PATH="${CORVEL_SPIRV_DIS}")

corvel_test(spirv_debug_knobs_test
  LABELS spirv
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/spirvDebugKnobs_test.cpp
  DEPS spirvdebug)
add_dependencies(spirv_debug_knobs_test corvel_spirvtools_knobs corvel_spirvtools_knobs_noentry)
target_compile_definitions(spirv_debug_knobs_test PRIVATE
  SPIRV_KNOBS_LIB="$<TARGET_FILE:corvel_spirvtools_knobs>"
  SPIRV_KNOBS_NOENTRY_LIB="$<TARGET_FILE:corvel_spirvtools_knobs_noentry>")
