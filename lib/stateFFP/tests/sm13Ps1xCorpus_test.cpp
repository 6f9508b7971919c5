// Real guest ps_1_x shaders through the ps_1_x translator: every valid
// ps 1.1 to 1.4 stream of the shared corpus (read in place through
// CORVEL_CORPUS_DIR) is translated under three keys (the key build's with
// the fixed-function ps_2 layout, the same with every projected bit set,
// and the zero key), finished, read back, printed and parsed to the same
// words and text, then translated to SPIR-V with both lavapipe profiles and
// validated. Invalid and unknown streams end true or false.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "lib/stateFFP/tests/sm13Ps1x.h"
#include "lib/stateFFP/tests/sm13Spirv.h"
#include "lib/svga/tests/sm3CorpusUtil.h"
#include "lib/targi/targiParse.h"
#include "lib/targi/targiText.h"

namespace {

// Copies whole 32-bit words and drops a tail of one to three bytes: 10 bytes give 2 tokens. The
// copy avoids reading the byte buffer through a misaligned pointer.
std::vector<uint32_t> Tokens(const std::vector<uint8_t> &bytes)
{
   std::vector<uint32_t> t(bytes.size() / 4);
   if (!t.empty()) {
      std::memcpy(t.data(), bytes.data(), t.size() * 4);
   }
   return t;
}

// Matches three-character versions such as 1.1 or 1.4.
bool Ps1x(const SM3CorpusEntry &e)
{
   return e.stage == "ps" && e.version.size() == 3 && e.version[0] == '1';
}

// Returns an empty string on success, otherwise the first step that failed. The finished words are
// validated before the text is parsed back.
std::string RoundTrip(const Sm13PSResult &r)
{
   if (!TARGIParse_Validate(r.words.data(), (uint32_t)r.words.size())) {
      return "program fails validation";
   }
   TARGIProgram *again = TARGIText_Parse(r.text.c_str());
   if (again == nullptr) {
      return "printed text does not parse";
   }
   // Words and text are copied out and both buffers released before the comparisons, so the early
   // returns below leak nothing.
   std::vector<uint32_t> words(again, again + TARGIFormat_ProgramLength(again));
   char *text = TARGIDump_ToStringPlain(again);
   std::string second = text != nullptr ? text : "";
   std::free(text);
   TARGIEmit_FreeProgram(again);
   if (words != r.words) {
      return "printed and parsed words differ";
   }
   if (second != r.text) {
      return "second print differs";
   }
   return "";
}

// The two arrays run in parallel: the name at an index labels the profile at that index in failure
// messages.
const char *const kProfileNames[] = {"lavapipe", "lavapipe-no64"};
const SpirvProfile kProfiles[] = {SpirvProfile::Lavapipe, SpirvProfile::LavapipeNo64};

enum class KeyKind { KeyBuild, Projected, Zero };

class Sm13Ps1xCorpus : public ::testing::TestWithParam<KeyKind> {};

TEST_P(Sm13Ps1xCorpus, StreamsTranslate)
{
   const KeyKind kind = GetParam();
   std::map<std::string, int> counts;
   // Failures are gathered as text and checked once at the end, so a single run lists every stream
   // that broke.
   std::string failures;
   bool found = SM3Corpus_ForEach(SM3Corpus_Dir(""), "valid", [&](const SM3CorpusEntry &e) {
      if (!Ps1x(e)) {
         return;
      }
      std::vector<uint32_t> tokens = Tokens(e.bytes);
      Sm13Key key;
      if (kind == KeyKind::Zero) {
         Sm13Keys_ValidationKey(&key);
      } else {
         // A failed assertion returns from the lambda only. The test is marked failed, but the
         // walk goes on with the next stream.
         ASSERT_TRUE(Sm13Keys_MakePS(tokens.data(), (uint32_t)tokens.size(), Sm13Linkage::FixedFunction, &key))
            << e.file;
         if (kind == KeyKind::Projected) {
            // Sets bits 0 to 5. The mask lives in the vertex half of the key, which
            // Sm13Keys_MakePS leaves zero.
            key.key.vs.projectedMask = 0x3F;
         }
      }
      // Counted before translation, so the printed totals include refused streams.
      counts[e.version]++;
      Sm13PSResult r = Sm13_TranslatePS1x(tokens, key);
      if (!r.ok) {
         failures += e.file + ": refused\n";
         return;
      }
      std::string trip = RoundTrip(r);
      if (!trip.empty()) {
         failures += e.file + ": " + trip + "\n";
         return;
      }
      for (size_t p = 0; p < 2; p++) {
         Sm13SpirvResult s = Sm13_ToSpirv(r.words, kProfiles[p]);
         // Checks the stages in order, and the message names the first that failed. A failure in
         // one profile doesn't keep the other from running.
         if (!s.scanned || s.words.empty() || !s.problem.empty()) {
            failures += e.file + " (" + kProfileNames[p] + "): " +
                        (!s.scanned ? "scan refused" : s.words.empty() ? "SPIR-V refused" : s.problem) + "\n";
         }
      }
   });
   // Skipping returns here, so a machine without the corpus doesn't fail the count check below.
   if (!found) {
      GTEST_SKIP() << "no corpus (set CORVEL_CORPUS_DIR)";
   }
   int total = 0;
   for (const auto &[version, n] : counts) {
      std::printf("ps %s: %d streams\n", version.c_str(), n);
      total += n;
   }
   // Keeps a corpus that is present but holds no valid ps_1_x stream from passing with nothing
   // tested.
   EXPECT_GT(total, 0);
   EXPECT_EQ(failures, "");
}

INSTANTIATE_TEST_SUITE_P(Keys, Sm13Ps1xCorpus, ::testing::Values(KeyKind::KeyBuild, KeyKind::Projected, KeyKind::Zero),
                         [](const ::testing::TestParamInfo<KeyKind> &i) {
                            // These become test name suffixes, which must be unique and made of
                            // plain letters and digits.
                            return i.param == KeyKind::KeyBuild    ? std::string("KeyBuild")
                                   : i.param == KeyKind::Projected ? std::string("ProjectedStages")
                                                                   : std::string("ZeroKey");
                         });

TEST(Sm13Ps1xCorpus, OtherStreamsEndTrueOrFalse)
{
   int n = 0;
   // The null filter visits entries of every expectation; the lambda drops the valid ones, which
   // the test above covers.
   bool found = SM3Corpus_ForEach(SM3Corpus_Dir(""), nullptr, [&](const SM3CorpusEntry &e) {
      if (!Ps1x(e) || e.expect == "valid") {
         return;
      }
      std::vector<uint32_t> tokens = Tokens(e.bytes);
      Sm13Key k;
      // Streams that can't be keyed are still translated, under the validation key, so the
      // translator sees broken input as well.
      if (!Sm13Keys_MakePS(tokens.data(), (uint32_t)tokens.size(), Sm13Linkage::FixedFunction, &k)) {
         Sm13Keys_ValidationKey(&k);
      }
      Sm13PSResult r = Sm13_TranslatePS1x(tokens, k);
      // Either answer is accepted, but a program the translator reports as good has to validate.
      if (r.ok) {
         EXPECT_TRUE(TARGIParse_Validate(r.words.data(), (uint32_t)r.words.size())) << e.file;
      }
      n++;
   });
   if (!found) {
      GTEST_SKIP() << "no corpus (set CORVEL_CORPUS_DIR)";
   }
   std::printf("%d invalid or unknown ps_1_x streams ended\n", n);
}

}  // namespace
