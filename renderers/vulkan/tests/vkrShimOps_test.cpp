// The host operations reached the way the device model reaches them: the
// render-ops call functions on the started renderer's table, through the
// real Shim3D, into the Vulkan host operations, on lavapipe under the
// validation layer. The recorded commands are read from the test layer's
// log; pixels are read back through the layer's surface maps (the renderer's
// map and unmap) and compared with the CPU image engine.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "hostops/shim/shim3d.h"
#include "lib/svga/sDraw.h"
#include "lib/svga/svga3dFormatTable.h"
#include "lib/svga/svga3dSurface.h"
#include "platform/qelbase/logCapture.h"
#include "public/qel3dContext.h"
#include "public/qelDXDesc.h"
#include "public/qelRenderOpsCall.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "public/qelRenderOpsUtil.h"
#include "renderers/vulkan/tests/vkrFixture.h"
#include "tools/vktestlayer/vkTestLayer.h"

namespace {

constexpr uint32_t kSide = 16;
constexpr uint32_t kARGB = SVGA3D_A8R8G8B8;

class VkrShimOps : public ::testing::Test {
 protected:
   void SetUp() override
   {
      setenv("VK_LAYER_PATH", VKR_TEST_LAYER_DIR ":/usr/share/vulkan/explicit_layer.d", 1);
      setenv("VK_INSTANCE_LAYERS", "VK_LAYER_CORVEL_test", 1);
      VKRTest_DefaultSettings();
      VKRTest_ClearDoubles();
      QELRenderOpsSeams_Reset();
      gQELRenderOpsSeams.glLockHeld = [] { return true; };
      gQELRenderOpsSeams.postActions = [](uint32_t) {};
      VKRTest_InstallRenderer();
      gQELRenderOpsState.opsSet = 1;
      QELRenderOpsCaps caps{};
      ASSERT_TRUE(VKR_RenderOps_Start(&caps));
      ASSERT_TRUE(Shim3D_IsStarted());
      QELRenderOps_CacheQELCaps();
      QEL3dDXContext_Init(&dx);
      memset(&dd, 0, sizeof dd);
   }
   void TearDown() override
   {
      for (uint32_t sid : surfaces) {
         QELRenderOps_DestroySurfaceInternal(&gQELRenderOpsState.active, sid);
      }
      if (cid >= 0) {
         QELRenderOps_DestroyContext(cid);
      }
      if (VKRenderer.device != nullptr) {
         VKR_RenderOps_Stop();
      }
      QELRenderOps_InstallOps(nullptr);
      gQELRenderOpsState.opsSet = 0;
      QELRenderOpsSeams_Reset();
      unsetenv("VK_INSTANCE_LAYERS");
      unsetenv("VK_LAYER_PATH");
   }

   uint32_t Define(uint16_t bindFlags, uint32_t format = kARGB)
   {
      uint32_t sid = QELRenderOps_DefineSurfaceInternal(&gQELRenderOpsState.active, bindFlags, 0,
                                                        QEL3D_SURFACE_DIM_TEXTURE2D, 0, QEL3D_SURFACE_TYPE_REPLAY,
                                                        format, 1, 1, 0, 0, uint64_t(kSide) | uint64_t(kSide) << 32,
                                                        1, 1, 0);
      surfaces.push_back(sid);
      return sid;
   }
   // The level through a map of the renderer; writes `bytes` first when given.
   std::vector<uint8_t> Level(uint32_t sid, const std::vector<uint8_t> *bytes = nullptr)
   {
      QELRenderOpsImage img = {sid, 0, 0};
      QELRenderOpsBox box = {0, 0, 0, kSide, kSide, 1};
      QELRenderOpsMapping m;
      QELRenderOps_MapSurfaceBox(&img, &box, bytes != nullptr ? QELRO_MAP_WRITE : QELRO_MAP_READ, &m);
      std::vector<uint8_t> out(kSide * kSide * 4);
      EXPECT_NE(m.data, nullptr);
      if (m.data != nullptr) {
         for (uint32_t y = 0; y < kSide; y++) {
            uint8_t *row = static_cast<uint8_t *>(m.data) + size_t(y) * m.rowPitch;
            if (bytes != nullptr) {
               memcpy(row, bytes->data() + y * kSide * 4, kSide * 4);
            }
            memcpy(out.data() + y * kSide * 4, row, kSide * 4);
         }
      }
      QELRenderOps_UnmapSurfaceBox(&m);
      return out;
   }
   static std::vector<uint8_t> Pattern(uint8_t seed)
   {
      std::vector<uint8_t> b(kSide * kSide * 4);
      for (size_t i = 0; i < b.size(); i++) {
         b[i] = uint8_t(seed + i * 5 + (i >> 6));
      }
      return b;
   }
   // The image with the rectangle, clipped, filled with the colour (a word of
   // the image's own format) by the CPU image engine.
   static std::vector<uint8_t> Filled(std::vector<uint8_t> image, uint32_t color, const QELRenderOpsRect &r)
   {
      const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupDesc(kARGB);
      SVGA3dBltImage img{kARGB, kSide, kSide, 1, kSide * 4, kSide * kSide * 4, image.data()};
      const uint64_t x1 = std::min<uint64_t>(uint64_t(r.x) + r.w, kSide);
      const uint64_t y1 = std::min<uint64_t>(uint64_t(r.y) + r.h, kSide);
      if (r.x < x1 && r.y < y1) {
         SDraw_FillRect(&img, r.x, r.y, 0, uint32_t(x1 - r.x), uint32_t(y1 - r.y), SDraw_GetRaw(&color, desc));
      }
      return image;
   }

   static void *Layer()
   {
      return dlopen(VKR_TEST_LAYER_DIR "/libVkLayer_corvel_test.so", RTLD_NOW | RTLD_NOLOAD);
   }
   static std::vector<std::string> Calls()
   {
      std::vector<std::string> out;
      void *layer = Layer();
      EXPECT_NE(layer, nullptr) << "the test layer is not loaded";
      if (layer == nullptr) {
         return out;
      }
      auto get = reinterpret_cast<VkTestLayer_GetCallLogFn>(dlsym(layer, "VkTestLayer_GetCallLog"));
      std::vector<const char *> names(get(nullptr, 0));
      names.resize(get(names.data(), uint32_t(names.size())));
      out.assign(names.begin(), names.end());
      dlclose(layer);
      return out;
   }
   static void ClearCalls()
   {
      if (void *layer = Layer()) {
         reinterpret_cast<VkTestLayer_ClearCallLogFn>(dlsym(layer, "VkTestLayer_ClearCallLog"))();
         dlclose(layer);
      }
   }
   static size_t Count(const std::vector<std::string> &calls, const char *name)
   {
      return size_t(std::count(calls.begin(), calls.end(), name));
   }
   void Flush() { VKR_CommandEncoder_Sync(VKRenderer.device->encoder, VKR_SYNC_QEL); }

   std::vector<uint32_t> surfaces;
   int32_t cid = -1;
   QEL3dDXContext dx;
   QEL3dDXContextDirty dd;
};

// BasicColorFill: a render target is filled on the GPU through its view, any
// other surface by the layer's software fill over the renderer's map of the
// clipped rectangle. Both leave every texel outside the rectangle as it was.
TEST_F(VkrShimOps, ColorFillsOfTargetsAndOtherSurfacesMatchTheCpuFill)
{
   struct Row {
      const char *what;
      uint16_t bindFlags;
      QELRenderOpsRect rect;
      bool gpu;  // a clear in a rendering, no map
   };
   const Row rows[] = {
      {"render target, inside", QEL3D_SURFACE_BIND_RENDER_TARGET, {2, 3, 5, 4}, true},
      {"render target, across the corner", QEL3D_SURFACE_BIND_RENDER_TARGET, {12, 10, 100, 100}, true},
      {"texture, inside", QEL3D_SURFACE_BIND_SHADER_RESOURCE, {2, 3, 5, 4}, false},
      {"texture, across the corner", QEL3D_SURFACE_BIND_SHADER_RESOURCE, {12, 10, 100, 100}, false},
      {"texture, its end wrapping in 32 bits", QEL3D_SURFACE_BIND_SHADER_RESOURCE, {0xFFFFFFF8u, 0, 16, 4}, false},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.what);
      const uint32_t sid = Define(r.bindFlags);
      const std::vector<uint8_t> before = Pattern(uint8_t(sid));
      Level(sid, &before);
      Flush();
      ClearCalls();
      QELRenderOpsImage img = {sid, 0, 0};
      const uint32_t color = 0x80FF4020u;
      QELRenderOpsCall_BasicColorFill(&img, color, &r.rect, 0, 0);
      Flush();
      const std::vector<std::string> calls = Calls();
      EXPECT_EQ(Count(calls, "vkCmdClearAttachments"), r.gpu ? 1u : 0u);
      EXPECT_EQ(Level(sid), Filled(before, color, r.rect));
   }
}

// DXClearRenderTargetView through the device's context record, its view
// table and the host's clear: the view's image holds the colour; an unknown
// view records nothing.
TEST_F(VkrShimOps, ClearRenderTargetViewClearsTheViewsImage)
{
   cid = QELRenderOps_DefineContext(true);
   ASSERT_GE(cid, 0);
   const uint32_t sid = Define(QEL3D_SURFACE_BIND_RENDER_TARGET | QEL3D_SURFACE_BIND_SHADER_RESOURCE);
   QELDXRTViewDesc desc{};
   desc.format = SVGA3D_B8G8R8A8_UNORM;
   desc.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
   desc.tex.arraySize = 1;
   const int32_t rtv = QELRenderOpsCall_DXDefineRenderTargetView(sid, &desc);
   ASSERT_GE(rtv, 0);
   const std::vector<uint8_t> before = Pattern(7);
   Level(sid, &before);
   Flush();
   ClearCalls();
   const float unknown[4] = {1, 1, 1, 1};
   QELRenderOpsCall_DXClearRenderTargetView(cid, &dx, &dd, rtv + 100, unknown);
   Flush();
   EXPECT_EQ(Count(Calls(), "vkCmdClearAttachments"), 0u) << "no such view";
   EXPECT_EQ(Level(sid), before);
   ClearCalls();
   const float rgba[4] = {0.0f, 1.0f, 0.5f, 1.0f};  // BGRA bytes 80 FF 00 FF (0.5 rounds up)
   QELRenderOpsCall_DXClearRenderTargetView(cid, &dx, &dd, rtv, rgba);
   Flush();
   EXPECT_EQ(Count(Calls(), "vkCmdClearAttachments") + Count(Calls(), "vkCmdClearColorImage"), 1u);
   const std::vector<uint8_t> after = Level(sid);
   for (uint32_t i = 0; i < kSide * kSide; i++) {
      const uint8_t expect[4] = {0x80, 0xFF, 0x00, 0xFF};
      ASSERT_EQ(memcmp(after.data() + i * 4, expect, 4), 0) << "texel " << i;
   }
   QELRenderOpsCall_DXDestroyRenderTargetView(rtv);
}

// DX draws that make no pipeline (no vertex shader, a topology outside the
// table) are skipped with a warning: nothing is bound or drawn.
TEST_F(VkrShimOps, DrawsThatMakeNoPipelineAreSkipped)
{
   cid = QELRenderOps_DefineContext(true);
   ASSERT_GE(cid, 0);
   struct Row {
      const char *what;
      uint32_t topology;
   };
   const Row rows[] = {
      {"a triangle list without vertex shader", 1},
      {"topology 0", 0},
      {"topology 43", 43},
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.what);
      Flush();
      ClearCalls();
      LogCapture log;
      dx.topology = r.topology;
      dd.flags |= QEL3D_DXDIRTY_TOPOLOGY;
      QELRenderOpsCall_DXDraw(cid, &dx, &dd, 3, 0);
      EXPECT_EQ(dd.flags, 0u) << "the call consumed the change record";
      Flush();
      const std::vector<std::string> calls = Calls();
      EXPECT_EQ(Count(calls, "vkCmdDraw"), 0u);
      EXPECT_EQ(Count(calls, "vkCmdBindPipeline"), 0u);
      const std::string line = "draw with topology " + std::to_string(r.topology) + " and shaders";
      EXPECT_EQ(log.Count(line), 1u) << "the skip is logged";
   }
}

}  // namespace
