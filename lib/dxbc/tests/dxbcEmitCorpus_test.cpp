// Every corpus shader that the parser accepts, re-encoded from its records,
// parses back to the same records and signatures.
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/dxbc/dxbcEmit.h"
#include "lib/dxbc/tests/dxbcTestUtil.h"
#include "lib/stateFFP/testsupport/sm4Dxbc.h"

namespace {

// Takes each program apart with the parser, writes its instruction records into stream 0 with the
// emitter, and puts the new words between the old first word and the old signature words, so only
// the instruction part is new in the second parse. Files that do not read as DXBC or that the
// validator refuses are skipped and not counted.
TEST(EmitCorpus, ParsedRecordsEncodeBackToThemselves)
{
   const std::filesystem::path dir = dxbctest::CorpusDir() / "sm4";
   if (!std::filesystem::is_directory(dir)) {
      GTEST_SKIP() << "no shader corpus at " << dir;
   }
   uint32_t checked = 0;
   for (const auto &entry : std::filesystem::directory_iterator(dir)) {
      const auto shader = sm4test::ReadDxbc(dxbctest::ReadFile(entry.path()));
      if (!shader) {
         continue;
      }
      const dxbctest::Words &original = shader->stream;
      const uint32_t type = sm4test::ProgramTypeOfField(shader->programTypeField);
      if (!ShaderParse_ValidateSM4(type, original.data(), original.size() * 4, 3)) {
         continue;
      }
      SM4Program first;
      ASSERT_TRUE(ShaderParse_ParseSM4(original.data(), original.size() * 4, 3, &first));
      DXBCStreamSet set;
      DXBCStreams_Init(&set);
      for (uint32_t i = 0; i < first.numInstructions; i++) {
         DXBCEmit_EncodeInstruction(&set, 0, first.instructions[i]);
      }
      // Word 1 is the program's length in words, these two header words included, so seven encoded
      // words give 9. The old length marks where the tail to copy begins.
      dxbctest::Words again{original[0], 2 + set.streams[0].count};
      again.insert(again.end(), set.streams[0].words, set.streams[0].words + set.streams[0].count);
      again.insert(again.end(), original.begin() + original[1], original.end());
      DXBCStreams_Free(&set);
      SM4Program second;
      const bool ok = ShaderParse_ValidateSM4(type, again.data(), again.size() * 4, 3) &&
                      ShaderParse_ParseSM4(again.data(), again.size() * 4, 3, &second);
      EXPECT_TRUE(ok) << entry.path().filename();
      if (ok) {
         EXPECT_EQ(dxbctest::DiffProgram(first, second), "") << entry.path().filename();
         ShaderParse_FreeSM4(&second);
      }
      ShaderParse_FreeSM4(&first);
      checked++;
   }
   // Without this floor, a corpus whose files were all skipped would pass.
   EXPECT_GT(checked, 1000u);
}

}  // namespace
