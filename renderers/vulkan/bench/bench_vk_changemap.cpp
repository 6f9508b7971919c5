// The GPU change map of a 1920 x 1080 screen with one changed 8 x 8 tile
// against the render-ops layer's software fallback on the same surfaces, in
// the same run (the fallback derives its map from the update region and
// copies the region's pixels through a map of the surface).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/svga/svga3dFormatTable.h"
#include "platform/qelbase/rect.h"
#include "platform/qelbase/region.h"
#include "public/qelConfig.h"
#include "public/qelRenderOpsState.h"
#include "public/qelRenderOpsUtil.h"
#include "renderers/vulkan/vkrChangeMap.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrSurfaceMap.h"
#include "renderers/vulkan/bench/vkrBenchSupport.h"
#include "tools/testsupport/benchRatio.h"

namespace {

// Times one change-map request on two 1920 x 1080 surfaces that differ in a single pixel, with the
// CPU switch in the configuration off for one benchmark and on for the other. Run builds a
// Screens, sets the switch, calls Apply once per iteration, then clears the switch and tears the
// surfaces down. Both benchmarks share the same setup and the same call, so the switch is all that
// separates them. main starts lavapipe before any of this and hands the two benchmark names to the
// ratio printer.
constexpr uint32_t kW = 1920, kH = 1080;

struct Screens {
   uint32_t prev = 0, cur = 0;
   TarRegion *region = nullptr;
   std::vector<uint8_t> map;
   std::vector<uint32_t> raster;
   bool Start()
   {
      VKRTest_LavapipeSettings();
      QELRenderOps_InstallOps(&VKRRenderOps);
      QELRenderOpsCaps caps{};
      if (!VKR_RenderOps_Start(&caps)) {
         return false;
      }
      // The size argument packs the width into the low 32 bits and the height into the high 32.
      for (uint32_t *sid : {&prev, &cur}) {
         *sid = QELRenderOps_DefineSurfaceInternal(
            &VKRRenderOps, QEL3D_SURFACE_BIND_SHADER_RESOURCE | QEL3D_SURFACE_BIND_RENDER_TARGET,
            0, QEL3D_SURFACE_DIM_TEXTURE2D, 0, QEL3D_SURFACE_TYPE_SHIM, SVGA3D_B8G8R8A8_UNORM, 1,
            1, 0, 0, uint64_t(kW) | uint64_t(kH) << 32, 1, 1, 0);
      }
      // One pixel differs: one changed tile.
      VKRDevice *dev = VKRenderer.device;
      for (uint32_t sid : {prev, cur}) {
         QELRenderOpsMapping m{};
         VKRSurface *s = VKR_LookupSurface(sid);
         VKR_Surface_MapMip(dev, s, 0, 0, QELRO_MAP_WRITE | QELRO_MAP_DISCARD, &m);
         // Filled row by row because rowPitch may be larger than width * 4.
         for (uint32_t y = 0; y < m.height; y++) {
            memset(static_cast<uint8_t *>(m.data) + size_t(y) * m.rowPitch, 0x40, size_t(m.width) * 4);
         }
         // Only the first byte of pixel (700, 500) changes, from 0x40 to 0xFF.
         if (sid == cur) {
            static_cast<uint8_t *>(m.data)[size_t(500) * m.rowPitch + 700 * 4] = 0xFF;
         }
         VKR_Surface_Unmap(dev, s, &m);
      }
      region = TarRegion_Create();
      // The 8 x 8 tile that holds the changed pixel: 700 / 8 = 87 and 500 / 8 = 62, so it starts
      // at 87 * 8 = 696 and 62 * 8 = 496.
      const QRect r{696, 496, 704, 504};
      TarRegion_UnionRect(region, &r);
      map.resize(VKR_ChangeMap_EntrySizes(kW, kH).mapSize);
      // One 32-bit word per pixel with no row padding, which matches the kW * 4 = 7680 byte pitch
      // that Apply passes.
      raster.resize(size_t(kW) * kH);
      return true;
   }
   void Apply()
   {
      const QELRenderOpsImage ref{prev, 0, 0}, curImage{cur, 0, 0};
      uint32_t length = 0;
      VKR_ApplyChangeMap(&ref, &curImage, region, VKR_CHANGEMAP_TILE_BITMAP, map.data(),
                         static_cast<uint32_t>(map.size()), &length, raster.data(), kW * kH * 4,
                         kW * 4);
   }
   void Stop()
   {
      TarRegion_Destroy(region);
      // Synced before the surfaces are destroyed, since recorded work may still refer to them.
      VKR_CommandEncoder_Sync(VKRenderer.device->encoder, VKR_SYNC_QEL);
      QELRenderOps_DestroySurfaceInternal(&VKRRenderOps, prev);
      QELRenderOps_DestroySurfaceInternal(&VKRRenderOps, cur);
      VKR_RenderOps_Stop();
      QELRenderOps_InstallOps(nullptr);
   }
};

void Run(benchmark::State &state, bool cpu)
{
   Screens s;
   if (!s.Start()) {
      state.SkipWithError("no device");
      return;
   }
   // Set after Start and cleared before Stop, so setup and teardown run with the switch at 0 in
   // both benchmarks.
   QELConfig.qel_vk_cpuChangeMap = cpu ? 1 : 0;
   for (auto _ : state) {
      s.Apply();
   }
   QELConfig.qel_vk_cpuChangeMap = 0;
   s.Stop();
}

void BM_ChangeMapGpu(benchmark::State &state)
{
   Run(state, false);
}
void BM_ChangeMapCpuFallback(benchmark::State &state)
{
   Run(state, true);
}

BENCHMARK(BM_ChangeMapGpu)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChangeMapCpuFallback)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
   VKRBench_StartLavapipe();
   return BenchRatio_Main(
       argc, argv,
       {
           {"GPU change map of 1920x1080 with one changed tile vs the CPU fallback",
            "BM_ChangeMapGpu", "BM_ChangeMapCpuFallback"},
       });
}
