// Renderer caps: intersecting, converting into the feature summary and the
// device capabilities, comparing and logging.
#include "public/qelRenderOpsCaps.h"

#include <cmath>
#include <cstring>

#include "lib/svga/svga3dClamp.h"
#include "lib/svga/svga3dDevCaps.h"
#include "platform/qelbase/bitvector.h"
#include "public/svgaFeatureSet.h"

namespace {

// Yields exactly 0 or 1 whatever non-zero bytes come in; a bitwise and of 1 and 2 would wrongly
// give 0.
uint8_t And(uint8_t a, uint8_t b)
{
   return a != 0 && b != 0;
}

template <typename T> T Min(T a, T b)
{
   return b < a ? b : a;
}

} // namespace

// Builds the caps both renderers can honour: flags by And, limits by the smaller value, so 16384
// and 8192 give 8192. The result is made in a local and stored last, so out may be the same object
// as a or b. The return value tells only whether both sides have gl43; out is filled either way.
bool QELCaps_Intersect(const QELRenderOpsCaps *a, const QELRenderOpsCaps *b, QELRenderOpsCaps *out)
{
   QELRenderOpsCaps r{};
   r.has3D = And(a->has3D, b->has3D);
   // A NaN on either side gives the other side's value (std::fmin); a renderer
   // reporting NaN offers no point size worth keeping anyway.
   r.maxPointSize = std::fmin(a->maxPointSize, b->maxPointSize);
   r.maxTextureSize = Min(a->maxTextureSize, b->maxTextureSize);
   r.maxVolumeExtent = Min(a->maxVolumeExtent, b->maxVolumeExtent);
   r.maxAnisotropy = Min(a->maxAnisotropy, b->maxAnisotropy);
   r.lineStipple = And(a->lineStipple, b->lineStipple);
   r.provokingVertex = And(a->provokingVertex, b->provokingVertex);
   r.maxConstantBuffers = Min(a->maxConstantBuffers, b->maxConstantBuffers);
   r.sm41 = And(a->sm41, b->sm41);
   r.sm5 = And(a->sm5, b->sm5);
   r.multisample2x = And(a->multisample2x, b->multisample2x);
   r.multisample4x = And(a->multisample4x, b->multisample4x);
   r.msFullQuality = And(a->msFullQuality, b->msFullQuality);
   r.logicOps = And(a->logicOps, b->logicOps);
   r.logicBlendOps = And(a->logicBlendOps, b->logicBlendOps);
   r.maxForcedSampleCount = Min(a->maxForcedSampleCount, b->maxForcedSampleCount);
   r.gl43 = And(a->gl43, b->gl43);
   *out = r;
   return r.gl43 != 0;
}

// Converts a point size to a whole number, down by default and up on request: 63.5 gives 63, or 64
// with roundUp, while 64.0 gives 64 both ways. Values too large for 32 bits saturate.
uint32_t QELCaps_PointSizeToUint(float size, bool roundUp)
{
   // The float comes from a renderer's limits: convert only values that fit,
   // so that no limit makes the conversion undefined.
   if (!(size > 0.0f)) {
      // The test is written as a negation because every ordered comparison with NaN is false; size
      // <= 0.0f would let NaN through.
      return 0; // NaN, zero and negatives
   }
   // The bound is 2 to the power 32, which a float holds exactly. The next float below it is
   // 4294967040, which fits in 32 bits.
   if (size >= 4294967296.0f) {
      return 0xFFFFFFFFu;
   }
   // A double holds every float exactly, so floor and the comparison below lose nothing.
   double whole = std::floor(double(size));
   uint64_t v = uint64_t(whole);
   if (roundUp && double(size) > whole && v < 0xFFFFFFFFu) {
      v++;
   }
   return uint32_t(v);
}

// Overwrites the whole set, so nothing from an earlier conversion survives. Most fields are copied
// or turned into bools; a few follow from sm5 alone.
void QELCaps_ToFeatures(SVGAFeatureSet *set, const QELRenderOpsCaps *caps, bool roundUp)
{
   memset(static_cast<void *>(set), 0, sizeof *set);
   bool sm5 = caps->sm5 != 0;
   set->present = caps->has3D != 0;
   set->baseCapsLevel = SVGA3D_CAPS_LEVEL_DEVEL;
   set->maxPointSize = QELCaps_PointSizeToUint(caps->maxPointSize, roundUp);
   set->maxTextureSize = caps->maxTextureSize;
   set->maxVolumeExtent = caps->maxVolumeExtent;
   set->maxAnisotropy = caps->maxAnisotropy;
   set->lineStipple = caps->lineStipple != 0;
   set->maxConstantBuffers = caps->maxConstantBuffers;
   set->provokingVertex = caps->provokingVertex != 0;
   set->sm41 = caps->sm41 != 0;
   set->multisample2x = caps->multisample2x != 0;
   set->multisample4x = caps->multisample4x != 0;
   set->logicOps = caps->logicOps != 0;
   // The BC6/BC7 level and 8x multisampling below are derived from sm5 rather than from caps of
   // their own.
   set->bc67Level = sm5 ? 9 : 0;
   set->sm5 = sm5;
   set->multisample8x = sm5;
   set->msFullQuality = caps->msFullQuality != 0;
   set->logicBlendOps = caps->logicBlendOps != 0;
   set->maxForcedSampleCount = caps->maxForcedSampleCount;
   // gl43 counts only together with sm5: a renderer with gl43 set and sm5 clear ends up with false
   // here, although QELCaps_Intersect would still report gl43.
   set->gl43 = sm5 && caps->gl43 != 0;
}

// Goes through the feature summary and rounds the point size down, so a limit of 63.5 is announced
// as 63 and not as more than the renderer offers.
void QELCaps_GetDevCaps(SVGA3dDevCaps *devCaps, const QELRenderOpsCaps *caps)
{
   SVGAFeatureSet set;
   QELCaps_ToFeatures(&set, caps, false);
   SVGA3dDevCaps_FromFeatures(devCaps, &set);
}

// Logs the caps in their device-capability form, limited to the indices in QELCaps_LoggedIndices.
// Each of those must be below SVGA3D_DEVCAP_COUNT, the size of the mask.
void QELCaps_Log(const QELRenderOpsCaps *caps)
{
   SVGA3dDevCaps devCaps;
   QELCaps_GetDevCaps(&devCaps, caps);
   BitVector *mask = BitVector_SafeAlloc(SVGA3D_DEVCAP_COUNT);
   for (uint32_t index : QELCaps_LoggedIndices) {
      BitVector_Set(mask, index);
   }
   SVGA3dDevCaps_Log(&devCaps, mask, 1);
   BitVector_Free(mask);
}

// Both sides pass through the same conversion before they are compared, so differences that it
// removes do not count: point sizes 8.0 and 8.5 both become 8. The wanted caps go first, and
// QELCaps_LogDiff keeps the same order.
bool QELCaps_Unsatisfied(const QELRenderOpsCaps *wanted, const QELRenderOpsCaps *had)
{
   SVGA3dDevCaps w;
   SVGA3dDevCaps h;
   QELCaps_GetDevCaps(&w, wanted);
   QELCaps_GetDevCaps(&h, had);
   return SVGA3dDevCaps_Unsatisfied(&w, &h);
}

void QELCaps_LogDiff(const QELRenderOpsCaps *wanted, const QELRenderOpsCaps *had)
{
   SVGA3dDevCaps w;
   SVGA3dDevCaps h;
   QELCaps_GetDevCaps(&w, wanted);
   QELCaps_GetDevCaps(&h, had);
   SVGA3dDevCaps_LogDiff(&w, &h);
}
