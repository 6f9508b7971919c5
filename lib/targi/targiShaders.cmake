# Built-in shaders generated at run time through the emitter.
corvel_library(targishaders
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/targiShaders.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targiShadersCopy.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targiShadersBlit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targiShadersConvert.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targiShadersWideLine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targiShadersPatch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targiShadersChangeMap.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targiShadersMultiPlane.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targiShadersLayout.cpp
  DEPS stateffp targiemit targi svga qelruntime qelbase)

# The catalogue of every built-in, and the decoded view tests read programs through.
corvel_library(targi_builtincatalog
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/builtinCatalog.cpp
  DEPS targishaders targiemit targi)

corvel_library(targi_testdecode
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/targiDecoded.cpp
  DEPS targi)

corvel_test(targi_shaders_test
  LABELS targi
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/targiShadersRoundTrip_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/targiShadersTable_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/targiShadersBlit_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/targiShadersConvert_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/targiShadersWideLine_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/targiShadersDeath_test.cpp
  DEPS targi_builtincatalog targi_testdecode targishaders targitext targiemit targi)

# The catalogue through the translator. The translator's fragment (hostops/)
# is read before this one; until it and its variant fixture exist the check
# is registered as skipped, with the reason.
set(corvel_spirv_fixture spirv_variant_fixture)
if(TARGET targi2spirv AND TARGET ${corvel_spirv_fixture})
  corvel_test(builtins_spirv
    LABELS targi spirv
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/builtinsSpirv_test.cpp
    DEPS ${corvel_spirv_fixture} targi2spirv targi_builtincatalog targi_testdecode targishaders targiemit targi)
else()
  add_test(NAME builtins_spirv.skipped
    COMMAND ${CMAKE_COMMAND} -E echo
      "builtins_spirv skipped: the TARGI-to-SPIR-V translator (targi2spirv) or its variant fixture (${corvel_spirv_fixture}) is not built yet")
  set_tests_properties(builtins_spirv.skipped PROPERTIES LABELS "targi;spirv" SKIP_REGULAR_EXPRESSION "skipped")
endif()

corvel_fuzzer(targi_shaders_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/targiShadersFuzz.cpp
  DEPS targishaders targiemit targi qelruntime qelbase
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus-shaders
  LABELS targi
  RUNS 5000)
