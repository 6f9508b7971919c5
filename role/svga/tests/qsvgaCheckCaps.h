// Test support of the definition rules: a device that allows everything the
// rules can ask for, and small edits of definitions and format sets.
#pragma once

#include <cstdint>

#include "lib/svga/svga3dDevCapIndex.h"
#include "lib/svga/svga3dFormatTable.h"
#include "role/svga/qsvgaSurface.h"
#include "role/svga/replayFifoCaps.h"
#include "role/svga/testsupport/qsvgaDXCheckRows.h"
#include "role/svga/tests/qsvgaDXFixture.h"

namespace checktest {

// A device that allows everything the rules can ask for: every format in
// every set, every capability and option bit on.
inline void FullCaps(void)
{
   SVGAUseCaps &use = gReplayFifoCaps.useCaps;
   for (SVGAUseCapsFormats *set :
        {&use.defined, &use.texture, &use.dxMipGen, &use.autoMipGen, &use.listed, &use.cube, &use.volume,
         &use.offscreenPlain, &use.vertexBuffer, &use.renderTarget, &use.depthStencil, &use.rtView,
         &use.depthStencilFamily, &use.multisample, &use.array}) {
      set->words[0] = ~1ull;  // format 0 is never a format
      set->words[1] = ~0ull;
      set->words[2] = (1ull << (154 - 128)) - 1;
   }
   use.has3D = use.dx = use.sm41 = use.sm5 = use.gl43 = use.video = 1;
   use.deviceWord = 1u << 14 | 1u << 28;
   use.deviceWord2 = 1u << 10 | 1u << 15;
   use.optionWord = 1u << 12 | 1u << 15;
   for (uint32_t cap : {SVGA3D_DEVCAP_3D, SVGA3D_DEVCAP_SM41, SVGA3D_DEVCAP_SM5, SVGA3D_DEVCAP_GL43,
                        SVGA3D_DEVCAP_DXCONTEXT, SVGA3D_DEVCAP_MULTISAMPLE_2X, SVGA3D_DEVCAP_MULTISAMPLE_4X,
                        SVGA3D_DEVCAP_MULTISAMPLE_8X}) {
      HostCap(cap, 1);
   }
   HostCap(SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, 16384);
   HostCap(SVGA3D_DEVCAP_MAX_TEXTURE_HEIGHT, 16384);
   HostCap(SVGA3D_DEVCAP_MAX_VOLUME_EXTENT, 2048);
}

// The DX device-model fixture on the full capabilities.
class FullCapsTest : public DXTest {
 protected:
   void SetUp() override
   {
      DXTest::SetUp();
      FullCaps();
   }
   void TearDown() override
   {
      gReplayFifoCaps.useCaps.optionWord = 0;  // the DX tables' exit insists on it
      DXTest::TearDown();
   }
};

}  // namespace checktest
