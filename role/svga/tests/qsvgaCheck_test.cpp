// The surface definition rules: one valid base definition, a table per rule
// whose rows change one thing (a field, a flag or a capability), the
// normalisation of pre-DX definitions, the range check and the scan-out test.
#include <functional>
#include <random>

#include "lib/svga/svga3dDevCapIndex.h"
#include "lib/svga/svga3dFormatTable.h"
#include "role/svga/qsvgaCheck.h"
#include "role/svga/tests/qsvgaCheckCaps.h"
#include "role/svga/tests/qsvgaDXFixture.h"

namespace {

using namespace checktest;

// A 16x16 shader-resource texture.
QSVGASurfaceDef Base(void)
{
   // SetFlag takes a bit number that runs across both flag words: 13 is bit 13 of flagsLow and 32
   // is bit 0 of flagsHigh. Bit 23 is the shader-resource bind, and rows that need a definition
   // without it assign flagsLow outright.
   QSVGASurfaceDef d = QSVGATest_Def(16, 16, kRGBA8);
   SetFlag(d, 23);
   return d;
}

// One row of a rule table: change edits a fresh copy of the base definition, or the capabilities,
// and ok is the answer the rules must then give. The name appears in the failure trace, so it has
// to tell the rows of one table apart.
struct Row {
   const char *name;
   std::function<void(QSVGASurfaceDef &)> change;  // may change gReplayFifoCaps too
   bool ok;
};

// Adds the table runner to the full-capability fixture. Because SetUp has already switched
// everything on, a refusal in a row comes from that row's own edit and not from something the
// device lacks.
class SurfaceCheckTest : public FullCapsTest {
 protected:
   // Each row on a copy of `base` with the full capabilities; a refusal
   // counts exactly one driver error.
   void Run(const QSVGASurfaceDef &base, std::initializer_list<Row> rows)
   {
      for (const Row &r : rows) {
         SCOPED_TRACE(r.name);
         // Rows may remove formats or turn capabilities off in global state, so that state is
         // rebuilt before each row. Without this, a row that removes kRGBA8 from a set would make
         // later rows fail for the wrong reason.
         FullCaps();
         QSVGASurfaceDef d = base;
         r.change(d);
         // Read after the edit, so the difference covers the check alone and not anything that the
         // edit itself might count.
         const uint64_t before = QSVGATest_Counter("SVGA_ErrorDriver");
         EXPECT_EQ(QSVGASurface_CheckDefinition(1, &d), r.ok);
         // The error count can be compared only when statistics are available; the accept or
         // refuse result above is tested either way.
         if (QSVGATest_HaveStats()) {
            EXPECT_EQ(QSVGATest_Counter("SVGA_ErrorDriver") - before, r.ok ? 0u : 1u);
         }
      }
      // The last row may have left a capability off. Tests go on to check further definitions
      // after Run, and those expect the full device again.
      FullCaps();
   }
};

// Covers format, mip count, size limits and the volume rules. Limits are tried on both sides:
// width 16384 passes and 16385 fails, and for a 16x16 texture mip count 5 (16, 8, 4, 2, 1) passes.
TEST_F(SurfaceCheckTest, IdentityAndExtent)
{
   Run(Base(), {
      {"valid", [](auto &) {}, true},
      {"format 0", [](auto &d) { d.format = 0; }, false},
      {"format 154", [](auto &d) { d.format = 154; }, false},
      {"format not definable", [](auto &d) { Remove(gReplayFifoCaps.useCaps.defined, d.format); }, false},
      {"mip count 0", [](auto &d) { d.numMipLevels = 0; }, false},
      {"mip count 5", [](auto &d) { d.numMipLevels = 5; }, true},
      {"mips of a format without mipmaps",
       [](auto &d) {
          // Two mips are fine for a 16x16 texture, so the refusal has to come from the format's
          // absence from the texture set.
          d.numMipLevels = 2;
          Remove(gReplayFifoCaps.useCaps.texture, d.format);
       },
       false},
      {"width 0", [](auto &d) { d.size.width = 0; }, false},
      {"depth 0", [](auto &d) { d.size.depth = 0; }, false},
      {"width at the texture limit", [](auto &d) { d.size.width = 16384; }, true},
      {"width past the texture limit", [](auto &d) { d.size.width = 16385; }, false},
      {"height past a smaller height limit",
       [](auto &d) {
          // Lowers the height limit to 64 while the width limit stays at 16384. Height 65 must
          // then fail, which shows that height is held to its own limit and not to the width's.
          HostCap(SVGA3D_DEVCAP_MAX_TEXTURE_HEIGHT, 64);
          d.size.height = 65;
       },
       false},
      {"depth 2 without the volume flag", [](auto &d) { d.size.depth = 2; }, false},
      {"volume 8x8x8", [](auto &d) { d.size = {8, 8, 8}, SetFlag(d, 15); }, true},
      {"volume past the volume extent", [](auto &d) { d.size = {8, 8, 2049}, SetFlag(d, 15); }, false},
      {"volume cube", [](auto &d) { d.size = {8, 8, 8}, SetFlag(d, 15), SetFlag(d, 0); }, false},
      {"volume of a format without volumes",
       [](auto &d) {
          // Same size and flag as the accepted 8x8x8 volume, so the missing volume entry of the
          // format is the one difference.
          d.size = {8, 8, 8};
          SetFlag(d, 15);
          Remove(gReplayFifoCaps.useCaps.volume, d.format);
       },
       false},
      {"volume array of 2", [](auto &d) { d.size = {8, 8, 8}, SetFlag(d, 15), d.arraySize = 2; }, false},
      {"volume depth-stencil", [](auto &d) { d.size = {8, 8, 8}, SetFlag(d, 15), SetFlag(d, 25); }, false},
      {"texture with a vertex-buffer bind", [](auto &d) { SetFlag(d, 20); }, false},
      {"texture with a stream-output bind", [](auto &d) { SetFlag(d, 26); }, false},
      {"texture with draw-indirect arguments", [](auto &d) { SetFlag(d, 38); }, false},
   });
   // The rows always pass surface id 1. Here the definition is the valid base one and the id is
   // all ones, so the refusal is due to the id.
   QSVGASurfaceDef d = Base();
   EXPECT_FALSE(QSVGASurface_CheckDefinition(0xFFFFFFFF, &d));
}

TEST_F(SurfaceCheckTest, Buffers)
{
   // A buffer is a one-row surface in the buffer format, with its size in bytes held in the width.
   // Texture limits don't apply to it: width 1u << 20 is 1048576, far above the 16384 allowed for
   // textures, and is accepted.
   QSVGASurfaceDef buffer = QSVGATest_Def(256, 1, QSVGA_BUFFER_FORMAT);
   SetFlag(buffer, 20);
   Run(buffer, {
      {"valid", [](auto &) {}, true},
      {"height 2", [](auto &d) { d.size.height = 2; }, false},
      {"wider than a texture may be", [](auto &d) { d.size.width = 1u << 20; }, true},
      {"cube flag", [](auto &d) { SetFlag(d, 0); }, false},
      {"volume flag", [](auto &d) { SetFlag(d, 15); }, false},
      {"array flag", [](auto &d) { SetFlag(d, 19); }, false},
      {"automatic mipmaps", [](auto &d) { SetFlag(d, 10); }, false},
      {"samples", [](auto &d) { d.multisampleCount = 2; }, false},
      {"bit 42 with the option bit", [](auto &d) { SetFlag(d, 42); }, true},
      {"bit 42 without the option bit",
       [](auto &d) {
          // Clears bit 15 of the option word but leaves bit 12, which FullCaps also sets, so the
          // pair of rows ties flag 42 to that one bit.
          SetFlag(d, 42);
          gReplayFifoCaps.useCaps.optionWord &= ~(1u << 15);
       },
       false},
   });
}

TEST_F(SurfaceCheckTest, BindsAndMultisampling)
{
   // Builds a valid four-sample texture. The flag, the count, the pattern and the quality level
   // have to agree, so a row that tests one of them starts from this full set and then spoils a
   // single part.
   auto ms = [](QSVGASurfaceDef &d) {
      SetFlag(d, 32);
      d.multisampleCount = 4;
      d.multisamplePattern = 1;
      d.qualityLevel = 1;
   };
   // The multisampling rows run ms first and their own change second; the other way round, ms
   // would overwrite the bad count, pattern or quality. The last row clears bit 23, the one view
   // bind that Base sets.
   Run(Base(), {
      {"render target and depth stencil", [](auto &d) { SetFlag(d, 24), SetFlag(d, 25); }, false},
      {"bit 9 without 3D", [](auto &d) { SetFlag(d, 9), HostCap(SVGA3D_DEVCAP_3D, 0); }, false},
      {"bit 9 with 3D", [](auto &d) { SetFlag(d, 9); }, true},
      {"samples without the flag", [](auto &d) { d.multisampleCount = 4; }, false},
      {"pattern without the flag", [](auto &d) { d.multisamplePattern = 1; }, false},
      {"multisampled x4", ms, true},
      {"x4 without its capability", [&](auto &d) { ms(d), HostCap(SVGA3D_DEVCAP_MULTISAMPLE_4X, 0); }, false},
      {"x3", [&](auto &d) { ms(d), d.multisampleCount = 3; }, false},
      {"x16", [&](auto &d) { ms(d), d.multisampleCount = 16; }, false},
      {"without SM41", [&](auto &d) { ms(d), HostCap(SVGA3D_DEVCAP_SM41, 0); }, false},
      {"pattern 3", [&](auto &d) { ms(d), d.multisamplePattern = 3; }, false},
      {"quality 0", [&](auto &d) { ms(d), d.qualityLevel = 0; }, false},
      {"two mips", [&](auto &d) { ms(d), d.numMipLevels = 2; }, false},
      {"a UA bind", [&](auto &d) { ms(d), SetFlag(d, 33); }, false},
      {"a format without multisampling",
       [&](auto &d) { ms(d), Remove(gReplayFifoCaps.useCaps.multisample, d.format); }, false},
      {"no view bind", [&](auto &d) { ms(d), d.flagsLow &= ~(1u << 23); }, false},
   });
}

TEST_F(SurfaceCheckTest, ConstantBuffersAndVideoFormats)
{
   // A constant buffer's width must be a multiple of 16: 256 is 16 times 16, while 260 leaves a
   // remainder of 4.
   QSVGASurfaceDef cb = QSVGATest_Def(256, 1, QSVGA_BUFFER_FORMAT);
   SetFlag(cb, 22);
   // The two rows that assign flagsLow drop the constant-buffer bind of the base. That is what
   // makes transfer from buffer acceptable alone, whereas adding bit 30 on top of bit 22 is
   // refused.
   Run(cb, {
      {"constant buffer", [](auto &) {}, true},
      {"width not a multiple of 16", [](auto &d) { d.size.width = 260; }, false},
      {"with a vertex-buffer bind", [](auto &d) { SetFlag(d, 20); }, false},
      {"with transfer from buffer", [](auto &d) { SetFlag(d, 30); }, false},
      {"transfer from buffer alone", [](auto &d) { d.flagsLow = 1u << 30; }, true},
      {"transfer from buffer with an index bind", [](auto &d) { d.flagsLow = 1u << 30 | 1u << 21; }, false},
   });
   // These formats share data between neighbouring pixels, so the size must fit whole groups. YUY2
   // refuses width 15 but takes the base width of 16, NV12 refuses height 15, and R8G8_B8G8
   // refuses width 3.
   Run(Base(), {
      {"YUY2 of odd width", [](auto &d) { d.format = SVGA3D_YUY2, d.size.width = 15; }, false},
      {"YUY2 of even width", [](auto &d) { d.format = SVGA3D_YUY2; }, true},
      {"NV12 of odd height", [](auto &d) { d.format = SVGA3D_NV12, d.size.height = 15; }, false},
      {"R8G8_B8G8 of odd width", [](auto &d) { d.format = SVGA3D_R8G8_B8G8_UNORM, d.size.width = 3; }, false},
   });
}

TEST_F(SurfaceCheckTest, AutomaticMipmapsAndCubes)
{
   // Builds a valid cube: square 4x4 faces, the cube and array flags, and six layers, one per
   // face. Rows apply it before their own edit because it sets the size and the layer count.
   auto cube = [](QSVGASurfaceDef &d) {
      d.size = {4, 4, 1};
      SetFlag(d, 0);
      SetFlag(d, 19);
      d.arraySize = 6;
   };
   // Cube layers come in sixes: 12 layers make two cubes and need SM41, and 7 is refused even with
   // it. The filter is tied to the automatic mipmap flag, so filter 1 without that flag fails.
   Run(Base(), {
      {"automatic mipmaps", [](auto &d) { SetFlag(d, 10), d.autogenFilter = 3; }, true},
      {"automatic mipmaps without the device bit",
       [](auto &d) { SetFlag(d, 10), gReplayFifoCaps.useCaps.deviceWord &= ~(1u << 14); }, false},
      {"automatic mipmaps of two mips", [](auto &d) { SetFlag(d, 10), d.numMipLevels = 2; }, false},
      {"automatic mipmaps on an array of 2",
       [](auto &d) { SetFlag(d, 10), SetFlag(d, 19), d.arraySize = 2; }, false},
      {"a filter without automatic mipmaps", [](auto &d) { d.autogenFilter = 1; }, false},
      {"4x4 cube of 6", cube, true},
      {"4x8 cube", [&](auto &d) { cube(d), d.size.height = 8; }, false},
      {"cube of a format without cubes", [&](auto &d) { cube(d), Remove(gReplayFifoCaps.useCaps.cube, d.format); },
       false},
      {"cube array of 12 with SM41", [&](auto &d) { cube(d), d.arraySize = 12; }, true},
      {"cube array of 12 without SM41", [&](auto &d) { cube(d), d.arraySize = 12, HostCap(SVGA3D_DEVCAP_SM41, 0); },
       false},
      {"cube of 7", [&](auto &d) { cube(d), d.arraySize = 7; }, false},
      {"one-dimensional cube", [&](auto &d) { cube(d), SetFlag(d, 18); }, false},
      {"array of 2 without DX", [](auto &d) { SetFlag(d, 19), d.arraySize = 2, HostCap(SVGA3D_DEVCAP_DXCONTEXT, 0); },
       false},
   });
   // Filter 4 is refused and also counted as another error.
   QSVGASurfaceDef d = Base();
   // Filter 3 passes in the table above, so 4 is the first value past the range. It stands outside
   // the table because Run compares the driver-error counter and not the other-error one.
   SetFlag(d, 10);
   d.autogenFilter = 4;
   const uint64_t other = QSVGATest_Counter("SVGA_ErrorOther");
   EXPECT_FALSE(QSVGASurface_CheckDefinition(1, &d));
   if (QSVGATest_HaveStats()) {
      EXPECT_EQ(QSVGATest_Counter("SVGA_ErrorOther") - other, 1u);
   }
}

TEST_F(SurfaceCheckTest, TargetsArraysScreenTargetsAndPitch)
{
   // Builds a valid pitched surface. A marker of 0 says that a pitch is supplied and -1 that none
   // is. The pitch of 64 is exactly one row of the base texture, 16 pixels of 4 bytes, so 60 is
   // too small.
   auto pitched = [](QSVGASurfaceDef &d) {
      SetFlag(d, 12);
      d.pitchMarker = 0;
      d.mobPitch = 64;
   };
   // The array limit depends on GL43: 2048 layers pass with it, while 513 fail without it. In the
   // overflow row, pitch 0x80000 times 16384 rows gives 2 to the power 33, which doesn't fit in 32
   // bits.
   Run(Base(), {
      {"render target", [](auto &d) { SetFlag(d, 24); }, true},
      {"render target of a format without render-target views",
       [](auto &d) { SetFlag(d, 24), Remove(gReplayFifoCaps.useCaps.rtView, d.format); }, false},
      {"depth stencil of a format outside the family",
       [](auto &d) { SetFlag(d, 25), Remove(gReplayFifoCaps.useCaps.depthStencilFamily, d.format); }, false},
      {"bit 31", [](auto &d) { SetFlag(d, 31); }, false},
      {"array size 0", [](auto &d) { d.arraySize = 0; }, false},
      {"array of 512", [](auto &d) { SetFlag(d, 19), d.arraySize = 512; }, true},
      {"array of 2048 with GL43", [](auto &d) { SetFlag(d, 19), d.arraySize = 2048; }, true},
      {"array of 2049", [](auto &d) { SetFlag(d, 19), d.arraySize = 2049; }, false},
      {"array of 513 without GL43", [](auto &d) { SetFlag(d, 19), d.arraySize = 513, HostCap(SVGA3D_DEVCAP_GL43, 0); },
       false},
      {"array of 2 without the array flag", [](auto &d) { d.arraySize = 2; }, false},
      {"array of a format without arrays",
       [](auto &d) { SetFlag(d, 19), d.arraySize = 2, Remove(gReplayFifoCaps.useCaps.array, d.format); }, false},
      {"screen target", [](auto &d) { SetFlag(d, 16); }, true},
      {"screen target of 0x4001", [](auto &d) { SetFlag(d, 16), d.size.width = 0x4001; }, false},
      {"screen target outside the listed formats",
       [](auto &d) { SetFlag(d, 16), Remove(gReplayFifoCaps.useCaps.listed, d.format); }, false},
      {"screen target with a depth-stencil bind", [](auto &d) { SetFlag(d, 16), SetFlag(d, 25); }, false},
      {"screen target of two mips", [](auto &d) { SetFlag(d, 16), d.numMipLevels = 2; }, false},
      {"pitched", pitched, true},
      {"pitched below the row pitch", [&](auto &d) { pitched(d), d.mobPitch = 60; }, false},
      {"pitched without a supplied pitch", [&](auto &d) { pitched(d), d.pitchMarker = -1; }, false},
      {"pitched with pitch 0", [&](auto &d) { pitched(d), d.mobPitch = 0; }, false},
      {"pitched of two mips", [&](auto &d) { pitched(d), d.numMipLevels = 2; }, false},
      {"pitched whose size overflows",
       [&](auto &d) { pitched(d), d.size = {16, 16384, 1}, d.mobPitch = 0x80000; }, false},
      {"a pitch without the pitched flag", [](auto &d) { d.mobPitch = 64; }, false},
   });
}

TEST_F(SurfaceCheckTest, OneDimensionalStagingAndLogicOps)
{
   // The staging rows assign the flag words instead of adding a bit, since a staging surface may
   // not keep the shader-resource bind of the base. Upload is bit 27 of the low word; copy is bit
   // 8 of the high word, flag 40.
   Run(Base(), {
      {"one-dimensional", [](auto &d) { SetFlag(d, 18), d.size.height = 1; }, true},
      {"one-dimensional of height 2", [](auto &d) { SetFlag(d, 18), d.size.height = 2; }, false},
      {"one-dimensional compressed",
       [](auto &d) { SetFlag(d, 18), d.size.height = 1, d.format = SVGA3D_DXT1, d.size.width = 16; }, false},
      {"one-dimensional AYUV", [](auto &d) { SetFlag(d, 18), d.size.height = 1, d.format = SVGA3D_AYUV; }, false},
      {"staging upload", [](auto &d) { d.flagsLow = 1u << 27; }, true},
      {"staging upload with a shader-resource bind", [](auto &d) { SetFlag(d, 27); }, false},
      {"staging without the device bit",
       [](auto &d) { d.flagsLow = 1u << 27, gReplayFifoCaps.useCaps.deviceWord &= ~(1u << 28); }, false},
      {"staging copy", [](auto &d) { d.flagsLow = 0, d.flagsHigh = 1u << 8; }, true},
      {"staging copy without the second word's bit",
       [](auto &d) { d.flagsLow = 0, d.flagsHigh = 1u << 8, gReplayFifoCaps.useCaps.deviceWord2 = 0; }, false},
      {"staging copy with transfer from buffer", [](auto &d) { d.flagsLow = 1u << 30, d.flagsHigh = 1u << 8; },
       false},
      {"bit 43 without the second word's bit",
       [](auto &d) { SetFlag(d, 43), gReplayFifoCaps.useCaps.deviceWord2 &= ~(1u << 15); }, false},
      {"a cube without 3D",
       [](auto &d) { d.size = {4, 4, 1}, SetFlag(d, 0), SetFlag(d, 19), d.arraySize = 6, HostCap(SVGA3D_DEVCAP_3D, 0); },
       false},
      {"logic ops", [](auto &d) { SetFlag(d, 35), d.format = SVGA3D_B8G8R8A8_UNORM; }, true},
      {"logic ops on R16_FLOAT", [](auto &d) { SetFlag(d, 35), d.format = SVGA3D_R16_FLOAT; }, false},
      {"logic ops with two mips",
       [](auto &d) { SetFlag(d, 35), d.format = SVGA3D_B8G8R8A8_UNORM, d.numMipLevels = 2; }, false},
   });
}

TEST_F(SurfaceCheckTest, ShaderModel5FeaturesAndSizes)
{
   // The width must hold a whole number of elements. With 64 bytes, stride 16 gives four elements,
   // while stride 12 gives five and leaves 4 bytes over, so it is refused.
   QSVGASurfaceDef structured = QSVGATest_Def(64, 1, QSVGA_BUFFER_FORMAT);
   SetFlag(structured, 23);
   SetFlag(structured, 37);
   structured.bufferByteStride = 16;
   // The row with stride 2052 also sets the width to 4104, exactly two elements. Divisibility
   // holds there, so the refusal comes from the upper bound on the stride.
   Run(structured, {
      {"structured buffer of stride 16", [](auto &) {}, true},
      {"width 64, stride 12", [](auto &d) { d.bufferByteStride = 12; }, false},
      {"stride 0", [](auto &d) { d.bufferByteStride = 0; }, false},
      {"stride 2052", [](auto &d) { d.size.width = 2052 * 2, d.bufferByteStride = 2052; }, false},
      {"structured with raw views", [](auto &d) { SetFlag(d, 36); }, false},
      {"structured without SM5", [](auto &) { HostCap(SVGA3D_DEVCAP_SM5, 0); }, false},
      {"a UA bind", [](auto &d) { SetFlag(d, 33); }, true},
      {"a UA bind with a constant-buffer bind", [](auto &d) { SetFlag(d, 33), SetFlag(d, 22); }, false},
   });
   // A 4x4 texture has levels 4, 2 and 1, hence three mips pass and four fail. The size-limit row
   // keeps each dimension legal: 16384 x 16384 pixels of 4 bytes in 2 layers make 2 to the power
   // 31 bytes.
   Run(Base(), {
      {"a stride on a texture", [](auto &d) { d.bufferByteStride = 4; }, false},
      {"raw views without a view bind", [](auto &d) { d.flagsLow = 0, SetFlag(d, 36); }, false},
      {"a UA bind of a format without UA views", [](auto &d) { SetFlag(d, 33), d.format = SVGA3D_R8G8B8A8_UNORM_SRGB; },
       false},
      {"a UA bind without SM5", [](auto &d) { SetFlag(d, 33), HostCap(SVGA3D_DEVCAP_SM5, 0); }, false},
      {"resource clamp", [](auto &d) { SetFlag(d, 39); }, true},
      {"resource clamp without mipmaps",
       [](auto &d) { SetFlag(d, 39), Remove(gReplayFifoCaps.useCaps.texture, d.format); }, false},
      {"4x4 of 3 mips", [](auto &d) { d.size = {4, 4, 1}, d.numMipLevels = 3; }, true},
      {"4x4 of 4 mips", [](auto &d) { d.size = {4, 4, 1}, d.numMipLevels = 4; }, false},
      {"larger than the surface limit",
       [](auto &d) { d.size = {16384, 16384, 1}, SetFlag(d, 19), d.arraySize = 2; }, false},
      {"bit 41 without the option bit",
       [](auto &d) { SetFlag(d, 41), gReplayFifoCaps.useCaps.optionWord &= ~(1u << 12); }, false},
   });
}

// Bit 13 doesn't make a definition invalid. The plain check accepts it, and the active check
// refuses the same definition and counts one driver error.
TEST_F(SurfaceCheckTest, InactiveFlag)
{
   QSVGASurfaceDef d = Base();
   SetFlag(d, 13);
   EXPECT_TRUE(QSVGASurface_CheckDefinition(1, &d));
   const uint64_t before = QSVGATest_Counter("SVGA_ErrorDriver");
   EXPECT_FALSE(QSVGASurface_CheckDefinitionActive(1, &d));
   if (QSVGATest_HaveStats()) {
      EXPECT_EQ(QSVGATest_Counter("SVGA_ErrorDriver") - before, 1u);
   }
   // With bit 13 cleared again the active check passes, so nothing else in the definition caused
   // the refusal.
   d.flagsLow &= ~(1u << 13);
   EXPECT_TRUE(QSVGASurface_CheckDefinitionActive(1, &d));
}

TEST_F(SurfaceCheckTest, NormalizeDefinitionGivesBindFlags)
{
   SVGAUseCaps &use = gReplayFifoCaps.useCaps;
   // FullCaps puts all formats in all sets, which would leave nothing to choose a bind by. These
   // removals separate the cases: kRGBA8 stays a render target but not a depth stencil, and
   // R16_FLOAT is neither.
   Remove(use.depthStencil, kRGBA8);
   Remove(use.depthStencil, SVGA3D_R16_FLOAT);
   Remove(use.renderTarget, SVGA3D_R16_FLOAT);
   Remove(use.depthStencil, QSVGA_BUFFER_FORMAT);
   // The expected flags are sums of bind bits: 0x300000 is bits 20 and 21, 0x2800000 is 23 and 25,
   // 0x1800000 is 23 and 24, 0x800000 is 23 alone. D32_FLOAT is still in both target sets and gets
   // bit 25 without 24, so depth stencil wins over render target.
   struct Case {
      const char *name;
      uint32_t format;
      uint32_t flags;
      uint32_t wantFlags;
      uint32_t wantArray;
   } cases[] = {
      {"buffer", QSVGA_BUFFER_FORMAT, 0, 0x300000, 1},
      {"depth stencil", SVGA3D_D32_FLOAT, 0, 0x2800000, 1},
      {"render target", kRGBA8, 0, 0x1800000, 1},
      {"other", SVGA3D_R16_FLOAT, 0, 0x800000, 1},
      {"cube", kRGBA8, 1, 0x1800000 | 1 | 1u << 19, 6},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      QSVGASurfaceDef d = QSVGATest_Def(4, 4, c.format);
      d.flagsLow = c.flags;
      // A deliberately wrong layer count: normalisation must replace it with 1, or with 6 for the
      // cube, whatever the definition held.
      d.arraySize = 3;
      // The three switches turn off parts of the normalisation. The blocks below show them one by
      // one: the first keeps bind flags and layer count, the second stops depth from adding the
      // volume flag, and the third keeps stray samples.
      QSVGASurface_NormalizeDefinition(&d, false, false, false);
      EXPECT_EQ(d.flagsLow, c.wantFlags);
      EXPECT_EQ(d.arraySize, c.wantArray);
   }
   {
      SCOPED_TRACE("kept bind flags and array size; depth 4 becomes a volume");
      QSVGASurfaceDef d = QSVGATest_Def(4, 4, kRGBA8);
      d.size.depth = 4;
      d.arraySize = 3;
      // Depth 4 still adds bit 15 here, but no bind flag appears and the three layers survive, so
      // the first switch doesn't govern the volume rule.
      QSVGASurface_NormalizeDefinition(&d, true, false, false);
      EXPECT_EQ(d.flagsLow, 1u << 15);
      EXPECT_EQ(d.arraySize, 3u);
      // The previous call left the volume flag set. It has to be cleared, or the next check could
      // not tell whether the second switch suppressed it.
      d.flagsLow = 0;
      QSVGASurface_NormalizeDefinition(&d, true, true, false);
      EXPECT_EQ(d.flagsLow, 0u);
   }
   {
      SCOPED_TRACE("samples without the multisample flag are dropped and counted");
      QSVGASurfaceDef d = QSVGATest_Def(4, 4, kRGBA8);
      d.multisampleCount = 4;
      // Copied before d is normalised, because that call sets the sample count of d to 0. The copy
      // goes through with the third switch on and keeps its four samples.
      QSVGASurfaceDef kept = d;
      QSVGASurface_NormalizeDefinition(&kept, true, true, true);
      EXPECT_EQ(kept.multisampleCount, 4u);
      // Read after the copy's call, so the single expected error belongs to dropping the samples
      // of d.
      const uint64_t before = QSVGATest_Counter("SVGA_ErrorDriver");
      QSVGASurface_NormalizeDefinition(&d, true, true, false);
      EXPECT_EQ(d.multisampleCount, 0u);
      if (QSVGATest_HaveStats()) {
         EXPECT_EQ(QSVGATest_Counter("SVGA_ErrorDriver") - before, 1u);
      }
      // The call above zeroed the count, so it is set again. This time the flag is present and the
      // samples must stay.
      d.multisampleCount = 4;
      d.flagsHigh = 1;  // the multisample flag
      QSVGASurface_NormalizeDefinition(&d, true, true, false);
      EXPECT_EQ(d.multisampleCount, 4u);
   }
   {
      SCOPED_TRACE("a normalised pre-DX texture passes the rules");
      // Ties the two steps together: what normalisation adds to an old-style definition must
      // itself satisfy the definition rules.
      QSVGASurfaceDef d = QSVGATest_Def(16, 16, SVGA3D_A8R8G8B8);
      QSVGASurface_NormalizeDefinition(&d, false, false, false);
      EXPECT_TRUE(QSVGASurface_CheckDefinition(1, &d));
   }
}

// All ranges are checked against limit 102, which isn't a multiple of 4. An end may therefore
// reach 100 at most, as 60 + 40 does; 60 + 44 is 104 and past the limit, and 0 + 6 is misaligned.
TEST_F(SurfaceCheckTest, CheckRange)
{
   // want is the range after the call: a refusal leaves it untouched, and a repair turns it into
   // the empty range {100, 0}, where 100 is 102 rounded down to a multiple of 4. Adding 0xFFFFFFF0
   // and 0x20 wraps to 0x10, so a plain end test would miss it. An offset or size of all ones is
   // refused even with repair on.
   struct Case {
      const char *name;
      QSVGARange range;
      bool repair;
      bool ok;
      QSVGARange want;
      uint64_t errors;
   } cases[] = {
      {"end at the limit", {60, 40}, false, true, {60, 40}, 0},
      {"end past the limit", {60, 44}, false, false, {60, 44}, 1},
      {"end not a multiple of 4", {0, 6}, false, false, {0, 6}, 1},
      {"offset + size overflows", {0xFFFFFFF0u, 0x20}, false, false, {0xFFFFFFF0u, 0x20}, 1},
      {"offset -1", {0xFFFFFFFFu, 0}, true, false, {0xFFFFFFFFu, 0}, 1},
      {"size -1", {0, 0xFFFFFFFFu}, true, false, {0, 0xFFFFFFFFu}, 1},
      {"repaired past the limit", {60, 44}, true, true, {100, 0}, 1},
      {"repaired overflow", {0xFFFFFFF0u, 0x20}, true, true, {100, 0}, 1},
      {"repaired at a limit not a multiple of 4", {0, 6}, true, true, {100, 0}, 1},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      QSVGARange r = c.range;
      const uint64_t before = QSVGATest_Counter("SVGA_ErrorDriver");
      // A repaired range returns true and still counts an error, so the result alone doesn't say
      // that the input was good.
      EXPECT_EQ(QSVGASurface_CheckRange(&r, 102, c.repair), c.ok);
      EXPECT_EQ(r.offset, c.want.offset);
      EXPECT_EQ(r.size, c.want.size);
      if (QSVGATest_HaveStats()) {
         EXPECT_EQ(QSVGATest_Counter("SVGA_ErrorDriver") - before, c.errors);
      }
   }
}

TEST_F(SurfaceCheckTest, PlainScanoutSurfaces)
{
   // The negative cases are definitions that can still be created; they just don't suit scan-out.
   // That lets the test tell a surface that isn't plain from one that was never defined.
   struct Case {
      const char *name;
      std::function<void(QSVGASurfaceDef &)> change;
      bool plain;
   } cases[] = {
      {"B8G8R8A8 with a render-target bind", [](auto &d) { d.format = SVGA3D_B8G8R8A8_UNORM, SetFlag(d, 24); }, true},
      {"X8R8G8B8", [](auto &d) { d.format = SVGA3D_X8R8G8B8; }, true},
      {"R16_FLOAT", [](auto &d) { d.format = SVGA3D_R16_FLOAT; }, false},
      {"two mips", [](auto &d) { d.format = SVGA3D_X8R8G8B8, d.numMipLevels = 2; }, false},
      {"a UA bind", [](auto &d) { d.format = SVGA3D_X8R8G8B8, SetFlag(d, 33); }, false},
      {"a cube", [](auto &d) { d.format = SVGA3D_X8R8G8B8, SetFlag(d, 0), SetFlag(d, 19), d.arraySize = 6; }, false},
   };
   // Surfaces aren't destroyed inside the loop, so every case takes a new id.
   uint32_t sid = 10;
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      QSVGASurfaceDef d = QSVGATest_Def(16, 16, kRGBA8);
      c.change(d);
      QSVGASurface *s = QSVGASurface_Define(sid++, &d);
      // A fatal check, since the next line passes the surface on and a null would end the test
      // less clearly.
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(QSVGASurface_IsPlainScanoutSurface(s), c.plain);
   }
}

TEST_F(SurfaceCheckTest, DestroyByIdFetchAndFullyRendered)
{
   QSVGASurface *s = Surface(3);
   ASSERT_NE(s, nullptr);
   // The surface is marked rendered and given a live bind state before it is destroyed, so
   // DestroyById is tried on one that has been in use.
   QSVGASurface_MarkFullyRendered(s);
   EXPECT_EQ(s->imageState, 1u);
   s->bindState |= QSVGA_BIND_MINLOD;
   // The expected two errors are the total over both destroys, the lookup and the fetch of the
   // undefined id 4. A change in what one of these calls counts shows up here.
   const uint64_t before = QSVGATest_Counter("SVGA_ErrorDriver");
   QSVGASurface_DestroyById(3);
   EXPECT_EQ(QSVGASurface_Lookup(3), nullptr);
   QSVGASurface_DestroyById(3);  // gone: nothing
   EXPECT_EQ(QSVGA_FetchSurface(4), 0u);
   if (QSVGATest_HaveStats()) {
      EXPECT_EQ(QSVGATest_Counter("SVGA_ErrorDriver") - before, 2u);
      // Compared as an absolute value, unlike the error count, so an extra fetch earlier in this
      // test would break it.
      EXPECT_EQ(QSVGATest_Counter("QSVGA_FetchSurface"), 1u);
   }
}

// Random definitions near the valid ones: whatever the rules accept defines
// and loads against the spy without a stop.
TEST_F(SurfaceCheckTest, AcceptedDefinitionsDefineAndLoad)
{
   // The fixed seed gives the same definitions on each run, so a failure can be repeated. Adding
   // or reordering draws changes all later definitions and with them the accepted count.
   std::mt19937 rng(40);
   const uint32_t formats[] = {kRGBA8, QSVGA_BUFFER_FORMAT, SVGA3D_D32_FLOAT, SVGA3D_DXT1, SVGA3D_YUY2,
                               SVGA3D_NV12, SVGA3D_A8R8G8B8, SVGA3D_R32G32B32A32_FLOAT, SVGA3D_BC7_UNORM};
   const uint32_t extents[] = {1, 2, 3, 4, 16, 64, 255, 4096, 16384, 16385};
   uint32_t accepted = 0;
   for (uint32_t i = 0; i < 4000; i++) {
      // Mostly plausible fields, each sometimes off.
      auto often = [&rng](uint32_t usual, uint32_t other) { return rng() % 4 ? usual : other; };
      QSVGASurfaceDef d{};
      d.format = formats[rng() % std::size(formats)];
      const uint32_t bits[] = {0, 10, 12, 15, 16, 18, 19, 20, 22, 23, 24, 25, 26, 27, 32, 33, 35, 36, 37, 39, 40};
      // Adds at most two flag bits, which may be the same one twice. More would make nearly all
      // definitions contradictory and leave little to define and load.
      for (uint32_t b = rng() % 3; b > 0; b--) {
         SetFlag(d, bits[rng() % std::size(bits)]);
      }
      if (rng() % 2) {
         SetFlag(d, 23);
      }
      // The helper returns its first argument about three times in four. Its second argument is
      // evaluated before the call, so that draw is used up even when the result is thrown away.
      d.numMipLevels = often(1, rng() % 6);
      d.multisampleCount = often(0, (rng() % 5) * 2);
      d.multisamplePattern = uint8_t(often(0, rng() % 3));
      d.qualityLevel = uint8_t(often(0, rng() % 3));
      const uint32_t w = extents[rng() % std::size(extents)];
      // Height follows the width most of the time, which gives cubes their square faces. Depth
      // picks from the first five extents, so it is never above 16.
      d.size = {w, often(w, extents[rng() % std::size(extents)]), often(1, extents[rng() % 5])};
      // A buffer must have height 1, and a height copied from the width would get nearly all
      // buffers refused. One in four still gets height 2.
      if (d.format == QSVGA_BUFFER_FORMAT) {
         d.size.height = often(1, 2);
      }
      d.arraySize = often(1, 6 * (rng() % 3));
      // The value-initialised definition holds 0 here, which would mean that a pitch is supplied;
      // -1 says there is none.
      d.pitchMarker = -1;
      d.bufferByteStride = often(0, 4 * (rng() % 5));
      d.autogenFilter = often(0, rng() % 5);
      // Refusals are expected and skipped. The property under test concerns what the rules let
      // through: it must define, load and get a renderer handle.
      if (!QSVGASurface_CheckDefinition(100, &d)) {
         continue;
      }
      accepted++;
      QSVGASurface *s = QSVGASurface_Define(100, &d);
      ASSERT_NE(s, nullptr) << "format " << d.format << " flags " << d.flagsLow << ":" << d.flagsHigh;
      QSVGASurface_Load(s);
      EXPECT_NE(s->rendererHandle, -1);
      // Frees id 100 for the next accepted definition, which reuses it.
      QSVGASurface_Destroy(s, true);
   }
   // Keeps the loop from passing for nothing: if the rules refused almost everything, no load
   // would have been tried and the checks above would prove little.
   EXPECT_GT(accepted, 100u);
}

// ---- legacy shaders and contexts ----

TEST_F(SurfaceCheckTest, LegacyShaderDefineRules)
{
   // Types 1 and 2 are accepted, 0 and 3 are not. The size must be a non-zero multiple of 4 and at
   // most 0x40000: 6 is misaligned, and 0x40004 is one token too long.
   struct Case {
      uint32_t cid, type, size;
      bool ok;
   } cases[] = {
      {1, 1, 4, true},         {1, 2, 0x40000, true}, {0xFFFFFFFF, 1, 4, false}, {1, 0, 4, false},
      {1, 3, 4, false},        {1, 1, 0, false},      {1, 1, 6, false},          {1, 2, 0x40004, false},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.cid << " " << c.type << " " << c.size);
      EXPECT_EQ(SVGA_CheckDefineShader(c.cid, c.type, c.size), c.ok);
   }
   const uint32_t tokens[] = {0xFFFE0200, 0x0000FFFF};
   // The same two tokens are used with three types: they pass as type 1, type 3 is no valid type,
   // and type 2 fails further down because the stream is for the other stage. A null pointer fails
   // even with a plausible size.
   EXPECT_TRUE(SVGA_ValidateShaderCode(1, tokens, sizeof tokens));
   EXPECT_FALSE(SVGA_ValidateShaderCode(3, tokens, sizeof tokens));
   EXPECT_FALSE(SVGA_ValidateShaderCode(2, nullptr, 8));
   // The byte code is translated: a vertex stream as a pixel shader, an
   // unknown opcode and a truncated stream are refused.
   EXPECT_FALSE(SVGA_ValidateShaderCode(2, tokens, sizeof tokens));
   const uint32_t unknown[] = {0xFFFF0200, 0x000000F0, 0x0000FFFF};
   EXPECT_FALSE(SVGA_ValidateShaderCode(2, unknown, sizeof unknown));
   // Unlike the other two streams, this one lacks the closing 0x0000FFFF, so the translator runs
   // out of tokens.
   const uint32_t truncated[] = {0xFFFE0200, 0x02000001};
   EXPECT_FALSE(SVGA_ValidateShaderCode(1, truncated, sizeof truncated));
}

TEST_F(SurfaceCheckTest, DestroyShaderBoundAtTheOtherStage)
{
   // The shader is checked in three states: unbound, bound as the pixel shader, and bound there
   // while its record claims to be a vertex shader. The last one is refused.
   SVGA3dContext *c = DefineContextLoaded(1);
   const uint32_t tokens[] = {0xFFFF0200, 0x0000FFFF};
   SVGA3dShader *ps = SVGA_DefineShader(1, 5, SVGA3D_SHADERTYPE_PS, tokens, sizeof tokens);
   ASSERT_NE(ps, nullptr);
   EXPECT_TRUE(SVGA_CheckDestroyShader(ps));
   c->pixelShaderId = 5;
   EXPECT_TRUE(SVGA_CheckDestroyShader(ps)) << "bound at its own stage";
   // A record whose type no longer matches the stage that binds its key.
   ps->type = SVGA3D_SHADERTYPE_VS;
   EXPECT_FALSE(SVGA_CheckDestroyShader(ps));
   // Puts the type back so that the record agrees with its binding again when the fixture tears
   // down.
   ps->type = SVGA3D_SHADERTYPE_PS;
}

// Adds no members; the separate name groups the context tests while they share the capability
// setup and helpers.
class ContextRepairTest : public SurfaceCheckTest {};

TEST_F(ContextRepairTest, EachBadStateIsRepairedAndCounted)
{
   const uint32_t tokens[] = {0xFFFF0200, 0x0000FFFF};
   // Two surfaces with different binds serve the cases below: id 20 can be a render target but not
   // a vertex stream, and id 21 is a vertex buffer.
   QSVGASurfaceDef rt = QSVGATest_Def(16, 16, kRGBA8);
   SetFlag(rt, 24);
   QSVGASurfaceDef vb = QSVGATest_Def(64, 1, QSVGA_BUFFER_FORMAT);
   SetFlag(vb, 20);
   // spoil breaks one thing in a valid context, and repaired tests that validation put in the
   // harmless value. For bound objects that means both copies, the id array of the context and the
   // entry in its state. Surface 20 is refused in render-target slot 0 though slot 4 takes it,
   // since slot 0 is for depth.
   struct Case {
      const char *name;
      std::function<void(SVGA3dContext *)> spoil;
      std::function<bool(const SVGA3dContext *)> repaired;
   } cases[] = {
      {"render state 27 of 64", [](auto *c) { c->state.renderStates[27] = 64; },
       [](auto *c) { return c->state.renderStates[27] == 0; }},
      {"texture state 2 above its limit", [](auto *c) { c->state.textureStages[3][2] = 27; },
       [](auto *c) { return c->state.textureStages[3][2] == 0; }},
      {"texture of no surface", [](auto *c) { c->textureSids[4] = 77; },
       [](auto *c) { return c->textureSids[4] == SVGA3D_NO_ID && c->state.textureStages[4][1] == SVGA3D_NO_ID; }},
      {"material face 0", [](auto *c) { c->state.material.face = 0; },
       [](auto *c) { return c->state.material.face == 1; }},
      {"light type 5", [](auto *c) { c->state.lights[6].data.type = 5; },
       [](auto *c) { return c->state.lights[6].data.type == 1; }},
      {"a pixel shader bound as the vertex shader", [](auto *c) { c->vertexShaderId = 5; },
       [](auto *c) { return c->vertexShaderId == SVGA3D_NO_ID && c->state.shaders[0].shaderId == -1; }},
      {"a stream without the vertex-buffer bind", [](auto *c) { c->streamSids[2] = 20; },
       [](auto *c) { return c->streamSids[2] == SVGA3D_NO_ID && c->state.vertexInput.streams[2].sid == -1; }},
      {"33 declarations", [](auto *c) { c->state.vertexInput.numDecls = 33; },
       [](auto *c) { return c->state.vertexInput.numDecls == 0; }},
      {"a declaration of stream 32", [](auto *c) { c->state.vertexInput.decls[1].stream = 32; },
       [](auto *c) { return c->state.vertexInput.decls[1].stream == 0; }},
      {"a render target of a depth format slot",
       [](auto *c) { c->renderTargetSids[0] = 20; },
       [](auto *c) { return c->renderTargetSids[0] == SVGA3D_NO_ID && c->state.renderTargets[0].sid == -1; }},
      {"a render target of a format outside the render-target set",
       [](auto *c) {
          QSVGASurfaceDef d = QSVGATest_Def(16, 16, SVGA3D_R16_FLOAT);
          SetFlag(d, 24);
          // Defined while the format is still in the render-target set, and removed from it
          // afterwards, so the binding is at fault and not the definition. A failure here leaves
          // the lambda but not the loop, which goes on to validate the context.
          ASSERT_NE(QSVGASurface_Define(22, &d), nullptr);
          Remove(gReplayFifoCaps.useCaps.renderTarget, SVGA3D_R16_FLOAT);
          c->renderTargetSids[5] = 22;
       },
       [](auto *c) { return c->renderTargetSids[5] == SVGA3D_NO_ID && c->state.renderTargets[5].sid == -1; }},
      {"a render target's mip past the surface",
       [](auto *c) {
          // The id itself is a good render target. What is wrong is the image in the state, which
          // names mip 1 of a surface without a second level.
          c->renderTargetSids[3] = 20;
          c->state.renderTargets[3] = {1, 0, 1};
       },
       [](auto *c) { return c->renderTargetSids[3] == SVGA3D_NO_ID; }},
   };
   for (const Case &k : cases) {
      SCOPED_TRACE(k.name);
      // Restores the format that one of the cases removes, so the cases don't depend on their
      // order.
      FullCaps();
      SVGA3dContext *c = DefineContextLoaded(1);
      ASSERT_NE(c, nullptr);
      ASSERT_NE(Surface(20, rt), nullptr);
      ASSERT_NE(Surface(21, vb), nullptr);
      ASSERT_NE(SVGA_DefineShader(1, 5, SVGA3D_SHADERTYPE_PS, tokens, sizeof tokens), nullptr);
      c->streamSids[1] = 21;  // a good stream stays
      c->renderTargetSids[4] = 20;  // a good colour target stays
      // These values are set so that the repair shows: the valid bits must go from 0xFF to 0, and
      // the dirty flags from 0 to 0xFFFF.
      c->validBits = 0xFF;
      c->validBits2 = 0xFF;
      memset(&c->dirty, 0, sizeof c->dirty);
      // Proves the starting point, so that the failure after spoil is due to the spoiled field.
      EXPECT_TRUE(SVGA_ValidateContextState(c)) << "the good state needs no repair";
      k.spoil(c);
      // Taken after spoil, which may define a surface of its own, so that the difference is the
      // repair's single error.
      const uint64_t before = QSVGATest_Counter("SVGA_ErrorDriver");
      // False means that something had to be repaired, not that the context is still bad: the
      // second validation below returns true.
      EXPECT_FALSE(SVGA_ValidateContextState(c));
      EXPECT_TRUE(k.repaired(c));
      // The good stream and the good colour target must survive, so a repair drops the bad binding
      // and not its neighbours.
      EXPECT_EQ(c->streamSids[1], 21u);
      EXPECT_EQ(c->renderTargetSids[4], 20u);
      EXPECT_EQ(c->validBits, 0u);
      EXPECT_EQ(c->validBits2, 0u);
      EXPECT_EQ(c->dirty.flags, 0xFFFF);
      if (QSVGATest_HaveStats()) {
         EXPECT_EQ(QSVGATest_Counter("SVGA_ErrorDriver") - before, 1u);
      }
      EXPECT_TRUE(SVGA_ValidateContextState(c)) << "repaired for good";
      // Takes everything down again, because the next case defines the same context, surface and
      // shader ids. The context goes before the surfaces it binds.
      QSVGA_UnloadAll();
      SVGA_DestroyContext(c);
      // Surface 22 exists in just one case; in the others destroying it by id finds nothing.
      for (uint32_t sid : {20, 21, 22}) {
         QSVGASurface_DestroyById(sid);
      }
      SVGA_DestroyShader(SVGA_LookupShader(1, SVGA3D_SHADERTYPE_PS, 5), true);
   }
}

TEST_F(ContextRepairTest, ValidateAllContextsCountsEachBadContext)
{
   SVGA3dContext *a = DefineContextLoaded(1);
   SVGA3dContext *b = DefineContextLoaded(2);
   ASSERT_NE(a, nullptr);
   ASSERT_NE(b, nullptr);
   // A DX context is present as well, and validation must still succeed with it loaded.
   LoadedDX(3);
   EXPECT_TRUE(SVGA_ValidateAllContexts());
   // Spoils two fields of one context and none of the other. The error total of 3 then separates
   // the count per repair from the count per bad context, which one bad field could not do.
   b->state.material.face = 9;
   b->state.lights[0].data.type = 0;
   const uint64_t before = QSVGATest_Counter("SVGA_ErrorDriver");
   EXPECT_FALSE(SVGA_ValidateAllContexts());
   if (QSVGATest_HaveStats()) {
      // Two repairs, one bad context.
      EXPECT_EQ(QSVGATest_Counter("SVGA_ErrorDriver") - before, 3u);
   }
   // Both repairs were kept, so a second pass finds nothing to do.
   EXPECT_TRUE(SVGA_ValidateAllContexts());
}

}  // namespace
