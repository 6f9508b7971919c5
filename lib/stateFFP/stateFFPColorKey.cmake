# Fixed-function colour key: the discard sequence that the texture-stage
# generator, the SM1-3 translators and the colour-key mask blit share.
corvel_library(stateffp_colorkey
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stateFFPTransColorKey.cpp
  DEPS targiemit targi)
