// Real guest shaders: every DXBC container of the shared corpus that its
// sources use as a valid 4.0, 4.1 or 5.0 shader must be accepted, and the
// ones its sources reject must be rejected.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "lib/stateFFP/testsupport/sm4CorpusUtil.h"
#include "lib/stateFFP/testsupport/sm4Dxbc.h"
#include "lib/stateFFP/tests/sm4ParseTestUtil.h"

namespace {

using sm4test::CorpusEntry;

// Runs the corpus shaders through validation and, where they are accepted, through a full parse.
// The manifest, the version byte and the list of known refusals together decide whether a shader
// must pass or fail. The parse pool's block count is compared around both steps, so a leak is
// reported with the shader's file name.
TEST(SM4Corpus, ValidShadersAreAcceptedAndParsed)
{
   const std::filesystem::path dir = sm4test::CorpusDir(SM4_CORPUS_DIR);
   if (!std::filesystem::exists(dir / "manifest.tsv")) {
      GTEST_SKIP() << "no shader corpus at " << dir;
   }
   const auto entries = sm4test::ReadManifest(dir);
   ASSERT_FALSE(entries.empty());
   uint32_t accepted = 0, checked = 0;
   std::string failures;
   for (const CorpusEntry &e : entries) {
      const auto shader = sm4test::ReadDxbc(sm4test::ReadBytes(dir / e.file));
      if (!shader || e.expect == "unknown") {
         continue;
      }
      const uint32_t type = sm4test::ProgramTypeOfField(shader->programTypeField);
      const uint64_t before = sm4test::ParsePoolBlocks();
      const bool ok = sm4test::Validate(type, shader->stream);
      EXPECT_EQ(sm4test::ParsePoolBlocks(), before) << e.file;
      // The high nibble is the major version and the low one the minor, so 0x41 is 4.1.
      const bool supportedVersion = shader->versionByte == 0x40 || shader->versionByte == 0x41 ||
                                    shader->versionByte == 0x50;
      if (!supportedVersion || e.expect == "invalid" || sm4test::FindKnownRefusal(e.file) != nullptr) {
         EXPECT_FALSE(ok) << e.file;
         continue;
      }
      checked++;
      if (!ok) {
         // Names are gathered instead of stopping at the first failure, so one run lists the
         // refused shaders together.
         failures += e.file + " ";
         continue;
      }
      accepted++;
      // Flags 7 adds the bit that asks for synthesised signatures to the usual 3.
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
   // Guards against a corpus that is nearly empty or mostly skipped.
   EXPECT_GT(checked, 1000u);
}

}  // namespace
