// The SPIR-V shader path: dense bindings and the generic key from scanned
// programs, and the defines with host caps byte 11 through the real scan and
// translator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostops/shim/shimSPIRV.h"
#include "hostops/shim/tests/shimFixture.h"
#include "hostops/shim/tests/spirvTestUtil.h"
#include "lib/stateFFP/testsupport/sm4Encoder.h"
#include "lib/svga/svga3dFormatTable.h"
#include "lib/targi/targiScan.h"
#include "lib/targi/targiText.h"
#include "main/qelMemMgr.h"
#include "platform/qelbase/logCapture.h"
#include "public/shaderSM4.h"

namespace {

// Keeps a parsed program together with its scan results and owns the program. The destructor frees
// it at the end of the scope, also when a failed assertion leaves the test early.
struct Scanned {
   TARGIProgram *program = nullptr;
   TARGIScanInfo scan{};
   TARGIScanResourceInfo resources{};
   ~Scanned() { TARGIEmit_FreeProgram(program); }
};

// Fills an out-parameter and returns void because the ASSERT macros need a void function. A
// failure there returns from this helper only, not from the calling test.
void Scan(const char *text, uint32_t type, Scanned *s)
{
   s->program = TARGIText_Parse(text);
   ASSERT_NE(s->program, nullptr) << text;
   ASSERT_TRUE(TARGIScan_ScanProgram(s->program, type, &s->scan, nullptr, &s->resources)) << text;
}

// The index in this list is the dense binding number and the value is the register within its
// group. For example {2, 3} puts register 2 at binding 0 and register 3 at binding 1.
std::vector<uint8_t> Slots(const Shim3DSPIRVBindings &b)
{
   return std::vector<uint8_t>(b.slots, b.slots + b.count);
}

TEST(Shim3DSPIRVBindings, EveryGroupInOrderFromZero)
{
   Scanned s;
   Scan("FRAG DCL CONST[0..3] DCL CB[1][0..3] DCL CB[4][0..1] "
        "DCL RES[2], TYPED, BUFFER, FLOAT DCL RES[0], TYPED, 2D, FLOAT DCL SAMP[0] "
        "DCL UAV[1], TYPED, 2D, UINT DCL OUT[0], GENERIC[0] 0: END",
        TARGI_SHADER_FRAG, &s);
   s.scan.samplers = 1; // the scan takes samplers from their use
   auto *b = new Shim3DSPIRVBindings;
   Shim3D_BuildSPIRVBindings(TARGI_SHADER_FRAG, &s.scan, &s.resources, b);
   // CONST, CB1, CB4, RES0 (2D), RES2 (buffer), SAMP0, UAV1: bindings 0..6
   EXPECT_EQ(Slots(*b), (std::vector<uint8_t>{SPIRV_EXTRA_FLOAT, 1, 4, 0, 2, 0, 1}));
   const SPIRVBindingLayout &l = b->layout;
   EXPECT_EQ(l.extraCounts[SPIRV_EXTRA_FLOAT], 4u);
   EXPECT_EQ(l.extraBindings[SPIRV_EXTRA_FLOAT], 0u);
   for (uint32_t k = SPIRV_EXTRA_SCRATCH; k < SPIRV_EXTRA_CLASS_COUNT; k++) {
      EXPECT_EQ(l.extraCounts[k], 0u) << k;
   }
   // The one float constant file takes binding 0, so constant buffers start at 1. CB1 and CB4 fill
   // 1 and 2, which puts the first texture at 3: gaps in the register numbers leave no gaps in the
   // bindings.
   EXPECT_EQ(b->firstConstantBufferBinding, 1u);
   EXPECT_EQ(l.firstTextureBinding, 3u);
   EXPECT_EQ(l.firstTexelBufferBinding, 4u);
   EXPECT_EQ(l.firstSamplerBinding, 5u);
   EXPECT_EQ(l.firstStorageImageBinding, 6u);
   // An empty group starts where it would have been placed. With no storage buffers and no
   // counters, both starts equal the number of bindings used, 7.
   EXPECT_EQ(l.firstStorageBufferBinding, 7u);
   EXPECT_EQ(l.firstCounterBinding, 7u);
   const SPIRVVariantKey &k = b->key;
   // The masks are indexed by register and not by binding: UAV1 gives bit 1, or 0x2, and RES0 with
   // RES2 gives bits 0 and 2, or 0x5.
   EXPECT_EQ(k.uavMask, 0x2u);
   EXPECT_EQ(k.bufferUavMask, 0u);
   EXPECT_EQ(k.uavFormats[1], uint8_t(SVGA3D_R32G32B32A32_UINT));
   EXPECT_EQ(k.resourceBoundMask[0], 0x5u);
   EXPECT_EQ(k.captureUav, -1);
   // For this fragment program only the first eight register types are float and the rest stay 0.
   // The vertex program in the next test expects float for all 32.
   for (uint32_t r = 0; r < 32; r++) {
      EXPECT_EQ(k.registerTypes[r], r < 8 ? uint32_t(SPIRV_REG_FLOAT) : 0u) << r;
   }
   EXPECT_EQ(k.enabledAttribMask, 0u);
   delete b;
}

TEST(Shim3DSPIRVBindings, LegacyFilesInTheirOrderWithTheirCounts)
{
   Scanned s;
   Scan("VERT DCL CONSTINT[0..2] DCL CONSTBOOL[0..0] DCL CONST[0..7] DCL OUT[0], POSITION 0: END",
        TARGI_SHADER_VERT, &s);
   Shim3DSPIRVBindings b;
   Shim3D_BuildSPIRVBindings(TARGI_SHADER_VERT, &s.scan, &s.resources, &b);
   // The program declares int, bool and float in that order, but the bindings follow the fixed
   // class order float, bool, int. The scratch class has no registers here and takes no binding.
   EXPECT_EQ(Slots(b), (std::vector<uint8_t>{SPIRV_EXTRA_FLOAT, SPIRV_EXTRA_BOOL, SPIRV_EXTRA_INT}));
   // A count is the highest declared index plus one, so CONST[0..7] gives 8 and CONSTINT[0..2]
   // gives 3.
   EXPECT_EQ(b.layout.extraCounts[SPIRV_EXTRA_FLOAT], 8u);
   EXPECT_EQ(b.layout.extraCounts[SPIRV_EXTRA_SCRATCH], 0u);
   EXPECT_EQ(b.layout.extraCounts[SPIRV_EXTRA_BOOL], 1u);
   EXPECT_EQ(b.layout.extraCounts[SPIRV_EXTRA_INT], 3u);
   EXPECT_EQ(b.layout.extraBindings[SPIRV_EXTRA_FLOAT], 0u);
   EXPECT_EQ(b.layout.extraBindings[SPIRV_EXTRA_BOOL], 1u);
   EXPECT_EQ(b.layout.extraBindings[SPIRV_EXTRA_INT], 2u);
   EXPECT_EQ(b.firstConstantBufferBinding, 3u);
   for (uint32_t r = 0; r < 32; r++) {
      EXPECT_EQ(b.key.registerTypes[r], SPIRV_REG_FLOAT) << r;
   }
   // The vertex key enables every attribute, while the fragment key in the test above has a zero
   // mask.
   EXPECT_EQ(b.key.enabledAttribMask, 0xFFFFFFFFu);
}

TEST(Shim3DSPIRVBindings, StorageFormatPerReturnTypeAndBufferUAVsLast)
{
   Scanned s;
   Scan("COMP DCL UAV[0], RAW DCL UAV[1], TYPED, 2D, UNORM DCL UAV[2], TYPED, 2D, SNORM "
        "DCL UAV[3], TYPED, 3D, SINT DCL UAV[4], TYPED, 2DARRAY, UINT DCL UAV[5], TYPED, 1D, FLOAT "
        "DCL UAV[6], TYPED, 2D, MIXED DCL UAV[7], TYPED, BUFFER, FLOAT "
        "DCL UAV[8], STRUCTURED, 16 0: END",
        TARGI_SHADER_COMP, &s);
   Shim3DSPIRVBindings b;
   Shim3D_BuildSPIRVBindings(TARGI_SHADER_COMP, &s.scan, &s.resources, &b);
   // Images 1 to 6 come first, then buffers 0, 7 and 8, each group in ascending register order.
   // Six images therefore put the first storage buffer at binding 6, although it is UAV0.
   EXPECT_EQ(Slots(b), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0, 7, 8}));
   EXPECT_EQ(b.layout.firstStorageImageBinding, 0u);
   EXPECT_EQ(b.layout.firstStorageBufferBinding, 6u);
   // Buffer UAVs get formats too: the translator declares them as texel
   // buffers (raw and structured ones as R32_UINT).
   const uint8_t formats[9] = {SVGA3D_R32_UINT,
                               SVGA3D_R8G8B8A8_UNORM,
                               SVGA3D_R8G8B8A8_SNORM,
                               SVGA3D_R32G32B32A32_SINT,
                               SVGA3D_R32G32B32A32_UINT,
                               SVGA3D_R32G32B32A32_FLOAT,
                               SVGA3D_R8G8B8A8_UNORM,
                               SVGA3D_R32G32B32A32_FLOAT,
                               SVGA3D_R32_UINT};
   // The format follows the declared return type. MIXED names no single type and shares the UNORM
   // format, and the typed buffer UAV7 gets its format from FLOAT just as an image would.
   for (uint32_t u = 0; u < 9; u++) {
      EXPECT_EQ(b.key.uavFormats[u], formats[u]) << u;
   }
   EXPECT_EQ(b.key.uavMask, 0x1FFu);
   // Bits 0, 7 and 8 are the raw, typed and structured buffers: 0x1 + 0x80 + 0x100 = 0x181. The
   // full mask above also includes the six images, nine bits in all.
   EXPECT_EQ(b.key.bufferUavMask, 0x181u);
}

TEST(Shim3DSPIRVBindings, MultisampleAndArraySetsAndTexturesBeforeBuffers)
{
   Scanned s;
   Scan("FRAG DCL RES[0], TYPED, BUFFER, FLOAT DCL RES[1], TYPED, 2DMS, FLOAT "
        "DCL RES[2], TYPED, 2DMSARRAY, FLOAT DCL RES[3], TYPED, 1DARRAY, FLOAT "
        "DCL RES[4], TYPED, 2DARRAY, FLOAT DCL RES[5], TYPED, CUBEARRAY, FLOAT "
        "DCL RES[6], TYPED, CUBE, FLOAT DCL RES[7], RAW DCL RES[40], TYPED, 3D, SINT "
        "DCL CB[0][0..0] DCL OUT[0], GENERIC[0] 0: END",
        TARGI_SHADER_FRAG, &s);
   // Bits 1 and 3 select samplers 1 and 3. The mask is set by hand because the program text
   // samples nothing.
   s.scan.samplers = 0xA;
   Shim3DSPIRVBindings b;
   Shim3D_BuildSPIRVBindings(TARGI_SHADER_FRAG, &s.scan, &s.resources, &b);
   // CB0; textures 1..6, 40; buffers 0, 7; samplers 1, 3
   EXPECT_EQ(Slots(b), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 40, 0, 7, 1, 3}));
   EXPECT_EQ(b.firstConstantBufferBinding, 0u);
   EXPECT_EQ(b.layout.firstTextureBinding, 1u);
   // One constant buffer and seven textures take bindings 0 to 7, so texel buffers start at 8. The
   // two buffers then put the first sampler at 10.
   EXPECT_EQ(b.layout.firstTexelBufferBinding, 8u);
   EXPECT_EQ(b.layout.firstSamplerBinding, 10u);
   // RES1 and RES2 are the multisampled ones, giving 0x6. Bits 2 to 5 are the array dimensions,
   // giving 0x3C; RES2 is in both masks, and the plain cube in RES6 is in neither.
   EXPECT_EQ(b.key.msMask[0], 0x6u);
   EXPECT_EQ(b.key.arrayMask[0], 0x3Cu);
   EXPECT_EQ(b.key.resourceBoundMask[0], 0xFFu);
   // The bound mask is split into 32-bit words, so RES40 lands in word 1 at bit 40 - 32 = 8.
   EXPECT_EQ(b.key.resourceBoundMask[1], 1u << 8);
}

TEST(Shim3DSPIRVBindings, CountersLastAndStageKeysAndOptions)
{
   Scanned s;
   Scan("HULL PROPERTY OUTPUT_CONTROL_POINT_COUNT 3 PROPERTY TESS_DOMAIN TRI "
        "PROPERTY TESS_PARTITIONING INTEGER PROPERTY TESS_OUTPUT_PRIMITIVE TRIANGLE_CW 0: END",
        TARGI_SHADER_HULL, &s);
   // The program text declares no views, so the structured buffer and its counter are written
   // straight into the scan results.
   s.scan.viewDims[5] = TARGI_DIM_STRUCTURED_BUFFER;
   s.scan.viewCounters = uint64_t(1) << 5;
   Shim3DSPIRVBindings b;
   Shim3D_BuildSPIRVBindings(TARGI_SHADER_HULL, &s.scan, &s.resources, &b);
   // Register 5 is listed twice because a view with a counter uses two bindings: one for its data
   // at 0, and one for the counter at 1, after all other groups.
   EXPECT_EQ(Slots(b), (std::vector<uint8_t>{5, 5}));
   EXPECT_EQ(b.layout.firstStorageBufferBinding, 0u);
   EXPECT_EQ(b.layout.firstCounterBinding, 1u);
   EXPECT_EQ(b.key.counterUavMask, uint64_t(1) << 5);
   // The generic key does not narrow the hull interface: all 32 bits of the register mask are set
   // and the patch register count is 32.
   EXPECT_EQ(b.key.registerMask, 0xFFFFFFFFu);
   EXPECT_EQ(b.key.patchRegisterCount, 32u);
   const SPIRVTranslateOptions &o = b.options;
   EXPECT_EQ(o.hasFloat64, 1u);
   EXPECT_EQ(o.hasInt64, 1u);
   EXPECT_EQ(o.signedZeroInfNanPreserve, 1u);
   EXPECT_EQ(o.usePrivateExtInst, 1u);
   EXPECT_EQ(o.a8AsRgba8, 0u);
   EXPECT_EQ(o.nvidiaWorkarounds, 0u);
   // The limits are the largest 32-bit value, so no count in a program can exceed them.
   EXPECT_EQ(o.maxVertexInputAttributes, 0xFFFFFFFFu);
   EXPECT_EQ(o.maxFragmentOutputAttachments, 0xFFFFFFFFu);
   EXPECT_EQ(o.maxGeometryOutputVertices, 0xFFFFFFFFu);
   EXPECT_EQ(o.maxTransformFeedbackBufferDataSize, 0xFFFFFFFFu);
}

TEST(Shim3DSPIRVBindings, TheLargestScanFitsTheList)
{
   TARGIScanInfo scan{};
   TARGIScanResourceInfo res{};
   // A highest index of 0 means one register, so each constant file is present and the four extra
   // classes take one binding each.
   for (auto &h : scan.highestIndex) {
      h = 0;
   }
   scan.constantBuffers = 0xFFFF;
   scan.samplers = 0xFFFF;
   // Odd registers are textures and even ones are buffers, 64 of each. The mix exercises both
   // groups, while the total stays at 128 whatever the split.
   for (uint32_t r = 0; r < 128; r++) {
      scan.resourceDims[r] = r % 2 ? TARGI_DIM_2D : TARGI_DIM_BUFFER;
   }
   for (uint32_t u = 0; u < 64; u++) {
      scan.viewDims[u] = u % 2 ? TARGI_DIM_2D : TARGI_DIM_RAW_BUFFER;
   }
   // Sets a counter for all 64 views, the image views included, to reach the largest possible
   // counter group.
   scan.viewCounters = ~uint64_t(0);
   Shim3DSPIRVBindings b;
   Shim3D_BuildSPIRVBindings(TARGI_SHADER_COMP, &scan, &res, &b);
   // The groups add up as 4 + 16 + 128 + 16 + 32 images = 196, then 32 storage buffers = 228, then
   // 64 counters = 292. A new group or a larger register range must raise the list size with it.
   EXPECT_EQ(b.count, SHIM3D_SPIRV_MAX_BINDINGS);
   EXPECT_EQ(b.layout.firstCounterBinding, SHIM3D_SPIRV_MAX_BINDINGS - 64);
   EXPECT_EQ(b.layout.firstStorageBufferBinding, 4 + 16 + 128 + 16 + 32);
}

// ---- defines with host caps byte 11 ----

class Shim3DSPIRVDefineTest : public Shim3DStartedTest {
 protected:
   void SetUp() override
   {
      // The base class has to start the shim first. The flag is switched on afterwards in the live
      // caps, and the cast is needed because the accessor returns them as const.
      Shim3DStartedTest::SetUp();
      const_cast<Shim3DHostCaps *>(Shim3D_HostCaps())->emitSPIRV = 1;
      // What the host saw during each define, while the words were set.
      fake.onCall = [this](const FakeHostCall &c) {
         // The hook sees every host call, and argument 2 is a shader record only for this slot, so
         // other calls must leave before the cast.
         if (c.slot != HOSTOPS_SLOT_DefineSPIRVShader) {
            return;
         }
         auto *shader = reinterpret_cast<const SPIRVShader *>(c.args[2]);
         // Words and map are copied because the shim frees them once the host call returns.
         // sizeBytes counts bytes, hence the division by 4.
         seenWords.assign(shader->words, shader->words + shader->sizeBytes / 4);
         seenMap.assign(shader->bindingMap, shader->bindingMap + shader->bindingMapBytes);
         seenShader = shader;
      };
   }

   std::vector<uint32_t> seenWords;
   std::vector<uint8_t> seenMap;
   const SPIRVShader *seenShader = nullptr;
};

// The module as the host gets it imports the private instruction set, which
// the validator does not know; with nothing using it, it is dropped first.
std::vector<uint32_t> WithoutPrivateImport(const std::vector<uint32_t> &words)
{
   constexpr uint32_t kOpExtInstImport = 11;
   // The first five words are the SPIR-V module header, which holds no instructions and is kept as
   // it is. The input must have at least that many words.
   std::vector<uint32_t> out(words.begin(), words.begin() + 5);
   for (size_t i = 5; i < words.size();) {
      // The high half of an instruction's first word is its length in words and the low half its
      // opcode. A length of 0 would loop forever and one past the end would read outside the
      // vector, so such a module is returned unchanged for the validator to report.
      uint32_t n = words[i] >> 16;
      if (n == 0 || i + n > words.size()) {
         return words;
      }
      // The name starts at the third word, after the opcode word and the result id. Comparing 8
      // bytes includes the terminator after the seven characters, so a longer name with the same
      // start is kept.
      bool drop = (words[i] & 0xFFFF) == kOpExtInstImport && n >= 3 &&
                  memcmp(&words[i + 2], "TSN.001", 8) == 0;
      if (!drop) {
         out.insert(out.end(), words.begin() + i, words.begin() + i + n);
      }
      i += n;
   }
   return out;
}

// vs: mov o0, v0 with a position output in the signature.
std::vector<uint32_t> VertexStream()
{
   using namespace sm4enc;
   // The output entry carries the system value 1, position, which matches the {1} in the
   // kDclOutputSiv declaration below.
   Signature sig;
   sig.in.push_back({0, 0, 0xF, 0, 0});
   sig.out.push_back({0, 1, 0xF, 0, 0});
   return Program(kVertex, 0x40,
                  {I(kDclInput, {Dst(SM4_OPERAND_INPUT, 0)}),
                   IW(kDclOutputSiv, {}, {Dst(SM4_OPERAND_OUTPUT, 0)}, {1}),
                   I(kMov, {Dst(SM4_OPERAND_OUTPUT, 0), Src(SM4_OPERAND_INPUT, 0)}), Ret()},
                  &sig);
}

TEST_F(Shim3DSPIRVDefineTest, AGuestShaderReachesTheHostAsAValidModule)
{
   // Both pool counts and the number of free ids are read before the define, so the later checks
   // compare against them instead of assuming that the pools start empty.
   uint64_t emit = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT);
   uint64_t parse = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DPARSE);
   uint32_t freeIds = Shim3D_FreeShaderIds();
   std::vector<uint32_t> w = VertexStream();
   ASSERT_TRUE(ShaderParse_ValidateSM4(SM4_PROGRAM_VERTEX, w.data(), uint32_t(w.size() * 4), 3));
   int32_t id = Shim3D_DXDefineShader(0, uint32_t(w.size() * 4), w.data());
   ASSERT_GE(id, 0);
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DefineShader), 0u) << "guest shaders never reach slot 19";
   std::vector<FakeHostCall> defines = fake.CallsOf(HOSTOPS_SLOT_DefineSPIRVShader);
   ASSERT_EQ(defines.size(), 1u);
   EXPECT_EQ(defines[0].args[0], 0u);
   // The id returned to the guest must be the one the host was given, since the later destroy uses
   // it.
   EXPECT_EQ(defines[0].args[1], uint32_t(id));
   EXPECT_NE(defines[0].args[3], 0u) << "the parsed signature";
   SPIRVShader atCall = defines[0].Pointee<SPIRVShader>(2);
   EXPECT_EQ(atCall.stage, 0u);
   EXPECT_EQ(atCall.scan.outputSemantics[0][0], uint8_t(TARGI_SEM_POSITION));
   ASSERT_GE(seenWords.size(), 5u);
   // This is the SPIR-V magic number, here in the byte order of the host.
   EXPECT_EQ(seenWords[0], 0x07230203u);
   EXPECT_EQ(SpirvTest_Validate(WithoutPrivateImport(seenWords)), "");
   EXPECT_TRUE(seenMap.empty()) << "no resources, no bindings";
   EXPECT_EQ(Shim3D_FreeShaderIds(), freeIds - 1);
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT), emit)
      << "record, map, scan and words freed after the call";
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DPARSE), parse);
   Shim3D_DXDestroyShader(id);
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DestroyShader), 1u);
}

TEST_F(Shim3DSPIRVDefineTest, TheBindingMapGoesWithTheModule)
{
   Scanned s;
   Scan("FRAG DCL CB[2][0..0] DCL RES[3], TYPED, 2D, FLOAT DCL OUT[0], GENERIC[0] "
        "0: MOV OUT[0], CB[2][0] 1: END",
        TARGI_SHADER_FRAG, &s);
   // Shim3D_DefineProgram works with an id chosen by its caller, so the test takes one and gives
   // it back itself.
   uint32_t id = Shim3D_TakeInternalShaderId();
   ASSERT_TRUE(Shim3D_DefineProgram(TARGI_SHADER_FRAG, id, s.program, nullptr));
   // Binding 0 is CB2 and binding 1 is RES3. The program does not read RES3, so its place in the
   // map comes from the declaration alone.
   EXPECT_EQ(seenMap, (std::vector<uint8_t>{2, 3}));
   EXPECT_EQ(SpirvTest_Validate(WithoutPrivateImport(seenWords)), "");
   Shim3D_ReleaseShaderId(id);
}

TEST_F(Shim3DSPIRVDefineTest, EveryStageGetsAValidModuleFromTheGenericKey)
{
   struct Row {
      uint32_t type;
      const char *text;
   };
   const Row rows[] = {
      {TARGI_SHADER_VERT, "VERT DCL IN[0], GENERIC[0] DCL OUT[0], POSITION 0: MOV OUT[0], IN[0] 1: END"},
      {TARGI_SHADER_FRAG, "FRAG DCL IN[1], GENERIC[0], PERSPECTIVE DCL OUT[0], GENERIC[0] "
                          "0: MOV OUT[0], IN[1] 1: END"},
      {TARGI_SHADER_GEOM, "GEOM PROPERTY GS_INPUT_PRIMITIVE TRIANGLE PROPERTY GS_OUTPUT_PRIMITIVE "
                          "LINE_STRIP, STREAM_0 PROPERTY GS_MAX_OUTPUT_VERTICES 6 0: END"},
      {TARGI_SHADER_HULL, "HULL PROPERTY INPUT_CONTROL_POINT_COUNT 3 PROPERTY OUTPUT_CONTROL_POINT_COUNT 3 "
                          "PROPERTY TESS_DOMAIN TRI PROPERTY TESS_PARTITIONING FRACTIONAL_ODD "
                          "PROPERTY TESS_OUTPUT_PRIMITIVE TRIANGLE_CW 0: END"},
      {TARGI_SHADER_DOMA, "DOMA PROPERTY INPUT_CONTROL_POINT_COUNT 4 PROPERTY TESS_DOMAIN QUAD 0: END"},
      {TARGI_SHADER_COMP, "COMP PROPERTY THREAD_GROUP_COUNT 8, 4, 2 0: END"},
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.text);
      Scanned s;
      Scan(row.text, row.type, &s);
      // Clearing the copy keeps the module of the previous stage from passing the validation below
      // if this define does not reach the host.
      seenWords.clear();
      uint32_t id = Shim3D_TakeInternalShaderId();
      EXPECT_TRUE(Shim3D_DefineProgram(row.type, id, s.program, nullptr));
      // The recorded calls pile up over the rows, so the last one belongs to the current stage.
      std::vector<FakeHostCall> d = fake.CallsOf(HOSTOPS_SLOT_DefineSPIRVShader);
      ASSERT_FALSE(d.empty());
      EXPECT_EQ(d.back().args[0], row.type);
      EXPECT_EQ(d.back().Pointee<SPIRVShader>(2).stage, row.type);
      EXPECT_EQ(SpirvTest_Validate(WithoutPrivateImport(seenWords)), "");
      Shim3D_ReleaseShaderId(id);
   }
}

// Programs whose variants the renderer's specialiser could not all make
// from the generic module reach the host as TARGI programs (slot 19),
// with one log line for the process; the others stay on the SPIR-V route.
TEST_F(Shim3DSPIRVDefineTest, ProgramsTheSpecialiserCannotServeAreDefinedAsTARGI)
{
   struct Row {
      uint32_t type;
      const char *text;
      bool targi;
   };
   // The rows sit on both sides of each limit: output to stream 1 goes to TARGI while stream 0
   // alone does not, and patch constant 30 goes to TARGI while 29 does not. The hull row uses
   // output 31 in a fork phase.
   const Row rows[] = {
      {TARGI_SHADER_GEOM, "GEOM PROPERTY GS_INPUT_PRIMITIVE POINT PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0 "
                          "PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_1 PROPERTY GS_MAX_OUTPUT_VERTICES 2 "
                          "DCL OUT[0], GENERIC[0], STREAM_0 DCL OUT[1], GENERIC[1], STREAM_1 "
                          "0: MOV OUT[1], OUT[0] 1: EMIT_STREAM STREAM[1] 2: END", true},
      {TARGI_SHADER_GEOM, "GEOM PROPERTY GS_INPUT_PRIMITIVE POINT PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0 "
                          "PROPERTY GS_MAX_OUTPUT_VERTICES 1 DCL OUT[0], GENERIC[0], STREAM_0 "
                          "0: EMIT_STREAM STREAM[0] 1: END", false},
      {TARGI_SHADER_DOMA, "DOMA PROPERTY INPUT_CONTROL_POINT_COUNT 3 PROPERTY TESS_DOMAIN TRI "
                          "DCL INPUT_PATCH_CONSTANT[30], GENERIC[30] DCL OUT[0], POSITION "
                          "0: MOV OUT[0], INPUT_PATCH_CONSTANT[30] 1: END", true},
      {TARGI_SHADER_DOMA, "DOMA PROPERTY INPUT_CONTROL_POINT_COUNT 3 PROPERTY TESS_DOMAIN TRI "
                          "DCL INPUT_PATCH_CONSTANT[29], GENERIC[29] DCL OUT[0], POSITION "
                          "0: MOV OUT[0], INPUT_PATCH_CONSTANT[29] 1: END", false},
      {TARGI_SHADER_HULL, "HULL PROPERTY INPUT_CONTROL_POINT_COUNT 3 PROPERTY OUTPUT_CONTROL_POINT_COUNT 3 "
                          "PROPERTY TESS_DOMAIN QUAD PROPERTY TESS_PARTITIONING INTEGER "
                          "PROPERTY TESS_OUTPUT_PRIMITIVE TRIANGLE_CW SECTION HS_FORK_PHASE "
                          "DCL OUT[31], GENERIC[31] 0: MOV OUT[31], IN[0][0] 1: RET 2: END", true},
   };
   // The capture spans the whole loop, since three rows take the TARGI route but only one line may
   // appear. The line is logged once per process, so the count of 1 needs it not to have been
   // logged earlier.
   LogCapture log;
   for (const Row &row : rows) {
      SCOPED_TRACE(row.text);
      Scanned s;
      Scan(row.text, row.type, &s);
      // Cleared for each row so that the two counts below show which single route this program
      // took.
      fake.calls.clear();
      seenWords.clear();
      uint32_t id = Shim3D_TakeInternalShaderId();
      EXPECT_TRUE(Shim3D_DefineProgram(row.type, id, s.program, nullptr));
      EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DefineShader), row.targi ? 1u : 0u);
      EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DefineSPIRVShader), row.targi ? 0u : 1u);
      if (!row.targi) {
         EXPECT_EQ(SpirvTest_Validate(WithoutPrivateImport(seenWords)), "");
      }
      Shim3D_ReleaseShaderId(id);
   }
   EXPECT_EQ(log.Count("are defined as TARGI programs"), 1u);
}

TEST_F(Shim3DSPIRVDefineTest, ProgramsWithBufferUAVsTranslate)
{
   const char *rows[] = {
      "FRAG DCL UAV[1], RAW DCL CB[0][0..0] DCL OUT[0], GENERIC[0] 0: MOV OUT[0], CB[0][0] 1: END",
      "FRAG DCL UAV[1], STRUCTURED, 16 DCL CB[0][0..0] DCL OUT[0], GENERIC[0] "
      "0: MOV OUT[0], CB[0][0] 1: END",
      "FRAG DCL UAV[1], TYPED, BUFFER, UINT DCL CB[0][0..0] DCL OUT[0], GENERIC[0] "
      "0: MOV OUT[0], CB[0][0] 1: END",
      "FRAG DCL UAV[1], TYPED, 2D, FLOAT DCL CB[0][0..0] DCL OUT[0], GENERIC[0] "
      "0: MOV OUT[0], CB[0][0] 1: END",
   };
   for (const char *text : rows) {
      SCOPED_TRACE(text);
      Scanned s;
      Scan(text, TARGI_SHADER_FRAG, &s);
      seenWords.clear();
      uint32_t id = Shim3D_TakeInternalShaderId();
      EXPECT_TRUE(Shim3D_DefineProgram(TARGI_SHADER_FRAG, id, s.program, nullptr));
      // Raw, structured, typed buffer and image views all end at binding 1, after CB0 at binding
      // 0. With only one view declared, the order of images before buffers makes no difference.
      EXPECT_EQ(seenMap, (std::vector<uint8_t>{0, 1}));
      EXPECT_EQ(SpirvTest_Validate(WithoutPrivateImport(seenWords)), "");
      Shim3D_ReleaseShaderId(id);
   }
}

TEST_F(Shim3DSPIRVDefineTest, RefusedProgramsDefineNothing)
{
   struct Row {
      const char *name;
      const char *text;
      uint32_t type;
   };
   // The rows fail at different steps: the first is a vertex program passed as a fragment one, so
   // its scan is refused. The second passes its type check but reads an output as a source, and
   // the translator yields no words.
   const Row rows[] = {
      {"a scan of another type", "VERT DCL OUT[0], POSITION 0: END", TARGI_SHADER_FRAG},
      {"a translation without words", "VERT DCL OUT[0], POSITION 0: MOV OUT[0], OUT[0] 1: END",
       TARGI_SHADER_VERT},
   };
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      Scanned s;
      // The text is parsed directly because the Scan helper asserts that scanning succeeds, which
      // the first row must not do.
      s.program = TARGIText_Parse(row.text);
      ASSERT_NE(s.program, nullptr);
      fake.calls.clear();
      uint64_t emit = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT);
      // The id 7 is not taken from the pool. Nothing may be defined under it, so there is nothing
      // to release afterwards.
      EXPECT_FALSE(Shim3D_DefineProgram(row.type, 7, s.program, nullptr));
      EXPECT_TRUE(fake.calls.empty());
      EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT), emit);
   }
}

TEST_F(Shim3DSPIRVDefineTest, WhenTheTranslatorRefusesTheGuestGetsMinusOneAndTheIdGoesBack)
{
   // ps_5_0 with an interface (dynamic linking, accepted with the setting on):
   // it translates to TARGI; the SPIR-V translator does not support interfaces.
   using namespace sm4enc;
   std::vector<uint32_t> w = Program(
      kPixel, 0x50,
      {IW(kDclFunctionBody, {0}), IW(kDclFunctionTable, {0, 1, 0}), IW(kDclInterface, {0, 1, 1u << 16 | 1, 0}),
       Ret()});
   // The setting is global and must be on before validation, or the interface declarations would
   // not be accepted. The guard below turns it off again on every way out, including a failed
   // assertion.
   ShaderParse_SetShaderInterfacesSM4(true);
   struct Restore {
      ~Restore() { ShaderParse_SetShaderInterfacesSM4(false); }
   } restore;
   ASSERT_TRUE(ShaderParse_ValidateSM4(SM4_PROGRAM_PIXEL, w.data(), uint32_t(w.size() * 4), 3));
   // The same words are first defined with SPIR-V switched off. This shows that parsing and the
   // TARGI translation accept them, so the later -1 can be put down to the SPIR-V step.
   const_cast<Shim3DHostCaps *>(Shim3D_HostCaps())->emitSPIRV = 0;
   int32_t viaTARGI = Shim3D_DXDefineShader(0, uint32_t(w.size() * 4), w.data());
   ASSERT_GE(viaTARGI, 0) << "the TARGI path defines it";
   Shim3D_DXDestroyShader(viaTARGI);
   const_cast<Shim3DHostCaps *>(Shim3D_HostCaps())->emitSPIRV = 1;
   fake.calls.clear();
   // The baselines are read after the TARGI shader has been destroyed, so they describe only the
   // define that is about to fail.
   uint32_t freeIds = Shim3D_FreeShaderIds();
   uint64_t emit = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT);
   EXPECT_EQ(Shim3D_DXDefineShader(0, uint32_t(w.size() * 4), w.data()), -1);
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DefineSPIRVShader), 0u);
   // A refusal by the translator does not fall back to the TARGI slot, unlike the programs that
   // are routed there before translation. The guest gets -1 and the id taken for the attempt is
   // free again.
   EXPECT_EQ(fake.Count(HOSTOPS_SLOT_DefineShader), 0u);
   EXPECT_EQ(Shim3D_FreeShaderIds(), freeIds);
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT), emit);
}

} // namespace
