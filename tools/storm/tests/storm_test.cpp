// The storm's streams, its reducer and its verdicts, without the program.
#include <algorithm>
#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include "public/replayWire.h"
#include "tools/storm/stormRun.h"
#include "tools/storm/stormStream.h"

namespace {

// Exercises the storm's stream, repro, reducer and verdict functions as plain calls, with fixed
// seeds so that a failing check comes back on the next run. The stream tests take an untouched
// scene from Scene, let Storm_Build or Storm_Mutate change a copy, and compare the two with Same,
// SameStream and WordAt. Scene and the storm calls have to be given the same handle, or streams
// meant to be equal could differ in it. The reducer test uses a made-up stream and a failure rule
// of its own, and the verdict test a table of statuses and logs. The tests share no mutable state
// and can run in any order.
constexpr uint64_t kHandle = 0x3FF0001ull;

bool Same(const TestPeerCommand &a, const TestPeerCommand &b)
{
   // The control index counts even when id is not 0, so a run read back from a repro file must
   // restore that field too.
   return a.id == b.id && a.control == b.control && a.body == b.body;
}

bool SameStream(const std::vector<TestPeerCommand> &a, const std::vector<TestPeerCommand> &b)
{
   // The size check has to come first: this form of std::equal reads as many elements of b as a
   // has, and would run past the end of a shorter b.
   return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), Same);
}

// Here w counts 32-bit words, not bytes: w = 2 reads bytes 8 to 11. Nothing checks the range, so
// callers keep w below body.size() / 4. The memcpy is there because a byte vector's data can't
// simply be read through a uint32_t pointer.
uint32_t WordAt(const TestPeerCommand &c, size_t w)
{
   uint32_t v;
   memcpy(&v, c.body.data() + 4 * w, 4);
   return v;
}

std::vector<TestPeerCommand> Scene(TestPeerSceneKind k) { return TestPeerScene_Stream(k, kHandle); }

TEST(StormStream, ASeedAlwaysGivesTheSameRunAndSeedsDiffer)
{
   // Counts the seeds whose stream differs from that of the seed after them.
   size_t differing = 0;
   for (uint64_t seed = 1; seed <= 50; seed++) {
      const StormRun a = Storm_Build(seed, kHandle, kStormAllMutations, 4);
      const StormRun b = Storm_Build(seed, kHandle, kStormAllMutations, 4);
      EXPECT_EQ(a.scene, b.scene) << seed;
      EXPECT_TRUE(SameStream(a.commands, b.commands)) << seed;
      EXPECT_EQ(a.notes, b.notes) << seed;
      // With validateEvery at 4, seeds 4, 8, ... 48 run under the validation layer: 12 of the 50.
      EXPECT_EQ(a.validate, seed % 4 == 0) << seed;
      EXPECT_FALSE(a.applied.empty()) << seed;
      const StormRun next = Storm_Build(seed + 1, kHandle, kStormAllMutations, 4);
      differing += !SameStream(a.commands, next.commands);
   }
   // Two neighbouring seeds may happen to give the same stream, so up to five of the 50 pairs may
   // be equal.
   EXPECT_GE(differing, 45u);
}

TEST(StormStream, TheMaskChoosesTheClassesAndNoMaskLeavesTheScene)
{
   for (uint64_t seed = 1; seed <= 40; seed++) {
      // The shifts bind tighter than the or: bits 2 and 4 give the mask 20.
      const StormRun r = Storm_Build(seed, kHandle, 1u << STORM_DROP | 1u << STORM_SWAP, 0);
      EXPECT_FALSE(r.validate);
      for (StormMutation m : r.applied) {
         EXPECT_TRUE(m == STORM_DROP || m == STORM_SWAP) << Storm_MutationName(m);
      }
      // An empty mask leaves no class to apply, but the seed still picks the scene, so the
      // comparison uses plain.scene and not a fixed one.
      const StormRun plain = Storm_Build(seed, kHandle, 0, 0);
      EXPECT_TRUE(SameStream(plain.commands, Scene(plain.scene)));
   }
   uint32_t mask = 0;
   EXPECT_TRUE(Storm_ParseMutations("drop,huge", &mask));
   // Bits 2 and 7: 4 + 128 = 132.
   EXPECT_EQ(mask, 1u << STORM_DROP | 1u << STORM_HUGE);
   EXPECT_TRUE(Storm_ParseMutations("all", &mask));
   EXPECT_EQ(mask, kStormAllMutations);
   // One unknown name fails the whole list, even after a known one.
   EXPECT_FALSE(Storm_ParseMutations("drop,nonsense", &mask));
}

// What each class does to a scene, checked over many draws of the generator.
TEST(StormStream, EachClassChangesTheStreamItsOwnWay)
{
   // The values the boundary class may write. A value it gains must be added here, and each may
   // stand only once, since the check below wants a count of exactly 1.
   const std::vector<uint32_t> boundary = {0,     1,     2,      0xFFFFFFFFu, 0xFFFFFFFEu, 0x7FFFFFFFu,
                                           0x80000000u, 4095, 4096, 4097, 65534, 65535, 65536,
                                           0x3FFF, 0x4000, 0x4001, 0x8000};
   // Four scenes, 30 seeds and nine classes make 1080 mutations, each on a fresh copy of the
   // scene.
   for (uint32_t scene = 0; scene < 4; scene++) {
      const std::vector<TestPeerCommand> base = Scene(TestPeerSceneKind(scene));
      for (uint64_t s = 1; s <= 30; s++) {
         for (uint32_t m = 0; m < STORM_MUTATION_COUNT; m++) {
            // As m stays below 977, no two pairs of s and m share a start state: s = 1 uses 977 to
            // 985, s = 2 uses 1954 to 1962.
            StormRng rng{s * 977 + m};
            std::vector<TestPeerCommand> c = base;
            std::string note;
            // Storm_Mutate returns false when a stream has nothing to change, so this also demands
            // that every scene offers each class something to work on.
            ASSERT_TRUE(Storm_Mutate(&rng, StormMutation(m), kHandle, &c, &note)) << m;
            EXPECT_FALSE(note.empty());
            // Swapping two equal commands leaves the stream as it was; any other class must leave
            // a visible change.
            EXPECT_FALSE(SameStream(c, base) && m != STORM_SWAP) << note;
            switch (m) {
            case STORM_BIT_FLIP:
            case STORM_BOUNDARY: {
               // Stops here on a size mismatch, because the loop below indexes both streams with
               // the same i.
               ASSERT_EQ(c.size(), base.size());
               size_t changed = 0, bits = 0;
               for (size_t i = 0; i < c.size(); i++) {
                  ASSERT_EQ(c[i].body.size(), base[i].body.size());
                  if (!Same(c[i], base[i])) {
                     changed++;
                     for (size_t b = 0; b < c[i].body.size(); b++) {
                        // The xor leaves a 1 for each differing bit: 0x0F against 0x0C gives 0x03,
                        // two bits. Only bodies are counted, so a flip in id or control alone
                        // would leave bits at 0 and fail the lower bound.
                        bits += __builtin_popcount(c[i].body[b] ^ base[i].body[b]);
                     }
                     if (m == STORM_BOUNDARY) {
                        bool hit = false;
                        for (size_t w = 0; w < c[i].body.size() / 4; w++) {
                           // The word must have changed as well as be in the list; otherwise a 0
                           // that the scene already held would pass for a mutation.
                           hit |= WordAt(c[i], w) != WordAt(base[i], w) &&
                                  std::count(boundary.begin(), boundary.end(), WordAt(c[i], w)) == 1;
                        }
                        EXPECT_TRUE(hit) << note;
                     }
                  }
               }
               EXPECT_EQ(changed, 1u) << note;
               if (m == STORM_BIT_FLIP) {
                  EXPECT_GE(bits, 1u) << note;
                  EXPECT_LE(bits, 3u) << note;
               }
               break;
            }
            case STORM_DROP: EXPECT_EQ(c.size() + 1, base.size()) << note; break;
            case STORM_DUPLICATE: {
               ASSERT_EQ(c.size(), base.size() + 1) << note;
               bool twin = false;
               for (size_t i = 0; i + 1 < c.size(); i++) {
                  // The copy goes in right behind its original, so comparing neighbours is enough
                  // to find it.
                  twin |= Same(c[i], c[i + 1]);
               }
               EXPECT_TRUE(twin) << note;
               break;
            }
            case STORM_SWAP: {
               ASSERT_EQ(c.size(), base.size());
               size_t moved = 0;
               for (size_t i = 0; i < c.size(); i++) {
                  moved += !Same(c[i], base[i]);
               }
               EXPECT_TRUE(moved == 0 || moved == 2) << note;  // two equal commands may swap
               break;
            }
            case STORM_REPEAT: EXPECT_GT(c.size(), base.size()) << note; break;
            case STORM_REDEFINE: {
               // One or two commands more, each a define that the stream
               // already holds (maybe changed) or a destroy of its first words.
               EXPECT_TRUE(c.size() == base.size() + 1 || c.size() == base.size() + 2) << note;
               break;
            }
            case STORM_HUGE: {
               EXPECT_EQ(c.size(), base.size()) << note;
               size_t grown = 0, hugeWords = 0;
               for (size_t i = 0; i < c.size(); i++) {
                  // A grown body counts once and its words are not compared, so a longer list adds
                  // exactly 1 to the sum checked below.
                  grown += c[i].body.size() > base[i].body.size();
                  if (c[i].body.size() == base[i].body.size()) {
                     for (size_t w = 0; w < c[i].body.size() / 4; w++) {
                        hugeWords += WordAt(c[i], w) != WordAt(base[i], w) && WordAt(c[i], w) >= 0x4000;
                     }
                  }
               }
               // Exactly one of the two happens: one list grows, or one word changes to 0x4000
               // (16384) or more.
               EXPECT_EQ(grown + hugeWords, 1u) << note;
               break;
            }
            case STORM_FOREIGN: {
               ASSERT_EQ(c.size(), base.size() + 1) << note;
               // The new command: every body fits a ring record and SVGA 3D
               // bodies are whole words.
               for (const TestPeerCommand &x : c) {
                  EXPECT_LE(x.body.size(), size_t(kReplayMaxBodyBytes) + 16384) << note;
                  // For a nonzero id the ring header gives the body's length in 32-bit words, so a
                  // 10-byte body would be announced as 2 words and lose its last 2 bytes. A
                  // command with id 0 has its control index in that place and may have any byte
                  // length.
                  if (x.id != 0) {
                     EXPECT_EQ(x.body.size() % 4, 0u) << note;
                  }
               }
               break;
            }
            }
         }
      }
   }
}

TEST(StormStream, ForeignCommandsReachCommandsTheScenesNeverSend)
{
   // Keys are id and control index. Control commands share id 0 and are told apart by the index;
   // for other ids the second part is set to 0, so a stray control value can't make one command
   // look like two.
   std::set<std::pair<uint32_t, uint32_t>> sent, foreign;
   // Collects from all four scenes although only the triangle is mutated below, so a command that
   // just another scene sends does not count as foreign.
   for (uint32_t scene = 0; scene < 4; scene++) {
      for (const TestPeerCommand &c : Scene(TestPeerSceneKind(scene))) {
         sent.insert({c.id, c.id == 0 ? c.control : 0});
      }
   }
   for (uint64_t s = 0; s < 400; s++) {
      StormRng rng{s};
      std::vector<TestPeerCommand> c = Scene(TESTPEER_SCENE_TRIANGLE);
      std::string note;
      ASSERT_TRUE(Storm_Mutate(&rng, STORM_FOREIGN, kHandle, &c, &note));
      for (const TestPeerCommand &x : c) {
         if (!sent.count({x.id, x.id == 0 ? x.control : 0})) {
            foreign.insert({x.id, x.id == 0 ? x.control : 0});
         }
      }
   }
   // A floor on variety: 400 seeds must reach at least 40 different commands. The two checks after
   // it ask for one command of each kind, an SVGA 3D one and a control one.
   EXPECT_GE(foreign.size(), 40u);
   EXPECT_TRUE(foreign.count({SVGA_3D_CMD_DX_DRAW_INDEXED, 0}));
   EXPECT_TRUE(foreign.count({0, REPLAY_CONTROL_SANDBOX_DOWNLOAD_PARTIAL_IMAGE}));
}

TEST(StormStream, ARedefinitionNamesAnObjectTheStreamDefines)
{
   const std::vector<TestPeerCommand> base = Scene(TESTPEER_SCENE_QUAD);
   bool destroyedBlend = false;
   for (uint64_t s = 0; s < 200; s++) {
      StormRng rng{s};
      std::vector<TestPeerCommand> c = base;
      std::string note;
      ASSERT_TRUE(Storm_Mutate(&rng, STORM_REDEFINE, kHandle, &c, &note));
      for (const TestPeerCommand &x : c) {
         if (x.id == SVGA_3D_CMD_DX_DESTROY_BLEND_STATE) {
            // The body must hold its one word before WordAt may read it.
            ASSERT_EQ(x.body.size(), 4u);
            EXPECT_EQ(WordAt(x, 0), 1u);  // the scene's blend state
            destroyedBlend = true;
         }
      }
   }
   // Without this the loop would also pass if no seed ever produced a destroy.
   EXPECT_TRUE(destroyedBlend);
}

TEST(StormStream, AReproFileGivesBackItsRun)
{
   // Seed 77 is a multiple of 7, so validate is true in this run and the round trip has to carry
   // it; a false could just be the default of StormRun.
   const StormRun r = Storm_Build(77, kHandle, kStormAllMutations, 7);
   const std::vector<uint8_t> bytes = Storm_Serialize(r);
   StormRun back;
   ASSERT_TRUE(Storm_Parse(bytes, &back));
   EXPECT_EQ(back.seed, 77u);
   EXPECT_EQ(back.scene, r.scene);
   EXPECT_EQ(back.validate, r.validate);
   EXPECT_TRUE(SameStream(back.commands, r.commands));
   // Cut short anywhere inside the commands, or without its text line.
   const std::string head(bytes.begin(), std::find(bytes.begin(), bytes.end(), uint8_t('\n')) + 1);
   // The first cut ends inside the first command's 8-byte header, the second takes only the last
   // byte of the stream.
   for (size_t cut : {head.size() + 5, bytes.size() - 1}) {
      std::vector<uint8_t> shorter(bytes.begin(), bytes.begin() + cut);
      EXPECT_FALSE(Storm_Parse(shorter, &back)) << cut;
   }
   EXPECT_FALSE(Storm_Parse(std::vector<uint8_t>(bytes.begin() + head.size(), bytes.end()), &back));
}

// The reducer keeps exactly the commands the failure needs.
TEST(StormReduce, CutsAStreamDownToTheCommandsThatFail)
{
   struct Case {
      const char *name;
      std::vector<size_t> needed;  // indices into a 37-command stream
   };
   const Case cases[] = {{"one command", {20}}, {"two far apart", {0, 36}}, {"three", {3, 4, 30}}};
   for (const Case &k : cases) {
      std::vector<TestPeerCommand> stream;
      for (uint32_t i = 0; i < 37; i++) {
         // Ids run from 2000 to 2036, so a command's id still tells its first position after
         // others have been removed.
         stream.push_back({2000 + i, 0, {uint8_t(i)}});
      }
      // Fails only while every needed command is present, whatever else is there. The smallest
      // failing stream is therefore exactly the needed set, which makes the result predictable.
      auto failing = [&](const std::vector<TestPeerCommand> &s) {
         for (size_t n : k.needed) {
            if (std::none_of(s.begin(), s.end(), [&](const TestPeerCommand &c) { return c.id == 2000 + n; })) {
               return false;
            }
         }
         return true;
      };
      size_t batches = 0;
      const std::vector<TestPeerCommand> cut =
         Storm_Reduce(stream, [&](const std::vector<std::vector<TestPeerCommand>> &candidates) {
            batches++;
            // Keeps to the contract of Storm_Reduce: the index of a candidate that still fails, or
            // -1 when none does.
            for (size_t i = 0; i < candidates.size(); i++) {
               if (failing(candidates[i])) {
                  return int(i);
               }
            }
            return -1;
         });
      ASSERT_EQ(cut.size(), k.needed.size()) << k.name;
      for (size_t i = 0; i < cut.size(); i++) {
         EXPECT_EQ(cut[i].id, 2000 + k.needed[i]) << k.name;  // order kept
      }
      // Counts calls, not candidates, since a caller may run one batch in parallel. The bound
      // catches a reducer that still gets the right answer but needs far more rounds.
      EXPECT_LT(batches, 60u) << k.name;
   }
}

// Verdicts from what a run left behind.
TEST(StormVerdict, EachEndOfARunIsClassified)
{
   // The inputs of Storm_Classify and what must come out. A status of 128 + n stands for an end by
   // signal n, so 128 + 11 is signal 11; -1 goes with runs that gave no exit status.
   struct Case {
      const char *name;
      int status;
      bool stalled, exitIgnored;
      const char *log, *err, *validation;
      StormOutcome want;
      const char *known;  // a part of the known-fault hint, "" for none
   };
   // Several rows share a status and differ only in the text: 255 is a named stop or an internal
   // check depending on the PANIC line and the source file it names. The later rows fix the
   // precedence of a stall: it outranks a named stop, and gives way to an orderly end only when
   // the log says the device was still busy and the status is 0. With either one missing, it stays
   // a ring stall.
   const Case cases[] = {
      {"in order", 0, false, false, "Exiting\n", "", "", STORM_ORDERLY, ""},
      {"named stop", 255, false, false, "PANIC: Replay: the command ring's write index is outside the ring\n", "", "",
       STORM_NAMED_STOP, ""},
      {"internal check", 255, false, false, "PANIC: VERIFY role/replay/replayFifo.cpp:120\n", "", "",
       STORM_INTERNAL_CHECK, ""},
      {"a control command's own check", 255, false, false, "PANIC: VERIFY role/replay/replayFifoImage.cpp:456\n", "",
       "", STORM_NAMED_STOP, ""},
      {"a command this process never receives", 255, false, false,
       "PANIC: VERIFY role/replay/replayFifoCmdTable.cpp:318\n", "", "", STORM_NAMED_STOP, ""},
      {"signal", 128 + 11, false, false, "", "", "", STORM_SIGNAL, ""},
      {"sanitizer", 1, false, false, "",
       "==1==ERROR: AddressSanitizer: heap-use-after-free on address 0x1\n    #0 0x1 in Foo_Bar /x.cpp:1\n", "",
       STORM_SANITIZER, "item 5"},
      {"undefined behaviour", 1, false, false, "", "x.cpp:3:4: runtime error: shift exponent 40\n", "",
       STORM_SANITIZER, ""},
      {"validation log", 0, false, false, "", "", "Validation Error: [ VUID-vkCmdBindVertexBuffers-pBuffers-00627 ]\n",
       STORM_VALIDATION, "item 6"},
      {"stall", -1, true, false, "", "", "", STORM_RING_STALL, "item 3"},
      {"outlived exit", -1, false, true, "", "", "", STORM_EXIT_IGNORED, "item 3"},
      {"a freed state slot", 255, false, false, "PANIC: VERIFY lib/stateFFP/stateFFPDX.cpp:30\n", "", "",
       STORM_INTERNAL_CHECK, "item 5"},
      {"bad exit", 3, false, false, "", "", "", STORM_BAD_EXIT, ""},
      {"stop after a stall", 255, true, false, "PANIC: Replay: stop\n", "", "", STORM_RING_STALL, ""},
      {"a stall while the device was busy, then Exit in order", 0, true, false,
       "Vulkan Renderer: Exit requested while the device is still busy (sequence 19); the work still running "
       "and what it uses are left to the process's end.\nExiting\n",
       "", "", STORM_ORDERLY, ""},
      {"a stall while the device was busy, then a bad exit", 3, true, false,
       "Vulkan Renderer: Exit requested while the device is still busy (sequence 19)\n", "", "", STORM_RING_STALL,
       ""},
      {"a stall in order without a busy device", 0, true, false, "Exiting\n", "", "", STORM_RING_STALL, ""},
   };
   // One unmutated run without the validation layer serves all rows, so the verdicts can differ
   // only through the fields of each case.
   StormRun run = Storm_Build(1, kHandle, 0, 0);
   for (const Case &c : cases) {
      const StormVerdict v = Storm_Classify(run, c.status, c.stalled, c.exitIgnored, c.log, c.err, c.validation);
      EXPECT_EQ(v.outcome, c.want) << c.name << ": " << Storm_OutcomeName(v.outcome) << " " << v.detail;
      // Only an orderly end and a named stop pass; every other outcome is a finding.
      EXPECT_EQ(Storm_Passed(v.outcome), c.want == STORM_ORDERLY || c.want == STORM_NAMED_STOP) << c.name;
      EXPECT_NE(v.known.find(c.known), std::string::npos) << c.name << ": " << v.known;
      // Picks the row whose report begins with "==1==ERROR" and has a stack frame; the detail must
      // name that frame's function. The undefined-behaviour row has no frame to look for.
      if (c.want == STORM_SANITIZER && c.err[0] == '=') {
         EXPECT_NE(v.detail.find("Foo_Bar"), std::string::npos) << v.detail;
      }
   }
}

}  // namespace
