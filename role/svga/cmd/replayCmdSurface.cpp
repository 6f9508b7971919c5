// Surface definitions, destruction and zeroing.
#include "platform/qelbase/panic.h"
#include "role/svga/cmd/replayCmdInt.h"

namespace replaycmd {
namespace {

// Turns surface define, destroy and zero commands into operations on the device model's surfaces.
// Each define handler copies its wire record into a QSVGASurfaceDef that starts from EmptyDef, and
// DefineSurface then creates and loads the surface. The V4 handler reuses the V3 conversion and
// adds one field. The table near the end ties each command slot to its handler and body size, and
// SurfaceRegistrations hands it out.
constexpr uint32_t kSurfaceFlagArray = 0x80000;

QSVGASurfaceDef EmptyDef(void)
{
   // Fields that a handler does not set keep this value-initialised state, for example
   // bufferByteStride for every format before V4.
   QSVGASurfaceDef d{};
   d.pitchMarker = -1;
   return d;
}

uint32_t DefineSurface(uint32_t sid, const QSVGASurfaceDef &def)
{
   QSVGASurface *s = QSVGASurface_Define(sid, &def);
   if (s == nullptr) {
      return REPLAY_STATUS_UNSUPPORTED;  // refused and counted by the device model
   }
   // The renderer handle is tested only after the load, so the two steps must stay in this order.
   QSVGASurface_Load(s);
   // A surface the renderer could not make is a renderer failure.
   VERIFY(s->rendererHandle != -1);
   return REPLAY_STATUS_HANDLED;
}

uint32_t SurfaceDefineV2(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplaySurfaceDefineV2>(body);
   QSVGASurfaceDef d = EmptyDef();
   d.format = b.format;
   d.flagsLow = b.flags;
   // The V2 record has a mip count per face, but the definition holds one, so face 0 decides for
   // the whole surface.
   d.numMipLevels = b.faceMipLevels[0];
   d.multisampleCount = b.multisampleCount;
   d.autogenFilter = b.autogenFilter;
   d.size = {b.width, b.height, b.depth};
   d.arraySize = 1;
   // A cube map becomes an array of six slices with the array flag added; other V2 surfaces keep
   // one slice.
   if ((b.flags & QSVGA_SURFACE_CUBEMAP) != 0) {
      d.arraySize = 6;
      d.flagsLow |= kSurfaceFlagArray;
   }
   return DefineSurface(b.sid, d);
}

uint32_t GBSurfaceV2(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplayGBSurfaceV2>(body);
   QSVGASurfaceDef d = EmptyDef();
   d.format = b.format;
   d.flagsLow = b.flags;
   d.numMipLevels = b.numMipLevels;
   d.multisampleCount = b.multisampleCount;
   d.autogenFilter = b.autogenFilter;
   d.size = {b.width, b.height, b.depth};
   d.arraySize = b.arraySize;
   return DefineSurface(b.sid, d);
}

QSVGASurfaceDef DefOfV3(const ReplayGBSurfaceV3 &b)
{
   QSVGASurfaceDef d = EmptyDef();
   d.format = b.format;
   d.flagsLow = b.flagsLow;
   d.flagsHigh = b.flagsHigh;
   d.numMipLevels = b.numMipLevels;
   d.multisampleCount = b.multisampleCount;
   // The cast keeps the low byte only, so 0x102 would arrive as 2.
   d.multisamplePattern = uint8_t(b.multisamplePattern);
   d.qualityLevel = uint8_t(b.qualityLevel);
   d.autogenFilter = b.autogenFilter;
   d.size = {b.width, b.height, b.depth};
   d.arraySize = b.arraySize;
   return d;
}

uint32_t GBSurfaceV3(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplayGBSurfaceV3>(body);
   return DefineSurface(b.sid, DefOfV3(b));
}

uint32_t GBSurfaceV4(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplayGBSurfaceV4>(body);
   QSVGASurfaceDef d = DefOfV3(b.v3);
   d.bufferByteStride = b.bufferByteStride;
   return DefineSurface(b.v3.sid, d);
}

uint32_t SurfaceDestroy(const uint8_t *body, uint32_t)
{
   QSVGASurface *s = QSVGASurface_Lookup(Word(body, 0));
   if (s == nullptr) {
      return Refuse();
   }
   // Invalidate works on the surface object, so it has to run before Destroy.
   QSVGASurface_Invalidate(s);
   QSVGASurface_Destroy(s, true);
   return REPLAY_STATUS_HANDLED;
}

uint32_t WriteZeroSurface(const uint8_t *body, uint32_t)
{
   uint32_t sid = Word(body, 0);
   QSVGASurface *s = LoadedSurface(sid);
   if (s == nullptr) {
      return Refuse();
   }
   QELRenderOpsCall_ZeroSurface(uint32_t(s->rendererHandle), sid);
   return REPLAY_STATUS_HANDLED;
}

constexpr ReplayFifoCmdRegistration kSurface[] = {
   {ReplayCmd_Slot(SVGA_3D_CMD_SURFACE_DESTROY), SurfaceDestroy, 4},
   {ReplayCmd_Slot(SVGA_3D_CMD_SURFACE_DEFINE_V2), SurfaceDefineV2, sizeof(ReplaySurfaceDefineV2)},
   {ReplayCmd_Slot(SVGA_3D_CMD_DEFINE_GB_SURFACE_V2), GBSurfaceV2, sizeof(ReplayGBSurfaceV2)},
   {ReplayCmd_Slot(SVGA_3D_CMD_DEFINE_GB_SURFACE_V3), GBSurfaceV3, sizeof(ReplayGBSurfaceV3)},
   {ReplayCmd_Slot(SVGA_3D_CMD_DEFINE_GB_SURFACE_V4), GBSurfaceV4, sizeof(ReplayGBSurfaceV4)},
   {ReplayCmd_Slot(SVGA_3D_CMD_WRITE_ZERO_SURFACE), WriteZeroSurface, 4},
};

}  // namespace

std::span<const ReplayFifoCmdRegistration> SurfaceRegistrations(void) { return kSurface; }

}  // namespace replaycmd
