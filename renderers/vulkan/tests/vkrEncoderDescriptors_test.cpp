// Descriptor sets at draw and dispatch time on lavapipe, under validation:
// translated shaders read constant buffers, textures, samplers and UAVs
// through the per-stage sets the encoder allocates, writes and binds; the
// pixels and buffers are read back and compared with CPU references.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "lib/svga/svga3dFormatTable.h"
#include "platform/qelbase/logCapture.h"
#include "platform/qelbase/logOnce.h"
#include "public/qelRenderOpsUtil.h"
#include "public/targiFormat.h"
#include "public/shim3dRecords.h"
#include "renderers/vulkan/tests/vkrShaderTestUtil.h"
#include "renderers/vulkan/vkrDescriptors.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrEncoderConstants.h"
#include "renderers/vulkan/vkrEncoderDescriptors.h"
#include "renderers/vulkan/vkrEncoderDraw.h"
#include "renderers/vulkan/vkrEncoderPrepare.h"
#include "renderers/vulkan/vkrEncoderResources.h"
#include "renderers/vulkan/vkrEncoderShaders.h"
#include "renderers/vulkan/vkrEncoderState.h"
#include "renderers/vulkan/vkrEncoderTargets.h"
#include "renderers/vulkan/vkrEncoderTransfer.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSampler.h"
#include "renderers/vulkan/vkrStage.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"

namespace {

// Position and texture coordinate in, the coordinate passed on (stages link
// by register).
constexpr const char *kTexVS =
   "VERT DCL IN[0], GENERIC[0] DCL IN[1], GENERIC[1] DCL OUT[0], POSITION "
   "DCL OUT[1], GENERIC[0] 0: MOV OUT[0], IN[0] 1: MOV OUT[1], IN[1] 2: END";
// The texel at the coordinate times the colour in cb0[0].
constexpr const char *kTexPS =
   "FRAG DCL IN[1], GENERIC[0], PERSPECTIVE DCL CB[0][0..0] DCL RES[0], TYPED, 2D, FLOAT "
   "DCL SAMP[0] DCL TEMP[0] DCL OUT[0], GENERIC[0] "
   "0: SAMPLE TEMP[0], IN[1], RES[0], SAMP[0] 1: MUL OUT[0], TEMP[0], CB[0][0] 2: END";

constexpr uint32_t kSize = 8;

// The 2x2 texture, RGBA8 texels in row order.
constexpr uint8_t kTexels[4][4] = {
   {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 128}};

uint8_t Unorm(float v)
{
   v = v < 0 ? 0 : v > 1 ? 1 : v;
   return static_cast<uint8_t>(std::lround(v * 255.0f));
}

uint32_t gUpdates;
PFN_vkUpdateDescriptorSets gUpdate;
void VKAPI_CALL CountUpdates(VkDevice d, uint32_t n, const VkWriteDescriptorSet *w, uint32_t nc,
                             const VkCopyDescriptorSet *c)
{
   gUpdates++;
   gUpdate(d, n, w, nc, c);
}

// The writes of the vkUpdateDescriptorSets calls as values: per write its
// binding, type, count and descriptors (buffer, offset, range; sampler, view,
// layout; texel view).
struct WrittenSet {
   uint32_t binding, type, count;
   std::vector<std::array<uint64_t, 3>> descriptors;
   bool operator==(const WrittenSet &) const = default;
};
std::vector<WrittenSet> gWritten;
template <typename H> uint64_t Bits(H h)
{
   return reinterpret_cast<uint64_t>(h);
}
void VKAPI_CALL RecordUpdates(VkDevice d, uint32_t n, const VkWriteDescriptorSet *w, uint32_t nc,
                              const VkCopyDescriptorSet *c)
{
   for (uint32_t i = 0; i < n; i++) {
      WrittenSet r{w[i].dstBinding, uint32_t(w[i].descriptorType), w[i].descriptorCount, {}};
      for (uint32_t k = 0; k < w[i].descriptorCount; k++) {
         if (w[i].pBufferInfo != nullptr) {
            const VkDescriptorBufferInfo &b = w[i].pBufferInfo[k];
            r.descriptors.push_back({Bits(b.buffer), b.offset, b.range});
         } else if (w[i].pImageInfo != nullptr) {
            const VkDescriptorImageInfo &m = w[i].pImageInfo[k];
            r.descriptors.push_back({Bits(m.sampler), Bits(m.imageView), uint64_t(m.imageLayout)});
         } else {
            r.descriptors.push_back({Bits(w[i].pTexelBufferView[k]), 0, 0});
         }
      }
      gWritten.push_back(r);
   }
   gUpdate(d, n, w, nc, c);
}

class VkrResourceDraw : public vkrshadertest::ShaderDeviceTest {
 protected:
   // UAV 2 bound to `uav`, and the textured vertex shader with
   // MakeStoringPS(value) bound: the pixel variant has the UAV.
   void BindStoringShaders(VKRResourceView *uav, uint32_t value)
   {
      VKR_CommandEncoder_SetUAVs(enc, 2, 1, &uav);
      vs = Make(0, kTexVS, 1);
      ps = MakeStoringPS(value);
      ASSERT_TRUE(vs != nullptr && ps != nullptr);
      VKRShaderStateInputs in{};
      in.topology = 1;
      in.fillMode = 3;
      VKR_CommandEncoder_SetShaders(enc, &in, vs, nullptr, nullptr, nullptr, ps);
      ASSERT_NE(enc->current.variants[1], nullptr);
      ASSERT_NE(enc->current.variants[1]->key.spirv.uavMask, 0u);
   }
   // A pixel shader that draws the sampled texel times cb0[0] and stores
   // `value` at byte 0 of UAV 1 (a raw buffer).
   VKRShader *MakeStoringPS(uint32_t value)
   {
      const std::string v = std::to_string(value);
      return Make(1,
                  "FRAG DCL IN[1], GENERIC[0], PERSPECTIVE DCL CB[0][0..0] DCL RES[0], TYPED, 2D, "
                  "FLOAT DCL SAMP[0] DCL UAV[1], RAW DCL TEMP[0] DCL OUT[0], GENERIC[0] "
                  "IMM INT32 {0, 0, 0, 0} IMM INT32 {" + v + ", " + v + ", " + v + ", " + v + "} "
                  "0: SAMPLE TEMP[0], IN[1], RES[0], SAMP[0] 1: MUL OUT[0], TEMP[0], CB[0][0] "
                  "2: STORE_RAW UAV[1].x, IMM[0].xxxx, IMM[1].xxxx 3: END",
                  2);
   }
   void SetUp() override
   {
      ShaderDeviceTest::SetUp();
      if (!VKR_CommandEncoder_UsesDynamicRendering(enc)) {
         GTEST_SKIP() << "the test pipelines are made for dynamic rendering";
      }
      target = Surface(SVGA3D_R8G8B8A8_UNORM, QEL3D_SURFACE_DIM_TEXTURE2D, kSize, kSize,
                       QEL3D_SURFACE_BIND_RENDER_TARGET);
      rtView = View(target, VKR_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_2D);
      VKR_CommandEncoder_SetFramebuffer(enc, 1, &rtView, nullptr);
      const QELDXInputElement e[2] = {{0, 0, SVGA3D_R32G32_FLOAT, 0, 0, 0},
                                      {0, 8, SVGA3D_R32G32_FLOAT, 0, 0, 1}};
      VKRInputLayout layout{e, 2, false};
      VKR_CommandEncoder_SetVertexLayout(enc, &layout);
      VKR_CommandEncoder_SetPrimitiveTopology(enc, 1, false);
      VKRRasterizerDesc rs{3, 1, 1, false, true, 0, 0, 1.0f, false, 0, 0, 0, 0};
      VKR_CommandEncoder_SetRasterizationState(enc, &rs, false, false);
      VKR_CommandEncoder_SetSampleState(enc, false, 0xFFFFFFFFu, 0);
      VKRViewportDesc vp{0, 0, float(kSize), float(kSize), 0, 1};
      VKR_CommandEncoder_SetViewports(enc, 1, &vp, true);
      VKR_CommandEncoder_SetScissor(enc, 0, 0, 0, kSize, kSize);
      // One triangle over the target; u = (x + 1) / 2, v = (1 - y) / 2.
      const float tri[12] = {-1, -1, 0, 1, 3, -1, 2, 1, -1, 3, 0, -1};
      VKR_CommandEncoder_SetInternalVertexData(enc, tri, sizeof tri, 16);
      Shim3DSamplerDesc sd{};
      sd.addressU = sd.addressV = sd.addressW = 3;  // clamp
      sd.magFilter = sd.minFilter = sd.mipFilter = 1;  // point
      sd.maxAnisotropy = 1;
      sampler = VKR_Sampler_Create(dev, &sd);
   }
   void TearDown() override
   {
      if (VKRenderer.device != nullptr && target != nullptr) {
         for (uint32_t s = 0; s < VKR_NUM_GRAPHICS_STAGES; s++) {
            VKR_CommandEncoder_BindStageVariant(enc, s, nullptr);
         }
         VKR_CommandEncoder_BindComputeVariant(enc, nullptr);
         VKR_CommandEncoder_SetFramebuffer(enc, 0, nullptr, nullptr);
         for (uint32_t s = 0; s < VKR_NUM_STAGES; s++) {
            VKR_CommandEncoder_SetShaderResources(enc, s, 0, nullptr, 0, nullptr);
            memset(enc->current.shaderResources[s], 0, sizeof enc->current.shaderResources[s]);
            memset(enc->current.resolvedResources[s], 0, sizeof enc->current.resolvedResources[s]);
            memset(enc->current.constantBuffers[s], 0, sizeof enc->current.constantBuffers[s]);
         }
         memset(enc->current.uavs, 0, sizeof enc->current.uavs);
         VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
         for (VKRResourceView *v : views) {
            VKR_ResourceView_Destroy(dev, v);
         }
         for (VKRSurface *s : surfaces) {
            VKR_Surface_Destroy(dev, s);
         }
         if (sampler != nullptr) {
            VKR_Sampler_Release(dev, sampler);
         }
      }
      ShaderDeviceTest::TearDown();
   }
   VKRSurface *Surface(uint32_t format, uint32_t dim, uint32_t w, uint32_t h, uint16_t bind,
                       uint32_t depth = 1)
   {
      VKRSurfaceDesc d{};
      d.sid = 20 + static_cast<uint32_t>(surfaces.size());
      d.format = format;
      d.dimension = dim;
      d.bindFlags = bind;
      d.mipLevels = d.sampleCount = d.arraySize = 1;
      d.depth = depth;
      d.width = w;
      d.height = h;
      VKRSurface *s = VKR_Surface_Create(dev, &d, nullptr);
      EXPECT_NE(s, nullptr);
      surfaces.push_back(s);
      return s;
   }
   VKRSurface *Buffer(uint32_t bytes, uint16_t bind)
   {
      return Surface(SVGA3D_BUFFER, QEL3D_SURFACE_DIM_BUFFER, bytes, 1, bind);
   }
   VKRResourceView *View(VKRSurface *s, uint32_t kind, uint32_t format, uint32_t dim,
                         uint32_t elements = 0)
   {
      Shim3DViewDesc d{};
      d.kind = kind;
      d.format = format;
      d.dimension = dim;
      d.mipCount = d.layerCount = 1;
      d.elementCount = elements;
      VKRResourceView *v = VKR_ResourceView_Create(dev, s, &d, false);
      views.push_back(v);
      return v;
   }
   void Upload(VKRSurface *s, const void *data, uint32_t bytes, uint32_t w = 0, uint32_t h = 0)
   {
      VKRStagingAllocation a{};
      VKR_CommandEncoder_AllocStaging(enc, 16, bytes, &a);
      memcpy(a.cpu, data, bytes);
      if (w == 0) {
         VKR_CommandEncoder_UploadBuffer(enc, &a, s, 0, bytes);
      } else {
         VKRImageRegion r{};
         r.box = {0, 0, 0, w, h, 1};
         VKR_CommandEncoder_UploadImage(enc, &a, s, r);
      }
   }
   std::vector<uint8_t> ReadBack(VKRSurface *s, uint32_t bytes, bool image)
   {
      VKRStagingAllocation a{};
      VKR_CommandEncoder_AllocStaging(enc, 16, bytes, &a);
      if (image) {
         VKRImageRegion r{};
         r.box = {0, 0, 0, kSize, kSize, 1};
         VKR_CommandEncoder_ReadbackImage(enc, &a, s, r);
      } else {
         VKR_CommandEncoder_ReadbackBuffer(enc, &a, s, 0, bytes);
      }
      std::vector<uint8_t> out(a.cpu, a.cpu + bytes);
      VKR_CommandEncoder_ReleaseStaging(enc, &a);
      return out;
   }
   // The 2x2 texture and a constant buffer holding `colour`, bound to the
   // pixel stage with the point sampler.
   void BindTextureAndColour(const float colour[4])
   {
      texture = Surface(SVGA3D_R8G8B8A8_UNORM, QEL3D_SURFACE_DIM_TEXTURE2D, 2, 2,
                        QEL3D_SURFACE_BIND_SHADER_RESOURCE);
      Upload(texture, kTexels, sizeof kTexels, 2, 2);
      srv = View(texture, VKR_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_2D);
      ASSERT_TRUE(VKR_ResourceView_HasObject(srv));
      cb = Buffer(256, QEL3D_SURFACE_BIND_CONSTANT_BUFFER);
      Upload(cb, colour, 16);
      BindCB(1, 0, cb, 0, 16);
      VKR_CommandEncoder_SetShaderResources(enc, 1, 1, &srv, 1, &sampler);
   }
   void BindCB(uint32_t stage, uint32_t slot, VKRSurface *s, uint32_t offset, uint32_t size)
   {
      enc->current.constantBuffers[stage][slot] = {s, offset, size};
      enc->current.descSetDirty |= static_cast<uint8_t>(1u << stage);
   }
   void Shaders()
   {
      vs = Make(0, kTexVS, 1);
      ps = Make(1, kTexPS, 2);
      ASSERT_TRUE(vs != nullptr && ps != nullptr);
      VKRShaderStateInputs in{};
      in.topology = 1;
      in.fillMode = 3;
      VKR_CommandEncoder_SetShaders(enc, &in, vs, nullptr, nullptr, nullptr, ps);
      ASSERT_NE(enc->current.variants[1], nullptr);
      ASSERT_NE(enc->current.variants[1]->module, VK_NULL_HANDLE);
   }
   void Clear(float r, float g, float b, float a)
   {
      const float c[4] = {r, g, b, a};
      uint32_t bits[4];
      memcpy(bits, c, sizeof bits);
      VKR_CommandEncoder_ClearAttachments(enc, VKR_CLEAR_COLOR, bits, 0, 0, nullptr, 0.0f);
   }
   // The texel pixel (x, y) samples with point filtering.
   static const uint8_t *TexelAt(uint32_t x, uint32_t y)
   {
      return kTexels[(y * 2 / kSize) * 2 + x * 2 / kSize];
   }
   void ExpectPixels(const std::vector<uint8_t> &got, const float colour[4],
                     const std::string &what)
   {
      for (uint32_t y = 0; y < kSize; y++) {
         for (uint32_t x = 0; x < kSize; x++) {
            const uint8_t *t = TexelAt(x, y);
            for (uint32_t c = 0; c < 4; c++) {
               const uint8_t want = Unorm(t[c] / 255.0f * colour[c]);
               EXPECT_NEAR(got[(y * kSize + x) * 4 + c], want, 1)
                  << what << ": pixel " << x << "," << y << " channel " << c;
            }
         }
      }
   }
   std::vector<VKRSurface *> surfaces;
   std::vector<VKRResourceView *> views;
   VKRSurface *target = nullptr, *texture = nullptr, *cb = nullptr;
   VKRResourceView *rtView = nullptr, *srv = nullptr;
   VKRSampler *sampler = nullptr;
   VKRShader *vs = nullptr, *ps = nullptr;
};

// A pixel shader reading a constant buffer, a texture and a sampler draws
// the texture times the colour; the same state again reuses the set (no
// write, no allocation, no bind); a new colour buffer writes the set once.
TEST_F(VkrResourceDraw, ATexturedPairReadsItsConstantBufferTextureAndSampler)
{
   const float colour[4] = {1.0f, 0.5f, 0.25f, 1.0f};
   BindTextureAndColour(colour);
   Shaders();
   Clear(0, 0, 0, 0);
   VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
   ASSERT_EQ(enc->counts.draws, 1u);
   ExpectPixels(ReadBack(target, kSize * kSize * 4, true), colour, "first draw");

   // Nothing changed: the set is reused.
   Clear(0, 0, 0, 0);
   VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
   ClearCalls();
   gUpdates = 0;
   {
      VKRTestProcPatch patch(&VK.UpdateDescriptorSets, CountUpdates);
      gUpdate = reinterpret_cast<PFN_vkUpdateDescriptorSets>(patch.Original());
      const uint32_t allocated = VKR_Descriptor_State(enc->descriptors).numAllocatedSets;
      VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
      EXPECT_EQ(gUpdates, 0u);
      EXPECT_EQ(VKR_Descriptor_State(enc->descriptors).numAllocatedSets, allocated);
      for (const std::string &c : Calls()) {
         EXPECT_NE(c, "vkCmdBindDescriptorSets");
      }
      // Another colour buffer: that stage's set is written again, once.
      const float other[4] = {0.0f, 1.0f, 1.0f, 0.5f};
      VKRSurface *cb2 = Buffer(256, QEL3D_SURFACE_BIND_CONSTANT_BUFFER);
      Upload(cb2, other, 16);
      BindCB(1, 0, cb2, 0, 16);
      VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
      EXPECT_EQ(gUpdates, 1u);
      ExpectPixels(ReadBack(target, kSize * kSize * 4, true), other, "new colour");
   }
}

// What binding a stage's views and samplers reports, on a stage without a
// variant (no key to keep): a call that moves a view or sampler, or clears
// one left from before, marks the stage's set and asks for new keys; one
// that moves nothing does neither.
TEST_F(VkrResourceDraw, BindingViewsAndSamplersReportsWhatMoved)
{
   const float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
   BindTextureAndColour(colour);
   constexpr uint32_t kStage = 3; // no variant bound
   struct Row {
      const char *what;
      uint32_t views, samplers;
      bool moved;
   } const rows[] = {
      {"a view and a sampler", 1, 1, true},
      {"the same again", 1, 1, false},
      {"the sampler cleared", 1, 0, true},
      {"the same again", 1, 0, false},
      {"the sampler back", 1, 1, true},
      {"neither view nor sampler", 0, 0, true},
      {"neither again", 0, 0, false},
   };
   VKREncoderState *st = &enc->current;
   for (const Row &r : rows) {
      st->descSetDirty = 0;
      EXPECT_EQ(VKR_CommandEncoder_SetShaderResources(enc, kStage, r.views, &srv, r.samplers,
                                                      &sampler),
                r.moved)
         << r.what;
      EXPECT_EQ((st->descSetDirty >> kStage) & 1, r.moved ? 1 : 0) << r.what;
      EXPECT_EQ(st->numSamplers[kStage], r.samplers) << r.what;
      EXPECT_EQ(st->samplers[kStage][0], r.samplers != 0 ? sampler : nullptr) << r.what;
   }
}

// The set a draw writes for a stage with constant buffers, textures and
// samplers is what VKR_Descriptor_LoadSet writes from contents the test
// builds from what it bound: the same writes, bindings, types, counts and
// descriptors, with each slot bound, empty or refused.
TEST_F(VkrResourceDraw, TheDrawWritesTheSetLoadSetWritesFromWhatWasBound)
{
   struct Case {
      const char *name;
      bool buffer, view, withSampler;
      uint32_t offset;  // of the constant buffer, in units of the device's alignment
   } cases[] = {
      {"everything bound", true, true, true, 0},
      {"no constant buffer", false, true, true, 0},
      {"no view", true, false, true, 0},
      {"no sampler", true, true, false, 0},
      {"constant buffer at an offset", true, true, true, 1},
      {"constant buffer offset past the end", true, true, true, 4},
   };
   const float colour[4] = {1, 1, 1, 1};
   BindTextureAndColour(colour);
   Shaders();
   const uint32_t align =
      std::max<uint32_t>(uint32_t(dev->props.limits.minUniformBufferOffsetAlignment), 16);
   VKRSurface *big = Buffer(2 * align, QEL3D_SURFACE_BIND_CONSTANT_BUFFER);
   const VKRShaderVariant *v = enc->current.variants[1];
   ASSERT_EQ(v->uniformBufferMask, 1u);
   ASSERT_EQ(ps->fig.resourceCount, 1u);
   ASSERT_EQ(ps->scan.resourceDims[0], TARGI_DIM_2D);
   ASSERT_EQ(ps->scan.samplers, 1u);
   ASSERT_EQ(ps->scan.comparisonSamplers, 0u);
   LogCapture log;  // (the refused offset is logged)
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      VKRResourceView *view = c.view ? srv : nullptr;
      VKRSampler *s = c.withSampler ? sampler : nullptr;
      VKR_CommandEncoder_SetShaderResources(enc, 1, 1, &view, 1, &s);
      BindCB(1, 0, c.buffer ? big : nullptr, c.offset * align, 16);
      gWritten.clear();
      {
         VKRTestProcPatch patch(&VK.UpdateDescriptorSets, RecordUpdates);
         gUpdate = reinterpret_cast<PFN_vkUpdateDescriptorSets>(patch.Original());
         VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
      }
      const std::vector<WrittenSet> drawn = gWritten;
      ASSERT_EQ(drawn.size(), 3u);  // the buffer, the texture and the sampler

      // The contents as the test bound them: the buffer's range is the 16
      // bound bytes; an offset past the buffer leaves the slot empty.
      const bool readable = c.buffer && c.offset * align < 2 * align;
      VKRSurface *cbSurfaces[16] = {readable ? big : nullptr};
      uint32_t cbOffsets[16] = {readable ? c.offset * align : 0};
      uint32_t cbSizes[16] = {readable ? 16u : 0u};
      VKRDescriptorSetContents sc{};
      sc.cbMask = 1;
      sc.cbDynamic = v->key.dynamicUniformBuffers != 0;
      sc.cbSurfaces = cbSurfaces;
      sc.cbOffsets = cbOffsets;
      sc.cbSizes = cbSizes;
      sc.srImageBinding = v->layout.firstTextureBinding;
      sc.srTexelBinding = v->layout.firstTexelBufferBinding;
      sc.srCount = 1;
      const uint8_t dims[1] = {TARGI_DIM_2D};
      sc.srDims = dims;
      // (The view and sampler as the draw resolved them: the bound ones.)
      VKRResourceView *views[1] = {enc->current.resolvedResources[1][0]};
      if (c.view) {
         EXPECT_EQ(views[0], srv);
      }
      sc.srViews = views;
      sc.ycbcr = VKR_YCBCR_NONE;
      sc.samplerBinding = v->layout.firstSamplerBinding;
      sc.samplerMask = 1;
      VKRSampler *samplers[1] = {enc->current.samplers[1][0]};
      EXPECT_EQ(samplers[0], s);
      sc.samplers = samplers;
      VkDescriptorSet set = VK_NULL_HANDLE;
      VKR_CommandEncoder_GetCommandBuffer(enc);
      ASSERT_TRUE(VKR_Descriptor_GetSet(enc->descriptors, 0, enc->activeBuffer->sequence,
                                        v->layoutEntry.setLayout, &set));
      gWritten.clear();
      {
         VKRTestProcPatch patch(&VK.UpdateDescriptorSets, RecordUpdates);
         gUpdate = reinterpret_cast<PFN_vkUpdateDescriptorSets>(patch.Original());
         VKR_Descriptor_LoadSet(dev, set, sc);
      }
      EXPECT_TRUE(drawn == gWritten);
   }
}

// A pixel shader that also stores into a UAV, its variant made with the UAV
// bound: after draws with the slot left empty (the textures and the rest as
// the last draw left them), the UAV bound again is moved into storage use
// and stamped with the command buffer of the draw, and the store reaches it.
TEST_F(VkrResourceDraw, AUAVBoundAgainBetweenDrawsOfAPixelShaderIsPreparedForTheDraw)
{
   const float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
   BindTextureAndColour(colour);
   VKRSurface *out = Buffer(16, QEL3D_SURFACE_BIND_UAVIEW);
   const uint8_t zeros[16] = {};
   Upload(out, zeros, sizeof zeros);
   VKRResourceView *uav = View(out, VKR_VIEW_UA, SVGA3D_R32_TYPELESS, SHIM3D_DIM_BUFFER, 4);
   ASSERT_TRUE(VKR_ResourceView_HasObject(uav));
   ASSERT_NO_FATAL_FAILURE(BindStoringShaders(uav, 9));
   // The slot left empty: two draws settle the preparation.
   VKRResourceView *none = nullptr;
   VKR_CommandEncoder_SetUAVs(enc, 2, 1, &none);
   for (int i = 0; i < 2; i++) {
      VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
   }
   ASSERT_EQ(enc->counts.draws, 2u);
   VKR_CommandEncoder_SetUAVs(enc, 2, 1, &uav);
   VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
   ASSERT_EQ(enc->counts.draws, 3u);
   ASSERT_NE(enc->activeBuffer, nullptr);
   EXPECT_EQ(out->usageState, uint32_t(VKR_USAGE_STORAGE));
   EXPECT_EQ(out->lastUseSequence, enc->activeBuffer->sequence);
   const std::vector<uint8_t> got = ReadBack(out, 4, false);
   uint32_t value;
   memcpy(&value, got.data(), 4);
   EXPECT_EQ(value, 9u);
   VKR_CommandEncoder_SetUAVs(enc, 0, 0, nullptr);
}

// As above, with the shaders bound before it in turn (the storing shader
// replacing one without UAVs, or none): whichever variant the pixel stage
// held before, the encoder knows the stages with UAVs as the variants have
// them, and the storing one's UAV bound again after settled draws is moved
// into storage use for the draw, stamped and stored into.
TEST_F(VkrResourceDraw, AUAVBoundAgainAfterOtherPixelShadersIsPreparedForTheDraw)
{
   const float colour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
   BindTextureAndColour(colour);
   VKRSurface *out = Buffer(16, QEL3D_SURFACE_BIND_UAVIEW);
   VKRResourceView *uav = View(out, VKR_VIEW_UA, SVGA3D_R32_TYPELESS, SHIM3D_DIM_BUFFER, 4);
   ASSERT_TRUE(VKR_ResourceView_HasObject(uav));
   ASSERT_NO_FATAL_FAILURE(BindStoringShaders(uav, 7));
   VKRShader *plain = Make(1, kTexPS, 3);
   ASSERT_NE(plain, nullptr);
   VKRShaderStateInputs in{};
   in.topology = 1;
   in.fillMode = 3;
   struct Row {
      const char *what;
      std::vector<VKRShader *> before; // drawn in turn before the storing shader
   };
   const Row rows[] = {
      {"after a shader without UAVs", {plain}},
      {"after none", {nullptr}},
      {"after itself, none and one without UAVs", {ps, nullptr, plain}},
      {"after one without UAVs, itself and one without again", {plain, ps, plain}},
   };
   VKRResourceView *none = nullptr;
   for (const Row &r : rows) {
      for (VKRShader *b : r.before) {
         VKR_CommandEncoder_SetShaders(enc, &in, vs, nullptr, nullptr, nullptr, b);
         // The stages with UAVs as the bound variants have them (what a
         // draw with its sets alone marked asks instead of the variants).
         EXPECT_EQ(enc->current.uavStages, b == ps ? 0x2u : 0u) << r.what;
         VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
      }
      const uint8_t zeros[16] = {};
      Upload(out, zeros, sizeof zeros);
      VKR_CommandEncoder_SetShaders(enc, &in, vs, nullptr, nullptr, nullptr, ps);
      EXPECT_EQ(enc->current.uavStages, 0x2u) << r.what;
      // The slot left empty: two draws settle the preparation.
      VKR_CommandEncoder_SetUAVs(enc, 2, 1, &none);
      for (int i = 0; i < 2; i++) {
         VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
      }
      const uint64_t draws = enc->counts.draws;
      VKR_CommandEncoder_SetUAVs(enc, 2, 1, &uav);
      VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
      ASSERT_EQ(enc->counts.draws, draws + 1) << r.what;
      ASSERT_NE(enc->activeBuffer, nullptr);
      EXPECT_EQ(out->usageState, uint32_t(VKR_USAGE_STORAGE)) << r.what;
      EXPECT_EQ(out->lastUseSequence, enc->activeBuffer->sequence) << r.what;
      const std::vector<uint8_t> got = ReadBack(out, 4, false);
      uint32_t stored;
      memcpy(&stored, got.data(), 4);
      EXPECT_EQ(stored, 7u) << r.what;
   }
   VKR_CommandEncoder_SetUAVs(enc, 0, 0, nullptr);
}

// The 2x2 texture through a linear sampler (clamped at the edges): every
// pixel is the bilinear blend of the four texels at its coordinate, as a
// CPU reference computes it.
TEST_F(VkrResourceDraw, ALinearSamplerBlendsTheTexels)
{
   const float white[4] = {1, 1, 1, 1};
   BindTextureAndColour(white);
   Shim3DSamplerDesc sd{};
   sd.addressU = sd.addressV = sd.addressW = 3;  // clamp
   sd.magFilter = sd.minFilter = 2;              // linear
   sd.mipFilter = 1;
   sd.maxAnisotropy = 1;
   VKRSampler *linear = VKR_Sampler_Create(dev, &sd);
   ASSERT_NE(linear->sampler, VK_NULL_HANDLE);
   VKR_CommandEncoder_SetShaderResources(enc, 1, 1, &srv, 1, &linear);
   Shaders();
   Clear(0, 0, 0, 0);
   VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
   ASSERT_EQ(enc->counts.draws, 1u);
   const std::vector<uint8_t> got = ReadBack(target, kSize * kSize * 4, true);
   auto clampIndex = [](int i) { return i < 0 ? 0 : i > 1 ? 1 : i; };
   for (uint32_t y = 0; y < kSize; y++) {
      for (uint32_t x = 0; x < kSize; x++) {
         // Texel space: the pixel's centre at u = (x + 0.5) / 8 on 2 texels.
         const float s = (x + 0.5f) / kSize * 2 - 0.5f, t = (y + 0.5f) / kSize * 2 - 0.5f;
         const int i = static_cast<int>(std::floor(s)), j = static_cast<int>(std::floor(t));
         const float fs = s - std::floor(s), ft = t - std::floor(t);
         for (uint32_t c = 0; c < 4; c++) {
            auto texel = [&](int tx, int ty) {
               return kTexels[clampIndex(ty) * 2 + clampIndex(tx)][c] / 255.0f;
            };
            const float top = texel(i, j) * (1 - fs) + texel(i + 1, j) * fs;
            const float bottom = texel(i, j + 1) * (1 - fs) + texel(i + 1, j + 1) * fs;
            EXPECT_NEAR(got[(y * kSize + x) * 4 + c], Unorm(top * (1 - ft) + bottom * ft), 2)
               << "pixel " << x << "," << y << " channel " << c;
         }
      }
   }
   VKR_CommandEncoder_SetShaderResources(enc, 1, 0, nullptr, 0, nullptr);
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
   VKR_Sampler_Release(dev, linear);
}

// A guest sampler that compares (any comparison function, one past the
// table included) bound to a slot the pixel shader samples without a
// reference: the descriptor takes a sibling of the same state without
// comparison, so the draw samples the texels as the point sampler does
// (Vulkan forbids a comparing sampler there; lavapipe's shader compile
// crashed on it). The sibling is made once and kept with the sampler.
TEST_F(VkrResourceDraw, AComparisonSamplerOnAPlainSampleReadsTheTexels)
{
   const float colour[4] = {1.0f, 0.5f, 0.25f, 1.0f};
   BindTextureAndColour(colour);
   Shaders();
   const uint32_t funcs[] = {1, 2, 8, 9, 0xFFFFFFFFu};
   for (uint32_t func : funcs) {
      SCOPED_TRACE("comparison function " + std::to_string(func));
      Shim3DSamplerDesc sd{};
      sd.addressU = sd.addressV = sd.addressW = 3;  // clamp
      sd.magFilter = sd.minFilter = sd.mipFilter = 1;  // point
      sd.maxAnisotropy = 1;
      sd.compareEnable = 1;
      sd.compareFunc = func;
      VKRSampler *cmp = VKR_Sampler_Create(dev, &sd);
      ASSERT_NE(cmp->sampler, VK_NULL_HANDLE);
      const uint32_t before = dev->numSamplers;
      VKR_CommandEncoder_SetShaderResources(enc, 1, 1, &srv, 1, &cmp);
      Clear(0, 0, 0, 0);
      VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
      ExpectPixels(ReadBack(target, kSize * kSize * 4, true), colour, "first draw");
      EXPECT_NE(cmp->plain, VK_NULL_HANDLE);
      EXPECT_NE(cmp->plain, cmp->sampler);
      EXPECT_EQ(dev->numSamplers, before + 1);
      // Written again (another sampler in between), the set reuses the sibling.
      const VkSampler sibling = cmp->plain;
      VKR_CommandEncoder_SetShaderResources(enc, 1, 1, &srv, 1, &sampler);
      VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
      VKR_CommandEncoder_SetShaderResources(enc, 1, 1, &srv, 1, &cmp);
      Clear(0, 0, 0, 0);
      VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
      ExpectPixels(ReadBack(target, kSize * kSize * 4, true), colour, "again");
      EXPECT_EQ(cmp->plain, sibling);
      EXPECT_EQ(dev->numSamplers, before + 1);
      VKR_CommandEncoder_SetShaderResources(enc, 1, 1, &srv, 1, &sampler);
      VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
      VKR_Sampler_Release(dev, cmp);
      EXPECT_EQ(dev->numSamplers, before - 1);
   }
}

// A constant buffer at an offset: the shader reads from there (the dynamic
// offset when the stage's buffers are dynamic); an offset past the buffer
// reads zeros instead of faulting.
TEST_F(VkrResourceDraw, ConstantBufferOffsetsAreReadFromOrRefused)
{
   const float colour[4] = {1, 1, 1, 1};
   BindTextureAndColour(colour);
   const uint32_t align =
      std::max<uint32_t>(uint32_t(dev->props.limits.minUniformBufferOffsetAlignment), 16);
   VKRSurface *big = Buffer(4 * align, QEL3D_SURFACE_BIND_CONSTANT_BUFFER);
   std::vector<float> data(align, 0.0f);
   const float at[4] = {0.5f, 1.0f, 0.0f, 1.0f};
   memcpy(&data[2 * align / 4], at, sizeof at);
   Upload(big, data.data(), 4 * align);
   BindCB(1, 0, big, 2 * align, 16);
   Shaders();
   Clear(0, 0, 0, 0);
   VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
   ExpectPixels(ReadBack(target, kSize * kSize * 4, true), at, "offset 2 * alignment");

   LogCapture log;
   enc->current.constantBuffers[1][0].offset = 8 * align;  // past the end
   enc->current.dynOffsetDirty |= 0x2;
   Clear(0, 0, 0, 0);
   VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
   const float zero[4] = {0, 0, 0, 0};
   ExpectPixels(ReadBack(target, kSize * kSize * 4, true), zero, "offset past the end");
   EXPECT_TRUE(log.Contains("constant buffer offset"));

   // Inside the buffer but off the device's alignment: refused alike.
   const uint32_t deviceAlign = uint32_t(dev->props.limits.minUniformBufferOffsetAlignment);
   if (deviceAlign > 1) {
      Log_RestartThrottles();
      LogCapture offAlignment;
      enc->current.constantBuffers[1][0].offset = 2 * align + deviceAlign / 2;
      enc->current.dynOffsetDirty |= 0x2;
      Clear(0, 0, 0, 0);
      VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
      ExpectPixels(ReadBack(target, kSize * kSize * 4, true), zero, "offset off the alignment");
      EXPECT_TRUE(offAlignment.Contains("constant buffer offset"));
   }
}

// A texture the pixel shader declares but cannot read as bound (none, a
// view of another dimension, a view without Vulkan object) is read through
// the null descriptor or, without it, the dummy view: the draw proceeds and
// the texel reads zero; the problem is logged.
TEST_F(VkrResourceDraw, TexturesThatCannotBeReadAsBoundReadZero)
{
   const bool hasNull = dev->ext.robustness2 && dev->robustness2Features.nullDescriptor;
   struct Case {
      const char *name;
      int bound; // 0 none, 1 a 3D view, 2 a view without object
      const char *line;
   } cases[] = {
      {"no view", 0, "missing texture resource[0]"},
      {"3D view for a 2D declaration", 1, "mismatch TARGI texture type 2 vs.  resource surface dimension 3"},
      {"view without object", 2, "missing texture resource[0]"},
   };
   const float colour[4] = {1, 1, 1, 1};
   BindTextureAndColour(colour);
   Shaders();
   VKRSurface *volume = Surface(SVGA3D_R8G8B8A8_UNORM, QEL3D_SURFACE_DIM_TEXTURE3D, 2, 2,
                                QEL3D_SURFACE_BIND_SHADER_RESOURCE, 2);
   VKRResourceView *view3d = View(volume, VKR_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_3D);
   // A mip past the texture's one: made without object.
   Shim3DViewDesc bad{};
   bad.kind = VKR_VIEW_SR;
   bad.format = SVGA3D_R8G8B8A8_UNORM;
   bad.dimension = SHIM3D_DIM_2D;
   bad.firstMip = 3;
   bad.mipCount = bad.layerCount = 1;
   VKRResourceView *noObject = VKR_ResourceView_Create(dev, texture, &bad, false);
   views.push_back(noObject);
   ASSERT_FALSE(VKR_ResourceView_HasObject(noObject));
   for (bool useNull : {true, false}) {
      if (useNull && !hasNull) {
         continue;
      }
      dev->robustness2Features.nullDescriptor = useNull;
      for (const Case &c : cases) {
         LogCapture log;
         VKRResourceView *v = c.bound == 0 ? nullptr : c.bound == 1 ? view3d : noObject;
         VKR_CommandEncoder_SetShaderResources(enc, 1, 1, &v, 1, &sampler);
         Clear(0.5f, 0.5f, 0.5f, 0.5f);
         const uint32_t before = enc->counts.draws;
         VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
         EXPECT_EQ(enc->counts.draws, before + 1) << c.name;
         const std::vector<uint8_t> got = ReadBack(target, kSize * kSize * 4, true);
         // The null descriptor reads (0, 0, 0, 0); the dummy R32_FLOAT view
         // (0, 0, 0, 1).
         const uint8_t alpha = useNull ? 0 : 255;
         for (uint32_t p = 0; p < kSize * kSize; p++) {
            const uint8_t want[4] = {0, 0, 0, alpha};
            for (uint32_t ch = 0; ch < 4; ch++) {
               ASSERT_EQ(got[p * 4 + ch], want[ch])
                  << c.name << (useNull ? " (null descriptor)" : " (dummy view)") << " pixel "
                  << p << " channel " << ch;
            }
         }
         if (enc->current.resolvedResources[1][0] != nullptr) {
            EXPECT_EQ(enc->current.resolvedResources[1][0], VKRDevice_GetNullView(dev, TARGI_DIM_2D));
         }
         EXPECT_EQ(enc->current.resolvedResources[1][0] == nullptr, useNull) << c.name;
         // The throttle lets the first ten lines of a kind through.
         EXPECT_TRUE(log.Contains(std::string("PS shader 2 ") + c.line)) << c.name;
      }
   }
   dev->robustness2Features.nullDescriptor = hasNull;
}

// Every declared resource dimension with nothing bound: the draw reads the
// null descriptor or the dummy view of that dimension, under validation,
// and gets zero colour.
TEST_F(VkrResourceDraw, EveryDeclaredDimensionReadsZeroWithoutAView)
{
   struct Case {
      const char *decl;
      const char *read;  // into TEMP[0]
      bool sampled;      // through the sampler (the dummy's alpha is 1)
   } cases[] = {
      {"TYPED, 1D, FLOAT", "SAMPLE TEMP[0], IN[1], RES[0], SAMP[0]", true},
      {"TYPED, 2D, FLOAT", "SAMPLE TEMP[0], IN[1], RES[0], SAMP[0]", true},
      {"TYPED, 3D, FLOAT", "SAMPLE TEMP[0], IN[1], RES[0], SAMP[0]", true},
      {"TYPED, CUBE, FLOAT", "SAMPLE TEMP[0], IN[1], RES[0], SAMP[0]", true},
      {"TYPED, 1DARRAY, FLOAT", "SAMPLE TEMP[0], IN[1], RES[0], SAMP[0]", true},
      {"TYPED, 2DARRAY, FLOAT", "SAMPLE TEMP[0], IN[1], RES[0], SAMP[0]", true},
      {"TYPED, CUBEARRAY, FLOAT", "SAMPLE TEMP[0], IN[1], RES[0], SAMP[0]", true},
      {"TYPED, BUFFER, FLOAT", "LOAD TEMP[0], IMM[0], RES[0]", false},
      {"TYPED, 2DMS, FLOAT", "LOAD_MS TEMP[0], IMM[0], RES[0], IMM[0].xxxx", false},
      {"TYPED, 2DMSARRAY, FLOAT", "LOAD_MS TEMP[0], IMM[0], RES[0], IMM[0].xxxx", false},
      {"RAW", "LD_RAW TEMP[0], IMM[0].xxxx, RES[0]", false},
      {"STRUCTURED, 16", "LD_STRUCTURED TEMP[0], IMM[0].xxxx, IMM[0].xxxx, RES[0]", false},
   };
   const bool hasNull = dev->ext.robustness2 && dev->robustness2Features.nullDescriptor;
   vs = Make(0, kTexVS, 1);
   ASSERT_NE(vs, nullptr);
   uint32_t id = 10;
   for (bool useNull : {true, false}) {
      if (useNull && !hasNull) {
         continue;
      }
      dev->robustness2Features.nullDescriptor = useNull;
      for (const Case &c : cases) {
         const std::string text =
            std::string("FRAG DCL IN[1], GENERIC[0], PERSPECTIVE DCL RES[0], ") + c.decl +
            " DCL SAMP[0] DCL TEMP[0] DCL OUT[0], GENERIC[0] IMM INT32 {0, 0, 0, 0} 0: " + c.read +
            " 1: MOV OUT[0], TEMP[0] 2: END";
         const std::string what = std::string(c.decl) + (useNull ? " (null)" : " (dummy)");
         VKRShader *p = Make(1, text, id++);
         ASSERT_NE(p, nullptr) << what;
         VKR_CommandEncoder_SetShaderResources(enc, 1, 0, nullptr, 1, &sampler);
         VKRShaderStateInputs in{};
         in.topology = 1;
         in.fillMode = 3;
         VKR_CommandEncoder_SetShaders(enc, &in, vs, nullptr, nullptr, nullptr, p);
         ASSERT_NE(enc->current.variants[1]->module, VK_NULL_HANDLE) << what;
         Clear(0.5f, 0.5f, 0.5f, 0.5f);
         const uint32_t before = enc->counts.draws;
         VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
         ASSERT_EQ(enc->counts.draws, before + 1) << what;
         const std::vector<uint8_t> got = ReadBack(target, kSize * kSize * 4, true);
         for (uint32_t px = 0; px < kSize * kSize; px++) {
            for (uint32_t ch = 0; ch < 3; ch++) {
               ASSERT_EQ(got[px * 4 + ch], 0) << what << " pixel " << px << " channel " << ch;
            }
            const uint8_t alpha = got[px * 4 + 3];
            ASSERT_TRUE(alpha == 0 || (c.sampled && !useNull && alpha == 255))
               << what << " alpha " << int(alpha);
         }
      }
   }
   dev->robustness2Features.nullDescriptor = hasNull;
}

// A texture that is also colour target 0 is read in the shared state: the
// target renders in GENERAL (the framebuffer is set up again), the draw
// reads what was there before it. Unbound from the stage, the target goes
// back to plain rendering.
TEST_F(VkrResourceDraw, ATextureThatIsAlsoTheTargetIsReadInTheSharedState)
{
   const float colour[4] = {1, 1, 1, 1};
   BindTextureAndColour(colour);
   Shaders();
   VKRSurface *both = Surface(SVGA3D_R8G8B8A8_UNORM, QEL3D_SURFACE_DIM_TEXTURE2D, kSize, kSize,
                              QEL3D_SURFACE_BIND_RENDER_TARGET | QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   VKRResourceView *rt = View(both, VKR_VIEW_RT, SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_2D);
   VKRResourceView *sr = View(both, VKR_VIEW_SR, SVGA3D_R8G8B8A8_UNORM, SHIM3D_DIM_2D);
   VKR_CommandEncoder_SetFramebuffer(enc, 1, &rt, nullptr);
   Clear(0.0f, 1.0f, 0.0f, 1.0f);
   VKR_CommandEncoder_SetShaderResources(enc, 1, 1, &sr, 1, &sampler);
   VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
   EXPECT_EQ(enc->current.feedbackTargets, 0x1);
   EXPECT_EQ(both->usageState, uint32_t(VKR_USAGE_SHADER_READ_COLOR_ATTACHMENT));
   EXPECT_EQ(enc->counts.draws, 1u);
   // Each pixel read its own cleared texel (sampled at its centre's
   // texel through the point sampler) and wrote it back.
   const std::vector<uint8_t> got = ReadBack(both, kSize * kSize * 4, true);
   for (uint32_t p = 0; p < kSize * kSize; p++) {
      EXPECT_EQ(got[p * 4 + 0], 0) << p;
      EXPECT_EQ(got[p * 4 + 1], 255) << p;
      EXPECT_EQ(got[p * 4 + 3], 255) << p;
   }
   VKR_CommandEncoder_SetShaderResources(enc, 1, 1, &srv, 1, &sampler);
   VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
   EXPECT_EQ(enc->current.feedbackTargets, 0);
   ExpectPixels(ReadBack(both, kSize * kSize * 4, true), colour, "texture unbound from the target");
   VKR_CommandEncoder_SetFramebuffer(enc, 1, &rtView, nullptr);
}

// The depth surface read as a texture while it is the read-only
// depth-stencil attachment keeps its depth-stencil state: the shader reads
// the cleared depth.
TEST_F(VkrResourceDraw, TheDepthSurfaceReadAsATextureKeepsItsDepthState)
{
   const float colour[4] = {1, 1, 1, 1};
   BindTextureAndColour(colour);
   Shaders();
   VKRSurface *depth =
      Surface(SVGA3D_D32_FLOAT, QEL3D_SURFACE_DIM_TEXTURE2D, kSize, kSize,
              QEL3D_SURFACE_BIND_DEPTH_STENCIL | QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   VKRResourceView *writable = View(depth, VKR_VIEW_DS, SVGA3D_D32_FLOAT, SHIM3D_DIM_2D);
   Shim3DViewDesc d{};
   d.kind = VKR_VIEW_DS;
   d.format = SVGA3D_D32_FLOAT;
   d.dimension = SHIM3D_DIM_2D;
   d.mipCount = d.layerCount = 1;
   d.bufferFlags = 0x1;  // read-only depth
   VKRResourceView *readOnly = VKR_ResourceView_Create(dev, depth, &d, false);
   views.push_back(readOnly);
   VKRResourceView *sr = View(depth, VKR_VIEW_SR, SVGA3D_R32_FLOAT, SHIM3D_DIM_2D);
   ASSERT_TRUE(VKR_ResourceView_HasObject(writable));
   ASSERT_TRUE(VKR_ResourceView_HasObject(readOnly));
   ASSERT_TRUE(VKR_ResourceView_HasObject(sr));
   VKR_CommandEncoder_SetFramebuffer(enc, 1, &rtView, writable);
   uint32_t bits[4] = {};
   VKR_CommandEncoder_ClearAttachments(enc, VKR_CLEAR_DEPTH, bits, 0, 0, nullptr, 0.25f);
   VKR_CommandEncoder_SetFramebuffer(enc, 1, &rtView, readOnly);
   VKRDepthStencilDesc ds{};
   VKR_CommandEncoder_SetDepthStencilState(enc, &ds,
                                           VKR_DS_DEPTH_READ_ONLY | VKR_DS_STENCIL_READ_ONLY |
                                              VKR_DS_DEPTH_PRESENT);
   VKR_CommandEncoder_SetShaderResources(enc, 1, 1, &sr, 1, &sampler);
   Clear(0, 0, 0, 0);
   VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
   EXPECT_EQ(enc->counts.draws, 1u);
   EXPECT_EQ(depth->usageState, uint32_t(VKR_USAGE_DEPTH_STENCIL_READ));
   EXPECT_EQ(enc->current.feedbackTargets, 0);
   const std::vector<uint8_t> got = ReadBack(target, kSize * kSize * 4, true);
   for (uint32_t p = 0; p < kSize * kSize; p++) {
      EXPECT_NEAR(got[p * 4 + 0], 64, 1) << p;
      EXPECT_EQ(got[p * 4 + 1], 0) << p;
      EXPECT_EQ(got[p * 4 + 2], 0) << p;
   }
   VKR_CommandEncoder_SetFramebuffer(enc, 1, &rtView, nullptr);
}

// ------------------------------------------------------------ compute

constexpr const char *kAddCS =
   "COMP PROPERTY THREAD_GROUP_COUNT 8, 1, 1 DCL INPUT_THREAD_ID[0] DCL CB[0][0..0] "
   "DCL TEMP[0..1] DCL UAV[0], RAW IMM INT32 {2, 0, 0, 0} "
   "0: SHL TEMP[0].x, INPUT_THREAD_ID[0].xxxx, IMM[0].xxxx "
   "1: LD_RAW TEMP[1].x, TEMP[0].xxxx, UAV[0].xxxx "
   "2: UADD TEMP[1].x, TEMP[1].xxxx, CB[0][0].xxxx "
   "3: STORE_RAW UAV[0].x, TEMP[0].xxxx, TEMP[1].xxxx 4: END";

// A dispatch reads its UAV and constant buffer through the compute set and
// writes the UAV: element t holds 10 t, the constant 7, afterwards 10 t + 7;
// a second dispatch with nothing changed reuses the set and adds again.
TEST_F(VkrResourceDraw, ADispatchReadsAndWritesItsUAV)
{
   VKRSurface *buf = Buffer(32, QEL3D_SURFACE_BIND_UAVIEW | QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   uint32_t init[8];
   for (uint32_t t = 0; t < 8; t++) {
      init[t] = 10 * t;
   }
   Upload(buf, init, sizeof init);
   VKRSurface *constants = Buffer(256, QEL3D_SURFACE_BIND_CONSTANT_BUFFER);
   const uint32_t seven[4] = {7, 0, 0, 0};
   Upload(constants, seven, sizeof seven);
   VKRResourceView *uav = View(buf, VKR_VIEW_UA, SVGA3D_R32_TYPELESS, SHIM3D_DIM_BUFFER, 8);
   ASSERT_TRUE(VKR_ResourceView_HasObject(uav));
   VKR_CommandEncoder_SetUAVs(enc, 1, 0, &uav);
   BindCB(VKR_STAGE_COMPUTE, 0, constants, 0, 16);
   VKRShader *cs = Make(5, kAddCS, 5);
   ASSERT_NE(cs, nullptr);
   VKR_CommandEncoder_SetDispatchShader(enc, cs);
   ASSERT_NE(enc->current.computeVariant, nullptr);
   VKR_CommandEncoder_Dispatch(enc, 0, 1, 1, 1);
   EXPECT_EQ(enc->counts.dispatches, 1u);
   std::vector<uint8_t> got = ReadBack(buf, 32, false);
   for (uint32_t t = 0; t < 8; t++) {
      uint32_t v;
      memcpy(&v, &got[t * 4], 4);
      EXPECT_EQ(v, 10 * t + 7) << t;
   }
   gUpdates = 0;
   {
      VKRTestProcPatch patch(&VK.UpdateDescriptorSets, CountUpdates);
      gUpdate = reinterpret_cast<PFN_vkUpdateDescriptorSets>(patch.Original());
      VKR_CommandEncoder_Dispatch(enc, 0, 1, 1, 1);
      VKR_CommandEncoder_Dispatch(enc, 0, 1, 1, 1);
      // The readback ended the buffer: only the first dispatch of the new
      // buffer writes a set.
      EXPECT_EQ(gUpdates, 1u);
   }
   got = ReadBack(buf, 32, false);
   for (uint32_t t = 0; t < 8; t++) {
      uint32_t v;
      memcpy(&v, &got[t * 4], 4);
      EXPECT_EQ(v, 10 * t + 21) << t;
   }
}

// A dispatch whose variant pushes its extra constants (the slices of a
// volume UAV): the constants are pushed, and a UAV of depth slice 1 only
// takes the writes at z = 0 into slice 1.
TEST_F(VkrResourceDraw, ADispatchPushesItsConstantsForAVolumeUAV)
{
   VKRSurface *volume = Surface(SVGA3D_R32_UINT, QEL3D_SURFACE_DIM_TEXTURE3D, 4, 1,
                                QEL3D_SURFACE_BIND_UAVIEW | QEL3D_SURFACE_BIND_SHADER_RESOURCE, 2);
   const uint32_t zeros[8] = {};
   VKRStagingAllocation a{};
   VKR_CommandEncoder_AllocStaging(enc, 16, sizeof zeros, &a);
   memcpy(a.cpu, zeros, sizeof zeros);
   VKRImageRegion r{};
   r.box = {0, 0, 0, 4, 1, 2};
   VKR_CommandEncoder_UploadImage(enc, &a, volume, r);
   Shim3DViewDesc d{};
   d.kind = VKR_VIEW_UA;
   d.format = SVGA3D_R32_UINT;
   d.dimension = SHIM3D_DIM_3D;
   d.mipCount = 1;
   d.firstLayer = 1;
   d.layerCount = 1;
   VKRResourceView *uav = VKR_ResourceView_Create(dev, volume, &d, false);
   views.push_back(uav);
   ASSERT_TRUE(VKR_ResourceView_HasObject(uav));
   ASSERT_TRUE(uav->partial3D);
   VKR_CommandEncoder_SetUAVs(enc, 1, 0, &uav);
   VKRShader *cs = Make(5, "COMP PROPERTY THREAD_GROUP_COUNT 4, 1, 1 DCL INPUT_THREAD_ID[0] "
                           "DCL UAV[0], TYPED, 3D, UINT IMM INT32 {1, 0, 0, 0} "
                           "0: STORE_UAV_TYPED UAV[0], INPUT_THREAD_ID[0].xyzz, INPUT_THREAD_ID[0].xxxx "
                           "1: END", 6);
   ASSERT_NE(cs, nullptr);
   VKR_CommandEncoder_SetDispatchShader(enc, cs);
   VKRShaderVariant *v = enc->current.computeVariant;
   ASSERT_NE(v, nullptr);
   ASSERT_NE(v->key.pushConstantSize, 0u);
   VKR_CommandEncoder_UpdateShimConstants(enc, nullptr, VKR_STAGE_COMPUTE, VKR_NUM_STAGES);
   ClearCalls();
   VKR_CommandEncoder_Dispatch(enc, 0, 1, 1, 1);
   bool pushed = false;
   for (const std::string &c : Calls()) {
      pushed |= c == "vkCmdPushConstants";
   }
   EXPECT_TRUE(pushed);
   VKR_CommandEncoder_AllocStaging(enc, 16, sizeof zeros, &a);
   VKR_CommandEncoder_ReadbackImage(enc, &a, volume, r);
   uint32_t got[8];
   memcpy(got, a.cpu, sizeof got);
   VKR_CommandEncoder_ReleaseStaging(enc, &a);
   for (uint32_t x = 0; x < 4; x++) {
      EXPECT_EQ(got[x], 0u) << "slice 0, x " << x;
      EXPECT_EQ(got[4 + x], x) << "slice 1, x " << x;
   }
}

// An append UAV's hidden counter: a count set by the guest is written into
// the counter before the dispatch that allocates from it; the shader sees it
// and the count read back afterwards has moved on.
TEST_F(VkrResourceDraw, ASetStructureCountReachesTheDispatchThroughTheCounter)
{
   VKRSurfaceDesc b{};
   b.sid = 40;
   b.format = SVGA3D_BUFFER;
   b.dimension = QEL3D_SURFACE_DIM_BUFFER;
   b.bindFlags = QEL3D_SURFACE_BIND_UAVIEW;
   b.mipLevels = b.sampleCount = b.depth = b.arraySize = b.height = 1;
   b.width = 64;
   b.structureStride = 16;
   b.miscFlags = QEL3D_SURFACE_MISC_BUFFER_STRUCTURED;
   VKRSurface *buf = VKR_Surface_Create(dev, &b, nullptr);
   ASSERT_NE(buf, nullptr);
   surfaces.push_back(buf);
   Shim3DViewDesc d{};
   d.kind = VKR_VIEW_UA;
   d.format = SVGA3D_BUFFER;
   d.dimension = SHIM3D_DIM_BUFFER;
   d.mipCount = d.layerCount = 1;
   d.elementCount = 4;
   d.bufferFlags = 0x2;  // append
   d.uavWord = 1;        // the initial count
   VKRResourceView *uav = VKR_ResourceView_Create(dev, buf, &d, false);
   views.push_back(uav);
   ASSERT_NE(uav->counterBuffer, VK_NULL_HANDLE);
   VKR_ResourceView_SetStructureCount(uav, 9);
   VKR_CommandEncoder_SetUAVs(enc, 1, 0, &uav);
   VKRShader *cs = Make(5, "COMP PROPERTY THREAD_GROUP_COUNT 1, 1, 1 DCL TEMP[0] "
                           "DCL UAV[0], STRUCTURED, 16, OPC IMM INT32 {0, 0, 0, 0} "
                           "0: IMM_ATOMIC_ALLOC TEMP[0].x, UAV[0] "
                           "1: STORE_STRUCTURED UAV[0].x, IMM[0].xxxx, IMM[0].xxxx, TEMP[0].xxxx "
                           "2: END", 7);
   ASSERT_NE(cs, nullptr);
   VKR_CommandEncoder_SetDispatchShader(enc, cs);
   ASSERT_NE(enc->current.computeVariant, nullptr);
   ASSERT_EQ(enc->current.computeVariant->key.spirv.counterUavMask, 1u);
   VKR_CommandEncoder_Dispatch(enc, 0, 1, 1, 1);
   EXPECT_EQ(uav->pendingStructureCount, -1);
   const std::vector<uint8_t> got = ReadBack(buf, 4, false);
   uint32_t first;
   memcpy(&first, got.data(), 4);
   EXPECT_EQ(first, 9u);  // ALLOC returns the count before it
   uint32_t count = 0;
   VKR_ResourceView_ReadbackStructureCount(uav, &count);
   EXPECT_EQ(count, 10u);
}

// ------------------------------------------------------------ pool recovery

// The driver refuses the next `gRefusals` set allocations (lavapipe's pools
// never run out by themselves).
uint32_t gRefusals;
uint32_t gAllocations;
PFN_vkAllocateDescriptorSets gAllocate;
VkResult VKAPI_CALL RefuseAllocations(VkDevice d, const VkDescriptorSetAllocateInfo *ai,
                                      VkDescriptorSet *sets)
{
   gAllocations++;
   if (gRefusals != 0) {
      gRefusals--;
      return VK_ERROR_OUT_OF_POOL_MEMORY;
   }
   return gAllocate(d, ai, sets);
}

class VkrSmallPoolDraw : public VkrResourceDraw {
 protected:
   void ConfigureLayer() override
   {
      // A first pool of 1000 descriptors.
      QELConfig.qel_vk_defaultNumDescriptors = 500;
   }
};

// A set the pool cannot give: the draw synchronises once, forgets the sets,
// resets and enlarges the pool, allocates again and draws; later draws
// allocate from the new pool without another sync.
TEST_F(VkrSmallPoolDraw, AnExhaustedPoolSyncsOnceResetsEnlargesAndTheDrawProceeds)
{
   ASSERT_EQ(VKR_Descriptor_State(enc->descriptors).numDescriptors, 1000u);
   const float colour[4] = {1, 1, 1, 1};
   BindTextureAndColour(colour);
   Shaders();
   VKRSurface *cb2 = Buffer(256, QEL3D_SURFACE_BIND_CONSTANT_BUFFER);
   const float half[4] = {0.5f, 0.5f, 0.5f, 0.5f};
   Upload(cb2, half, 16);
   Clear(0, 0, 0, 0);
   VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
   LogCapture log;
   const uint32_t syncs = enc->syncCount[VKR_SYNC_Descriptors];
   gRefusals = 1;
   gAllocations = 0;
   {
      VKRTestProcPatch patch(&VK.AllocateDescriptorSets, RefuseAllocations);
      gAllocate = reinterpret_cast<PFN_vkAllocateDescriptorSets>(patch.Original());
      BindCB(1, 0, cb2, 0, 16);
      VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
      // Other buffers: new sets from the new pool.
      BindCB(1, 0, cb, 0, 16);
      VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
      BindCB(1, 0, cb2, 0, 16);
      VKR_CommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, false);
   }
   EXPECT_EQ(gRefusals, 0u);
   EXPECT_EQ(gAllocations, 4u);  // the refused one, its retry, two more
   EXPECT_EQ(enc->counts.draws, 4u);
   EXPECT_EQ(enc->syncCount[VKR_SYNC_Descriptors], syncs + 1);
   EXPECT_EQ(enc->counts.descriptorPoolResets, 1u);
   EXPECT_EQ(log.Count("Vulkan Renderer: Synchronizing to reset/resize descriptor pool"), 1u);
   EXPECT_EQ(VKR_Descriptor_State(enc->descriptors).numDescriptors, 2000u);
   ExpectPixels(ReadBack(target, kSize * kSize * 4, true), half, "after the recovery");
}

}  // namespace

namespace {

// The device made without VK_EXT_robustness2: no null descriptors.
class VkrDummyStorageDraw : public VkrResourceDraw {
 protected:
   void ConfigureLayer() override { setenv("CORVEL_VKTEST_HIDE_EXTENSION", "VK_EXT_robustness2", 1); }
};

// A UAV whose view has no Vulkan object, on a device without null
// descriptors, reads and writes a zero-filled dummy of its declared
// dimension and format: the dispatch runs under validation, the value it
// loads is 0 (written to the real UAV plus 5), and nothing it stores reaches
// a guest surface.
TEST_F(VkrDummyStorageDraw, UAVsWithoutObjectsUseDummiesOfTheirDimensionAndFormat)
{
   ASSERT_FALSE(dev->ext.robustness2) << "the layer did not hide the extension";
   VKRSurface *out = Buffer(16, QEL3D_SURFACE_BIND_UAVIEW);
   VKRResourceView *outView = View(out, VKR_VIEW_UA, SVGA3D_R32_TYPELESS, SHIM3D_DIM_BUFFER, 4);
   ASSERT_TRUE(VKR_ResourceView_HasObject(outView));
   constexpr uint16_t kUav = QEL3D_SURFACE_BIND_UAVIEW;
   struct Case {
      const char *decl;   // of UAV[1]
      const char *load;   // into TEMP[0].x
      const char *store;  // a 9 into UAV[1]
      uint32_t surfaceFormat, surfaceDim, depth;
      uint32_t viewFormat, viewDim;
   } cases[] = {
      // A 2D view of mip 2 of a one-mip image, a 2D view of a volume, and
      // buffer views past their buffers' ends.
      {"TYPED, 2D, UINT", "LD_UAV_TYPED TEMP[0], IMM[0], UAV[1]",
       "STORE_UAV_TYPED UAV[1], IMM[0], IMM[1]", SVGA3D_R32_UINT, QEL3D_SURFACE_DIM_TEXTURE2D, 1,
       SVGA3D_R32_UINT, SHIM3D_DIM_2D},
      {"TYPED, 2DARRAY, FLOAT", "LD_UAV_TYPED TEMP[0], IMM[0], UAV[1]",
       "STORE_UAV_TYPED UAV[1], IMM[0], IMM[2]", SVGA3D_R32_FLOAT, QEL3D_SURFACE_DIM_TEXTURE2D, 1,
       SVGA3D_R32_FLOAT, SHIM3D_DIM_2D},
      {"TYPED, 3D, UINT", "LD_UAV_TYPED TEMP[0], IMM[0], UAV[1]",
       "STORE_UAV_TYPED UAV[1], IMM[0], IMM[1]", SVGA3D_R32_UINT, QEL3D_SURFACE_DIM_TEXTURE3D, 2,
       SVGA3D_R32_UINT, SHIM3D_DIM_2D},
      {"TYPED, BUFFER, UINT", "LD_UAV_TYPED TEMP[0], IMM[0], UAV[1]",
       "STORE_UAV_TYPED UAV[1], IMM[0], IMM[1]", SVGA3D_BUFFER, QEL3D_SURFACE_DIM_BUFFER, 1,
       SVGA3D_R32_UINT, SHIM3D_DIM_BUFFER},
      {"RAW", "LD_RAW TEMP[0].x, IMM[0].xxxx, UAV[1].xxxx", "STORE_RAW UAV[1].x, IMM[0].xxxx, IMM[1].xxxx",
       SVGA3D_BUFFER, QEL3D_SURFACE_DIM_BUFFER, 1, SVGA3D_R32_TYPELESS, SHIM3D_DIM_BUFFER},
   };
   uint32_t id = 30;
   for (const Case &c : cases) {
      SCOPED_TRACE(c.decl);
      const bool buffer = c.surfaceDim == QEL3D_SURFACE_DIM_BUFFER;
      VKRSurface *s = buffer ? Buffer(16, kUav)
                             : Surface(c.surfaceFormat, c.surfaceDim, 4, 4, kUav, c.depth);
      const std::vector<uint8_t> sevens(buffer ? 16 : 4 * 4 * 4 * c.depth, 7);
      Upload(s, sevens.data(), static_cast<uint32_t>(sevens.size()), buffer ? 0 : 4, buffer ? 0 : 4);
      Shim3DViewDesc d{};
      d.kind = VKR_VIEW_UA;
      d.format = c.viewFormat;
      d.dimension = c.viewDim;
      d.mipCount = d.layerCount = 1;
      d.firstMip = buffer ? 0 : 2;
      d.firstElement = 2;
      d.elementCount = 8;  // past the 16 bytes
      VKRResourceView *bad = VKR_ResourceView_Create(dev, s, &d, false);
      views.push_back(bad);
      ASSERT_FALSE(VKR_ResourceView_HasObject(bad));
      VKRResourceView *bound[2] = {outView, bad};
      VKR_CommandEncoder_SetUAVs(enc, 2, 0, bound);
      const std::string text =
         std::string("COMP PROPERTY THREAD_GROUP_COUNT 1, 1, 1 DCL TEMP[0] DCL UAV[0], RAW "
                     "DCL UAV[1], ") + c.decl +
         " IMM INT32 {0, 0, 0, 0} IMM INT32 {9, 9, 9, 9} IMM FLT32 {9.0, 9.0, 9.0, 9.0} "
         "IMM INT32 {5, 0, 0, 0} 0: " + c.load + " 1: UADD TEMP[0].x, TEMP[0].xxxx, IMM[3].xxxx "
         "2: STORE_RAW UAV[0].x, IMM[0].xxxx, TEMP[0].xxxx 3: " + c.store + " 4: END";
      VKRShader *cs = Make(5, text, id++);
      ASSERT_NE(cs, nullptr);
      VKR_CommandEncoder_SetDispatchShader(enc, cs);
      ASSERT_NE(enc->current.computeVariant, nullptr);
      const uint32_t before = enc->counts.dispatches;
      VKR_CommandEncoder_Dispatch(enc, 0, 1, 1, 1);
      ASSERT_EQ(enc->counts.dispatches, before + 1);
      std::vector<uint8_t> got = ReadBack(out, 4, false);
      uint32_t value;
      memcpy(&value, got.data(), 4);
      EXPECT_EQ(value, 5u) << "the dummy read back non-zero";
      if (buffer) {
         EXPECT_EQ(ReadBack(s, 16, false), std::vector<uint8_t>(16, 7));
      }
      VKR_CommandEncoder_SetUAVs(enc, 0, 0, nullptr);
      VKR_CommandEncoder_SetDispatchShader(enc, nullptr);
   }
}

}  // namespace
