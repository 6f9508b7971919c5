# Fixed-function pipeline emulation: the state key of the variant caches, the
# draw-time values of the constant references, the DX depth-stencil and
# rasterizer state tables and the fix-up emitters (clip planes, alpha test,
# colour key, fog and specular, sRGB output) that the generators, the SM1-3
# translators and the built-in colour-key blit share.
corvel_library(stateffp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/stateFFPKey.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stateFFPDX.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stateRefValues.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stateRefNames.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stateRefDump.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stateFFPTrans.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stateFFPTransAlphaTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stateFFPTransColorKey.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stateFFPTransFogSpecular.cpp
  DEPS targiemit targi qelruntime qelbase)

# Test support for the fixed-function tests: a CPU evaluator of finished
# programs and the fixed-function equations as reference.
corvel_library(stateffp_targieval
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/targiEval.cpp
  DEPS targi)
corvel_library(stateffp_ffpreference
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/ffpReference.cpp)

corvel_test(stateffp_trans_test
  LABELS ffp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/targiEval_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/stateFFPTrans_test.cpp
  DEPS stateffp stateffp_targieval stateffp_ffpreference targi_testdecode targitext targiemit targi corvel_test_memmgr)

corvel_test(stateffp_test
  LABELS ffp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/stateFFPKey_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/stateFFPDX_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/stateRefValues_test.cpp
  DEPS stateffp corvel_test_memmgr)

corvel_benchmark(bench_ffp_key
  LABELS ffp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/bench_ffp_key.cpp
  DEPS stateffp lrucache qelruntime)

# The fix-ups drawn on lavapipe through the translator's GPU runner, when
# the translator and its test support are part of the build.
if(TARGET spirv_variant_fixture AND TARGET spirv_gpurun)
  corvel_library(stateffp_ffprender
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/ffpRender.cpp
    DEPS spirv_variant_fixture spirv_gpurun targi_testdecode targi)
  add_executable(stateffp_gpu_test ${CMAKE_CURRENT_LIST_DIR}/tests/ffpGpu_test.cpp)
  target_link_libraries(stateffp_gpu_test PRIVATE corvel_options stateffp_ffprender stateffp
                        stateffp_ffpreference targi_testdecode targiemit targi corvel_test_memmgr
                        GTest::gtest GTest::gtest_main)
  gtest_discover_tests(stateffp_gpu_test
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
  set(labelfile ${CMAKE_CURRENT_BINARY_DIR}/stateffp_gpu_test_labels.cmake)
  file(WRITE ${labelfile}
    "if(stateffp_gpu_test_TESTS)\n  set_tests_properties(\${stateffp_gpu_test_TESTS} PROPERTIES LABELS \"ffp;gpu\" ENVIRONMENT \"VK_ICD_FILENAMES=${CORVEL_LVP_ICD};LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/hostops/shim/testsupport/gpurun/lsan.supp\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labelfile})
endif()
