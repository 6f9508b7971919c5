// The encoder's checks of guest values and its pure choices: clear values,
// clear rectangles and aspects, draw bound checks, indirect offsets, excess
// vertex element counts, point-size modes and the patch emulation; and on
// lavapipe the vertex layout into the key.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "lib/svga/svga3dFormatTable.h"
#include "public/targiFormat.h"
#include "platform/qelbase/logCapture.h"
#include "renderers/vulkan/tests/vkrLayerFixture.h"
#include "renderers/vulkan/vkrEncoderDraw.h"
#include "renderers/vulkan/vkrEncoderShaders.h"
#include "renderers/vulkan/vkrEncoderVertex.h"
#include "renderers/vulkan/vkrEncoderPrepare.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrUtil.h"

namespace {

// Feeds tables of edge values to the encoder's pure functions and compares the results exactly,
// then drives a real encoder for the vertex state. The table tests need no device: the inputs and
// the expected result sit in one row, and the row is printed on failure. The fixture tests set a
// layout first and the vertex buffers after it, then look at enc->current, which holds the
// pipeline key, the vertex input state and the excess element data between calls. Where copies are
// made on the GPU, the bytes are read back and compared with a plain CPU walk over the same
// source. This helper gives the bit pattern of a float, because clear colours are passed as raw
// 32-bit words.
uint32_t Bits(float f)
{
   uint32_t u;
   memcpy(&u, &f, sizeof u);
   return u;
}

// Signedness 2 clamps to the signed range of the given width and 3 to the unsigned one, so 300 in
// 8 bits becomes 127 or 255. NaN and the denormal 1e-40 come back as 0, and a width of 0 bits
// leaves the value as it is.
TEST(VkrEncoderChecks, IntegerClearClamps)
{
   const float nan = std::numeric_limits<float>::quiet_NaN();
   // The expected 4294967295.0f is not representable as a float and rounds to 2^32. The clamped
   // result is therefore one above the largest uint32_t, which matters to code that converts it to
   // an integer afterwards.
   struct Case {
      uint32_t signedness, bits;
      float in, out;
   } const cases[] = {
      {2, 8, 300.0f, 127.0f},   {2, 8, -300.0f, -128.0f}, {3, 8, -1.0f, 0.0f},
      {3, 8, 256.0f, 255.0f},   {3, 8, nan, 0.0f},        {2, 16, 1e9f, 32767.0f},
      {3, 32, 5e9f, 4294967295.0f}, {2, 8, 1e-40f, 0.0f}, {3, 0, -7.5f, -7.5f},
      {2, 32, -3e9f, -2147483648.0f},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(VKR_ClampClearValue(c.signedness, c.bits, c.in), c.out)
         << c.signedness << " " << c.bits << " " << c.in;
   }
}

// The inputs are, in order, a swizzle code, the view's format, the surface's format, the flag for
// the sRGB conversion and the flag for raw values. The format decides which union member of the
// result is meaningful, so each check reads int32, uint32 or float32 to match.
TEST(VkrEncoderChecks, ClearColours)
{
   const float nan = std::numeric_limits<float>::quiet_NaN();
   // One colour serves several formats: 300 is above the 8-bit ranges but inside the 16-bit one,
   // -1 is below the unsigned range, and NaN has no integer value. Hence R8_SINT gives 127 in red,
   // while R16G16B16A16_SINT keeps 300 and -1.
   const uint32_t colour[4] = {Bits(300.0f), Bits(-1.0f), Bits(0.5f), Bits(nan)};
   VKRClearColorInputs sint{0, SVGA3D_R8_SINT, SVGA3D_R8_SINT, false, false};
   EXPECT_EQ(VKR_ClearColorValue(sint, colour).int32[0], 127);
   VKRClearColorInputs unsig{0, SVGA3D_R8_UINT, SVGA3D_R8_UINT, false, false};
   EXPECT_EQ(VKR_ClearColorValue(unsig, colour).uint32[0], 255u);
   const uint32_t negative[4] = {Bits(-1.0f), 0, 0, 0};
   EXPECT_EQ(VKR_ClearColorValue(unsig, negative).uint32[0], 0u);
   VKRClearColorInputs wide{0, SVGA3D_R16G16B16A16_SINT, SVGA3D_R16G16B16A16_SINT, false, false};
   VkClearColorValue w = VKR_ClearColorValue(wide, colour);
   EXPECT_EQ(w.int32[0], 300);
   EXPECT_EQ(w.int32[1], -1);
   EXPECT_EQ(w.int32[3], 0) << "NaN";

   VKRClearColorInputs unorm{0, SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM, false, false};
   VkClearColorValue u = VKR_ClearColorValue(unorm, colour);
   EXPECT_EQ(u.float32[0], 300.0f) << "normalised values are left to the driver";
   EXPECT_EQ(u.float32[3], 0.0f) << "NaN becomes 0";
   VKRClearColorInputs f32{0, SVGA3D_R32G32B32A32_FLOAT, SVGA3D_R32G32B32A32_FLOAT, false, false};
   EXPECT_TRUE(std::isnan(VKR_ClearColorValue(f32, colour).float32[3])) << "float keeps NaN";

   // Swizzles place the components; raw values pass unchanged.
   const uint32_t rgba[4] = {Bits(0.1f), Bits(0.2f), Bits(0.3f), Bits(0.4f)};
   // Each row lists what r, g, b and a receive from 0.1, 0.2, 0.3 and 0.4. Code 9 moves alpha into
   // green and code 10 moves it into red, while code 11 keeps alpha in place and forces blue to 1.
   // The four inputs differ, so a component taken from the wrong place shows up.
   struct Sw {
      uint32_t code;
      float v[4];
   } const swizzles[] = {
      {0, {0.1f, 0.2f, 0.3f, 0.4f}}, {1, {0.1f, 0.2f, 0.3f, 1}}, {2, {0.1f, 0, 0, 1}},
      {3, {0.1f, 0.2f, 0, 1}},       {9, {0.1f, 0.4f, 0, 0}},    {10, {0.4f, 0, 0, 0}},
      {11, {0.1f, 0.2f, 1, 0.4f}},
   };
   for (const Sw &s : swizzles) {
      VKRClearColorInputs in{s.code, SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM, false, false};
      VkClearColorValue v = VKR_ClearColorValue(in, rgba);
      for (int i = 0; i < 4; i++) {
         EXPECT_EQ(v.float32[i], s.v[i]) << s.code << " " << i;
      }
   }
   // These codes have no mapping and stop the process instead of falling back to identity.
   // EXPECT_DEATH runs the call in a child process and matches its error output, so the test
   // itself carries on.
   for (uint32_t code : {5u, 12u, 13u}) {
      VKRClearColorInputs in{code, SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM, false, false};
      EXPECT_DEATH(VKR_ClearColorValue(in, rgba), "NOT_REACHED renderers/vulkan/vkrEncoderDraw");
   }
   // With the raw flag set the word of 300.0f comes back bit for bit, although the same format
   // without the flag clamps it to 127.
   VKRClearColorInputs raw{0, SVGA3D_R8_SINT, SVGA3D_R8_SINT, false, true};
   EXPECT_EQ(VKR_ClearColorValue(raw, colour).uint32[0], Bits(300.0f));
   // The sRGB conversion applies only to an sRGB view of a linear surface.
   VKRClearColorInputs srgb{0, SVGA3D_R8G8B8A8_UNORM_SRGB, SVGA3D_R8G8B8A8_UNORM, true, false};
   // The sRGB curve above its linear part gives 1.055 * 0.1^(1/2.4) - 0.055, about 0.3492.
   EXPECT_NEAR(VKR_ClearColorValue(srgb, rgba).float32[0], 0.3492f, 1e-3);
   EXPECT_EQ(VKR_ClearColorValue(srgb, rgba).float32[3], 0.4f) << "alpha stays linear";
   // With the conversion flag still set, changing the surface to the sRGB format is enough to
   // leave 0.1 alone; encoding it here as well would apply the curve twice.
   srgb.surfaceFormat = SVGA3D_R8G8B8A8_UNORM_SRGB;
   EXPECT_EQ(VKR_ClearColorValue(srgb, rgba).float32[0], 0.1f);
}

// An aspect is cleared when it is requested, present in the view and not read-only there, and each
// aspect is decided separately. For example, a request of 0x6 on a view of 0xD (both aspects
// present, depth read-only) gives stencil alone.
TEST(VkrEncoderChecks, DepthStencilClearAspects)
{
   // The request and the view use different bit layouts: 0x2 asks for a depth clear in the first
   // word but means read-only stencil in the second, and 0x4 is stencil in the first and a depth
   // aspect in the second. The two words must not be mixed.
   constexpr uint32_t D = 0x2, S = 0x4;
   constexpr uint32_t HasD = 0x4, HasS = 0x8, RoD = 0x1, RoS = 0x2;
   constexpr VkImageAspectFlags AD = VK_IMAGE_ASPECT_DEPTH_BIT, AS = VK_IMAGE_ASPECT_STENCIL_BIT;
   struct Case {
      uint32_t clear, view;
      VkImageAspectFlags aspects;
   } const cases[] = {
      {D, HasD, AD},
      {D | S, HasD | HasS, AD | AS},
      {D | S, HasD, AD},
      {D, HasD | RoD, 0}, // depth-only clear of a depth-read-only view: nothing
      {D | S, HasD | HasS | RoD, AS},
      {S, HasD | HasS | RoS, 0},
      {S, HasD | HasS, AS},
      {0, HasD | HasS, 0},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(VKR_ClearDepthStencilAspects(c.clear, c.view), c.aspects) << c.clear << " " << c.view;
   }
}

// A rectangle is kept when something of it is left inside 640 by 480. Cutting a negative origin
// also shortens the extent: x = -10 with width 20 ends at 10, so the result is x = 0 with width
// 10, not 20.
TEST(VkrEncoderChecks, ClearRectanglesAreCutToTheRenderArea)
{
   // In the row with the width near 2^32, a 32-bit right edge would be 100 + 0xFFFFFFF0 = 84, left
   // of the origin, and the rectangle would be lost. Computed wider, the edge is cut to 640 and
   // the width becomes 540.
   struct Case {
      const char *name;
      VKRGuestRect in;
      bool kept;
      VkRect2D out;
   } const cases[] = {
      {"inside", {10, 20, 30, 40}, true, {{10, 20}, {30, 40}}},
      {"right of the area", {640, 0, 10, 10}, false, {}},
      {"below the area", {0, 480, 10, 10}, false, {}},
      {"overhanging", {600, 470, 100, 100}, true, {{600, 470}, {40, 10}}},
      {"negative origin", {-10, -10, 20, 20}, true, {{0, 0}, {10, 10}}},
      {"empty", {5, 5, 0, 10}, false, {}},
      {"width near 2^32 is cut, not wrapped", {100, 0, 0xFFFFFFF0u, 10}, true, {{100, 0}, {540, 10}}},
      {"left of the area entirely", {-100, 0, 50, 10}, false, {}},
   };
   for (const Case &c : cases) {
      VkRect2D r{};
      ASSERT_EQ(VKR_ClipClearRect(c.in, 640, 480, &r), c.kept) << c.name;
      // The output rectangle is compared just for kept rows; for the others the return value is
      // the whole result.
      if (c.kept) {
         EXPECT_EQ(r.offset.x, c.out.offset.x) << c.name;
         EXPECT_EQ(r.offset.y, c.out.offset.y) << c.name;
         EXPECT_EQ(r.extent.width, c.out.extent.width) << c.name;
         EXPECT_EQ(r.extent.height, c.out.extent.height) << c.name;
      }
   }
}

// The bytes read end at offset + (first + count) * size, and ending exactly at the buffer's end is
// allowed: 5 indices of 2 bytes fit in 10, but not once the offset is 2.
TEST(VkrEncoderChecks, IndexedDrawBounds)
{
   // The two overflow rows use a buffer size of UINT64_MAX, so they are refused for leaving 32
   // bits and not for lack of room. 0xFFFFFFF0 + 0x20 would wrap to 0x10, and 0x80000000 indices
   // of 4 bytes would wrap to 0 bytes; both would look like tiny draws in 32-bit arithmetic.
   struct Case {
      const char *name;
      uint32_t first, count, size;
      uint64_t offset, bufferSize;
      bool ok;
   } const cases[] = {
      {"6 UINT16 against 10 bytes", 0, 6, 2, 0, 10, false},
      {"5 UINT16 against 10 bytes", 0, 5, 2, 0, 10, true},
      {"offset pushes past the end", 0, 5, 2, 2, 10, false},
      {"first + count overflows 32 bits", 0xFFFFFFF0u, 0x20, 2, 0, UINT64_MAX, false},
      {"bytes overflow 32 bits", 0, 0x80000000u, 4, 0, UINT64_MAX, false},
      {"UINT32 exactly", 2, 2, 4, 0, 16, true},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(VKR_IndexedDrawInBounds(c.first, c.count, c.size, c.offset, c.bufferSize), c.ok)
         << c.name;
   }
}

// Binding 0 steps per vertex and holds 160 / 16 = 10 elements. Binding 1 steps once every two
// instances and holds 8 / 4 = 2 elements, so instances 0 to 3 fit and instance 4 would read a
// third element.
TEST(VkrEncoderChecks, VertexDrawBoundsInSixtyFourBits)
{
   VKRPipelineKey key;
   VKR_Pipeline_InitKey(&key);
   key.vertexAttributeCount = 2;
   key.vertexAttributes[0] = {0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0};
   key.vertexAttributes[1] = {1, 1, VK_FORMAT_R32_SFLOAT, 0};
   key.vertexBindings[0] = {0, 16, VK_VERTEX_INPUT_RATE_VERTEX};
   key.vertexBindings[1] = {1, 4, VK_VERTEX_INPUT_RATE_INSTANCE};
   key.instanceDivisors[1] = 2;
   uint64_t sizes[VKR_MAX_VERTEX_BINDINGS] = {160, 8};
   uint32_t app[VKR_MAX_VERTEX_BINDINGS] = {};
   const uint32_t base[VKR_MAX_VERTEX_BINDINGS] = {};
   const uint32_t formatSizes[VKR_MAX_VERTEX_BINDINGS] = {16, 4};
   VKRVertexBoundsInputs in{&key, sizes, app, base, formatSizes};
   // Both large rows would pass in 32-bit arithmetic: 0x10000000 * 16 wraps to byte 0, and 1 +
   // 0xFFFFFFFF wraps to a count of 0.
   struct Case {
      const char *name;
      uint32_t firstVertex, vertexCount, firstInstance, instanceCount;
      bool ok;
   } const cases[] = {
      {"ten vertices fill the buffer", 0, 10, 0, 4, true},
      {"eleven do not", 0, 11, 0, 4, false},
      {"instances step by two: four read two elements", 0, 10, 0, 4, true},
      {"five read three", 0, 10, 0, 5, false},
      {"a first vertex that wraps 32-bit arithmetic", 0x10000000u, 1, 0, 1, false},
      {"a huge count", 1, 0xFFFFFFFFu, 0, 1, false},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(VKR_VertexDrawInBounds(in, c.firstVertex, c.vertexCount, c.firstInstance,
                                       c.instanceCount),
                c.ok)
         << c.name;
   }
   // An unbound binding is not checked.
   sizes[0] = 0;
   EXPECT_TRUE(VKR_VertexDrawInBounds(in, 0, 1000, 0, 1));
}

// The offset must be a multiple of 4 and the arguments must end inside the buffer. UINT64_MAX - 3
// is aligned, yet adding 12 wraps to 8, so a check that simply adds would accept it; UINT64_MAX -
// 15 plus 12 does not wrap and fits.
TEST(VkrEncoderChecks, IndirectArgumentOffsets)
{
   struct Case {
      uint64_t offset;
      uint32_t bytes;
      uint64_t size;
      bool ok;
   } const cases[] = {
      {0, 20, 20, true},          {4, 20, 20, false},       {2, 16, 64, false},
      {48, 16, 64, true},         {52, 16, 64, false},      {0, 12, 11, false},
      {0xFFFFFFFCu, 12, 64, false}, {UINT64_MAX - 3, 12, UINT64_MAX, false},
      {UINT64_MAX - 15, 12, UINT64_MAX, true},
      {64, 12, 64, false},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(VKR_IndirectArgsFit(c.offset, c.bytes, c.size), c.ok)
         << c.offset << " " << c.bytes << " " << c.size;
   }
}

// With a nonzero stride the count is (size - offset - elementOffset - elementSize) / stride + 1,
// or 0 when not even one element fits. For 100 bytes that is (100 - 16) / 32 + 1 = 3. With an
// element offset of 28 the third element would end at byte 100 of 96, so two remain. An offset
// past the end must give 0 and not an underflowed huge count.
TEST(VkrEncoderChecks, ExcessElementCounts)
{
   struct Case {
      const char *name;
      uint64_t size, offset, elementOffset, elementSize, stride, n;
   } const cases[] = {
      {"stride 0: one element for every vertex", 64, 0, 0, 16, 0, 1},
      {"stride 0 with no room", 64, 56, 0, 16, 0, 0},
      {"whole elements only", 100, 0, 0, 16, 32, 3},
      {"element offset inside the stride", 96, 0, 24, 8, 32, 3},
      {"element reaching past the stride's end", 96, 0, 28, 8, 32, 2},
      {"offset at the end", 64, 64, 0, 4, 4, 0},
      {"offset past the end", 64, 100, 0, 4, 4, 0},
      {"64-bit sizes", 0x100000000ull, 0, 0, 4, 4, 0x40000000ull},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(VKR_ExcessElementCount(c.size, c.offset, c.elementOffset, c.elementSize, c.stride),
                c.n)
         << c.name;
   }
}

// Mode 2 appears where the stage feeding the rasterizer writes PSIZE, mode 1 where points may be
// drawn without a usable PSIZE, and mode 0 where no points come out or the choice is switched off.
// The last field is the setting: -1 leaves the choice to the code, 0 forces mode 0, and 1
// overrides the NVIDIA exception.
TEST(VkrEncoderChecks, PointSizeModes)
{
   // With a geometry shader, its output type and its own PSIZE flag count instead of the input
   // topology and the earlier stage's flag. That is why the row with GS triangles and fill POINT
   // gives 1 although the vertex stage's flag is set. A rasterized stream of 4 means none, which
   // also turns a PSIZE writer's mode 2 into 1.
   struct Case {
      const char *name;
      VKRPointSizeInputs in;
      uint8_t mode;
   } const cases[] = {
      {"points, no PS, depth-stencil off", {2, 3, false, 0, false, false, false, false, 0, false, -1}, 1},
      {"the same on NVIDIA", {2, 3, false, 0, false, false, false, false, 0, true, -1}, 0},
      {"setting 1 on NVIDIA", {2, 3, false, 0, false, false, false, false, 0, true, 1}, 1},
      {"setting 0", {2, 3, false, 0, false, false, false, false, 0, false, 0}, 0},
      {"fill POINT with a PSIZE writer", {1, 1, false, 0, false, true, true, false, 0, false, -1}, 2},
      {"fill POINT, no PSIZE", {5, 1, false, 0, false, false, true, false, 0, false, -1}, 1},
      {"fill POINT on lines draws no points", {3, 1, false, 0, false, true, true, false, 0, false, -1}, 0},
      {"triangles", {1, 3, false, 0, false, true, true, false, 0, false, -1}, 0},
      {"patch list", {20, 3, false, 0, false, false, true, true, 0, false, -1}, 1},
      {"GS emitting points", {1, 3, true, 0, true, false, true, false, 0, false, -1}, 2},
      {"GS triangles, fill POINT", {1, 1, true, 2, false, true, true, false, 0, false, -1}, 1},
      {"GS lines", {2, 3, true, 1, true, true, true, false, 0, false, -1}, 0},
      {"no rasterized stream", {2, 3, false, 0, false, true, true, true, 4, false, -1}, 1},
      {"depth on without PS", {2, 3, false, 0, false, true, false, true, 0, false, -1}, 2},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(VKR_PointSizeMode(c.in), c.mode) << c.name;
   }
}

// In these rows the number of control points is the topology minus 10, so 15 means 5 and 42 means
// 32. Emulation needs a geometry shader with neither hull nor domain shader, and a patch size that
// no ordinary list topology can supply. It also takes UAV slot 63: an end of 64 means that slot is
// in use and the emulation is refused.
TEST(VkrEncoderChecks, PatchEmulationChoice)
{
   struct Case {
      const char *name;
      uint32_t topology;
      bool gs, hs, ds;
      uint32_t uavSlotEnd;
      bool used, refused;
   } const cases[] = {
      {"5 control points", 15, true, false, false, 0, true, false},
      {"6 control points draw as a list", 16, true, false, false, 0, false, false},
      {"1..4 draw as lists", 13, true, false, false, 0, false, false},
      {"32 control points", 42, true, false, false, 10, true, false},
      {"with a hull shader", 15, true, true, false, 0, false, false},
      {"with a domain shader", 15, true, false, true, 0, false, false},
      {"no GS", 15, false, false, false, 0, false, false},
      {"triangle list", 1, true, false, false, 0, false, false},
      {"UAV slot 63 in use", 15, true, false, false, 64, false, true},
      {"slot 63 free", 15, true, false, false, 63, true, false},
   };
   for (const Case &c : cases) {
      // Starting from true proves that the function writes the flag on every row, including those
      // where emulation was never wanted; a caller need not initialise it.
      bool refused = true;
      EXPECT_EQ(VKR_UsePatchEmulation(c.topology, c.gs, c.hs, c.ds, c.uavSlotEnd, &refused), c.used)
         << c.name;
      EXPECT_EQ(refused, c.refused) << c.name;
   }
}

// The vertex layout on lavapipe, with the device's bindings lowered to 16 by
// the test layer (so slots 16-31 are excess vertex data).
class VkrVertexLayout : public VkrLayerTest {
 protected:
   // The variable has to be in the environment before the device and its limits are set up; the
   // first test asserts the limit of 16 to confirm that it took effect.
   void ConfigureLayer() override { setenv("CORVEL_VKTEST_MAX_VERTEX_BINDINGS", "16", 1); }
   void TearDown() override
   {
      // The environment belongs to the whole process, so the variable is removed again; otherwise
      // later tests would run with 16 bindings too.
      VkrLayerTest::TearDown();
      unsetenv("CORVEL_VKTEST_MAX_VERTEX_BINDINGS");
   }
   // The two zeros select per-vertex stepping with no instance divisor. Per-instance elements are
   // written out in full, as {2, 0, SVGA3D_R32_FLOAT, 1, 3, 2} is: slot 2, offset 0, rate 1,
   // divisor 3, register 2.
   static QELDXInputElement Element(uint32_t slot, uint32_t offset, uint32_t reg,
                                    uint32_t format = SVGA3D_R32G32B32A32_FLOAT)
   {
      return {slot, offset, format, 0, 0, reg};
   }
};

TEST_F(VkrVertexLayout, RealAttributesEnterTheKey)
{
   ASSERT_EQ(dev->props.limits.maxVertexInputBindings, 16u);
   const QELDXInputElement e[] = {
      Element(0, 0, 0),
      Element(0, 16, 1, SVGA3D_R8G8B8A8_UINT),
      Element(3, 4, VKR_NO_REGISTER), // no register: ignored
      {2, 0, SVGA3D_R32_FLOAT, 1, 3, 2},
   };
   VKRInputLayout layout{e, 4, true};
   enc->current.pipelineKeyDirty = false;
   // The return value is the highest device slot in use plus one, not a count of attributes. Here
   // slots 0 and 2 are used and slot 3 is ignored, giving 3, which happens to equal the three
   // attributes.
   EXPECT_EQ(VKR_CommandEncoder_SetVertexLayout(enc, &layout), 3u);
   // A reference, so the checks after later SetVertexLayout calls see the updated key.
   const VKRPipelineKey &k = enc->current.key;
   EXPECT_TRUE(enc->current.pipelineKeyDirty);
   EXPECT_TRUE(enc->current.vertex.vertexInputDirty);
   ASSERT_EQ(k.vertexAttributeCount, 3u);
   EXPECT_EQ(k.vertexAttributes[1].location, 1u);
   EXPECT_EQ(k.vertexAttributes[1].format, VK_FORMAT_R8G8B8A8_UINT);
   EXPECT_EQ(enc->current.vertex.baseOffsets[1], 16u);
   EXPECT_EQ(k.vertexAttributes[2].binding, 2u);
   EXPECT_EQ(k.vertexBindings[2].inputRate, VK_VERTEX_INPUT_RATE_INSTANCE);
   EXPECT_EQ(k.instanceDivisors[2], 3u);
   // The masks have one bit per register: registers 0, 1 and 2 give 0x7, and the UINT format on
   // register 1 alone gives 0x2.
   EXPECT_EQ(enc->current.vertex.attribMask, 0x7u);
   EXPECT_EQ(enc->current.vertex.intAttribMask, 0x2u);
   EXPECT_EQ(enc->current.vertex.excess.count, 0u);

   // The same layout again changes nothing.
   enc->current.pipelineKeyDirty = false;
   enc->current.vertex.vertexInputDirty = false;
   VKR_CommandEncoder_SetVertexLayout(enc, &layout);
   EXPECT_FALSE(enc->current.pipelineKeyDirty);
   EXPECT_FALSE(enc->current.vertex.vertexInputDirty);

   // A format that is no vertex format is ignored, not a stop.
   LogCapture capture;
   const QELDXInputElement bad[] = {Element(0, 0, 0, SVGA3D_Z_D24S8)};
   VKRInputLayout badLayout{bad, 1, false};
   EXPECT_EQ(VKR_CommandEncoder_SetVertexLayout(enc, &badLayout), 0u);
   // The attributes of the previous layout must be gone too: a rejected element leaves an empty
   // layout, not the old one.
   EXPECT_EQ(k.vertexAttributeCount, 0u);
   EXPECT_TRUE(capture.Contains("is not a vertex format"));
}

// Elements that feed one register: the first keeps it, a real or an excess
// slot alike; the pipeline key never holds one location twice.
TEST_F(VkrVertexLayout, ARepeatedRegisterKeepsItsFirstElement)
{
   LogCapture capture;
   const QELDXInputElement e[] = {
      Element(0, 0, 0),
      Element(0, 16, 1, SVGA3D_R8G8B8A8_UINT),
      Element(1, 0, 1),                        // register 1 again
      Element(0, 32, 0, SVGA3D_R32_FLOAT),     // register 0 again
      Element(20, 0, 1),                       // an excess slot, register 1 again
      Element(2, 8, 2),
   };
   VKRInputLayout layout{e, 6, true};
   EXPECT_EQ(VKR_CommandEncoder_SetVertexLayout(enc, &layout), 3u);
   const VKRPipelineKey &k = enc->current.key;
   ASSERT_EQ(k.vertexAttributeCount, 3u);
   uint32_t locations = 0;
   // Collects the locations as bits and fails when one is already there. The final 0x7 also proves
   // that no register was lost along with its duplicates.
   for (uint32_t i = 0; i < k.vertexAttributeCount; i++) {
      EXPECT_EQ(locations & (1u << k.vertexAttributes[i].location), 0u) << "location twice: " << i;
      locations |= 1u << k.vertexAttributes[i].location;
   }
   EXPECT_EQ(locations, 0x7u);
   EXPECT_EQ(k.vertexAttributes[1].format, VK_FORMAT_R8G8B8A8_UINT);
   EXPECT_EQ(k.vertexAttributes[1].binding, 0u);
   EXPECT_EQ(enc->current.vertex.baseOffsets[1], 16u);
   EXPECT_EQ(k.vertexAttributes[0].format, VK_FORMAT_R32G32B32A32_SFLOAT);
   EXPECT_EQ(k.vertexAttributes[2].binding, 2u);
   // The element on slot 20 loses to the real attribute already holding register 1, so it must not
   // use up an excess entry or a texel buffer.
   EXPECT_EQ(enc->current.vertex.excess.count, 0u);
   EXPECT_TRUE(capture.Contains("repeated in a layout"));
}

// The excess elements' data, copied into texel buffers, read back against
// the elements the vertex buffers hold.
class VkrExcessData : public VkrVertexLayout {
 protected:
   void TearDown() override
   {
      // The guard covers a setup that ended without a device. Otherwise the order matters: the
      // layout is dropped, the encoder is synced so that pending copies are finished, and the
      // surfaces are destroyed while the device still exists, before the base class tears down.
      if (VKRenderer.device != nullptr) {
         VKR_CommandEncoder_SetVertexLayout(enc, nullptr);
         VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
         for (VKRSurface *s : surfaces_) {
            VKR_Surface_Destroy(dev, s);
         }
      }
      VkrVertexLayout::TearDown();
   }
   // Makes a buffer surface whose width is its size in bytes and fills it. The fixture owns the
   // surface through surfaces_ and destroys it in TearDown, so tests must not destroy it
   // themselves.
   VKRSurface *VertexBuffer(const std::vector<uint8_t> &bytes)
   {
      VKRSurfaceDesc d{};
      d.sid = 13;
      d.format = SVGA3D_BUFFER;
      d.dimension = QEL3D_SURFACE_DIM_BUFFER;
      d.bindFlags = QEL3D_SURFACE_BIND_VERTEX_BUFFER;
      d.mipLevels = d.sampleCount = d.depth = d.arraySize = 1;
      d.width = static_cast<uint32_t>(bytes.size());
      VKRSurface *s = VKR_Surface_Create(dev, &d, nullptr);
      surfaces_.push_back(s);
      Fill(s, bytes);
      return s;
   }
   // Writes through a staging allocation and an encoder copy, not through a mapping of the
   // surface. Tests call SetVertexBuffers after it, which is when the excess elements are copied
   // from the new contents.
   void Fill(VKRSurface *s, const std::vector<uint8_t> &bytes)
   {
      VKRStagingAllocation a{};
      VKR_CommandEncoder_AllocStaging(enc, 16, static_cast<uint32_t>(bytes.size()), &a);
      memcpy(a.cpu, bytes.data(), bytes.size());
      VKR_CommandEncoder_UploadBuffer(enc, &a, s, 0, bytes.size());
   }
   // The texel buffer of excess element i.
   std::vector<uint8_t> Excess(uint32_t i, uint64_t size)
   {
      const VKRExcessVertexData &x = enc->current.vertex.excess;
      EXPECT_NE(x.buffers[i], VK_NULL_HANDLE);
      // EXPECT_NE does not end the function, and an ASSERT cannot be used in one that returns a
      // value, so the null buffer is handled explicitly and an empty result fails the caller's
      // comparison.
      if (x.buffers[i] == VK_NULL_HANDLE) {
         return {};
      }
      VKRStagingAllocation a{};
      VKR_CommandEncoder_AllocStaging(enc, 16, static_cast<uint32_t>(size), &a);
      VkCommandBuffer cmd = VKR_CommandEncoder_GetTransferBuffer(enc, nullptr, nullptr);
      // The texel buffer was itself written by a transfer, so that write must be visible before
      // this copy reads it. The second barrier makes the copy's result visible to the host, and
      // the sync after it waits until the copy has run.
      VKR_Util_MemoryBarrier(cmd, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
      VKR_Util_CopyBuffer(cmd, x.buffers[i], 0, a.buffer, a.offset, size);
      VKR_Util_MemoryBarrier(cmd, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT);
      VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
      // The bytes are copied out before the staging memory is released, since it may be reused
      // afterwards.
      std::vector<uint8_t> out(a.cpu, a.cpu + size);
      VKR_CommandEncoder_ReleaseStaging(enc, &a);
      return out;
   }
   // Whole elements of `size` bytes from first, a stride apart, inside `bytes`.
   static std::vector<uint8_t> Elements(const std::vector<uint8_t> &bytes, size_t first,
                                        size_t size, size_t stride)
   {
      std::vector<uint8_t> out;
      for (size_t p = first; p + size <= bytes.size(); p += stride) {
         out.insert(out.end(), bytes.begin() + p, bytes.begin() + p + size);
         // A zero stride would never advance p, so the single element is taken and the loop ends.
         if (stride == 0) {
            break;
         }
      }
      return out;
   }
   std::vector<VKRSurface *> surfaces_;
};

TEST_F(VkrExcessData, ElementsAreCopiedWholeAndElementsWithoutDataReadTheDummy)
{
   std::vector<uint8_t> bytes(100);
   for (size_t i = 0; i < bytes.size(); i++) {
      // Multiplying by 3 keeps the 100 byte values distinct modulo 256, so a copy shifted by even
      // one byte does not compare equal.
      bytes[i] = static_cast<uint8_t>(i * 3 + 1);
   }
   VKRSurface *vb = VertexBuffer(bytes);
   const QELDXInputElement e[] = {
      Element(0, 0, 0, SVGA3D_R32G32_FLOAT),  // a real attribute
      Element(17, 4, 1, SVGA3D_R32G32_FLOAT), // stride 12: regions
      Element(18, 0, 2, SVGA3D_R32_UINT),     // stride 0: one element
      Element(19, 0, 3, SVGA3D_R32_FLOAT),    // stride 4 = its size: one copy
      Element(20, 0, 4, SVGA3D_R32_FLOAT),    // no buffer bound
      Element(21, 0, 5, SVGA3D_R32_FLOAT),    // offset at the buffer's end
   };
   VKRInputLayout layout{e, 6, false};
   VKR_CommandEncoder_SetVertexLayout(enc, &layout);
   ASSERT_EQ(enc->current.vertex.excess.count, 5u);
   // Sized to reach slot 21. Slot 20 stays zeroed as the unbound case, and slot 21 starts at byte
   // 100 of 100, so it has a buffer but no whole element.
   VKRVertexBufferBinding vbs[22] = {};
   vbs[0] = {vb, 8, 0};
   vbs[17] = {vb, 12, 8};
   vbs[18] = {vb, 0, 40};
   vbs[19] = {vb, 4, 2};
   vbs[21] = {vb, 4, 100};
   VKR_CommandEncoder_SetVertexBuffers(enc, vbs, 22);
   // Only the device's 16 bindings are bound.
   EXPECT_EQ(enc->current.vertex.bindingCount, 16u);
   EXPECT_EQ(enc->current.key.vertexBindingCount, 16u);
   const VKRExcessVertexData &x = enc->current.vertex.excess;
   // (100 - 12 - 8) / 12 + 1 = 7 whole elements from byte 12.
   EXPECT_EQ(Excess(0, 7 * 8), Elements(bytes, 12, 8, 12));
   EXPECT_EQ(Excess(1, 4), Elements(bytes, 40, 4, 0));
   // From byte 2, (100 - 2 - 4) / 4 + 1 = 24 elements end at byte 98; the last two bytes are no
   // whole element and stay out.
   EXPECT_EQ(Excess(2, 24 * 4), Elements(bytes, 2, 4, 4));
   const VkBufferView dummy = VKRDevice_GetNullView(dev, TARGI_DIM_BUFFER)->bufferView;
   for (uint32_t i : {3u, 4u}) {
      // Without the nullDescriptor feature a descriptor must name a real view, so the device's
      // dummy buffer view is expected; with it, a null handle is valid.
      EXPECT_EQ(x.buffers[i], VK_NULL_HANDLE) << i;
      EXPECT_EQ(x.texelBufferView[i], dev->robustness2Features.nullDescriptor ? VK_NULL_HANDLE
                                                                              : dummy)
         << i;
   }
   for (uint32_t i = 0; i < 3; i++) {
      EXPECT_NE(x.texelBufferView[i], VK_NULL_HANDLE) << i;
   }

   // New data of the same size refills the same buffers without waiting.
   const VkBuffer first = x.buffers[0];
   const uint32_t waits = enc->syncCount[VKR_SYNC_EmulatedView];
   for (uint8_t &b : bytes) {
      // The XOR changes every byte, so stale contents in the texel buffer cannot pass the next
      // comparison.
      b = static_cast<uint8_t>(b ^ 0x5A);
   }
   Fill(vb, bytes);
   VKR_CommandEncoder_SetVertexBuffers(enc, vbs, 22);
   EXPECT_EQ(x.buffers[0], first);
   EXPECT_EQ(enc->syncCount[VKR_SYNC_EmulatedView], waits);
   EXPECT_EQ(Excess(0, 7 * 8), Elements(bytes, 12, 8, 12));

   // More elements than the buffer holds: it is made again, larger.
   vbs[17] = {vb, 8, 0};
   VKR_CommandEncoder_SetVertexBuffers(enc, vbs, 22);
   EXPECT_EQ(x.bufferSizes[0], 12u * 8);
   EXPECT_EQ(Excess(0, 12 * 8), Elements(bytes, 4, 8, 8));
}

// Guest values Vulkan would refuse are made valid before they reach it: a
// stride past the device's limit leaves the slot unbound, an index offset is
// taken down to a multiple of the index size, a NaN in a viewport reads as 0.
TEST_F(VkrExcessData, GuestValuesVulkanRefusesAreMadeValid)
{
   VKRSurface *vb = VertexBuffer(std::vector<uint8_t>(256, 1));
   const uint32_t maxStride = dev->props.limits.maxVertexInputBindingStride;
   struct StrideCase {
      uint32_t stride;
      bool bound;
   };
   // The limit itself is accepted. The refused strides come after bound ones, so the slot must
   // really be cleared and not merely left unchanged, and the key's stride must stay within the
   // limit even then.
   for (const StrideCase c : {StrideCase{16, true}, StrideCase{maxStride, true},
                              StrideCase{maxStride + 4, false}, StrideCase{0xFFFFFFFCu, false}}) {
      const VKRVertexBufferBinding b{vb, c.stride, 0};
      VKR_CommandEncoder_SetVertexBuffers(enc, &b, 1);
      EXPECT_EQ(enc->current.vertex.surfaces[0] == vb, c.bound) << c.stride;
      EXPECT_LE(enc->current.key.vertexBindings[0].stride, maxStride) << c.stride;
   }
   struct IndexCase {
      uint32_t type, offset, taken;
   };
   // Rounding goes down, so it cannot overflow: 7 becomes 6 for 2-byte indices, 6 becomes 4 for
   // 4-byte ones, and 0xFFFFFFFF becomes 0xFFFFFFFC. The last value also shows that the offset is
   // not cut to the 256-byte buffer at this point.
   for (const IndexCase c : {IndexCase{VK_INDEX_TYPE_UINT16, 6, 6}, IndexCase{VK_INDEX_TYPE_UINT16, 7, 6},
                             IndexCase{VK_INDEX_TYPE_UINT32, 6, 4}, IndexCase{VK_INDEX_TYPE_UINT32, 0xFFFFFFFFu, 0xFFFFFFFCu}}) {
      VKR_CommandEncoder_SetIndexBuffer(enc, vb, c.type, c.offset);
      EXPECT_EQ(enc->current.indexOffset, c.taken) << c.type << " " << c.offset;
   }
   VKR_CommandEncoder_SetIndexBuffer(enc, nullptr, VK_INDEX_TYPE_UINT16, 0);
   const float nan = std::numeric_limits<float>::quiet_NaN();
   const VKRViewportDesc vp{nan, 4.0f, 32.0f, nan, nan, 1.0f};
   VKR_CommandEncoder_SetViewports(enc, 1, &vp, true);
   const VkViewport &v = enc->current.viewports[0];
   // All six fields are checked although three went in as NaN, because a field computed from
   // several inputs would carry a NaN onwards.
   for (float f : {v.x, v.y, v.width, v.height, v.minDepth, v.maxDepth}) {
      EXPECT_FALSE(std::isnan(f));
   }
   EXPECT_EQ(v.minDepth, 0.0f);
}

// The table has room for eight distinct excess slots, so slots 24 and 25 are dropped. The second
// element of slot 17 comes after the table is full and is still taken, because its slot is already
// listed.
TEST_F(VkrVertexLayout, ANinthDistinctExcessSlotIsDropped)
{
   QELDXInputElement e[12];
   for (uint32_t i = 0; i < 10; i++) {
      e[i] = Element(16 + i, 0, i); // slots 16..25: ten distinct excess slots
   }
   e[10] = Element(17, 16, 10); // a second element of a listed slot
   e[11] = Element(1, 0, 11);   // a real attribute
   VKRInputLayout layout{e, 12, false};
   LogCapture capture;
   // Slot 1 is the highest device slot in use, which gives 2 although there is one real attribute;
   // excess slots do not count.
   EXPECT_EQ(VKR_CommandEncoder_SetVertexLayout(enc, &layout), 2u);
   const VKRExcessVertexData &x = enc->current.vertex.excess;
   EXPECT_EQ(x.numSlots, 8u);
   EXPECT_EQ(x.count, 9u) << "eight slots' first elements and the second of slot 17";
   for (uint32_t s = 0; s < 8; s++) {
      EXPECT_EQ(x.slots[s].slot, 16 + s);
   }
   // Slot 25 is dropped as well but adds no second message. Since the message appears once per
   // process, this test must be the first one in the process to overflow the table.
   EXPECT_EQ(capture.Count("vertex buffer slots beyond the device's bindings, slot 24 dropped"), 1u);
   EXPECT_EQ(enc->current.key.vertexAttributeCount, 1u);
   // Logged once per process.
   VKR_CommandEncoder_SetVertexLayout(enc, &layout);
   EXPECT_EQ(capture.Count("beyond the device's bindings"), 1u);
}

// The binding offset 100 is split into 96 for the buffer and 4 for the attributes, giving 8 + 4 =
// 12 and 0 + 4 = 4. The fetched address is unchanged: 96 + 12 equals 100 + 8.
TEST_F(VkrVertexLayout, AMDFoldsUnalignedOffsetsIntoTheKey)
{
   const QELDXInputElement e[] = {Element(0, 8, 0), Element(0, 0, 1)};
   VKRInputLayout layout{e, 2, false};
   VKR_CommandEncoder_SetVertexLayout(enc, &layout);
   VKRVertexInput &vi = enc->current.vertex;
   // The binding, stride and offset are written directly into the state, so no vertex buffer is
   // needed for this arithmetic.
   enc->current.key.vertexBindings[0] = {0, 32, VK_VERTEX_INPUT_RATE_VERTEX};
   vi.appStrides[0] = 32;
   vi.appOffsets[0] = 100;

   dev->vendor.amd = true;
   VKR_CommandEncoder_UpdateVertexOffsets(enc);
   // The vendor flag is put back at once, so the second update below takes the ordinary path.
   dev->vendor.amd = false;
   EXPECT_EQ(vi.offsets[0], 96u);
   EXPECT_EQ(enc->current.key.vertexAttributes[0].offset, 12u);
   EXPECT_EQ(enc->current.key.vertexAttributes[1].offset, 4u);
   EXPECT_TRUE(vi.vertexBuffersDirty);
   EXPECT_FALSE(vi.vertexInputDirty);

   // The second update must start from the layout's own offsets and not from the folded ones;
   // otherwise the extra 4 would remain in the key or build up with each call.
   VKR_CommandEncoder_UpdateVertexOffsets(enc);
   EXPECT_EQ(vi.offsets[0], 100u);
   EXPECT_EQ(enc->current.key.vertexAttributes[0].offset, 8u);
   EXPECT_EQ(enc->current.key.vertexAttributes[1].offset, 0u);
}

}  // namespace
