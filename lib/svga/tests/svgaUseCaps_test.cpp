// Usable capabilities: bitmaps by rule, the view-format rule, unordered-access
// formats, DX format caps and copy support.
#include <gtest/gtest.h>

#include "lib/svga/svga3dClamp.h"
#include "lib/svga/svga3dSurface.h"
#include "lib/svga/svgaUseCaps.h"

namespace {

// Builds capability records from the level 10 host caps and a few device words, then compares the
// bitmaps, the format rules and the copy rule with answers written out by hand. Caps() hands out
// four shared records, one full and three with a single input switched off, so two expectations on
// the same format show which feature decides. The tests only read these records; where another
// host or edited bitmaps are needed, a test makes its own record.
constexpr uint32_t kDeviceWord = 0x18004000, kDeviceWord2 = 0x10404, kOptionWord = 2;
constexpr uint64_t SR = SVGA3D_SURFACE_BIND_SHADER_RESOURCE, RT = SVGA3D_SURFACE_BIND_RENDER_TARGET,
                   DS = SVGA3D_SURFACE_BIND_DEPTH_STENCIL, UAV = SVGA3D_SURFACE_BIND_UAVIEW,
                   RAW = SVGA3D_SURFACE_BIND_RAW_VIEWS, STRUCTURED = SVGA3D_SURFACE_BUFFER_STRUCTURED;

// The values index the four-element array in Caps(), from kFull at 0 to kNoSM5 at 3. A new variant
// needs a larger array and its own SVGAUseCaps_Init call there.
enum Variant { kFull, kNoVideo, kNoGL43, kNoSM5 };

// The first call fills all four records and later calls skip the build. The reference points into
// static storage, so it stays valid between tests, and a change to a record would reach them all.
const SVGAUseCaps &Caps(Variant v)
{
   static SVGAUseCaps caps[4];
   static bool built = false;
   if (!built) {
      SVGA3dDevCaps host;
      SVGA3dClamp_GetLevelCaps(&host, 10);
      SVGAUseCaps_Init(&caps[kFull], &host, kDeviceWord, kDeviceWord2, kOptionWord);
      SVGAUseCaps_Init(&caps[kNoVideo], &host, kDeviceWord, kDeviceWord2 & ~0x10000u, kOptionWord);
      SVGAUseCaps_Init(&caps[kNoSM5], &host, kDeviceWord, kDeviceWord2 & ~0x400u, kOptionWord);
      // This alters the host caps that the calls above also read, so it has to come after them.
      // Done earlier, it would take GL 4.3 away from the full record too.
      SVGA3dDevCaps_Set(&host, SVGA3D_DEVCAP_GL43, 0);
      SVGAUseCaps_Init(&caps[kNoGL43], &host, kDeviceWord, kDeviceWord2, kOptionWord);
      built = true;
   }
   return caps[v];
}

bool Has(const SVGAUseCapsFormats &s, uint32_t f) { return SVGAUseCaps_Has(s, f); }

// Set a lies in b when no bit of a survives masking with the complement of b. With a = 0b0110 and
// b = 0b0100, 0b0010 remains and the answer is false. An empty a passes against any b.
bool Subset(const SVGAUseCapsFormats &a, const SVGAUseCapsFormats &b)
{
   for (int i = 0; i < 3; i++) {
      if (a.words[i] & ~b.words[i]) {
         return false;
      }
   }
   return true;
}

bool Empty(const SVGAUseCapsFormats &a) { return (a.words[0] | a.words[1] | a.words[2]) == 0; }

TEST(SVGAUseCaps, FeatureFlags)
{
   const SVGAUseCaps &u = Caps(kFull);
   EXPECT_TRUE(u.has3D && u.optionA && u.optionB && u.dx && u.sm41 && u.sm5 && u.video && u.gl43);
   EXPECT_FALSE(Caps(kNoVideo).video);
   EXPECT_FALSE(Caps(kNoGL43).gl43);
   EXPECT_FALSE(Caps(kNoSM5).sm5);
   // This record was built while the host still offered GL 4.3, so the false flag shows that gl43
   // also depends on the SM5 bit of the second device word.
   EXPECT_FALSE(Caps(kNoSM5).gl43);
   EXPECT_EQ(u.deviceWord2, kDeviceWord2);
}

TEST(SVGAUseCaps, BitmapsFollowTheRules)
{
   const SVGAUseCaps &u = Caps(kFull);
   EXPECT_TRUE(Subset(u.texture, u.defined));
   EXPECT_TRUE(Subset(u.renderTarget, u.defined));
   EXPECT_TRUE(Subset(u.depthStencil, u.defined));
   EXPECT_TRUE(Subset(u.multisample, u.defined));
   // The reverse does not hold: the typeless formats checked further down are in the family but
   // not in depthStencil.
   EXPECT_TRUE(Subset(u.depthStencil, u.depthStencilFamily));
   for (uint32_t f : {SVGA3D_YUY2, SVGA3D_NV12, SVGA3D_P8, SVGA3D_R10G10B10_XR_BIAS_A2_UNORM, SVGA3D_AYUV}) {
      EXPECT_FALSE(Has(u.cube, f)) << f;
   }
   // The removal matters: these have arrays.
   EXPECT_TRUE(Has(u.array, SVGA3D_YUY2));
   EXPECT_TRUE(Has(u.array, SVGA3D_R10G10B10_XR_BIAS_A2_UNORM));
   // Counts the members met in the loop. With an empty autoMipGen the checks inside would be
   // skipped and the loop would pass without testing that set.
   int autoMips = 0;
   for (uint32_t f = 0; f < SVGA3D_FORMAT_COUNT; f++) {
      const uint32_t d = SVGA3dFormatDescTable[f].blockDesc;
      if (Has(u.autoMipGen, f)) {
         autoMips++;
         // The comparison is with the whole SNORM mask and not with zero, so a format that has
         // only some of those bits is accepted.
         EXPECT_NE(d & SVGA3D_FMTDESC_SNORM, uint32_t(SVGA3D_FMTDESC_SNORM)) << f;
      }
      for (const SVGAUseCapsFormats *mips : {&u.autoMipGen, &u.dxMipGen}) {
         if (Has(*mips, f)) {
            EXPECT_TRUE(d & (SVGA3D_FMTDESC_NORM | SVGA3D_FMTDESC_FLOAT)) << f;
         }
      }
   }
   EXPECT_GT(autoMips, 0);
   EXPECT_TRUE(Has(u.dxMipGen, SVGA3D_R8G8B8A8_SNORM));
   for (uint32_t f : {SVGA3D_R16_TYPELESS, SVGA3D_R32_TYPELESS, SVGA3D_R24G8_TYPELESS, SVGA3D_R32G8X24_TYPELESS}) {
      EXPECT_TRUE(Has(u.depthStencilFamily, f)) << f;
      EXPECT_FALSE(Has(u.depthStencil, f)) << f;
   }
   EXPECT_TRUE(Has(u.rtView, SVGA3D_NV12));
   EXPECT_FALSE(Has(Caps(kNoVideo).rtView, SVGA3D_NV12));
   EXPECT_TRUE(Has(u.rtView, SVGA3D_R11G11B10_TYPELESS));
   EXPECT_FALSE(Has(Caps(kNoGL43).rtView, SVGA3D_R11G11B10_TYPELESS));
   // Typeless parents of render-target formats get render-target views.
   EXPECT_TRUE(Has(u.rtView, SVGA3D_R8G8B8A8_TYPELESS));
   EXPECT_FALSE(Has(u.renderTarget, SVGA3D_R8G8B8A8_TYPELESS));
   // Step 13 with option bit 1.
   EXPECT_TRUE(Has(u.rtView, SVGA3D_P8));
   EXPECT_TRUE(Has(u.defined, SVGA3D_AYUV));
   EXPECT_TRUE(Has(u.listed, SVGA3D_P8));
   EXPECT_TRUE(Has(u.listed, SVGA3D_B8G8R8X8_UNORM));
   EXPECT_FALSE(Has(u.defined, SVGA3D_FORMAT_DEAD1));
}

// Only the 3D cap is cleared while the device words stay set, so the missing 3D alone must bring
// down the DX, shader model, video and GL 4.3 flags. Option bit 1 then adds UYVY, YUY2 and YV12 to
// defined, and the nine listed formats to renderTarget and rtView.
TEST(SVGAUseCaps, HostWithout3D)
{
   SVGA3dDevCaps host;
   SVGA3dClamp_GetLevelCaps(&host, 10);
   SVGA3dDevCaps_Set(&host, SVGA3D_DEVCAP_3D, 0);
   for (uint32_t option : {0u, 2u}) {
      SVGAUseCaps u;
      SVGAUseCaps_Init(&u, &host, kDeviceWord, kDeviceWord2, option);
      EXPECT_FALSE(u.has3D || u.dx || u.sm41 || u.sm5 || u.video || u.gl43);
      SVGAUseCapsFormats want = {};
      for (uint32_t f : {SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, SVGA3D_R5G6B5, SVGA3D_X1R5G5B5, SVGA3D_A1R5G5B5,
                         SVGA3D_P8, SVGA3D_R8G8B8A8_UNORM, SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8X8_UNORM}) {
         // A format number splits into word and bit: 70 goes to word 70 / 64 = 1, bit 70 % 64 = 6.
         // The 1 is widened first because the shift can reach 63.
         want.words[f / 64] |= uint64_t(1) << (f % 64);
      }
      const SVGAUseCapsFormats listed = want;
      if (option) {
         for (uint32_t f : {SVGA3D_UYVY, SVGA3D_YUY2, SVGA3D_YV12}) {
            want.words[f / 64] |= uint64_t(1) << (f % 64);
         }
      }
      for (int i = 0; i < 3; i++) {
         EXPECT_EQ(u.defined.words[i], want.words[i]) << "option " << option;
         EXPECT_EQ(u.listed.words[i], listed.words[i]);
         EXPECT_EQ(u.renderTarget.words[i], option ? listed.words[i] : 0);
         EXPECT_EQ(u.rtView.words[i], option ? listed.words[i] : 0);
      }
      for (const SVGAUseCapsFormats *s : {&u.texture, &u.dxMipGen, &u.autoMipGen, &u.cube, &u.volume,
                                          &u.offscreenPlain, &u.vertexBuffer, &u.depthStencil,
                                          &u.depthStencilFamily, &u.multisample, &u.array}) {
         EXPECT_TRUE(Empty(*s));
      }
   }
}

TEST(SVGAUseCaps, DXFormatCaps)
{
   struct Case {
      Variant caps;
      uint32_t format, want;
   };
   SVGA3dDevCaps host;
   SVGA3dClamp_GetLevelCaps(&host, 10);
   // X8R8G8B8 must return the host's own cap, read here from a host of the same level as in
   // Caps(); the other rows have fixed answers. An AYUV format is defined and still gets 0.
   const Case cases[] = {
      {kFull, SVGA3D_B4G4R4A4_UNORM, 0x2F7},
      {kNoVideo, SVGA3D_B4G4R4A4_UNORM, 0},
      {kFull, SVGA3D_AYUV, 0},
      {kFull, SVGA3D_R11G11B10_TYPELESS, 0x2E1},
      {kNoGL43, SVGA3D_R11G11B10_TYPELESS, 0},
      {kFull, 0, 0},
      {kFull, 154, 0},
      {kFull, 0xFFFFFFFF, 0},
      {kFull, SVGA3D_X8R8G8B8, SVGA3dDevCaps_Get(&host, SVGA3D_DEVCAP_DXFMT_X8R8G8B8)},
      {kFull, SVGA3D_BC7_UNORM, 0xE3},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(SVGAUseCaps_GetDXFormatCaps(&Caps(c.caps), c.format), c.want) << c.format;
   }
   SVGAUseCaps noDX;
   // This is kDeviceWord without 0x10000000. The other inputs match those of kFull, so this one
   // bit turns off dx, and with it the caps of a format that the host reports.
   SVGAUseCaps_Init(&noDX, &host, 0x08004000, kDeviceWord2, kOptionWord);  // option B clear
   EXPECT_FALSE(noDX.dx);
   EXPECT_EQ(SVGAUseCaps_GetDXFormatCaps(&noDX, SVGA3D_X8R8G8B8), 0u);
}

TEST(SVGAUseCaps, UAVFormats)
{
   EXPECT_TRUE(SVGAUseCaps_IsUAVFormat(&Caps(kFull), SVGA3D_R32_UINT));
   EXPECT_FALSE(SVGAUseCaps_IsUAVFormat(&Caps(kNoSM5), SVGA3D_R32_UINT));
   EXPECT_TRUE(SVGAUseCaps_IsUAVFormat(&Caps(kFull), SVGA3D_YUY2));
   EXPECT_FALSE(SVGAUseCaps_IsUAVFormat(&Caps(kNoVideo), SVGA3D_YUY2));
   EXPECT_TRUE(SVGAUseCaps_IsUAVFormat(&Caps(kFull), SVGA3D_R11G11B10_TYPELESS));
   EXPECT_FALSE(SVGAUseCaps_IsUAVFormat(&Caps(kNoGL43), SVGA3D_R11G11B10_TYPELESS));
   EXPECT_FALSE(SVGAUseCaps_IsUAVFormat(&Caps(kFull), SVGA3D_BC1_UNORM));
   EXPECT_FALSE(SVGAUseCaps_IsUAVFormat(&Caps(kFull), 0));
   EXPECT_FALSE(SVGAUseCaps_IsUAVFormat(&Caps(kFull), 154));
}

TEST(SVGAUseCaps, ViewFormatRule)
{
   struct Case {
      const char *what;
      Variant caps;
      uint32_t surface, view;
      uint64_t flags;
      // In the rows, 0 goes with render-target views, 1 with depth views, 2 with shader-resource
      // views and 11 with unordered-access views. The death test below shows that 5 is not
      // accepted.
      uint32_t kind;
      bool want;
   };
   // Many rows form pairs that differ in one input, so a wrong answer points to one condition.
   // R16G16_FLOAT on R32_TYPELESS passes with GL 4.3 only, while B8G8R8A8_UNORM on the same
   // surface fails either way. A D32_FLOAT surface bound for both depth and shader reads is
   // refused even in its own format, but R32_TYPELESS can be read as R32_FLOAT.
   const Case cases[] = {
      {"sRGB RT view on a rendering surface", kFull, SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8A8_UNORM_SRGB, RT, 0, true},
      {"sRGB RT view, surface not bound for rendering", kFull, SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8A8_UNORM_SRGB,
       SR, 0, false},
      {"D32_FLOAT surface, R32_FLOAT view", kFull, SVGA3D_D32_FLOAT, SVGA3D_R32_FLOAT, SR | DS, 2, false},
      {"D32_FLOAT surface, D32_FLOAT view", kFull, SVGA3D_D32_FLOAT, SVGA3D_D32_FLOAT, SR | DS, 2, false},
      {"D32_FLOAT surface, depth view", kFull, SVGA3D_D32_FLOAT, SVGA3D_D32_FLOAT, DS, 1, true},
      {"R32_TYPELESS depth surface, R32_FLOAT view", kFull, SVGA3D_R32_TYPELESS, SVGA3D_R32_FLOAT, SR | DS, 2, true},
      {"typeless view refused", kFull, SVGA3D_R16_UNORM, SVGA3D_R16_TYPELESS, SR, 2, false},
      {"depth and render target", kFull, SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM, SR | RT | DS, 2, false},
      {"depth and UAV", kFull, SVGA3D_R32_TYPELESS, SVGA3D_D32_FLOAT, DS | UAV, 1, false},
      {"FORMAT_DEAD2 view", kFull, SVGA3D_R8G8B8A8_UNORM, SVGA3D_FORMAT_DEAD2, SR, 2, false},
      {"AYUV surface", kFull, SVGA3D_AYUV, SVGA3D_R8G8B8A8_UNORM, SR, 2, false},
      {"UAV R32_UINT on B8G8R8A8_TYPELESS", kFull, SVGA3D_B8G8R8A8_TYPELESS, SVGA3D_R32_UINT, UAV, 11, true},
      {"UAV R32_UINT on B8G8R8A8_TYPELESS without SM5", kNoSM5, SVGA3D_B8G8R8A8_TYPELESS, SVGA3D_R32_UINT, UAV,
       11, false},
      {"structured buffer, buffer view", kFull, SVGA3D_BUFFER, SVGA3D_BUFFER, SR | STRUCTURED, 2, true},
      {"structured buffer, other view", kFull, SVGA3D_BUFFER, SVGA3D_R32_UINT, SR | STRUCTURED, 2, false},
      {"raw buffer, R32_TYPELESS", kFull, SVGA3D_BUFFER, SVGA3D_R32_TYPELESS, SR | RAW, 2, true},
      {"buffer without raw, R32_TYPELESS", kFull, SVGA3D_BUFFER, SVGA3D_R32_TYPELESS, SR, 2, false},
      {"buffer, vertex-buffer format", kFull, SVGA3D_BUFFER, SVGA3D_R32G32B32A32_FLOAT, SR, 2, true},
      {"buffer, no vertex-buffer format", kFull, SVGA3D_BUFFER, SVGA3D_BC1_UNORM, SR, 2, false},
      {"YUY2 with video", kFull, SVGA3D_YUY2, SVGA3D_R8G8B8A8_UNORM, SR, 2, true},
      {"YUY2 without video", kNoVideo, SVGA3D_YUY2, SVGA3D_R8G8B8A8_UNORM, SR, 2, false},
      {"YUY2 packed view", kFull, SVGA3D_YUY2, SVGA3D_R8G8_B8G8_UNORM, SR, 2, true},
      {"YUY2 render target", kFull, SVGA3D_YUY2, SVGA3D_R8G8B8A8_UNORM, RT, 0, false},
      {"NV12 with video", kFull, SVGA3D_NV12, SVGA3D_R8_UNORM, SR, 2, true},
      {"NV12 without video", kNoVideo, SVGA3D_NV12, SVGA3D_R8_UNORM, SR, 2, false},
      {"NV12 other view", kFull, SVGA3D_NV12, SVGA3D_R16_UNORM, SR, 2, false},
      {"typeless, same layout, GL 4.3", kFull, SVGA3D_R32_TYPELESS, SVGA3D_R16G16_FLOAT, SR, 2, true},
      {"typeless, same layout, no GL 4.3", kNoGL43, SVGA3D_R32_TYPELESS, SVGA3D_R16G16_FLOAT, SR, 2, false},
      {"typeless, strict view, GL 4.3", kFull, SVGA3D_R32_TYPELESS, SVGA3D_B8G8R8A8_UNORM, SR, 2, false},
      {"typeless, strict view, no GL 4.3", kNoGL43, SVGA3D_R32_TYPELESS, SVGA3D_B8G8R8A8_UNORM, SR, 2, false},
      {"strict typeless, bit-compatible view", kFull, SVGA3D_B8G8R8A8_TYPELESS, SVGA3D_B8G8R8A8_UNORM_SRGB, SR, 2,
       true},
      {"legacy surface through its DX format", kFull, SVGA3D_A8R8G8B8, SVGA3D_B8G8R8A8_UNORM, SR, 2, true},
      {"non-DX surface", kFull, SVGA3D_P8, SVGA3D_R8_UNORM, SR, 2, false},
      {"surface format 0", kFull, 0, SVGA3D_R8_UNORM, SR, 2, false},
      {"surface format 154", kFull, 154, SVGA3D_R8_UNORM, SR, 2, false},
      {"surface format 0xFFFFFFFF", kFull, 0xFFFFFFFF, SVGA3D_R8_UNORM, SR, 2, false},
      {"view format 0", kFull, SVGA3D_R8_UNORM, 0, SR, 2, false},
      {"view format 154", kFull, SVGA3D_R8_UNORM, 154, SR, 2, false},
      {"view format 0xFFFFFFFF", kFull, SVGA3D_R8_UNORM, 0xFFFFFFFF, SR, 2, false},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(SVGAUseCaps_IsViewFormatValid(&Caps(c.caps), c.surface, c.view, c.flags, c.kind), c.want) << c.what;
   }
}

TEST(SVGAUseCapsDeathTest, UnknownViewKind)
{
   // The formats and the bind flag are ordinary ones, so that the kind 5 is what causes the stop.
   // The statement runs in a child process, whose error output must match the pattern.
   EXPECT_DEATH(SVGAUseCaps_IsViewFormatValid(&Caps(kFull), SVGA3D_R8_UNORM, SVGA3D_R8_UNORM, SR, 5),
                "NOT_REACHED .*svgaUseCaps");
}

TEST(SVGAUseCaps, CopySupported)
{
   const SVGAUseCaps &u = Caps(kFull);
   struct Case {
      const char *what;
      uint32_t s, t;
      bool want;
   };
   // Equal formats pass even where the format is refused as a source for another one, as
   // R8G8B8A8_UINT shows, but they must be defined: FORMAT_DEAD1 to itself fails. Z_D16 and
   // LUMINANCE16 may be copied both ways, although Z_D24S8 is refused as a source.
   const Case cases[] = {
      {"source out of range", 154, SVGA3D_X8R8G8B8, false},
      {"destination out of range", SVGA3D_X8R8G8B8, 0xFFFFFFFF, false},
      {"format 0", 0, 0, false},
      {"undefined, even the same", SVGA3D_FORMAT_DEAD1, SVGA3D_FORMAT_DEAD1, false},
      {"same format", SVGA3D_R8G8B8A8_UINT, SVGA3D_R8G8B8A8_UINT, true},
      {"one buffer", SVGA3D_BUFFER, SVGA3D_R8_UNORM, false},
      {"Z_D16 to LUMINANCE16", SVGA3D_Z_D16, SVGA3D_LUMINANCE16, true},
      {"LUMINANCE16 to Z_D16", SVGA3D_LUMINANCE16, SVGA3D_Z_D16, true},
      {"depth source", SVGA3D_Z_D24S8, SVGA3D_X8R8G8B8, false},
      {"P8 source", SVGA3D_P8, SVGA3D_X8R8G8B8, false},
      {"shared-exponent source", SVGA3D_R9G9B9E5_SHAREDEXP, SVGA3D_X8R8G8B8, false},
      {"P8 destination", SVGA3D_X8R8G8B8, SVGA3D_P8, false},
      {"R11G11B10_FLOAT destination", SVGA3D_X8R8G8B8, SVGA3D_R11G11B10_FLOAT, false},
      {"B8G8R8A8_TYPELESS source", SVGA3D_B8G8R8A8_TYPELESS, SVGA3D_B8G8R8A8_UNORM, false},
      {"pure UINT source", SVGA3D_R8G8B8A8_UINT, SVGA3D_R8G8B8A8_UNORM, false},
      {"pure SINT destination", SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_SINT, false},
      {"depth destination", SVGA3D_X8R8G8B8, SVGA3D_D16_UNORM, false},
      {"typeless source", SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_UNORM, false},
      {"block-compressed source", SVGA3D_DXT1, SVGA3D_X8R8G8B8, false},
      {"render-target destination", SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, true},
      {"offscreen plain both", SVGA3D_V16U16, SVGA3D_BUMPU8V8, true},
      {"neither rule", SVGA3D_V16U16, SVGA3D_BUMPL6V5U5, false},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(SVGA3dSurface_IsCopySupported(c.s, c.t, &u), c.want) << c.what;
   }
   // These two facts pin down the last rows of the table: BUMPU8V8 is accepted through
   // offscreenPlain and not through renderTarget, and BUMPL6V5U5 fails for want of offscreenPlain.
   // The steps below rely on the first, so a failure ends the test.
   ASSERT_FALSE(Has(u.renderTarget, SVGA3D_BUMPU8V8));
   ASSERT_FALSE(Has(u.offscreenPlain, SVGA3D_BUMPL6V5U5));

   // The depth-stencil and listed arms, isolated on an edited record.
   SVGAUseCaps e = u;
   auto clear = [](SVGAUseCapsFormats &s, uint32_t f) { s.words[f / 64] &= ~(uint64_t(1) << (f % 64)); };
   auto set = [](SVGAUseCapsFormats &s, uint32_t f) { s.words[f / 64] |= uint64_t(1) << (f % 64); };
   // With the source gone from offscreenPlain, no rule is left for this pair. Each later success
   // then has a single known cause.
   clear(e.offscreenPlain, SVGA3D_V16U16);
   EXPECT_FALSE(SVGA3dSurface_IsCopySupported(SVGA3D_V16U16, SVGA3D_BUMPU8V8, &e));
   set(e.depthStencil, SVGA3D_BUMPU8V8);
   EXPECT_TRUE(SVGA3dSurface_IsCopySupported(SVGA3D_V16U16, SVGA3D_BUMPU8V8, &e));
   // Taken back before the listed bits are set, or the last success could still come from
   // depthStencil.
   clear(e.depthStencil, SVGA3D_BUMPU8V8);
   set(e.listed, SVGA3D_V16U16);
   set(e.listed, SVGA3D_BUMPU8V8);
   EXPECT_TRUE(SVGA3dSurface_IsCopySupported(SVGA3D_V16U16, SVGA3D_BUMPU8V8, &e));
}

}  // namespace
