// The translator's module frame: per stage the execution model, modes and
// capabilities of a declaration-only program; the refusals; the settings.
#include <gtest/gtest.h>

#include <spirv/unified1/spirv.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "hostops/shim/targi2spirvInt.h"
#include "hostops/shim/tests/spirvTestUtil.h"
#include "hostops/shim/testsupport/spirvVariantFixture.h"
#include "lib/targi/tests/targiTestPools.h"
#include "platform/qelbase/logCapture.h"
#include "public/qelConfig.h"
#include "lib/targi/targiScan.h"
#include <cstring>
#include <map>
#include <thread>

namespace {

class Frame : public TARGIPoolTest {};

std::vector<SpirvInst> Find(const std::vector<uint32_t> &words, uint32_t opcode)
{
   std::vector<SpirvInst> out;
   for (const SpirvInst &i : SpirvTest_Instructions(words)) {
      if (i.opcode == opcode) {
         out.push_back(i);
      }
   }
   return out;
}

bool HasCapability(const std::vector<uint32_t> &w, uint32_t cap)
{
   for (const SpirvInst &i : Find(w, spv::OpCapability)) {
      if (i.operands[0] == cap) {
         return true;
      }
   }
   return false;
}

// Execution modes as {mode, literals...}.
std::vector<std::vector<uint32_t>> Modes(const std::vector<uint32_t> &w)
{
   std::vector<std::vector<uint32_t>> out;
   for (const SpirvInst &i : Find(w, spv::OpExecutionMode)) {
      out.emplace_back(i.operands.begin() + 1, i.operands.end());
   }
   return out;
}

struct StageCase {
   const char *text;
   uint32_t model;
   std::vector<std::vector<uint32_t>> modes;
   std::vector<uint32_t> capabilities;
};

TEST_F(Frame, DeclarationOnlyProgramsPerStage)
{
   const StageCase cases[] = {
      {"VERT 0: END", spv::ExecutionModelVertex, {},
       {spv::CapabilityShader, spv::CapabilityClipDistance, spv::CapabilityDrawParameters}},
      {"FRAG 0: END", spv::ExecutionModelFragment, {{spv::ExecutionModeOriginUpperLeft}},
       {spv::CapabilityDerivativeControl, spv::CapabilityInterpolationFunction}},
      {"GEOM PROPERTY GS_INPUT_PRIMITIVE TRIANGLE PROPERTY GS_OUTPUT_PRIMITIVE LINE_STRIP, STREAM_0 "
       "PROPERTY GS_MAX_OUTPUT_VERTICES 6 0: END",
       spv::ExecutionModelGeometry,
       {{spv::ExecutionModeTriangles},
        {spv::ExecutionModeInvocations, 1},
        {spv::ExecutionModeOutputLineStrip},
        {spv::ExecutionModeOutputVertices, 6}},
       {spv::CapabilityGeometry, spv::CapabilityGeometryPointSize}},
      {"HULL PROPERTY INPUT_CONTROL_POINT_COUNT 3 PROPERTY OUTPUT_CONTROL_POINT_COUNT 3 "
       "PROPERTY TESS_DOMAIN TRI PROPERTY TESS_PARTITIONING FRACTIONAL_ODD "
       "PROPERTY TESS_OUTPUT_PRIMITIVE TRIANGLE_CW 0: END",
       spv::ExecutionModelTessellationControl,
       {{spv::ExecutionModeSpacingFractionalOdd},
        {spv::ExecutionModeVertexOrderCw},
        {spv::ExecutionModeOutputVertices, 3}},
       {spv::CapabilityTessellation}},
      {"DOMA PROPERTY INPUT_CONTROL_POINT_COUNT 4 PROPERTY TESS_DOMAIN QUAD 0: END",
       spv::ExecutionModelTessellationEvaluation, {{spv::ExecutionModeQuads}},
       {spv::CapabilityTessellation}},
      {"COMP PROPERTY THREAD_GROUP_COUNT 8, 4, 2 0: END", spv::ExecutionModelGLCompute,
       {{spv::ExecutionModeLocalSize, 8, 4, 2}}, {spv::CapabilityShader}},
   };
   for (const StageCase &c : cases) {
      SpirvTranslation t = SpirvVariant_TranslateText(c.text);
      ASSERT_FALSE(t.words.empty()) << c.text;
      EXPECT_EQ(t.problem, "") << c.text;
      auto entry = Find(t.words, spv::OpEntryPoint);
      ASSERT_EQ(entry.size(), 1u);
      EXPECT_EQ(entry[0].operands[0], c.model) << c.text;
      EXPECT_EQ(Modes(t.words), c.modes) << c.text;
      for (uint32_t cap : c.capabilities) {
         EXPECT_TRUE(HasCapability(t.words, cap)) << c.text << " capability " << cap;
      }
   }
}

}  // namespace

namespace {

// The words of a program around a body given as raw tokens.
std::vector<uint32_t> RawProgram(uint32_t stage, const std::vector<uint32_t> &body)
{
   std::vector<uint32_t> w = {TARGIFormat_EncodeHeader0((uint32_t)body.size()),
                              TARGIFormat_EncodeHeader1(stage)};
   w.insert(w.end(), body.begin(), body.end());
   return w;
}

uint32_t EndInstr()
{
   TARGIInstrWord i{};
   i.length = 1;
   i.opcode = 43;
   return TARGIFormat_EncodeInstr(i);
}

struct Refusal {
   const char *name;
   const char *text;  // or null for `words`
   std::vector<uint32_t> words;
   void (*edit)(SpirvProgram *p, SPIRVVariantKey *k, SPIRVBindingLayout *l);
};

void NoEdit(SpirvProgram *, SPIRVVariantKey *, SPIRVBindingLayout *) {}

// An operand-free LD_RAW: an opcode that has no translation yet.
uint32_t UntranslatedInstr()
{
   TARGIInstrWord i{};
   i.length = 1;
   i.opcode = 120;
   return TARGIFormat_EncodeInstr(i);
}

uint32_t Prop(uint32_t id)
{
   return TARGIFormat_EncodeProperty(2, id);
}

// A hull program whose properties are all valid except the one changed.
std::vector<uint32_t> HullWith(uint32_t domain, uint32_t partitioning, uint32_t output)
{
   return RawProgram(3, {Prop(TARGI_PROP_OUTPUT_CONTROL_POINT_COUNT), 3, Prop(TARGI_PROP_TESS_DOMAIN),
                         domain, Prop(TARGI_PROP_TESS_PARTITIONING), partitioning,
                         Prop(TARGI_PROP_TESS_OUTPUT_PRIMITIVE), output, EndInstr()});
}

std::vector<uint32_t> GeometryWith(uint32_t output, uint32_t vertices)
{
   return RawProgram(2, {Prop(TARGI_PROP_GS_INPUT_PRIMITIVE), 0,
                         TARGIFormat_EncodeProperty(3, TARGI_PROP_GS_OUTPUT_PRIMITIVE), output, 0,
                         Prop(TARGI_PROP_GS_MAX_OUTPUT_VERTICES), vertices, EndInstr()});
}

TEST_F(Frame, RawPropertyProgramsTranslateWhenValid)
{
   // The controls of the refusal rows below.
   for (const std::vector<uint32_t> &w : {HullWith(1, 3, 3), GeometryWith(2, 3)}) {
      SpirvProgram p;
      p.program = w;
      ASSERT_TRUE(TARGIScan_ScanProgram(w.data(), TARGIFormat_ShaderType(w.data()), &p.scan, nullptr,
                                        &p.resources));
      SpirvTranslation t = SpirvVariant_Translate(p);
      EXPECT_FALSE(t.words.empty());
      EXPECT_EQ(t.problem, "");
   }
}

const char kGSProps[] = "GEOM PROPERTY GS_INPUT_PRIMITIVE TRIANGLE "
                        "PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_0 ";

TEST_F(Frame, RefusedProgramsLeaveNoPoolBlock)
{
   uint32_t end = EndInstr();
   const Refusal cases[] = {
      {"no instruction", "VERT DCL TEMP[0..0]", {}, NoEdit},
      {"property 19", nullptr, RawProgram(0, {TARGIFormat_EncodeProperty(2, 19), 0, end}), NoEdit},
      {"GS output primitive 3", nullptr, GeometryWith(3, 3), NoEdit},
      {"hull partitioning 4", nullptr, HullWith(1, 4, 3), NoEdit},
      {"hull output primitive 4", nullptr, HullWith(1, 3, 4), NoEdit},
      {"hull domain 3", nullptr, HullWith(3, 3, 3), NoEdit},
      {"domain 3", nullptr, RawProgram(4, {TARGIFormat_EncodeProperty(2, TARGI_PROP_TESS_DOMAIN), 3, end}),
       NoEdit},
      {"GS without input primitive",
       "GEOM PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0 PROPERTY GS_MAX_OUTPUT_VERTICES 1 0: END", {},
       NoEdit},
      {"GS without output primitive",
       "GEOM PROPERTY GS_INPUT_PRIMITIVE POINT PROPERTY GS_MAX_OUTPUT_VERTICES 1 0: END", {}, NoEdit},
      {"GS with 0 vertices", nullptr, GeometryWith(2, 0), NoEdit},
      {"hull without domain",
       "HULL PROPERTY OUTPUT_CONTROL_POINT_COUNT 3 PROPERTY TESS_PARTITIONING INTEGER "
       "PROPERTY TESS_OUTPUT_PRIMITIVE TRIANGLE_CW 0: END",
       {}, NoEdit},
      {"hull without control points",
       "HULL PROPERTY TESS_DOMAIN TRI PROPERTY TESS_PARTITIONING INTEGER "
       "PROPERTY TESS_OUTPUT_PRIMITIVE TRIANGLE_CW 0: END",
       {}, NoEdit},
      {"hull phase ending inside a construct",
       "HULL PROPERTY INPUT_CONTROL_POINT_COUNT 1 PROPERTY OUTPUT_CONTROL_POINT_COUNT 1 "
       "PROPERTY TESS_DOMAIN ISOLINE PROPERTY TESS_PARTITIONING INTEGER PROPERTY TESS_OUTPUT_PRIMITIVE LINE "
       "IMM INT32 {1, 0, 0, 0} SECTION HS_FORK_PHASE 0: UIF_NZ IMM[0].xxxx SECTION HS_JOIN_PHASE "
       "1: ENDIF 2: RET 3: END",
       {}, NoEdit},
      {"domain without domain", "DOMA 0: END", {}, NoEdit},
      {"interpolation mode 7", nullptr,
       RawProgram(1, {TARGIFormat_EncodeDcl({3, TARGI_FILE_IN, 15, 7, false, false, true, false, 0}),
                      TARGIFormat_EncodeRange(0, 0), TARGIFormat_EncodeSemantic(TARGI_SEM_GENERIC, 0, 0),
                      end}),
       NoEdit},
      {"relative index in IN", "VERT DCL CONST[0..3] DCL OUT[0], POSITION 0: MOV OUT[0], CONST[IN[0].x] 1: END",
       {}, [](SpirvProgram *, SPIRVVariantKey *, SPIRVBindingLayout *l) { l->extraCounts[0] = 4; }},
      {"declaration without action", nullptr,
       RawProgram(0, {TARGIFormat_EncodeDcl({2, TARGI_FILE_RASTERIZER, 15, 0, false, false, false, false, 0}),
                      TARGIFormat_EncodeRange(0, 0), end}),
       NoEdit},
      {"immediate type 6", nullptr, RawProgram(0, {TARGIFormat_EncodeImm(5, 6), 0, 0, 0, 0, end}), NoEdit},
      {"UAV dimension 0", "COMP 0: END",
       {}, [](SpirvProgram *, SPIRVVariantKey *k, SPIRVBindingLayout *) {
          k->uavMask = 1;
          k->uavFormats[0] = 122;
       }},
      {"more TEMPX arrays than scanned", "VERT DCL TEMPX[1][0..3] 0: END", {},
       [](SpirvProgram *p, SPIRVVariantKey *, SPIRVBindingLayout *) { p->scan.tempxArrays = 1; }},
      {"33 texel-buffer attributes", "VERT 0: END", {},
       [](SpirvProgram *, SPIRVVariantKey *k, SPIRVBindingLayout *) { k->vertexBufferAttribCount = 33; }},
      {"texel-buffer slot 8", "VERT DCL IN[0], GENERIC[0] 0: END", {},
       [](SpirvProgram *, SPIRVVariantKey *k, SPIRVBindingLayout *) {
          k->vertexBufferAttribCount = 1;
          k->vertexBufferSlots[0] = 8;
       }},
      {"resource return type CONTINUED", "FRAG DCL RES[0], TYPED, 2D, CONTINUED 0: END", {}, NoEdit},
      {"resource return type UNUSED", "FRAG DCL RES[0], TYPED, 2D, UNUSED 0: END", {}, NoEdit},
      {"structured stride 6", "FRAG DCL RES[0], STRUCTURED, 6 0: END", {}, NoEdit},
      {"structured stride 0", "FRAG DCL RES[0], STRUCTURED, 0 0: END", {}, NoEdit},
      {"TEMP beyond the scan", "VERT DCL TEMP[0..3] DCL OUT[0], POSITION 0: MOV OUT[0], TEMP[3] 1: END", {},
       [](SpirvProgram *p, SPIRVVariantKey *, SPIRVBindingLayout *) {
          p->scan.highestIndex[TARGI_FILE_TEMP] = 0;
       }},
      {"129 resources", "FRAG 0: END", {},
       [](SpirvProgram *p, SPIRVVariantKey *, SPIRVBindingLayout *) {
          p->scan.highestIndex[TARGI_FILE_RES] = 128;
       }},
      {"17 samplers", "FRAG 0: END", {},
       [](SpirvProgram *p, SPIRVVariantKey *, SPIRVBindingLayout *) {
          p->scan.highestIndex[TARGI_FILE_SAMP] = 16;
       }},
      {"CB slot not declared", "VERT DCL OUT[0], POSITION 0: MOV OUT[0], CB[15][0] 1: END", {},
       [](SpirvProgram *p, SPIRVVariantKey *, SPIRVBindingLayout *) { p->scan.constantBuffers = 0; }},
      {"IMM beyond the immediates", "VERT DCL OUT[0], POSITION 0: MOV OUT[0], IMM[2] 1: END", {}, NoEdit},
      {"capture UAV 64", "VERT DCL OUT[0], GENERIC[0] 0: MOV OUT[0], IN[0] 1: END", {},
       [](SpirvProgram *, SPIRVVariantKey *k, SPIRVBindingLayout *) { k->captureUav = 64; }},
      {"extra base beyond the extra constants", "VERT 0: END", {},
       [](SpirvProgram *, SPIRVVariantKey *k, SPIRVBindingLayout *l) {
          k->extraConstantCount = 1;
          l->extraCounts[SPIRV_EXTRA_EXTRA] = 1;
       }},
      {"read of OUT", "VERT DCL OUT[0], POSITION 0: MOV OUT[0], OUT[0] 1: END", {}, NoEdit},
      {"opcode without translation", nullptr, RawProgram(0, {UntranslatedInstr(), end}), NoEdit},
      {"EVAL outside a pixel shader", "VERT DCL TEMP[0..0] 0: EVAL_CENTROID TEMP[0], TEMP[0] 1: END", {},
       NoEdit},
      {"no END", "VERT DCL TEMP[0..0] 0: MOV TEMP[0], TEMP[0]", {}, NoEdit},
      {"ELSE without IF", "VERT 0: ELSE 1: END", {}, NoEdit},
      {"ENDIF without IF", "VERT 0: ENDIF 1: END", {}, NoEdit},
      {"ENDLOOP without loop", "VERT 0: ENDLOOP 1: END", {}, NoEdit},
      {"BRK outside a loop", "VERT 0: BRK 1: END", {}, NoEdit},
      {"CONTC in a switch only", "VERT IMM INT32 {1, 0, 0, 0} 0: SWITCH IMM[0].xxxx 1: CONTC_NZ IMM[0].xxxx "
       "2: ENDSWITCH 3: END", {}, NoEdit},
      {"CASE outside a switch", "VERT IMM INT32 {1, 0, 0, 0} 0: CASE IMM[0].xxxx 1: END", {}, NoEdit},
      {"the same CASE twice", "VERT IMM INT32 {1, 0, 0, 0} 0: SWITCH IMM[0].xxxx 1: CASE IMM[0].xxxx "
       "2: CASE IMM[0].xxxx 3: BRK 4: ENDSWITCH 5: END", {}, NoEdit},
      {"two DEFAULTs", "VERT IMM INT32 {1, 0, 0, 0} 0: SWITCH IMM[0].xxxx 1: DEFAULT 2: DEFAULT 3: BRK "
       "4: ENDSWITCH 5: END", {}, NoEdit},
      {"open IF at END", "VERT IMM INT32 {1, 0, 0, 0} 0: UIF_NZ IMM[0].xxxx 1: END", {}, NoEdit},
      {"dynamic linking", "VERT 0: END", {},
       [](SpirvProgram *p, SPIRVVariantKey *, SPIRVBindingLayout *) { p->scan.interfaces = 1; }},
      {"call of a subroutine never defined", "VERT 0: CAL :5 1: END", {}, NoEdit},
      {"ENDSUB without BGNSUB", "VERT 0: ENDSUB 1: END", {}, NoEdit},
      {"derivative outside a pixel shader", "VERT DCL TEMP[0..0] 0: DDX TEMP[0], TEMP[0] 1: END", {}, NoEdit},
      {"discard outside a pixel shader", "VERT IMM INT32 {1, 0, 0, 0} 0: DISCARDC_NZ IMM[0].xxxx 1: END", {},
       NoEdit},
   };
   const int32_t bases[3] = {1, -1, -1};
   for (const Refusal &c : cases) {
      SpirvProgram p;
      if (c.text != nullptr) {
         p = SpirvVariant_Parse(c.text);
         ASSERT_TRUE(p.scanned) << c.name;
      } else {
         p.program = c.words;
         p.scanned = TARGIScan_ScanProgram(p.program.data(), TARGIFormat_ShaderType(p.program.data()),
                                           &p.scan, nullptr, &p.resources);
         if (!p.scanned) {
            // The scan refuses some of these itself; the translator must too.
            std::memset(&p.scan, 0, sizeof p.scan);
            for (auto &h : p.scan.highestIndex) {
               h = -1;
            }
         }
      }
      uint32_t stage = TARGIFormat_ShaderType(p.program.data());
      SPIRVVariantKey key = SpirvVariant_GenericKey(stage, p.scan, p.resources);
      SPIRVBindingLayout layout = SpirvVariant_DenseLayout(p.scan, key);
      c.edit(&p, &key, &layout);
      SpirvCall call;
      call.key = &key;
      call.layout = &layout;
      call.extraBases = bases;
      uint64_t before = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT);
      SpirvTranslation t = SpirvVariant_Translate(p, call);
      EXPECT_TRUE(t.words.empty()) << c.name;
      EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT), before) << c.name;
   }
}

TEST_F(Frame, LinkageEntriesOutsideTheirTablesAreRefused)
{
   struct Bad {
      const char *name;
      uint32_t count;
      SPIRVStreamOutEntry entry;
   };
   const Bad cases[] = {
      {"513 entries", 513, {0, 0, 1, 0}}, {"buffer 4", 1, {4, 0, 1, 0}}, {"stream 4", 1, {0, 0, 1, 4}},
      {"register 32", 1, {0, 32, 1, 0}},  {"mask 0", 1, {0, 0, 0, 0}},   {"mask 16", 1, {0, 0, 16, 0}},
   };
   SpirvProgram p = SpirvVariant_Parse("VERT DCL OUT[0], POSITION 0: MOV OUT[0], IN[0] 1: END");
   ASSERT_TRUE(p.scanned);
   auto *link = new SPIRVStreamOutLinkage{};
   for (const Bad &c : cases) {
      *link = {};
      link->entryCount = c.count;
      link->entries[0] = c.entry;
      SPIRVVariantKey key = SpirvVariant_GenericKey(TARGI_SHADER_VERT, p.scan, p.resources);
      key.streamOutCount = 1;
      key.linkage = link;
      SpirvCall call;
      call.key = &key;
      EXPECT_TRUE(SpirvVariant_Translate(p, call).words.empty()) << c.name;
   }
   // The same record with a good entry translates.
   *link = {};
   link->entryCount = 1;
   link->entries[0] = {0, 0, 15, 0};
   SPIRVVariantKey key = SpirvVariant_GenericKey(TARGI_SHADER_VERT, p.scan, p.resources);
   key.streamOutCount = 1;
   key.linkage = link;
   SpirvCall call;
   call.key = &key;
   SpirvTranslation t = SpirvVariant_Translate(p, call);
   EXPECT_FALSE(t.words.empty());
   EXPECT_EQ(t.problem, "");
   delete link;
}

}  // namespace

namespace {

uint32_t CountText(const LogCapture &c, const char *text)
{
   uint32_t n = 0;
   for (const LogCapture::Line &l : c.Lines()) {
      n += l.text.find(text) != std::string::npos;
   }
   return n;
}

TEST_F(Frame, GeometryVerticesAboveTheLimitUseTheLimit)
{
   SPIRVTranslateOptions o = SpirvVariant_Options(SpirvProfile::Lavapipe);
   o.maxGeometryOutputVertices = 256;
   SpirvCall call;
   call.options = &o;
   LogCapture capture;
   SpirvTranslation t = SpirvVariant_TranslateText(
      "GEOM PROPERTY GS_INPUT_PRIMITIVE POINT PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0 "
      "PROPERTY GS_MAX_OUTPUT_VERTICES 1024 0: END",
      call);
   ASSERT_FALSE(t.words.empty());
   EXPECT_EQ(t.problem, "");
   EXPECT_EQ(CountText(capture, "Geometry output vertices (1024) are greater than device limits allow "
                                "for geometry output vertices (256)"),
             1u);
   auto modes = Modes(t.words);
   EXPECT_NE(std::find(modes.begin(), modes.end(),
                       std::vector<uint32_t>{spv::ExecutionModeOutputVertices, 256}),
             modes.end());
}

TEST_F(Frame, DefaultSectionLogsAndTranslationGoesOn)
{
   LogCapture capture;
   SpirvTranslation t = SpirvVariant_TranslateText("VERT SECTION DEFAULT 0: END");
   EXPECT_FALSE(t.words.empty());
   EXPECT_EQ(CountText(capture, "targi2spirv: Unimplemented TARGI section 0"), 1u);
}

TEST_F(Frame, DepthOutputsSetTheirModes)
{
   struct Case {
      const char *text;
      std::vector<std::vector<uint32_t>> modes;
   };
   const Case cases[] = {
      {"FRAG DCL OUTPUT_DEPTH_LESS_EQUAL[0] 0: END",
       {{spv::ExecutionModeOriginUpperLeft}, {spv::ExecutionModeDepthReplacing}, {spv::ExecutionModeDepthLess}}},
      {"FRAG DCL OUTPUT_DEPTH_LESS_EQUAL[0] DCL OUTPUT_DEPTH_GREATER_EQUAL[0] 0: END",
       {{spv::ExecutionModeOriginUpperLeft}, {spv::ExecutionModeDepthReplacing}, {spv::ExecutionModeDepthGreater}}},
      {"FRAG DCL OUTDEPTH[0] PROPERTY FORCE_EARLY_DEPTH_STENCIL 0: END",
       {{spv::ExecutionModeOriginUpperLeft}, {spv::ExecutionModeEarlyFragmentTests}, {spv::ExecutionModeDepthReplacing}}},
   };
   for (const Case &c : cases) {
      SpirvProgram p = SpirvVariant_Parse(c.text);
      ASSERT_TRUE(p.scanned) << c.text;
      // The scan counts depth outputs by their uses; these programs only declare them.
      TARGIReader r;
      ASSERT_TRUE(TARGIParse_InitBounded(&r, p.program.data(), (uint32_t)p.program.size()));
      while (!TARGIParse_AtEnd(&r) && TARGIParse_Next(&r)) {
         if (TARGIToken_Kind(r.token) == TARGI_TOKEN_DCL) {
            p.scan.highestIndex[TARGIFormat_DclFile(r.token.first)] = 0;
         }
      }
      SpirvTranslation t = SpirvVariant_Translate(p);
      ASSERT_FALSE(t.words.empty()) << c.text;
      EXPECT_EQ(t.problem, "") << c.text;
      EXPECT_EQ(Modes(t.words), c.modes) << c.text;
   }
}

// Validation through the replaceable hook.
std::vector<std::vector<uint32_t>> gValidated;
bool gValidResult = true;
bool RecordValidation(const uint32_t *words, uint32_t count, uint32_t version)
{
   EXPECT_EQ(version, 0x00010300u);
   gValidated.emplace_back(words, words + count);
   return gValidResult;
}

class Settings : public Frame {
protected:
   void SetUp() override
   {
      Frame::SetUp();
      saved_ = QELConfig;
      QELConfig.loaded = 1;
      gValidated.clear();
      gValidResult = true;
      TARGI2SPIRV_SetValidateHook(RecordValidation);
   }
   void TearDown() override
   {
      TARGI2SPIRV_SetValidateHook(nullptr);
      QELConfig = saved_;
      Frame::TearDown();
   }
   QELConfigBlock saved_;
};
using SettingsDeathTest = Settings;

bool HasPrivateImport(const std::vector<uint32_t> &w)
{
   for (const SpirvInst &i : Find(w, spv::OpExtInstImport)) {
      if (std::memcmp(&i.operands[1], "TSN.001", 8) == 0) {
         return true;
      }
   }
   return false;
}

TEST_F(Settings, ValidationGetsTheModuleWithoutThePrivateSet)
{
   char lib[] = "libSPIRV-Tools-shared.so";
   QELConfig.qel_shim_validateSpirv = 1;
   QELConfig.qel_spirv_libSPIRVTools = lib;
   SpirvCall call;
   call.profile = SpirvProfile::Shim3D;
   SpirvTranslation t = SpirvVariant_TranslateText("VERT 0: END", call);
   ASSERT_FALSE(t.words.empty());
   EXPECT_EQ(t.problem, "");
   EXPECT_TRUE(HasPrivateImport(t.words));
   ASSERT_EQ(gValidated.size(), 1u);
   EXPECT_FALSE(HasPrivateImport(gValidated[0]));
   EXPECT_LT(gValidated[0].size(), t.words.size());

   // Programs that read sample positions or the rasterizer's sample count
   // are not validated; a sample count of a resource is.
   SpirvCall ps;
   ps.profile = SpirvProfile::Lavapipe;
   for (const char *text : {"FRAG DCL TEMP[0..0] 0: SAMPLE_POS TEMP[0], RASTERIZER[0], TEMP[0] 1: END",
                            "FRAG DCL TEMP[0..0] 0: SAMPLE_INFO TEMP[0], RASTERIZER[0] 1: END"}) {
      EXPECT_FALSE(SpirvVariant_TranslateText(text, ps).words.empty()) << text;
   }
   EXPECT_EQ(gValidated.size(), 1u);
   EXPECT_FALSE(SpirvVariant_TranslateText("FRAG DCL TEMP[0..0] DCL RES[0], TYPED, 2DMS, 4, FLOAT "
                                           "0: SAMPLE_INFO TEMP[0], RES[0] 1: END",
                                           ps)
                   .words.empty());
   EXPECT_EQ(gValidated.size(), 2u);

   // Off: nothing is validated.
   QELConfig.qel_shim_validateSpirv = 0;
   EXPECT_FALSE(SpirvVariant_TranslateText("VERT 0: END").words.empty());
   EXPECT_EQ(gValidated.size(), 2u);
}

TEST_F(Settings, ValidationWithoutALibraryIsSkippedWithOneMessage)
{
   QELConfig.qel_shim_validateSpirv = 1;
   QELConfig.qel_spirv_libSPIRVTools = nullptr;
   LogCapture capture;
   EXPECT_FALSE(SpirvVariant_TranslateText("VERT 0: END").words.empty());
   EXPECT_FALSE(SpirvVariant_TranslateText("FRAG 0: END").words.empty());
   EXPECT_TRUE(gValidated.empty());
   // Once per process: at most one here (an earlier test may have logged it).
   EXPECT_LE(CountText(capture, "qel.spirv.libSPIRVTools unset, skipping SPIR-V validation"), 1u);
}

TEST_F(Settings, ModulesPassTheToolsLibrary)
{
   // The real bridge, with the library this build makes.
   TARGI2SPIRV_SetValidateHook(nullptr);
   char lib[] = SPIRV_TOOLS_LIBRARY;
   QELConfig.qel_shim_validateSpirv = 1;
   QELConfig.qel_spirv_libSPIRVTools = lib;
   for (SpirvProfile profile : {SpirvProfile::Lavapipe, SpirvProfile::Shim3D}) {
      SpirvCall call;
      call.profile = profile;
      SpirvTranslation t = SpirvVariant_TranslateText(
         "VERT DCL IN[0], GENERIC[0] DCL OUT[0], POSITION DCL TEMP[0..0] "
         "0: MOV TEMP[0], IN[0] 1: MOV OUT[0], TEMP[0] 2: END",
         call);
      EXPECT_FALSE(t.words.empty());
      EXPECT_EQ(t.problem, "");
   }
}

TEST_F(SettingsDeathTest, InvalidModuleStops)
{
   char lib[] = "libSPIRV-Tools-shared.so";
   QELConfig.qel_shim_validateSpirv = 1;
   QELConfig.qel_spirv_libSPIRVTools = lib;
   gValidResult = false;
   EXPECT_DEATH(SpirvVariant_TranslateText("VERT 0: END"), "targi2spirv: Invalid SPIR-V shader");
}

// ------------------------------------------------------------------ hull phases

std::string HullText(uint32_t phases, uint32_t forkCount)
{
   std::string t = "HULL PROPERTY OUTPUT_CONTROL_POINT_COUNT 3 PROPERTY TESS_DOMAIN TRI "
                   "PROPERTY TESS_PARTITIONING INTEGER PROPERTY TESS_OUTPUT_PRIMITIVE TRIANGLE_CW ";
   uint32_t n = 0;
   for (uint32_t i = 0; i < phases; i++) {
      t += "SECTION HS_FORK_PHASE PROPERTY HS_FORK_INSTANCE_COUNT " + std::to_string(forkCount) + " ";
      t += std::to_string(n++) + ": RET ";
   }
   t += std::to_string(n) + ": END";
   return t;
}

// ------------------------------------------------------------------ reuse

// A program of `n` arithmetic instructions over distinct constants: a large
// module (sections past what a kept buffer holds, many constants).
std::string LongText(uint32_t n)
{
   std::string t = "FRAG DCL TEMP[0..3] DCL OUT[0], GENERIC[0] ";
   for (uint32_t i = 0; i < n; i++) {
      t += "IMM FLT32 {" + std::to_string(i) + ".5, " + std::to_string(i + 1) + ", 0, 1} ";
   }
   for (uint32_t i = 0; i < n; i++) {
      t += std::to_string(i) + ": MAD TEMP[" + std::to_string(i % 4) + "], TEMP[" +
           std::to_string((i + 1) % 4) + "], IMM[" + std::to_string(i) + "], TEMP[" +
           std::to_string((i + 2) % 4) + "] ";
   }
   t += std::to_string(n) + ": MOV OUT[0], TEMP[0] " + std::to_string(n + 1) + ": END";
   return t;
}

// Each thread keeps its translation state for the next translation: what a
// program translates to must not depend on what the thread translated
// before, a large module, a hull shader's phases or a refusal half-way
// through a phase included. Each reference comes from a thread of its own.
TEST_F(Frame, AProgramTranslatesAloneAsAfterOthers)
{
   const std::string texts[] = {
      LongText(1500),
      HullText(3, 5),
      // Refused with its fork phase still in the code slot.
      "HULL PROPERTY INPUT_CONTROL_POINT_COUNT 1 PROPERTY OUTPUT_CONTROL_POINT_COUNT 1 "
      "PROPERTY TESS_DOMAIN ISOLINE PROPERTY TESS_PARTITIONING INTEGER PROPERTY TESS_OUTPUT_PRIMITIVE LINE "
      "IMM INT32 {1, 0, 0, 0} SECTION HS_FORK_PHASE 0: UIF_NZ IMM[0].xxxx SECTION HS_JOIN_PHASE "
      "1: ENDIF 2: RET 3: END",
      "FRAG IMM FLT32 {0.5, 0.25, 0, 0} DCL RES[0], TYPED, 2D, FLOAT DCL SAMP[0] DCL OUT[0], GENERIC[0] "
      "0: LOD OUT[0], IMM[0], RES[0].yxzw, SAMP[0] 1: END",
      "VERT DCL IN[0] DCL OUT[0], POSITION 0: MOV OUT[0], IN[0] 1: END",
   };
   std::vector<SpirvTranslation> alone;
   for (const std::string &t : texts) {
      std::thread([&] { alone.push_back(SpirvVariant_TranslateText(t.c_str())); }).join();
   }
   ASSERT_FALSE(alone[0].words.empty());
   EXPECT_GT(alone[0].words.size() * 4, 32u * 1024) << "the long program must outgrow a kept buffer";
   EXPECT_TRUE(alone[2].words.empty()) << "the half-way refusal";
   for (uint32_t round = 0; round < 2; round++) {
      for (size_t i = 0; i < std::size(texts); i++) {
         for (size_t j : {i, std::size(texts) - 1 - i}) {
            SpirvTranslation r = SpirvVariant_TranslateText(texts[j].c_str());
            EXPECT_EQ(r.words, alone[j].words) << "program " << j << " after program " << i;
            EXPECT_EQ(r.problem, alone[j].problem) << "program " << j;
         }
      }
   }
}

TEST_F(Frame, HullPhasesUpTo128WithCountsBeyond255)
{
   SpirvTranslation t = SpirvVariant_TranslateText(HullText(1, 4096).c_str());
   ASSERT_FALSE(t.words.empty());
   EXPECT_EQ(t.problem, "");
   // The phase runs in a loop up to 4096: an OpSLessThan against that constant.
   uint32_t c4096 = 0;
   for (const SpirvInst &i : Find(t.words, spv::OpConstant)) {
      if (i.operands.size() == 3 && i.operands[2] == 4096) {
         c4096 = i.operands[1];
      }
   }
   ASSERT_NE(c4096, 0u);
   bool compared = false;
   for (const SpirvInst &i : Find(t.words, spv::OpSLessThan)) {
      compared |= i.operands[3] == c4096;
   }
   EXPECT_TRUE(compared);
   EXPECT_EQ(Find(t.words, spv::OpLoopMerge).size(), 1u);

   SpirvTranslation many = SpirvVariant_TranslateText(HullText(128, 1).c_str());
   EXPECT_FALSE(many.words.empty());
   EXPECT_EQ(many.problem, "");
   EXPECT_TRUE(SpirvVariant_TranslateText(HullText(129, 1).c_str()).words.empty());
}

// ------------------------------------------------------------------ Private memory

TEST_F(Frame, PrivateArraysStartAsNull)
{
   SpirvTranslation t = SpirvVariant_TranslateText(
      "VERT DCL TEMP[0..2] DCL TEMPX[0][0..149] DCL OUT[0], POSITION "
      "0: MOV TEMP[2], TEMPX[0][149] 1: MOV OUT[0], TEMP[2] 2: END");
   ASSERT_FALSE(t.words.empty());
   EXPECT_EQ(t.problem, "");
   std::vector<uint32_t> nulls;
   for (const SpirvInst &i : Find(t.words, spv::OpConstantNull)) {
      nulls.push_back(i.operands[1]);
   }
   uint32_t privateWithNull = 0;
   for (const SpirvInst &i : Find(t.words, spv::OpVariable)) {
      if (i.operands[2] == spv::StorageClassPrivate && i.operands.size() == 4 &&
          std::find(nulls.begin(), nulls.end(), i.operands[3]) != nulls.end()) {
         privateWithNull++;
      }
   }
   EXPECT_EQ(privateWithNull, 2u);  // the TEMP array and the 150-element TEMPX array
   EXPECT_TRUE(Find(t.words, spv::OpStore).size() <= 3u);  // no zeroing stores
}

// ------------------------------------------------------------------ SPIRVShader

using SPIRVShaderDeathTest = Frame;

TEST_F(Frame, SPIRVShaderRecordCopiesTheScanAndZeroesTheMap)
{
   TARGIScanInfo scan{};
   scan.constantBuffers = 0x8001;
   uint64_t before = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT);
   SPIRVShader *s = SPIRVShader_Alloc(TARGI_SHADER_FRAG, &scan, 16);
   EXPECT_EQ(s->stage, (uint32_t)TARGI_SHADER_FRAG);
   EXPECT_EQ(s->scan.constantBuffers, 0x8001);
   ASSERT_NE(s->bindingMap, nullptr);
   EXPECT_EQ(s->bindingMapBytes, 16u);
   for (uint32_t i = 0; i < 16; i++) {
      EXPECT_EQ(s->bindingMap[i], 0);
   }
   EXPECT_EQ(s->words, nullptr);
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT), before + 2);
   SPIRVShader_Free(s);
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT), before);
}

TEST_F(SPIRVShaderDeathTest, FreeWithWordsStillSetStops)
{
   EXPECT_DEATH(
      {
         SPIRVShader *s = SPIRVShader_Alloc(TARGI_SHADER_VERT, nullptr, 0);
         static const uint32_t words[1] = {0};
         s->words = words;
         SPIRVShader_Free(s);
      },
      "VERIFY hostops/shim/spirvShader.cpp");
}

std::string Subroutines(uint32_t n)
{
   std::string t = "VERT IMM INT32 {0, 0, 0, 0} ";
   uint32_t i = 0;
   for (uint32_t k = 0; k < n; k++) {
      t += std::to_string(i) + ": BGNSUB IMM[0].xxxx " + std::to_string(i + 1) + ": ENDSUB ";
      i += 2;
   }
   return t + std::to_string(i) + ": END";
}

TEST_F(Frame, AtMost128Subroutines)
{
   SpirvTranslation ok = SpirvVariant_TranslateText(Subroutines(128).c_str());
   EXPECT_FALSE(ok.words.empty());
   EXPECT_EQ(ok.problem, "");
   EXPECT_TRUE(SpirvVariant_TranslateText(Subroutines(129).c_str()).words.empty());
}

// SYNC flag combinations: scope and semantics of the barrier.
TEST_F(Frame, SyncFlags)
{
   struct Case {
      uint32_t flags;
      uint32_t opcode;
      std::vector<uint32_t> operands;  // constant values: (execution,) memory scope, semantics
   };
   const Case cases[] = {
      {TARGI_SYNC_T, spv::OpControlBarrier, {spv::ScopeWorkgroup, spv::ScopeInvocation, 0}},
      {TARGI_SYNC_G | TARGI_SYNC_T, spv::OpControlBarrier, {spv::ScopeWorkgroup, spv::ScopeWorkgroup, 0x108}},
      {TARGI_SYNC_UGLOBAL, spv::OpMemoryBarrier, {spv::ScopeDevice, 0x848}},
      {TARGI_SYNC_UGROUP | TARGI_SYNC_G, spv::OpMemoryBarrier, {spv::ScopeWorkgroup, 0x948}},
   };
   for (const Case &c : cases) {
      TARGIInstrWord sync{};
      sync.length = 2;
      sync.opcode = 145;
      sync.hasExtra = true;
      std::vector<uint32_t> w = RawProgram(5, {TARGIFormat_EncodeInstr(sync), c.flags, EndInstr()});
      SpirvProgram p;
      p.program = w;
      ASSERT_TRUE(TARGIScan_ScanProgram(w.data(), 5, &p.scan, nullptr, &p.resources));
      SpirvTranslation t = SpirvVariant_Translate(p);
      ASSERT_FALSE(t.words.empty()) << c.flags;
      EXPECT_EQ(t.problem, "") << c.flags;
      std::map<uint32_t, uint32_t> constants;
      for (const SpirvInst &i : Find(t.words, spv::OpConstant)) {
         constants[i.operands[1]] = i.operands[2];
      }
      auto barriers = Find(t.words, c.opcode);
      ASSERT_EQ(barriers.size(), 1u) << c.flags;
      std::vector<uint32_t> values;
      for (uint32_t id : barriers[0].operands) {
         values.push_back(constants[id]);
      }
      EXPECT_EQ(values, c.operands) << c.flags;
   }
}

}  // namespace
