# TARGI emitter and the constant-reference table it fills.
corvel_library(targiemit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/stateRef.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targiEmitCore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targiEmitDecl.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targiEmitImm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/targiEmitFlush.cpp
  DEPS targi qelruntime qelbase)
