// Guest values through the command encoder on lavapipe, under the
// validation layer: vertex buffers (offsets and strides of any alignment,
// strides past the device's limit, sizes) and a second input element of any
// slot, offset (past the device's limit too), format, class, step rate and
// register;
// index buffers (type, offset, size) with direct and indexed draws of any
// first and count; indirect draws of any argument offset; attachment clears
// of any flags, colour bits, depth, stencil and rectangles; viewports of any
// value and scissors as the draw operation cuts them; with or without the
// device's null descriptors, the AMD offset fold and the draw bound check. Each input is recorded into one command buffer and
// submitted; a validation message, a sanitizer report or a hang is a
// finding. Then the pure checks against their meaning, computed in 128 bits:
// the clear rectangle cut, the indexed and indirect bound checks, the excess
// element count and the integer clear clamp.
//
// The fixture pipeline's vertex shader reads a float2 at location 0 of
// binding 0, so that element keeps its format and register; the vertex
// buffers are zeros (every triangle degenerate), vertex and instance counts
// stay small and the topologies are the four list and strip kinds the fixture stages
// draw: what the GPU executes stays cheap whatever the guest asks.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/svga/svga3dFormatTable.h"
#include "main/qelLocks.h"
#include "public/qelConfig.h"
#include "renderers/vulkan/testsupport/vkrFixturePipeline.h"
#include "renderers/vulkan/testsupport/vkrTestSupport.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrEncoderDraw.h"
#include "renderers/vulkan/vkrEncoderPrepare.h"
#include "renderers/vulkan/vkrEncoderState.h"
#include "renderers/vulkan/vkrEncoderTargets.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrEncoderVertex.h"
#include "renderers/vulkan/vkrModules.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSurface.h"
#include "tools/testsupport/fuzzReader.h"

namespace {

void Require(bool ok, const char *what)
{
   if (!ok) {
      fprintf(stderr, "encoder checks: %s\n", what);
      abort();
   }
}

using u128 = unsigned __int128;
using i128 = __int128;

// ---- the pure checks against their meaning ----

void CheckPure(FuzzReader &r)
{
   {
      const VKRGuestRect in{int32_t(r.U32()), int32_t(r.U32()), r.U32(), r.U32()};
      const uint32_t fbW = r.U32() % 16385, fbH = r.U32() % 16385;
      VkRect2D out{};
      const bool kept = VKR_ClipClearRect(in, fbW, fbH, &out);
      const i128 x0 = in.x, y0 = in.y, x1 = x0 + in.width, y1 = y0 + in.height;
      const i128 ix0 = x0 > 0 ? x0 : 0, iy0 = y0 > 0 ? y0 : 0;
      const i128 ix1 = x1 < fbW ? x1 : fbW, iy1 = y1 < fbH ? y1 : fbH;
      const bool overlap = ix0 < ix1 && iy0 < iy1;
      Require(kept == overlap, "a clear rectangle is kept exactly when it overlaps the render area");
      if (kept) {
         Require(out.offset.x == ix0 && out.offset.y == iy0 && out.extent.width == ix1 - ix0 &&
                    out.extent.height == iy1 - iy0,
                 "a kept clear rectangle is the overlap");
      }
   }
   {
      const uint32_t first = r.U32(), count = r.U32(), indexSize = (r.U8() & 1) ? 4 : 2;
      const uint64_t offset = r.U32(), size = r.U32();
      const bool ok = VKR_IndexedDrawInBounds(first, count, indexSize, offset, size);
      const u128 end = u128(offset) + (u128(first) + count) * indexSize;
      Require(!ok || end <= size, "an indexed draw passes only with every index inside the buffer");
      if (!ok && end <= size) {
         Require(u128(first) + count > UINT32_MAX || (u128(first) + count) * indexSize > UINT32_MAX,
                 "an indexed draw inside the buffer is refused only for a range past 32 bits");
      }
   }
   {
      const uint64_t offset = r.U32(), size = r.U32();
      static constexpr uint32_t kArgs[] = {VKR_INDIRECT_DRAW_INDEXED_BYTES, VKR_INDIRECT_DRAW_BYTES,
                                           VKR_INDIRECT_DISPATCH_BYTES};
      const uint32_t bytes = kArgs[r.U8() % 3];
      const bool fits = VKR_IndirectArgsFit(offset, bytes, size);
      Require(fits == (offset % 4 == 0 && u128(offset) + bytes <= size),
              "indirect arguments fit exactly when aligned and inside the surface");
   }
   {
      const uint64_t size = r.U32(), offset = r.U32(), elementOffset = r.U32();
      const uint64_t elementSize = r.U8() % 33, stride = r.U32() % 4097;
      const uint64_t n = VKR_ExcessElementCount(size, offset, elementOffset, elementSize, stride);
      const u128 first = u128(offset) + elementOffset;
      if (n > 0) {
         Require(elementSize > 0 && first + u128(n - 1) * stride + elementSize <= size,
                 "every counted excess element lies inside the surface");
         Require(stride != 0 || n == 1, "a stride of 0 counts one element");
      }
      if (elementSize > 0 && (stride != 0 || n == 0)) {
         Require(first + u128(n) * stride + elementSize > size || (stride == 0 && n == 0 && first + elementSize > size),
                 "the excess count misses no whole element");
      }
   }
   {
      const uint32_t signedness = (r.U8() & 1) ? 3 : 2, bits = 1 + r.U8() % 32;
      const float v = VKR_ClampClearValue(signedness, bits, r.F32());
      const double lo = signedness == 3 ? 0.0 : -std::ldexp(1.0, int(bits) - 1);
      const double hi = signedness == 3 ? std::ldexp(1.0, int(bits)) - 1.0 : std::ldexp(1.0, int(bits) - 1) - 1.0;
      // The float may round the top of a 32-bit range up by one.
      Require(std::isfinite(v) && double(v) >= lo && double(v) <= hi + 1.0,
              "an integer clear value lies in its channel's range");
   }
}

// ---- the encoder on lavapipe ----

constexpr uint32_t kTargetSize = 16;
constexpr uint32_t kBufferSizes[] = {4, 24, 64, 256};

struct Device {
   VKRDevice *dev = nullptr;
   VKRCommandEncoder *enc = nullptr;
   VKRSurface *target = nullptr;
   VKRResourceView view{};
   VKRSurface *vertex[4] = {};
   VKRSurface *index[4] = {};
   VKRSurface *args[4] = {};
   VKRFixturePipeline::Modules modules;
   std::string log;
};
Device gDev;

uint64_t FileSize(const std::string &path)
{
   struct stat st{};
   return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

VKRSurface *Buffer(uint32_t size, uint16_t bindFlags, uint16_t misc)
{
   VKRSurfaceDesc d{};
   d.sid = 20;
   d.format = SVGA3D_BUFFER;
   d.dimension = QEL3D_SURFACE_DIM_BUFFER;
   d.bindFlags = bindFlags;
   d.miscFlags = misc;
   d.mipLevels = d.sampleCount = d.depth = d.arraySize = 1;
   d.width = size;
   VKRSurface *s = VKR_Surface_Create(gDev.dev, &d, nullptr);
   Require(s != nullptr, "a fixture buffer");
   VKR_CommandEncoder_FillBuffer(gDev.enc, s, 0, size / 4 * 4, 0);
   return s;
}

// At exit everything made here goes, and the renderer with it (the layer
// then names any object the renderer left behind).
void TearDownDevice()
{
   VKR_CommandEncoder_SetFramebuffer(gDev.enc, 0, nullptr, nullptr);
   VKR_CommandEncoder_Sync(gDev.enc, VKR_SYNC_QEL);
   VK.DestroyImageView(gDev.dev->device, gDev.view.vkView, VK.allocator);
   VKR_Surface_Destroy(gDev.dev, gDev.target);
   for (int i = 0; i < 4; i++) {
      VKR_Surface_Destroy(gDev.dev, gDev.vertex[i]);
      VKR_Surface_Destroy(gDev.dev, gDev.index[i]);
      VKR_Surface_Destroy(gDev.dev, gDev.args[i]);
   }
   VKRFixturePipeline::Destroy(gDev.dev->device, gDev.modules);
   VKRenderer_Exit();
   if (FileSize(gDev.log) != 0) {
      fprintf(stderr, "validation layer at exit: see %s\n", gDev.log.c_str());
      _exit(1);
   }
}

void SetUpDevice()
{
   char tmpl[] = "/tmp/vkrfuzz.XXXXXX";
   const char *dir = mkdtemp(tmpl);
   Require(dir != nullptr, "a temporary folder");
   gDev.log = std::string(dir) + "/validation.log";
   FILE *f = fopen((std::string(dir) + "/vk_layer_settings.txt").c_str(), "w");
   Require(f != nullptr, "the layer settings");
   fprintf(f, "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n");
   fprintf(f, "khronos_validation.report_flags = error\n");
   fprintf(f, "khronos_validation.log_filename = %s\n", gDev.log.c_str());
   fclose(f);
   setenv("VK_LAYER_SETTINGS_PATH", dir, 1);
   setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
   QELLocks_Init();
   VKRTest_DefaultSettings();
   QELConfig.qel_vk_checkDrawBufferBounds = 1;
   Require(VKRenderer_Init(), "the renderer on lavapipe");
   gDev.dev = VKRenderer.device;
   gDev.enc = gDev.dev->encoder;
   Require(VKR_CommandEncoder_UsesDynamicRendering(gDev.enc), "dynamic rendering (the fixture pipelines use it)");
   gDev.modules = VKRFixturePipeline::Create(gDev.dev->device);

   VKRSurfaceDesc d{};
   d.sid = 9;
   d.format = SVGA3D_R8G8B8A8_UNORM;
   d.dimension = QEL3D_SURFACE_DIM_TEXTURE2D;
   d.bindFlags = QEL3D_SURFACE_BIND_RENDER_TARGET;
   d.mipLevels = d.depth = d.arraySize = d.sampleCount = 1;
   d.width = d.height = kTargetSize;
   gDev.target = VKR_Surface_Create(gDev.dev, &d, nullptr);
   Require(gDev.target != nullptr, "the target");
   VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
   vi.image = gDev.target->image;
   vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
   vi.format = VK_FORMAT_R8G8B8A8_UNORM;
   vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
   VK.CreateImageView(gDev.dev->device, &vi, VK.allocator, &gDev.view.vkView);
   gDev.view.kind = VKR_VIEW_RT;
   gDev.view.surface = gDev.target;
   gDev.view.format = SVGA3D_R8G8B8A8_UNORM;
   gDev.view.vkFormat = VK_FORMAT_R8G8B8A8_UNORM;
   gDev.view.sliceCount = 1;
   for (int i = 0; i < 4; i++) {
      gDev.vertex[i] = Buffer(kBufferSizes[i], QEL3D_SURFACE_BIND_VERTEX_BUFFER, 0);
      gDev.index[i] = Buffer(kBufferSizes[i], QEL3D_SURFACE_BIND_INDEX_BUFFER, 0);
      gDev.args[i] = Buffer(kBufferSizes[i], 0, QEL3D_SURFACE_MISC_DRAWINDIRECT_ARGS);
   }
   VKR_CommandEncoder_Sync(gDev.enc, VKR_SYNC_QEL);
   Require(FileSize(gDev.log) == 0, "no validation message while setting up");
   atexit(TearDownDevice);
}

// The state every input starts from: the fixture triangle's.
void BaseState(VKRCommandEncoder *enc)
{
   VKRResourceView *v = &gDev.view;
   VKR_CommandEncoder_SetFramebuffer(enc, 1, &v, nullptr);
   VKR_CommandEncoder_SetPrimitiveTopology(enc, 1, false);
   VKRRasterizerDesc rs{3, 1, 1, false, true, 0, 0, 1.0f, false, 0, 0, 0, 0};
   VKR_CommandEncoder_SetRasterizationState(enc, &rs, false, false);
   VKR_CommandEncoder_SetSampleState(enc, false, 0xFFFFFFFFu, 0);
   VKRViewportDesc vp{0, 0, float(kTargetSize), float(kTargetSize), 0, 1};
   VKR_CommandEncoder_SetViewports(enc, 1, &vp, true);
   VKR_CommandEncoder_SetScissor(enc, 0, 0, 0, kTargetSize, kTargetSize);
   VKRFixturePipeline::Install(&enc->current.key, gDev.modules);
   const float colour[4] = {1.0f, 0.5f, 0.25f, 1.0f};
   memcpy(enc->current.shimConstants, colour, sizeof colour);
   const QELDXInputElement e{0, 0, SVGA3D_R32G32_FLOAT, 0, 0, 0};
   VKRInputLayout layout{&e, 1, false};
   VKR_CommandEncoder_SetVertexLayout(enc, &layout);
   const VKRVertexBufferBinding vb{gDev.vertex[2], 8, 0};
   VKR_CommandEncoder_SetVertexBuffers(enc, &vb, 1);
   VKR_CommandEncoder_SetIndexBuffer(enc, nullptr, VK_INDEX_TYPE_UINT16, 0);
   VKR_CommandEncoder_SetDrawIndirectBuffer(enc, nullptr, 0);
}

void Op(FuzzReader &r, VKRCommandEncoder *enc)
{
   static constexpr uint32_t kTopologies[] = {1, 3, 4, 5};
   switch (r.U8() % 7) {
   case 0: {  // vertex layout and buffers
      // Element 0 stays the fixture shader's float2 at register 0 (any
      // offset below the device's limit: past it the element is ignored,
      // and the fixture shader, unlike a translated one, would read a
      // location without attribute). The second element's offset runs past
      // the limit.
      const uint32_t maxOffset = gDev.dev->props.limits.maxVertexInputAttributeOffset;
      const uint8_t spread = r.U8();
      const uint32_t offset0 = r.U32() % 64;
      const uint32_t offset1 = spread % 3 == 0   ? r.U32()
                               : spread % 3 == 1 ? r.U32() % (2 * (maxOffset + 1))
                                                 : maxOffset - 32 + r.U8() % 64;  // around the limit
      QELDXInputElement e[2] = {{0, offset0, SVGA3D_R32G32_FLOAT, 0, 0, 0},
                                {r.U32(), offset1, r.U32() % SVGA3D_FORMAT_COUNT, r.U8() % 3u,
                                 r.U32(), r.U32()}};
      if (e[1].inputRegister == 0) {
         e[1].inputRegister = 1;  // register 0 is the fixture shader's float2
      }
      VKRInputLayout layout{e, 1u + (r.U8() & 1), false};
      // As the draw operation does: buffers for every slot the layout uses.
      const uint32_t used = VKR_CommandEncoder_SetVertexLayout(enc, &layout);
      VKRVertexBufferBinding vbs[VKR_MAX_VERTEX_BINDINGS] = {};
      const uint32_t count = std::max(1 + r.U8() % 4u, std::min<uint32_t>(used, VKR_MAX_VERTEX_BINDINGS));
      // Strides and offsets of any alignment; strides up to twice the
      // device's limit, offsets mostly near the buffers' sizes.
      const uint32_t maxStride = gDev.dev->props.limits.maxVertexInputBindingStride;
      for (uint32_t i = 0; i < std::min(count, 4u); i++) {
         const uint8_t pick = r.U8();
         const uint32_t stride = (pick & 0x20) ? r.U32() : r.U32() % (2 * (maxStride + 1));
         const uint32_t offset = (pick & 0x40) ? r.U32() : r.U32() % 300;
         vbs[i] = {pick % 5 == 4 ? nullptr : gDev.vertex[pick % 5], stride, offset};
      }
      VKR_CommandEncoder_SetVertexBuffers(enc, vbs, count);
      break;
   }
   case 1: {  // index buffer
      uint8_t pick = r.U8();
      VKR_CommandEncoder_SetIndexBuffer(enc, pick % 5 == 4 ? nullptr : gDev.index[pick % 5],
                                        (pick & 0x80) ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16, r.U32());
      break;
   }
   case 2: {  // indirect arguments
      uint8_t pick = r.U8();
      VKR_CommandEncoder_SetDrawIndirectBuffer(enc, pick % 5 == 4 ? nullptr : gDev.args[pick % 5], r.U32());
      break;
   }
   case 3: {  // a draw
      const uint8_t how = r.U8();
      VKR_CommandEncoder_SetPrimitiveTopology(enc, kTopologies[how % 4], (how & 0x10) != 0);
      // Any first; counts up to 65536, or the draw, where nothing bounds it
      // (no vertex buffer bound reads the null buffer), is minutes of work
      // on a CPU device. Ranges past 32 bits come from a first near 2^32.
      const uint32_t first = r.U32(), count = r.U32() % 65537;
      const int32_t base = int32_t(r.U32());
      const uint32_t firstInstance = r.U32() % 4, instances = r.U8() % 4;
      // Indexed draws keep the bound check: lavapipe crashes reading
      // indices far past the index buffer, which robustBufferAccess2 makes
      // valid Vulkan (a driver fault, not the encoder's).
      const bool indexed = (how & 0x20) != 0;
      const auto check = QELConfig.qel_vk_checkDrawBufferBounds;
      QELConfig.qel_vk_checkDrawBufferBounds = indexed ? 1 : check;
      VKR_CommandEncoder_Draw(enc, 0, first, count, base, firstInstance, instances, indexed);
      QELConfig.qel_vk_checkDrawBufferBounds = check;
      break;
   }
   case 4: {  // attachment clear
      uint32_t rgba[4] = {r.U32(), r.U32(), r.U32(), r.U32()};
      VKRGuestRect rects[4];
      const uint32_t n = r.U8() % 5;
      for (uint32_t i = 0; i < n; i++) {
         rects[i] = {int32_t(r.U32()), int32_t(r.U32()), r.U32(), r.U32()};
      }
      const uint32_t flags = r.U32() & (VKR_CLEAR_COLOR | VKR_CLEAR_DEPTH | VKR_CLEAR_STENCIL | VKR_CLEAR_RAW_COLOR);
      VKR_CommandEncoder_ClearAttachments(enc, flags, rgba, r.U32(), n, n != 0 ? rects : nullptr, r.F32());
      break;
   }
   case 5: {  // viewports
      // Values of any size, NaN included; infinities read as 0.
      auto value = [&r] {
         const float f = r.F32();
         return std::isinf(f) ? 0.0f : f;
      };
      VKRViewportDesc vp[VKR_MAX_VIEWPORTS];
      const uint32_t n = 1 + r.U8() % VKR_MAX_VIEWPORTS;
      for (uint32_t i = 0; i < n; i++) {
         vp[i] = {value(), value(), value(), value(), value(), value()};
      }
      VKR_CommandEncoder_SetViewports(enc, n, vp, (r.U8() & 1) != 0);
      break;
   }
   default: {  // a scissor, as the draw operation hands it over (cut to 0..32768, left <= right)
      const uint32_t index = r.U8() % VKR_MAX_VIEWPORTS;
      const int32_t a = int32_t(r.U32() % 32769), b = int32_t(r.U32() % 32769);
      const int32_t c = int32_t(r.U32() % 32769), d = int32_t(r.U32() % 32769);
      VKR_CommandEncoder_SetScissor(enc, index, std::min(a, b), std::min(c, d), std::max(a, b), std::max(c, d));
      break;
   }
   }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static const bool ready = (SetUpDevice(), true);
   (void)ready;
   FuzzReader r{data, size};
   // The first byte may take the device's null descriptors away (the
   // encoder then binds its null buffers and dummy views; the device keeps
   // the feature, so both choices are valid), may have the encoder fold
   // vertex-buffer offsets into the attributes as on AMD devices, and may
   // turn the draw bound check off (the device reads out of bounds
   // robustly), so that attributes far past the small buffers draw.
   static const bool hasNull = gDev.dev->robustness2Features.nullDescriptor;
   const uint8_t device = r.U8();
   gDev.dev->robustness2Features.nullDescriptor = hasNull && (device & 1) == 0;
   gDev.dev->vendor.amd = (device & 2) != 0;
   QELConfig.qel_vk_checkDrawBufferBounds = (device & 4) == 0;
   CheckPure(r);
   VKRCommandEncoder *enc = gDev.enc;
   BaseState(enc);
   for (int i = 0; i < 24 && r.n > 0; i++) {
      Op(r, enc);
   }
   VKR_CommandEncoder_SetFramebuffer(enc, 0, nullptr, nullptr);
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
   if (FileSize(gDev.log) != 0) {
      FILE *f = fopen(gDev.log.c_str(), "r");
      char buf[4096] = {};
      if (f != nullptr) {
         size_t got = fread(buf, 1, sizeof buf - 1, f);
         buf[got] = 0;
         fclose(f);
      }
      fprintf(stderr, "validation layer:\n%s\n", buf);
      abort();
   }
   return 0;
}
