# Tests of the shader objects, variants, keys and binding layouts: pure
# functions over plain records, and variants made on lavapipe (every module
# also through spirv-val), with the corpus read in place.
corvel_test(vkr_shader_test
  LABELS vulkan gpu
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrShaderKey_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrShader_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrShaderCorpus_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrEncoderDescriptors_test.cpp
  DEPS vkr_objs vkr_testsupport shim3d renderops svga qelspine_config corvel_test_memmgr
    shimspirv_testutil sm4trans targitext qelruntime qelbase)
add_dependencies(vkr_shader_test vkr_fixture_shaders corvel_spirvtools vktestlayer)
target_include_directories(vkr_shader_test PRIVATE ${CMAKE_BINARY_DIR}/vkrshaders)
target_compile_definitions(vkr_shader_test PRIVATE
  SM4_CORPUS_DIR="${CORVEL_CORPUS_DIR}" SPIRV_TOOLS_LIB="$<TARGET_FILE:corvel_spirvtools>"
  VKR_TEST_LAYER_DIR="${CMAKE_BINARY_DIR}/vktestlayer")

corvel_benchmark(bench_vk_variant
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bench/bench_vk_variant.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bench/vkrBenchSupport.cpp
    ${CMAKE_SOURCE_DIR}/main/console/qelPciId.cpp
  DEPS vkr_objs shim3d renderops svga qelspine_config qelruntime qelbase
  LABELS vulkan)

# A guest DX shader from the device model's check to its first variant's
# words on both shader routes, over the corpus read in place, against the
# system's vkd3d-shader compile where installed.
set(VKR_DEFINE_HARNESS
  ${CMAKE_CURRENT_LIST_DIR}/bench/vkrDefineHarness.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bench/vkrBenchSupport.cpp
  ${CMAKE_SOURCE_DIR}/main/console/qelPciId.cpp)
set(VKR_DEFINE_HARNESS_DEPS
  vkr_objs shim3d qsvga spirv_variant_fixture renderops svga qelspine_config qelruntime qelbase
  benchmark::benchmark)
corvel_benchmark(bench_shader_define
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bench/bench_shader_define.cpp
    ${VKR_DEFINE_HARNESS}
  DEPS ${VKR_DEFINE_HARNESS_DEPS}
  LABELS vulkan)
target_compile_definitions(bench_shader_define PRIVATE CORVEL_BENCH_CORPUS_DIR="${CORVEL_CORPUS_DIR}")
corvel_bench_peer(bench_shader_define)

# The corpus shaders' first-variant words on both routes against the hashes
# vkr_define_words_record wrote to tests/data/defineWords.tsv.
corvel_test(vkr_define_words_test
  LABELS vulkan spirv sm4
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/vkrDefineWords_test.cpp
    ${VKR_DEFINE_HARNESS}
  DEPS ${VKR_DEFINE_HARNESS_DEPS})
add_executable(vkr_define_words_record
  ${CMAKE_CURRENT_LIST_DIR}/bench/vkrDefineWordsRecord.cpp ${VKR_DEFINE_HARNESS})
target_link_libraries(vkr_define_words_record PRIVATE corvel_options ${VKR_DEFINE_HARNESS_DEPS})
foreach(t vkr_define_words_test vkr_define_words_record)
  target_compile_definitions(${t} PRIVATE SM4_CORPUS_DIR="${CORVEL_CORPUS_DIR}"
    VKR_DEFINE_WORDS_TABLE="${CMAKE_CURRENT_LIST_DIR}/tests/data/defineWords.tsv")
endforeach()

# Guest-derived programs through the shader figures, the key fillers and the
# binding layout (no device), over the translator's TARGI seeds.
corvel_fuzzer(fuzz_vkr_shader_keys
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/fuzz/vkrShaderKeys_fuzzer.cpp
    ${CMAKE_SOURCE_DIR}/lib/targi/fuzz/targiFuzzPanic.cpp
    ${CMAKE_SOURCE_DIR}/main/console/qelPciId.cpp
  DEPS vkr_objs shim3d renderops svga qelspine_config qelruntime qelbase
  CORPUS ${CMAKE_SOURCE_DIR}/hostops/shim/fuzz/targi2spirv-seeds ${CMAKE_SOURCE_DIR}/lib/targi/fuzz/corpus-reader
  LABELS vulkan
  RUNS 20000)
