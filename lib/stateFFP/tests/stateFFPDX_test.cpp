// DX depth-stencil and rasterizer state tables: what a define stores, what an
// apply copies into the host record and marks dirty, slot reuse and the
// stops for slots no define returned.
#include "lib/stateFFP/stateFFPDX.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Defines depth-stencil and rasterizer states in their slot tables, applies them to a host render
// state record, and checks both the bytes written and the returned dirty mask. The record starts
// from a known fill, so a stray write shows up as a changed byte. Slots live in process-wide
// tables, which the fixture empties after each test; tests that expect slot 0 or a free slot 3
// rely on that. This helper turns render state ids into a 64-bit mask with one bit per id.
uint64_t Bits(std::initializer_list<Shim3DRenderStateId> ids)
{
   uint64_t m = 0;
   for (Shim3DRenderStateId id : ids) {
      m |= uint64_t(1) << id;
   }
   return m;
}

// Destroying a free slot stops the process, so teardown asks the getter first and destroys only
// slots that return a state. This also cleans up after a test that ended early.
class StateFFPDXTest : public ::testing::Test {
 protected:
   void TearDown() override
   {
      for (int32_t s = 0; s < int32_t(STATEFFPDX_MAX_STATES); s++) {
         if (StateFFPDX_GetDepthStencilState(s) != nullptr) {
            StateFFPDX_DestroyDepthStencilState(s);
         }
         if (StateFFPDX_GetRasterizerState(s) != nullptr) {
            StateFFPDX_DestroyRasterizerState(s);
         }
      }
   }

   // Fills the record with 0xCD, a value the tests do not define, so bytes an apply leaves alone
   // can be told from bytes it writes.
   static Shim3DRenderStates Sentinel()
   {
      Shim3DRenderStates rs;
      memset(&rs, 0xCD, sizeof rs);
      return rs;
   }
};

TEST_F(StateFFPDXTest, DirtyMasksNameTheirRenderStates)
{
   EXPECT_EQ(STATEFFPDX_DEPTHSTENCIL_DIRTY,
             Bits({SHIM3D_RS_ZENABLE, SHIM3D_RS_ZWRITEENABLE, SHIM3D_RS_STENCILENABLE, SHIM3D_RS_STENCILREF,
                   SHIM3D_RS_STENCILMASK, SHIM3D_RS_STENCILWRITEMASK, SHIM3D_RS_ZFUNC, SHIM3D_RS_STENCILFUNC,
                   SHIM3D_RS_STENCILFAIL, SHIM3D_RS_STENCILZFAIL, SHIM3D_RS_STENCILPASS, SHIM3D_RS_CCWSTENCILFUNC,
                   SHIM3D_RS_CCWSTENCILFAIL, SHIM3D_RS_CCWSTENCILZFAIL, SHIM3D_RS_CCWSTENCILPASS}));
   EXPECT_EQ(STATEFFPDX_RASTERIZER_DIRTY,
             Bits({SHIM3D_RS_FILLMODE, SHIM3D_RS_LINEPATTERN, SHIM3D_RS_CULLMODE, SHIM3D_RS_FRONTWINDING,
                   SHIM3D_RS_SCISSORTESTENABLE, SHIM3D_RS_SLOPESCALEDEPTHBIAS, SHIM3D_RS_DEPTHBIAS,
                   SHIM3D_RS_LINEWIDTH, SHIM3D_RS_DEPTHCLIPENABLE, SHIM3D_RS_DEPTHBIASCLAMP,
                   SHIM3D_RS_PROVOKINGVERTEXLAST, SHIM3D_RS_LINEMODE}));
   // The two masks share no bit, so results of both applies can be ORed without one hiding the
   // other.
   EXPECT_EQ(STATEFFPDX_DEPTHSTENCIL_DIRTY & STATEFFPDX_RASTERIZER_DIRTY, 0u);
}

TEST_F(StateFFPDXTest, DepthStencilDefineAndApply)
{
   QELDXDepthStencilStateDesc d{};
   d.depthEnable = 1;
   d.depthWriteMask = 0;
   d.depthFunc = 4;
   d.stencilEnable = 1;
   // The front face is disabled while its operations below are set to other values, which shows
   // that the define replaces them instead of storing them. The back face is enabled and must keep
   // its own values.
   d.frontEnable = 0;
   d.backEnable = 1;
   d.stencilReadMask = 0xF0;
   d.stencilWriteMask = 0xFF;
   d.frontStencilFailOp = 3, d.frontStencilDepthFailOp = 4, d.frontStencilPassOp = 5, d.frontStencilFunc = 2;
   d.backStencilFailOp = 6, d.backStencilDepthFailOp = 7, d.backStencilPassOp = 2, d.backStencilFunc = 3;
   int32_t slot = StateFFPDX_DefineDepthStencilState(&d);
   ASSERT_EQ(slot, 0);

   Shim3DRenderStates rs = Sentinel();
   Shim3DRenderStates before = rs;
   // 0xF1E8EB has 4+1+3+1+3+3 = 15 bits set, one for each state listed in the depth-stencil mask.
   // The literal also pins the numbering of the ids.
   EXPECT_EQ(StateFFPDX_ApplyDepthStencilState(slot, 0x12345678, &rs), 0xF1E8EBu);
   EXPECT_EQ(rs.zEnable, 1);
   EXPECT_EQ(rs.zWriteEnable, 0);
   EXPECT_EQ(rs.zFunc, 4);
   EXPECT_EQ(rs.stencilEnable, 1);
   EXPECT_EQ(rs.stencilMask, 0xF0u);
   EXPECT_EQ(rs.stencilWriteMask, 0xFFu);
   // Front disabled: keep, keep, keep, always.
   EXPECT_EQ(rs.stencilFail, 1);
   EXPECT_EQ(rs.stencilZFail, 1);
   EXPECT_EQ(rs.stencilPass, 1);
   EXPECT_EQ(rs.stencilFunc, 8);
   EXPECT_EQ(rs.ccwStencilFail, 6);
   EXPECT_EQ(rs.ccwStencilZFail, 7);
   EXPECT_EQ(rs.ccwStencilPass, 2);
   EXPECT_EQ(rs.ccwStencilFunc, 3);
   EXPECT_EQ(rs.stencilRef, 0x12345678u);
   // Nothing else of the host record changes.
   const uint8_t *p = reinterpret_cast<const uint8_t *>(&rs);
   const uint8_t *q = reinterpret_cast<const uint8_t *>(&before);
   // The first 20 bytes are the block the apply overwrites. Outside it only the four bytes of
   // stencilRef may differ, since that value comes from the call and not from the slot.
   for (size_t off = 20; off < sizeof rs; off++) {
      if (off >= offsetof(Shim3DRenderStates, stencilRef) && off < offsetof(Shim3DRenderStates, stencilRef) + 4) {
         continue;
      }
      EXPECT_EQ(p[off], q[off]) << off;
   }
}

TEST_F(StateFFPDXTest, RasterizerDefineStoresTheConvertedValues)
{
   QELDXRasterizerStateDesc d{};
   d.fillMode = 2;
   d.cullMode = 3;
   // A 7 instead of a 1 shows that the flag is converted, not copied: the stored winding is 2. The
   // integer bias -3 likewise becomes -3.0f.
   d.frontCounterClockwise = 7;
   d.provokingVertexLast = 1;
   d.depthBias = -3;
   d.depthBiasClamp = 0.5f;
   d.slopeScaledDepthBias = -1.25f;
   d.depthClipEnable = 1;
   d.scissorEnable = 1;
   d.lineWidth = 2.5f;
   d.lineStippleEnable = 1;
   d.lineStippleFactor = 4;
   d.lineStipplePattern = 0xF0F0;
   d.forcedSampleCount = 8;
   int32_t slot = StateFFPDX_DefineRasterizerState(&d);
   ASSERT_GE(slot, 0);
   const StateFFPDXRasterizer *r = StateFFPDX_GetRasterizerState(slot);
   ASSERT_NE(r, nullptr);
   EXPECT_EQ(r->frontWinding, 2);
   EXPECT_EQ(r->depthBias, -3.0f);

   Shim3DRenderStates rs = Sentinel();
   Shim3DRenderStates before = rs;
   // Clears the host's multisample flag to match the description, which leaves multisampling off.
   // No change is then reported for it, and the byte comparison below skips this offset because
   // the earlier copy still holds 0xCD.
   rs.multiSampleAA = 0;
   uint64_t dirty = StateFFPDX_ApplyRasterizerState(slot, &rs);
   // The forced sample count goes from 0xCD to 8, so its bit joins the fixed set. Unlike the fixed
   // set, it is reported only when the value changes.
   EXPECT_EQ(dirty, STATEFFPDX_RASTERIZER_DIRTY | (uint64_t(1) << SHIM3D_RS_FORCEDSAMPLECOUNT));
   EXPECT_EQ(rs.fillMode, 2);
   EXPECT_EQ(rs.cullMode, 3);
   EXPECT_EQ(rs.frontWinding, 2);
   EXPECT_EQ(rs.provokingVertexLast, 1);
   EXPECT_EQ(rs.depthClipEnable, 1);
   EXPECT_EQ(rs.scissorTestEnable, 1);
   EXPECT_EQ(rs.depthBias, -3.0f);
   EXPECT_EQ(rs.depthBiasClamp, 0.5f);
   EXPECT_EQ(rs.slopeScaleDepthBias, -1.25f);
   EXPECT_EQ(rs.lineWidth, 2.5f);
   EXPECT_EQ(rs.linePatternEnable, 1);
   EXPECT_EQ(rs.linePatternRepeatMinus1, 4);
   EXPECT_EQ(rs.linePattern, 0xF0F0);
   EXPECT_EQ(rs.forcedSampleCount, 8);
   EXPECT_EQ(rs.lineMode, 0);
   EXPECT_EQ(rs.multiSampleAA, 0);
   // The 32-byte block ends with two zero bytes; nothing past it changes
   // except the multisample flag.
   EXPECT_EQ(rs.alphaTestEnable, 0);
   EXPECT_EQ(rs.pointSpriteEnable, 0);
   const uint8_t *p = reinterpret_cast<const uint8_t *>(&rs);
   const uint8_t *q = reinterpret_cast<const uint8_t *>(&before);
   for (size_t off = 0; off < sizeof rs; off++) {
      // The rasterizer block takes up bytes 20 to 51, which is 20 plus its 32 bytes, right after
      // the depth-stencil block.
      if ((off >= 20 && off < 52) || off == offsetof(Shim3DRenderStates, multiSampleAA)) {
         continue;
      }
      EXPECT_EQ(p[off], q[off]) << off;
   }

   // Same state again: only the fixed set.
   EXPECT_EQ(StateFFPDX_ApplyRasterizerState(slot, &rs), STATEFFPDX_RASTERIZER_DIRTY);
}

// The line mode depends on the exact multisample value, while the host flag only asks whether it
// is nonzero. A 1 gives line mode 1 whatever the antialias flag says; with 0 or 2 the antialias
// flag chooses between 2 and 0. So {2, 1} ends with line mode 2 and host flag 1.
TEST_F(StateFFPDXTest, LineModeAndMultisampleFlag)
{
   struct Case {
      uint8_t multisample, antialiased;
      uint8_t lineMode;
      uint8_t hostFlag; // after the apply, starting from 0
   };
   const Case cases[] = {
      {0, 0, 0, 0}, {0, 1, 2, 0}, {1, 0, 1, 1}, {1, 1, 1, 1}, {2, 1, 2, 1}, {2, 0, 0, 1}, {255, 0, 0, 1},
   };
   const uint64_t msBit = uint64_t(1) << SHIM3D_RS_MULTISAMPLEAA;
   for (const Case &c : cases) {
      QELDXRasterizerStateDesc d{};
      d.multisampleEnable = c.multisample;
      d.antialiasedLineEnable = c.antialiased;
      int32_t slot = StateFFPDX_DefineRasterizerState(&d);
      ASSERT_GE(slot, 0);
      EXPECT_EQ(StateFFPDX_GetRasterizerState(slot)->multisampleEnable, c.multisample);
      // A zeroed record already matches the forced sample count of 0, so that bit must stay clear.
      // The multisample bit appears exactly when the flag moves from 0 to 1.
      Shim3DRenderStates rs{};
      uint64_t dirty = StateFFPDX_ApplyRasterizerState(slot, &rs);
      EXPECT_EQ(rs.lineMode, c.lineMode) << int(c.multisample) << " " << int(c.antialiased);
      EXPECT_EQ(rs.multiSampleAA, c.hostFlag);
      EXPECT_EQ((dirty & msBit) != 0, c.hostFlag != 0);
      EXPECT_EQ(dirty & (uint64_t(1) << SHIM3D_RS_FORCEDSAMPLECOUNT), 0u);
      StateFFPDX_DestroyRasterizerState(slot);
   }
}

// Identical descriptions still get separate slots, and the two tables fill independently. A full
// table answers -1 and does not stop the process.
TEST_F(StateFFPDXTest, FullTableRefusesAndReusesTheLowestFreeSlot)
{
   QELDXDepthStencilStateDesc ds{};
   QELDXRasterizerStateDesc rz{};
   for (uint32_t i = 0; i < STATEFFPDX_MAX_STATES; i++) {
      ASSERT_EQ(StateFFPDX_DefineDepthStencilState(&ds), int32_t(i));
      ASSERT_EQ(StateFFPDX_DefineRasterizerState(&rz), int32_t(i));
   }
   EXPECT_EQ(StateFFPDX_DefineDepthStencilState(&ds), -1);
   EXPECT_EQ(StateFFPDX_DefineRasterizerState(&rz), -1);
   // Slot 700 is freed before 517, yet 517 is handed out first, so the choice follows the lowest
   // index and not the order of freeing.
   StateFFPDX_DestroyDepthStencilState(700);
   StateFFPDX_DestroyDepthStencilState(517);
   StateFFPDX_DestroyRasterizerState(3);
   EXPECT_EQ(StateFFPDX_DefineDepthStencilState(&ds), 517);
   EXPECT_EQ(StateFFPDX_DefineDepthStencilState(&ds), 700);
   EXPECT_EQ(StateFFPDX_DefineRasterizerState(&rz), 3);
}

// Slot -1 is what a refused define returns, so passing it on is a harmless no-op: apply reports no
// dirty bits and writes nothing to the record.
TEST_F(StateFFPDXTest, SlotMinusOneChangesNothing)
{
   Shim3DRenderStates rs = Sentinel();
   Shim3DRenderStates before = rs;
   StateFFPDX_DestroyDepthStencilState(-1);
   StateFFPDX_DestroyRasterizerState(-1);
   EXPECT_EQ(StateFFPDX_ApplyDepthStencilState(-1, 5, &rs), 0u);
   EXPECT_EQ(StateFFPDX_ApplyRasterizerState(-1, &rs), 0u);
   EXPECT_EQ(memcmp(&rs, &before, sizeof rs), 0);
}

using StateFFPDXDeathTest = StateFFPDXTest;

TEST_F(StateFFPDXDeathTest, SlotsNoDefineReturnedStop)
{
   Shim3DRenderStates rs{};
   // Matched against the child's error output, so a crash for some other reason does not count as
   // the expected stop. The path ties the message to the state table code.
   const char *stop = "VERIFY lib/stateFFP/stateFFPDX";
   // Covers a negative slot other than -1, slots no define has returned, and a free slot inside
   // the table. Each death statement runs in a child process, so the tables of the test itself
   // stay as they were.
   for (int32_t slot : {-2, 1024, 5000, 3 /* free */}) {
      EXPECT_DEATH(StateFFPDX_DestroyDepthStencilState(slot), stop) << slot;
      EXPECT_DEATH(StateFFPDX_DestroyRasterizerState(slot), stop) << slot;
      EXPECT_DEATH(StateFFPDX_ApplyDepthStencilState(slot, 0, &rs), stop) << slot;
      EXPECT_DEATH(StateFFPDX_ApplyRasterizerState(slot, &rs), stop) << slot;
   }
   QELDXRasterizerStateDesc rz{};
   int32_t slot = StateFFPDX_DefineRasterizerState(&rz);
   StateFFPDX_DestroyRasterizerState(slot);
   EXPECT_DEATH(StateFFPDX_DestroyRasterizerState(slot), stop) << "destroyed twice";
}

} // namespace
