/*
 * Turns the ids that the guest names into renderer objects for the command handlers, loading
 * contexts, surfaces and views on first use. It also keeps the id of the current DX context, which
 * stands beside the pointer gReplayFifoCurDXContext; a reset clears both. The handler tables of
 * the module's parts are joined into one list on the first request and reused after that.
 */
#include <vector>

#include "role/svga/cmd/qsvgaLegacyCmd.h"
#include "role/svga/cmd/replayCmdInt.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXView.h"

QELSTAT_DEFINE_COUNTER(ReplayCmd_ContextLoadedForCommand);

namespace {

uint32_t gCurDXContextId = replaycmd::kNoId;
std::vector<ReplayFifoCmdRegistration> gAll;

}  // namespace

namespace replaycmd {

void SetCurDXContextId(uint32_t cid) { gCurDXContextId = cid; }

// Null means there is no current context. The outcome of the load is not tested here.
SVGADXContext *CurrentDXLoaded(void)
{
   SVGADXContext *c = CurrentDX();
   if (c != nullptr && c->rendererId == -1) {
      QELSTAT_INC(ReplayCmd_ContextLoadedForCommand);
      SVGA_LoadDXContext(c);
   }
   return c;
}

QSVGASurface *LoadedSurface(uint32_t sid)
{
   QSVGASurface *s = QSVGASurface_Lookup(sid);
   if (s != nullptr && s->rendererHandle == -1) {
      QSVGASurface_Load(s);
   }
   // The handle is tested again because the load can fail. Null therefore covers both an unknown
   // id and a surface the renderer could not make.
   return s != nullptr && s->rendererHandle != -1 ? s : nullptr;
}

bool SubresourceImage(const QSVGASurface *s, uint32_t subResource, QELRenderOpsImage *image)
{
   uint32_t mips = QSVGASurface_MipCount(s);
   // The mip count is tested first because it divides below. With 4 mips and 2 array layers,
   // subresource 6 is face 1, mip 2, and 8 is refused.
   if (mips == 0 || uint64_t(subResource) >= uint64_t(s->arraySize) * mips) {
      return false;
   }
   *image = {uint32_t(s->rendererHandle), subResource / mips, subResource % mips};
   return true;
}

// False means an unknown id or kind, and *rendererId is untouched. A view that exists but fails to
// load still gives true, with a driver error counted.
bool ViewRendererId(SVGATableId kind, uint32_t key, int32_t *rendererId)
{
   switch (kind) {
   case SVGA_TABLE_DX_RTVIEW:
      if (SVGADXRTView *v = SVGA_LookupDXRTView(key)) {
         if (v->rendererId == -1 && !SVGA_TryLoadDXRTView(v)) {
            QSVGA_CountDriverError();  // bound as -1
         }
         *rendererId = v->rendererId;
         return true;
      }
      return false;
   case SVGA_TABLE_DX_DSVIEW:
      if (SVGADXDSView *v = SVGA_LookupDXDSView(key)) {
         if (v->rendererId == -1 && !SVGA_TryLoadDXDSView(v)) {
            QSVGA_CountDriverError();  // bound as -1
         }
         *rendererId = v->rendererId;
         return true;
      }
      return false;
   case SVGA_TABLE_DX_SRVIEW:
      if (SVGADXSRView *v = SVGA_LookupDXSRView(key)) {
         if (v->rendererId == -1 && !SVGA_TryLoadDXSRView(v)) {
            QSVGA_CountDriverError();  // bound as -1
         }
         *rendererId = v->rendererId;
         return true;
      }
      return false;
   case SVGA_TABLE_DX_UAVIEW:
      if (SVGADXUAView *v = SVGA_LookupDXUAView(key)) {
         if (v->rendererId == -1 && !SVGA_TryLoadDXUAView(v)) {
            QSVGA_CountDriverError();  // bound as -1
         }
         *rendererId = v->rendererId;
         return true;
      }
      return false;
   default:
      return false;
   }
}

}  // namespace replaycmd

std::span<const ReplayFifoCmdRegistration> ReplayCmd_Registrations(void)
{
   using namespace replaycmd;
   // Filled once, so spans handed out earlier stay valid.
   if (gAll.empty()) {
      for (auto part : {ControlRegistrations(), SurfaceRegistrations(), DXObjectRegistrations(),
                        DXStateRegistrations(), DXCopyRegistrations(),
                        LegacyContextRegistrations(), LegacySurfaceRegistrations()}) {
         gAll.insert(gAll.end(), part.begin(), part.end());
      }
   }
   return gAll;
}

void ReplayCmd_Reset(void)
{
   gCurDXContextId = replaycmd::kNoId;
   gReplayFifoCurDXContext = nullptr;
}

uint32_t ReplayCmd_CurDXContextId(void) { return gCurDXContextId; }

