// The blitter: every 2D operation that needs a shader rather than a transfer
// command, drawn as one textured quad through the command encoder like a
// guest draw (stretch and converting blits, raster-operation blits and fills,
// alpha blends, colour-keyed and palette blits, mirrored stretches, resolves
// through a shader, colour keying against a key surface, coverage blends).
//
// One blitter per device, made on first use by VKRDevice_GetBlitter and
// destroyed with the device. Everything runs on the svga thread under glLock.
#pragma once

#include <cstdint>

#include "public/qelRenderOps.h"
#include "renderers/vulkan/vkrEncoderState.h"

struct VKRDevice;
struct VKRShader;
struct VKRShaderVariant;
struct VKRBlendState;
struct VKRSampler;
struct VKRResourceView;
struct Shim3DElementLayout;
#include "public/targiScan.h"

// The pixel-shader variants.
enum VKRBlitPS : uint32_t {
   VKR_BLIT_PS_SOLID = 0,
   VKR_BLIT_PS_COPY,
   VKR_BLIT_PS_COPY_SRGB,
   VKR_BLIT_PS_ARRAY,
   VKR_BLIT_PS_3D,
   VKR_BLIT_PS_KEY_RGB,
   VKR_BLIT_PS_KEY_RGBA,
   VKR_BLIT_PS_COPY_COMBINED,
   VKR_BLIT_PS_SCALE_BIAS,
   VKR_BLIT_PS_KEY_MASK,
   VKR_BLIT_PS_COVERAGE2,
   VKR_BLIT_PS_COVERAGE3,
   VKR_BLIT_PS_PALETTE,
   VKR_BLIT_PS_MODULATE,
   VKR_BLIT_PS_COUNT = 14,
};

// Options of a pixel-shader variant: one field of the blit pixel key.
enum VKRBlitOption : uint32_t {
   VKR_BLIT_OPTION_NONE = 0,
   VKR_BLIT_OPTION_COMBINED_SAMPLER = 1,
   VKR_BLIT_OPTION_SRGB_ENCODE = 2,
   VKR_BLIT_OPTION_ARRAYED = 3,
   VKR_BLIT_OPTION_MULTISAMPLED = 4,
   // Added to any of the above: the target is a two-channel image holding
   // luminance and alpha, which takes the output's red and alpha.
   VKR_BLIT_OPTION_LUMINANCE_ALPHA = 0x100,
   // Added to any of the above: the target is an alpha-only image kept in
   // red, which takes the output's alpha.
   VKR_BLIT_OPTION_ALPHA_IN_RED = 0x200,
};

// The blend objects: opaque, premultiplied alpha, constant alpha, then one
// per Direct3D 11 logic op n at VKR_BLIT_BLEND_LOGIC + n (COPY's stays empty).
enum : uint8_t {
   VKR_BLIT_BLEND_OPAQUE = 0,
   VKR_BLIT_BLEND_PREMULTIPLIED = 1,
   VKR_BLIT_BLEND_CONSTANT_ALPHA = 2,
   VKR_BLIT_BLEND_LOGIC = 3,
   VKR_BLIT_BLEND_SLOTS = VKR_BLIT_BLEND_LOGIC + 16,
   VKR_BLIT_BLEND_NONE = 0xFF,
};
inline constexpr uint32_t VKR_BLIT_D3D_LOGIC_COPY = 2;

// Quad-blit kinds and flags.
inline constexpr uint32_t VKR_BLIT_KIND_ROP = 0;
inline constexpr uint32_t VKR_BLIT_KIND_ALPHA = 1;
inline constexpr uint32_t VKR_BLIT_KIND_FILTERED = 2;
inline constexpr uint32_t VKR_BLIT_KIND_TRANSPARENT = 3;
inline constexpr uint32_t VKR_BLIT_KIND_MIRRORED = 4;
inline constexpr uint32_t VKR_BLIT_KIND_PALETTE = 5;
inline constexpr uint32_t VKR_BLIT_KIND_RESOLVE = 6;
inline constexpr uint32_t VKR_BLIT_FLAG_LINEAR = 0x1; // kinds 2, 4: linear filter; kind 1 per-pixel alpha; kind 3 RGBA key
inline constexpr uint32_t VKR_BLIT_FLAG_SRGB = 0x2; // kind 2: render through the sRGB twin
inline constexpr uint32_t VKR_BLIT_FLAG_SCALE_BIAS = 0x4; // kind 2
inline constexpr uint32_t VKR_BLIT_FLAG_MIRROR_X = 0x8; // kind 4
inline constexpr uint32_t VKR_BLIT_FLAG_MIRROR_Y = 0x10; // kind 4

struct VKRBlitter {
   VKRDevice *device;
   Shim3DElementLayout *vertexLayout;  // pool "Shim3DContext"
   VKRShaderVariant *vs;
   VKRShaderVariant *ps[VKR_BLIT_PS_COUNT];
   // Made by the first draw into such a target: [0] luminance-alpha, [1] alpha in red.
   VKRShaderVariant *psTarget[2][VKR_BLIT_PS_COUNT];
   VKRShaderVariant *resolvePS;  // made by the first resolve
   VKRBlendState *blend[VKR_BLIT_BLEND_SLOTS];
   VKRDepthStencilDesc depthStencil;
   VKRRasterizerDesc rasterizer;
   VKRSampler *pointSampler;
   VKRSampler *linearSampler;
   VKRViewportDesc viewport;
};

// ---- pure rules ----

// The blend object of an SVGA3D logic op and ROP3 code (compared as 16-bit
// values) and whether the code is an unsupported ROP3 (warned about).
struct VKRRopChoice {
   uint8_t blend;  // VKR_BLIT_BLEND_*, NONE for no object
   bool unsupportedRop3;
};
VKRRopChoice VKR_Blit_RopChoice(uint16_t logicOp, uint16_t rop3);

// Half a quantisation step per channel of a key surface's format; false for
// a format without an entry (the epsilon is then zero).
bool VKR_Blit_Epsilon(uint32_t format, float out[4]);

// Whether a kind takes these flags (kinds above 6 take none).
bool VKR_Blit_FlagsAllowed(uint32_t kind, uint32_t flags);

// Kind 4's mirrors applied to the quad's first texture coordinates
// (vertices top-left, top-right, bottom-left, bottom-right).
struct Shim3DQuadVertex;
void VKR_Blit_ApplyMirrors(uint32_t flags, Shim3DQuadVertex v[4]);

// ---- internal draws ----

// A variant of a built-in program (the caller frees the program): the blit
// key of its stage with one option; a pixel shader drawn after a vertex
// shader `prev` that writes fewer components has the others removed.
VKRShaderVariant *VKR_Blit_CreateVariant(VKRDevice *dev, uint32_t type, uint32_t id,
                                         const TARGIProgram *program, uint32_t option,
                                         const VKRShader *prev = nullptr);
// A blend object of one target: blending on or off with the SVGA3D factors
// for colour and alpha (ADD), or a logic op; write mask 0xF.
VKRBlendState *VKR_Blit_CreateBlend(uint8_t enable, uint8_t src, uint8_t dst, uint8_t logicEnable,
                                    uint8_t logicOp);

struct QRect;
// One four-vertex strip drawn through the encoder's setters into one target,
// as a guest draw would be (the pipeline and descriptor caches are shared):
// no stream output, sample mask all ones, viewport (0, 0, target size)
// without the half-pixel offset and its clamped scissor cut by `clip`.
struct VKRInternalQuad {
   const void *vertices;  // four vertices of `stride` bytes
   uint32_t stride;
   const Shim3DElementLayout *layout;
   VKRShaderVariant *vs, *ps;
   const float (*constants)[4];  // CONST[0..] of the stages in `constantStages`
   uint32_t constantCount;
   uint32_t constantStages;  // bit per TARGI shader type
   VKRResourceView *target;
   uint32_t targetWidth, targetHeight;
   const QRect *clip;  // null: the viewport only
   const VKRBlendState *blend;
   float blendAlpha;  // the blend constant's alpha
   const VKRDepthStencilDesc *depthStencil;
   const VKRRasterizerDesc *rasterizer;
   float minDepth, maxDepth;
   uint32_t numResources;  // pixel-stage views and samplers
   VKRResourceView *const *views;
   VKRSampler *const *samplers;
};
void VKR_Blit_DrawInternalQuad(VKRDevice *dev, const VKRInternalQuad &quad);

// ---- the blitter ----

VKRBlitter *VKR_Blit_CreateBlitter(VKRDevice *dev);
void VKR_Blit_DestroyBlitter(VKRBlitter *blitter);
// A pixel-shader variant of a program (the caller frees the program).
VKRShaderVariant *VKR_Blit_CreatePSVariant(VKRDevice *dev, const TARGIProgram *program,
                                           uint32_t option);
// The blend object of a logic op and ROP3 code, NULL with a warning for an
// unsupported ROP3 code and silently for a logic op of 0 or above 7.
const VKRBlendState *VKR_Blit_GetRopBlendState(const VKRBlitter *blitter, uint16_t logicOp,
                                               uint16_t rop3);

// The one drawing routine. `palette` only for kind 5, `clip` may be NULL.
// Kinds above 6 and flags a kind does not take stop the process (internal
// callers choose them); guest surfaces that are missing, image-less or give
// no view draw nothing.
void VKR_Blit_QuadBlit(VKRDevice *dev, QELRO_IMG src, QELRO_IMG dst, QELRO_IMG palette,
                       uint32_t kind, uint32_t flags, uint32_t viewFormat, uint32_t alphaOrColor,
                       uint16_t logicOp, uint16_t rop3, QELRO_BOX srcBox, QELRO_BOX dstBox,
                       QELRO_BOX clip);

// The raster-operation fill of a rectangle of a render-target view: nothing
// for an unsupported logic op.
void VKR_Blit_RopColorFill(VKRDevice *dev, VKRResourceView *view, const float *rgba,
                           uint16_t logicOp, uint16_t rop3, const QELRenderOpsRect *rect);

// The alpha blends of render ops 55 and 22 (kind 1; the basic form with
// per-pixel alpha, constant alpha 255 and the destination box as clip).
void VKR_Blit_LogicOpsAlphaBlend(QELRO_IMG src, QELRO_IMG dst, uint32_t alpha, uint32_t flags,
                                 QELRO_BOX srcBox, QELRO_BOX dstBox, QELRO_BOX clip);
void VKR_Blit_BasicAlphaBlend(QELRO_IMG src, QELRO_IMG dst, QELRO_BOX srcBox, QELRO_BOX dstBox);
