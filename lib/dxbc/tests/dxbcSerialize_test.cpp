// DXBC container writer, checksum, program-chunk reader and cache lookup.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lib/dxbc/dxbcSerialize.h"
#include "lib/dxbc/dxbcToDxilCached.h"
#include "lib/dxbc/tests/dxbcTestUtil.h"
#include "lib/stateFFP/testsupport/sm4Dxbc.h"
#include "platform/qelbase/logCapture.h"
#include "public/qelBuild.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads through memcpy because offsets into a byte vector need not be aligned for uint32_t. There
// is no bounds check, so the caller must know that at + 4 lies within b.
uint32_t U32(const Bytes &b, size_t at)
{
   uint32_t v;
   std::memcpy(&v, b.data() + at, 4);
   return v;
}

// The four bytes carry no terminator, hence the explicit length.
std::string Tag(const Bytes &b, size_t at)
{
   return std::string(reinterpret_cast<const char *>(b.data() + at), 4);
}

// Inputs of one container, zeroed.
struct Inputs {
   // Owned by this struct and released in the destructor. The unique_ptr members rule out copying,
   // so the set cannot be freed twice.
   DXBCStreamSet set;
   std::unique_ptr<DXBCInterfaces> interfaces = std::make_unique<DXBCInterfaces>();
   std::unique_ptr<DXBCSignatures> sig = std::make_unique<DXBCSignatures>();
   // DXBCStreams_Init has to come first, as the program type is stored in the initialised set.
   // Tests then change the zeroed interfaces and signatures directly before they call Write.
   Inputs(uint32_t programType = DXBC_PROGRAM_VERTEX)
   {
      DXBCStreams_Init(&set);
      DXBCStreams_SetProgramType(&set, programType);
      std::memset(interfaces.get(), 0, sizeof(DXBCInterfaces));
      std::memset(sig.get(), 0, sizeof(DXBCSignatures));
   }
   ~Inputs() { DXBCStreams_Free(&set); }
   // Returns exactly the bytes the serializer reports. A refusal reports 0 and so gives an empty
   // vector, which RefusesVersionsAndShortBuffers relies on.
   Bytes Write(uint32_t version, bool verbose = false, bool validate = false, bool dump = false)
   {
      // DXBCStreams_MaxBytes sees only the stream set, so the extra 65536 bytes make room for what
      // the interfaces and signatures add.
      Bytes out(DXBCStreams_MaxBytes(&set) + 65536);
      uint32_t n = DXBCSerialize_GenerateBytecode(&set, interfaces.get(), sig.get(), version,
                                                  out.data(), out.size(), verbose, validate, dump);
      out.resize(n);
      return out;
   }
};

// Walks the container's own offset table: the chunk count is at byte 28 and the offsets start at
// byte 32, each counted from the start of the container. For the empty vertex program the count is
// 3 and the offsets 44, 60 and 76.
std::vector<std::string> ChunkTags(const Bytes &b)
{
   std::vector<std::string> tags;
   for (uint32_t i = 0; i < U32(b, 28); i++) {
      tags.push_back(Tag(b, U32(b, 32 + 4 * i)));
   }
   return tags;
}

// Returns the offset of the chunk's tag, not of its data: the size is at +4 and the data at +8. A
// missing chunk gives 0, which no real chunk can have because the container's magic is there; a
// caller that adds 8 to it would read the container header instead.
size_t ChunkAt(const Bytes &b, const std::string &tag)
{
   for (uint32_t i = 0; i < U32(b, 28); i++) {
      if (Tag(b, U32(b, 32 + 4 * i)) == tag) {
         return U32(b, 32 + 4 * i);
      }
   }
   return 0;
}

TEST(DXBCContainer, EmptyVertexProgramHasThreeSixteenByteChunks)
{
   Inputs in;
   const Bytes b = in.Write(40);
   // 32 header bytes, 3 offsets of 4 bytes and 3 chunks of 16 bytes: 32 + 12 + 48 = 92. Each chunk
   // is an 8-byte tag and size followed by 8 bytes of data.
   ASSERT_EQ(b.size(), 92u);
   EXPECT_EQ(Tag(b, 0), "DXBC");
   EXPECT_EQ(U32(b, 20), 1u);
   EXPECT_EQ(U32(b, 24), 92u);
   EXPECT_EQ(ChunkTags(b), (std::vector<std::string>{"ISGN", "OSGN", "SHDR"}));
   // The first chunk follows the offset table directly, at 32 + 3 * 4 = 44; the others follow at
   // steps of 16.
   EXPECT_EQ(U32(b, 32), 44u);
   EXPECT_EQ(U32(b, 36), 60u);
   EXPECT_EQ(U32(b, 40), 76u);
   EXPECT_EQ(U32(b, 44 + 4), 8u);   // ISGN data: count 0, offset 8
   EXPECT_EQ(U32(b, 44 + 12), 8u);
   // Program type 1 (vertex) in the upper half and version 4.0 in the low byte.
   EXPECT_EQ(U32(b, 76 + 8), 0x00010040u);
   // The program length in words counts its own two header words, so a program without
   // instructions has length 2.
   EXPECT_EQ(U32(b, 76 + 12), 2u);
   uint32_t checksum[4];
   // The checksum covers everything from byte 20 on, here 92 - 20 = 72 bytes. It leaves out the
   // magic and the 16 checksum bytes at 4 to 19, which could not cover themselves.
   DXBCSerialize_Checksum(b.data() + 20, 72, checksum);
   EXPECT_EQ(std::memcmp(b.data() + 4, checksum, 16), 0);
}

TEST(DXBCContainer, ChunkOrderByProgramTypeVersionAndFlags)
{
   // Each row gives the inputs and the exact tag order. Version 5.0 turns SHDR into SHEX and, for
   // geometry programs, OSGN into OSG5; SFI0 comes last and is there only with a nonzero flag
   // word.
   const struct {
      uint32_t type, version, classes, flags;
      std::vector<std::string> tags;
   } cases[] = {
      {DXBC_PROGRAM_HULL, 50, 0, 0, {"ISGN", "PCSG", "OSGN", "SHEX"}},
      {DXBC_PROGRAM_DOMAIN, 50, 0, 1, {"ISGN", "PCSG", "OSGN", "SHEX", "SFI0"}},
      {DXBC_PROGRAM_GEOMETRY, 50, 0, 0, {"ISGN", "OSG5", "SHEX"}},
      {DXBC_PROGRAM_GEOMETRY, 41, 0, 0, {"ISGN", "OSGN", "SHDR"}},
      {DXBC_PROGRAM_PIXEL, 50, 2, 0, {"ISGN", "OSGN", "IFCE", "SHEX"}},
      {DXBC_PROGRAM_PIXEL, 41, 2, 0, {"ISGN", "OSGN", "SHDR"}},  // classes only in 5.0
   };
   for (const auto &c : cases) {
      Inputs in(c.type);
      in.interfaces->numClasses = c.classes;
      in.set.featureFlags = c.flags;
      const Bytes b = in.Write(c.version);
      EXPECT_EQ(ChunkTags(b), c.tags) << c.type << " " << c.version;
      EXPECT_EQ(U32(b, 24), b.size());
      // ChunkAt would return 0 for a container without SFI0, so the chunk is looked up only where
      // the row sets flags. Its 8 data bytes start with the flag word.
      if (c.flags) {
         EXPECT_EQ(U32(b, ChunkAt(b, "SFI0") + 4), 8u);
         EXPECT_EQ(U32(b, ChunkAt(b, "SFI0") + 8), c.flags);
      }
   }
}

TEST(DXBCContainer, SignatureElements)
{
   Inputs in(DXBC_PROGRAM_GEOMETRY);
   in.sig->numInputs = 3;
   // The second field is the register and the third the mask; DXBCSignature_Pack takes semantic,
   // index and stream. The registers are given as 3, 1, 1 so that the writer has to sort them.
   in.sig->inputs[0] = {3, 3, 0x7, DXBCSignature_Pack(4, 5, 0)};
   in.sig->inputs[1] = {3, 1, 0xF, DXBCSignature_Pack(0, 0, 0)};
   in.sig->inputs[2] = {1, 1, 0x3, DXBCSignature_Pack(21, 0, 0)};  // same register, lower mask
   in.sig->numOutputs = 2;
   in.sig->outputs[0] = {3, 0, 0xF, DXBCSignature_Pack(1, 2, 1)};
   in.sig->outputs[1] = {3, 2, 0x3, DXBCSignature_Pack(4, 1, 0)};

   Bytes b = in.Write(50);
   // Skips the chunk's tag and size. The data then holds the element count, a word with the offset
   // of the elements (8), and the elements themselves. Name offsets are counted from here too, not
   // from the container start.
   size_t isgn = ChunkAt(b, "ISGN") + 8;
   ASSERT_EQ(U32(b, isgn), 3u);
   // Sorted by register, then mask: r1 mask 3 (the tess factor), r1 mask f, r3.
   EXPECT_EQ(U32(b, isgn + 8 + 16), 1u);
   // Within a 24-byte element the name offset is at 0, the index at 4, the system value at 8, the
   // register at 16, the mask at 20 and the read or write mask at 21. Further elements add 24 and
   // 48.
   EXPECT_EQ(b[isgn + 8 + 20], 0x3);
   EXPECT_EQ(U32(b, isgn + 8 + 24 + 16), 1u);
   EXPECT_EQ(U32(b, isgn + 8 + 48 + 16), 3u);
   const char *pool = reinterpret_cast<const char *>(b.data() + isgn);
   EXPECT_STREQ(pool + U32(b, isgn + 8), "SV_TessFactor");
   EXPECT_EQ(U32(b, isgn + 8 + 4), 0u);    // fixed index
   EXPECT_EQ(U32(b, isgn + 8 + 8), 11u);   // system value
   EXPECT_STREQ(pool + U32(b, isgn + 8 + 24), "SV_Position");
   EXPECT_EQ(U32(b, isgn + 8 + 24 + 8), 1u);
   EXPECT_STREQ(pool + U32(b, isgn + 8 + 48), "GENERIC");
   EXPECT_EQ(U32(b, isgn + 8 + 48 + 4), 5u);
   EXPECT_EQ(b[isgn + 8 + 48 + 21], 0x7);  // inputs: read mask = mask
   // The first name follows the elements directly.
   EXPECT_EQ(U32(b, isgn + 8), 8u + 3 * 24);

   // OSG5: stream first, sorted by stream; outputs write the mask's complement.
   size_t osg5 = ChunkAt(b, "OSG5") + 8;
   ASSERT_EQ(U32(b, osg5), 2u);
   // An OSG5 element is 28 bytes, because a stream word precedes the usual 24. The stream outranks
   // the register: the stream 0 entry in register 2 comes before the stream 1 entry in register 0.
   EXPECT_EQ(U32(b, osg5 + 8), 0u);             // stream 0 entry first
   EXPECT_EQ(U32(b, osg5 + 8 + 4 + 16), 2u);
   // Mask 0x3 has the four-bit complement 0xC. The offset is 4 for the stream word plus the usual
   // 21.
   EXPECT_EQ(b[osg5 + 8 + 4 + 21], 0xC);
   EXPECT_EQ(U32(b, osg5 + 8 + 28), 1u);        // stream 1
   EXPECT_STREQ(reinterpret_cast<const char *>(b.data() + osg5 + U32(b, osg5 + 8 + 28 + 4)), "COLOR");
   // The same at 4.1: 24-byte elements without the stream word.
   b = in.Write(41);
   size_t osgn = ChunkAt(b, "OSGN") + 8;
   // The stream still decides the order although it is not written at 4.1: register 2 of stream 0
   // stays ahead of register 0 of stream 1.
   EXPECT_EQ(U32(b, osgn + 8 + 16), 2u);
   EXPECT_EQ(U32(b, osgn + 8 + 24 + 16), 0u);
}

TEST(DXBCContainer, PixelNamesAndMasks)
{
   Inputs in(DXBC_PROGRAM_PIXEL);
   in.sig->numInputs = 1;
   in.sig->inputs[0] = {3, 0, 0x3, DXBCSignature_Pack(0, 0, 0)};
   in.sig->numOutputs = 3;
   in.sig->outputs[0] = {3, 2, 0xF, DXBCSignature_Pack(1, 2, 0)};
   // Depth and coverage use values at the top of the 32-bit range in place of an ordinary output
   // register. The checks below expect target, depth, coverage, the order given here, which a
   // plain ascending sort by these register values would not produce.
   in.sig->outputs[1] = {1, 0xFFFFFFFF, 0x1, DXBCSignature_Pack(4, 3, 0)};
   in.sig->outputs[2] = {3, 0xFFFFFFFE, 0x1, DXBCSignature_Pack(13, 0, 0)};
   const Bytes b = in.Write(40);
   const size_t isgn = ChunkAt(b, "ISGN") + 8;
   EXPECT_EQ(b[isgn + 8 + 20], 0xF);  // a pixel position input is written with all four
   // Only the mask is widened to 0xF; the read mask keeps the 0x3 that was passed in.
   EXPECT_EQ(b[isgn + 8 + 21], 0x3);
   const size_t osgn = ChunkAt(b, "OSGN") + 8;
   const char *base = reinterpret_cast<const char *>(b.data() + osgn);
   EXPECT_STREQ(base + U32(b, osgn + 8), "SV_Target");
   EXPECT_EQ(U32(b, osgn + 8 + 4), 2u);
   EXPECT_STREQ(base + U32(b, osgn + 8 + 24), "SV_Depth");
   EXPECT_STREQ(base + U32(b, osgn + 8 + 48), "SV_Coverage");
   EXPECT_EQ(U32(b, osgn + 8 + 48 + 4), 0u);

   Inputs ds(DXBC_PROGRAM_DOMAIN);
   ds.sig->numPatchConstants = 1;
   ds.sig->patchConstants[0] = {3, 0, 0x1, DXBCSignature_Pack(27, 0, 0)};
   const Bytes d = ds.Write(50);
   // The offset is 8 for the chunk header, 8 for count and element offset, and 21 for the read
   // mask byte. Neither the mask 0x1 nor its complement 0xE may appear there.
   EXPECT_EQ(d[ChunkAt(d, "PCSG") + 8 + 8 + 21], 0u);  // domain patch constants: no read mask
}

TEST(DXBCContainer, ClassInstances)
{
   Inputs in(DXBC_PROGRAM_PIXEL);
   in.interfaces->numClasses = 3;
   Bytes b = in.Write(50);
   size_t ifce = ChunkAt(b, "IFCE") + 8;
   EXPECT_EQ(U32(b, ifce + 4), 3u);
   EXPECT_EQ(U32(b, ifce + 8), 0u);
   EXPECT_EQ(U32(b, ifce + 12), 0u);  // no slot entries
   // Offsets in this chunk are counted from its data. The class records start after a 28-byte
   // header and take 12 bytes each, so three of them end at 28 + 36 = 64.
   EXPECT_EQ(U32(b, ifce + 20), 28u);
   EXPECT_EQ(U32(b, ifce + 24), 28u + 36);

   in.interfaces->numSlots = 2;
   in.interfaces->slots[0] = {0, 2, 0};
   in.interfaces->slots[1] = {2, 3, 0};
   b = in.Write(50);
   ifce = ChunkAt(b, "IFCE") + 8;
   // Two slot records of 16 bytes follow the class records: 64 + 32 = 96 for table16, and 96 + 8 =
   // 104 for table32.
   const uint32_t slots = 28 + 36, table16 = slots + 32, table32 = table16 + 8;
   EXPECT_EQ(U32(b, ifce + 12), 5u);
   EXPECT_EQ(U32(b, ifce + 16), table16);
   EXPECT_EQ(U32(b, ifce + slots + 16), 2u);
   // The second slot starts 4 bytes into table16 and 8 bytes into table32, which is two 16-bit and
   // two 32-bit entries along.
   EXPECT_EQ(U32(b, ifce + slots + 16 + 8), table16 + 4);
   EXPECT_EQ(U32(b, ifce + slots + 16 + 12), table32 + 8);
   EXPECT_EQ(U32(b, ifce + table32 + 8), 2u);
   // The record of class 2 is at 28 + 2 * 12, and its first word is the offset of the name.
   EXPECT_STREQ(reinterpret_cast<const char *>(b.data() + ifce + U32(b, ifce + 28 + 24)), "Class2");
}

TEST(DXBCContainer, RefusesVersionsAndShortBuffers)
{
   Inputs in;
   // 42 falls between the accepted 41 and 50, and 51 lies just above 50. These are refused with a
   // zero size in every build.
   for (uint32_t version : {0u, 42u, 51u}) {
      EXPECT_TRUE(in.Write(version).empty()) << version;
   }
   // A debug build stops on a short buffer instead, which ImpossibleInputsStop checks, so the zero
   // return can be tested only in the other builds.
   if (!QEL_BUILD_DEBUG) {
      // One byte less than the 92 that the empty vertex program needs. The 0xEE fill shows that a
      // refusal leaves the buffer untouched.
      Bytes out(91, 0xEE);
      EXPECT_EQ(DXBCSerialize_GenerateBytecode(&in.set, in.interfaces.get(), in.sig.get(), 40,
                                               out.data(), out.size(), false, false, false),
                0u);
      EXPECT_EQ(out, Bytes(91, 0xEE));
   }
}

// Unlike Inputs::Write, this leaves the buffer size to the caller, so that a buffer which is too
// small can be passed.
void WriteInto(Inputs *in, Bytes *out)
{
   DXBCSerialize_GenerateBytecode(&in->set, in->interfaces.get(), in->sig.get(), 40, out->data(),
                                  out->size(), false, false, false);
}

TEST(DXBCContainerDeathTest, ImpossibleInputsStop)
{
   // The threadsafe style starts the test binary anew for each death check instead of continuing
   // in a plain fork.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // The block runs in a child process, and the second argument is matched against what the child
   // prints to stderr. The VERIFY and NOT_REACHED stops are expected in every build, the ASSERT
   // below only in debug.
   EXPECT_DEATH(
      {
         Inputs in;
         in.sig->numInputs = 129;
         in.Write(40);
      },
      "VERIFY");
   EXPECT_DEATH(
      {
         Inputs in;
         in.interfaces->numClasses = 257;
         in.Write(50);
      },
      "VERIFY");
   EXPECT_DEATH(
      {
         Inputs in(DXBC_PROGRAM_PIXEL);
         in.sig->numOutputs = 1;
         in.sig->outputs[0].mask = 0xF;
         in.sig->outputs[0].semantic = 6;  // a primitive id is no pixel output
         in.Write(40);
      },
      "NOT_REACHED");
   if (QEL_BUILD_DEBUG) {
      EXPECT_DEATH(
         {
            Inputs in;
            Bytes out(91);
            WriteInto(&in, &out);
         },
         "ASSERT");
   }
}

// A vs_4_0 that passes its input to its output.
void PassThrough(Inputs *in)
{
   // Builds register 0 of the given type with all four components in the mask.
   auto reg = [](uint32_t type) {
      return DXBCEmit_WithMask(0xF, DXBCEmit_Index0(0, DXBCEmit_Operand(type)));
   };
   // The second argument selects the stream. The four instructions go to streams 0 to 3, and their
   // order in the finished program follows the stream number, not the order of these calls.
   DXBCEmit_EncodeInstruction(&in->set, 0, DXBCEmit_Instr(95, DXBCEmit_Dst(reg(SM4_OPERAND_INPUT))));
   SM4Instruction out = DXBCEmit_Instr(103, DXBCEmit_Dst(reg(SM4_OPERAND_OUTPUT)));
   DXBCEmit_SetSystemValue(&out, 1);
   DXBCEmit_EncodeInstruction(&in->set, 1, out);
   // The destination takes a write mask, while the source needs a swizzle; 0, 1, 2, 3 is the
   // identity xyzw.
   DXBCEmit_EncodeInstruction(
      &in->set, 2,
      DXBCEmit_Instr(54, DXBCEmit_Dst(reg(SM4_OPERAND_OUTPUT)),
                     DXBCEmit_Swizzle(0, 1, 2, 3, DXBCEmit_Index0(0, DXBCEmit_Operand(SM4_OPERAND_INPUT)))));
   DXBCEmit_EncodeInstruction(&in->set, 3, DXBCEmit_Instr(62));
   in->sig->numInputs = 1;
   in->sig->inputs[0] = {3, 0, 0xF, DXBCSignature_Pack(4, 0, 0)};
   in->sig->numOutputs = 1;
   // Semantic 0 is written as SV_Position with system value 1, which agrees with the value set on
   // the output declaration above.
   in->sig->outputs[0] = {3, 0, 0xF, DXBCSignature_Pack(0, 0, 0)};
}

TEST(DXBCContainer, ReadsBackAndItsProgramValidates)
{
   Inputs in;
   PassThrough(&in);
   const Bytes b = in.Write(40);
   ASSERT_FALSE(b.empty());
   // DXBC_WRITE_SEEDS=<dir> keeps the container as a fuzz seed
   // (lib/dxbc/fuzz/seeds).
   if (const char *seeds = std::getenv("DXBC_WRITE_SEEDS")) {
      std::ofstream(std::string(seeds) + "/pass-through.dxbc", std::ios::binary)
         .write(reinterpret_cast<const char *>(b.data()), b.size());
      // A hull program with classes and a feature flag brings in the PCSG, IFCE, SHEX and SFI0
      // chunks that the pass-through seed lacks.
      Inputs hull(DXBC_PROGRAM_HULL);
      hull.interfaces->numClasses = 2;
      hull.interfaces->numSlots = 1;
      hull.interfaces->slots[0] = {0, 2, 0};
      hull.set.featureFlags = 1;
      const Bytes h = hull.Write(50);
      std::ofstream(std::string(seeds) + "/hull-all-chunks.dxbc", std::ios::binary)
         .write(reinterpret_cast<const char *>(h.data()), h.size());
   }
   const auto shader = sm4test::ReadDxbc(b);
   ASSERT_TRUE(shader.has_value());
   // The validator takes its size in bytes, hence the factor 4 on the word count.
   EXPECT_TRUE(ShaderParse_ValidateSM4(SM4_PROGRAM_VERTEX, shader->stream.data(),
                                       shader->stream.size() * 4, 3));
   ASSERT_EQ(shader->stream.size(), 15u + 4 + 5 * 2);
   uint32_t size = 0;
   const uint8_t *chunk = DXBCSerialize_FindShaderChunk(b.data(), b.size(), &size);
   ASSERT_NE(chunk, nullptr);
   // Program bytes only, without the chunk's tag and size: 15 words, made of 2 header words, 3 and
   // 4 for the declarations, 5 for the move and 1 for the end. The stream from ReadDxbc holds 14
   // words more.
   EXPECT_EQ(size, 60u);
   // The chunk pointer leads into a byte buffer, so the program is copied into aligned words
   // before it is validated.
   std::vector<uint32_t> words(size / 4);
   std::memcpy(words.data(), chunk, size);
   EXPECT_TRUE(ShaderParse_ValidateSM4(SM4_PROGRAM_VERTEX, words.data(), size, 3));
}

TEST(DXBCContainer, FindShaderChunkRefusesMalformedContainers)
{
   Inputs in;
   PassThrough(&in);
   const Bytes good = in.Write(40);
   // The pass-through container has three chunks, so the first one starts behind the 32-byte
   // header and 12 bytes of offsets.
   const uint32_t firstChunk = 32 + 12;
   // Each row breaks one rule of a good container. The chunk size 0xFFFFFFF0 also tests overflow:
   // 44 + 8 + 0xFFFFFFF0 wraps to 36 in 32 bits and would look in range. A count of 2 hides the
   // program chunk because it is the last of the three.
   const struct {
      const char *name;
      // Edits a private copy of the good container, so damage does not carry over to the next row.
      std::function<void(Bytes *)> damage;
      int64_t size;  // -1: the container's own size
   } cases[] = {
      {"word 6 differs from the size", [](Bytes *) {}, 100},
      {"shorter than a header", [](Bytes *b) { b->resize(31); }, 31},
      {"bad magic", [](Bytes *b) { (*b)[0] = 'X'; }, -1},
      {"version word not 1", [](Bytes *b) { (*b)[20] = 2; }, -1},
      {"more than 1000 chunks", [](Bytes *b) { uint32_t n = 1001; std::memcpy(b->data() + 28, &n, 4); }, -1},
      {"offset table past the end",
       [](Bytes *b) { uint32_t n = 60; std::memcpy(b->data() + 28, &n, 4); }, -1},
      {"chunk header past the end",
       [](Bytes *b) { uint32_t at = static_cast<uint32_t>(b->size()) - 4; std::memcpy(b->data() + 32, &at, 4); }, -1},
      {"chunk data past the end",
       [=](Bytes *b) { uint32_t s = 0xFFFFFFF0; std::memcpy(b->data() + firstChunk + 4, &s, 4); }, -1},
      {"no program chunk", [](Bytes *b) { uint32_t n = 2; std::memcpy(b->data() + 28, &n, 4); }, -1},
   };
   for (const auto &c : cases) {
      Bytes b = good;
      c.damage(&b);
      Bytes exact(b);  // exact size, so that a read past it shows
      uint32_t size = 0;
      const uint32_t given = c.size < 0 ? static_cast<uint32_t>(exact.size()) : static_cast<uint32_t>(c.size);
      // The min keeps the size passed in within the real buffer. The first row passes 100 while
      // word 6 still holds the full size.
      EXPECT_EQ(DXBCSerialize_FindShaderChunk(exact.data(), std::min<uint32_t>(given, exact.size()), &size),
                nullptr)
         << c.name;
   }
}

TEST(DXBCContainerCorpus, StoredChecksumsAreRecomputed)
{
   const std::filesystem::path dir = dxbctest::CorpusDir() / "sm4";
   if (!std::filesystem::is_directory(dir)) {
      GTEST_SKIP() << "no shader corpus at " << dir;
   }
   std::set<uint32_t> remainders;
   uint32_t files = 0;
   bool saw5019 = false;
   for (const auto &entry : std::filesystem::directory_iterator(dir)) {
      const Bytes b = dxbctest::ReadFile(entry.path());
      // Must stop the test on a short file, since b.size() - 20 below would wrap around for fewer
      // than 20 bytes.
      ASSERT_GE(b.size(), 32u) << entry.path();
      uint32_t checksum[4];
      DXBCSerialize_Checksum(b.data() + 20, static_cast<uint32_t>(b.size() - 20), checksum);
      EXPECT_EQ(std::memcmp(b.data() + 4, checksum, 16), 0) << entry.path().filename();
      // The checksum works on 64-byte blocks, so the remainder decides how the tail is padded. The
      // set records which tail lengths the corpus really covers.
      remainders.insert((b.size() - 20) % 64);
      // This file supplies the odd remainder asked for below: 5019 - 20 = 4999 = 78 * 64 + 7.
      saw5019 |= b.size() == 5019;
      files++;
   }
   // An exact count, so a partly copied corpus fails instead of passing on fewer files. It has to
   // change along with the corpus.
   EXPECT_EQ(files, 1382u);
   EXPECT_TRUE(saw5019);
   // One final block below 56 remaining bytes, two from 56 on, and a
   // remainder that is no multiple of 4.
   for (uint32_t r : {0u, 52u, 56u, 60u, 7u}) {
      EXPECT_TRUE(remainders.count(r)) << r;
   }
}

// ---- debug flags -------------------------------------------------------------

class InTempDir : public ::testing::Test {
 protected:
   // Makes a fresh directory current, so that relative names such as dxbc-00000000.bin and cache/
   // land there. The process id and test name keep parallel runs apart, and remove_all clears what
   // an earlier run with the same name left behind.
   void SetUp() override
   {
      old_ = std::filesystem::current_path();
      dir_ = std::filesystem::temp_directory_path() /
             ("dxbc-test-" + std::to_string(getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
      std::filesystem::remove_all(dir_);
      std::filesystem::create_directories(dir_);
      std::filesystem::current_path(dir_);
   }
   void TearDown() override
   {
      // The old directory is restored first, so the process is not left standing in a directory
      // that is being removed.
      std::filesystem::current_path(old_);
      std::filesystem::remove_all(dir_);
   }
   std::filesystem::path old_, dir_;
};

using DXBCDebugFlags = InTempDir;

TEST_F(DXBCDebugFlags, VerboseListsDumpWritesAndRefusesSymlinks)
{
   if (!QEL_BUILD_DEBUG) {
      GTEST_SKIP() << "the debug flags act in the debug build only";
   }
   Inputs in;
   PassThrough(&in);
   {
      // Scoped so that this capture ends before the next one starts, and the dump messages are
      // counted separately.
      LogCapture capture;
      in.Write(40, true, true, false);
      EXPECT_EQ(capture.Count("DXBCSerialize_GenerateBytecode():"), 1u);
      EXPECT_EQ(capture.Count("mov o[0].xyzw, v[0].xyzw"), 1u);
   }
   LogCapture capture;
   const Bytes b = in.Write(40, false, false, true);
   // The dump must match the returned container byte for byte.
   EXPECT_EQ(dxbctest::ReadFile("dxbc-00000000.bin"), b);
   EXPECT_EQ(capture.Count("DXBCSerialize_GenerateBytecode: Writing dxbc-00000000.bin."), 1u);
   // The next number is a symlink: nothing is written through it.
   std::ofstream("target") << "keep";
   std::filesystem::create_symlink("target", "dxbc-00000001.bin");
   in.Write(40, false, false, true);
   std::ifstream t("target");
   std::string kept;
   t >> kept;
   EXPECT_EQ(kept, "keep");
}

TEST(DXBCDebugFlagsDeathTest, ValidateStopsOnABrokenProgram)
{
   if (!QEL_BUILD_DEBUG) {
      GTEST_SKIP() << "the debug flags act in the debug build only";
   }
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_DEATH(
      {
         Inputs in;
         PassThrough(&in);
         DXBCStreams_Push(&in.set, 3, 0x01000015u);  // an endif outside any if
         in.Write(40, false, true, false);
      },
      "VERIFY");
}

// ---- cache lookup ----------------------------------------------------------------

using DXBCCache = InTempDir;

TEST_F(DXBCCache, HitsMissesAndRefusals)
{
   // Not a complete container: the path and the lookup are exercised with any bytes, and only the
   // first four look like DXBC.
   const Bytes blob = {'D', 'X', 'B', 'C', 1, 2, 3};
   char path[kDXBCCachePathSize];
   ASSERT_TRUE(DXBCToDxilCached_MakePath(blob.data(), blob.size(), "cache/", path, sizeof(path)));
   // The file name is 16 characters plus the 3 of ".bc", so the whole path has 11 + 16 + 3 = 30
   // characters.
   EXPECT_EQ(std::string(path).size(), std::string("cache/dxbc/").size() + 16 + 3);
   // rfind with position 0 can match only at the start, which makes this a prefix test.
   EXPECT_EQ(std::string(path).rfind("cache/dxbc/", 0), 0u);
   EXPECT_EQ(std::string(path).substr(std::string(path).size() - 3), ".bc");

   void *contents = nullptr;
   uint32_t size = 0;
   // Neither the directory nor the file exists yet. A miss must return false and leave contents
   // null.
   EXPECT_FALSE(DXBCToDxilCached_Lookup(blob.data(), blob.size(), "cache/", &contents, &size));
   EXPECT_EQ(contents, nullptr);

   std::filesystem::create_directories("cache/dxbc");
   std::ofstream(path, std::ios::binary) << "cached bytes";
   ASSERT_TRUE(DXBCToDxilCached_Lookup(blob.data(), blob.size(), "cache/", &contents, &size));
   // The length comes from size; the contents are not assumed to be null-terminated.
   EXPECT_EQ(std::string(static_cast<char *>(contents), size), "cached bytes");
   // A hit hands the buffer over to the caller, who releases it with free.
   std::free(contents);
   // Reset so that the null check after the misses below can tell whether one of them stored a
   // pointer.
   contents = nullptr;

   // An empty file, a directory and a 4 GB sparse file are misses.
   std::filesystem::remove(path);
   std::ofstream(path).close();
   EXPECT_FALSE(DXBCToDxilCached_Lookup(blob.data(), blob.size(), "cache/", &contents, &size));
   std::filesystem::remove(path);
   std::filesystem::create_directory(path);
   EXPECT_FALSE(DXBCToDxilCached_Lookup(blob.data(), blob.size(), "cache/", &contents, &size));
   std::filesystem::remove(path);
   const int fd = open(path, O_WRONLY | O_CREAT, 0600);
   ASSERT_GE(fd, 0);
   // 1 << 32 is one more than a uint32_t size can hold, and its low 32 bits are 0. Extending with
   // ftruncate makes the file that long without writing its data.
   ASSERT_EQ(ftruncate(fd, off_t{1} << 32), 0);
   close(fd);
   EXPECT_FALSE(DXBCToDxilCached_Lookup(blob.data(), blob.size(), "cache/", &contents, &size));
   EXPECT_EQ(contents, nullptr);

   // A prefix that leaves no room for the name is refused, not cut.
   const std::string longPrefix(kDXBCCachePathSize - 24, 'p');
   EXPECT_FALSE(DXBCToDxilCached_MakePath(blob.data(), blob.size(), longPrefix.c_str(), path, sizeof(path)));
   EXPECT_FALSE(DXBCToDxilCached_Lookup(blob.data(), blob.size(), longPrefix.c_str(), &contents, &size));
   EXPECT_TRUE(DXBCToDxilCached_MakePath(blob.data(), blob.size(),
                                         std::string(kDXBCCachePathSize - 25, 'p').c_str(), path,
                                         sizeof(path)));
}

}  // namespace
