// The SPIR-V specialiser over base modules that Shim3D's own path makes
// (scan, dense bindings, generic key, translation with the private set):
// declarations read back with the parser and the instruction list, the
// refusals of bad modules and keys, and specialised compute modules run on
// lavapipe. Every specialised module passes spirv-val (vulkan1.1) and the
// parser, and names no private set.
#include <gtest/gtest.h>

#include <spirv/unified1/spirv.hpp>

#include <algorithm>
#include <array>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <vector>

#include "hostops/shim/shimSPIRV.h"
#include "hostops/shim/testsupport/gpurun/gpuRun.h"
#include "hostops/shim/tests/spirvTestUtil.h"
#include "hostops/shim/testsupport/spirvVariantFixture.h"
#include "lib/targi/targiScan.h"
#include "public/qelBuild.h"
#include "renderers/vulkan/vkrShaderTransSPIRV.h"

namespace {

// Builds SPIR-V modules from shader texts, runs them through the specialiser and checks the
// result, either by reading declarations and instructions back or by drawing and dispatching on
// the device. A test usually goes from a text through MakeBase to a Base, takes a copy of its
// generic key and layout, changes a few fields and hands both to Specialise; an empty vector
// coming back means that the module was refused. Check is asserted on a result before its details
// are read. The GPU tests compare what the shaders wrote with worked-out values, and skip when no
// device is available.
struct Base {
   uint32_t stage = 0;
   TARGIScanInfo scan{};
   Shim3DSPIRVBindings bindings{};
   std::vector<uint32_t> words;
};

// The module Shim3D hands to the renderer for a TARGI program.
Base MakeBase(const char *text)
{
   Base b;
   SpirvProgram p = SpirvVariant_Parse(text);
   EXPECT_TRUE(p.scanned) << text;
   b.stage = TARGIFormat_ShaderType(p.program.data());
   b.scan = p.scan;
   // ApplySignature runs with no signature and fills the four words that the translation takes as
   // its linked outputs, so it has to come before the translate call. It also gets the scan by
   // pointer, which is why b.scan is copied from the parse result first and the same object is
   // used from here on.
   uint32_t linked[4];
   TARGIScan_ApplySignature(nullptr, b.stage, &b.scan, linked);
   Shim3D_BuildSPIRVBindings(b.stage, &b.scan, &p.resources, &b.bindings);
   SPIRVWords w = TARGI2SPIRV_Translate(1, b.stage, p.program.data(), &b.scan, &b.bindings.layout,
                                        &b.bindings.key, linked, nullptr, &b.bindings.options);
   // The words are copied into the vector and the translator's buffer is freed at once, so a Base
   // owns its memory and can be copied by tests that damage it. A translation that gave nothing
   // leaves the vector empty, which the check below reports together with the text.
   b.words.assign(w.words, w.words + w.sizeBytes / 4);
   free(w.words);
   EXPECT_FALSE(b.words.empty()) << text;
   // With VKR_TRANSSPIRV_SEED_DIR set, each base module is written there as
   // a seed of the fuzz target (16 key bytes, then the words).
   if (const char *dir = getenv("VKR_TRANSSPIRV_SEED_DIR")) {
      // The counter lives as long as the process, so seeds from different tests run together get
      // different names: base0.bin, base1.bin and so on. A second run starts at 0 again and
      // overwrites the files of the first.
      static uint32_t n;
      const std::string path = std::string(dir) + "/base" + std::to_string(n++) + ".bin";
      if (FILE *f = fopen(path.c_str(), "wb")) {
         // Of the sixteen bytes only the one at index 9 depends on the program: it carries the
         // stage plus 12. The other fifteen are the same in each seed.
         uint8_t head[16] = {0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0, uint8_t(b.stage + 6 * 2),
                             uint8_t(6 * 13), 2, 0, 0, 0, 0};
         fwrite(head, 1, sizeof head, f);
         fwrite(b.words.data(), 4, b.words.size(), f);
         fclose(f);
      }
   }
   return b;
}

// What a variant adds to a base module. The members are copies, so a test may change them freely,
// except for key.linkage: that is a plain pointer, and whoever sets it must keep the linkage alive
// until Specialise has returned. A base of -1 means that this part of the extra constants is not
// given, and 0 or more is where it starts.
struct VariantInput {
   SPIRVVariantKey key{};
   SPIRVBindingLayout layout{};
   int32_t bases[3] = {-1, -1, -1};
   uint16_t dynamicCBMask = 0;
};

// The starting point of most variants: the key and layout the base module was translated with. The
// dynamic constant-buffer mask stays 0 even if the scan found such buffers, so a test about
// bounded reads has to set it itself.
VariantInput Generic(const Base &b)
{
   VariantInput s;
   s.key = b.bindings.key;
   s.layout = b.bindings.layout;
   return s;
}

// Hands a base module and a variant to the specialiser. The last two parameters replace the
// module's words or its binding map separately, so a refusal test can damage one of them while the
// scan, the stage and the other one stay as they were.
std::vector<uint32_t> Specialise(const Base &b, const VariantInput &s, const std::vector<uint32_t> *words = nullptr,
                          const std::vector<uint8_t> *map = nullptr)
{
   const std::vector<uint32_t> &w = words != nullptr ? *words : b.words;
   VKRTransSPIRVInput in{};
   in.words = w.data();
   in.sizeBytes = uint32_t(w.size() * 4);
   if (map != nullptr) {
      in.bindingMap = map->data();
      in.bindingMapBytes = uint32_t(map->size());
   } else {
      in.bindingMap = b.bindings.slots;
      in.bindingMapBytes = b.bindings.count;
   }
   in.scan = &b.scan;
   in.stage = b.stage;
   in.dynamicCBMask = s.dynamicCBMask;
   in.key = &s.key;
   in.layout = &s.layout;
   for (uint32_t i = 0; i < 3; i++) {
      in.bases[i] = s.bases[i];
   }
   SPIRVWords out = VKR_TransSPIRV_SpecializeInput(&in);
   // A refusal has size 0, which makes this range empty, so callers test for a refused module with
   // empty(). The result is copied before the specialiser's buffer is freed.
   std::vector<uint32_t> r(out.words, out.words + out.sizeBytes / 4);
   free(out.words);
   return r;
}

// The checks every specialised module passes.
std::string Check(const std::vector<uint32_t> &w)
{
   // The answer is an empty string on success and a reason otherwise, so that an assertion against
   // "" prints what went wrong. Emptiness is tested first because a refused module would otherwise
   // show up as a confusing validator message.
   if (w.empty()) {
      return "empty";
   }
   std::string v = SpirvTest_Validate(w);
   if (!v.empty()) {
      return v;
   }
   SPIRVParseContext p{};
   if (!SPIRVParse_Init(&p, w.data(), uint32_t(w.size()))) {
      return "does not parse";
   }
   SPIRVParse_Destroy(&p);
   const char *name = "TSN.001";
   const auto *bytes = reinterpret_cast<const uint8_t *>(w.data());
   // The search runs over raw bytes, not decoded instructions, so it finds the name wherever it
   // stands, in an import or in a leftover string. Seven characters are compared, without the
   // terminating zero.
   if (std::search(bytes, bytes + w.size() * 4, name, name + 7) != bytes + w.size() * 4) {
      return "names the private set";
   }
   return "";
}

// Decodes the whole module on each call and keeps the instructions with one opcode, in module
// order. The operands start after the word that holds opcode and length: for an OpVariable,
// operand 0 is the pointer type, 1 the result id, 2 the storage class and 3 an initialiser if
// there is one. The tests index operands by these positions.
std::vector<SpirvInst> Find(const std::vector<uint32_t> &w, uint32_t op)
{
   std::vector<SpirvInst> out;
   for (const SpirvInst &i : SpirvTest_Instructions(w)) {
      if (i.opcode == op) {
         out.push_back(i);
      }
   }
   return out;
}

// Value of decoration `d` on `id`, -1 when absent.
int64_t DecorationOf(const std::vector<uint32_t> &w, uint32_t id, uint32_t d)
{
   for (const SpirvInst &i : Find(w, spv::OpDecorate)) {
      if (i.operands[0] == id && i.operands[1] == d) {
         // A decoration that takes no value, such as Patch, answers 0 when present. Callers
         // therefore test for presence with >= 0 and for absence with -1. If an id carries the
         // decoration twice, the first one counts.
         return i.operands.size() > 2 ? int64_t(i.operands[2]) : 0;
      }
   }
   return -1;
}

// Variables of a storage class with BuiltIn `builtIn`, in module order.
std::vector<uint32_t> BuiltInVariables(const std::vector<uint32_t> &w, uint32_t storage, uint32_t builtIn);

// Variables of a storage class, in module order.
std::vector<uint32_t> Variables(const std::vector<uint32_t> &w, uint32_t storage)
{
   std::vector<uint32_t> out;
   for (const SpirvInst &i : Find(w, spv::OpVariable)) {
      if (i.operands[2] == storage) {
         out.push_back(i.operands[1]);
      }
   }
   return out;
}

// Looks at decorations on the variable itself. A built-in that is a member of a block is decorated
// with OpMemberDecorate instead and is not found here.
std::vector<uint32_t> BuiltInVariables(const std::vector<uint32_t> &w, uint32_t storage, uint32_t builtIn)
{
   std::vector<uint32_t> out;
   for (uint32_t v : Variables(w, storage)) {
      if (DecorationOf(w, v, spv::DecorationBuiltIn) == int64_t(builtIn)) {
         out.push_back(v);
      }
   }
   return out;
}

// The scalar type class a variable points at: 'f', 'i', 'u', with the
// component count, e.g. "i4"; "" when unknown.
std::string VariableType(const std::vector<uint32_t> &w, uint32_t var)
{
   std::unordered_map<uint32_t, SpirvInst> defs;
   for (const SpirvInst &i : SpirvTest_Instructions(w)) {
      bool hasResult = false;
      // Only integers, floats, vectors and pointers are recorded. An array or a struct is left out
      // on purpose of the lookup below, which then answers "": the test of the per-vertex
      // primitive ID uses that answer as its sign that the variable is still an array.
      if (i.opcode == spv::OpTypeInt || i.opcode == spv::OpTypeFloat || i.opcode == spv::OpTypeVector ||
          i.opcode == spv::OpTypePointer) {
         hasResult = true;
      }
      if (hasResult) {
         defs[i.operands[0]] = i;
      }
   }
   uint32_t ptr = 0;
   for (const SpirvInst &i : Find(w, spv::OpVariable)) {
      if (i.operands[1] == var) {
         ptr = i.operands[0];
      }
   }
   // Id 0 is not valid in SPIR-V, so a variable that was not found leaves ptr at 0 and ends here
   // with "".
   if (defs.count(ptr) == 0) {
      return "";
   }
   uint32_t t = defs[ptr].operands[2];
   uint32_t n = 1;
   // A vector is taken apart into its component count and its scalar type. For a pointer to ivec4,
   // t first names the vector, then n becomes 4 and t names the 32-bit integer, and the answer is
   // "i4"; a plain float keeps n at 1 and gives "f1".
   if (defs.count(t) && defs[t].opcode == spv::OpTypeVector) {
      n = defs[t].operands[2];
      t = defs[t].operands[1];
   }
   if (defs.count(t) == 0) {
      return "";
   }
   const SpirvInst &s = defs[t];
   // Float has to be decided first: OpTypeFloat may have no operand 2, while in OpTypeInt operand
   // 2 is the signedness, 1 for signed and 0 for unsigned.
   char c = s.opcode == spv::OpTypeFloat ? 'f' : s.operands[2] ? 'i' : 'u';
   return std::string(1, c) + std::to_string(n);
}

// ------------------------------------------------------------ dimensions

TEST(VkrTransSPIRV, BoundResourceDimensionFollowsTheView)
{
   // The view decides over the declaration: its multisampled and arrayed flags replace those that
   // the shader declared, in both directions, so a 2DMS declaration with neither flag gives 2D. A
   // 1D declaration comes out as the 2D form. 3D and buffer dimensions ignore both flags, and a
   // cube only switches between cube and cube array.
   struct Row {
      uint32_t declared;
      bool ms, arrayed;
      uint32_t bound;
   } rows[] = {
      {TARGI_DIM_2D, false, false, TARGI_DIM_2D},
      {TARGI_DIM_2D, true, false, TARGI_DIM_2DMS},
      {TARGI_DIM_2D, true, true, TARGI_DIM_2DMSARRAY},
      {TARGI_DIM_2DARRAY, true, false, TARGI_DIM_2DMS},
      {TARGI_DIM_2DMS, false, false, TARGI_DIM_2D},
      {TARGI_DIM_2DMSARRAY, false, true, TARGI_DIM_2DARRAY},
      {TARGI_DIM_2DMS, true, true, TARGI_DIM_2DMSARRAY},
      {TARGI_DIM_1D, false, true, TARGI_DIM_2DARRAY},
      {TARGI_DIM_2D, false, true, TARGI_DIM_2DARRAY},
      {TARGI_DIM_CUBE, false, true, TARGI_DIM_CUBEARRAY},
      {TARGI_DIM_3D, false, true, TARGI_DIM_3D},
      {TARGI_DIM_BUFFER, true, true, TARGI_DIM_BUFFER},
      {TARGI_DIM_1DARRAY, false, false, TARGI_DIM_2D},
      {TARGI_DIM_2DARRAY, false, false, TARGI_DIM_2D},
      {TARGI_DIM_CUBEARRAY, false, false, TARGI_DIM_CUBE},
      {TARGI_DIM_2DMSARRAY, true, false, TARGI_DIM_2DMS},
      {TARGI_DIM_3D, true, false, TARGI_DIM_3D},
      {TARGI_DIM_RAW_BUFFER, false, false, TARGI_DIM_RAW_BUFFER},
   };
   for (const Row &r : rows) {
      EXPECT_EQ(VKR_TransSPIRV_BoundResourceDim(r.declared, r.ms, r.arrayed), r.bound)
         << r.declared << " ms " << r.ms << " arrayed " << r.arrayed;
   }
   EXPECT_STREQ(VKR_TransSPIRV_DimName(0), "1D");
   EXPECT_STREQ(VKR_TransSPIRV_DimName(5), "buffer");
}

// ------------------------------------------------------------ declarations

constexpr const char *kTwoTargets =
   "FRAG DCL IN[0], GENERIC[0] DCL OUT[0], COLOR[0] DCL OUT[1], COLOR[1] "
   "0: MOV OUT[0], IN[0] 1: MOV OUT[1], IN[0] 2: END";

TEST(VkrTransSPIRV, PixelOutputsFollowTheTargets)
{
   const Base b = MakeBase(kTwoTargets);
   // Only "empty" is ruled out here. The base module still names the private set, so it cannot
   // pass the full Check that specialised modules have to pass.
   ASSERT_EQ(Check(b.words).find("empty"), std::string::npos);
   // The expectations for the two outputs of kTwoTargets. The bitcast number is a lower bound,
   // because a module may hold further bitcasts, while the store count is exact. With target 1
   // absent, one store remains although both variables are still declared, which is why the
   // variable count below is 2 in all four rows.
   struct Row {
      const char *name;
      uint8_t rt0, rt1;
      uint8_t dual;
      const char *type0;
      uint32_t bitcasts;   // OpBitcast count at least
      size_t stores;       // OpStore to outputs
      int64_t loc1, index1;
   } rows[] = {
      {"float targets keep the base declaration", SPIRV_REG_FLOAT, SPIRV_REG_FLOAT, 0, "f4", 0, 2, 1, -1},
      {"a signed target gets ivec4 and bitcast stores", SPIRV_REG_SINT, SPIRV_REG_FLOAT, 0, "i4", 1, 2, 1, -1},
      {"an unbound slot next to a retyped one loses its stores", SPIRV_REG_UINT, SPIRV_REG_ABSENT, 0, "u4",
       1, 1, 1, -1},
      {"dual source: location 1 becomes location 0 index 1", SPIRV_REG_FLOAT, SPIRV_REG_FLOAT, 1, "f4", 0, 2,
       0, 1},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      VariantInput s = Generic(b);
      s.key.registerTypes[0] = r.rt0;
      s.key.registerTypes[1] = r.rt1;
      s.key.dualSourceBlend = r.dual;
      const std::vector<uint32_t> w = Specialise(b, s);
      ASSERT_EQ(Check(w), "");
      std::vector<uint32_t> outs = Variables(w, spv::StorageClassOutput);
      ASSERT_EQ(outs.size(), 2u);
      uint32_t o0 = 0, o1 = 0;
      for (uint32_t v : outs) {
         const int64_t loc = DecorationOf(w, v, spv::DecorationLocation);
         const int64_t idx = DecorationOf(w, v, spv::DecorationIndex);
         // DecorationOf gives -1 without an Index decoration, so idx <= 0 accepts both a missing
         // index and index 0. This matters for the dual-source row, where both outputs sit at
         // location 0: the one with index 1 fails the test and becomes o1. In the other rows the
         // location alone tells them apart.
         if (loc == 0 && idx <= 0) {
            o0 = v;
         } else {
            o1 = v;
         }
      }
      ASSERT_NE(o0, 0u);
      ASSERT_NE(o1, 0u);
      EXPECT_EQ(VariableType(w, o0), r.type0);
      EXPECT_EQ(VariableType(w, o1), "f4");
      EXPECT_EQ(DecorationOf(w, o1, spv::DecorationLocation), r.loc1);
      EXPECT_EQ(DecorationOf(w, o1, spv::DecorationIndex), r.index1);
      EXPECT_GE(Find(w, spv::OpBitcast).size(), r.bitcasts);
      size_t stores = 0;
      for (const SpirvInst &i : Find(w, spv::OpStore)) {
         // Counts stores whose pointer is the variable itself. A store through an access chain has
         // the chain's id as its pointer and would not be counted.
         stores += i.operands[0] == o0 || i.operands[0] == o1;
      }
      EXPECT_EQ(stores, r.stores);
   }
}

constexpr const char *kImages =
   "FRAG DCL IN[0], GENERIC[0] DCL OUT[0], COLOR[0] DCL SAMP[0] DCL RES[0], TYPED, 2D, FLOAT "
   "DCL TEMP[0..1] "
   "0: SAMPLE TEMP[0], IN[0], RES[0], SAMP[0] "
   "1: MOV OUT[0], TEMP[0] 2: END";

// Image variables: arrayed by the view, bindings from the layout, the
// stage's set.
TEST(VkrTransSPIRV, ImagesFollowTheBoundViews)
{
   const Base b = MakeBase(kImages);
   struct Row {
      const char *name;
      bool arrayView;
      bool uavBound;
   } rows[] = {
      {"generic", false, true},
      {"a 2D texture through an array view becomes arrayed", true, true},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      VariantInput s = Generic(b);
      if (r.arrayView) {
         // Bit 0 of the first mask word stands for texture register 0, the one texture the shader
         // declares. The declaration in the text stays 2D, so the arrayed type found below can
         // come only from the key.
         s.key.arrayMask[0] |= 1;
      }
      if (!r.uavBound) {
         s.key.uavFormats[1] = 0;
      }
      // The three first bindings differ from each other and leave gaps, so a resource numbered in
      // the wrong class shows up. One texture and one sampler must give exactly 7 and 9; the
      // shader has no storage image, so 11 must not appear.
      s.layout.firstTextureBinding = 7;
      s.layout.firstSamplerBinding = 9;
      s.layout.firstStorageImageBinding = 11;
      const std::vector<uint32_t> w = Specialise(b, s);
      ASSERT_EQ(Check(w), "");
      std::vector<SpirvInst> images = Find(w, spv::OpTypeImage);
      size_t sampled = 0, storage = 0;
      for (const SpirvInst &i : images) {
         // In OpTypeImage, operand 4 is the arrayed flag and operand 6 tells how the image is
         // used: 1 for one read with a sampler, 2 for a storage image. Anything other than 1 is
         // counted as storage, and this shader must have none.
         if (i.operands[6] == 1) {
            sampled++;
            EXPECT_EQ(i.operands[4], r.arrayView ? 1u : 0u) << "arrayed";
         } else {
            storage++;
         }
      }
      EXPECT_EQ(sampled, 1u);
      EXPECT_EQ(storage, 0u);
      std::vector<uint32_t> uc = Variables(w, spv::StorageClassUniformConstant);
      EXPECT_EQ(uc.size(), 2u);
      std::vector<int64_t> bindings;
      for (uint32_t v : uc) {
         bindings.push_back(DecorationOf(w, v, spv::DecorationBinding));
         EXPECT_EQ(DecorationOf(w, v, spv::DecorationDescriptorSet), 1) << "pixel set";
      }
      // The variables come in module order, which need not put the texture before the sampler, so
      // the numbers are sorted before they are compared.
      std::sort(bindings.begin(), bindings.end());
      std::vector<int64_t> want = {7, 9};
      EXPECT_EQ(bindings, want);
   }
}

TEST(VkrTransSPIRV, SamplePositionsAddTheTableEvenSingleSampled)
{
   const Base b = MakeBase("FRAG DCL OUT[0], COLOR[0] DCL TEMP[0] IMM INT32 {1, 0, 0, 0} "
                           "0: SAMPLE_POS TEMP[0], RASTERIZER[0], IMM[0].xxxx 1: MOV OUT[0], TEMP[0] 2: END");
   VariantInput s = Generic(b);
   // A count of 1 is the case in which the lowering could leave out the table because nothing
   // reads it. The test fixes both halves of the behaviour: the table is still declared, and no
   // index comparison is made.
   s.key.samplePositionCount = 1;
   const std::vector<uint32_t> w = Specialise(b, s);
   ASSERT_EQ(Check(w), "");
   uint32_t table = 0;
   for (const SpirvInst &i : Find(w, spv::OpConstantComposite)) {
      // The table is recognised by its size alone: a constant composite has its type and its
      // result id before the constituents, so one with exactly that many entries has 2 operands
      // more. Its id is then looked for as an initialiser.
      if (i.operands.size() == 2 + VKR_SAMPLE_POSITION_ENTRIES) {
         table = i.operands[1];
      }
   }
   ASSERT_NE(table, 0u);
   bool initialised = false;
   for (const SpirvInst &i : Find(w, spv::OpVariable)) {
      // An OpVariable has a fourth operand only when it has an initialiser. The table must be the
      // initial value of a private variable; a composite that merely exists would not be enough.
      initialised |= i.operands[2] == spv::StorageClassPrivate && i.operands.size() == 4 &&
                     i.operands[3] == table;
   }
   EXPECT_TRUE(initialised);
   // Single-sampled: the value is a constant zero, the table is not read.
   EXPECT_TRUE(Find(w, spv::OpULessThan).empty());
}

TEST(VkrTransSPIRV, VertexInputsBecomeBuiltInsAndFollowTheAttributes)
{
   const Base b = MakeBase("VERT DCL IN[0], GENERIC[0] DCL IN[1].x, VERTEXID DCL IN[2], GENERIC[2] "
                           "DCL OUT[0], POSITION DCL OUT[1], GENERIC[1] DCL TEMP[0] "
                           "0: MOV OUT[0], IN[0] 1: U2F TEMP[0].x, IN[1].xxxx "
                           "2: ADD OUT[1], IN[2], TEMP[0].xxxx 3: END");
   VariantInput s = Generic(b);
   // Register 2 is the float input that gets the integer type. Register 1 is the vertex ID, which
   // turns into a built-in, and register 0 keeps its float type, so the three inputs take three
   // different paths.
   s.key.registerTypes[2] = SPIRV_REG_SINT;
   const std::vector<uint32_t> w = Specialise(b, s);
   ASSERT_EQ(Check(w), "");
   bool position = false, vertexIndex = false;
   for (const SpirvInst &i : Find(w, spv::OpDecorate)) {
      if (i.operands[1] == spv::DecorationBuiltIn) {
         position |= i.operands[2] == spv::BuiltInPosition;
         vertexIndex |= i.operands[2] == spv::BuiltInVertexIndex;
      }
   }
   EXPECT_TRUE(position);
   EXPECT_TRUE(vertexIndex);
   for (uint32_t v : Variables(w, spv::StorageClassInput)) {
      const int64_t b1 = DecorationOf(w, v, spv::DecorationBuiltIn);
      // A variable may not carry both BuiltIn and Location, so the vertex index has to lose the
      // location it had as an ordinary input. Either signedness is accepted for it, as Vulkan
      // allows both.
      if (b1 == spv::BuiltInVertexIndex) {
         const std::string t = VariableType(w, v);
         EXPECT_TRUE(t == "u1" || t == "i1") << t;
         EXPECT_EQ(DecorationOf(w, v, spv::DecorationLocation), -1);
      } else if (DecorationOf(w, v, spv::DecorationLocation) == 2) {
         EXPECT_EQ(VariableType(w, v), "i4") << "a SINT attribute";
      }
   }
}

TEST(VkrTransSPIRV, PointSpritesReadPointCoord)
{
   const Base b = MakeBase("FRAG DCL IN[0], GENERIC[0] DCL OUT[0], COLOR[0] 0: MOV OUT[0], IN[0] 1: END");
   VariantInput s = Generic(b);
   // Bit 0 selects the input at GENERIC[0] for replacement by the point coordinate. The shader
   // still reads four components from it, while PointCoord is a two-component float in Vulkan, so
   // the variable becomes "f2" and the specialiser has to fill the rest; Check would report a load
   // of the wrong width.
   s.key.registerMask = 1;
   const std::vector<uint32_t> w = Specialise(b, s);
   ASSERT_EQ(Check(w), "");
   std::vector<uint32_t> ins = Variables(w, spv::StorageClassInput);
   ASSERT_EQ(ins.size(), 1u);
   EXPECT_EQ(DecorationOf(w, ins[0], spv::DecorationBuiltIn), int64_t(spv::BuiltInPointCoord));
   EXPECT_EQ(DecorationOf(w, ins[0], spv::DecorationLocation), -1);
   EXPECT_EQ(VariableType(w, ins[0]), "f2");
}

TEST(VkrTransSPIRV, TheExtraBlockTakesTheLayoutsBinding)
{
   const Base b = MakeBase(kImages);
   VariantInput s = Generic(b);
   // The shader has no constant buffer of its own, so the one uniform variable found below has to
   // be the extra block. Its binding must be the 5 given here, in descriptor set 1 like the other
   // resources of a pixel shader.
   s.layout.extraCounts[SPIRV_EXTRA_EXTRA] = 3;
   s.layout.extraBindings[SPIRV_EXTRA_EXTRA] = 5;
   const std::vector<uint32_t> w = Specialise(b, s);
   ASSERT_EQ(Check(w), "");
   std::vector<uint32_t> u = Variables(w, spv::StorageClassUniform);
   ASSERT_EQ(u.size(), 1u);
   EXPECT_EQ(DecorationOf(w, u[0], spv::DecorationBinding), 5);
   EXPECT_EQ(DecorationOf(w, u[0], spv::DecorationDescriptorSet), 1);
}

// A domain shader that reads control points and patch constants: Shim3D's
// base module keeps them at distinct locations, and so does the variant.
TEST(VkrTransSPIRV, ControlPointsAndPatchConstantsTakeDistinctLocations)
{
   const Base b = MakeBase(
      "DOMA PROPERTY INPUT_CONTROL_POINT_COUNT 3 PROPERTY TESS_DOMAIN TRI "
      "DCL INPUT_CONTROL_POINT[0], GENERIC[0] DCL INPUT_CONTROL_POINT[1], GENERIC[1] "
      "DCL INPUT_PATCH_CONSTANT[0], GENERIC[4] DCL INPUT_PATCH_CONSTANT[1], GENERIC[5] "
      "DCL OUT[0], POSITION DCL TEMP[0] "
      "0: ADD TEMP[0], INPUT_CONTROL_POINT[0][0], INPUT_CONTROL_POINT[1][1] "
      "1: ADD TEMP[0], TEMP[0], INPUT_PATCH_CONSTANT[0] 2: ADD OUT[0], TEMP[0], INPUT_PATCH_CONSTANT[1] 3: END");
   {
      // The base module is validated as well, after the private set has been taken out. Otherwise
      // a clash of locations that was already there could be mistaken for a fault of the
      // specialiser.
      ASSERT_EQ(SpirvTest_Validate(SpirvTest_WithoutPrivateSet(b.words)), "") << "the base module";
      const std::vector<uint32_t> w = Specialise(b, Generic(b));
      ASSERT_EQ(Check(w), "");
      std::vector<int64_t> locations;
      for (uint32_t v : Variables(w, spv::StorageClassInput)) {
         const int64_t l = DecorationOf(w, v, spv::DecorationLocation);
         // Built-in inputs such as the tessellation coordinate have no location and answer -1, so
         // they are left out. The remaining four are compared as a sorted list, in which two
         // inputs at one location would show as a duplicate.
         if (l >= 0) {
            locations.push_back(l);
         }
      }
      std::sort(locations.begin(), locations.end());
      EXPECT_EQ(locations, (std::vector<int64_t>{0, 1, 2, 3})) << "control points 0, 1, then the patch constants";
   }
}

// Locations of the Patch variables of a module, sorted.
std::vector<int64_t> PatchLocations(const std::vector<uint32_t> &w)
{
   std::vector<int64_t> out;
   for (const SpirvInst &i : Find(w, spv::OpVariable)) {
      const uint32_t v = i.operands[1];
      // Patch has no value, so its presence reads as 0. The second test drops the patch variables
      // that are built-ins, such as the tessellation levels, since these have no location to
      // compare.
      if (DecorationOf(w, v, spv::DecorationPatch) >= 0 && DecorationOf(w, v, spv::DecorationLocation) >= 0) {
         out.push_back(DecorationOf(w, v, spv::DecorationLocation));
      }
   }
   std::sort(out.begin(), out.end());
   return out;
}

// A draw's hull and domain keys place the patch constants after the
// control points of both stages: a variant puts them where the key says,
// at the locations the TARGI route gives the same program and key, not
// where its generic module had them.
TEST(VkrTransSPIRV, PatchConstantsTakeTheKeysLocations)
{
   // One program for each side of the patch-constant interface. The hull shader writes registers 2
   // and 5, which are not consecutive, and the domain shader reads registers 0 and 1, so the
   // locations cannot simply be the register numbers in both.
   const char *texts[] = {
      "HULL PROPERTY INPUT_CONTROL_POINT_COUNT 3 PROPERTY OUTPUT_CONTROL_POINT_COUNT 3 "
      "PROPERTY TESS_DOMAIN QUAD PROPERTY TESS_PARTITIONING INTEGER PROPERTY TESS_OUTPUT_PRIMITIVE TRIANGLE_CW "
      "SECTION HS_FORK_PHASE DCL OUT[2], GENERIC[0] DCL OUT[5], GENERIC[1] "
      "0: MOV OUT[2], IN[0][0] 1: MOV OUT[5], IN[0][0] 2: RET 3: END",
      "DOMA PROPERTY INPUT_CONTROL_POINT_COUNT 3 PROPERTY TESS_DOMAIN TRI "
      "DCL INPUT_CONTROL_POINT[0], GENERIC[0] DCL INPUT_PATCH_CONSTANT[0], GENERIC[4] "
      "DCL INPUT_PATCH_CONSTANT[1], GENERIC[5] DCL OUT[0], POSITION DCL TEMP[0] "
      "0: ADD TEMP[0], INPUT_CONTROL_POINT[0][0], INPUT_PATCH_CONSTANT[0] "
      "1: ADD OUT[0], TEMP[0], INPUT_PATCH_CONSTANT[1] 2: END",
   };
   for (const char *text : texts) {
      SCOPED_TRACE(text);
      const Base b = MakeBase(text);
      for (uint8_t base : {uint8_t(3), uint8_t(7)}) {
         // The high mask names two registers that neither program has. It must therefore be
         // accepted, and the reference made from the same key shows whether it moves any location.
         for (uint32_t perControlPoint : {0u, 0xC0000000u}) {  // registers 30-31, which these programs lack
            SCOPED_TRACE(int(base));
            SCOPED_TRACE(perControlPoint);
            VariantInput s = Generic(b);
            s.key.patchLocationBase = base;
            s.key.perControlPointPatchMask = perControlPoint;
            const std::vector<uint32_t> w = Specialise(b, s);
            ASSERT_EQ(Check(w), "");
            // The reference is translated directly from the text, with the same two fields changed
            // in a fresh generic key. The expected locations are read from that module instead of
            // being written down here, so the two routes have to agree whatever rule places the
            // patch constants.
            SpirvProgram p = SpirvVariant_Parse(text);
            SPIRVVariantKey k = SpirvVariant_GenericKey(b.stage, p.scan, p.resources);
            k.patchLocationBase = base;
            k.perControlPointPatchMask = perControlPoint;
            SpirvCall call;
            call.key = &k;
            const SpirvTranslation t = SpirvVariant_Translate(p, call);
            ASSERT_EQ(t.problem, "");
            const std::vector<int64_t> want = PatchLocations(t.words);
            // Two empty lists would compare equal, so the reference must have at least one patch
            // location for the comparison to mean anything.
            ASSERT_FALSE(want.empty());
            EXPECT_EQ(PatchLocations(w), want);
         }
      }
   }
   // A patch constant the key passes per control point would be an array
   // the generic module lacks: no module (Shim3D defines such programs as
   // TARGI programs).
   const Base high = MakeBase("DOMA PROPERTY INPUT_CONTROL_POINT_COUNT 3 PROPERTY TESS_DOMAIN TRI "
                              "DCL INPUT_PATCH_CONSTANT[30], GENERIC[30] DCL OUT[0], POSITION "
                              "0: MOV OUT[0], INPUT_PATCH_CONSTANT[30] 1: END");
   VariantInput s = Generic(high);
   // The same program passes with its generic key. The refusal after it is thus caused by the mask
   // alone, whose bit 30 is the register that this shader reads.
   ASSERT_EQ(Check(Specialise(high, s)), "");
   s.key.perControlPointPatchMask = 0xC0000000u;
   EXPECT_TRUE(Specialise(high, s).empty());
}

// ------------------------------------------------------------ refusals

TEST(VkrTransSPIRV, BadModulesAndMapsGiveNoModule)
{
   const Base b = MakeBase(kImages);
   const VariantInput s = Generic(b);
   // The untouched module and map must pass first. Each refusal below then comes from the one
   // thing that its block damages.
   ASSERT_EQ(Check(Specialise(b, s)), "");
   // A Binding value past the map.
   {
      // The shader has two resources, a texture and a sampler, so a map with a single entry cannot
      // cover both of their binding values.
      std::vector<uint8_t> map(b.bindings.slots, b.bindings.slots + 1);
      EXPECT_TRUE(Specialise(b, s, nullptr, &map).empty()) << "binding past the map";
   }
   // A map entry naming a slot past the register file.
   {
      std::vector<uint8_t> map(b.bindings.slots, b.bindings.slots + b.bindings.count);
      for (uint8_t &m : map) {
         m = 200;
      }
      EXPECT_TRUE(Specialise(b, s, nullptr, &map).empty()) << "slot 200";
   }
   // Cut inside the function body's last instruction of three words or more.
   {
      size_t cut = 0;
      // Walks the instructions by hand. The first five words are the header, and the upper half of
      // each instruction's first word is its length in words, so adding that length reaches the
      // next instruction. The loop remembers the last instruction with at least three words;
      // cutting at i + 2 keeps two of them, fewer than the length that the instruction claims.
      for (size_t i = 5; i < b.words.size(); i += b.words[i] >> 16) {
         if ((b.words[i] >> 16) >= 3) {
            cut = i + 2;
         }
      }
      ASSERT_GT(cut, 5u);
      std::vector<uint32_t> w(b.words.begin(), b.words.begin() + long(cut));
      EXPECT_TRUE(Specialise(b, s, &w).empty()) << "cut short";
   }
   // The last instruction claims a word past the end.
   {
      std::vector<uint32_t> w = b.words;
      // OpFunctionEnd is one word long and is the last word of the module. Giving it a length of 2
      // makes it ask for a word behind the buffer, while everything before it is still well
      // formed.
      w.back() = (2u << 16) | spv::OpFunctionEnd;
      EXPECT_TRUE(Specialise(b, s, &w).empty()) << "runs past the end";
   }
   // An instruction of word count 0 in the function body.
   {
      std::vector<uint32_t> w = b.words;
      // The bare opcode is written without a length in the upper half, so the word says 0. A walk
      // that adds the length would stay on it for ever, which is why the specialiser has to refuse
      // it.
      w[w.size() - 2] = spv::OpNop;  // the word before OpFunctionEnd
      std::vector<SpirvInst> all = SpirvTest_Instructions(b.words);
      // The damage relies on the module ending in the one-word OpFunctionEnd; this check makes a
      // change in the translator's output show up here and not as a puzzling result below.
      ASSERT_EQ(all.back().opcode, uint32_t(spv::OpFunctionEnd));
      w[w.size() - 1] = 0;
      EXPECT_TRUE(Specialise(b, s, &w).empty()) << "word count 0";
   }
   // Only a header.
   {
      std::vector<uint32_t> w(b.words.begin(), b.words.begin() + 5);
      EXPECT_TRUE(Specialise(b, s, &w).empty()) << "header only";
   }
   // A bound past what the id tables take: past 1 << 22, or past what the
   // words can use (twice their count and 1024); the largest is taken.
   {
      std::vector<uint32_t> w = b.words;
      // Word 3 of the header is the id bound, one more than the highest id allowed. A small module
      // can claim a huge one, and tables sized by it would follow.
      w[3] = (1u << 22) + 1;
      EXPECT_TRUE(Specialise(b, s, &w).empty()) << "bound past the tables";
      // The limit is tested from both sides. For a module of 300 words the largest accepted bound
      // is 2 * 300 + 1024 = 1624, and 1625 is refused. The accepted case must also pass Check, so
      // a bound that is merely larger than needed does no harm.
      w[3] = 2 * uint32_t(w.size()) + 1025;
      EXPECT_TRUE(Specialise(b, s, &w).empty()) << "bound past the words";
      w[3] = 2 * uint32_t(w.size()) + 1024;
      EXPECT_EQ(Check(Specialise(b, s, &w)), "") << "the largest bound";
   }
   // Two imports of the private set, before the memory model: the one the
   // parser does not keep would stay in the variant under the private name.
   {
      std::vector<uint32_t> w = b.words;
      size_t model = 0;
      // The imports have to go in front of the memory model, because the SPIR-V layout demands
      // that order; placed later, they could be refused for their position and not for being two.
      for (size_t i = 5; i < w.size(); i += w[i] >> 16) {
         if ((w[i] & 0xFFFF) == spv::OpMemoryModel) {
            model = i;
            break;
         }
      }
      ASSERT_GT(model, 5u);
      // The name is seven characters and a zero, so it fills exactly two words, and each import is
      // four words long: opcode and length, result id, and the name. The ids are the old bound and
      // the one after it, which nothing else uses, so the bound has to grow by 2.
      uint32_t name[2];
      memcpy(name, "TSN.001", 8);
      const uint32_t bound = w[3];
      const uint32_t imports[] = {(4u << 16) | spv::OpExtInstImport, bound, name[0], name[1],
                                  (4u << 16) | spv::OpExtInstImport, bound + 1, name[0], name[1]};
      w.insert(w.begin() + long(model), std::begin(imports), std::end(imports));
      w[3] = bound + 2;
      EXPECT_TRUE(Specialise(b, s, &w).empty()) << "two private sets";
   }
   // A pixel shader's module handed over as another stage's.
   for (uint32_t stage : {TARGI_SHADER_VERT, TARGI_SHADER_GEOM, TARGI_SHADER_COMP}) {
      Base other = b;
      other.stage = stage;
      EXPECT_TRUE(Specialise(other, s).empty()) << "stage " << stage;
   }
}

TEST(VkrTransSPIRV, InterfaceLocationsPastTheKeysTablesGiveNoModule)
{
   // One row for the inputs of a vertex shader and one for the outputs of a pixel shader.
   // Locations index tables in the key, so a module with a larger number would read behind them. A
   // pixel shader has eight targets, 0 to 7, which makes 8 the first bad one.
   struct Row {
      const char *text;
      uint32_t storage;
      uint32_t location;
   } rows[] = {
      {"VERT DCL IN[0], GENERIC[0] DCL OUT[0], POSITION 0: MOV OUT[0], IN[0] 1: END", spv::StorageClassInput, 40},
      {"FRAG DCL IN[0], GENERIC[0] DCL OUT[0], COLOR[0] 0: MOV OUT[0], IN[0] 1: END", spv::StorageClassOutput, 8},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.text);
      const Base b = MakeBase(r.text);
      const VariantInput s = Generic(b);
      // With the location it was given, the module specialises. The refusal at the end is
      // therefore due to the changed location.
      ASSERT_EQ(Check(Specialise(b, s)), "");
      // Move the variable's Location decoration to the bad value.
      std::vector<uint32_t> w = b.words;
      std::vector<uint32_t> vars = Variables(b.words, r.storage);
      ASSERT_FALSE(vars.empty());
      bool patched = false;
      // The condition i + 3 keeps the read of the decoration's value inside the buffer: a Location
      // decoration has four words, namely opcode, target, decoration and number. Each matching
      // variable of the storage class is moved, and built-ins are passed over because they have no
      // Location.
      for (size_t i = 5; i + 3 < w.size(); i += w[i] >> 16) {
         if ((w[i] & 0xFFFF) == spv::OpDecorate && w[i + 2] == spv::DecorationLocation &&
             std::find(vars.begin(), vars.end(), w[i + 1]) != vars.end()) {
            w[i + 3] = r.location;
            patched = true;
         }
         // A length of 0 would leave i where it is and the loop would not end.
         if ((w[i] >> 16) == 0) {
            break;
         }
      }
      ASSERT_TRUE(patched);
      EXPECT_TRUE(Specialise(b, s, &w).empty());
   }
}

// ------------------------------------------------------------ on lavapipe

class VkrTransSPIRVGpu : public ::testing::Test {
 protected:
   // A skip in SetUp keeps the test body from running, so the bodies below may use the device
   // without asking for it again. The reason appears in the test output.
   void SetUp() override
   {
      std::string why;
      if (!GpuRun_Available(&why)) {
         GTEST_SKIP() << why;
      }
   }
};

uint32_t FloatBitsOne()
{
   return 0x3F800000u;
}

// The float's bit pattern, copied byte by byte, since reading it through a pointer of another type
// is undefined in C++. Results are compared as words, which makes the test exact: 1.0 is
// 0x3F800000, and -0.0 is 0x80000000 and so differs from 0.0.
uint32_t Bits(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

std::vector<uint8_t> WordBytes(const std::vector<uint32_t> &w)
{
   std::vector<uint8_t> b(w.size() * 4);
   memcpy(b.data(), w.data(), b.size());
   return b;
}

// An R32_UINT storage texel buffer of `bytes` bytes of 0x55 that a test
// module writes its results into.
GpuBinding ResultBuffer(uint32_t binding, size_t bytes)
{
   // The filler makes a word that the shader did not write read as 0x55555555. A result of 0
   // therefore proves a store of 0, and a word behind the results can be checked for being
   // untouched.
   return {GpuBindingKind::StorageTexelBuffer, 0, binding, 98 /* R32_UINT */, std::vector<uint8_t>(bytes, 0x55)};
}

// Runs the dispatch: "" and the first `count` words of its first storage
// binding, or what went wrong (a validation message, another number of
// storage bindings read back than `storageBindings`, too few words); with
// `storage`, every storage binding's bytes too.
std::string DispatchWords(const GpuDispatch &d, size_t storageBindings, size_t count, std::vector<uint32_t> *words,
                          std::vector<std::vector<uint8_t>> *storage = nullptr)
{
   // Problems come back as text so that a test can assert on "" and see the reason. The driver's
   // or validation layer's message comes first, because the sizes mean nothing after a failed run.
   const GpuResult g = GpuRun_Dispatch(d);
   if (!g.error.empty()) {
      return g.error;
   }
   // The number of storage bindings is part of the expectation: uniform buffers and sampled images
   // are not read back, so a test with one result buffer passes 1 whatever else it binds. The
   // words come from the first storage binding, so the result buffer has to precede other storage
   // bindings in d.bindings.
   if (g.storage.size() != storageBindings) {
      return std::to_string(g.storage.size()) + " storage bindings read back";
   }
   if (g.storage.empty() || g.storage[0].size() < count * 4) {
      return "fewer words than " + std::to_string(count);
   }
   words->resize(count);
   memcpy(words->data(), g.storage[0].data(), count * 4);
   if (storage != nullptr) {
      *storage = g.storage;
   }
   return "";
}

// The rasterizer's sample positions: entry n + i for i below n, (0, 0) for
// an index at or past the count and for a negative one.
TEST_F(VkrTransSPIRVGpu, RasterizerSamplePositions)
{
   // The table holds the patterns one after another, the one for n samples beginning at entry n.
   // Sample 3 of 4 is entry 7, sample 7 of 8 is entry 15 and sample 15 of 16 is entry 31, so the
   // patterns for 1, 2, 4, 8 and 16 do not overlap. Sample 4 of 4 would land on entry 8, the first
   // of the next pattern, and sample -5 on entry -1; both must give (0, 0) instead.
   struct Row {
      int32_t count, sample;
      float x, y;
   } rows[] = {
      {4, 0, -0.125f, -0.375f},
      {4, 3, 0.125f, 0.375f},
      {4, 4, 0, 0},
      {4, -5, 0, 0},
      {8, 7, 0.4375f, -0.4375f},
      {16, 15, -0.4375f, -0.5f},
      {2, 1, -0.25f, -0.25f},
      {1, 0, 0, 0},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(std::to_string(r.count) + " samples, sample " + std::to_string(r.sample));
      const std::string text =
         "COMP PROPERTY THREAD_GROUP_COUNT 1, 1, 1 DCL TEMP[0..1] DCL UAV[0], RAW "
         "IMM INT32 {" + std::to_string(r.sample) + ", 0, 16, 0} "
         "0: SAMPLE_POS TEMP[0], RASTERIZER[0], IMM[0].xxxx "
         "1: SAMPLE_INFO TEMP[1], RASTERIZER[0].yxzw "
         "2: STORE_RAW UAV[0].xyzw, IMM[0].yyyy, TEMP[0] "
         "3: STORE_RAW UAV[0].xy, IMM[0].zzzz, TEMP[1] "
         "4: END";
      const Base b = MakeBase(text.c_str());
      VariantInput s = Generic(b);
      // Both counts are set to the same number, since the module asks for a sample's position and
      // for the sample count.
      s.key.samplePositionCount = uint8_t(r.count);
      s.key.rasterizerSampleCount = uint8_t(r.count);
      s.layout.firstStorageBufferBinding = 3;
      const std::vector<uint32_t> w = Specialise(b, s);
      ASSERT_EQ(Check(w), "");
      GpuDispatch d;
      d.words = w;
      // The buffer starts with 9 in each word, so the zeros expected in words 2 and 3 must have
      // been written by the shader.
      std::vector<uint32_t> init(6, 9);
      GpuBinding out{GpuBindingKind::StorageTexelBuffer, 0, 3, 98 /* R32_UINT */, {}};
      out.data.resize(init.size() * 4);
      memcpy(out.data.data(), init.data(), out.data.size());
      d.bindings.push_back(out);
      std::vector<uint32_t> got;
      ASSERT_EQ(DispatchWords(d, 1u, 6, &got), "");
      EXPECT_EQ(got[0], Bits(r.x));
      EXPECT_EQ(got[1], Bits(r.y));
      EXPECT_EQ(got[2], 0u);
      EXPECT_EQ(got[3], 0u);
      // The swizzle .yxzw puts the count, which SAMPLE_INFO returns in x, into y. The second store
      // begins at byte 16, word 4, so its y component is word 5.
      EXPECT_EQ(got[5], uint32_t(r.count)) << "the count";
   }
}

// Reads, atomics and size queries of an unbound UAV give 0, its writes are
// dropped; the bound one next to it still works.
TEST_F(VkrTransSPIRVGpu, UnboundUAVsReadZero)
{
   const Base b = MakeBase(
      "COMP PROPERTY THREAD_GROUP_COUNT 1, 1, 1 DCL TEMP[0..2] DCL UAV[0], RAW DCL UAV[1], RAW "
      "IMM INT32 {0, 4, 8, 7} "
      "0: LD_RAW TEMP[0].x, IMM[0].xxxx, UAV[1] "
      "1: BUFINFO TEMP[1].x, UAV[1] "
      "2: IMM_ATOMIC_IADD TEMP[2].x, UAV[1], IMM[0].xxxx, IMM[0].wwww "
      "3: STORE_RAW UAV[1].x, IMM[0].xxxx, IMM[0].wwww "
      "4: STORE_RAW UAV[0].x, IMM[0].xxxx, TEMP[0].xxxx "
      "5: STORE_RAW UAV[0].x, IMM[0].yyyy, TEMP[1].xxxx "
      "6: STORE_RAW UAV[0].x, IMM[0].zzzz, TEMP[2].xxxx "
      "7: END");
   VariantInput s = Generic(b);
   // UAV 1 is removed in three places: its format and its bit, value 2, in the masks of bound UAVs
   // and of buffer UAVs. A key that still named it in one of them would contradict itself.
   s.key.uavFormats[1] = 0;
   s.key.uavMask &= ~uint64_t(2);
   s.key.bufferUavMask &= ~uint64_t(2);
   s.layout.firstStorageBufferBinding = 2;
   const std::vector<uint32_t> w = Specialise(b, s);
   ASSERT_EQ(Check(w), "");
   GpuDispatch d;
   d.words = w;
   // One buffer for UAV 0 and nothing for UAV 1. If the module still declared the unbound one, it
   // would have no descriptor here. The three stores fill words 0 to 2, and word 3 must keep its
   // filler.
   d.bindings.push_back(ResultBuffer(2, 16));
   std::vector<uint32_t> got;
   ASSERT_EQ(DispatchWords(d, 1u, 4, &got), "");
   EXPECT_EQ(got[0], 0u) << "read";
   EXPECT_EQ(got[1], 0u) << "size";
   EXPECT_EQ(got[2], 0u) << "atomic";
   EXPECT_EQ(got[3], 0x55555555u) << "untouched";
}

// A module that is not the translator's, for `stage`, with a scan that
// names no semantics.
Base ForeignBase(uint32_t stage, std::vector<uint32_t> words)
{
   // Prepares what MakeBase would take from a scan, for modules that were not translated from a
   // text. The semantics must be set to the no-semantic value and the highest indices to -1,
   // because zeros would claim a register 0. The binding map stays empty, so a module with
   // resources needs one passed to Specialise.
   Base b;
   b.stage = stage;
   memset(b.scan.inputSemantics, TARGI_SCAN_NO_SEMANTIC, sizeof b.scan.inputSemantics);
   memset(b.scan.outputSemantics, TARGI_SCAN_NO_SEMANTIC, sizeof b.scan.outputSemantics);
   for (int16_t &h : b.scan.highestIndex) {
      h = -1;
   }
   b.words = std::move(words);
   return b;
}

std::vector<uint32_t> AssembledFixture(const char *name)
{
   const std::string path = std::string(VKR_TRANSSPIRV_FIXTURE_DIR) + "/" + name + ".spv";
   std::vector<uint32_t> w;
   if (FILE *f = fopen(path.c_str(), "rb")) {
      uint32_t word;
      // Reads whole words, so up to three bytes at the end of a file would be dropped. A missing
      // file gives an empty vector and a failed expectation with the path, and the caller goes on
      // with that vector.
      while (fread(&word, 4, 1, f) == 1) {
         w.push_back(word);
      }
      fclose(f);
   }
   EXPECT_FALSE(w.empty()) << path;
   return w;
}

// The id an OpName gives `name`, 0 when none.
uint32_t NamedId(const std::vector<uint32_t> &w, const char *name)
{
   for (const SpirvInst &i : Find(w, spv::OpName)) {
      // The name begins at operand 1 and is padded with zero bytes to a whole word, so strcmp
      // finds its end inside the instruction. Id 0 is not valid in SPIR-V and can stand for "not
      // found".
      if (i.operands.size() >= 2 && strcmp(reinterpret_cast<const char *>(i.operands.data() + 1), name) == 0) {
         return i.operands[0];
      }
   }
   return 0;
}

// An output with the POSITION semantic becomes the Position built-in, a
// float4: a narrower one is widened, its missing components (0, 0, 0, 1);
// the other outputs keep their locations.
TEST(VkrTransSPIRV, PositionsBecomeAFloat4BuiltIn)
{
   const Base base = ForeignBase(TARGI_SHADER_VERT, AssembledFixture("narrowPositions"));
   ASSERT_EQ(SpirvTest_Validate(base.words), "");
   // The fixture has three outputs: a float4 at location 0, a float3 at 1 and a float at 2. Each
   // row gives the position semantic to another one, and the located list names the two that must
   // keep both their location and their type.
   const struct Row {
      const char *name;
      uint32_t position;  // the location with the semantic
      std::vector<std::pair<int64_t, std::string>> located;
   } rows[] = {
      {"a float4", 0, {{1, "f3"}, {2, "f1"}}},
      {"a float3", 1, {{0, "f4"}, {2, "f1"}}},
      {"a float", 2, {{0, "f4"}, {1, "f3"}}},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      Base b = base;
      // The semantic is set in a copy, so the next row starts again from a scan without semantics.
      // Only the scan makes this output the position; the module's words are the same in the three
      // rows.
      b.scan.outputSemantics[r.position][0] = TARGI_SEM_POSITION;
      const std::vector<uint32_t> w = Specialise(b, Generic(b));
      ASSERT_EQ(Check(w), "");
      const std::vector<uint32_t> positions = BuiltInVariables(w, spv::StorageClassOutput, spv::BuiltInPosition);
      ASSERT_EQ(positions.size(), 1u);
      EXPECT_EQ(VariableType(w, positions[0]), "f4");
      std::vector<std::pair<int64_t, std::string>> located;
      for (uint32_t v : Variables(w, spv::StorageClassOutput)) {
         if (DecorationOf(w, v, spv::DecorationLocation) >= 0) {
            located.push_back({DecorationOf(w, v, spv::DecorationLocation), VariableType(w, v)});
         }
      }
      std::sort(located.begin(), located.end());
      EXPECT_EQ(located, r.located);
   }
}

// A widened float3 position (0.25, -0.25, 0.5) drawn as a point: with w
// defaulting to 1 it lands on pixel (2, 1) of the 4x4 target, and nowhere
// else; the pixel shader writes the vertex shader's other output there.
TEST_F(VkrTransSPIRVGpu, AWidenedPositionDrawsWithWOne)
{
   Base b = ForeignBase(TARGI_SHADER_VERT, AssembledFixture("narrowPosition"));
   b.scan.outputSemantics[0][0] = TARGI_SEM_POSITION;
   VariantInput s = Generic(b);
   // Points are drawn, so a size has to be written; the key asks the specialiser to add it to the
   // vertex shader.
   s.key.pointSizeMode = 1;
   const std::vector<uint32_t> vw = Specialise(b, s);
   ASSERT_EQ(Check(vw), "");
   const Base pb = MakeBase("FRAG DCL IN[1], GENERIC[1], CONSTANT DCL OUT[0], COLOR[0] 0: MOV OUT[0], IN[1] 1: END");
   const std::vector<uint32_t> pw = Specialise(pb, Generic(pb));
   ASSERT_EQ(Check(pw), "");
   GpuDraw d;
   d.shaders = {{0, vw}, {1, pw}};
   d.topology = 0;  // point list
   d.vertexCount = 1;
   GpuResult g = GpuRun_Draw(d);
   ASSERT_EQ(g.error, "");
   ASSERT_EQ(g.pixels.size(), 64u);
   for (uint32_t y = 0; y < 4; y++) {
      for (uint32_t x = 0; x < 4; x++) {
         // With w = 1 the position maps to x = (0.25 + 1) / 2 * 4 = 2.5 and y = (-0.25 + 1) / 2 *
         // 4 = 1.5, the centre of pixel (2, 1). Another w would scale x and y and move the point.
         // The fourth component of the target is 2 there, from the vertex shader's other output,
         // and 0 elsewhere.
         const bool lit = x == 2 && y == 1;
         EXPECT_EQ(GpuRun_PixelFloat(g, x, y, 3), lit ? 2.0f : 0.0f) << x << ", " << y;
      }
   }
}

// Atomics through a texel pointer into UAV 0 and on UAV 0's hidden
// counter, each bound or not: a bound one returns the old value and adds,
// an unbound one returns 0, and its binding leaves the module.
TEST_F(VkrTransSPIRVGpu, TexelPointersAndCountersFollowTheBoundUAVs)
{
   const Base b = ForeignBase(TARGI_SHADER_COMP, AssembledFixture("texelPointerCounters"));
   ASSERT_EQ(SpirvTest_Validate(b.words), "");
   // Binding value 2 belongs to the counter, which shares slot 0 with the UAV it counts for. The
   // key then decides about the two separately, through the UAV masks and the counter mask.
   const std::vector<uint8_t> map = {0, 1, 0};  // Binding value -> UAV slot
   constexpr uint32_t kTexel = 70, kCount = 9;  // UAV 0's texel 1, the counter's start
   constexpr uint8_t kR32Uint = 77;
   struct Row {
      const char *name;
      bool uav0, counter;
   } rows[] = {
      {"both bound", true, true},
      {"an unbound counter", true, false},
      {"an unbound UAV with its counter bound", false, true},
      {"both unbound", false, false},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      VariantInput s;
      s.key.uavFormats[0] = r.uav0 ? kR32Uint : 0;
      s.key.uavFormats[1] = kR32Uint;
      // UAV 1, bit value 2, stays bound in the four rows because the shader writes its results
      // there. Bit 0 comes and goes with UAV 0, giving 3 or 2.
      s.key.uavMask = s.key.bufferUavMask = r.uav0 ? 3 : 2;
      s.key.counterUavMask = r.counter ? 1 : 0;
      s.layout.firstStorageBufferBinding = 4;
      s.layout.firstCounterBinding = 8;
      const std::vector<uint32_t> w = Specialise(b, s, nullptr, &map);
      ASSERT_EQ(Check(w), "");
      // The names show whether a variable survived: an unbound resource has to leave the module
      // with its OpName, or it would still ask for a descriptor.
      EXPECT_EQ(NamedId(w, "uav0") != 0, r.uav0);
      EXPECT_EQ(NamedId(w, "counter") != 0, r.counter);
      const uint32_t out = NamedId(w, "uav1");
      ASSERT_NE(out, 0u);
      GpuDispatch d;
      d.words = w;
      // The specialiser hands out new binding numbers, so the test reads them back from the
      // module. Removing a resource may thus change the numbers of the others without breaking the
      // test.
      auto binding = [&](uint32_t id) { return uint32_t(DecorationOf(w, id, spv::DecorationBinding)); };
      // The results are pushed first because DispatchWords copies its words from the first storage
      // binding.
      d.bindings.push_back(ResultBuffer(binding(out), 32));
      if (r.uav0) {
         d.bindings.push_back({GpuBindingKind::StorageTexelBuffer, 0, binding(NamedId(w, "uav0")), 98,
                               WordBytes({1, kTexel, 3, 4})});
      }
      if (r.counter) {
         d.bindings.push_back({GpuBindingKind::StorageBuffer, 0, binding(NamedId(w, "counter")), 0,
                               WordBytes({kCount})});
      }
      std::vector<uint32_t> got;
      std::vector<std::vector<uint8_t>> storage;
      ASSERT_EQ(DispatchWords(d, d.bindings.size(), 3, &got, &storage), "");
      EXPECT_EQ(got[0], r.uav0 ? kTexel : 0u) << "the texel's old value";
      EXPECT_EQ(got[1], r.counter ? kCount : 0u) << "the counter's old value";
      EXPECT_EQ(got[2], 0x55555555u) << "untouched";
      // Index 0 of the storage holds the results, and what follows depends on the row. With both
      // bound, UAV 0 is at 1 and the counter at 2; with UAV 0 unbound, the counter moves up to 1,
      // which is why the index is advanced only where a buffer was bound.
      size_t next = 1;
      if (r.uav0) {
         uint32_t texels[4];
         memcpy(texels, storage[next++].data(), 16);
         // The shader adds 5 to texel 1, so 70 becomes 75, and 1 to the counter, so 9 becomes 10.
         // Texel 0 keeps its 1, which shows that the texel pointer used the right coordinate.
         EXPECT_EQ(texels[1], kTexel + 5);
         EXPECT_EQ(texels[0], 1u);
      }
      if (r.counter) {
         uint32_t count;
         memcpy(&count, storage[next].data(), 4);
         EXPECT_EQ(count, kCount + 1);
      }
   }
}

// ------------------------------------------------------------ stream output

constexpr const char *kCaptureVS =
   "VERT DCL IN[0].x, VERTEXID DCL OUT[0], POSITION DCL OUT[1], GENERIC[1] DCL TEMP[0] "
   "IMM FLT32 {0.0, 0.0, 0.5, 1.0} IMM FLT32 {0.0, 10.0, 20.0, 30.0} "
   "0: U2F TEMP[0], IN[0].xxxx 1: MOV OUT[0], IMM[0] 2: ADD OUT[1], TEMP[0], IMM[1] 3: END";

// Added to a captured word that does not depend on the vertex.
constexpr float kFixed = 1000.0f;

// One layout with what must be declared and what must be captured. An entry is written as buffer,
// register, component mask and stream, and register 255 stands for a gap that takes up space
// without capturing anything. The vertex shader gives register 1 the values v, v + 10, v + 20 and
// v + 30 for vertex v, and the position the constant (0, 0, 0.5, 1).
struct CaptureCase {
   const char *name;
   std::vector<SPIRVStreamOutEntry> entries;
   uint16_t strides[4];
   // Per made or kept output at location 1: {Component, components, XfbBuffer (-1 none), Offset}.
   std::vector<std::array<int64_t, 4>> outputs;
   // Captured words per buffer for vertex v (v = 0..2).
   std::vector<std::vector<float>> perVertex;  // offsets of the vertex id: value = v + this
};

// Offsets add up from the masks, four bytes for each component. In the fourth case the gap's mask
// 0x3 takes 8 bytes, so the whole register after it starts at offset 8 and the stride is 24. In
// the last case y and z of the position fill bytes 0 to 7, and the x of register 1 follows at
// offset 8, leaving an uncaptured vec3 at component 1. A captured part has to be one variable,
// because the Xfb decorations apply to whole variables.
const CaptureCase kCaptureCases[] = {
   {"a whole register keeps its variable", {{0, 1, 0xF, 0}}, {16, 0, 0, 0},
    {{0, 4, 0, 0}}, {{0, 10, 20, 30}}},
   {"components 1-2 of 4 split into a captured vec2 and two scalars", {{0, 1, 0x6, 0}}, {8, 0, 0, 0},
    {{0, 1, -1, -1}, {1, 2, 0, 0}, {3, 1, -1, -1}}, {{10, 20}}},
   {"0-1 and 2-3 go to two buffers", {{0, 1, 0x3, 0}, {1, 1, 0xC, 0}}, {8, 8, 0, 0},
    {{0, 2, 0, 0}, {2, 2, 1, 0}}, {{0, 10}, {20, 30}}},
   {"a gap advances the offsets after it", {{0, 255, 0x3, 0}, {0, 1, 0xF, 0}}, {24, 0, 0, 0},
    {{0, 4, 0, 8}}, {{-1, -1, 0, 10, 20, 30}}},
   {"part of the position is captured and the position still written", {{0, 0, 0x6, 0}, {0, 1, 0x1, 0}},
    {12, 0, 0, 0}, {{0, 1, 0, 8}, {1, 3, -1, -1}}, {{kFixed + 0, kFixed + 0.5f, 0}}},
};

// Makes a linkage as the key expects it, without a rasterized stream; the geometry tests set
// stream 0 afterwards. The caller owns it and must keep it until Specialise has returned, since
// the key stores only the pointer.
std::unique_ptr<SPIRVStreamOutLinkage> Linkage(const std::vector<SPIRVStreamOutEntry> &entries,
                                               const std::array<uint16_t, 4> &strides)
{
   auto so = std::make_unique<SPIRVStreamOutLinkage>();
   so->refCount = 1;
   so->entryCount = uint32_t(entries.size());
   so->rasterizedStream = SPIRV_SO_NO_RASTERIZED_STREAM;
   for (uint32_t i = 0; i < 4; i++) {
      so->strides[i] = strides[i];
   }
   for (size_t i = 0; i < entries.size(); i++) {
      so->entries[i] = entries[i];
   }
   return so;
}

// The capture vertex shader specialised for a case's layout.
std::vector<uint32_t> SpecialiseCapture(const Base &b, const CaptureCase &cc)
{
   // The linkage lives until the end of this function. That is long enough, because the returned
   // words are a copy that does not refer to it.
   auto so = Linkage(cc.entries, {cc.strides[0], cc.strides[1], cc.strides[2], cc.strides[3]});
   VariantInput s = Generic(b);
   s.key.streamOutCount = uint16_t(cc.entries.size());
   s.key.linkage = so.get();
   return Specialise(b, s);
}

TEST(VkrTransSPIRV, StreamOutputSplitsAndDecoratesOutputs)
{
   const Base b = MakeBase(kCaptureVS);
   for (const CaptureCase &cc : kCaptureCases) {
      SCOPED_TRACE(cc.name);
      const std::vector<uint32_t> w = SpecialiseCapture(b, cc);
      ASSERT_EQ(Check(w), "");
      std::vector<std::array<int64_t, 4>> got;
      for (const SpirvInst &i : SpirvTest_Instructions(w)) {
         if (i.opcode != spv::OpEntryPoint) {
            continue;
         }
         // An entry point lists its interface after the execution model, the function id and the
         // name. Only the variables at location 1 are collected; the position is a built-in
         // without a location and is checked separately below.
         for (size_t k = 3; k < i.operands.size(); k++) {
            const uint32_t v = i.operands[k];
            if (DecorationOf(w, v, spv::DecorationLocation) != 1) {
               continue;
            }
            const std::string t = VariableType(w, v);
            // A variable that begins at component 0 may carry no Component decoration, which reads
            // as -1 and is raised to 0. The type text then gives the width: in "f2" the character
            // after the letter is the component count.
            const int64_t comp = std::max<int64_t>(0, DecorationOf(w, v, spv::DecorationComponent));
            got.push_back({comp, t.empty() ? 0 : int64_t(t[1] - '0'), DecorationOf(w, v, spv::DecorationXfbBuffer),
                           DecorationOf(w, v, spv::DecorationOffset)});
            if (DecorationOf(w, v, spv::DecorationXfbBuffer) >= 0) {
               EXPECT_EQ(DecorationOf(w, v, spv::DecorationXfbStride),
                         cc.strides[DecorationOf(w, v, spv::DecorationXfbBuffer)]);
            }
         }
      }
      // The arrays sort by their first element, the component, which is the order in which the
      // cases list them.
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, cc.outputs);
      // The position is still written for the rasterizer.
      bool positionStored = false;
      for (uint32_t v : BuiltInVariables(w, spv::StorageClassOutput, spv::BuiltInPosition)) {
         for (const SpirvInst &st : Find(w, spv::OpStore)) {
            positionStored |= st.operands[0] == v;
         }
      }
      EXPECT_TRUE(positionStored);
      bool xfb = false;
      for (const SpirvInst &i : Find(w, spv::OpExecutionMode)) {
         // Without the Xfb execution mode the Offset and XfbBuffer decorations capture nothing, so
         // a module that is right in its variables would still write no data.
         xfb |= i.operands[1] == spv::ExecutionModeXfb;
      }
      EXPECT_TRUE(xfb);
   }
}

TEST_F(VkrTransSPIRVGpu, CapturedBytesFollowTheLayout)
{
   const Base b = MakeBase(kCaptureVS);
   for (const CaptureCase &cc : kCaptureCases) {
      SCOPED_TRACE(cc.name);
      const std::vector<uint32_t> w = SpecialiseCapture(b, cc);
      ASSERT_EQ(Check(w), "");
      GpuDraw d;
      d.shaders.push_back({0, w});
      d.rasterizerDiscard = true;
      for (size_t k = 0; k < cc.perVertex.size(); k++) {
         // Room for the draw's three vertices, so the sizes read back must be exactly 3 * stride.
         // Rasterization is off, and the draw needs no pixel shader.
         d.xfbBufferSizes.push_back(3u * cc.strides[k]);
      }
      GpuResult g = GpuRun_Draw(d);
      ASSERT_EQ(g.error, "");
      ASSERT_EQ(g.xfb.size(), cc.perVertex.size());
      for (size_t k = 0; k < cc.perVertex.size(); k++) {
         const std::vector<float> &pv = cc.perVertex[k];
         ASSERT_EQ(g.xfb[k].size(), 3u * cc.strides[k]);
         for (uint32_t v = 0; v < 3; v++) {
            for (size_t j = 0; j < pv.size(); j++) {
               if (pv[j] < 0) {
                  continue;  // the gap keeps what the buffer held
               }
               float f;
               memcpy(&f, g.xfb[k].data() + v * cc.strides[k] + j * 4, 4);
               // Two kinds of expected value share one table. In the second case word 0 is 10, so
               // vertex 2 must give 12. A value of 1000 or more is a constant with 1000 added:
               // 1000.5 stands for the position's z, 0.5 for each vertex. Negative values mark gap
               // words and were skipped above.
               const float want = pv[j] >= kFixed ? pv[j] - kFixed : float(v) + pv[j];
               EXPECT_EQ(f, want) << "buffer " << k << " vertex " << v << " word " << j;
            }
         }
      }
   }
}

// A geometry shader emitting points on streams 0 and 1, each captured into
// a buffer, with point-size mode 1 and stream 0 rasterized: the size is
// written before each vertex of stream 0, the pipeline is valid, and buffer
// 0 holds stream 0's one vertex only, also when stream 1 writes the same
// register. (Stream 1 is not captured by the specialiser: the generic base
// module keeps its registers private, and Shim3D defines programs with
// streams past 0 as TARGI programs.)
TEST_F(VkrTransSPIRVGpu, TwoGeometryStreamsWithPointSizeModeOne)
{
   struct Row {
      const char *name;
      uint8_t reg0, reg1;
   } rows[] = {
      {"a register per stream", 0, 1},
      {"one register for both streams", 1, 1},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      const std::string o0 = "OUT[" + std::to_string(r.reg0) + "]", o1 = "OUT[" + std::to_string(r.reg1) + "]";
      const std::string text =
         "GEOM PROPERTY GS_INPUT_PRIMITIVE POINT PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0 "
         "PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_1 PROPERTY GS_MAX_OUTPUT_VERTICES 3 "
         "IMM FLT32 {1, 2, 3, 4} IMM FLT32 {5, 6, 7, 8} "
         "DCL " + o0 + ", GENERIC[" + std::to_string(r.reg0) + "], STREAM_0 "
         "DCL " + o1 + ", GENERIC[" + std::to_string(r.reg1) + "], STREAM_1 "
         "0: MOV " + o0 + ", IMM[0] 1: EMIT_STREAM STREAM[0] 2: MOV " + o1 + ", IMM[1] 3: EMIT_STREAM STREAM[1] "
         "4: MOV " + o1 + ", IMM[0] 5: EMIT_STREAM STREAM[1] 6: CUT_STREAM STREAM[1] 7: END";
      const Base b = MakeBase(text.c_str());
      VariantInput s = Generic(b);
      // Buffer 0 takes the four components of the register on stream 0, and buffer 1 those of the
      // register on stream 1. In the second row both entries name register 1, so only the stream
      // tells them apart.
      auto so = Linkage({{0, r.reg0, 0xF, 0}, {1, r.reg1, 0xF, 1}}, {16, 16, 0, 0});
      so->rasterizedStream = 0;
      s.key.linkage = so.get();
      s.key.streamOutCount = 2;
      s.key.pointSizeMode = 1;
      const std::vector<uint32_t> w = Specialise(b, s);
      ASSERT_EQ(Check(w), "");
      const std::vector<uint32_t> sizes = BuiltInVariables(w, spv::StorageClassOutput, spv::BuiltInPointSize);
      ASSERT_EQ(sizes.size(), 1u) << "a point size is declared";
      const uint32_t size = sizes[0];
      // One store of the size, before the one vertex of stream 0.
      const std::vector<SpirvInst> all = SpirvTest_Instructions(w);
      // The body is reduced to a list: 0 for a store of the size, 1 for an emitted vertex. The
      // shader emits once on stream 0 and then twice on stream 1, so {0, 1, 1, 1} means that the
      // size is written right before the first vertex and not repeated for the stream that is not
      // rasterized.
      std::vector<uint32_t> order;
      for (const SpirvInst &i : all) {
         if (i.opcode == spv::OpStore && i.operands[0] == size) {
            order.push_back(0);
         } else if (i.opcode == spv::OpEmitStreamVertex) {
            order.push_back(1);
         }
      }
      EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 1, 1}));

      const Base vb = MakeBase("VERT DCL OUT[0], POSITION IMM FLT32 {0, 0, 0, 1} 0: MOV OUT[0], IMM[0] 1: END");
      const std::vector<uint32_t> vw = Specialise(vb, Generic(vb));
      ASSERT_EQ(Check(vw), "");
      GpuDraw d;
      d.shaders = {{0, vw}, {2, w}};
      d.topology = 0;  // point list
      d.vertexCount = 1;
      d.rasterizerDiscard = true;
      // Each buffer has room for three vertices of 16 bytes, the total number emitted. A vertex of
      // the wrong stream would thus be visible in buffer 0 and not be lost for lack of space.
      d.xfbBufferSizes = {3 * 16, 3 * 16};
      GpuResult g = GpuRun_Draw(d);
      ASSERT_EQ(g.error, "");
      ASSERT_EQ(g.xfb.size(), 2u);
      float b0[12];
      memcpy(b0, g.xfb[0].data(), sizeof b0);
      // The one vertex of stream 0 holds 1, 2, 3, 4, and the other eight words stay 0. Stream 1
      // emits 5 to 8 and then 1 to 4 again; if it reached this buffer, words 4 to 11 would show
      // it.
      const float want0[12] = {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0};
      for (int i = 0; i < 12; i++) {
         EXPECT_EQ(b0[i], want0[i]) << "buffer 0 word " << i;
      }
   }
}

// A geometry shader that reads its primitive-ID input register through a
// relative vertex index: the base module declares that register as a
// per-vertex integer array with the built-in, and the variant keeps the
// array (the access chain into it stays valid). Three points drawn give
// three primitives whose IDs the capture holds, on the device.
TEST_F(VkrTransSPIRVGpu, PerVertexPrimitiveIdKeepsItsArray)
{
   const Base b = MakeBase(
      "GEOM PROPERTY GS_INPUT_PRIMITIVE POINT PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0 "
      "PROPERTY GS_MAX_OUTPUT_VERTICES 1 "
      "DCL IN[][0], POSITION DCL IN[][1], PRIM_ID DCL OUT[0], POSITION DCL OUT[1], GENERIC[0] DCL TEMP[0] "
      "IMM INT32 {0, 0, 0, 0} "
      "0: MOV TEMP[0], IMM[0] 1: MOV OUT[0], IN[0][0] 2: MOV OUT[1], IN[TEMP[0].x][1] "
      "3: EMIT_STREAM STREAM[0] 4: END");
   VariantInput s = Generic(b);
   // Captures the x component of register 1, a single word per vertex, hence the stride of 4. Each
   // input point makes one output vertex, so word n belongs to primitive n.
   auto so = Linkage({{0, 1, 0x1, 0}}, {4, 0, 0, 0});
   so->rasterizedStream = 0;
   s.key.linkage = so.get();
   s.key.streamOutCount = 1;
   s.key.pointSizeMode = 1;
   {
      const std::vector<uint32_t> w = Specialise(b, s);
      ASSERT_EQ(Check(w), "");
      // Every PrimitiveId input is still an array, as in the base module.
      const std::vector<uint32_t> ids = BuiltInVariables(w, spv::StorageClassInput, spv::BuiltInPrimitiveId);
      ASSERT_FALSE(ids.empty());
      for (uint32_t id : ids) {
         // VariableType knows scalars and vectors. An empty answer means that the pointer leads to
         // something else, here the per-vertex array; a flattened variable would give "i1" or
         // "u1".
         EXPECT_EQ(VariableType(w, id), "") << "not a scalar";
      }
      const Base vb = MakeBase("VERT DCL OUT[0], POSITION IMM FLT32 {0, 0, 0, 1} 0: MOV OUT[0], IMM[0] 1: END");
      const std::vector<uint32_t> vw = Specialise(vb, Generic(vb));
      ASSERT_EQ(Check(vw), "");
      GpuDraw d;
      d.shaders = {{0, vw}, {2, w}};
      d.topology = 0;  // point list
      d.vertexCount = 3;
      d.rasterizerDiscard = true;
      d.xfbBufferSizes = {3 * 4};
      GpuResult g = GpuRun_Draw(d);
      ASSERT_EQ(g.error, "");
      ASSERT_EQ(g.xfb.size(), 1u);
      ASSERT_EQ(g.xfb[0].size(), 12u);
      for (uint32_t prim = 0; prim < 3; prim++) {
         uint32_t got;
         // The shader moves the ID without converting it, so the captured word holds the integer's
         // own bits and is read as uint32_t, not as a float.
         memcpy(&got, g.xfb[0].data() + 4 * prim, 4);
         EXPECT_EQ(got, prim) << "primitive " << prim;
      }
   }
}

// Point-size mode 1 on a vertex shader: the size 1.0 is stored before the
// shader returns; a shader that writes its own size keeps it alone.
TEST(VkrTransSPIRV, PointSizeModeOneWritesTheSize)
{
   // The first two rows use one text and differ only in the mode, so the size variable must come
   // from the key. The third shader writes 3 to its own size; the specialiser must neither declare
   // a second variable nor store 1.0 over that value.
   struct Row {
      const char *text;
      uint8_t mode;
      size_t sizeVariables;
      bool storesOne;
   } rows[] = {
      {"VERT DCL OUT[0], POSITION IMM FLT32 {0, 0, 0, 1} 0: MOV OUT[0], IMM[0] 1: END", 1, 1, true},
      {"VERT DCL OUT[0], POSITION IMM FLT32 {0, 0, 0, 1} 0: MOV OUT[0], IMM[0] 1: END", 0, 0, false},
      {"VERT DCL OUT[0], POSITION DCL OUT[1].x, PSIZE IMM FLT32 {0, 0, 0, 3} "
       "0: MOV OUT[0], IMM[0] 1: MOV OUT[1].x, IMM[0].wwww 2: END", 1, 1, false},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(std::string(r.text) + " mode " + std::to_string(r.mode));
      const Base b = MakeBase(r.text);
      VariantInput s = Generic(b);
      s.key.pointSizeMode = r.mode;
      const std::vector<uint32_t> w = Specialise(b, s);
      ASSERT_EQ(Check(w), "");
      const std::vector<uint32_t> sizes = BuiltInVariables(w, spv::StorageClassOutput, spv::BuiltInPointSize);
      ASSERT_EQ(sizes.size(), r.sizeVariables);
      bool one = false, returned = false;
      const uint32_t oneBits = FloatBitsOne();
      std::unordered_set<uint32_t> ones;
      for (const SpirvInst &i : SpirvTest_Instructions(w)) {
         if (i.opcode == spv::OpConstant && i.operands.size() == 3 && i.operands[2] == oneBits) {
            // Collects the ids of constants with the bits of 1.0. Constants stand before the
            // functions in a module, so the set is complete when the first store is reached.
            ones.insert(i.operands[1]);
         }
         // A store behind the first return would not count, because the vertex would already have
         // left the shader without its size.
         if (i.opcode == spv::OpStore && !sizes.empty() && i.operands[0] == sizes[0] && !returned) {
            one |= ones.count(i.operands[1]) != 0;
         }
         returned |= i.opcode == spv::OpReturn;
      }
      EXPECT_EQ(one, r.storesOne);
   }
}

// ------------------------------------------------------------ body on lavapipe

// Dynamic constant-buffer reads stop at the bound size: from the extra
// constants when they carry it, else at the declared length. The buffer
// itself holds more, so a read that is not bounded returns data.
TEST_F(VkrTransSPIRVGpu, DynamicConstantBufferReadsStopAtTheBoundSize)
{
   // The shader reads index last, which must give data, and index last + 1, which must give 0. The
   // rows differ in where the limit comes from: 4 declared elements make 3 the last good index,
   // and a bound size of 2 makes it 1 although the declaration would allow more.
   struct Row {
      const char *name;
      int32_t boundSize;  // in the extra constants; -1: not given
      int32_t last;       // last index that reads data
   } rows[] = {
      {"declared length", -1, 3},
      {"bound size from the extra constants", 2, 1},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      const std::string text =
         "COMP PROPERTY THREAD_GROUP_COUNT 1, 1, 1 DCL CB[0][0..3] DCL UAV[0], RAW DCL TEMP[0..2] "
         "IMM INT32 {" + std::to_string(r.last) + ", " + std::to_string(r.last + 1) + ", 0, 16} "
         "0: MOV TEMP[0].x, IMM[0].xxxx 1: MOV TEMP[1], CB[0][TEMP[0].x+0] "
         "2: MOV TEMP[0].x, IMM[0].yyyy 3: MOV TEMP[2], CB[0][TEMP[0].x+0] "
         "4: STORE_RAW UAV[0].xyzw, IMM[0].zzzz, TEMP[1] "
         "5: STORE_RAW UAV[0].xyzw, IMM[0].wwww, TEMP[2] 6: END";
      const Base b = MakeBase(text.c_str());
      // Guards the setup: if the scan did not see the relative index, the lowering under test
      // would not be used at all.
      ASSERT_NE(b.scan.dynamicConstantBuffers, 0);
      VariantInput s = Generic(b);
      s.dynamicCBMask = 1;
      s.layout.firstStorageBufferBinding = 2;
      GpuDispatch d;
      if (r.boundSize >= 0) {
         // The size travels in the extra uniform block: base 0 says that the sizes start at its
         // first element, and the first word of that element is the size of constant buffer 0,
         // counted in float4 elements.
         s.layout.extraCounts[SPIRV_EXTRA_EXTRA] = 1;
         s.layout.extraBindings[SPIRV_EXTRA_EXTRA] = 5;
         s.bases[SPIRV_BASE_CB_SIZE] = 0;
         d.bindings.push_back({GpuBindingKind::UniformBuffer, 0, 5, 0,
                               WordBytes({uint32_t(r.boundSize), 0, 0, 0})});
      }
      const std::vector<uint32_t> w = Specialise(b, s);
      ASSERT_EQ(Check(w), "");
      d.words = w;
      std::vector<uint32_t> cb;
      // Eight elements are filled, twice the declared four, with the words 100, 101 and so on.
      // Element 3 holds 112 to 115 and element 4 holds 116 to 119, so an unbounded read at index 4
      // would give 116 and not 0. With the bound size, element 1 holds 104 to 107 and index 2 must
      // read 0.
      for (uint32_t i = 0; i < 8 * 4; i++) {
         cb.push_back(100 + i);
      }
      d.bindings.push_back({GpuBindingKind::UniformBuffer, 0, 0, 0, WordBytes(cb)});
      d.bindings.push_back(ResultBuffer(2, 32));
      std::vector<uint32_t> got;
      ASSERT_EQ(DispatchWords(d, 1u, 8, &got), "");
      for (uint32_t c = 0; c < 4; c++) {
         EXPECT_EQ(got[c], 100u + 4 * uint32_t(r.last) + c) << "the last element, component " << c;
         EXPECT_EQ(got[4 + c], 0u) << "one further, component " << c;
      }
   }
}

// A vertex shader translated for the TARGI route: a full-target triangle
// from the texel buffer at set 0 binding 0.
GpuShader TriangleVS()
{
   SpirvProgram p = SpirvVariant_Parse("VERT DCL IN[0], GENERIC[0] DCL OUT[0], POSITION 0: MOV OUT[0], IN[0] 1: END");
   SPIRVVariantKey k = SpirvVariant_GenericKey(0, p.scan, p.resources);
   SPIRVBindingLayout l = SpirvVariant_DenseLayout(p.scan, k);
   // The vertex shader fetches its input itself: one attribute is taken from vertex buffer slot 0,
   // once per vertex, through the texel buffer at binding 0. That is the binding TrianglePositions
   // fills. The key and the layout are locals whose addresses go into the call, so they must stay
   // in scope until the translation is done.
   k.vertexBufferAttribCount = 1;
   k.vertexBufferAttribs[0] = 0;
   k.vertexBufferSlots[0] = 0;
   k.perVertexSlots[0] = 1;
   l.firstVertexBufferBinding = 0;
   SpirvCall call;
   call.key = &k;
   call.layout = &l;
   SpirvTranslation t = SpirvVariant_Translate(p, call);
   EXPECT_EQ(t.problem, "");
   return {0, t.words};
}

GpuBinding TrianglePositions()
{
   // One triangle that reaches beyond the clip square on two sides. Its long edge runs through (1,
   // 1), so it covers the whole target without the inner diagonal that two triangles would have.
   const float xy[3][2] = {{-1, -1}, {3, -1}, {-1, 3}};
   std::vector<uint32_t> v;
   for (const auto &p : xy) {
      for (float f : {p[0], p[1], 0.5f, 1.0f}) {
         v.push_back(Bits(f));
      }
   }
   return {GpuBindingKind::UniformTexelBuffer, 0, 0, 109 /* R32G32B32A32_SFLOAT */, WordBytes(v)};
}

// What pixel shaders store into their targets.
TEST_F(VkrTransSPIRVGpu, PixelStoresFollowTheTargets)
{
   // The target, the register type and the alpha mask have to fit together in a row: a signed
   // register type needs a signed integer target, because Vulkan requires the output's type to
   // match the format. The second row checks component 0 alone, as only .w is written by the
   // shader and that value is what must arrive there.
   struct Row {
      const char *name;
      const char *text;
      uint8_t rt0;
      uint8_t alphaOnly;
      GpuTarget target;
      uint32_t components;  // checked from component 0
      uint32_t want[4];
   } rows[] = {
      {"an alpha-only target stores alpha in every component",
       "FRAG DCL OUT[0], COLOR[0] IMM FLT32 {1.0, 2.0, 3.0, 4.0} 0: MOV OUT[0], IMM[0] 1: END",
       SPIRV_REG_FLOAT, 1, GpuTarget::Rgba32Float, 4, {Bits(4), Bits(4), Bits(4), Bits(4)}},
      {"a .w write to an alpha-only target lands in component 0",
       "FRAG DCL OUT[0], COLOR[0] IMM FLT32 {1.0, 2.0, 3.0, 7.0} 0: MOV OUT[0].w, IMM[0].wwww 1: END",
       SPIRV_REG_FLOAT, 1, GpuTarget::Rgba32Float, 1, {Bits(7), 0, 0, 0}},
      {"a signed target gets the integer bits",
       "FRAG DCL OUT[0], COLOR[0] IMM INT32 {-1, 2, -3, 4} 0: MOV OUT[0], IMM[0] 1: END",
       SPIRV_REG_SINT, 0, GpuTarget::Rgba32Sint, 4, {0xFFFFFFFFu, 2, 0xFFFFFFFDu, 4}},
   };
   const GpuShader vs = TriangleVS();
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      const Base b = MakeBase(r.text);
      VariantInput s = Generic(b);
      s.key.registerTypes[0] = r.rt0;
      s.key.alphaReplicateMask = r.alphaOnly;
      const std::vector<uint32_t> w = Specialise(b, s);
      ASSERT_EQ(Check(w), "");
      GpuDraw d;
      d.shaders = {vs, {1, w}};
      d.bindings.push_back(TrianglePositions());
      d.target = r.target;
      GpuResult g = GpuRun_Draw(d);
      ASSERT_EQ(g.error, "");
      ASSERT_EQ(g.pixels.size(), 64u);
      for (uint32_t c = 0; c < r.components; c++) {
         // The target is 4 pixels wide with four words each, so pixel (1, 1) is number 1 * 4 + 1 =
         // 5 and its words begin at 20. The comparison is on bits, so -1 must arrive as
         // 0xFFFFFFFF.
         EXPECT_EQ(g.pixels[4 * 5 + c], r.want[c]) << "component " << c;  // pixel (1, 1)
      }
   }
}

// ------------------------------------------------------------ stream-output strings

// The module's stream-output strings, in order.
std::vector<std::string> Strings(const std::vector<uint32_t> &w)
{
   std::vector<std::string> out;
   for (const SpirvInst &i : Find(w, spv::OpString)) {
      // Operand 0 is the string's id and the rest is the text, padded with zeros to a whole word.
      // The text is cut at the first zero, since the padding would otherwise make equal strings
      // differ. Strings without the soEntry prefix belong to something else in the module and are
      // left out.
      std::string t(reinterpret_cast<const char *>(i.operands.data() + 1), (i.operands.size() - 1) * 4);
      t = t.substr(0, t.find('\0'));
      if (t.rfind("soEntry", 0) == 0) {
         out.push_back(t);
      }
   }
   return out;
}

// Wraps the declaration strings in an otherwise minimal module, so they can be validated and
// compared on their own. The emit context must be begun before the strings are written and is
// destroyed after the words have been copied out.
std::vector<uint32_t> DumpModule(const std::vector<SPIRVStreamOutEntry> &entries)
{
   SPIRVEmitContext e;
   SpirvTest_BeginModule(&e);  // initialises the builder
   VKR_DumpStreamOutputDecl(&e, entries.data(), uint32_t(entries.size()));
   std::vector<uint32_t> w = SpirvTest_EndModule(&e);
   SPIRVEmit_Destroy(&e);
   return w;
}

TEST(VkrTransSPIRV, StreamOutputDeclarationStrings)
{
   // The bracketed number is the entry's place in the list and not a register. Masks 1, 2 and 3
   // print as x, y and xy, register 255 prints as GAP, and 16, which has no bit among the four
   // components, falls back to hexadecimal.
   struct Row {
      const char *name;
      std::vector<SPIRVStreamOutEntry> entries;
      std::vector<std::string> strings;  // in debug builds
   } rows[] = {
      {"an output entry", {{0, 0, 1, 0}, {0, 1, 2, 1}, {1, 3, 0x3, 0}},
       {"soEntry[0] = OUT[0].x, buffer 0, stream 0", "soEntry[1] = OUT[1].y, buffer 0, stream 1",
        "soEntry[2] = OUT[3].xy, buffer 1, stream 0"}},
      {"a gap", {{2, 255, 0xF, 3}}, {"soEntry[0] = GAP.xyzw, buffer 2, stream 3"}},
      {"a mask past the names", {{0, 4, 16, 0}}, {"soEntry[0] = OUT[4].0x10, buffer 0, stream 0"}},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      const std::vector<uint32_t> w = DumpModule(r.entries);
      ASSERT_EQ(SpirvTest_Validate(w), "");
      // Outside debug builds the strings are not emitted, so the expected list is empty there; the
      // module itself has to be valid in both.
      EXPECT_EQ(Strings(w), QEL_BUILD_DEBUG ? r.strings : std::vector<std::string>{});
   }
   EXPECT_EQ(DumpModule({}), DumpModule({})) << "deterministic";
   SPIRVEmitContext e;
   SpirvTest_BeginModule(&e);  // initialises the builder
   const std::vector<uint32_t> bare = SpirvTest_EndModule(&e);
   SPIRVEmit_Destroy(&e);
   // With no entries the call must not even use up an id, because the bound in the header would
   // then differ from that of the bare module.
   EXPECT_EQ(DumpModule({}), bare) << "no entries leave the module as it was";
}

TEST_F(VkrTransSPIRVGpu, FiveHundredTwelveStringsMakeAValidModule)
{
   std::vector<SPIRVStreamOutEntry> entries;
   for (uint32_t i = 0; i < SPIRV_SO_MAX_ENTRIES; i++) {
      // Spreads the entries over the ranges of their fields: buffers 0 to 3 in turn, each 32nd
      // entry a gap, masks 1 to 15 so that none is empty, and 128 entries for each of the streams
      // 0 to 3. Entry 31, for example, is buffer 3, a gap, mask 2, stream 0.
      entries.push_back({uint8_t(i % 4), uint8_t(i % 32 == 31 ? 255 : i % 32), uint8_t(1 + i % 15), uint8_t(i / 128)});
   }
   const std::vector<uint32_t> w = DumpModule(entries);
   ASSERT_EQ(SpirvTest_Validate(w), "");
   EXPECT_EQ(Strings(w).size(), QEL_BUILD_DEBUG ? SPIRV_SO_MAX_ENTRIES : 0u);
   // Beyond passing spirv-val, the module with its many strings has to be accepted by the driver,
   // so it is dispatched once with no bindings.
   GpuDispatch d;
   d.words = w;
   GpuResult g = GpuRun_Dispatch(d);
   EXPECT_EQ(g.error, "");
}

TEST(VkrTransSPIRV, SpecialisedStreamOutputCarriesItsStrings)
{
   const Base b = MakeBase(kCaptureVS);
   // Picks the case by its index, so moving the rows of kCaptureCases changes what is tested here.
   // Its masks 0x3 and 0xC give the .xy and .zw in the strings below.
   const CaptureCase &cc = kCaptureCases[2];  // two entries
   std::vector<std::string> want;
   if (QEL_BUILD_DEBUG) {
      want = {"soEntry[0] = OUT[1].xy, buffer 0, stream 0", "soEntry[1] = OUT[1].zw, buffer 1, stream 0"};
   }
   const std::vector<uint32_t> with = SpecialiseCapture(b, cc);
   ASSERT_EQ(Check(with), "");
   EXPECT_EQ(Strings(with), want);
   const std::vector<uint32_t> without = Specialise(b, Generic(b));
   ASSERT_EQ(Check(without), "");
   EXPECT_TRUE(Strings(without).empty());
}

// Resources read through views the declaration does not match.
TEST_F(VkrTransSPIRVGpu, ResourcesFollowTheBoundViews)
{
   // A 2D texture through a 2D-array view of three 4x2 layers; texel i of
   // layer l holds (i, l, 0, 1).
   {
      const Base b = MakeBase(
         "COMP PROPERTY THREAD_GROUP_COUNT 1, 1, 1 DCL RES[0], TYPED, 2D, FLOAT DCL UAV[0], RAW "
         "DCL TEMP[0..1] IMM INT32 {0, 16, 1, 0} "
         "0: RESINFO TEMP[0], IMM[0].xxxx, RES[0] 1: LOAD TEMP[1], IMM[0].zxxx, RES[0] "
         "2: STORE_RAW UAV[0].xyzw, IMM[0].xxxx, TEMP[0] 3: STORE_RAW UAV[0].xyzw, IMM[0].yyyy, TEMP[1] "
         "4: END");
      VariantInput s = Generic(b);
      // The view becomes an array while the shader goes on using two coordinates. The lowering has
      // to add a layer, and it has to be layer 0, since the text has no way of naming another.
      s.key.arrayMask[0] |= 1;
      s.layout.firstStorageBufferBinding = 4;
      const std::vector<uint32_t> w = Specialise(b, s);
      ASSERT_EQ(Check(w), "");
      std::vector<uint32_t> texels;
      // The texels are laid out layer by layer, eight to each. The load uses IMM[0].zxxx, that is
      // x = 1 and y = 0, so it must return texel 1 of layer 0: (1, 0, 0, 1). Were another layer
      // read, the second component would be 1 or 2.
      for (uint32_t l = 0; l < 3; l++) {
         for (uint32_t i = 0; i < 8; i++) {
            for (float f : {float(i), float(l), 0.0f, 1.0f}) {
               texels.push_back(Bits(f));
            }
         }
      }
      GpuBinding tex{GpuBindingKind::SampledImage, 0, s.layout.firstTextureBinding, 109, WordBytes(texels)};
      tex.image.viewType = 5;  // 2D array
      tex.image.width = 4;
      tex.image.height = 2;
      tex.image.layers = 3;
      GpuDispatch d;
      d.words = w;
      d.bindings = {tex, ResultBuffer(4, 32)};
      std::vector<uint32_t> got;
      ASSERT_EQ(DispatchWords(d, 1u, 8, &got), "");
      EXPECT_EQ(got[0], 4u) << "width";
      EXPECT_EQ(got[1], 2u) << "height";
      EXPECT_EQ(got[4], Bits(1.0f)) << "texel (1, 0) of layer 0";
      EXPECT_EQ(got[5], Bits(0.0f)) << "layer 0";
   }
   // Sampling a 2D texture bound through a multisampled view: sample 0.
   {
      const Base b = MakeBase(
         "COMP PROPERTY THREAD_GROUP_COUNT 1, 1, 1 DCL RES[0], TYPED, 2D, FLOAT DCL SAMP[0] DCL UAV[0], RAW "
         "DCL TEMP[0] IMM FLT32 {0.375, 0.625, 0.0, 0.0} IMM INT32 {0, 0, 0, 0} "
         "0: SAMPLE_L TEMP[0], IMM[0], RES[0], SAMP[0], IMM[0].zzzz "
         "1: STORE_RAW UAV[0].xyzw, IMM[1].xxxx, TEMP[0] 2: END");
      VariantInput s = Generic(b);
      // The shader samples with a filter, which SPIR-V does not allow on a multisampled image. The
      // specialiser must therefore turn the sampling into a fetch, and the two searches below
      // check that a fetch appears and that no image is combined with a sampler any more.
      s.key.msMask[0] |= 1;
      s.layout.firstStorageBufferBinding = 4;
      const std::vector<uint32_t> w = Specialise(b, s);
      ASSERT_EQ(Check(w), "");
      EXPECT_FALSE(Find(w, spv::OpImageFetch).empty());
      EXPECT_TRUE(Find(w, spv::OpSampledImage).empty());
      std::vector<uint32_t> texels(16 * 4, 0);
      for (uint32_t c = 0; c < 4; c++) {
         // Only the first four words are filled, with 7, 8, 9 and 10, and the rest are zero.
         // Reading another stored value would therefore give 0.
         texels[c] = Bits(7.0f + float(c));
      }
      GpuBinding tex{GpuBindingKind::SampledImage, 0, s.layout.firstTextureBinding, 109, WordBytes(texels)};
      tex.image.samples = 4;
      GpuDispatch d;
      d.words = w;
      d.bindings = {tex, {GpuBindingKind::Sampler, 0, s.layout.firstSamplerBinding, 0, {}},
                    ResultBuffer(4, 16)};
      std::vector<uint32_t> got;
      ASSERT_EQ(DispatchWords(d, 1u, 4, &got), "");
      for (uint32_t c = 0; c < 4; c++) {
         EXPECT_EQ(got[c], Bits(7.0f + float(c))) << "component " << c;
      }
   }
   // A 3D UAV whose view starts at depth slice 1: a store to z = 0 lands
   // in slice 1, the offset read from part 2 of the extra constants.
   {
      const Base b = MakeBase(
         "COMP PROPERTY THREAD_GROUP_COUNT 1, 1, 1 DCL UAV[0], TYPED, 3D, UINT "
         "IMM INT32 {0, 0, 0, 0} IMM INT32 {5, 6, 7, 8} "
         "0: STORE_UAV_TYPED UAV[0], IMM[0], IMM[1] 1: END");
      VariantInput s = Generic(b);
      // Bit 0 marks UAV 0 as one whose slices need an offset. The offset itself is not part of the
      // key: it comes from the uniform block at binding 6, here 1, so a view with another first
      // slice can use the same module.
      s.key.uavSliceMask = 1;
      s.layout.extraCounts[SPIRV_EXTRA_EXTRA] = 1;
      s.layout.extraBindings[SPIRV_EXTRA_EXTRA] = 6;
      s.bases[SPIRV_BASE_UAV_SLICE] = 0;
      const std::vector<uint32_t> w = Specialise(b, s);
      ASSERT_EQ(Check(w), "");
      GpuBinding vol{GpuBindingKind::StorageImage, 0, s.layout.firstStorageImageBinding, 107,
                     std::vector<uint8_t>(4 * 4 * 2 * 16, 0)};
      vol.image.viewType = 2;  // 3D
      vol.image.depth = 2;
      GpuDispatch d;
      d.words = w;
      d.bindings = {vol, {GpuBindingKind::UniformBuffer, 0, 6, 0, WordBytes({1, 0, 0, 0})}};
      std::vector<uint32_t> got;
      ASSERT_EQ(DispatchWords(d, 1u, 4 * 4 * 2 * 4, &got), "");
      for (uint32_t c = 0; c < 4; c++) {
         EXPECT_EQ(got[c], 0u) << "slice 0 untouched";
         // A slice has 4 * 4 texels of four words, so slice 1 starts at word 64. The store went to
         // z = 0 in the shader and must be found there, while the same texel of slice 0 keeps its
         // zeros.
         EXPECT_EQ(got[16 * 4 + c], 5u + c) << "slice 1, component " << c;
      }
   }
}

// Sample positions of a multisampled texture: sample 3 and 4 of a 4-sample
// view, and -5; all zero with the centre pattern, and for a view that is
// not multisampled.
TEST_F(VkrTransSPIRVGpu, TextureSamplePositions)
{
   // The rows share one base module and differ in the key alone. Word 0 and 1 of the result are
   // the position of sample 3; sample 4 is just past a 4-sample view, and -5 must not be treated
   // as a valid index.
   struct Row {
      const char *name;
      bool centre;
      bool singleView;
      float pos3[2];
   } rows[] = {
      {"the standard pattern", false, false, {0.125f, 0.375f}},
      {"the centre pattern", true, false, {0, 0}},
      {"a view that is not multisampled", false, true, {0, 0}},
   };
   const Base b = MakeBase(
      "COMP PROPERTY THREAD_GROUP_COUNT 1, 1, 1 DCL TEMP[0..2] DCL UAV[0], RAW "
      "DCL RES[0], TYPED, 2DMS, 4, FLOAT IMM INT32 {3, 4, -5, 0} IMM INT32 {0, 16, 32, 0} "
      "0: SAMPLE_POS TEMP[0], RES[0], IMM[0].xxxx 1: SAMPLE_POS TEMP[1], RES[0], IMM[0].yyyy "
      "2: SAMPLE_POS TEMP[2], RES[0], IMM[0].zzzz "
      "3: STORE_RAW UAV[0].xyzw, IMM[1].xxxx, TEMP[0] 4: STORE_RAW UAV[0].xyzw, IMM[1].yyyy, TEMP[1] "
      "5: STORE_RAW UAV[0].xyzw, IMM[1].zzzz, TEMP[2] 6: END");
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      VariantInput s = Generic(b);
      if (r.centre) {
         s.key.samplePosZeroMask[0] |= 1;
      }
      if (r.singleView) {
         // The shader declares a multisampled texture, but the view is not one. Clearing the bit
         // makes the variant's image single-sampled, and the texture bound below gets one sample
         // to match.
         s.key.msMask[0] &= ~1u;
      }
      s.layout.firstStorageBufferBinding = 4;
      const std::vector<uint32_t> w = Specialise(b, s);
      ASSERT_EQ(Check(w), "");
      GpuBinding tex{GpuBindingKind::SampledImage, 0, s.layout.firstTextureBinding, 109,
                     std::vector<uint8_t>(16 * 16, 0)};
      tex.image.samples = r.singleView ? 1 : 4;
      GpuDispatch d;
      d.words = w;
      d.bindings = {tex, ResultBuffer(4, 48)};
      std::vector<uint32_t> got;
      ASSERT_EQ(DispatchWords(d, 1u, 12, &got), "");
      EXPECT_EQ(got[0], Bits(r.pos3[0]));
      EXPECT_EQ(got[1], Bits(r.pos3[1]));
      // Words 2 and 3 are the z and w of the first position. Words 4 to 7 belong to sample 4 and
      // words 8 to 11 to sample -5. The buffer started with its filler, so these zeros were stored
      // by the shader.
      for (uint32_t i : {2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u}) {
         EXPECT_EQ(got[i], 0u) << "word " << i;  // sample 4 of 4, sample -5, and z, w
      }
   }
}

// Bindings count up per class from the layout's first binding, in the
// order of their decorations; every resource is in the stage's set.
TEST(VkrTransSPIRV, BindingsAreRenumberedPerClassAndSetPerStage)
{
   const Base b = MakeBase("FRAG DCL IN[0], GENERIC[0] DCL OUT[0], COLOR[0] DCL SAMP[0] DCL SAMP[1] "
                           "DCL RES[0], TYPED, 2D, FLOAT DCL RES[2], TYPED, 2D, FLOAT "
                           "DCL RES[3], TYPED, BUFFER, FLOAT DCL TEMP[0..2] IMM INT32 {0, 0, 0, 0} "
                           "0: SAMPLE TEMP[0], IN[0], RES[0], SAMP[0] 1: SAMPLE TEMP[1], IN[0], RES[2], SAMP[1] "
                           "2: LOAD TEMP[2], IMM[0], RES[3] 3: ADD TEMP[0], TEMP[0], TEMP[1] "
                           "4: ADD OUT[0], TEMP[0], TEMP[2] 5: END");
   VariantInput s = Generic(b);
   // Three classes in use, with starts ten apart. Textures 0 and 2 must become 20 and 21, without
   // a hole for the missing register 1; the buffer at register 3 becomes 30, and the samplers 40
   // and 41.
   s.layout.firstTextureBinding = 20;
   s.layout.firstTexelBufferBinding = 30;
   s.layout.firstSamplerBinding = 40;
   const std::vector<uint32_t> w = Specialise(b, s);
   ASSERT_EQ(Check(w), "");
   std::vector<int64_t> bindings;
   for (const SpirvInst &i : Find(w, spv::OpDecorate)) {
      if (i.operands[1] == spv::DecorationBinding) {
         bindings.push_back(i.operands[2]);
         EXPECT_EQ(DecorationOf(w, i.operands[0], spv::DecorationDescriptorSet), 1);
      }
   }
   std::sort(bindings.begin(), bindings.end());
   EXPECT_EQ(bindings, (std::vector<int64_t>{20, 21, 30, 40, 41}));
   struct Stage {
      const char *text;
      int64_t set;
   } stages[] = {
      {"VERT DCL IN[0] DCL OUT[0], POSITION DCL CB[0][0..0] 0: ADD OUT[0], IN[0], CB[0][0] 1: END", 0},
      {"FRAG DCL OUT[0], COLOR[0] DCL CB[0][0..0] 0: MOV OUT[0], CB[0][0] 1: END", 1},
      {"COMP PROPERTY THREAD_GROUP_COUNT 1, 1, 1 DCL CB[0][0..0] DCL UAV[0], RAW IMM INT32 {0, 0, 0, 0} "
       "0: STORE_RAW UAV[0].xyzw, IMM[0].xxxx, CB[0][0] 1: END", 0},
   };
   for (const Stage &st : stages) {
      SCOPED_TRACE(st.text);
      const Base sb = MakeBase(st.text);
      const std::vector<uint32_t> sw = Specialise(sb, Generic(sb));
      ASSERT_EQ(Check(sw), "");
      size_t sets = 0;
      for (const SpirvInst &i : Find(sw, spv::OpDecorate)) {
         if (i.operands[1] == spv::DecorationDescriptorSet) {
            EXPECT_EQ(int64_t(i.operands[2]), st.set);
            sets++;
         }
      }
      // The check inside the loop would hold trivially for a module without resources, so at least
      // one set decoration must have been seen.
      EXPECT_GT(sets, 0u);
   }
}

// Vertex inputs: an unbound one reads zero, one without alpha reads 1.0
// in w; the base module reads both as it declared them.
TEST(VkrTransSPIRV, VertexInputsReadZeroWhenUnboundAndOneWithoutAlpha)
{
   const Base b = MakeBase("VERT DCL IN[0], GENERIC[0] DCL IN[1], GENERIC[1] DCL OUT[0], POSITION "
                           "0: ADD OUT[0], IN[0], IN[1] 1: END");
   std::vector<uint32_t> inputs;
   // The ids are taken from the base module and looked up in the variant further down. This relies
   // on the specialiser keeping the ids of the variables it carries over.
   for (uint32_t v : Variables(b.words, spv::StorageClassInput)) {
      inputs.push_back(v);
   }
   ASSERT_EQ(inputs.size(), 2u);
   VariantInput s = Generic(b);
   // The two masks are independent: bit 0 in the first keeps input 0 and leaves input 1 unbound,
   // and bit 0 in the second says that input 0 must read 1.0 in w. The base module reads two
   // inputs, the variant must load only one.
   s.key.enabledAttribMask = 1;   // input 1 unbound
   s.key.attribWOneMask = 1;      // input 0 has no alpha
   const std::vector<uint32_t> w = Specialise(b, s);
   ASSERT_EQ(Check(w), "");
   size_t loads = 0;
   for (const SpirvInst &i : Find(w, spv::OpLoad)) {
      for (uint32_t v : inputs) {
         if (i.operands[2] == v) {
            loads++;
            EXPECT_EQ(DecorationOf(w, v, spv::DecorationLocation), 0) << "only the bound input is read";
         }
      }
   }
   EXPECT_EQ(loads, 1u);
   for (const SpirvInst &e : Find(w, spv::OpEntryPoint)) {
      for (uint32_t v : inputs) {
         // An input listed here without an attribute in the pipeline would be an interface error
         // in Vulkan. An unbound variable may remain in the module or be gone; in both cases its
         // id must not be in the list.
         const bool listed = std::find(e.operands.begin() + 2, e.operands.end(), v) != e.operands.end();
         EXPECT_EQ(listed, DecorationOf(w, v, spv::DecorationLocation) == 0) << "only the bound input is in the interface";
      }
   }
   bool wOne = false;
   const uint32_t one = FloatBitsOne();
   std::unordered_set<uint32_t> ones;
   for (const SpirvInst &i : Find(w, spv::OpConstant)) {
      if (i.operands.size() == 3 && i.operands[2] == one) {
         ones.insert(i.operands[1]);
      }
   }
   for (const SpirvInst &i : Find(w, spv::OpCompositeInsert)) {
      // In OpCompositeInsert, operand 2 is the inserted value, operand 3 the vector and operand 4
      // the component index. The test looks for a constant 1.0 put into component 3, which is w.
      wOne |= ones.count(i.operands[2]) != 0 && i.operands.size() == 5 && i.operands[4] == 3;
   }
   EXPECT_TRUE(wOne);
   size_t nulls = Find(w, spv::OpConstantNull).size();
   EXPECT_GE(nulls, 1u) << "the unbound input reads a zero constant";
}

// The same on lavapipe, read back through stream output: IN[0] is a BGRX
// attribute (B8G8R8A8 whose fourth byte is not alpha), IN[1] has no
// attribute in the pipeline, IN[2] a float4 one as a control.
TEST_F(VkrTransSPIRVGpu, VertexInputsOnTheDevice)
{
   const Base b = MakeBase("VERT DCL IN[0], GENERIC[0] DCL IN[1], GENERIC[1] DCL IN[2], GENERIC[2] "
                           "DCL OUT[0], POSITION DCL OUT[1], GENERIC[1] DCL OUT[2], GENERIC[2] "
                           "DCL OUT[3], GENERIC[3] IMM FLT32 {0.0, 0.0, 0.5, 1.0} "
                           "0: MOV OUT[0], IMM[0] 1: MOV OUT[1], IN[0] 2: MOV OUT[2], IN[1] "
                           "3: MOV OUT[3], IN[2] 4: END");
   VariantInput s = Generic(b);
   // 0x5 has bits 0 and 2 set, so input 1 is missing in the middle and not at the end. Input 2
   // must still find its attribute at location 2.
   s.key.enabledAttribMask = 0x5;  // IN[1] unbound
   s.key.attribWOneMask = 0x1;     // IN[0] has no alpha
   const std::vector<SPIRVStreamOutEntry> entries = {{0, 1, 0xF, 0}, {0, 2, 0xF, 0}, {0, 3, 0xF, 0}};
   // Three captured registers of 16 bytes each. Outputs 1 to 3 therefore take words 0 to 3, 4 to 7
   // and 8 to 11 of a vertex.
   constexpr uint32_t kStride = 48;
   auto so = Linkage(entries, {kStride, 0, 0, 0});
   s.key.streamOutCount = uint16_t(entries.size());
   s.key.linkage = so.get();
   const std::vector<uint32_t> w = Specialise(b, s);
   ASSERT_EQ(Check(w), "");

   constexpr uint32_t kVertexBytes = 20;  // 4 bytes B, G, R, X; then 4 floats
   GpuDraw d;
   d.shaders.push_back({0, w});
   d.rasterizerDiscard = true;
   d.xfbBufferSizes = {3 * kStride};
   d.vertexStride = kVertexBytes;
   // Location 1 has no attribute at all. The entries are location, format and byte offset, so the
   // floats of input 2 start right behind the four colour bytes.
   d.vertexAttributes = {{0, 44 /* B8G8R8A8_UNORM */, 0}, {2, 109 /* R32G32B32A32_SFLOAT */, 4}};
   std::vector<std::array<float, 12>> want;
   for (uint32_t v = 0; v < 3; v++) {
      // The fourth byte is 0x40, about 0.25 if it were read as alpha. It differs from 1.0, so a w
      // that was not replaced would fail the comparison.
      const uint8_t bgrx[4] = {uint8_t(10 + v), uint8_t(100 + v), uint8_t(200 + v), 0x40};
      const float f[4] = {float(v), 2.0f * float(v), -3.0f, 4.5f + float(v)};
      d.vertexData.insert(d.vertexData.end(), bgrx, bgrx + 4);
      const auto *fb = reinterpret_cast<const uint8_t *>(f);
      d.vertexData.insert(d.vertexData.end(), fb, fb + 16);
      // The format stores blue first while the shader sees red first, so the bytes are expected in
      // the order 2, 1, 0. Vertex 0 must give 200/255, 100/255 and 10/255, then the replaced 1.
      want.push_back({bgrx[2] / 255.0f, bgrx[1] / 255.0f, bgrx[0] / 255.0f, 1.0f,  // alpha read as 1
                      0, 0, 0, 0,                                              // unbound
                      f[0], f[1], f[2], f[3]});
   }
   GpuResult g = GpuRun_Draw(d);
   ASSERT_EQ(g.error, "");
   ASSERT_EQ(g.xfb.size(), 1u);
   ASSERT_EQ(g.xfb[0].size(), 3u * kStride);
   for (uint32_t v = 0; v < 3; v++) {
      float got[12];
      memcpy(got, g.xfb[0].data() + v * kStride, sizeof got);
      for (uint32_t c = 0; c < 12; c++) {
         // A small tolerance is allowed because the device converts the bytes to floats itself and
         // its division may round differently.
         EXPECT_NEAR(got[c], want[v][c], 1e-6f) << "vertex " << v << " output " << 1 + c / 4 << " component " << c % 4;
      }
   }
}

// A base module without the private set: the function bodies come through
// unchanged, only declarations change.
TEST(VkrTransSPIRV, AModuleWithoutThePrivateSetKeepsItsBodies)
{
   Base b = MakeBase(kTwoTargets);
   SpirvProgram p = SpirvVariant_Parse(kTwoTargets);
   Shim3DSPIRVBindings bindings = b.bindings;
   // The same program is translated again without the private instructions, through a copy of the
   // bindings, so that b keeps its own options. The scan and key are unchanged; the four linked
   // words are given directly.
   bindings.options.usePrivateExtInst = 0;
   uint32_t linked[4] = {~0u, ~0u, ~0u, ~0u};
   SPIRVWords plain = TARGI2SPIRV_Translate(1, b.stage, p.program.data(), &b.scan, &bindings.layout,
                                            &bindings.key, linked, nullptr, &bindings.options);
   ASSERT_NE(plain.sizeBytes, 0u);
   std::vector<uint32_t> base(plain.words, plain.words + plain.sizeBytes / 4);
   free(plain.words);
   // The validator must not mention the private set. This proves that the option worked and that
   // the test really starts from a module without it.
   ASSERT_EQ(SpirvTest_Validate(base).find("TSN"), std::string::npos);
   VariantInput s = Generic(b);
   // Dual-source blending changes decorations alone here: the second output moves from location 1
   // to location 0 index 1. Stores and types stay the same, which is what allows the bodies to be
   // compared exactly.
   s.key.dualSourceBlend = 1;
   const std::vector<uint32_t> w = Specialise(b, s, &base);
   ASSERT_EQ(Check(w), "");
   // Collects the opcode and operands from the first OpFunction to the end of the module. Operands
   // include ids, so equality also demands that the specialiser did not renumber anything that the
   // bodies use.
   auto bodies = [](const std::vector<uint32_t> &m) {
      std::vector<SpirvInst> all = SpirvTest_Instructions(m);
      std::vector<std::pair<uint32_t, std::vector<uint32_t>>> out;
      bool in = false;
      for (const SpirvInst &i : all) {
         in |= i.opcode == spv::OpFunction;
         if (in) {
            out.push_back({i.opcode, i.operands});
         }
      }
      return out;
   };
   EXPECT_EQ(bodies(w), bodies(base));
   EXPECT_NE(w, base) << "the second output moved to index 1";
}

// A pixel shader whose output registers come from the module-level private
// instructions (the assembler knows no such set, so the builder writes it):
// %out0 is decorated at location 1 but instruction 4 puts it at register 0
// (with instruction 5, component 0); %outp is marked by instruction 6 as
// having no register. Both store (1, 1, 1, 1).
struct PrivateModule {
   std::vector<uint32_t> words;
   uint32_t out0, outp;
};

// Writes the module through the emit context. Each instruction names its section, and the sections
// are joined when the module is built, so the calls need not follow the order of the finished
// module; the annotations, for example, are written after the globals they precede. An id must
// exist before an instruction that uses it is emitted.
PrivateModule PrivateLocations()
{
   SPIRVEmitContext e;
   SPIRVEmit_Init(&e, true);
   SPIRVEmit_WriteHeader(&e, 0x00010300, 0);
   SPIRVEmit_Op1(&e, SPIRV_SECTION_HEADER, spv::OpCapability, spv::CapabilityShader);
   const uint32_t set = SPIRVEmit_ExtInstImport(&e, "TSN.001", true);
   SPIRVEmit_Op2(&e, SPIRV_SECTION_HEADER, spv::OpMemoryModel, spv::AddressingModelLogical,
                 spv::MemoryModelGLSL450);
   SPIRVEmit_DeclareBaseTypes(&e, false, nullptr);
   PrivateModule m;
   const uint32_t voidType = SPIRVEmit_NewId(&e);
   const uint32_t fnType = SPIRVEmit_NewId(&e);
   const uint32_t ptr = SPIRVEmit_NewId(&e);
   m.out0 = SPIRVEmit_NewId(&e);
   m.outp = SPIRVEmit_NewId(&e);
   const uint32_t ones = SPIRVEmit_ConstantFloat4(&e, 1, 1, 1, 1);
   constexpr uint32_t G = SPIRV_SECTION_GLOBALS;
   SPIRVEmit_Op1(&e, G, spv::OpTypeVoid, voidType);
   SPIRVEmit_Op2(&e, G, spv::OpTypeFunction, fnType, voidType);
   SPIRVEmit_Op3(&e, G, spv::OpTypePointer, ptr, spv::StorageClassOutput, e.typeIds[SPIRV_CLASS_FLOAT4]);
   SPIRVEmit_Op3(&e, G, spv::OpVariable, ptr, m.out0, spv::StorageClassOutput);
   SPIRVEmit_Op3(&e, G, spv::OpVariable, ptr, m.outp, spv::StorageClassOutput);
   // The rows hold the instruction number, the variable, its extra operand and the length in
   // words. Instructions 4 and 5 carry a register or component number and are 7 words long:
   // opcode, type, result, set, number, variable and the value. Instruction 6 has no value and
   // ends at 6.
   const uint32_t priv[3][4] = {{4, m.out0, 0, 7}, {5, m.out0, 0, 7}, {6, m.outp, 0, 6}};
   for (const auto &pi : priv) {
      // The builder is told the number of words after the opcode word, hence the length minus 1.
      // The returned pointer is filled at once: type, new result id, set, instruction number and
      // variable.
      uint32_t *w = SPIRVEmit_AppendInstruction(&e, G, spv::OpExtInst, pi[3] - 1);
      w[0] = voidType;
      w[1] = SPIRVEmit_NewId(&e);
      w[2] = set;
      w[3] = pi[0];
      w[4] = pi[1];
      if (pi[3] == 7) {
         w[5] = pi[2];
      }
   }
   constexpr uint32_t A = SPIRV_SECTION_ANNOTATIONS;
   // The locations 1 and 2 disagree with the private instructions by design. Were both to say the
   // same, the test could not tell which of them the specialiser followed.
   SPIRVEmit_Op3(&e, A, spv::OpDecorate, m.out0, spv::DecorationLocation, 1);
   SPIRVEmit_Op3(&e, A, spv::OpDecorate, m.outp, spv::DecorationLocation, 2);
   const uint32_t interfaceIds[2] = {m.out0, m.outp};
   SPIRVEmit_EntryPoint(&e, spv::ExecutionModelFragment, 2, interfaceIds);
   SPIRVEmit_Op2(&e, SPIRV_SECTION_EXECUTION_MODE, spv::OpExecutionMode, e.entryFunctionId,
                 spv::ExecutionModeOriginUpperLeft);
   constexpr uint32_t C = SPIRV_SECTION_CODE;
   SPIRVEmit_Op4(&e, C, spv::OpFunction, voidType, e.entryFunctionId, 0, fnType);
   SPIRVEmit_Op1(&e, C, spv::OpLabel, SPIRVEmit_NewId(&e));
   SPIRVEmit_Op2(&e, C, spv::OpStore, m.out0, ones);
   SPIRVEmit_Op2(&e, C, spv::OpStore, m.outp, ones);
   SPIRVEmit_AppendInstruction(&e, C, spv::OpReturn, 0);
   SPIRVEmit_AppendInstruction(&e, C, spv::OpFunctionEnd, 0);
   SPIRVModule mod = SPIRVEmit_BuildModule(&e, false);
   m.words.assign(mod.words, mod.words + mod.sizeBytes / 4);
   free(mod.words);
   SPIRVEmit_Destroy(&e);
   return m;
}

TEST(VkrTransSPIRV, ModuleLevelPrivateInstructionsNameTheRegisters)
{
   const PrivateModule m = PrivateLocations();
   Base b;
   b.stage = TARGI_SHADER_FRAG;
   memset(b.scan.inputSemantics, TARGI_SCAN_NO_SEMANTIC, sizeof b.scan.inputSemantics);
   memset(b.scan.outputSemantics, TARGI_SCAN_NO_SEMANTIC, sizeof b.scan.outputSemantics);
   for (int16_t &h : b.scan.highestIndex) {
      h = -1;
   }
   b.words = m.words;
   VariantInput s;
   // Register 0 is signed and registers 1 and 2 are float. Output out0 is decorated at location 1,
   // so it turns into "i4" only if the private instruction, which says register 0, takes
   // precedence over the decoration.
   s.key.registerTypes[0] = SPIRV_REG_SINT;
   s.key.registerTypes[1] = SPIRV_REG_FLOAT;
   s.key.registerTypes[2] = SPIRV_REG_FLOAT;
   // The input is filled by hand because the module has no resources. The binding map stays null
   // with size 0, and the three bases are -1 as there are no extra constants.
   VKRTransSPIRVInput in{};
   in.words = b.words.data();
   in.sizeBytes = uint32_t(b.words.size() * 4);
   in.scan = &b.scan;
   in.stage = b.stage;
   in.key = &s.key;
   in.layout = &s.layout;
   in.bases[0] = in.bases[1] = in.bases[2] = -1;
   SPIRVWords out = VKR_TransSPIRV_SpecializeInput(&in);
   const std::vector<uint32_t> w(out.words, out.words + out.sizeBytes / 4);
   free(out.words);
   ASSERT_EQ(Check(w), "");
   EXPECT_EQ(VariableType(w, m.out0), "i4") << "register 0 is the signed target";
   EXPECT_EQ(VariableType(w, m.outp), "f4") << "no register: left as declared";
   EXPECT_EQ(DecorationOf(w, m.out0, spv::DecorationLocation), 1) << "the decoration itself is kept";
   // The private instructions are read during specialisation and must then be gone, since a driver
   // knows nothing of their set.
   EXPECT_TRUE(Find(w, spv::OpExtInst).empty());
}

// A texture's sample count comes from the image, and the table holds
// patterns of up to 16 samples: the lowering reads the table only when the
// count is at most 16 (a 32-sample view reads entry 0), and compares the
// index unsigned.
TEST(VkrTransSPIRV, TextureSamplePositionsCheckTheCountAgainstTheTable)
{
   const Base b = MakeBase(
      "COMP PROPERTY THREAD_GROUP_COUNT 1, 1, 1 DCL TEMP[0] DCL UAV[0], RAW "
      "DCL RES[0], TYPED, 2DMS, 4, FLOAT IMM INT32 {3, 0, 0, 0} "
      "0: SAMPLE_POS TEMP[0], RES[0], IMM[0].xxxx 1: STORE_RAW UAV[0].xyzw, IMM[0].yyyy, TEMP[0] 2: END");
   const std::vector<uint32_t> w = Specialise(b, Generic(b));
   ASSERT_EQ(Check(w), "");
   // Maps the ids of one-word constants to their values, because the comparison searched for below
   // names its constant by id. A 64-bit constant has one more operand and is left out.
   std::unordered_map<uint32_t, uint32_t> ints;
   for (const SpirvInst &i : Find(w, spv::OpConstant)) {
      if (i.operands.size() == 3) {
         ints[i.operands[1]] = i.operands[2];
      }
   }
   uint32_t count = 0;
   for (const SpirvInst &i : Find(w, spv::OpImageQuerySamples)) {
      // Operand 1 is the result id of the query, the sample count the shader sees at run time. The
      // two comparisons must use this id; one against the declared 4 would not notice a view with
      // another count.
      count = i.operands[1];
   }
   ASSERT_NE(count, 0u);
   bool fits = false;
   for (const SpirvInst &i : Find(w, spv::OpULessThanEqual)) {
      // The operands are type, result, left and right side, so this looks for count <= 16. The
      // pattern for 16 samples takes entries 16 to 31; one for 32 samples would begin at entry 32,
      // where the table has none.
      fits |= i.operands[2] == count && ints.count(i.operands[3]) && ints[i.operands[3]] == 16;
   }
   EXPECT_TRUE(fits) << "the count is checked against 16";
   bool below = false;
   for (const SpirvInst &i : Find(w, spv::OpULessThan)) {
      // Here the count must be on the right side, as in index < count. Compared unsigned, an index
      // of -5 becomes 4294967291 and is not below the count, so a single comparison rejects
      // negative indices together with those that are too large.
      below |= i.operands[3] == count;
   }
   EXPECT_TRUE(below) << "the index is compared unsigned with the count";
   EXPECT_TRUE(Find(w, spv::OpSLessThan).empty());
}

}  // namespace
