// Shim3D start and stop, and the protected copy of the host-ops table.
#include <cstring>

#include "hostops/shim/shimInt.h"
#include "hostops/shim/shimVariants.h"
#include "main/qelHost.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/qelConfig.h"
#include "public/qelRenderOpsState.h"

extern QELConfigBlock QELConfig __attribute__((weak));

Shim3DGlobal gShim3D;

namespace {

bool VideoBlitterEnabled(void)
{
   return &QELConfig != nullptr && QELConfig.qel_shim_enableVideoBlitter != 0;
}

bool WideLinesSetting(void)
{
   return &QELConfig != nullptr && QELConfig.qel_shim_wideLines != 0;
}

bool WantRings(void)
{
   return gShim3D.hostCaps.wantsBlitRings != 0 || VideoBlitterEnabled();
}

} // namespace

void Shim3D_Start(const HostOps *hostOps, QELRenderOpsCaps *)
{
   VERIFY(!gShim3D.started);
   // 1-2: a clean record (rings without surfaces), then the host ops alone on the protected first page.
   memset(&gShim3D, 0, sizeof gShim3D);
   for (uint32_t slot = 0; slot < SHIM3D_HOSTOPS_NUM_SLOTS; slot++) {
      VERIFY(slot == SHIM3D_HOSTOPS_OPTIONAL_SLOT || HostOps_Slot(hostOps, slot) != nullptr);
   }
   memcpy(&gShim3D.hostOps, hostOps, sizeof(HostOps));
   SHIM_RingBuffer_Init(&gShim3D.vertexRing, SHIM_RING_VERTEX_SIZE, SHIM_RING_BIND_VERTEX);
   SHIM_RingBuffer_Init(&gShim3D.constantRing, SHIM_RING_CONSTANT_SIZE, SHIM_RING_BIND_CONSTANT);
   QELHost_MemProtect(&gShim3D, SHIM3D_PAGE_SIZE, true);
   VERIFY(memcmp(&gShim3D.hostOps, hostOps, sizeof(HostOps)) == 0);

   // 3
   gShim3D.hostOps.GetCaps(&gShim3D.hostCaps);

   // 4: shader ids 0..16383
   SVGASlab_Init(&gShim3D.idSlab, 1);
   SVGASlab_AddMemory(&gShim3D.idSlab, 0, SHIM3D_NUM_SHADER_IDS, SHIM3D_SHADER_ID_FIRST_SEGMENT);

   // 5
   Shim3DCaches_Create();

   // 6
   Shim3DContext_StartTable();
   Shim3DVariants_CreateCaches();

   // 7
   gShim3D.started = 1;
   gShim3D.defaultContextId = uint32_t(Shim3D_DefineContext(true));

   // 8
   if (WideLinesSetting()) {
      ShimWideLines_Start(&gShim3D.wideLines);
   }

   // 9
   Shim3DShaders_InitInternal(&gShim3D.internalShaders);
   if (VideoBlitterEnabled()) {
      Shim3DShaders_CreateConversionCache(&gShim3D.conversionCache);
   }

   // 10
   if (WantRings()) {
      SHIM_RingBuffer_Define(&gShim3D.vertexRing, SHIM_RING_VERTEX_SIZE, SHIM_RING_BIND_VERTEX, 0);
      SHIM_RingBuffer_Define(&gShim3D.constantRing, SHIM_RING_CONSTANT_SIZE,
                             SHIM_RING_BIND_CONSTANT, 0);
   }

   // 11
   Log("Started Shim3D\n");
   if (gShim3D.hostCaps.emitSPIRV) {
      Log("Shim3D: Emitting spirv shaders.\n");
   }
}

void Shim3D_Stop(void)
{
   VERIFY(gShim3D.started);

   // 1: every ring that has a surface (start made them, or an upload did)
   SHIM_RingBuffer_Destroy(&gShim3D.vertexRing);
   SHIM_RingBuffer_Destroy(&gShim3D.constantRing);

   // 2
   Shim3DShaders_DestroyInternal(&gShim3D.internalShaders, &gShim3D.conversionCache);

   // 3: through the renderer's own table, as any other context destroy.
   QELRenderOps_Renderer()->DestroyContext(int32_t(gShim3D.defaultContextId));

   // Shim3D's own records that the device model left behind (contexts with
   // their host contexts, element layouts) go too, so that a backend switch
   // leaks nothing.
   uint32_t contexts = Shim3DContext_DestroyAll();
   uint32_t layouts = Shim3DObjects_FreeElementLayouts();
   if (contexts != 0 || layouts != 0) {
      Log("Shim3D: freed %u contexts and %u element layouts at stop\n", contexts, layouts);
   }

   // 4
   Shim3DVariants_DestroyCaches();

   // 5
   if (gShim3D.wideLines.enabled) {
      ShimWideLines_Stop(&gShim3D.wideLines);
   }

   // 6
   Shim3DCaches_Destroy();

   // 7
   SVGASlab_Destroy(&gShim3D.idSlab);

   // 8
   QELHost_MemProtect(&gShim3D, SHIM3D_PAGE_SIZE, false);
   memset(&gShim3D, 0, sizeof gShim3D);
   Log("Stopped Shim3D\n");
}

bool Shim3D_IsStarted(void)
{
   return gShim3D.started != 0;
}

const HostOps *Shim3D_HostOps(void)
{
   return &gShim3D.hostOps;
}

const Shim3DHostCaps *Shim3D_HostCaps(void)
{
   return &gShim3D.hostCaps;
}

uint32_t Shim3D_DefaultContextId(void)
{
   return gShim3D.defaultContextId;
}
