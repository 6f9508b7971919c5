// Surface definition rules and the legacy checks (see qsvgaCheck.h).
#include "role/svga/qsvgaCheck.h"

#include <algorithm>
#include <initializer_list>

#include "lib/svga/svga3dDevCapIndex.h"
#include "lib/svga/svga3dSurface.h"
#include "lib/svga/svgaUseCaps.h"
#include "main/qelStats.h"
#include "platform/qelbase/log.h"
#include "public/qelBuild.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXImage.h"
#include "role/svga/qsvgaDXTable.h"
#include "role/svga/replayFifoCaps.h"
#include "role/svga/svgaSDirtyCache.h"

// Decides whether a surface definition can be accepted on this host, and checks or repairs legacy
// shader and context state. QSVGASurface_CheckDefinition joins the two flag words into one 64-bit
// mask and passes it through eight rule groups, stopping at the first that fails; the order
// matters, since later groups rely on the format and extent checks of the first. Host limits and
// format sets come from gReplayFifoCaps. Definition checks only accept or refuse, while
// SVGA_ValidateContextState resets bad values in place and forces the context's state to be sent
// again.
QELSTAT_DEFINE_COUNTER(QSVGA_FetchSurface);
QELSTAT_DEFINE_COUNTER(SVGA_ErrorOther);

namespace {

bool HostCap(uint32_t index) { return SVGA3dDevCaps_Get(&gReplayFifoCaps.hostCaps, index) != 0; }
uint32_t HostValue(uint32_t index) { return SVGA3dDevCaps_Get(&gReplayFifoCaps.hostCaps, index); }
const SVGAUseCaps &Use(void) { return gReplayFifoCaps.useCaps; }

// Counts one driver error and returns false. The rule groups return a plain false instead, so a
// refused definition is counted here once, by the caller.
bool Reject(void)
{
   QSVGA_CountDriverError();
   return false;
}

// The constant has to be 64 bits wide, because flag bits run up to 43.
constexpr uint64_t Bit(uint32_t b) { return 1ull << b; }

constexpr uint64_t Bits(std::initializer_list<uint32_t> bits)
{
   uint64_t m = 0;
   for (uint32_t b : bits) {
      m |= Bit(b);
   }
   return m;
}

// Both ends are included: Span(20, 26) is 0x7F00000.
constexpr uint64_t Span(uint32_t first, uint32_t last)
{
   uint64_t m = 0;
   for (uint32_t b = first; b <= last; b++) {
      m |= Bit(b);
   }
   return m;
}

// Surface flag bits the rules name.
enum : uint32_t {
   kCube = 0,
   kHint9 = 9,
   kAutoMip = 10,
   kPitched = 12,
   kInactive = 13,
   kVolume = 15,
   kScreenTarget = 16,
   kOneD = 18,
   kArray = 19,
   kVertexBuffer = 20,
   kIndexBuffer = 21,
   kConstantBuffer = 22,
   kShaderResource = 23,
   kRenderTarget = 24,
   kDepthStencil = 25,
   kStreamOutput = 26,
   kStagingUpload = 27,
   kStagingDownload = 28,
   kTransferFromBuffer = 30,
   kBit31 = 31,
   // From here on the bits lie in flagsHigh: bit 32 is its bit 0, which is why
   // QSVGASurface_NormalizeDefinition subtracts 32.
   kMultisample = 32,
   kUAView = 33,
   kLogicOps = 35,
   kRawViews = 36,
   kStructured = 37,
   kDrawIndirect = 38,
   kResourceClamp = 39,
   kStagingCopy = 40,
   kBit41 = 41,
   kBit42 = 42,
   kLOStaging = 43,
};

// The bits that a 3D-less host, a logic-op surface and a plain scan-out
// surface share as refused.
constexpr uint64_t kNeeds3D =
   Bits({0, 10, 15, 18, 20, 21, 22, 25, 26, 30, 32, 33, 34, 36, 37, 38, 39, 42});

// The silent test, for choices where a missing format is no refusal; InSet is the one that logs.
bool HasFmt(const SVGAUseCapsFormats &set, uint32_t format) { return SVGAUseCaps_Has(set, format); }

bool IsOneOf(uint32_t v, std::initializer_list<uint32_t> values)
{
   return std::find(values.begin(), values.end(), v) != values.end();
}

// The debug build names a format the capability sets refuse (throttled).
void LogRefusedFormat(const char *set, uint32_t format)
{
   if (QEL_BUILD_DEBUG) {
      // One throttle serves all sets, so a burst of refusals from one set can also hold back
      // messages about another.
      static LogThrottle throttle;
      LogThrottled(&throttle, "QSVGA: surface format %u is not in the %s set\n", format, set);
   }
}

bool InSet(const SVGAUseCapsFormats &set, const char *name, uint32_t format)
{
   if (HasFmt(set, format)) {
      return true;
   }
   LogRefusedFormat(name, format);
   return false;
}

uint32_t FullChain(const SVGA3dSize &s)
{
   const uint32_t m = std::max({s.width, s.height, s.depth});
   // Counts the levels down to size 1 for the largest dimension: 256 gives 32 - 23 = 9 levels.
   // Zero is handled apart because __builtin_clz is undefined for it.
   return m == 0 ? 0 : 32 - uint32_t(__builtin_clz(m));
}

// Pairs the definition with its joined flag words. It holds a reference, so the definition must
// outlive it.
struct Def {
   const QSVGASurfaceDef &d;
   uint64_t flags;
   bool Has(uint32_t bit) const { return (flags & Bit(bit)) != 0; }
   bool Any(uint64_t mask) const { return (flags & mask) != 0; }
};

// Rules 1 to 3: identity, extent and kind.
bool CheckExtent(uint32_t sid, const Def &s)
{
   const QSVGASurfaceDef &d = s.d;
   const SVGAUseCaps &use = Use();
   // The format range is tested before the format is looked up in a set; later groups count on
   // that and on the nonzero sizes.
   if (sid == SVGA3D_NO_ID || d.format == 0 || d.format > QSVGA_MAX_FORMAT || !InSet(use.defined, "defined", d.format) ||
       d.numMipLevels == 0 || (d.numMipLevels > 1 && !InSet(use.texture, "mipmap", d.format)) || d.size.width == 0 ||
       d.size.height == 0 || d.size.depth == 0) {
      return false;
   }
   const bool buffer = d.format == QSVGA_BUFFER_FORMAT;
   uint32_t limit = std::min(HostValue(SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH), HostValue(SVGA3D_DEVCAP_MAX_TEXTURE_HEIGHT));
   // A depth above 1 requires the volume flag, but a volume may have depth 1. Volumes exclude
   // cubes, arrays, multisampling and depth-stencil use.
   if (d.size.depth != 1 || s.Has(kVolume)) {
      if (!s.Has(kVolume) || s.Has(kCube) || s.Has(kOneD) || !InSet(use.volume, "volume", d.format) ||
          d.arraySize != 1 || s.Has(kArray) || d.multisampleCount != 0 || s.Has(kDepthStencil)) {
         return false;
      }
      // Volumes get the smaller of the limits: with a texture limit of 8192 and a volume limit of
      // 2048, a width of 4096 is refused.
      limit = std::min(limit, HostValue(SVGA3D_DEVCAP_MAX_VOLUME_EXTENT));
   }
   // Buffers skip the texture limit, so their width is bounded only by the total size in
   // CheckSizes. Depth is 1 here, since any other depth needs the volume flag, bit 15, which is
   // refused.
   if (buffer) {
      return !s.Any(Bits({0, 9, 10, 12, 15, 18, 19, 32, 39})) && d.size.height == 1 && d.multisampleCount == 0 &&
             (!s.Has(kBit42) || (use.optionWord & Bit(15)) != 0);
   }
   // The refused bits are ones that only buffers may carry.
   return d.size.width <= limit && std::max(d.size.height, d.size.depth) <= limit &&
          !s.Any(Bits({20, 21, 22, 26, 30, 38, 42}));
}

// Rules 4 and 5: binds and multisampling.
bool CheckBindsAndSamples(const Def &s)
{
   const QSVGASurfaceDef &d = s.d;
   if ((s.Has(kHint9) && !HostCap(SVGA3D_DEVCAP_3D)) || (s.Has(kRenderTarget) && s.Has(kDepthStencil))) {
      return false;
   }
   // Without the multisample flag all three sample fields must be zero, so a stray count is
   // refused rather than ignored.
   if (!s.Has(kMultisample)) {
      return d.multisampleCount == 0 && d.multisamplePattern == 0 && d.qualityLevel == 0;
   }
   if (d.format == QSVGA_BUFFER_FORMAT) {
      return true;  // rule 3 refused it already
   }
   const uint32_t n = d.multisampleCount;
   // Each count needs its own host capability, and counts such as 1 or 3 are refused outright.
   const bool countOk = (n == 2 && HostCap(SVGA3D_DEVCAP_MULTISAMPLE_2X)) ||
                        (n == 4 && HostCap(SVGA3D_DEVCAP_MULTISAMPLE_4X)) ||
                        (n == 8 && HostCap(SVGA3D_DEVCAP_MULTISAMPLE_8X));
   // Together with the nonzero tests below, pattern and quality level must each be 1 or 2. The
   // surface also needs a single mip level and at least one shader-resource, render-target or
   // depth-stencil bind.
   return d.multisamplePattern <= 2 && d.qualityLevel <= 2 && HostCap(SVGA3D_DEVCAP_SM41) && countOk &&
          !s.Any(Bits({0, 10, 12, 15, 16, 18, 30}) | Span(33, 38) | Bit(40)) && d.multisamplePattern != 0 &&
          d.qualityLevel != 0 && d.numMipLevels == 1 && InSet(Use().multisample, "multisample", d.format) &&
          s.Any(Bit(kShaderResource) | Bit(kRenderTarget) | Bit(kDepthStencil));
}

// Rules 6 and 7: constant buffers and packed video formats.
bool CheckConstantBufferAndVideo(const Def &s)
{
   const QSVGASurfaceDef &d = s.d;
   // The constant-buffer bit is left out of the span so that the mask can serve both branches
   // below.
   const uint64_t cbExcluded = (Span(20, 26) & ~Bit(kConstantBuffer)) | Bits({33, 35, 36, 42});
   if (s.Has(kConstantBuffer)) {
      // Constant buffers come in 16-byte units: a width of 112 passes, while 100 leaves 4 and is
      // refused.
      if (s.Any(cbExcluded) || d.size.width % 16 != 0 || s.Has(kTransferFromBuffer)) {
         return false;
      }
   } else if (s.Has(kTransferFromBuffer) && s.Any(cbExcluded)) {
      return false;
   }
   // These formats share chroma between neighbouring pixels, so an odd width would split a pair.
   // YV12 and NV12 also share it between rows and need an even height.
   const bool evenW = d.size.width % 2 == 0;
   switch (d.format) {
   case SVGA3D_R8G8_B8G8_UNORM:
   case SVGA3D_G8R8_G8B8_UNORM:
      return evenW;
   case SVGA3D_YV12:
   case SVGA3D_NV12:
      return evenW && d.size.height % 2 == 0 && d.size.depth == 1;
   case SVGA3D_UYVY:
   case SVGA3D_YUY2:
      return evenW && d.size.depth == 1;
   default:
      return true;
   }
}

// Rules 8 and 9: automatic mipmaps and cube maps.
bool CheckMipGenAndCube(const Def &s)
{
   const QSVGASurfaceDef &d = s.d;
   const SVGAUseCaps &use = Use();
   // The definition must give one mip level here, and exactly 6 array elements for a cube or 1
   // otherwise.
   if (s.Has(kAutoMip)) {
      if ((use.deviceWord & Bit(14)) == 0 || !InSet(use.autoMipGen, "mipmap generation", d.format) ||
          d.numMipLevels != 1 || d.size.depth != 1 || d.arraySize != (s.Has(kCube) ? 6u : 1u) || s.Has(kVolume)) {
         return false;
      }
      // Only this failure also raises SVGA_ErrorOther, on top of the driver error counted for the
      // refusal.
      if (d.autogenFilter > 3) {
         QELSTAT_INC(SVGA_ErrorOther);
         return false;
      }
   } else if (d.autogenFilter != 0) {
      return false;
   }
   if (s.Has(kCube)) {
      // With SM41 a cube array may hold several cubes, so 12 elements make two; otherwise exactly
      // 6 are needed. A size of 0 passes the remainder test but is refused in
      // CheckTargetsAndPitch.
      const bool sizeOk = HostCap(SVGA3D_DEVCAP_SM41) ? d.arraySize % 6 == 0 : d.arraySize == 6;
      return InSet(use.cube, "cube", d.format) && d.size.width == d.size.height && !s.Has(kOneD) &&
             d.multisampleCount == 0 && sizeOk;
   }
   // Without DX contexts, only cubes may have more than one array element.
   return HostCap(SVGA3D_DEVCAP_DXCONTEXT) || d.arraySize == 1;
}

// Rules 10 and 11: target binds, array size, screen targets and pitch.
bool CheckTargetsAndPitch(const Def &s)
{
   const QSVGASurfaceDef &d = s.d;
   const SVGAUseCaps &use = Use();
   if ((s.Has(kRenderTarget) && !InSet(use.rtView, "render-target", d.format)) ||
       (s.Has(kDepthStencil) && !InSet(use.depthStencilFamily, "depth-stencil", d.format)) || s.Has(kBit31)) {
      return false;
   }
   const uint32_t maxArray = HostCap(SVGA3D_DEVCAP_GL43) ? 2048 : 512;
   // More than one element requires the array flag: 6 elements without it are refused, while 1
   // element with it is accepted if the format is in the array set.
   if (d.arraySize < 1 || d.arraySize > maxArray ||
       !((d.arraySize == 1 && !s.Has(kArray)) || (s.Has(kArray) && InSet(use.array, "array", d.format)))) {
      return false;
   }
   if (s.Has(kScreenTarget)) {
      const uint64_t excluded = Bits({0, 10, 13, 15, 18, 20, 21, 22}) | Span(25, 30) | Bits({32, 34}) |
                                Span(36, 40) | Bits({42, 43});
      // The limit of 0x4000 allows screen targets up to 16384 by 16384, in addition to the host's
      // texture limit.
      if (!InSet(use.listed, "screen-target", d.format) || d.numMipLevels != 1 || d.arraySize != 1 ||
          d.size.depth != 1 || s.Any(excluded) || d.size.width > 0x4000 || d.size.height > 0x4000) {
         return false;
      }
   }
   if (!s.Has(kPitched)) {
      // A pitch without the pitched flag is refused, not ignored.
      return d.mobPitch == 0;
   }
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupDesc(d.format);
   // The given pitch may be larger than the computed row pitch but not smaller.
   if (!InSet(use.listed, "pitched", d.format) || s.Has(kMultisample) || d.numMipLevels != 1 ||
       d.size.depth != 1 || s.Has(kCube) || d.pitchMarker == -1 || d.mobPitch == 0 ||
       d.mobPitch < SVGA3dSurface_CalculatePitch(desc, d.size)) {
      return false;
   }
   // Rows are counted in blocks, rounded up: height 10 with 4-row blocks gives (10 + 3) / 4 = 3.
   const uint64_t rows = (uint64_t(d.size.height) + desc->blockHeight - 1) / desc->blockHeight;
   // The product is formed in 64 bits so that it cannot wrap: 0x10000 times 0x10000 is 2^32 and is
   // refused.
   return uint64_t(d.mobPitch) * rows <= 0xFFFFFFFFull;
}

// Rules 12 to 15: one-dimensional, staging, stream output, 3D-less hosts,
// logic-op surfaces.
bool CheckKinds(const Def &s)
{
   const QSVGASurfaceDef &d = s.d;
   const uint32_t word = Use().deviceWord;
   const uint32_t word2 = Use().deviceWord2;
   if (s.Has(kOneD)) {
      // One-dimensional surfaces also refuse block-compressed formats and the listed ones.
      const uint32_t desc = SVGA3dSurface_BlockDesc(d.format);
      if (d.size.height > 1 || d.multisampleCount != 0 || (desc & SVGA3D_FMTDESC_COMPRESSED) != 0 ||
          IsOneOf(d.format, {SVGA3D_YV12, SVGA3D_AYUV, 42, 43, 44})) {
         return false;
      }
   }
   // Staging surfaces exclude bits 20 to 26, which include the vertex, index, constant,
   // shader-resource and target binds.
   if (s.Any(Bits({kStagingUpload, kStagingDownload, kStagingCopy}))) {
      const uint64_t excluded = Bits({6, 10, 16}) | Span(20, 26) | Bits({29, 32, 33, 35, 36, 38, 39, 42});
      if (s.Any(excluded)) {
         return false;
      }
      // The copy form has two more conditions: a device capability bit, and neither bit 30 nor bit
      // 34.
      if (s.Has(kStagingCopy) && ((word2 & Bit(10)) == 0 || s.Any(Bits({30, 34})))) {
         return false;
      }
   }
   // These flags depend on device capability bits, whatever else the surface asks for.
   if ((s.Has(kLOStaging) && (word2 & Bit(15)) == 0) || (s.Any(Bits({26, 27, 28, 30, 34})) && (word & Bit(28)) == 0)) {
      return false;
   }
   if (s.Has(kStreamOutput) && !HostCap(SVGA3D_DEVCAP_DXCONTEXT)) {
      // A definition that passes every rule can therefore still raise the error count.
      QSVGA_CountDriverError();  // counted, accepted
   }
   if (!HostCap(SVGA3D_DEVCAP_3D) && s.Any(kNeeds3D)) {
      return false;
   }
   // Logic-op surfaces must be single images in one of the listed formats, with none of the
   // excluded uses.
   if (s.Has(kLogicOps)) {
      const uint64_t excluded = Bits({0, 9, 10, 15, 18, 20, 21, 22, 25, 26, 30, 32, 33, 34}) | Span(36, 40);
      if (d.arraySize != 1 || d.numMipLevels != 1 || s.Any(excluded) ||
          !IsOneOf(d.format, {SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, SVGA3D_R5G6B5, SVGA3D_X1R5G5B5, SVGA3D_A1R5G5B5,
                              SVGA3D_ALPHA8, SVGA3D_A8_UNORM, SVGA3D_R8G8B8A8_UNORM, SVGA3D_P8,
                              SVGA3D_B8G8R8A8_UNORM_SRGB, SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8X8_UNORM})) {
         return false;
      }
   }
   return true;
}

// Rule 16: the shader-model-5 features.
bool CheckSM5Features(const Def &s)
{
   const QSVGASurfaceDef &d = s.d;
   // Without SM5, any of its flags or a nonzero stride refuses the definition, and the rules below
   // do not apply.
   if (!HostCap(SVGA3D_DEVCAP_SM5)) {
      return !s.Any(Bit(kUAView) | Span(36, 39)) && d.bufferByteStride == 0;
   }
   // The minimum-LOD clamp needs a mipmapped texture format.
   if (s.Has(kResourceClamp) && !InSet(Use().texture, "mipmap", d.format)) {
      return false;
   }
   // Raw and structured views exclude each other, and raw views need a shader-resource or
   // unordered-access bind to be reached through.
   if ((s.Has(kRawViews) && s.Has(kStructured)) ||
       (s.Has(kRawViews) && !s.Any(Bit(kShaderResource) | Bit(kUAView)))) {
      return false;
   }
   if (s.Has(kStructured)) {
      // The stride is a multiple of 4 up to 2048 and must divide the width: stride 12 fits width
      // 120 as 10 elements, but width 100 leaves 4 and is refused.
      const uint32_t stride = d.bufferByteStride;
      if (d.format != QSVGA_BUFFER_FORMAT || stride < 1 || stride > 2048 || stride % 4 != 0 ||
          d.size.width % stride != 0) {
         return false;
      }
   } else if (d.bufferByteStride != 0) {
      return false;
   }
   // Unordered access needs a suitable format and cannot be combined with constant-buffer,
   // depth-stencil or stream-output use.
   return !s.Has(kUAView) ||
          (SVGAUseCaps_IsUAVFormat(&Use(), d.format) && !s.Any(Bits({kConstantBuffer, kDepthStencil, kStreamOutput})));
}

// Rule 17: mip chain and sizes.
bool CheckSizes(const Def &s)
{
   const QSVGASurfaceDef &d = s.d;
   // A 256 by 64 surface may have up to 9 levels, as the larger side decides.
   if (d.numMipLevels > FullChain(d.size)) {
      return false;
   }
   const bool ms = s.Has(kMultisample);
   const uint32_t samples = ms ? d.multisampleCount : 1;
   // At quality level 2 the backing is sized for one sample, while the surface size still counts
   // them all.
   const uint32_t backingSamples = ms && d.qualityLevel != 2 ? d.multisampleCount : 1;
   const uint32_t surfaceBytes =
      SVGA3dSurface_GetSurfaceSize(d.format, s.flags, d.size, d.numMipLevels, d.arraySize, samples);
   const uint32_t backingBytes = SVGA3dSurface_GetBackingSize(d.format, s.flags, d.size, d.numMipLevels,
                                                              d.arraySize, backingSamples, d.mobPitch);
   // A size of 0xFFFFFFFF from either helper is refused. The byte limit applies to the surface
   // size, not to the backing size.
   return backingBytes != 0xFFFFFFFFu && surfaceBytes != 0xFFFFFFFFu && surfaceBytes <= QSVGA_MAX_SURFACE_BYTES &&
          (!s.Has(kBit41) || (Use().optionWord & Bit(12)) != 0);
}

}  // namespace

bool QSVGASurface_CheckDefinition(uint32_t sid, const QSVGASurfaceDef *def)
{
   // The high word is widened before the shift; shifting a 32-bit value by 32 would be undefined.
   const Def s{*def, uint64_t(def->flagsLow) | uint64_t(def->flagsHigh) << 32};
   if (!CheckExtent(sid, s) || !CheckBindsAndSamples(s) || !CheckConstantBufferAndVideo(s) ||
       !CheckMipGenAndCube(s) || !CheckTargetsAndPitch(s) || !CheckKinds(s) || !CheckSM5Features(s) ||
       !CheckSizes(s)) {
      return Reject();
   }
   return true;
}

bool QSVGASurface_CheckDefinitionActive(uint32_t sid, const QSVGASurfaceDef *def)
{
   if (!QSVGASurface_CheckDefinition(sid, def)) {
      // The failure was already counted inside the check, so calling Reject here would count it
      // twice.
      return false;
   }
   return (def->flagsLow & Bit(kInactive)) == 0 || Reject();
}

// Fills in fields that the caller says the definition does not carry, changing it in place. Each
// keep argument leaves its own part untouched.
void QSVGASurface_NormalizeDefinition(QSVGASurfaceDef *d, bool keepBindFlags, bool keepVolume, bool keepSamples)
{
   const SVGAUseCaps &use = Use();
   if (!keepBindFlags) {
      if (d->format <= QSVGA_MAX_FORMAT && HasFmt(use.defined, d->format)) {
         if (d->format == QSVGA_BUFFER_FORMAT) {
            // Buffers get the vertex and index bits, 20 and 21. Below, depth formats get bits 23
            // and 25, colour targets 23 and 24, and all other defined formats 23 alone.
            d->flagsLow |= 0x300000;
         } else if (HasFmt(use.depthStencil, d->format)) {
            d->flagsLow |= 0x2800000;
         } else if (HasFmt(use.renderTarget, d->format)) {
            d->flagsLow |= 0x1800000;
         } else {
            d->flagsLow |= 0x800000;
         }
      }
      if ((d->flagsLow & Bit(kCube)) != 0) {
         // Six elements need the array flag as well, or CheckTargetsAndPitch would refuse the
         // cube.
         d->arraySize = 6;
         d->flagsLow |= uint32_t(Bit(kArray));
      } else {
         d->arraySize = 1;
      }
   }
   if (!keepVolume && d->size.depth > 1) {
      d->flagsLow |= uint32_t(Bit(kVolume));
   }
   // A sample count without the multisample flag would fail CheckBindsAndSamples, so on a 3D host
   // it is counted as an error and dropped.
   if (!keepSamples && HostCap(SVGA3D_DEVCAP_3D) && d->multisampleCount != 0 &&
       (d->flagsHigh & uint32_t(Bit(kMultisample - 32))) == 0) {
      QSVGA_CountDriverError();
      d->multisampleCount = 0;
   }
}

// Tests a byte range against a limit. With repair set, a bad range becomes an empty one and the
// call succeeds, so true does not mean that the range is unchanged.
bool QSVGASurface_CheckRange(QSVGARange *r, uint32_t limit, bool repair)
{
   // These values are refused even when repair is set.
   if (r->offset == 0xFFFFFFFFu || r->size == 0xFFFFFFFFu) {
      return Reject();
   }
   // The sum needs 64 bits: 0xFFFFFFF0 plus 0x20 would wrap to 0x10 and seem to fit.
   const uint64_t end = uint64_t(r->offset) + r->size;
   if (end <= limit && end % 4 == 0) {
      return true;
   }
   if (!repair) {
      return Reject();
   }
   QSVGA_CountDriverError();
   // The empty range starts at the limit rounded down to 4, so a limit of 10 gives offset 8.
   r->offset = limit & ~3u;
   r->size = 0;
   return true;
}

bool QSVGASurface_IsPlainScanoutSurface(const QSVGASurface *s)
{
   // Sample counts 0 and 1 both mean a single sample here.
   return s->numMipLevels == 1 && s->arraySize == 1 && s->size.depth == 1 && s->multisampleCount <= 1 &&
          IsOneOf(s->format, {SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, SVGA3D_R5G6B5, SVGA3D_X1R5G5B5, SVGA3D_A1R5G5B5,
                              SVGA3D_R8G8B8A8_UNORM, SVGA3D_P8, SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8X8_UNORM}) &&
          (s->surfaceFlags & kNeeds3D) == 0;
}

void QSVGASurface_DestroyById(uint32_t sid)
{
   QSVGASurface *s = QSVGASurface_Lookup(sid);
   if (s == nullptr) {
      return;
   }
   if ((s->bindState & QSVGA_BIND_MINLOD) != 0) {
      // A surface with this bind is counted as an error but still destroyed.
      QSVGA_CountDriverError();
   }
   QSVGASurface_Destroy(s, false);
}

// Answers every request with 0 and a driver error; the argument is not used.
uint32_t QSVGA_FetchSurface(uint32_t)
{
   QELSTAT_INC(QSVGA_FetchSurface);
   QSVGA_CountDriverError();
   return 0;
}

void QSVGASurface_MarkFullyRendered(QSVGASurface *s) { SVGASDirtyCache_SetFully(s, 1); }

// ---- legacy shaders and contexts ----

bool SVGA_CheckDefineShader(uint32_t cid, uint32_t type, uint32_t size)
{
   // Sizes run from 4 to 0x40000 in whole words, so the rounding in SVGA_DefineShader changes
   // nothing for a size that passed here.
   if (cid == SVGA3D_NO_ID || (type != SVGA3D_SHADERTYPE_VS && type != SVGA3D_SHADERTYPE_PS) || size < 1 ||
       size > 0x40000 || size % 4 != 0) {
      return Reject();
   }
   return true;
}

bool SVGA_ValidateShaderCode(uint32_t type, const uint32_t *tokens, uint32_t size)
{
   if ((type != SVGA3D_SHADERTYPE_VS && type != SVGA3D_SHADERTYPE_PS) || tokens == nullptr ||
       !StateFFP_ValidateShader(type - 1, tokens, size)) {
      return Reject();
   }
   return true;
}

// Refuses only when some context binds this shader's key in the slot of the other type. An
// ordinary binding in the matching slot does not prevent destruction.
bool SVGA_CheckDestroyShader(const SVGA3dShader *sh)
{
   if (!gSVGA3d.contextsMade) {
      return true;
   }
   bool bound = false;
   SVGA3d_ForEach<SVGA3dContext>(&gSVGA3d.contexts, [&](SVGA3dContext *c) {
      bound = bound || (SVGA_ContextShaderKey(c, SVGA3D_SHADERTYPE_VS) == sh->key && sh->type != SVGA3D_SHADERTYPE_VS) ||
              (SVGA_ContextShaderKey(c, SVGA3D_SHADERTYPE_PS) == sh->key && sh->type != SVGA3D_SHADERTYPE_PS);
   });
   return !bound || Reject();
}

namespace {

// Clears both the guest id and the renderer binding. It sets no dirty flag, because its caller
// marks everything dirty after any repair.
void UnbindShader(SVGA3dContext *c, uint32_t type)
{
   (type == SVGA3D_SHADERTYPE_VS ? c->vertexShaderId : c->pixelShaderId) = SVGA3D_NO_ID;
   c->state.shaders[type - 1] = {-1, 0, nullptr};
}

// A render-target slot's surface: the face and mip exist, the format and
// bind flag fit the slot (depth and stencil slots 0 and 1), no volume.
bool RenderTargetFits(uint32_t slot, const QSVGASurface *s, const QEL3dSurfaceRef &ref)
{
   const bool depth = slot < 2;
   const SVGAUseCaps &use = Use();
   const uint64_t bind = depth ? QSVGA_SURFACE_BIND_DEPTH_STENCIL : QSVGA_SURFACE_BIND_RENDER_TARGET;
   // The face is compared with the array size, so a cube of 6 elements accepts faces 0 to 5.
   return ref.face < s->arraySize && ref.mip < QSVGASurface_MipCount(s) &&
          HasFmt(depth ? use.depthStencil : use.renderTarget, s->format) && (s->surfaceFlags & bind) != 0 &&
          (s->surfaceFlags & Bit(kVolume)) == 0;
}

}  // namespace

// Replaces each invalid value with a default instead of stopping at the first one. Returns true
// only when nothing had to be changed.
bool SVGA_ValidateContextState(SVGA3dContext *c)
{
   uint32_t repairs = 0;
   auto repair = [&repairs](bool counted = false) {
      // Pass true when the failed check has already counted the error, so that it is not counted
      // twice.
      if (!counted) {
         QSVGA_CountDriverError();
      }
      repairs++;
   };
   QEL3dContext &st = c->state;

   for (uint32_t s = 1; s < QEL3D_MAX_RENDER_STATES; s++) {
      const uint32_t bound = SVGA3D_RENDER_STATE_BOUNDS[s];
      // A bound of 2 allows 0 and 1, so a value of 2 is reset to 0. States with bound 0 accept
      // anything.
      if (bound != 0 && st.renderStates[s] >= bound) {
         st.renderStates[s] = 0;
         repair();
      }
   }
   // Texture states: the check counts its own refusal. The bound texture is
   // checked by its guest id, and must exist.
   for (uint32_t stage = 0; stage < QEL3D_MAX_TEXTURE_STAGES; stage++) {
      const uint32_t sid = c->textureSids[stage];
      if (sid != SVGA3D_NO_ID && QSVGASurface_Lookup(sid) == nullptr) {
         // The binding is held twice, as a guest id and as a texture state, and both copies have
         // to be cleared together.
         c->textureSids[stage] = SVGA3D_NO_ID;
         st.textureStages[stage][QEL3D_TS_BIND_TEXTURE] = SVGA3D_NO_ID;
         repair();
      } else if (!QSVGASurface_CheckTextureState(QEL3D_TS_BIND_TEXTURE, sid, false, false, false)) {
         c->textureSids[stage] = SVGA3D_NO_ID;
         st.textureStages[stage][QEL3D_TS_BIND_TEXTURE] = SVGA3D_NO_ID;
         repair(true);
      }
      // The bound texture was handled above through its guest id, so this loop starts at the next
      // state name.
      for (uint32_t name = QEL3D_TS_BIND_TEXTURE + 1; name < QEL3D_MAX_TEXTURE_STATE_NAMES; name++) {
         if (!QSVGASurface_CheckTextureState(name, st.textureStages[stage][name], false, false, true)) {
            st.textureStages[stage][name] = 0;
            repair(true);
         }
      }
   }
   if (st.material.face < 1 || st.material.face > 4) {
      st.material.face = 1;
      repair();
   }
   for (QEL3dLight &l : st.lights) {
      if (l.data.type < 1 || l.data.type > 4) {
         l.data.type = 1;
         repair();
      }
   }
   for (uint32_t type : {SVGA3D_SHADERTYPE_VS, SVGA3D_SHADERTYPE_PS}) {
      const uint32_t id = type == SVGA3D_SHADERTYPE_VS ? c->vertexShaderId : c->pixelShaderId;
      const uint32_t other = type == SVGA3D_SHADERTYPE_VS ? SVGA3D_SHADERTYPE_PS : SVGA3D_SHADERTYPE_VS;
      // The binding is dropped only when the id exists solely as the other type. An id with no
      // shader at all stays bound, and a later define can still supply it.
      if (id != SVGA3D_NO_ID && SVGA_LookupShader(c->cid, type, id) == nullptr &&
          SVGA_LookupShader(c->cid, other, id) != nullptr) {
         UnbindShader(c, type);
         repair();
      }
   }
   for (uint32_t i = 0; i < SVGA3D_VERTEX_STREAMS; i++) {
      if (c->streamSids[i] == SVGA3D_NO_ID) {
         continue;
      }
      const QSVGASurface *s = QSVGASurface_Lookup(c->streamSids[i]);
      // A stream's surface must exist and carry the vertex-buffer flag; otherwise both copies of
      // the id are cleared.
      if (s == nullptr || (s->surfaceFlags & Bit(kVertexBuffer)) == 0) {
         c->streamSids[i] = SVGA3D_NO_ID;
         st.vertexInput.streams[i].sid = -1;
         repair();
      }
   }
   QEL3dVertexInput &vi = st.vertexInput;
   if (vi.numDecls > QEL3D_MAX_VERTEX_DECLS) {
      // Too large a count drops all declarations instead of being cut to the maximum.
      vi.numDecls = 0;
      repair();
   }
   // The whole array is walked, including entries beyond numDecls.
   for (QEL3dVertexDecl &e : vi.decls) {
      if (e.stream >= QEL3D_MAX_VERTEX_STREAMS) {
         e.stream = 0;
         repair();
      }
   }
   for (uint32_t slot = 0; slot < SVGA3D_RT_SLOTS; slot++) {
      if (c->renderTargetSids[slot] == SVGA3D_NO_ID) {
         continue;
      }
      QSVGASurface *s = QSVGASurface_Lookup(c->renderTargetSids[slot]);
      if (s == nullptr || !RenderTargetFits(slot, s, st.renderTargets[slot])) {
         // As in SVGA_DestroyContext, the slot is emptied before the surface is told. A missing
         // surface has nothing to unbind.
         c->renderTargetSids[slot] = SVGA3D_NO_ID;
         st.renderTargets[slot] = {-1, 0, 0};
         if (s != nullptr) {
            QSVGASurface_UnbindRenderTarget(s);
         }
         repair();
      }
   }
   if (repairs == 0) {
      return true;
   }
   // Repaired values differ from what the renderer last received, so the validity words are
   // cleared and all state is marked dirty.
   c->validBits = 0;
   c->validBits2 = 0;
   QEL3dContext_MarkAllDirty(&c->dirty);
   return false;
}

// Checks all legacy and DX contexts without stopping at a bad one, so every context is repaired in
// a single pass.
bool SVGA_ValidateAllContexts(void)
{
   uint32_t bad = 0;
   if (gSVGA3d.contextsMade) {
      SVGA3d_ForEach<SVGA3dContext>(&gSVGA3d.contexts, [&bad](SVGA3dContext *c) {
         bad += !SVGA_ValidateContextState(c);
      });
   }
   SVGADX_TableForEach<SVGADXContext>(SVGA_TABLE_DX_CONTEXT, [&bad](SVGADXContext *c) {
      bad += !SVGADX_ValidateContextState(c);
   });
   // This adds one error per bad context to those counted during repair: a legacy context with
   // three bad render states gives 3 + 1 = 4.
   for (uint32_t i = 0; i < bad; i++) {
      QSVGA_CountDriverError();
   }
   return bad == 0;
}
