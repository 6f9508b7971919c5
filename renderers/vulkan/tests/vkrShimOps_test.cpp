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
#include <bit>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

#include "hostops/shim/shim3d.h"
#include "lib/stateFFP/testsupport/sm4Encoder.h"
#include "lib/svga/sDraw.h"
#include "lib/svga/svga3dFormatTable.h"
#include "lib/svga/svga3dSurface.h"
#include "platform/qelbase/logCapture.h"
#include "public/qel3dContext.h"
#include "public/qelDXDesc.h"
#include "public/qelRenderOpsCall.h"
#include "public/qelRenderOpsFallback.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "public/qelRenderOpsUtil.h"
#include "public/spirvDebug.h"
#include "public/spirvShader.h"
#include "renderers/vulkan/tests/vkrFixture.h"
#include "renderers/vulkan/vkrShader.h"
#include "tools/testpeer/scenes/testPeerSceneStream.h"
#include "tools/testpeer/scenes/testPeerScenes.h"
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
      Configure();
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
   virtual void Configure() {}

   uint32_t Define(uint16_t bindFlags, uint32_t format = kARGB, uint32_t width = kSide,
                   uint32_t height = kSide, uint32_t dimension = QEL3D_SURFACE_DIM_TEXTURE2D)
   {
      uint32_t sid = QELRenderOps_DefineSurfaceInternal(
          &gQELRenderOpsState.active, bindFlags, 0, dimension, 0, QEL3D_SURFACE_TYPE_REPLAY, format,
          1, 1, 0, 0, uint64_t(width) | uint64_t(height) << 32, 1, 1, 0);
      surfaces.push_back(sid);
      return sid;
   }
   // Whole-level transfers as the device model makes them (rows packed).
   static QELRenderOpsTransfer Transfer(void *memory, size_t bytes, uint32_t width, uint32_t height,
                                        uint32_t format)
   {
      QELRenderOpsTransfer t{};
      t.box = {0, 0, 0, width, height, 1};
      t.memory = memory;
      t.sizeInBytes = uint32_t(bytes);
      t.rowPitch = uint32_t(bytes / height);
      t.slicePitch = uint32_t(bytes);
      t.format = format;
      return t;
   }
   static bool Upload(uint32_t sid, const std::vector<uint8_t> &bytes, uint32_t width,
                      uint32_t height, uint32_t format)
   {
      QELRenderOpsImage img = {sid, 0, 0};
      QELRenderOpsTransfer t =
          Transfer(const_cast<uint8_t *>(bytes.data()), bytes.size(), width, height, format);
      return QELRenderOps_UploadSysMemToSurface(bytes.data(), &img, 0, &t);
   }
   static std::vector<uint8_t> Download(uint32_t sid, uint32_t width, uint32_t height,
                                        uint32_t format, uint32_t bytesPerTexel = 4)
   {
      std::vector<uint8_t> out(size_t(width) * height * bytesPerTexel);
      QELRenderOpsImage img = {sid, 0, 0};
      QELRenderOpsTransfer t = Transfer(out.data(), out.size(), width, height, format);
      EXPECT_TRUE(QELRenderOps_DownloadSurfaceToSysMem(&img, out.data(), &t));
      return out;
   }
   // The level through a map of the renderer; writes `bytes` first when given.
   std::vector<uint8_t> Level(uint32_t sid, const std::vector<uint8_t> *bytes = nullptr,
                              uint32_t bytesPerTexel = 4)
   {
      QELRenderOpsImage img = {sid, 0, 0};
      QELRenderOpsBox box = {0, 0, 0, kSide, kSide, 1};
      QELRenderOpsMapping m;
      QELRenderOps_MapSurfaceBox(&img, &box, bytes != nullptr ? QELRO_MAP_WRITE : QELRO_MAP_READ, &m);
      const size_t rowBytes = size_t(kSide) * bytesPerTexel;
      std::vector<uint8_t> out(kSide * rowBytes);
      EXPECT_NE(m.data, nullptr);
      if (m.data != nullptr) {
         for (uint32_t y = 0; y < kSide; y++) {
            uint8_t *row = static_cast<uint8_t *>(m.data) + size_t(y) * m.rowPitch;
            if (bytes != nullptr) {
               memcpy(row, bytes->data() + y * rowBytes, rowBytes);
            }
            memcpy(out.data() + y * rowBytes, row, rowBytes);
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

// BasicColorFill of one colour into surfaces of one format by both paths: a
// render target is cleared on the GPU through a view of its format (the
// reference), a texture by the software fill. A guest reading either
// surface afterwards reads the same bytes, for every format and colour.
TEST_F(VkrShimOps, ColourFillsGiveTheSameBytesOnBothPaths)
{
   struct Row {
      uint32_t format;
      uint32_t bytesPerTexel;
   };
   const Row rows[] = {
      {SVGA3D_A8R8G8B8, 4},           {SVGA3D_X8R8G8B8, 4},
      {SVGA3D_B8G8R8A8_UNORM, 4},     {SVGA3D_B8G8R8X8_UNORM, 4},
      {SVGA3D_R8G8B8A8_UNORM, 4},     {SVGA3D_R8G8B8A8_UNORM_SRGB, 4},
      {SVGA3D_B8G8R8A8_UNORM_SRGB, 4}, {SVGA3D_B8G8R8X8_UNORM_SRGB, 4},
      {SVGA3D_R5G6B5, 2},             {SVGA3D_X1R5G5B5, 2},
      {SVGA3D_A1R5G5B5, 2},           {SVGA3D_A4R4G4B4, 2},
      {SVGA3D_B5G6R5_UNORM, 2},       {SVGA3D_B5G5R5A1_UNORM, 2},
      {SVGA3D_B4G4R4A4_UNORM, 2},
   };
   // No colour channel here encodes in sRGB to within 1/100 of a step of a
   // rounding tie (83, 110, 129, 167 and 217 do): a GPU may round those
   // either way within its precision.
   const uint32_t colours[] = {0x80FF4020u, 0x3F12C8A6u, 0xFF7F807Eu, 0x00010203u};
   const QELRenderOpsRect rect = {2, 3, 9, 7};
   for (const Row &r : rows) {
      for (uint32_t colour : colours) {
         SCOPED_TRACE(testing::Message() << SVGA3dFormatNameTable[r.format] << " colour 0x" << std::hex
                                         << colour);
         const uint32_t gpu = Define(QEL3D_SURFACE_BIND_RENDER_TARGET | QEL3D_SURFACE_BIND_SHADER_RESOURCE,
                                     r.format);
         const uint32_t cpu = Define(QEL3D_SURFACE_BIND_SHADER_RESOURCE, r.format);
         std::vector<uint8_t> before = Pattern(uint8_t(colour));
         before.resize(size_t(kSide) * kSide * r.bytesPerTexel);
         Level(gpu, &before, r.bytesPerTexel);
         Level(cpu, &before, r.bytesPerTexel);
         Flush();
         ClearCalls();
         QELRenderOpsImage img = {gpu, 0, 0};
         QELRenderOpsCall_BasicColorFill(&img, colour, &rect, 0, 0);
         Flush();
         EXPECT_EQ(Count(Calls(), "vkCmdClearAttachments"), 1u) << "the reference is a clear";
         ClearCalls();
         img.sid = cpu;
         QELRenderOpsCall_BasicColorFill(&img, colour, &rect, 0, 0);
         Flush();
         EXPECT_EQ(Count(Calls(), "vkCmdClearAttachments"), 0u) << "the software fill";
         const std::vector<uint8_t> reference = Level(gpu, nullptr, r.bytesPerTexel);
         EXPECT_NE(reference, before) << "the clear wrote the rectangle";
         const std::vector<uint8_t> software = Level(cpu, nullptr, r.bytesPerTexel);
         size_t at = 0;
         while (at < reference.size() && software[at] == reference[at]) {
            at++;
         }
         if (at < reference.size()) {
            const size_t texel = at / r.bytesPerTexel * r.bytesPerTexel;
            testing::Message m;
            m << "texel " << at / r.bytesPerTexel << ": GPU" << std::hex;
            for (uint32_t i = 0; i < r.bytesPerTexel; i++) {
               m << " " << uint32_t(reference[texel + i]);
            }
            m << ", software";
            for (uint32_t i = 0; i < r.bytesPerTexel; i++) {
               m << " " << uint32_t(software[texel + i]);
            }
            ADD_FAILURE() << m;
         }
      }
   }
}

// BasicApplyColorKey of one key into surfaces of one format by both paths:
// the renderer's keyed draw on the GPU (the reference) and the layer's
// software colour key over the renderer's maps, on its single-map and its
// strip path. The key image holds the key, the key with each one of its bits
// flipped and texels that read like the key through another code (unused X
// bits, SNORM's second -1, the other zero of a float format) or that read as
// nothing (NaN). Every destination texel is the same on both paths.
TEST_F(VkrShimOps, ColourKeysGiveTheSameBytesOnBothPaths)
{
   struct Row {
      uint32_t format;
      uint32_t bytesPerTexel;
      uint32_t key;
      std::vector<uint32_t> texels; // besides the key and its one-bit neighbours
      bool neighbours = true;       // false: no one-bit neighbours (those of a float zero are denormals)
      bool matches = true;          // false: the key matches nothing (NaN)
      uint32_t copied = 0;          // the source and destination format when not the key's
   };
   const Row rows[] = {
      {SVGA3D_A8R8G8B8, 4, 0x80102030u, {0x81112131u}},
      {SVGA3D_X8R8G8B8, 4, 0x00102030u, {0xFF102030u, 0x7F102030u, 0x00102031u}},
      {SVGA3D_X8R8G8B8, 4, 0xFFC0B0A0u, {0x00C0B0A0u, 0x12C0B0A0u}},
      {SVGA3D_B8G8R8X8_UNORM, 4, 0x12345678u, {0xFF345678u, 0x00345678u}},
      {SVGA3D_B8G8R8A8_UNORM, 4, 0xFF801240u, {0xFE801240u}},
      {SVGA3D_R8G8B8A8_UNORM, 4, 0x40A61020u, {0x40A61021u}},
      {SVGA3D_R10G10B10A2_UNORM, 4, 0xC0100401u, {0x40100401u}},
      {SVGA3D_R8G8B8A8_SNORM, 4, 0x80817F01u, {0x81807F01u, 0x81817F01u, 0x80807F01u}, true, true,
       SVGA3D_A8R8G8B8},
      {SVGA3D_R32_FLOAT, 4, 0xBF800000u, {0x3F800000u}},
      {SVGA3D_R32_FLOAT, 4, 0x80000000u, {0x00000000u, 0x3F800000u}, false},
      {SVGA3D_R32_FLOAT, 4, 0x7FC00000u, {0x7FC00000u, 0x7FC00001u, 0x3F800000u}, false, false},
      {SVGA3D_R16G16_FLOAT, 4, 0x3C00BC00u, {0x3C003C00u}},
      {SVGA3D_R16G16_FLOAT, 4, 0x80000000u, {0x00000000u, 0x80008000u, 0x00008000u}, false},
      {SVGA3D_R5G6B5, 2, 0x1234u, {0x1235u}},
      {SVGA3D_X1R5G5B5, 2, 0x1234u, {0x9234u}},
      {SVGA3D_A1R5G5B5, 2, 0x9234u, {0x1234u}},
      {SVGA3D_A4R4G4B4, 2, 0x5A3Cu, {0x5A3Du}},
      {SVGA3D_B5G6R5_UNORM, 2, 0xF81Fu, {0xF81Eu}},
      {SVGA3D_R8G8_SNORM, 2, 0x8081u, {0x8181u, 0x8080u}, true, true, SVGA3D_R5G6B5},
      {SVGA3D_R16_FLOAT, 2, 0x3555u, {0x3556u}},
      {SVGA3D_R16_FLOAT, 2, 0x8000u, {0x0000u, 0x7E00u}, false},
      {SVGA3D_R16_FLOAT, 2, 0x7E00u, {0x7E00u, 0x7E01u}, false, false},
      {SVGA3D_LUMINANCE8, 1, 0x80u, {0x7Fu}},
      {SVGA3D_LUMINANCE8_ALPHA8, 2, 0x8040u, {0x8041u, 0x4040u, 0x4080u}},
      {SVGA3D_LUMINANCE8_ALPHA8, 2, 0x00FFu, {0xFF00u, 0x0000u}},
      {SVGA3D_LUMINANCE16, 2, 0x8001u, {0x8000u, 0x0180u}},
      {SVGA3D_ALPHA8, 1, 0x55u, {0x56u, 0xAAu}},
      {SVGA3D_A8_UNORM, 1, 0xAAu, {0xABu, 0x55u}},
      {SVGA3D_LUMINANCE4_ALPHA4, 1, 0x5Au, {0x5Bu, 0xA5u, 0x55u}},
      {SVGA3D_R8_UNORM, 1, 0x55u, {0x56u}},
      {SVGA3D_R8_SNORM, 1, 0x80u, {0x81u, 0x82u}, true, true, SVGA3D_R8_UNORM},
   };
   const QELRenderOpsSignedRect rect = {1, 2, 15, 14};
   const uint64_t srcPoint = (uint64_t{1} << 32) | 2; // (2, 1)
   // The blitter's variants for targets that keep their channels elsewhere
   // are made by these draws: each goes through the validator.
   QELConfig.qel_spirv_libSPIRVTools = const_cast<char *>(SPIRV_TOOLS_LIB);
   for (const Row &r : rows) {
      const size_t bytes = size_t(kSide) * kSide * r.bytesPerTexel;
      // The key image: the listed texels, then the filler pattern.
      std::vector<uint32_t> texels = {r.key};
      for (uint32_t b = 0; r.neighbours && b < 8 * r.bytesPerTexel; b++) {
         texels.push_back(r.key ^ (1u << b));
      }
      texels.insert(texels.end(), r.texels.begin(), r.texels.end());
      const uint32_t copied = r.copied != 0 ? r.copied : r.format;
      const bool isFloat = (SVGA3dSurface_LookupDesc(copied)->blockDesc & SVGA3D_FMTDESC_FLOAT) != 0;
      std::vector<uint8_t> keyImage = Pattern(uint8_t(r.key)), source = Pattern(uint8_t(r.format * 7 + 1)),
                           before = Pattern(uint8_t(r.format * 3));
      keyImage.resize(bytes);
      source.resize(bytes);
      before.resize(bytes);
      if (isFloat) {
         // Finite normal values: a draw may quieten NaNs and flush denormals.
         for (size_t i = 0; i < bytes; i += 2) {
            const uint16_t half = uint16_t(0x3000 + (i * 37) % 0x1000);
            memcpy(source.data() + i, &half, 2);
            memcpy(before.data() + i, &half, 2);
            memcpy(keyImage.data() + i, &half, 2);
            before[i + 1] ^= 0x80;
            keyImage[i + 1] ^= 0x40;
         }
      }
      for (size_t i = 0; i < texels.size(); i++) {
         // Every texel twice, at two places inside the rectangle.
         for (size_t at : {i, i + 4 * kSide}) {
            const size_t texel = (at / 12 + 3) * kSide + at % 12 + 2;
            memcpy(keyImage.data() + texel * r.bytesPerTexel, &texels[i], r.bytesPerTexel);
         }
      }
      const uint16_t bind = QEL3D_SURFACE_BIND_RENDER_TARGET | QEL3D_SURFACE_BIND_SHADER_RESOURCE;
      const uint32_t key = Define(QEL3D_SURFACE_BIND_SHADER_RESOURCE, r.format), src = Define(bind, copied);
      Level(key, &keyImage, r.bytesPerTexel);
      Level(src, &source, r.bytesPerTexel);
      const QELRenderOpsImage ki = {key, 0, 0}, si = {src, 0, 0};

      const uint32_t gpu = Define(bind, copied);
      Level(gpu, &before, r.bytesPerTexel);
      Flush();
      ClearCalls();
      const QELRenderOpsImage gi = {gpu, 0, 0};
      QELRenderOpsCall_BasicApplyColorKey(&gi, &ki, &si, r.key, srcPoint, reinterpret_cast<const uint8_t *>(&rect));
      Flush();
      EXPECT_EQ(Count(Calls(), "vkCmdDraw"), 1u) << "the reference is the keyed draw";
      const std::vector<uint8_t> reference = Level(gpu, nullptr, r.bytesPerTexel);
      EXPECT_EQ(reference != before, r.matches) << SVGA3dFormatNameTable[r.format] << ": the key matched somewhere";

      for (bool singleMap : {true, false}) {
         SCOPED_TRACE(testing::Message() << SVGA3dFormatNameTable[r.format] << " key 0x" << std::hex << r.key
                                         << (singleMap ? ", single map" : ", strips"));
         QELConfig.qel_allowApplyColorKeyFallbackMultimap = singleMap;
         const uint32_t cpu = Define(bind, copied);
         Level(cpu, &before, r.bytesPerTexel);
         Flush();
         const QELRenderOpsImage ci = {cpu, 0, 0};
         QELRenderOps_BasicApplyColorKeyFallback(&gQELRenderOpsState.active, &ci, &ki, &si, r.key, srcPoint,
                                                 reinterpret_cast<const uint8_t *>(&rect));
         Flush();
         const std::vector<uint8_t> software = Level(cpu, nullptr, r.bytesPerTexel);
         for (size_t t = 0; t < size_t(kSide) * kSide; t++) {
            const size_t at = t * r.bytesPerTexel;
            if (memcmp(reference.data() + at, software.data() + at, r.bytesPerTexel) != 0) {
               uint32_t g = 0, c = 0, k = 0;
               memcpy(&g, reference.data() + at, r.bytesPerTexel);
               memcpy(&c, software.data() + at, r.bytesPerTexel);
               memcpy(&k, keyImage.data() + at, r.bytesPerTexel);
               ADD_FAILURE() << "texel " << t << " (key texel 0x" << std::hex << k << "): GPU 0x" << g
                             << ", software 0x" << c;
            }
         }
      }
      QELConfig.qel_allowApplyColorKeyFallbackMultimap = 1;
   }
   QELConfig.qel_spirv_libSPIRVTools = nullptr;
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

// Guest DX frames through the render-ops calls as the device model makes
// them: the test peer scenes' SM4 shaders defined through Shim3D (parsed and
// translated to TARGI, then to SPIR-V by the renderer; on the SPIR-V route
// by Shim3D and specialised by the renderer), the element layout, the state
// objects, the views and the bindings in the DX context record. Every SPIR-V
// module the renderer makes goes through the validator, counted.
class VkrShimGuest : public VkrShimOps {
 protected:
   static constexpr uint32_t N = kTestPeerSceneSize;

   virtual bool SpirvRoute() const = 0;
   void Configure() override
   {
      QELConfig.qel_vk_emitSPIRV = SpirvRoute() ? 1 : 0;
      QELConfig.qel_shim_validateSpirv = 1;
      QELConfig.qel_spirv_libSPIRVTools = const_cast<char *>(SPIRV_TOOLS_LIB);
      validated = invalid = 0;
      const VKRShaderHooks hooks = {TARGI2SPIRV_Translate, CountingValidate, SPIRVDebug_DumpShader};
      VKR_Shader_SetHooks(&hooks);
   }
   void TearDown() override
   {
      for (auto it = destroys.rbegin(); it != destroys.rend(); ++it) {
         (*it)();
      }
      VkrShimOps::TearDown();
      VKR_Shader_SetHooks(nullptr);
      QELConfig.qel_spirv_libSPIRVTools = nullptr;
   }
   static bool CountingValidate(const uint32_t *words, uint32_t wordCount, uint32_t spirvVersion)
   {
      const bool ok = SPIRVDebug_Validate(words, wordCount, spirvVersion);
      validated++;
      invalid += ok ? 0 : 1;
      return ok;
   }
   // An object the test destroys at its end (-1 stays -1).
   template <typename Destroy> int32_t Keep(int32_t id, Destroy destroy)
   {
      if (id >= 0) {
         destroys.push_back([id, destroy] { destroy(id); });
      }
      return id;
   }
   // Defines the shader and binds it to its stage (the byte size and code
   // ride along, as the device model binds them).
   int32_t Shader(uint32_t typeMinus1, const std::vector<uint32_t> &code)
   {
      const int32_t id =
          Keep(QELRenderOpsCall_DXDefineShader(typeMinus1, uint32_t(code.size() * 4), code.data()),
               QELRenderOpsCall_DXDestroyShader);
      BindShader(typeMinus1, id, code);
      return id;
   }
   void BindShader(uint32_t typeMinus1, int32_t id, const std::vector<uint32_t> &code)
   {
      QEL3dDXStage &st = dx.stages[typeMinus1];
      st.shaderId = id;
      st.shaderFlags = id >= 0 ? uint32_t(code.size() * 4) : 0;
      st.shaderData = id >= 0 ? code.data() : nullptr;
      dd.flags |= QEL3D_DXDIRTY_SHADERS;
      dd.shaderStages |= uint8_t(1u << typeMinus1);
   }
   int32_t Layout(std::initializer_list<QELDXInputElement> elements)
   {
      const std::vector<QELDXInputElement> e(elements);
      const int32_t id = Keep(QELRenderOpsCall_DXDefineElementLayout(uint32_t(e.size()), e.data()),
                              QELRenderOpsCall_DXDestroyElementLayout);
      dx.elementLayoutId = id;
      dd.flags |= QEL3D_DXDIRTY_ELEMENTLAYOUT;
      return id;
   }
   void BindVertexBuffer(uint32_t sid, uint32_t stride, uint32_t size)
   {
      dx.vertexBuffers[0] = {int32_t(sid), stride, 0, size};
      dd.flags |= QEL3D_DXDIRTY_VERTEXINDEX;
      dd.vertexBufferCount = 1;
   }

   // The scene's surfaces, shaders, objects and bindings (the scene's
   // stream sends the same); `target` and `rtv` name its target.
   void Scene(TestPeerSceneKind kind)
   {
      const bool quad = kind == TESTPEER_SCENE_QUAD;
      cid = QELRenderOps_DefineContext(true);
      ASSERT_GE(cid, 0);
      target = Define(QEL3D_SURFACE_BIND_RENDER_TARGET | QEL3D_SURFACE_BIND_SHADER_RESOURCE,
                      SVGA3D_R8G8B8A8_UNORM, N, N);
      vertices = TestPeerScene_VertexData(kind);
      const uint32_t vb = Define(QEL3D_SURFACE_BIND_VERTEX_BUFFER, SVGA3D_BUFFER,
                                 uint32_t(vertices.size()), 1, QEL3D_SURFACE_DIM_BUFFER);
      ASSERT_TRUE(Upload(vb, vertices, uint32_t(vertices.size()), 1, SVGA3D_BUFFER));
      vsCode = TestPeerScene_VertexShader();
      psCode = quad ? TestPeerScene_TexturePixelShader() : TestPeerScene_ColorPixelShader();
      ASSERT_GE(Shader(0, vsCode), 0);
      ASSERT_GE(Shader(1, psCode), 0);
      QELDXRTViewDesc rtDesc{};
      rtDesc.format = SVGA3D_R8G8B8A8_UNORM;
      rtDesc.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
      rtDesc.tex.arraySize = 1;
      rtv = Keep(QELRenderOpsCall_DXDefineRenderTargetView(target, &rtDesc),
                 QELRenderOpsCall_DXDestroyRenderTargetView);
      ASSERT_GE(rtv, 0);
      ASSERT_GE(Layout({{0, 0, SVGA3D_R32G32_FLOAT, 0, 0, 0},
                        {0, 8, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 1}}),
                0);
      QELDXBlendStateDesc blend{};
      for (QELDXBlendTarget &t : blend.targets) {
         t = {0, 2, 1, 1, 2, 1, 1, 0xF, 0, 0, {0, 0}}; // no blending: ONE, ZERO, ADD; all channels
      }
      QELDXDepthStencilStateDesc depth{}; // depth test and writes off, stencil off
      depth.depthFunc = 2;
      depth.stencilReadMask = depth.stencilWriteMask = 0xFF;
      depth.frontStencilFailOp = depth.frontStencilDepthFailOp = depth.frontStencilPassOp = 1;
      depth.backStencilFailOp = depth.backStencilDepthFailOp = depth.backStencilPassOp = 1;
      depth.frontStencilFunc = depth.backStencilFunc = 8;
      QELDXRasterizerStateDesc raster{}; // solid, no culling, depth clip
      raster.fillMode = 3;
      raster.cullMode = 1;
      raster.depthClipEnable = 1;
      raster.lineWidth = 1.0f;
      dx.blendStateId =
          Keep(QELRenderOpsCall_DXDefineBlendState(&blend), QELRenderOpsCall_DXDestroyBlendState);
      dx.depthStencilStateId = Keep(QELRenderOpsCall_DXDefineDepthStencilState(&depth),
                                    QELRenderOpsCall_DXDestroyDepthStencilState);
      dx.rasterizerStateId = Keep(QELRenderOpsCall_DXDefineRasterizerState(&raster),
                                  QELRenderOpsCall_DXDestroyRasterizerState);
      ASSERT_GE(dx.blendStateId, 0);
      ASSERT_GE(dx.depthStencilStateId, 0);
      ASSERT_GE(dx.rasterizerStateId, 0);
      dx.sampleMask = 0xFFFFFFFFu;
      dd.flags |= QEL3D_DXDIRTY_BLENDSTATE | QEL3D_DXDIRTY_DEPTHSTENCILSTATE |
                  QEL3D_DXDIRTY_RASTERIZERSTATE;
      if (quad) {
         const uint32_t texture =
             Define(QEL3D_SURFACE_BIND_SHADER_RESOURCE, SVGA3D_B8G8R8A8_UNORM, N, N);
         ASSERT_TRUE(Upload(texture, TestPeerScene_QuadTexture(), N, N, SVGA3D_B8G8R8A8_UNORM));
         QELDXSRViewDesc srDesc{};
         srDesc.format = SVGA3D_B8G8R8A8_UNORM;
         srDesc.resourceDimension = QELDX_RESOURCE_TEXTURE2D;
         srDesc.tex.mipLevels = srDesc.tex.arraySize = 1;
         QELDXSamplerStateDesc sampler{}; // point filtering, clamp addressing
         sampler.addressU = sampler.addressV = sampler.addressW = 3;
         sampler.comparisonFunc = 8;
         sampler.maxLOD = 3.4e38f;
         dx.stages[1].shaderResourceViews[0] =
             Keep(QELRenderOpsCall_DXDefineShaderResourceView(texture, &srDesc),
                  QELRenderOpsCall_DXDestroyShaderResourceView);
         dx.stages[1].samplers[0] = Keep(QELRenderOpsCall_DXDefineSamplerState(&sampler),
                                         QELRenderOpsCall_DXDestroySamplerState);
         ASSERT_GE(dx.stages[1].shaderResourceViews[0], 0);
         ASSERT_GE(dx.stages[1].samplers[0], 0);
         dd.flags |= QEL3D_DXDIRTY_SRVIEWS | QEL3D_DXDIRTY_SAMPLERS;
         dd.shaderResourceStages |= 0x2;
         dd.samplerStages |= 0x2;
         dd.stages[1].shaderResourceViews[0] |= 1;
         dd.stages[1].samplers |= 1;
      }
      BindVertexBuffer(vb, kTestPeerSceneVertexStride, uint32_t(vertices.size()));
      dx.topology = quad ? 5 : 1; // triangle strip, triangle list
      dd.flags |= QEL3D_DXDIRTY_TOPOLOGY;
      dx.renderTargetViewIds[0] = rtv;
      dd.flags |= QEL3D_DXDIRTY_RENDERTARGETS;
      dd.renderTargetCount = 1;
      dx.viewports[0] = {0, 0, float(N), float(N), 0, 1};
      dx.viewportCount = 1;
      dd.flags |= QEL3D_DXDIRTY_VIEWPORTS;
      dd.viewportCount = 1;
   }
   // The target cleared to the scene's colour through the view; the clear
   // also takes the changed bindings into Shim3D's context.
   void ClearTarget()
   {
      QELRenderOpsCall_DXClearRenderTargetView(cid, &dx, &dd, rtv, TestPeerScene_ClearColor());
      EXPECT_EQ(dd.flags, 0u) << "the clear consumed the change record";
   }
   bool TargetMatches(TestPeerSceneKind kind)
   {
      const std::vector<uint8_t> rgba = Download(target, N, N, SVGA3D_R8G8B8A8_UNORM);
      std::vector<uint8_t> heat;
      return TestPeerScene_Matches(kind, rgba.data(), &heat);
   }

   static inline uint32_t validated;
   static inline uint32_t invalid;
   std::vector<std::function<void()>> destroys;
   std::vector<uint8_t> vertices;
   std::vector<uint32_t> vsCode, psCode;
   uint32_t target = 0;
   int32_t rtv = -1;
};

// Each scene's frame: the clear and the DXDraw; the target read back
// matches the scene's CPU reference, the draw made a pipeline and drew once.
class VkrShimDraw : public VkrShimGuest,
                    public ::testing::WithParamInterface<std::tuple<TestPeerSceneKind, bool>> {
 protected:
   bool SpirvRoute() const override { return std::get<1>(GetParam()); }
};

TEST_P(VkrShimDraw, TheScenesFrameMatchesItsCpuReference)
{
   const TestPeerSceneKind kind = std::get<0>(GetParam());
   ASSERT_NO_FATAL_FAILURE(Scene(kind));
   ClearTarget();
   Flush();
   ClearCalls();
   QELRenderOpsCall_DXDraw(cid, &dx, &dd, kind == TESTPEER_SCENE_QUAD ? 4 : 3, 0);
   Flush();
   const std::vector<std::string> calls = Calls();
   EXPECT_GE(Count(calls, "vkCmdBindPipeline"), 1u);
   EXPECT_EQ(Count(calls, "vkCmdDraw"), 1u);
   EXPECT_GE(validated, 2u) << "the vertex and pixel shader variants";
   EXPECT_EQ(invalid, 0u);
   EXPECT_TRUE(TargetMatches(kind));
}

INSTANTIATE_TEST_SUITE_P(
    ScenesAndRoutes, VkrShimDraw,
    ::testing::Combine(::testing::Values(TESTPEER_SCENE_TRIANGLE, TESTPEER_SCENE_QUAD),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<TestPeerSceneKind, bool>> &info) {
       return std::string(std::get<0>(info.param) == TESTPEER_SCENE_QUAD ? "Quad" : "Triangle") +
              (std::get<1>(info.param) ? "SpirvRoute" : "TargiRoute");
    });

// A pass-through geometry shader for the scenes' vertex shader: each
// triangle's vertices (position and attribute 1) emitted again as a strip.
std::vector<uint32_t> PassThroughGeometryShader()
{
   using namespace sm4enc;
   constexpr uint32_t kEmit = 19, kTriangle = 3, kTriangleStrip = 5, kPosition = 1;
   Signature sig;
   sig.in = {{0, kPosition, 0xF, 0, 0}, {1, 0, 0xF, 0, 0}};
   sig.out = sig.in;
   auto vertex = [](uint32_t v) {
      Words w = I(kMov, {Dst(SM4_OPERAND_OUTPUT, 0), Src2(SM4_OPERAND_INPUT, v, 0)});
      Append(w, I(kMov, {Dst(SM4_OPERAND_OUTPUT, 1), Src2(SM4_OPERAND_INPUT, v, 1)}));
      Append(w, I(kEmit));
      return w;
   };
   return Program(kGeometry, 0x40,
                  {IW(kDclInputSiv, {}, {Dst2(SM4_OPERAND_INPUT, 3, 0)}, {kPosition}),
                   I(kDclInput, {Dst2(SM4_OPERAND_INPUT, 3, 1)}),
                   IW(kDclInputPrimitive, {}, {}, {}, kTriangle),
                   IW(kDclOutputTopology, {}, {}, {}, kTriangleStrip),
                   IW(kDclOutputSiv, {}, {Dst(SM4_OPERAND_OUTPUT, 0)}, {kPosition}),
                   I(kDclOutput, {Dst(SM4_OPERAND_OUTPUT, 1)}), IW(kDclMaxOutputVertexCount, {3}),
                   vertex(0), vertex(1), vertex(2), Ret()},
                  &sig);
}

// Stream output from a guest geometry shader: the triangle scene with the
// pass-through geometry shader and a stream-output declaration capturing
// each vertex's position and attribute into a buffer. The frame still
// rasterizes stream 0; the buffer holds the three vertices in order (the
// position as (x, y, 0, 1)), untouched past them, and its offset has moved
// by three vertices. With the geometry shader and stream output unbound,
// DrawAuto from that buffer draws the triangle again into the cleared target.
class VkrShimStreamOut : public VkrShimGuest, public ::testing::WithParamInterface<bool> {
 protected:
   bool SpirvRoute() const override { return GetParam(); }
};

TEST_P(VkrShimStreamOut, AGeometryShadersCaptureDrawsAgainThroughDrawAuto)
{
   constexpr uint32_t kStride = 32; // float4 position, float4 attribute
   constexpr uint32_t kBytes = 256;
   constexpr uint8_t kUntouched = 0xEE;
   ASSERT_NO_FATAL_FAILURE(Scene(TESTPEER_SCENE_TRIANGLE));
   const std::vector<uint32_t> gsCode = PassThroughGeometryShader();
   ASSERT_GE(Shader(2, gsCode), 0);
   const uint32_t so = Define(QEL3D_SURFACE_BIND_STREAM_OUTPUT | QEL3D_SURFACE_BIND_VERTEX_BUFFER,
                              SVGA3D_BUFFER, kBytes, 1, QEL3D_SURFACE_DIM_BUFFER);
   ASSERT_TRUE(Upload(so, std::vector<uint8_t>(kBytes, kUntouched), kBytes, 1, SVGA3D_BUFFER));
   QELDXStreamOutputDesc decl{};
   decl.numEntries = 2;
   decl.numStrides = 1;
   decl.strides[0] = kStride;
   decl.decls[0] = {0, 0, 0xF, 0};
   decl.decls[1] = {0, 1, 0xF, 0};
   dx.streamOutputId =
       Keep(QELRenderOpsCall_DXDefineStreamOutput(&decl), QELRenderOpsCall_DXDestroyStreamOutput);
   ASSERT_GE(dx.streamOutputId, 0);
   dx.soTargets[0] = int32_t(so);
   dd.flags |= QEL3D_DXDIRTY_SOTARGETS;
   QELRenderOpsCall_DXSOSetOffset(so, 0);

   ClearTarget();
   QELRenderOpsCall_DXDraw(cid, &dx, &dd, 3, 0);
   Flush();
   EXPECT_TRUE(TargetMatches(TESTPEER_SCENE_TRIANGLE)) << "stream 0 is rasterized";
   EXPECT_EQ(QELRenderOpsCall_DXSOGetOffset(so), 3 * kStride);
   std::vector<uint8_t> expect(kBytes, kUntouched);
   const TestPeerVertex *t = TestPeerScene_TriangleVertices();
   for (uint32_t v = 0; v < 3; v++) {
      const float captured[8] = {t[v].x, t[v].y, 0.0f, 1.0f, t[v].r, t[v].g, t[v].b, t[v].a};
      memcpy(expect.data() + v * kStride, captured, sizeof captured);
   }
   EXPECT_EQ(Download(so, kBytes, 1, SVGA3D_BUFFER, 1), expect);

   BindShader(2, -1, gsCode);
   dx.streamOutputId = -1;
   dx.soTargets[0] = -1;
   dd.flags |= QEL3D_DXDIRTY_SOTARGETS;
   ASSERT_GE(
       Layout({{0, 0, SVGA3D_R32G32_FLOAT, 0, 0, 0}, {0, 16, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 1}}),
       0);
   BindVertexBuffer(so, kStride, kBytes);
   ClearTarget();
   Flush();
   ClearCalls();
   QELRenderOpsCall_DXDrawAuto(cid, &dx, &dd);
   Flush();
   const std::vector<std::string> calls = Calls();
   EXPECT_EQ(Count(calls, "vkCmdDrawIndirectByteCountEXT") + Count(calls, "vkCmdDraw"), 1u);
   EXPECT_TRUE(TargetMatches(TESTPEER_SCENE_TRIANGLE)) << "DrawAuto drew the captured triangle";
   EXPECT_GE(validated, 3u) << "the vertex, geometry and pixel shader variants";
   EXPECT_EQ(invalid, 0u);
}

// The shader keys take the renderer's stream-output record as the
// translator's linkage: a declaration into two buffers, the attribute into
// buffer 1 declared first and the position's x and y into buffer 0 with a
// stride beyond the captured bytes. Each buffer holds what its entries
// name, in declaration order, and nothing past each vertex's captured bytes.
TEST_P(VkrShimStreamOut, TwoBuffersTakeTheirEntriesAtTheirStrides)
{
   constexpr uint32_t kStride0 = 12, kStride1 = 16;
   constexpr uint32_t kBytes = 128;
   constexpr uint8_t kUntouched = 0xEE;
   ASSERT_NO_FATAL_FAILURE(Scene(TESTPEER_SCENE_TRIANGLE));
   const std::vector<uint32_t> gsCode = PassThroughGeometryShader();
   ASSERT_GE(Shader(2, gsCode), 0);
   uint32_t so[2];
   for (uint32_t &b : so) {
      b = Define(QEL3D_SURFACE_BIND_STREAM_OUTPUT, SVGA3D_BUFFER, kBytes, 1, QEL3D_SURFACE_DIM_BUFFER);
      ASSERT_TRUE(Upload(b, std::vector<uint8_t>(kBytes, kUntouched), kBytes, 1, SVGA3D_BUFFER));
   }
   QELDXStreamOutputDesc decl{};
   decl.numEntries = 2;
   decl.numStrides = 2;
   decl.strides[0] = kStride0;
   decl.strides[1] = kStride1;
   decl.decls[0] = {1, 1, 0xF, 0};
   decl.decls[1] = {0, 0, 0x3, 0};
   dx.streamOutputId =
       Keep(QELRenderOpsCall_DXDefineStreamOutput(&decl), QELRenderOpsCall_DXDestroyStreamOutput);
   ASSERT_GE(dx.streamOutputId, 0);
   dx.soTargets[0] = int32_t(so[0]);
   dx.soTargets[1] = int32_t(so[1]);
   dd.flags |= QEL3D_DXDIRTY_SOTARGETS;
   QELRenderOpsCall_DXSOSetOffset(so[0], 0);
   QELRenderOpsCall_DXSOSetOffset(so[1], 0);

   ClearTarget();
   QELRenderOpsCall_DXDraw(cid, &dx, &dd, 3, 0);
   Flush();
   EXPECT_TRUE(TargetMatches(TESTPEER_SCENE_TRIANGLE)) << "stream 0 is rasterized";
   EXPECT_EQ(QELRenderOpsCall_DXSOGetOffset(so[0]), 3 * kStride0);
   EXPECT_EQ(QELRenderOpsCall_DXSOGetOffset(so[1]), 3 * kStride1);
   std::vector<uint8_t> expect0(kBytes, kUntouched), expect1(kBytes, kUntouched);
   const TestPeerVertex *t = TestPeerScene_TriangleVertices();
   for (uint32_t v = 0; v < 3; v++) {
      const float position[2] = {t[v].x, t[v].y};
      const float attribute[4] = {t[v].r, t[v].g, t[v].b, t[v].a};
      memcpy(expect0.data() + v * kStride0, position, sizeof position);
      memcpy(expect1.data() + v * kStride1, attribute, sizeof attribute);
   }
   EXPECT_EQ(Download(so[0], kBytes, 1, SVGA3D_BUFFER, 1), expect0) << "buffer 0: x and y";
   EXPECT_EQ(Download(so[1], kBytes, 1, SVGA3D_BUFFER, 1), expect1) << "buffer 1: the attribute";
   EXPECT_EQ(invalid, 0u);

   BindShader(2, -1, gsCode);
   dx.streamOutputId = -1;
   dx.soTargets[0] = -1;
   dx.soTargets[1] = -1;
   dd.flags |= QEL3D_DXDIRTY_SOTARGETS;
}

// A declaration naming one register (and its components) more than once:
// each entry is captured at its own offset, in declaration order, and the
// bytes past each vertex's entries stay as they were.
TEST_P(VkrShimStreamOut, ARegisterNamedTwiceIsCapturedAtEachEntry)
{
   struct Case {
      const char *name;
      uint32_t count;
      QELDXStreamOutputDecl decls[3];
   };
   static constexpr Case kCases[] = {
       {"the attribute twice", 2, {{0, 1, 0xF, 0}, {0, 1, 0xF, 0}}},
       {"the position twice", 2, {{0, 0, 0xF, 0}, {0, 0, 0xF, 0}}},
       {"the attribute, the position's x and y, the attribute's z and w",
        3,
        {{0, 1, 0xF, 0}, {0, 0, 0x3, 0}, {0, 1, 0xC, 0}}},
   };
   constexpr uint32_t kBytes = 256;
   constexpr uint8_t kUntouched = 0xEE;
   ASSERT_NO_FATAL_FAILURE(Scene(TESTPEER_SCENE_TRIANGLE));
   const std::vector<uint32_t> gsCode = PassThroughGeometryShader();
   ASSERT_GE(Shader(2, gsCode), 0);
   const TestPeerVertex *t = TestPeerScene_TriangleVertices();
   for (const Case &k : kCases) {
      SCOPED_TRACE(k.name);
      uint32_t stride = 0;
      for (uint32_t i = 0; i < k.count; i++) {
         stride += 4 * uint32_t(std::popcount(k.decls[i].registerMask));
      }
      const uint32_t so =
          Define(QEL3D_SURFACE_BIND_STREAM_OUTPUT, SVGA3D_BUFFER, kBytes, 1, QEL3D_SURFACE_DIM_BUFFER);
      ASSERT_TRUE(Upload(so, std::vector<uint8_t>(kBytes, kUntouched), kBytes, 1, SVGA3D_BUFFER));
      QELDXStreamOutputDesc decl{};
      decl.numEntries = k.count;
      decl.numStrides = 1;
      decl.strides[0] = stride;
      for (uint32_t i = 0; i < k.count; i++) {
         decl.decls[i] = k.decls[i];
      }
      dx.streamOutputId =
          Keep(QELRenderOpsCall_DXDefineStreamOutput(&decl), QELRenderOpsCall_DXDestroyStreamOutput);
      ASSERT_GE(dx.streamOutputId, 0);
      dx.soTargets[0] = int32_t(so);
      dd.flags |= QEL3D_DXDIRTY_SOTARGETS;
      QELRenderOpsCall_DXSOSetOffset(so, 0);

      ClearTarget();
      QELRenderOpsCall_DXDraw(cid, &dx, &dd, 3, 0);
      Flush();
      EXPECT_TRUE(TargetMatches(TESTPEER_SCENE_TRIANGLE)) << "stream 0 is rasterized";
      EXPECT_EQ(QELRenderOpsCall_DXSOGetOffset(so), 3 * stride);
      std::vector<uint8_t> expect(kBytes, kUntouched);
      for (uint32_t v = 0; v < 3; v++) {
         const float regs[2][4] = {{t[v].x, t[v].y, 0.0f, 1.0f}, {t[v].r, t[v].g, t[v].b, t[v].a}};
         uint32_t at = v * stride;
         for (uint32_t i = 0; i < k.count; i++) {
            for (uint32_t c = 0; c < 4; c++) {
               if ((k.decls[i].registerMask >> c) & 1) {
                  memcpy(expect.data() + at, &regs[k.decls[i].registerIndex][c], 4);
                  at += 4;
               }
            }
         }
      }
      EXPECT_EQ(Download(so, kBytes, 1, SVGA3D_BUFFER, 1), expect);
      EXPECT_EQ(invalid, 0u);

      dx.soTargets[0] = -1;
      dx.streamOutputId = -1;
      dd.flags |= QEL3D_DXDIRTY_SOTARGETS;
      QELRenderOpsCall_DXDraw(cid, &dx, &dd, 3, 0);
      Flush();
   }
   BindShader(2, -1, gsCode);
   dd.flags |= QEL3D_DXDIRTY_SOTARGETS;
}

INSTANTIATE_TEST_SUITE_P(Routes, VkrShimStreamOut, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                            return std::string(info.param ? "SpirvRoute" : "TargiRoute");
                         });

}  // namespace
