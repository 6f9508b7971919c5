# Test binaries that check pool counts link this: the memory manager is
# initialised before their tests run.
add_library(corvel_test_memmgr OBJECT ${CMAKE_CURRENT_LIST_DIR}/memMgrEnv.cpp)
target_link_libraries(corvel_test_memmgr PUBLIC corvel_options qelruntime GTest::gtest)
