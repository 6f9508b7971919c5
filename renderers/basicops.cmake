# The basic renderer (registry row 0) and the renderer caps functions.
corvel_library(basicops
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/qelBasicOps.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qelCaps.cpp
  DEPS svga qelruntime qelbase)

corvel_test(basicops_test
  LABELS renderops
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/basicOps_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/caps_test.cpp
  DEPS basicops renderops)
