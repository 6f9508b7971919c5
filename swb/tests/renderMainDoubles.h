// Recording doubles of what render main calls around it, and test renderers
// put into registry rows. Every recorded entry notes the locks held at the
// call: "G" glLock, "H" qelHostEventsLock, "Q" qelLock ("-" when not held).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "public/qelRenderOps.h"
#include "public/qelRenderOpsCaps.h"
#include "renderers/testsupport/spyRenderOps.h"
#include "role/replay/qelSandbox/qelSandboxComm.h"

std::string RMTest_Locks(void);
// The recorded sequence: hooks, sandbox calls, and the test renderers' Start,
// Stop, fence and QueryQELCap calls ("Start VK", "QueryQELCap 3", ...).
std::vector<std::string> &RMTest_Seq(void);
size_t RMTest_Count(const std::string &entry);

struct RMTestKnobs {
   int sandboxLost = 0;
   int sandboxReset = 0;
   QELSandboxDescribeRendererFn describer = nullptr;
};
extern RMTestKnobs gRMTest;

// A test renderer for row n: Start copies `caps` and answers `startResult`;
// the other slots are the current spy's.
struct RMTestRenderer {
   QELRenderOpsCaps caps{};
   bool startResult = true;
   int starts = 0;
   int stops = 0;
};
extern RMTestRenderer gRMTestRenderers[10];
// Installs row n's test renderer into render main's registry.
void RMTest_PutRenderer(int32_t row, const QELRenderOpsCaps &caps, bool startResult = true);
// Good 3D caps with the given texture size.
QELRenderOpsCaps RMTest_GoodCaps(uint32_t maxTextureSize = 16384);
// Clears the sequence, the knobs and the test renderers; hooks the spy's
// calls into the sequence.
void RMTest_Reset(SpyRenderOps *spy);
