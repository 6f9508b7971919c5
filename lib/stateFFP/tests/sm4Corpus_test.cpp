// Real guest shaders: every DXBC container of the shared corpus that its
// sources use as a valid 4.0, 4.1 or 5.0 shader must be accepted, and the
// ones its sources reject must be rejected.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/stateFFP/tests/sm4Dxbc.h"
#include "lib/stateFFP/tests/sm4ParseTestUtil.h"

namespace {

struct CorpusEntry {
   std::string file;
   std::string expect;
};

// Valid shaders that this parser refuses on purpose, by reason.
enum Refusal {
   kOpcodeAbove217,            // tiled-resource opcodes past the 218-row table
   kMinPrecision,              // extended operand tokens with precision bits
   kTypeAbove40,               // stencil-reference and inner-coverage operands
   kHullIcbInDecls,            // an icb in the hull declaration phase
   kSharedSignatureComponents, // multi-stream outputs, or depth and coverage both
                               // outside registers with mask x, as read here
};

struct KnownRefusal {
   const char *file;
   Refusal reason;
};

const KnownRefusal kKnownRefusals[] = {
   {"sm4/03b848f57046.dxbc", kOpcodeAbove217},
   {"sm4/121594c72aa1.dxbc", kOpcodeAbove217},
   {"sm4/15ba8e5ff621.dxbc", kOpcodeAbove217},
   {"sm4/68b25c6e8538.dxbc", kOpcodeAbove217},
   {"sm4/69ba5dbe10b5.dxbc", kOpcodeAbove217},
   {"sm4/721c2bf5e43a.dxbc", kOpcodeAbove217},
   {"sm4/7debf1fecc14.dxbc", kOpcodeAbove217},
   {"sm4/a39d8e85ffcb.dxbc", kOpcodeAbove217},
   {"sm4/a51a55d7573f.dxbc", kOpcodeAbove217},
   {"sm4/bcc5a07165fd.dxbc", kOpcodeAbove217},
   {"sm4/c443463b6a52.dxbc", kOpcodeAbove217},
   {"sm4/d07fce98c13c.dxbc", kOpcodeAbove217},
   {"sm4/d751159677eb.dxbc", kOpcodeAbove217},
   {"sm4/59e5c2526091.dxbc", kMinPrecision},
   {"sm4/6b209085604f.dxbc", kMinPrecision},
   {"sm4/c35960d8c372.dxbc", kMinPrecision},
   {"sm4/c9c7d93ffe8d.dxbc", kMinPrecision},
   {"sm4/ff9e735d8935.dxbc", kMinPrecision},
   {"sm4/41e24a076387.dxbc", kTypeAbove40},
   {"sm4/a5a1c48c2b5c.dxbc", kTypeAbove40},
   {"sm4/2b8d9663eca7.dxbc", kHullIcbInDecls},
   {"sm4/5058694b310c.dxbc", kHullIcbInDecls},
   {"sm4/63534d9a8134.dxbc", kHullIcbInDecls},
   {"sm4/b0330ca44996.dxbc", kHullIcbInDecls},
   {"sm4/09b6afdc4589.dxbc", kSharedSignatureComponents},
   {"sm4/76cc1f7b9f9f.dxbc", kSharedSignatureComponents},
   {"sm4/6b4209523a36.dxbc", kSharedSignatureComponents},
   {"sm4/c60fed9f0e16.dxbc", kSharedSignatureComponents},
   {"sm4/d7721dd542e1.dxbc", kSharedSignatureComponents},
};

bool IsKnownRefusal(const std::string &file)
{
   for (const KnownRefusal &k : kKnownRefusals) {
      if (file == k.file) {
         return true;
      }
   }
   return false;
}

std::vector<CorpusEntry> ReadManifest(const std::filesystem::path &dir)
{
   std::vector<CorpusEntry> entries;
   std::ifstream in(dir / "manifest.tsv");
   std::string line;
   std::getline(in, line);  // header
   while (std::getline(in, line)) {
      std::vector<std::string> cols;
      std::stringstream ss(line);
      std::string col;
      while (std::getline(ss, col, '\t')) {
         cols.push_back(col);
      }
      if (cols.size() >= 11 && cols[1] == "dxbc") {
         entries.push_back({cols[0], cols[10]});
      }
   }
   return entries;
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path &p)
{
   std::ifstream in(p, std::ios::binary);
   return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SM4Corpus, ValidShadersAreAcceptedAndParsed)
{
   const std::filesystem::path dir = SM4_CORPUS_DIR;
   if (!std::filesystem::exists(dir / "manifest.tsv")) {
      GTEST_SKIP() << "no shader corpus at " << dir;
   }
   const auto entries = ReadManifest(dir);
   ASSERT_FALSE(entries.empty());
   uint32_t accepted = 0, checked = 0;
   std::string failures;
   for (const CorpusEntry &e : entries) {
      const auto shader = sm4test::ReadDxbc(ReadBytes(dir / e.file));
      if (!shader || e.expect == "unknown") {
         continue;
      }
      const uint32_t type = sm4test::ProgramTypeOfField(shader->programTypeField);
      const uint64_t before = sm4test::ParsePoolBlocks();
      const bool ok = sm4test::Validate(type, shader->stream);
      EXPECT_EQ(sm4test::ParsePoolBlocks(), before) << e.file;
      const bool supportedVersion = shader->versionByte == 0x40 || shader->versionByte == 0x41 ||
                                    shader->versionByte == 0x50;
      if (!supportedVersion || e.expect == "invalid" || IsKnownRefusal(e.file)) {
         EXPECT_FALSE(ok) << e.file;
         continue;
      }
      checked++;
      if (!ok) {
         failures += e.file + " ";
         continue;
      }
      accepted++;
      for (uint32_t flags : {3u, 7u}) {
         SM4Program program;
         ASSERT_TRUE(ShaderParse_ParseSM4(shader->stream.data(), sm4test::Bytes(shader->stream), flags,
                                          &program))
            << e.file;
         EXPECT_EQ(program.type, type);
         EXPECT_GT(program.numInstructions, 0u) << e.file;
         ShaderParse_FreeSM4(&program);
      }
      EXPECT_EQ(sm4test::ParsePoolBlocks(), before) << e.file;
   }
   EXPECT_EQ(failures, "") << accepted << " of " << checked << " valid shaders accepted";
   EXPECT_GT(checked, 1000u);
}

}  // namespace
