// UAV clears and the meta fill: the value rules as pure functions, then the
// host operations on lavapipe under validation, every written buffer and
// image read back and compared with a CPU model of the clear.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <spirv/unified1/spirv.hpp>

#include "hostops/shim/shim3d.h"
#include "lib/svga/svga3dFormatTable.h"
#include "platform/qelbase/logCapture.h"
#include "renderers/vulkan/tests/vkrLayerFixture.h"
#include "renderers/vulkan/vkrClearUAV.h"
#include "renderers/vulkan/vkrEncoderFill.h"
#include "renderers/vulkan/vkrEncoderTargets.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrMeta.h"
#include "renderers/vulkan/vkrQuery.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrStage.h"
#include "renderers/vulkan/vkrSurface.h"

namespace {

// Follows a clear value from the caller's numbers to the bytes in memory. The rule tests convert,
// pack, clamp and plan on plain values; the device tests then run whole clears through a fixture
// that fills each buffer with a sentinel, so a stray write shows as well as a missing one. Between
// Spy and Unspy the fill and dispatch commands are also recorded in globals and still carried out,
// which tells which command did the work. Views and surfaces are listed as they are made, and
// TearDown destroys the views first; a test that destroys a view itself has to take it off the
// list.
uint32_t Bits(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

// ---- The fill module's interface ----

TEST(VkrMetaModule, DeclaresTheFillInterface)
{
   const std::span<const uint32_t> w = VKR_Meta_FillModule();
   // A SPIR-V module starts with a header of five words, so anything usable is longer, and the
   // walk below starts at word 5.
   ASSERT_GT(w.size(), 5u);
   EXPECT_EQ(w[0], spv::MagicNumber);
   EXPECT_EQ(w[1], 0x00010300u) << "SPIR-V 1.3";
   std::vector<uint32_t> caps;
   // The numbers whose right value is 0 start at all ones, so a decoration that is missing
   // altogether fails the checks at the end.
   uint32_t localSize[3] = {}, binding = ~0u, set = ~0u, bindingTarget = 0, setTarget = 0;
   uint32_t memberOffsets[2] = {~0u, ~0u};
   bool entryMain = false, nonReadable = false;
   for (size_t i = 5; i < w.size();) {
      // The first word of an instruction holds the opcode in its low half and the length in words,
      // itself included, in its high half.
      const uint32_t op = w[i] & 0xFFFF, len = w[i] >> 16;
      // A length of zero would keep the loop in place for ever, and one past the end would read
      // outside the module; both stop the test here.
      ASSERT_GT(len, 0u);
      ASSERT_LE(i + len, w.size());
      const uint32_t *a = &w[i + 1];
      switch (op) {
      case spv::OpCapability: caps.push_back(a[0]); break;
      case spv::OpEntryPoint:
         // The operands are the execution model, the function id and then the name, a zero-ended
         // string packed into words, which is why it can be compared in place.
         entryMain = a[0] == spv::ExecutionModelGLCompute &&
                     strcmp(reinterpret_cast<const char *>(a + 2), "main") == 0;
         break;
      case spv::OpExecutionMode:
         if (a[1] == spv::ExecutionModeLocalSize) {
            memcpy(localSize, a + 2, sizeof localSize);
         }
         break;
      case spv::OpDecorate:
         // The operands are the target id, the decoration and its value. The target ids are kept
         // to prove later that set and binding sit on the same variable.
         if (a[1] == spv::DecorationBinding) {
            binding = a[2];
            bindingTarget = a[0];
         } else if (a[1] == spv::DecorationDescriptorSet) {
            set = a[2];
            setTarget = a[0];
         } else if (a[1] == spv::DecorationNonReadable) {
            nonReadable = true;
         }
         break;
      case spv::OpMemberDecorate:
         // The operands are the struct id, the member, the decoration and its value; only the two
         // members of the push constants are of interest.
         if (a[2] == spv::DecorationOffset && a[1] < 2) {
            memberOffsets[a[1]] = a[3];
         }
         break;
      default: break;
      }
      i += len;
   }
   // Compared in the order of declaration, so an added capability fails too; each one asks
   // something of the device.
   EXPECT_EQ(caps, (std::vector<uint32_t>{spv::CapabilityShader, spv::CapabilityImageBuffer,
                                           spv::CapabilityStorageImageWriteWithoutFormat}));
   EXPECT_TRUE(entryMain);
   EXPECT_EQ(localSize[0], VKR_META_LOCAL_SIZE);
   EXPECT_EQ(localSize[1], 1u);
   EXPECT_EQ(localSize[2], 1u);
   EXPECT_EQ(binding, 0u);
   EXPECT_EQ(set, 0u);
   EXPECT_EQ(bindingTarget, setTarget);
   EXPECT_TRUE(nonReadable);
   // uvec4 at 0 and uvec2 at 16: 24 bytes.
   EXPECT_EQ(memberOffsets[0], 0u);
   EXPECT_EQ(memberOffsets[1], 16u);
}

// Groups are rounded up to cover the count. The top case guards the rounding: adding 63 to
// UINT32_MAX in 32 bits would wrap to 62 and give no groups at all, where 2^26 are needed.
TEST(VkrMetaModule, GroupCounts)
{
   const uint32_t cases[][2] = {{0, 0}, {1, 1}, {64, 1}, {65, 2}, {128, 2}, {UINT32_MAX, 1u << 26}};
   for (const auto &c : cases) {
      EXPECT_EQ(VKR_Meta_GroupCount(c[0]), c[1]) << c[0];
   }
}

// ---- Value rules (no device) ----

TEST(VkrClearUAVRules, BoxFloatsBecomeIntegersByTheFormatsRule)
{
   const float nan = std::numeric_limits<float>::quiet_NaN();
   // Box clears bring floats even for integer formats. They are cut toward zero, held to the range
   // of each channel and turned to 0 when NaN: for 10:10:10:2, 2000 becomes 1023 and an alpha of 7
   // becomes 3. Negative results are kept as 32-bit two's complement. 4294967040 is the largest
   // float below 2^32 and has to pass unchanged.
   struct Case {
      const char *name;
      uint32_t format;
      float in[4];
      uint32_t out[4];
   } const cases[] = {
      {"R8_SINT truncates toward zero", SVGA3D_R8_SINT, {-3.7f, 3.7f, 0, 0}, {uint32_t(-3), 3, 0, 0}},
      {"R8_SINT clamps", SVGA3D_R8_SINT, {300, -300, nan, 0}, {127, uint32_t(-128), 0, 0}},
      {"R16_SINT", SVGA3D_R16G16_SINT, {40000, -40000, -1.5f, 0}, {32767, uint32_t(-32768), uint32_t(-1), 0}},
      {"R32_SINT at the ends", SVGA3D_R32_SINT, {5e9f, -5e9f, nan, 1}, {0x7FFFFFFF, 0x80000000u, 0, 1}},
      {"R8_UINT", SVGA3D_R8_UINT, {-1, 255.9f, 256, nan}, {0, 255, 255, 0}},
      {"R32_UINT at the top", SVGA3D_R32_UINT, {5e9f, 4294967040.0f, 0.5f, 0}, {0xFFFFFFFF, 4294967040u, 0, 0}},
      {"R10G10B10A2_UINT alpha 2.9", SVGA3D_R10G10B10A2_UINT, {1, 2000, -4, 2.9f}, {1, 1023, 0, 2}},
      {"R10G10B10A2_UINT alpha 7", SVGA3D_R10G10B10A2_UINT, {0, 0, 0, 7.0f}, {0, 0, 0, 3}},
      {"R10G10B10A2_UINT alpha below 0", SVGA3D_R10G10B10A2_UINT, {0, 0, 0, -1.0f}, {0, 0, 0, 0}},
      {"a float format keeps the bits", SVGA3D_R32_FLOAT, {1.5f, -2, 0, 0}, {Bits(1.5f), Bits(-2.0f), 0, 0}},
   };
   for (const Case &c : cases) {
      uint32_t out[4];
      VKR_ClearUAV_FloatsToIntegers(c.format, c.in, out);
      for (int i = 0; i < 4; i++) {
         EXPECT_EQ(out[i], c.out[i]) << c.name << " component " << i;
      }
   }
}

TEST(VkrClearUAVRules, FormatClassesAndPacking)
{
   EXPECT_EQ(VKR_ClearUAV_FormatClass(SVGA3D_R8_SINT), VKR_CLEAR_CLASS_SINT);
   EXPECT_EQ(VKR_ClearUAV_FormatClass(SVGA3D_R10G10B10A2_UINT), VKR_CLEAR_CLASS_UINT);
   EXPECT_EQ(VKR_ClearUAV_FormatClass(SVGA3D_R8G8B8A8_UNORM), VKR_CLEAR_CLASS_FLOAT);
   EXPECT_EQ(VKR_ClearUAV_FormatClass(SVGA3D_R8G8B8A8_SNORM), VKR_CLEAR_CLASS_FLOAT);
   EXPECT_EQ(VKR_ClearUAV_FormatClass(SVGA3D_R32_FLOAT), VKR_CLEAR_CLASS_FLOAT);
   // A number that is no known format falls into the float class.
   EXPECT_EQ(VKR_ClearUAV_FormatClass(9999), VKR_CLEAR_CLASS_FLOAT);
   // Packing masks each channel to its width and does not clamp, unlike the float conversion
   // above: 0x1AB in 8 bits becomes 0xAB. For 10:10:10:2 the values (1, 2, 3, 3) give 1 | 2 << 10
   // | 3 << 20 | 3 << 30 = 0xC0300801.
   struct Case {
      const char *name;
      uint32_t format;
      uint32_t in[4];
      uint32_t words[4];
   } const cases[] = {
      {"R10G10B10A2_UINT (1, 2, 3, 3)", SVGA3D_R10G10B10A2_UINT, {1, 2, 3, 3}, {0xC0300801u, 0, 0, 0}},
      {"R10G10B10A2_UNORM masks", SVGA3D_R10G10B10A2_UNORM, {0x7FF, 0, 0, 1}, {0x400003FFu, 0, 0, 0}},
      {"R11G11B10_FLOAT", SVGA3D_R11G11B10_FLOAT, {0xFFF, 1, 2, 0}, {0x7FFu | 1u << 11 | 2u << 22, 0, 0, 0}},
      {"A8_UNORM takes alpha", SVGA3D_A8_UNORM, {1, 2, 3, 0x1AB}, {0xAB, 0, 0, 0}},
      {"8-bit channels", SVGA3D_R8G8B8A8_UINT, {0x101, 2, 3, 4}, {0x04030201u, 0, 0, 0}},
      {"16-bit channels", SVGA3D_R16G16B16A16_UINT, {0x10001, 2, 3, 4}, {0x00020001u, 0x00040003u, 0, 0}},
      {"32-bit channels", SVGA3D_R32G32B32A32_UINT, {5, 6, 7, 8}, {5, 6, 7, 8}},
      {"buffer: one word", SVGA3D_BUFFER, {9, 6, 7, 8}, {9, 0, 0, 0}},
   };
   for (const Case &c : cases) {
      // All four words are compared, so the words a narrow format does not use must be zero.
      const VKRClearTexel t = VKR_ClearUAV_PackUint(c.format, c.in);
      for (int i = 0; i < 4; i++) {
         EXPECT_EQ(t.words[i], c.words[i]) << c.name << " word " << i;
      }
   }
}

TEST(VkrClearUAVRules, BufferClearsPickTheirCommand)
{
   // A plain fill repeats one 32-bit word and needs an offset and a size divisible by 4. Six R8
   // elements are 6 bytes and go to the compute fill; eight from element 4 are bytes 4 to 11 and
   // take one fill. Wider texels can use the fill only when all their words are equal.
   struct Case {
      const char *name;
      uint32_t size;
      bool bufferFormat;
      VKRClearTexel texel;
      uint64_t first, count;
      VKRBufferClearKind kind;
      uint64_t offset, bytes;
      // Texels below 4 bytes are repeated until they fill the word, as 0x1234 becomes 0x12341234;
      // for wider ones it is their first word.
      uint32_t word;
      // The integer format in which the compute fill writes the texel, undefined when no compute
      // fill is planned.
      VkFormat compute;
   } const cases[] = {
      {"R8: 6 from 0 needs the compute fill", 1, false, {{7}}, 0, 6, VKR_BUFFER_CLEAR_COMPUTE, 0, 6,
       0x07070707, VK_FORMAT_R8_UINT},
      {"R8: 8 from 4 is one fill", 1, false, {{9}}, 4, 8, VKR_BUFFER_CLEAR_FILL, 4, 8, 0x09090909,
       VK_FORMAT_UNDEFINED},
      {"R16: odd start", 2, false, {{0x1234}}, 1, 4, VKR_BUFFER_CLEAR_COMPUTE, 2, 8, 0x12341234,
       VK_FORMAT_R16_UINT},
      {"R16: even", 2, false, {{0x1234}}, 2, 4, VKR_BUFFER_CLEAR_FILL, 4, 8, 0x12341234,
       VK_FORMAT_UNDEFINED},
      {"R32", 4, false, {{0xDEADBEEF}}, 3, 1, VKR_BUFFER_CLEAR_FILL, 12, 4, 0xDEADBEEF,
       VK_FORMAT_UNDEFINED},
      {"R32G32 equal", 8, false, {{5, 5}}, 1, 2, VKR_BUFFER_CLEAR_FILL, 8, 16, 5, VK_FORMAT_UNDEFINED},
      {"R32G32 differ", 8, false, {{5, 6}}, 1, 2, VKR_BUFFER_CLEAR_COMPUTE, 8, 16, 5,
       VK_FORMAT_R32G32_UINT},
      {"R32G32B32A32 (5, 5, 5, 5)", 16, false, {{5, 5, 5, 5}}, 0, 4, VKR_BUFFER_CLEAR_FILL, 0, 64, 5,
       VK_FORMAT_UNDEFINED},
      {"R32G32B32A32 (5, 6, 5, 5)", 16, false, {{5, 6, 5, 5}}, 0, 4, VKR_BUFFER_CLEAR_COMPUTE, 0, 64,
       5, VK_FORMAT_R32G32B32A32_UINT},
      {"12-byte elements are skipped", 12, false, {{1, 1, 1}}, 0, 4, VKR_BUFFER_CLEAR_SKIP, 0, 48, 1,
       VK_FORMAT_UNDEFINED},
      {"structured stride 12", 12, true, {{3}}, 2, 2, VKR_BUFFER_CLEAR_FILL, 24, 24, 3,
       VK_FORMAT_UNDEFINED},
      {"structured stride 6 is off the fill grain", 6, true, {{3}}, 1, 2, VKR_BUFFER_CLEAR_SKIP, 6,
       12, 3, VK_FORMAT_UNDEFINED},
   };
   for (const Case &c : cases) {
      const VKRBufferClear p =
         VKR_ClearUAV_PlanBufferClear(c.size, c.bufferFormat, c.texel, c.first, c.count);
      EXPECT_EQ(p.kind, c.kind) << c.name;
      // For a skipped clear only the kind matters, so the other numbers of those rows are not
      // checked.
      if (c.kind != VKR_BUFFER_CLEAR_SKIP) {
         EXPECT_EQ(p.offset, c.offset) << c.name;
         EXPECT_EQ(p.size, c.bytes) << c.name;
         EXPECT_EQ(p.word, c.word) << c.name;
         EXPECT_EQ(p.computeFormat, c.compute) << c.name;
      }
   }
}

TEST(VkrClearUAVRules, BoxRangesAreCutToTheView)
{
   // A range that starts past the view comes back as first = viewElements with a count of 0, not
   // with its own start. In the wrapping case the end, 0xFFFFFFF0 + 0xFFFFFFFF, does not fit in 32
   // bits, so the sum has to be made in 64.
   struct Case {
      const char *name;
      uint32_t viewElements;
      uint64_t first, count;
      uint32_t outFirst, outCount;
   } const cases[] = {
      {"inside", 16, 2, 3, 2, 3},
      {"past the end", 16, 10, 100, 10, 6},
      {"starting past the end", 16, 20, 4, 16, 0},
      {"32-bit ends that wrap", 16, 0xFFFFFFF0u, 0xFFFFFFFFu, 16, 0},
      {"the whole view and more", 16, 0, 0xFFFFFFFFu, 0, 16},
      {"an empty view", 0, 0, 5, 0, 0},
   };
   for (const Case &c : cases) {
      const VKRClearRange r = VKR_ClearUAV_ClampRange(c.viewElements, c.first, c.count);
      EXPECT_EQ(r.first, c.outFirst) << c.name;
      EXPECT_EQ(r.count, c.outCount) << c.name;
   }
}

// Two-channel 8-bit views cover half the width and half the height, rounded down, so 65 x 47 gives
// 32 x 23. The other formats listed keep the full size.
TEST(VkrClearUAVRules, VideoRectangles)
{
   struct Case {
      uint32_t format, w, h;
      VKRGuestRect rect;
   } const cases[] = {
      {SVGA3D_R8G8_UNORM, 64, 48, {0, 0, 32, 24}},
      {SVGA3D_R8G8_UINT, 65, 47, {0, 0, 32, 23}},
      {SVGA3D_R8_UNORM, 64, 48, {0, 0, 64, 48}},
      {SVGA3D_R8G8B8A8_UNORM, 64, 48, {0, 0, 64, 48}},
   };
   for (const Case &c : cases) {
      const VKRGuestRect r = VKR_ClearUAV_VideoRect(c.w, c.h, c.format);
      EXPECT_EQ(r.x, c.rect.x);
      EXPECT_EQ(r.y, c.rect.y);
      EXPECT_EQ(r.width, c.rect.width) << c.format;
      EXPECT_EQ(r.height, c.rect.height) << c.format;
   }
}

TEST(VkrClearUAVRules, PackedTexelsReadInTheImagesFormat)
{
   EXPECT_EQ(VKR_ClearUAV_ImageFormat(VK_FORMAT_A2B10G10R10_UINT_PACK32), SVGA3D_R10G10B10A2_UINT);
   EXPECT_EQ(VKR_ClearUAV_ImageFormat(VK_FORMAT_B10G11R11_UFLOAT_PACK32), SVGA3D_R11G11B10_FLOAT);
   EXPECT_EQ(VKR_ClearUAV_ImageFormat(VK_FORMAT_R8G8B8A8_SRGB), SVGA3D_R8G8B8A8_UNORM_SRGB);
   // A block-compressed image has no format to read the texel in and gives 0, which the unpacking
   // below refuses.
   EXPECT_EQ(VKR_ClearUAV_ImageFormat(VK_FORMAT_BC1_RGB_UNORM_BLOCK), 0u);
   // Signed channels are widened with their sign: the bytes of 0x7F80FF01, lowest first, are 01,
   // FF, 80 and 7F, read as 1, -1, -128 and 127. The same word read as unsigned gives 1, 255, 128
   // and 127.
   struct Case {
      const char *name;
      uint32_t format;
      VKRClearTexel texel;
      uint32_t out[4];
   } const cases[] = {
      {"R10G10B10A2_UINT", SVGA3D_R10G10B10A2_UINT, {{0xC0300801u}}, {1, 2, 3, 3}},
      {"R8G8B8A8_SINT sign-extends", SVGA3D_R8G8B8A8_SINT, {{0x7F80FF01u}}, {1, uint32_t(-1), uint32_t(-128), 127}},
      {"R8G8B8A8_UINT zero-extends", SVGA3D_R8G8B8A8_UINT, {{0x7F80FF01u}}, {1, 255, 128, 127}},
      {"R16G16_SINT", SVGA3D_R16G16_SINT, {{0x8000FFFFu}}, {uint32_t(-1), uint32_t(-32768), 0, 0}},
      {"R32G32B32A32_UINT as it is", SVGA3D_R32G32B32A32_UINT, {{1, 2, 3, 4}}, {1, 2, 3, 4}},
      {"R8G8B8A8_UNORM through the texel reader", SVGA3D_R8G8B8A8_UNORM, {{0xFF000080u}},
       {Bits(128.0f / 255.0f), 0, 0, Bits(1.0f)}},
   };
   for (const Case &c : cases) {
      VkClearColorValue v;
      ASSERT_TRUE(VKR_ClearUAV_UnpackForImage(c.format, c.texel, &v)) << c.name;
      for (int i = 0; i < 4; i++) {
         // The clear value is a union, so comparing its integer view covers float formats bit by
         // bit as well.
         EXPECT_EQ(v.uint32[i], c.out[i]) << c.name << " component " << i;
      }
   }
   // Formats no image is read in.
   VkClearColorValue v;
   EXPECT_FALSE(VKR_ClearUAV_UnpackForImage(0, {}, &v));
   EXPECT_FALSE(VKR_ClearUAV_UnpackForImage(SVGA3D_BUFFER, {}, &v));
   EXPECT_FALSE(VKR_ClearUAV_UnpackForImage(SVGA3D_NV12, {}, &v));
}

// ---- On lavapipe ----

struct FillRecord {
   uint64_t offset, size;
   uint32_t data;
};
// The replaced commands are plain function pointers with no room for a context, so their records
// and the real entry points have to be globals.
std::vector<FillRecord> gFills;
std::vector<uint32_t> gDispatches;
PFN_vkCmdFillBuffer gRealFill;
PFN_vkCmdDispatch gRealDispatch;

// Notes the fill and passes it on, so the buffer contents can still be checked after the clear.
VKAPI_ATTR void VKAPI_CALL SpyFill(VkCommandBuffer cmd, VkBuffer b, VkDeviceSize offset,
                                   VkDeviceSize size, uint32_t data)
{
   gFills.push_back({offset, size, data});
   gRealFill(cmd, b, offset, size, data);
}

// Fills are laid out along x only, so one number a dispatch is kept and the other two dimensions
// must be 1.
VKAPI_ATTR void VKAPI_CALL SpyDispatch(VkCommandBuffer cmd, uint32_t x, uint32_t y, uint32_t z)
{
   gDispatches.push_back(x);
   EXPECT_EQ(y, 1u);
   EXPECT_EQ(z, 1u);
   gRealDispatch(cmd, x, y, z);
}

constexpr uint8_t kSentinel = 0xCD;
constexpr uint32_t kBufferBytes = 1024;

class VkrClearUAV : public VkrLayerTest {
 protected:
   void SetUp() override
   {
      VkrLayerTest::SetUp();
      state_ = std::make_unique<Shim3DDrawState>();
      // With this id no query gates the clears, so they all run unless a test puts a query here.
      state_->predication = {0xFFFFFFFFu, 0};
      dirty_ = std::make_unique<Shim3DDirtyState>();
   }
   // The framebuffer is unbound and pending work finished before anything is destroyed. Views go
   // before the surfaces they were made on, and the base class takes down the device last.
   void TearDown() override
   {
      if (VKRenderer.device != nullptr) {
         VKR_CommandEncoder_SetFramebuffer(enc, 0, nullptr, nullptr);
         VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
         for (VKRResourceView *v : views_) {
            VKR_ResourceView_Destroy(dev, v);
         }
         for (VKRSurface *s : surfaces_) {
            VKR_Surface_Destroy(dev, s);
         }
      }
      VkrLayerTest::TearDown();
   }
   VKRSurface *Surface(const VKRSurfaceDesc &d)
   {
      VKRSurface *s = VKR_Surface_Create(dev, &d, nullptr);
      EXPECT_NE(s, nullptr);
      surfaces_.push_back(s);
      return s;
   }
   // Every byte starts as the sentinel. The fill goes through the encoder, so a buffer has to be
   // made before Spy is called or its own fill would be counted. A stride other than 0 makes it a
   // structured buffer.
   VKRSurface *Buffer(uint32_t bytes = kBufferBytes, uint32_t stride = 0)
   {
      VKRSurfaceDesc d{};
      d.sid = 5;
      d.format = SVGA3D_BUFFER;
      d.dimension = QEL3D_SURFACE_DIM_BUFFER;
      d.bindFlags = QEL3D_SURFACE_BIND_UAVIEW;
      d.miscFlags = stride != 0 ? QEL3D_SURFACE_MISC_BUFFER_STRUCTURED : 0;
      d.mipLevels = d.sampleCount = d.height = d.depth = d.arraySize = 1;
      d.width = bytes;
      d.structureStride = stride;
      VKRSurface *s = Surface(d);
      EXPECT_NE(s->buffer, VK_NULL_HANDLE);
      // The multiplication copies the byte into all four places of the word, giving 0xCDCDCDCD.
      VKR_CommandEncoder_FillBuffer(enc, s, 0, bytes, kSentinel * 0x01010101u);
      return s;
   }
   // Unlike Buffer this writes no contents, so a test of a partial clear has to clear the whole
   // image first. A depth above 1 makes a volume.
   VKRSurface *Image(uint32_t format, uint32_t w, uint32_t h, uint32_t depth = 1)
   {
      VKRSurfaceDesc d{};
      d.sid = 6;
      d.format = format;
      d.dimension = depth > 1 ? QEL3D_SURFACE_DIM_TEXTURE3D : QEL3D_SURFACE_DIM_TEXTURE2D;
      d.bindFlags = QEL3D_SURFACE_BIND_UAVIEW | QEL3D_SURFACE_BIND_RENDER_TARGET |
                    QEL3D_SURFACE_BIND_SHADER_RESOURCE;
      d.mipLevels = d.sampleCount = d.arraySize = 1;
      d.width = w;
      d.height = h;
      d.depth = depth;
      VKRSurface *s = Surface(d);
      EXPECT_NE(s->image, VK_NULL_HANDLE);
      return s;
   }
   // Leaves it to the caller to check that the view got a Vulkan object, because one test accepts
   // a device that cannot make it.
   VKRResourceView *View(VKRSurface *s, const Shim3DViewDesc &d)
   {
      VKRResourceView *v = VKR_ResourceView_Create(dev, s, &d, false);
      EXPECT_NE(v, nullptr);
      views_.push_back(v);
      return v;
   }
   // First and count are in elements of the view's format, or in whole structures for a structured
   // buffer, and not in bytes.
   VKRResourceView *BufferView(VKRSurface *s, uint32_t format, uint32_t first, uint32_t count)
   {
      Shim3DViewDesc d{};
      d.kind = SHIM3D_VIEW_UA;
      d.format = format;
      d.dimension = SHIM3D_DIM_BUFFER;
      d.firstElement = first;
      d.elementCount = count;
      VKRResourceView *v = View(s, d);
      EXPECT_TRUE(VKR_ResourceView_HasObject(v)) << SVGA3dFormatNameTable[format];
      return v;
   }
   // Views mip 0 only. For a volume the slice arguments choose depth slices, which travel in the
   // layer fields of the description.
   VKRResourceView *ImageView(VKRSurface *s, uint32_t format, uint32_t dim = SHIM3D_DIM_2D,
                              uint32_t firstSlice = 0, uint32_t slices = 1)
   {
      Shim3DViewDesc d{};
      d.kind = SHIM3D_VIEW_UA;
      d.format = format;
      d.dimension = dim;
      d.mipCount = 1;
      d.firstLayer = firstSlice;
      d.layerCount = slices;
      VKRResourceView *v = View(s, d);
      EXPECT_TRUE(VKR_ResourceView_HasObject(v)) << SVGA3dFormatNameTable[format];
      return v;
   }
   std::vector<uint8_t> ReadBuffer(VKRSurface *s, uint32_t bytes = kBufferBytes)
   {
      VKRStagingAllocation a{};
      VKR_CommandEncoder_AllocStaging(enc, 16, bytes, &a);
      VKR_CommandEncoder_ReadbackBuffer(enc, &a, s, 0, bytes);
      // The bytes are copied out before the staging memory is handed back to the encoder.
      std::vector<uint8_t> out(a.cpu, a.cpu + bytes);
      VKR_CommandEncoder_ReleaseStaging(enc, &a);
      return out;
   }
   std::vector<uint8_t> ReadImage(VKRSurface *s, uint32_t bytesPerTexel)
   {
      // The copy is tight: rows and slices follow each other without padding, so texel (x, y, z)
      // is at ((z * height + y) * width + x) * bytesPerTexel.
      const uint32_t size = s->width * s->height * s->depth * bytesPerTexel;
      VKRStagingAllocation a{};
      VKR_CommandEncoder_AllocStaging(enc, 16, size, &a);
      VKRImageRegion r{};
      r.box = {0, 0, 0, s->width, s->height, s->depth};
      VKR_CommandEncoder_ReadbackImage(enc, &a, s, r);
      std::vector<uint8_t> out(a.cpu, a.cpu + size);
      VKR_CommandEncoder_ReleaseStaging(enc, &a);
      return out;
   }
   // The CPU model: the buffer holds the sentinel except elements
   // [first, first + count) of `size` bytes, which hold `texel`.
   static std::vector<uint8_t> Model(uint32_t size, uint64_t first, uint64_t count,
                                     const void *texel, uint32_t bytes = kBufferBytes)
   {
      std::vector<uint8_t> m(bytes, kSentinel);
      for (uint64_t e = first; e < first + count; e++) {
         // A count of 0 leaves the sentinel everywhere, which is what a clear outside its view
         // must give. The range has to end inside the buffer, since nothing cuts it here.
         memcpy(&m[e * size], texel, size);
      }
      return m;
   }
   void Uint(VKRResourceView *v, std::initializer_list<uint32_t> values)
   {
      // The list is copied into a vector because the clear takes a plain pointer. Callers give
      // four values, also for formats with fewer channels.
      std::vector<uint32_t> x(values);
      VKR_ClearUAV_ClearUAViewUint(1, state_.get(), dirty_.get(), v, x.data());
   }
   void Float(VKRResourceView *v, std::initializer_list<float> values)
   {
      std::vector<float> x(values);
      VKR_ClearUAV_ClearUAViewFloat(1, state_.get(), dirty_.get(), v, x.data());
   }
   // The box call takes its colour as 32-bit words that hold float bits, so each value is turned
   // into its bits and not converted to an integer.
   void Box(VKRResourceView *v, const QELRenderOpsBox &box, std::initializer_list<float> values)
   {
      std::vector<uint32_t> x;
      for (float f : values) {
         x.push_back(Bits(f));
      }
      VKR_ClearUAV_ClearUAViewBox(1, state_.get(), dirty_.get(), v, &box, x.data());
   }
   // The real entry points are stored right after patching and before any command is recorded,
   // since the spies call through them. Call Unspy before the next Spy: otherwise the new patch
   // would be built while the old one is still in place.
   void Spy()
   {
      gFills.clear();
      gDispatches.clear();
      fillPatch_ = std::make_unique<VKRTestProcPatch>(&VK.CmdFillBuffer, SpyFill);
      gRealFill = reinterpret_cast<PFN_vkCmdFillBuffer>(fillPatch_->Original());
      dispatchPatch_ = std::make_unique<VKRTestProcPatch>(&VK.CmdDispatch, SpyDispatch);
      gRealDispatch = reinterpret_cast<PFN_vkCmdDispatch>(dispatchPatch_->Original());
   }
   void Unspy()
   {
      fillPatch_.reset();
      dispatchPatch_.reset();
   }
   std::unique_ptr<Shim3DDrawState> state_;
   std::unique_ptr<Shim3DDirtyState> dirty_;
   std::vector<VKRSurface *> surfaces_;
   std::vector<VKRResourceView *> views_;
   std::unique_ptr<VKRTestProcPatch> fillPatch_, dispatchPatch_;
};

TEST_F(VkrClearUAV, BufferClearsWriteTheirElementsWithTheirCommand)
{
   enum Op { kUint, kFloat, kBox };
   struct Case {
      // The box is counted from the start of the view, the expected elements from the start of the
      // buffer. A view from element 4 with 16 elements and a box from 10 gives 14 as the first
      // element and 20 - 14 = 6 as the count.
      const char *name;
      uint32_t format, viewFirst, viewCount;
      Op op;
      float values[4];
      uint32_t boxX, boxW;
      // Expected: elements [first, first + count) of the buffer hold texel.
      uint32_t size;
      uint64_t first, count;
      // One element as it lies in memory, lowest byte first: 0xC0300801 is 01 08 30 C0.
      uint8_t texel[16];
      uint32_t fills, dispatches;
   } const cases[] = {
      {"R10G10B10A2_UINT (1, 2, 3, 3): one packed word", SVGA3D_R10G10B10A2_UINT, 0, 8, kUint,
       {1, 2, 3, 3}, 0, 0, 4, 0, 8, {0x01, 0x08, 0x30, 0xC0}, 1, 0},
      {"R8_UINT, 6 from 0: the compute fill", SVGA3D_R8_UINT, 0, 6, kUint, {7, 0, 0, 0}, 0, 0, 1,
       0, 6, {7}, 0, 1},
      {"R8_UINT, 8 from 4: one fill", SVGA3D_R8_UINT, 4, 8, kUint, {9, 0, 0, 0}, 0, 0, 1, 4, 8,
       {9}, 1, 0},
      {"R32G32B32A32_UINT (5, 5, 5, 5): one fill", SVGA3D_R32G32B32A32_UINT, 1, 3, kUint,
       {5, 5, 5, 5}, 0, 0, 16, 1, 3, {5, 0, 0, 0, 5, 0, 0, 0, 5, 0, 0, 0, 5, 0, 0, 0}, 1, 0},
      {"R32G32B32A32_UINT (5, 6, 5, 5): the compute fill", SVGA3D_R32G32B32A32_UINT, 1, 3, kUint,
       {5, 6, 5, 5}, 0, 0, 16, 1, 3, {5, 0, 0, 0, 6, 0, 0, 0, 5, 0, 0, 0, 5, 0, 0, 0}, 0, 1},
      {"R16_UINT odd count: the compute fill", SVGA3D_R16_UINT, 2, 5, kUint, {0xBEEF, 0, 0, 0}, 0,
       0, 2, 2, 5, {0xEF, 0xBE}, 0, 1},
      {"box R8_SINT -3.7 gives -3", SVGA3D_R8_SINT, 0, 16, kBox, {-3.7f, 0, 0, 0}, 2, 3, 1, 2, 3,
       {0xFD}, 0, 1},
      {"box R8_SINT 300 gives 127", SVGA3D_R8_SINT, 0, 16, kBox, {300, 0, 0, 0}, 4, 4, 1, 4, 4,
       {0x7F}, 1, 0},
      {"box R8_SINT NaN gives 0", SVGA3D_R8_SINT, 0, 16, kBox,
       {std::numeric_limits<float>::quiet_NaN(), 0, 0, 0}, 0, 8, 1, 0, 8, {0}, 1, 0},
      {"box R10G10B10A2_UINT alpha 2.9 gives 2", SVGA3D_R10G10B10A2_UINT, 0, 8, kBox,
       {1, 0, 0, 2.9f}, 1, 2, 4, 1, 2, {0x01, 0x00, 0x00, 0x80}, 1, 0},
      {"box R10G10B10A2_UINT alpha 7 gives 3", SVGA3D_R10G10B10A2_UINT, 0, 8, kBox,
       {0, 0, 0, 7.0f}, 1, 2, 4, 1, 2, {0x00, 0x00, 0x00, 0xC0}, 1, 0},
      {"box past the view is cut to it", SVGA3D_R32_UINT, 4, 16, kBox, {0, 0, 0, 0}, 10, 100, 4,
       14, 6, {0}, 1, 0},
      {"box starting past the view clears nothing", SVGA3D_R32_UINT, 4, 16, kBox, {0, 0, 0, 0},
       16, 4, 4, 0, 0, {0}, 0, 0},
      {"box whose end wraps clears nothing", SVGA3D_R8_UINT, 0, 16, kBox, {1, 0, 0, 0},
       0xFFFFFFF0u, 0xFFFFFFFFu, 1, 0, 0, {0}, 0, 0},
      {"float R32_FLOAT: the bits", SVGA3D_R32_FLOAT, 0, 4, kFloat, {1.5f, 0, 0, 0}, 0, 0, 4, 0, 4,
       {0x00, 0x00, 0xC0, 0x3F}, 1, 0},
      {"float R8G8B8A8_UNORM: packed", SVGA3D_R8G8B8A8_UNORM, 2, 3, kFloat, {1, 0.5f, 0, 1}, 0, 0,
       4, 2, 3, {0xFF, 0x80, 0x00, 0xFF}, 1, 0},
   };
   for (const Case &c : cases) {
      // A new buffer for every case, so that nothing an earlier clear wrote can hide a missing
      // write.
      VKRSurface *b = Buffer();
      VKRResourceView *v = BufferView(b, c.format, c.viewFirst, c.viewCount);
      Spy();
      switch (c.op) {
      case kUint:
         Uint(v, {uint32_t(c.values[0]), uint32_t(c.values[1]), uint32_t(c.values[2]),
                  uint32_t(c.values[3])});
         break;
      case kFloat: Float(v, {c.values[0], c.values[1], c.values[2], c.values[3]}); break;
      case kBox: {
         QELRenderOpsBox box{};
         box.x = c.boxX;
         box.w = c.boxW;
         box.h = box.d = 1;
         Box(v, box, {c.values[0], c.values[1], c.values[2], c.values[3]});
         break;
      }
      }
      Unspy();
      EXPECT_EQ(gFills.size(), c.fills) << c.name;
      EXPECT_EQ(gDispatches.size(), c.dispatches) << c.name;
      // The size is tested again because the check above does not stop the case, and reading an
      // empty list would crash it.
      if (c.fills == 1 && gFills.size() == 1) {
         EXPECT_EQ(gFills[0].offset, c.first * c.size) << c.name;
         EXPECT_EQ(gFills[0].size, c.count * c.size) << c.name;
      }
      EXPECT_EQ(ReadBuffer(b), Model(c.size, c.first, c.count, c.texel)) << c.name;
   }
   // The validation layer had nothing to say about any of the cases.
   EXPECT_EQ(VKRTest_ValidationLogSize(), 0u);
}

// Looks at the word handed to the fill command: 0x1AB is cut to the byte 0xAB and then repeated
// four times, and the 8 bytes are written as one fill at offset 4.
TEST_F(VkrClearUAV, ByteFillsRepeatTheByte)
{
   VKRSurface *b = Buffer();
   VKRResourceView *v = BufferView(b, SVGA3D_R8_UINT, 4, 8);
   Spy();
   Uint(v, {0x1AB, 0, 0, 0});
   Unspy();
   ASSERT_EQ(gFills.size(), 1u);
   EXPECT_EQ(gFills[0].offset, 4u);
   EXPECT_EQ(gFills[0].size, 8u);
   EXPECT_EQ(gFills[0].data, 0xABABABABu);
}

TEST_F(VkrClearUAV, StructuredBuffersFillWholeStructures)
{
   VKRSurface *b = Buffer(kBufferBytes, 12);
   VKRResourceView *v = BufferView(b, SVGA3D_BUFFER, 2, 5);
   // Only the first value counts for a structured view; it is written to every word of the
   // structure and the 9s must not appear.
   Uint(v, {0x11223344, 9, 9, 9});
   const uint32_t texel[3] = {0x11223344, 0x11223344, 0x11223344};
   EXPECT_EQ(ReadBuffer(b), Model(12, 2, 5, texel));
   // Height and depth stay 0 and the clear still runs, so only x and width matter for a buffer.
   QELRenderOpsBox box{};
   box.x = 4;
   box.w = 10; // cut to the view's 5 elements
   Box(v, box, {0, 0, 0, 0});
   std::vector<uint8_t> m = Model(12, 2, 5, texel);
   // Box element 4 is structure 2 + 4 = 6 of the buffer, at byte 72, and the last one of the view,
   // so a single structure of 12 bytes is zeroed.
   memset(&m[6 * 12], 0, 12);
   EXPECT_EQ(ReadBuffer(b), m);
   // A float clear of a structured view writes the bits of the first float.
   Float(v, {1.5f, 0, 0, 0});
   const uint32_t bits[3] = {Bits(1.5f), Bits(1.5f), Bits(1.5f)};
   EXPECT_EQ(ReadBuffer(b), Model(12, 2, 5, bits));
}

TEST_F(VkrClearUAV, TwelveByteElementsAreSkippedWithAThrottledWarning)
{
   VKRSurface *b = Buffer();
   Shim3DViewDesc d{};
   d.kind = SHIM3D_VIEW_UA;
   d.format = SVGA3D_R32G32B32_UINT;
   d.dimension = SHIM3D_DIM_BUFFER;
   d.elementCount = 8;
   // Made through View and not BufferView, because the latter fails the test when the device
   // cannot make the object.
   VKRResourceView *v = View(b, d);
   if (!VKR_ResourceView_HasObject(v)) {
      GTEST_SKIP() << "the device has no storage texel buffers of 12-byte texels";
   }
   LogCapture capture;
   Spy();
   for (int i = 0; i < 3; i++) {
      Uint(v, {1, 2, 3, 4});
   }
   Unspy();
   EXPECT_TRUE(gFills.empty());
   EXPECT_TRUE(gDispatches.empty());
   // Only asks that a warning appeared at all and leaves open how many of the three clears were
   // reported.
   EXPECT_GE(capture.Count("skipped"), 1u);
   EXPECT_EQ(ReadBuffer(b), std::vector<uint8_t>(kBufferBytes, kSentinel));
}

TEST_F(VkrClearUAV, MetaFillsDispatchWholeGroupsAndWriteOnlyTheRange)
{
   // A group has 64 invocations, so 65 elements start two groups and 128 invocations. The 63 left
   // over must not write, which the comparison with the model shows.
   struct Case {
      uint32_t first, count, groups;
   } const cases[] = {{0, 1, 1}, {3, 64, 1}, {5, 65, 2}};
   for (const Case &c : cases) {
      VKRSurface *b = Buffer();
      VKRResourceView *v = BufferView(b, SVGA3D_R32_UINT, 0, 256);
      Spy();
      // Calls the encoder's fill directly, with the first element and the count given in elements
      // of the view.
      VKRMetaFillConstants fill{{0xA5A5F00Du, 0, 0, 0}, c.first, c.count};
      VKR_CommandEncoder_FillUAV(enc, v, VK_FORMAT_R32_UINT, fill);
      Unspy();
      ASSERT_EQ(gDispatches.size(), 1u) << c.count;
      EXPECT_EQ(gDispatches[0], c.groups) << c.count;
      const uint32_t word = 0xA5A5F00Du;
      EXPECT_EQ(ReadBuffer(b), Model(4, c.first, c.count, &word)) << c.count;
   }
   EXPECT_EQ(VKRTest_ValidationLogSize(), 0u);
}

TEST_F(VkrClearUAV, TheLastFillViewTakesThePipelineAndTheNextFillMakesItAgain)
{
   VKRSurface *b = Buffer();
   // All the ranges here are 6 or 3 bytes long, so every clear needs the compute fill and with it
   // the pipeline.
   VKRResourceView *v1 = BufferView(b, SVGA3D_R8_UINT, 0, 6);
   views_.clear(); // destroyed here
   VKRResourceView *v2 = BufferView(b, SVGA3D_R8_UINT, 8, 6);
   // Making views does not make the pipeline; the first fill does.
   ASSERT_EQ(enc->meta.pipeline, VK_NULL_HANDLE);
   Uint(v1, {1, 0, 0, 0});
   Uint(v2, {2, 0, 0, 0});
   EXPECT_NE(enc->meta.pipeline, VK_NULL_HANDLE);
   // Each view that was filled counts once, and the pipeline lives as long as this count is above
   // zero.
   EXPECT_EQ(enc->meta.numFillViews, 2u);
   std::vector<uint8_t> m = Model(1, 0, 6, "\x01");
   memset(&m[8], 2, 6);
   EXPECT_EQ(ReadBuffer(b), m);

   // The fills still refer to the views, so the GPU has to be done before a view is destroyed by
   // hand.
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
   VKR_ResourceView_Destroy(dev, v1);
   EXPECT_NE(enc->meta.pipeline, VK_NULL_HANDLE) << "a fill view is left";
   EXPECT_EQ(enc->meta.numFillViews, 1u);
   // Taken off the list so that TearDown does not destroy the view a second time.
   views_.clear();
   VKR_ResourceView_Destroy(dev, v2);
   EXPECT_EQ(enc->meta.pipeline, VK_NULL_HANDLE);
   EXPECT_EQ(enc->meta.layout, VK_NULL_HANDLE);
   EXPECT_EQ(enc->meta.numFillViews, 0u);

   VKRResourceView *v3 = BufferView(b, SVGA3D_R8_UINT, 16, 3);
   ClearCalls();
   Uint(v3, {3, 0, 0, 0});
   EXPECT_NE(enc->meta.pipeline, VK_NULL_HANDLE);
   const std::vector<std::string> calls = Calls();
   // Exactly one new module proves that the pipeline was really made again and not found in some
   // cache.
   EXPECT_EQ(std::count(calls.begin(), calls.end(), "vkCreateShaderModule"), 1);
   memset(&m[16], 3, 3);
   EXPECT_EQ(ReadBuffer(b), m);
   EXPECT_EQ(VKRTest_ValidationLogSize(), 0u);
}

TEST_F(VkrClearUAV, AFillWhosePipelineCannotBeMadeRecordsNothing)
{
   VKRSurface *b = Buffer();
   VKRResourceView *v = BufferView(b, SVGA3D_R8_UINT, 0, 6);
   // Makes shader module creation fail from here on, although the device is already running.
   setenv("CORVEL_VKTEST_FAIL_SHADER_MODULE", "1", 1);
   Spy();
   Uint(v, {5, 0, 0, 0});
   Unspy();
   // Without a pipeline no dispatch may be recorded, and the buffer keeps its sentinel.
   EXPECT_TRUE(gDispatches.empty());
   EXPECT_EQ(enc->meta.pipeline, VK_NULL_HANDLE);
   EXPECT_EQ(ReadBuffer(b), std::vector<uint8_t>(kBufferBytes, kSentinel));
   unsetenv("CORVEL_VKTEST_FAIL_SHADER_MODULE");
   // The failure must not stick: once modules can be made again, the same view is cleared by the
   // next call.
   Uint(v, {5, 0, 0, 0});
   EXPECT_NE(enc->meta.pipeline, VK_NULL_HANDLE);
   EXPECT_EQ(ReadBuffer(b), Model(1, 0, 6, "\x05"));
}

TEST_F(VkrClearUAV, AFailedPredicateRecordsNothing)
{
   uint32_t id = 0;
   VKRQuery *q = VKR_Query_Create(dev, VKR_QT_OCCLUSIONPREDICATE, 0, 0, nullptr, &id);
   ASSERT_NE(q, nullptr);
   // The clear finds the query by its id in this table, so it has to be entered by hand here and
   // taken out again before the query is destroyed.
   VKRenderer.queries[id] = q;
   VKRSurface *b = Buffer();
   VKRResourceView *bv = BufferView(b, SVGA3D_R8_UINT, 0, 6);
   VKRSurface *img = Image(SVGA3D_R8G8B8A8_UNORM, 8, 8);
   VKRResourceView *iv = ImageView(img, SVGA3D_R8G8B8A8_UNORM);
   state_->predication = {id, 0}; // never begun: predicate false, value false
   ClearCalls();
   // Lies inside both views: elements 0 to 3 of the buffer and a 4 x 4 corner of the image.
   QELRenderOpsBox box{0, 0, 0, 4, 4, 1};
   for (VKRResourceView *v : {bv, iv}) {
      Uint(v, {1, 1, 1, 1});
      Float(v, {1, 1, 1, 1});
      Box(v, box, {1, 1, 1, 1});
   }
   // All the commands a clear could end in are ruled out, for the buffer as well as for the image.
   for (const std::string &c : Calls()) {
      EXPECT_TRUE(c != "vkCmdFillBuffer" && c != "vkCmdDispatch" && c != "vkCmdClearColorImage" &&
                  c != "vkCmdClearAttachments")
         << c;
   }
   // Work is dropped when the query's result equals this value. The result is still false, so a
   // value of 1 lets the clear through, and its 6 bytes take one dispatch.
   state_->predication.value = 1;
   ClearCalls();
   Uint(bv, {1, 1, 1, 1});
   const std::vector<std::string> calls = Calls();
   EXPECT_EQ(std::count(calls.begin(), calls.end(), "vkCmdDispatch"), 1);
   state_->predication = {0xFFFFFFFFu, 0};
   VKRenderer.queries[id] = nullptr;
   VKR_CommandEncoder_DestroyQuery(enc, q);
}

// With the texel-buffer alignment extension hidden the device aligns
// texel-buffer starts to minTexelBufferOffsetAlignment.
class VkrClearUAVAligned : public VkrClearUAV {
 protected:
   void ConfigureLayer() override
   {
      setenv("CORVEL_VKTEST_HIDE_EXTENSION", "VK_EXT_texel_buffer_alignment", 1);
   }
};

TEST_F(VkrClearUAVAligned, AFillFromElementThreeStartsItsViewAligned)
{
   ASSERT_FALSE(dev->ext.texelBufferAlignment);
   // Element 3 of an R8 view is byte 3, which such an alignment does not allow as the start of a
   // view.
   ASSERT_GT(dev->storageTexelAlignment, 3u);
   VKRSurface *b = Buffer();
   VKRResourceView *v = BufferView(b, SVGA3D_R8_UINT, 3, 10);
   Spy();
   Uint(v, {0x42, 0, 0, 0}); // 10 elements from 3: the compute fill
   Unspy();
   ASSERT_EQ(gDispatches.size(), 1u);
   // The fill view starts at the aligned byte 0, and the three texels before the caller's first
   // element are skipped by the fill itself.
   EXPECT_EQ(v->metaFillSkip, 3u);
   EXPECT_EQ(ReadBuffer(b), Model(1, 3, 10, "\x42"));
   // A box inside the view.
   QELRenderOpsBox box{};
   box.x = 5;
   box.w = 1;
   Box(v, box, {7, 0, 0, 0});
   std::vector<uint8_t> m = Model(1, 3, 10, "\x42");
   // Box element 5 of a view that starts at element 3 is byte 8 of the buffer.
   m[8] = 7;
   EXPECT_EQ(ReadBuffer(b), m);
   EXPECT_EQ(VKRTest_ValidationLogSize(), 0u);
}

TEST_F(VkrClearUAV, ImageClears)
{
   // Float clears are converted to the view's format: 0.25 * 255 is 63.75 and is stored as 0x40.
   // Integer clears keep the low bits of each channel, so 300 becomes 300 - 256 = 44. A typeless
   // surface takes the meaning of its view.
   struct Case {
      const char *name;
      uint32_t surfaceFormat, viewFormat;
      bool useFloat;
      float values[4];
      uint32_t uints[4];
      uint8_t texel[4];
   } const cases[] = {
      {"float on its own format", SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM, true,
       {1, 0.5f, 0, 1}, {}, {0xFF, 0x80, 0x00, 0xFF}},
      {"uint on its own format", SVGA3D_R8G8B8A8_UINT, SVGA3D_R8G8B8A8_UINT, false, {},
       {7, 300, 0, 1}, {7, 44, 0, 1}},
      {"float through a typeless surface", SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_UNORM, true,
       {1, 0.5f, 0, 0.25f}, {}, {0xFF, 0x80, 0x00, 0x40}},
      {"float on R32_FLOAT of a typeless surface", SVGA3D_R32_TYPELESS, SVGA3D_R32_FLOAT, true,
       {1.5f, 0, 0, 0}, {}, {0x00, 0x00, 0xC0, 0x3F}},
      {"uint on R32_UINT of a typeless surface", SVGA3D_R32_TYPELESS, SVGA3D_R32_UINT, false, {},
       {0xDEADBEEF, 0, 0, 0}, {0xEF, 0xBE, 0xAD, 0xDE}},
   };
   for (const Case &c : cases) {
      VKRSurface *s = Image(c.surfaceFormat, 8, 4);
      VKRResourceView *v = ImageView(s, c.viewFormat);
      if (c.useFloat) {
         Float(v, {c.values[0], c.values[1], c.values[2], c.values[3]});
      } else {
         Uint(v, {c.uints[0], c.uints[1], c.uints[2], c.uints[3]});
      }
      const std::vector<uint8_t> px = ReadImage(s, 4);
      // Every one of the 8 x 4 texels is compared, because the clear has to reach the whole image.
      for (uint32_t i = 0; i < 32; i++) {
         ASSERT_EQ(memcmp(&px[i * 4], c.texel, 4), 0)
            << c.name << " texel " << i << ": " << int(px[i * 4]) << "," << int(px[i * 4 + 1])
            << "," << int(px[i * 4 + 2]) << "," << int(px[i * 4 + 3]);
      }
   }
   EXPECT_EQ(VKRTest_ValidationLogSize(), 0u);
}

TEST_F(VkrClearUAV, ImageBoxClearsClearTheirRectangle)
{
   VKRSurface *s = Image(SVGA3D_R8G8B8A8_UNORM, 8, 8);
   VKRResourceView *v = ImageView(s, SVGA3D_R8G8B8A8_UNORM);
   // Gives the pixels outside the box a known value to be compared with.
   Float(v, {0, 0, 0, 0});
   // Columns 2 to 5 from row 3 down. The end, 3 + 0x7FFFFFFF, does not fit in a signed 32-bit
   // number, so the height has to be cut to the image without such a sum.
   QELRenderOpsBox box{2, 3, 0, 4, 0x7FFFFFFF, 1}; // taller than the image
   Box(v, box, {1, 0, 0, 1});
   // Unbinds any render targets before the image is read back.
   VKR_CommandEncoder_SetFramebuffer(enc, 0, nullptr, nullptr);
   const std::vector<uint8_t> px = ReadImage(s, 4);
   for (uint32_t y = 0; y < 8; y++) {
      for (uint32_t x = 0; x < 8; x++) {
         const bool in = x >= 2 && x < 6 && y >= 3;
         const uint8_t want[4] = {uint8_t(in ? 0xFF : 0), 0, 0, uint8_t(in ? 0xFF : 0)};
         ASSERT_EQ(memcmp(&px[(y * 8 + x) * 4], want, 4), 0) << x << "," << y;
      }
   }
   EXPECT_EQ(VKRTest_ValidationLogSize(), 0u);
}

TEST_F(VkrClearUAV, PartialVolumesClearThroughTheirRenderTargetView)
{
   VKRSurface *s = Image(SVGA3D_R8G8B8A8_UINT, 4, 4, 4);
   // A view of all four slices is not partial and is cleared directly, so it can set the slices
   // that the partial view must leave alone.
   VKRResourceView *whole = ImageView(s, SVGA3D_R8G8B8A8_UINT, SHIM3D_DIM_3D, 0, 4);
   ASSERT_FALSE(whole->partial3D);
   Uint(whole, {0, 0, 0, 0});
   // Slices 1 and 2 of 4. Such a view is cleared through a second view of the same slices, made on
   // its first clear and kept with it.
   VKRResourceView *v = ImageView(s, SVGA3D_R8G8B8A8_UINT, SHIM3D_DIM_3D, 1, 2);
   ASSERT_TRUE(v->partial3D);
   LogCapture capture;
   Uint(v, {0, 0, 0, 0});
   // A zero colour must not give the warning; it is meant for other colours only.
   EXPECT_EQ(capture.Count("Nonzero color not implemented for partial 3D UAV."), 0u);
   ASSERT_NE(v->clearTargetView, nullptr);
   EXPECT_TRUE(VKR_ResourceView_HasObject(v->clearTargetView));
   VKRResourceView *rt = v->clearTargetView;
   Uint(v, {1, 2, 3, 4});
   // Asking twice shows both that the target view is kept and that the warning is not repeated.
   Uint(v, {1, 2, 3, 4});
   EXPECT_EQ(v->clearTargetView, rt) << "made once";
   Float(v, {0, 0, 0, 0});
   VKR_CommandEncoder_SetFramebuffer(enc, 0, nullptr, nullptr);
   // Once per process (every test runs in its own).
   EXPECT_EQ(capture.Count("ClearUavUint: Nonzero color not implemented for partial 3D UAV."), 1u);
   // Slices 0 and 3 were cleared to zero by the whole view; 1 and 2 by the
   // render-target view (zero floats). Mark slice 0 and 3 and clear again.
   Uint(whole, {9, 9, 9, 9});
   Float(v, {0, 0, 0, 0});
   VKR_CommandEncoder_SetFramebuffer(enc, 0, nullptr, nullptr);
   const std::vector<uint8_t> px = ReadImage(s, 4);
   for (uint32_t z = 0; z < 4; z++) {
      const uint8_t want = (z == 1 || z == 2) ? 0 : 9;
      for (uint32_t i = 0; i < 16 * 4; i++) {
         // A slice is 4 x 4 texels of 4 bytes, 64 bytes in all, so slice z starts at byte z * 64.
         ASSERT_EQ(px[z * 64 + i], want) << "slice " << z << " byte " << i;
      }
   }
   EXPECT_EQ(VKRTest_ValidationLogSize(), 0u);
}

}  // namespace
