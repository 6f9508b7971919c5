// The 2D operation commands: colour fills, blits, alpha blends, stretch
// blits, colour keying, palette expansion, window scaling and the change map
// (control commands), and the retired logic-op ids. Each handler resolves the
// guest images to renderer images and calls one render op.
#include <algorithm>
#include <climits>
#include <cstring>

#include "lib/svga/svga3dSurface.h"
#include "main/qelMemMgr.h"
#include "platform/qelbase/blitMap.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/region.h"
#include "public/qelRenderOpsFallback.h"
#include "role/replay/replayFifo2D.h"
#include "role/svga/cmd/replayCmdInt.h"

namespace {

using replaycmd::Refuse;

// Scratch buffers of the change map stay below this.
constexpr uint64_t kChangeMapImageLimit = 0x40000000;

// The peer's bodies of the retired logic-op commands.
struct Replay2DColorFillOp {
   ReplayImage dst;
   uint32_t color;
   uint32_t logicOp;
   ReplayRect rect;
};
// The struct is copied straight from the peer's bytes, so its size must match the wire layout.
static_assert(sizeof(Replay2DColorFillOp) == 36);
struct Replay2DAlphaBlendOp {
   ReplayImage src, dst;
   uint32_t alpha;
   uint8_t flags;
   uint8_t pad[3];
   ReplayBox srcBox, dstBox;
};
// Two images take 24 bytes, alpha 4, flags and padding 4, which puts the first box at 32; two
// boxes of 24 bytes bring the total to 80.
static_assert(sizeof(Replay2DAlphaBlendOp) == 80);
static_assert(offsetof(Replay2DAlphaBlendOp, srcBox) == 32 && offsetof(Replay2DAlphaBlendOp, dstBox) == 56);

enum : uint32_t {
   kLogicOpCopy = 1,
   kLogicOpAnd = 3,
   kLogicOpXor = 5,
   kCmdDead12 = 1085,
   kCmdDead13 = 1086,
   kCmdDead14 = 1087,
   kCmdDead15 = 1088,
   kCmdDead16 = 1089,
};

// Copies the body into a typed value, since the byte buffer promises no alignment for T. It checks
// no length: the ring reader has already ensured it, from the control table or from the minimum
// length registered below.
template <typename T> T Body(const uint8_t *body)
{
   T v;
   static_assert(std::is_trivially_copyable_v<T>);
   memcpy(static_cast<void *>(&v), body, sizeof v);
   return v;
}

// A guest image as a renderer image: the surface exists (loaded on use) and
// the face and mip lie inside it.
bool ResolveImage(const ReplayImage &in, QELRenderOpsImage *out, const QSVGASurface **surface = nullptr)
{
   QSVGASurface *s = replaycmd::LoadedSurface(in.sid);
   // Face and mip come from the peer and are checked against this surface before they reach the
   // renderer. On failure *out is left untouched.
   if (s == nullptr || in.face >= s->arraySize || in.mip >= QSVGASurface_MipCount(s)) {
      return false;
   }
   *out = {uint32_t(s->rendererHandle), in.face, in.mip};
   if (surface != nullptr) {
      *surface = s;
   }
   return true;
}

QELRenderOpsBox Box(const ReplayBox &b) { return {b.x, b.y, b.z, b.w, b.h, b.d}; }

// Values above INT32_MAX become INT32_MAX instead of turning negative in the cast.
int32_t Saturate(uint64_t v) { return int32_t(std::min<uint64_t>(v, INT32_MAX)); }

// {x, y, w, h} as corners {x, y, x + w, y + h}, each held to the i32 range.
QELRenderOpsSignedRect Corners(const ReplayRect &r)
{
   // The sums are made in 64 bits: x = 0xFFFFFFF0 with w = 0x20 gives 0x100000010, which is held
   // to INT32_MAX, where 32 bits would wrap to 0x10.
   return {Saturate(r.x), Saturate(r.y), Saturate(uint64_t(r.x) + r.w), Saturate(uint64_t(r.y) + r.h)};
}

// Shared by the control command and the retired fill id. The rectangle is passed on as sent,
// without clipping to the image.
uint32_t ColorFill(const ReplayImage &dstImage, uint32_t color, const ReplayRect &r)
{
   QELRenderOpsImage dst;
   if (!ResolveImage(dstImage, &dst)) {
      return Refuse();
   }
   QELRenderOpsRect rect = {r.x, r.y, r.w, r.h};
   QELRenderOpsCall_BasicColorFill(&dst, color, &rect, 0, 0);
   return REPLAY_STATUS_HANDLED;
}

uint32_t BitBlt(const ReplayBasicBitBlt &b)
{
   QELRenderOpsImage src, dst;
   if (!ResolveImage(b.src, &src) || !ResolveImage(b.dst, &dst)) {
      return Refuse();
   }
   QELRenderOpsCopyBox box;
   static_assert(sizeof box == sizeof b.box);
   // The assertion compares sizes only; the copy also relies on both box types having the same
   // field order.
   memcpy(&box, &b.box, sizeof box);
   QELRenderOpsCall_BasicBitBlt(&src, &dst, uint16_t(b.logicOp), &box);
   return REPLAY_STATUS_HANDLED;
}

// ---- control commands ----

uint32_t CmdBasicColorFill(const uint8_t *body, uint32_t)
{
   auto b = Body<ReplayBasicColorFill>(body);
   return ColorFill(b.dst, b.color, b.rect);
}

// Passes on whatever logic op the peer sent, unlike CmdDead12, which lets only two through.
uint32_t CmdBasicBitBlt(const uint8_t *body, uint32_t)
{
   return BitBlt(Body<ReplayBasicBitBlt>(body));
}

uint32_t CmdBasicAlphaBlend(const uint8_t *body, uint32_t)
{
   auto b = Body<ReplayBasicAlphaBlend>(body);
   QELRenderOpsImage src, dst;
   if (!ResolveImage(b.src, &src) || !ResolveImage(b.dst, &dst)) {
      return Refuse();
   }
   QELRenderOpsBox sb = Box(b.srcBox), db = Box(b.dstBox);
   QELRenderOpsCall_BasicAlphaBlend(&src, &dst, &sb, &db);
   return REPLAY_STATUS_HANDLED;
}

uint32_t CmdBasicStretchBlt(const uint8_t *body, uint32_t)
{
   auto b = Body<ReplayBasicStretchBlt>(body);
   QELRenderOpsImage src, dst;
   if (!ResolveImage(b.src, &src) || !ResolveImage(b.dst, &dst)) {
      return Refuse();
   }
   // The render op takes signed corners, while the peer sends position and size.
   QELRenderOpsSignedRect s = Corners(b.srcRect), d = Corners(b.dstRect);
   QELRenderOps_BasicStretchBlt(&src, &dst, &s, &d, b.mode);
   return REPLAY_STATUS_HANDLED;
}

uint32_t CmdApplyColorKey(const uint8_t *body, uint32_t)
{
   auto b = Body<ReplayApplyColorKey>(body);
   QELRenderOpsImage a, bi, c;
   if (!ResolveImage(b.a, &a) || !ResolveImage(b.b, &bi) || !ResolveImage(b.c, &c)) {
      return Refuse();
   }
   uint64_t field40;
   // The wire field is a byte array; the copy reads it as one 64-bit value.
   memcpy(&field40, b.field40, sizeof field40);
   QELRenderOpsCall_BasicApplyColorKey(&a, &bi, &c, b.value, field40, b.field48);
   return REPLAY_STATUS_HANDLED;
}

uint32_t CmdPaletteBlt(const uint8_t *body, uint32_t)
{
   auto b = Body<ReplayPaletteBlt>(body);
   QELRenderOpsImage src, palette, dst;
   if (!ResolveImage(b.src, &src) || !ResolveImage(b.palette, &palette) || !ResolveImage(b.dst, &dst)) {
      return Refuse();
   }
   QELRenderOpsCall_PaletteBlt(&src, &palette, &dst, b.area);
   return REPLAY_STATUS_HANDLED;
}

uint32_t CmdWindowScale(const uint8_t *body, uint32_t)
{
   auto b = Body<ReplayWindowScale>(body);
   QELRenderOpsImage src, dst;
   if (!ResolveImage(b.src, &src) || !ResolveImage(b.dst, &dst)) {
      return Refuse();
   }
   QELRenderOpsBox sb = Box(b.srcBox), db = Box(b.dstBox);
   // The scissor already arrives as corners, so it needs no conversion like that of the stretch
   // blit.
   QELRenderOpsSignedRect scissor = {b.scissor.left, b.scissor.top, b.scissor.right, b.scissor.bottom};
   QELRenderOpsCall_WindowScale(&src, &dst, &sb, &db, &scissor);
   return REPLAY_STATUS_HANDLED;
}

// Compares an image with an optional reference through the render op. All sizes are worked out and
// checked before anything is allocated, so the refusals above the allocations have nothing to
// free.
uint32_t CmdApplyChangeMap(const uint8_t *body, uint32_t)
{
   auto b = Body<ReplayApplyChangeMap>(body);
   // The reference keeps handle 0xFFFFFFFF when the peer names no surface or one that the lookup
   // does not find. A surface that is found but has a bad face or mip refuses the command.
   QELRenderOpsImage ref = {0xFFFFFFFFu, 0, 0};
   if (b.ref.sid != 0xFFFFFFFFu && QSVGASurface_Lookup(b.ref.sid) != nullptr &&
       !ResolveImage(b.ref, &ref)) {
      return Refuse();
   }
   QELRenderOpsImage cur;
   const QSVGASurface *surface;
   if (!ResolveImage(b.cur, &cur, &surface)) {
      return Refuse();
   }
   const int32_t kind = int32_t(b.cmFormat);
   const SVGA3dSize level = SVGA3dSurface_MipSize(surface->size, b.cur.mip);
   uint64_t need;
   if (kind == QELRO_CHANGEMAP_RECT_LIST) {
      // A rectangle list needs room for at least one rectangle.
      need = sizeof(QRect);
   } else if (kind == QELRO_CHANGEMAP_TILES_8X8) {
      // The tile map is sized from the chosen mip level, not from the base size, and is at least
      // one byte even if the size works out as 0.
      need = std::max<uint64_t>(BlitMap_SizeFor(level.width, level.height, 8), 1);
   } else {
      return Refuse();
   }
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupDesc(surface->format);
   // The peer's size only has to be large enough; the amount allocated and passed on is need.
   if (b.cmSize < need || need > kChangeMapImageLimit || desc == nullptr) {
      return Refuse();
   }
   const uint32_t imageSize = SVGA3dSurface_GetImageSize(desc, level, b.pitch);
   // 0xFFFFFFFF is the size helper's failure value. The limit also bounds what a peer-chosen pitch
   // can make this allocate.
   if (imageSize == 0xFFFFFFFFu || imageSize > kChangeMapImageLimit) {
      return Refuse();
   }
   // Scratch of what the kind needs, never of the peer's size.
   void *changeMap = QELMM_SafeCalloc(QELMM_POOL_REPLAYFIFO, size_t(need), 1);
   void *image = QELMM_SafeCalloc(QELMM_POOL_REPLAYFIFO, std::max<size_t>(imageSize, 1), 1);
   TarRegion *region = TarRegion_Create();
   QRect r = {Saturate(b.rect.x), Saturate(b.rect.y), Saturate(uint64_t(b.rect.x) + b.rect.w),
              Saturate(uint64_t(b.rect.y) + b.rect.h)};
   TarRegion_UnionRect(region, &r);
   uint32_t length = 0;
   // The results land in the scratch buffers, which are freed right after the call; this handler
   // sends neither them nor the length back.
   QELRenderOpsCall_BasicApplyChangeMap(&ref, &cur, region, kind, changeMap, uint32_t(need), &length,
                                        image, imageSize, b.pitch);
   TarRegion_Destroy(region);
   QELMM_Free(QELMM_POOL_REPLAYFIFO, image);
   QELMM_Free(QELMM_POOL_REPLAYFIFO, changeMap);
   return REPLAY_STATUS_HANDLED;
}

// ---- retired logic-op ids ----

uint32_t CmdDead12(const uint8_t *body, uint32_t)
{
   auto b = Body<ReplayBasicBitBlt>(body);
   // Any other logic op is dropped but still reported as handled, so it is not treated as a
   // refused command.
   if (b.logicOp != kLogicOpAnd && b.logicOp != kLogicOpXor) {
      static LogThrottle throttle;
      WarningThrottled(&throttle, "ReplayFifo: BitBlt LogicOp not AND or XOR - ignoring command");
      return REPLAY_STATUS_HANDLED;
   }
   return BitBlt(b);
}

// Reads nothing from the body. The ring reader has already consumed it, so ignoring the command
// does not disturb the ones that follow.
uint32_t CmdDead13(const uint8_t *, uint32_t)
{
   static LogThrottle throttle;
   WarningThrottled(&throttle, "ReplayFifo: Ignoring deprecated LogicOpsTransBlt command\n");
   return REPLAY_STATUS_HANDLED;
}

uint32_t CmdDead14(const uint8_t *, uint32_t)
{
   static LogThrottle throttle;
   WarningThrottled(&throttle, "ReplayFifo: Ignoring deprecated LogicOpsStretchBlt command\n");
   return REPLAY_STATUS_HANDLED;
}

uint32_t CmdDead15(const uint8_t *body, uint32_t)
{
   auto b = Body<Replay2DColorFillOp>(body);
   // A copy is the same as a plain fill, so only that logic op is carried out, through the shared
   // ColorFill.
   if (b.logicOp != kLogicOpCopy) {
      static LogThrottle throttle;
      WarningThrottled(&throttle, "ReplayFifo: ColorFill LogicOp not a COPY - ignoring command\n");
      return REPLAY_STATUS_HANDLED;
   }
   return ColorFill(b.dst, b.color, b.rect);
}

// Limits the alpha warning to one until Replay2D_ResetWarnings clears it.
bool gAlphaValueWarned;

uint32_t CmdDead16(const uint8_t *body, uint32_t)
{
   auto b = Body<Replay2DAlphaBlendOp>(body);
   if (!gAlphaValueWarned) {
      gAlphaValueWarned = true;
      Warning("ReplayFifo: Ignoring AlphaBlend value\n");
   }
   QELRenderOpsImage src, dst;
   if (!ResolveImage(b.src, &src) || !ResolveImage(b.dst, &dst)) {
      return Refuse();
   }
   QELRenderOpsBox sb = Box(b.srcBox), db = Box(b.dstBox);
   // The alpha from the body is not used: 255 is always passed, whatever the peer sent. The
   // destination box also serves as the last box argument.
   QELRenderOpsCall_LogicOpsAlphaBlend(&src, &dst, 255, b.flags, &sb, &db, &db);
   return REPLAY_STATUS_HANDLED;
}

// The last field is the shortest body accepted for a retired id; below it, the reader counts an
// error and does not call the handler. It is 0 for the two handlers that read no body, and for
// control commands, whose length comes from the control table.
constexpr ReplayFifoCmdRegistration k2D[] = {
   {REPLAY_CONTROL_PALETTE_BLT, CmdPaletteBlt, 0},
   {REPLAY_CONTROL_BASIC_COLOR_FILL, CmdBasicColorFill, 0},
   {REPLAY_CONTROL_BASIC_BIT_BLT, CmdBasicBitBlt, 0},
   {REPLAY_CONTROL_BASIC_ALPHA_BLEND, CmdBasicAlphaBlend, 0},
   {REPLAY_CONTROL_APPLY_COLOR_KEY, CmdApplyColorKey, 0},
   {REPLAY_CONTROL_BASIC_STRETCH_BLT, CmdBasicStretchBlt, 0},
   {REPLAY_CONTROL_WINDOW_SCALE, CmdWindowScale, 0},
   {REPLAY_CONTROL_APPLY_CHANGE_MAP, CmdApplyChangeMap, 0},
   {ReplayWire_SlotOfId(kCmdDead12), CmdDead12, sizeof(ReplayBasicBitBlt)},
   {ReplayWire_SlotOfId(kCmdDead13), CmdDead13, 0},
   {ReplayWire_SlotOfId(kCmdDead14), CmdDead14, 0},
   {ReplayWire_SlotOfId(kCmdDead15), CmdDead15, sizeof(Replay2DColorFillOp)},
   {ReplayWire_SlotOfId(kCmdDead16), CmdDead16, sizeof(Replay2DAlphaBlendOp)},
};

} // namespace

// The span refers to a constant array with static lifetime, so callers may keep it.
std::span<const ReplayFifoCmdRegistration> Replay2D_Registrations(void)
{
   return k2D;
}

// Allows the alpha warning to appear once more. The throttles inside the other handlers are
// function statics and keep their state.
void Replay2D_ResetWarnings(void)
{
   gAlphaValueWarned = false;
}
