// What the glue's objects reach of renderer selection, which this test does
// not link: a renderer without capabilities.
#include "public/qelRenderOpsCaps.h"
#include "swb/renderMain.h"

const QELRenderOpsCaps *QELRenderMain_GetFullCaps(void)
{
   static const QELRenderOpsCaps kNone{};
   return &kNone;
}
