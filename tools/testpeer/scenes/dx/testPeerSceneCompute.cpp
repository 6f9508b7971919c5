// compute: a 2 x 2 dispatch of 8 x 8 threads. Each thread (index i = x +
// 16 y) writes 3 i + 7 into a 16 x 16 R32_UINT UAV texture, appends i to a
// structured UAV buffer whose counter is set to 16, and adds i (atomic add)
// and takes 3 i + 7 (atomic unsigned max) into two words of a raw UAV
// buffer. The appended buffer, the texture, the raw buffer and the counter
// (copied into a buffer) are downloaded.
#include <algorithm>
#include <cstdio>

#include "lib/stateFFP/testsupport/sm4Encoder.h"
#include "lib/svga/svga3dFormatTable.h"
#include "public/qelDXDesc.h"
#include "tools/testpeer/scenes/testPeerSceneBuild.h"
#include "tools/testpeer/scenes/testPeerSceneRegistry.h"

namespace {

using namespace sm4enc;

// Runs one compute shader on the peer and checks its unordered-access writes against values worked
// out on the CPU. Stream builds the command list: surfaces, start contents, views, shader,
// dispatch, then four downloads. Check gets those downloads in the same order and compares each
// with its own reference. Both sides share the constants below, and the shader's arithmetic is
// repeated in TexelValue, so a change to one needs the same change in the other. The scene
// definition at the end hands both functions to the registry.
constexpr uint32_t kSide = 16, kThreads = kSide * kSide;
// 16 + 256 = 272 slots, just enough for the last append to land in slot 271.
constexpr uint32_t kInitialCount = 16, kSlots = kInitialCount + kThreads;
// Cannot be mistaken for a result: thread indices stop at 255 and the counter should end at 272.
constexpr uint32_t kMarker = 0xFFFFFFFFu;
constexpr uint32_t kAppend = 10, kTexture = 11, kAtomics = 12, kCount = 13;
constexpr uint32_t kCS = 1, kShaderCompute = 6;
// The sum and the maximum build on words 0 and 1; words 2 and 3 are not addressed by the shader
// and must come back as 9 and 11.
constexpr uint32_t kAtomicsInitial[4] = {5, 0, 9, 11};
constexpr uint32_t kImad = 35, kStoreUavTyped = 164, kStoreStructured = 168, kAtomicUmax = 176,
                   kImmAtomicAlloc = 178;
constexpr uint32_t kTexture2DToken = 3;  // the declaration's dimension
constexpr uint32_t kUAVRaw = 1, kUAVAppend = 2;

// Builds a source operand for the dispatch-wide thread id. The swizzle picks the component, so
// "yyyy" feeds y to a scalar operation and "xyyy" gives the texel address (x, y).
Op ThreadId(const char *swz)
{
   Op o;
   o.type = SM4_OPERAND_INPUT_THREAD_ID;
   o.components = 2;
   o.selection = 1;
   o.bits4to11 = Swz(swz);
   return o;
}

std::vector<uint32_t> ComputeShader()
{
   // UAV 0 is the append buffer with a 4-byte stride, 1 the texture, 2 the raw buffer. Thread (3,
   // 2) computes i = 2 * 16 + 3 = 35 and stores 112 at texel (3, 2). The alloc returns the
   // counter's value from before its increment into r1.x, which gives each thread a slot of its
   // own for the structured store. The atomics address bytes, so offset 4 is word 1.
   return Program(
      kCompute, 0x50,
      {IW(kDclUavStructured, {}, {Bare(SM4_OPERAND_UAV, 0)}, {4}),
       IW(kDclUavTyped, {}, {Bare(SM4_OPERAND_UAV, 1)}, {0x4444}, kTexture2DToken),
       I(kDclUavRaw, {Bare(SM4_OPERAND_UAV, 2)}),
       I(kDclInput, {Dst0(SM4_OPERAND_INPUT_THREAD_ID, 2, "xy")}),
       IW(kDclTemps, {2}), IW(kDclThreadGroup, {8, 8, 1}),
       // r0.x = i = x + 16 y; r0.y = 3 i + 7
       I(kImad, {Dst(SM4_OPERAND_TEMP, 0, "x"), ThreadId("yyyy"), Imm(kSide), ThreadId("xxxx")}),
       I(kImad, {Dst(SM4_OPERAND_TEMP, 0, "y"), Sel(SM4_OPERAND_TEMP, 0, 'x'), Imm(3), Imm(7)}),
       I(kStoreUavTyped, {Dst(SM4_OPERAND_UAV, 1), ThreadId("xyyy"), Src(SM4_OPERAND_TEMP, 0, "yyyy")}),
       I(kImmAtomicAlloc, {Dst(SM4_OPERAND_TEMP, 1, "x"), Bare(SM4_OPERAND_UAV, 0)}),
       I(kStoreStructured, {Dst(SM4_OPERAND_UAV, 0, "x"), Sel(SM4_OPERAND_TEMP, 1, 'x'), Imm(0),
                            Sel(SM4_OPERAND_TEMP, 0, 'x')}),
       I(kAtomicIadd, {Bare(SM4_OPERAND_UAV, 2), Imm(0), Sel(SM4_OPERAND_TEMP, 0, 'x')}),
       I(kAtomicUmax, {Bare(SM4_OPERAND_UAV, 2), Imm(4), Sel(SM4_OPERAND_TEMP, 0, 'y')}), Ret()});
}

std::vector<TestPeerCommand> Stream(std::span<const uint64_t> handles)
{
   TestPeerStreamBuilder b;
   b.DXContext(kTestPeerSceneContext);
   b.Surface(kAppend, 0, SVGA3D_BUFFER, kSlots * 4, 1, 1, 1, 0,
             kTestPeerFlagHighUAView | kTestPeerFlagHighStructured, 4);
   b.Surface(kTexture, 0, SVGA3D_R32_UINT, kSide, kSide, 1, 1, 0, kTestPeerFlagHighUAView);
   b.Surface(kAtomics, 0, SVGA3D_BUFFER, 16, 1, 1, 1, 0, kTestPeerFlagHighUAView | kTestPeerFlagHighRawViews);
   b.Surface(kCount, kTestPeerFlagVertexBuffer, SVGA3D_BUFFER, 4, 1);
   // Filling every slot with the marker lets Check tell untouched slots from written ones.
   b.Upload(kAppend, TestPeerBuild_Bytes(std::vector<uint32_t>(kSlots, kMarker)));
   b.Upload(kAtomics, TestPeerBuild_Bytes(std::vector<uint32_t>(std::begin(kAtomicsInitial), std::end(kAtomicsInitial))));
   // Start with a value the counter cannot reach here, so a copy that did not happen shows up in
   // Check.
   b.Upload(kCount, TestPeerBuild_Bytes(std::vector<uint32_t>{kMarker}));
   // UA views: {id, sid, format, dimension, four words, trailing word}.
   b.Cmd(1245, {0, kAppend, SVGA3D_BUFFER, QELDX_RESOURCE_BUFFER, 0, kSlots, kUAVAppend, 0, 0});
   b.Cmd(1245, {1, kTexture, SVGA3D_R32_UINT, QELDX_RESOURCE_TEXTURE2D, 0, 0, 1, 0, 0});
   // Four 32-bit elements cover the 16 bytes of the buffer.
   b.Cmd(1245, {2, kAtomics, SVGA3D_R32_TYPELESS, QELDX_RESOURCE_BUFFER, 0, 4, kUAVRaw, 0, 0});
   b.Shader(kCS, kShaderCompute, ComputeShader());
   b.Cmd(SVGA_3D_CMD_DX_SET_SHADER, {kCS, kShaderCompute});
   b.Cmd(1268, {0, 0, 1, 2});  // compute UA views 0..2
   // Has to come before the dispatch, because the shader's alloc reads this counter. Starting from
   // 0, the appends would overwrite the 16 marker slots and leave the last 16 unwritten.
   b.Cmd(1258, {0, kInitialCount});  // the append counter starts at 16
   // 2 x 2 groups of 8 x 8 threads give 16 x 16 = 256, one thread per texel; kSide has to follow
   // if either number changes.
   b.Cmd(SVGA_3D_CMD_DX_DISPATCH, {2, 2, 1});
   b.Cmd(1249, {0, kCount, 0});  // the append counter into kCount
   b.Finish([&] {
      // The order of the handles is the order in which Check indexes its downloads.
      b.Download(kAppend, handles[0], kSlots * 4);
      b.Download(kTexture, handles[1], kThreads * 4);
      b.Download(kAtomics, handles[2], 16);
      b.Download(kCount, handles[3], 4);
   });
   return b.out;
}

uint32_t TexelValue(uint32_t i) { return 3 * i + 7; }

// The texture shown 4 x: low byte red, next byte green, blue 128.
TestPeerSceneImage Show(const uint32_t *texels)
{
   // Each texel becomes a 4 x 4 block, so the picture is 64 pixels wide.
   constexpr uint32_t S = 4 * kSide;
   TestPeerSceneImage img{S, S, std::vector<uint8_t>(S * S * 4)};
   for (uint32_t y = 0; y < S; y++) {
      for (uint32_t x = 0; x < S; x++) {
         const uint32_t v = texels[(y / 4) * kSide + x / 4];
         uint8_t *p = &img.rgba[(y * S + x) * 4];
         p[0] = uint8_t(v);
         // Spreads bits 8 and 9 over the green range: the largest texel, 772 = 0x304, gives red 4
         // and green 3 * 64 = 192. Higher bits are lost in the conversion to a byte.
         p[1] = uint8_t(v >> 8) * 64;
         p[2] = 128;
         p[3] = 255;
      }
   }
   return img;
}

void Check(std::span<const std::span<const uint8_t>> downloads, TestPeerSceneOutcome *out)
{
   // The sizes copied below repeat those of Stream's downloads and of the scene definition, so the
   // three must change together.
   std::vector<uint32_t> append(kSlots), texels(kThreads), atomics(4), count(1);
   memcpy(append.data(), downloads[0].data(), kSlots * 4);
   memcpy(texels.data(), downloads[1].data(), kThreads * 4);
   memcpy(atomics.data(), downloads[2].data(), 16);
   memcpy(count.data(), downloads[3].data(), 4);
   std::vector<uint32_t> refTexels(kThreads);
   // Begin from the uploaded words, as the atomics do. The loop ends with sum = 5 + 32640 = 32645
   // and max = 3 * 255 + 7 = 772.
   uint32_t sum = kAtomicsInitial[0], max = kAtomicsInitial[1];
   for (uint32_t i = 0; i < kThreads; i++) {
      refTexels[i] = TexelValue(i);
      sum += i;
      max = std::max(max, TexelValue(i));
   }
   TestPeerScene_CompareRGBA8(Show(texels.data()), Show(refTexels.data()), 0, nullptr, out);
   // The picture drops the bits above 9, so the raw texels are compared as well; the text is added
   // only if nothing has been reported yet.
   if (texels != refTexels) {
      out->matched = false;
      out->detail += out->detail.empty() ? "the texture differs" : "";
   }
   auto fail = [&](const std::string &what) {
      out->matched = false;
      out->detail += (out->detail.empty() ? "" : "; ") + what;
   };
   // Slots below the initial count keep the marker; the rest hold every
   // thread index once, in any order.
   bool slotsOk = std::all_of(append.begin(), append.begin() + kInitialCount, [](uint32_t v) { return v == kMarker; });
   std::vector<uint32_t> appended(append.begin() + kInitialCount, append.end());
   // Threads may allocate slots in any order. Once sorted, 256 values equal to 0 to 255 leave no
   // room for a missing or repeated index.
   std::sort(appended.begin(), appended.end());
   for (uint32_t i = 0; i < kThreads; i++) {
      slotsOk = slotsOk && appended[i] == i;
   }
   if (!slotsOk) {
      fail("the appended slots are not the marker then every thread index once");
   }
   const uint32_t refAtomics[4] = {sum, max, kAtomicsInitial[2], kAtomicsInitial[3]};
   if (memcmp(atomics.data(), refAtomics, 16) != 0) {
      char text[128];
      snprintf(text, sizeof text, "atomics are %u %u %u %u, the reference %u %u %u %u", atomics[0], atomics[1],
               atomics[2], atomics[3], refAtomics[0], refAtomics[1], refAtomics[2], refAtomics[3]);
      fail(text);
   }
   // 16 plus one increment per thread is 272, the same number as kSlots.
   if (count[0] != kSlots) {
      fail("the append counter is " + std::to_string(count[0]) + ", the reference " + std::to_string(kSlots));
   }
}

}  // namespace

// The size list is in download order: 1088, 1024, 16 and 4 bytes.
extern const TestPeerSceneDef kTestPeerSceneCompute = {
   "compute",
   "a 2 x 2 x 1 dispatch of 8 x 8 threads writing a UAV texture, appending to a structured UAV "
   "buffer whose counter starts at 16, and atomic add and max into a raw UAV buffer; all three "
   "and the counter downloaded (shown: the texture, 4 x)",
   "exact", nullptr, {kSlots * 4, kThreads * 4, 16, 4}, Stream, Check};
