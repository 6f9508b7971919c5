// The blitter: its objects (quad vertex shader, pixel-shader variants, blend
// objects, samplers, fixed states), the quad blit and the 2D operations on top.
#include "renderers/vulkan/vkrBlit.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "hostops/shim/shim3d.h"
#include "lib/svga/svga3dBlt.h"
#include "lib/svga/svga3dFormatTable.h"
#include "lib/targi/targiShaders.h"
#include "main/qelMemMgr.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "platform/qelbase/rect.h"
#include "public/targiEmit.h"
#include "renderers/vulkan/vkrBlend.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrEncoderConstants.h"
#include "renderers/vulkan/vkrEncoderPrepare.h"
#include "renderers/vulkan/vkrEncoderResources.h"
#include "renderers/vulkan/vkrEncoderTargets.h"
#include "renderers/vulkan/vkrEncoderVertex.h"
#include "renderers/vulkan/vkrModules.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSampler.h"
#include "renderers/vulkan/vkrShader.h"
#include "renderers/vulkan/vkrSurface.h"

namespace {

constexpr const char *kModule = "renderers/vulkan/vkrBlit";
[[noreturn]] void Unimplemented(int line)
{
   Panic("NOT_IMPLEMENTED %s:%d\n", kModule, line);
}

// Blits are no guest context's draws: queries of every context pause.
constexpr uint32_t kBlitContext = 0xFFFFFFFFu;
constexpr uint32_t kTriangleStrip = 5;
constexpr uint32_t kPixelStage = TARGI_SHADER_FRAG;

// ---- raster operations ----

constexpr uint8_t Logic(uint32_t d3dOp)
{
   // The logic slots follow VKR_BLIT_BLEND_LOGIC in the order of the guest's logic op numbers, and
   // VKR_Blit_CreateBlitter fills them by the same sum.
   return static_cast<uint8_t>(VKR_BLIT_BLEND_LOGIC + d3dOp);
}

// SVGA3D logic op 0..7 (7 is ROP3, looked up by code).
constexpr uint8_t kRop3 = 0xFE;
// The last entry is a marker and not a slot of the blend array; RopChoice has to replace it with a
// row of kRop3Blend before anything indexes with it.
constexpr std::array<uint8_t, 8> kLogicOpBlend = {
   VKR_BLIT_BLEND_NONE,  // 0
   VKR_BLIT_BLEND_OPAQUE,  // COPY
   Logic(5),             // NOT: INVERT
   Logic(6),             // AND
   Logic(8),             // OR
   Logic(10),            // XOR
   Logic(11),            // NXOR: EQUIV
   kRop3,
};

struct Rop3Row {
   uint16_t code;
   uint8_t blend;
};
// These are the sixteen ROP3 codes that do not depend on the pattern, so both hex digits are
// equal. With source 0xCC and destination 0xAA, 0x88 is their AND and 0x66 their XOR, which gives
// Logic(6) and Logic(10).
constexpr std::array<Rop3Row, 16> kRop3Blend = {{
   {0x00, Logic(0)},  {0x11, Logic(9)},  {0x22, Logic(13)}, {0x33, Logic(3)},
   {0x44, Logic(12)}, {0x55, Logic(5)},  {0x66, Logic(10)}, {0x77, Logic(7)},
   {0x88, Logic(6)},  {0x99, Logic(11)}, {0xAA, Logic(4)},  {0xBB, Logic(15)},
   {0xCC, VKR_BLIT_BLEND_OPAQUE}, {0xDD, Logic(14)}, {0xEE, Logic(8)}, {0xFF, Logic(1)},
}};

// Maps a guest logic op, and for op 7 its ROP3 code, to a blend slot. NONE without the flag means
// that no raster operation was asked for; NONE with the flag means that a ROP3 code has no
// equivalent.
constexpr VKRRopChoice RopChoice(uint16_t logicOp, uint16_t rop3)
{
   if (logicOp >= kLogicOpBlend.size()) {
      return {VKR_BLIT_BLEND_NONE, false};
   }
   if (kLogicOpBlend[logicOp] != kRop3) {
      return {kLogicOpBlend[logicOp], false};
   }
   for (const Rop3Row &r : kRop3Blend) {
      if (r.code == rop3) {
         return {r.blend, false};
      }
   }
   // Reached by op 7 with a code outside the table, so this is the one result that
   // VKR_Blit_GetRopBlendState warns about.
   return {VKR_BLIT_BLEND_NONE, true};
}
static_assert(RopChoice(7, 0xCC).blend == VKR_BLIT_BLEND_OPAQUE);
// 0x5A is the XOR of pattern and destination. Fixed-function logic ops see no pattern, so it has
// no slot.
static_assert(RopChoice(7, 0x5A).unsupportedRop3 && RopChoice(7, 0x5A).blend == VKR_BLIT_BLEND_NONE);
static_assert(RopChoice(8, 0).blend == VKR_BLIT_BLEND_NONE && !RopChoice(8, 0).unsupportedRop3);
// The 8-bit code is compared as a 16-bit value.
static_assert(RopChoice(7, 0x1CC).unsupportedRop3);

// ---- allowed flags ----

constexpr std::array<uint32_t, 7> kAllowedFlags = {
   0xFFFFFFFFu,  // ROP: any
   0xFFFFFFFFu,  // alpha: any
   VKR_BLIT_FLAG_LINEAR | VKR_BLIT_FLAG_SRGB | VKR_BLIT_FLAG_SCALE_BIAS,
   VKR_BLIT_FLAG_LINEAR,
   VKR_BLIT_FLAG_LINEAR | VKR_BLIT_FLAG_MIRROR_X | VKR_BLIT_FLAG_MIRROR_Y,
   0xFFFFFFFFu,  // palette: any
   0xFFFFFFFFu,  // resolve: any
};

// ---- helpers ----

VKRDevice *Dev()
{
   return VKRenderer.device;
}

bool IsVideo(uint32_t format)
{
   // The range test comes first because it guards the table index.
   return format < SVGA3D_FORMAT_COUNT &&
          (SVGA3dFormatDescTable[format].blockDesc & SVGA3D_FMTDESC_YUV) != 0;
}

// Tests the format the image is stored as, which can differ from the surface's own format. For
// these formats the quad blit passes no separate sampler and asks for linear filtering through the
// view.
bool ReadsThroughConversion(uint32_t storedAs)
{
   return IsVideo(storedAs) || storedAs == SVGA3D_R8G8_B8G8_UNORM ||
          storedAs == SVGA3D_G8R8_G8B8_UNORM;
}

void WarnSkipped(const char *what, uint32_t sid)
{
   // One throttle serves all the skip reasons, so a flood of one kind can also hold back messages
   // of another.
   static LogThrottle throttle;
   WarningThrottled(&throttle,
                    "Vulkan Renderer: blit skipped: %s surface %u is missing, has no image or "
                    "gives no view.\n",
                    what, sid);
}

// A guest image the blit can draw from or into: a surface with an image and
// the mip and slice inside it.
VKRSurface *UsableImage(QELRO_IMG img, const char *what)
{
   if (img == nullptr) {
      // A null image has no surface id, so the message carries all ones in its place.
      WarnSkipped(what, 0xFFFFFFFFu);
      return nullptr;
   }
   // The id is range-checked before the lookup, and an id out of range is handled like a missing
   // surface.
   VKRSurface *s = img->sid < VKR_MAX_SURFACES ? VKR_LookupSurface(img->sid) : nullptr;
   // An array size of 0 counts as one slice, so face 0 of such a surface is still accepted.
   if (s == nullptr || s->image == VK_NULL_HANDLE || img->mip >= s->numMips ||
       img->face >= std::max<uint32_t>(s->arraySize, 1)) {
      WarnSkipped(what, img->sid);
      return nullptr;
   }
   return s;
}

VKRResourceView *CachedView(VKRDevice *dev, uint32_t kind, VKRSurface *s, uint32_t format,
                            uint32_t dimension, uint32_t flags, uint32_t mip, uint32_t slice)
{
   // The view comes from the device's view cache and the blits do not release it, unlike the view
   // from AllSlicesView.
   VKRResourceView *v = VKR_ResourceView_GetCachedView(dev, dev->viewCache, kind, s, format,
                                                       dimension, flags, mip, slice);
   // A cached entry without a Vulkan object is reported as null, so callers need a single test.
   return VKR_ResourceView_HasObject(v) ? v : nullptr;
}

// A shader-resource view of one mip of every slice of an array source,
// uncached; NULL (destroyed) when it has no Vulkan object.
VKRResourceView *AllSlicesView(VKRDevice *dev, VKRSurface *s, uint32_t format,
                               bool linearConversion, uint32_t mip)
{
   Shim3DViewDesc d{};
   d.kind = VKR_VIEW_SR;
   d.format = format;
   // Plays the part that view flag 2 plays for cached views: it asks for linear filtering in the
   // format conversion.
   d.callerFlag = linearConversion ? 1 : 0;
   d.dimension = SHIM3D_DIM_2D;
   d.firstMip = mip;
   d.mipCount = 1;
   d.firstLayer = 0;
   d.layerCount = s->arraySize;
   VKRResourceView *v = VKR_ResourceView_Create(dev, s, &d, false);
   if (!VKR_ResourceView_HasObject(v)) {
      // No draw has used this view, so it can be destroyed at once and need not go through the
      // encoder's release.
      VKR_ResourceView_Destroy(dev, v);
      return nullptr;
   }
   return v;
}

// Hands an uncached view to the encoder's release when the blit ends: after
// its draw the view lives until the GPU is done with the surface.
struct ReleasedView {
   VKRDevice *dev;
   VKRResourceView *view;
   ~ReleasedView()
   {
      // The view is null for blits that are not arrayed and when AllSlicesView fails. As this is a
      // destructor, the early returns of the quad blit release the view too.
      if (view != nullptr) {
         VKR_CommandEncoder_ReleaseView(dev->encoder, view);
      }
   }
};

// A quad of the blitter: its vertex layout and shader, pixel-stage
// constants, its fixed states.
VKRInternalQuad BlitQuad(const VKRBlitter *b)
{
   // Fields not set here stay zero: no clip, no resources, no constants and a blend alpha of 0.
   // The quad points into the blitter, so it must not outlive it.
   VKRInternalQuad q{};
   q.stride = sizeof(Shim3DQuadVertex);
   q.layout = b->vertexLayout;
   q.vs = b->vs;
   q.constantStages = 1u << kPixelStage;
   q.depthStencil = &b->depthStencil;
   q.rasterizer = &b->rasterizer;
   q.minDepth = b->viewport.minDepth;
   q.maxDepth = b->viewport.maxDepth;
   return q;
}

// A clip box as corners, in 64 bits held to the signed range.
QRect ClipRect(QELRO_BOX clip)
{
   // The sum of origin and size is formed in 64 bits. With x 0xFFFFFFF0 and w 0x20, a 32-bit sum
   // would wrap to 0x10; here the right edge becomes INT32_MAX.
   auto corner = [](uint64_t v) {
      return static_cast<int32_t>(std::min<uint64_t>(v, INT32_MAX));
   };
   return {corner(clip->x), corner(clip->y), corner(uint64_t{clip->x} + clip->w),
           corner(uint64_t{clip->y} + clip->h)};
}

void ColorChannels(uint32_t color, float out[4])
{
   // The colour is packed with alpha in the top byte, then red, green and blue. 0x80FF0000 becomes
   // 1, 0, 0 and about 0.502.
   out[0] = static_cast<float>((color >> 16) & 0xFF) / 255.0f;
   out[1] = static_cast<float>((color >> 8) & 0xFF) / 255.0f;
   out[2] = static_cast<float>(color & 0xFF) / 255.0f;
   out[3] = static_cast<float>(color >> 24) / 255.0f;
}

VKRShaderVariant *ResolveVariant(VKRBlitter *b)
{
   // Built at the first resolve and kept until VKR_Blit_DestroyBlitter, so a device that never
   // resolves does not pay for it.
   if (b->resolvePS == nullptr) {
      TARGIProgram *p = TARGIShaders_BuildResolvePS();
      b->resolvePS = VKR_Blit_CreatePSVariant(b->device, p, VKR_BLIT_OPTION_MULTISAMPLED);
      TARGIEmit_FreeProgram(p);
   }
   return b->resolvePS;
}

}  // namespace

// ---- pure rules ----

VKRRopChoice VKR_Blit_RopChoice(uint16_t logicOp, uint16_t rop3)
{
   return RopChoice(logicOp, rop3);
}

bool VKR_Blit_Epsilon(uint32_t format, float out[4])
{
   return SVGA3dBlt_ColorKeyTolerance(format, out);
}

bool VKR_Blit_FlagsAllowed(uint32_t kind, uint32_t flags)
{
   // Any bit outside the kind's mask refuses the whole set. A mirrored blit with the sRGB flag
   // fails, as does a kind of 7 or more, which would index past the table.
   return kind < kAllowedFlags.size() && (flags & ~kAllowedFlags[kind]) == 0;
}

void VKR_Blit_ApplyMirrors(uint32_t flags, Shim3DQuadVertex v[4])
{
   // Only texture coordinates are exchanged, so the destination area stays the same. Vertices 0
   // and 1, and 2 and 3, differ in x; 0 and 2, and 1 and 3, differ in y. Both flags together turn
   // the image by 180 degrees.
   if (flags & VKR_BLIT_FLAG_MIRROR_X) {
      std::swap(v[0].tex0[0], v[1].tex0[0]);
      std::swap(v[2].tex0[0], v[3].tex0[0]);
   }
   if (flags & VKR_BLIT_FLAG_MIRROR_Y) {
      std::swap(v[0].tex0[1], v[2].tex0[1]);
      std::swap(v[1].tex0[1], v[3].tex0[1]);
   }
}

// ---- internal draws ----

VKRShaderVariant *VKR_Blit_CreateVariant(VKRDevice *dev, uint32_t type, uint32_t id,
                                         const TARGIProgram *program, uint32_t option,
                                         const VKRShader *prev)
{
   VKRShader *shader = VKR_Shader_CreateFromTARGI(dev, type, id, program, nullptr);
   // Built-in programs: a refusal is this program's fault.
   VERIFY(shader != nullptr);
   VKRShaderKey key;
   if (type == TARGI_SHADER_VERT) {
      VKR_ShaderKey_FillBlitVS(dev, shader, &key);
   } else {
      VKR_ShaderKey_FillBlitPS(dev, shader, &key);
      // Without a previous stage the fragment key keeps the inputs that the fill gave it.
      if (prev != nullptr) {
         VKR_ShaderKey_DisableUnwrittenInputs(shader, prev, &key);
      }
   }
   // This option and the next describe the target's channels. They are tested as bits of their own
   // and removed before the switch, so each can join any of the options there.
   if (type == TARGI_SHADER_FRAG && (option & VKR_BLIT_OPTION_LUMINANCE_ALPHA) != 0) {
      key.spirv.luminanceAlphaMask = 1;
   }
   if (type == TARGI_SHADER_FRAG && (option & VKR_BLIT_OPTION_ALPHA_IN_RED) != 0) {
      key.spirv.alphaReplicateMask = 1;
   }
   // The remaining options exclude one another: the switch matches one value and sets one mask.
   // VKR_BLIT_OPTION_NONE falls through to the default and leaves the key as filled.
   switch (option & ~uint32_t{VKR_BLIT_OPTION_LUMINANCE_ALPHA | VKR_BLIT_OPTION_ALPHA_IN_RED}) {
   case VKR_BLIT_OPTION_COMBINED_SAMPLER: key.spirv.combinedSamplerMask = 1; break;
   case VKR_BLIT_OPTION_SRGB_ENCODE: key.spirv.srgbOutputMask = 1; break;
   case VKR_BLIT_OPTION_ARRAYED: key.spirv.arrayMask[0] = 1; break;
   case VKR_BLIT_OPTION_MULTISAMPLED: key.spirv.msMask[0] = 1; break;
   default: break;
   }
   return VKR_NewShaderVariant(dev, shader, &key);
}

VKRBlendState *VKR_Blit_CreateBlend(uint8_t enable, uint8_t src, uint8_t dst, uint8_t logicEnable,
                                    uint8_t logicOp)
{
   constexpr uint8_t kAdd = 1;
   Shim3DBlendTarget t{};
   t.blendEnable = enable;
   // The same factor serves colour and alpha; VKR_Blend_Build turns a colour factor into its alpha
   // form where needed.
   t.srcBlend = t.srcBlendAlpha = src;
   t.destBlend = t.destBlendAlpha = dst;
   t.blendOp = t.blendOpAlpha = kAdd;
   // All four channels have to be written, because VKR_Blend_Build ignores the factors of a target
   // with an empty mask.
   t.renderTargetWriteMask = 0xF;
   t.logicOpEnable = logicEnable;
   t.logicOp = logicOp;
   return static_cast<VKRBlendState *>(VKR_Blend_DefineBlendState(false, false, &t, 1));
}

namespace {

// The blitter's pixel shaders: slot, program and option.
struct PSRow {
   uint32_t slot;
   // Each call makes a new program that the caller frees with TARGIEmit_FreeProgram. The builder
   // stays in the table so that TargetVariant can make the program again later.
   TARGIProgram *(*build)(void);
   uint32_t option;
};
const PSRow kRows[] = {
   {VKR_BLIT_PS_SOLID, TARGIShaders_BuildSolidColorPS1, VKR_BLIT_OPTION_NONE},
   {VKR_BLIT_PS_COPY, TARGIShaders_BuildBlitPS2D, VKR_BLIT_OPTION_NONE},
   {VKR_BLIT_PS_COPY_SRGB, TARGIShaders_BuildBlitPS2D, VKR_BLIT_OPTION_SRGB_ENCODE},
   {VKR_BLIT_PS_ARRAY, TARGIShaders_BuildBlitPS2DArray, VKR_BLIT_OPTION_ARRAYED},
   {VKR_BLIT_PS_3D, TARGIShaders_BuildBlitPS3D, VKR_BLIT_OPTION_NONE},
   {VKR_BLIT_PS_KEY_RGB, TARGIShaders_BuildBlitPS2DColorKeyRGB, VKR_BLIT_OPTION_NONE},
   {VKR_BLIT_PS_KEY_RGBA, TARGIShaders_BuildBlitPS2DColorKeyRGBA, VKR_BLIT_OPTION_NONE},
   {VKR_BLIT_PS_COPY_COMBINED, TARGIShaders_BuildBlitPS2D, VKR_BLIT_OPTION_COMBINED_SAMPLER},
   {VKR_BLIT_PS_SCALE_BIAS, TARGIShaders_BuildBlitPS2DScaleBias, VKR_BLIT_OPTION_NONE},
   {VKR_BLIT_PS_KEY_MASK, TARGIShaders_BuildColorKeyMaskPS, VKR_BLIT_OPTION_NONE},
   {VKR_BLIT_PS_COVERAGE2, [] { return TARGIShaders_BuildMultiPlanePS(false, 3); },
    VKR_BLIT_OPTION_NONE},
   {VKR_BLIT_PS_COVERAGE3, [] { return TARGIShaders_BuildMultiPlanePS(true, 3); },
    VKR_BLIT_OPTION_NONE},
   {VKR_BLIT_PS_PALETTE, TARGIShaders_BuildPaletteLookupPS, VKR_BLIT_OPTION_NONE},
   {VKR_BLIT_PS_MODULATE, TARGIShaders_BuildBlitPS2DModulate, VKR_BLIT_OPTION_NONE},
};
// Together with distinct slots in the rows, this ensures that VKR_Blit_CreateBlitter leaves no
// entry of the shader array null.
static_assert(sizeof kRows / sizeof kRows[0] == VKR_BLIT_PS_COUNT);

// The variant of a blitter pixel shader for a target whose image keeps the
// format's channels elsewhere: a luminance-alpha image takes the output's
// red and alpha in its two channels, an alpha-only image kept in red takes
// its alpha. Other shaders and targets keep theirs.
VKRShaderVariant *TargetVariant(VKRDevice *dev, VKRShaderVariant *ps, const VKRResourceView *target)
{
   constexpr uint32_t kLuminanceAlphaSwizzle = 9, kAlphaInRedSwizzle = 10;
   // Most of the work is avoided here: without a shader, a target or one of the two swizzles, the
   // shader is returned as it came.
   if (ps == nullptr || target == nullptr ||
       (target->swizzle != kLuminanceAlphaSwizzle && target->swizzle != kAlphaInRedSwizzle)) {
      return ps;
   }
   const bool alphaInRed = target->swizzle == kAlphaInRedSwizzle;
   VKRBlitter *b = VKRDevice_GetBlitter(dev);
   for (const PSRow &r : kRows) {
      // The slot is found by comparing pointers, since a variant does not tell which row it was
      // built from.
      if (b->ps[r.slot] != ps) {
         continue;
      }
      // A reference into the blitter's cache, so the variant made below is stored there. Row 0
      // holds the luminance-alpha variants and row 1 the alpha-in-red ones.
      VKRShaderVariant *&v = b->psTarget[alphaInRed ? 1 : 0][r.slot];
      if (v == nullptr) {
         TARGIProgram *p = r.build();
         // The row's own option is kept beside the target's, so the sRGB copy shader, for example,
         // still encodes its output.
         v = VKR_Blit_CreatePSVariant(dev, p, r.option | (alphaInRed ? VKR_BLIT_OPTION_ALPHA_IN_RED
                                                                    : VKR_BLIT_OPTION_LUMINANCE_ALPHA));
         TARGIEmit_FreeProgram(p);
      }
      return v;
   }
   // Reached by shaders that are not in the table, such as the resolve variant.
   return ps;
}

}  // namespace

// Sets the whole draw state for one four-vertex strip and records the draw. It does not restore
// what was bound before, but marks the state as dirty at the end. The vertices, constants and
// blend that the quad points to must be valid during the call.
void VKR_Blit_DrawInternalQuad(VKRDevice *dev, const VKRInternalQuad &q)
{
   VKRCommandEncoder *enc = dev->encoder;
   VKR_CommandEncoder_SetInternalVertexData(enc, q.vertices, 4 * q.stride, q.stride);
   const VKRInputLayout layout{q.layout->elements, q.layout->numElements, false};
   VKR_CommandEncoder_SetVertexLayout(enc, &layout);
   VKRResourceView *target = q.target;
   VKR_CommandEncoder_SetFramebuffer(enc, 1, &target, nullptr);
   VKR_CommandEncoder_SetSampleState(enc, false, 0xFFFFFFFFu, 0);
   // The target's channel layout is handled here, so callers pass the plain shader from the
   // blitter's table.
   VKR_CommandEncoder_BindInternalShaders(enc, q.vs, TargetVariant(dev, q.ps, q.target));
   // Gives the same constants to each stage in the mask and finds the half-open stage range that
   // covers them. BlitQuad sets the pixel bit alone, so the range is then that stage and the one
   // after it as its end.
   if (q.constantCount != 0 && q.constantStages != 0) {
      VKRShimConstantFiles files[VKR_NUM_STAGES] = {};
      uint32_t first = VKR_NUM_STAGES, end = 0;
      for (uint32_t stage = 0; stage < VKR_NUM_STAGES; stage++) {
         if ((q.constantStages >> stage) & 1) {
            files[stage].floats = q.constants;
            files[stage].floatCount = q.constantCount;
            first = std::min(first, stage);
            end = stage + 1;
         }
      }
      VKR_CommandEncoder_UpdateShimConstants(enc, files, first, end);
   }
   // The blend state is dereferenced, so callers must settle on one first; the quad blit replaces
   // a null choice and the colour fill returns.
   VKR_CommandEncoder_SetBlendState(enc, q.blend, q.blend->usesBlendConstants != 0);
   // Only alpha carries a value, since the blitter's constant blend uses the constant's alpha. A
   // blend alpha of 0.25 leaves the destination a weight of 0.75.
   const float constants[4] = {0.0f, 0.0f, 0.0f, q.blendAlpha};
   VKR_CommandEncoder_SetBlendConstants(enc, constants);
   VKR_CommandEncoder_SetDepthStencilState(enc, q.depthStencil, 0);
   VKR_CommandEncoder_SetRasterizationState(enc, q.rasterizer, false, false);
   VKR_CommandEncoder_SetStreamOutput(enc, nullptr, nullptr);
   // The viewport spans the whole target because the quad's positions are computed against the
   // full target size; the clip acts through the scissor.
   const VKRViewportDesc viewport{0.0f,
                                  0.0f,
                                  static_cast<float>(q.targetWidth),
                                  static_cast<float>(q.targetHeight),
                                  q.minDepth,
                                  q.maxDepth};
   VKR_CommandEncoder_SetViewports(enc, 1, &viewport, true);
   const VKRViewportRect vr{0.0f, 0.0f, viewport.width, viewport.height};
   const VKRViewportCorners c = VKRDevice_ClampViewport(dev, &vr);
   // Starts from the clamped viewport, so the caller's clip can shrink the drawn area but not
   // extend it past the target.
   QRect scissor{c.x0, c.y0, c.x1, c.y1};
   if (q.clip != nullptr) {
      Rect_Intersect(&scissor, &scissor, q.clip);
   }
   VKR_CommandEncoder_SetScissor(enc, 0, scissor.left, scissor.top, scissor.right, scissor.bottom);
   VKR_CommandEncoder_SetShaderResources(enc, kPixelStage, q.numResources, q.views,
                                         q.numResources, q.samplers);
   VKR_CommandEncoder_SetPrimitiveTopology(enc, kTriangleStrip, false);
   // The encoder now holds the strip; the draws' cache of the guest's topology follows.
   dev->lastTopology = static_cast<uint8_t>(kTriangleStrip);
   VKR_CommandEncoder_Draw(enc, kBlitContext, 0, 4, 0, 0, 1, false);
   // Comes after the draw and records that an internal draw has replaced bound state, so that
   // state is not taken for the guest's.
   VKR_CommandEncoder_AddShimDirty(enc, VKR_SHIMDIRTY_INTERNAL_DRAW);
}

// ---- the blitter ----

VKRShaderVariant *VKR_Blit_CreatePSVariant(VKRDevice *dev, const TARGIProgram *program,
                                           uint32_t option)
{
   return VKR_Blit_CreateVariant(dev, TARGI_SHADER_FRAG, 0, program, option);
}

VKRBlitter *VKR_Blit_CreateBlitter(VKRDevice *dev)
{
   // The zeroed memory is relied on: a null resolvePS or psTarget entry means not built yet.
   auto *b = static_cast<VKRBlitter *>(
      QELMM_SafeCalloc(QELMM_POOL_VULKANRENDERER, 1, sizeof(VKRBlitter)));
   b->device = dev;
   constexpr uint32_t kClamp = 3;
   Shim3DSamplerDesc sd{};
   // Clamping on each axis keeps filtering at the edge of the source from wrapping round to the
   // opposite side.
   sd.addressU = sd.addressV = sd.addressW = kClamp;
   sd.mipFilter = 0;
   sd.magFilter = sd.minFilter = 1;
   sd.maxAnisotropy = 1;
   b->pointSampler = VKR_Sampler_Create(dev, &sd);
   // The description is reused, so the linear sampler differs from the point sampler in its two
   // filters alone.
   sd.magFilter = sd.minFilter = 2;
   b->linearSampler = VKR_Sampler_Create(dev, &sd);

   TARGIProgram *vs = TARGIShaders_BuildBlitVS();
   b->vs = VKR_Blit_CreateVariant(dev, TARGI_SHADER_VERT, 0, vs, VKR_BLIT_OPTION_NONE);
   // The program is not needed once the variant exists, and is freed here just as the pixel
   // programs are in the loop.
   TARGIEmit_FreeProgram(vs);
   for (const PSRow &r : kRows) {
      TARGIProgram *p = r.build();
      b->ps[r.slot] = VKR_Blit_CreatePSVariant(dev, p, r.option);
      TARGIEmit_FreeProgram(p);
   }

   // SVGA3D blend factors: ZERO 1, ONE 2, INVSRCALPHA 6, INVBLENDFACTORALPHA 19.
   b->blend[VKR_BLIT_BLEND_OPAQUE] = VKR_Blit_CreateBlend(0, 2, 1, 0, 0);
   b->blend[VKR_BLIT_BLEND_PREMULTIPLIED] = VKR_Blit_CreateBlend(1, 2, 6, 0, 0);
   // Gives source + destination * (1 - constant alpha), where the constant is the blendAlpha of
   // the quad.
   b->blend[VKR_BLIT_BLEND_CONSTANT_ALPHA] = VKR_Blit_CreateBlend(1, 2, 19, 0, 0);
   // Op 2, COPY, is absent because the lookup tables send a plain copy to the opaque slot. That
   // logic slot stays null.
   for (uint8_t n : {5, 4, 0, 1, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 3}) {
      b->blend[VKR_BLIT_BLEND_LOGIC + n] = VKR_Blit_CreateBlend(0, 2, 2, 1, n);
   }

   b->depthStencil = {};
   b->depthStencil.depthFunc = 8;  // ALWAYS
   b->rasterizer = {};
   b->rasterizer.fillMode = 3;
   b->rasterizer.cullMode = 1;
   b->rasterizer.frontCounterClockwise = 2;
   // BlitQuad takes only the depth range, 0 to 1, from here; width and height come from each
   // blit's target.
   b->viewport = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
   b->vertexLayout = TARGIShaders_CreateBlitVertexLayout();
   return b;
}

void VKR_Blit_DestroyBlitter(VKRBlitter *b)
{
   if (b == nullptr) {
      return;
   }
   VKRDevice *dev = b->device;
   // The layout belongs to a different pool from the blitter itself, so the two frees must not be
   // merged.
   QELMM_Free(QELMM_POOL_SHIM3DCONTEXT, b->vertexLayout);
   // Variants are released through their shader. Null entries are normal, since the target and
   // resolve variants are built on demand.
   auto release = [dev](VKRShaderVariant *v) {
      if (v != nullptr) {
         VKR_Shader_Release(dev, v->shader);
      }
   };
   release(b->vs);
   for (VKRShaderVariant *v : b->ps) {
      release(v);
   }
   for (auto &row : b->psTarget) {
      for (VKRShaderVariant *v : row) {
         release(v);
      }
   }
   release(b->resolvePS);
   for (VKRBlendState *s : b->blend) {
      // The slot of logic op 2 is not filled at creation, so null entries must be passed over.
      if (s != nullptr) {
         VKR_Blend_DestroyBlendState(s);
      }
   }
   VKR_Sampler_Release(dev, b->pointSampler);
   VKR_Sampler_Release(dev, b->linearSampler);
   // The blitter goes last because the loops above read its arrays.
   QELMM_Free(QELMM_POOL_VULKANRENDERER, b);
}

// Null means that no raster operation applies, and the caller decides what follows: the quad blit
// falls back to an alpha blend, while the colour fill draws nothing. Logic op 0 gives null without
// a warning, which is how the alpha operations ask for blending.
const VKRBlendState *VKR_Blit_GetRopBlendState(const VKRBlitter *b, uint16_t logicOp,
                                               uint16_t rop3)
{
   const VKRRopChoice c = RopChoice(logicOp, rop3);
   if (c.unsupportedRop3) {
      Warning("Vulkan Renderer: ROP3 command 0x%x not supported.\n", rop3);
   }
   return c.blend == VKR_BLIT_BLEND_NONE ? nullptr : b->blend[c.blend];
}

void VKR_Blit_QuadBlit(VKRDevice *dev, QELRO_IMG src, QELRO_IMG dst, QELRO_IMG palette,
                       uint32_t kind, uint32_t flags, uint32_t viewFormat, uint32_t c,
                       uint16_t logicOp, uint16_t rop3, QELRO_BOX srcBox, QELRO_BOX dstBox,
                       QELRO_BOX clip)
{
   // Internal callers choose the kind and its flags.
   if (kind > VKR_BLIT_KIND_RESOLVE || !VKR_Blit_FlagsAllowed(kind, flags)) {
      Unimplemented(__LINE__);
   }
   if (dev == nullptr || srcBox == nullptr || dstBox == nullptr) {
      return;
   }
   // All the images are looked up before the test below, so each unusable one gets its own
   // warning.
   VKRSurface *S = UsableImage(src, "source");
   VKRSurface *D = UsableImage(dst, "destination");
   VKRSurface *P = kind == VKR_BLIT_KIND_PALETTE ? UsableImage(palette, "palette") : nullptr;
   if (S == nullptr || D == nullptr || (kind == VKR_BLIT_KIND_PALETTE && P == nullptr)) {
      return;
   }
   VKRBlitter *b = VKRDevice_GetBlitter(dev);

   // 2: view formats.
   uint32_t sFormat, dFormat;
   // A depth image is read as a single colour channel of the same width. In this case a requested
   // view format applies to the destination alone.
   if (S->vkFormat == VK_FORMAT_D16_UNORM || S->vkFormat == VK_FORMAT_D32_SFLOAT) {
      sFormat = S->vkFormat == VK_FORMAT_D16_UNORM ? SVGA3D_R16_UNORM : SVGA3D_R32_FLOAT;
      dFormat = viewFormat != 0 ? viewFormat : D->format;
   } else if (viewFormat != 0) {
      sFormat = dFormat = viewFormat;
   } else {
      sFormat = S->format;
      dFormat = D->format;
   }
   // 3, 4: mip sizes, z and first slices.
   const uint32_t sw = VKR_Surface_MipWidth(S, src->mip), sh = VKR_Surface_MipHeight(S, src->mip);
   const uint32_t sd = VKR_Surface_MipDepth(S, src->mip);
   const uint32_t dw = VKR_Surface_MipWidth(D, dst->mip), dh = VKR_Surface_MipHeight(D, dst->mip);
   // Copies, because the z values are cleared below and the caller's boxes must stay as they are.
   QELRenderOpsBox sb = *srcBox, db = *dstBox;
   const bool source3D = S->dimension == QEL3D_SURFACE_DIM_TEXTURE3D;
   float z = 0.0f;
   uint32_t srcSlice = src->face;
   if (source3D) {
      // The depth slice becomes a coordinate from 0 to 1: slice 3 of a mip five deep gives 3 / 4 =
      // 0.75. A mip with one slice gives 0, which also avoids dividing by zero.
      z = sd > 1 ? static_cast<float>(sb.z) / static_cast<float>(sd - 1) : 0.0f;
      // A 3D source is viewed as a whole, so the slice is chosen by the coordinate and not by the
      // view or the box.
      srcSlice = 0;
      sb.z = 0;
   }
   // Blits drawn with the plain copy shader (kinds 0 and 2, mirrored blits,
   // opaque alpha blits) read an array source through the 2D-array shader: a
   // view of every slice, the slice in the third coordinate. A single-slice
   // 2D view of a later slice is not enough: llvmpipe's linear rasterizer
   // (taken for such simple textured quads) ignores the view's first layer
   // and reads slice 0. The other kinds' shaders are plain 2D ones: they read
   // a view of the source's slice.
   const bool arraySource = (S->dimension == QEL3D_SURFACE_DIM_TEXTURE1D ||
                             S->dimension == QEL3D_SURFACE_DIM_TEXTURE2D) &&
                            S->arraySize > 1;
   // At an alpha of 255 or more there is nothing to modulate, so an alpha blit can use the copy
   // shaders. Below that it needs the modulate shader, which reads a 2D view.
   const bool plainCopy =
      kind == VKR_BLIT_KIND_MIRRORED || (kind == VKR_BLIT_KIND_ALPHA && c >= 255);
   // Video formats stay out because they are drawn with the combined-sampler shader. Each kind
   // tests the same format here as in its shader choice below, so view and shader agree.
   const bool arrayed =
      arraySource && ((kind == VKR_BLIT_KIND_ROP && !IsVideo(S->format)) ||
                      (kind == VKR_BLIT_KIND_FILTERED && !IsVideo(S->storedAs)) ||
                      (plainCopy && !IsVideo(S->format) && !IsVideo(S->storedAs)));
   if (arrayed) {
      // An array layer is addressed by its number and not by a fraction: face 3 gives 3.0, unlike
      // the depth coordinate above.
      z = static_cast<float>(src->face);
      srcSlice = 0;
      sb.z = 0;
   }
   uint32_t dstSlice = dst->face;
   // For a 3D destination a z of 1 or more selects the slice to render into and overrides the
   // face; z 0 keeps the face.
   if (D->dimension == QEL3D_SURFACE_DIM_TEXTURE3D && db.z >= 1) {
      dstSlice = db.z;
      db.z = 0;
   }
   // 5, 6: the quad.
   Shim3DQuadVertex v[4];
   Shim3D_ComputeBlitQuad(&db, dw, dh, &sb, sw, sh, false, v, z);
   // The third coordinate is the sampled one; the quad stays at depth 0.
   for (Shim3DQuadVertex &q : v) {
      q.tex0[2] = z;
      q.position[2] = 0.0f;
   }
   // Has to follow the quad computation, since it exchanges the texture coordinates produced
   // there.
   if (kind == VKR_BLIT_KIND_MIRRORED) {
      VKR_Blit_ApplyMirrors(flags, v);
   }
   // 8: the target.
   const bool srgbTwin = kind == VKR_BLIT_KIND_FILTERED && (flags & VKR_BLIT_FLAG_SRGB);
   // Made before the source view, so a failure here returns while there is no uncached view to
   // release.
   VKRResourceView *rtv = CachedView(dev, VKR_VIEW_RT, D, dFormat, SHIM3D_DIM_2D,
                                     srgbTwin ? 1 : 0, dst->mip, dstSlice);
   if (rtv == nullptr) {
      WarnSkipped("destination", dst->sid);
      return;
   }
   // 14: the sources.
   const bool linear = (kind == VKR_BLIT_KIND_FILTERED || kind == VKR_BLIT_KIND_MIRRORED) &&
                       (flags & VKR_BLIT_FLAG_LINEAR);
   const bool converted = ReadsThroughConversion(S->storedAs);
   VKRResourceView *views[2] = {};
   VKRSampler *samplers[2] = {};
   uint32_t numResources = 1;
   // The cached views hold one slice: the view of every slice is made for
   // this blit and released with its draw.
   VKRResourceView *arrayView = arrayed ? AllSlicesView(dev, S, sFormat, converted && linear,
                                                        src->mip)
                                        : nullptr;
   // Declared before the tests that follow, so the array view is also released when one of them
   // ends the blit. It stays alive past the draw at the end of the function.
   const ReleasedView releaseArrayView{dev, arrayView};
   views[0] = arrayed ? arrayView
                      : CachedView(dev, VKR_VIEW_SR, S, sFormat,
                                   source3D ? SHIM3D_DIM_3D : SHIM3D_DIM_2D,
                                   converted && linear ? 2 : 0, src->mip, srcSlice);
   // A converted source gets no sampler here; whether it filters was already settled when its view
   // was requested.
   samplers[0] = converted ? nullptr : linear ? b->linearSampler : b->pointSampler;
   if (views[0] == nullptr) {
      WarnSkipped("source", src->sid);
      return;
   }
   if (kind == VKR_BLIT_KIND_PALETTE) {
      // The palette is read in its own format, not the requested view format, and with point
      // sampling, as blending neighbouring entries would give colours that are not in the palette.
      views[1] = CachedView(dev, VKR_VIEW_SR, P, P->format, SHIM3D_DIM_2D, 0, palette->mip,
                            palette->face);
      samplers[1] = b->pointSampler;
      numResources = 2;
      if (views[1] == nullptr) {
         WarnSkipped("palette", palette->sid);
         return;
      }
   }
   // 9: the shader, its constants and the blend alpha.
   float constants[1][4] = {};
   uint32_t constantCount = 0;
   float alpha = 0.0f;
   VKRShaderVariant *ps = nullptr;
   switch (kind) {
   case VKR_BLIT_KIND_ROP:
      // The order of the tests decides: a video source takes the combined-sampler shader before
      // its dimension is looked at, and the array shader is used exactly when the array view was
      // made.
      ps = IsVideo(S->format) ? b->ps[VKR_BLIT_PS_COPY_COMBINED]
           : source3D         ? b->ps[VKR_BLIT_PS_3D]
           : arrayed          ? b->ps[VKR_BLIT_PS_ARRAY]
                              : b->ps[VKR_BLIT_PS_COPY];
      break;
   case VKR_BLIT_KIND_ALPHA:
      if (c < 255) {
         ps = b->ps[VKR_BLIT_PS_MODULATE];
         // Scales all four channels: an alpha of 128 gives about 0.502. The blend below then
         // weighs the destination by what is left over.
         const float f = static_cast<float>(c) / 255.0f;
         constants[0][0] = constants[0][1] = constants[0][2] = constants[0][3] = f;
         constantCount = 1;
      } else {
         ps = arrayed ? b->ps[VKR_BLIT_PS_ARRAY] : b->ps[VKR_BLIT_PS_COPY];
      }
      // With the constant-alpha blend, 128 leaves the destination a weight of about 0.498. The
      // premultiplied blend does not read this value.
      alpha = static_cast<float>(c) / 255.0f;
      break;
   case VKR_BLIT_KIND_FILTERED:
      // The first match wins, so scale-bias and sRGB encoding are considered for plain 2D sources.
      // The shader encodes sRGB only where the target view reports its fallback.
      ps = IsVideo(S->storedAs)                ? b->ps[VKR_BLIT_PS_COPY_COMBINED]
           : source3D                          ? b->ps[VKR_BLIT_PS_3D]
           : arrayed                           ? b->ps[VKR_BLIT_PS_ARRAY]
           : (flags & VKR_BLIT_FLAG_SCALE_BIAS) ? b->ps[VKR_BLIT_PS_SCALE_BIAS]
           : srgbTwin && rtv->srgbFallback     ? b->ps[VKR_BLIT_PS_COPY_SRGB]
                                               : b->ps[VKR_BLIT_PS_COPY];
      // If the logic op selects no blend, the constant-alpha fallback then gives the destination a
      // weight of 0, which amounts to a copy.
      alpha = 1.0f;
      break;
   case VKR_BLIT_KIND_TRANSPARENT:
      // For this kind c is the key colour, packed as ColorChannels expects, and not an alpha
      // value.
      ps = (flags & VKR_BLIT_FLAG_LINEAR) ? b->ps[VKR_BLIT_PS_KEY_RGBA] : b->ps[VKR_BLIT_PS_KEY_RGB];
      ColorChannels(c, constants[0]);
      constantCount = 1;
      break;
   case VKR_BLIT_KIND_MIRRORED:
      ps = arrayed ? b->ps[VKR_BLIT_PS_ARRAY] : b->ps[VKR_BLIT_PS_COPY];
      break;
   case VKR_BLIT_KIND_PALETTE: ps = b->ps[VKR_BLIT_PS_PALETTE]; break;
   // The kind was range-checked on entry, so what remains here is the resolve.
   default: ps = ResolveVariant(b); break;
   }
   // 11: the blend object.
   const VKRBlendState *blend = VKR_Blit_GetRopBlendState(b, logicOp, rop3);
   // Operations that pass logic op 0 arrive here on purpose, and so does an unsupported ROP3 code
   // after its warning.
   if (blend == nullptr) {
      blend = kind == VKR_BLIT_KIND_ALPHA && (flags & VKR_BLIT_FLAG_LINEAR)
                 ? b->blend[VKR_BLIT_BLEND_PREMULTIPLIED]
                 : b->blend[VKR_BLIT_BLEND_CONSTANT_ALPHA];
   }
   // Declared outside the branch because the quad keeps a pointer to it until the draw.
   QRect clipRect;
   if (clip != nullptr) {
      clipRect = ClipRect(clip);
   }
   VKRInternalQuad q = BlitQuad(b);
   q.vertices = v;
   q.target = rtv;
   q.targetWidth = dw;
   q.targetHeight = dh;
   q.clip = clip != nullptr ? &clipRect : nullptr;
   q.ps = ps;
   q.constants = constants;
   q.constantCount = constantCount;
   q.blend = blend;
   q.blendAlpha = alpha;
   q.numResources = numResources;
   q.views = views;
   q.samplers = samplers;
   VKR_Blit_DrawInternalQuad(dev, q);
}

void VKR_Blit_RopColorFill(VKRDevice *dev, VKRResourceView *view, const float *rgba,
                           uint16_t logicOp, uint16_t rop3, const QELRenderOpsRect *rect)
{
   if (dev == nullptr || !VKR_ResourceView_HasObject(view) || view->surface == nullptr ||
       rgba == nullptr || rect == nullptr) {
      return;
   }
   VKRBlitter *b = VKRDevice_GetBlitter(dev);
   const VKRBlendState *blend = VKR_Blit_GetRopBlendState(b, logicOp, rop3);
   // A fill without a usable raster operation is dropped; there is no alpha fallback as in the
   // quad blit.
   if (blend == nullptr) {
      return;
   }
   // The rectangle is in pixels of the view's first mip, so the sizes must come from that mip and
   // not from the base level.
   const uint32_t w = VKR_Surface_MipWidth(view->surface, view->firstMip);
   const uint32_t h = VKR_Surface_MipHeight(view->surface, view->firstMip);
   const QELRenderOpsBox db{rect->x, rect->y, 0, rect->w, rect->h, 1};
   // A one-by-one dummy source: the solid shader gets no resources, but the quad computation needs
   // a source box and size.
   const QELRenderOpsBox sb{0, 0, 0, 1, 1, 1};
   Shim3DQuadVertex v[4];
   Shim3D_ComputeBlitQuad(&db, w, h, &sb, 1, 1, false, v, 0.0f);
   float constants[1][4];
   // Reads four floats, so rgba must point to at least that many.
   memcpy(constants[0], rgba, sizeof constants[0]);
   VKRInternalQuad q = BlitQuad(b);
   q.vertices = v;
   q.target = view;
   q.targetWidth = w;
   q.targetHeight = h;
   q.ps = b->ps[VKR_BLIT_PS_SOLID];
   q.constants = constants;
   q.constantCount = 1;
   q.blend = blend;
   VKR_Blit_DrawInternalQuad(dev, q);
}

// ---- the 2D operations ----

void VKR_Blit_BitBlt(QELRO_IMG src, QELRO_IMG dst, uint16_t logicOp, uint16_t rop3, QELRO_CBOX box)
{
   if (box == nullptr) {
      return;
   }
   // Both boxes take their size from the one copy box, so this operation neither stretches nor
   // shrinks.
   const QELRenderOpsBox sb{box->srcx, box->srcy, box->srcz, box->w, box->h, box->d};
   const QELRenderOpsBox db{box->x, box->y, box->z, box->w, box->h, box->d};
   VKR_Blit_QuadBlit(Dev(), src, dst, nullptr, VKR_BLIT_KIND_ROP, 0, 0, 0, logicOp, rop3, &sb, &db,
                     nullptr);
}

void VKR_Blit_LogicOpsTransBlt(QELRO_IMG src, QELRO_IMG dst, uint32_t color, uint32_t flags,
                               QELRO_BOX srcBox, QELRO_BOX dstBox, QELRO_BOX clip)
{
   // Only the low byte of the flags counts: 0x01 selects the RGBA key and 0x100 still gives the
   // RGB key. Logic op 1 is a plain copy.
   VKR_Blit_QuadBlit(Dev(), src, dst, nullptr, VKR_BLIT_KIND_TRANSPARENT,
                     (flags & 0xFF) != 0 ? VKR_BLIT_FLAG_LINEAR : 0, 0, color, 1, 0, srcBox, dstBox,
                     clip);
}

void VKR_Blit_LogicOpsStretchBlt(QELRO_IMG src, QELRO_IMG dst, uint32_t mode, QELRO_BOX srcBox,
                                 QELRO_BOX dstBox, QELRO_BOX clip)
{
   // Bit 0 mirrors in x and bit 1 in y, so mode 3 does both. Other bits are ignored, which keeps
   // the flags within those the mirrored kind allows.
   const uint32_t flags = ((mode & 1) ? VKR_BLIT_FLAG_MIRROR_X : 0) |
                          ((mode & 2) ? VKR_BLIT_FLAG_MIRROR_Y : 0);
   VKR_Blit_QuadBlit(Dev(), src, dst, nullptr, VKR_BLIT_KIND_MIRRORED, flags, 0, 0, 1, 0, srcBox,
                     dstBox, clip);
}

void VKR_Blit_PaletteBlt(QELRO_IMG src, QELRO_IMG palette, QELRO_IMG dst, const void *area)
{
   if (area == nullptr) {
      return;
   }
   // Copied out of the raw pointer, so the caller's data needs no particular alignment, but must
   // hold a whole area record.
   QELRenderOpsPaletteArea a;
   memcpy(&a, area, sizeof a);
   const QELRenderOpsBox db{a.dstX, a.dstY, 0, a.w, a.h, 1};
   const QELRenderOpsBox sb{a.srcX, a.srcY, 0, a.w, a.h, 1};
   // The palette is the second parameter of this function but the third image of the quad blit.
   VKR_Blit_QuadBlit(Dev(), src, dst, palette, VKR_BLIT_KIND_PALETTE, 0, 0, 0, 1, 0, &sb, &db,
                     nullptr);
}

void VKR_Blit_WindowScale(QELRO_IMG src, QELRO_IMG dst, QELRO_BOX srcBox, QELRO_BOX dstBox,
                          const QELRenderOpsSignedRect *scissor)
{
   if (srcBox == nullptr || dstBox == nullptr) {
      return;
   }
   // Growing in either direction is enough for linear filtering: 100x100 to 100x101 filters, while
   // equal or smaller sizes use point sampling.
   const uint32_t flags =
      dstBox->w > srcBox->w || dstBox->h > srcBox->h ? VKR_BLIT_FLAG_LINEAR : 0;
   QELRenderOpsBox clip{};
   if (scissor != nullptr) {
      // Corners to a box, negative corners held at 0 (64-bit differences).
      const int64_t l = std::max<int64_t>(scissor->left, 0), t = std::max<int64_t>(scissor->top, 0);
      // With left -10 and right 50 the box starts at 0 and is 50 wide. If right does not exceed
      // the held left edge, the width is 0 and nothing passes the clip.
      clip.x = static_cast<uint32_t>(l);
      clip.y = static_cast<uint32_t>(t);
      clip.w = static_cast<uint32_t>(std::max<int64_t>(int64_t{scissor->right} - l, 0));
      clip.h = static_cast<uint32_t>(std::max<int64_t>(int64_t{scissor->bottom} - t, 0));
      clip.d = 1;
   }
   // The mirrored kind without mirror bits is a plain copy that still accepts the linear flag. No
   // scissor means no clip, which differs from an empty one.
   VKR_Blit_QuadBlit(Dev(), src, dst, nullptr, VKR_BLIT_KIND_MIRRORED, flags, 0, 0, 1, 0, srcBox,
                     dstBox, scissor != nullptr ? &clip : nullptr);
}

void VKR_Blit_LogicOpsAlphaBlend(QELRO_IMG src, QELRO_IMG dst, uint32_t alpha, uint32_t flags,
                                 QELRO_BOX srcBox, QELRO_BOX dstBox, QELRO_BOX clip)
{
   // Logic op 0 selects no raster operation, which makes the quad blit choose between its two
   // alpha blends; nonzero flags pick the premultiplied one.
   VKR_Blit_QuadBlit(Dev(), src, dst, nullptr, VKR_BLIT_KIND_ALPHA,
                     flags != 0 ? VKR_BLIT_FLAG_LINEAR : 0, 0, alpha, 0, 0, srcBox, dstBox, clip);
}

void VKR_Blit_BasicAlphaBlend(QELRO_IMG src, QELRO_IMG dst, QELRO_BOX srcBox, QELRO_BOX dstBox)
{
   // An alpha of 255 draws with a copy shader, so the source's own alpha alone sets the weight of
   // the destination. The destination box doubles as the clip.
   VKR_Blit_QuadBlit(Dev(), src, dst, nullptr, VKR_BLIT_KIND_ALPHA, VKR_BLIT_FLAG_LINEAR, 0, 255, 0,
                     0, srcBox, dstBox, dstBox);
}

void VKR_Blit_BasicApplyColorKey(QELRO_IMG dst, QELRO_IMG key, QELRO_IMG src, uint32_t keyColor,
                                 uint64_t srcPoint, const uint8_t *dstCorners)
{
   VKRDevice *dev = Dev();
   if (dev == nullptr || dstCorners == nullptr) {
      return;
   }
   VKRSurface *D = UsableImage(dst, "destination");
   VKRSurface *K = UsableImage(key, "key");
   VKRSurface *S = UsableImage(src, "source");
   if (D == nullptr || K == nullptr || S == nullptr) {
      return;
   }
   QELRenderOpsSignedRect r;
   // The corners arrive as raw bytes and are copied out, which avoids depending on their
   // alignment.
   memcpy(&r, dstCorners, sizeof r);
   // Empty and inverted rectangles end here, so the differences below are positive.
   if (r.right <= r.left || r.bottom <= r.top) {
      return;
   }
   // The difference is taken in 64 bits because it can exceed the signed range: from -2147483648
   // to 2147483647 it is 4294967295, which still fits the unsigned result.
   const uint32_t w = static_cast<uint32_t>(int64_t{r.right} - r.left);
   const uint32_t h = static_cast<uint32_t>(int64_t{r.bottom} - r.top);
   // Negative corners are taken as they wrap: the quad lies outside the target.
   const QELRenderOpsBox db{static_cast<uint32_t>(r.left), static_cast<uint32_t>(r.top), 0, w, h, 1};
   // The source point packs x in the low half and y in the high half: 0x0000000200000005 is x 5, y
   // 2.
   const QELRenderOpsBox sb{static_cast<uint32_t>(srcPoint), static_cast<uint32_t>(srcPoint >> 32),
                            0, w, h, 1};
   VKRBlitter *b = VKRDevice_GetBlitter(dev);
   VKRResourceView *rtv = CachedView(dev, VKR_VIEW_RT, D, D->format, SHIM3D_DIM_2D, 0, dst->mip,
                                     dst->face);
   VKRResourceView *views[2] = {
      CachedView(dev, VKR_VIEW_SR, S, S->format, SHIM3D_DIM_2D, 0, src->mip, src->face),
      CachedView(dev, VKR_VIEW_SR, K, K->format, SHIM3D_DIM_2D, 0, key->mip, key->face)};
   if (rtv == nullptr || views[0] == nullptr || views[1] == nullptr) {
      // Names the first view that failed, and picks the surface id by the same order of tests so
      // that text and id match.
      WarnSkipped(rtv == nullptr ? "destination" : views[0] == nullptr ? "source" : "key",
                  rtv == nullptr ? dst->sid : views[0] == nullptr ? src->sid : key->sid);
      return;
   }
   Shim3DQuadVertex v[4];
   Shim3D_ComputeBlitQuad(&db, D->width, D->height, &sb, S->width, S->height, true, v, 0.0f);
   float constants[2][4];
   // The first constant is the key colour in the key surface's format and the second the tolerance
   // for that format. The order is what the shader receives.
   Shim3D_ColorToFloat4(K->format, keyColor, constants[0]);
   if (!VKR_Blit_Epsilon(K->format, constants[1])) {
      Log("%s:: Format %u not handled. \n", "SVGA3dGetEpsilonForFormat", K->format);
   }
   // Point sampling hands the shader unmixed key texels; filtered ones could drift away from or
   // towards the key colour.
   VKRSampler *samplers[2] = {b->pointSampler, b->pointSampler};
   VKRInternalQuad q = BlitQuad(b);
   q.vertices = v;
   q.target = rtv;
   q.targetWidth = D->width;
   q.targetHeight = D->height;
   q.ps = b->ps[VKR_BLIT_PS_KEY_MASK];
   q.constants = constants;
   q.constantCount = 2;
   q.blend = b->blend[VKR_BLIT_BLEND_OPAQUE];
   q.numResources = 2;
   q.views = views;
   q.samplers = samplers;
   VKR_Blit_DrawInternalQuad(dev, q);
}

void VKR_Blit_LogicOpsClearTypeBlend(QELRO_IMG tmp, QELRO_IMG dst, QELRO_IMG gammaImage,
                                     QELRO_IMG alphaImage, int32_t gamma, uint32_t color,
                                     uint32_t color2, int32_t alphaOffsetX, int32_t alphaOffsetY,
                                     QELRO_BOX box)
{
   VKRDevice *dev = Dev();
   if (dev == nullptr || box == nullptr) {
      return;
   }
   // A gamma of -1 turns the gamma image off: it is then neither looked up nor required, and the
   // shader with fewer inputs is used.
   const bool withGamma = gamma != -1;
   VKRSurface *T = UsableImage(tmp, "temporary");
   VKRSurface *D = UsableImage(dst, "destination");
   VKRSurface *A = UsableImage(alphaImage, "coverage");
   VKRSurface *G = withGamma ? UsableImage(gammaImage, "gamma") : nullptr;
   if (T == nullptr || D == nullptr || A == nullptr || (withGamma && G == nullptr)) {
      return;
   }
   VKRBlitter *b = VKRDevice_GetBlitter(dev);
   // All views are obtained before the copy below, so a missing one leaves the temporary surface
   // untouched.
   VKRResourceView *rtv = CachedView(dev, VKR_VIEW_RT, D, D->format, SHIM3D_DIM_2D, 0, dst->mip,
                                     dst->face);
   VKRResourceView *views[3] = {
      CachedView(dev, VKR_VIEW_SR, T, T->format, SHIM3D_DIM_2D, 0, tmp->mip, tmp->face),
      CachedView(dev, VKR_VIEW_SR, A, A->format, SHIM3D_DIM_2D, 0, alphaImage->mip,
                 alphaImage->face),
      withGamma ? CachedView(dev, VKR_VIEW_SR, G, G->format, SHIM3D_DIM_2D, 0, gammaImage->mip,
                             gammaImage->face)
                : nullptr};
   if (rtv == nullptr || views[0] == nullptr || views[1] == nullptr ||
       (withGamma && views[2] == nullptr)) {
      WarnSkipped("coverage-blend", dst->sid);
      return;
   }
   // 1: the destination region into the temporary surface.
   const QELRenderOpsCopyBox copy{0, 0, 0, box->w, box->h, 1, box->x, box->y, 0};
   VKR_Surface_CopyBox(dev, dst, tmp, &copy, true);
   // 2: the quad.
   const uint32_t tw = VKR_Surface_MipWidth(T, tmp->mip), th = VKR_Surface_MipHeight(T, tmp->mip);
   const uint32_t aw = VKR_Surface_MipWidth(A, alphaImage->mip);
   const uint32_t ah = VKR_Surface_MipHeight(A, alphaImage->mip);
   const uint32_t dw = VKR_Surface_MipWidth(D, dst->mip), dh = VKR_Surface_MipHeight(D, dst->mip);
   const QELRenderOpsBox db{box->x, box->y, 0, box->w, box->h, 1};
   // Starts at the origin because that is where the copy above put the region.
   const QELRenderOpsBox sb{0, 0, 0, box->w, box->h, 1};
   Shim3DQuadVertex v[4];
   Shim3D_ComputeBlitQuad(&db, dw, dh, &sb, tw, th, true, v, 0.0f);
   // 4: the constants.
   float constants[4][4] = {};
   ColorChannels(color, constants[0]);
   // The ratio of the sizes carries a coordinate of the temporary surface over to the coverage
   // image. With widths 256 and 512 it is 0.5, so 0.25, which is texel 64, becomes 0.125.
   constants[1][0] = static_cast<float>(tw) / static_cast<float>(aw);
   constants[1][1] = static_cast<float>(th) / static_cast<float>(ah);
   // The sum is formed in double because a signed offset added to an unsigned position would wrap.
   // Offset -10 with x 30 and a width of 512 gives 20 / 512, about 0.039.
   constants[1][2] = static_cast<float>(double(alphaOffsetX) + box->x) / static_cast<float>(aw);
   constants[1][3] = static_cast<float>(double(alphaOffsetY) + box->y) / static_cast<float>(ah);
   if (withGamma) {
      ColorChannels(color2, constants[2]);
      // Gives the centre of one of sixteen equal steps: gamma 3 becomes 3.5 / 16 = 0.21875.
      constants[3][0] = static_cast<float>((double(gamma) + 0.5) * 0.0625);
   }
   VKRSampler *samplers[3] = {b->pointSampler, b->pointSampler, b->pointSampler};
   VKRInternalQuad q = BlitQuad(b);
   q.vertices = v;
   q.target = rtv;
   q.targetWidth = dw;
   q.targetHeight = dh;
   q.ps = b->ps[withGamma ? VKR_BLIT_PS_COVERAGE3 : VKR_BLIT_PS_COVERAGE2];
   q.constants = constants;
   // The second colour and the gamma coordinate are sent only with the gamma shader. The view
   // count below follows the same choice, so the null third view is not bound.
   q.constantCount = withGamma ? 4 : 2;
   // Blending is off, so the shader's output replaces the destination; the old pixels take part
   // only through the copy in the temporary surface.
   q.blend = b->blend[VKR_BLIT_BLEND_OPAQUE];
   q.numResources = withGamma ? 3 : 2;
   q.views = views;
   q.samplers = samplers;
   VKR_Blit_DrawInternalQuad(dev, q);
}
