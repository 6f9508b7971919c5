# Render main: the renderer registry, selection, switches and the backend
# switch, as objects (for the program: its definitions take the place of the
# spine's weak stand-ins).
add_library(rendermain_objs OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/renderMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/renderMainActions.cpp)
target_link_libraries(rendermain_objs PUBLIC corvel_options basicops renderops svga qelspine qelspine_config
  qelruntime qelbase)
add_dependencies(rendermain_objs qelspine_config_gen)


corvel_test(rendermain_test
  LABELS renderops
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/renderMainDoubles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/renderMainPolicy_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/renderMainSwitch_test.cpp
  DEPS rendermain_objs renderops_spy qelspine_testsupport
    -Wl,--start-group qelinput qelspine qelspine_stubs qelinput_standins qelspine_config swb svga_winbsod_detector -Wl,--end-group
    basicops renderops svga qelruntime qelbase)

# The program's render main replaces the spine's stand-ins.
target_link_libraries(corvel PRIVATE rendermain_objs qelsandboxcomm basicops renderops svga
  qelspine qelspine_config qelruntime qelbase)
