// Shader figures, variant-key fillers, constant placement, extra constants,
// binding layouts and translate options, as functions over plain records
// (no Vulkan device).
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <string>

#include "lib/targi/targiText.h"
#include "platform/qelbase/logCapture.h"
#include "public/shaderSM4.h"
#include "public/qelConfig.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrShader.h"
#include "renderers/vulkan/vkrSurface.h"

namespace {

// A device record with lavapipe-like limits.
std::unique_ptr<VKRDevice> MakeDevice()
{
   // make_unique value-initialises the record, and the tests below count on the extension flags
   // not being set here: a shader made from a fresh device keeps its dynamic CB mask, which
   // turning on robustness2 would clear.
   auto dev = std::make_unique<VKRDevice>();
   VkPhysicalDeviceLimits &l = dev->props.limits;
   // The edge cases below are built on these figures. Fifteen guest CBs fill the stage exactly, so
   // one more uniform buffer is refused. The tessellation limits count components, four to a
   // register, so 128 is 32 registers. The push budget counts bytes, 16 to a constant register, so
   // 128 bytes hold eight registers. Changing one of them moves the boundary that a test expects.
   l.maxPerStageDescriptorUniformBuffers = 15;
   l.maxDescriptorSetUniformBuffersDynamic = 8;
   l.maxTessellationControlPerPatchOutputComponents = 128;
   l.maxTessellationEvaluationInputComponents = 128;
   dev->derived.pushConstantBudget = 128;
   return dev;
}

struct ShaderDeleter {
   // The device argument may be null here because these shaders never get a variant through
   // VKR_NewShaderVariant. The variants in this file are plain stack records that only point at a
   // shader, so the release has no Vulkan object of theirs to destroy.
   void operator()(VKRShader *s) const { VKR_Shader_Release(nullptr, s); }
};
using ShaderPtr = std::unique_ptr<VKRShader, ShaderDeleter>;

class VkrShaderKey : public ::testing::Test {
 protected:
   // gtest builds a new fixture for each test, so a test can change limits, features or the push
   // budget on this record without putting them back.
   void SetUp() override { dev = MakeDevice(); }
   // Parses the text and builds a shader of the given stage: 0 VERT, 1 FRAG, 2 GEOM, 3 HULL, 4
   // DOMA, 5 COMP. A failure is recorded but not fatal, since gtest's ASSERT macros need a
   // function returning void. The result can therefore be null, and a caller must check it before
   // reading the shader.
   ShaderPtr Make(uint32_t type, const std::string &text)
   {
      ShaderPtr s(VKR_Shader_CreateFromText(dev.get(), type, 7, text.c_str()));
      EXPECT_NE(s, nullptr) << text;
      return s;
   }
   std::unique_ptr<VKRDevice> dev;
};

// ------------------------------------------------------------ figures

TEST_F(VkrShaderKey, DerivedFigures)
{
   // One figure per row, read through a lambda without captures so that it converts to a plain
   // function pointer. Two figures are sometimes packed into one decimal number: 105 is one
   // texture and five resources. Counts of resources, samplers and inputs are the highest declared
   // slot plus one, so RES[4] gives 5 although slot 3 is undeclared, and SAMP[99] gives 100. The
   // CB count is instead the number of slots declared: CBs 1, 4 and 9 give 3.
   struct Row {
      const char *name;
      uint32_t type;
      const char *text;
      uint32_t (*get)(const VKRShader *);
      uint32_t want;
   } const rows[] = {
      {"the CB mask gives the count", 1,
       "FRAG DCL CB[1][0..3] DCL CB[4][0..1] DCL CB[9][0..0] DCL OUT[0], GENERIC[0] 0: END",
       [](const VKRShader *s) -> uint32_t { return s->fig.cbCount; }, 3},
      {"BUFFER, RAW, STRUCTURED are buffers", 1,
       "FRAG DCL RES[0], TYPED, BUFFER, FLOAT DCL RES[1], RAW DCL RES[2], STRUCTURED, 16 "
       "DCL RES[4], TYPED, 2D, FLOAT DCL OUT[0], GENERIC[0] 0: END",
       [](const VKRShader *s) -> uint32_t { return s->fig.bufferCount; }, 3},
      {"2D is a texture, dimension 0 neither", 1,
       "FRAG DCL RES[0], TYPED, BUFFER, FLOAT DCL RES[1], RAW DCL RES[2], STRUCTURED, 16 "
       "DCL RES[4], TYPED, 2D, FLOAT DCL OUT[0], GENERIC[0] 0: END",
       [](const VKRShader *s) -> uint32_t { return s->fig.textureCount * 100 + s->fig.resourceCount; },
       105},
      {"constant files CONST, BOOL, INT", 0,
       "VERT DCL CONSTINT[0..2] DCL CONSTBOOL[0..0] DCL CONST[0..7] DCL OUT[0], POSITION 0: END",
       [](const VKRShader *s) -> uint32_t { return s->fig.constFileFlags; }, 0xD},
      {"constant file SCRATCH", 0, "VERT DCL CONSTSCRATCH[0..1] DCL OUT[0], POSITION 0: END",
       [](const VKRShader *s) -> uint32_t { return s->fig.constFileFlags; }, 0x2},
      {"3D UAVs", 5,
       "COMP DCL UAV[0], TYPED, 3D, FLOAT DCL UAV[1], TYPED, 2D, FLOAT DCL UAV[2], TYPED, 3D, UINT "
       "0: END",
       [](const VKRShader *s) -> uint32_t { return s->fig.uav3DCount * 100 + s->fig.uavCount; }, 203},
      {"PS colour mask", 1, "FRAG DCL OUT[0], GENERIC[0] DCL OUT[2], GENERIC[2] 0: END",
       [](const VKRShader *s) -> uint32_t { return s->fig.psColorMask; }, 0x5},
      {"VS has no colour mask", 0, "VERT DCL OUT[0], POSITION DCL OUT[2], GENERIC[2] 0: END",
       [](const VKRShader *s) -> uint32_t { return s->fig.psColorMask; }, 0},
      {"GS points", 2,
       "GEOM PROPERTY GS_INPUT_PRIMITIVE TRIANGLE PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0 "
       "PROPERTY GS_MAX_OUTPUT_VERTICES 1 DCL OUT[0], POSITION 0: END",
       [](const VKRShader *s) -> uint32_t { return s->fig.primitiveClass; }, 0},
      {"GS line strip", 2,
       "GEOM PROPERTY GS_INPUT_PRIMITIVE TRIANGLE PROPERTY GS_OUTPUT_PRIMITIVE LINE_STRIP, STREAM_0 "
       "PROPERTY GS_MAX_OUTPUT_VERTICES 1 DCL OUT[0], POSITION 0: END",
       [](const VKRShader *s) -> uint32_t { return s->fig.primitiveClass; }, 1},
      {"GS triangle strip", 2,
       "GEOM PROPERTY GS_INPUT_PRIMITIVE TRIANGLE PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_0 "
       "PROPERTY GS_MAX_OUTPUT_VERTICES 1 DCL OUT[0], POSITION 0: END",
       [](const VKRShader *s) -> uint32_t { return s->fig.primitiveClass; }, 2},
      {"DS with TESS_DOMAIN TRI", 4, "DOMA PROPERTY TESS_DOMAIN TRI DCL OUT[0], POSITION 0: END",
       [](const VKRShader *s) -> uint32_t { return s->fig.primitiveClass; }, 2},
      {"DS without TESS_DOMAIN", 4, "DOMA DCL OUT[0], POSITION 0: END",
       [](const VKRShader *s) -> uint32_t { return s->fig.primitiveClass; }, 1},
      {"VS primitive class", 0, "VERT DCL OUT[0], POSITION 0: END",
       [](const VKRShader *s) -> uint32_t { return s->fig.primitiveClass; }, 0},
      {"VIEWPORTINDEX writer", 2,
       "GEOM PROPERTY GS_INPUT_PRIMITIVE TRIANGLE PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_0 "
       "PROPERTY GS_MAX_OUTPUT_VERTICES 1 DCL OUT[0], POSITION DCL OUT[1].x, VIEWPORTINDEX 0: END",
       [](const VKRShader *s) -> uint32_t { return s->fig.writesViewportIndex * 10u + s->fig.writesPointSize; },
       10},
      {"PSIZE writer", 0, "VERT DCL OUT[0], POSITION DCL OUT[1].x, PSIZE 0: END",
       [](const VKRShader *s) -> uint32_t { return s->fig.writesViewportIndex * 10u + s->fig.writesPointSize; },
       1},
      {"two streams", 2,
       "GEOM PROPERTY GS_INPUT_PRIMITIVE TRIANGLE PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0 "
       "PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_2 "
       "PROPERTY GS_MAX_OUTPUT_VERTICES 1 DCL OUT[0], POSITION "
       "0: EMIT_STREAM STREAM[0] 1: EMIT_STREAM STREAM[2] 2: END",
       [](const VKRShader *s) -> uint32_t { return s->fig.streamCount; }, 2},
      {"relative inputs get the default range", 1,
       "FRAG DCL IN[0], GENERIC[0], PERSPECTIVE DCL IN[3], GENERIC[3], PERSPECTIVE "
       "DCL TEMP[0] DCL OUT[0], GENERIC[0] "
       "0: MOV OUT[0], IN[TEMP[0].x+0] 1: END",
       [](const VKRShader *s) -> uint32_t {
          // Packs the range as first, end and component mask. The expected 415 reads as first 0,
          // end 4 and mask 15: the declared inputs 0 and 3 span registers 0 to 3, the end is
          // exclusive, and all four components count.
          const TARGIScanIndexRange &r = s->scan.indexRanges[TARGI_SCAN_INDEX_RANGE_INPUT];
          return r.first * 10000u + r.end * 100u + r.mask;
       },
       415},
      {"samplers past 16 are counted, not stopped", 1,
       "FRAG DCL SAMP[99] DCL OUT[0], GENERIC[0] 0: END",
       [](const VKRShader *s) -> uint32_t { return s->fig.samplerCount; }, 100},
      {"generic input mask of a PS", 1,
       "FRAG DCL IN[1], GENERIC[0], PERSPECTIVE DCL IN[3], GENERIC[1], PERSPECTIVE "
       "DCL OUT[0], GENERIC[0] 0: END",
       [](const VKRShader *s) -> uint32_t { return s->fig.genericInputMask * 100u + s->fig.inputCount; },
       0xA * 100u + 4},
   };
   for (const Row &r : rows) {
      ShaderPtr s = Make(r.type, r.text);
      // Make has already recorded the failure, so a null shader only skips its own row and the
      // remaining rows still run.
      if (s != nullptr) {
         EXPECT_EQ(r.get(s.get()), r.want) << r.name;
      }
   }
}

TEST_F(VkrShaderKey, TheDynamicCBMaskIsKeptOnlyWithoutRobustBuffers2)
{
   // CB[2] is indexed through a TEMP register, which makes the access dynamic and sets bit 2,
   // hence the 0x4 expected below.
   const char *text = "FRAG DCL CB[2][0..3] DCL TEMP[0] DCL OUT[0], GENERIC[0] "
                      "0: MOV OUT[0], CB[2][TEMP[0].x+0] 1: END";
   // The mask is settled when the shader is created, from the device's features at that moment.
   // This shader must be made before the features are switched on, and the second one after.
   ShaderPtr without = Make(1, text);
   ASSERT_NE(without, nullptr);
   EXPECT_EQ(without->fig.dynamicCBMask, 0x4u);
   dev->ext.robustness2 = 1;
   dev->robustness2Features.robustBufferAccess2 = VK_TRUE;
   ShaderPtr with = Make(1, text);
   ASSERT_NE(with, nullptr);
   EXPECT_EQ(with->fig.dynamicCBMask, 0u);
}

TEST_F(VkrShaderKey, AHullShaderWithASignatureIsMarked)
{
   TARGIProgram *p = TARGIText_Parse("HULL SECTION HS_DECLS PROPERTY OUTPUT_CONTROL_POINT_COUNT 3 "
                                     "SECTION HS_CONTROL_POINT_PHASE DCL OUT[0] 0: END");
   // One parsed program serves both creations, so building a shader has to leave it usable. The
   // test still owns it and frees it after the second call. The two shaders differ only in whether
   // an SM4Program with a patch constant signature came along, which sets the mark but leaves the
   // program length the same.
   ASSERT_NE(p, nullptr);
   SM4SignatureEntry patch[1] = {{2, 0, 0x3, 3, 0}};
   SM4Program sm4{};
   sm4.numPatchConstantSignature = 1;
   sm4.patchConstantSignature = patch;
   ShaderPtr with(VKR_Shader_CreateFromTARGI(dev.get(), 3, 1, p, &sm4));
   ShaderPtr without(VKR_Shader_CreateFromTARGI(dev.get(), 3, 2, p, nullptr));
   TARGIEmit_FreeProgram(p);
   ASSERT_TRUE(with != nullptr && without != nullptr);
   EXPECT_EQ(with->fig.hsWithSignature, 1);
   EXPECT_EQ(without->fig.hsWithSignature, 0);
   EXPECT_EQ(with->programLength, without->programLength);
}

TEST_F(VkrShaderKey, ReleasingNothingDoesNothingAndBadTextGivesNoShader)
{
   // A null shader has to be accepted together with a null device. The creations that follow must
   // answer null instead of stopping: first for an unknown opcode, then for a VERT program asked
   // for as a FRAG one, and last for type 6, one past the stage numbers used here (0 to 5).
   VKR_Shader_Release(nullptr, nullptr);
   EXPECT_EQ(VKR_Shader_CreateFromText(dev.get(), 0, 1, "VERT 0: FOO TEMP[0]"), nullptr);
   // A program of another type than asked for.
   EXPECT_EQ(VKR_Shader_CreateFromText(dev.get(), 1, 1, "VERT DCL OUT[0], POSITION 0: END"), nullptr);
   EXPECT_EQ(VKR_Shader_CreateFromText(dev.get(), 6, 1, "VERT DCL OUT[0], POSITION 0: END"), nullptr);
}

// ------------------------------------------------------------ fillers

// Views and surfaces for the resource step.
struct Views {
   // Backing store for the pointer tables: a test points views at surfaces and table entries at
   // views inside the same object. Copying a filled Views would leave the copy's tables pointing
   // into the original. A null entry means nothing is bound at that slot.
   VKRSurface surfaces[8]{};
   VKRResourceView views[8]{};
   // 128 entries match the four 32-bit words of the key's resource masks, so slot 40 lands in word
   // 1, bit 8.
   VKRResourceView *table[128]{};
   VKRResourceView *uavs[64]{};
};

// One declaration per register (the text's ranges declare inputs and outputs
// as one register).
std::string Decls(const char *file, uint32_t n)
{
   // The text starts with a space so that it can be appended straight to a program header:
   // Decls("OUT", 2) gives " DCL OUT[0] DCL OUT[1]". With n at 0 it is empty.
   std::string t;
   for (uint32_t i = 0; i < n; i++) {
      t += std::string(" DCL ") + file + "[" + std::to_string(i) + "]";
   }
   return t;
}

std::string ManyInputs(uint32_t n)
{
   std::string t = "VERT";
   for (uint32_t i = 0; i < n; i++) {
      t += " DCL IN[" + std::to_string(i) + "]";
   }
   return t + " DCL OUT[0], POSITION 0: END";
}

TEST_F(VkrShaderKey, ABlitVertexShaderWithThirtyTwoInputsBindsThemAll)
{
   ShaderPtr vs = Make(0, ManyInputs(32));
   ASSERT_NE(vs, nullptr);
   VKRShaderKey key;
   // Filling the key with ones first shows whether the filler writes the fields it is responsible
   // for. A field it skipped would keep 0xFF bytes, where a zeroed key could hide the omission.
   memset(&key, 0xFF, sizeof key);
   VKR_ShaderKey_FillBlitVS(dev.get(), vs.get(), &key);
   // Thirty-two inputs is the edge case of building the mask, because shifting a 32-bit one by 32
   // is undefined in C++. The full mask has to come out regardless.
   EXPECT_EQ(key.spirv.enabledAttribMask, 0xFFFFFFFFu);
   ShaderPtr four = Make(0, ManyInputs(4));
   // The same key is filled again without being cleared. The 28 attribute bits and register types
   // left from the wider shader must go, leaving 0xF and types in the first four registers only.
   VKR_ShaderKey_FillBlitVS(dev.get(), four.get(), &key);
   EXPECT_EQ(key.spirv.enabledAttribMask, 0xFu);
   for (uint32_t i = 0; i < 32; i++) {
      EXPECT_EQ(key.spirv.registerTypes[i], i < 4 ? SPIRV_REG_FLOAT : 0) << i;
   }
}

std::string ConstVS(uint32_t n, const char *file = "CONST")
{
   // Declares registers 0 to n-1, so ConstVS(48) reads CONST[0..47]. n must be at least 1, as 0
   // would wrap to a huge upper bound.
   return "VERT DCL " + std::string(file) + "[0.." + std::to_string(n - 1) +
          "] DCL OUT[0], POSITION 0: END";
}
std::string ConstPS(uint32_t n, const char *file = "CONST")
{
   return "FRAG DCL " + std::string(file) + "[0.." + std::to_string(n - 1) +
          "] DCL OUT[0], GENERIC[0] 0: END";
}

TEST_F(VkrShaderKey, PushConstantPlacementAgainstTheBudget)
{
   // One shader placed in turn, with the result expected in its key. The mask has one bit for each
   // constant file, bit 0 for CONST and bit 3 for CONSTINT. Offset and size are in bytes, 16 to a
   // register, and all three are zero when nothing is pushed.
   struct Step {
      uint32_t type;
      std::string text;
      uint8_t mask;
      uint16_t offset;
      uint16_t size;
   };
   struct Case {
      const char *name;
      uint32_t budget;
      std::vector<Step> steps;
   } const cases[] = {
      {"1024: VS 48 CONST pushed, PS 32 CONST not, a smaller INT group still fits",
       1024,
       {{0, ConstVS(48), 0x1, 0, 768},
        {1, "FRAG DCL CONST[0..31] DCL CONSTINT[0..3] DCL OUT[0], GENERIC[0] 0: END", 0x8, 768, 64},
        {1, ConstPS(8), 0x1, 832, 128}}},
      {"128: 8 fit, then 1 more, then none", 128,
       {{0, ConstVS(7), 0x1, 0, 112}, {1, ConstPS(1), 0x1, 112, 16}, {1, ConstPS(1), 0, 0, 0}}},
      {"128: 9 CONST never fit", 128, {{0, ConstVS(9), 0, 0, 0}}},
   };
   for (const Case &c : cases) {
      dev->derived.pushConstantBudget = c.budget;
      // The budget lives across the steps of a case, as the stages of one draw share it. With 1024
      // bytes, 48 registers take 768. Another 32 would need 512 and reach 1280, so they stay out
      // and use up nothing. Four INT registers then fit at 768 and end at 832, and eight CONST
      // registers go there and end at 960. With 128 bytes, 112 and 16 fill the budget exactly and
      // a third group gets nothing.
      VKRKeyBudget budget{};
      for (const Step &s : c.steps) {
         ShaderPtr sh = Make(s.type, s.text);
         ASSERT_NE(sh, nullptr);
         // The key starts empty in each step while the budget carries on, so the values checked
         // belong to this shader alone.
         VKRShaderKey key{};
         VKR_ShaderKey_PlaceConstants(dev.get(), sh.get(), &budget, &key);
         EXPECT_EQ(key.spirv.pushConstantMask, s.mask) << c.name << " " << s.text;
         EXPECT_EQ(key.spirv.pushConstantOffset, s.offset) << c.name << " " << s.text;
         EXPECT_EQ(key.pushConstantSize, s.size) << c.name << " " << s.text;
      }
   }
}

TEST_F(VkrShaderKey, DynamicUniformBuffersWhileTheStagesFit)
{
   // With room for three dynamic buffers, the first shader's two fit. The second brings the total
   // to four, so its buffers are not dynamic, yet the budget still counts them and ends at 4
   // rather than staying at 2.
   dev->props.limits.maxDescriptorSetUniformBuffersDynamic = 3;
   ShaderPtr two = Make(1, "FRAG DCL CB[0][0..0] DCL CB[1][0..0] DCL OUT[0], GENERIC[0] 0: END");
   VKRKeyBudget budget{};
   VKRShaderKey key{};
   VKR_ShaderKey_PlaceConstants(dev.get(), two.get(), &budget, &key);
   EXPECT_EQ(key.dynamicUniformBuffers, 1);
   EXPECT_EQ(budget.uniformBuffers, 2u);
   // Clears the flag set by the first placement, so that the 0 expected below comes from the
   // second one.
   key = {};
   VKR_ShaderKey_PlaceConstants(dev.get(), two.get(), &budget, &key);
   EXPECT_EQ(key.dynamicUniformBuffers, 0);
   EXPECT_EQ(budget.uniformBuffers, 4u);
}

struct PSCase {
   const char *name;
   bool alphaToCoverage, dualSource;
   uint8_t classes[2];
   // Bit i stands for target i in both masks. The filler is expected to pass targetMask on as
   // srgbOutputMask and alphaOnly as alphaReplicateMask, cutting both to bit 0 for dual source
   // blending.
   uint8_t targetMask, alphaOnly;
   uint8_t want[2];
   uint8_t wantMask, wantAlphaOnly, wantDual;
};

TEST_F(VkrShaderKey, PixelKeyBlendCases)
{
   ShaderPtr ps = Make(1, "FRAG DCL OUT[0], GENERIC[0] DCL OUT[1], GENERIC[1] 0: END");
   const PSCase cases[] = {
      {"plain", false, false, {3, 2}, 0x3, 0x2, {3, 2}, 0x3, 0x2, 0},
      {"alpha-to-coverage, RT0 unbound", true, false, {0, 2}, 0x2, 0, {1, 2}, 0x2, 0, 0},
      {"alpha-to-coverage, RT0 bound", true, false, {3, 2}, 0x3, 0, {3, 2}, 0x3, 0, 0},
      {"dual source", false, true, {2, 0}, 0x3, 0x3, {2, 2}, 0x1, 0x1, 1},
      {"both: RT1 takes RT0 before the change", true, true, {0, 0}, 0x2, 0x2, {1, 0}, 0x0, 0x0, 1},
      {"a YCbCr target is float, a depth class none", false, false, {4, 5}, 0x3, 0, {1, 0}, 0x3, 0, 0},
   };
   // The order of the adjustments matters when both switches are on. Starting from classes {0, 0},
   // RT1 first takes RT0's 0 for dual source, and only then does alpha-to-coverage turn the empty
   // RT0 into 1, giving {1, 0}. The other order would give {1, 1}. Masks of 0x2 become 0 in that
   // row, because dual source keeps only bit 0. Classes 4 and 5 are mapped to 1 and 0 on the way
   // into the key.
   for (const PSCase &c : cases) {
      VKRKeyDrawState draw{};
      draw.alphaToCoverage = c.alphaToCoverage;
      draw.dualSource = c.dualSource;
      VKRKeyFramebuffer fb{};
      fb.classes[0] = c.classes[0];
      fb.classes[1] = c.classes[1];
      fb.targetMask = c.targetMask;
      fb.alphaOnlyMask = c.alphaOnly;
      fb.samples = 1;
      VKRKeyBudget budget{};
      VKRShaderKey key;
      memset(&key, 0xFF, sizeof key);
      VKR_ShaderKey_FillPS(dev.get(), ps.get(), nullptr, &draw, &fb, &budget, &key);
      EXPECT_EQ(key.spirv.registerTypes[0], c.want[0]) << c.name;
      EXPECT_EQ(key.spirv.registerTypes[1], c.want[1]) << c.name;
      EXPECT_EQ(key.spirv.srgbOutputMask, c.wantMask) << c.name;
      EXPECT_EQ(key.spirv.alphaReplicateMask, c.wantAlphaOnly) << c.name;
      EXPECT_EQ(key.spirv.dualSourceBlend, c.wantDual) << c.name;
   }
}

TEST_F(VkrShaderKey, PixelSampleCounts)
{
   ShaderPtr info = Make(1, "FRAG DCL OUT[0], GENERIC[0] 0: SAMPLE_INFO OUT[0], RASTERIZER[0] 1: END");
   ASSERT_NE(info, nullptr);
   // The shader has to be one that queries the rasterizer's sample info, otherwise the counts
   // checked below would not be exercised.
   ASSERT_TRUE(info->scan.rasterizerSampleInfo);
   struct Case {
      uint32_t fbSamples, rastSamples;
      uint8_t want;
   } const cases[] = {{1, 1, 1}, {4, 1, 4}, {1, 8, 8}, {2, 4, 4}};
   // The key takes the larger of the two counts: 4 and 1 give 4, 1 and 8 give 8. The last row, 2
   // and 4, shows that a multisampled framebuffer does not win merely by being above 1. The sample
   // position count stays 1 throughout.
   for (const Case &c : cases) {
      VKRKeyDrawState draw{};
      draw.rasterizerSamples = c.rastSamples;
      VKRKeyFramebuffer fb{};
      fb.samples = c.fbSamples;
      VKRKeyBudget budget{};
      VKRShaderKey key{};
      VKR_ShaderKey_FillPS(dev.get(), info.get(), nullptr, &draw, &fb, &budget, &key);
      EXPECT_EQ(key.spirv.rasterizerSampleCount, c.want) << c.fbSamples << "/" << c.rastSamples;
      EXPECT_EQ(key.spirv.samplePositionCount, 1);
   }
}

TEST_F(VkrShaderKey, HullFittingCountsAndTheWorkaround)
{
   // The control point registers come from the hull text and the patch constant registers only
   // from the domain text, so FillHS needs both shaders to see whether they fit together.
   auto hsText = [](uint32_t controlPoints) {
      return "HULL SECTION HS_DECLS PROPERTY OUTPUT_CONTROL_POINT_COUNT 3 "
             "SECTION HS_CONTROL_POINT_PHASE" + Decls("OUT", controlPoints) + " 0: END";
   };
   auto dsText = [](uint32_t patch, bool high) {
      std::string t = "DOMA PROPERTY TESS_DOMAIN TRI" + Decls("INPUT_PATCH_CONSTANT", patch);
      // Makes the domain shader declare control point register 31, the one that the workaround
      // mask 0x80000000 names.
      if (high) {
         t += " DCL INPUT_CONTROL_POINT[3][31]";
      }
      return t + " DCL OUT[0], POSITION 0: END";
   };
   // The limits are in components, four to a register. 28 control point and 4 patch registers make
   // exactly 32, so the patch registers start at location 28. With 29 they make 33 and the base
   // stays 0. At 120 components there are only 30 registers per patch, and register 31 then
   // appears in the workaround mask; at 128 it does not.
   struct Case {
      const char *name;
      uint32_t perPatch, evalIn;
      uint32_t controlPoints, patch;
      bool dsHigh;
      uint8_t wantFitting;
      uint32_t wantWorkaround;
   } const cases[] = {
      {"28 + 4 fit 128/128", 128, 128, 28, 4, false, 28, 0},
      {"29 + 4 do not", 128, 128, 29, 4, false, 0, 0},
      {"120/128, DS reads 31, m leaves registers free", 120, 128, 8, 4, true, 0, 0x80000000u},
      {"128/128, DS reads 31: no workaround", 128, 128, 8, 4, true, 0, 0},
   };
   for (const Case &c : cases) {
      dev->props.limits.maxTessellationControlPerPatchOutputComponents = c.perPatch;
      dev->props.limits.maxTessellationEvaluationInputComponents = c.evalIn;
      ShaderPtr hs = Make(3, hsText(c.controlPoints));
      ShaderPtr ds = Make(4, dsText(c.patch, c.dsHigh));
      ASSERT_TRUE(hs != nullptr && ds != nullptr) << c.name;
      VKRKeyDrawState draw{};
      VKRKeyBudget budget{};
      VKRShaderKey key{};
      VKR_ShaderKey_FillHS(dev.get(), hs.get(), ds.get(), nullptr, &draw, &budget, &key);
      EXPECT_EQ(key.spirv.patchRegisterCount, c.patch) << c.name;
      EXPECT_EQ(key.spirv.perControlPointPatchMask, c.wantWorkaround) << c.name;
      // The mask of written registers is compared only where the domain shader leaves register 31
      // alone. It holds one bit per control point register whether or not the patch registers fit,
      // so the row with 29 still expects 29 bits beside a base of 0.
      if (c.wantWorkaround == 0 && !c.dsHigh) {
         EXPECT_EQ(key.spirv.patchLocationBase, c.wantFitting) << c.name;
         EXPECT_EQ(key.spirv.registerMask, (1ull << c.controlPoints) - 1) << c.name;
      } else {
         EXPECT_EQ(key.spirv.patchLocationBase, c.wantFitting) << c.name;
      }
   }
}

TEST_F(VkrShaderKey, ExtraConstantsLayout)
{
   struct Case {
      uint16_t dyn;
      uint32_t uav3D, lod;
      uint64_t partial;
      // Offsets of parts 0 to 2 in four-component registers, -1 for an absent part, then the total
      // size from selector 3. In the row with LOD count 1, that part takes (1 + 3) / 4 = 1
      // register at 0. The 3D UAV part follows at 1 with one register for each of the three,
      // making 4, although only slot 2 is partial.
      int32_t want[4];
   } const cases[] = {
      {0, 0, 0, 0, {-1, -1, -1, 0}},
      {0x1, 0, 0, 0, {0, -1, -1, 1}},           // (0 + 4) / 4
      {0x8000, 0, 0, 0, {0, -1, -1, 4}},        // (15 + 4) / 4
      {0x10, 2, 5, 0, {0, 2, -1, 4}},           // (4 + 4) / 4 = 2, (5 + 3) / 4 = 2
      {0, 3, 1, 0x4, {-1, 0, 1, 4}},            // the part reserves every 3D UAV
      {0, 3, 0, 0, {-1, -1, -1, 0}},            // no partial 3D UAV bound: no part
   };
   for (const Case &c : cases) {
      for (uint32_t which = 0; which < 4; which++) {
         EXPECT_EQ(VKR_Shader_ExtraConstantsOffset(c.dyn, c.uav3D, c.lod, c.partial, which), c.want[which])
            << c.dyn << " " << c.lod << " " << which;
      }
   }
}

TEST_F(VkrShaderKey, ExtraConstantsSelectorFourStops)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // Selectors 0 to 2 name a part and 3 the total, so 4 is the first value out of range and has to
   // stop the process.
   EXPECT_DEATH(VKR_Shader_ExtraConstantsOffset(1, 0, 0, 0, 4), "NOT_IMPLEMENTED");
}

TEST_F(VkrShaderKey, WhenTheVariantOffsetsAreConsulted)
{
   // 15 guest CBs on a 15-slot stage: the block has no slot.
   std::string full = "FRAG";
   // Occupies slots 0 to 14, all that the device record allows a stage. The extra block goes in
   // the slot after the highest guest CB, which would be 15 here and does not exist.
   for (uint32_t i = 0; i < 15; i++) {
      full += " DCL CB[" + std::to_string(i) + "][0..0]";
   }
   full += " DCL TEMP[0] DCL OUT[0], GENERIC[0] 0: MOV OUT[0], CB[3][TEMP[0].x+0] 1: END";
   const char *room = "FRAG DCL CB[3][0..3] DCL TEMP[0] DCL OUT[0], GENERIC[0] "
                      "0: MOV OUT[0], CB[3][TEMP[0].x+0] 1: END";
   struct Case {
      const char *name;
      std::string text;
      uint32_t budget;
      // The offset of the block's first part, or -1 when the block could go nowhere. The slot is
      // 0xFF when the block uses no uniform buffer, which covers both a pushed block and one
      // without a place.
      int32_t want;
      uint8_t wantSlot;
   } const cases[] = {
      {"room for a uniform buffer", room, 0, 0, 4},
      {"pushed", room, 128, 0, 0xFF},
      {"no slot and not pushed", full, 0, -1, 0xFF},
      {"no slot but pushed", full, 128, 0, 0xFF},
   };
   for (const Case &c : cases) {
      dev->derived.pushConstantBudget = c.budget;
      ShaderPtr ps = Make(1, c.text);
      ASSERT_NE(ps, nullptr);
      VKRShaderVariant v{};
      // The variant borrows the shader that ps owns, so ps has to stay alive while the layout and
      // offsets are worked out.
      v.shader = ps.get();
      VKRKeyBudget budget{};
      VKRShaderKey key{};
      VKR_ShaderKey_PlaceConstants(dev.get(), ps.get(), &budget, &v.key);
      (void)key;
      // The dynamic CB is slot 3, so the block needs (3 + 4) / 4 = 1 register. That is 16 bytes,
      // which the 128-byte budget takes and a budget of 0 leaves to a uniform buffer.
      EXPECT_EQ(v.key.spirv.extraConstantCount, 1) << c.name;
      // The capture must start before the layout is filled and the offsets are asked for, so that
      // a warning from any of these calls is seen. A new capture per case keeps an earlier case's
      // warning from counting again.
      LogCapture log;
      VKR_ShaderVariant_FillLayout(dev.get(), &v);
      EXPECT_EQ(v.extraSlot, c.wantSlot) << c.name;
      EXPECT_EQ(VKR_ShaderVariant_ExtraConstantsOffset(dev.get(), &v, 0), c.want) << c.name;
      EXPECT_EQ(VKR_ShaderVariant_ExtraConstantsOffset(dev.get(), &v, 1), -1) << c.name;
      const bool warned = log.Contains("15 const buffers in use, no space for extra constants");
      EXPECT_EQ(warned, c.want == -1) << c.name;
   }
}

TEST_F(VkrShaderKey, InterfaceComparisonAndPointSprites)
{
   // The two interfaces are lined up by register number: the vertex shader writes 1 as GENERIC, 2
   // as PSIZE and 3 as GENERIC with another index, and has no register 4. The pixel shader reads 1
   // to 4 as GENERIC, the last with only two components.
   ShaderPtr vs = Make(0, "VERT DCL OUT[0], POSITION DCL OUT[1], GENERIC[0] DCL OUT[2].x, PSIZE "
                          "DCL OUT[3], GENERIC[5] 0: END");
   ShaderPtr ps = Make(1, "FRAG DCL IN[1], GENERIC[0], PERSPECTIVE DCL IN[2], GENERIC[1], PERSPECTIVE "
                          "DCL IN[3], GENERIC[2], PERSPECTIVE DCL IN[4].xy, GENERIC[3], PERSPECTIVE "
                          "DCL OUT[0], GENERIC[0] 0: END");
   ShaderPtr gs2 = Make(2, "GEOM PROPERTY GS_INPUT_PRIMITIVE TRIANGLE PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0 "
                           "PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_1 "
                           "PROPERTY GS_MAX_OUTPUT_VERTICES 1 DCL OUT[0], POSITION "
                           "0: EMIT_STREAM STREAM[0] 1: EMIT_STREAM STREAM[1] 2: END");
   ShaderPtr gsPoints = Make(2, "GEOM PROPERTY GS_INPUT_PRIMITIVE TRIANGLE PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0 "
                                "PROPERTY GS_MAX_OUTPUT_VERTICES 1 DCL OUT[0], POSITION 0: END");
   ASSERT_TRUE(vs && ps && gs2 && gsPoints);
   VKRKeyFramebuffer fb{};
   fb.samples = 1;
   // Each call starts with an empty budget and key, so that the results depend only on the
   // previous stage and the draw state handed in.
   auto fill = [&](const VKRShader *prev, const VKRKeyDrawState &draw) {
      VKRKeyBudget budget{};
      VKRShaderKey key{};
      VKR_ShaderKey_FillPS(dev.get(), ps.get(), prev, &draw, &fb, &budget, &key);
      return key;
   };
   VKRKeyDrawState draw{};
   draw.topology = 1;
   draw.fillMode = 3;
   // inputDisableMask has four bits per register, one for each component. Register 2 gives 0xF
   // shifted by 8, or 0xF00. Register 4 declares only x and y, so it gives 0x3 shifted by 16, or
   // 0x30000. Together they make 0x30F00.
   VKRShaderKey key = fill(vs.get(), draw);
   // Register 2 is GENERIC in the PS but PSIZE in the VS: replaced; register 4
   // has no writer: replaced; 1 and 3 are GENERIC on both sides (the index
   // does not count).
   EXPECT_EQ(key.spirv.inputDisableMask[0], 0x30F00u);
   EXPECT_EQ(key.spirv.registerMask, 0u);
   // No comparison with a two-stream GS.
   key = fill(gs2.get(), draw);
   // This geometry shader writes none of the inputs 1 to 4, so a comparison would have disabled
   // them. Zero shows that it was skipped.
   EXPECT_EQ(key.spirv.inputDisableMask[0], 0u);

   // Whether points reach the rasterizer depends on the last geometry stage first, then on the
   // topology, then on the fill mode. POINT fill turns only triangles into points, so the line
   // topologies 3 and 8 get no sprites even with fill mode 1.
   struct Sprite {
      const char *name;
      const VKRShader *prev;
      uint32_t topology, fillMode;
      bool sprites;
   } const sprites[] = {
      {"GS points", gsPoints.get(), 1, 3, true},
      {"point list", vs.get(), 2, 3, true},
      {"POINT fill of a triangle list", vs.get(), 1, 1, true},
      {"POINT fill of a line list", vs.get(), 3, 1, false},
      {"POINT fill of a line strip with adjacency", vs.get(), 8, 1, false},
      {"solid triangles", vs.get(), 1, 3, false},
   };
   for (const Sprite &s : sprites) {
      draw.pointSprite = true;
      draw.topology = s.topology;
      draw.fillMode = s.fillMode;
      key = fill(s.prev, draw);
      // 0x1E is registers 1 to 4, the GENERIC inputs of the pixel shader. For sprites their vertex
      // values are replaced whole, so the disable mask is four full groups, 0xFFFF0, including z
      // and w of register 4, which the shader does not declare.
      EXPECT_EQ(key.spirv.registerMask, s.sprites ? 0x1Eu : 0u) << s.name;
      if (s.sprites) {
         EXPECT_EQ(key.spirv.inputDisableMask[0], 0xFFFF0u) << s.name;
      }
   }
}

TEST_F(VkrShaderKey, ResourceAndUavRows)
{
   ShaderPtr ps = Make(1, "FRAG DCL RES[0], TYPED, 2D, FLOAT DCL RES[1], TYPED, 2DMS, FLOAT "
                          "DCL RES[2], TYPED, 2DARRAY, FLOAT DCL RES[3], TYPED, BUFFER, FLOAT "
                          "DCL RES[4], TYPED, 2D, FLOAT DCL RES[6], TYPED, 2D, FLOAT "
                          "DCL UAV[1], RAW DCL UAV[2], TYPED, 3D, FLOAT DCL UAV[5], TYPED, 2D, FLOAT "
                          "DCL UAV[63], RAW DCL TEMP[0] DCL OUT[0], GENERIC[0] "
                          "0: ATOMIC_IADD UAV[1].x, TEMP[0].x, TEMP[0].x "
                          "1: IMM_ATOMIC_ALLOC TEMP[0].x, UAV[63] "
                          "2: STORE_UAV_TYPED UAV[2].xyzw, TEMP[0], TEMP[0] "
                          "3: STORE_UAV_TYPED UAV[5].xyzw, TEMP[0], TEMP[0] 4: END");
   ASSERT_NE(ps, nullptr);
   Views v;
   // Slot 1 is the multisampled one. The sample count and the centred flag are separate properties
   // and go to separate masks, msMask and samplePosZeroMask.
   v.surfaces[1].numSamples = 4;
   v.surfaces[1].centeredSamples = 1;
   v.surfaces[4].minLod = 2.0f;
   v.surfaces[6].minLod = 2.0f;
   for (uint32_t i = 0; i < 7; i++) {
      v.views[i].surface = &v.surfaces[i];
      v.views[i].viewType = VK_IMAGE_VIEW_TYPE_2D;
      v.table[i] = &v.views[i];
   }
   v.views[2].viewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
   v.views[3].viewType = VKR_VIEW_TYPE_BUFFER;
   v.surfaces[3].numSamples = 4;  // ignored on a buffer view
   v.views[4].firstMip = 1;       // 2.0 > 1: clamped
   v.views[6].firstMip = 2;       // 2.0 > 2 fails: not clamped
   v.table[5] = &v.views[5];      // slot 5 is not declared
   // The draw's UAVs start at slot 1.
   VKRSurface surf3D{};
   VKRResourceView raw{}, vol{}, counter{};
   raw.viewType = VKR_VIEW_TYPE_BUFFER;
   // The formats 42 and 43 only mark which view was read: they must turn up in uavFormats at slots
   // 1 and 63.
   raw.format = 42;
   vol.viewType = VK_IMAGE_VIEW_TYPE_3D;
   vol.format = 2;
   vol.partial3D = true;
   vol.surface = &surf3D;
   counter.viewType = VKR_VIEW_TYPE_BUFFER;
   counter.format = 43;
   // An invented non-null handle, enough to say that the view has a counter. Nothing here passes
   // it to Vulkan.
   counter.counterBuffer = reinterpret_cast<VkBuffer>(uintptr_t(0x10));
   // The table is relative to the first UAV slot given to the filler, so entry i belongs to slot i
   // + 1 here. Entry 4, for the declared slot 5, stays null.
   v.uavs[0] = &raw;      // slot 1
   v.uavs[1] = &vol;      // slot 2
   v.uavs[62] = &counter; // slot 63
   VKRShaderKey key;
   memset(&key, 0xFF, sizeof key);
   key = {};
   VKR_ShaderKey_FillResources(ps.get(), v.table, v.uavs, 1, &key);
   const SPIRVVariantKey &k = key.spirv;
   // 0x5F is slots 0 to 4 and 6. Slot 5 has a view but no declaration, so it must not appear, or
   // keys would differ over bindings the shader cannot read.
   EXPECT_EQ(k.resourceBoundMask[0], 0x5Fu);
   EXPECT_EQ(k.msMask[0], 0x2u);
   EXPECT_EQ(k.samplePosZeroMask[0], 0x2u);
   EXPECT_EQ(k.arrayMask[0], 0x4u);
   EXPECT_EQ(k.minLodMask[0], 0x10u);
   // Slot 5 is declared and written by the shader but has no view, so its bit is missing here and
   // its format stays 0 below.
   EXPECT_EQ(k.uavMask, (1ull << 1) | (1ull << 2) | (1ull << 63));
   EXPECT_EQ(k.bufferUavMask, (1ull << 1) | (1ull << 63));
   EXPECT_EQ(k.uavSliceMask, 1ull << 2);
   EXPECT_EQ(k.counterUavMask, 1ull << 63);
   EXPECT_EQ(k.uavFormats[1], 42);
   EXPECT_EQ(k.uavFormats[5], 0);
   EXPECT_EQ(k.uavFormats[63], 43);
   // No capture UAV is marked by -1, because 0 would name slot 0.
   EXPECT_EQ(k.captureUav, -1);

   // Slots below the first UAV slot and past the 64 entries have no view.
   struct Case {
      uint32_t first;
      uint64_t want;
   } const cases[] = {{2, (1ull << 2) | (1ull << 5) | (1ull << 63)},
                      {5, (1ull << 5) | (1ull << 63)},
                      {63, 1ull << 63},
                      {64, 0},
                      {0xFFFFFFFFu, 0}};
   // With a view in all 64 entries, a missing bit can only come from the slot arithmetic. From
   // first slot 2, slots 2, 5 and 63 read entries 0, 3 and 61, and slot 1 lies below the start.
   // For 0xFFFFFFFF an unsigned subtraction alone would wrap, turning slot 1 into entry 2, so the
   // filler has to rule out slots below the first.
   for (uint32_t i = 0; i < 64; i++) {
      v.uavs[i] = &vol;
   }
   for (const Case &c : cases) {
      key = {};
      VKR_ShaderKey_FillResources(ps.get(), v.table, v.uavs, c.first, &key);
      EXPECT_EQ(key.spirv.uavMask, c.want) << c.first;
   }
}

// The compare of a key's resource masks with the views bound now answers as
// a key filled from those views would: each row changes one slot's view (or
// a stray bit of the key) after the key was filled from the first views.
TEST_F(VkrShaderKey, ResourcesAsKeyedAnswersAsAKeyFilledFromTheViews)
{
   // Slots past the first word of the masks, and none there.
   const char *const kDecls =
      "FRAG DCL RES[0], TYPED, 2D, FLOAT DCL RES[1], TYPED, 2DMS, FLOAT "
      "DCL RES[2], TYPED, 2DARRAY, FLOAT DCL RES[3], TYPED, BUFFER, FLOAT "
      "DCL RES[4], TYPED, 2D, FLOAT ";
   ShaderPtr wide =
      Make(1, std::string(kDecls) + "DCL RES[40], TYPED, 2D, FLOAT DCL OUT[0], GENERIC[0] 0: END");
   ShaderPtr narrow = Make(1, std::string(kDecls) + "DCL OUT[0], GENERIC[0] 0: END");
   ASSERT_NE(wide, nullptr);
   ASSERT_NE(narrow, nullptr);
   for (const VKRShader *ps : {wide.get(), narrow.get()}) {
      // The count is the highest slot plus one: 41 for the wide shader and 5 for the narrow one.
      // Both run the same rows, and slots 5, 40 and 41 lie beyond what the narrow shader looks at.
      const uint32_t declared = ps->fig.resourceCount;
      SCOPED_TRACE(declared);
      Views v;
      v.surfaces[1].numSamples = 4;
      v.surfaces[4].minLod = 2.0f;
      for (uint32_t i = 0; i < 5; i++) {
         v.views[i].surface = &v.surfaces[i];
         v.views[i].viewType = VK_IMAGE_VIEW_TYPE_2D;
         v.table[i] = &v.views[i];
      }
      v.views[2].viewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
      v.views[3].viewType = VKR_VIEW_TYPE_BUFFER;
      v.views[4].firstMip = 1; // clamped by the surface's 2.0
      v.table[40] = &v.views[0];
      VKRShaderKey key{};
      VKR_ShaderKey_FillResources(ps, v.table, nullptr, 0, &key);
      // The key must agree with the views it was filled from. If it did not, the rows that expect
      // a difference would pass for the wrong reason.
      ASSERT_TRUE(VKR_ShaderKey_ResourcesAsKeyed(ps, v.table, key.spirv));

      // Views to swap in: alike to slot 0's, and each unlike it in one way.
      VKRSurface plain{}, ms{}, centered{}, lod{};
      ms.numSamples = 4;
      centered.numSamples = 4;
      centered.centeredSamples = 1;
      lod.minLod = 0.5f;
      VKRResourceView alike{}, onMs{}, onCentered{}, array{}, plane{}, clamped{}, buffer{};
      // Gives these four the same plain 2D base. The changes further down must come after this
      // loop, which would otherwise overwrite the view types of array and buffer.
      for (VKRResourceView *w : {&alike, &array, &plane, &buffer}) {
         w->surface = &plain;
         w->viewType = VK_IMAGE_VIEW_TYPE_2D;
      }
      onMs.surface = &ms;
      onCentered.surface = &centered;
      clamped.surface = &lod;
      onMs.viewType = onCentered.viewType = clamped.viewType = VK_IMAGE_VIEW_TYPE_2D;
      array.viewType = VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
      plane.planeView = true;
      buffer.viewType = VKR_VIEW_TYPE_BUFFER;
      // Copied once the buffer type is set, so that only the surface differs. A buffer view
      // ignores its surface's sample count, and the key must therefore still match.
      VKRResourceView msBuffer = buffer;
      msBuffer.surface = &ms;
      struct Row {
         const char *what;
         uint32_t slot;
         VKRResourceView *view;
         // The answer when the slot lies below the declared count. The masks keep a bit per
         // property and not its value, so a surface clamped at 0.5 in slot 4 matches a key filled
         // from one clamped at 2.0.
         bool same;
      } const rows[] = {
         {"another plain 2D view", 0, &alike, true},
         {"no view", 0, nullptr, false},
         {"a multisampled surface", 0, &onMs, false},
         {"centred samples", 1, &onCentered, false},
         {"multisampled alike", 1, &onMs, true},
         {"an array view", 0, &array, false},
         {"a plane view", 0, &plane, false},
         {"a clamped mip", 0, &clamped, false},
         {"a clamped mip where the key has one", 4, &clamped, true},
         {"an unclamped mip where the key has one", 4, &alike, false},
         {"a buffer view of a multisampled surface", 3, &msBuffer, true},
         {"no view at the second word", 40, nullptr, false},
         {"an array view at the second word", 40, &array, false},
         {"another view at an undeclared slot", 5, &onMs, true},
         {"a view past the declared slots", 41, &array, true},
      };
      for (const Row &r : rows) {
         // The old view is kept and put back at the end of the row, so that a row differs from the
         // keyed state in one slot only.
         VKRResourceView *was = v.table[r.slot];
         v.table[r.slot] = r.view;
         VKRShaderKey fresh{};
         VKR_ShaderKey_FillResources(ps, v.table, nullptr, 0, &fresh);
         // Past the declared slots a view changes nothing.
         const bool same = r.same || r.slot >= declared;
         EXPECT_EQ(VKR_ShaderKey_ResourcesAsKeyed(ps, v.table, key.spirv), same) << r.what;
         // Checks the quick comparison against a second key filled from the same views. The second
         // memcmp covers one run of bytes from samplePosZeroMask to the end of minLodMask, so it
         // relies on the member order of SPIRVVariantKey: a member placed between them would be
         // compared too, and a mask moved outside would not.
         EXPECT_EQ(memcmp(fresh.spirv.resourceBoundMask, key.spirv.resourceBoundMask,
                          sizeof key.spirv.resourceBoundMask) == 0 &&
                      memcmp(fresh.spirv.samplePosZeroMask, key.spirv.samplePosZeroMask,
                             offsetof(SPIRVVariantKey, minLodMask) + sizeof key.spirv.minLodMask -
                                offsetof(SPIRVVariantKey, samplePosZeroMask)) == 0,
                   same)
            << r.what << " (a fresh key)";
         v.table[r.slot] = was;
      }
      // A bit the views would not set, in each mask and word.
      for (uint32_t m = 0; m < 6; m++) {
         for (uint32_t w = 0; w < 4; w++) {
            SPIRVVariantKey stray = key.spirv;
            uint32_t *masks[] = {stray.resourceBoundMask, stray.samplePosZeroMask, stray.msMask,
                                 stray.arrayMask, stray.unormAsUintMask, stray.minLodMask};
            // Flips bit 30 of one word, which is slot 30, 62, 94 or 126. Neither shader declares
            // those slots, so the key has 0 there. The comparison has to look at all four words of
            // each mask, even beyond the declared count.
            masks[m][w] ^= 1u << 30;
            EXPECT_FALSE(VKR_ShaderKey_ResourcesAsKeyed(ps, v.table, stray))
               << "mask " << m << ", word " << w;
         }
      }
   }
}

TEST_F(VkrShaderKey, FillersLeaveEveryUnnamedByteZero)
{
   ShaderPtr vs = Make(0, "VERT DCL IN[0] DCL IN[1] DCL CONST[0..3] DCL OUT[0], POSITION 0: END");
   ShaderPtr ps = Make(1, "FRAG DCL IN[1], GENERIC[0], PERSPECTIVE DCL RES[0], TYPED, 2D, FLOAT "
                          "DCL OUT[0], GENERIC[0] 0: END");
   ShaderPtr cs = Make(5, "COMP DCL UAV[0], RAW 0: END");
   ASSERT_TRUE(vs && ps && cs);
   VKRKeyDrawState draw{};
   draw.topology = 1;
   draw.fillMode = 3;
   VKRKeyVertexInput in{};
   in.classes[0] = 1;
   in.classes[1] = 2;
   // Input 5 is given a class and appears in both masks: 0x23 is slots 0, 1 and 5, and 0x22 is
   // slots 1 and 5. The shader declares only inputs 0 and 1, so the key must end up with 0x3 and
   // 0x2.
   in.classes[5] = 3;  // not read by the shader
   in.boundMask = 0x23;
   in.alphaOneMask = 0x22;
   VKRKeyFramebuffer fb{};
   fb.classes[0] = 1;
   fb.samples = 1;
   // Runs one filler over a key of zeros and one of ones and compares the raw bytes, padding
   // included. A byte that the filler leaves alone shows up as 0x00 against 0xFF. Without this,
   // equal draw states could give keys that differ bytewise.
   auto check = [&](const char *name, auto fill) {
      VKRShaderKey a{}, b;
      memset(&a, 0, sizeof a);
      memset(&b, 0xFF, sizeof b);
      fill(&a);
      fill(&b);
      EXPECT_EQ(memcmp(&a, &b, sizeof a), 0) << name;
   };
   check("VS", [&](VKRShaderKey *k) {
      // The budget has to be new for each call, since check runs the filler twice. With a shared
      // one the first run would push 64 bytes at offset 0 and the second would be placed at 64,
      // and the keys would differ for a reason unrelated to leftover bytes.
      VKRKeyBudget budget{};
      VKR_ShaderKey_FillVS(dev.get(), vs.get(), ps.get(), &draw, &in, 1, &budget, -1, nullptr, k);
   });
   check("PS", [&](VKRShaderKey *k) {
      VKRKeyBudget budget{};
      VKR_ShaderKey_FillPS(dev.get(), ps.get(), vs.get(), &draw, &fb, &budget, k);
   });
   check("CS", [&](VKRShaderKey *k) { VKR_ShaderKey_FillCS(dev.get(), cs.get(), nullptr, nullptr, k); });
   check("blit VS", [&](VKRShaderKey *k) { VKR_ShaderKey_FillBlitVS(dev.get(), vs.get(), k); });
   check("blit PS", [&](VKRShaderKey *k) { VKR_ShaderKey_FillBlitPS(dev.get(), ps.get(), k); });
   check("patch HS", [&](VKRShaderKey *k) { VKR_ShaderKey_FillPatchHS(k); });
   check("patch DS", [&](VKRShaderKey *k) { VKR_ShaderKey_FillPatchDS(k); });

   VKRKeyBudget budget{};
   VKRShaderKey key;
   memset(&key, 0xFF, sizeof key);
   VKR_ShaderKey_FillVS(dev.get(), vs.get(), ps.get(), &draw, &in, 1, &budget, -1, nullptr, &key);
   EXPECT_EQ(key.spirv.registerTypes[0], 1);
   EXPECT_EQ(key.spirv.registerTypes[1], 2);
   EXPECT_EQ(key.spirv.registerTypes[5], 0);
   EXPECT_EQ(key.spirv.enabledAttribMask, 0x3u);
   EXPECT_EQ(key.spirv.attribWOneMask, 0x2u);
   EXPECT_EQ(key.spirv.pointSizeMode, 1);
   EXPECT_EQ(key.spirv.pushConstantMask, 0x1);
   // CONST[0..3] is four registers of 16 bytes, which fits the 128-byte budget and is pushed.
   EXPECT_EQ(key.pushConstantSize, 64);
   EXPECT_EQ(key.spirv.linkage, nullptr);
}

TEST_F(VkrShaderKey, VertexReservedUavStreamOutputAndFetch)
{
   ShaderPtr vs = Make(0, "VERT DCL IN[0] DCL IN[3] DCL OUT[0], POSITION 0: END");
   ShaderPtr ps = Make(1, "FRAG DCL OUT[0], GENERIC[0] 0: END");
   ShaderPtr gs = Make(2, "GEOM PROPERTY GS_INPUT_PRIMITIVE TRIANGLE PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0 "
                          "PROPERTY GS_MAX_OUTPUT_VERTICES 1 DCL OUT[0], POSITION 0: END");
   ASSERT_TRUE(vs && ps && gs);
   // The key holds this very pointer and not a copy, as the check for the same address shows, so
   // the linkage must outlive the key's use. The checks in between are all EXPECTs, which do not
   // return early, so the delete at the end is reached.
   auto *so = new SPIRVStreamOutLinkage{};
   so->entryCount = 3;
   VKRKeyDrawState draw{};
   draw.streamOutput = so;
   VKRKeyVertexInput in{};
   VKRKeyFetch fetch{};
   fetch.count = 2;
   fetch.registers[0] = 0;
   // Each attribute names a vertex buffer slot, which the key stores as a position in slotTable.
   // Slot 20 is found at position 1. Slot 9 is not in the table {7, 20} and becomes 8, the value
   // for no match.
   fetch.registers[1] = 3;
   fetch.slots[0] = 20;
   fetch.slots[1] = 9;  // not in the table
   fetch.slotCount = 2;
   fetch.slotTable[0] = 7;
   fetch.slotTable[1] = 20;
   fetch.perVertex[1] = 1;
   fetch.stepRates[0] = 3;
   VKRKeyBudget budget{};
   VKRShaderKey key{};
   // The 6 is the slot of the capture UAV. It is recorded as captureUav and also sets bit 6 in
   // both the UAV mask and the buffer UAV mask.
   VKR_ShaderKey_FillVS(dev.get(), vs.get(), ps.get(), &draw, &in, 0, &budget, 6, &fetch, &key);
   EXPECT_EQ(key.spirv.linkage, so);
   EXPECT_EQ(key.spirv.streamOutCount, 3);
   EXPECT_EQ(key.spirv.captureUav, 6);
   EXPECT_EQ(key.spirv.uavMask, 1ull << 6);
   EXPECT_EQ(key.spirv.bufferUavMask, 1ull << 6);
   EXPECT_EQ(key.spirv.vertexBufferAttribCount, 2);
   EXPECT_EQ(key.spirv.vertexBufferAttribs[1], 3);
   EXPECT_EQ(key.spirv.vertexBufferSlots[0], 1);
   EXPECT_EQ(key.spirv.vertexBufferSlots[1], 8);
   EXPECT_EQ(key.spirv.perVertexSlots[1], 1);
   EXPECT_EQ(key.spirv.instanceStepRates[0], 3u);
   // A geometry shader follows: the stream output is its.
   VKR_ShaderKey_FillVS(dev.get(), vs.get(), gs.get(), &draw, &in, 0, &budget, -1, nullptr, &key);
   EXPECT_EQ(key.spirv.linkage, nullptr);
   EXPECT_EQ(key.spirv.streamOutCount, 0);
   EXPECT_EQ(key.spirv.captureUav, -1);
   delete so;
}

// ------------------------------------------------------------ layout

TEST_F(VkrShaderKey, BindingLayoutRule)
{
   // Bindings are running sums, in the order given for want. For the row with guest CBs 0 and 3,
   // two uniform buffers put textures at 2, two textures put the texel buffer at 4, that one puts
   // samplers at 5, and two samplers put storage images at 7. A kind with no members takes no
   // number, so its first binding equals that of the next kind.
   struct Case {
      const char *name;
      uint32_t type;
      std::string text;
      uint32_t pushBudget;
      bool combined;
      uint64_t uavs, bufferUavs, counters;
      // extraBindings[0..4], texture, texel buffer, sampler, image, buffer, counter, vertex
      int want[11];
      uint16_t wantMask;
      uint8_t wantCount;
      uint8_t wantHasBindings, wantRegisterFiles;
   } const cases[] = {
      {"register files in uniform buffers", 0,
       "VERT DCL CONST[0..3] DCL CONSTINT[0..1] DCL OUT[0], POSITION 0: END", 0, false, 0, 0, 0,
       {0, 1, 1, 1, 0, 2, 2, 2, 2, 2, 2}, 0x3, 2, 1, 1},
      {"register files pushed", 0,
       "VERT DCL CONST[0..3] DCL CONSTINT[0..1] DCL OUT[0], POSITION 0: END", 128, false, 0, 0, 0,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x0, 0, 1, 1},
      {"guest CBs, textures, buffers, samplers", 1,
       "FRAG DCL CB[0][0..0] DCL CB[3][0..0] DCL RES[0], TYPED, 2D, FLOAT DCL RES[1], TYPED, BUFFER, FLOAT "
       "DCL RES[2], TYPED, 3D, FLOAT DCL SAMP[0] DCL SAMP[1] DCL OUT[0], GENERIC[0] "
       "0: SAMPLE OUT[0], TEMP[0], RES[0], SAMP[0] 1: SAMPLE OUT[0], TEMP[0], RES[2], SAMP[1] 2: END",
       0, false, 0, 0, 0, {0, 0, 0, 0, 0, 2, 4, 5, 7, 7, 7}, 0x9, 2, 1, 0},
      {"the combined sampler takes no sampler bindings", 1,
       "FRAG DCL RES[0], TYPED, 2D, FLOAT DCL SAMP[0] DCL OUT[0], GENERIC[0] "
       "0: SAMPLE OUT[0], TEMP[0], RES[0], SAMP[0] 1: END",
       0, true, 0, 0, 0, {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1}, 0x0, 0, 1, 0},
      {"UAV kinds and counters", 5, "COMP DCL UAV[0], RAW 0: END", 0, false, 0x1F, 0x0C, 0x08,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5}, 0x0, 0, 1, 0},
      {"nothing bound", 5, "COMP 0: END", 0, false, 0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0, 0},
      {"the extra block after the guest CBs", 1,
       "FRAG DCL CB[0][0..0] DCL CB[5][0..3] DCL TEMP[0] DCL OUT[0], GENERIC[0] "
       "0: MOV OUT[0], CB[5][TEMP[0].x+0] 1: END",
       0, false, 0, 0, 0, {0, 0, 0, 0, 2, 3, 3, 3, 3, 3, 3}, 0x61, 3, 1, 1},
   };
   for (const Case &c : cases) {
      dev->derived.pushConstantBudget = c.pushBudget;
      ShaderPtr s = Make(c.type, c.text);
      ASSERT_NE(s, nullptr) << c.name;
      VKRShaderVariant v{};
      v.shader = s.get();
      VKRKeyBudget budget{};
      VKR_ShaderKey_PlaceConstants(dev.get(), s.get(), &budget, &v.key);
      // Set by hand after the constants are placed, since no views are bound here. FillLayout goes
      // by these masks rather than by the declarations: 0x1F is five UAVs, of which 0x0C makes two
      // buffers. The three images therefore take bindings 0 to 2, the buffers 3 and 4, and the
      // counter 5, though the text declares a single UAV.
      v.key.spirv.combinedSamplerMask = c.combined ? 1 : 0;
      v.key.spirv.uavMask = c.uavs;
      v.key.spirv.bufferUavMask = c.bufferUavs;
      v.key.spirv.counterUavMask = c.counters;
      VKR_ShaderVariant_FillLayout(dev.get(), &v);
      const SPIRVBindingLayout &l = v.layout;
      const int got[11] = {l.extraBindings[0], l.extraBindings[1], l.extraBindings[2], l.extraBindings[3],
                           l.extraBindings[4], l.firstTextureBinding, l.firstTexelBufferBinding,
                           l.firstSamplerBinding, l.firstStorageImageBinding, l.firstStorageBufferBinding,
                           l.firstCounterBinding};
      for (int i = 0; i < 11; i++) {
         EXPECT_EQ(got[i], c.want[i]) << c.name << " field " << i;
      }
      // Only the vertex shader rows check the vertex buffer binding. They have no counters, so it
      // shares the expected number of the first counter binding.
      if (c.type == 0) {
         EXPECT_EQ(l.firstVertexBufferBinding, c.want[10]) << c.name;
      }
      EXPECT_EQ(v.uniformBufferMask, c.wantMask) << c.name;
      EXPECT_EQ(v.uniformBufferCount, c.wantCount) << c.name;
      EXPECT_EQ(v.hasBindings, c.wantHasBindings) << c.name;
      EXPECT_EQ(v.hasRegisterFileConstants, c.wantRegisterFiles) << c.name;
      EXPECT_EQ(v.tooManyUniformBuffers, 0) << c.name;
   }
}

TEST_F(VkrShaderKey, FifteenGuestCBsAndARegisterFileExceedTheStage)
{
   // cb0..cb14 (all the emitter allows) and 9 CONST registers, too many for
   // the 128-byte push budget: 16 uniform buffers on a 15-buffer stage.
   std::string text = "VERT DCL CONST[0..8]";
   for (uint32_t i = 0; i < 15; i++) {
      text += " DCL CB[" + std::to_string(i) + "][0..0]";
   }
   text += " DCL OUT[0], POSITION 0: END";
   ShaderPtr s = Make(0, text);
   ASSERT_NE(s, nullptr);
   VKRShaderVariant v{};
   v.shader = s.get();
   VKRKeyBudget budget{};
   VKR_ShaderKey_PlaceConstants(dev.get(), s.get(), &budget, &v.key);
   // Nine registers need 144 bytes. As they are not pushed, the CONST file takes a uniform buffer
   // of its own, the sixteenth after the 15 guest CBs.
   EXPECT_EQ(v.key.spirv.pushConstantMask, 0);
   LogCapture log;
   VKR_ShaderVariant_FillLayout(dev.get(), &v);
   EXPECT_EQ(v.uniformBufferCount, 16);
   EXPECT_EQ(v.tooManyUniformBuffers, 1);
   EXPECT_TRUE(log.Contains("needs 16 uniform buffers, the stage allows 15"));
   // Within the limit the variant is made normally.
   dev->props.limits.maxPerStageDescriptorUniformBuffers = 16;
   // The same variant is laid out again under the higher limit. Sixteen buffers now fit exactly,
   // and the flag set by the first pass has to be cleared.
   VKR_ShaderVariant_FillLayout(dev.get(), &v);
   EXPECT_EQ(v.tooManyUniformBuffers, 0);
}

// ------------------------------------------------------------ options

TEST_F(VkrShaderKey, TranslateOptionsFromTheDevice)
{
   // Denormals are preserved only when four conditions hold together: the AMDVLK driver, a driver
   // version of at least 0x800120, the device's denorm support and the setting. One row has all
   // four, and the AMDVLK and RADV rows around it each take one away. The constant buffer size
   // check is the opposite of robust buffer access.
   struct Case {
      const char *name;
      bool float64;
      bool robust2;
      VkDriverId driver;
      uint32_t driverVersion;
      bool denormPreserve;
      bool setting;
      uint8_t wantFloat64, wantCheckCB, wantPreserve;
   } const cases[] = {
      {"float64 on", true, false, VK_DRIVER_ID_MESA_LLVMPIPE, 0, false, true, 1, 1, 0},
      {"float64 off", false, false, VK_DRIVER_ID_MESA_LLVMPIPE, 0, false, true, 0, 1, 0},
      {"robustness2 present", false, true, VK_DRIVER_ID_MESA_LLVMPIPE, 0, false, true, 0, 0, 0},
      {"AMDVLK at 0x80011F", false, false, VK_DRIVER_ID_AMD_OPEN_SOURCE, 0x80011F, true, true, 0, 1, 0},
      {"AMDVLK at 0x800120", false, false, VK_DRIVER_ID_AMD_OPEN_SOURCE, 0x800120, true, true, 0, 1, 1},
      {"AMDVLK without denorm preserve", false, false, VK_DRIVER_ID_AMD_OPEN_SOURCE, 0x800120, false, true, 0, 1, 0},
      {"AMDVLK with the setting off", false, false, VK_DRIVER_ID_AMD_OPEN_SOURCE, 0x800120, true, false, 0, 1, 0},
      {"another driver at 0x800120", false, false, VK_DRIVER_ID_MESA_RADV, 0x800120, true, true, 0, 1, 0},
   };
   // The setting is global and outlives the test, so the old value is put back after the loop. The
   // checks inside are EXPECTs, which let the loop finish and the restore run even after a
   // failure.
   const bool saved = QELConfig.qel_vk_amdvlkPreserveDenorms;
   for (const Case &c : cases) {
      // A new record per row keeps features, driver data and limits of the previous row from
      // carrying over. No shader made from the old record is alive at this point.
      dev = MakeDevice();
      dev->shaderFloat64 = c.float64;
      dev->ext.robustness2 = c.robust2;
      dev->robustness2Features.robustBufferAccess2 = c.robust2;
      dev->driverProps.driverID = c.driver;
      dev->props.driverVersion = c.driverVersion;
      dev->floatControlsProps.shaderDenormPreserveFloat32 = c.denormPreserve;
      dev->props.limits.maxGeometryOutputVertices = 256;
      dev->xfbProps.maxTransformFeedbackBuffers = 4;
      dev->ext.maintenance5 = 1;
      QELConfig.qel_vk_amdvlkPreserveDenorms = c.setting;
      // The caller owns the returned options and must hand them to VKR_FreeTranslateOptions, as is
      // done at the end of each row.
      SPIRVTranslateOptions *o = VKR_CreateTranslateOptions(dev.get());
      EXPECT_EQ(o->hasFloat64, c.wantFloat64) << c.name;
      EXPECT_EQ(o->checkConstantBufferSize, c.wantCheckCB) << c.name;
      EXPECT_EQ(o->preserveDenorms, c.wantPreserve) << c.name;
      EXPECT_EQ(o->usePrivateExtInst, 0) << c.name;
      EXPECT_EQ(o->a8AsRgba8, 1) << c.name;
      EXPECT_EQ(o->maxGeometryOutputVertices, 256u) << c.name;
      EXPECT_EQ(o->maxTransformFeedbackBuffers, 4u) << c.name;
      VKR_FreeTranslateOptions(o);
   }
   QELConfig.qel_vk_amdvlkPreserveDenorms = saved;
}

}  // namespace
