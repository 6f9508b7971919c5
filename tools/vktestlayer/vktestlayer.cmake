# VK_LAYER_CORVEL_test: the renderer tests' layer over lavapipe (hides a
# device extension, lowers limits, counts memory calls), with its manifest beside the library.
add_library(vktestlayer SHARED ${CMAKE_CURRENT_LIST_DIR}/vkTestLayer.cpp)
set_target_properties(vktestlayer PROPERTIES OUTPUT_NAME VkLayer_corvel_test
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/vktestlayer)
target_compile_options(vktestlayer PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
target_include_directories(vktestlayer PRIVATE ${CMAKE_SOURCE_DIR})
if(CORVEL_SANITIZE)
  target_link_options(vktestlayer PRIVATE -fsanitize=address,undefined)
  target_compile_options(vktestlayer PRIVATE -fsanitize=address,undefined)
endif()
file(WRITE ${CMAKE_BINARY_DIR}/vktestlayer/VkLayer_corvel_test.json
"{
  \"file_format_version\": \"1.1.2\",
  \"layer\": {
    \"name\": \"VK_LAYER_CORVEL_test\",
    \"type\": \"GLOBAL\",
    \"library_path\": \"./libVkLayer_corvel_test.so\",
    \"api_version\": \"1.3.239\",
    \"implementation_version\": \"1\",
    \"description\": \"corvel test layer\"
  }
}
")
set(CORVEL_VKTESTLAYER_DIR ${CMAKE_BINARY_DIR}/vktestlayer)
if(TARGET vkr_test)
  add_dependencies(vkr_test vktestlayer)
  target_compile_definitions(vkr_test PRIVATE VKR_TEST_LAYER_DIR="${CORVEL_VKTESTLAYER_DIR}")
endif()
