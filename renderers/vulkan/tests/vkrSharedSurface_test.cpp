// External memory and shared surfaces on lavapipe: an exported allocation
// shows the surface's pixels, a shared surface imported from a duplicate of
// its descriptor reads them back, the ready protocol, descriptor ownership,
// short memory refused, and the peer-id lookup.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "lib/svga/svga3dFormatTable.h"
#include "renderers/vulkan/tests/vkrFixture.h"
#include "renderers/vulkan/vkrSharedSurface.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceMap.h"

namespace {

uint32_t OpenFds()
{
   uint32_t n = 0;
   DIR *d = opendir("/proc/self/fd");
   while (readdir(d) != nullptr) {
      n++;
   }
   closedir(d);
   return n;
}

VkResult VKAPI_CALL FailingSubmit(VkQueue, uint32_t, const VkSubmitInfo *, VkFence)
{
   return VK_ERROR_DEVICE_LOST;
}

class VkrSharedSurface : public VkrDeviceTest {
 protected:
   // Shared-surface ids come from the render-ops layer's surface-id slab.
   void Configure() override { VKRTest_InstallRenderer(); }
   // The ids of the tests' own surfaces come from the same slab, as the
   // layer's ids do: an id picked by hand may be one the slab hands a shared
   // surface later in the same process.
   static uint32_t TakeId(void) { return QELRenderOps_TakeSurfaceId(); }
   VKRSurfaceDesc SharedDesc(uint32_t sid)
   {
      VKRSurfaceDesc d{};
      d.sid = sid;
      d.format = SVGA3D_B8G8R8A8_UNORM;
      d.dimension = QEL3D_SURFACE_DIM_TEXTURE2D;
      d.bindFlags = QEL3D_SURFACE_BIND_SHADER_RESOURCE | QEL3D_SURFACE_BIND_RENDER_TARGET;
      d.mipLevels = d.sampleCount = 1;
      d.width = d.height = 64;
      d.depth = d.arraySize = 1;
      return d;
   }
   void Paint(VKRSurface *s, uint32_t color)
   {
      QELRenderOpsMapping m{};
      VKR_Surface_MapMip(dev, s, 0, 0, QELRO_MAP_WRITE | QELRO_MAP_DISCARD, &m);
      for (uint32_t y = 0; y < m.height; y++) {
         auto *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(m.data) + y * m.rowPitch);
         for (uint32_t x = 0; x < m.width; x++) {
            row[x] = color;
         }
      }
      VKR_Surface_Unmap(dev, s, &m);
      VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);
   }
   uint32_t CountWords(int fd, uint64_t size, uint32_t color)
   {
      void *p = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
      EXPECT_NE(p, MAP_FAILED);
      if (p == MAP_FAILED) {
         return 0;
      }
      uint32_t n = 0;
      for (uint64_t i = 0; i < size / 4; i++) {
         n += static_cast<const uint32_t *>(p)[i] == color;
      }
      munmap(p, size);
      return n;
   }
};

TEST_F(VkrSharedSurface, ExportedMemoryShowsThePixelsAndImportsReadThemBack)
{
   const uint32_t own = TakeId(), plain = TakeId();
   VKRSurfaceDesc d = SharedDesc(own);
   VKRExternalInfo exportReq{0, 0, 1, false};
   VKRSurface *s = VKR_Surface_CreateExternal(dev, &d, &exportReq);
   VKRenderer.surfaces[own] = s;
   ASSERT_NE(s->image, VK_NULL_HANDLE);
   ASSERT_GT(s->external.fd, 0);
   EXPECT_TRUE(s->external.owned);
   // lavapipe's exported descriptor holds the allocation after a first page
   // of its own, so the whole file is mapped.
   off_t fileSize = lseek(s->external.fd, 0, SEEK_END);
   ASSERT_GE(static_cast<uint64_t>(fileSize), s->allocation.size);
   uint64_t size = static_cast<uint64_t>(fileSize);
   Paint(s, 0xFF102030u);
   EXPECT_GE(CountWords(s->external.fd, size, 0xFF102030u), 4096u);
   Paint(s, 0xFF405060u);
   EXPECT_GE(CountWords(s->external.fd, size, 0xFF405060u), 4096u);

   // A shared surface on a duplicate of the descriptor sees the same memory.
   int32_t shared = VKR_SharedSurface_Define(SVGA3D_B8G8R8A8_UNORM, 64, 64, 1, dup(s->external.fd));
   ASSERT_GE(shared, 0);
   VKRSurface *sh = VKR_SharedSurface_Lookup(shared);
   ASSERT_NE(sh, nullptr);
   ASSERT_NE(sh->image, VK_NULL_HANDLE);
   EXPECT_FALSE(sh->external.owned); // the import gave the descriptor to Vulkan
   VKR_HostOps_DefineSurface(plain, SVGA3D_B8G8R8A8_UNORM, QEL3D_SURFACE_DIM_TEXTURE2D, 0,
                             QEL3D_SURFACE_BIND_SHADER_RESOURCE, 0, 1, 1, 0, 0, 64, 64, 1, 1, 0);
   VKR_SharedSurface_BlitSharedSurfaceToSurface(static_cast<uint32_t>(shared), plain);
   QELRenderOpsMapping m{};
   VKR_Surface_MapMip(dev, VKRenderer.surfaces[plain], 0, 0, QELRO_MAP_READ, &m);
   EXPECT_EQ(static_cast<uint32_t *>(m.data)[0], 0xFF405060u);
   EXPECT_EQ(static_cast<uint32_t *>(m.data)[64 * 63 + 63], 0xFF405060u);
   VKR_Surface_Unmap(dev, VKRenderer.surfaces[plain], &m);

   // Destroying closes the exported descriptor, which the surface owns.
   int exported = s->external.fd;
   VKR_SharedSurface_DestroySharedSurfaceHandle(static_cast<uint32_t>(shared));
   VKR_HostOps_DestroySurface(own);
   EXPECT_EQ(fcntl(exported, F_GETFD), -1);
}

TEST_F(VkrSharedSurface, BlitsIntoASharedSurfaceMakeItReadyWhenSubmitted)
{
   int32_t shared = VKR_SharedSurface_DefineSharedSurfaceHandle(64, 64, SVGA3D_B8G8R8A8_UNORM);
   ASSERT_GE(shared, 0);
   uint32_t id = static_cast<uint32_t>(shared);
   const uint32_t plain = TakeId();
   VKR_HostOps_DefineSurface(plain, SVGA3D_B8G8R8A8_UNORM, QEL3D_SURFACE_DIM_TEXTURE2D, 0,
                             QEL3D_SURFACE_BIND_SHADER_RESOURCE, 0, 1, 1, 0, 0, 64, 64, 1, 1, 0);
   VKRTest_ClearDoubles();
   VKR_SharedSurface_BlitSurfaceToSharedSurface(plain, id);
   EXPECT_TRUE(VKR_SharedSurface_IsSharedSurfaceReady(id));
   EXPECT_EQ(VKRTest_PostCount(8), 1u);
   VKR_CommandEncoder_Sync(enc, VKR_SYNC_QEL);

   // A submission that fails (the device is lost) leaves it pending.
   QELConfig.qel_vk_postLostRenderer = 1;
   {
      VKRTestProcPatch patch(&VK.QueueSubmit, FailingSubmit);
      VKR_SharedSurface_BlitSurfaceToSharedSurface(plain, id);
   }
   EXPECT_FALSE(VKR_SharedSurface_IsSharedSurfaceReady(id));
   EXPECT_EQ(VKRTest_PostCount(8), 1u);
   // The renderer goes with the surface still pending: freeing it takes it
   // off the pending list, so the next renderer's first submission does not
   // touch freed memory.
   ASSERT_EQ(VKR_SharedSurface_NumPending(), 1u);
   VKRenderer_Exit();
   EXPECT_EQ(VKR_SharedSurface_NumPending(), 0u);
}

TEST_F(VkrSharedSurface, PeerIdsThatNameNoSharedSurfaceDoNothing)
{
   const uint32_t plain = TakeId(), unused = TakeId();
   VKR_HostOps_DefineSurface(plain, SVGA3D_B8G8R8A8_UNORM, QEL3D_SURFACE_DIM_TEXTURE2D, 0,
                             QEL3D_SURFACE_BIND_SHADER_RESOURCE, 0, 1, 1, 0, 0, 64, 64, 1, 1, 0);
   for (uint32_t id : {plain, unused, VKR_MAX_SURFACES, 0xFFFFFFFFu}) {
      EXPECT_EQ(VKR_SharedSurface_Lookup(id), nullptr) << id;
      EXPECT_TRUE(VKR_SharedSurface_IsSharedSurfaceReady(id)) << id;
      VKR_SharedSurface_DestroySharedSurfaceHandle(id);
      VKR_SharedSurface_BlitSharedSurfaceToSurface(id, plain);
      VKR_SharedSurface_BlitSurfaceToSharedSurface(plain, id);
      VKR_SharedSurface_SyncToSharedSurfaceReady(id);
   }
   EXPECT_NE(VKRenderer.surfaces[plain], nullptr); // an ordinary surface is not destroyed as shared
   // A destroyed shared surface's id stays refused (ids are not reused).
   int32_t shared = VKR_SharedSurface_DefineSharedSurfaceHandle(16, 16, SVGA3D_B8G8R8A8_UNORM);
   ASSERT_GE(shared, 0);
   VKR_SharedSurface_DestroySharedSurfaceHandle(static_cast<uint32_t>(shared));
   EXPECT_TRUE(VKR_SharedSurface_IsSharedSurfaceReady(static_cast<uint32_t>(shared)));
   int32_t next = VKR_SharedSurface_DefineSharedSurfaceHandle(16, 16, SVGA3D_B8G8R8A8_UNORM);
   EXPECT_NE(next, shared);
}

TEST_F(VkrSharedSurface, ShortMemoryIsNotImported)
{
   int fd = memfd_create("short", 0);
   ASSERT_GT(fd, 0);
   ASSERT_EQ(ftruncate(fd, 4096), 0);
   uint32_t before = OpenFds();
   int32_t shared = VKR_SharedSurface_Define(SVGA3D_B8G8R8A8_UNORM, 64, 64, 1, fd);
   ASSERT_GE(shared, 0);
   VKRSurface *s = VKR_SharedSurface_Lookup(static_cast<uint32_t>(shared));
   EXPECT_EQ(s->image, VK_NULL_HANDLE);
   EXPECT_TRUE(s->external.owned);
   EXPECT_EQ(OpenFds(), before);
   EXPECT_NE(fcntl(fd, F_GETFD), -1); // still open, the surface's
   VKR_SharedSurface_DestroySharedSurfaceHandle(static_cast<uint32_t>(shared));
   EXPECT_EQ(fcntl(fd, F_GETFD), -1);
   // A depth other than 1 is refused as well.
   int fd2 = memfd_create("deep", 0);
   ASSERT_EQ(ftruncate(fd2, 1 << 20), 0);
   int32_t deep = VKR_SharedSurface_Define(SVGA3D_B8G8R8A8_UNORM, 64, 64, 2, fd2);
   EXPECT_EQ(VKR_SharedSurface_Lookup(static_cast<uint32_t>(deep))->image, VK_NULL_HANDLE);
   // An external record with descriptor 0 means none: destroy leaves fd 0 alone.
   bool stdinOpen = fcntl(0, F_GETFD) != -1;
   VKRSurfaceDesc d = SharedDesc(9);
   VKRExternalInfo none{0, 0, 0, false};
   VKR_Surface_Destroy(dev, VKR_Surface_CreateExternal(dev, &d, &none));
   EXPECT_EQ(fcntl(0, F_GETFD) != -1, stdinOpen);
}

}  // namespace
