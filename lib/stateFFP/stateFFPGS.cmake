# The fixed-function geometry shader generator.
corvel_library(stateffp_gs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stateFFPTransGS.cpp
  DEPS stateffp targiemit targi qelruntime qelbase)

corvel_test(stateffp_gs_test
  LABELS ffp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/stateFFPGS_test.cpp
  DEPS stateffp_gs stateffp_targieval stateffp_ffpreference stateffp targitext targi_testdecode targiemit targi corvel_test_memmgr)

# Both generated pixel and geometry programs on arbitrary keys.
corvel_fuzzer(fuzz_ffp_tss_gs
  LABELS ffp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/tssGsFuzz.cpp
  DEPS stateffp_tss stateffp_gs shadertrans stateffp targi_testdecode spirv_variant_fixture targiemit targi
  RUNS 3000)

# The generated pixel and geometry programs on lavapipe, after the generated
# vertex program, when the translator's test support is part of the build.
if(TARGET stateffp_ffprender)
  add_executable(stateffp_tss_gs_gpu_test ${CMAKE_CURRENT_LIST_DIR}/tests/stateFFPTSSGpu_test.cpp)
  target_link_libraries(stateffp_tss_gs_gpu_test PRIVATE corvel_options stateffp_ffprender stateffp_tss
                        stateffp_gs stateffp_tnl stateffp_ffpreference shadertrans stateffp targitext
                        targi_testdecode targiemit targi corvel_test_memmgr GTest::gtest GTest::gtest_main)
  gtest_discover_tests(stateffp_tss_gs_gpu_test
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
  set(labelfile ${CMAKE_CURRENT_BINARY_DIR}/stateffp_tss_gs_gpu_test_labels.cmake)
  file(WRITE ${labelfile}
    "if(stateffp_tss_gs_gpu_test_TESTS)\n  set_tests_properties(\${stateffp_tss_gs_gpu_test_TESTS} PROPERTIES LABELS \"ffp;gpu\" ENVIRONMENT \"VK_ICD_FILENAMES=${CORVEL_LVP_ICD};LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/hostops/shim/testsupport/gpurun/lsan.supp\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labelfile})
endif()
