# SVGA support library: surface formats and sizes, names and box arithmetic,
# slab and range allocators, the SM1-3 opcode table and token reader, device
# capabilities, capability levels, the usable capabilities and the LVG device
# client.
corvel_library(svga
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/src/svga3dSurfaceSize.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/svga3dSurfaceCompat.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/svga3dSurfacePlanar.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/svga3dUtilNames.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/svga3dUtilBox.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/svgaUtil.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/svgaSlab.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/svgaHeap.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/shaderSM3.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/svga3dDevCaps.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/svga3dClamp.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/svgaFeatureSet.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/svgaUseCaps.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/sDrawChannel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/sDraw.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/sDrawImage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/svga3dBlt.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/svga3dBltConv.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/svga3dBltYUV.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/svga3dLogicOps.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/sCompare.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/sFont.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/svga3dSurfaceConvert.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/lvgDevice.cpp
  DEPS qelbase qelruntime)

corvel_test(svga_format_test
  LABELS svgalib
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/svga3dFormatTable_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/svga3dSurfaceSize_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/svga3dSurfaceCompat_test.cpp
  DEPS svga)

corvel_test(svga_util_test
  LABELS svgalib
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/svga3dUtil_test.cpp
  DEPS svga)

corvel_test(svga_slab_test
  LABELS svgalib
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/svgaSlab_test.cpp
  DEPS svga)

corvel_test(svga_heap_test
  LABELS svgalib
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/svgaHeap_test.cpp
  DEPS svga)

corvel_test(svga_shadersm3_test
  LABELS svgalib
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/shaderSM3_test.cpp
  DEPS svga)
# Real guest shaders are read where they are kept, never copied here.
target_compile_definitions(svga_shadersm3_test PRIVATE SVGA_CORPUS_DIR="${CORVEL_CORPUS_DIR}")

corvel_fuzzer(svga_shadersm3_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/shaderReaderSM3_fuzzer.cpp
  DEPS svga
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/sm3_seeds
  LABELS svgalib)

corvel_test(svga_devcaps_test
  LABELS svgalib
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/svga3dDevCaps_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/svga3dClamp_test.cpp
  DEPS svga)

corvel_test(svga_usecaps_test
  LABELS svgalib
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/svgaUseCaps_test.cpp
  DEPS svga)

corvel_fuzzer(svga_guestvalues_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/svgaGuestValues_fuzzer.cpp
  DEPS svga
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/guest_seeds
  LABELS svgalib)

corvel_test(svga_image_test
  LABELS svgalib svgaimage
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/sDraw_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/svga3dBlt_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/sCompare_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/svga3dLogicOps_test.cpp
  DEPS svga)

# Images beyond 4 GiB, in a sparse mapping: release builds only.
if(CORVEL_CONFIG STREQUAL "release" AND NOT CORVEL_SANITIZE)
  corvel_test(svga_image_large_test
    LABELS svgalib large
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/svga3dBltLarge_test.cpp
    DEPS svga)
endif()

corvel_benchmark(bench_svga_blit
  LABELS svgalib
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/svgaBlitBench.cpp
  DEPS svga)

corvel_fuzzer(svga_image_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/svgaImage_fuzzer.cpp
  DEPS svga
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/image_seeds
  LABELS svgalib svgaimage)

corvel_test(svga_lvg_test
  LABELS svgalib
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/lvgDevice_test.cpp
  DEPS svga)

corvel_fuzzer(svga_lvg_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/lvgDevice_fuzzer.cpp
  DEPS svga
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/lvg_seeds
  LABELS svgalib)

corvel_benchmark(bench_svga_lvg
  LABELS svgalib
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/lvgBench.cpp
  DEPS svga)
