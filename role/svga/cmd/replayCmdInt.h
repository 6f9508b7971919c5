// Shared helpers of the device command handlers (internal).
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "main/qelStats.h"
#include "public/qelRenderOpsCall.h"
#include "public/replayWire.h"
#include "role/replay/replayFifoCmdTable.h"
#include "role/svga/cmd/replayCmd.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/svgaObjectCache.h"
#include "role/svga/qsvgaSurface.h"
#include "role/svga/replayFifoCaps.h"

QELSTAT_DECLARE_COUNTER(ReplayFifo_Error);

namespace replaycmd {

inline constexpr uint32_t kNoId = 0xFFFFFFFFu;

template <typename T> T Read(const uint8_t *body)
{
   T v;
   memcpy(static_cast<void *>(&v), body, sizeof v);
   return v;
}

// The u32 at byte offset `at` (the caller checked the length).
inline uint32_t Word(const uint8_t *body, uint32_t at) { return Read<uint32_t>(body + at); }

// A refused command of the replay's own commands.
inline uint32_t Refuse(void)
{
   QELSTAT_INC(ReplayFifo_Error);
   return REPLAY_STATUS_UNSUPPORTED;
}

// A refused DX state, draw or dispatch command.
inline uint32_t RefuseDriver(void)
{
   QSVGA_CountDriverError();
   return REPLAY_STATUS_UNSUPPORTED;
}

inline SVGADXContext *CurrentDX(void) { return gReplayFifoCurDXContext; }

// The current context with a renderer context (loaded when it has none).
SVGADXContext *CurrentDXLoaded(void);

// The surface of a sid with its renderer surface (loaded when it has none);
// NULL when the sid names no surface or it cannot be loaded.
QSVGASurface *LoadedSurface(uint32_t sid);

// A subresource of a surface as an image {renderer id, face, mip}; FALSE when
// the index lies outside the surface.
bool SubresourceImage(const QSVGASurface *surface, uint32_t subResource, QELRenderOpsImage *image);

// Element count of a body with a k-byte head, checked against a limit.
inline bool CountFits(uint32_t length, uint32_t head, uint32_t size, uint32_t limit, uint32_t *count)
{
   *count = length < head ? 0 : (length - head) / size;
   return *count <= limit;
}

// start + count within the limit, in 64 bits.
inline bool RangeFits(uint32_t start, uint32_t count, uint32_t limit)
{
   return uint64_t(start) + count <= limit;
}

std::span<const ReplayFifoCmdRegistration> ControlRegistrations(void);
std::span<const ReplayFifoCmdRegistration> SurfaceRegistrations(void);
std::span<const ReplayFifoCmdRegistration> DXObjectRegistrations(void);
std::span<const ReplayFifoCmdRegistration> DXStateRegistrations(void);
std::span<const ReplayFifoCmdRegistration> DXCopyRegistrations(void);

void SetCurDXContextId(uint32_t cid);

// A view's renderer id (the view loaded when it is not); FALSE when the key
// names no view of that kind.
bool ViewRendererId(SVGATableId kind, uint32_t key, int32_t *rendererId);

}  // namespace replaycmd

struct QELDXStreamOutputDesc;
// Defines and loads a stream-output declaration (both forms of the command;
// `extended`: control 30's 512-declaration form).
uint32_t ReplayCmd_DefineStreamOutput(uint32_t soid, const QELDXStreamOutputDesc *desc, bool extended);

namespace replaycmd {

}  // namespace replaycmd

inline constexpr uint32_t ReplayCmd_Slot(uint32_t id) { return ReplayWire_SlotOfId(id); }
