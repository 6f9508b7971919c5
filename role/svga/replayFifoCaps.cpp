/*
 * Defines the state shared by the replay and the device model; a cache-check request sets its flag
 * before posting the action, and the id gate counts a refusal itself before returning false.
 */
#include "role/svga/replayFifoCaps.h"

#include "main/qelAction.h"
#include "main/qelStats.h"
#include "public/qelRenderOpsSeams.h"
#include "role/svga/svgaCacheHT.h"

QELSTAT_DEFINE_COUNTER(SVGA_ErrorDriver);

ReplayFifoCaps gReplayFifoCaps;
uint8_t gReplayFifoCacheCheck;
SVGADXContext *gReplayFifoCurDXContext;

void QSVGA_RequestCacheCheck(void)
{
   gReplayFifoCacheCheck = 1;
   gQELRenderOpsSeams.postActions(1u << QELACTION_QSVGA_CHECK_CACHES);
}

void QSVGA_CountDriverError(void)
{
   QELSTAT_INC(SVGA_ErrorDriver);
}

bool QSVGA_DefineIdAllowed(uint32_t id)
{
   if (!SVGACacheHT_IsLiveId(id)) {
      QSVGA_CountDriverError();
      return false;
   }
   return true;
}
