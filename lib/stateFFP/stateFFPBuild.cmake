# The fixed-function key build and the variant builders: they call the
# generators and the SM1-3 translators, which link stateffp themselves, so
# they form a library of their own above them.
corvel_library(stateffp_build
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/stateFFPKeyBuild.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stateFFPBuild.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stateFFPFree.cpp
    ${CMAKE_CURRENT_LIST_DIR}/stateFFPValidate.cpp
  DEPS shadertransps shadertransps1x shadertransvs stateffp_tss stateffp_gs stateffp_tnl shadertrans shaderlink
       stateffp targiemit targi svga qelspine_config qelruntime qelbase)

corvel_test(stateffp_build_test
  LABELS ffp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/stateFFPKeyBuild_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/stateFFPBuild_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/stateRefDump_test.cpp
  DEPS stateffp_build renderops sm13keys spirv_variant_fixture sm3asm targitext targi corvel_test_memmgr)
