// Builder tests: ids, constants, types, resources, module assembly, scratch.
#include <gtest/gtest.h>
#include <spirv/unified1/spirv.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "hostops/shim/tests/spirvTestUtil.h"
#include "platform/qelbase/logCapture.h"

namespace {

size_t CountOp(const std::vector<SpirvInst> &insts, uint32_t opcode)
{
   size_t n = 0;
   for (const SpirvInst &i : insts) {
      n += i.opcode == opcode;
   }
   return n;
}

// idOperand is the position of the id among the operands, which don't include the opcode word: 0
// for type declarations, whose result comes first, and for the target of a decoration; 1 where a
// result type precedes the result, as in OpVariable. The size test must come before the indexing,
// as short instructions may share the opcode. Returns the first match, or null if there is none.
// The pointer leads into insts, so it is good only while that vector lives unchanged.
const SpirvInst *FindResult(const std::vector<SpirvInst> &insts, uint32_t opcode, uint32_t id,
                            uint32_t idOperand)
{
   for (const SpirvInst &i : insts) {
      if (i.opcode == opcode && i.operands.size() > idOperand && i.operands[idOperand] == id) {
         return &i;
      }
   }
   return nullptr;
}

// Owns one context per test. TearDown destroys it whatever the test did, so each test body calls
// Begin first to set it up. FinishAndCheck closes the module, then checks its words; an empty
// string from the check means no complaint, and otherwise the text shows up in the failure. Tests
// that need several contexts, or one without the module frame, use plain TEST and call Init and
// Destroy themselves.
class SpirvEmitTest : public ::testing::Test {
protected:
   void TearDown() override { SPIRVEmit_Destroy(&ctx); }
   void Begin(SpirvFrameOptions o = {}) { SpirvTest_BeginModule(&ctx, o); }
   void FinishAndCheck(const char *seed)
   {
      std::vector<uint32_t> words = SpirvTest_EndModule(&ctx);
      EXPECT_EQ(SpirvTest_Check(&ctx, words, seed), "");
   }
   SPIRVEmitContext ctx;
};

TEST(SpirvEmitInit, ReservedEntryIdStartsNumberingAtTwo)
{
   SPIRVEmitContext ctx;
   // True reserves id 1 for the entry function, so the first id handed out is 2. With false,
   // below, nothing is reserved and nextId stays 0 for the caller to set, as the seed test does.
   SPIRVEmit_Init(&ctx, true);
   EXPECT_EQ(ctx.entryFunctionId, 1u);
   EXPECT_EQ(SPIRVEmit_NewId(&ctx), 2u);
   EXPECT_EQ(ctx.currentCodeSection, uint32_t(SPIRV_SECTION_CODE));
   SPIRVEmit_Destroy(&ctx);

   // The same struct is used again after Destroy, so Init has to set every field it relies on
   // rather than count on leftovers.
   SPIRVEmit_Init(&ctx, false);
   EXPECT_EQ(ctx.entryFunctionId, 0u);
   EXPECT_EQ(ctx.nextId, 0u);
   SPIRVEmit_Destroy(&ctx);
   // The count is for the whole pool, not for this context, so it reaches zero only if both
   // Destroy calls gave their memory back and no other context is alive.
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT), 0u);
}

TEST_F(SpirvEmitTest, Float4TakesCompositeIdFirstThenComponentsLastFirst)
{
   Begin();
   // The frame may already have put constants in this section, so the new ones are found relative
   // to this count.
   size_t before = SpirvTest_SectionInstructions(&ctx, SPIRV_SECTION_CONSTANTS).size();
   uint32_t first = ctx.nextId;
   // Four different values, so that a wrong order can't go unnoticed. If first is 50, the
   // composite takes 50, then 4 gets 51, 3 gets 52, 2 gets 53 and 1 gets 54. The composite still
   // lists its components in x to w order: 54, 53, 52, 51.
   uint32_t id = SPIRVEmit_ConstantFloat4(&ctx, 1, 2, 3, 4);
   EXPECT_EQ(id, first);
   std::vector<SpirvInst> c = SpirvTest_SectionInstructions(&ctx, SPIRV_SECTION_CONSTANTS);
   // Four scalars and one composite. An assert, because the indexing below would run past the end
   // if fewer were written.
   ASSERT_EQ(c.size(), before + 5);
   const float order[4] = {4, 3, 2, 1};
   for (int i = 0; i < 4; i++) {
      const SpirvInst &k = c[before + i];
      EXPECT_EQ(k.opcode, uint32_t(spv::OpConstant));
      // Operand 0 is the result type, 1 the result id and 2 the value, compared as bits rather
      // than as a float.
      EXPECT_EQ(k.operands[1], first + 1 + i);
      EXPECT_EQ(k.operands[2], FloatBits(order[i]));
   }
   const SpirvInst &comp = c[before + 4];
   EXPECT_EQ(comp.opcode, uint32_t(spv::OpConstantComposite));
   EXPECT_EQ(comp.operands, (std::vector<uint32_t>{ctx.typeIds[SPIRV_CLASS_FLOAT4], first,
                                                   first + 4, first + 3, first + 2, first + 1}));
   // ConstantVector makes the components first and takes the composite id last.
   const uint32_t w[4] = {7, 8, 0, 0};
   uint32_t next = ctx.nextId;
   // INT2 uses only the first two words. 7 and 8 take next and next + 1, which leaves next + 2 for
   // the composite.
   EXPECT_EQ(SPIRVEmit_ConstantVector(&ctx, SPIRV_CLASS_INT2, w), next + 2);
   FinishAndCheck("emit-float4-order");
}

// Two requests made one after the other on the same context. same tells whether the second must
// return the id of the first or a different one.
struct DedupCase {
   const char *name;
   std::function<uint32_t(SPIRVEmitContext *)> a;
   std::function<uint32_t(SPIRVEmitContext *)> b;
   bool same;
};

TEST_F(SpirvEmitTest, ConstantDeduplicationTable)
{
   // The rows pin down what counts as the same constant: the class plus the bits of the value,
   // whichever function asked. So -0.0f (0x80000000) and 0.0f (0) differ although they compare
   // equal as floats, and int 1 differs from uint 1 although the words match. The uint64 row has
   // low word 1 on both sides and differs only in the high word, 0 against 1, so a key that
   // dropped the high word would fail it.
   const DedupCase cases[] = {
      {"zero float2 = float2(0,0)", [](auto *c) { return SPIRVEmit_ConstantFloat2(c, 0, 0); },
       [](auto *c) { return SPIRVEmit_ConstantZero(c, SPIRV_CLASS_FLOAT2); }, true},
      {"-0.0 != +0.0", [](auto *c) { return SPIRVEmit_ConstantFloat(c, -0.0f); },
       [](auto *c) { return SPIRVEmit_ConstantFloat(c, 0.0f); }, false},
      {"float4 -0 != +0", [](auto *c) { return SPIRVEmit_ConstantFloat4(c, -0.0f, 0, 0, 0); },
       [](auto *c) { return SPIRVEmit_ConstantZero(c, SPIRV_CLASS_FLOAT4); }, false},
      {"one float4", [](auto *c) { return SPIRVEmit_ConstantOne(c, SPIRV_CLASS_FLOAT4); },
       [](auto *c) { return SPIRVEmit_ConstantFloat4(c, 1, 1, 1, 1); }, true},
      {"int 1 != uint 1", [](auto *c) { return SPIRVEmit_ConstantInt(c, 1); },
       [](auto *c) { return SPIRVEmit_ConstantUint(c, 1); }, false},
      {"int2 via vector", [](auto *c) { return SPIRVEmit_ConstantInt2(c, 1, 2); },
       [](auto *c) {
          const uint32_t w[4] = {1, 2, 0, 0};
          return SPIRVEmit_ConstantVector(c, SPIRV_CLASS_INT2, w);
       },
       true},
      {"uint4 one", [](auto *c) { return SPIRVEmit_ConstantOne(c, SPIRV_CLASS_UINT4); },
       [](auto *c) {
          const uint32_t w[4] = {1, 1, 1, 1};
          return SPIRVEmit_ConstantVector(c, SPIRV_CLASS_UINT4, w);
       },
       true},
      {"double 0 = zero", [](auto *c) { return SPIRVEmit_ConstantDouble(c, 0.0); },
       [](auto *c) { return SPIRVEmit_ConstantZero(c, SPIRV_CLASS_DOUBLE); }, true},
      {"double 0 != 1", [](auto *c) { return SPIRVEmit_ConstantDouble(c, 0.0); },
       [](auto *c) { return SPIRVEmit_ConstantDouble(c, 1.0); }, false},
      {"double2 one", [](auto *c) { return SPIRVEmit_ConstantOne(c, SPIRV_CLASS_DOUBLE2); },
       [](auto *c) { return SPIRVEmit_ConstantDouble2(c, 1.0, 1.0); }, true},
      {"uint64 high word counts", [](auto *c) { return SPIRVEmit_ConstantUint64(c, 1); },
       [](auto *c) { return SPIRVEmit_ConstantUint64(c, 1ull | (1ull << 32)); }, false},
      {"uint64x2", [](auto *c) { return SPIRVEmit_ConstantUint64x2(c, 5, 6); },
       [](auto *c) { return SPIRVEmit_ConstantUint64x2(c, 5, 6); }, true},
   };
   SpirvFrameOptions o;
   // Needed by the rows that make double and uint64 constants.
   o.declare64 = true;
   Begin(o);
   for (const DedupCase &k : cases) {
      SCOPED_TRACE(k.name);
      uint32_t a = k.a(&ctx);
      // Taken between the two requests, so it covers what a wrote, and growth after it can come
      // only from b.
      size_t constants = ctx.sections[SPIRV_SECTION_CONSTANTS].size;
      uint32_t b = k.b(&ctx);
      EXPECT_NE(a, 0u);
      EXPECT_EQ(a == b, k.same);
      if (k.same) {
         EXPECT_EQ(ctx.sections[SPIRV_SECTION_CONSTANTS].size, constants) << "a hit writes nothing";
      }
   }
   FinishAndCheck("emit-constants");
}

// Enough constants to grow the table several times, small scalars and large
// ones, vectors and 64-bit values: asked again after all were made, each key
// gives its first id and writes nothing; distinct keys never share an id.
TEST_F(SpirvEmitTest, ConstantsKeepTheirIdsWhileTheTableGrows)
{
   SpirvFrameOptions o;
   o.declare64 = true;
   Begin(o);
   std::vector<std::function<uint32_t(SPIRVEmitContext *)>> makers;
   for (uint32_t v = 0; v < 300; v++) {
      // Stays clear of the small values made from v. The low 24 bits run from 65,536 to 186,033
      // over the loop, so even when the product wraps past 32 bits no value falls below 65,536,
      // and the differing low bits keep all 300 distinct.
      const uint32_t big = 0x10000u + v * 0x01000193u;
      // v is captured by value because the maker runs after the loop, and a second time after
      // that. This and the next two makers use the same word under three classes, which must give
      // three ids.
      makers.push_back([v](auto *c) { return SPIRVEmit_ConstantUint(c, v); });
      makers.push_back([v](auto *c) { return SPIRVEmit_ConstantInt(c, int32_t(v)); });
      // Here v is the raw bits of the float, not its value: 1 means the smallest denormal, not
      // 1.0f.
      makers.push_back([v](auto *c) { return SPIRVEmit_ConstantScalar(c, SPIRV_CLASS_FLOAT, v); });
      makers.push_back([big](auto *c) { return SPIRVEmit_ConstantUint(c, big); });
      makers.push_back([v](auto *c) { return SPIRVEmit_ConstantInt4(c, int32_t(v), 0, 0, 0); });
      makers.push_back([v](auto *c) { return SPIRVEmit_ConstantFloat2(c, float(v), 0.5f); });
      // The low word is 0 for every v, so these keys differ in the high word alone.
      makers.push_back([v](auto *c) { return SPIRVEmit_ConstantUint64(c, uint64_t(v) << 32); });
   }
   std::vector<uint32_t> ids;
   for (auto &m : makers) {
      // 300 rounds of 7 makers give 2,100 distinct keys, all made before any is asked for again.
      ids.push_back(m(&ctx));
   }
   const size_t constants = ctx.sections[SPIRV_SECTION_CONSTANTS].size;
   // Sorting puts equal ids side by side, where adjacent_find sees them. It works on a copy
   // because ids must stay in maker order for the second pass.
   std::vector<uint32_t> sorted = ids;
   std::sort(sorted.begin(), sorted.end());
   EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "two keys share an id";
   for (size_t i = 0; i < makers.size(); i++) {
      // An assert, so that a broken table stops at the first wrong id instead of reporting up to
      // 2,100 of them.
      ASSERT_EQ(makers[i](&ctx), ids[i]) << "maker " << i;
   }
   EXPECT_EQ(ctx.sections[SPIRV_SECTION_CONSTANTS].size, constants) << "a hit writes nothing";
   FinishAndCheck(nullptr);
}

TEST_F(SpirvEmitTest, ArrayTypesAreDeduplicatedAndUniformHasNoPointer)
{
   Begin();
   uint32_t f4 = ctx.typeIds[SPIRV_CLASS_FLOAT4];
   // The numbers after the element type are the stride in bytes, the length and the outer length,
   // where 0 means one dimension.
   const SPIRVArrayTypeRecord *uni = SPIRVEmit_ArrayTypeRecord(&ctx, f4, 16, 8, 0, spv::StorageClassUniform);
   // Copied out at once, so nothing below reads through the record pointer after more array types
   // have been added.
   uint32_t uniArray = uni->arrayTypeId;
   // For Uniform the result is the array type itself. For the Private array below it is a pointer
   // type, as the search for priv shows.
   EXPECT_EQ(uni->resultId, uniArray);
   uint32_t priv = SPIRVEmit_ArrayType(&ctx, f4, 0, 8, 0, spv::StorageClassPrivate);
   uint32_t twoD = SPIRVEmit_ArrayType(&ctx, f4, 0, 4, 3, spv::StorageClassFunction);
   // Measured after the three first requests; the repeats below must return the same ids and leave
   // the section at this size.
   size_t globals = ctx.sections[SPIRV_SECTION_GLOBALS].size;
   EXPECT_EQ(SPIRVEmit_ArrayType(&ctx, f4, 16, 8, 0, spv::StorageClassUniform), uniArray);
   EXPECT_EQ(SPIRVEmit_ArrayType(&ctx, f4, 0, 8, 0, spv::StorageClassPrivate), priv);
   EXPECT_EQ(SPIRVEmit_ArrayType(&ctx, f4, 0, 4, 3, spv::StorageClassFunction), twoD);
   EXPECT_EQ(ctx.sections[SPIRV_SECTION_GLOBALS].size, globals);
   // Three records but four OpTypeArray instructions, since the two-dimensional request needs an
   // inner and an outer array. The Uniform and Private arrays of 8 stay separate because only the
   // first has a stride.
   EXPECT_EQ(ctx.arrayTypeCount, 3u);

   std::vector<SpirvInst> g = SpirvTest_SectionInstructions(&ctx, SPIRV_SECTION_GLOBALS);
   EXPECT_EQ(CountOp(g, spv::OpTypeArray), 4u);  // 8, 8 private, inner 4, outer 3
   for (const SpirvInst &i : g) {
      if (i.opcode == spv::OpTypePointer) {
         // Operand 2 of OpTypePointer is the type pointed to.
         EXPECT_NE(i.operands[2], uniArray) << "no pointer for a Uniform array";
      }
   }
   const SpirvInst *p = FindResult(g, spv::OpTypePointer, priv, 0);
   ASSERT_NE(p, nullptr);
   EXPECT_EQ(p->operands[1], uint32_t(spv::StorageClassPrivate));
   std::vector<SpirvInst> a = SpirvTest_SectionInstructions(&ctx, SPIRV_SECTION_ANNOTATIONS);
   ASSERT_EQ(CountOp(a, spv::OpDecorate), 1u) << "only the strided array is decorated";
   // The stride of 16 bytes is one float4, four floats of 4 bytes.
   EXPECT_EQ(a[0].operands, (std::vector<uint32_t>{uniArray, spv::DecorationArrayStride, 16}));
   FinishAndCheck("emit-arrays");
}

TEST_F(SpirvEmitTest, ImageTypesBufferAndStorage)
{
   SpirvFrameOptions o;
   // SPIR-V asks for SampledBuffer when a Buffer image is sampled and ImageBuffer when it is a
   // storage image; the rows contain one of each.
   o.capabilities = {spv::CapabilitySampledBuffer, spv::CapabilityImageBuffer};
   Begin(o);
   // sampledOperand is the Sampled operand of OpTypeImage: 1 for an image read through sampling, 2
   // for a storage image. hasSampledType is true only for sampled images that aren't buffers, the
   // ones that also get a sampled-image type and a pointer to it.
   struct Row {
      uint32_t dim, format;
      bool arrayed, sampled;
      uint32_t cls;
      bool hasSampledType;
      uint32_t sampledOperand;
   };
   const Row rows[] = {
      {spv::Dim2D, spv::ImageFormatUnknown, false, true, SPIRV_CLASS_FLOAT, true, 1},
      {spv::DimBuffer, spv::ImageFormatUnknown, false, true, SPIRV_CLASS_FLOAT, false, 1},
      {spv::Dim2D, spv::ImageFormatRgba8, true, false, SPIRV_CLASS_FLOAT, false, 2},
      {spv::DimBuffer, spv::ImageFormatR32ui, false, false, SPIRV_CLASS_UINT, false, 2},
      {spv::DimCube, spv::ImageFormatUnknown, false, true, SPIRV_CLASS_INT, true, 1},
   };
   for (const Row &r : rows) {
      uint32_t idx = SPIRVEmit_DeclareImageType(&ctx, r.dim, r.format, r.arrayed, r.cls, false, r.sampled);
      // Copied by value, so later declarations can't change or move what is compared. The second
      // declaration with the same arguments must find this index again.
      const SPIRVImageTypeRecord rec = ctx.imageTypes[idx];
      EXPECT_EQ(SPIRVEmit_DeclareImageType(&ctx, r.dim, r.format, r.arrayed, r.cls, false, r.sampled), idx);
      EXPECT_EQ(SPIRVEmit_FindImageType(&ctx, rec.imageTypeId), idx);
      EXPECT_EQ(rec.sampledImageTypeId != 0, r.hasSampledType);
      EXPECT_EQ(rec.sampledImagePointerId != 0, r.hasSampledType);
      std::vector<SpirvInst> g = SpirvTest_SectionInstructions(&ctx, SPIRV_SECTION_GLOBALS);
      const SpirvInst *img = FindResult(g, spv::OpTypeImage, rec.imageTypeId, 0);
      ASSERT_NE(img, nullptr);
      // The operands of OpTypeImage are result, sampled type, dim, depth, arrayed, multisampled,
      // sampled and format, which gives the indexes used here.
      EXPECT_EQ(img->operands[6], r.sampledOperand);
      EXPECT_EQ(img->operands[7], r.format);
      EXPECT_EQ(img->operands[2], r.dim);
      EXPECT_EQ(img->operands[1], ctx.typeIds[r.cls]);
   }
   // Each of the five rows was declared twice, so a missed match would show as a higher count.
   EXPECT_EQ(ctx.imageTypeCount, 5u);
   // 255 is the answer for an id that belongs to no image type, so callers must test for it before
   // using the result as an index.
   EXPECT_EQ(SPIRVEmit_FindImageType(&ctx, 9999), 255u);
   FinishAndCheck("emit-images");
}

TEST_F(SpirvEmitTest, ConstantBufferFillsTheRecord)
{
   Begin();
   // The element pointer type is made by the caller and handed in; the declaration only stores its
   // id in the record.
   uint32_t elemPtr = SPIRVEmit_NewId(&ctx);
   SPIRVEmit_Op3(&ctx, SPIRV_SECTION_GLOBALS, spv::OpTypePointer, elemPtr, spv::StorageClassUniform,
                 ctx.typeIds[SPIRV_CLASS_FLOAT4]);
   SPIRVConstantBuffer cb;
   // The four numbers are slot 5, length 12, descriptor set 1 and binding 3, as the checks below
   // confirm.
   SPIRVEmit_DeclareConstantBuffer(&ctx, &cb, "cb0", SPIRV_CLASS_FLOAT4, elemPtr, 5, 12, 1, 3);
   EXPECT_EQ(cb.length, 12u);
   EXPECT_EQ(cb.slot, 5u);
   EXPECT_EQ(cb.elementPointerTypeId, elemPtr);
   EXPECT_EQ(cb.elementTypeId, ctx.typeIds[SPIRV_CLASS_FLOAT4]);
   // Asking again for int 0, and on the next line for the same array type, returns the existing
   // ids. Equal ids therefore prove that the record shares them rather than holding private
   // duplicates.
   EXPECT_EQ(cb.zeroId, SPIRVEmit_ConstantInt(&ctx, 0));
   EXPECT_EQ(cb.arrayTypeId, SPIRVEmit_ArrayType(&ctx, cb.elementTypeId, 16, 12, 0, spv::StorageClassUniform));
   std::vector<SpirvInst> g = SpirvTest_SectionInstructions(&ctx, SPIRV_SECTION_GLOBALS);
   const SpirvInst *st = FindResult(g, spv::OpTypeStruct, cb.structTypeId, 0);
   ASSERT_NE(st, nullptr);
   EXPECT_EQ(st->operands, (std::vector<uint32_t>{cb.structTypeId, cb.arrayTypeId}));
   // OpVariable puts its pointer type first, so the variable's id is operand 1.
   const SpirvInst *var = FindResult(g, spv::OpVariable, cb.variableId, 1);
   ASSERT_NE(var, nullptr);
   EXPECT_EQ(var->operands[0], cb.pointerTypeId);
   std::vector<SpirvInst> a = SpirvTest_SectionInstructions(&ctx, SPIRV_SECTION_ANNOTATIONS);
   EXPECT_NE(FindResult(a, spv::OpDecorate, cb.variableId, 0), nullptr);
   bool set = false, binding = false;
   for (const SpirvInst &i : a) {
      if (i.opcode == spv::OpDecorate && i.operands[0] == cb.variableId) {
         // Set and binding arrive in separate decorations, so each flag collects over the whole
         // loop. The kind is tested first because a decoration without a literal has no operand 2
         // to read.
         set |= i.operands[1] == spv::DecorationDescriptorSet && i.operands[2] == 1;
         binding |= i.operands[1] == spv::DecorationBinding && i.operands[2] == 3;
      }
   }
   EXPECT_TRUE(set && binding);
   FinishAndCheck("emit-cbuffer");
}

TEST_F(SpirvEmitTest, LargeConstantArrayAndStructAreWrittenWhole)
{
   Begin();
   // As one instruction this needs 1,027 words: the opcode word, type, result and 1,024 elements.
   // That is more than the scratch holds, since 600 ids already overflow it in the scratch test,
   // so the array has to be written without passing through there.
   constexpr uint32_t kCount = 1024;
   std::vector<uint32_t> parts(kCount);
   for (uint32_t i = 0; i < kCount; i++) {
      // A different first component gives each element its own id, so the check on the last
      // operand would notice a lost tail.
      parts[i] = SPIRVEmit_ConstantFloat4(&ctx, float(i), 0, 0, 1);
   }
   uint32_t arr = SPIRVEmit_ConstantArray(&ctx, ctx.typeIds[SPIRV_CLASS_FLOAT4], spv::StorageClassPrivate,
                                          kCount, parts.data());
   std::vector<uint32_t> members(600, ctx.typeIds[SPIRV_CLASS_FLOAT]);
   uint32_t st = SPIRVEmit_TypeStruct(&ctx, SPIRV_SECTION_GLOBALS, 600, members.data());
   EXPECT_FALSE(SPIRVEmit_Truncated(&ctx));
   std::vector<SpirvInst> ac = SpirvTest_SectionInstructions(&ctx, SPIRV_SECTION_ARRAY_CONSTANTS);
   ASSERT_EQ(ac.size(), 1u);
   // The result type and result id come before the elements.
   EXPECT_EQ(ac[0].operands.size(), kCount + 2);
   EXPECT_EQ(ac[0].operands[1], arr);
   EXPECT_EQ(ac[0].operands.back(), parts.back());
   std::vector<SpirvInst> g = SpirvTest_SectionInstructions(&ctx, SPIRV_SECTION_GLOBALS);
   const SpirvInst *s = FindResult(g, spv::OpTypeStruct, st, 0);
   ASSERT_NE(s, nullptr);
   // The result id and 600 members.
   EXPECT_EQ(s->operands.size(), 601u);
   // A Private variable initialised with the array makes it a real use.
   const SPIRVArrayTypeRecord *rec = SPIRVEmit_ArrayTypeRecord(&ctx, ctx.typeIds[SPIRV_CLASS_FLOAT4], 16,
                                                               kCount, 0, spv::StorageClassPrivate);
   uint32_t var = SPIRVEmit_NewId(&ctx);
   // Goes into the same section as arr and after it, because an id at module scope has to be
   // defined before it is used.
   SPIRVEmit_Op4(&ctx, SPIRV_SECTION_ARRAY_CONSTANTS, spv::OpVariable, rec->resultId, var,
                 spv::StorageClassPrivate, arr);
   FinishAndCheck(nullptr);  // too big to be a useful fuzz seed
}

TEST_F(SpirvEmitTest, OmittingPrivateImportsDropsExactlySectionFiveAndBoundIsNextId)
{
   SpirvFrameOptions o;
   o.privateSet = true;
   Begin(o);
   SPIRVEmit_String(&ctx, "shader 7", 8);
   // Closing the module comes first; the second build then assembles the same sections again, so
   // the private import is the only difference between the two.
   std::vector<uint32_t> valid = SpirvTest_EndModule(&ctx, true);
   std::vector<uint32_t> full = SpirvTest_Build(&ctx, false);
   // The modules are counted in words and the section in bytes, hence the factor of 4. The check
   // below that the section isn't empty keeps this from passing as 0 equals 0.
   EXPECT_EQ(full.size() * 4 - valid.size() * 4, ctx.sections[SPIRV_SECTION_PRIVATE_IMPORT].size);
   EXPECT_GT(ctx.sections[SPIRV_SECTION_PRIVATE_IMPORT].size, 0u);
   // Word 3 of the header is the bound, which must be greater than every id in use; nextId, the
   // first unused id, fits exactly. Leaving out the import renumbers nothing, so both modules
   // carry the same bound.
   EXPECT_EQ(full[3], ctx.nextId);
   EXPECT_EQ(valid[3], ctx.nextId);
   EXPECT_EQ(SpirvTest_Check(&ctx, valid, "emit-frame"), "");
   // The full module still parses, and the parse keeps the private set and entry.
   SPIRVParseContext p;
   // The length is passed in words, not bytes.
   ASSERT_TRUE(SPIRVParse_Init(&p, full.data(), uint32_t(full.size())));
   EXPECT_EQ(p.privateSetId, ctx.privateSetId);
   EXPECT_EQ(p.entryFunctionId, ctx.entryFunctionId);
   SPIRVParse_Destroy(&p);
   // Building twice gives the same words.
   EXPECT_EQ(SpirvTest_Build(&ctx, true), valid);
}

TEST(SpirvEmitScratch, TooLongInstructionsWarnOncePerProcessAndFlagEachContext)
{
   // Set up before the first truncation so it sees the warning. As that is logged once per
   // process, an earlier truncation in the same run would use it up and the count below would be
   // 0; the large-array test checks that it causes none.
   LogCapture capture;
   std::vector<uint32_t> ids(600);
   for (uint32_t i = 0; i < 600; i++) {
      ids[i] = 100 + i;
   }
   SPIRVEmitContext a, b;
   SPIRVEmit_Init(&a, true);
   SPIRVEmit_Init(&b, true);
   SPIRVEmit_EntryPoint(&a, spv::ExecutionModelFragment, 10, ids.data());
   EXPECT_FALSE(SPIRVEmit_Truncated(&a));
   SPIRVEmit_EntryPoint(&a, spv::ExecutionModelFragment, 600, ids.data());
   EXPECT_TRUE(SPIRVEmit_Truncated(&a));
   // The flag belongs to the context: a has been cut short, while b, live at the same time, must
   // stay unaffected until it overflows itself.
   EXPECT_FALSE(SPIRVEmit_Truncated(&b));
   SPIRVEmit_EntryPoint(&b, spv::ExecutionModelFragment, 600, ids.data());
   EXPECT_TRUE(SPIRVEmit_Truncated(&b));
   EXPECT_EQ(capture.Count("SPIR-V instruction is too long.  Truncating it."), 1u);
   std::vector<SpirvInst> s = SpirvTest_SectionInstructions(&b, SPIRV_SECTION_HEADER);
   ASSERT_EQ(s.size(), 1u);
   // The instruction is cut, not dropped: it is still written and fills the scratch exactly. The 1
   // added is the opcode word, which operands leaves out.
   EXPECT_EQ(s[0].operands.size() + 1, SPIRV_SCRATCH_WORDS);
   // A string is bounded by the same scratch.
   std::string longName(3000, 'x');
   SPIRVEmit_String(&b, longName.data(), uint32_t(longName.size()));
   s = SpirvTest_SectionInstructions(&b, SPIRV_SECTION_STRINGS);
   ASSERT_EQ(s.size(), 1u);
   EXPECT_EQ(s[0].operands.size() + 1, SPIRV_SCRATCH_WORDS);
   // A shorter search text than before, so it would also catch a differently worded truncation
   // message for strings. The total must still be 1 after three cuts.
   EXPECT_EQ(capture.Count("Truncating"), 1u);
   SPIRVEmit_Destroy(&a);
   SPIRVEmit_Destroy(&b);
}

TEST(SpirvEmitScratch, StringsAreZeroTerminatedAndPadded)
{
   struct Row {
      const char *s;
      size_t words;
   };
   // The word count is length / 4 + 1, because the terminating zero always needs room: "abc" fills
   // one word with it, while "main" has 4 characters and spills into a second.
   const Row rows[] = {{"", 1}, {"abc", 1}, {"main", 2}, {"GLSL.std.450", 4}};
   for (const Row &r : rows) {
      SPIRVEmitContext c;
      SPIRVEmit_Init(&c, true);
      uint32_t id = SPIRVEmit_String(&c, r.s, uint32_t(std::strlen(r.s)));
      std::vector<SpirvInst> s = SpirvTest_SectionInstructions(&c, SPIRV_SECTION_STRINGS);
      ASSERT_EQ(s.size(), 1u);
      EXPECT_EQ(s[0].operands[0], id);
      // The added 1 is the result id in front of the text.
      ASSERT_EQ(s[0].operands.size(), 1 + r.words) << r.s;
      // Large enough for the longest row, 4 words or 16 bytes.
      char text[64] = {};
      std::memcpy(text, s[0].operands.data() + 1, r.words * 4);
      EXPECT_STREQ(text, r.s);
      // Between 1 and 4 bytes follow the text, so four zeros are enough to compare with.
      // EXPECT_STREQ stops at the first zero and would miss garbage after it.
      EXPECT_EQ(std::memcmp(text + std::strlen(r.s), "\0\0\0\0", r.words * 4 - std::strlen(r.s)), 0);
      SPIRVEmit_Destroy(&c);
   }
}

TEST(SpirvEmitFormat, SurfaceFormatTable)
{
   struct Row {
      uint32_t surface;
      uint32_t withFlag, withoutFlag;
   };
   // Each row is checked with the flag on and off, and only surface 135 gives different results.
   // Several surfaces may share an image format: 37, 75 and 77 all become R32ui, and 141 becomes
   // Rgba8 like 68, as SPIR-V has no format with the BGRA channel order.
   const Row rows[] = {
      {37, spv::ImageFormatR32ui, spv::ImageFormatR32ui},   // BUFFER
      {75, spv::ImageFormatR32ui, spv::ImageFormatR32ui},   // R32_TYPELESS
      {77, spv::ImageFormatR32ui, spv::ImageFormatR32ui},   // R32_UINT
      {78, spv::ImageFormatR32i, spv::ImageFormatR32i},
      {131, spv::ImageFormatR32f, spv::ImageFormatR32f},
      {58, spv::ImageFormatRg32ui, spv::ImageFormatRg32ui},
      {59, spv::ImageFormatRg32i, spv::ImageFormatRg32i},
      {125, spv::ImageFormatRg32f, spv::ImageFormatRg32f},
      {47, spv::ImageFormatRgba32ui, spv::ImageFormatRgba32ui},
      {48, spv::ImageFormatRgba32i, spv::ImageFormatRgba32i},
      {122, spv::ImageFormatRgba32f, spv::ImageFormatRgba32f},
      {54, spv::ImageFormatRgba16ui, spv::ImageFormatRgba16ui},
      {56, spv::ImageFormatRgba16i, spv::ImageFormatRgba16i},
      {55, spv::ImageFormatRgba16Snorm, spv::ImageFormatRgba16Snorm},
      {124, spv::ImageFormatRgba16, spv::ImageFormatRgba16},
      {123, spv::ImageFormatRgba16f, spv::ImageFormatRgba16f},
      {73, spv::ImageFormatRg16ui, spv::ImageFormatRg16ui},
      {74, spv::ImageFormatRg16i, spv::ImageFormatRg16i},
      {130, spv::ImageFormatRg16Snorm, spv::ImageFormatRg16Snorm},
      {129, spv::ImageFormatRg16, spv::ImageFormatRg16},
      {128, spv::ImageFormatRg16f, spv::ImageFormatRg16f},
      {89, spv::ImageFormatR16ui, spv::ImageFormatR16ui},
      {91, spv::ImageFormatR16i, spv::ImageFormatR16i},
      {90, spv::ImageFormatR16Snorm, spv::ImageFormatR16Snorm},
      {88, spv::ImageFormatR16, spv::ImageFormatR16},
      {133, spv::ImageFormatR16f, spv::ImageFormatR16f},
      {70, spv::ImageFormatRgba8ui, spv::ImageFormatRgba8ui},
      {71, spv::ImageFormatRgba8i, spv::ImageFormatRgba8i},
      {127, spv::ImageFormatRgba8Snorm, spv::ImageFormatRgba8Snorm},
      {68, spv::ImageFormatRgba8, spv::ImageFormatRgba8},
      {141, spv::ImageFormatRgba8, spv::ImageFormatRgba8},  // B8G8R8A8_UNORM
      {85, spv::ImageFormatRg8ui, spv::ImageFormatRg8ui},
      {86, spv::ImageFormatRg8i, spv::ImageFormatRg8i},
      {132, spv::ImageFormatRg8Snorm, spv::ImageFormatRg8Snorm},
      {84, spv::ImageFormatRg8, spv::ImageFormatRg8},
      {94, spv::ImageFormatR8ui, spv::ImageFormatR8ui},
      {96, spv::ImageFormatR8i, spv::ImageFormatR8i},
      {95, spv::ImageFormatR8Snorm, spv::ImageFormatR8Snorm},
      {93, spv::ImageFormatR8, spv::ImageFormatR8},
      {135, spv::ImageFormatRgba8, spv::ImageFormatR8},  // A8_UNORM follows the flag
      {65, spv::ImageFormatRgb10a2ui, spv::ImageFormatRgb10a2ui},
      {126, spv::ImageFormatRgb10A2, spv::ImageFormatRgb10A2},
      {66, spv::ImageFormatR11fG11fB10f, spv::ImageFormatR11fG11fB10f},
   };
   for (const Row &r : rows) {
      EXPECT_EQ(SPIRVEmit_ImageFormatFromSurfaceFormat(r.surface, true), r.withFlag) << r.surface;
      EXPECT_EQ(SPIRVEmit_ImageFormatFromSurfaceFormat(r.surface, false), r.withoutFlag) << r.surface;
   }
}

TEST(SpirvEmitSeed, SeedKeysLikeConstantsAndFirstSeedWins)
{
   SPIRVEmitContext c;
   SPIRVEmit_Init(&c, false);
   // Init with false left nextId at 0. Starting at 500 keeps new ids clear of the seeded ones, 40
   // to 45.
   c.nextId = 500;
   const uint32_t one[4] = {FloatBits(1), 0, 0, 0};
   // The same words in a second array, so the match has to come from the contents and not the
   // address. Seeding a known key still returns true but keeps the old id, which is why the lookup
   // gives 40 and not 41.
   const uint32_t other[4] = {FloatBits(1), 0, 0, 0};
   EXPECT_TRUE(SPIRVEmit_SeedConstant(&c, SPIRV_CLASS_FLOAT, one, 40));
   EXPECT_TRUE(SPIRVEmit_SeedConstant(&c, SPIRV_CLASS_FLOAT, other, 41));
   EXPECT_EQ(SPIRVEmit_ConstantFloat(&c, 1.0f), 40u);
   double d1 = 1.0;
   uint32_t dw[4] = {};
   // The double fills the first two words and the other two stay zero, the form in which
   // ConstantDouble finds it.
   std::memcpy(dw, &d1, 8);
   EXPECT_TRUE(SPIRVEmit_SeedConstant(&c, SPIRV_CLASS_DOUBLE, dw, 42));
   EXPECT_EQ(SPIRVEmit_ConstantDouble(&c, 1.0), 42u);
   // Classes that can't be seeded. A refusal must leave no entry, which the count of 3 at the end
   // confirms.
   const uint32_t refused[] = {13, 14, 15, 17, 18, 19, 20, 23, 24};
   for (uint32_t cls : refused) {
      EXPECT_FALSE(SPIRVEmit_SeedConstant(&c, cls, dw, 43)) << cls;
   }
   // Small scalars too: the first seed wins, and a later make finds it.
   const uint32_t three[4] = {3, 0, 0, 0};
   EXPECT_TRUE(SPIRVEmit_SeedConstant(&c, SPIRV_CLASS_INT, three, 44));
   EXPECT_TRUE(SPIRVEmit_SeedConstant(&c, SPIRV_CLASS_INT, three, 45));
   EXPECT_EQ(SPIRVEmit_ConstantInt(&c, 3), 44u);
   // Five accepted seeds but three distinct keys: float 1, double 1 and int 3. The untouched
   // nextId and the empty constants section show that neither seeding nor a later hit takes an id
   // or writes an instruction.
   EXPECT_EQ(SPIRVEmit_ConstantCount(&c), 3u);
   EXPECT_EQ(c.nextId, 500u);
   EXPECT_EQ(c.sections[SPIRV_SECTION_CONSTANTS].size, 0u);
   SPIRVEmit_Destroy(&c);
}

}  // namespace
