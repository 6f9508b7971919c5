// Parser tests: header, kinds, decorations, bounds, malformed input, and the
// renderer's parse-seed-rebuild pattern.
#include <gtest/gtest.h>
#include <spirv/unified1/spirv.hpp>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "hostops/shim/tests/spirvTestUtil.h"
#include "platform/qelbase/logCapture.h"

namespace {

using Inst = std::vector<uint32_t>;  // opcode, operands

// Packs a string the way SPIR-V stores literals: four bytes to a word, the first character in the
// lowest byte (on a little-endian host), ended by a zero byte.
std::vector<uint32_t> Str(const char *s)
{
   size_t len = std::strlen(s);
   // The extra word guarantees the terminator even when the length is a multiple of four: "main"
   // gives 4 / 4 + 1 = 2 words, the second all zero, and "TSN.001" gives 2 words whose last byte
   // is zero.
   std::vector<uint32_t> w(len / 4 + 1, 0);
   std::memcpy(w.data(), s, len);
   return w;
}

// Appends operands to an instruction. The first argument is taken by value, so a braced list can
// be passed and the caller's vector stays as it was.
Inst Cat(Inst a, const std::vector<uint32_t> &b)
{
   a.insert(a.end(), b.begin(), b.end());
   return a;
}

// Assembles a module from instructions written without their length. The header is always magic,
// version, generator 0x1234, bound 100 and schema 0, so a test that needs another bound must
// overwrite word 3. No order or validity is checked, which lets the tests write broken modules.
std::vector<uint32_t> Words(const std::vector<Inst> &insts, uint32_t version = 0x00010300)
{
   std::vector<uint32_t> w = {spv::MagicNumber, version, 0x1234, 100, 0};
   for (const Inst &i : insts) {
      // The first word of an instruction carries its word count, itself included, in the high half
      // and the opcode in the low half: {OpTypeVoid, 2} becomes 0x00020013, then 2. An instruction
      // must therefore hold at least its opcode.
      w.push_back(uint32_t(i.size()) << 16 | i[0]);
      w.insert(w.end(), i.begin() + 1, i.end());
   }
   return w;
}

// Number of live blocks in the parser's pool. Tests take it before a parse and compare it
// afterwards, so a block left behind by a failed Init or by Destroy shows up as a difference.
uint64_t ParsePoolBlocks()
{
   return QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DPARSE);
}

// Only version word 0x00010300 with the right magic is accepted; the other rows must be refused
// with exactly their own message.
TEST(SpirvParseHeader, VersionsAndMagic)
{
   struct Row {
      uint32_t magic, version;
      bool accepted;
      const char *log;
   };
   // The version word holds major, minor and a low byte, printed as three numbers: 0x00010301
   // reads as 1.3.1 and is refused although major and minor match.
   const Row rows[] = {
      {spv::MagicNumber, 0x00010000, false, "SPIRVParse: SPIRV version (1.0.0) not supported."},
      {spv::MagicNumber, 0x00010301, false, "SPIRVParse: SPIRV version (1.3.1) not supported."},
      {spv::MagicNumber, 0x00010500, false, "SPIRVParse: SPIRV version (1.5.0) not supported."},
      {spv::MagicNumber, 0x00020300, false, "SPIRVParse: SPIRV version (2.3.0) not supported."},
      {0x03022307, 0x00010300, false, "SPIRVParse: Invalid SPIRV magic number."},
      {spv::MagicNumber, 0x00010300, true, nullptr},
   };
   uint64_t blocks = ParsePoolBlocks();
   for (const Row &r : rows) {
      // Declared inside the loop so that the counts below cover one parse and not the rows before
      // it.
      LogCapture capture;
      std::vector<uint32_t> w = {r.magic, r.version, 7, 42, 0};
      SPIRVParseContext p;
      EXPECT_EQ(SPIRVParse_Init(&p, w.data(), uint32_t(w.size())), r.accepted) << r.version;
      // Success must be silent and a refusal must log a single line, whatever its text.
      EXPECT_EQ(capture.Count("SPIRVParse:"), r.accepted ? 0u : 1u);
      if (r.log) {
         EXPECT_EQ(capture.Count(r.log), 1u) << r.log;
      } else {
         EXPECT_EQ(p.bound, 42u);
         EXPECT_EQ(p.versionMajor, 1);
         EXPECT_EQ(p.versionMinor, 3);
         // The second read starts again from the first word.
         uint32_t version = 0, generator = 0;
         p.cursor = nullptr;
         EXPECT_TRUE(SPIRVParse_ReadHeader(&p, &version, &generator));
         EXPECT_EQ(version, 0x00010300u);
         EXPECT_EQ(generator, 7u);
         // The header is five words long and this module has nothing else, so the cursor ends just
         // past the data with no words left. The cursor points into the caller's vector, which
         // must therefore outlive the context.
         EXPECT_EQ(p.cursor, w.data() + 5);
         EXPECT_EQ(p.wordsLeft, 0u);
      }
      // Runs for refused rows too, so Destroy has to cope with a context whose Init returned
      // false.
      SPIRVParse_Destroy(&p);
      EXPECT_EQ(ParsePoolBlocks(), blocks);
   }
}

TEST(SpirvParseMalformed, RefusedWithOneLineAndNothingKept)
{
   struct Row {
      const char *name;
      std::vector<uint32_t> words;
   };
   // The smallest well-formed module here. It is the base for the past-the-end row and is parsed
   // at the end of the test, to show that the edit and not the base causes the refusal.
   std::vector<uint32_t> ok = Words({{spv::OpCapability, spv::CapabilityShader}});
   std::vector<uint32_t> pastEnd = ok;
   // Word 5 is the first one after the header. The instruction really has two words; claiming
   // three makes it reach one word past the end of the module.
   pastEnd[5] = (3u << 16) | spv::OpCapability;
   std::vector<uint32_t> zero = Words({{spv::OpTypeVoid, 2}});
   // A trailing zero word reads as an instruction of length 0, on which a walk that steps by the
   // word count would never move forward.
   zero.push_back(0);
   Inst noZero = {spv::OpExtInstImport, 1, 0x2E4E5354, 0x31303030};  // "TSN.0001" unterminated
   // Each row breaks one rule: a header under five words, a word count that is zero or too long,
   // missing operands, a string without its zero byte, or a vector whose component is not a known
   // scalar or whose size is 5. The private decoration row imports its set first, because
   // otherwise id 1 would not be recognised as the private set; it then gives a target but no
   // location value.
   const Row rows[] = {
      {"no words", {}},
      {"four words", {spv::MagicNumber, 0x00010300, 0, 10}},
      {"word count 0", zero},
      {"past the end", pastEnd},
      {"short OpTypeInt", Words({{spv::OpTypeInt, 2, 32}})},
      {"short OpTypeImage", Words({{spv::OpTypeFloat, 2, 32}, {spv::OpTypeImage, 3, 2, 1, 0, 0, 0, 1}})},
      {"short OpConstant", Words({{spv::OpTypeInt, 2, 32, 0}, {spv::OpConstant, 2, 3}})},
      {"short OpVariable", Words({{spv::OpVariable, 2, 3}})},
      {"short OpDecorate", Words({{spv::OpDecorate, 5}})},
      {"Location without value", Words({{spv::OpDecorate, 5, spv::DecorationLocation}})},
      {"Binding without value", Words({{spv::OpDecorate, 5, spv::DecorationBinding}})},
      {"unterminated import name", Words({noZero})},
      {"unterminated entry name",
       Words({{spv::OpEntryPoint, spv::ExecutionModelFragment, 4, 0x6E69616D, 0x6E69616D}})},
      {"vector of a struct", Words({{spv::OpTypeStruct, 2}, {spv::OpTypeVector, 3, 2, 4}})},
      {"vector of an unknown id", Words({{spv::OpTypeVector, 3, 77, 4}})},
      {"vector of void", Words({{spv::OpTypeVoid, 2}, {spv::OpTypeVector, 3, 2, 2}})},
      {"vector of a vector",
       Words({{spv::OpTypeFloat, 2, 32}, {spv::OpTypeVector, 3, 2, 2}, {spv::OpTypeVector, 4, 3, 2}})},
      {"vector of 5", Words({{spv::OpTypeFloat, 2, 32}, {spv::OpTypeVector, 3, 2, 5}})},
      {"short private decoration",
       Words({Cat({spv::OpExtInstImport, 1}, Str("TSN.001")), {spv::OpExtInst, 2, 3, 1, SPIRV_PRIVATE_LOCATION, 9}})},
   };
   uint64_t blocks = ParsePoolBlocks();
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      LogCapture capture;
      SPIRVParseContext p;
      // An exact heap copy, so that ASan sees any read past the words.
      std::vector<uint32_t> exact(r.words);
      SpirvTest_WriteSeed((std::string("malformed-") + r.name).c_str(), r.words);
      // The row without words passes a real null pointer with a count of 0, as data() of an empty
      // vector need not be null.
      EXPECT_FALSE(SPIRVParse_Init(&p, exact.empty() ? nullptr : exact.data(), uint32_t(exact.size())));
      EXPECT_EQ(capture.Count("SPIRVParse:"), 1u);
      // These checks and the pool count come before Destroy, so Init itself must have released
      // everything it allocated and cleared its pointers.
      EXPECT_EQ(p.ids, nullptr);
      EXPECT_EQ(p.interfaceIds, nullptr);
      EXPECT_EQ(p.arrayConstantWords, nullptr);
      EXPECT_EQ(ParsePoolBlocks(), blocks);
      SPIRVParse_Destroy(&p);  // harmless after a failure
   }
   SPIRVParseContext p;
   ASSERT_TRUE(SPIRVParse_Init(&p, ok.data(), uint32_t(ok.size())));
   SPIRVParse_Destroy(&p);
}

// The module made by BuildKinds together with the ids the tests ask about. The emit context stays
// alive after the words are finished, because tests call it again to find the ids of constants;
// whoever calls BuildKinds must end with SPIRVEmit_Destroy on ctx.
struct Built {
   SPIRVEmitContext ctx;
   std::vector<uint32_t> words;
   uint32_t i64s, i16, f16, pImgU, pImgF, pImgI, pImgV, sampler, pSampler, fn1;
   uint32_t arr, structArr, structScalar, arr2d, big, max, arrConst1, arrConst2, privVar;
   uint32_t imageIndex;
   SPIRVConstantBuffer cb;
   std::vector<uint32_t> second;
};

// Builds one module that holds at least one of each kind of type, pointer, constant and variable
// that the tests look up. Everything must be declared between SpirvTest_BeginModule and
// SpirvTest_EndModule, since the words are taken at the end.
void BuildKinds(Built *b)
{
   SPIRVEmitContext *c = &b->ctx;
   SpirvFrameOptions o;
   o.declare64 = true;
   // SPIR-V requires these capabilities for the 16-bit integer and float types declared below, and
   // the fixture asserts that the finished module passes SpirvTest_Check.
   o.capabilities = {spv::CapabilityInt16, spv::CapabilityFloat16};
   SpirvTest_BeginModule(c, o);
   constexpr uint32_t t = SPIRV_SECTION_BASE_TYPES, g = SPIRV_SECTION_GLOBALS;
   // A signed 64-bit integer next to the unsigned one of the base types gives the parser two types
   // of the same kind, 16. The 16-bit types below do the same for kinds 4 and 0.
   b->i64s = SPIRVEmit_NewId(c);
   SPIRVEmit_Op3(c, t, spv::OpTypeInt, b->i64s, 64, 1);
   b->i16 = SPIRVEmit_NewId(c);
   SPIRVEmit_Op3(c, t, spv::OpTypeInt, b->i16, 16, 1);
   b->f16 = SPIRVEmit_NewId(c);
   SPIRVEmit_Op2(c, t, spv::OpTypeFloat, b->f16, 16);
   // Pairs each output field of Built with the type its pointer points to, so that one loop can
   // declare the four pointers of storage class Image.
   struct {
      uint32_t *id;
      uint32_t pointee;
   } texel[] = {{&b->pImgU, c->typeIds[SPIRV_CLASS_UINT]},
                {&b->pImgF, c->typeIds[SPIRV_CLASS_FLOAT]},
                {&b->pImgI, c->typeIds[SPIRV_CLASS_INT]},
                {&b->pImgV, c->typeIds[SPIRV_CLASS_FLOAT4]}};
   for (auto &p : texel) {
      *p.id = SPIRVEmit_NewId(c);
      SPIRVEmit_Op3(c, g, spv::OpTypePointer, *p.id, spv::StorageClassImage, p.pointee);
   }
   b->imageIndex = SPIRVEmit_DeclareImageType(c, spv::Dim2D, spv::ImageFormatUnknown, true, SPIRV_CLASS_INT, false, true);
   b->sampler = SPIRVEmit_NewId(c);
   SPIRVEmit_Op1(c, g, spv::OpTypeSampler, b->sampler);
   b->pSampler = SPIRVEmit_NewId(c);
   SPIRVEmit_Op3(c, g, spv::OpTypePointer, b->pSampler, spv::StorageClassUniformConstant, b->sampler);
   b->fn1 = SPIRVEmit_NewId(c);
   // Takes one int and returns float4. The parser packs both kinds into info: 3 for float4 in the
   // low six bits and 4 for int above them, 3 + 256 = 259.
   SPIRVEmit_Op3(c, g, spv::OpTypeFunction, b->fn1, c->typeIds[SPIRV_CLASS_FLOAT4], c->typeIds[SPIRV_CLASS_INT]);
   b->arr = SPIRVEmit_ArrayType(c, c->typeIds[SPIRV_CLASS_FLOAT4], 16, 4, 0, spv::StorageClassUniform);
   // The two structs have the same members in opposite order. The parser describes a struct by its
   // first member, so only the one that starts with the array is linked to the array's id.
   const uint32_t members[2] = {b->arr, c->typeIds[SPIRV_CLASS_FLOAT]};
   b->structArr = SPIRVEmit_TypeStruct(c, g, 2, members);
   const uint32_t members2[2] = {c->typeIds[SPIRV_CLASS_FLOAT], b->arr};
   b->structScalar = SPIRVEmit_TypeStruct(c, g, 2, members2);
   // Stride 0 with lengths 5 and 7: the packed info has 5 from bit 6 and 7 from bit 19, and no
   // stride is recorded for the type.
   b->arr2d = SPIRVEmit_ArrayTypeRecord(c, c->typeIds[SPIRV_CLASS_FLOAT], 0, 5, 7, spv::StorageClassPrivate)->arrayTypeId;
   // A length has 13 bits in the packed info, from bit 6 up to bit 18. 9000 does not fit and is
   // expected as 0, while 8191, which is 2^13 - 1, is the largest that is kept.
   b->big = SPIRVEmit_ArrayTypeRecord(c, c->typeIds[SPIRV_CLASS_FLOAT], 0, 9000, 0, spv::StorageClassPrivate)->arrayTypeId;
   b->max = SPIRVEmit_ArrayTypeRecord(c, c->typeIds[SPIRV_CLASS_FLOAT], 0, 8191, 0, spv::StorageClassPrivate)->arrayTypeId;
   // Two array constants of different length, 2 and 3. The parser keeps the constituents of the
   // last one only, and the lengths make it plain which one it kept.
   const uint32_t first[2] = {SPIRVEmit_ConstantFloat4(c, 1, 2, 3, 4), SPIRVEmit_ConstantZero(c, SPIRV_CLASS_FLOAT4)};
   b->arrConst1 = SPIRVEmit_ConstantArray(c, c->typeIds[SPIRV_CLASS_FLOAT4], spv::StorageClassPrivate, 2, first);
   b->second = {SPIRVEmit_ConstantOne(c, SPIRV_CLASS_FLOAT4), first[0], first[1]};
   b->arrConst2 = SPIRVEmit_ConstantArray(c, c->typeIds[SPIRV_CLASS_FLOAT4], spv::StorageClassPrivate, 3, b->second.data());
   // 0.0 and 1.0 as doubles have the same low word, 0, and differ only in the high word, so they
   // can be told apart only if both words are kept.
   SPIRVEmit_ConstantDouble(c, 0.0);
   SPIRVEmit_ConstantDouble(c, 1.0);
   SPIRVEmit_ConstantUint64(c, 0x123456789ull);
   uint32_t ptrF4 = SPIRVEmit_NewId(c);
   SPIRVEmit_Op3(c, g, spv::OpTypePointer, ptrF4, spv::StorageClassPrivate, c->typeIds[SPIRV_CLASS_FLOAT4]);
   b->privVar = SPIRVEmit_NewId(c);
   // OpVariable puts the result type before the result id, unlike OpTypePointer, where the result
   // id comes first.
   SPIRVEmit_Op3(c, g, spv::OpVariable, ptrF4, b->privVar, spv::StorageClassPrivate);
   // The last two arguments reach the module as descriptor set 2 and binding 7, which the bindings
   // check reads back.
   SPIRVEmit_DeclareConstantBuffer(c, &b->cb, "cb", SPIRV_CLASS_FLOAT4, 0, 0, 8, 2, 7);
   b->words = SpirvTest_EndModule(c);
}

// Builds and parses the module afresh for each test, so a test may change records, as the map walk
// does, without affecting the next. The context points into b.words, so those words must not
// change while p is in use.
class SpirvParseBuilt : public ::testing::Test {
protected:
   void SetUp() override
   {
      BuildKinds(&b);
      ASSERT_EQ(SpirvTest_Check(&b.ctx, b.words, "parse-kinds"), "");
      ASSERT_TRUE(SPIRVParse_Init(&p, b.words.data(), uint32_t(b.words.size())));
   }
   void TearDown() override
   {
      SPIRVParse_Destroy(&p);
      SPIRVEmit_Destroy(&b.ctx);
   }
   const SPIRVParseIdRecord &Rec(uint32_t id)
   {
      SPIRVParseLookup l = SPIRVParse_LookupId(&p, id);
      // Values that no expected row contains. A failed lookup then shows as a readable mismatch
      // instead of a null dereference.
      static const SPIRVParseIdRecord none = {999, 999, 999};
      return l.record ? *l.record : none;
   }
   Built b;
   SPIRVParseContext p;
};

// Pins the numeric kinds and the packed info and extra words, so a change to the numbering or to a
// bit position fails here. Many kinds are written as plain numbers for that reason.
TEST_F(SpirvParseBuilt, KindsOfTypesPointersAndVariables)
{
   const SPIRVImageTypeRecord &img = b.ctx.imageTypes[b.imageIndex];
   struct Row {
      const char *name;
      uint32_t id, kind, info, extra;
   };
   // What info and extra hold depends on the kind. For pointers and variables they are the
   // pointee's id and the storage class; for a struct, the id of a leading array and the kind of
   // the first member; for arrays, function types and images, info is a packed word. The image row
   // gives 4 + 64 + 1024 + 2048 + 8192 = 11332. Texel pointers to uint and to float4 share kind
   // 38, while float has 36 and int 37.
   const Row rows[] = {
      {"int64 signed", b.i64s, 16, 0, 0},
      {"uint64", b.ctx.typeIds[SPIRV_CLASS_UINT64], 16, 0, 0},
      {"int16", b.i16, 4, 0, 0},
      {"float16", b.f16, 0, 0, 0},
      {"double", b.ctx.typeIds[SPIRV_CLASS_DOUBLE], 12, 0, 0},
      {"void", b.ctx.voidTypeId, SPIRV_KIND_VOID, 0, 0},
      {"image pointer to uint", b.pImgU, 38, b.ctx.typeIds[SPIRV_CLASS_UINT], spv::StorageClassImage},
      {"image pointer to float", b.pImgF, 36, b.ctx.typeIds[SPIRV_CLASS_FLOAT], spv::StorageClassImage},
      {"image pointer to int", b.pImgI, 37, b.ctx.typeIds[SPIRV_CLASS_INT], spv::StorageClassImage},
      {"image pointer to float4", b.pImgV, 38, b.ctx.typeIds[SPIRV_CLASS_FLOAT4], spv::StorageClassImage},
      {"image", img.imageTypeId, SPIRV_KIND_IMAGE,
       4u | (spv::Dim2D << 6) | (2u << 9) | (1u << 11) | (0u << 12) | (1u << 13) | (0u << 15), 0},
      {"image pointer", img.imagePointerId, 33, img.imageTypeId, spv::StorageClassUniformConstant},
      {"sampled image", img.sampledImageTypeId, 31, img.imageTypeId, 0},
      {"sampled image pointer", img.sampledImagePointerId, 35, img.sampledImageTypeId, spv::StorageClassUniformConstant},
      {"sampler", b.sampler, 30, 0, 0},
      {"sampler pointer", b.pSampler, 34, b.sampler, spv::StorageClassUniformConstant},
      {"function type", b.fn1, 40, 3u | (4u << 6), 0},
      {"struct, array first", b.structArr, 26, b.arr, 27},
      {"struct, scalar first", b.structScalar, 26, 0, 0},
      {"array", b.arr, 27, 3u | (4u << 6), 0},
      {"2-D array", b.arr2d, 27, 0u | (5u << 6) | (7u << 19), 0},
      {"array of 9000", b.big, 27, 0, 0},
      {"array of 8191", b.max, 27, 8191u << 6, 0},
      {"array constant", b.arrConst2, 28, 0, 0},
      {"private variable", b.privVar, 39, b.ctx.typeIds[SPIRV_CLASS_FLOAT4], spv::StorageClassPrivate},
      {"constant buffer variable", b.cb.variableId, 39, b.cb.structTypeId, spv::StorageClassUniform},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      const SPIRVParseIdRecord &rec = Rec(r.id);
      EXPECT_EQ(rec.kind, r.kind);
      // The info of an array constant is not compared here; the next test checks what it leads to,
      // the stride of its array type.
      if (r.kind != 28) {
         EXPECT_EQ(rec.info, r.info);
      }
      EXPECT_EQ(rec.extra, r.extra);
   }
}

// Follows the second half of a lookup, the related pointer, whose meaning depends on the kind of
// the record: another record, a stride or a constant.
TEST_F(SpirvParseBuilt, RelatedRecordsConstantsBindingsAndArrays)
{
   // A struct whose first member is an array relates to the array's record.
   SPIRVParseLookup s = SPIRVParse_LookupId(&p, b.structArr);
   ASSERT_NE(s.related.type, nullptr);
   // Compares addresses, not contents: the related pointer leads to the array's own record and not
   // to a copy.
   EXPECT_EQ(s.related.type, SPIRVParse_LookupId(&p, b.arr).record);
   EXPECT_EQ(SPIRVParse_LookupId(&p, b.structScalar).related.any, nullptr);
   // Array types relate to their stride.
   SPIRVParseLookup a = SPIRVParse_LookupId(&p, b.arr);
   ASSERT_NE(a.related.arrayStride, nullptr);
   EXPECT_EQ(*a.related.arrayStride, 16u);
   // This array was declared with stride 0, so there is no stride to relate to and the pointer is
   // null.
   EXPECT_EQ(SPIRVParse_LookupId(&p, b.arr2d).related.any, nullptr);
   SPIRVParseLookup ac = SPIRVParse_LookupId(&p, b.arrConst2);
   ASSERT_NE(ac.related.arrayStride, nullptr);
   EXPECT_EQ(*ac.related.arrayStride, 16u);
   // The second array constant replaced the first.
   ASSERT_EQ(p.arrayConstantCount, 3u);
   // Order matters as well as count: the words are the constituent ids as the constant lists them,
   // starting with the one that the first constant lacks.
   EXPECT_EQ(std::vector<uint32_t>(p.arrayConstantWords, p.arrayConstantWords + 3), b.second);
   // Pointers and variables relate to the pointee's record.
   SPIRVParseLookup v = SPIRVParse_LookupId(&p, b.privVar);
   ASSERT_NE(v.related.type, nullptr);
   EXPECT_EQ(v.related.type->kind, uint32_t(SPIRV_CLASS_FLOAT4));
   // Constants, with 64-bit high words kept.
   SPIRVParseLookup f4 = SPIRVParse_LookupId(&p, SPIRVEmit_ConstantFloat4(&b.ctx, 1, 2, 3, 4));
   ASSERT_EQ(f4.record->kind, uint32_t(SPIRV_KIND_CONSTANT));
   ASSERT_NE(f4.related.constant, nullptr);
   EXPECT_EQ(f4.related.constant->kind, SPIRV_CLASS_FLOAT4);
   EXPECT_EQ(f4.related.constant->value[3], FloatBits(4));
   SPIRVParseLookup one = SPIRVParse_LookupId(&p, SPIRVEmit_ConstantDouble(&b.ctx, 1.0));
   ASSERT_NE(one.related.constant, nullptr);
   EXPECT_EQ(one.related.constant->kind, SPIRV_CLASS_DOUBLE);
   EXPECT_EQ(one.related.constant->value[0], 0u);
   // 1.0 is 0x3FF0000000000000: the low word comes first in value[0] and the high word in
   // value[1]. The 64-bit integer 0x123456789 splits the same way into 0x23456789 and 1.
   EXPECT_EQ(one.related.constant->value[1], 0x3FF00000u);
   SPIRVParseLookup u64 = SPIRVParse_LookupId(&p, SPIRVEmit_ConstantUint64(&b.ctx, 0x123456789ull));
   ASSERT_NE(u64.related.constant, nullptr);
   EXPECT_EQ(u64.related.constant->value[0], 0x23456789u);
   EXPECT_EQ(u64.related.constant->value[1], 1u);
   // Bindings.
   const SPIRVParseBinding *bind =
      static_cast<const SPIRVParseBinding *>(HashMap_Get(p.bindings, &b.cb.variableId));
   ASSERT_NE(bind, nullptr);
   EXPECT_EQ(bind->descriptorSet, 2);
   EXPECT_EQ(bind->binding, 7);
   // Walking a map sees every record once, and callers may change them.
   struct Walk {
      uint32_t count = 0, types = 0;
   } walk;
   HashMap_Iterate(p.ids,
      [](void *, void *value, void *data) {
         auto *w = static_cast<Walk *>(data);
         auto *rec = static_cast<SPIRVParseIdRecord *>(value);
         w->count++;
         // Kinds below SPIRV_CLASS_COUNT are the value types that share their numbers with the
         // emitter's classes; the comparison adds 1 for those and 0 for the rest.
         w->types += rec->kind < SPIRV_CLASS_COUNT;
         if (rec->kind == SPIRV_KIND_SAMPLER) {
            // Writes through the pointer the walk hands out. The lookup after the walk must see
            // 77, which shows that the walk gives the stored record and not a copy.
            rec->extra = 77;
         }
      },
      false, &walk);
   EXPECT_EQ(walk.count, HashMap_Count(p.ids));
   EXPECT_GT(walk.types, 20u);
   EXPECT_EQ(Rec(b.sampler).extra, 77u);
}

// Each kind of lookup reports its first miss and then stays quiet. The second misses use a
// different id, so the limit is on the kind of lookup and not on the id.
TEST_F(SpirvParseBuilt, FailedLookupsLogOnceEach)
{
   LogCapture capture;
   EXPECT_EQ(SPIRVParse_LookupId(&p, 123456).record, nullptr);
   EXPECT_EQ(SPIRVParse_LookupId(&p, 123457).record, nullptr);
   EXPECT_EQ(SPIRVParse_LookupDecoration(&p, 123456), nullptr);
   EXPECT_EQ(SPIRVParse_LookupDecoration(&p, 123457), nullptr);
   EXPECT_EQ(capture.Count("SPIRVParse: ID lookup failed for id = 123456."), 1u);
   EXPECT_EQ(capture.Count("SPIRVParse: Decoration lookup failed for id=123456."), 1u);
   EXPECT_EQ(capture.Count("SPIRVParse:"), 2u);
}

TEST_F(SpirvParseBuilt, RendererPatternReusesTheModulesIds)
{
   // Parse, then rebuild on a context that continues the module's numbering.
   SPIRVEmitContext r;
   SPIRVEmit_Init(&r, false);
   // Every id of a valid module lies below its bound, so numbering from there cannot collide with
   // an id already in use.
   r.nextId = p.bound;
   struct Seed {
      SPIRVParseContext *p;
      SPIRVEmitContext *r;
   } seed = {&p, &r};
   HashMap_Iterate(p.ids,
      [](void *key, void *value, void *data) {
         auto *s = static_cast<Seed *>(data);
         auto *rec = static_cast<SPIRVParseIdRecord *>(value);
         uint32_t id;
         std::memcpy(&id, key, 4);
         // Some classes have two types in this module (int64 and uint64 are
         // both 16, int16 is 4, float16 is 0): keep the first declared.
         uint32_t &slot = s->r->typeIds[rec->kind < SPIRV_CLASS_COUNT ? rec->kind : 0];
         // The walk follows the map's order and not the order of declaration, so the lowest id has
         // to be chosen explicitly: of the two types of kind 16 the smaller id wins, whichever is
         // visited first.
         if (rec->kind < SPIRV_CLASS_COUNT && (slot == 0 || id < slot)) {
            slot = id;
         }
      },
      false, &seed);
   HashMap_Iterate(p.constants,
      [](void *key, void *value, void *data) {
         auto *s = static_cast<Seed *>(data);
         auto *c = static_cast<SPIRVParseConstant *>(value);
         uint32_t id;
         std::memcpy(&id, key, 4);
         // Tells the new context that this value already exists under this id, so a later request
         // for the same constant returns it instead of emitting another.
         SPIRVEmit_SeedConstant(s->r, c->kind, c->value, id);
      },
      false, &seed);
   // SPIRVEmit_DeclareBaseTypes adds a record to the map for each type it has to declare, so an
   // unchanged count means that it found all of them in the seeded slots.
   uint32_t idsBefore = HashMap_Count(p.ids);
   SPIRVEmit_DeclareBaseTypes(&r, true, p.ids);
   EXPECT_EQ(HashMap_Count(p.ids), idsBefore) << "every base type already existed";
   for (uint32_t c = 0; c < SPIRV_CLASS_COUNT; c++) {
      // A zero slot means that the class has no type in this context, and id 0 must not be looked
      // up.
      if (r.typeIds[c] != 0) {
         EXPECT_EQ(SPIRVParse_LookupId(&p, r.typeIds[c]).record->kind, c);
      }
   }
   EXPECT_EQ(r.typeIds[SPIRV_CLASS_FLOAT4], b.ctx.typeIds[SPIRV_CLASS_FLOAT4]);
   EXPECT_EQ(r.nextId, p.bound) << "no new ids for existing types";

   EXPECT_EQ(SPIRVEmit_ConstantFloat4(&r, 1, 2, 3, 4), SPIRVEmit_ConstantFloat4(&b.ctx, 1, 2, 3, 4));
   uint32_t d0 = SPIRVEmit_ConstantDouble(&r, 0.0), d1 = SPIRVEmit_ConstantDouble(&r, 1.0);
   EXPECT_EQ(d0, SPIRVEmit_ConstantDouble(&b.ctx, 0.0));
   EXPECT_EQ(d1, SPIRVEmit_ConstantDouble(&b.ctx, 1.0));
   // Both doubles have a low word of 0. Had the parser or the seeding dropped the high word, the
   // two would have ended up under one id.
   EXPECT_NE(d0, d1);
   EXPECT_EQ(SPIRVEmit_ConstantInt(&r, 8), SPIRVEmit_ConstantInt(&b.ctx, 8));
   EXPECT_EQ(r.nextId, p.bound);
   // 123.5 is not in the parsed module, so it must get an id from the new range, at or past the
   // bound.
   EXPECT_GE(SPIRVEmit_ConstantFloat(&r, 123.5f), p.bound) << "a new constant gets a new id";
   SPIRVEmit_Destroy(&r);
}

// The opposite of the case above: the module holds only float, so almost every base type has to be
// declared and entered in the parser's map.
TEST(SpirvParseDeclare, NewBaseTypesAreRecordedInTheMap)
{
   SPIRVParseContext p;
   std::vector<uint32_t> w = Words({{spv::OpTypeFloat, 2, 32}});
   ASSERT_TRUE(SPIRVParse_Init(&p, w.data(), uint32_t(w.size())));
   SPIRVEmitContext r;
   SPIRVEmit_Init(&r, false);
   // Has to lie above both ids set by hand below, 2 and 9, or a new type could take one of them.
   r.nextId = 10;
   r.typeIds[SPIRV_CLASS_FLOAT] = 2;
   r.typeIds[SPIRV_CLASS_DOUBLE] = 9;  // a reserved id: declared with the flag
   SPIRVEmit_DeclareBaseTypes(&r, true, p.ids);
   EXPECT_EQ(r.typeIds[SPIRV_CLASS_FLOAT], 2u);
   EXPECT_EQ(r.typeIds[SPIRV_CLASS_UINT64], 0u) << "never taken here";
   for (uint32_t c = 0; c < SPIRV_CLASS_COUNT; c++) {
      bool declared = r.typeIds[c] != 0;
      // Classes 16 to 19 keep a zero slot, the unsigned 64-bit integer at 16 among them. The rest
      // end up with an id: a new one, the float taken from the module, or the reserved one for
      // double.
      EXPECT_EQ(declared, c < 16 || c >= 20) << c;
      if (declared) {
         SPIRVParseLookup l = SPIRVParse_LookupId(&p, r.typeIds[c]);
         ASSERT_NE(l.record, nullptr) << c;
         EXPECT_EQ(l.record->kind, c);
      }
   }
   SPIRVEmit_Destroy(&r);
   SPIRVParse_Destroy(&p);
}

// Checks how several decorations of one id merge into a single record, and which extended
// instructions count as private decorations.
TEST(SpirvParseDecorations, InterfaceAndPrivateDecorations)
{
   Inst privateImport = Cat({spv::OpExtInstImport, 1}, Str("TSN.001"));
   // Imported before the private set and under id 30, so the parser has to pick the set by its
   // name and not by its position.
   Inst otherImport = Cat({spv::OpExtInstImport, 30}, Str("GLSL.std.450"));
   // An OpExtInst lists result type, result id, set id, instruction number, and then the decorated
   // id with its value. The decorated id is therefore element 5 of such an entry, which the two
   // null checks below use.
   const std::vector<Inst> insts = {
      otherImport,
      privateImport,
      {spv::OpDecorate, 10, spv::DecorationLocation, 3},
      {spv::OpDecorate, 10, spv::DecorationFlat},
      {spv::OpDecorate, 11, spv::DecorationBuiltIn, spv::BuiltInFragCoord},
      {spv::OpDecorate, 11, spv::DecorationSample},
      {spv::OpDecorate, 12, spv::DecorationComponent, 2},
      {spv::OpDecorate, 12, spv::DecorationStream, 3},
      {spv::OpDecorate, 12, spv::DecorationNoPerspective},
      {spv::OpDecorate, 12, spv::DecorationCentroid},
      {spv::OpDecorate, 13, spv::DecorationPatch},
      {spv::OpDecorate, 14, spv::DecorationCoherent},
      {spv::OpDecorate, 15, spv::DecorationIndex, 1},
      {spv::OpDecorate, 16, spv::DecorationXfbBuffer, 2},
      {spv::OpDecorate, 16, spv::DecorationXfbStride, 32},
      {spv::OpDecorate, 17, spv::DecorationOffset, 16},
      {spv::OpDecorate, 18, spv::DecorationRelaxedPrecision},
      {spv::OpDecorate, 19, spv::DecorationBinding, 5},
      {spv::OpDecorate, 19, spv::DecorationDescriptorSet, 1},
      {spv::OpDecorate, 20, spv::DecorationArrayStride, 48},
      {spv::OpExtInst, 2, 40, 1, SPIRV_PRIVATE_LOCATION, 21, 9},
      {spv::OpExtInst, 2, 41, 1, SPIRV_PRIVATE_COMPONENT, 21, 6},
      {spv::OpExtInst, 2, 42, 1, SPIRV_PRIVATE_NO_LOCATION, 22},
      {spv::OpExtInst, 2, 43, 30, SPIRV_PRIVATE_LOCATION, 23, 4},  // another set
      {spv::OpExtInst, 2, 44, 1, 7, 24, 4},                        // another instruction
   };
   std::vector<uint32_t> w = Words(insts);
   SpirvTest_WriteSeed("parse-decorations", w);
   SPIRVParseContext p;
   ASSERT_TRUE(SPIRVParse_Init(&p, w.data(), uint32_t(w.size())));
   EXPECT_EQ(p.privateSetId, 1u);
   struct Row {
      uint32_t id;
      uint8_t location, packed;
      uint16_t builtIn;
   };
   // The packed byte has four two-bit fields: component from bit 0, stream from bit 2,
   // interpolation from bit 4 (1 no perspective, 2 flat) and a last one from bit 6 (1 patch, 2
   // centroid, 3 sample). Id 12 gives 2 + 12 + 16 + 128 = 158. Ids 14 to 18 carry decorations that
   // are not stored, yet they still get a record with default values. For id 21 the component 6 is
   // cut to its two low bits, 2.
   const Row rows[] = {
      {10, 3, 2 << 4, SPIRV_BUILTIN_NONE},
      {11, 0, 3 << 6, spv::BuiltInFragCoord},
      {12, 0, 2 | (3 << 2) | (1 << 4) | (2 << 6), SPIRV_BUILTIN_NONE},
      {13, 0, 1 << 6, SPIRV_BUILTIN_NONE},
      {14, 0, 0, SPIRV_BUILTIN_NONE},
      {15, 0, 0, SPIRV_BUILTIN_NONE},
      {16, 0, 0, SPIRV_BUILTIN_NONE},
      {17, 0, 0, SPIRV_BUILTIN_NONE},
      {18, 0, 0, SPIRV_BUILTIN_NONE},
      {21, 9, 2, 0},  // private records start all zero
      {22, 0, 0, SPIRV_BUILTIN_PRIVATE},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.id);
      const SPIRVParseDecoration *d = SPIRVParse_LookupDecoration(&p, r.id);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->location, r.location);
      EXPECT_EQ(d->packed, r.packed);
      EXPECT_EQ(d->builtIn, r.builtIn);
   }
   // Reads the map directly because a miss is expected here, and SPIRVParse_LookupDecoration would
   // log it.
   EXPECT_EQ(HashMap_Get(p.decorations, &insts[23][5]), nullptr);
   EXPECT_EQ(HashMap_Get(p.decorations, &insts[24][5]), nullptr);
   uint32_t id19 = 19, id20 = 20;
   EXPECT_EQ(HashMap_Get(p.decorations, &id19), nullptr) << "bindings are kept apart";
   const SPIRVParseBinding *bind = static_cast<const SPIRVParseBinding *>(HashMap_Get(p.bindings, &id19));
   ASSERT_NE(bind, nullptr);
   // Binding and descriptor set arrive in two separate decorations and must meet in the same
   // record.
   EXPECT_EQ(bind->binding, 5);
   EXPECT_EQ(bind->descriptorSet, 1);
   // The stride is stored under the id as soon as the decoration is read; no type 20 is ever
   // declared in this module.
   const uint32_t *stride = static_cast<const uint32_t *>(HashMap_Get(p.arrayStrides, &id20));
   ASSERT_NE(stride, nullptr);
   EXPECT_EQ(*stride, 48u);
   SPIRVParse_Destroy(&p);
}

// Operands may name ids that the module never declares. The parser then records an unknown kind or
// a zero and goes on, unlike for a vector, whose unknown component type is refused as malformed.
TEST(SpirvParseUnknown, UnknownReferencedIdsAreNotErrors)
{
   const std::vector<Inst> insts = {
      {spv::OpTypeArray, 5, 77, 78},
      {spv::OpTypeStruct, 6, 79},
      {spv::OpTypeStruct, 13},
      {spv::OpTypePointer, 7, spv::StorageClassPrivate, 80},
      {spv::OpTypeFunction, 8, 81, 82},
      {spv::OpVariable, 83, 9, spv::StorageClassPrivate},
      {spv::OpConstant, 84, 10, 5},
      {spv::OpTypeImage, 11, 85, spv::Dim3D, 0, 0, 0, 1, 0},
      {spv::OpConstantComposite, 86, 12, 87, 88},
   };
   std::vector<uint32_t> w = Words(insts);
   SpirvTest_WriteSeed("parse-unknown-ids", w);
   SPIRVParseContext p;
   ASSERT_TRUE(SPIRVParse_Init(&p, w.data(), uint32_t(w.size())));
   struct Row {
      uint32_t id, kind, info, extra;
   };
   // Without its pointer type, variable 9 has no pointee and its info is 0, whereas pointer 7 can
   // still keep the id 80 that it names. The empty struct 13 looks the same as struct 6 with its
   // unknown member. Constant 12 stays a plain constant, since nothing says that its type is an
   // array.
   const Row rows[] = {
      {5, SPIRV_KIND_ARRAY, SPIRV_KIND_UNKNOWN, 0},
      {6, SPIRV_KIND_STRUCT, 0, SPIRV_KIND_UNKNOWN},
      {13, SPIRV_KIND_STRUCT, 0, SPIRV_KIND_UNKNOWN},
      {7, SPIRV_KIND_POINTER, 80, spv::StorageClassPrivate},
      {8, SPIRV_KIND_FUNCTION_TYPE, SPIRV_KIND_UNKNOWN | (SPIRV_KIND_UNKNOWN << 6), 0},
      {9, SPIRV_KIND_VARIABLE, 0, spv::StorageClassPrivate},
      {10, SPIRV_KIND_CONSTANT, 0, 0},
      {11, SPIRV_KIND_IMAGE, SPIRV_KIND_UNKNOWN | (spv::Dim3D << 6) | (1u << 13), 0},
      {12, SPIRV_KIND_CONSTANT, 0, 0},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.id);
      SPIRVParseLookup l = SPIRVParse_LookupId(&p, r.id);
      ASSERT_NE(l.record, nullptr);
      EXPECT_EQ(l.record->kind, r.kind);
      EXPECT_EQ(l.record->info, r.info);
      EXPECT_EQ(l.record->extra, r.extra);
   }
   SPIRVParseLookup c = SPIRVParse_LookupId(&p, 10);
   ASSERT_NE(c.related.constant, nullptr);
   // The value is kept even though the type is unknown, so a caller must check the kind before it
   // interprets the words.
   EXPECT_EQ(c.related.constant->kind, SPIRV_KIND_UNKNOWN);
   EXPECT_EQ(c.related.constant->value[0], 5u);
   EXPECT_EQ(SPIRVParse_LookupId(&p, 7).related.any, nullptr) << "pointee unknown";
   SPIRVParse_Destroy(&p);
}

// The words after the entry function's OpFunction lie on a page that cannot
// be read: parsing must stop before them.
TEST(SpirvParseBounds, StopsAtTheEntryFunction)
{
   SPIRVEmitContext ctx;
   SpirvFrameOptions o;
   o.entryInterfaceCount = 0;
   SpirvTest_BeginModule(&ctx, o);
   std::vector<uint32_t> words = SpirvTest_EndModule(&ctx);
   ASSERT_EQ(SpirvTest_Check(&ctx, words, nullptr), "");
   // Find the entry OpFunction.
   size_t end = 0;
   // Starts after the five header words and steps by each word count. That ends because the module
   // has just passed SpirvTest_Check; a count of 0 would loop forever.
   for (size_t i = 5; i < words.size(); i += words[i] >> 16) {
      if ((words[i] & 0xFFFF) == spv::OpFunction && words[i + 2] == ctx.entryFunctionId) {
         // Index just past the OpFunction instruction, which is also the number of words that will
         // be readable.
         end = i + (words[i] >> 16);
         break;
      }
   }
   ASSERT_NE(end, 0u);
   long page = sysconf(_SC_PAGESIZE);
   size_t bytes = end * 4;
   // The copy has to fit into the one readable page in front of the protected one.
   ASSERT_LT(bytes, size_t(page));
   uint8_t *map = static_cast<uint8_t *>(mmap(nullptr, page * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
   ASSERT_NE(map, MAP_FAILED);
   ASSERT_EQ(mprotect(map + page, page, PROT_NONE), 0);
   // Places the words so that the last one ends exactly at the page boundary: with 4096-byte
   // pages, 800 bytes would start at offset 3296. Reading a single word further then faults at
   // once.
   uint32_t *placed = reinterpret_cast<uint32_t *>(map + page - bytes);
   std::memcpy(placed, words.data(), bytes);
   SPIRVParseContext p;
   // The count claims garbage beyond the readable page.
   EXPECT_TRUE(SPIRVParse_Init(&p, placed, uint32_t(end + 4096)));
   EXPECT_EQ(p.entryFunctionId, ctx.entryFunctionId);
   EXPECT_EQ(p.interfaceCount, 0u);
   SPIRVParse_Destroy(&p);
   // Without the OpFunction the module is read to its end, successfully.
   size_t fn = end - 5;
   ASSERT_TRUE(SPIRVParse_Init(&p, words.data(), uint32_t(fn)));
   EXPECT_EQ(p.wordsLeft, 0u);
   // The entry id is known although OpFunction was never seen, since it comes from the
   // OpEntryPoint instruction.
   EXPECT_EQ(p.entryFunctionId, ctx.entryFunctionId);
   SPIRVParse_Destroy(&p);
   // Unmaps both pages, and only after the context that parsed from them has been destroyed.
   munmap(map, page * 2);
   SPIRVEmit_Destroy(&ctx);
}

TEST(SpirvParseBounds, EntryPointInterfaceIsCopied)
{
   const std::vector<Inst> insts = {
      Cat(Cat({spv::OpEntryPoint, spv::ExecutionModelFragment, 4}, Str("main")), {7, 8, 9}),
      {spv::OpFunction, 2, 4, 0, 3},
      {0xFFFF},  // never read
   };
   std::vector<uint32_t> w = Words(insts);
   // A zero word count makes Init fail when it is read, as the malformed rows show, so success
   // here proves that the parser stopped before this word.
   w.back() = 0;  // a word count of 0 after the entry function
   SPIRVParseContext p;
   ASSERT_TRUE(SPIRVParse_Init(&p, w.data(), uint32_t(w.size())));
   EXPECT_EQ(p.entryFunctionId, 4u);
   ASSERT_EQ(p.interfaceCount, 3u);
   EXPECT_EQ(std::vector<uint32_t>(p.interfaceIds, p.interfaceIds + 3), (std::vector<uint32_t>{7, 8, 9}));
   SPIRVParse_Destroy(&p);
}


// ------------------------------------------------------------ dense parse

// Every record of `id` agrees between a map parse and a dense one.
void ExpectSameRecords(SPIRVParseContext *maps, SPIRVParseContext *dense, uint32_t id)
{
   SCOPED_TRACE(id);
   const SPIRVParseIdRecord *a = SPIRVParse_Record(maps, id);
   const SPIRVParseIdRecord *b = SPIRVParse_Record(dense, id);
   // Both parses must agree on whether the record exists; after that a null check on one side is
   // enough. A failed ASSERT leaves only this helper, and the caller goes on with the next id.
   ASSERT_EQ(a == nullptr, b == nullptr);
   if (a != nullptr) {
      EXPECT_EQ(a->kind, b->kind);
      EXPECT_EQ(a->info, b->info);
      EXPECT_EQ(a->extra, b->extra);
   }
   const SPIRVParseConstant *ca = SPIRVParse_Constant(maps, id);
   const SPIRVParseConstant *cb = SPIRVParse_Constant(dense, id);
   ASSERT_EQ(ca == nullptr, cb == nullptr);
   if (ca != nullptr) {
      EXPECT_EQ(ca->kind, cb->kind);
      EXPECT_EQ(std::vector<uint32_t>(ca->value, ca->value + 4), std::vector<uint32_t>(cb->value, cb->value + 4));
   }
   const SPIRVParseDecoration *da = SPIRVParse_Decoration(maps, id);
   const SPIRVParseDecoration *db = SPIRVParse_Decoration(dense, id);
   ASSERT_EQ(da == nullptr, db == nullptr);
   if (da != nullptr) {
      EXPECT_EQ(da->location, db->location);
      EXPECT_EQ(da->packed, db->packed);
      EXPECT_EQ(da->builtIn, db->builtIn);
   }
   const SPIRVParseBinding *ba = SPIRVParse_Binding(maps, id);
   const SPIRVParseBinding *bb = SPIRVParse_Binding(dense, id);
   ASSERT_EQ(ba == nullptr, bb == nullptr);
   if (ba != nullptr) {
      EXPECT_EQ(ba->descriptorSet, bb->descriptorSet);
      EXPECT_EQ(ba->binding, bb->binding);
   }
   // The related record: the same values behind it.
   const SPIRVParseLookup la = SPIRVParse_LookupId(maps, id);
   const SPIRVParseLookup lb = SPIRVParse_LookupId(dense, id);
   ASSERT_EQ(la.related.any == nullptr, lb.related.any == nullptr);
   if (a != nullptr && la.related.any != nullptr) {
      // The kind decides which related pointer may be read: a stride for arrays and array
      // constants, a constant for constants, another record for the rest. The values are compared
      // and not the addresses, because each parse owns its records.
      if (a->kind == SPIRV_KIND_ARRAY || a->kind == SPIRV_KIND_ARRAY_CONSTANT) {
         EXPECT_EQ(*la.related.arrayStride, *lb.related.arrayStride);
      } else if (a->kind == SPIRV_KIND_CONSTANT) {
         EXPECT_EQ(la.related.constant->value[0], lb.related.constant->value[0]);
      } else {
         EXPECT_EQ(la.related.type->kind, lb.related.type->kind);
         EXPECT_EQ(la.related.type->info, lb.related.type->info);
      }
   }
}

// A small hand-written module whose ids other tests rely on: 5 is an array, 6 the float constant
// 1.0, 9 a variable with location 3 and a binding, 10 a float4. Ids 21 and 22 have a private
// decoration but no declaration, so a decoration must be able to exist without an id record.
std::vector<uint32_t> DecorationsModule()
{
   Inst privateImport = Cat({spv::OpExtInstImport, 1}, Str("TSN.001"));
   return Words({
      privateImport,
      {spv::OpTypeFloat, 2, 32},
      {spv::OpTypeInt, 3, 32, 0},
      {spv::OpConstant, 3, 4, 4},
      {spv::OpTypeArray, 5, 2, 4},
      {spv::OpConstant, 2, 6, 0x3F800000},
      {spv::OpConstantComposite, 5, 7, 6, 6, 6, 6},
      {spv::OpTypePointer, 8, spv::StorageClassInput, 5},
      {spv::OpVariable, 8, 9, spv::StorageClassInput},
      {spv::OpDecorate, 9, spv::DecorationLocation, 3},
      {spv::OpDecorate, 9, spv::DecorationFlat},
      {spv::OpDecorate, 9, spv::DecorationBinding, 5},
      {spv::OpDecorate, 5, spv::DecorationArrayStride, 16},
      {spv::OpExtInst, 2, 40, 1, SPIRV_PRIVATE_LOCATION, 21, 9},
      {spv::OpExtInst, 2, 42, 1, SPIRV_PRIVATE_NO_LOCATION, 22},
      {spv::OpTypeVector, 10, 2, 4},
      {spv::OpTypeStruct, 11, 5, 10},
      {spv::OpTypeArray, 12, 5, 4},  // an array of arrays
   });
}

// The dense parse holds what the maps hold, for every id of the module and
// a few past its bound, on modules that the builder made and on written
// ones with decorations, private decorations, strides and unknown ids.
TEST(SpirvParseDense, HoldsWhatTheMapsHold)
{
   Built b;
   BuildKinds(&b);
   ASSERT_EQ(SpirvTest_Check(&b.ctx, b.words, nullptr), "");
   const std::vector<Inst> unknown = {
      {spv::OpTypeArray, 5, 77, 78},
      {spv::OpTypePointer, 7, spv::StorageClassPrivate, 80},
      {spv::OpVariable, 83, 9, spv::StorageClassPrivate},
      {spv::OpConstantComposite, 86, 12, 87, 88},
   };
   struct Row {
      const char *name;
      std::vector<uint32_t> words;
   };
   const Row rows[] = {
      {"built kinds", b.words},
      {"decorations", DecorationsModule()},
      {"unknown ids", Words(unknown)},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      SPIRVParseContext maps, dense;
      ASSERT_TRUE(SPIRVParse_Init(&maps, r.words.data(), uint32_t(r.words.size())));
      ASSERT_TRUE(SPIRVParse_InitDense(&dense, r.words.data(), uint32_t(r.words.size())));
      EXPECT_TRUE(dense.dense);
      EXPECT_EQ(dense.ids, nullptr) << "no maps";
      EXPECT_EQ(dense.bound, maps.bound);
      EXPECT_EQ(dense.privateSetId, maps.privateSetId);
      EXPECT_EQ(dense.entryFunctionId, maps.entryFunctionId);
      ASSERT_EQ(dense.interfaceCount, maps.interfaceCount);
      EXPECT_EQ(std::vector<uint32_t>(dense.interfaceIds, dense.interfaceIds + dense.interfaceCount),
                std::vector<uint32_t>(maps.interfaceIds, maps.interfaceIds + maps.interfaceCount));
      ASSERT_EQ(dense.arrayConstantCount, maps.arrayConstantCount);
      EXPECT_EQ(std::vector<uint32_t>(dense.arrayConstantWords, dense.arrayConstantWords + dense.arrayConstantCount),
                std::vector<uint32_t>(maps.arrayConstantWords, maps.arrayConstantWords + maps.arrayConstantCount));
      // Goes past the bound on purpose: ids that the module cannot contain must miss in both
      // forms, without the dense lookup reading outside its table.
      for (uint32_t id = 0; id < maps.bound + 300; id++) {
         ExpectSameRecords(&maps, &dense, id);
      }
      // The walks see the same ids; the dense one lowest first.
      std::vector<uint32_t> walked[2], constants[2];
      SPIRVParseContext *both[2] = {&maps, &dense};
      for (int k = 0; k < 2; k++) {
         SPIRVParse_ForEachId(both[k], [](void *d, uint32_t id, SPIRVParseIdRecord *) {
            static_cast<std::vector<uint32_t> *>(d)->push_back(id);
         }, &walked[k]);
         SPIRVParse_ForEachConstant(both[k], [](void *d, uint32_t id, SPIRVParseConstant *) {
            static_cast<std::vector<uint32_t> *>(d)->push_back(id);
         }, &constants[k]);
      }
      EXPECT_TRUE(std::is_sorted(walked[1].begin(), walked[1].end()));
      EXPECT_TRUE(std::is_sorted(constants[1].begin(), constants[1].end()));
      // The map walk promises no order, so its ids are sorted before the comparison. The dense
      // lists are compared as they came, having just been checked for order.
      std::sort(walked[0].begin(), walked[0].end());
      std::sort(constants[0].begin(), constants[0].end());
      EXPECT_EQ(walked[0], walked[1]);
      EXPECT_EQ(constants[0], constants[1]);
      // Together with the equal lists, this shows that the walk leaves out no record of the map
      // and visits none twice.
      EXPECT_EQ(walked[1].size(), size_t(HashMap_Count(maps.ids)));
      SPIRVParse_Destroy(&dense);
      SPIRVParse_Destroy(&maps);
   }
   SPIRVEmit_Destroy(&b.ctx);
}

// What the maps take but a table does not: a bound the words cannot use,
// and ids at or past the bound. One line, nothing kept; the map parse of
// the same words succeeds.
TEST(SpirvParseDense, RefusesIdsATableCannotHold)
{
   // Word 3 of the header is the bound. The module comes in by value, so the original can serve
   // several rows.
   auto WithBound = [](std::vector<uint32_t> w, uint32_t bound) {
      w[3] = bound;
      return w;
   };
   const std::vector<uint32_t> small = Words({{spv::OpTypeFloat, 2, 32}});
   // The largest bound a dense parse accepts for this module: it has 5 + 3 = 8 words, so the limit
   // is 2 * 8 + 1024 = 1040, and 1041 is refused.
   const uint32_t most = 2 * uint32_t(small.size()) + 1024;
   // Kept in a named string because the first row stores only its c_str() pointer, which must stay
   // valid for the whole loop.
   const std::string tooLarge = "SPIRVParse: Bound " + std::to_string(most + 1) +
                                " is too large for a module of " + std::to_string(small.size()) + " words.";
   struct Row {
      const char *name;
      std::vector<uint32_t> words;
      const char *log;
   };
   // Ids must be below the bound, so an id equal to it is already refused: type 9 with bound 9, or
   // variable 100 with the bound of 100 that Words writes. The log texts are fragments, and the
   // number in them is the opcode of the refused instruction.
   const Row rows[] = {
      {"bound past twice the words and 1024", WithBound(small, most + 1), tooLarge.c_str()},
      {"bound of 4G", WithBound(small, 0xFFFFFFFFu), "SPIRVParse: Bound 4294967295 is too large"},
      {"type at the bound", WithBound(Words({{spv::OpTypeFloat, 9, 32}}), 9), "Malformed instruction (opcode 22"},
      {"variable past the bound", Words({{spv::OpVariable, 3, 100, spv::StorageClassPrivate}}),
       "Malformed instruction (opcode 59"},
      {"constant past the bound", Words({{spv::OpConstant, 3, 4000, 1}}), "Malformed instruction (opcode 43"},
      {"decoration past the bound", Words({{spv::OpDecorate, 101, spv::DecorationLocation, 1}}),
       "Malformed instruction (opcode 71"},
      {"binding past the bound", Words({{spv::OpDecorate, 500, spv::DecorationBinding, 1}}),
       "Malformed instruction (opcode 71"},
      {"stride past the bound", Words({{spv::OpDecorate, 100, spv::DecorationArrayStride, 16}}),
       "Malformed instruction (opcode 71"},
      {"private decoration past the bound",
       Words({Cat({spv::OpExtInstImport, 1}, Str("TSN.001")), {spv::OpExtInst, 2, 3, 1, SPIRV_PRIVATE_NO_LOCATION, 100}}),
       "Malformed instruction (opcode 12"},
   };
   uint64_t blocks = ParsePoolBlocks();
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      std::vector<uint32_t> exact(r.words);
      SpirvTest_WriteSeed((std::string("dense-") + r.name).c_str(), r.words);
      SPIRVParseContext maps;
      // Parsed with maps first, before the capture starts, so the line counts below belong to the
      // dense parse alone.
      ASSERT_TRUE(SPIRVParse_Init(&maps, exact.data(), uint32_t(exact.size())));
      SPIRVParse_Destroy(&maps);
      LogCapture capture;
      SPIRVParseContext p;
      EXPECT_FALSE(SPIRVParse_InitDense(&p, exact.data(), uint32_t(exact.size())));
      EXPECT_EQ(capture.Count("SPIRVParse:"), 1u);
      EXPECT_EQ(capture.Count(r.log), 1u) << r.log;
      EXPECT_FALSE(p.dense);
      EXPECT_EQ(p.chunks, nullptr);
      EXPECT_EQ(p.interfaceIds, nullptr);
      EXPECT_EQ(ParsePoolBlocks(), blocks);
      // Some of these modules do declare id 2. After a refusal the context is empty, and a lookup
      // on it has to return null and not reach for a table that is gone.
      EXPECT_EQ(SPIRVParse_Record(&p, 2), nullptr) << "nothing to look up";
      SPIRVParse_Destroy(&p);
   }
   // The largest bound taken.
   SPIRVParseContext p;
   // Exactly at the limit, 1040, one below the first refused row, so the two together fix the
   // boundary.
   std::vector<uint32_t> edge = WithBound(small, most);
   ASSERT_TRUE(SPIRVParse_InitDense(&p, edge.data(), uint32_t(edge.size())));
   EXPECT_EQ(SPIRVParse_Record(&p, 2)->kind, uint32_t(SPIRV_CLASS_FLOAT));
   SPIRVParse_Destroy(&p);
   EXPECT_EQ(ParsePoolBlocks(), blocks);
}

// The rewrite puts records of its own ids past the bound: the table grows,
// and records already handed out stay where they are.
TEST(SpirvParseDense, PutsPastTheBoundKeepEarlierRecords)
{
   const std::vector<uint32_t> w = DecorationsModule();
   uint64_t blocks = ParsePoolBlocks();
   SPIRVParseContext p;
   ASSERT_TRUE(SPIRVParse_InitDense(&p, w.data(), uint32_t(w.size())));
   // These pointers are taken before the table grows and compared at the end. Growing must add
   // room without moving existing records, because callers hold on to them.
   SPIRVParseIdRecord *array = SPIRVParse_Record(&p, 5);
   SPIRVParseDecoration *deco = SPIRVParse_LookupDecoration(&p, 9);
   SPIRVParseConstant *one = SPIRVParse_Constant(&p, 6);
   ASSERT_NE(array, nullptr);
   ASSERT_NE(deco, nullptr);
   ASSERT_NE(one, nullptr);
   const SPIRVParseIdRecord arrayBefore = *array;
   // With a bound of 100 these are 100, 101, 227, 228, 5100 and 70000: right at the bound, two
   // neighbours further out, and two long jumps that leave large gaps.
   const uint32_t ids[] = {p.bound, p.bound + 1, p.bound + 127, p.bound + 128, p.bound + 5000, 70000};
   for (uint32_t i = 0; i < 6; i++) {
      // The index goes into info, so a record stored under the wrong id would be noticed when it
      // is read back.
      ASSERT_TRUE(SPIRVParse_PutId(&p, ids[i], {SPIRV_KIND_POINTER, i, 7}));
   }
   // A record replaced in place.
   ASSERT_TRUE(SPIRVParse_PutId(&p, 10, {SPIRV_CLASS_FLOAT3, 0, 0}));
   EXPECT_EQ(SPIRVParse_Record(&p, 10)->kind, uint32_t(SPIRV_CLASS_FLOAT3));
   for (uint32_t i = 0; i < 6; i++) {
      SCOPED_TRACE(ids[i]);
      const SPIRVParseLookup l = SPIRVParse_LookupId(&p, ids[i]);
      ASSERT_NE(l.record, nullptr);
      EXPECT_EQ(l.record->info, i);
      EXPECT_EQ(l.record->extra, 7u);
      EXPECT_EQ(SPIRVParse_Decoration(&p, ids[i]), nullptr) << "an id record only";
   }
   // Three kinds of miss after growth: an unused id beside used ones, an unused id next to 70000,
   // and an id beyond the largest one put.
   EXPECT_EQ(SPIRVParse_Record(&p, p.bound + 2), nullptr);
   EXPECT_EQ(SPIRVParse_Record(&p, 69999), nullptr);
   EXPECT_EQ(SPIRVParse_Record(&p, 80000), nullptr);
   EXPECT_EQ(SPIRVParse_Record(&p, 5), array);
   EXPECT_EQ(array->kind, arrayBefore.kind);
   EXPECT_EQ(array->info, arrayBefore.info);
   EXPECT_EQ(SPIRVParse_LookupDecoration(&p, 9), deco);
   EXPECT_EQ(deco->location, 3);
   EXPECT_EQ(SPIRVParse_Constant(&p, 6), one);
   EXPECT_EQ(one->value[0], 0x3F800000u);
   // Ids the table cannot hold are refused, not stored.
   EXPECT_FALSE(SPIRVParse_PutId(&p, 1u << 26, {SPIRV_KIND_POINTER, 0, 0}));
   // The largest 32-bit id is the case where computing a table size as id + 1 would wrap to 0, so
   // it must be refused, and the lookup after it must miss.
   EXPECT_FALSE(SPIRVParse_PutId(&p, 0xFFFFFFFFu, {SPIRV_KIND_POINTER, 0, 0}));
   EXPECT_EQ(SPIRVParse_Record(&p, 0xFFFFFFFFu), nullptr);
   SPIRVParse_Destroy(&p);
   // Covers the memory added by the puts as well as that of the parse: Destroy has to release
   // both.
   EXPECT_EQ(ParsePoolBlocks(), blocks);
}

}  // namespace
