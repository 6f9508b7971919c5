// Resource, UAV, shared-memory and sample-query instructions run as
// compute shaders on lavapipe: inputs come from texel buffers and images
// with known patterns, results are written to raw UAVs and read back, and
// each is compared with what the guest instruction means.
#include <gtest/gtest.h>

#include <spirv/unified1/spirv.hpp>
#include <vulkan/vulkan.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hostops/shim/testsupport/gpurun/gpuRun.h"
#include "hostops/shim/tests/spirvTestUtil.h"
#include "hostops/shim/testsupport/spirvVariantFixture.h"
#include "lib/stateFFP/tests/sm4TransTestUtil.h"
#include "lib/targi/targiOpcodes.h"
#include "lib/targi/targiScan.h"
#include "lib/targi/targiShaders.h"
#include "lib/targi/tests/targiTestPools.h"
#include "platform/qelbase/logCapture.h"

namespace {

// Runs small shader programs on the GPU and checks the words or pixels that come back. Compile
// parses and scans the text, derives a variant key, lets the test edit it, builds the binding
// layout from the edited key and translates; the tests then place their buffers and images at the
// binding numbers of that same layout. Dispatch runs a compute module and returns its storage
// contents, while the pixel-shader tests pair a small vertex shader with the program and use
// GpuRun_Draw. A few tests stop at the module and inspect its instructions.
class GpuResource : public TARGIPoolTest {
protected:
   // The pool set-up of the base class comes first, since the tests translate programs. When no
   // usable device is found the test is skipped with the reason, and GoogleTest then leaves out
   // the test body, so the tests need no device check of their own.
   void SetUp() override
   {
      TARGIPoolTest::SetUp();
      std::string why;
      if (!GpuRun_Available(&why)) {
         GTEST_SKIP() << why;
      }
   }
};

// Gives the bits of a float as a word, for example 1.0f as 0x3F800000. Buffers and expectations
// hold words, so float results compared through this must match bit for bit, and -0 differs from
// +0. The memcpy avoids reading a float through an integer pointer.
uint32_t B(float f)
{
   uint32_t u;
   std::memcpy(&u, &f, 4);
   return u;
}

// Copies the words in host byte order, four bytes for each. ToWords is the inverse.
std::vector<uint8_t> Bytes(const std::vector<uint32_t> &w)
{
   std::vector<uint8_t> b(w.size() * 4);
   std::memcpy(b.data(), w.data(), b.size());
   return b;
}

// The word count rounds down, so up to three trailing bytes are dropped and the copy stays inside
// both vectors. The 16 bytes of a 4x4 single-byte image come back as four words.
std::vector<uint32_t> ToWords(const std::vector<uint8_t> &b)
{
   std::vector<uint32_t> w(b.size() / 4);
   std::memcpy(w.data(), b.data(), w.size() * 4);
   return w;
}

// What a test needs after translation: the module, and the layout that says where to bind its
// resources. Empty words mean the translation failed, so the tests check them before using the
// rest.
struct Compiled {
   std::vector<uint32_t> words;
   SPIRVBindingLayout layout{};
   SPIRVVariantKey key{};
};

using KeyEdit = std::function<void(SPIRVVariantKey &)>;

// The text form has no shared-memory declaration: `tgsmBytes` adds a raw
// THREAD_GROUP_SHARED_MEMORY[0] of that many bytes ahead of the program's
// declarations.
// The text form writes SYNC without flags: `syncFlags` gives each flagless
// SYNC that extension word.
SpirvProgram ParseProgram(const std::string &text, uint32_t tgsmBytes, uint32_t syncFlags)
{
   SpirvProgram p = SpirvVariant_Parse(text.c_str());
   // With nothing to patch, the scan made by the parser still fits the program. An empty program
   // leaves here too, before its header would be read below.
   if ((tgsmBytes == 0 && syncFlags == 0) || p.program.empty()) {
      return p;
   }
   // Taken before any insertion. The header keeps its length while the body grows, so this stays
   // the index of the first body word.
   const uint32_t header = TARGIFormat_HeaderLength(p.program.data());
   if (syncFlags != 0) {
      TARGIInstrWord plain{};
      plain.length = 1;
      plain.opcode = TARGI_OP_SYNC;
      // The encoding of a one-word SYNC is the pattern searched for below. The same structure is
      // then changed to two words with the extension bit set, which gives the replacement.
      const uint32_t word = TARGIFormat_EncodeInstr(plain);
      plain.length = 2;
      plain.hasExtra = true;
      // The size is read again on each pass because an insertion lengthens the vector. A patched
      // word has length 2 and no longer equals the pattern, so it is not patched twice; the flags
      // word goes directly behind it, where the extension word of an instruction belongs.
      for (size_t i = header; i < p.program.size(); i++) {
         if (p.program[i] == word) {
            p.program[i] = TARGIFormat_EncodeInstr(plain);
            p.program.insert(p.program.begin() + (long)i + 1, syncFlags);
         }
      }
      // The first header word carries the number of words after the header. It must be encoded
      // again after the insertions, or readers would stop short of the program's end.
      p.program[0] = TARGIFormat_EncodeHeader0((uint32_t)p.program.size() - header);
   }
   if (tgsmBytes == 0) {
      // The scan results describe the program before the patch. They are cleared and made anew so
      // that the key and the layout derived from them match the words that get translated.
      p.scan = {};
      p.resources = {};
      p.scanned = TARGIScan_ScanProgram(p.program.data(), TARGIFormat_ShaderType(p.program.data()),
                                        &p.scan, nullptr, &p.resources);
      return p;
   }
   // Four words: the declaration, the range 0..0 for register 0, a zero word and the size in
   // bytes. Tests with four words of shared memory pass 16.
   const uint32_t dcl[4] = {
      TARGIFormat_EncodeDcl({4, TARGI_FILE_THREAD_GROUP_SHARED_MEMORY, 15, 0, false, false, false,
                             false, 0}),
      TARGIFormat_EncodeRange(0, 0), 0, tgsmBytes};
   // Placing it right behind the header puts the declaration ahead of the instructions that use
   // the memory. The body size is then encoded again; when SYNC words were patched as well, this
   // second value covers both changes.
   p.program.insert(p.program.begin() + header, dcl, dcl + 4);
   p.program[0] = TARGIFormat_EncodeHeader0((uint32_t)p.program.size() - header);
   p.scan = {};
   p.resources = {};
   p.scanned = TARGIScan_ScanProgram(p.program.data(), TARGIFormat_ShaderType(p.program.data()),
                                     &p.scan, nullptr, &p.resources);
   return p;
}

Compiled Compile(const std::string &text, const KeyEdit &edit = {},
                 SpirvProfile profile = SpirvProfile::Lavapipe, uint32_t tgsmBytes = 0,
                 uint32_t syncFlags = 0)
{
   // The order matters: the scan feeds the key, the edit changes the key, and the layout is
   // computed from the edited key. Failures are recorded with EXPECT because the function returns
   // a value and ASSERT needs a void one, so a caller has to check that words is not empty before
   // it dispatches.
   Compiled c;
   SpirvProgram p = ParseProgram(text, tgsmBytes, syncFlags);
   EXPECT_TRUE(p.scanned) << text;
   // Without a successful scan there is nothing to derive a key from, so the caller gets an empty
   // module.
   if (!p.scanned) {
      return c;
   }
   c.key = SpirvVariant_GenericKey(TARGIFormat_ShaderType(p.program.data()), p.scan, p.resources);
   // The default argument is an empty std::function, and calling one throws, hence the test. An
   // edit can stand for state outside the program text, such as an unbound view or a different UAV
   // format.
   if (edit) {
      edit(c.key);
   }
   c.layout = SpirvVariant_DenseLayout(p.scan, c.key);
   SpirvCall call;
   call.profile = profile;
   // The call holds pointers to the key and the layout inside c, so both have to stay in place
   // until the translation returns.
   call.key = &c.key;
   call.layout = &c.layout;
   SpirvTranslation t = SpirvVariant_Translate(p, call);
   EXPECT_FALSE(t.words.empty()) << text;
   EXPECT_EQ(t.problem, "") << text;
   c.words = t.words;
   return c;
}

// Wraps words as a buffer of the given kind with R32_UINT elements unless told otherwise, so
// element i is word i. The second field is 0, as for the other compute bindings; the pixel
// shader's resources in the draws use 1 there.
GpuBinding TexelBuffer(GpuBindingKind kind, uint32_t binding, const std::vector<uint32_t> &words,
                       uint32_t format = VK_FORMAT_R32_UINT)
{
   GpuBinding b{kind, 0, binding, format, Bytes(words)};
   return b;
}

// One dispatch; the storage buffers' words, in binding order.
std::vector<std::vector<uint32_t>> Dispatch(const Compiled &c, std::vector<GpuBinding> bindings,
                                       uint32_t groups = 1)
{
   GpuDispatch d;
   d.words = c.words;
   d.bindings = std::move(bindings);
   // Sets the x group count alone. The number of threads in a group comes from THREAD_GROUP_COUNT
   // in the program.
   d.groups[0] = groups;
   GpuResult r = GpuRun_Dispatch(d);
   // An error is recorded but the function still returns, possibly with fewer buffers than
   // expected. That is why callers assert the size of the result before they index it.
   EXPECT_EQ(r.error, "");
   std::vector<std::vector<uint32_t>> out;
   for (const std::vector<uint8_t> &s : r.storage) {
      out.push_back(ToWords(s));
   }
   return out;
}

// Thread t handles four words. Shifting t left by 4 gives byte address 16t, which is word 4t, so
// thread 2 reads raw words 8 to 11. The structured access uses t itself as the structure index
// with strides of 16 bytes, and its store starts at byte offset 4, which moves the two written
// words to positions 1 and 2.
TEST_F(GpuResource, RawAndStructuredReadsWritesAndSizes)
{
   const Compiled c = Compile(
      "COMP PROPERTY THREAD_GROUP_COUNT 4, 1, 1 "
      "DCL INPUT_THREAD_ID[0] DCL TEMP[0..3] "
      "DCL RES[0], RAW DCL RES[1], STRUCTURED, 16 "
      "DCL UAV[0], RAW DCL UAV[1], STRUCTURED, 16 DCL UAV[2], RAW "
      "IMM INT32 {4, 0, 4, 8} "
      "0: SHL TEMP[0].x, INPUT_THREAD_ID[0].xxxx, IMM[0].xxxx "
      "1: LD_RAW TEMP[1], TEMP[0].xxxx, RES[0].yxwz "
      "2: STORE_RAW UAV[0].xyzw, TEMP[0].xxxx, TEMP[1] "
      "3: LD_STRUCTURED TEMP[2], INPUT_THREAD_ID[0].xxxx, IMM[0].yyyy, RES[1].zzxy "
      "4: STORE_STRUCTURED UAV[1].xy, INPUT_THREAD_ID[0].xxxx, IMM[0].zzzz, TEMP[2] "
      "5: BUFINFO TEMP[3].x, RES[1] "
      "6: BUFINFO TEMP[3].y, RES[0] "
      "7: BUFINFO TEMP[3].z, UAV[1] "
      "8: STORE_RAW UAV[2].xyz, TEMP[0].xxxx, TEMP[3] "
      "9: END");
   ASSERT_FALSE(c.words.empty());
   // The two inputs use separate value ranges, 100 to 163 and 200 to 263, so a read from the wrong
   // buffer shows. The writable buffers start as 0xDEAD, which reveals both a missing store and a
   // store outside the write mask.
   std::vector<uint32_t> raw(64), structured(64), dead(64, 0xDEADu), out2(16);
   for (uint32_t i = 0; i < 64; i++) {
      raw[i] = 100 + i;
      structured[i] = 200 + i;
   }
   const SPIRVBindingLayout &l = c.layout;
   // The two inputs are uniform texel buffers and are not returned. The three UAVs sit at
   // consecutive storage bindings, so got[0], got[1] and got[2] are UAV[0], UAV[1] and UAV[2].
   auto got = Dispatch(c,
                  {TexelBuffer(GpuBindingKind::UniformTexelBuffer, l.firstTexelBufferBinding, raw),
                   TexelBuffer(GpuBindingKind::UniformTexelBuffer, l.firstTexelBufferBinding + 1u,
                               structured),
                   TexelBuffer(GpuBindingKind::StorageTexelBuffer, l.firstStorageBufferBinding, dead),
                   TexelBuffer(GpuBindingKind::StorageTexelBuffer, l.firstStorageBufferBinding + 1u,
                               dead),
                   TexelBuffer(GpuBindingKind::StorageTexelBuffer, l.firstStorageBufferBinding + 2u,
                               out2)});
   ASSERT_EQ(got.size(), 3u);
   for (uint32_t t = 0; t < 4; t++) {
      SCOPED_TRACE(t);
      // The resource swizzle yxwz reads words base+1, base, base+3, base+2.
      const uint32_t b = 4 * t;
      EXPECT_EQ(got[0][b + 0], raw[b + 1]);
      EXPECT_EQ(got[0][b + 1], raw[b + 0]);
      EXPECT_EQ(got[0][b + 2], raw[b + 3]);
      EXPECT_EQ(got[0][b + 3], raw[b + 2]);
      // Structure t read as zzxy; the mask xy writes words 1 and 2 only.
      EXPECT_EQ(got[1][b + 0], 0xDEADu);
      EXPECT_EQ(got[1][b + 1], structured[b + 2]);
      EXPECT_EQ(got[1][b + 2], structured[b + 2]);
      EXPECT_EQ(got[1][b + 3], 0xDEADu);
      // 64 words of 4-word structures are 16 structures; raw sizes are bytes.
      EXPECT_EQ(got[2][b + 0], 16u);
      // BUFINFO on a raw buffer gives its size in bytes, 64 words times 4. The structured ones on
      // either side give the number of structures instead.
      EXPECT_EQ(got[2][b + 1], 256u);
      EXPECT_EQ(got[2][b + 2], 16u);
   }
}

// The transcendental instructions against Vulkan's precision rules: each
// thread reads its operands from a raw buffer, the results go to a raw UAV
// and are compared with double-precision references.
float F(uint32_t u)
{
   // The inverse of B: reads a result word as the float whose bits it holds.
   float f;
   std::memcpy(&f, &u, 4);
   return f;
}

// The distance from the reference, rounded to float, to the next larger float. At 1.0 this is
// 2^-23. At 0 it is the smallest denormal, far too tight a bound, so rows whose reference reaches
// 0 use an absolute tolerance around it.
double Ulp(double ref)
{
   float r = (float)std::fabs(ref);
   return (double)std::nextafter(r, INFINITY) - (double)r;
}

// One instruction with its inputs, its reference in double precision and its permitted error.
// Instructions with one source carry 0 as the second input, and their reference functions ignore
// it.
struct PrecisionRow {
   const char *op;        // with its sources TEMP[1].xxxx [, TEMP[1].yyyy]
   std::vector<std::pair<float, float>> in;
   std::function<double(double, double)> ref;
   std::function<double(double, double, double)> tolerance;  // absolute, from a, b, ref
};

TEST_F(GpuResource, TranscendentalsWithinVulkanPrecision)
{
   const double kPi = 3.14159265358979323846;
   // Builds a tolerance of n ulps of the reference. The inner lambda captures n by value, so it
   // stays valid after the factory has returned.
   auto ulps = [](double n) { return [n](double, double, double r) { return n * Ulp(r); }; };
   const PrecisionRow rows[] = {
      {"EX2 TEMP[2], TEMP[1].xxxx",
       {{-10, 0}, {-1.5f, 0}, {0, 0}, {0.5f, 0}, {1, 0}, {3.3f, 0}, {10, 0}, {20, 0}},
       [](double a, double) { return std::exp2(a); },
       [](double a, double, double r) { return (3 + 2 * std::fabs(a)) * Ulp(r); }},
      {"LG2 TEMP[2], TEMP[1].xxxx",
       {{0.001f, 0}, {0.5f, 0}, {0.75f, 0}, {1, 0}, {1.5f, 0}, {2, 0}, {10, 0}, {1e6f, 0}},
       [](double a, double) { return std::log2(a); },
       [](double a, double, double r) {
          // Near an input of 1 the logarithm goes to 0 and its ulp shrinks with it, so a relative
          // bound would be impossible to meet. Between 0.5 and 2 the bound is 2^-21 absolute;
          // outside, it is 3 ulps.
          return a >= 0.5 && a <= 2.0 ? std::ldexp(1.0, -21) : 3 * Ulp(r);
       }},
      {"RSQ TEMP[2], TEMP[1].xxxx",
       {{1e-3f, 0}, {0.25f, 0}, {1, 0}, {2, 0}, {3, 0}, {100, 0}, {1e6f, 0}},
       [](double a, double) { return 1.0 / std::sqrt(a); }, ulps(2)},
      {"SQRT TEMP[2], TEMP[1].xxxx",
       {{1e-3f, 0}, {0.25f, 0}, {2, 0}, {3, 0}, {100, 0}, {1e6f, 0}},
       [](double a, double) { return std::sqrt(a); }, ulps(3)},
      {"SINCOS TEMP[2], NULL[0], TEMP[1].xxxx",
       {{-3.1f, 0}, {-1, 0}, {-0.1f, 0}, {0, 0}, {0.5f, 0}, {1.5f, 0}, {3.0f, 0}},
       [](double a, double) { return std::sin(a); },
       [](double, double, double) { return std::ldexp(1.0, -11); }},
      {"SINCOS NULL[0], TEMP[2], TEMP[1].xxxx",
       {{-3.1f, 0}, {-1, 0}, {-0.1f, 0}, {0, 0}, {0.5f, 0}, {1.5f, 0}, {kPi, 0}},
       [](double a, double) { return std::cos(a); },
       [](double, double, double) { return std::ldexp(1.0, -11); }},
      // POW inherits exp2(b * log2(a)): the exponent's error, then exp2's.
      {"POW TEMP[2], TEMP[1].xxxx, TEMP[1].yyyy",
       {{2, 3}, {10, 0.5f}, {0.5f, 4}, {3, -2}, {1.5f, 10}, {7, 1}},
       [](double a, double b) { return std::pow(a, b); },
       [](double a, double b, double r) {
          // A logarithm error d moves the exponent by b * d and the result by the relative amount
          // ln 2 * |b| * d, which is added to the error of exp2 itself. For a = 2 and b = 3 the
          // logarithm is 1 and z is 3: 9 ulps of 8 give about 8.6e-6, and the inherited part 8 *
          // 0.693 * 3 * 2^-21 adds about 7.9e-6.
          double l = std::log2(a);
          double logErr = a >= 0.5 && a <= 2.0 ? std::ldexp(1.0, -21) : 3 * Ulp(l);
          double z = b * l;
          return (3 + 2 * std::fabs(z)) * Ulp(r) + std::fabs(r) * std::log(2.0) * std::fabs(b) * logErr;
       }},
   };
   for (const PrecisionRow &row : rows) {
      SCOPED_TRACE(row.op);
      // One thread per input pair, so a row runs in a single group and the thread count is written
      // into the program text.
      const uint32_t n = (uint32_t)row.in.size();
      // The shift by 3 gives thread t byte address 8t, the start of its pair of words. The result
      // is stored at the same address, so it lands in word 2t of the output and word 2t + 1 stays
      // unused; the output buffer therefore has 2n words.
      const std::string text = "COMP PROPERTY THREAD_GROUP_COUNT " + std::to_string(n) +
                               ", 1, 1 DCL INPUT_THREAD_ID[0] DCL TEMP[0..2] DCL RES[0], RAW "
                               "DCL UAV[0], RAW IMM INT32 {3, 0, 0, 0} "
                               "0: SHL TEMP[0].x, INPUT_THREAD_ID[0].xxxx, IMM[0].xxxx "
                               "1: LD_RAW TEMP[1].xy, TEMP[0].xxxx, RES[0] 2: " +
                               std::string(row.op) + " 3: STORE_RAW UAV[0].x, TEMP[0].xxxx, TEMP[2] 4: END";
      const Compiled c = Compile(text);
      ASSERT_FALSE(c.words.empty());
      std::vector<uint32_t> in;
      for (const auto &ab : row.in) {
         in.push_back(B(ab.first));
         in.push_back(B(ab.second));
      }
      auto got = Dispatch(c, {TexelBuffer(GpuBindingKind::UniformTexelBuffer,
                                          c.layout.firstTexelBufferBinding, in),
                              TexelBuffer(GpuBindingKind::StorageTexelBuffer,
                                          c.layout.firstStorageBufferBinding,
                                          std::vector<uint32_t>(2 * n))});
      ASSERT_EQ(got.size(), 1u);
      for (uint32_t i = 0; i < n; i++) {
         const double a = row.in[i].first, b = row.in[i].second;
         const double ref = row.ref(a, b);
         // The tolerance is worked out again for each input, because it depends on the operands
         // and on the size of the reference.
         EXPECT_NEAR(F(got[0][2 * i]), ref, row.tolerance(a, b, ref)) << "a " << a << " b " << b;
      }
   }
}

// The bounds are checked per word and not per access: the two-word store at byte 12 keeps its
// first word and loses its second, and the four-word load there returns one value and three zeros.
// The atomics at bytes 400 and 16 must not disturb word 0, which the one at byte 0 raises from 11
// to 22. Both load results and the two atomic returns are copied to the UAV, because shared memory
// cannot be read back by the host.
TEST_F(GpuResource, SharedMemoryOutOfRangeReadsZeroAndSkipsWrites)
{
   // Four words of shared memory; byte 16 and byte 400 are past the end.
   const Compiled c = Compile(
      "COMP PROPERTY THREAD_GROUP_COUNT 1, 1, 1 "
      "DCL TEMP[0..1] DCL UAV[0], RAW "
      "IMM INT32 {0, 12, 16, 400} IMM INT32 {11, 22, 33, 44} IMM INT32 {0, 16, 32, 48} "
      "0: STORE_RAW THREAD_GROUP_SHARED_MEMORY[0].xyzw, IMM[0].xxxx, IMM[1] "
      "1: STORE_RAW THREAD_GROUP_SHARED_MEMORY[0].xy, IMM[0].yyyy, IMM[1].wzyx "
      "2: STORE_RAW THREAD_GROUP_SHARED_MEMORY[0].x, IMM[0].wwww, IMM[1].yyyy "
      "3: LD_RAW TEMP[0], IMM[0].xxxx, THREAD_GROUP_SHARED_MEMORY[0] "
      "4: STORE_RAW UAV[0].xyzw, IMM[2].xxxx, TEMP[0] "
      "5: LD_RAW TEMP[0], IMM[0].yyyy, THREAD_GROUP_SHARED_MEMORY[0] "
      "6: STORE_RAW UAV[0].xyzw, IMM[2].yyyy, TEMP[0] "
      "7: IMM_ATOMIC_IADD TEMP[1].x, THREAD_GROUP_SHARED_MEMORY[0], IMM[0].wwww, IMM[1].xxxx "
      "8: IMM_ATOMIC_IADD TEMP[1].y, THREAD_GROUP_SHARED_MEMORY[0], IMM[0].xxxx, IMM[1].xxxx "
      "9: ATOMIC_IADD THREAD_GROUP_SHARED_MEMORY[0], IMM[0].zzzz, IMM[1].xxxx "
      "10: LD_RAW TEMP[1].zw, IMM[0].xxxx, THREAD_GROUP_SHARED_MEMORY[0].xxxw "
      "11: STORE_RAW UAV[0].xyzw, IMM[2].zzzz, TEMP[1] "
      "12: END",
      {}, SpirvProfile::Lavapipe, 16);
   ASSERT_FALSE(c.words.empty());
   // Filled with 7, a value that does not occur in the expected result, so a missing store to the
   // UAV cannot pass for a zero read from shared memory.
   auto got = Dispatch(c, {TexelBuffer(GpuBindingKind::StorageTexelBuffer,
                                  c.layout.firstStorageBufferBinding, std::vector<uint32_t>(12, 7))});
   ASSERT_EQ(got.size(), 1u);
   const std::vector<uint32_t> expect = {
      11, 22, 33, 44,  // word 3 took 44 again; the write to word 4 was skipped
      44, 0,  0,  0,   // words 3..6: only word 3 exists
      0,  11, 22, 44,  // the atomic past the end returns 0; word 0 went 11 -> 22
   };
   EXPECT_EQ(got[0], expect);
}

// Four threads write their shared word, synchronise, and read their
// neighbour's. Each flag combination with a thread barrier sees the
// neighbour's write; the barrier-only form carries no memory semantics.
TEST_F(GpuResource, SyncOrdersSharedMemoryBetweenThreads)
{
   // The name goes into the failure trace. The flags become the extension word that ParseProgram
   // adds to the bare SYNC in the text.
   struct Case {
      const char *name;
      uint32_t flags;
   };
   for (Case k : {Case{"G_T", TARGI_SYNC_G | TARGI_SYNC_T},
                  Case{"UGROUP_G_T", TARGI_SYNC_UGROUP | TARGI_SYNC_G | TARGI_SYNC_T},
                  Case{"UGLOBAL_G_T", TARGI_SYNC_UGLOBAL | TARGI_SYNC_G | TARGI_SYNC_T},
                  Case{"T", TARGI_SYNC_T}}) {
      SCOPED_TRACE(k.name);
      // Thread t stores 10 + t at byte 4t and, after the SYNC, reads byte 4 * ((t + 1) & 3). The
      // mask wraps the last thread round to word 0, so the threads see 11, 12, 13 and 10. The
      // shift, the base, the step and the mask are the four components of IMM[0].
      const std::string text =
         std::string("COMP PROPERTY THREAD_GROUP_COUNT 4, 1, 1 DCL INPUT_THREAD_ID[0] "
                     "DCL TEMP[0..2] DCL UAV[0], RAW IMM INT32 {2, 10, 1, 3} "
                     "0: SHL TEMP[0].x, INPUT_THREAD_ID[0].xxxx, IMM[0].xxxx "
                     "1: UADD TEMP[1].x, INPUT_THREAD_ID[0].xxxx, IMM[0].yyyy "
                     "2: STORE_RAW THREAD_GROUP_SHARED_MEMORY[0].x, TEMP[0].xxxx, TEMP[1].xxxx ") +
         "3: SYNC 4: UADD TEMP[2].x, INPUT_THREAD_ID[0].xxxx, IMM[0].zzzz "
         "5: AND TEMP[2].x, TEMP[2].xxxx, IMM[0].wwww 6: SHL TEMP[2].x, TEMP[2].xxxx, IMM[0].xxxx "
         "7: LD_RAW TEMP[1].x, TEMP[2].xxxx, THREAD_GROUP_SHARED_MEMORY[0] "
         "8: STORE_RAW UAV[0].x, TEMP[0].xxxx, TEMP[1].xxxx 9: END";
      // 16 bytes give each of the four threads one shared word.
      const Compiled c = Compile(text, {}, SpirvProfile::Lavapipe, 16, k.flags);
      ASSERT_FALSE(c.words.empty());
      // The values alone could come out right by lucky scheduling, so the module is inspected as
      // well: the single SYNC has to become exactly one control barrier.
      uint32_t barriers = 0;
      for (const SpirvInst &i : SpirvTest_Instructions(c.words)) {
         barriers += i.opcode == spv::OpControlBarrier ? 1 : 0;
      }
      EXPECT_EQ(barriers, 1u);
      auto got = Dispatch(c, {TexelBuffer(GpuBindingKind::StorageTexelBuffer,
                                          c.layout.firstStorageBufferBinding, std::vector<uint32_t>(4))});
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], (std::vector<uint32_t>{11, 12, 13, 10}));
   }
}

// The capture UAV's image is float4 whatever the program declares in that
// slot (found by the fuzz target): typed accesses follow the image (the
// atomic, on a four-channel float image, is dropped); raw accesses, which
// need a uint buffer, refuse the program instead of making an invalid one.
TEST_F(GpuResource, AccessesToTheCaptureSlotFollowItsImage)
{
   // UAV[0] is made the capture slot through the key in both halves of the test. Nothing is
   // dispatched here; the question is whether a module is produced at all.
   const std::string head = "COMP PROPERTY THREAD_GROUP_COUNT 1, 1, 1 DCL TEMP[0] ";
   const std::string typed =
      head + "DCL UAV[0], TYPED, BUFFER, UINT IMM INT32 {0, 1, 2, 3} "
             "0: STORE_UAV_TYPED UAV[0], IMM[0].xxxx, IMM[0] 1: LD_UAV_TYPED TEMP[0], IMM[0].xxxx, UAV[0] "
             "2: IMM_ATOMIC_IADD TEMP[0].x, UAV[0], IMM[0].xxxx, IMM[0].yyyy 3: END";
   // Compile itself also expects an empty problem string, so this checks that the typed store,
   // load and atomic give a valid module although the program declares the slot as a UINT buffer.
   const Compiled c = Compile(typed, [](SPIRVVariantKey &k) { k.captureUav = 0; });
   EXPECT_FALSE(c.words.empty());
   for (const char *op : {"STORE_RAW UAV[0].xy, IMM[0].xxxx, IMM[0]", "LD_RAW TEMP[0], IMM[0].xxxx, UAV[0]"}) {
      SCOPED_TRACE(op);
      // The steps of Compile are written out here because Compile records a failure when no module
      // comes back, and that is the outcome wanted for raw accesses.
      SpirvProgram p = SpirvVariant_Parse(
         (head + "DCL UAV[0], RAW IMM INT32 {0, 1, 2, 3} 0: " + op + " 1: END").c_str());
      ASSERT_TRUE(p.scanned);
      SPIRVVariantKey key = SpirvVariant_GenericKey(TARGI_SHADER_COMP, p.scan, p.resources);
      key.captureUav = 0;
      SpirvCall call;
      call.key = &key;
      SpirvTranslation t = SpirvVariant_Translate(p, call);
      // Refusing the program means returning no words. The load and the store are tried in
      // separate programs, so each has to be refused by itself.
      EXPECT_TRUE(t.words.empty());
   }
}

// A pixel shader reading the primitive id declares it flat, as Vulkan wants
// for integer inputs (found by the fuzz target).
TEST_F(GpuResource, PixelShaderPrimitiveIdIsFlat)
{
   // The key sets register type 0 to uint, in keeping with the integer that the program moves into
   // OUT[0].
   const Compiled c = Compile("FRAG DCL PRIMID[0] DCL OUT[0], GENERIC[0] 0: MOV OUT[0], PRIMID[0].xxxx 1: END",
                              [](SPIRVVariantKey &k) { k.registerTypes[0] = SPIRV_REG_UINT; });
   ASSERT_FALSE(c.words.empty());
   bool flat = false;
   for (const SpirvInst &i : SpirvTest_Instructions(c.words)) {
      // OpDecorate lists the target and then the decoration, and Flat takes no further operand,
      // hence exactly two operands. The target is not compared: PRIMID[0] is the one input the
      // program declares.
      flat |= i.opcode == spv::OpDecorate && i.operands.size() == 2 && i.operands[1] == spv::DecorationFlat;
   }
   EXPECT_TRUE(flat);
}

// A depth write replaces the depth even through a register the scan does
// not count (negative index; found by the fuzz target): the module says
// DepthReplacing.
TEST_F(GpuResource, DepthWritesDeclareDepthReplacing)
{
   // The second program writes through index -1, which the scan does not count, so the execution
   // mode has to follow from the write itself. Neither program declares OUTDEPTH.
   for (const char *text : {"FRAG IMM FLT32 {0.5, 0, 0, 0} 0: MOV OUTDEPTH[0].x, IMM[0].xxxx 1: END",
                            "FRAG IMM FLT32 {0.5, 0, 0, 0} 0: MOV OUTDEPTH[-1].x, IMM[0].xxxx 1: END"}) {
      SCOPED_TRACE(text);
      const Compiled c = Compile(text);
      ASSERT_FALSE(c.words.empty());
      bool replacing = false;
      for (const SpirvInst &i : SpirvTest_Instructions(c.words)) {
         // OpExecutionMode lists the entry point and then the mode. DepthReplacing has no literal
         // after it, so two operands identify it.
         replacing |= i.opcode == spv::OpExecutionMode && i.operands.size() == 2 &&
                      i.operands[1] == spv::ExecutionModeDepthReplacing;
      }
      EXPECT_TRUE(replacing);
   }
}

// SYNC without flags orders nothing: it leaves no barrier (Vulkan has no
// memory barrier over no memory).
TEST_F(GpuResource, SyncWithoutFlagsLeavesNoBarrier)
{
   // The default of 0 for the flags leaves the SYNC in the text as a bare one-word instruction.
   const Compiled c = Compile("COMP PROPERTY THREAD_GROUP_COUNT 1, 1, 1 0: SYNC 1: END");
   ASSERT_FALSE(c.words.empty());
   for (const SpirvInst &i : SpirvTest_Instructions(c.words)) {
      EXPECT_NE(i.opcode, spv::OpMemoryBarrier);
      EXPECT_NE(i.opcode, spv::OpControlBarrier);
   }
}

// One atomic operation with its starting memory value, its operands and the two results to check.
// The plain forms return nothing, so their last field is 0 and the test expects 0 for them.
struct AtomicRow {
   const char *op;
   uint32_t init;
   uint32_t a;  // value (compare value for the compare forms)
   uint32_t b;  // new value of the compare forms
   uint32_t memory;
   uint32_t old;  // IMM_ forms
};

TEST_F(GpuResource, AtomicsOnUavAndSharedMemory)
{
   // The values separate forms that are easily confused. 0xFFFFFFFE is -2 for the signed maximum,
   // which gives 1, but the larger number for the unsigned one. Adding 2 to 0xFFFFFFFF wraps to 1.
   // The compare forms appear once with a match and once without, where memory keeps its old
   // value.
   const AtomicRow rows[] = {
      {"IMM_ATOMIC_IADD", 5, 7, 0, 12, 5},
      {"IMM_ATOMIC_IADD", 0xFFFFFFFFu, 2, 0, 1, 0xFFFFFFFFu},
      {"IMM_ATOMIC_AND", 0xF0F0u, 0xFF00u, 0, 0xF000u, 0xF0F0u},
      {"IMM_ATOMIC_OR", 0xF0F0u, 0x0F00u, 0, 0xFFF0u, 0xF0F0u},
      {"IMM_ATOMIC_XOR", 0xF0F0u, 0xFF00u, 0, 0x0FF0u, 0xF0F0u},
      {"IMM_ATOMIC_EXCH", 3, 9, 0, 9, 3},
      {"IMM_ATOMIC_CMP_EXCH", 3, 3, 8, 8, 3},
      {"IMM_ATOMIC_CMP_EXCH", 3, 4, 8, 3, 3},
      {"IMM_ATOMIC_IMAX", 0xFFFFFFFEu, 1, 0, 1, 0xFFFFFFFEu},   // -2 < 1
      {"IMM_ATOMIC_IMIN", 0xFFFFFFFEu, 1, 0, 0xFFFFFFFEu, 0xFFFFFFFEu},
      {"IMM_ATOMIC_UMAX", 0xFFFFFFFEu, 1, 0, 0xFFFFFFFEu, 0xFFFFFFFEu},
      {"IMM_ATOMIC_UMIN", 0xFFFFFFFEu, 1, 0, 1, 0xFFFFFFFEu},
      {"ATOMIC_IADD", 5, 7, 0, 12, 0},
      {"ATOMIC_AND", 6, 3, 0, 2, 0},
      {"ATOMIC_OR", 6, 3, 0, 7, 0},
      {"ATOMIC_XOR", 6, 3, 0, 5, 0},
      {"ATOMIC_CMP_STORE", 6, 6, 1, 1, 0},
      {"ATOMIC_CMP_STORE", 6, 5, 1, 6, 0},
      {"ATOMIC_IMAX", 0x80000000u, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0},
      {"ATOMIC_IMIN", 0x80000000u, 0xFFFFFFFFu, 0, 0x80000000u, 0},
      {"ATOMIC_UMAX", 0x80000000u, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0},
      {"ATOMIC_UMIN", 0x80000000u, 0xFFFFFFFFu, 0, 0x80000000u, 0},
   };
   for (const AtomicRow &r : rows) {
      // The same row runs on a raw UAV and on shared memory. The results end up in different
      // places, which the checks at the end take into account.
      for (bool shared : {false, true}) {
         SCOPED_TRACE(std::string(r.op) + (shared ? " on shared memory" : " on a UAV"));
         const std::string op = r.op;
         // rfind with position 0 can match just at the start, so this is a prefix test. The search
         // for CMP finds both CMP_EXCH and CMP_STORE, the forms that take a third source.
         const bool imm = op.rfind("IMM_", 0) == 0;
         const bool cmp = op.find("CMP") != std::string::npos;
         const std::string target = shared ? "THREAD_GROUP_SHARED_MEMORY[0]" : "UAV[0]";
         // Address 0, then the value, or the compare value followed by the new value for the
         // compare forms.
         std::string args = target + ", IMM[0].xxxx, IMM[0].yyyy" + (cmp ? ", IMM[0].zzzz" : "");
         std::string text = "COMP PROPERTY THREAD_GROUP_COUNT 1, 1, 1 DCL TEMP[0] DCL UAV[0], RAW ";
         // The immediates are written as signed numbers, so 0xFFFFFFFE goes into the text as -2
         // and has the same bits after parsing. The last component, 4, is the byte address at
         // which the UAV case stores the returned value.
         text += "IMM INT32 {0, " + std::to_string((int32_t)r.a) + ", " +
                 std::to_string((int32_t)r.b) + ", 4} ";
         text += "IMM INT32 {" + std::to_string((int32_t)r.init) + ", 0, 0, 0} ";
         int n = 0;
         // Adds one instruction with the next number. The optional lines differ from case to case,
         // so the numbers are counted here and not written by hand.
         auto line = [&](const std::string &s) { text += std::to_string(n++) + ": " + s + " "; };
         // The host cannot fill shared memory, so the program stores the starting value first. On
         // the UAV the starting value is already in the buffer bound below.
         if (shared) {
            line("STORE_RAW THREAD_GROUP_SHARED_MEMORY[0].x, IMM[0].xxxx, IMM[1].xxxx");
         }
         line(imm ? op + " TEMP[0].x, " + args : op + " " + args);
         // Shared memory has to be loaded and copied out to be seen: the returned value goes to
         // word 0 and the memory to word 1. On the UAV the memory is visible in word 0 as it
         // stands, so just the returned value needs a store, to word 1.
         if (shared) {
            line("LD_RAW TEMP[0].y, IMM[0].xxxx, THREAD_GROUP_SHARED_MEMORY[0].xxxx");
            line("STORE_RAW UAV[0].xy, IMM[0].xxxx, TEMP[0]");
         } else if (imm) {
            line("STORE_RAW UAV[0].x, IMM[0].wwww, TEMP[0]");
         }
         line("END");
         const Compiled c = Compile(text, {}, SpirvProfile::Lavapipe, shared ? 16 : 0);
         ASSERT_FALSE(c.words.empty());
         auto got = Dispatch(c, {TexelBuffer(GpuBindingKind::StorageTexelBuffer,
                                        c.layout.firstStorageBufferBinding,
                                        {shared ? 0u : r.init, 0, 0, 0})});
         ASSERT_EQ(got.size(), 1u);
         // The two results change places between the cases, following the stores above. For the
         // plain forms on shared memory TEMP[0].x is not written before it is stored, and it is
         // expected to read as 0.
         if (shared) {
            EXPECT_EQ(got[0][1], r.memory);
            EXPECT_EQ(got[0][0], imm ? r.old : 0u);
         } else {
            EXPECT_EQ(got[0][0], r.memory);
            EXPECT_EQ(got[0][1], imm ? r.old : 0u);
         }
      }
   }
}

// The order of the instructions fixes the numbers. The counter starts at 5, CONSUME lowers it to
// 4, and two ALLOCs raise it to 5 and then 6. The three returned values are stored into structure
// 0 of the same UAV, whose data and counter are separate buffers.
TEST_F(GpuResource, CounterAllocAndConsume)
{
   const Compiled c = Compile(
      "COMP PROPERTY THREAD_GROUP_COUNT 1, 1, 1 DCL TEMP[0] DCL UAV[0], STRUCTURED, 16, OPC "
      "IMM INT32 {0, 0, 0, 0} "
      "0: IMM_ATOMIC_CONSUME TEMP[0].x, UAV[0] "
      "1: IMM_ATOMIC_ALLOC TEMP[0].y, UAV[0] "
      "2: IMM_ATOMIC_ALLOC TEMP[0].z, UAV[0] "
      "3: STORE_STRUCTURED UAV[0].xyz, IMM[0].xxxx, IMM[0].xxxx, TEMP[0] "
      "4: END");
   ASSERT_FALSE(c.words.empty());
   // The counter is one word in a storage buffer of its own, bound at the layout's first counter
   // binding and not beside the structures.
   GpuBinding counter{GpuBindingKind::StorageBuffer, 0, c.layout.firstCounterBinding, 0,
                      Bytes({5})};
   auto got = Dispatch(c, {TexelBuffer(GpuBindingKind::StorageTexelBuffer,
                                  c.layout.firstStorageBufferBinding, std::vector<uint32_t>(4)),
                      counter});
   // The UAV comes first and the counter second, so got[1][0] is the counter after the three
   // operations.
   ASSERT_EQ(got.size(), 2u);
   // CONSUME on 5 returns the new value 4; ALLOC returns the old one.
   EXPECT_EQ(got[0][0], 4u);
   EXPECT_EQ(got[0][1], 4u);
   EXPECT_EQ(got[0][2], 5u);
   EXPECT_EQ(got[1][0], 6u);
}

TEST_F(GpuResource, UnboundUavsDropWritesAndReadZero)
{
   // TEMP[0] starts as 9 in its four components. A load or an atomic that left its destination
   // alone would therefore store 9 in place of the 0 expected from an unbound UAV.
   const std::string text =
      "COMP PROPERTY THREAD_GROUP_COUNT 1, 1, 1 DCL TEMP[0] DCL UAV[0], RAW DCL UAV[1], RAW "
      "IMM INT32 {0, 9, 0, 0} "
      "0: MOV TEMP[0], IMM[0].yyyy "
      "1: STORE_RAW UAV[1].x, IMM[0].xxxx, IMM[0].yyyy "
      "2: LD_RAW TEMP[0].x, IMM[0].xxxx, UAV[1] "
      "3: IMM_ATOMIC_IADD TEMP[0].y, UAV[1], IMM[0].xxxx, IMM[0].yyyy "
      "4: STORE_RAW UAV[0].xy, IMM[0].xxxx, TEMP[0] "
      "5: END";
   // Clears bit 1 of the UAV mask and the format of slot 1, although the program still declares
   // UAV[1]. The dispatch binds no buffer for it.
   const Compiled c = Compile(text, [](SPIRVVariantKey &k) {
      k.uavMask &= ~2ull;
      k.uavFormats[1] = 0;
   });
   ASSERT_FALSE(c.words.empty());
   auto got = Dispatch(c, {TexelBuffer(GpuBindingKind::StorageTexelBuffer,
                                  c.layout.firstStorageBufferBinding, {7, 7, 7, 7})});
   ASSERT_EQ(got.size(), 1u);
   // Words 0 and 1 are the load and the atomic result. The two 7s are the words outside the write
   // mask of the final store; a store meant for UAV[1] that reached this buffer would have put 9
   // in word 0, before the last store replaced it.
   EXPECT_EQ(got[0], (std::vector<uint32_t>{0, 0, 7, 7}));
}

// Sample positions of the rasterizer in sixteenths, for i of n samples.
struct PosRow {
   uint32_t count;  // the key's sample-position count
   int32_t sample;
   float x, y;
};

TEST_F(GpuResource, RasterizerSamplePositionsAndCount)
{
   // The rows cover the first and the last sample of a 4-sample pattern, an index just past it and
   // a negative one, and counts below and above those that have positions. The same sample index 3
   // gives different positions for 4 and 16 samples, which shows that the count selects the
   // pattern.
   const PosRow rows[] = {
      {4, 3, 2 / 16.0f, 6 / 16.0f},
      {4, 4, 0, 0},   // sample 4 of 4
      {4, -5, 0, 0},  // before the table with a signed test
      {4, 0, -2 / 16.0f, -6 / 16.0f},
      {16, 3, 4 / 16.0f, -1 / 16.0f},
      {1, 0, 0, 0},   // below 2 samples: zero
      {32, 3, 0, 0},  // more samples than the table holds
   };
   for (const PosRow &r : rows) {
      SCOPED_TRACE(std::to_string(r.count) + " samples, sample " + std::to_string(r.sample));
      const std::string text =
         "COMP PROPERTY THREAD_GROUP_COUNT 1, 1, 1 DCL TEMP[0..1] DCL UAV[0], RAW "
         "IMM INT32 {" + std::to_string(r.sample) + ", 0, 16, 0} "
         "0: SAMPLE_POS TEMP[0], RASTERIZER[0], IMM[0].xxxx "
         "1: SAMPLE_INFO TEMP[1], RASTERIZER[0].yxzw "
         "2: STORE_RAW UAV[0].xyzw, IMM[0].yyyy, TEMP[0] "
         "3: STORE_RAW UAV[0].xy, IMM[0].zzzz, TEMP[1] "
         "4: END";
      // The position count and the reported sample count are separate fields of the key and get
      // the same value here. With 32 samples the position is 0 while SAMPLE_INFO still reports 32.
      const Compiled c = Compile(text, [&](SPIRVVariantKey &k) {
         k.samplePositionCount = (uint8_t)r.count;
         k.rasterizerSampleCount = (uint8_t)r.count;
      });
      ASSERT_FALSE(c.words.empty());
      // Four words for the position and two for the count, filled with 9 so that the expected
      // zeros have to be written by the shader.
      auto got = Dispatch(c, {TexelBuffer(GpuBindingKind::StorageTexelBuffer,
                                     c.layout.firstStorageBufferBinding, std::vector<uint32_t>(6, 9))});
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0][0], B(r.x));
      EXPECT_EQ(got[0][1], B(r.y));
      EXPECT_EQ(got[0][2], 0u);
      EXPECT_EQ(got[0][3], 0u);
      // The count lands in x and is swizzled into y.
      EXPECT_EQ(got[0][4], 0u);
      EXPECT_EQ(got[0][5], r.count);
   }
}

// Texel (x, y) of level l of a 4x4 RGBA32F image: (x, y, l, 100 + x + 4y).
std::vector<uint32_t> Pattern(uint32_t levels, uint32_t layers = 1)
{
   // Texels are laid out by level, then layer, then row. Level l is 4 >> l texels wide, so two
   // levels of one layer take 16 + 4 texels or 80 words. The third component names the level and,
   // in steps of 10, the layer, so a wrong level or cube face shows in the result.
   std::vector<uint32_t> w;
   for (uint32_t l = 0; l < levels; l++) {
      uint32_t n = 4 >> l;
      for (uint32_t a = 0; a < layers; a++) {
         for (uint32_t y = 0; y < n; y++) {
            for (uint32_t x = 0; x < n; x++) {
               for (float f : {(float)x, (float)y, (float)(l + 10 * a), 100.0f + x + 4 * y}) {
                  w.push_back(B(f));
               }
            }
         }
      }
   }
   return w;
}

std::vector<uint32_t> Texel(uint32_t x, uint32_t y, uint32_t l, uint32_t a = 0)
{
   // The expected words of one texel. It repeats the formula of Pattern and must change together
   // with it. Texel (1, 2) of level 0 is (1, 2, 0, 109).
   return {B((float)x), B((float)y), B((float)(l + 10 * a)), B(100.0f + x + 4 * y)};
}

TEST_F(GpuResource, LoadsSamplingGatherAndSizeOfA2DImage)
{
   // Result i is stored at byte 16i, so the eight results fill 32 words. The coordinate (0.375,
   // 0.625) is the centre of texel (1, 2) on the 4x4 level, at 1.5 and 2.5 texels. On the 2x2
   // level it becomes 0.75 and 1.25, which lies in texel (0, 1).
   const Compiled c = Compile(
      "COMP PROPERTY THREAD_GROUP_COUNT 1, 1, 1 DCL TEMP[0..7] DCL UAV[0], RAW "
      "DCL RES[0], TYPED, 2D, FLOAT DCL SAMP[0] "
      "IMM INT32 {1, 2, 0, 0} IMM INT32 {1, 0, 0, 1} "
      "IMM FLT32 {0.375, 0.625, 0.0, 1.0} "
      "IMM INT32 {0, 16, 32, 48} IMM INT32 {64, 80, 96, 112} IMM INT32 {128, 0, 0, 0} "
      "0: LOAD TEMP[0], IMM[0], RES[0] "
      "1: LOAD TEMP[1], IMM[0], RES[0].wzyx "
      "2: LOAD TEMP[2], IMM[1], RES[0] "
      "3: LOAD TEMP[3], IMM[0], RES[0], (1,-1,0) "
      "4: SAMPLE TEMP[4], IMM[2], RES[0], SAMP[0] "
      "5: SAMPLE_L TEMP[5], IMM[2], RES[0], SAMP[0], IMM[2].wwww "
      "6: GATHER4 TEMP[6], IMM[2], RES[0], SAMP[0].wwww "
      "7: RESINFO TEMP[7], IMM[0].zzzz, RES[0] "
      "8: STORE_RAW UAV[0].xyzw, IMM[3].xxxx, TEMP[0] "
      "9: STORE_RAW UAV[0].xyzw, IMM[3].yyyy, TEMP[1] "
      "10: STORE_RAW UAV[0].xyzw, IMM[3].zzzz, TEMP[2] "
      "11: STORE_RAW UAV[0].xyzw, IMM[3].wwww, TEMP[3] "
      "12: STORE_RAW UAV[0].xyzw, IMM[4].xxxx, TEMP[4] "
      "13: STORE_RAW UAV[0].xyzw, IMM[4].yyyy, TEMP[5] "
      "14: STORE_RAW UAV[0].xyzw, IMM[4].zzzz, TEMP[6] "
      "15: STORE_RAW UAV[0].xyzw, IMM[4].wwww, TEMP[7] "
      "16: END");
   ASSERT_FALSE(c.words.empty());
   GpuBinding image{GpuBindingKind::SampledImage, 0, c.layout.firstTextureBinding,
                    VK_FORMAT_R32G32B32A32_SFLOAT, Bytes(Pattern(2))};
   // Has to match the number of levels in the data made by Pattern.
   image.image.levels = 2;
   GpuBinding sampler{GpuBindingKind::Sampler, 0, c.layout.firstSamplerBinding, 0, {}};
   auto got = Dispatch(c, {image, sampler,
                      TexelBuffer(GpuBindingKind::StorageTexelBuffer,
                                  c.layout.firstStorageBufferBinding, std::vector<uint32_t>(32))});
   ASSERT_EQ(got.size(), 1u);
   // Cuts out result i, the four words stored at byte 16i.
   auto at = [&](uint32_t i) { return std::vector<uint32_t>(got[0].begin() + 4 * i, got[0].begin() + 4 * i + 4); };
   EXPECT_EQ(at(0), Texel(1, 2, 0));
   const std::vector<uint32_t> t = Texel(1, 2, 0);
   EXPECT_EQ(at(1), (std::vector<uint32_t>{t[3], t[2], t[1], t[0]}));
   // The fourth coordinate component of LOAD is the level, so {1, 0, 0, 1} is texel (1, 0) of
   // level 1.
   EXPECT_EQ(at(2), Texel(1, 0, 1));
   EXPECT_EQ(at(3), Texel(2, 1, 0));  // offset (1, -1)
   EXPECT_EQ(at(4), Texel(1, 2, 0));  // explicit level 0 outside pixel shaders
   EXPECT_EQ(at(5), Texel(0, 1, 1));
   // The 2x2 footprint around (1.5, 2.5) texels, w components, in the
   // gather order (i0, j1), (i1, j1), (i1, j0), (i0, j0).
   EXPECT_EQ(at(6), (std::vector<uint32_t>{Texel(1, 3, 0)[3], Texel(2, 3, 0)[3], Texel(2, 2, 0)[3],
                                           Texel(1, 2, 0)[3]}));
   // Width and height of level 0, then 0 because a 2D image has no depth, then the number of
   // levels.
   EXPECT_EQ(at(7), (std::vector<uint32_t>{4, 4, 0, 2}));
}

// A resource without a bound view reads 0 through LOAD, SAMPLE and
// RESINFO; a relatively indexed resource is not translated: the destination
// gets 0 and the instruction's form logs one line per process.
TEST_F(GpuResource, UnboundAndRelativeResourcesReadZero)
{
   // TEMP[4] is set to 1, so the relative accesses would reach RES[1], which does have an image.
   // Texel (1, 1) there is (1, 1, 0, 105), so the zeros expected in the last two results cannot
   // come from a missing or empty image.
   const std::string text =
      "COMP PROPERTY THREAD_GROUP_COUNT 1, 1, 1 DCL TEMP[0..4] DCL UAV[0], RAW "
      "DCL RES[0], TYPED, 2D, FLOAT DCL RES[1], TYPED, 2D, FLOAT DCL SAMP[0] "
      "IMM INT32 {1, 1, 0, 0} IMM FLT32 {0.5, 0.5, 0.0, 0.0} IMM INT32 {0, 16, 32, 48} "
      "IMM INT32 {64, 0, 0, 0} "
      "0: LOAD TEMP[0], IMM[0], RES[0] "
      "1: SAMPLE_L TEMP[1], IMM[1], RES[0], SAMP[0], IMM[1].zzzz "
      "2: RESINFO TEMP[2], IMM[0].zzzz, RES[0] "
      "3: MOV TEMP[4], IMM[0].xxxx "
      "4: LOAD TEMP[3], IMM[0], RES[TEMP[4].x] "
      "5: SAMPLE_L TEMP[4], IMM[1], RES[TEMP[4].x], SAMP[0], IMM[1].zzzz "
      "6: STORE_RAW UAV[0].xyzw, IMM[2].xxxx, TEMP[0] "
      "7: STORE_RAW UAV[0].xyzw, IMM[2].yyyy, TEMP[1] "
      "8: STORE_RAW UAV[0].xyzw, IMM[2].zzzz, TEMP[2] "
      "9: STORE_RAW UAV[0].xyzw, IMM[2].wwww, TEMP[3] "
      "10: STORE_RAW UAV[0].xyzw, IMM[3].xxxx, TEMP[4] "
      "11: END";
   // Has to exist before the first translation, because the messages are logged while the program
   // is translated and not when it runs.
   LogCapture capture;
   // Clears the bound bit of RES[0] and leaves that of RES[1] set.
   const Compiled c = Compile(text, [](SPIRVVariantKey &k) { k.resourceBoundMask[0] &= ~1u; });
   ASSERT_FALSE(c.words.empty());
   // No other test reads relative resources: over two translations each
   // form has logged exactly once.
   const Compiled again = Compile(text, [](SPIRVVariantKey &k) { k.resourceBoundMask[0] &= ~1u; });
   // LOAD and SAMPLE_L each have their own message. A count of 2 would mean that the second
   // translation had logged again.
   EXPECT_EQ(capture.Count("Indirect resources are not supported"), 1u);
   EXPECT_EQ(capture.Count("TranslateSAMPLE:: Indirect resources/samplers"), 1u);
   // The image goes to the second texture binding, which belongs to RES[1]. Nothing is bound for
   // RES[0].
   GpuBinding image{GpuBindingKind::SampledImage, 0, c.layout.firstTextureBinding + 1u,
                    VK_FORMAT_R32G32B32A32_SFLOAT, Bytes(Pattern(1))};
   GpuBinding sampler{GpuBindingKind::Sampler, 0, c.layout.firstSamplerBinding, 0, {}};
   auto got = Dispatch(c, {image, sampler,
                           TexelBuffer(GpuBindingKind::StorageTexelBuffer,
                                       c.layout.firstStorageBufferBinding, std::vector<uint32_t>(20, 9))});
   ASSERT_EQ(got.size(), 1u);
   // The buffer started as 9s, so the 20 zeros prove that the five results were written.
   EXPECT_EQ(got[0], std::vector<uint32_t>(20, 0));
}

// Sampling forms in a compute shader (where every level is explicit): a
// bias is the level, gradients choose the level, depth compares, gathers
// with a compare and a programmable offset (its low 6 bits, signed), a 3D
// fetch, cube faces and their sizes.
TEST_F(GpuResource, SamplingFormsCompareGatherVolumeAndCube)
{
   // Twelve results, each stored at byte 16i, cover one form apiece. The 2D coordinate is again
   // the centre of texel (1, 2) on level 0 and lies in texel (0, 1) on level 1. The gradients (1,
   // 0) and (0, 1) are in normalized units, which is 4 texels per step, so the level would be
   // log2(4) = 2 and clamps to 1.
   const Compiled c = Compile(
      "COMP PROPERTY THREAD_GROUP_COUNT 1, 1, 1 DCL TEMP[0..11] DCL UAV[0], RAW "
      "DCL RES[0], TYPED, 2D, FLOAT DCL RES[1], TYPED, 2D, FLOAT DCL RES[2], TYPED, 3D, FLOAT "
      "DCL RES[3], TYPED, CUBE, FLOAT DCL SAMP[0] DCL SAMP[1], COMPARISON "
      "IMM FLT32 {0.375, 0.625, 0.0, 0.0} IMM FLT32 {1.0, 0.0, 0.5, 0.75} "
      "IMM FLT32 {0.0, 1.0, 0.6, 0.0} IMM INT32 {65, 63, 0, 0} IMM INT32 {1, 2, 1, 0} "
      "IMM FLT32 {1.0, -0.25, -0.25, 0.0} IMM FLT32 {-1.0, -0.25, 0.25, 0.0} "
      "IMM INT32 {0, 16, 32, 48} IMM INT32 {64, 80, 96, 112} IMM INT32 {128, 144, 160, 176} "
      "0: SAMPLE_B TEMP[0], IMM[0], RES[0], SAMP[0], IMM[1].xxxx "
      "1: SAMPLE_D TEMP[1], IMM[0], RES[0], SAMP[0], IMM[1].xyyy, IMM[2].xyyy "
      "2: SAMPLE_D TEMP[2], IMM[0], RES[0], SAMP[0], IMM[1].yyyy, IMM[1].yyyy "
      "3: SAMPLE_C_LZ TEMP[3], IMM[0], RES[1], SAMP[1], IMM[1].zzzz "
      "4: SAMPLE_C_LZ TEMP[4].xy, IMM[0], RES[1], SAMP[1], IMM[1].wwww "
      "5: GATHER4_C TEMP[5], IMM[0], RES[1], SAMP[1], IMM[2].zzzz "
      "6: GATHER4_PO TEMP[6], IMM[0], IMM[3], RES[0], SAMP[0].xxxx "
      "7: LOAD TEMP[7], IMM[4], RES[2] "
      "8: SAMPLE_L TEMP[8], IMM[5], RES[3], SAMP[0], IMM[1].yyyy "
      "9: SAMPLE_L TEMP[9], IMM[6], RES[3], SAMP[0], IMM[1].yyyy "
      "10: RESINFO TEMP[10], IMM[1].yyyy, RES[3] "
      "11: RESINFO TEMP[11], IMM[1].yyyy, RES[2] "
      "12: STORE_RAW UAV[0].xyzw, IMM[7].xxxx, TEMP[0] "
      "13: STORE_RAW UAV[0].xyzw, IMM[7].yyyy, TEMP[1] "
      "14: STORE_RAW UAV[0].xyzw, IMM[7].zzzz, TEMP[2] "
      "15: STORE_RAW UAV[0].xyzw, IMM[7].wwww, TEMP[3] "
      "16: STORE_RAW UAV[0].xyzw, IMM[8].xxxx, TEMP[4] "
      "17: STORE_RAW UAV[0].xyzw, IMM[8].yyyy, TEMP[5] "
      "18: STORE_RAW UAV[0].xyzw, IMM[8].zzzz, TEMP[6] "
      "19: STORE_RAW UAV[0].xyzw, IMM[8].wwww, TEMP[7] "
      "20: STORE_RAW UAV[0].xyzw, IMM[9].xxxx, TEMP[8] "
      "21: STORE_RAW UAV[0].xyzw, IMM[9].yyyy, TEMP[9] "
      "22: STORE_RAW UAV[0].xyzw, IMM[9].zzzz, TEMP[10] "
      "23: STORE_RAW UAV[0].xyzw, IMM[9].wwww, TEMP[11] "
      "24: END");
   ASSERT_FALSE(c.words.empty());
   // The four textures take consecutive bindings in the order of their declarations, RES[0] to
   // RES[3].
   const uint32_t tex = c.layout.firstTextureBinding;
   GpuBinding mipped{GpuBindingKind::SampledImage, 0, tex, VK_FORMAT_R32G32B32A32_SFLOAT,
                     Bytes(Pattern(2))};
   mipped.image.levels = 2;
   // Depth (x + 4y) / 16.
   std::vector<uint32_t> depth;
   // Rising depths make the comparisons easy to follow: texel (1, 2) is number 9 and holds 0.5625,
   // which is above the reference 0.5 and below 0.75.
   for (uint32_t i = 0; i < 16; i++) {
      depth.push_back(B(i / 16.0f));
   }
   GpuBinding shadow{GpuBindingKind::SampledImage, 0, tex + 1u, VK_FORMAT_D32_SFLOAT, Bytes(depth)};
   // Slice z of the volume: (x, y, 20 + z, 100 + x + 4y).
   std::vector<uint32_t> volume;
   // The third component is 20 + z, so the expected 21 identifies slice 1 and cannot be confused
   // with the other images.
   for (uint32_t z = 0; z < 2; z++) {
      for (uint32_t y = 0; y < 4; y++) {
         for (uint32_t x = 0; x < 4; x++) {
            for (float f : {(float)x, (float)y, 20.0f + z, 100.0f + x + 4 * y}) {
               volume.push_back(B(f));
            }
         }
      }
   }
   GpuBinding vol{GpuBindingKind::SampledImage, 0, tex + 2u, VK_FORMAT_R32G32B32A32_SFLOAT,
                  Bytes(volume)};
   vol.image.viewType = VK_IMAGE_VIEW_TYPE_3D;
   vol.image.depth = 2;
   // Six layers of one level, where layer a has 10a in its third component. The expected texels of
   // the cube samples thereby name the face.
   GpuBinding cube{GpuBindingKind::SampledImage, 0, tex + 3u, VK_FORMAT_R32G32B32A32_SFLOAT,
                   Bytes(Pattern(1, 6))};
   cube.image.viewType = VK_IMAGE_VIEW_TYPE_CUBE;
   cube.image.layers = 6;
   GpuBinding point{GpuBindingKind::Sampler, 0, c.layout.firstSamplerBinding, 0, {}};
   // The two samplers differ in the compare flag alone. The comparison sampler takes the second
   // binding, for SAMP[1].
   GpuBinding less{GpuBindingKind::Sampler, 0, c.layout.firstSamplerBinding + 1u, 0, {}};
   less.sampler.compare = true;
   auto got = Dispatch(c, {mipped, shadow, vol, cube, point, less,
                           TexelBuffer(GpuBindingKind::StorageTexelBuffer,
                                       c.layout.firstStorageBufferBinding, std::vector<uint32_t>(48, 9))});
   ASSERT_EQ(got.size(), 1u);
   auto at = [&](uint32_t i) {
      return std::vector<uint32_t>(got[0].begin() + 4 * i, got[0].begin() + 4 * i + 4);
   };
   using V = std::vector<uint32_t>;
   EXPECT_EQ(at(0), Texel(0, 1, 1)) << "bias 1 is level 1";
   EXPECT_EQ(at(1), Texel(0, 1, 1)) << "a gradient of 4 texels clamps to the last level";
   EXPECT_EQ(at(2), Texel(1, 2, 0)) << "zero gradients are level 0";
   // Texel (1, 2) holds 9/16: 0.5 passes LESS, 0.75 does not; the result is
   // replicated into every component.
   EXPECT_EQ(at(3), (V{B(1), B(1), B(1), B(1)}));
   // TEMP[4] is written through the mask xy, and its other two components are expected to read as
   // 0.
   EXPECT_EQ(at(4), (V{0, 0, 0, 0}));
   // Footprint 13/16, 14/16, 10/16, 9/16 against 0.6.
   EXPECT_EQ(at(5), (V{B(1), B(1), B(1), B(0)}));
   // Offset (65, 63) keeps (1, -1): the footprint moves to (2..3, 1..2).
   EXPECT_EQ(at(6), (V{B(2), B(3), B(3), B(2)}));
   EXPECT_EQ(at(7), (V{B(1), B(2), B(21), B(109)}));
   // The direction (1, -0.25, -0.25) hits the +x face at (0.625, 0.625), which is 2.5 texels and
   // so texel (2, 2). The direction for the -x face is mirrored in x and z and reaches the same
   // texel of layer 1.
   EXPECT_EQ(at(8), Texel(2, 2, 0, 0)) << "+x face";
   EXPECT_EQ(at(9), Texel(2, 2, 0, 1)) << "-x face";
   // A cube reports the size of a face with 0 in the third component. The volume below it reports
   // its two slices there.
   EXPECT_EQ(at(10), (V{4, 4, 0, 1}));
   EXPECT_EQ(at(11), (V{4, 4, 2, 1}));
}

// Values from the extra constants: the slice range (first 1, count 2) of
// the 3D UAV (element 0): slices are offset, and those past the count are
// neither written nor read. A minimum level for RES[0] (element 1) needs a
// device feature lavapipe lacks, so with it the module is only validated.
TEST_F(GpuResource, UavSliceRangesFromTheExtraConstants)
{
   // UAV[1] is the volume and UAV[0] collects the results. The stores go to slices 0 and 2 and the
   // loads read slices 1 and 2. With a range that starts at 1 and holds 2 slices, these are image
   // slices 1 and 2 for the accesses inside it and none for slice 2.
   const std::string text =
      "COMP PROPERTY THREAD_GROUP_COUNT 1, 1, 1 DCL TEMP[0..5] DCL UAV[0], RAW "
      "DCL RES[0], TYPED, 2D, FLOAT DCL SAMP[0] DCL UAV[1], TYPED, 3D, UINT "
      "IMM FLT32 {0.375, 0.625, 0.0, 0.0} IMM INT32 {1, 2, 0, 0} IMM INT32 {0, 1, 0, 1} "
      "IMM INT32 {1, 1, 0, 0} IMM INT32 {1, 1, 2, 0} IMM INT32 {2, 2, 1, 0} IMM INT32 {2, 2, 2, 0} "
      "IMM INT32 {7, 8, 9, 10} IMM INT32 {0, 16, 32, 48} IMM INT32 {64, 80, 0, 0} "
      "0: SAMPLE_L TEMP[0], IMM[0], RES[0], SAMP[0], IMM[0].zzzz "
      "1: LOAD TEMP[1], IMM[1], RES[0] "
      "2: LOAD TEMP[2], IMM[2], RES[0] "
      "3: STORE_UAV_TYPED UAV[1], IMM[3], IMM[7] "
      "4: STORE_UAV_TYPED UAV[1], IMM[4], IMM[7].wzyx "
      "5: LD_UAV_TYPED TEMP[3], IMM[5], UAV[1] "
      "6: LD_UAV_TYPED TEMP[4], IMM[6], UAV[1] "
      "7: RESINFO TEMP[5], IMM[0].zzzz, UAV[1] "
      "8: STORE_RAW UAV[0].xyzw, IMM[8].xxxx, TEMP[0] 9: STORE_RAW UAV[0].xyzw, IMM[8].yyyy, TEMP[1] "
      "10: STORE_RAW UAV[0].xyzw, IMM[8].zzzz, TEMP[2] 11: STORE_RAW UAV[0].xyzw, IMM[8].wwww, TEMP[3] "
      "12: STORE_RAW UAV[0].xyzw, IMM[9].xxxx, TEMP[4] 13: STORE_RAW UAV[0].xyzw, IMM[9].yyyy, TEMP[5] "
      "14: END";
   SpirvProgram p = SpirvVariant_Parse(text.c_str());
   ASSERT_TRUE(p.scanned);
   SPIRVVariantKey key = SpirvVariant_GenericKey(TARGI_SHADER_COMP, p.scan, p.resources);
   // Bit 0 asks for the minimum level of RES[0], and the slice mask 2 is the bit of UAV[1]. Both
   // take their values from the two extra constant elements.
   key.minLodMask[0] = 1;
   key.uavSliceMask = 2;
   key.extraConstantCount = 2;
   SPIRVBindingLayout layout = SpirvVariant_DenseLayout(p.scan, key);
   // The compute program has no vertex buffers, so the constants take over that binding number.
   // The uniform buffer further down is bound with the same number.
   const uint32_t extraBinding = layout.firstVertexBufferBinding;
   layout.extraCounts[SPIRV_EXTRA_EXTRA] = 2;
   layout.extraBindings[SPIRV_EXTRA_EXTRA] = (uint8_t)extraBinding;
   // The entries are element numbers in the extra constants, laid out as in extra below: element 1
   // holds the minimum level and element 0 the slice range. The -1 refers to no element.
   const int32_t bases[SPIRV_BASE_COUNT] = {-1, 1, 0};
   SpirvCall call;
   call.key = &key;
   call.layout = &layout;
   call.extraBases = bases;
   // This module keeps the minimum level and is checked for validity but not run.
   SpirvTranslation clamped = SpirvVariant_Translate(p, call);
   ASSERT_FALSE(clamped.words.empty());
   EXPECT_EQ(clamped.problem, "");
   // The call points at key, so the second translation sees the cleared mask without further
   // changes. The layout and the element numbers stay as they were, and the slice range is still
   // element 0.
   key.minLodMask[0] = 0;
   SpirvTranslation t = SpirvVariant_Translate(p, call);
   ASSERT_FALSE(t.words.empty());
   ASSERT_EQ(t.problem, "");
   GpuBinding mipped{GpuBindingKind::SampledImage, 0, layout.firstTextureBinding,
                     VK_FORMAT_R32G32B32A32_SFLOAT, Bytes(Pattern(2))};
   mipped.image.levels = 2;
   GpuBinding sampler{GpuBindingKind::Sampler, 0, layout.firstSamplerBinding, 0, {}};
   // Four slices of 4x4 texels with four words each. The values are unique, so a read from a wrong
   // slice can be told from the expected one.
   std::vector<uint32_t> volume(4 * 64);
   for (uint32_t i = 0; i < volume.size(); i++) {
      volume[i] = 1000 + i;
   }
   GpuBinding vol{GpuBindingKind::StorageImage, 0, layout.firstStorageImageBinding,
                  VK_FORMAT_R32G32B32A32_UINT, Bytes(volume)};
   vol.image.viewType = VK_IMAGE_VIEW_TYPE_3D;
   vol.image.depth = 4;
   // Element 0 is the slice range, first 1 and count 2. Element 1 holds the minimum level 1.0,
   // which the module that runs no longer uses.
   const std::vector<uint32_t> extra = {1, 2, 0, 0, B(1.0f), 0, 0, 0};
   GpuBinding constants{GpuBindingKind::UniformBuffer, 0, extraBinding, 0, Bytes(extra)};
   Compiled c;
   // Just a carrier for the words, as Dispatch reads nothing else from it. The binding numbers
   // come from the local layout.
   c.words = t.words;
   auto got = Dispatch(c, {mipped, sampler, vol, constants,
                           TexelBuffer(GpuBindingKind::StorageTexelBuffer,
                                       layout.firstStorageBufferBinding, std::vector<uint32_t>(24, 9))});
   ASSERT_EQ(got.size(), 2u);  // the raw UAV is bound after the storage image
   const std::vector<uint32_t> &img = got[0];
   const std::vector<uint32_t> &out = got[1];
   auto at = [&](uint32_t i) { return std::vector<uint32_t>(out.begin() + 4 * i, out.begin() + 4 * i + 4); };
   // Index of the first word of a texel in the volume, 16 texels to a slice and four words to a
   // texel. Texel (2, 2, 2) starts at word 168.
   auto texel = [](uint32_t x, uint32_t y, uint32_t z) { return 4 * (16 * z + 4 * y + x); };
   using V = std::vector<uint32_t>;
   EXPECT_EQ(at(0), Texel(1, 2, 0));
   EXPECT_EQ(at(1), Texel(1, 2, 0));
   EXPECT_EQ(at(2), Texel(0, 1, 1));
   const uint32_t t22 = texel(2, 2, 2);  // slice 1 of the range is image slice 2
   EXPECT_EQ(at(3), (V{volume[t22], volume[t22 + 1], volume[t22 + 2], volume[t22 + 3]}));
   EXPECT_EQ(at(4), (V{0, 0, 0, 0})) << "slice 2 is past the count";
   // The depth is the slice count of the range and not the 4 slices of the image.
   EXPECT_EQ(at(5), (V{4, 4, 2, 1}));
   const uint32_t w = texel(1, 1, 1);  // slice 0 of the range is image slice 1
   EXPECT_EQ(V(img.begin() + w, img.begin() + w + 4), (V{7, 8, 9, 10}));
   // Slice 2 of the range would be image slice 3 once offset. That slice exists in the image, so
   // the store has to be stopped by the count and not by the image's own bounds.
   const uint32_t dropped = texel(1, 1, 3);
   EXPECT_EQ(V(img.begin() + dropped, img.begin() + dropped + 4),
             (V{volume[dropped], volume[dropped + 1], volume[dropped + 2], volume[dropped + 3]}));
   // Image slice 0 is where the first store would have gone without the offset.
   const uint32_t untouched = texel(1, 1, 0);
   EXPECT_EQ(img[untouched], volume[untouched]);
}

// The program keeps its 2DARRAY declaration while the key clears the array mask, which says that
// the bound view has no layers.
TEST_F(GpuResource, ArrayedDeclarationWithANonArrayedView)
{
   // Slice 0 reads the texel, slice 1 reads 0; RESINFO reports one layer;
   // LOAD_MS on this single-sample view drops its sample index.
   const Compiled c = Compile(
      "COMP PROPERTY THREAD_GROUP_COUNT 1, 1, 1 DCL TEMP[0..3] DCL UAV[0], RAW "
      "DCL RES[0], TYPED, 2DARRAY, FLOAT "
      "IMM INT32 {1, 2, 0, 0} IMM INT32 {1, 2, 1, 0} IMM INT32 {0, 16, 32, 48} "
      "0: LOAD TEMP[0], IMM[0], RES[0] "
      "1: LOAD TEMP[1], IMM[1], RES[0] "
      "2: RESINFO TEMP[2], IMM[0].wwww, RES[0] "
      "3: LOAD_MS TEMP[3], IMM[0], RES[0], IMM[1].zzzz "
      "4: STORE_RAW UAV[0].xyzw, IMM[2].xxxx, TEMP[0] "
      "5: STORE_RAW UAV[0].xyzw, IMM[2].yyyy, TEMP[1] "
      "6: STORE_RAW UAV[0].xyzw, IMM[2].zzzz, TEMP[2] "
      "7: STORE_RAW UAV[0].xyzw, IMM[2].wwww, TEMP[3] "
      "8: END",
      [](SPIRVVariantKey &k) { k.arrayMask[0] = 0; });
   ASSERT_FALSE(c.words.empty());
   // A plain 2D image with one level and one layer, matching the cleared mask.
   GpuBinding image{GpuBindingKind::SampledImage, 0, c.layout.firstTextureBinding,
                    VK_FORMAT_R32G32B32A32_SFLOAT, Bytes(Pattern(1))};
   auto got = Dispatch(c, {image, TexelBuffer(GpuBindingKind::StorageTexelBuffer,
                                         c.layout.firstStorageBufferBinding,
                                         std::vector<uint32_t>(16, 9))});
   ASSERT_EQ(got.size(), 1u);
   EXPECT_EQ(std::vector<uint32_t>(got[0].begin(), got[0].begin() + 4), Texel(1, 2, 0));
   // The LOAD_MS asks for sample 1, taken from IMM[1].z. It still returns the same texel as the
   // first LOAD.
   EXPECT_EQ(std::vector<uint32_t>(got[0].begin() + 12, got[0].begin() + 16), Texel(1, 2, 0));
   // The zeros come from the layer coordinate 1, which is outside the single layer. The
   // coordinates x and y are the same as in the load that succeeds.
   EXPECT_EQ(std::vector<uint32_t>(got[0].begin() + 4, got[0].begin() + 8),
             (std::vector<uint32_t>{0, 0, 0, 0}));
   // Width, height, one layer and one level.
   EXPECT_EQ(std::vector<uint32_t>(got[0].begin() + 8, got[0].begin() + 12),
             (std::vector<uint32_t>{4, 4, 1, 1}));
}

// The store and the load use different texels, so no ordering between them is needed, and the load
// shows that data placed by the host is readable in the shader.
TEST_F(GpuResource, TypedUavStoreAndLoad)
{
   const Compiled c = Compile(
      "COMP PROPERTY THREAD_GROUP_COUNT 1, 1, 1 DCL TEMP[0] DCL UAV[0], RAW "
      "DCL UAV[1], TYPED, 2D, UINT "
      "IMM INT32 {1, 2, 0, 0} IMM INT32 {5, 6, 7, 8} IMM INT32 {2, 2, 0, 0} "
      "0: STORE_UAV_TYPED UAV[1], IMM[0], IMM[1] "
      "1: LD_UAV_TYPED TEMP[0], IMM[2], UAV[1].wzyx "
      "2: STORE_RAW UAV[0].xyzw, IMM[0].zzzz, TEMP[0] "
      "3: END");
   ASSERT_FALSE(c.words.empty());
   // Sixteen texels of four words with unique values, which makes the reversed swizzle of the load
   // visible.
   std::vector<uint32_t> texels(64);
   for (uint32_t i = 0; i < 64; i++) {
      texels[i] = 1000 + i;
   }
   GpuBinding img{GpuBindingKind::StorageImage, 0, c.layout.firstStorageImageBinding,
                  VK_FORMAT_R32G32B32A32_UINT, Bytes(texels)};
   auto got = Dispatch(c, {TexelBuffer(GpuBindingKind::StorageTexelBuffer,
                                  c.layout.firstStorageBufferBinding, std::vector<uint32_t>(4)),
                      img});
   // The result buffer comes first and the image second, so got[1] holds the texels after the
   // store.
   ASSERT_EQ(got.size(), 2u);
   // Texel (2, 2) read back swizzled; texel (1, 2) written.
   const uint32_t t22 = 4 * (2 * 4 + 2);
   EXPECT_EQ(got[0], (std::vector<uint32_t>{texels[t22 + 3], texels[t22 + 2], texels[t22 + 1],
                                            texels[t22]}));
   const uint32_t t12 = 4 * (2 * 4 + 1);
   EXPECT_EQ(std::vector<uint32_t>(got[1].begin() + t12, got[1].begin() + t12 + 4),
             (std::vector<uint32_t>{5, 6, 7, 8}));
   // A texel that the program does not address keeps its first word.
   EXPECT_EQ(got[1][0], texels[0]);
}

// An A8 UAV without four-channel A8 images is an R8 image: a store puts
// alpha into its red channel, a load returns it where the swizzle selects
// w and 0 elsewhere.
TEST_F(GpuResource, A8UavAsASingleChannelImage)
{
   // The edit sets the format of UAV[1] in the key, while the image bound below has a single 8-bit
   // channel. The store passes four different components, so taking the wrong one would not give
   // 204. The load swizzle wxyw puts alpha into the first and the last result.
   const Compiled c = Compile(
      "COMP PROPERTY THREAD_GROUP_COUNT 1, 1, 1 DCL TEMP[0] DCL UAV[0], RAW DCL UAV[1], TYPED, 2D, FLOAT "
      "IMM INT32 {1, 2, 0, 0} IMM FLT32 {0.1, 0.2, 0.3, 0.8} IMM INT32 {2, 2, 0, 0} "
      "0: STORE_UAV_TYPED UAV[1], IMM[0], IMM[1] 1: LD_UAV_TYPED TEMP[0], IMM[2], UAV[1].wxyw "
      "2: STORE_RAW UAV[0].xyzw, IMM[0].zzzz, TEMP[0] 3: END",
      [](SPIRVVariantKey &k) { k.uavFormats[1] = 135; });
   ASSERT_FALSE(c.words.empty());
   std::vector<uint8_t> texels(16);
   // Texel i holds 10 * i, which fits a byte up to the last value, 150. Texel (2, 2) is number 10
   // and holds 100.
   for (uint32_t i = 0; i < 16; i++) {
      texels[i] = (uint8_t)(10 * i);
   }
   GpuBinding img{GpuBindingKind::StorageImage, 0, c.layout.firstStorageImageBinding, VK_FORMAT_R8_UNORM,
                  texels};
   auto got = Dispatch(c, {TexelBuffer(GpuBindingKind::StorageTexelBuffer,
                                       c.layout.firstStorageBufferBinding, std::vector<uint32_t>(4)),
                           img});
   ASSERT_EQ(got.size(), 2u);
   const float a = 100.0f / 255.0f;  // texel (2, 2) holds 100
   // The conversion from 8 bits to float may round differently on the device, hence the small
   // tolerance.
   EXPECT_NEAR(F(got[0][0]), a, 1e-6);
   EXPECT_EQ(got[0][1], 0u);
   EXPECT_EQ(got[0][2], 0u);
   EXPECT_NEAR(F(got[0][3]), a, 1e-6);
   // Dispatch returns words, so the image is unpacked to bytes again. Byte 2 * 4 + 1 is texel (1,
   // 2), where the store went.
   std::vector<uint8_t> bytes(got[1].size() * 4);
   std::memcpy(bytes.data(), got[1].data(), bytes.size());
   EXPECT_EQ(bytes[2 * 4 + 1], 204);  // round(0.8 * 255)
   // The first and the last texel keep their values, so the store did not spill over its own byte.
   EXPECT_EQ(bytes[0], 0);
   EXPECT_EQ(bytes[15], 150);
}

// Image atomics exist for single-channel 32-bit formats: on an R32_UINT
// view the atomic adds; on a four-channel view it is dropped and returns 0.
TEST_F(GpuResource, TypedUavAtomicsNeedASingleChannelFormat)
{
   // TEMP[0] starts as 5 in its four components and the atomic writes x alone. A dropped atomic
   // that left x untouched would give 5, not the 0 that is expected, while y has to stay 5 in both
   // cases.
   const std::string text =
      "COMP PROPERTY THREAD_GROUP_COUNT 1, 1, 1 DCL TEMP[0] DCL UAV[0], RAW "
      "DCL UAV[1], TYPED, 2D, UINT IMM INT32 {1, 2, 0, 5} "
      "0: MOV TEMP[0], IMM[0].wwww "
      "1: IMM_ATOMIC_IADD TEMP[0].x, UAV[1], IMM[0], IMM[0].wwww "
      "2: STORE_RAW UAV[0].xy, IMM[0].zzzz, TEMP[0] "
      "3: END";
   for (bool single : {true, false}) {
      SCOPED_TRACE(single ? "R32_UINT" : "R32G32B32A32_UINT");
      // The four-channel case runs with the key unedited; the other case replaces the format of
      // slot 1.
      const Compiled c = Compile(text, [&](SPIRVVariantKey &k) {
         if (single) {
            k.uavFormats[1] = 77;  // R32_UINT
         }
      });
      ASSERT_FALSE(c.words.empty());
      // Words per texel. It sizes the image data and finds the addressed texel for both formats.
      const uint32_t texel = single ? 1 : 4;
      std::vector<uint32_t> texels(16 * texel);
      for (uint32_t i = 0; i < texels.size(); i++) {
         texels[i] = 1000 + i;
      }
      GpuBinding img{GpuBindingKind::StorageImage, 0, c.layout.firstStorageImageBinding,
                     single ? VK_FORMAT_R32_UINT : VK_FORMAT_R32G32B32A32_UINT, Bytes(texels)};
      auto got = Dispatch(c, {TexelBuffer(GpuBindingKind::StorageTexelBuffer,
                                          c.layout.firstStorageBufferBinding, std::vector<uint32_t>(2)),
                              img});
      ASSERT_EQ(got.size(), 2u);
      // First word of texel (1, 2): 9 with one channel and 36 with four. The single-channel image
      // goes from 1009 to 1014 and the atomic returns 1009; in the other image word 36 keeps 1036.
      const uint32_t at = (2 * 4 + 1) * texel;
      EXPECT_EQ(got[0][0], single ? texels[at] : 0u);
      EXPECT_EQ(got[0][1], 5u);
      EXPECT_EQ(got[1][at], single ? texels[at] + 5 : texels[at]);
   }
}

// A 4-sample image whose samples all hold (1, 2, 3, 4): its sample count,
// sample positions (3 of 4, 4 of 4, -5 of 4), LOAD_MS of sample 2, and
// SAMPLE of a 2D declaration bound to the multisampled view (sample 0 of
// the texel under the coordinate). With the centre-pattern bit the
// positions are 0.
TEST_F(GpuResource, MultisampledViewQueriesAndReads)
{
   // The six results are stored at bytes 0 to 80 in steps of 16. The sample indices 3, 4 and -5
   // cover the last valid one and one on either side of the range; the index 2 for LOAD_MS comes
   // from the same immediate.
   const std::string text =
      "COMP PROPERTY THREAD_GROUP_COUNT 1, 1, 1 DCL TEMP[0..5] DCL UAV[0], RAW "
      "DCL RES[0], TYPED, 2DMS, 4, FLOAT DCL RES[1], TYPED, 2D, FLOAT DCL SAMP[0] "
      "IMM INT32 {3, 4, -5, 2} IMM INT32 {1, 1, 0, 0} IMM FLT32 {0.6, 0.3, 0.0, 0.0} "
      "IMM INT32 {0, 16, 32, 48} IMM INT32 {64, 80, 0, 0} "
      "0: SAMPLE_INFO TEMP[0], RES[0] "
      "1: SAMPLE_POS TEMP[1], RES[0], IMM[0].xxxx "
      "2: SAMPLE_POS TEMP[2], RES[0], IMM[0].yyyy "
      "3: SAMPLE_POS TEMP[3], RES[0], IMM[0].zzzz "
      "4: LOAD_MS TEMP[4], IMM[1], RES[0], IMM[0].wwww "
      "5: SAMPLE TEMP[5], IMM[2], RES[1], SAMP[0] "
      "6: STORE_RAW UAV[0].xyzw, IMM[3].xxxx, TEMP[0] "
      "7: STORE_RAW UAV[0].xyzw, IMM[3].yyyy, TEMP[1] "
      "8: STORE_RAW UAV[0].xyzw, IMM[3].zzzz, TEMP[2] "
      "9: STORE_RAW UAV[0].xyzw, IMM[3].wwww, TEMP[3] "
      "10: STORE_RAW UAV[0].xyzw, IMM[4].xxxx, TEMP[4] "
      "11: STORE_RAW UAV[0].xyzw, IMM[4].yyyy, TEMP[5] "
      "12: END";
   const std::vector<uint32_t> value = {B(1), B(2), B(3), B(4)};
   for (bool centre : {false, true}) {
      SCOPED_TRACE(centre ? "centre pattern" : "standard pattern");
      const Compiled c = Compile(text, [&](SPIRVVariantKey &k) {
         // RES[1] is declared as a plain 2D texture, so the key alone says that a multisampled
         // view is bound there.
         k.msMask[0] |= 2;  // RES[1] bound to the multisampled view
         if (centre) {
            k.samplePosZeroMask[0] = 1;
         }
      });
      ASSERT_FALSE(c.words.empty());
      // The data is a single texel value, which the runner gives to the whole image. The reads can
      // therefore show that a sample was fetched, but not which one.
      GpuBinding ms0{GpuBindingKind::SampledImage, 0, c.layout.firstTextureBinding,
                     VK_FORMAT_R32G32B32A32_SFLOAT, Bytes(value)};
      ms0.image.samples = 4;
      // The second image is a copy of the first at the next binding, the one for RES[1].
      GpuBinding ms1 = ms0;
      ms1.binding++;
      GpuBinding sampler{GpuBindingKind::Sampler, 0, c.layout.firstSamplerBinding, 0, {}};
      auto got = Dispatch(c, {ms0, ms1, sampler,
                              TexelBuffer(GpuBindingKind::StorageTexelBuffer,
                                          c.layout.firstStorageBufferBinding, std::vector<uint32_t>(24, 9))});
      ASSERT_EQ(got.size(), 1u);
      auto at = [&](uint32_t i) {
         return std::vector<uint32_t>(got[0].begin() + 4 * i, got[0].begin() + 4 * i + 4);
      };
      // The sample count stands in x and the rest is 0. It does not depend on the centre pattern,
      // which affects the positions alone.
      EXPECT_EQ(at(0), (std::vector<uint32_t>{4, 0, 0, 0}));
      // Sample 3 of 4 has the same position here as in the rasterizer query. The expected value
      // drops to 0 when the key asks for the centre pattern.
      const float x = centre ? 0.0f : 2 / 16.0f, y = centre ? 0.0f : 6 / 16.0f;
      EXPECT_EQ(at(1), (std::vector<uint32_t>{B(x), B(y), 0, 0}));
      EXPECT_EQ(at(2), (std::vector<uint32_t>{0, 0, 0, 0}));
      EXPECT_EQ(at(3), (std::vector<uint32_t>{0, 0, 0, 0}));
      EXPECT_EQ(at(4), value);
      EXPECT_EQ(at(5), value);
   }
}

// The built-in texel copies on lavapipe: every pixel of the target gets the
// source texel under it, bit for bit (negative zero, infinities, extreme
// integers).
TEST_F(GpuResource, BuiltinTexelCopiesAreBitExact)
{
   // The return type selects the built-in program, and the register type goes into the key. The
   // image format and the target have to agree with them, or the bits would be converted on the
   // way.
   struct Case {
      const char *name;
      uint32_t returnType;
      uint8_t registerType;
      uint32_t format;
      GpuTarget target;
   };
   const Case cases[] = {
      {"SINT", TARGI_RET_SINT, SPIRV_REG_SINT, VK_FORMAT_R32G32B32A32_SINT, GpuTarget::Rgba32Sint},
      {"UINT", TARGI_RET_UINT, SPIRV_REG_UINT, VK_FORMAT_R32G32B32A32_UINT, GpuTarget::Rgba32Uint},
      {"FLOAT", TARGI_RET_FLOAT, SPIRV_REG_FLOAT, VK_FORMAT_R32G32B32A32_SFLOAT, GpuTarget::Rgba32Float},
   };
   const Compiled vs = Compile("VERT DCL IN[0], GENERIC[0] DCL OUT[0], POSITION 0: MOV OUT[0], IN[0] 1: END",
                               [](SPIRVVariantKey &k) {
                                  // One vertex attribute, read per vertex. The vertex shader
                                  // fetches it from a texel buffer at the layout's first vertex
                                  // buffer binding, so the draw needs no fixed-function vertex
                                  // input.
                                  k.vertexBufferAttribCount = 1;
                                  k.perVertexSlots[0] = 1;
                               });
   ASSERT_FALSE(vs.words.empty());
   // One triangle with corners (-1, -1), (3, -1) and (-1, 3) covers the whole target, so there is
   // no inner edge at which a pixel could be missed or drawn twice.
   const float tri[12] = {-1, -1, 0.5f, 1, 3, -1, 0.5f, 1, -1, 3, 0.5f, 1};
   std::vector<uint8_t> pos(sizeof tri);
   std::memcpy(pos.data(), tri, sizeof tri);
   for (const Case &k : cases) {
      SCOPED_TRACE(k.name);
      // The built-in comes as an allocated program. Its words are copied by their own length first
      // and the program is freed afterwards, so p stays valid.
      TARGIProgram *prog = TARGIShaders_BuildTexelCopyPS(k.returnType);
      ASSERT_NE(prog, nullptr);
      SpirvProgram p;
      p.program.assign(prog, prog + TARGIFormat_ProgramLength(prog));
      TARGIEmit_FreeProgram(prog);
      p.scanned = TARGIScan_ScanProgram(p.program.data(), TARGI_SHADER_FRAG, &p.scan, nullptr,
                                        &p.resources);
      ASSERT_TRUE(p.scanned);
      SPIRVVariantKey key = SpirvVariant_GenericKey(TARGI_SHADER_FRAG, p.scan, p.resources);
      // The output register has to carry the same number type as the target. The generic key is
      // adjusted before the layout and the translation use it.
      key.registerTypes[0] = k.registerType;
      SPIRVBindingLayout layout = SpirvVariant_DenseLayout(p.scan, key);
      SpirvCall call;
      call.key = &key;
      call.layout = &layout;
      SpirvTranslation ps = SpirvVariant_Translate(p, call);
      ASSERT_FALSE(ps.words.empty());
      ASSERT_EQ(ps.problem, "");
      std::vector<uint32_t> texels(64);
      // The second component is 0x3F800000 + i, which as a float is 1 plus i of the smallest
      // steps, so any rounding on the way would show. In the float case the third component starts
      // at -0, and the fourth holds very small numbers that are still normal.
      for (uint32_t i = 0; i < 16; i++) {
         const uint32_t special[4] = {0x80000000u, 0x7F800000u, 0xFF800000u, 0x7FFFFFFFu};
         texels[4 * i + 0] = special[i % 4];
         texels[4 * i + 1] = 0x3F800000u + i;
         texels[4 * i + 2] = k.returnType == TARGI_RET_FLOAT ? B(-(float)i) : 0xFFFFFFFFu - i;
         texels[4 * i + 3] = k.returnType == TARGI_RET_FLOAT ? B(1e-30f * (float)(i + 1)) : i * 0x01010101u;
      }
      // Read as a float, 0x7FFFFFFF is a NaN, whose bits need not survive a copy. The float case
      // therefore replaces the first component with -0 and +infinity by turns.
      if (k.returnType == TARGI_RET_FLOAT) {
         for (uint32_t i = 0; i < 16; i++) {
            texels[4 * i + 0] = i % 2 ? 0x80000000u : 0x7F800000u;  // -0 and +inf
         }
      }
      GpuBinding image{GpuBindingKind::SampledImage, 1, layout.firstTextureBinding, k.format,
                       Bytes(texels)};
      GpuDraw d;
      // Stage 0 is the vertex shader and stage 1 the pixel shader. The image is bound with 1 in
      // its second field to match the pixel shader.
      d.shaders = {{0, vs.words}, {1, ps.words}};
      d.bindings = {{GpuBindingKind::UniformTexelBuffer, 0, vs.layout.firstVertexBufferBinding,
                     VK_FORMAT_R32G32B32A32_SFLOAT, pos},
                    image};
      d.target = k.target;
      GpuResult r = GpuRun_Draw(d);
      ASSERT_EQ(r.error, "");
      // Compares the raw words of the target with those of the source, which leaves no room for
      // rounding.
      EXPECT_EQ(r.pixels, texels);
   }
}

// Sampling with implicit levels in a pixel shader: the coordinates step one
// texel per pixel of the 4x4 target, so the level is 0; a bias of 1 reads
// level 1; a depth compare against 0.5; LOD reports level 0.
TEST_F(GpuResource, ImplicitLevelsInAPixelShader)
{
   // The vertex shader passes the position on a second time as GENERIC[1], which the pixel shader
   // turns into texture coordinates.
   const Compiled vs = Compile("VERT DCL IN[0], GENERIC[0] DCL OUT[0], POSITION DCL OUT[1], GENERIC[1] "
                               "0: MOV OUT[0], IN[0] 1: MOV OUT[1], IN[0] 2: END",
                               [](SPIRVVariantKey &k) {
                                  k.vertexBufferAttribCount = 1;
                                  k.perVertexSlots[0] = 1;
                               });
   ASSERT_FALSE(vs.words.empty());
   const float tri[12] = {-1, -1, 0.5f, 1, 3, -1, 0.5f, 1, -1, 3, 0.5f, 1};
   std::vector<uint8_t> pos(sizeof tri);
   std::memcpy(pos.data(), tri, sizeof tri);
   std::vector<uint32_t> depth;
   for (uint32_t i = 0; i < 16; i++) {
      depth.push_back(B(i / 16.0f));
   }
   // The expectation is a function of the pixel, so one loop can check instructions with different
   // results.
   struct Case {
      const char *op;  // writes OUT[0] from TEMP[0] (the coordinates)
      std::function<std::vector<float>(uint32_t, uint32_t)> expect;
   };
   // The same values as Texel gives, but as floats, because the pixels are compared as floats
   // here.
   auto texel = [](uint32_t x, uint32_t y, uint32_t l) {
      return std::vector<float>{(float)x, (float)y, (float)l, 100.0f + x + 4 * y};
   };
   const Case cases[] = {
      {"SAMPLE OUT[0], TEMP[0], RES[0], SAMP[0]", [&](uint32_t x, uint32_t y) { return texel(x, y, 0); }},
      {"SAMPLE_B OUT[0], TEMP[0], RES[0], SAMP[0], IMM[0].zzzz",
       [&](uint32_t x, uint32_t y) { return texel(x / 2, y / 2, 1); }},
      {"SAMPLE_C OUT[0], TEMP[0], RES[1], SAMP[1], IMM[0].xxxx",
       [](uint32_t x, uint32_t y) {
          // The comparison is strict: pixel (0, 2) has depth 8/16 = 0.5 and gives 0, and pixel (1,
          // 2) with 9/16 is the first to give 1.
          float r = 0.5f < (x + 4 * y) / 16.0f ? 1.0f : 0.0f;
          return std::vector<float>{r, r, r, r};
       }},
      {"LOD OUT[0], TEMP[0], RES[0], SAMP[0]",
       [](uint32_t, uint32_t) { return std::vector<float>{0, 0, 0, 0}; }},
   };
   for (const Case &k : cases) {
      SCOPED_TRACE(k.op);
      // The MAD maps positions from -1..1 to 0..1 through 0.5 * p + 0.5 and clears the other two
      // components. Pixel (1, 2) gets (0.375, 0.625), the centre of texel (1, 2), so neighbouring
      // pixels differ by exactly one texel.
      const std::string text =
         std::string("FRAG DCL IN[1], GENERIC[1], PERSPECTIVE DCL OUT[0], GENERIC[0] DCL TEMP[0] "
                     "DCL RES[0], TYPED, 2D, FLOAT DCL RES[1], TYPED, 2D, FLOAT DCL SAMP[0] "
                     "DCL SAMP[1], COMPARISON IMM FLT32 {0.5, 0.5, 1.0, 0.0} "
                     "0: MAD TEMP[0], IN[1], IMM[0].xyww, IMM[0].xyww 1: ") +
         k.op + " 2: END";
      const Compiled ps = Compile(text);
      ASSERT_FALSE(ps.words.empty());
      GpuBinding mipped{GpuBindingKind::SampledImage, 1, ps.layout.firstTextureBinding,
                        VK_FORMAT_R32G32B32A32_SFLOAT, Bytes(Pattern(2))};
      mipped.image.levels = 2;
      GpuBinding shadow{GpuBindingKind::SampledImage, 1, ps.layout.firstTextureBinding + 1u,
                        VK_FORMAT_D32_SFLOAT, Bytes(depth)};
      // Samplers are bound in the order of those the program uses: each
      // case uses one.
      GpuBinding sampler{GpuBindingKind::Sampler, 1, ps.layout.firstSamplerBinding, 0, {}};
      // The sampler takes the first binding whichever register the instruction names, so its
      // compare mode has to follow the instruction text.
      sampler.sampler.compare = std::string(k.op).find("SAMP[1]") != std::string::npos;
      GpuDraw d;
      d.shaders = {{0, vs.words}, {1, ps.words}};
      // Both images are bound in each case, although an instruction reads just one of them.
      d.bindings = {{GpuBindingKind::UniformTexelBuffer, 0, vs.layout.firstVertexBufferBinding,
                     VK_FORMAT_R32G32B32A32_SFLOAT, pos},
                    mipped, shadow, sampler};
      GpuResult r = GpuRun_Draw(d);
      ASSERT_EQ(r.error, "");
      for (uint32_t y = 0; y < 4; y++) {
         for (uint32_t x = 0; x < 4; x++) {
            const std::vector<float> e = k.expect(x, y);
            for (uint32_t c = 0; c < 4; c++) {
               EXPECT_EQ(GpuRun_PixelFloat(r, x, y, c), e[c]) << "pixel " << x << ", " << y << " component " << c;
            }
         }
      }
   }
}

// With the private set (the Shim3D profile) the sample queries of the
// rasterizer and of an image become its instructions 1, 2 and 3.
TEST_F(GpuResource, PrivateInstructionsCarryTheSampleQueries)
{
   // The order of the three queries fixes the expected list: the rasterizer position, the image
   // position, then the rasterizer count.
   const std::string text =
      "COMP PROPERTY THREAD_GROUP_COUNT 1, 1, 1 DCL TEMP[0..2] DCL UAV[0], RAW "
      "DCL RES[0], TYPED, 2DMS, 4, FLOAT IMM INT32 {1, 0, 0, 0} "
      "0: SAMPLE_POS TEMP[0], RASTERIZER[0], IMM[0].xxxx "
      "1: SAMPLE_POS TEMP[1], RES[0], IMM[0].xxxx "
      "2: SAMPLE_INFO TEMP[2], RASTERIZER[0] "
      "3: STORE_RAW UAV[0].xyzw, IMM[0].yyyy, TEMP[0] "
      "4: END";
   SpirvProgram p = SpirvVariant_Parse(text.c_str());
   ASSERT_TRUE(p.scanned);
   SpirvCall call;
   // The profile is what selects the private instruction set here. The key and the layout stay at
   // their defaults, since the module is inspected and not run.
   call.profile = SpirvProfile::Shim3D;
   const SpirvTranslation c = SpirvVariant_Translate(p, call);
   ASSERT_FALSE(c.words.empty());
   // The check validates the module with its private instructions standing
   // as undefined values of their types (the renderer lowers them).
   EXPECT_EQ(c.problem, "");
   uint32_t privateSet = 0;
   std::vector<uint32_t> privateInsts;
   for (const SpirvInst &i : SpirvTest_Instructions(c.words)) {
      // An import lists its result id and then the name as a string packed into words. The name
      // and its terminating zero fill 8 bytes, two words, hence at least three operands. Comparing
      // the zero as well keeps a longer name with the same beginning from matching.
      if (i.opcode == spv::OpExtInstImport && i.operands.size() >= 3 &&
          std::memcmp(&i.operands[1], "TSN.001", 8) == 0) {
         privateSet = i.operands[0];
      }
      // OpExtInst lists the result type, the result id, the set and the instruction number.
      // Imports come before function bodies in a module, so the id of the set is known by the time
      // it is compared.
      if (i.opcode == spv::OpExtInst && privateSet != 0 && i.operands.size() >= 4 &&
          i.operands[2] == privateSet) {
         privateInsts.push_back(i.operands[3]);
      }
   }
   EXPECT_NE(privateSet, 0u);
   EXPECT_EQ(privateInsts, (std::vector<uint32_t>{1, 2, 3}));
   // Without the private set the same program needs no lowering.
   const Compiled plain = Compile(text);
   EXPECT_FALSE(plain.words.empty());
}

// A compute shader from SM5 tokens: main calls l1, which calls l0 (defined
// before it). Only when l0 ran inside l1, before l1's add, does u0[0] hold
// (1 << 3) + 100.
TEST_F(GpuResource, SM5CallsReachTheSubroutineDefinedBeforeThem)
{
   using namespace sm4enc;
   const uint32_t kIaddOp = 30, kIshl = 41;
   // The program stores 1, calls l1 and writes the result to the UAV. The possible mistakes give
   // different numbers: without l0 the result is 101, with l0 after the add it is 101 << 3 = 808,
   // and the right order gives 8 + 100 = 108. The Ret after the store keeps main from running on
   // into the subroutines.
   const sm4enc::Words w = Program(
      kCompute, 0x50,
      {I(kDclUavRaw, {Bare(SM4_OPERAND_UAV, 0)}), IW(kDclTemps, {1}), IW(kDclThreadGroup, {1, 1, 1}),
       I(kMov, {Dst(SM4_OPERAND_TEMP, 0, "x"), Imm(1)}),
       I(kCall, {Bare(SM4_OPERAND_LABEL, 1)}),
       I(kStoreRaw, {Dst(SM4_OPERAND_UAV, 0, "x"), Imm(0), Sel(SM4_OPERAND_TEMP, 0, 'x')}),
       Ret(),
       I(kLabel, {Bare(SM4_OPERAND_LABEL, 0)}),
       I(kIshl, {Dst(SM4_OPERAND_TEMP, 0, "x"), Sel(SM4_OPERAND_TEMP, 0, 'x'), Imm(3)}),
       Ret(),
       I(kLabel, {Bare(SM4_OPERAND_LABEL, 1)}),
       I(kCall, {Bare(SM4_OPERAND_LABEL, 0)}),
       I(kIaddOp, {Dst(SM4_OPERAND_TEMP, 0, "x"), Sel(SM4_OPERAND_TEMP, 0, 'x'), Imm(100)}),
       Ret()});
   const sm4test::Translation t = sm4test::TranslateStream(w, sm4test::Caps(true));
   ASSERT_TRUE(t.parsed);
   ASSERT_TRUE(t.translated) << t.text;
   // The translated tokens did not come from the text parser, so the program is copied and scanned
   // here to get the inputs that the key and the layout need.
   SpirvProgram p;
   p.program.assign(t.program, t.program + TARGIFormat_ProgramLength(t.program));
   p.scanned = TARGIScan_ScanProgram(p.program.data(), TARGIFormat_ShaderType(p.program.data()),
                                     &p.scan, nullptr, &p.resources);
   ASSERT_TRUE(p.scanned) << t.text;
   SPIRVVariantKey key = SpirvVariant_GenericKey(TARGI_SHADER_COMP, p.scan, p.resources);
   SPIRVBindingLayout layout = SpirvVariant_DenseLayout(p.scan, key);
   SpirvCall call;
   call.key = &key;
   call.layout = &layout;
   SpirvTranslation s = SpirvVariant_Translate(p, call);
   ASSERT_FALSE(s.words.empty()) << t.text;
   ASSERT_EQ(s.problem, "");
   Compiled c;
   c.words = s.words;
   auto got = Dispatch(c, {TexelBuffer(GpuBindingKind::StorageTexelBuffer,
                                  layout.firstStorageBufferBinding, {0})});
   ASSERT_EQ(got.size(), 1u);
   EXPECT_EQ(got[0][0], 108u) << t.text;
}

}  // namespace

namespace {

// Translates a built-in program (freed here) with its generic key.
Compiled CompileBuiltin(TARGIProgram *prog, const KeyEdit &edit = {})
{
   Compiled c;
   EXPECT_NE(prog, nullptr);
   // A missing program is recorded as a failure and leads to an empty result, so the length below
   // is not read through a null pointer.
   if (prog == nullptr) {
      return c;
   }
   SpirvProgram p;
   p.program.assign(prog, prog + TARGIFormat_ProgramLength(prog));
   // The copy above has to come first: after this call the tokens are reachable through p alone.
   // The caller hands over the program and must not use it again.
   TARGIEmit_FreeProgram(prog);
   p.scanned = TARGIScan_ScanProgram(p.program.data(), TARGIFormat_ShaderType(p.program.data()), &p.scan,
                                     nullptr, &p.resources);
   EXPECT_TRUE(p.scanned);
   if (!p.scanned) {
      return c;
   }
   c.key = SpirvVariant_GenericKey(TARGIFormat_ShaderType(p.program.data()), p.scan, p.resources);
   // As in Compile, the edit comes before the layout, which is derived from the edited key. Unlike
   // there, empty words are not reported here, so the callers check them.
   if (edit) {
      edit(c.key);
   }
   c.layout = SpirvVariant_DenseLayout(p.scan, c.key);
   SpirvCall call;
   call.key = &c.key;
   call.layout = &c.layout;
   SpirvTranslation t = SpirvVariant_Translate(p, call);
   EXPECT_EQ(t.problem, "");
   c.words = t.words;
   return c;
}

}  // namespace

// The change map's reduce pass folds eight 4 x 4-texel tiles of the compare
// map (one texel per 2 x 2 block) into the bits of one byte: tile b sets bit
// b when any of its texels is set. Every pixel reads the same 32 x 4 texels
// (a constant coordinate one texel in from the corner, so each bilinear
// sample at a texel corner covers 2 x 2 texels of one tile).
TEST_F(GpuResource, ChangeMapReduceSetsTheBitOfEachChangedTile)
{
   // The coordinate output is the constant (1/32, 1/4), one texel in from the corner of a 32 x 4
   // map. It does not vary over the triangle, so the 16 pixels compute the same byte.
   const Compiled vs = Compile("VERT DCL IN[0], GENERIC[0] DCL OUT[0], POSITION DCL OUT[1], GENERIC[0] "
                               "IMM FLT32 {0.03125, 0.25, 0.0, 0.0} "
                               "0: MOV OUT[0], IN[0] 1: MOV OUT[1], IMM[0] 2: END",
                               [](SPIRVVariantKey &k) {
                                  k.vertexBufferAttribCount = 1;
                                  k.perVertexSlots[0] = 1;
                               });
   ASSERT_FALSE(vs.words.empty());
   const Compiled ps = CompileBuiltin(TARGIShaders_BuildChangeMapReducePS());
   ASSERT_FALSE(ps.words.empty());
   const float tri[12] = {-1, -1, 0.5f, 1, 3, -1, 0.5f, 1, -1, 3, 0.5f, 1};
   std::vector<uint8_t> pos(sizeof tri);
   std::memcpy(pos.data(), tri, sizeof tri);
   // CONST[0].zw: the size of one texel of the 32 x 4 map.
   const std::vector<uint32_t> texelSize = {0, 0, B(1.0f / 32), B(1.0f / 4)};
   struct Case {
      const char *name;
      std::vector<std::pair<uint32_t, uint32_t>> changed;  // texels (x, y) set to 1
      uint32_t byte;
   };
   // The tile number is x / 4: texel 13 is in tile 3 and sets 0x08, and texels 0 and 31 are in
   // tiles 0 and 7 and give 0x81. The corner case uses opposite corners of one tile, which a
   // sample pattern covering too little would miss. The last case touches one texel in each of the
   // eight tiles.
   const Case cases[] = {
      {"one texel of tile 3", {{13, 2}}, 0x08},
      {"corner texels of tile 3", {{12, 0}, {15, 3}}, 0x08},
      {"tiles 0 and 7", {{0, 0}, {31, 3}}, 0x81},
      {"nothing changed", {}, 0x00},
      {"every tile", {{1, 1}, {6, 0}, {8, 3}, {15, 1}, {17, 2}, {23, 3}, {24, 0}, {30, 2}}, 0xFF},
   };
   for (const Case &k : cases) {
      SCOPED_TRACE(k.name);
      std::vector<uint32_t> map(32 * 4, B(0.0f));
      for (const auto &[x, y] : k.changed) {
         map[y * 32 + x] = B(1.0f);
      }
      GpuBinding image{GpuBindingKind::SampledImage, 1, ps.layout.firstTextureBinding, VK_FORMAT_R32_SFLOAT,
                       Bytes(map)};
      // The map is wider than the other test images, so the width is set; the height stays at its
      // default.
      image.image.width = 32;
      GpuBinding sampler{GpuBindingKind::Sampler, 1, ps.layout.firstSamplerBinding, 0, {}};
      // Needed for the coverage: a linear sample at a texel corner mixes four texels, so one
      // changed texel still gives 0.25 and not 0. Point sampling would look at just one of the
      // four.
      sampler.sampler.linear = true;
      GpuDraw d;
      d.shaders = {{0, vs.words}, {1, ps.words}};
      d.bindings = {{GpuBindingKind::UniformTexelBuffer, 0, vs.layout.firstVertexBufferBinding,
                     VK_FORMAT_R32G32B32A32_SFLOAT, pos},
                    {GpuBindingKind::UniformBuffer, 1, ps.layout.extraBindings[SPIRV_EXTRA_FLOAT], 0,
                     Bytes(texelSize)},
                    image, sampler};
      GpuResult r = GpuRun_Draw(d);
      ASSERT_EQ(r.error, "");
      for (uint32_t y = 0; y < 4; y++) {
         for (uint32_t x = 0; x < 4; x++) {
            // The R8_UNORM value of the byte.
            const float v = GpuRun_PixelFloat(r, x, y, 0);
            // Scaling by 255 and rounding recovers the byte; 0x81 comes back as 129. The second
            // check keeps the value itself close to the exact fraction.
            EXPECT_EQ(std::lround(v * 255.0f), (long)k.byte) << "pixel " << x << ", " << y;
            EXPECT_NEAR(v, k.byte / 255.0f, 1e-5f);
         }
      }
   }
}

// The conversion from a packed source Y0 U Y1 V (format 68) takes its luma
// from T.x in even destination columns and from T.z in odd ones; U and V are
// T.y and T.w. Each pixel of the 4 x 4 target reads its own texel (point
// sampling at the texel centre), so the parity is visible column by column:
// the luma plane (93), the chroma pair (84) and a matrix conversion (141,
// the studio-range first matrix).
TEST_F(GpuResource, PackedYuvSourceAlternatesLumaByColumn)
{
   // The MAD maps positions to coordinates with 0.5 * p + 0.5 in x and y and 0 in the rest. At a
   // pixel centre this is the centre of the texel with the same column and row.
   const Compiled vs = Compile("VERT DCL IN[0], GENERIC[0] DCL OUT[0], POSITION DCL OUT[1], GENERIC[0] "
                               "IMM FLT32 {0.5, 0.0, 0.0, 0.0} "
                               "0: MOV OUT[0], IN[0] 1: MAD OUT[1], IN[0], IMM[0].xxyy, IMM[0].xxyy 2: END",
                               [](SPIRVVariantKey &k) {
                                  k.vertexBufferAttribCount = 1;
                                  k.perVertexSlots[0] = 1;
                               });
   ASSERT_FALSE(vs.words.empty());
   const float tri[12] = {-1, -1, 0.5f, 1, 3, -1, 0.5f, 1, -1, 3, 0.5f, 1};
   std::vector<uint8_t> pos(sizeof tri);
   std::memcpy(pos.data(), tri, sizeof tri);
   // The four components follow different rules, so taking one for another shows. Texel (1, 2) is
   // (0.5625, 0.375, 0.5, 0.25).
   auto texel = [](uint32_t x, uint32_t y) {
      return std::vector<float>{(float)(x + 4 * y) / 16.0f, 0.25f + x / 8.0f, 0.75f - y / 8.0f, 0.125f + y / 16.0f};
   };
   std::vector<uint32_t> source;
   for (uint32_t y = 0; y < 4; y++) {
      for (uint32_t x = 0; x < 4; x++) {
         for (float v : texel(x, y)) {
            source.push_back(B(v));
         }
      }
   }
   // Luma, U, V of the guest rule.
   auto yuv = [&](uint32_t x, uint32_t y) {
      // Column 1 is odd, so for texel (1, 2) the luma is the third component, 0.5, and not 0.5625.
      const std::vector<float> t = texel(x, y);
      return std::vector<float>{x % 2 == 0 ? t[0] : t[2], t[1], t[3]};
   };
   // The number of components limits the comparison to those the destination format defines.
   struct Case {
      uint8_t dst;
      uint32_t components;
      std::function<std::vector<float>(uint32_t, uint32_t)> expect;
   };
   const Case cases[] = {
      {93, 1, [&](uint32_t x, uint32_t y) { return std::vector<float>{yuv(x, y)[0]}; }},
      {84, 2, [&](uint32_t x, uint32_t y) { return std::vector<float>{yuv(x, y)[1], yuv(x, y)[2]}; }},
      {141, 4,
       [&](uint32_t x, uint32_t y) {
          const std::vector<float> w = yuv(x, y);
          // The offsets for black and for neutral chroma are taken off first. The first output
          // then depends on v and the third on u, so exchanged chroma channels would change both.
          const double l = w[0] - 16.0 / 255, u = w[1] - 128.0 / 255, v = w[2] - 128.0 / 255;
          return std::vector<float>{(float)(1.16436303 * l + 1.59602702 * v),
                                    (float)(1.16436303 * l - 0.391761988 * u - 0.812968016 * v),
                                    (float)(1.16436303 * l + 2.01723194 * u), 1.0f};
       }},
   };
   for (const Case &k : cases) {
      SCOPED_TRACE(testing::Message() << "destination " << (int)k.dst);
      // The remaining fields of the conversion key stay zero. Support is asserted before the
      // program is built, so an unsupported pair fails with a clear message.
      TARGIShadersConvertKey key{};
      key.srcFormat = 68;
      key.dstFormat = k.dst;
      ASSERT_TRUE(TARGIShaders_IsFormatConvertSupported(&key));
      const Compiled ps = CompileBuiltin(TARGIShaders_BuildFormatConvertPS(&key));
      ASSERT_FALSE(ps.words.empty());
      GpuBinding image{GpuBindingKind::SampledImage, 1, ps.layout.firstTextureBinding,
                       VK_FORMAT_R32G32B32A32_SFLOAT, Bytes(source)};
      GpuBinding sampler{GpuBindingKind::Sampler, 1, ps.layout.firstSamplerBinding, 0, {}};
      GpuDraw d;
      d.shaders = {{0, vs.words}, {1, ps.words}};
      d.bindings = {{GpuBindingKind::UniformTexelBuffer, 0, vs.layout.firstVertexBufferBinding,
                     VK_FORMAT_R32G32B32A32_SFLOAT, pos},
                    image, sampler};
      GpuResult r = GpuRun_Draw(d);
      ASSERT_EQ(r.error, "");
      for (uint32_t y = 0; y < 4; y++) {
         for (uint32_t x = 0; x < 4; x++) {
            const std::vector<float> e = k.expect(x, y);
            for (uint32_t c = 0; c < k.components; c++) {
               EXPECT_NEAR(GpuRun_PixelFloat(r, x, y, c), e[c], 1e-5f)
                  << "pixel " << x << ", " << y << " component " << c;
            }
         }
      }
   }
}

// The three-texture coverage blend with a gamma table: coverage (1, 0, 0.5)
// gives the second colour's red, keeps the old green and blends blue at half
// coverage in the table's space (forward half of the row, blend, inverse
// half). The table sits in row 5 of 16 (other rows hold 7.0); its value is in
// .w. Each pixel has its own old blue k / 255, so each reads its own texels.
TEST_F(GpuResource, CoverageBlendThroughAGammaTable)
{
   // The same coordinate set-up as for a full-target copy: each pixel samples the centre of its
   // own texel in the 4x4 images.
   const Compiled vs = Compile("VERT DCL IN[0], GENERIC[0] DCL OUT[0], POSITION DCL OUT[1], GENERIC[0] "
                               "IMM FLT32 {0.5, 0.0, 0.0, 0.0} "
                               "0: MOV OUT[0], IN[0] 1: MAD OUT[1], IN[0], IMM[0].xxyy, IMM[0].xxyy 2: END",
                               [](SPIRVVariantKey &k) {
                                  k.vertexBufferAttribCount = 1;
                                  k.perVertexSlots[0] = 1;
                               });
   ASSERT_FALSE(vs.words.empty());
   const Compiled ps = CompileBuiltin(TARGIShaders_BuildMultiPlanePS(true, 3));
   ASSERT_FALSE(ps.words.empty());
   const float tri[12] = {-1, -1, 0.5f, 1, 3, -1, 0.5f, 1, -1, 3, 0.5f, 1};
   std::vector<uint8_t> pos(sizeof tri);
   std::memcpy(pos.data(), tri, sizeof tri);

   constexpr uint32_t kRow = 5;
   // A power of 2.2 and its inverse stand for the gamma curves. The expected blue is computed
   // through the same two functions that fill the table.
   auto forward = [](uint32_t k) { return (float)std::pow(k / 255.0, 2.2); };
   auto inverse = [](uint32_t k) { return (float)std::pow(k / 255.0, 1 / 2.2); };
   // The filler 7.0 lies far outside the range of colours, so a read from another row or another
   // component would spoil the result visibly.
   std::vector<uint32_t> table(512 * 16 * 4, B(7.0f));
   // A row has 512 texels: the forward curve in the first 256 and the inverse in the other 256.
   // Four words per texel and the offset 3 address the fourth component.
   for (uint32_t k = 0; k < 256; k++) {
      table[(kRow * 512 + k) * 4 + 3] = B(forward(k));
      table[(kRow * 512 + 256 + k) * 4 + 3] = B(inverse(k));
   }
   // Pixel i gets 20 + 13 * i, from 20 up to 215, so the index stays inside the 256 entries of the
   // forward half.
   auto oldBlue = [](uint32_t x, uint32_t y) { return 20u + 13u * (x + 4 * y); };
   std::vector<uint32_t> destination, coverage;
   for (uint32_t y = 0; y < 4; y++) {
      for (uint32_t x = 0; x < 4; x++) {
         // Divided by 255 the old blue is exactly a table position. The other components vary with
         // x or y, so a kept value also proves that the right texel was read.
         for (float v : {0.25f + x / 8.0f, 0.125f + y / 8.0f, oldBlue(x, y) / 255.0f, 0.5f + x / 16.0f}) {
            destination.push_back(B(v));
         }
         for (float v : {1.0f, 0.0f, 0.5f, 0.0f}) {
            coverage.push_back(B(v));
         }
      }
   }
   const float color[4] = {0.9f, 0.1f, 0.8f, 1.0f};
   const float second[4] = {0.3f, 0.6f, 0.7f, 0.0f};
   std::vector<uint32_t> constants;
   // Four vectors of constants. The last one starts with the row coordinate (5 + 0.5) / 16 =
   // 0.34375, the centre of row 5, so that point sampling stays well clear of the neighbouring
   // rows.
   for (float v : {color[0], color[1], color[2], color[3], 1.0f, 1.0f, 0.0f, 0.0f, second[0], second[1], second[2],
                   second[3], (kRow + 0.5f) / 16.0f, 0.0f, 0.0f, 0.0f}) {
      constants.push_back(B(v));
   }
   GpuBinding res0{GpuBindingKind::SampledImage, 1, ps.layout.firstTextureBinding, VK_FORMAT_R32G32B32A32_SFLOAT,
                   Bytes(destination)};
   GpuBinding res1{GpuBindingKind::SampledImage, 1, ps.layout.firstTextureBinding + 1u,
                   VK_FORMAT_R32G32B32A32_SFLOAT, Bytes(coverage)};
   GpuBinding res2{GpuBindingKind::SampledImage, 1, ps.layout.firstTextureBinding + 2u,
                   VK_FORMAT_R32G32B32A32_SFLOAT, Bytes(table)};
   // The table has its own size; the other two images keep the default of 4x4.
   res2.image.width = 512;
   res2.image.height = 16;
   GpuDraw d;
   d.shaders = {{0, vs.words}, {1, ps.words}};
   d.bindings = {{GpuBindingKind::UniformTexelBuffer, 0, vs.layout.firstVertexBufferBinding,
                  VK_FORMAT_R32G32B32A32_SFLOAT, pos},
                 {GpuBindingKind::UniformBuffer, 1, ps.layout.extraBindings[SPIRV_EXTRA_FLOAT], 0, Bytes(constants)},
                 res0, res1, res2};
   // One sampler for each of the three textures, at consecutive bindings and with default
   // settings.
   for (uint32_t s = 0; s < 3; s++) {
      d.bindings.push_back({GpuBindingKind::Sampler, 1, ps.layout.firstSamplerBinding + s, 0, {}});
   }
   GpuResult r = GpuRun_Draw(d);
   ASSERT_EQ(r.error, "");
   for (uint32_t y = 0; y < 4; y++) {
      for (uint32_t x = 0; x < 4; x++) {
         SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
         // Blue: l = forward(k), e = l + (colour - l) / 2, then the inverse
         // texel nearest to e * 255 (point sampling of 256 + e * 255 + 0.5).
         const double l = forward(oldBlue(x, y));
         const double e = l + (color[2] - l) * 0.5;
         const double texel = e * 255.0 + 0.5;
         ASSERT_GT(std::fabs(texel - std::floor(texel) - 0.5), 0.02) << "reference too close to a texel edge";
         const float blue = inverse((uint32_t)std::floor(texel));
         // Coverage 1 replaces red with that of the second colour, and coverage 0 keeps the old
         // green. Alpha is expected to keep the destination's value too.
         EXPECT_EQ(GpuRun_PixelFloat(r, x, y, 0), second[0]);
         EXPECT_EQ(GpuRun_PixelFloat(r, x, y, 1), 0.125f + y / 8.0f);
         EXPECT_EQ(GpuRun_PixelFloat(r, x, y, 2), blue);
         EXPECT_EQ(GpuRun_PixelFloat(r, x, y, 3), 0.5f + x / 16.0f);
      }
   }
}

// The resolve built-in on a 4-sample image. The runner fills every sample of
// a multisampled image with one value, so this shows the loop over
// SAMPLE_INFO's count and the division by it (a sum, a loop run once too
// often or too rarely, or a wrong count would not give the value back); it
// cannot tell the mean from any one sample.
TEST_F(GpuResource, ResolveOfEqualSamplesGivesTheirValue)
{
   // Position is the one output: the pixel shader gets no texture coordinate, and no sampler is
   // bound for it further down.
   const Compiled vs = Compile("VERT DCL IN[0], GENERIC[0] DCL OUT[0], POSITION 0: MOV OUT[0], IN[0] 1: END",
                               [](SPIRVVariantKey &k) {
                                  k.vertexBufferAttribCount = 1;
                                  k.perVertexSlots[0] = 1;
                               });
   ASSERT_FALSE(vs.words.empty());
   const Compiled ps = CompileBuiltin(TARGIShaders_BuildResolvePS());
   ASSERT_FALSE(ps.words.empty());
   const float tri[12] = {-1, -1, 0.5f, 1, 3, -1, 0.5f, 1, -1, 3, 0.5f, 1};
   std::vector<uint8_t> pos(sizeof tri);
   std::memcpy(pos.data(), tri, sizeof tri);
   // These values, and their sums over four samples, are exact in binary floating point. 0.375
   // adds up to 1.5 and divides back to 0.375, so the comparison can ask for equality.
   const float value[4] = {0.375f, -2.5f, 1000.0f, 0.0625f};
   std::vector<uint32_t> texels(64);
   for (uint32_t i = 0; i < 64; i++) {
      texels[i] = B(value[i % 4]);
   }
   GpuBinding image{GpuBindingKind::SampledImage, 1, ps.layout.firstTextureBinding, VK_FORMAT_R32G32B32A32_SFLOAT,
                    Bytes(texels)};
   // Makes the image multisampled, and it is the count that the shader is expected to loop over
   // and divide by.
   image.image.samples = 4;
   GpuDraw d;
   d.shaders = {{0, vs.words}, {1, ps.words}};
   d.bindings = {{GpuBindingKind::UniformTexelBuffer, 0, vs.layout.firstVertexBufferBinding,
                  VK_FORMAT_R32G32B32A32_SFLOAT, pos},
                 image};
   GpuResult r = GpuRun_Draw(d);
   ASSERT_EQ(r.error, "");
   for (uint32_t y = 0; y < 4; y++) {
      for (uint32_t x = 0; x < 4; x++) {
         for (uint32_t c = 0; c < 4; c++) {
            EXPECT_EQ(GpuRun_PixelFloat(r, x, y, c), value[c]) << "pixel " << x << ", " << y << " component " << c;
         }
      }
   }
}
