// Multisample uploads and downloads: one single-sample staging surface per
// sample and quad draws in free-standing draw states under the default
// context's id. An upload draws staging surface j into sample j (sample mask
// 1 << j); a download draws sample j into staging surface j and reads the
// staging surfaces back. Depth goes through depth output, stencil bit by bit
// through the stencil test.
#include <algorithm>
#include <cstring>

#include "hostops/shim/shimBlit.h"
#include "hostops/shim/shimInt.h"
#include "lib/svga/svga3dFormatTable.h"
#include "lib/svga/svga3dSurface.h"
#include "main/qelMemMgr.h"
#include "main/qelStats.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/qelRenderOpsState.h"
#include "public/qelRenderOpsUtil.h"

// Moves the samples of one face and mip of a surface between a guest buffer and the host, as
// packed images in sample order. Run drives the steps over one MSCopy record: Choose settles
// formats and sizes, Setup makes the work surface, draw states and shared views, DefineStaging
// makes the staging surfaces and fills them for an upload, Draws issues the quads, and Teardown
// copies or reads the result back and frees what was made. The order is fixed, because later steps
// use handles that earlier ones stored in the record. A refusal comes from Choose, before a host
// object exists, so it needs no cleanup.
QELSTAT_DEFINE_COUNTER(Shim3D_MSUpload);
QELSTAT_DEFINE_COUNTER(Shim3D_MSDownload);
QELSTAT_DEFINE_COUNTER(Shim3D_MSTransferRefused);

namespace {

// Marks a staging slot that has no surface yet.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kMaxSamples = 32; // one sample-mask bit each
// Size of the pixel constant buffer of one draw; BindConstants fills its first two words and
// leaves the rest zero.
constexpr uint32_t kConstantBytes = 256;
constexpr uint32_t kStencilBits = 8;
constexpr uint16_t kClearStencil = 0x2; // the clear flags: bit 0 depth, bit 1 stencil
// With these codes the blend is source times one plus destination times zero, so a draw replaces
// what the target held.
constexpr uint8_t kBlendZero = 1;
constexpr uint8_t kBlendOne = 2;
constexpr uint8_t kBlendOpAdd = 1;

enum Mode : uint32_t { kUpload = 0, kDownload = 1 };
// The values are offsets that ColorType adds to a base quad type, so their order must match the
// order of the quad types.
enum SampleType : uint32_t { kSint = 0, kUint = 1, kFloat = 2 };

struct TypelessRow {
   uint32_t typeless, view;
};
// A typeless format cannot be drawn to or sampled as it stands, so a view needs a typed one of the
// same layout. Where the table gives UINT, the bits pass through the shader as integers, with no
// conversion to float and back.
constexpr TypelessRow kTypeless[] = {
   {SVGA3D_R32G32B32A32_TYPELESS, SVGA3D_R32G32B32A32_UINT},
   {SVGA3D_R32G32B32_TYPELESS, SVGA3D_R32G32B32_UINT},
   {SVGA3D_R16G16B16A16_TYPELESS, SVGA3D_R16G16B16A16_UINT},
   {SVGA3D_R32G32_TYPELESS, SVGA3D_R32G32_UINT},
   {SVGA3D_R10G10B10A2_TYPELESS, SVGA3D_R10G10B10A2_UINT},
   {SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_UINT},
   {SVGA3D_R16G16_TYPELESS, SVGA3D_R16G16_UINT},
   {SVGA3D_R32_TYPELESS, SVGA3D_R32_UINT},
   {SVGA3D_R8G8_TYPELESS, SVGA3D_R8G8_UINT},
   {SVGA3D_R16_TYPELESS, SVGA3D_R16_UINT},
   {SVGA3D_R8_TYPELESS, SVGA3D_R8_UINT},
   {SVGA3D_BC1_TYPELESS, SVGA3D_BC1_UNORM},
   {SVGA3D_BC2_TYPELESS, SVGA3D_BC2_UNORM},
   {SVGA3D_BC3_TYPELESS, SVGA3D_BC3_UNORM},
   {SVGA3D_BC4_TYPELESS, SVGA3D_BC4_UNORM},
   {SVGA3D_BC5_TYPELESS, SVGA3D_BC5_UNORM},
   {SVGA3D_B8G8R8A8_TYPELESS, SVGA3D_B8G8R8A8_UNORM},
   {SVGA3D_B8G8R8X8_TYPELESS, SVGA3D_B8G8R8X8_UNORM},
};

// One surface needs up to three typed views: depth for depth output, depthRead and stencilRead for
// sampling the two planes. The storage is made typeless so that these views can share it.
struct DepthRow {
   uint32_t depth, typeless, depthRead, stencilRead; // stencilRead 0: no stencil
};
// FindDepthRow takes the first match, so row order decides what a shared typeless format means:
// R24G8_TYPELESS gives the D24_UNORM_S8_UINT row, which has stencil, and not the later Z_D24X8
// row, which has none.
constexpr DepthRow kDepth[] = {
   {SVGA3D_D16_UNORM, SVGA3D_R16_TYPELESS, SVGA3D_R16_UNORM, 0},
   {SVGA3D_D32_FLOAT, SVGA3D_R32_TYPELESS, SVGA3D_R32_FLOAT, 0},
   {SVGA3D_D32_FLOAT_S8X24_UINT, SVGA3D_R32G8X24_TYPELESS, SVGA3D_R32_FLOAT_X8X24, SVGA3D_X32_G8X24_UINT},
   {SVGA3D_D24_UNORM_S8_UINT, SVGA3D_R24G8_TYPELESS, SVGA3D_R24_UNORM_X8, SVGA3D_X24_G8_UINT},
   {SVGA3D_Z_D16, SVGA3D_R16_TYPELESS, SVGA3D_R16_UNORM, 0},
   {SVGA3D_Z_D32, SVGA3D_R32_TYPELESS, SVGA3D_R32_FLOAT, 0},
   {SVGA3D_Z_D24S8, SVGA3D_R24G8_TYPELESS, SVGA3D_R24_UNORM_X8, SVGA3D_X24_G8_UINT},
   {SVGA3D_Z_D24S8_INT, SVGA3D_R24G8_TYPELESS, SVGA3D_R24_UNORM_X8, SVGA3D_X24_G8_UINT},
   {SVGA3D_Z_D24X8, SVGA3D_R24G8_TYPELESS, SVGA3D_R24_UNORM_X8, 0},
};

// The copy record of one operation.
struct MSCopy {
   Mode mode;
   // Samples to move, from 1 to kMaxSamples once Choose has accepted the surface.
   uint32_t count;
   QELRenderOpsImage image;
   QELRenderOpsSurface surface;
   // Typeless for depth, so that a staging surface can have both a depth-stencil view and a shader
   // view; for colour it is the surface's own format.
   uint32_t stagingFormat;
   uint32_t viewFormat;  // colour: view of both surfaces; depth: the depth-stencil views
   uint32_t readFormat;  // depth or colour read
   uint32_t stencilRead; // 0: none
   bool depth;
   bool stencil;
   SampleType sampleType;
   // Equals image.sid when the draws can use the guest surface itself. Otherwise it is a temporary
   // surface, and Teardown relies on this difference to know that it must destroy it.
   uint32_t workSid;
   uint32_t numStates;
   // State 0 draws colour or depth; state 1 exists only with stencil and draws its bits. dirty[i]
   // belongs to states[i].
   Shim3DDrawState *states[2];
   Shim3DDirtyState dirty[2];
   // Upload only, and shared by both states; it stays null in a download, whose targets are the
   // staging surfaces.
   void *targetView;
   void *blend;
   // Bytes of one sample's image; sample j starts at imageBytes * j in the guest buffer.
   uint64_t imageBytes;
   uint32_t rowPitch, slicePitch;
   uint32_t staging[kMaxSamples];
};

const DepthRow *FindDepthRow(uint32_t format)
{
   for (const DepthRow &r : kDepth) {
      if (r.depth == format || r.typeless == format) {
         return &r;
      }
   }
   return nullptr;
}

uint32_t ColorViewFormat(uint32_t format)
{
   for (const TypelessRow &r : kTypeless) {
      if (r.typeless == format) {
         return r.view;
      }
   }
   return format;
}

// The normalized flag is tested first because such formats reach a shader as floats, whatever
// integer flag stands beside it. A format with no descriptor or none of these flags also counts as
// float.
SampleType SampleTypeOf(uint32_t format)
{
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupDesc(format);
   const uint32_t bd = d != nullptr ? d->blockDesc : 0;
   if (bd & SVGA3D_FMTDESC_NORM) {
      return kFloat;
   }
   if (bd & SVGA3D_FMTDESC_SINT) {
      return kSint;
   }
   if (bd & SVGA3D_FMTDESC_UINT) {
      return kUint;
   }
   return kFloat;
}

// Returns false so that Choose can return the call directly. Every refusal is counted, while the
// log lines share one throttle across all reasons.
bool Refuse(const char *why)
{
   static LogThrottle throttle;
   QELSTAT_INC(Shim3D_MSTransferRefused);
   WarningThrottled(&throttle, "Shim3D: multisample transfer refused: %s\n", why);
   return false;
}

// Formats, sizes and work surface; false when the surface cannot take part
// (counted as a guest error, nothing done).
bool Choose(MSCopy *c, Mode mode, QELRO_IMG image)
{
   memset(c, 0, sizeof *c);
   c->mode = mode;
   c->image = *image;
   c->surface = *QELRenderOps_GetSurfaceSpec(image->sid);
   // A surface that reports 0 samples is handled as having one.
   c->count = std::max(c->surface.sampleCount, 1u);
   c->workSid = image->sid;
   for (uint32_t &s : c->staging) {
      s = kNone;
   }
   if (c->count > kMaxSamples) {
      return Refuse("sample count above 32");
   }
   const uint32_t format = c->surface.format;
   // Depth formats, and any surface with the depth-stencil bind flag, go
   // through the depth table; a typeless format alone is a colour format.
   const DepthRow *d = FindDepthRow(format);
   const bool dsBound = (c->surface.bindFlags & QEL3D_SURFACE_BIND_DEPTH_STENCIL) != 0;
   // A row matched through its typeless name counts as depth only with the bind flag: R32_TYPELESS
   // without it is copied as colour, while D32_FLOAT without it stays depth.
   if (d != nullptr && !dsBound && d->depth != format) {
      d = nullptr;
   }
   if (dsBound && d == nullptr) {
      return Refuse("depth-stencil surface of a format without depth");
   }
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupDesc(format);
   // The block sizes divide in the pitch computation below, so a zero has to be turned away here.
   if (desc == nullptr || desc->bytesPerBlock == 0 || desc->blockWidth == 0 || desc->blockHeight == 0 ||
       desc->blockDepth == 0) {
      return Refuse("format without storage");
   }
   if (desc->blockDesc & SVGA3D_FMTDESC_PLANAR_YUV) {
      return Refuse("planar format");
   }
   if (d != nullptr) {
      c->depth = true;
      c->stencil = d->stencilRead != 0;
      c->stagingFormat = d->typeless;
      c->viewFormat = d->depth;
      c->readFormat = d->depthRead;
      c->stencilRead = d->stencilRead;
      c->sampleType = kFloat;
   } else {
      c->stagingFormat = format;
      c->viewFormat = ColorViewFormat(format);
      c->readFormat = c->viewFormat;
      c->sampleType = SampleTypeOf(c->viewFormat);
   }
   // One image per sample, packed.
   const uint64_t w = SVGA3dSurface_MipDim(c->surface.width, image->mip);
   const uint64_t h = SVGA3dSurface_MipDim(c->surface.height, image->mip);
   const uint64_t dd = SVGA3dSurface_MipDim(c->surface.depth, image->mip);
   // Partial blocks count as whole ones. For a 10x10 BC1 image with 4x4 blocks of 8 bytes, a row
   // is (10 + 3) / 4 = 3 blocks or 24 bytes, and the slice is 3 such rows or 72 bytes.
   const uint64_t row = (w + desc->blockWidth - 1) / desc->blockWidth * desc->bytesPerBlock;
   const uint64_t slice = row * ((h + desc->blockHeight - 1) / desc->blockHeight);
   c->imageBytes = slice * ((dd + desc->blockDepth - 1) / desc->blockDepth);
   // The products are formed in 64 bits so that this test sees the true size before the pitches
   // are narrowed to 32 bits.
   if (row > 0xFFFFFFFFu || slice > 0xFFFFFFFFu) {
      return Refuse("image too large");
   }
   c->rowPitch = uint32_t(row);
   c->slicePitch = uint32_t(slice);
   return true;
}

bool IsArray(const MSCopy &c)
{
   return c.surface.arraySize >= 2;
}

// Quad-blit types of the colour, depth and stencil copies.
uint32_t ColorType(const MSCopy &c)
{
   // The array form of a quad comes 3 after the plain one, which leaves room for the three sample
   // types. A plain float download is 8 + 2 = 10, a uint upload to an array is 21 + 1 = 22.
   const uint32_t base = c.mode == kDownload ? (IsArray(c) ? 11 : 8) : (IsArray(c) ? 21 : 18);
   return base + c.sampleType;
}

uint32_t DepthType(const MSCopy &c)
{
   // Setup adds 2 to this value to get the matching stencil quad, so 14 pairs with 16 and 25 with
   // 27.
   return c.mode == kDownload ? (IsArray(c) ? 15 : 14) : (IsArray(c) ? 25 : 24);
}

uint32_t ExtentW(const MSCopy &c)
{
   return SVGA3dSurface_MipDim(c.surface.width, c.image.mip);
}

uint32_t ExtentH(const MSCopy &c)
{
   return SVGA3dSurface_MipDim(c.surface.height, c.image.mip);
}

// Makes a view of exactly one mip and one layer, which the caller must destroy. The result may be
// null.
void *DefineView(uint32_t kind, uint32_t sid, uint32_t format, uint32_t mip, uint32_t layer)
{
   Shim3DViewDesc desc;
   memset(&desc, 0, sizeof desc);
   uint32_t dimension = gShim3D.hostOps.GetSurfaceDimension(sid);
   // A render target or depth view addresses a single face, so a cube is viewed as a 2D surface
   // with the face as its layer. Shader views keep the cube dimension.
   if (kind != SHIM3D_VIEW_SR && dimension == SHIM3D_DIM_CUBE) {
      dimension = SHIM3D_DIM_2D;
   }
   desc.kind = kind;
   desc.sid = sid;
   desc.format = format;
   desc.dimension = dimension;
   desc.firstMip = mip;
   desc.mipCount = 1;
   desc.firstLayer = layer;
   desc.layerCount = 1;
   return gShim3D.hostOps.DefineView(&desc);
}

void DestroyView(void *view)
{
   // A failed DefineView leaves null in the record or the state, and cleanup passes it here
   // without a check.
   if (view != nullptr) {
      gShim3D.hostOps.DestroyView(view);
   }
}

QELRenderOpsCopyBox ImageBox(const MSCopy &c)
{
   const uint32_t d = SVGA3dSurface_MipDim(c.surface.depth, c.image.mip);
   return {0, 0, 0, ExtentW(c), ExtentH(c), d, 0, 0, 0};
}

// Copies the whole mip between the guest surface and the work surface. Both share one spec apart
// from the bind flags, so the same face and mip are valid on either side. It runs on the default
// context's own draw state, not on the free-standing ones.
void CopyImage(uint32_t fromSid, uint32_t toSid, const MSCopy &c)
{
   const uint32_t cid = gShim3D.defaultContextId;
   Shim3DContext *ctx = Shim3D_GetContext(cid);
   const QELRenderOpsImage from = {fromSid, c.image.face, c.image.mip};
   const QELRenderOpsImage to = {toSid, c.image.face, c.image.mip};
   const QELRenderOpsCopyBox box = ImageBox(c);
   gShim3D.hostOps.CopyRegion(cid, &ctx->drawState, &ctx->dirtyState, &from, &to, &box, false);
}

QELRenderOpsTransfer StagingTransfer(const MSCopy &c, const uint8_t *memory, uint32_t j)
{
   QELRenderOpsTransfer t = {};
   t.box = {0, 0, 0, ExtentW(c), ExtentH(c), SVGA3dSurface_MipDim(c.surface.depth, c.image.mip)};
   // The const is dropped because one transfer record serves both directions; an upload only reads
   // through it. With 72-byte images, sample 2 starts at byte 144.
   t.memory = const_cast<uint8_t *>(memory) + c.imageBytes * j;
   // The cast loses nothing: Run has checked that all the images together fit a 32-bit buffer
   // size.
   t.sizeInBytes = uint32_t(c.imageBytes);
   t.rowPitch = c.rowPitch;
   t.slicePitch = c.slicePitch;
   t.format = c.stagingFormat;
   return t;
}

void Setup(MSCopy *c)
{
   const QELRenderOpsSurface &s = c->surface;
   // 2: the work surface
   const bool direct = c->mode == kUpload
                          ? (c->depth ? (s.bindFlags & QEL3D_SURFACE_BIND_DEPTH_STENCIL) != 0
                                      : (s.bindFlags & QEL3D_SURFACE_BIND_RENDER_TARGET) != 0)
                          : ((s.bindFlags & QEL3D_SURFACE_BIND_SHADER_RESOURCE) != 0 && !c->depth);
   if (!direct) {
      // The temporary surface keeps size, format and sample count, and swaps the bind flags for
      // those the draws need.
      QELRenderOpsSurface spec = s;
      if (c->mode == kUpload) {
         spec.bindFlags = c->depth ? QEL3D_SURFACE_BIND_DEPTH_STENCIL : QEL3D_SURFACE_BIND_RENDER_TARGET;
      } else {
         spec.bindFlags = c->depth ? QEL3D_SURFACE_BIND_DEPTH_STENCIL | QEL3D_SURFACE_BIND_SHADER_RESOURCE
                                   : QEL3D_SURFACE_BIND_SHADER_RESOURCE;
      }
      c->workSid = QELRenderOps_DefineSurfaceFromSpec(QELRenderOps_Renderer(), &spec, QEL3D_SURFACE_TYPE_SHIM);
      // A download must find the guest's samples in the work surface. An upload needs no such
      // copy, since its quads cover the whole image; Teardown copies the result back instead.
      if (c->mode == kDownload) {
         CopyImage(c->image.sid, c->workSid, *c);
      }
   }
   // 3: draw states with everything dirty, and their quad shaders
   c->numStates = c->stencil ? 2 : 1;
   for (uint32_t i = 0; i < c->numStates; i++) {
      c->states[i] = static_cast<Shim3DDrawState *>(QELMM_SafeCalloc(QELMM_POOL_SHIM3D, 1, sizeof(Shim3DDrawState)));
      Shim3D_ResetDrawState(c->states[i]);
      Shim3D_InitRenderState(&c->dirty[i]);
   }
   if (c->depth) {
      Shim3DShaders_BindQuad(DepthType(*c), c->states[0], &c->dirty[0]);
      if (c->stencil) {
         Shim3DShaders_BindQuad(DepthType(*c) + 2, c->states[1], &c->dirty[1]);
      }
   } else {
      Shim3DShaders_BindQuad(ColorType(*c), c->states[0], &c->dirty[0]);
   }
   const uint32_t cid = gShim3D.defaultContextId;
   // 4: the upload's target view
   if (c->mode == kUpload) {
      if (c->depth) {
         c->targetView = DefineView(SHIM3D_VIEW_DS, c->workSid, c->viewFormat, c->image.mip, c->image.face);
         if (c->stencil && c->targetView != nullptr) {
            // Each stencil pass writes a single bit, so the stencil starts at 0 and a bit that no
            // pass sets stays 0. The flag leaves depth alone. A download clears its staging
            // surfaces in Draws instead.
            gShim3D.hostOps.ClearDepthStencilView(cid, c->states[0], &c->dirty[0], c->targetView, kClearStencil,
                                                  0, 0.0f);
         }
      } else {
         c->targetView = DefineView(SHIM3D_VIEW_RT, c->workSid, c->viewFormat, c->image.mip, c->image.face);
      }
   }
   // 5
   Shim3DBlendTarget target = {};
   target.srcBlend = kBlendOne;
   target.destBlend = kBlendZero;
   target.blendOp = kBlendOpAdd;
   target.srcBlendAlpha = kBlendOne;
   target.destBlendAlpha = kBlendZero;
   target.blendOpAlpha = kBlendOpAdd;
   // Writes all four colour channels.
   target.renderTargetWriteMask = 15;
   // One blend object serves both states, and Teardown destroys it once.
   c->blend = gShim3D.hostOps.DefineBlendState(false, false, &target, 1);
   // 6
   for (uint32_t i = 0; i < c->numStates; i++) {
      Shim3DDrawState *st = c->states[i];
      Shim3DDirtyState *dirty = &c->dirty[i];
      // The viewport has the size of the mip, so one pixel of the quad falls on one texel.
      ShimBlit_SetViewport(st, dirty, float(ExtentW(*c)), float(ExtentH(*c)), 1.0f);
      st->blendState = c->blend;
      dirty->flags |= SHIM3D_DIRTY_BLEND;
      if (c->mode == kDownload) {
         const uint32_t read = i == 1 ? c->stencilRead : c->readFormat;
         // Destroyed in teardown with the target view: kept in the state only.
         ShimBlit_BindPSView(st, dirty, 0, DefineView(SHIM3D_VIEW_SR, c->workSid, read, c->image.mip, c->image.face));
      } else if (c->depth) {
         // Both states get the same view, so the stencil bits land in the surface that received
         // the depth.
         st->depthStencilView = c->targetView;
         dirty->flags |= SHIM3D_DIRTY_RENDER_TARGETS;
      } else {
         ShimBlit_BindRenderTarget(st, dirty, c->targetView);
      }
   }
}

void DefineStaging(MSCopy *c, const uint8_t *memory)
{
   uint16_t bind;
   if (c->mode == kUpload) {
      bind = QEL3D_SURFACE_BIND_SHADER_RESOURCE;
   } else if (c->depth) {
      bind = QEL3D_SURFACE_BIND_DEPTH_STENCIL | QEL3D_SURFACE_BIND_SHADER_RESOURCE;
   } else {
      bind = QEL3D_SURFACE_BIND_RENDER_TARGET | QEL3D_SURFACE_BIND_SHADER_RESOURCE;
   }
   // Width goes in the low 32 bits and height in the high ones, so 64x16 is 64 | 16 << 32. The
   // operand is widened before the shift, which would otherwise exceed its type.
   const uint64_t wh = uint64_t(ExtentW(*c)) | uint64_t(ExtentH(*c)) << 32;
   const uint32_t depth = SVGA3dSurface_MipDim(c->surface.depth, c->image.mip);
   const uint32_t dimension = depth > 1 ? QEL3D_SURFACE_DIM_TEXTURE3D : QEL3D_SURFACE_DIM_TEXTURE2D;
   for (uint32_t j = 0; j < c->count; j++) {
      c->staging[j] = QELRenderOps_DefineSurfaceInternal(QELRenderOps_Renderer(), bind, 0, dimension, 0,
                                                         QEL3D_SURFACE_TYPE_SHIM, c->stagingFormat, 1, 1, 0, 0,
                                                         wh, depth, 1, 0);
      // An upload fills the surface at once. A download's surface gets its contents in Draws, and
      // guest memory is not touched until Teardown.
      if (c->mode == kUpload) {
         const QELRenderOpsImage img = {c->staging[j], 0, 0};
         const QELRenderOpsTransfer t = StagingTransfer(*c, memory, j);
         VERIFY(QELRenderOps_UploadSysMemToSurface(t.memory, &img, 0, &t));
      }
   }
}

void BindConstants(Shim3DDrawState *st, Shim3DDirtyState *dirty, uint32_t sample, uint32_t mask)
{
   // Word 0 is the sample index and word 1 the stencil bit, which is 0 for colour and depth draws.
   // The values are uploaded anew for each draw because both can change between draws.
   uint32_t constants[kConstantBytes / 4] = {};
   constants[0] = sample;
   constants[1] = mask;
   const uint32_t offset = SHIM_RingBuffer_Upload(&gShim3D.constantRing, constants, kConstantBytes);
   st->constantBuffers[SHIM3D_STAGE_PS][0] = {gShim3D.constantRing.sid, offset, kConstantBytes};
   dirty->flags |= SHIM3D_DIRTY_CONST_BUFFERS;
   dirty->stages[SHIM3D_STAGE_PS].constantBufferMask |= 1;
}

void SetStencilWriteMask(Shim3DDrawState *st, Shim3DDirtyState *dirty, uint32_t mask)
{
   // The new mask comes with two marks: the general render-state flag and the bit of this one
   // state.
   st->renderStates.stencilWriteMask = mask;
   dirty->flags |= SHIM3D_DIRTY_RENDER_STATES;
   dirty->renderStates |= uint64_t(1) << SHIM3D_RS_STENCILWRITEMASK;
}

void Draw(MSCopy *c, uint32_t state)
{
   gShim3D.hostOps.Draw(gShim3D.defaultContextId, c->states[state], &c->dirty[state], 4, 0);
}

// Walks the states, and within each the samples. Colour or depth takes one draw per sample and
// stencil takes eight, so a 4-sample depth-stencil surface needs 4 + 32 = 36 draws.
void Draws(MSCopy *c)
{
   const uint32_t cid = gShim3D.defaultContextId;
   for (uint32_t i = 0; i < c->numStates; i++) {
      Shim3DDrawState *st = c->states[i];
      Shim3DDirtyState *dirty = &c->dirty[i];
      const bool stencilState = i == 1;
      for (uint32_t j = 0; j < c->count; j++) {
         void *view;
         if (c->mode == kDownload) {
            if (c->depth) {
               view = DefineView(SHIM3D_VIEW_DS, c->staging[j], c->viewFormat, 0, 0);
               if (c->stencil && view != nullptr) {
                  // This runs for both states and clears stencil alone, so the depth that state 0
                  // drew into the same staging surface survives the stencil passes.
                  gShim3D.hostOps.ClearDepthStencilView(cid, st, dirty, view, kClearStencil, 0, 0.0f);
               }
               st->depthStencilView = view;
               dirty->flags |= SHIM3D_DIRTY_RENDER_TARGETS;
            } else {
               view = DefineView(SHIM3D_VIEW_RT, c->staging[j], c->viewFormat, 0, 0);
               ShimBlit_BindRenderTarget(st, dirty, view);
            }
         } else {
            const uint32_t read = stencilState ? c->stencilRead : c->readFormat;
            view = DefineView(SHIM3D_VIEW_SR, c->staging[j], read, 0, 0);
            ShimBlit_BindPSView(st, dirty, 0, view);
            // Limits the draw to sample j of the target, so earlier samples keep their contents. A
            // download has single-sample targets and picks its source sample through the constant
            // instead.
            st->renderStates.multiSampleMask = 1u << j;
            dirty->flags |= SHIM3D_DIRTY_RENDER_STATES;
            dirty->renderStates |= uint64_t(1) << SHIM3D_RS_MULTISAMPLEMASK;
         }
         if (stencilState) {
            // The same bit goes to the shader and to the write mask, so a pass cannot disturb bits
            // written before it. A stencil value of 5 is built up by the passes for bits 0 and 2.
            for (uint32_t k = 0; k < kStencilBits; k++) {
               BindConstants(st, dirty, j, 1u << k);
               SetStencilWriteMask(st, dirty, 1u << k);
               Draw(c, i);
            }
         } else {
            BindConstants(st, dirty, j, 0);
            Draw(c, i);
         }
         DestroyView(view);
         // The view is gone: no state may keep it.
         if (c->mode == kDownload) {
            if (c->depth) {
               st->depthStencilView = nullptr;
            } else {
               st->renderTargetViews[0] = nullptr;
            }
         } else {
            st->shaderResourceViews[SHIM3D_STAGE_PS][0] = nullptr;
         }
      }
   }
}

void Teardown(MSCopy *c, uint8_t *memory)
{
   // 1: the target view, and a download's views of the work surface
   DestroyView(c->targetView);
   if (c->mode == kDownload) {
      for (uint32_t i = 0; i < c->numStates; i++) {
         // The draw state holds the sole pointer to this view, so it must be read before the
         // states are freed below.
         DestroyView(c->states[i]->shaderResourceViews[SHIM3D_STAGE_PS][0]);
      }
   }
   // 2
   if (c->workSid != c->image.sid) {
      if (c->mode == kUpload) {
         // The guest surface receives the uploaded samples here, so the copy has to come before
         // the work surface is destroyed.
         CopyImage(c->workSid, c->image.sid, *c);
      }
      QELRenderOps_DestroySurfaceInternal(QELRenderOps_Renderer(), c->workSid);
   }
   // 3
   for (uint32_t j = 0; j < c->count; j++) {
      if (c->mode == kDownload) {
         const QELRenderOpsImage img = {c->staging[j], 0, 0};
         const QELRenderOpsTransfer t = StagingTransfer(*c, memory, j);
         // Sample j is read back to its own place in guest memory before its staging surface goes
         // away.
         VERIFY(QELRenderOps_DownloadSurfaceToSysMem(&img, t.memory, &t));
      }
      QELRenderOps_DestroySurfaceInternal(QELRenderOps_Renderer(), c->staging[j]);
   }
   // 4: the host last saw these draw states under the default context's id
   if (c->blend != nullptr) {
      gShim3D.hostOps.DestroyBlendState(c->blend);
   }
   for (uint32_t i = 0; i < c->numStates; i++) {
      QELMM_Free(QELMM_POOL_SHIM3D, c->states[i]);
   }
   // The default context's state is marked for sending again; without this, its next draw could
   // run with leftovers of the quads.
   Shim3D_InitRenderState(&Shim3D_GetContext(gShim3D.defaultContextId)->dirtyState);
}

void Run(Mode mode, QELRO_IMG image, uint8_t *memory, uint32_t size)
{
   MSCopy c;
   // A refused transfer ends quietly for the caller: a download leaves the guest buffer as it was,
   // and neither transfer counter moves.
   if (!Choose(&c, mode, image)) {
      return;
   }
   // The render-ops layer refused a shorter guest buffer.
   VERIFY(c.imageBytes * c.count <= size);
   if (mode == kUpload) {
      QELSTAT_INC(Shim3D_MSUpload);
   } else {
      QELSTAT_INC(Shim3D_MSDownload);
   }
   Setup(&c);
   DefineStaging(&c, memory);
   Draws(&c);
   Teardown(&c, memory);
}

} // namespace

void Shim3D_UploadSysMemToSurfaceMS(const void *memory, uint32_t size, QELRO_IMG image)
{
   // The const can be dropped because upload mode never writes through this pointer.
   Run(kUpload, image, static_cast<uint8_t *>(const_cast<void *>(memory)), size);
}

void Shim3D_DownloadSurfaceToSysMemMS(QELRO_IMG image, void *memory, uint32_t size)
{
   Run(kDownload, image, static_cast<uint8_t *>(memory), size);
}
