// Real guest shaders through the whole SM4 road: every DXBC container of the
// shared corpus is validated for the manifest's stage, parsed, translated to
// TARGI, finished, read back, scanned, printed and translated to SPIR-V
// with both lavapipe profiles, each module validated. Each file ends
// translated or refused by the parser with the check it names; a refusal by
// the SM4 or the SPIR-V translator of a parsed file (but the listed ones),
// a bad program, an invalid module or a block left in a pool fails the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "lib/stateFFP/testsupport/sm4CorpusUtil.h"
#include "lib/stateFFP/testsupport/sm4Dxbc.h"
#include "lib/stateFFP/tests/sm4ParseTestUtil.h"
#include "lib/stateFFP/tests/sm4TransTestUtil.h"
#include "hostops/shim/testsupport/spirvVariantFixture.h"
#include "lib/targi/targiScan.h"
#include "platform/qelbase/logCapture.h"

namespace {

struct Outcome {
   bool translated = false;
   std::string reason;  // why it was refused
};

// Translated programs whose SPIR-V module fails validation, by reason. The
// modules are the TARGI-to-SPIR-V translator's; the entries stay until it
// builds them valid, and a valid module for one of them fails the test so
// that the entry is taken out.
struct KnownInvalidModule {
   const char *file;
   const char *reason;
};
// None at present.
const std::vector<KnownInvalidModule> kKnownInvalidModules = {};

// Translated programs that TARGI2SPIRV_Translate refuses, by reason. A
// module for one of them fails the test so that the entry is taken out.
// None at present.
const std::vector<KnownInvalidModule> kKnownSpirvRefusals = {};

bool KnownSpirvRefusal(const std::string &file)
{
   for (const KnownInvalidModule &k : kKnownSpirvRefusals) {
      if (file == k.file) {
         return true;
      }
   }
   return false;
}

const KnownInvalidModule *FindKnownInvalid(const std::string &file)
{
   for (const KnownInvalidModule &k : kKnownInvalidModules) {
      if (file == k.file) {
         return &k;
      }
   }
   return nullptr;
}

const SpirvProfile kProfiles[] = {SpirvProfile::Lavapipe, SpirvProfile::LavapipeNo64};
const char *const kProfileNames[] = {"lavapipe", "lavapipe without 64-bit"};

// The finished program through TARGI2SPIRV_Translate with the lavapipe
// profiles; each returned module is validated (spirv-val, vulkan1.1) and
// parsed back. An invalid module is a failure (unless listed above); a
// refusal is the outcome's reason, and a failure unless listed above.
void TranslateToSpirv(const std::string &file, const TARGIProgram *program, const TARGIScanInfo &scan,
                      const TARGIScanResourceInfo &resources, Outcome *out, std::string *failures)
{
   SpirvProgram p;
   p.program.assign(program, program + TARGIFormat_ProgramLength(program));
   p.scan = scan;
   p.resources = resources;
   p.scanned = true;
   for (size_t i = 0; i < 2; i++) {
      SpirvCall call;
      call.profile = kProfiles[i];
      const SpirvTranslation t = SpirvVariant_Translate(p, call);
      const KnownInvalidModule *known = FindKnownInvalid(file);
      if (!t.problem.empty() && known == nullptr) {
         *failures += file + " (" + kProfileNames[i] + "): invalid module: " + t.problem + "\n";
      }
      if (known != nullptr && t.problem.empty()) {
         *failures += file + " (" + kProfileNames[i] + "): listed as invalid, now " +
                      (t.words.empty() ? "refused" : "valid") + "\n";
      }
      if (known != nullptr && !t.problem.empty() && out->translated) {
         out->translated = false;
         out->reason = std::string("invalid module, known: ") + known->reason;
      }
      if (t.words.empty() && out->translated) {
         out->translated = false;
         out->reason = std::string("TARGI2SPIRV refused (") + kProfileNames[i] + ")";
      }
   }
}

// The check the parser names in its debug log line, or what refused.
std::string ParserReason(const LogCapture &log)
{
   static const std::string kTag = "Shim3D: ";
   for (const LogCapture::Line &l : log.Lines()) {
      const size_t at = l.text.find(kTag);
      if (at != std::string::npos && l.text.find("Shader translation error") != std::string::npos) {
         std::string check = l.text.substr(at + kTag.size());
         return "parser: " + check.substr(0, check.find(':'));
      }
   }
   return "parser (no check logged in this build)";
}

// Valid shaders whose translated program the scan refuses: more
// resource-sampler combinations than its pair table holds.
const char *const kScanRefusals[] = {
   "sm4/5f567e170455.dxbc",  // 128 resources, two samplers
};

bool IsScanRefusal(const std::string &file)
{
   for (const char *f : kScanRefusals) {
      if (file == f) {
         return true;
      }
   }
   return false;
}

// Finished program: it reads back token by token, scans and prints.
bool CheckProgram(const std::string &file, const TARGIProgram *p, uint32_t type, TARGIScanInfo *info,
                  TARGIScanResourceInfo *res)
{
   EXPECT_TRUE(TARGIParse_Validate(p, TARGIFormat_ProgramLength(p))) << file;
   char *text = TARGIDump_ToStringPlain(p);
   EXPECT_NE(text, nullptr) << file;
   std::free(text);
   TARGIScanInterfaceInfo ifaces{};
   const bool scanned = TARGIScan_ScanProgram(p, type, info, &ifaces, res);
   EXPECT_EQ(scanned, !IsScanRefusal(file)) << file;
   return scanned;
}

Outcome RunChain(const sm4test::CorpusEntry &e, const sm4test::DxbcShader &shader, std::string *failures)
{
   const uint32_t type = sm4test::ProgramTypeOfStage(e.stage);
   const std::vector<uint32_t> &w = shader.stream;
   Outcome out;
   LogCapture log;
   if (!sm4test::Validate(type, w)) {
      out.reason = ParserReason(log);
      return out;
   }
   SM4Program program;
   if (!ShaderParse_ParseSM4(w.data(), sm4test::Bytes(w), 3, &program)) {
      *failures += e.file + " (validated, then refused by the parser)\n";
      out.reason = "parse after validation";
      return out;
   }
   EXPECT_EQ(program.type, type) << e.file;
   TARGIEmitContext *emitter = TARGIEmit_Create(program.type);
   const Shim3DHostCaps caps = sm4test::Caps(true);
   out.translated = ShaderTrans_TranslateSM4(&program, &caps, emitter);
   if (out.translated) {
      TARGIEmitOutput result{};
      TARGIOutputSignature sig{};
      TARGIEmit_Finish(emitter, &result, &sig);
      TARGIScanInfo info{};
      TARGIScanResourceInfo res{};
      if (!CheckProgram(e.file, result.program, type, &info, &res)) {
         out.translated = false;
         out.reason = "scan: more than 128 resource-sampler pairs";
      } else {
         TranslateToSpirv(e.file, result.program, info, res, &out, failures);
      }
      TARGIEmit_FreeProgram(result.program);
      StateRef_FreeDefConstants(&result.constRefs);
   } else {
      *failures += e.file + " (parsed, then refused by the translator)\n";
      out.reason = "translator";
   }
   TARGIEmit_Destroy(emitter);
   ShaderParse_FreeSM4(&program);
   return out;
}

bool SupportedVersion(const std::string &v)
{
   return v == "4.0" || v == "4.1" || v == "5.0";
}

TEST(SM4TransCorpus, EveryShaderIsTranslatedOrRefusedByTheParser)
{
   const std::filesystem::path dir = sm4test::CorpusDir(SM4_CORPUS_DIR);
   if (!std::filesystem::exists(dir / "manifest.tsv")) {
      GTEST_SKIP() << "no shader corpus at " << dir;
   }
   const auto entries = sm4test::ReadManifest(dir);
   ASSERT_FALSE(entries.empty());
   QELMemMgr_Init();

   // stage version -> translated count, and refusal reason -> count.
   std::map<std::string, uint32_t> translated;
   std::map<std::string, std::map<std::string, uint32_t>> refused;
   std::string failures, refusedValid;
   uint32_t files = 0;
   for (const sm4test::CorpusEntry &e : entries) {
      const auto shader = sm4test::ReadDxbc(sm4test::ReadBytes(dir / e.file));
      const std::string key = e.stage + " " + e.version;
      if (!shader) {
         refused[key]["container unreadable"]++;
         continue;
      }
      files++;
      const uint64_t emitBefore = sm4test::EmitPoolBlocks(), parseBefore = sm4test::ParsePoolBlocks();
      const Outcome o = RunChain(e, *shader, &failures);
      EXPECT_EQ(sm4test::EmitPoolBlocks(), emitBefore) << e.file;
      EXPECT_EQ(sm4test::ParsePoolBlocks(), parseBefore) << e.file;
      if (e.expect == "invalid") {
         EXPECT_FALSE(o.translated) << e.file << " is invalid and was translated";
      }
      if (o.translated) {
         if (KnownSpirvRefusal(e.file)) {
            failures += e.file + " (listed as refused by TARGI2SPIRV, now translated)\n";
         }
         translated[key]++;
         continue;
      }
      refused[key][o.reason]++;
      if (o.reason.rfind("TARGI2SPIRV refused", 0) == 0) {
         if (!KnownSpirvRefusal(e.file)) {
            failures += e.file + " (" + o.reason + ")\n";
         }
         continue;
      }
      if (e.expect == "valid" && SupportedVersion(e.version)) {
         const sm4test::KnownRefusal *k = sm4test::FindKnownRefusal(e.file);
         refusedValid += "  " + e.file + " (" + key + "): " + o.reason +
                         (k != nullptr ? std::string(", known: ") + sm4test::RefusalName(k->reason) : "") + "\n";
         if (k == nullptr && !IsScanRefusal(e.file) && FindKnownInvalid(e.file) == nullptr) {
            failures += e.file + " (valid, refused: " + o.reason + ")\n";
         }
      }
   }

   std::printf("SM4 corpus: %u files\n", files);
   for (const auto &[key, n] : translated) {
      std::printf("  %s: %u translated\n", key.c_str(), n);
   }
   for (const auto &[key, reasons] : refused) {
      for (const auto &[reason, n] : reasons) {
         std::printf("  %s: %u refused, %s\n", key.c_str(), n, reason.c_str());
      }
   }
   std::printf("Valid 4.x/5.0 files refused:\n%s", refusedValid.c_str());
   EXPECT_EQ(failures, "");
   EXPECT_GT(files, 1000u);
}

}  // namespace
