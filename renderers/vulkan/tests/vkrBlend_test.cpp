// Blend states and stream-output layouts: the guest's records in their
// Vulkan form, the rules of the factor, op and logic-op tables, dual-source
// blending, declaration merging and strides, and the guest values outside
// the tables.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/qelbase/logCapture.h"
#include "renderers/vulkan/vkrBlend.h"
#include "renderers/vulkan/vkrTransformFeedback.h"

namespace {

// Builds guest blend and stream-output records by hand, runs the builders on them and checks the
// fields they write. Target and Build serve the blend half, Desc and Layout the stream-output
// half; both pairs turn a short argument list into a finished record, so a test reads as input
// values against expected fields. Guest enums are passed as raw numbers and results are compared
// with Vulkan's names. Tests that expect a message open a LogCapture before the builder calls they
// count. Two tests go through the define, retain and release entry points instead, because there
// the ownership of the heap record is what matters.
Shim3DBlendTarget Target(uint8_t src, uint8_t dst, uint8_t op, uint8_t srcA, uint8_t dstA,
                         uint8_t opA, uint8_t mask = 0xF)
{
   // Value-initialised, so the logic-op fields start at zero and a test that wants a logic op sets
   // them itself.
   Shim3DBlendTarget t{};
   t.blendEnable = 1;
   t.srcBlend = src;
   t.destBlend = dst;
   t.blendOp = op;
   t.srcBlendAlpha = srcA;
   t.destBlendAlpha = dstA;
   t.blendOpAlpha = opA;
   t.renderTargetWriteMask = mask;
   return t;
}

// The result is filled with 0xCD before the builder runs. A field the builder leaves unwritten
// then reads as garbage, which gives the tests' many comparisons with zero their meaning: they
// prove that the builder stored the zero.
VKRBlendState Build(const Shim3DBlendTarget *t, uint32_t n, bool a2c = false)
{
   VKRBlendState b;
   memset(&b, 0xCD, sizeof b);
   VKR_Blend_Build(a2c, t, n, &b);
   return b;
}

TEST(VkrBlend, TargetRecords)
{
   // SRCALPHA / INVSRCALPHA ADD on colour, SRCCOLOR / ZERO on alpha.
   Shim3DBlendTarget t = Target(5, 6, 1, 3, 1, 1);
   VKRBlendState b = Build(&t, 1, true);
   EXPECT_EQ(b.alphaToCoverage, 1u);
   const VKRBlendAttachmentKey &r = b.targets[0];
   EXPECT_EQ(r.enable, 1u);
   EXPECT_EQ(r.srcColor, VK_BLEND_FACTOR_SRC_ALPHA);
   EXPECT_EQ(r.dstColor, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
   EXPECT_EQ(r.colorOp, VK_BLEND_OP_ADD);
   // The alpha half's colour factor reads alpha.
   EXPECT_EQ(r.srcAlpha, VK_BLEND_FACTOR_SRC_ALPHA);
   // Guest factor 1 is ZERO and 2 is ONE, one above Vulkan's numbering, so an untranslated value
   // would show here.
   EXPECT_EQ(r.dstAlpha, VK_BLEND_FACTOR_ZERO);
   EXPECT_EQ(r.writeMask, 0xFu);
   // Targets past the count are zero.
   for (uint32_t i = 1; i < 8; i++) {
      EXPECT_EQ(b.targets[i].enable, 0u) << i;
      EXPECT_EQ(b.targets[i].writeMask, 0u) << i;
   }

   // MAX with SRCCOLOR / ZERO stores ONE / ONE; REVSUBTRACT on alpha.
   t = Target(3, 1, 5, 2, 2, 3);
   // Vulkan ignores the factors of MIN and MAX. Storing ONE / ONE for them makes two guest records
   // that differ only in those ignored factors build the same target.
   b = Build(&t, 1);
   EXPECT_EQ(b.targets[0].colorOp, VK_BLEND_OP_MAX);
   EXPECT_EQ(b.targets[0].srcColor, VK_BLEND_FACTOR_ONE);
   EXPECT_EQ(b.targets[0].dstColor, VK_BLEND_FACTOR_ONE);
   EXPECT_EQ(b.targets[0].alphaOp, VK_BLEND_OP_REVERSE_SUBTRACT);

   // Enabled with write mask 0: disabled. Mask without alpha: the alpha half
   // stays zero; mask bits above 3 are dropped.
   Shim3DBlendTarget two[2] = {Target(2, 2, 1, 2, 2, 1, 0), Target(9, 8, 2, 7, 7, 4, 0xF3)};
   // Target 0 asks for blending but writes nothing, so it ends up disabled. Target 1's mask 0xF3
   // is cut to 0x3, red and green; with no alpha bit left, its alpha factors 7 / 7 and op 4 must
   // not reach the record.
   b = Build(two, 2);
   EXPECT_EQ(b.targets[0].enable, 0u);
   EXPECT_EQ(b.targets[0].writeMask, 0u);
   EXPECT_EQ(b.targets[1].enable, 1u);
   EXPECT_EQ(b.targets[1].writeMask, 0x3u);
   EXPECT_EQ(b.targets[1].srcColor, VK_BLEND_FACTOR_DST_COLOR);
   EXPECT_EQ(b.targets[1].colorOp, VK_BLEND_OP_SUBTRACT);
   // Zero is also the value of VK_BLEND_FACTOR_ZERO and VK_BLEND_OP_ADD, so the dropped half still
   // holds valid enums.
   EXPECT_EQ(b.targets[1].srcAlpha, 0u);
   EXPECT_EQ(b.targets[1].alphaOp, 0u);
   // INVDESTALPHA written on target 1: its destination-alpha bit.
   EXPECT_EQ(b.dstAlphaMask, 0x2u);
   EXPECT_EQ(b.usesBlendConstants, 0u);
}

TEST(VkrBlend, FactorClassesAndLogicOps)
{
   struct Case {
      const char *name;
      uint8_t src, dst;
      uint8_t dstAlphaMask, constants, dual;
   };
   // Each row gives the colour factors, then the expected destination-alpha mask, blend-constant
   // flag and dual-source flag. The interesting factor sits on the source side in some rows and on
   // the destination side in others, so both have to be looked at.
   const Case cases[] = {
      {"DESTALPHA", 7, 1, 1, 0, 0},
      {"SRCALPHASAT", 11, 1, 1, 0, 0},
      {"DESTCOLOR reads no alpha", 9, 1, 0, 0, 0},
      {"BLENDFACTOR", 12, 1, 0, 1, 0},
      {"INVBLENDFACTORALPHA", 2, 19, 0, 1, 0},
      {"SRC1ALPHA", 16, 1, 0, 0, 1},
      {"INVSRC1COLOR", 2, 15, 0, 0, 1},
   };
   for (const Case &c : cases) {
      // The alpha half is ONE / ZERO under a mask without alpha, so a flag that comes out set can
      // stem only from the colour pair.
      Shim3DBlendTarget t = Target(c.src, c.dst, 1, 2, 1, 1, 0x7);
      VKRBlendState b = Build(&t, 1);
      EXPECT_EQ(b.dstAlphaMask, c.dstAlphaMask) << c.name;
      EXPECT_EQ(b.usesBlendConstants, c.constants) << c.name;
      EXPECT_EQ(b.dualSource, c.dual) << c.name;
   }
   // Indexed by the guest's logic-op number. The two orders differ, so a cast would not do: guest
   // 1 is SET, while VK_LOGIC_OP_SET is 15.
   const VkLogicOp ops[16] = {
      VK_LOGIC_OP_CLEAR,         VK_LOGIC_OP_SET,          VK_LOGIC_OP_COPY,
      VK_LOGIC_OP_COPY_INVERTED, VK_LOGIC_OP_NO_OP,        VK_LOGIC_OP_INVERT,
      VK_LOGIC_OP_AND,           VK_LOGIC_OP_NAND,         VK_LOGIC_OP_OR,
      VK_LOGIC_OP_NOR,           VK_LOGIC_OP_XOR,          VK_LOGIC_OP_EQUIVALENT,
      VK_LOGIC_OP_AND_REVERSE,   VK_LOGIC_OP_AND_INVERTED, VK_LOGIC_OP_OR_REVERSE,
      VK_LOGIC_OP_OR_INVERTED,
   };
   for (uint8_t i = 0; i < 16; i++) {
      // Blending stays off here; the logic op has to be taken over without it.
      Shim3DBlendTarget t{};
      t.renderTargetWriteMask = 0xF;
      t.logicOpEnable = 1;
      t.logicOp = i;
      VKRBlendState b = Build(&t, 1);
      EXPECT_EQ(b.logicOpEnable, 1u) << int(i);
      EXPECT_EQ(b.logicOp, ops[i]) << int(i);
   }
   // Only target 0's logic op counts.
   Shim3DBlendTarget two[2] = {};
   two[1].logicOpEnable = 1;
   two[1].logicOp = 5;
   VKRBlendState b = Build(two, 2);
   EXPECT_EQ(b.logicOpEnable, 0u);
   // Zero is VK_LOGIC_OP_CLEAR as well, so logicOpEnable has to be read before logicOp means
   // anything.
   EXPECT_EQ(b.logicOp, 0u);
}

TEST(VkrBlend, DualSourceOnTargetZeroDisablesTheRestElsewhereOnlyItself)
{
   Shim3DBlendTarget t[8];
   for (Shim3DBlendTarget &x : t) {
      x = Target(5, 6, 1, 2, 1, 1);
   }
   // Reading the second source on target 0 keeps that target and turns off targets 1 to 7. Their
   // write masks go to zero too, so they receive no plain colour either.
   t[0].srcBlend = 14; // SRC1COLOR
   VKRBlendState b = Build(t, 8);
   EXPECT_EQ(b.dualSource, 1u);
   EXPECT_EQ(b.targets[0].enable, 1u);
   EXPECT_EQ(b.targets[0].srcColor, VK_BLEND_FACTOR_SRC1_COLOR);
   for (uint32_t i = 1; i < 8; i++) {
      EXPECT_EQ(b.targets[i].enable, 0u) << i;
      EXPECT_EQ(b.targets[i].writeMask, 0u) << i;
   }

   // Resets the whole array, target 0's dual-source factor included, before the second half.
   for (Shim3DBlendTarget &x : t) {
      x = Target(5, 6, 1, 2, 1, 1);
   }
   t[2].destBlendAlpha = 17; // INVSRC1ALPHA on target 2
   // Factor 7 reads destination alpha and would set bit 2 of dstAlphaMask, 0x4. The expected mask
   // of 0 shows that a target dropped for dual-source use adds nothing to the state-wide fields.
   t[2].srcBlendAlpha = 7;
   b = Build(t, 8);
   EXPECT_EQ(b.dualSource, 0u);
   EXPECT_EQ(b.targets[2].enable, 0u);
   EXPECT_EQ(b.targets[2].writeMask, 0u);
   EXPECT_EQ(b.dstAlphaMask, 0u);
   for (uint32_t i : {0u, 1u, 3u, 7u}) {
      EXPECT_EQ(b.targets[i].enable, 1u) << i;
      EXPECT_EQ(b.targets[i].writeMask, 0xFu) << i;
   }
}

TEST(VkrBlend, ColorToAlphaOverEveryFactor)
{
   // Pairs of a factor and the one the alpha half must use for it. Colour factors turn into their
   // alpha counterparts and alpha factors stay as they are. SRC_ALPHA_SATURATE becomes ONE,
   // because Vulkan defines its alpha component as 1.
   const VkBlendFactor expected[][2] = {
      {VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ZERO},
      {VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ONE},
      {VK_BLEND_FACTOR_SRC_COLOR, VK_BLEND_FACTOR_SRC_ALPHA},
      {VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA},
      {VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_DST_ALPHA},
      {VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA},
      {VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_SRC_ALPHA},
      {VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA},
      {VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_DST_ALPHA},
      {VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA},
      {VK_BLEND_FACTOR_CONSTANT_COLOR, VK_BLEND_FACTOR_CONSTANT_ALPHA},
      {VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA},
      {VK_BLEND_FACTOR_CONSTANT_ALPHA, VK_BLEND_FACTOR_CONSTANT_ALPHA},
      {VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA},
      {VK_BLEND_FACTOR_SRC_ALPHA_SATURATE, VK_BLEND_FACTOR_ONE},
      {VK_BLEND_FACTOR_SRC1_COLOR, VK_BLEND_FACTOR_SRC1_ALPHA},
      {VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA},
      {VK_BLEND_FACTOR_SRC1_ALPHA, VK_BLEND_FACTOR_SRC1_ALPHA},
      {VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA},
   };
   // Vulkan's core factors run from 0 to 18, so 19 rows cover them; a lost row fails the build
   // instead of shrinking the test.
   static_assert(sizeof expected / sizeof expected[0] == 19);
   for (const auto &e : expected) {
      EXPECT_EQ(VKR_BlendFactorColorToAlpha(e[0]), e[1]) << e[0];
   }
}

TEST(VkrBlend, GuestValuesOutsideTheTablesTurnBlendingOffNotTheProcess)
{
   struct Case {
      const char *name;
      Shim3DBlendTarget target;
      bool enabled;
   };
   // A bad value counts only in a half that is written: alpha op 6 under mask 0x7 leaves blending
   // on, while the same op number on colour turns it off. Factor 19 and op 5 are the last valid
   // ones, 20 and 6 the first invalid.
   const Case cases[] = {
      {"colour factor 20", Target(20, 1, 1, 2, 1, 1), false},
      {"alpha factor 20", Target(2, 1, 1, 2, 20, 1), false},
      {"op 6", Target(2, 1, 6, 2, 1, 1), false},
      {"alpha op 6 under a colour-only mask", Target(2, 1, 1, 2, 1, 6, 0x7), true},
      {"factor 19 is in the table", Target(19, 19, 5, 19, 19, 5), true},
   };
   LogCapture capture;
   for (const Case &c : cases) {
      VKRBlendState b = Build(&c.target, 1);
      EXPECT_EQ(b.targets[0].enable, c.enabled ? 1u : 0u) << c.name;
      // The write mask survives when blending is turned off, so the target is still written, just
      // unblended.
      EXPECT_EQ(b.targets[0].writeMask, c.target.renderTargetWriteMask) << c.name;
   }
   EXPECT_GE(capture.Count("blending off"), 1u);
   Shim3DBlendTarget t = Target(2, 1, 1, 2, 1, 1);
   t.logicOpEnable = 1;
   // Valid logic ops run from 0 to 15, so 16 is the first one outside. It turns the logic op off
   // and leaves the target's blending alone.
   t.logicOp = 16;
   VKRBlendState b = Build(&t, 1);
   EXPECT_EQ(b.logicOpEnable, 0u);
   EXPECT_EQ(b.logicOp, 0u);
   EXPECT_EQ(b.targets[0].enable, 1u);
   EXPECT_EQ(capture.Count("logic op 16, logic op off"), 1u);
   // More than eight targets read eight.
   Shim3DBlendTarget nine[9];
   for (Shim3DBlendTarget &x : nine) {
      x = Target(2, 1, 1, 2, 1, 1);
   }
   b = Build(nine, 9);
   EXPECT_EQ(b.targets[7].enable, 1u);
}

TEST(VkrBlend, DefineAndDestroyOwnTheRecord)
{
   Shim3DBlendTarget t = Target(5, 6, 1, 2, 1, 1);
   // The record comes back as an untyped pointer that belongs to the caller until the destroy
   // call; the cast below is valid only in between.
   void *p = VKR_Blend_DefineBlendState(false, true, &t, 1);
   ASSERT_NE(p, nullptr);
   EXPECT_EQ(static_cast<VKRBlendState *>(p)->targets[0].srcColor, VK_BLEND_FACTOR_SRC_ALPHA);
   VKR_Blend_DestroyBlendState(p);
}

// ---- Stream-output layouts ----

struct Decl {
   // The order matches the guest declaration's fields, as Desc copies them by position. The mask
   // has one bit per component, x in bit 0 to w in bit 3.
   uint32_t slot, reg, mask, stream;
};

// Appends to a zeroed description and raises the counts as it goes. With no strides given
// numStrides stays 0, which leaves the sizes to the builder. The lists must fit the record's
// arrays.
std::unique_ptr<QELDXStreamOutputDesc> Desc(std::initializer_list<Decl> decls,
                                            std::initializer_list<uint32_t> strides = {})
{
   auto d = std::make_unique<QELDXStreamOutputDesc>();
   memset(d.get(), 0, sizeof *d);
   for (const Decl &x : decls) {
      d->decls[d->numEntries++] = {x.slot, x.reg, x.mask, x.stream};
   }
   for (uint32_t s : strides) {
      d->strides[d->numStrides++] = s;
   }
   return d;
}

// The second argument is the stride limit above which the builder warns. The unique_ptr owns the
// result, so these layouts must not be given to the release function, which frees at zero
// references.
std::unique_ptr<VKRStreamOutput> Layout(const QELDXStreamOutputDesc &d, uint32_t max = 2048)
{
   auto so = std::make_unique<VKRStreamOutput>();
   VKR_TransformFeedback_Build(&d, max, so.get());
   return so;
}

TEST(VkrStreamOutput, MergesContinuingMasksOnly)
{
   struct Case {
      const char *name;
      std::initializer_list<Decl> decls;
      uint32_t entries;
      uint8_t firstMask;
   };
   // A declaration joins the one before it when register, buffer and stream agree and its mask
   // goes on right where the last one ended. 0x3 then 0xC gives one entry of 0xF; 0x3 then 0x8
   // skips z and stays two. An empty mask can be continued by x, but does not itself continue x.
   const Case cases[] = {
      {"xy then zw", {{0, 1, 0x3, 0}, {0, 1, 0xC, 0}}, 1, 0xF},
      {"xy then w", {{0, 1, 0x3, 0}, {0, 1, 0x8, 0}}, 2, 0x3},
      {"another register", {{0, 1, 0x3, 0}, {0, 2, 0xC, 0}}, 2, 0x3},
      {"another buffer", {{0, 1, 0x3, 0}, {1, 1, 0xC, 0}}, 2, 0x3},
      {"another stream", {{0, 1, 0x3, 0}, {0, 1, 0xC, 1}}, 2, 0x3},
      {"empty then x", {{0, 1, 0x0, 0}, {0, 1, 0x1, 0}}, 1, 0x1},
      {"x then empty", {{0, 1, 0x1, 0}, {0, 1, 0x0, 0}}, 2, 0x1},
   };
   for (const Case &c : cases) {
      // The description is destroyed at the end of this statement, so the checks below also need a
      // layout that keeps no pointer into it.
      auto so = Layout(*Desc(c.decls));
      EXPECT_EQ(so->entryCount, c.entries) << c.name;
      EXPECT_EQ(so->entries[0].mask, c.firstMask) << c.name;
      EXPECT_EQ(so->refCount, 1u) << c.name;
   }
}

TEST(VkrStreamOutput, StridesAndBufferCount)
{
   // Buffer 2 with xyz and x, no strides given: 16 bytes, three buffers.
   auto so = Layout(*Desc({{2, 0, 0x7, 0}, {2, 1, 0x1, 0}}));
   // The sizes add up to 3 * 4 + 1 * 4 = 16 bytes. bufferMask has a bit per used buffer, 1 << 2,
   // while bufferCount is the highest used index plus one and so counts the unused buffers 0 and
   // 1.
   EXPECT_EQ(so->bufferMask, 0x4u);
   EXPECT_EQ(so->bufferCount, 3u);
   EXPECT_EQ(so->strides[2], 16u);
   // The shader keys read the same record as the translator's linkage.
   const SPIRVStreamOutLinkage *linkage = so.get();
   EXPECT_EQ(linkage->entryCount, so->entryCount);
   EXPECT_EQ(linkage->rasterizedStream, so->rasterizedStream);
   EXPECT_EQ(linkage->strides[2], 16u);
   EXPECT_EQ(linkage->entries[0].buffer, so->entries[0].buffer);
   EXPECT_EQ(linkage->entries[0].mask, so->entries[0].mask);
   EXPECT_EQ(so->strides[0], 0u);
   // A given non-zero stride wins; a given 0 takes the running size.
   so = Layout(*Desc({{0, 0, 0xF, 0}, {1, 0, 0x3, 0}}, {32, 0}));
   // Buffer 0 holds xyzw, 16 bytes, but the given 32 is kept. Buffer 1 was given 0 and gets the
   // size of xy, 8 bytes.
   EXPECT_EQ(so->strides[0], 32u);
   EXPECT_EQ(so->strides[1], 8u);
   EXPECT_EQ(so->bufferCount, 2u);
   // No entries: no buffers.
   so = Layout(*Desc({}));
   EXPECT_EQ(so->bufferCount, 0u);
   EXPECT_EQ(so->entryCount, 0u);
   // The gap marker keeps its place in the buffer.
   so = Layout(*Desc({{0, 0xFFFFFFFFu, 0x3, 0}, {0, 4, 0x1, 0}}));
   EXPECT_EQ(so->entryCount, 2u);
   EXPECT_EQ(so->entries[0].reg, VKR_SO_GAP_REGISTER);
   // The gap's two components take 8 bytes and x another 4, although the gap names no register.
   EXPECT_EQ(so->strides[0], 12u);
   // The rasterized stream is kept; "none" values above 3 stay above 3.
   auto d = Desc({{0, 0, 0x1, 0}});
   d->rasterizedStream = 0xFFFFFFFFu;
   EXPECT_EQ(Layout(*d)->rasterizedStream, 255u);
}

TEST(VkrStreamOutput, ReadsAtMost512EntriesAndWarnsOfLargeStrides)
{
   auto d = std::make_unique<QELDXStreamOutputDesc>();
   memset(d.get(), 0, sizeof *d);
   d->numEntries = 600; // more than the record holds
   // Neighbouring declarations go to different buffers, so none of them merge and 512 remain. Each
   // buffer gets 128 of them with one 4-byte component, hence the stride of 512.
   for (uint32_t i = 0; i < 512; i++) {
      d->decls[i] = {i % 4, i % 32, 0x1, 0};
   }
   auto so = Layout(*d, 0xFFFFFFFFu);
   EXPECT_EQ(so->entryCount, 512u);
   EXPECT_EQ(so->strides[0], 128u * 4u);

   LogCapture capture;
   // The stride of 600 is above the limit of 512 passed below; it is reported but kept as given.
   auto big = Desc({{0, 0, 0xF, 0}}, {600});
   for (int i = 0; i < 3; i++) {
      so = Layout(*big, 512);
      EXPECT_EQ(so->strides[0], 600u);
   }
   // Between one and three lines for three builds: the test accepts a message that repeats as well
   // as one that is held back.
   const size_t n = capture.Count("streamOutputStrideInBytes(600) exceeds maximum xfb data size(512)");
   EXPECT_GE(n, 1u);
   EXPECT_LE(n, 3u);
   // Five strides for four buffers end the process in a check, unlike bad declarations, which are
   // dropped. The statement runs in a child process, so the test itself goes on.
   EXPECT_DEATH(
      {
         auto five = Desc({{0, 0, 0x1, 0}});
         five->numStrides = 5;
         Layout(*five);
      },
      "VERIFY renderers/vulkan/vkrTransformFeedback");
}

TEST(VkrStreamOutput, GuestValuesOutsideTheTablesAreDropped)
{
   struct Case {
      const char *name;
      Decl bad;
      uint32_t entries; // after a good entry on buffer 0
      uint16_t bufferMask;
   };
   // Slots and streams end at 3 and registers at 31. A dropped entry must not mark its buffer
   // either: bufferMask stays 0x1, and becomes 0x3 when register 31 is accepted on buffer 1.
   const Case cases[] = {
      {"slot 4", {4, 1, 0x1, 0}, 1, 0x1},
      {"stream 4", {1, 1, 0x1, 4}, 1, 0x1},
      {"register 40", {1, 40, 0x1, 0}, 1, 0x1},
      {"register 31 is fine", {1, 31, 0x1, 0}, 2, 0x3},
   };
   LogCapture capture;
   for (const Case &c : cases) {
      auto so = Layout(*Desc({{0, 0, 0xF, 0}, c.bad}));
      EXPECT_EQ(so->entryCount, c.entries) << c.name;
      EXPECT_EQ(so->bufferMask, c.bufferMask) << c.name;
   }
   EXPECT_GE(capture.Count("dropped"), 1u);
   // A mask above four components is cut.
   auto so = Layout(*Desc({{3, 2, 0x1F, 3}}));
   ASSERT_EQ(so->entryCount, 1u);
   EXPECT_EQ(so->entries[0].mask, 0xFu);
   // The size is taken after the cut: four components, 16 bytes, not five and 20.
   EXPECT_EQ(so->strides[3], 16u);
   EXPECT_GE(capture.Count("cut to 0xf"), 1u);
}

TEST(VkrStreamOutput, ReferencesFreeTheLayoutAtZero)
{
   auto d = Desc({{0, 0, 0xF, 0}});
   void *so = VKR_TransformFeedback_DefineStreamOutput(d.get());
   ASSERT_NE(so, nullptr);
   // The define starts the count at 1, so this makes two owners and two releases are due. The
   // layout may be read after the first release but not after the second; releasing null does
   // nothing.
   VKR_TransformFeedback_Retain(so);
   EXPECT_EQ(static_cast<VKRStreamOutput *>(so)->refCount, 2u);
   VKR_TransformFeedback_ReleaseStreamOutput(so);
   EXPECT_EQ(static_cast<VKRStreamOutput *>(so)->refCount, 1u);
   VKR_TransformFeedback_ReleaseStreamOutput(so); // freed (ASan checks)
   VKR_TransformFeedback_ReleaseStreamOutput(nullptr);
}

}  // namespace
