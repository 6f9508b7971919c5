// The 2D operation commands: the render op and arguments each one calls (on
// the spy), the retired logic-op ids, and a table of malformed commands; and
// the colour fill, change map and colour key through the in-memory renderer.
#include <cstring>
#include <string>

#include "main/qelMemMgr.h"
#include "platform/qelbase/logCapture.h"
#include "public/qelRenderOpsFallback.h"
#include "renderers/testsupport/memRenderer.h"
#include "role/replay/replayFifo2D.h"
#include "role/replay/tests/colorKeyCase.h"
#include "role/replay/tests/replayDXFixture.h"

namespace {

// Feeds 2D commands to the replay handlers and checks what reaches the renderer. Two fixtures
// share the work: one has a spy in place of the renderer and compares recorded slots and
// arguments, the other runs the render-ops fallbacks on images in memory and compares pixels.
// Commands go in either by a direct call that returns the status, or through the ring with
// PutCommand and then Run, which shows that the stream is still in step afterwards. Surfaces must
// be defined before a command names them, since the expected images are given by renderer handle,
// looked up from the guest's sid. The spy's call list is shared by the steps of a test, so it is
// cleared wherever a later check counts calls or takes the first one.
constexpr uint32_t H = REPLAY_STATUS_HANDLED;
constexpr uint32_t R = REPLAY_STATUS_UNSUPPORTED;
// Used as the change map's reference sid when there is none, and also as the largest possible size
// or pitch in the rows that test extreme values.
constexpr uint32_t N = 0xFFFFFFFFu;

template <typename T> std::vector<uint8_t> Raw(const T &v)
{
   // Copies the object's bytes as they lie in memory, so T has to be a trivially copyable wire
   // struct whose layout is the command body itself.
   std::vector<uint8_t> b(sizeof v);
   memcpy(b.data(), &v, sizeof v);
   return b;
}

// Surfaces 1 and 3 are plain 16 x 16 images that serve as the two ends of a copy. Surface 2 has 2
// faces and 3 mips, so face 1 and mip 2 are its last valid indices, and face 2 and mip 3 the first
// ones to be refused.
class Replay2DTest : public ReplayDXTest {
protected:
   void SetUp() override
   {
      ReplayDXTest::SetUp();
      // One of the retired commands warns only the first time. Without the reset, the count of
      // that warning would depend on which tests ran earlier in the process.
      Replay2D_ResetWarnings();
      ASSERT_EQ(DefineSurface(1, 16, 16), H);
      ASSERT_EQ(DefineSurface(2, 32, 8, kFmtRGBA8, 0, 0, 2, 3), H);  // 2 faces, 3 mips
      ASSERT_EQ(DefineSurface(3, 16, 16), H);
      // Drops whatever the surface definitions recorded, so a test starts from an empty list.
      spy.calls.clear();
   }
   void PutControl(uint32_t index, const std::vector<uint8_t> &body)
   {
      ring.PutCommand(kReplayControlCmdId, index, body);
   }
   // The lookup is dereferenced unchecked, so the sid must be one that is defined at this point.
   uint32_t Rsid(uint32_t sid) { return uint32_t(QSVGASurface_Lookup(sid)->rendererHandle); }
   QELRenderOpsImage Arg(const SpyCall &c, size_t i) { return c.Pointee<QELRenderOpsImage>(i); }
   void ExpectImage(const QELRenderOpsImage &i, uint32_t sid, uint32_t face, uint32_t mip)
   {
      EXPECT_EQ(i.sid, sid);
      EXPECT_EQ(i.face, face);
      EXPECT_EQ(i.mip, mip);
   }
   // Runs a body through the ring, then a probe (a colour fill of surface 1).
   void RingThenProbe(uint32_t id, const std::vector<uint8_t> &body)
   {
      // Cleared here so that the calls left after Run come from the body and the probe alone.
      spy.calls.clear();
      if (id >= kReplaySVGA3dFirstId) {
         // Ids from kReplaySVGA3dFirstId up are commands of their own and carry their length in
         // 32-bit words, for example 20 for an 80-byte body. Smaller ids are control indices and
         // travel inside the control command.
         ring.PutCommand(id, uint32_t(body.size() / 4), body);
      } else {
         PutControl(id, body);
      }
      // The probe is valid by itself, so it is drawn only if the command before it was consumed at
      // exactly its own length and did not stop the ring.
      ReplayBasicColorFill probe{{1, 0, 0}, 0x1234, {0, 0, 1, 1}};
      PutControl(REPLAY_CONTROL_BASIC_COLOR_FILL, Raw(probe));
      Run();
   }
};

// Each block sends one body with distinct values in its fields and checks a few telling arguments,
// so a swapped or shifted field shows up as a wrong number.
TEST_F(Replay2DTest, EachCommandCallsItsRenderOp)
{
   {
      SCOPED_TRACE("BasicColorFill");
      // Uses the last valid face and mip of surface 2. The rectangle is x, y, width, height, so
      // checking x as 1 and h as 4 covers its first and last field.
      ReplayBasicColorFill b{{2, 1, 2}, 0xAABBCCDD, {1, 2, 3, 4}};
      EXPECT_EQ(Control(REPLAY_CONTROL_BASIC_COLOR_FILL, b), H);
      ASSERT_EQ(spy.Count(QELRO_SLOT_BasicColorFill), 1u);
      SpyCall c = spy.CallsOf(QELRO_SLOT_BasicColorFill)[0];
      ExpectImage(Arg(c, 0), Rsid(2), 1, 2);
      EXPECT_EQ(c.args[1], 0xAABBCCDDu);
      QELRenderOpsRect r = c.Pointee<QELRenderOpsRect>(2);
      EXPECT_EQ(r.x, 1u);
      EXPECT_EQ(r.h, 4u);
      EXPECT_EQ(c.args[3], 0u);
      EXPECT_EQ(c.args[4], 0u);
   }
   {
      SCOPED_TRACE("BasicBitBlt");
      // The op has a bit above the low 16 set: 0x10006 cut to 16 bits is 6. The box holds the
      // destination position, the size and then the source position, which puts w at the fourth
      // value, 3, and srcx at the seventh, 5.
      ReplayBasicBitBlt b{{1, 0, 0}, {3, 0, 0}, 0x10006, {1, 2, 0, 3, 4, 1, 5, 6, 0}};
      EXPECT_EQ(Control(REPLAY_CONTROL_BASIC_BIT_BLT, b), H);
      SpyCall c = spy.CallsOf(QELRO_SLOT_BasicBitBlt).at(0);
      ExpectImage(Arg(c, 0), Rsid(1), 0, 0);
      ExpectImage(Arg(c, 1), Rsid(3), 0, 0);
      EXPECT_EQ(c.args[2], 6u) << "the logic op as 16 bits";
      QELRenderOpsCopyBox box = c.Pointee<QELRenderOpsCopyBox>(3);
      EXPECT_EQ(box.srcx, 5u);
      EXPECT_EQ(box.w, 3u);
   }
   {
      SCOPED_TRACE("BasicAlphaBlend: the flags are not passed");
      ReplayBasicAlphaBlend b{{1, 0, 0}, {3, 0, 0}, 0x55, {0, 0, 0, 4, 4, 1}, {1, 1, 0, 2, 2, 1}};
      EXPECT_EQ(Control(REPLAY_CONTROL_BASIC_ALPHA_BLEND, b), H);
      SpyCall c = spy.CallsOf(QELRO_SLOT_BasicAlphaBlend).at(0);
      // Two images and two boxes make four arguments, so the 0x55 in the body has no place in the
      // call.
      EXPECT_EQ(c.args.size(), 4u);
      EXPECT_EQ(c.Pointee<QELRenderOpsBox>(2).w, 4u);
      EXPECT_EQ(c.Pointee<QELRenderOpsBox>(3).x, 1u);
   }
   {
      SCOPED_TRACE("BasicStretchBlt of equal sizes is one surface copy");
      // Source and destination are both 4 x 4, so no scaling is needed. The two rectangles fold
      // into one copy box: destination 5, 6, size 4 and source 1, 2.
      ReplayBasicStretchBlt b{{1, 0, 0}, {3, 0, 0}, {1, 2, 4, 4}, {5, 6, 4, 4}, 1};
      spy.calls.clear();
      ring.PutCommand(kReplayControlCmdId, REPLAY_CONTROL_BASIC_STRETCH_BLT, Raw(b));
      Run();
      EXPECT_EQ(spy.Count(QELRO_SLOT_BasicStretchBlt), 0u);
      ASSERT_EQ(spy.Count(QELRO_SLOT_BasicSurfaceCopy), 1u);
      QELRenderOpsCopyBox box = spy.CallsOf(QELRO_SLOT_BasicSurfaceCopy)[0].Pointee<QELRenderOpsCopyBox>(2);
      EXPECT_EQ(box.x, 5u);
      EXPECT_EQ(box.y, 6u);
      EXPECT_EQ(box.w, 4u);
      EXPECT_EQ(box.srcx, 1u);
      EXPECT_EQ(box.srcy, 2u);
      // From 4 x 4 to 8 x 8 the sizes differ, so the real stretch op is called. It takes edges and
      // not sizes: right is 0 + 8 and bottom is 0 + 8. The last field, 2, arrives unchanged.
      ReplayBasicStretchBlt s{{1, 0, 0}, {3, 0, 0}, {0, 0, 4, 4}, {0, 0, 8, 8}, 2};
      EXPECT_EQ(Control(REPLAY_CONTROL_BASIC_STRETCH_BLT, s), H);
      SpyCall c = spy.CallsOf(QELRO_SLOT_BasicStretchBlt).at(0);
      QELRenderOpsSignedRect d = c.Pointee<QELRenderOpsSignedRect>(3);
      EXPECT_EQ(d.right, 8);
      EXPECT_EQ(d.bottom, 8);
      EXPECT_EQ(c.args[4], 2u);
   }
   {
      SCOPED_TRACE("ApplyColorKey passes its fields");
      // The eight bytes 1, 0, 0, 0, 2, 0, 0, 0 read as one little-endian 64-bit value are
      // 0x0000000200000001, which is what argument 4 must be.
      ReplayApplyColorKey b{{1, 0, 0}, {3, 0, 0}, {2, 1, 0}, 0xFF00FF, {1, 0, 0, 0, 2, 0, 0, 0}, {}};
      // Only the first and last of the 16 bytes are marked, which is enough to catch a copy that
      // is too short or starts at the wrong place.
      b.field48[0] = 9;
      b.field48[15] = 7;
      uint8_t seen[16] = {};
      // Argument 5 is an address, so its 16 bytes are copied while the call is still running and
      // the memory behind it is sure to be there.
      spy.onCall = [&](const SpyCall &call) {
         if (call.slot == QELRO_SLOT_BasicApplyColorKey) {
            memcpy(seen, reinterpret_cast<const uint8_t *>(call.args[5]), 16);
         }
      };
      EXPECT_EQ(Control(REPLAY_CONTROL_APPLY_COLOR_KEY, b), H);
      // The callback holds a reference to seen, a local of this block, so it has to be removed
      // before the block ends.
      spy.onCall = nullptr;
      SpyCall c = spy.CallsOf(QELRO_SLOT_BasicApplyColorKey).at(0);
      ExpectImage(Arg(c, 2), Rsid(2), 1, 0);
      EXPECT_EQ(c.args[3], 0xFF00FFu);
      EXPECT_EQ(c.args[4], 0x0000000200000001ull);
      EXPECT_EQ(seen[0], 9);
      EXPECT_EQ(seen[15], 7);
   }
   {
      SCOPED_TRACE("PaletteBlt");
      // Surface 2 at mip 1 is the middle image, which tells it apart from the other two and shows
      // that its mip is kept.
      ReplayPaletteBlt b{{1, 0, 0}, {2, 0, 1}, {3, 0, 0}, {}};
      EXPECT_EQ(Control(REPLAY_CONTROL_PALETTE_BLT, b), H);
      SpyCall c = spy.CallsOf(QELRO_SLOT_PaletteBlt).at(0);
      ExpectImage(Arg(c, 1), Rsid(2), 0, 1);
   }
   {
      SCOPED_TRACE("WindowScale");
      // The last rectangle has negative corners. Reading -2 back as top shows that the sign
      // survives the way from the body to the render op.
      ReplayWindowScale b{{1, 0, 0}, {3, 0, 0}, {0, 0, 0, 4, 4, 1}, {0, 0, 0, 8, 8, 1}, {-1, -2, 3, 4}};
      EXPECT_EQ(Control(REPLAY_CONTROL_WINDOW_SCALE, b), H);
      SpyCall c = spy.CallsOf(QELRO_SLOT_WindowScale).at(0);
      EXPECT_EQ(c.Pointee<QELRenderOpsSignedRect>(4).top, -2);
      EXPECT_EQ(c.Pointee<QELRenderOpsBox>(3).w, 8u);
   }
   {
      SCOPED_TRACE("ApplyChangeMap with refSid -1 and an undefined refSid");
      // Both a reference of -1 and one that names no surface, 77, must give the same call: an
      // image whose sid is -1 with face and mip 0. An unknown reference is therefore not an error,
      // unlike an unknown current surface.
      for (uint32_t refSid : {N, 77u}) {
         spy.calls.clear();
         ReplayApplyChangeMap b{{refSid, 0, 0}, {1, 0, 0}, {0, 0, 16, 16}, uint32_t(-13), 64, 64};
         EXPECT_EQ(Control(REPLAY_CONTROL_APPLY_CHANGE_MAP, b), H);
         SpyCall c = spy.CallsOf(QELRO_SLOT_BasicApplyChangeMap).at(0);
         ExpectImage(Arg(c, 0), N, 0, 0);
         ExpectImage(Arg(c, 1), Rsid(1), 0, 0);
         // The format travels as an unsigned word, so it is cast back to compare it with -13.
         EXPECT_EQ(int32_t(c.args[3]), -13);
         EXPECT_EQ(c.args[5], 1u) << "the tile map of 16 x 16 is one byte";
         // The pitch of 64 times the 16 rows gives 1024 bytes.
         EXPECT_EQ(c.args[8], 64u * 16) << "the image size at the peer's pitch";
         EXPECT_EQ(c.args[9], 64u);
      }
      spy.calls.clear();
      // With a defined reference its renderer handle is passed. With format -14 the size of 16
      // from the body is passed as it is, where the calls above turned 64 into 1.
      ReplayApplyChangeMap b{{3, 0, 0}, {1, 0, 0}, {0, 0, 16, 16}, uint32_t(-14), 16, 64};
      EXPECT_EQ(Control(REPLAY_CONTROL_APPLY_CHANGE_MAP, b), H);
      SpyCall c = spy.CallsOf(QELRO_SLOT_BasicApplyChangeMap).at(0);
      ExpectImage(Arg(c, 0), Rsid(3), 0, 0);
      EXPECT_EQ(c.args[5], 16u);
   }
}

// The retired ids are called through the slot their id maps to. An ignored command still returns
// the handled status, so old streams that contain one go on without an error.
TEST_F(Replay2DTest, RetiredLogicOpCommands)
{
   // The same body for each op, so that the op alone decides whether something is drawn.
   auto bitblt = [](uint32_t op) {
      ReplayBasicBitBlt b{{1, 0, 0}, {3, 0, 0}, op, {0, 0, 0, 2, 2, 1, 0, 0, 0}};
      return Raw(b);
   };
   {
      SCOPED_TRACE("DEAD12 with op 4 (or) logs and draws nothing; op 5 is a BasicBitBlt");
      LogCapture capture;
      EXPECT_EQ(Body(ReplayWire_SlotOfId(1085), bitblt(4)), H);
      EXPECT_TRUE(capture.Contains("ReplayFifo: BitBlt LogicOp not AND or XOR - ignoring command"));
      EXPECT_TRUE(spy.calls.empty());
      EXPECT_EQ(Body(ReplayWire_SlotOfId(1085), bitblt(5)), H);
      // Taking the first call is right without clearing, because the command with op 4 recorded
      // none.
      EXPECT_EQ(spy.CallsOf(QELRO_SLOT_BasicBitBlt).at(0).args[2], 5u);
   }
   {
      SCOPED_TRACE("DEAD13 and DEAD14 are ignored with a warning");
      LogCapture capture;
      // The blit with op 5 above is still in the list and would fail the check for no calls.
      spy.calls.clear();
      EXPECT_EQ(Body(ReplayWire_SlotOfId(1086), bitblt(3)), H);
      // An empty body is accepted here, so this slot asks for no minimum length before it ignores
      // the command.
      EXPECT_EQ(Body(ReplayWire_SlotOfId(1087), {}), H);
      EXPECT_TRUE(capture.Contains("ReplayFifo: Ignoring deprecated LogicOpsTransBlt command\n"));
      EXPECT_TRUE(capture.Contains("ReplayFifo: Ignoring deprecated LogicOpsStretchBlt command\n"));
      EXPECT_TRUE(spy.calls.empty());
   }
   {
      SCOPED_TRACE("DEAD15 with op 2 is ignored; with op 1 it is a colour fill");
      LogCapture capture;
      // The words are sid, face, mip, colour, op and the rectangle x, y, width, height. Index 4 is
      // thus the op, which is the one word changed for the second command.
      std::vector<uint32_t> fill = {1, 0, 0, 0xABCD, 2, 1, 1, 2, 2};
      EXPECT_EQ(Cmd(1088, fill), H);
      EXPECT_TRUE(capture.Contains("ReplayFifo: ColorFill LogicOp not a COPY - ignoring command\n"));
      EXPECT_TRUE(spy.calls.empty());
      fill[4] = 1;
      EXPECT_EQ(Cmd(1088, fill), H);
      SpyCall c = spy.CallsOf(QELRO_SLOT_BasicColorFill).at(0);
      EXPECT_EQ(c.args[1], 0xABCDu);
      EXPECT_EQ(c.Pointee<QELRenderOpsRect>(2).w, 2u);
   }
   {
      SCOPED_TRACE("DEAD16 twice warns once and blends at 255");
      LogCapture capture;
      spy.calls.clear();
      // Twenty words: the source image at 0, the destination image at 3, alpha at 6, flags at 7,
      // the source box at 8 and the destination box at 14. The width is the fourth word of a box,
      // hence 8 + 3 = 11 and 14 + 3 = 17.
      std::vector<uint32_t> blend(20, 0);
      blend[0] = 1;
      blend[3] = 3;
      blend[6] = 7;     // alpha: ignored
      blend[7] = 0x12;  // flags byte
      blend[11] = 4;    // source box w
      blend[17] = 5;    // destination box w
      EXPECT_EQ(Cmd(1089, blend), H);
      EXPECT_EQ(Cmd(1089, blend), H);
      // Two commands and one message: the warning is limited, the drawing is not, as the two
      // recorded calls show.
      EXPECT_EQ(capture.Count("ReplayFifo: Ignoring AlphaBlend value\n"), 1u);
      ASSERT_EQ(spy.Count(QELRO_SLOT_LogicOpsAlphaBlend), 2u);
      SpyCall c = spy.CallsOf(QELRO_SLOT_LogicOpsAlphaBlend)[0];
      // The 7 in the body is replaced by 255, while the flags are passed as they came.
      EXPECT_EQ(c.args[2], 255u);
      EXPECT_EQ(c.args[3], 0x12u);
      EXPECT_EQ(c.Pointee<QELRenderOpsBox>(4).w, 4u);
      EXPECT_EQ(c.Pointee<QELRenderOpsBox>(5).w, 5u);
      EXPECT_EQ(c.Pointee<QELRenderOpsBox>(6).w, 5u) << "the destination box is the clip box";
   }
}

TEST_F(Replay2DTest, MalformedCommandsAreRefusedAndTheRingGoesOn)
{
   struct Row {
      const char *name;
      uint32_t id;
      std::vector<uint8_t> body;
   };
   // Fixes the region at 8 x 8 and all faces at 0, so a row shows just the values it varies.
   auto cm = [](uint32_t ref, uint32_t cur, uint32_t mip, uint32_t format, uint32_t size, uint32_t pitch) {
      return Raw(ReplayApplyChangeMap{{ref, 0, 0}, {cur, 0, mip}, {0, 0, 8, 8}, format, size, pitch});
   };
   // The rows stay close to valid commands and differ in the value their name gives. For the 1 GiB
   // limit, a pitch of 0x4000001 times the surface's 16 rows is 0x40000010, 16 bytes more than 1
   // GiB; the 8 rows of the region would give only about half of that, so the height that counts
   // is the surface's.
   const Row rows[] = {
      {"fill: missing sid", REPLAY_CONTROL_BASIC_COLOR_FILL, Raw(ReplayBasicColorFill{{99, 0, 0}, 1, {0, 0, 1, 1}})},
      {"fill: face out", REPLAY_CONTROL_BASIC_COLOR_FILL, Raw(ReplayBasicColorFill{{2, 2, 0}, 1, {0, 0, 1, 1}})},
      {"fill: mip out", REPLAY_CONTROL_BASIC_COLOR_FILL, Raw(ReplayBasicColorFill{{2, 0, 3}, 1, {0, 0, 1, 1}})},
      {"bitblt: missing destination", REPLAY_CONTROL_BASIC_BIT_BLT,
       Raw(ReplayBasicBitBlt{{1, 0, 0}, {99, 0, 0}, 3, {}})},
      {"alpha blend: mip out", REPLAY_CONTROL_BASIC_ALPHA_BLEND,
       Raw(ReplayBasicAlphaBlend{{1, 0, 1}, {3, 0, 0}, 0, {}, {}})},
      {"stretch: face out", REPLAY_CONTROL_BASIC_STRETCH_BLT,
       Raw(ReplayBasicStretchBlt{{1, 1, 0}, {3, 0, 0}, {}, {}, 0})},
      {"colour key: missing key", REPLAY_CONTROL_APPLY_COLOR_KEY,
       Raw(ReplayApplyColorKey{{1, 0, 0}, {3, 0, 0}, {99, 0, 0}, 0, {}, {}})},
      {"palette: missing palette", REPLAY_CONTROL_PALETTE_BLT,
       Raw(ReplayPaletteBlt{{1, 0, 0}, {99, 0, 0}, {3, 0, 0}, {}})},
      {"window scale: mip out", REPLAY_CONTROL_WINDOW_SCALE,
       Raw(ReplayWindowScale{{1, 0, 0}, {3, 0, 9}, {}, {}, {}})},
      {"change map: missing curSid", REPLAY_CONTROL_APPLY_CHANGE_MAP, cm(N, 99, 0, uint32_t(-13), 64, 64)},
      {"change map: reference mip out", REPLAY_CONTROL_APPLY_CHANGE_MAP,
       Raw(ReplayApplyChangeMap{{3, 0, 1}, {1, 0, 0}, {0, 0, 8, 8}, uint32_t(-14), 16, 64})},
      {"change map: mip out", REPLAY_CONTROL_APPLY_CHANGE_MAP, cm(N, 2, 3, uint32_t(-13), 64, 64)},
      {"change map: cmSize 8", REPLAY_CONTROL_APPLY_CHANGE_MAP, cm(N, 1, 0, uint32_t(-14), 8, 64)},
      {"change map: tiles above cmSize", REPLAY_CONTROL_APPLY_CHANGE_MAP, cm(N, 2, 0, uint32_t(-13), 0, 128)},
      {"change map: saturated pitch", REPLAY_CONTROL_APPLY_CHANGE_MAP, cm(N, 1, 0, uint32_t(-13), 64, N)},
      {"change map: image above 1 GiB", REPLAY_CONTROL_APPLY_CHANGE_MAP,
       cm(N, 1, 0, uint32_t(-13), 64, 0x4000001)},
      {"change map: cmFormat -12", REPLAY_CONTROL_APPLY_CHANGE_MAP, cm(N, 1, 0, uint32_t(-12), 64, 64)},
      {"DEAD12: missing source", 1085, Raw(ReplayBasicBitBlt{{99, 0, 0}, {3, 0, 0}, 5, {}})},
      {"DEAD15: face out", 1088, Bytes({1, 1, 0, 0, 1, 0, 0, 1, 1})},
      {"DEAD16: missing destination", 1089, std::vector<uint8_t>(80, 0)},
   };
   // Every row runs twice: directly on the slot handler, to see the status it returns, and then
   // through the ring, to see that the next command still runs.
   for (const Row &row : rows) {
      SCOPED_TRACE(row.name);
      spy.calls.clear();
      uint64_t errors = ReplayTest_Counter("ReplayFifo_Error");
      // A control index is already its slot, while an SVGA3D id has to be translated first.
      uint32_t slot = row.id >= kReplaySVGA3dFirstId ? ReplayWire_SlotOfId(row.id) : row.id;
      // The handler gets a copy of its own, so the bytes sent through the ring afterwards are the
      // ones from the table.
      std::vector<uint8_t> body = row.body;
      EXPECT_EQ(ReplayFifo_SlotHandler(slot)(body.data(), uint32_t(body.size())), R);
      EXPECT_TRUE(spy.calls.empty()) << "no render op";
#if QEL_BUILD_STATS
      // Has to be compared before the ring run below, which sends the same malformed command again
      // and would raise the counter a second time. The counter exists only in builds with
      // statistics.
      EXPECT_EQ(ReplayTest_Counter("ReplayFifo_Error"), errors + 1);
#else
      (void)errors;
#endif
      RingThenProbe(row.id, row.body);
      // Stops the test on a mismatch, because the next line reads element 0. A call from the
      // refused command would make the count 2, a lost probe would make it 0.
      ASSERT_EQ(spy.calls.size(), 1u) << "only the probe after the refusal";
      EXPECT_EQ(spy.calls[0].slot, uint32_t(QELRO_SLOT_BasicColorFill));
   }
   {
      SCOPED_TRACE("a body short of DEAD16's length is refused before its handler");
      EXPECT_EQ(Cmd(1089, std::vector<uint32_t>(20, 0), 1), R);
   }
}

// The size field comes from the peer and is set to almost 4 GiB here. It may serve as a limit to
// check against, but must not decide how much memory is allocated.
TEST_F(Replay2DTest, AChangeMapOfAnyPeerSizeUsesOnlyTheScratchItNeeds)
{
   const uint64_t before = QELMM_GetPoolMaxSize(QELMM_POOL_REPLAYFIFO);
   ReplayApplyChangeMap b{{N, 0, 0}, {1, 0, 0}, {0, 0, 16, 16}, uint32_t(-13), N, 0};
   // Read directly before the command, so that equality afterwards means nothing it allocated is
   // left in the pool.
   const uint64_t active = QELMM_GetPoolActiveSize(QELMM_POOL_REPLAYFIFO);
   EXPECT_EQ(Control(REPLAY_CONTROL_APPLY_CHANGE_MAP, b), H);
   SpyCall c = spy.CallsOf(QELRO_SLOT_BasicApplyChangeMap).at(0);
   EXPECT_EQ(c.args[5], 1u) << "the capacity passed is the tile map's";
   EXPECT_EQ(QELMM_GetPoolActiveSize(QELMM_POOL_REPLAYFIFO), active) << "both buffers freed";
   // The allowance is 16 * 64 = 1024 bytes, one 16 x 16 image at 4 bytes a texel, plus 4096 for
   // the tile map and overhead. An allocation of the peer's size would exceed it by far.
   EXPECT_LT(QELMM_GetPoolMaxSize(QELMM_POOL_REPLAYFIFO), std::max<uint64_t>(before, active) + 16 * 64 + 4096);
}

// ---- through the in-memory renderer ----

class Replay2DMemoryTest : public ReplayDXTest {
protected:
   // Does the whole bring-up itself and does not call the base SetUp, since here the memory
   // renderer takes the place of the spy.
   void SetUp() override
   {
      // Comes first, because a reset after the next two lines would undo the replacements they
      // make.
      QELRenderOpsSeams_Reset();
      // No GL lock exists in this test, so the render-ops layer is told that it is held.
      gQELRenderOpsSeams.glLockHeld = [] { return true; };
      gQELRenderOpsSeams.postActions = [](uint32_t) {};
      QELRenderOps_PowerOn();
      QELRenderOps_SetOps(mem.Table());
      // Has to follow SetOps, as the capabilities are asked from the renderer whose table was just
      // set.
      QELRenderOps_CacheQELCaps();
      QELRenderOpsCaps caps = ReplayTest_DXCaps();
      // The hooks do nothing and resolve no guest memory, so a command that reads or writes guest
      // memory cannot be tested with this fixture.
      ReplayFence_SetHooks(ReplayFenceHooks{[](uint32_t, uint64_t) {}, [](uint32_t) {}, [] {},
                                            [](uint64_t, uint64_t) -> uint8_t * { return nullptr; }});
      ReplayFifoSetup s{};
      s.ring = ring.Desc();
      s.ringHooks = ReplayRing::Hooks();
      s.rendererCaps = &caps;
      s.reportDXContext = true;
      ReplayFifo_Init(s);
   }
   void TearDown() override
   {
      // Checked before the base class tears down, while the images and the guard bytes around them
      // still exist.
      EXPECT_TRUE(mem.GuardsIntact());
      ReplayDXTest::TearDown();
   }
   MemRenderer mem{MemRenderer::Mode::Fallbacks};
};

TEST_F(Replay2DMemoryTest, ColorFillAndChangeMapReachTheImages)
{
   ASSERT_EQ(DefineSurface(1, 16, 16), H);
   ASSERT_EQ(DefineSurface(2, 16, 16), H);
   // The rectangle starts at 12, 12 and is far larger than the 16 x 16 surface, so it has to be
   // clipped to x and y from 12 to 15.
   ReplayBasicColorFill fill{{1, 0, 0}, 0x11223344, {12, 12, 100, 100}};
   ring.PutCommand(kReplayControlCmdId, REPLAY_CONTROL_BASIC_COLOR_FILL, Raw(fill));
   Run();
   MemRenderer::GuardedImage *img = mem.Image(uint32_t(QSVGASurface_Lookup(1)->rendererHandle), 0, 0);
   ASSERT_NE(img, nullptr);
   uint32_t px;
   // Rows are found by the image's own pitch, which need not be 16 * 4. Texel 15, 15 is the last
   // one inside the clipped fill; texel 15, 11 below is one row above it.
   memcpy(&px, img->data() + 15 * img->rowPitch + 15 * 4, 4);
   EXPECT_EQ(px, 0x11223344u);
   memcpy(&px, img->data() + 11 * img->rowPitch + 15 * 4, 4);
   EXPECT_EQ(px, 0u);

   // The layer works from its cached capabilities, so a changed mask has no effect until they are
   // cached again.
   mem.qelCapMask = 1u << 5;
   QELRenderOps_CacheQELCaps();
   // Surface 2 is the reference and surface 1 the current image. The region covers 8 to 15 in both
   // directions, so 15, 15 lies inside it and 7, 7 just outside.
   ReplayApplyChangeMap b{{2, 0, 0}, {1, 0, 0}, {8, 8, 8, 8}, uint32_t(-13), 64, 64};
   EXPECT_EQ(Control(REPLAY_CONTROL_APPLY_CHANGE_MAP, b), H);
   MemRenderer::GuardedImage *ref = mem.Image(uint32_t(QSVGASurface_Lookup(2)->rendererHandle), 0, 0);
   memcpy(&px, ref->data() + 15 * ref->rowPitch + 15 * 4, 4);
   EXPECT_EQ(px, 0x11223344u) << "the region's box reached the reference surface";
   memcpy(&px, ref->data() + 7 * ref->rowPitch + 7 * 4, 4);
   EXPECT_EQ(px, 0u);
}

TEST_F(Replay2DMemoryTest, ColorKeyTakesTheGuestsArgumentOrderOnBothFallbackPaths)
{
   namespace ck = colorkeycase;
   ASSERT_EQ(DefineSurface(1, ck::kSide, ck::kSide), H);  // destination
   ASSERT_EQ(DefineSurface(2, ck::kSide, ck::kSide), H);  // key
   ASSERT_EQ(DefineSurface(3, ck::kSide, ck::kSide), H);  // source
   const std::vector<uint32_t> dst = ck::Image(1), key = ck::Key(), src = ck::Image(2);
   // Worked out on the CPU as the expected result. For example, the first key texel inside the
   // rectangle is 4, 1, as 4 + 2 * 1 is divisible by 3; it takes source texel 4 - 2 + 3 = 5, 1 - 1
   // + 5 = 5.
   const std::vector<uint32_t> want = ck::Reference(dst, key, src);
   // Makes sure the case changes at least one texel. Otherwise a renderer that draws nothing would
   // pass.
   ASSERT_NE(want, dst);
   auto image = [&](uint32_t sid) {
      return mem.Image(uint32_t(QSVGASurface_Lookup(sid)->rendererHandle), 0, 0);
   };
   // Copies row by row, since the texels are packed but the image may have a wider pitch.
   auto put = [&](uint32_t sid, const std::vector<uint32_t> &texels) {
      MemRenderer::GuardedImage *img = image(sid);
      for (uint32_t y = 0; y < ck::kSide; y++) {
         memcpy(img->data() + y * img->rowPitch, texels.data() + y * ck::kSide, ck::kSide * 4);
      }
   };
   // The capability mask picks the path: 0 goes one row at a time, 1 maps all images at once. Both
   // must give the same texels as the reference.
   for (uint32_t caps : {0u, 1u}) {
      SCOPED_TRACE(caps != 0 ? "every image mapped at once" : "one row at a time");
      mem.qelCapMask = caps;
      QELRenderOps_CacheQELCaps();
      // All images are written again for each path. Left as it was, the destination would already
      // hold the first path's result, and a second path that draws nothing would pass.
      put(1, dst);
      put(2, key);
      put(3, src);
      ring.PutCommand(kReplayControlCmdId, REPLAY_CONTROL_APPLY_COLOR_KEY, Raw(ck::Body(1, 2, 3)));
      Run();
      MemRenderer::GuardedImage *img = image(1);
      std::vector<uint32_t> got(ck::kSide * ck::kSide);
      for (uint32_t y = 0; y < ck::kSide; y++) {
         memcpy(got.data() + y * ck::kSide, img->data() + y * img->rowPitch, ck::kSide * 4);
      }
      // Compares the whole image, so a texel written outside the rectangle or where the key does
      // not match fails as well.
      EXPECT_EQ(got, want);
   }
}

}  // namespace
