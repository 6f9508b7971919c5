# Shim3D: the DX-level state layer between the render-ops table and a host
# back end (the host-ops table).

corvel_test(shim3d_records_test
  LABELS shim3d
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/shimRecords_test.cpp)
