// Machine-learning render ops: not supported in this process. No command
// reaches them; if one ever does, the process stops here.
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/qelRenderOpsML.h"
#include "public/qelRenderOpsSeams.h"

int32_t MLRenderOps_DefineTensorView(const void *)
{
   VERIFY(false);
   return -1;
}

void MLRenderOps_DestroyTensorView(int32_t)
{
   VERIFY(false);
}

int32_t MLRenderOps_DefineGraph(const void *, uint32_t)
{
   VERIFY(false);
   return -1;
}

void MLRenderOps_DestroyGraph(int32_t)
{
   VERIFY(false);
}

void MLRenderOps_RunGraph(int32_t, const void *)
{
   VERIFY(false);
}

void MLRenderOps_Start(void)
{
   if (gQELRenderOpsSeams.mlBackendEnabled()) {
      Log("Starting Lumra backend\n");
      VERIFY(false);
   }
}

void MLRenderOps_Stop(void)
{
   if (gQELRenderOpsSeams.mlBackendEnabled()) {
      Log("Stopping Lumra backend\n");
      VERIFY(false);
   }
}
