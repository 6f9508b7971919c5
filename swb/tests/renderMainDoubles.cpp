/*
 * Builds one ordered list of strings from what render main does during a test. The hooks it calls
 * on its neighbours are defined here and append to gSeq through Rec, and so do the Start and Stop
 * functions that RMTest_PutRenderer writes into a row's table. RMTest_Reset empties that shared
 * state and points the spy's callback at the same list, so it has to come before
 * RMTest_PutRenderer, whose caps it would otherwise wipe.
 */
#include "swb/tests/renderMainDoubles.h"

#include <algorithm>

#include "main/qelLocks.h"
#include "swb/renderMain.h"
#include "swb/renderMainNeighbours.h"

RMTestKnobs gRMTest;
RMTestRenderer gRMTestRenderers[10];

namespace {

std::vector<std::string> gSeq;
// Static storage keeps the address passed to QELRenderMain_SetRendererTable valid after
// RMTest_PutRenderer returns.
QELRenderOps gTables[10];

void Rec(const std::string &what, bool withLocks = true)
{
   gSeq.push_back(withLocks ? what + " " + RMTest_Locks() : what);
}

// A Start slot is a plain function pointer with no context argument, so the row number is baked in
// as a template parameter. The caps are copied out even when startResult is false.
template <int N> bool RowStart(QELRenderOpsCaps *caps)
{
   RMTestRenderer &r = gRMTestRenderers[N];
   r.starts++;
   Rec(std::string("Start ") + QELRenderMain_GetRendererShortName(N), false);
   *caps = r.caps;
   return r.startResult;
}

template <int N> void RowStop(void)
{
   gRMTestRenderers[N].stops++;
   Rec(std::string("Stop ") + QELRenderMain_GetRendererShortName(N), false);
}

template <int... N> constexpr auto MakeStarts(std::integer_sequence<int, N...>)
{
   return std::array<QELRenderOps_StartFn, sizeof...(N)>{RowStart<N>...};
}
template <int... N> constexpr auto MakeStops(std::integer_sequence<int, N...>)
{
   return std::array<QELRenderOps_StopFn, sizeof...(N)>{RowStop<N>...};
}
// The 10 has to match the size of gRMTestRenderers and gTables, because RowStart<N> indexes the
// former and RMTest_PutRenderer pairs the same row in both.
constexpr auto kStarts = MakeStarts(std::make_integer_sequence<int, 10>{});
constexpr auto kStops = MakeStops(std::make_integer_sequence<int, 10>{});

} // namespace

std::string RMTest_Locks(void)
{
   std::string s;
   s += glLock != nullptr && MXUser_IsCurThreadHoldingExclLock(glLock) ? "G" : "-";
   s += qelHostEventsLock != nullptr && MXUser_IsCurThreadHoldingExclLock(qelHostEventsLock) ? "H" : "-";
   s += QEL_IsLocked() ? "Q" : "-";
   return s;
}

std::vector<std::string> &RMTest_Seq(void)
{
   return gSeq;
}

size_t RMTest_Count(const std::string &entry)
{
   // Compares whole entries, lock suffix included: "RoleBegin" does not match a recorded
   // "RoleBegin G--".
   return size_t(std::count(gSeq.begin(), gSeq.end(), entry));
}

void RMTest_PutRenderer(int32_t row, const QELRenderOpsCaps &caps, bool startResult)
{
   gRMTestRenderers[row].caps = caps;
   gRMTestRenderers[row].startResult = startResult;
   gTables[row] = SpyRenderOps::Table({QELRO_SLOT_Reserved7});
   // Start and Stop are set after the table assignment above, which would overwrite them.
   gTables[row].Start = kStarts[size_t(row)];
   gTables[row].Stop = kStops[size_t(row)];
   QELRenderMain_SetRendererTable(row, &gTables[row]);
}

QELRenderOpsCaps RMTest_GoodCaps(uint32_t maxTextureSize)
{
   QELRenderOpsCaps c{};
   c.has3D = 1;
   c.maxPointSize = 63.0f;
   c.maxTextureSize = maxTextureSize;
   c.maxVolumeExtent = 2048;
   c.maxAnisotropy = 16;
   c.maxConstantBuffers = 15;
   c.sm41 = 1;
   c.sm5 = 1;
   c.multisample2x = 1;
   c.multisample4x = 1;
   c.logicOps = 1;
   c.logicBlendOps = 1;
   c.gl43 = 1;
   return c;
}

void RMTest_Reset(SpyRenderOps *spy)
{
   gSeq.clear();
   gRMTest = RMTestKnobs{};
   for (RMTestRenderer &r : gRMTestRenderers) {
      r = RMTestRenderer{};
   }
   spy->onCall = [](const SpyCall &c) {
      std::string name = QELRenderOps_SlotName(c.slot);
      // The capability index is added to the name, so a query for 3 is recorded as "QueryQELCap 3"
      // and the order of queries can be checked.
      if (c.slot == QELRO_SLOT_QueryQELCap) {
         name += " " + std::to_string(c.args[0]);
      }
      Rec(name, false);
   };
}

// ---- recording doubles ----
void QELRole_BeginBackendSwitch(void) { Rec("RoleBegin"); }
void QELRole_EndBackendSwitch(void) { Rec("RoleEnd"); }
void SWBScreenComp_BeginBackendSwitch(void) { Rec("ScreenCompBegin"); }
void SWBCursor_BeginBackendSwitch(void) { Rec("CursorBegin"); }
void HWinMux_BeginBackendSwitch(void) { Rec("HWinMuxBegin"); }
void HWinMux_EndBackendSwitch(void) { Rec("HWinMuxEnd"); }
void SWBWinComp_EndBackendSwitch(void) { Rec("WinCompEnd"); }
void QELFrame_EndFrameImmediately(void) { Rec("EndFrame"); }
bool QELSandbox_LostRenderer(void)
{
   gRMTest.sandboxLost++;
   Rec("SandboxLost");
   return true;
}
void QELSandbox_ResetRenderer(void)
{
   gRMTest.sandboxReset++;
   Rec("SandboxReset");
}
void QELSandboxComm_SetRendererDescriber(QELSandboxDescribeRendererFn fn) { gRMTest.describer = fn; }
