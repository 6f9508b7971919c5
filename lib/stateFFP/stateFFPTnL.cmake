# The generated transform-and-lighting vertex shader. A library of its own
# because it calls the SM1-3 helpers (shadertrans), which link stateffp.
corvel_library(stateffp_tnl
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stateFFPTransTnL.cpp
  DEPS shadertrans stateffp targiemit targi qelruntime qelbase)

corvel_test(stateffp_tnl_test
  LABELS ffp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/stateFFPTnL_test.cpp
  DEPS stateffp_tnl stateffp_targieval stateffp_ffpreference shadertrans stateffp targitext targi_testdecode targiemit targi corvel_test_memmgr)

# The generated program on lavapipe, when the translator's test support is
# part of the build.
if(TARGET stateffp_ffprender)
  add_executable(stateffp_tnl_gpu_test ${CMAKE_CURRENT_LIST_DIR}/tests/stateFFPTnLGpu_test.cpp)
  target_link_libraries(stateffp_tnl_gpu_test PRIVATE corvel_options stateffp_ffprender stateffp_tnl
                        stateffp_ffpreference shadertrans stateffp targi_testdecode targiemit targi
                        corvel_test_memmgr GTest::gtest GTest::gtest_main)
  gtest_discover_tests(stateffp_tnl_gpu_test
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
  set(labelfile ${CMAKE_CURRENT_BINARY_DIR}/stateffp_tnl_gpu_test_labels.cmake)
  file(WRITE ${labelfile}
    "if(stateffp_tnl_gpu_test_TESTS)\n  set_tests_properties(\${stateffp_tnl_gpu_test_TESTS} PROPERTIES LABELS \"ffp;gpu\" ENVIRONMENT \"VK_ICD_FILENAMES=${CORVEL_LVP_ICD};LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/hostops/shim/testsupport/gpurun/lsan.supp\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labelfile})
endif()

corvel_fuzzer(fuzz_ffp_tnl
  LABELS ffp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/tnlFuzz.cpp
  DEPS stateffp_tnl shadertrans stateffp targi_testdecode spirv_variant_fixture targiemit targi
  RUNS 3000)
