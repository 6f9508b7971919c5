// Variants on lavapipe under validation: reuse, the stream-output rule,
// translation and module failures, validation and dumps, a layout past the
// stage's uniform buffers, and a translated pair drawn through the encoder
// against a CPU reference.
#include <gtest/gtest.h>

#include <spirv/unified1/spirv.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "lib/stateFFP/stateRef.h"
#include "lib/svga/svga3dFormatTable.h"
#include "platform/qelbase/cityhash.h"
#include "platform/qelbase/logCapture.h"
#include "public/qelBuild.h"
#include "renderers/vulkan/tests/vkrShaderTestUtil.h"
#include "public/shim3dRecords.h"
#include "renderers/vulkan/vkrEncoderConstants.h"
#include "renderers/vulkan/vkrEncoderDraw.h"
#include "renderers/vulkan/vkrEncoderPrepare.h"
#include "renderers/vulkan/vkrEncoderShaders.h"
#include "renderers/vulkan/vkrEncoderState.h"
#include "renderers/vulkan/vkrEncoderTargets.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrEncoderVertex.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrStage.h"
#include "renderers/vulkan/vkrSurface.h"

#if QEL_BUILD_STATS
// VariantsCounted() reads the variable behind this counter by name, so declaration and use sit
// under the same build condition; other builds have no such symbol to link against.
QELSTAT_DECLARE_COUNTER(VKR_NewShaderVariant);
#endif

namespace {

using vkrshadertest::gDoubles;

// The statistics build's count of made variants (0 elsewhere).
uint64_t VariantsCounted()
{
#if QEL_BUILD_STATS
   // This is a running total, not a count since the test began, so a test takes it once before and
   // once after and compares the difference.
   return QELStatVar_VKR_NewShaderVariant[0];
#else
   return 0;
#endif
}

// The one input goes straight to the position and nothing is passed on to the next stage. The
// pixel shader below reads a constant and no input, so the two can be paired without any matching
// varyings.
constexpr const char *kVS =
   "VERT DCL IN[0], GENERIC[0] DCL OUT[0], POSITION 0: MOV OUT[0], IN[0] 1: END";
constexpr const char *kPS = "FRAG DCL CONST[0..0] DCL OUT[0], GENERIC[0] 0: MOV OUT[0], CONST[0] 1: END";

// These tests fill shader keys by hand and call VKR_NewShaderVariant directly. That leaves the
// encoder's own key building out of the picture, so a second variant can come just from the bytes
// a test changed.
class VkrVariants : public vkrshadertest::ShaderDeviceTest {
 protected:
   // The vertex key of a draw with stream output `so` (null: none).
   VKRShaderKey VertexKey(const VKRShader *vs, const SPIRVStreamOutLinkage *so)
   {
      // Everything not set here stays zero, so two calls for the same shader differ in the
      // stream-output pointer alone. The input matches kVS: bit 0 of boundMask and class 0
      // describe its single float register IN[0].
      VKRKeyDrawState draw{};
      draw.streamOutput = so;
      draw.topology = 1;
      draw.fillMode = 3;
      VKRKeyVertexInput in{};
      in.classes[0] = SPIRV_REG_FLOAT;
      in.boundMask = 1;
      VKRKeyBudget budget{};
      VKRShaderKey key;
      VKR_ShaderKey_FillVS(dev, vs, nullptr, &draw, &in, 0, &budget, -1, nullptr, &key);
      return key;
   }
   // The count of 1 stands for the caller's own hold, so a variant that takes a hold shows up as
   // 2. make_unique zeroes the whole record, which makes two linkages of equal stride equal byte
   // for byte, padding included.
   static std::unique_ptr<SPIRVStreamOutLinkage> Linkage(uint16_t stride)
   {
      auto so = std::make_unique<SPIRVStreamOutLinkage>();
      so->refCount = 1;
      so->entryCount = 1;
      so->rasterizedStream = 0;
      so->strides[0] = stride;
      so->entries[0] = {0, 0, 0xF, 0};
      return so;
   }
};

TEST_F(VkrVariants, EqualKeysShareAModuleAndTheStreamOutputRuleHolds)
{
   VKRShader *vs = Make(0, kVS);
   ASSERT_NE(vs, nullptr);
   // The recorded calls are dropped here so that ModulesMade() below counts from the first variant
   // and not from the device setup.
   ClearCalls();
   const uint64_t counted = VariantsCounted();
   const VKRShaderKey plain = VertexKey(vs, nullptr);
   VKRShaderVariant *v0 = VKR_NewShaderVariant(dev, vs, &plain);
   EXPECT_NE(v0->module, VK_NULL_HANDLE);
   // An equal key has to return the very same object. The two counts that follow are taken after
   // both requests, so a value of 1 shows that the second one neither translated nor made a
   // module.
   EXPECT_EQ(VKR_NewShaderVariant(dev, vs, &plain), v0);
   EXPECT_EQ(ModulesMade(), 1u);
   EXPECT_EQ(gDoubles.translations, 1u);

   // A new stream-output object with byte-equal declarations matches.
   auto a = Linkage(16);
   // b has the same declarations as a but another address, which tells a comparison by content
   // from one by pointer. c differs in its stride, 32 against 16.
   auto b = Linkage(16);
   auto c = Linkage(32);
   // The record's trailing padding is no declaration.
   static_assert(sizeof(SPIRVStreamOutLinkage) >
                 offsetof(SPIRVStreamOutLinkage, entries) + sizeof(SPIRVStreamOutLinkage::entries));
   // The assertion above proves that the last byte lies behind the entries. A comparison over the
   // full sizeof would now see a and b as different, and the request with b's key would make a new
   // variant instead of finding va.
   reinterpret_cast<uint8_t *>(b.get())[sizeof *b - 1] = 0xAB;
   const VKRShaderKey ka = VertexKey(vs, a.get());
   VKRShaderVariant *va = VKR_NewShaderVariant(dev, vs, &ka);
   EXPECT_NE(va, v0);
   // The new variant keeps a pointer to the declarations in its key, so it takes a count of its
   // own: one for the test, one for the variant.
   EXPECT_EQ(a->refCount, 2u);
   const VKRShaderKey kb = VertexKey(vs, b.get());
   EXPECT_EQ(VKR_NewShaderVariant(dev, vs, &kb), va);
   // A hit keeps the linkage already stored in va. The one offered for the lookup is not retained,
   // so the caller may drop it afterwards.
   EXPECT_EQ(b->refCount, 1u);
   // Other declarations make a second variant, listed first.
   const VKRShaderKey kc = VertexKey(vs, c.get());
   VKRShaderVariant *vc = VKR_NewShaderVariant(dev, vs, &kc);
   EXPECT_NE(vc, va);
   EXPECT_EQ(vs->variants, vc);
   // New variants go in at the head of the shader's list, so at this point vc comes before va.
   EXPECT_EQ(vc->next, va);
   EXPECT_EQ(c->refCount, 2u);
   // One byte of the renderer's tail makes another.
   VKRShaderKey tail = plain;
   // Flipping the lowest bit changes the byte whatever value the fill gave it, while the SPIR-V
   // part of the key stays equal to that of v0.
   tail.dynamicUniformBuffers ^= 1;
   VKRShaderVariant *vt = VKR_NewShaderVariant(dev, vs, &tail);
   EXPECT_NE(vt, v0);
   EXPECT_EQ(vs->variants, vt);
   // Four keys were new: plain, a's, c's and the changed tail. The repeated plain key and b's key
   // were hits and add nothing to either count.
   EXPECT_EQ(ModulesMade(), 4u);
   EXPECT_EQ(gDoubles.translations, 4u);
   // Statistics count creations, not hits.
   EXPECT_EQ(VariantsCounted() - counted, QEL_BUILD_STATS ? 4u : 0u);
   EXPECT_EQ(VKR_Shader_OwnsVariant(vs, vt), true);
   EXPECT_EQ(VKR_Shader_Type(vs), 0u);

   // Releasing the shader gives back one count per variant that holds one.
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
   VKR_Shader_Release(dev, vs);
   // The fixture's list still holds the pointer that was just released by hand. It is emptied so
   // that nothing uses that shader again.
   shaders.clear();
   // Both linkages stood at 2 while their variants lived. After the release each is back at the
   // test's own 1, so the sum is (2 - 1) + (2 - 1) = 2.
   const uint32_t given = (2 - a->refCount) + (2 - c->refCount);
   EXPECT_EQ(given, 2u);
   EXPECT_EQ(b->refCount, 1u);
}

TEST_F(VkrVariants, AFailedTranslationKeepsOneVariantWithoutModule)
{
   VKRShader *vs = Make(0, kVS);
   ASSERT_NE(vs, nullptr);
   // The translation double now answers with no words, which the renderer has to treat as a failed
   // translation.
   gDoubles.translateEmpty = true;
   ClearCalls();
   LogCapture log;
   const VKRShaderKey key = VertexKey(vs, nullptr);
   VKRShaderVariant *v = VKR_NewShaderVariant(dev, vs, &key);
   EXPECT_EQ(v->module, VK_NULL_HANDLE);
   // The variant without a module stays in the list and answers later requests. Without that, a
   // bad shader would be translated and logged again on each request, and the two counts below
   // would be 2.
   EXPECT_EQ(VKR_NewShaderVariant(dev, vs, &key), v);
   EXPECT_EQ(gDoubles.translations, 1u);
   EXPECT_EQ(log.Count("VKRShaderTranslateTARGIToSPIRV:: Failed to translate shader."), 1u);
   EXPECT_EQ(ModulesMade(), 0u);
}

TEST_F(VkrVariants, ValidationWithoutTheLibraryWarnsOnce)
{
   QELConfig.qel_vk_validate = true;
   // Validation is asked for but has no library to load. This is the combination that takes the
   // skip path, and the zero validations at the end show that the hook is not called on it either.
   QELConfig.qel_spirv_libSPIRVTools = nullptr;
   VKRShader *vs = Make(0, kVS);
   ASSERT_NE(vs, nullptr);
   LogCapture log;
   VKRShaderKey key = VertexKey(vs, nullptr);
   VKR_NewShaderVariant(dev, vs, &key);
   // The second request needs a different key. An equal one would be found in the list and never
   // get as far as validation, so it could not show that the warning is held back the second time.
   key.dynamicUniformBuffers ^= 1;
   VKR_NewShaderVariant(dev, vs, &key);
   EXPECT_EQ(log.Count("Vulkan Renderer: qel.spirv.libSPIRVTools unset, skipping SPIR-V validation"), 1u);
   EXPECT_EQ(gDoubles.validations, 0u);
}

TEST_F(VkrVariants, ValidModulesPassTheLibrary)
{
   QELConfig.qel_vk_validate = true;
   QELConfig.qel_spirv_libSPIRVTools = const_cast<char *>(SPIRV_TOOLS_LIB);
   VKR_Shader_SetHooks(nullptr);  // the real validation
   VKRShader *vs = Make(0, kVS);
   VKRShader *ps = Make(1, kPS);
   ASSERT_TRUE(vs != nullptr && ps != nullptr);
   const VKRShaderKey key = VertexKey(vs, nullptr);
   EXPECT_NE(VKR_NewShaderVariant(dev, vs, &key)->module, VK_NULL_HANDLE);
   // The configuration is shared by the whole process, so the path is taken out again once the
   // module has been checked.
   QELConfig.qel_spirv_libSPIRVTools = nullptr;
}

// A TARGI-route variant with stream output carries the capture's strings
// in debug builds, as a specialised one does, and stays a valid module.
TEST_F(VkrVariants, TranslatedStreamOutputCarriesItsStrings)
{
   // The hook below is a lambda without captures, so the words it sees have to go into a static.
   // Being static, the vector also outlives one run of the test and must be emptied when the test
   // is repeated in the same process.
   static std::vector<uint32_t> seen;
   seen.clear();
   QELConfig.qel_vk_validate = true;
   // The path just has to be non-null, since a null one skips validation before the hook is
   // reached. The hook takes the library's place, so the name never has to resolve to a file.
   QELConfig.qel_spirv_libSPIRVTools = const_cast<char *>("libnot-loaded.so");
   static const VKRShaderHooks hooks = {
      vkrshadertest::Translate,
      [](const uint32_t *words, uint32_t count, uint32_t) {
         // The words are copied out because the test inspects them after the variant and its
         // shader have been released.
         seen.assign(words, words + count);
         return true;
      },
      vkrshadertest::RecordDump};
   VKR_Shader_SetHooks(&hooks);
   VKRShader *vs = Make(0, kVS);
   ASSERT_NE(vs, nullptr);
   auto so = Linkage(16);
   const VKRShaderKey key = VertexKey(vs, so.get());
   EXPECT_NE(VKR_NewShaderVariant(dev, vs, &key)->module, VK_NULL_HANDLE);
   QELConfig.qel_spirv_libSPIRVTools = nullptr;
   QELConfig.qel_vk_validate = false;
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
   VKR_Shader_Release(dev, vs);  // before the declaration it holds
   shaders.clear();
   ASSERT_FALSE(seen.empty());
   // The helper answers with the validator's message, so an empty string means that the module was
   // accepted.
   EXPECT_EQ(SpirvTest_Validate(seen), "");
   std::vector<std::string> strings;
   for (const SpirvInst &i : SpirvTest_Instructions(seen)) {
      if (i.opcode == spv::OpString) {
         // The first operand of OpString is the result id, and the text follows packed four bytes
         // to a word, ended and padded with zeros. The expected string has 44 characters and takes
         // 12 words, or 48 bytes, so the cut at the first zero removes four bytes of padding.
         // Without it the comparison would fail on length.
         std::string t(reinterpret_cast<const char *>(i.operands.data() + 1), (i.operands.size() - 1) * 4);
         t = t.substr(0, t.find('\0'));
         // Searching backwards from position 0 can match at the start alone, so this is a prefix
         // test. Other debug strings in the module are passed over.
         if (t.rfind("soEntry", 0) == 0) {
            strings.push_back(t);
         }
      }
   }
   std::vector<std::string> want;
   // Other builds leave the list empty, so the comparison then demands that no such string is in
   // the module.
   if (QEL_BUILD_DEBUG) {
      want = {"soEntry[0] = OUT[0].xyzw, buffer 0, stream 0"};
   }
   EXPECT_EQ(strings, want);
}

TEST_F(VkrVariants, AnInvalidModuleIsDumpedAndStops)
{
   // In this style gtest starts the test binary again for the child instead of just forking, which
   // matters once a driver may have started threads. The child makes its own shader and linkage at
   // addresses of its own, while the parent matches its output. The hashes can agree only if no
   // pointer takes part in them.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   VKRShader *vs = Make(0, kVS);
   ASSERT_NE(vs, nullptr);
   auto so = Linkage(16);
   const VKRShaderKey key = VertexKey(vs, so.get());
   // The key is hashed without its pointer, the declarations without their
   // reference count.
   VKRShaderKey bare;
   // A byte copy carries the padding along, which a member-wise assignment need not do. The hash
   // runs over all sizeof bytes, so padding that differed would change the result.
   memcpy(static_cast<void *>(&bare), &key, sizeof bare);
   bare.spirv.linkage = nullptr;
   // The hashed range runs from entryCount to the end of the entries. It leaves out the reference
   // count in front, which changes as variants take holds, and the trailing padding behind.
   const size_t skip = offsetof(SPIRVStreamOutLinkage, entryCount);
   const size_t decl = offsetof(SPIRVStreamOutLinkage, entries) + sizeof so->entries - skip;
   const uint64_t h1 = CityHash64(&bare, sizeof bare) ^
                       CityHash64(reinterpret_cast<const uint8_t *>(so.get()) + skip, decl);
   // programLength counts 32-bit words, while the hash wants bytes.
   const uint64_t h2 = CityHash64(vs->program, vs->programLength * 4u);
   char want[96];
   // The last two numbers are the shader id, 7 when Make is given none, and stage 0. The text
   // serves as a regular expression below, and since it holds just letters, digits and spaces it
   // matches itself literally.
   snprintf(want, sizeof want, "dump %016llx %016llx 7 0", (unsigned long long)h1,
            (unsigned long long)h2);
   // The lambda runs in the death-test child. What it sets in the configuration, the hooks and the
   // doubles does not reach the parent process, so nothing has to be put back afterwards.
   auto run = [&] {
      QELConfig.qel_vk_validate = true;
      QELConfig.qel_spirv_libSPIRVTools = const_cast<char *>("libnot-loaded.so");
      gDoubles.validateAnswer = false;
      // The dump double reports what it was given before the stop.
      static const VKRShaderHooks hooks = {
         vkrshadertest::Translate, vkrshadertest::Validate,
         [](const void *, uint32_t, uint64_t a, uint64_t b, uint32_t id, uint32_t stage) {
            fprintf(stderr, "dump %016llx %016llx %u %u\n", (unsigned long long)a,
                    (unsigned long long)b, id, stage);
         }};
      VKR_Shader_SetHooks(&hooks);
      VKR_NewShaderVariant(dev, vs, &key);
   };
   // One death test checks one pattern, so the code runs twice, each time in a child of its own:
   // first for the dump with the right hashes, then for the message of the stop.
   EXPECT_DEATH(run(), want);
   EXPECT_DEATH(run(), "Invalid SPIR-V shader");
}

TEST_F(VkrVariants, AFailedModuleCreationIsDumpedAndLeavesNoModule)
{
   VKRShader *vs = Make(0, kVS);
   ASSERT_NE(vs, nullptr);
   QELConfig.qel_spirv_libSPIRVTools = nullptr;
   // The test layer reads this variable and makes shader module creation fail. It is removed
   // straight after the one request so that later modules are created normally.
   setenv("CORVEL_VKTEST_FAIL_SHADER_MODULE", "1", 1);
   ClearCalls();
   const VKRShaderKey key = VertexKey(vs, nullptr);
   VKRShaderVariant *v = VKR_NewShaderVariant(dev, vs, &key);
   unsetenv("CORVEL_VKTEST_FAIL_SHADER_MODULE");
   EXPECT_EQ(v->module, VK_NULL_HANDLE);
   // The recorded call counts even though it failed, so 1 shows that creation was tried once and
   // not repeated.
   EXPECT_EQ(ModulesMade(), 1u);
   ASSERT_EQ(gDoubles.dumps.size(), 1u);
   EXPECT_EQ(gDoubles.dumps[0].h1, 0u);  // no validation library: no hashes
   EXPECT_EQ(gDoubles.dumps[0].h2, 0u);
   EXPECT_EQ(gDoubles.dumps[0].id, 7u);
   EXPECT_EQ(gDoubles.dumps[0].stage, 0u);
   // The dump must carry the module's words, since they are what a reader needs to find out why
   // the driver refused it.
   EXPECT_GT(gDoubles.dumps[0].bytes, 0u);
}

// A SPIR-V source without entry point (a bare header) cannot be
// specialised: the variant has no module and nothing is translated.
TEST_F(VkrVariants, ASPIRVSourceWithoutEntryPointHasNoModule)
{
   // Register 0 is a real register, so a zeroed scan would claim that register 0 of each file is
   // in use. The value -1 says that none is.
   TARGIScanInfo scan{};
   for (int16_t &h : scan.highestIndex) {
      h = -1;
   }
   // These five words are a complete SPIR-V header: magic number, version 1.3, generator, an id
   // bound of 1 and the reserved word. No instruction follows, so there is no OpEntryPoint to
   // specialise.
   const uint32_t words[5] = {0x07230203, 0x00010300, 0, 1, 0};
   SPIRVShader spirv{};
   spirv.stage = 0;
   spirv.scan = scan;
   spirv.words = words;
   spirv.sizeBytes = sizeof words;
   VKRShader *s = VKR_Shader_CreateFromSPIRV(dev, 0, 3, &spirv, nullptr);
   ASSERT_NE(s, nullptr);
   // This shader did not come from Make, so it is put on the fixture's list by hand.
   shaders.push_back(s);
   EXPECT_EQ(s->sourceKind, uint32_t(VKR_SHADER_SOURCE_SPIRV));
   EXPECT_EQ(memcmp(s->spirvWords, words, sizeof words), 0);
   VKRShaderKey key{};
   VKRShaderVariant *v = VKR_NewShaderVariant(dev, s, &key);
   EXPECT_EQ(v->module, VK_NULL_HANDLE);
   EXPECT_EQ(gDoubles.translations, 0u);
}

// cb0..cb14 and a register file outside the push constants: 16 uniform
// buffers on lavapipe's 15. The variant has no module and the draw is
// skipped, without a stop and with validation silent.
TEST_F(VkrVariants, TooManyUniformBuffersGiveNoModuleAndSkipTheDraw)
{
   // The test depends on this limit. With room for 16 buffers the shader below would get a module
   // and the expectations would say nothing about the rule.
   ASSERT_EQ(dev->props.limits.maxPerStageDescriptorUniformBuffers, 15u);
   // Nine registers of 16 bytes make 144 bytes, more than lavapipe's 128 push bytes, so the float
   // file needs a uniform buffer. With the 15 declared buffers that makes 16, one over the limit.
   std::string text = "VERT DCL IN[0] DCL CONST[0..8]";
   for (uint32_t i = 0; i < 15; i++) {
      text += " DCL CB[" + std::to_string(i) + "][0..0]";
   }
   text += " DCL OUT[0], POSITION 0: MOV OUT[0], IN[0] 1: END";
   VKRShader *vs = Make(0, text);
   ASSERT_NE(vs, nullptr);
   ClearCalls();
   LogCapture log;
   VKRShaderStateInputs in{};
   in.topology = 1;
   in.fillMode = 3;
   VKR_CommandEncoder_SetShaders(enc, &in, vs, nullptr, nullptr, nullptr, nullptr);
   VKRShaderVariant *v = enc->current.variants[0];
   ASSERT_NE(v, nullptr);
   EXPECT_EQ(v->module, VK_NULL_HANDLE);
   EXPECT_EQ(v->uniformBufferCount, 16);
   // The limit is checked before the translation, so a layout that cannot fit costs no translation
   // at all. This differs from the failed translation above, which counts one.
   EXPECT_EQ(gDoubles.translations, 0u);
   EXPECT_TRUE(log.Contains("needs 16 uniform buffers, the stage allows 15"));
   // A null answer from the preparation is how the draw learns that it has to be skipped.
   EXPECT_EQ(VKR_CommandEncoder_PrepareDrawState(0, enc, 3, nullptr, nullptr), nullptr);
   EXPECT_TRUE(log.Contains("has no module, draw skipped"));
   for (const std::string &c : Calls()) {
      EXPECT_NE(c, "vkCmdDraw");
      EXPECT_NE(c, "vkCreateShaderModule");
   }
   // The encoder must not go on holding a variant of a shader that the fixture is about to
   // release, and this fixture does not unbind by itself.
   VKR_CommandEncoder_BindStageVariant(enc, 0, nullptr);
}

// ------------------------------------------------------------ drawing

class VkrVariantDraw : public vkrshadertest::ShaderDeviceTest {
 protected:
   // Sets up all the state that the tests share, so a test has only to clear, bind its shaders,
   // supply constants and draw. A skip returns from here before anything is created, which leaves
   // target null for TearDown to see.
   void SetUp() override
   {
      ShaderDeviceTest::SetUp();
      if (!VKR_CommandEncoder_UsesDynamicRendering(enc)) {
         GTEST_SKIP() << "the test pipelines are made for dynamic rendering";
      }
      VKRSurfaceDesc d{};
      d.sid = 9;
      d.format = SVGA3D_R8G8B8A8_UNORM;
      d.dimension = QEL3D_SURFACE_DIM_TEXTURE2D;
      d.bindFlags = QEL3D_SURFACE_BIND_RENDER_TARGET;
      d.mipLevels = d.sampleCount = d.depth = d.arraySize = 1;
      d.width = d.height = 8;
      target = VKR_Surface_Create(dev, &d, nullptr);
      Shim3DViewDesc vd{};
      vd.kind = VKR_VIEW_RT;
      vd.format = SVGA3D_R8G8B8A8_UNORM;
      vd.dimension = SHIM3D_DIM_2D;
      vd.mipCount = vd.layerCount = 1;
      view = VKR_ResourceView_Create(dev, target, &vd, false);
      VKR_CommandEncoder_SetFramebuffer(enc, 1, &view, nullptr);
      // Each vertex supplies two floats, and Vulkan fills the components that an attribute lacks
      // with 0 for z and 1 for w. kVS can therefore use the input as a finished position.
      const QELDXInputElement e{0, 0, SVGA3D_R32G32_FLOAT, 0, 0, 0};
      VKRInputLayout layout{&e, 1, false};
      VKR_CommandEncoder_SetVertexLayout(enc, &layout);
      VKR_CommandEncoder_SetPrimitiveTopology(enc, 1, false);
      VKRRasterizerDesc rs{3, 1, 1, false, true, 0, 0, 1.0f, false, 0, 0, 0, 0};
      VKR_CommandEncoder_SetRasterizationState(enc, &rs, false, false);
      VKR_CommandEncoder_SetSampleState(enc, false, 0xFFFFFFFFu, 0);
      VKRViewportDesc vp{0, 0, 4, 8, 0, 1};  // the left half
      VKR_CommandEncoder_SetViewports(enc, 1, &vp, true);
      // The scissor spans the whole 8 by 8 target, so the viewport alone limits the drawing.
      // Columns 4 to 7 must keep the clear colour, which gives each test drawn and untouched
      // pixels in one image.
      VKR_CommandEncoder_SetScissor(enc, 0, 0, 0, 8, 8);
      // The corners are (-1,-1), (3,-1) and (-1,3). The long edge is the line x + y = 2, which
      // runs through (1,1), the far corner of clip space, so no pixel of the viewport is left out.
      const float tri[6] = {-1, -1, 3, -1, -1, 3};  // covers the whole viewport
      VKR_CommandEncoder_SetInternalVertexData(enc, tri, sizeof tri, 8);
   }
   void TearDown() override
   {
      // Teardown also runs after a skipped or failed setup, when there may be no device or no
      // target. The order matters otherwise: unbind the variants and the framebuffer, let
      // submitted work finish, destroy the view before its surface, and leave the shaders and the
      // device to the base class.
      if (VKRenderer.device != nullptr && target != nullptr) {
         for (uint32_t s = 0; s < VKR_NUM_GRAPHICS_STAGES; s++) {
            VKR_CommandEncoder_BindStageVariant(enc, s, nullptr);
         }
         VKR_CommandEncoder_SetFramebuffer(enc, 0, nullptr, nullptr);
         VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
         VKR_ResourceView_Destroy(dev, view);
         VKR_Surface_Destroy(dev, target);
      }
      ShaderDeviceTest::TearDown();
   }
   // Returns the target as tightly packed RGBA bytes, 256 in all, with pixel (x, y) at (y * 8 + x)
   // * 4. The bytes are read as soon as the readback call returns, and they are copied out before
   // the staging block is given back because that memory may then be used again.
   std::vector<uint8_t> ReadBack()
   {
      const uint32_t size = 8 * 8 * 4;
      VKRStagingAllocation a{};
      VKR_CommandEncoder_AllocStaging(enc, 16, size, &a);
      VKRImageRegion r{};
      r.box = {0, 0, 0, 8, 8, 1};
      VKR_CommandEncoder_ReadbackImage(enc, &a, target, r);
      std::vector<uint8_t> out(a.cpu, a.cpu + size);
      VKR_CommandEncoder_ReleaseStaging(enc, &a);
      return out;
   }
   VKRSurface *target = nullptr;
   VKRResourceView *view = nullptr;
};

// A pixel shader whose variant gets no module (sixteen uniform buffers on
// lavapipe's fifteen): the draw is skipped and counted, never drawn without
// its pixel stage, so the target keeps its clear colour.
TEST_F(VkrVariantDraw, APixelVariantWithoutModuleSkipsTheDrawAndCountsIt)
{
   // The same sum as for the vertex stage above: 9 * 16 = 144 bytes do not fit the push constants,
   // so the float file becomes the sixteenth uniform buffer.
   std::string text = "FRAG DCL CONST[0..8]";
   for (uint32_t i = 0; i < 15; i++) {
      text += " DCL CB[" + std::to_string(i) + "][0..0]";
   }
   text += " DCL OUT[0], GENERIC[0] 0: MOV OUT[0], CONST[0] 1: END";
   VKRShader *vs = Make(0, kVS, 1);
   VKRShader *ps = Make(1, text, 2);
   ASSERT_TRUE(vs != nullptr && ps != nullptr);
   const float clear[4] = {0, 0, 1, 1};
   uint32_t bits[4];
   // The clear call takes the colour as raw 32-bit words, so the floats are passed on bit for bit
   // and not converted to integers.
   memcpy(bits, clear, sizeof bits);
   VKR_CommandEncoder_ClearAttachments(enc, VKR_CLEAR_COLOR, bits, 0, 0, nullptr, 0.0f);
   VKRShaderStateInputs in{};
   in.topology = 1;
   in.fillMode = 3;
   VKR_CommandEncoder_SetShaders(enc, &in, vs, nullptr, nullptr, nullptr, ps);
   ASSERT_NE(enc->current.variants[0], nullptr);
   // The vertex stage is complete, which leaves the missing pixel module as the reason for the
   // skip.
   ASSERT_NE(enc->current.variants[0]->module, VK_NULL_HANDLE);
   ASSERT_NE(enc->current.variants[1], nullptr);
   EXPECT_EQ(enc->current.variants[1]->module, VK_NULL_HANDLE);
   const uint32_t skipped = enc->counts.drawsWithoutModule;
   // Two draws with unchanged state show that the skip is decided and counted for each draw, not
   // just for the first after the shaders were bound.
   for (int i = 0; i < 2; i++) {
      VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
   }
   EXPECT_EQ(enc->counts.drawsWithoutModule, skipped + 2);
   const std::vector<uint8_t> got = ReadBack();
   for (uint32_t i = 0; i < 8 * 8; i++) {
      // The clear colour, opaque blue, is expected in the left half too. A draw that went ahead
      // would have touched columns 0 to 3.
      const uint8_t want[4] = {0, 0, 255, 255};
      for (uint32_t c = 0; c < 4; c++) {
         ASSERT_EQ(got[i * 4 + c], want[c]) << "pixel " << i << " channel " << c;
      }
   }
}

TEST_F(VkrVariantDraw, ATranslatedPairDrawsItsPushedConstant)
{
   VKRShader *vs = Make(0, kVS, 1);
   VKRShader *ps = Make(1, kPS, 2);
   ASSERT_TRUE(vs != nullptr && ps != nullptr);
   const float clear[4] = {0, 0, 1, 1};
   uint32_t bits[4];
   memcpy(bits, clear, sizeof bits);
   VKR_CommandEncoder_ClearAttachments(enc, VKR_CLEAR_COLOR, bits, 0, 0, nullptr, 0.0f);
   VKRShaderStateInputs in{};
   in.topology = 1;
   in.fillMode = 3;
   VKR_CommandEncoder_SetShaders(enc, &in, vs, nullptr, nullptr, nullptr, ps);
   VKRShaderVariant *pv = enc->current.variants[1];
   ASSERT_NE(pv, nullptr);
   ASSERT_NE(pv->module, VK_NULL_HANDLE);
   // The pixel shader's one CONST register went into push constants.
   EXPECT_EQ(pv->key.spirv.pushConstantMask, VKR_CONSTFILE_CONST);
   // Each stage has one bit here. Bit 1 is the pixel stage; bit 0 stays clear because kVS reads no
   // constants.
   EXPECT_EQ(enc->current.key.pushConstantStages, 0x2);
   // The pixel stage's float file holds the colour.
   float floats[256][4] = {{1.0f, 0.5f, 0.25f, 1.0f}};
   // The array is indexed by stage number, so entry 1 feeds the pixel shader. Entries left zeroed
   // offer no registers, which suits stages that read none.
   VKRShimConstantFiles files[6]{};
   files[1].floats = floats;
   files[1].floatCount = 256;
   // This has to come after SetShaders, because the bound variants decide which registers are
   // needed and whether they go into push constants or a buffer.
   VKR_CommandEncoder_UpdateShimConstants(enc, files, 0, 5);
   VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
   EXPECT_EQ(enc->counts.draws, 1u);
   const std::vector<uint8_t> got = ReadBack();
   // The CPU reference: the left half in the constant, the right half cleared.
   for (uint32_t y = 0; y < 8; y++) {
      for (uint32_t x = 0; x < 8; x++) {
         const uint8_t *p = &got[(y * 8 + x) * 4];
         // The target stores 8 bits a channel: 0.5 * 255 = 127.5 and 0.25 * 255 = 63.75, hence 128
         // and 64. A value halfway between two steps may be rounded either way, so the check below
         // allows a difference of 1.
         const uint8_t want[4] = {uint8_t(x < 4 ? 255 : 0), uint8_t(x < 4 ? 128 : 0),
                                  uint8_t(x < 4 ? 64 : 255), 255};
         for (uint32_t c = 0; c < 4; c++) {
            EXPECT_NEAR(p[c], want[c], 1) << x << "," << y << " channel " << c;
         }
      }
   }
   // The same state draws again with the same variants.
   VKR_CommandEncoder_SetShaders(enc, &in, vs, nullptr, nullptr, nullptr, ps);
   // Binding the same shaders with the same inputs must find the earlier variants. The translation
   // count stays at 2, one for each of the two shaders.
   EXPECT_EQ(enc->current.variants[1], pv);
   EXPECT_EQ(gDoubles.translations, 2u);
}

TEST_F(VkrVariantDraw, AVertexVariantsDefinedConstantIsWhatTheDrawReads)
{
   // The vertex stage passes CONST[3] on as the colour (stages link by register).
   VKRShader *vs = Make(0,
                        "VERT DCL IN[0], GENERIC[0] DCL CONST[0..3] DCL OUT[0], POSITION "
                        "DCL OUT[1], GENERIC[0] 0: MOV OUT[0], IN[0] 1: MOV OUT[1], CONST[3] 2: END",
                        3);
   VKRShader *ps = Make(1,
                        "FRAG DCL IN[1], GENERIC[0], PERSPECTIVE DCL OUT[0], GENERIC[0] "
                        "0: MOV OUT[0], IN[1] 1: END",
                        4);
   ASSERT_TRUE(vs != nullptr && ps != nullptr);
   VKRShaderStateInputs in{};
   in.topology = 1;
   in.fillMode = 3;
   float floats[256][4] = {};
   // Components 1 and 3 are green and alpha. The file and the definition below disagree about
   // register 3, so the colour on screen tells which of them the draw read.
   floats[3][1] = floats[3][3] = 1.0f; // the file's register 3: green
   StateRefTable refs;
   StateRef_Init(&refs);
   const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
   uint32_t redBits[4];
   memcpy(redBits, red, sizeof redBits);
   // The table defines register 3 as opaque red and takes the value as raw float bits.
   StateRef_AddDefConstant(&refs, 3, redBits);
   struct Row {
      const char *what;
      const StateRefTable *table;
      uint8_t r, g;
   } rows[] = {{"the variant's definition", &refs, 255, 0}, {"the file alone", nullptr, 0, 255}};
   // Both rows use the same shaders and the same file and differ in the table alone. The row
   // without a table comes second, so it also shows that the earlier definition does not linger.
   for (const Row &row : rows) {
      SCOPED_TRACE(row.what);
      const float clear[4] = {0, 0, 1, 1};
      uint32_t bits[4];
      memcpy(bits, clear, sizeof bits);
      VKR_CommandEncoder_ClearAttachments(enc, VKR_CLEAR_COLOR, bits, 0, 0, nullptr, 0.0f);
      VKR_CommandEncoder_SetShaders(enc, &in, vs, nullptr, nullptr, nullptr, ps);
      ASSERT_NE(enc->current.variants[0], nullptr);
      ASSERT_NE(enc->current.variants[0]->module, VK_NULL_HANDLE);
      VKRShimConstantFiles files[6]{};
      files[0].floats = floats;
      files[0].floatCount = 256;
      files[0].defConstants = row.table;
      VKR_CommandEncoder_UpdateShimConstants(enc, files, 0, 5);
      // The counter runs on from row to row, so each row compares against its own starting value.
      const uint32_t draws = enc->counts.draws;
      VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
      EXPECT_EQ(enc->counts.draws, draws + 1);
      const std::vector<uint8_t> got = ReadBack();
      // The left half in the constant, the right half cleared.
      for (uint32_t y = 0; y < 8; y++) {
         for (uint32_t x = 0; x < 8; x++) {
            const uint8_t *p = &got[(y * 8 + x) * 4];
            const uint8_t want[4] = {uint8_t(x < 4 ? row.r : 0), uint8_t(x < 4 ? row.g : 0),
                                     uint8_t(x < 4 ? 0 : 255), 255};
            // The channels are all 0.0 or 1.0, which convert to exactly 0 and 255, so no tolerance
            // is needed here.
            ASSERT_EQ(memcmp(p, want, 4), 0) << x << "," << y << ": " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]) << " " << int(p[3]);
         }
      }
   }
   // The table is freed after the loop because the first row's file entry points at it when the
   // constants are uploaded.
   StateRef_FreeDefConstants(&refs);
}

TEST_F(VkrVariants, WithRobustBuffers2TheDynamicCBMaskIsDropped)
{
   if (!dev->ext.robustness2 || !dev->robustness2Features.robustBufferAccess2) {
      GTEST_SKIP() << "the device lacks robustBufferAccess2";
   }
   VKRShader *ps = Make(1, "FRAG DCL CB[2][0..3] DCL TEMP[0] DCL OUT[0], GENERIC[0] "
                           "0: MOV OUT[0], CB[2][TEMP[0].x+0] 1: END", 2);
   ASSERT_NE(ps, nullptr);
   // The scan reports what the shader does: CB[2] is indexed through a temporary, so bit 2 is set,
   // 1 << 2 = 0x4. The next check shows the mask cleared for this device, whose own bounds
   // checking covers such reads. ExtraConstantsCarryTheBoundSizes shows the other case.
   EXPECT_EQ(ps->scan.dynamicConstantBuffers, 0x4u);
   EXPECT_EQ(ps->fig.dynamicCBMask, 0u);
   EXPECT_EQ(dev->spirvOptions->checkConstantBufferSize, 0);
}

TEST_F(VkrVariants, ADispatchShaderWithoutModuleBindsNoVariant)
{
   VKRShader *cs = Make(5, "COMP PROPERTY THREAD_GROUP_COUNT 1, 1, 1 0: END", 5);
   ASSERT_NE(cs, nullptr);
   gDoubles.translateEmpty = true;
   VKR_CommandEncoder_SetDispatchShader(enc, cs);
   EXPECT_EQ(enc->current.computeVariant, nullptr);
   // The failed variant stays in the shader's list, where a later request can find it, but it does
   // not become the encoder's current one.
   ASSERT_NE(cs->variants, nullptr);
   EXPECT_EQ(cs->variants->computePipeline, VK_NULL_HANDLE);
   // No shader: nothing happens.
   VKR_CommandEncoder_SetDispatchShader(enc, nullptr);
   // The count is still 1 after the call with a null shader, so that call looked up and translated
   // nothing.
   EXPECT_EQ(gDoubles.translations, 1u);
}

// ------------------------------------------------------------ compute

// A compute variant's module in a pipeline of its binding layout writes its
// storage buffer: thread t stores t + 3 at element t.
TEST_F(VkrVariants, AComputeVariantWritesItsStorageBuffer)
{
   // The shift by 2 turns the thread number into a byte offset, as a raw store addresses bytes.
   // Thread 5 computes 5 << 2 = 20 and 5 + 3 = 8, so the value 8 lands in bytes 20 to 23, which is
   // element 5.
   VKRShader *cs = Make(5, "COMP PROPERTY THREAD_GROUP_COUNT 8, 1, 1 DCL INPUT_THREAD_ID[0] "
                           "DCL TEMP[0..1] DCL UAV[0], RAW IMM INT32 {2, 3, 0, 0} "
                           "0: SHL TEMP[0].x, INPUT_THREAD_ID[0].xxxx, IMM[0].xxxx "
                           "1: UADD TEMP[1].x, INPUT_THREAD_ID[0].xxxx, IMM[0].yyyy "
                           "2: STORE_RAW UAV[0].x, TEMP[0].xxxx, TEMP[1].xxxx 3: END", 5);
   ASSERT_NE(cs, nullptr);
   // This view is a bare record that serves for filling the key, which needs to know that slot 0
   // holds a buffer. The Vulkan view that the shader really writes through is created by hand
   // further down.
   VKRResourceView uav{};
   uav.viewType = VKR_VIEW_TYPE_BUFFER;
   uav.format = SVGA3D_R32_UINT;
   VKRResourceView *uavs[64] = {&uav};
   VKRShaderKey key;
   VKR_ShaderKey_FillCS(dev, cs, nullptr, uavs, &key);
   EXPECT_EQ(key.spirv.bufferUavMask, 1u);
   VKRShaderVariant *v = VKR_NewShaderVariant(dev, cs, &key);
   ASSERT_NE(v->module, VK_NULL_HANDLE);
   const VkDevice d = dev->device;
   // The buffer, host visible, and its texel view.
   VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
   // One group of 8 threads stores one 32-bit word each: 8 * 4 = 32 bytes.
   bi.size = 32;
   bi.usage = VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT;
   VkBuffer buffer;
   ASSERT_EQ(VK.CreateBuffer(d, &bi, VK.allocator, &buffer), VK_SUCCESS);
   VkBufferMemoryRequirementsInfo2 rqi{VK_STRUCTURE_TYPE_BUFFER_MEMORY_REQUIREMENTS_INFO_2};
   rqi.buffer = buffer;
   VkMemoryRequirements2 req2{VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2};
   VK.GetBufferMemoryRequirements2(d, &rqi, &req2);
   const VkMemoryRequirements &req = req2.memoryRequirements;
   // Picks the first memory type that the buffer accepts and that is host coherent. Coherent types
   // are host visible as well, so the memory can be mapped without flushes. The loop has no upper
   // bound and relies on Vulkan's guarantee that an ordinary buffer accepts at least one such
   // type.
   uint32_t type = 0;
   while (!((req.memoryTypeBits >> type) & 1) ||
          !(dev->memProps.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)) {
      type++;
   }
   VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
   ai.allocationSize = req.size;
   ai.memoryTypeIndex = type;
   VkDeviceMemory memory;
   ASSERT_EQ(VK.AllocateMemory(d, &ai, VK.allocator, &memory), VK_SUCCESS);
   VK.BindBufferMemory(d, buffer, memory, 0);
   void *mapped = nullptr;
   VK.MapMemory(d, memory, 0, VK_WHOLE_SIZE, 0, &mapped);
   // Elements that no thread writes would read back as 0xFFFFFFFF, which none of the expected
   // values 3 to 10 can match.
   memset(mapped, 0xFF, 32);
   VkBufferViewCreateInfo vi{VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO};
   vi.buffer = buffer;
   vi.format = VK_FORMAT_R32_UINT;
   vi.range = VK_WHOLE_SIZE;
   VkBufferView view;
   ASSERT_EQ(VK.CreateBufferView(d, &vi, VK.allocator, &view), VK_SUCCESS);
   // The set at the variant's storage-buffer binding.
   VkDescriptorSetLayoutBinding b{v->layout.firstStorageBufferBinding,
                                  VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 1,
                                  VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
   VkDescriptorSetLayoutCreateInfo li{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
   li.bindingCount = 1;
   li.pBindings = &b;
   VkDescriptorSetLayout setLayout;
   ASSERT_EQ(VK.CreateDescriptorSetLayout(d, &li, VK.allocator, &setLayout), VK_SUCCESS);
   VkDescriptorPoolSize ps{VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 1};
   VkDescriptorPoolCreateInfo pi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
   pi.maxSets = 1;
   pi.poolSizeCount = 1;
   pi.pPoolSizes = &ps;
   VkDescriptorPool pool;
   ASSERT_EQ(VK.CreateDescriptorPool(d, &pi, VK.allocator, &pool), VK_SUCCESS);
   VkDescriptorSetAllocateInfo si{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
   si.descriptorPool = pool;
   si.descriptorSetCount = 1;
   si.pSetLayouts = &setLayout;
   VkDescriptorSet set;
   ASSERT_EQ(VK.AllocateDescriptorSets(d, &si, &set), VK_SUCCESS);
   VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
   w.dstSet = set;
   // The binding number comes from the variant's layout, the same one the module was translated
   // with. With any other number the shader would find no descriptor.
   w.dstBinding = b.binding;
   w.descriptorCount = 1;
   w.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
   w.pTexelBufferView = &view;
   VK.UpdateDescriptorSets(d, 1, &w, 0, nullptr);
   VkPipelineLayoutCreateInfo pli{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
   pli.setLayoutCount = 1;
   pli.pSetLayouts = &setLayout;
   VkPipelineLayout layout;
   ASSERT_EQ(VK.CreatePipelineLayout(d, &pli, VK.allocator, &layout), VK_SUCCESS);
   VkComputePipelineCreateInfo ci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
   ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0,
               VK_SHADER_STAGE_COMPUTE_BIT, v->module, "main", nullptr};
   ci.layout = layout;
   VkPipeline pipeline;
   ASSERT_EQ(VK.CreateComputePipelines(d, VK_NULL_HANDLE, 1, &ci, VK.allocator, &pipeline), VK_SUCCESS);
   // The dispatch is recorded with raw Vulkan calls into the encoder's current command buffer, so
   // that the encoder's own sync can submit it and wait for it.
   VkCommandBuffer cmd = VKR_CommandEncoder_GetCommandBuffer(enc);
   VK.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
   VK.CmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set, 0, nullptr);
   VK.CmdDispatch(cmd, 1, 1, 1);
   VkMemoryBarrier mb{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
   // Waiting for the work to end does not by itself make shader writes visible to the CPU. This
   // barrier hands them over to host reads, coherent memory included.
   mb.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
   mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
   VK.CmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                         &mb, 0, nullptr, 0, nullptr);
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
   // The mapping may be read only now, after the sync above has let the dispatch finish.
   const auto *got = static_cast<const uint32_t *>(mapped);
   for (uint32_t t = 0; t < 8; t++) {
      EXPECT_EQ(got[t], t + 3) << t;
   }
   // The sync has ended all use of these objects. The descriptor set goes with its pool, the view
   // goes before its buffer, and the buffer before the memory it is bound to. The shader module is
   // not destroyed here because it belongs to the variant.
   VK.DestroyPipeline(d, pipeline, VK.allocator);
   VK.DestroyPipelineLayout(d, layout, VK.allocator);
   VK.DestroyDescriptorPool(d, pool, VK.allocator);
   VK.DestroyDescriptorSetLayout(d, setLayout, VK.allocator);
   VK.DestroyBufferView(d, view, VK.allocator);
   VK.UnmapMemory(d, memory);
   VK.DestroyBuffer(d, buffer, VK.allocator);
   VK.FreeMemory(d, memory, VK.allocator);
}

// ------------------------------------------------------------ shader binding

class VkrSetShaders : public vkrshadertest::ShaderDeviceTest {
 protected:
   // SetShaders leaves its variants bound in the encoder. They are unbound before the base class
   // tears down the shaders they belong to, unless setup ended without a device.
   void TearDown() override
   {
      if (VKRenderer.device != nullptr) {
         for (uint32_t s = 0; s < VKR_NUM_GRAPHICS_STAGES; s++) {
            VKR_CommandEncoder_BindStageVariant(enc, s, nullptr);
         }
      }
      ShaderDeviceTest::TearDown();
   }
};

TEST_F(VkrSetShaders, PatchTopologiesUnderAGeometryShader)
{
   VKRShader *vs = Make(0, kVS, 1);
   VKRShader *gs = Make(2, "GEOM PROPERTY GS_INPUT_PRIMITIVE TRIANGLE "
                           "PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_0 "
                           "PROPERTY GS_MAX_OUTPUT_VERTICES 1 DCL OUT[0], POSITION 0: END", 3);
   VKRShader *ps = Make(1, kPS, 2);
   ASSERT_TRUE(vs && gs && ps);
   // In these rows the topology number is the control point count plus 10, so 15 means 5 points
   // and 42 means 32. uavSlotEnd is the first slot behind the bound UAVs, which the emulation
   // claims for itself; with 64 no slot is left.
   struct Case {
      const char *name;
      uint32_t topology;
      uint8_t uavSlotEnd;
      bool emulated;
   } const cases[] = {
      {"5 control points", 15, 2, true},
      {"6 control points: a list topology", 16, 2, false},
      {"32 control points", 42, 0, true},
      {"no UAV slot left", 15, 64, false},
   };
   LogCapture log;
   for (const Case &c : cases) {
      // Written directly into the encoder state in place of binding real UAVs, since the choice
      // needs just the number.
      enc->current.uavSlotEnd = c.uavSlotEnd;
      VKRShaderStateInputs in{};
      in.topology = c.topology;
      in.fillMode = 3;
      VKR_CommandEncoder_SetShaders(enc, &in, vs, nullptr, nullptr, gs, ps);
      const VKREncoderState &st = enc->current;
      EXPECT_EQ(st.gsPatchEmulation, c.emulated) << c.name;
      if (c.emulated) {
         // The emulation fills slots 3 and 4, which the caller left null, with shaders that the
         // encoder itself owns.
         ASSERT_TRUE(st.variants[3] != nullptr && st.variants[4] != nullptr) << c.name;
         EXPECT_EQ(st.variants[3]->shader, enc->patchShaders[0]) << c.name;
         EXPECT_EQ(st.variants[4]->shader, enc->patchShaders[1]) << c.name;
         EXPECT_NE(st.variants[3]->module, VK_NULL_HANDLE) << c.name;
         EXPECT_NE(st.variants[4]->module, VK_NULL_HANDLE) << c.name;
         // The vertex and geometry stages write into the reserved UAV slot.
         EXPECT_EQ(st.variants[0]->key.spirv.captureUav, c.uavSlotEnd) << c.name;
         EXPECT_EQ(st.variants[2]->key.spirv.captureUav, c.uavSlotEnd) << c.name;
      } else {
         EXPECT_EQ(st.variants[3], nullptr) << c.name;
         EXPECT_EQ(st.variants[4], nullptr) << c.name;
         // The value -1 means that no capture slot is reserved. It cannot be 0, because slot 0 is
         // a valid choice, as the row with 32 control points shows.
         EXPECT_EQ(st.variants[0]->key.spirv.captureUav, -1) << c.name;
      }
      // A geometry shader follows: the vertex stage writes no point size.
      EXPECT_EQ(st.variants[0]->key.spirv.pointSizeMode, 0) << c.name;
   }
   // The capture spans all four rows, and just the last one lacks a slot. The row with 6 points is
   // not emulated either, but as it needs no emulation it logs nothing.
   EXPECT_EQ(log.Count("Vulkan Renderer: No slot left for GS patch primitive emulation."), 1u);
   // The patch shaders are made once.
   EXPECT_EQ(enc->patchShaders[0]->variants->next, nullptr);
}

TEST_F(VkrSetShaders, PointSizeModesReachTheLastStage)
{
   VKRShader *vs = Make(0, "VERT DCL IN[0], GENERIC[0] DCL OUT[0], POSITION DCL OUT[1].x, PSIZE "
                           "0: MOV OUT[0], IN[0] 1: MOV OUT[1].x, IN[0].xxxx 2: END", 1);
   VKRShader *plain = Make(0, kVS, 4);
   VKRShader *ps = Make(1, kPS, 2);
   ASSERT_TRUE(vs && plain && ps);
   // Points come from topology 2 or from fill mode 1. Without points the mode is 0, and a shader
   // that writes its size gives 2. A size of the encoder's choosing is 1, which also holds in the
   // last row: that shader writes a size, but there is neither a pixel shader nor depth to
   // rasterize for.
   struct Case {
      const char *name;
      VKRShader *vs;
      uint32_t topology, fillMode;
      bool pixelShader, depth;
      uint8_t want;
   } const cases[] = {
      {"triangles", vs, 1, 3, true, false, 0},
      {"POINT fill, the shader writes its size", vs, 1, 1, true, false, 2},
      {"point list, no size written", plain, 2, 3, true, false, 1},
      {"point list, rasterization off", vs, 2, 3, false, false, 1},
   };
   for (const Case &c : cases) {
      VKRShaderStateInputs in{};
      in.topology = c.topology;
      in.fillMode = c.fillMode;
      in.depthOrStencilEnabled = c.depth;
      VKR_CommandEncoder_SetShaders(enc, &in, c.vs, nullptr, nullptr, nullptr, c.pixelShader ? ps : nullptr);
      ASSERT_NE(enc->current.variants[0], nullptr);
      EXPECT_EQ(enc->current.variants[0]->key.spirv.pointSizeMode, c.want) << c.name;
      EXPECT_EQ(enc->current.variants[1] != nullptr, c.pixelShader) << c.name;
   }
}

TEST_F(VkrSetShaders, AnElementWithoutAlphaReadsAlphaOne)
{
   VKRShader *vs = Make(0, "VERT DCL IN[0], GENERIC[0] DCL IN[1], GENERIC[1] DCL OUT[0], POSITION "
                           "0: ADD OUT[0], IN[0], IN[1] 1: END", 1);
   ASSERT_NE(vs, nullptr);
   // The second element starts 4 bytes in, behind the first, and its format has an X byte where
   // alpha would be. Whatever is in that byte must not reach the shader as w, so attribute 1 alone
   // gets its bit: 1 << 1 = 0x2, out of the enabled 0x3.
   const QELDXInputElement e[2] = {{0, 0, SVGA3D_R8G8B8A8_UNORM, 0, 0, 0},
                                   {0, 4, SVGA3D_B8G8R8X8_UNORM, 0, 0, 1}};
   VKRInputLayout layout{e, 2, false};
   VKR_CommandEncoder_SetVertexLayout(enc, &layout);
   VKRShaderStateInputs in{};
   in.topology = 1;
   in.fillMode = 3;
   VKR_CommandEncoder_SetShaders(enc, &in, vs, nullptr, nullptr, nullptr, nullptr);
   ASSERT_NE(enc->current.variants[0], nullptr);
   EXPECT_EQ(enc->current.variants[0]->key.spirv.enabledAttribMask, 0x3u);
   EXPECT_EQ(enc->current.variants[0]->key.spirv.attribWOneMask, 0x2u);
   EXPECT_NE(enc->current.variants[0]->module, VK_NULL_HANDLE);
   // The layout and its elements are locals of this test, so the encoder is detached from them
   // before they go out of scope.
   VKR_CommandEncoder_SetVertexLayout(enc, nullptr);
}

// ------------------------------------------------------------ shim constants

// Without robustBufferAccess2 (hidden by the test layer) dynamically indexed
// constant buffers keep their bound sizes in the extra constants.
class VkrShimConstants : public vkrshadertest::ShaderDeviceTest {
 protected:
   // Extensions are chosen when the device is created, so the variable has to be in place before
   // that.
   void ConfigureLayer() override { setenv("CORVEL_VKTEST_HIDE_EXTENSION", "VK_EXT_robustness2", 1); }
   // Fills a key by hand, makes the variant and binds it, without going through SetShaders. Stage
   // 0 gets a vertex key and any other number a pixel key, so it is meant for stages 0 and 1. Each
   // call passes a fresh zeroed budget, so nothing carries over from one stage to the next.
   VKRShaderVariant *Bind(uint32_t stage, VKRShader *s)
   {
      VKRKeyDrawState draw{};
      draw.topology = 1;
      draw.fillMode = 3;
      VKRKeyBudget budget{};
      VKRShaderKey key;
      if (stage == 0) {
         VKRKeyVertexInput in{};
         VKR_ShaderKey_FillVS(dev, s, nullptr, &draw, &in, 0, &budget, -1, nullptr, &key);
      } else {
         VKRKeyFramebuffer fb{};
         fb.samples = 1;
         VKR_ShaderKey_FillPS(dev, s, nullptr, &draw, &fb, &budget, &key);
      }
      VKRShaderVariant *v = VKR_NewShaderVariant(dev, s, &key);
      VKR_CommandEncoder_BindStageVariant(enc, stage, v);
      return v;
   }
   void TearDown() override
   {
      if (VKRenderer.device != nullptr) {
         for (uint32_t s = 0; s < VKR_NUM_GRAPHICS_STAGES; s++) {
            VKR_CommandEncoder_BindStageVariant(enc, s, nullptr);
         }
      }
      ShaderDeviceTest::TearDown();
   }
};

TEST_F(VkrShimConstants, FilesGoToUniformBuffersOrPushConstantsAsPlaced)
{
   // 256 CONST registers do not fit lavapipe's 128 push bytes: one 4096-byte
   // block per update; the pixel shader's one register is pushed.
   VKRShader *vs = Make(0, "VERT DCL CONST[0..255] DCL OUT[0], POSITION 0: MOV OUT[0], CONST[255] 1: END", 1);
   VKRShader *ps = Make(1, "FRAG DCL CONSTINT[0..0] DCL CONSTBOOL[0..1] DCL OUT[0], GENERIC[0] 0: END", 2);
   VKRShader *none = Make(1, "FRAG DCL OUT[0], GENERIC[0] 0: END", 3);
   ASSERT_TRUE(vs && ps && none);
   VKRShaderVariant *vv = Bind(0, vs);
   VKRShaderVariant *pv = Bind(1, ps);
   ASSERT_EQ(vv->key.spirv.pushConstantMask, 0);
   ASSERT_EQ(pv->key.spirv.pushConstantMask, VKR_CONSTFILE_INT | VKR_CONSTFILE_BOOL);
   // Each register's x holds its own number, so a block that was shifted or cut short cannot
   // compare equal.
   float floats[256][4];
   for (uint32_t i = 0; i < 256; i++) {
      floats[i][0] = float(i);
      floats[i][1] = floats[i][2] = floats[i][3] = 0.5f;
   }
   int32_t ints[16][4] = {{-3, 4, 5, 6}};
   uint32_t bools[16] = {1, 0};
   VKRShimConstantFiles files[6]{};
   files[0].floats = floats;
   files[0].floatCount = 256;
   files[1].ints = ints;
   files[1].intCount = 16;
   files[1].bools = bools;
   files[1].boolCount = 16;
   VKR_CommandEncoder_UpdateShimConstants(enc, files, 0, 5);
   // The variant's layout names the slot that was set aside for the CONST file, since no declared
   // constant buffer uses it. The update is expected to bind a block of the encoder's upload
   // buffer there.
   const VKRBoundConstantBuffer &cb = enc->current.constantBuffers[0][vv->layout.extraBindings[0]];
   ASSERT_NE(cb.surface, nullptr);
   EXPECT_EQ(cb.size, 4096u);
   const VKRUploadManager &up = enc->current.internal.upload;
   ASSERT_NE(up.mapping, nullptr);
   EXPECT_EQ(memcmp(up.mapping + cb.offset, floats, 4096), 0);
   // Kinds in order BOOL then INT, consecutive from the stage's offset.
   const uint8_t *push = enc->current.shimConstants + pv->key.spirv.pushConstantOffset;
   // The two bool registers take 2 * 16 = 32 bytes, so the int register follows at byte 32.
   const uint32_t wantBools[8] = {1, 0, 0, 0, 0, 0, 0, 0};
   EXPECT_EQ(memcmp(push, wantBools, 32), 0);
   EXPECT_EQ(memcmp(push + 32, ints[0], 16), 0);
   // The fixed-function vertex shader's defined constants replace the file's.
   StateRefTable refs;
   StateRef_Init(&refs);
   const uint32_t def[4] = {0x3F800000u, 0x40000000u, 0x40400000u, 0x40800000u};
   StateRef_AddDefConstant(&refs, 7, def);
   files[0].defConstants = &refs;
   VKR_CommandEncoder_UpdateShimConstants(enc, files, 0, 1);
   const VKRBoundConstantBuffer &cb2 = enc->current.constantBuffers[0][vv->layout.extraBindings[0]];
   EXPECT_EQ(cb2.size, 4096u);
   // Register 7 starts at byte 7 * 16 = 112. The seven registers before it and the 256 - 8 = 248
   // behind it must still hold the file's values, so these three checks cover the whole block.
   EXPECT_EQ(memcmp(up.mapping + cb2.offset + 7 * 16, def, 16), 0);
   EXPECT_EQ(memcmp(up.mapping + cb2.offset, floats, 7 * 16), 0);
   EXPECT_EQ(memcmp(up.mapping + cb2.offset + 8 * 16, floats[8], 248 * 16), 0);
   StateRef_FreeDefConstants(&refs);
   // The file entry is used once more below, so it must not keep pointing at the freed table.
   files[0].defConstants = nullptr;
   // A shader that reads no shim constants uploads nothing.
   VKR_CommandEncoder_BindStageVariant(enc, 0, nullptr);
   Bind(1, none);
   // The upload manager advances this mark when it hands out space, so an unchanged value proves
   // that no block was taken. The vertex variant was unbound first because it would have asked for
   // one.
   const uint32_t used = up.used;
   VKR_CommandEncoder_UpdateShimConstants(enc, files, 0, 5);
   EXPECT_EQ(up.used, used);
}

TEST_F(VkrShimConstants, APreDXDrawsVertexVariantDefinesOverlayTheLegacyFloatFile)
{
   VKRShader *vs = Make(0, "VERT DCL CONST[0..255] DCL OUT[0], POSITION 0: MOV OUT[0], CONST[255] 1: END", 1);
   ASSERT_NE(vs, nullptr);
   VKRShaderVariant *vv = Bind(0, vs);
   auto legacy = std::make_unique<QEL3dContext>();
   QEL3dContext_Init(legacy.get());
   for (uint32_t i = 0; i < QEL3D_MAX_FLOAT_CONSTS; i++) {
      // The fraction makes register 0 differ from zeroed memory, and the number identifies the
      // register.
      legacy->vsConsts.f[i][0] = float(i) + 0.25f;
   }
   auto state = std::make_unique<Shim3DDrawState>();
   for (auto &stage : state->constantBuffers) {
      for (auto &cb : stage) {
         // An id of all ones means that nothing is bound. A zeroed entry would name surface 0
         // instead, so each slot has to be filled explicitly.
         cb = {0xFFFFFFFFu, 0, 0};
      }
   }
   state->legacyContext = legacy.get();
   StateRefTable refs;
   StateRef_Init(&refs);
   const uint32_t def[4] = {0x41200000u, 0x41300000u, 0x41400000u, 0x41500000u};
   StateRef_AddDefConstant(&refs, 9, def);
   Shim3DDirtyState dirty{};
   dirty.flags = SHIM3D_DIRTY_SHADER_CONSTS;
   const VKRUploadManager &up = enc->current.internal.upload;
   struct Row {
      const char *what;
      const StateRefTable *table;
      bool defined;
   } rows[] = {{"with the variant's table", &refs, true}, {"without one", nullptr, false}};
   // The encoder gets the file through the legacy context and the table through the draw state.
   // The second row, with no table, must bring back the file's own register 9, so the overlay may
   // change the uploaded copy but not the context.
   for (const Row &r : rows) {
      SCOPED_TRACE(r.what);
      state->vsConstRefs = r.table;
      VKR_CommandEncoder_SetShimConstants(enc, state.get(), &dirty, 0, 5, false);
      const VKRBoundConstantBuffer &cb = enc->current.constantBuffers[0][vv->layout.extraBindings[0]];
      ASSERT_NE(cb.surface, nullptr);
      ASSERT_NE(up.mapping, nullptr);
      const uint8_t *block = up.mapping + cb.offset;
      EXPECT_EQ(memcmp(block, legacy->vsConsts.f, 9 * 16), 0);
      EXPECT_EQ(memcmp(block + 9 * 16, r.defined ? static_cast<const void *>(def) : legacy->vsConsts.f[9], 16),
                0);
      // Register 9 is the one that may differ, so the 256 - 10 = 246 registers behind it are
      // compared with the file again.
      EXPECT_EQ(memcmp(block + 10 * 16, legacy->vsConsts.f[10], 246 * 16), 0);
   }
   StateRef_FreeDefConstants(&refs);
}

using VkrPatchBuffer = VkrShimConstants;

TEST_F(VkrPatchBuffer, TheViewTakesTheSlotAfterTheBoundUAVsSizedByTheVertexOutputs)
{
   VKRShader *vs = Make(0, "VERT DCL IN[0], GENERIC[0] DCL OUT[0], POSITION DCL OUT[1], GENERIC[0] "
                           "DCL OUT[2], GENERIC[1] 0: MOV OUT[0], IN[0] 1: MOV OUT[1], IN[0] "
                           "2: MOV OUT[2], IN[0] 3: END", 1);
   ASSERT_NE(vs, nullptr);
   // The patch buffer holds one vec4 for each vertex output, so this count is the factor in the
   // sizes below: 1365 * 3 = 4095 and 1366 * 3 = 4098.
   ASSERT_EQ(vs->fig.outputCount, 3u);
   Bind(0, vs);
   VKREncoderState &st = enc->current;
   // The array is indexed from the draw's first register, so the view's place is end minus start:
   // 3 - 1 = 2 in the second row. In the last row 2 - 4 is negative, and the view must not be
   // placed at all.
   struct Row {
      uint8_t start, end;
      uint32_t vertices;
      int32_t index; // where the view lands in the draw's UAV array, -1 nowhere
      bool line;
   } rows[] = {
      {0, 0, 10, 0, false},    // nothing bound: register 0
      {1, 3, 10, 2, false},    // after two bound from register 1
      {0, 2, 1365, 2, false},  // 4095 vec4s fit
      {0, 2, 1366, 2, true},   // 4098 do not: logged, the view all the same
      {4, 2, 10, -1, false},   // the slot lies below the draw's first register
   };
   LogCapture log;
   for (const Row &r : rows) {
      SCOPED_TRACE(r.vertices);
      for (VKRResourceView *&u : st.uavs) {
         u = nullptr;
      }
      st.uavStartSlot = r.start;
      st.uavSlotEnd = r.end;
      st.descSetDirty = 0;
      log.Clear();
      VKR_CommandEncoder_PlacePatchBuffer(enc, r.vertices);
      VKRResourceView *view = dev->nulls.patchView;
      ASSERT_NE(view, nullptr);
      for (uint32_t i = 0; i < VKR_MAX_UAVS; i++) {
         EXPECT_EQ(st.uavs[i], int32_t(i) == r.index ? view : nullptr) << i;
      }
      // Placing the view marks the descriptor sets of stages 0 to 4, one bit each, because the UAV
      // array is shared by them. Where nothing was placed, nothing may be marked.
      EXPECT_EQ(st.descSetDirty, r.index >= 0 ? 0x1F : 0);
      EXPECT_EQ(log.Contains("Patch buffer is not large enough to hold 4098 vec4s."), r.line);
   }
   // The same view in place again changes no set.
   st.uavStartSlot = st.uavSlotEnd = 0;
   // The first call puts the view in place and marks the sets. The marks are then cleared, so
   // whatever the second call finds to change would show.
   VKR_CommandEncoder_PlacePatchBuffer(enc, 10);
   st.descSetDirty = 0;
   VKR_CommandEncoder_PlacePatchBuffer(enc, 10);
   EXPECT_EQ(st.descSetDirty, 0);
   for (VKRResourceView *&u : st.uavs) {
      u = nullptr;
   }
   st.uavStartSlot = st.uavSlotEnd = 0;
}

TEST_F(VkrShimConstants, ConstantBuffersFollowTheRenderStateAsTheChangeRecordSays)
{
   VKRShader *ps = Make(1, "FRAG DCL CB[2][0..3] DCL CB[5][0..0] DCL OUT[0], GENERIC[0] "
                           "0: MOV OUT[0], CB[2][0] 1: END", 2);
   ASSERT_NE(ps, nullptr);
   Bind(1, ps);
   VKRSurfaceDesc d{};
   d.sid = 40;
   d.format = SVGA3D_BUFFER;
   d.dimension = QEL3D_SURFACE_DIM_BUFFER;
   d.bindFlags = QEL3D_SURFACE_BIND_CONSTANT_BUFFER;
   d.mipLevels = d.sampleCount = d.depth = d.arraySize = 1;
   d.width = 4096;
   VKRSurface *buffer = VKR_Surface_Create(dev, &d, nullptr);
   ASSERT_NE(buffer, nullptr);
   // The render state names a buffer by its id, and the encoder looks the id up in this table. The
   // index therefore has to equal d.sid.
   VKRenderer.surfaces[40] = buffer;
   auto state = std::make_unique<Shim3DDrawState>();
   for (auto &stage : state->constantBuffers) {
      for (auto &cb : stage) {
         cb = {0xFFFFFFFFu, 0, 0};
      }
   }
   // The three values are surface id, offset and size. Both slots use the same buffer, so they are
   // told apart by their ranges.
   state->constantBuffers[1][2] = {40, 256, 512};
   state->constantBuffers[1][5] = {40, 0, 64};
   Shim3DDirtyState dirty{};
   VKREncoderState &st = enc->current;
   // The steps build on each other, as the encoder's bindings are not reset between them. First
   // the slot mask is ignored because the flags do not announce constant buffers. Then mask 0x4
   // brings in slot 2 alone, and slot 5 stays empty. Last, stage bit 0x2 announces a new pixel
   // shader, which fetches both of its slots although the mask is 0.
   struct Step {
      const char *name;
      uint32_t flags;
      uint8_t shaderStages;
      uint16_t marked;
      VKRSurface *want2;
      uint32_t offset2, size2;
      VKRSurface *want5;
   } const steps[] = {
      {"no group of the record: nothing", SHIM3D_DIRTY_BLEND, 0, 0x4, nullptr, 0, 0, nullptr},
      {"slot 2 marked", SHIM3D_DIRTY_CONST_BUFFERS, 0, 0x4, buffer, 256, 512, nullptr},
      {"a new shader takes every slot it uses", SHIM3D_DIRTY_SHADERS, 0x2, 0, buffer, 256, 512, buffer},
   };
   for (const Step &s : steps) {
      dirty.flags = s.flags;
      dirty.shaderStages = s.shaderStages;
      dirty.stages[1].constantBufferMask = s.marked;
      st.descSetDirty = 0;
      VKR_CommandEncoder_SetShimConstants(enc, state.get(), &dirty, 0, 5, true);
      EXPECT_EQ(st.constantBuffers[1][2].surface, s.want2) << s.name;
      EXPECT_EQ(st.constantBuffers[1][2].offset, s.offset2) << s.name;
      EXPECT_EQ(st.constantBuffers[1][2].size, s.size2) << s.name;
      EXPECT_EQ(st.constantBuffers[1][5].surface, s.want5) << s.name;
   }
   // The offset alone moves: only the dynamic offsets are dirty.
   state->constantBuffers[1][2].offset = 768;
   dirty = {};
   dirty.flags = SHIM3D_DIRTY_CONST_BUFFERS;
   dirty.stages[1].constantBufferMask = 0x4;
   st.descSetDirty = st.dynOffsetDirty = 0;
   VKR_CommandEncoder_SetShimConstants(enc, state.get(), &dirty, 0, 5, true);
   EXPECT_EQ(st.constantBuffers[1][2].offset, 768u);
   // A dynamic offset is supplied when the set is bound, so moving within the same buffer needs no
   // new descriptor set. Bit 1 below stands for the pixel stage.
   EXPECT_EQ(st.descSetDirty, 0);
   EXPECT_EQ(st.dynOffsetDirty, 0x2);
   // Unbound in the render state: cleared.
   state->constantBuffers[1][2].sid = 0xFFFFFFFFu;
   VKR_CommandEncoder_SetShimConstants(enc, state.get(), &dirty, 0, 5, true);
   EXPECT_EQ(st.constantBuffers[1][2].surface, nullptr);
   EXPECT_EQ(st.constantBuffers[1][2].size, 0u);
   // Losing the buffer changes the descriptor itself, so this time the set of the pixel stage must
   // be marked. Other bits are not of interest here.
   EXPECT_EQ(st.descSetDirty & 0x2, 0x2);
   // Slot 5 still points at the buffer. The bindings and the table entry are cleared and submitted
   // work is finished before the surface is destroyed, so that nothing refers to it afterwards.
   for (auto &cb : st.constantBuffers[1]) {
      cb = {};
   }
   VKRenderer.surfaces[40] = nullptr;
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
   VKR_Surface_Destroy(dev, buffer);
}

// A buffer without the constant-buffer bind flag has no uniform usage: bound
// as a constant buffer it reads as unbound; with the flag it is bound.
TEST_F(VkrShimConstants, ABufferWithoutTheConstantBindFlagReadsAsUnbound)
{
   VKRShader *ps = Make(1, "FRAG DCL CB[2][0..3] DCL OUT[0], GENERIC[0] "
                           "0: MOV OUT[0], CB[2][0] 1: END", 2);
   ASSERT_NE(ps, nullptr);
   Bind(1, ps);
   for (uint16_t bind : {uint16_t(QEL3D_SURFACE_BIND_VERTEX_BUFFER), uint16_t(QEL3D_SURFACE_BIND_CONSTANT_BUFFER)}) {
      SCOPED_TRACE(bind);
      VKRSurfaceDesc d{};
      d.sid = 40;
      d.format = SVGA3D_BUFFER;
      d.dimension = QEL3D_SURFACE_DIM_BUFFER;
      d.bindFlags = bind;
      d.mipLevels = d.sampleCount = d.depth = d.arraySize = 1;
      d.width = 4096;
      VKRSurface *buffer = VKR_Surface_Create(dev, &d, nullptr);
      ASSERT_NE(buffer, nullptr);
      VKRenderer.surfaces[40] = buffer;
      auto state = std::make_unique<Shim3DDrawState>();
      for (auto &stage : state->constantBuffers) {
         for (auto &cb : stage) {
            cb = {0xFFFFFFFFu, 0, 0};
         }
      }
      state->constantBuffers[1][2] = {40, 256, 512};
      Shim3DDirtyState dirty{};
      dirty.flags = SHIM3D_DIRTY_CONST_BUFFERS;
      dirty.stages[1].constantBufferMask = 0x4;
      VKREncoderState &st = enc->current;
      VKR_CommandEncoder_SetShimConstants(enc, state.get(), &dirty, 0, 5, true);
      // The two rounds differ in the bind flag alone, so it decides between the buffer with its
      // 512 bytes and an empty slot.
      const bool usable = bind == QEL3D_SURFACE_BIND_CONSTANT_BUFFER;
      EXPECT_EQ(st.constantBuffers[1][2].surface, usable ? buffer : nullptr);
      EXPECT_EQ(st.constantBuffers[1][2].size, usable ? 512u : 0u);
      // Both rounds use id 40, so each one has to clear its bindings and its table entry before
      // the next creates another surface under that id.
      for (auto &cb : st.constantBuffers[1]) {
         cb = {};
      }
      VKRenderer.surfaces[40] = nullptr;
      VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
      VKR_Surface_Destroy(dev, buffer);
   }
}

TEST_F(VkrShimConstants, ExtraConstantsCarryTheBoundSizes)
{
   VKRShader *ps = Make(1, "FRAG DCL CB[2][0..3] DCL TEMP[0] DCL OUT[0], GENERIC[0] "
                           "0: MOV OUT[0], CB[2][TEMP[0].x+0] 1: END", 2);
   ASSERT_NE(ps, nullptr);
   ASSERT_FALSE(dev->ext.robustness2);
   EXPECT_EQ(ps->fig.dynamicCBMask, 0x4u);
   // The sizes are written straight into the encoder state with no surface behind them, since the
   // extra constants are computed from the sizes alone.
   enc->current.constantBuffers[1][0].size = 64;
   enc->current.constantBuffers[1][2].size = 4096;
   VKRShaderVariant *pv = Bind(1, ps);
   // One vec4 has room for the sizes of slots 0 to 3, which is enough to reach slot 2, the one
   // that is indexed dynamically.
   ASSERT_EQ(pv->key.spirv.extraConstantCount, 1);
   ASSERT_EQ(pv->key.spirv.pushConstantMask, VKR_CONSTFILE_EXTRA);
   // The shader reads no register file, so no files are passed; the sizes come from the encoder's
   // own bindings.
   VKR_CommandEncoder_UpdateShimConstants(enc, nullptr, 0, 5);
   uint32_t words[4];
   memcpy(words, enc->current.shimConstants + pv->key.spirv.pushConstantOffset, 16);
   // Sizes are counted in registers of 16 bytes: 64 / 16 = 4 for slot 0 and 4096 / 16 = 256 for
   // slot 2. Slots 1 and 3 are unbound and give 0.
   EXPECT_EQ(words[0], 4u);
   EXPECT_EQ(words[1], 0u);
   EXPECT_EQ(words[2], 256u);
   EXPECT_EQ(words[3], 0u);
   // The invented sizes are removed so that teardown does not meet slots that have a size but no
   // surface.
   enc->current.constantBuffers[1][0] = {};
   enc->current.constantBuffers[1][2] = {};
}

}  // namespace
