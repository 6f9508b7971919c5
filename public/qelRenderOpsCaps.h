// What a renderer can do, as its Start operation reports it, and the
// functions that compare, intersect, log and convert these records into the
// feature summary and device capabilities that the guest sees.
//
// The record is zeroed before a renderer fills it. Its layout is the one the
// peer receives as the running renderer's description (44 bytes, natural
// alignment), so the offsets are fixed.
#pragma once

#include <cstddef>
#include <cstdint>

struct QELRenderOpsCaps {
   uint8_t has3D;
   float maxPointSize;
   uint32_t maxTextureSize;
   uint32_t maxVolumeExtent;
   uint32_t maxAnisotropy;
   uint8_t lineStipple;
   uint8_t provokingVertex;
   uint32_t maxConstantBuffers; // per shader stage
   uint8_t sm41;
   uint8_t sm5; // the DX11 feature level: SM5, BC6H/BC7 formats, 8x multisampling
   uint8_t multisample2x;
   uint8_t multisample4x;
   uint8_t msFullQuality;
   uint8_t logicOps;
   uint8_t logicBlendOps;
   uint32_t maxForcedSampleCount;
   uint8_t gl43; // only counts together with sm5
};

static_assert(sizeof(QELRenderOpsCaps) == 44);
static_assert(offsetof(QELRenderOpsCaps, has3D) == 0);
static_assert(offsetof(QELRenderOpsCaps, maxPointSize) == 4);
static_assert(offsetof(QELRenderOpsCaps, maxTextureSize) == 8);
static_assert(offsetof(QELRenderOpsCaps, maxVolumeExtent) == 12);
static_assert(offsetof(QELRenderOpsCaps, maxAnisotropy) == 16);
static_assert(offsetof(QELRenderOpsCaps, lineStipple) == 20);
static_assert(offsetof(QELRenderOpsCaps, provokingVertex) == 21);
static_assert(offsetof(QELRenderOpsCaps, maxConstantBuffers) == 24);
static_assert(offsetof(QELRenderOpsCaps, sm41) == 28);
static_assert(offsetof(QELRenderOpsCaps, sm5) == 29);
static_assert(offsetof(QELRenderOpsCaps, multisample2x) == 30);
static_assert(offsetof(QELRenderOpsCaps, multisample4x) == 31);
static_assert(offsetof(QELRenderOpsCaps, msFullQuality) == 32);
static_assert(offsetof(QELRenderOpsCaps, logicOps) == 33);
static_assert(offsetof(QELRenderOpsCaps, logicBlendOps) == 34);
static_assert(offsetof(QELRenderOpsCaps, maxForcedSampleCount) == 36);
static_assert(offsetof(QELRenderOpsCaps, gl43) == 40);

struct SVGAFeatureSet;
struct SVGA3dDevCaps;

// Booleans are a AND b, limits the smaller of the two. Returns the
// intersected GL 4.3 flag.
bool QELCaps_Intersect(const QELRenderOpsCaps *a, const QELRenderOpsCaps *b, QELRenderOpsCaps *out);
// The feature summary of the caps at base level 11 ("Devel"). The point size
// is truncated, or rounded up to the next whole number when roundUp is set;
// NaN and negatives give 0, sizes beyond 32 bits saturate.
void QELCaps_ToFeatures(SVGAFeatureSet *set, const QELRenderOpsCaps *caps, bool roundUp);
// The point size as ToFeatures converts it.
uint32_t QELCaps_PointSizeToUint(float size, bool roundUp);
// The device capabilities of the caps (through the summary, rounding down).
void QELCaps_GetDevCaps(SVGA3dDevCaps *devCaps, const QELRenderOpsCaps *caps);
// Logs the capabilities the caps decide (indices QELCaps_LoggedIndices).
void QELCaps_Log(const QELRenderOpsCaps *caps);
// TRUE when some capability of `wanted` is not met by `had`.
bool QELCaps_Unsatisfied(const QELRenderOpsCaps *wanted, const QELRenderOpsCaps *had);
void QELCaps_LogDiff(const QELRenderOpsCaps *wanted, const QELRenderOpsCaps *had);

inline constexpr uint32_t QELCAPS_NUM_LOGGED = 22;
inline constexpr uint32_t QELCaps_LoggedIndices[QELCAPS_NUM_LOGGED] = {
   0, 17, 19, 20, 21, 22, 23, 24, 40, 41, 88, 98, 99, 244, 245, 246, 247, 248, 249, 258, 260, 261,
};
