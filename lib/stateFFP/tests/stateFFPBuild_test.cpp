// The variant builders: which producer serves a key, what a failed build
// leaves, the geometry variant after a generated vertex variant, the debug
// dump of a finished program, the definition-time validation, and the
// shared corpus through the pixel builder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lib/stateFFP/stateFFPTrans.h"
#include "lib/stateFFP/stateFFPTransFogSpecular.h"
#include "lib/stateFFP/stateFFPTransTnL.h"
#include "lib/stateFFP/tests/keyBuildScene.h"
#include "lib/stateFFP/tests/sm13Ps1x.h"
#include "lib/stateFFP/tests/sm13Spirv.h"
#include "lib/stateFFP/tests/sm13Translate.h"
#include "lib/stateFFP/tests/sm3Asm.h"
#include "lib/svga/tests/sm3CorpusUtil.h"
#include "lib/targi/targiDump.h"
#include "lib/targi/targiParse.h"
#include "lib/targi/targiText.h"
#include "lib/targi/tests/targiTestPools.h"
#include "platform/qelbase/logCapture.h"
#include "public/qelBuild.h"
#include "public/qelConfig.h"

namespace {

using namespace KeyBuildScene;

// Builds shader variants from prepared keys and token streams and checks the emitted words, for
// example against a direct translator call or a second build. This helper copies a finished
// program into a vector, so the words stay usable after the record is freed. A good program is
// checked by validation plus a print-and-parse round trip, and a failed build by a record that is
// zero in each byte. The dump switch and the stored host caps outlive a single test, so they are
// reset after use.
std::vector<uint32_t> Words(const TARGIEmitOutput &o)
{
   return {o.program, o.program + TARGIFormat_ProgramLength(o.program)};
}

// Scans the raw bytes of the record rather than named fields, so a field added later is covered
// too. Callers fill the record with 0xAB first; a byte the builder did not write would then still
// read 0xAB and fail here.
bool AllZero(const TARGIEmitOutput &o)
{
   const auto *b = reinterpret_cast<const uint8_t *>(&o);
   for (size_t i = 0; i < sizeof o; i++) {
      if (b[i] != 0) {
         return false;
      }
   }
   return true;
}

// Valid, and printed then parsed to the same words.
std::string WellFormed(const std::vector<uint32_t> &words)
{
   if (!TARGIParse_Validate(words.data(), uint32_t(words.size()))) {
      return "fails validation";
   }
   // The caller owns the returned text and releases it with free. That happens right after parsing
   // and before the null check, so the early return leaks nothing.
   char *text = TARGIDump_ToStringPlain(words.data());
   TARGIProgram *back = TARGIText_Parse(text);
   std::free(text);
   if (back == nullptr) {
      return "printed text does not parse";
   }
   // The parsed program is copied before it is freed, because the comparison below still needs its
   // words.
   const std::vector<uint32_t> again(back, back + TARGIFormat_ProgramLength(back));
   TARGIEmit_FreeProgram(back);
   return again == words ? "" : "printed and parsed words differ";
}

// Clears the dump switch after each test, even when an ASSERT has left the test early, so later
// builds do not log by accident. The base teardown runs last.
class StateFFPBuildTest : public TARGIPoolTest {
protected:
   void TearDown() override
   {
      QELConfig.qel_shim_dumpShaders = 0;
      TARGIPoolTest::TearDown();
   }
};

TEST_F(StateFFPBuildTest, FixedFunctionPixelVariantIgnoresTheTokens)
{
   Scene s;
   s.Bind(0, 1, 2, SVGA3D_A8R8G8B8).TS(0, SVGA3D_TS_COLOROP, 4);
   s.Build();
   ASSERT_EQ(StateFFPKey_PSId(&s.key.ps), STATEFFPKEY_NO_SHADER);
   // The first word is a ps_1_4 version token. A builder that looked at the tokens despite the
   // key's missing shader id would pick a translator and either fail or emit different words.
   const uint32_t junk[3] = {0xFFFF0104, 0xDEADBEEF, 0x12345678};
   TARGIEmitOutput a, b;
   ASSERT_TRUE(StateFFP_BuildPS(&s.key, &s.key.ps, 0, nullptr, &a, &s.caps));
   ASSERT_TRUE(StateFFP_BuildPS(&s.key, &s.key.ps, 3, junk, &b, &s.caps));
   EXPECT_EQ(Words(a), Words(b));
   EXPECT_EQ(WellFormed(Words(a)), "");
   EXPECT_EQ(a.constRefs.numRefs, 0u);
   StateFFP_FreePS(&a);
   StateFFP_FreePS(&b);
}

// Runs each stream twice, once through the translator expected to serve it and once through the
// builder, and demands the same verdict and the same words. The two refused streams go to the
// ps_2/3 translator: 0xFFFF0105 has minor version 5, and 0xFFFE0104 carries the vertex marker in
// its high half.
TEST_F(StateFFPBuildTest, VersionTokenChoosesTheTranslator)
{
   enum Producer { PS1X, PS23 };
   struct Case {
      const char *name;
      std::vector<uint32_t> tokens;
      Producer producer;
      bool ok;
   };
   const uint32_t mov = 1;
   const Case cases[] = {
      {"ps_1_4", SM3Asm(SM3_Version(true, 1, 4)).Op(mov, {SM3_Dst(SM3_REG_TEMP, 0), SM3_Src(SM3_REG_CONST, 1)}).End(),
       PS1X, true},
      {"ps_1_0", SM3Asm(SM3_Version(true, 1, 0)).End(), PS1X, true},
      {"ps_2_0", SM3Asm(SM3_Version(true, 2, 0))
                     .Op(mov, {SM3_Dst(SM3_REG_COLOROUT, 0), SM3_Src(SM3_REG_CONST, 1)})
                     .End(),
       PS23, true},
      {"ps_1_5 is no ps_1_x", {0xFFFF0105, 0x0000FFFF}, PS23, false},
      {"a vertex version token", {0xFFFE0104, 0x0000FFFF}, PS23, false},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Sm13Key k;
      // No key can be derived from a stream the helper rejects, so such a case falls back to the
      // validation key and still reaches both producers.
      if (!Sm13Keys_MakePS(c.tokens.data(), uint32_t(c.tokens.size()), Sm13Linkage::FixedFunction, &k)) {
         Sm13Keys_ValidationKey(&k);
      }
      // A real shader id has to be stored in the key, since with STATEFFPKEY_NO_SHADER the builder
      // ignores the tokens. The value must be set after the helpers above have filled the key.
      StateFFPKey_Store32(k.key.ps.psId, 3);
      const Sm13PSResult direct = c.producer == PS1X ? Sm13_TranslatePS1x(c.tokens, k) : Sm13_TranslatePS(c.tokens, k);
      ASSERT_EQ(direct.ok, c.ok);
      TARGIEmitOutput out;
      std::memset(&out, 0xAB, sizeof out);
      ASSERT_EQ(StateFFP_BuildPS(&k.key, &k.key.ps, uint32_t(c.tokens.size()), c.tokens.data(), &out, &k.caps), c.ok);
      if (c.ok) {
         EXPECT_EQ(Words(out), direct.words);
      } else {
         EXPECT_TRUE(AllZero(out));
      }
      // Runs for refused streams as well; the zeroed record left by a failed build is valid input
      // for the free call.
      StateFFP_FreePS(&out);
   }
}

// Covers a stream the translator refuses, a zero count with a usable pointer, and a null pointer
// with a nonzero count. In each case the builder must overwrite the 0xAB fill with zeroes, which
// is what lets callers free the record without checking the result, and free it again.
TEST_F(StateFFPBuildTest, AFailedBuildLeavesAZeroedRecordThatFreesTwice)
{
   Sm13Key k;
   Sm13Keys_ValidationKey(&k);
   StateFFPKey_Store32(k.key.ps.psId, 3);
   const uint32_t refused[3] = {0xFFFF0200, 0x000000F0, 0x0000FFFF}; // an unknown opcode
   struct Case {
      const char *name;
      uint32_t count;
      const uint32_t *tokens;
   };
   const Case cases[] = {{"refused stream", 3, refused}, {"no tokens", 0, refused}, {"null tokens", 3, nullptr}};
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      TARGIEmitOutput out;
      std::memset(&out, 0xAB, sizeof out);
      EXPECT_FALSE(StateFFP_BuildPS(&k.key, &k.key.ps, c.count, c.tokens, &out, &k.caps));
      EXPECT_TRUE(AllZero(out));
      StateFFP_FreePS(&out);
      StateFFP_FreePS(&out);
      EXPECT_TRUE(AllZero(out));
   }
   // A geometry variant for primitive class 0 fails the same way.
   Scene s;
   s.prim = 0;
   s.Build();
   TARGIOutputSignature sig{};
   TARGIEmitOutput out;
   std::memset(&out, 0xAB, sizeof out);
   EXPECT_FALSE(StateFFP_BuildGS(&s.key, &s.key, &s.caps, &out, &sig));
   EXPECT_TRUE(AllZero(out));
   StateFFP_FreeGS(&out);
   StateFFP_FreeGS(&out);
}

// Follows the order a draw needs: the vertex variant is generated first, finishing it fills the
// output signature, and the geometry builder then reads that signature to match its inputs. It
// runs with host linkage off and on.
TEST_F(StateFFPBuildTest, GeometryVariantAfterTheGeneratedVertexVariant)
{
   for (bool linkage : {false, true}) {
      SCOPED_TRACE(linkage);
      Scene s;
      s.caps.ps2Linkage = linkage;
      s.prim = 2;
      s.RSf(SVGA3D_RS_POINTSIZE, 4.0f).RS(SVGA3D_RS_POINTSPRITEENABLE, 1);
      s.Build();
      // Guards the setup: both the point expansion and the sprite coordinate bits must be in the
      // key, otherwise the emit count below would test another kind of geometry variant.
      ASSERT_EQ(s.GSState() & (STATEFFPKEY_GSS_EXPAND_POINTS | STATEFFPKEY_GSS_SPRITE_COORDS),
                STATEFFPKEY_GSS_EXPAND_POINTS | STATEFFPKEY_GSS_SPRITE_COORDS);
      TARGIEmitContext *e = TARGIEmit_Create(TARGI_SHADER_VERT);
      StateFFPTnLUsage usage[STATEFFP_TNL_USAGE_ENTRIES];
      // Marks the usage table as having no inputs before the generator runs, so entries it leaves
      // alone do not hold stack garbage.
      std::memset(usage, STATEFFP_TNL_NO_INPUT, sizeof usage);
      ASSERT_TRUE(StateFFP_GenerateTnL(e, &s.key, &s.caps, usage));
      TARGIEmitOutput vs;
      TARGIOutputSignature sig{};
      // Must come before the context is destroyed, as it takes the program out of it. The record
      // and signature are used afterwards and do not depend on the context.
      StateFFP_FinishVS(e, &vs, &sig);
      TARGIEmit_Destroy(e);
      ASSERT_GT(sig.count, 1u);
      EXPECT_EQ(WellFormed(Words(vs)), "");

      TARGIEmitOutput gs;
      ASSERT_TRUE(StateFFP_BuildGS(&s.key, &s.key, &s.caps, &gs, &sig));
      const std::vector<uint32_t> w = Words(gs);
      EXPECT_EQ(WellFormed(w), "");
      char *text = TARGIDump_ToStringPlain(w.data());
      const std::string t = text;
      std::free(text);
      size_t emits = 0;
      // Restarting the search one character past each hit counts the occurrences of EMIT in the
      // printed program. One point becomes a quad with four corners, hence four emits.
      for (size_t p = t.find("EMIT"); p != std::string::npos; p = t.find("EMIT", p + 1)) {
         emits++;
      }
      EXPECT_EQ(emits, 4u) << "one quad per point\n" << t;
      EXPECT_GT(gs.constRefs.numRefs, 0u) << "the point size and screen references";
      StateFFP_FreeVS(&vs);
      StateFFP_FreeGS(&gs);
   }
}

TEST_F(StateFFPBuildTest, DumpShadersLogsTheFinishedProgramInDebugBuilds)
{
   Scene s;
   s.Bind(0, 1, 2, SVGA3D_A8R8G8B8).TS(0, SVGA3D_TS_COLOROP, 4).RS(SVGA3D_RS_FOGENABLE, 1);
   s.Build();
   for (uint8_t dump : {0, 1}) {
      SCOPED_TRACE(int(dump));
      QELConfig.qel_shim_dumpShaders = dump;
      LogCapture capture;
      TARGIEmitOutput out;
      ASSERT_TRUE(StateFFP_BuildPS(&s.key, &s.key.ps, 0, nullptr, &out, &s.caps));
      const std::vector<LogCapture::Line> lines = capture.Lines();
      // The line count doubles as the "not found" value. The loop does not stop at the first
      // marker, so if several are logged the last one wins.
      size_t start = lines.size();
      for (size_t i = 0; i < lines.size(); i++) {
         if (lines[i].text == "--- output ---\n") {
            start = i;
         }
      }
      // The switch has an effect only in debug builds; in other builds both passes must stay
      // silent. Whatever follows the marker is joined and parsed, so a log line added after the
      // program text would break this test.
      if (QEL_BUILD_DEBUG && dump) {
         ASSERT_LT(start, lines.size());
         std::string text;
         for (size_t i = start + 1; i < lines.size(); i++) {
            text += lines[i].text;
         }
         TARGIProgram *back = TARGIText_Parse(text.c_str());
         ASSERT_NE(back, nullptr) << text;
         EXPECT_EQ(std::vector<uint32_t>(back, back + TARGIFormat_ProgramLength(back)), Words(out));
         TARGIEmit_FreeProgram(back);
      } else {
         EXPECT_EQ(start, lines.size()) << "no dump";
      }
      StateFFP_FreePS(&out);
   }
}

// Checks the verdict on a shader definition, which has no key to go with it. The 8-byte case keeps
// the version and the mov opcode of the ps_2_0 stream but cuts off its operands and end token; six
// bytes is not a whole number of words.
TEST_F(StateFFPBuildTest, ValidateShaderReadsOnlyTheTokens)
{
   const std::vector<uint32_t> vs20 = SM3Asm(SM3_Version(false, 2, 0))
                                          .Dcl(USAGE_POSITION, 0, SM3_Dst(SM3_REG_INPUT, 0))
                                          .Op(1, {SM3_Dst(SM3_REG_RASTOUT, 0), SM3_Src(SM3_REG_INPUT, 0)})
                                          .End();
   const std::vector<uint32_t> ps14 = SM3Asm(SM3_Version(true, 1, 4)).End();
   const std::vector<uint32_t> ps20 = SM3Asm(SM3_Version(true, 2, 0))
                                          .Op(1, {SM3_Dst(SM3_REG_COLOROUT, 0), SM3_Src(SM3_REG_CONST, 1)})
                                          .End();
   const std::vector<uint32_t> garbage = {0xFFFF0200, 0x000000F0, 0x0000FFFF};
   struct Case {
      const char *name;
      uint32_t type;
      const std::vector<uint32_t> *tokens;
      uint32_t bytes; // 0xFFFFFFFF: the whole stream
      bool ok;
   };
   const Case cases[] = {
      {"vs_2_0", 0, &vs20, 0xFFFFFFFF, true},
      {"ps_1_4", 1, &ps14, 0xFFFFFFFF, true},
      {"ps_2_0", 1, &ps20, 0xFFFFFFFF, true},
      {"ps_2_0 as a vertex shader", 0, &ps20, 0xFFFFFFFF, false},
      {"unknown opcode", 1, &garbage, 0xFFFFFFFF, false},
      {"shader type 2", 2, &ps20, 0xFFFFFFFF, false},
      {"zero bytes", 1, &ps20, 0, false},
      {"six bytes", 1, &ps20, 6, false},
      {"a truncated stream", 1, &ps20, 8, false},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      const uint32_t bytes = c.bytes == 0xFFFFFFFF ? uint32_t(c.tokens->size() * 4) : c.bytes;
      // Two different current states: the process-wide linkage flag that a
      // key build stores, off and on.
      for (uint8_t linkage : {0, 1}) {
         // Storing caps changes the process-wide flag. The verdict must be equal for both values,
         // because a shader may be defined under one state and used under another.
         Shim3DHostCaps caps{};
         caps.ps2Linkage = linkage;
         StateFFPKey_StoreHostCaps(&caps);
         EXPECT_EQ(StateFFP_ValidateShader(c.type, c.tokens->data(), bytes), c.ok) << int(linkage);
      }
   }
   EXPECT_FALSE(StateFFP_ValidateShader(1, nullptr, 8));
   // Puts the process-wide flag back to off, so tests that run later do not inherit the last loop
   // value.
   Shim3DHostCaps off{};
   StateFFPKey_StoreHostCaps(&off);
}

// Converts by copying, so the byte buffer needs no word alignment. A trailing partial word is
// dropped: 10 bytes give 2 words. The empty check avoids a memcpy with pointers that may be null.
std::vector<uint32_t> Tokens(const std::vector<uint8_t> &bytes)
{
   std::vector<uint32_t> t(bytes.size() / 4);
   if (!t.empty()) {
      std::memcpy(t.data(), bytes.data(), t.size() * 4);
   }
   return t;
}

// Every valid guest stream is answered (translated or refused, never a
// stop), and every valid pixel stream builds under a key with fog, the
// alpha test and sRGB output on into a well-formed program whose SPIR-V
// module validates.
TEST_F(StateFFPBuildTest, CorpusThroughValidationAndThePixelBuilder)
{
   std::string failures;
   uint32_t validated = 0, built = 0;
   const bool found = SM3Corpus_ForEach(SM3Corpus_Dir(""), nullptr, [&](const SM3CorpusEntry &e) {
      const std::vector<uint32_t> tokens = Tokens(e.bytes);
      const uint32_t type = e.stage == "vs" ? 0 : 1;
      (void)StateFFP_ValidateShader(type, tokens.data(), uint32_t(e.bytes.size()));
      validated++;
      if (e.expect != "valid" || type != 1) {
         return;
      }
      Sm13Key k;
      if (!Sm13Keys_MakePS(tokens.data(), uint32_t(tokens.size()), Sm13Linkage::VertexShader, &k)) {
         failures += e.file + ": no key\n";
         return;
      }
      StateFFPKey_Store32(k.key.ps.psId, 1);
      // The shift binds tighter than the OR, so the fog code 2 is moved into its field first. The
      // pixel key carries its own copy of these flags, so the copy below has to follow this
      // assignment.
      k.key.vs.vsFlags = STATEFFP_FOG_ON | 2u << STATEFFP_FOG_CODE_SHIFT;
      std::memcpy(k.key.ps.vsFlagsCopy, &k.key.vs, 4);
      // Reads the state back and ORs into it, which keeps the bits the key helper derived from the
      // stream.
      StateFFPKey_Store64(k.key.ps.psState, StateFFPKey_PSState(&k.key.ps) | 5u | STATEFFPKEY_PSS_SRGB_OUT);
      TARGIEmitOutput out;
      if (!StateFFP_BuildPS(&k.key, &k.key.ps, uint32_t(tokens.size()), tokens.data(), &out, &k.caps)) {
         failures += e.file + ": refused\n";
         return;
      }
      const std::vector<uint32_t> w = Words(out);
      StateFFP_FreePS(&out);
      std::string problem = WellFormed(w);
      if (problem.empty()) {
         const Sm13SpirvResult sp = Sm13_ToSpirv(w, SpirvProfile::Lavapipe);
         // Tests the stages in order, so the first one that failed names the problem. An empty
         // result means the module was scanned, translated and validated.
         problem = !sp.scanned ? "scan refused" : sp.words.empty() ? "SPIR-V refused" : sp.problem;
      }
      if (!problem.empty()) {
         // Problems are collected instead of asserted, so one run lists each bad file. A stream
         // that builds but is malformed still counts as built.
         failures += e.file + ": " + problem + "\n";
      }
      built++;
   });
   if (!found) {
      GTEST_SKIP() << "no corpus (set CORVEL_CORPUS_DIR)";
   }
   std::printf("%u streams validated, %u pixel streams built\n", validated, built);
   // Keeps a nearly empty corpus folder from passing without having tested much.
   EXPECT_GT(built, 200u);
   EXPECT_EQ(failures, "");
}

} // namespace
