// Surface format mapping: the lookup walk against a scripted support check,
// the whole table under every failure pattern, the lookup on lavapipe and the
// per-format predicates.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "lib/svga/svga3dFormatTable.h"
#include "renderers/vulkan/tests/vkrFixture.h"
#include "renderers/vulkan/vkrFormat.h"

namespace {

// The scripted support check: formats listed are unsupported in both
// tilings; optimalOnlyFails makes optimal tiling fail for every format.
struct Script {
   std::set<uint32_t> unsupported;
   bool optimalFails = false;
   // Filled before the verdict is reached, so refused queries are recorded too. Entry i of this
   // vector and of formatsSeen belong to the same call.
   std::vector<uint32_t> requirementsSeen;
   std::vector<VkFormat> formatsSeen;
   uint32_t calls = 0;
   uint64_t pattern = ~0ull;  // bit i: the i-th call passes (whole-table walk)
};
// The check has no context argument, so its script and its record live in a global. A fresh Script
// has to be assigned before each scripted lookup, otherwise the call count and the recorded
// queries carry on from the previous one.
Script gScript;

// Passes a query only if the call's pattern bit, the tiling rule and the unsupported list all
// allow it. The device and the image type are ignored, so the answer depends on the script alone.
bool ScriptedSupport(const VKRDevice *, VkFormat f, VkImageType, uint32_t req, uint32_t linear)
{
   uint32_t call = gScript.calls++;
   gScript.requirementsSeen.push_back(req);
   gScript.formatsSeen.push_back(f);
   // Bit 0 answers the first call: pattern 4 (binary 100) refuses calls 0 and 1 and passes call 2.
   // The shift is defined only while call is below 64.
   if (!((gScript.pattern >> call) & 1)) {
      return false;
   }
   if (gScript.optimalFails && !linear) {
      return false;
   }
   return gScript.unsupported.count(static_cast<uint32_t>(f)) == 0;
}

struct LookupCase {
   // Becomes the suffix of the generated test name, so it must be unique in the suite and hold
   // only characters that gtest accepts in a name.
   const char *name;
   uint32_t svgaFormat;
   uint32_t requirements;
   std::set<uint32_t> unsupported;
   bool maintenance5;
   bool optimalFails;
   VkFormat vkFormat;  // VK_FORMAT_UNDEFINED: the lookup fails
   // The SVGA3D format of the row that was finally used. It equals svgaFormat when the row's own
   // format is accepted and differs once the walk has moved to a fallback; a failed lookup reports
   // 0.
   uint32_t storedAs;
   // Index of a component swizzle. A fallback may need one where the native format needs none:
   // ALPHA8 kept in R8_UNORM expects 10, while ALPHA8 in a real A8 format expects 0.
   uint32_t swizzle;
   // 0 when optimal tiling was accepted, 1 when only linear was. Failed lookups also report 1, so
   // this value means something only together with a successful result.
   uint32_t linear;
};

class VkrFormatLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(VkrFormatLookup, Walk)
{
   const LookupCase &c = GetParam();
   gScript = Script{};
   gScript.unsupported = c.unsupported;
   gScript.optimalFails = c.optimalFails;
   // All other device fields stay zero, so maintenance5 is the one feature that varies between
   // cases.
   VKRDevice dev{};
   dev.ext.maintenance5 = c.maintenance5;
   // No case expects 77 or VK_FORMAT_MAX_ENUM, so an output that the lookup leaves unwritten shows
   // up as a mismatch. This covers failures too, where the outputs must still be set to undefined,
   // 0, 0 and 1.
   uint32_t storedAs = 77, swizzle = 77, linear = 77;
   VkFormat f = VK_FORMAT_MAX_ENUM;
   bool ok = VKR_Format_Lookup(&dev, c.svgaFormat, VK_IMAGE_TYPE_2D, c.requirements, &storedAs,
                               &f, &swizzle, &linear, ScriptedSupport);
   EXPECT_EQ(ok, c.vkFormat != VK_FORMAT_UNDEFINED);
   EXPECT_EQ(f, c.vkFormat);
   EXPECT_EQ(storedAs, c.storedAs);
   EXPECT_EQ(swizzle, c.swizzle);
   EXPECT_EQ(linear, c.linear);
}

constexpr uint32_t SAMPLED = VKR_FMTREQ_SAMPLED;
constexpr uint32_t DS = VKR_FMTREQ_DEPTH_STENCIL;

// Z_D15S1 shows the whole walk. With nothing but D24S8 refused it ends on D32S8 and still reports
// swizzle 8, the same value that Z_D24S8 gets on its own format. With D32S8 refused as well the
// chain is exhausted and the lookup fails. R32_TYPELESS shows the requirement choosing the format:
// the depth-stencil bit gives D32_SFLOAT, sampling gives R32_SFLOAT, and storedAs stays typeless
// for both. LinearOnly refuses every optimal query, so the same row is accepted with linear set to
// 1.
INSTANTIATE_TEST_SUITE_P(
   Cases, VkrFormatLookup,
   ::testing::Values(
      LookupCase{"D24S8WithoutD24S8", SVGA3D_Z_D24S8, DS, {VK_FORMAT_D24_UNORM_S8_UINT}, false,
                 false, VK_FORMAT_D32_SFLOAT_S8_UINT, SVGA3D_D32_FLOAT_S8X24_UINT, 8, 0},
      LookupCase{"D24S8Supported", SVGA3D_Z_D24S8, DS, {}, false, false,
                 VK_FORMAT_D24_UNORM_S8_UINT, SVGA3D_Z_D24S8, 8, 0},
      LookupCase{"Alpha8WithoutMaintenance5", SVGA3D_ALPHA8, SAMPLED, {}, false, false,
                 VK_FORMAT_R8_UNORM, SVGA3D_R8_UNORM, 10, 0},
      LookupCase{"Alpha8WithMaintenance5", SVGA3D_ALPHA8, SAMPLED, {}, true, false,
                 VKR_FORMAT_A8_UNORM, SVGA3D_ALPHA8, 0, 0},
      LookupCase{"ThreeComponentNotSampleable", SVGA3D_R32G32B32_FLOAT, SAMPLED,
                 {VK_FORMAT_R32G32B32_SFLOAT}, false, false, VK_FORMAT_R32G32B32A32_SFLOAT,
                 SVGA3D_R32G32B32A32_FLOAT, 1, 0},
      LookupCase{"NV12WithoutPlanes", SVGA3D_NV12, SAMPLED | VKR_FMTREQ_NO_YCBCR_CONVERSION,
                 {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM}, false, false, VK_FORMAT_B8G8R8A8_UNORM,
                 SVGA3D_A8R8G8B8, 0, 0},
      LookupCase{"R32TypelessAsDepth", SVGA3D_R32_TYPELESS, DS, {}, false, false,
                 VK_FORMAT_D32_SFLOAT, SVGA3D_R32_TYPELESS, 0, 0},
      LookupCase{"R32TypelessAsColour", SVGA3D_R32_TYPELESS, SAMPLED, {}, false, false,
                 VK_FORMAT_R32_SFLOAT, SVGA3D_R32_TYPELESS, 0, 0},
      LookupCase{"BufferNeverMaps", SVGA3D_BUFFER, 0, {}, false, false, VK_FORMAT_UNDEFINED, 0,
                 0, 1},
      LookupCase{"Dead1NeverMaps", SVGA3D_FORMAT_DEAD1, 0, {}, false, false,
                 VK_FORMAT_UNDEFINED, 0, 0, 1},
      LookupCase{"Dead2NeverMaps", SVGA3D_FORMAT_DEAD2, 0, {}, false, false,
                 VK_FORMAT_UNDEFINED, 0, 0, 1},
      LookupCase{"InvalidNeverMaps", SVGA3D_FORMAT_INVALID, 0, {}, false, false,
                 VK_FORMAT_UNDEFINED, 0, 0, 1},
      LookupCase{"IdPastTheTable", 154, 0, {}, false, false, VK_FORMAT_UNDEFINED, 0, 0, 1},
      LookupCase{"HugeId", 0xFFFFFFFFu, 0, {}, false, false, VK_FORMAT_UNDEFINED, 0, 0, 1},
      LookupCase{"LinearOnly", SVGA3D_A8R8G8B8, SAMPLED, {}, false, true,
                 VK_FORMAT_B8G8R8A8_UNORM, SVGA3D_A8R8G8B8, 0, 1},
      LookupCase{"ChainExhausted", SVGA3D_Z_D15S1, DS,
                 {VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT}, false, false,
                 VK_FORMAT_UNDEFINED, 0, 0, 1},
      LookupCase{"SecondFallbackKeepsFirstSwizzle", SVGA3D_Z_D15S1, DS,
                 {VK_FORMAT_D24_UNORM_S8_UINT}, false, false, VK_FORMAT_D32_SFLOAT_S8_UINT,
                 SVGA3D_D32_FLOAT_S8X24_UINT, 8, 0},
      LookupCase{"FallbackRowOwnSwizzle", SVGA3D_X24_G8_UINT, SAMPLED,
                 {VK_FORMAT_D24_UNORM_S8_UINT}, false, false, VK_FORMAT_D32_SFLOAT_S8_UINT,
                 SVGA3D_X32_G8X24_UINT, 12, 0}),
   [](const auto &info) { return std::string(info.param.name); });

// Integer formats cannot blend in Vulkan, so asking for blending on R8G8B8A8_UINT would rule out a
// usable render target. The test reads the requirement word that reached the support check, not
// just the lookup's result.
TEST(VkrFormat, ColourAttachmentAddsBlendOnlyForBlendableFormats)
{
   uint32_t storedAs, swizzle, linear;
   VkFormat f;
   gScript = Script{};
   ASSERT_TRUE(VKR_Format_Lookup(nullptr, SVGA3D_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D,
                                 VKR_FMTREQ_COLOR_ATTACHMENT, &storedAs, &f, &swizzle, &linear,
                                 ScriptedSupport));
   // Must be fatal: the next line indexes element 0, which is undefined on an empty vector.
   ASSERT_FALSE(gScript.requirementsSeen.empty());
   EXPECT_EQ(gScript.requirementsSeen[0], VKR_FMTREQ_COLOR_ATTACHMENT | VKR_FMTREQ_BLEND);
   // Without this reset, element 0 would still be the UNORM lookup's query.
   gScript = Script{};
   ASSERT_TRUE(VKR_Format_Lookup(nullptr, SVGA3D_R8G8B8A8_UINT, VK_IMAGE_TYPE_2D,
                                 VKR_FMTREQ_COLOR_ATTACHMENT, &storedAs, &f, &swizzle, &linear,
                                 ScriptedSupport));
   ASSERT_FALSE(gScript.requirementsSeen.empty());
   EXPECT_EQ(gScript.requirementsSeen[0], VKR_FMTREQ_COLOR_ATTACHMENT);
}

// Every row, with and without the depth-stencil requirement and maintenance5,
// under every pattern of passing and failing queries: a walk asks about at
// most three formats (six queries), never meets two swizzles (that would stop
// the process), and a success reports a format that was asked about.
TEST(VkrFormat, WholeTableWalksStayShort)
{
   // Row indices serve directly as SVGA3D format ids, so formats that never map are walked as well
   // and have to take the failure branch below.
   for (uint32_t fmt = 0; fmt < VKR_NUM_FORMAT_ROWS; fmt++) {
      for (uint32_t req : {SAMPLED, DS | SAMPLED}) {
         for (bool m5 : {false, true}) {
            VKRDevice dev{};
            dev.ext.maintenance5 = m5;
            // Six queries give 2 to the power 6, or 64, combinations. Bits from 6 upwards are zero
            // in all of them, so a seventh query would be refused and then caught by the call
            // count.
            for (uint64_t pattern = 0; pattern < 64; pattern++) {
               gScript = Script{};
               gScript.pattern = pattern;
               // Left uninitialised on purpose of the checks below: the lookup has to write
               // storedAs, swizzle and the format on success, and the format and linear on
               // failure, before they are read.
               uint32_t storedAs, swizzle, linear;
               VkFormat f;
               bool ok = VKR_Format_Lookup(&dev, fmt, VK_IMAGE_TYPE_2D, req, &storedAs, &f,
                                           &swizzle, &linear, ScriptedSupport);
               // The set folds the optimal and linear queries for one format into a single entry,
               // which is why its limit is three while the limit on calls is six.
               std::set<VkFormat> asked(gScript.formatsSeen.begin(), gScript.formatsSeen.end());
               ASSERT_LE(gScript.calls, 6u) << fmt;
               ASSERT_LE(asked.size(), 3u) << fmt;
               if (ok) {
                  // The accepted format must be the last one asked about, so the walk has to stop
                  // at the first query that passes and not look further.
                  ASSERT_EQ(gScript.formatsSeen.back(), f) << fmt;
                  ASSERT_LT(swizzle, VKR_NUM_SWIZZLES);
                  // Zero is what a failed lookup stores here, so a success must never report it.
                  ASSERT_NE(storedAs, 0u) << fmt;
               } else {
                  ASSERT_EQ(f, VK_FORMAT_UNDEFINED);
                  ASSERT_EQ(linear, 1u);
               }
            }
         }
      }
   }
}

// Calls the lookup without a scripted check, so the answers come from the device that the fixture
// started.
class VkrFormatDevice : public VkrDeviceTest {
 protected:
   struct Result {
      bool ok;
      VkFormat format;
      uint32_t storedAs, swizzle, linear;
   };
   Result Lookup(uint32_t svga, uint32_t req)
   {
      // Zeroed first, so each field has a defined value even if the lookup should leave one alone.
      Result r{};
      r.ok = VKR_Format_Lookup(dev, svga, VK_IMAGE_TYPE_2D, req, &r.storedAs, &r.format,
                               &r.swizzle, &r.linear);
      return r;
   }
};

TEST_F(VkrFormatDevice, LookupOnLavapipe)
{
   const uint32_t tex = VKR_FMTREQ_SAMPLED | VKR_FMTREQ_TRANSFER_SRC | VKR_FMTREQ_TRANSFER_DST;
   Result a8 = Lookup(SVGA3D_ALPHA8, tex);
   ASSERT_TRUE(a8.ok);
   // ALPHA8 has a fixed expected answer only without maintenance5. With it, the test asks for no
   // more than a successful lookup.
   if (!dev->ext.maintenance5) {
      EXPECT_EQ(a8.format, VK_FORMAT_R8_UNORM);
      EXPECT_EQ(a8.storedAs, SVGA3D_R8_UNORM);
      EXPECT_EQ(a8.swizzle, 10u);
   }
   Result argb4 = Lookup(SVGA3D_A4R4G4B4, tex);
   ASSERT_TRUE(argb4.ok);
   // The packed 4444 format is an optional feature, so either outcome is valid. Without it the
   // texels are widened to B8G8R8A8, which takes 32 bits for each texel instead of 16.
   if (dev->formats4444Features.formatA4R4G4B4) {
      EXPECT_EQ(argb4.format, VK_FORMAT_A4R4G4B4_UNORM_PACK16);
      EXPECT_EQ(argb4.storedAs, SVGA3D_A4R4G4B4);
   } else {
      EXPECT_EQ(argb4.format, VK_FORMAT_B8G8R8A8_UNORM);
   }
   // The scripted NV12 case marks the planar format as unsupported by hand. Here the no-conversion
   // requirement has to make the real support check turn it down, leading to the same B8G8R8A8
   // row.
   Result nv12 = Lookup(SVGA3D_NV12, tex | VKR_FMTREQ_NO_YCBCR_CONVERSION);
   ASSERT_TRUE(nv12.ok);
   EXPECT_EQ(nv12.format, VK_FORMAT_B8G8R8A8_UNORM);
   EXPECT_EQ(nv12.storedAs, SVGA3D_A8R8G8B8);
   // Vulkan obliges a device to offer only one of D24S8 and D32S8 as a depth-stencil attachment,
   // so these expectations hold for a driver that has D24S8 with optimal tiling.
   Result d24 = Lookup(SVGA3D_Z_D24S8, VKR_FMTREQ_DEPTH_STENCIL | tex);
   ASSERT_TRUE(d24.ok);
   EXPECT_EQ(d24.format, VK_FORMAT_D24_UNORM_S8_UINT);
   EXPECT_EQ(d24.swizzle, 8u);
   EXPECT_EQ(d24.linear, 0u);
   EXPECT_FALSE(Lookup(SVGA3D_BUFFER, tex).ok);
   // A vertex-buffer request asks the buffer features.
   Result vb = Lookup(SVGA3D_R32G32B32A32_FLOAT, VKR_FMTREQ_VERTEX);
   EXPECT_TRUE(vb.ok);
   EXPECT_EQ(vb.format, VK_FORMAT_R32G32B32A32_SFLOAT);
}

struct SizeCase {
   VkFormat format;
   // Bytes for one texel, or for one 4x4 block of a BC format. D32S8 counts as 8 although it
   // carries 5 bytes of data. The two-plane 4:2:0 format counts as 1, its luma texel, and packed
   // 4:2:2 as 2, since its 4 bytes cover two texels.
   uint32_t bytes;
   uint32_t componentClass;  // 0: not asked
};

TEST(VkrFormat, BlockSizeAndComponentClass)
{
   const SizeCase cases[] = {
      {VK_FORMAT_R8_UNORM, 1, VKR_COMPONENT_FLOAT},
      {VK_FORMAT_S8_UINT, 1, VKR_COMPONENT_DEPTH_STENCIL},
      {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, 1, VKR_COMPONENT_YCBCR},
      {VK_FORMAT_A4R4G4B4_UNORM_PACK16, 2, VKR_COMPONENT_FLOAT},
      {VK_FORMAT_B8G8R8G8_422_UNORM, 2, VKR_COMPONENT_YCBCR},
      {VK_FORMAT_D16_UNORM, 2, VKR_COMPONENT_DEPTH_STENCIL},
      {VK_FORMAT_R8G8_SINT, 2, VKR_COMPONENT_SINT},
      {VK_FORMAT_A2B10G10R10_UINT_PACK32, 4, VKR_COMPONENT_UINT},
      {VK_FORMAT_D24_UNORM_S8_UINT, 4, VKR_COMPONENT_DEPTH_STENCIL},
      {VK_FORMAT_X8_D24_UNORM_PACK32, 4, VKR_COMPONENT_DEPTH_STENCIL},
      {VK_FORMAT_E5B9G9R9_UFLOAT_PACK32, 4, VKR_COMPONENT_FLOAT},
      {VK_FORMAT_D32_SFLOAT_S8_UINT, 8, VKR_COMPONENT_DEPTH_STENCIL},
      {VK_FORMAT_BC1_RGBA_UNORM_BLOCK, 8, VKR_COMPONENT_FLOAT},
      {VK_FORMAT_BC4_SNORM_BLOCK, 8, VKR_COMPONENT_FLOAT},
      {VK_FORMAT_R32G32B32_UINT, 12, VKR_COMPONENT_UINT},
      {VK_FORMAT_R32G32B32A32_SFLOAT, 16, VKR_COMPONENT_FLOAT},
      {VK_FORMAT_BC7_SRGB_BLOCK, 16, VKR_COMPONENT_FLOAT},
      {VK_FORMAT_BC5_UNORM_BLOCK, 16, VKR_COMPONENT_FLOAT},
   };
   for (const SizeCase &c : cases) {
      EXPECT_EQ(VKR_Format_BlockSize(c.format), c.bytes) << c.format;
      if (c.componentClass != 0) {
         EXPECT_EQ(VKR_Format_ComponentClass(c.format), c.componentClass) << c.format;
      }
   }
   // Every format the table can choose has a block size and a component
   // class (a guest surface of any of them reaches the copy-method choice).
   for (const VKRFormatMapping &m : VKRFormatTable) {
      // 0 is VK_FORMAT_UNDEFINED, which marks rows with no Vulkan format, so there is no size or
      // class to ask for.
      if (m.vkFormat != 0) {
         EXPECT_GT(VKR_Format_BlockSize(static_cast<VkFormat>(m.vkFormat)), 0u) << m.svgaFormat;
         EXPECT_NE(VKR_Format_ComponentClass(static_cast<VkFormat>(m.vkFormat)), 0u) << m.svgaFormat;
      }
   }
}

// Each statement runs in a child process, and its error output is matched against the pattern. The
// stop therefore does not end the test binary, and nothing the statement changes is seen by the
// parent.
TEST(VkrFormatDeathTest, FormatsOutsideTheTablesStop)
{
   EXPECT_DEATH(VKR_Format_BlockSize(VK_FORMAT_R4G4_UNORM_PACK8),
                "NOT_REACHED renderers/vulkan/vkrFormat");
   EXPECT_DEATH(VKR_Format_ComponentClass(VK_FORMAT_R4G4_UNORM_PACK8),
                "NOT_REACHED renderers/vulkan/vkrFormat");
   // Needed only as somewhere for the output to go; the call is expected to stop the child, so the
   // value is not read.
   bool alphaOne;
   EXPECT_DEATH(VKR_Format_VertexFormat(SVGA3D_DXT1, false, &alphaOne),
                "NOT_REACHED renderers/vulkan/vkrFormat");
}

// svgaFormat 0 stands for no guest format, and the Vulkan format alone then decides the aspects.
struct AspectCase {
   VkFormat format;
   uint32_t svgaFormat;
   VkImageAspectFlags aspects;
};

// A guest format without stencil removes the stencil bit from what the Vulkan format offers. D24S8
// holding Z_D24X8 leaves depth only, and S8 holding R8_UINT leaves an empty mask. Planar formats
// give one bit per plane and no colour bit.
TEST(VkrFormat, AspectMask)
{
   constexpr VkImageAspectFlags D = VK_IMAGE_ASPECT_DEPTH_BIT;
   constexpr VkImageAspectFlags S = VK_IMAGE_ASPECT_STENCIL_BIT;
   constexpr VkImageAspectFlags P0 = VK_IMAGE_ASPECT_PLANE_0_BIT;
   constexpr VkImageAspectFlags P1 = VK_IMAGE_ASPECT_PLANE_1_BIT;
   constexpr VkImageAspectFlags P2 = VK_IMAGE_ASPECT_PLANE_2_BIT;
   const AspectCase cases[] = {
      {VK_FORMAT_D24_UNORM_S8_UINT, 0, D | S},
      {VK_FORMAT_D24_UNORM_S8_UINT, SVGA3D_Z_D24S8, D | S},    // stencil flag
      {VK_FORMAT_D24_UNORM_S8_UINT, SVGA3D_Z_D24X8, D},        // no stencil in the guest format
      {VK_FORMAT_D24_UNORM_S8_UINT, SVGA3D_R24G8_TYPELESS, D | S},
      {VK_FORMAT_D24_UNORM_S8_UINT, SVGA3D_X24_G8_UINT, D | S},
      {VK_FORMAT_D32_SFLOAT_S8_UINT, SVGA3D_R32_FLOAT_X8X24, D},
      {VK_FORMAT_D32_SFLOAT_S8_UINT, SVGA3D_X32_G8X24_UINT, D | S},
      {VK_FORMAT_S8_UINT, 0, S},
      {VK_FORMAT_S8_UINT, SVGA3D_R8_UINT, 0},
      {VK_FORMAT_D16_UNORM, SVGA3D_Z_D16, D},
      {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, SVGA3D_NV12, P0 | P1},
      {VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, SVGA3D_YV12, P0 | P1 | P2},
      {VK_FORMAT_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT},
   };
   for (const AspectCase &c : cases) {
      EXPECT_EQ(VKR_Format_AspectMask(c.format, c.svgaFormat), c.aspects)
         << c.format << " " << c.svgaFormat;
   }
}

TEST(VkrFormat, GuestFormatPredicates)
{
   EXPECT_TRUE(VKR_Format_IsBlendable(SVGA3D_R8G8B8A8_UNORM));
   EXPECT_TRUE(VKR_Format_IsBlendable(SVGA3D_R16G16B16A16_FLOAT));
   EXPECT_FALSE(VKR_Format_IsBlendable(SVGA3D_R8G8B8A8_UINT));
   EXPECT_FALSE(VKR_Format_IsBlendable(SVGA3D_D24_UNORM_S8_UINT));
   // An id beyond the table must give false here. The size, class and vertex-format functions
   // differ: they stop the process on a format they do not know.
   EXPECT_FALSE(VKR_Format_IsBlendable(1000));

   // Compressed formats count the channels they decode to, and an X channel is left out: X8R8G8B8
   // gives 3.
   EXPECT_EQ(VKR_Format_ChannelCount(SVGA3D_DXT1), 4u);
   EXPECT_EQ(VKR_Format_ChannelCount(SVGA3D_ATI1), 1u);
   EXPECT_EQ(VKR_Format_ChannelCount(SVGA3D_ATI2), 2u);
   EXPECT_EQ(VKR_Format_ChannelCount(SVGA3D_BC6H_SF16), 3u);
   EXPECT_EQ(VKR_Format_ChannelCount(SVGA3D_R8G8_UNORM), 2u);
   EXPECT_EQ(VKR_Format_ChannelCount(SVGA3D_X8R8G8B8), 3u);

   EXPECT_TRUE(VKR_Format_IsShadowCompatible(SVGA3D_Z_D24S8));
   EXPECT_TRUE(VKR_Format_IsShadowCompatible(SVGA3D_R32_FLOAT));
   EXPECT_FALSE(VKR_Format_IsShadowCompatible(SVGA3D_R8G8_UNORM));
   EXPECT_FALSE(VKR_Format_IsShadowCompatible(SVGA3D_ALPHA8));

   // The output tells the caller that alpha must read as one. B8G8R8X8 is fetched through
   // B8G8R8A8, whose fourth byte holds no meaningful alpha.
   bool alphaOne = false;
   EXPECT_EQ(VKR_Format_VertexFormat(SVGA3D_B8G8R8X8_UNORM, false, &alphaOne),
             VK_FORMAT_B8G8R8A8_UNORM);
   EXPECT_TRUE(alphaOne);
   // alphaOne is still true from the call above, so the check after this one proves that the
   // function also writes false. With the second argument true, the integers reach the shader
   // unconverted.
   EXPECT_EQ(VKR_Format_VertexFormat(SVGA3D_R16G16_SINT, true, &alphaOne),
             VK_FORMAT_R16G16_SINT);
   EXPECT_FALSE(alphaOne);
   // With the argument false the SCALED variant is chosen, which turns the integer into a float of
   // the same value: 3 is read as 3.0.
   EXPECT_EQ(VKR_Format_VertexFormat(SVGA3D_R16G16_SINT, false, &alphaOne),
             VK_FORMAT_R16G16_SSCALED);
   // The name order flips but the layout does not: Vulkan's packed names list components from the
   // highest bits down.
   EXPECT_EQ(VKR_Format_VertexFormat(SVGA3D_R10G10B10A2_UINT, false, &alphaOne),
             VK_FORMAT_A2B10G10R10_USCALED_PACK32);
}

TEST(VkrFormat, VkFormatPredicates)
{
   EXPECT_EQ(VKR_Format_SRGBFormat(VK_FORMAT_B8G8R8A8_UNORM), VK_FORMAT_B8G8R8A8_SRGB);
   EXPECT_EQ(VKR_Format_SRGBFormat(VK_FORMAT_BC1_RGB_UNORM_BLOCK), VK_FORMAT_BC1_RGB_SRGB_BLOCK);
   // Undefined covers two situations: BC4 has no sRGB counterpart, and the next line passes a
   // format that is sRGB already. A caller cannot tell them apart from the result.
   EXPECT_EQ(VKR_Format_SRGBFormat(VK_FORMAT_BC4_UNORM_BLOCK), VK_FORMAT_UNDEFINED);
   EXPECT_EQ(VKR_Format_SRGBFormat(VK_FORMAT_R8G8B8A8_SRGB), VK_FORMAT_UNDEFINED);

   EXPECT_TRUE(VKR_Format_Is420(VK_FORMAT_G16_B16R16_2PLANE_420_UNORM));
   EXPECT_FALSE(VKR_Format_Is420(VK_FORMAT_G8B8G8R8_422_UNORM));
   EXPECT_TRUE(VKR_Format_Is422(VK_FORMAT_G8_B8_R8_3PLANE_422_UNORM));
   EXPECT_FALSE(VKR_Format_Is422(VK_FORMAT_G8B8G8R8_422_UNORM));  // packed, single plane
   // Plane count and subsampling are separate questions: the 4:4:4 format has two planes but
   // full-size chroma, so it is not subsampled.
   EXPECT_TRUE(VKR_Format_IsChromaSubsampled(VK_FORMAT_G8_B8R8_2PLANE_420_UNORM));
   EXPECT_FALSE(VKR_Format_IsChromaSubsampled(VK_FORMAT_G8_B8R8_2PLANE_444_UNORM));
   EXPECT_EQ(VKR_Format_PlaneCount(VK_FORMAT_G8_B8R8_2PLANE_444_UNORM), 2u);

   struct Round {
      VkFormat f;
      uint32_t w, h, ew, eh;
   };
   // 4:2:0 halves chroma both ways, so 5x3 grows to 6x4; 4:2:2 halves only the width, giving 6x3;
   // RGBA is left alone. The last row guards the overflow: rounding 0xFFFFFFFF up would wrap to 0,
   // so the width stays as it is while the height still goes from 1 to 2.
   const Round rounds[] = {
      {VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, 5, 3, 6, 4},
      {VK_FORMAT_G8B8G8R8_422_UNORM, 5, 3, 6, 3},
      {VK_FORMAT_R8G8B8A8_UNORM, 5, 3, 5, 3},
      {VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, 0xFFFFFFFFu, 1, 0xFFFFFFFFu, 2},
   };
   for (const Round &r : rounds) {
      // The function rounds in place, so it works on copies and the table stays constant.
      uint32_t w = r.w, h = r.h;
      VKR_Format_RoundYCbCrExtent(r.f, &w, &h);
      EXPECT_EQ(w, r.ew) << r.f;
      EXPECT_EQ(h, r.eh) << r.f;
   }

   // Counts the components on which two swizzles, given by index, agree. Identical indices give 4,
   // and 0 against 1 differ in a single component.
   EXPECT_EQ(VKR_Format_SwizzleMatchCount(0, 1), 3u);
   EXPECT_EQ(VKR_Format_SwizzleMatchCount(7, 8), 3u);
   EXPECT_EQ(VKR_Format_SwizzleMatchCount(5, 4), 0u);
   EXPECT_EQ(VKR_Format_SwizzleMatchCount(9, 9), 4u);
   // Swizzle 10 is the one the lookup returns for ALPHA8 kept in R8: alpha is read from red, where
   // the data lies.
   EXPECT_EQ(VKR_Format_GetSwizzle(10).a, VK_COMPONENT_SWIZZLE_R);
}

}  // namespace
