/*
 * Decides whether DX definitions, shader bindings, viewports and views can be accepted, by testing
 * their fields against fixed ranges, the host capabilities and, for views, the surface below them.
 * The checks create and bind nothing: they answer true or false, and a refused definition, binding
 * or view also raises the driver-error count. Some oddities raise that count and are still
 * accepted, so the verdict is the return value, not the count. View checks resolve the surface
 * first, then match the dimension, then bound the mip, slice or element range.
 */
#include "role/svga/qsvgaDXCheck.h"

#include <algorithm>
#include <cmath>

#include "lib/svga/svga3dDevCapIndex.h"
#include "lib/svga/svga3dSurface.h"
#include "public/qelRenderOpsState.h"
#include "public/shaderSM4.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXView.h"
#include "role/svga/qsvgaSurface.h"
#include "role/svga/replayFifoCaps.h"

namespace {

bool HostCap(uint32_t index) { return SVGA3dDevCaps_Get(&gReplayFifoCaps.hostCaps, index) != 0; }

// The usable capabilities' second device word, bit 10: the extended
// stream-output and UA-view features.
bool ExtendedFeatures(void) { return (gReplayFifoCaps.useCaps.deviceWord2 & (1u << 10)) != 0; }

// Returns false so that a check can end in `return Reject()` or `return ok || Reject()`; the short
// circuit in the second form keeps an accepted object from being counted.
bool Reject(void)
{
   QSVGA_CountDriverError();
   return false;
}

// DX object keys hold the object id in their low 16 bits, so an id of 0x10000 or more would spill
// into the context part of the key. 0xFFFF is still accepted.
bool ValidId(uint32_t id) { return id != 0xFFFFFFFFu && id < 0x10000; }
bool Bool(uint32_t v) { return v <= 1; }
bool In(uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi; }

}  // namespace

bool SVGADX_IsValidShaderType(uint32_t type) { return In(type, 1, 6); }

// Both size limits are inclusive: 0 is refused and 0x80000 accepted. The context id is compared
// with the no-id value here, not looked up.
bool SVGADX_CheckDefineShader(uint32_t cid, uint32_t type, uint32_t size)
{
   if (cid == 0xFFFFFFFFu || !SVGADX_IsValidShaderType(type) || !In(size, 1, 0x80000)) {
      return Reject();
   }
   return true;
}

bool SVGADX_ValidateShaderCode(uint32_t type, const uint32_t *tokens, uint32_t size)
{
   // The type test has to come first: the parser is given a type counted from 0, and type 0 would
   // wrap in the subtraction. The keep flag pairs with SVGADX_DropCheckedShaderCode, which drops
   // what the parser kept.
   if (!SVGADX_IsValidShaderType(type) || tokens == nullptr ||
       !ShaderParse_ValidateSM4(type - 1, tokens, size,
                                SM4_PARSE_ALLOW_SM5 | SM4_PARSE_EXTENSIONS | SM4_PARSE_KEEP)) {
      return Reject();
   }
   return true;
}

void SVGADX_DropCheckedShaderCode(void)
{
   ShaderParse_DropKeptSM4();
}

// Refuses to bind a shader id that another stage of the context already holds. With shader 7 on
// stage 2, setting 7 for type 5 is refused, while setting it again for type 2 passes.
bool SVGADX_CheckSetShader(uint32_t cid, uint32_t shaderId, uint32_t type)
{
   const SVGADXContext *c = SVGADX_Enabled() ? SVGA_LookupDXContext(cid) : nullptr;
   // With DX off or the context absent there are no bindings to clash with. The no-id value must
   // leave here too, or a second stage holding it would look like a clash.
   if (c == nullptr || shaderId == SVGADX_NO_ID) {
      return true;
   }
   for (uint32_t stage = 1; stage < SVGADX_STAGE_SLOTS; stage++) {
      if (stage != type && c->stages[stage].shaderId == shaderId) {
         return Reject();
      }
   }
   return true;
}

bool SVGADX_CheckElementLayout(uint32_t id, const QELDXElementLayoutDesc *d)
{
   // The element count is bounded before the loop indexes the array with it. A layout with no
   // elements passes.
   if (!ValidId(id) || d->numElements > QELDX_MAX_ELEMENTS) {
      return Reject();
   }
   const uint32_t registers = HostCap(SVGA3D_DEVCAP_SM41) ? 32 : 16;
   const SVGAUseCaps &use = gReplayFifoCaps.useCaps;
   for (uint32_t i = 0; i < d->numElements; i++) {
      const QELDXInputElement &e = d->elements[i];
      // The format range is tested before the capability sets are asked about it, so 0 or a value
      // above 153 never reaches those lookups. The format must be in both sets: defined, and
      // usable in a vertex buffer.
      if (e.inputSlot > 31 || e.inputRegister >= registers || !In(e.format, 1, 153) ||
          !SVGAUseCaps_Has(use.defined, e.format) || !SVGAUseCaps_Has(use.vertexBuffer, e.format) ||
          !Bool(e.inputSlotClass)) {
         return Reject();
      }
   }
   return true;
}

bool SVGADX_CheckDepthStencil(uint32_t id, const QELDXDepthStencilStateDesc *d)
{
   // Compare functions and stencil operations share the range 1 to 8, so one loop can test them
   // together. They are tested even when depth or stencil is disabled, so a disabled state still
   // needs valid values in these fields.
   const uint8_t funcs[] = {d->depthFunc,          d->frontStencilFailOp, d->frontStencilDepthFailOp,
                            d->frontStencilPassOp, d->frontStencilFunc,   d->backStencilFailOp,
                            d->backStencilDepthFailOp, d->backStencilPassOp, d->backStencilFunc};
   if (!ValidId(id) || !Bool(d->depthEnable) || !Bool(d->depthWriteMask) || !Bool(d->stencilEnable) ||
       !Bool(d->frontEnable) || !Bool(d->backEnable)) {
      return Reject();
   }
   for (uint8_t f : funcs) {
      if (!In(f, 1, 8)) {
         return Reject();
      }
   }
   return true;
}

namespace {

// Leaves out blendEnable and the write mask, the two fields that may differ between targets on a
// host without SM4.1 when independent blending is on.
bool SameFactorsOpsLogic(const QELDXBlendTarget &a, const QELDXBlendTarget &b)
{
   return a.srcBlend == b.srcBlend && a.destBlend == b.destBlend && a.blendOp == b.blendOp &&
          a.srcBlendAlpha == b.srcBlendAlpha && a.destBlendAlpha == b.destBlendAlpha &&
          a.blendOpAlpha == b.blendOpAlpha && a.logicOpEnable == b.logicOpEnable && a.logicOp == b.logicOp;
}

}  // namespace

bool SVGADX_CheckBlendState(uint32_t id, const QELDXBlendStateDesc *d)
{
   if (!ValidId(id) || !Bool(d->alphaToCoverageEnable) || !Bool(d->independentBlendEnable)) {
      return Reject();
   }
   const bool logicOps = HostCap(SVGA3D_DEVCAP_LOGIC_BLENDOPS);
   const bool sm41 = HostCap(SVGA3D_DEVCAP_SM41);
   const QELDXBlendTarget &t0 = d->targets[0];
   // Each target is tested whether or not independent blending is on, so unused targets must hold
   // valid values too.
   for (const QELDXBlendTarget &t : d->targets) {
      const uint8_t factors[] = {t.srcBlend, t.destBlend, t.srcBlendAlpha, t.destBlendAlpha};
      for (uint8_t f : factors) {
         if (!In(f, 1, 19)) {
            return Reject();
         }
      }
      if (!Bool(t.blendEnable) || !In(t.blendOp, 1, 5) || !In(t.blendOpAlpha, 1, 5) ||
          t.renderTargetWriteMask > 15 || !Bool(t.logicOpEnable) || (t.logicOpEnable && !logicOps) ||
          t.logicOp > 15) {
         return Reject();
      }
      // Blending and logic ops never mix, within a target or against target 0.
      if ((t.blendEnable && t.logicOpEnable) || (t.logicOpEnable && t0.blendEnable) ||
          (t.blendEnable && t0.logicOpEnable)) {
         return Reject();
      }
      // Without SM4.1, a target whose srcBlend differs from target 0 is refused even with
      // independent blending. Write masks of 15 on target 0 and 3 on target 1 pass with
      // independentBlendEnable 1 and fail with 0.
      if (!sm41 && (!SameFactorsOpsLogic(t, t0) ||
                    (!d->independentBlendEnable &&
                     (t.blendEnable != t0.blendEnable || t.renderTargetWriteMask != t0.renderTargetWriteMask)))) {
         return Reject();
      }
   }
   return true;
}

bool SVGADX_CheckRasterizerState(uint32_t id, const QELDXRasterizerStateDesc *d)
{
   const bool sm41 = HostCap(SVGA3D_DEVCAP_SM41);
   // A host that reports 0 is treated as allowing 1. With a limit of 8, counts 0, 1, 2, 4 and 8
   // pass, 3 fails as it is not in the list, and 16 fails the limit.
   const uint32_t maxForced = std::max(SVGA3dDevCaps_Get(&gReplayFifoCaps.hostCaps,
                                                         SVGA3D_DEVCAP_MAX_FORCED_SAMPLE_COUNT), 1u);
   const uint8_t n = d->forcedSampleCount;
   const bool forcedOk = n <= maxForced && (n == 0 || n == 1 || n == 2 || n == 4 || n == 8 || n == 16);
   // Written so that a NaN line width fails.
   const bool lineWidthOk = d->lineWidth >= 0.0f;
   // The multisample field is wider than a flag on SM4.1 hosts, where 2 is also valid. Stipple
   // factor and pattern must be zero while stippling is off.
   if (!ValidId(id) || !In(d->fillMode, 1, 3) || !In(d->cullMode, 1, 3) || !Bool(d->frontCounterClockwise) ||
       !Bool(d->provokingVertexLast) || !Bool(d->depthClipEnable) || !Bool(d->scissorEnable) ||
       !Bool(d->antialiasedLineEnable) || !Bool(d->lineStippleEnable) ||
       d->multisampleEnable > (sm41 ? 2 : 1) || !lineWidthOk ||
       (!d->lineStippleEnable && (d->lineStippleFactor != 0 || d->lineStipplePattern != 0)) || !forcedOk) {
      return Reject();
   }
   if (d->provokingVertexLast && !HostCap(SVGA3D_DEVCAP_DX_PROVOKING_VERTEX)) {
      QSVGA_CountDriverError();  // counted, accepted
   }
   return true;
}

bool SVGADX_CheckSamplerState(uint32_t id, const QELDXSamplerStateDesc *d)
{
   // The finite tests are needed beside the order test, because a comparison with NaN is false and
   // would let it through. Equal LOD limits pass.
   if (!ValidId(id) || !In(d->addressU, 1, 6) || !In(d->addressV, 1, 6) || !In(d->addressW, 1, 6) ||
       !In(d->comparisonFunc, 1, 8) || !std::isfinite(d->minLOD) || !std::isfinite(d->maxLOD) ||
       d->minLOD > d->maxLOD) {
      return Reject();
   }
   return true;
}

bool SVGADX_CheckStreamOutput(uint32_t id, const QELDXStreamOutputDesc *d, bool extended)
{
   // The larger limits need both the extended form and an SM5 host. Otherwise there are at most 64
   // entries, one stride and stream 0; 0xFFFFFFFF as the rasterized stream passes in either case.
   const bool wide = extended && HostCap(SVGA3D_DEVCAP_SM5);
   const uint32_t maxEntries = wide ? QELDX_MAX_SO_DECLS : 64;
   const uint32_t maxStrides = wide ? QELDX_MAX_SO_STRIDES : 1;
   const uint32_t streams = wide ? 4 : 1;
   if (!ValidId(id) || !In(d->numEntries, 1, maxEntries) || d->numStrides > maxStrides ||
       (d->rasterizedStream >= streams && d->rasterizedStream != 0xFFFFFFFFu)) {
      return Reject();
   }
   if (!extended) {
      bool anySlot = false;
      for (uint32_t i = 0; i < d->numEntries; i++) {
         const QELDXStreamOutputDecl &e = d->decls[i];
         if (e.outputSlot > 3 || !In(e.registerMask, 1, 15) || e.stream > 3) {
            return Reject();
         }
         anySlot = anySlot || e.outputSlot != 0;
      }
      // Without SM5, a zero first stride is accepted if some entry uses a slot other than 0. With
      // strides[0] at 0, entries in slots 0 and 1 pass, and entries all in slot 0 fail.
      if (!HostCap(SVGA3D_DEVCAP_SM5) && d->strides[0] == 0 && !anySlot) {
         return Reject();
      }
   } else if (!ExtendedFeatures()) {
      QSVGA_CountDriverError();  // counted, accepted
   }
   return true;
}

bool SVGADX_CheckQuery(uint32_t id, uint32_t type, uint32_t flags, uint8_t status, uint16_t reserved)
{
   // Types run from 0 to 15 with SM5 and from 0 to 7 without. Status 2 is refused although 1 and 3
   // pass.
   const uint32_t types = HostCap(SVGA3D_DEVCAP_SM5) ? 16 : 8;
   if (id == 0xFFFFFFFFu || type >= types || (status != 0 && status != 1 && status != 3) || !Bool(flags) ||
       reserved != 0) {
      return Reject();
   }
   return true;
}

// Types 12 to 15 get through SVGADX_CheckQuery on SM5 hosts alone; 4 and 6 do so on any host.
bool SVGADX_IsPredicateQuery(uint32_t type) { return type == 4 || type == 6 || In(type, 12, 15); }

// Refuses without raising the driver-error count, unlike the definition checks. The far edges are
// bounded as well as the origin: x 32000 with width 1000 ends at 33000 and fails. Zero width or
// height passes.
bool SVGADX_CheckViewport(const QEL3dDXViewport &v)
{
   // Written so that NaN fails every test.
   return v.width >= 0.0f && v.height >= 0.0f && v.x >= -32768.0f && v.x <= 32767.0f && v.y >= -32768.0f &&
          v.y <= 32767.0f && v.x + v.width <= 32767.0f && v.y + v.height <= 32767.0f && v.minDepth >= 0.0f &&
          v.minDepth <= 1.0f;
}

// ---- views ----

namespace {

// first/count within n, in 64 bits.
bool Within(uint32_t first, uint32_t count, uint64_t n)
{
   // The sum is widened because first 0xFFFFFFFE with count 3 would wrap to 1 in 32 bits and seem
   // to fit. An n of 0 always fails, which is how an element size of 0 gets refused.
   return count >= 1 && first < n && uint64_t(first) + count <= n;
}

// The surface of a view: the id valid, the surface there with the bind flag,
// the view format allowed on it for the kind.
const QSVGASurface *ViewSurface(uint32_t id, uint32_t sid, uint32_t viewFormat, uint64_t bind, uint32_t kind)
{
   // Null stands for any of these failures and nothing is counted here; the calling check does the
   // counting through Reject.
   const QSVGASurface *s = ValidId(id) ? QSVGASurface_Lookup(sid) : nullptr;
   if (s == nullptr || (s->surfaceFlags & bind) == 0 ||
       !SVGAUseCaps_IsViewFormatValid(&gReplayFifoCaps.useCaps, s->format, viewFormat, s->surfaceFlags, kind)) {
      return nullptr;
   }
   return s;
}

// The dimension a view of the surface has, a cube surface viewed as 2D.
uint32_t PlainDimension(const QSVGASurface *s)
{
   // Render-target, depth-stencil and UA views reach cube faces as slices of a 2D array.
   // SVGADX_CheckSRView uses the unmapped type, since it also accepts cube views.
   const uint32_t t = SVGA_DXViewResourceType(s);
   return t == QELDX_RESOURCE_TEXTURECUBE ? QELDX_RESOURCE_TEXTURE2D : t;
}

uint32_t BytesPerBlock(uint32_t format)
{
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupDesc(format);
   return d == nullptr ? 0 : d->bytesPerBlock;
}

// Elements of a buffer view: the width over the element size (0 when the
// element size is 0).
uint64_t BufferElements(const QSVGASurface *s, uint32_t elementSize)
{
   // The division rounds down, so a partial element at the end cannot be viewed: width 100 with
   // 16-byte elements gives 6.
   return elementSize == 0 ? 0 : s->size.width / elementSize;
}

// Depth slices of a 3D view at the mip slice, for any mip.
uint64_t DepthAt(const QSVGASurface *s, uint32_t mip)
{
   return SVGA3dSurface_MipDim(s->size.depth, mip);
}

// Compared as whole values rather than tested as bits, so a combination such as 3 or 6 is refused.
constexpr uint32_t kUAVRaw = 1;
constexpr uint32_t kUAVAppend = 2;
constexpr uint32_t kUAVCounter = 4;

}  // namespace

bool SVGADX_CheckRTView(uint32_t id, uint32_t sid, const QELDXRTViewDesc *d)
{
   const QSVGASurface *s = ViewSurface(id, sid, d->format, QSVGA_SURFACE_BIND_RENDER_TARGET, SVGA_VIEW_RENDER_TARGET);
   if (s == nullptr || !In(d->resourceDimension, 1, 5) || d->resourceDimension != PlainDimension(s) ||
       !SVGAUseCaps_Has(gReplayFifoCaps.useCaps.renderTarget, d->format) ||
       ((s->format == SVGA3D_YUY2 || s->format == SVGA3D_NV12) && d->resourceDimension != QELDX_RESOURCE_TEXTURE2D)) {
      return Reject();
   }
   const uint32_t mips = QSVGASurface_MipCount(s);
   bool ok;
   switch (d->resourceDimension) {
   case QELDX_RESOURCE_BUFFER:
      ok = Within(d->buffer.firstElement, d->buffer.numElements, BufferElements(s, BytesPerBlock(d->format)));
      break;
   case QELDX_RESOURCE_TEXTURE3D:
      // For 3D surfaces the slice fields count depth slices of the chosen mip. With depth 16, mip
      // 2 has 4 slices: first 2 with size 2 fits, size 3 does not. The mip is bounded before it is
      // used to find the depth.
      ok = d->tex.mipSlice < mips && Within(d->tex.firstArraySlice, d->tex.arraySize, DepthAt(s, d->tex.mipSlice));
      break;
   default:
      ok = d->tex.mipSlice < mips && Within(d->tex.firstArraySlice, d->tex.arraySize, s->arraySize);
      break;
   }
   return ok || Reject();
}

bool SVGADX_CheckDSView(uint32_t id, uint32_t sid, const QELDXDSViewDesc *d)
{
   const QSVGASurface *s = ViewSurface(id, sid, d->format, QSVGA_SURFACE_BIND_DEPTH_STENCIL, SVGA_VIEW_DEPTH_STENCIL);
   // Buffers and 3D surfaces cannot have a depth-stencil view, while a cube surface passes as 2D.
   // The flags field holds two bits, so 0 to 3 are valid.
   if (s == nullptr || !In(d->resourceDimension, QELDX_RESOURCE_TEXTURE1D, QELDX_RESOURCE_TEXTURE2D) ||
       d->resourceDimension != PlainDimension(s) || !SVGAUseCaps_Has(gReplayFifoCaps.useCaps.depthStencil, d->format) ||
       !Within(d->firstArraySlice, d->arraySize, s->arraySize) || d->mipSlice >= QSVGASurface_MipCount(s) ||
       d->flags >= 4) {
      return Reject();
   }
   return true;
}

bool SVGADX_CheckSRView(uint32_t id, uint32_t sid, const QELDXSRViewDesc *d)
{
   const bool sm41 = HostCap(SVGA3D_DEVCAP_SM41);
   const bool sm5 = HostCap(SVGA3D_DEVCAP_SM5);
   const bool gl43 = HostCap(SVGA3D_DEVCAP_GL43);
   const QSVGASurface *s =
      ViewSurface(id, sid, d->format, QSVGA_SURFACE_BIND_SHADER_RESOURCE, SVGA_VIEW_SHADER_RESOURCE);
   if (s == nullptr || !In(d->resourceDimension, 1, sm5 ? 6 : 5)) {
      return Reject();
   }
   const uint32_t dim = d->resourceDimension;
   const bool video2DOnly = s->format == SVGA3D_YUY2 || s->format == SVGA3D_NV12;
   // YUY2 stores pixels in pairs that share chroma, hence the even width.
   if ((video2DOnly && dim != QELDX_RESOURCE_TEXTURE2D) || (s->format == SVGA3D_YUY2 && s->size.width % 2 != 0)) {
      return Reject();
   }
   const uint32_t type = SVGA_DXViewResourceType(s);
   const bool isBufferView = dim == QELDX_RESOURCE_BUFFER || dim == QELDX_RESOURCE_BUFFEREX;
   bool matches;
   if (type == QELDX_RESOURCE_BUFFER) {
      matches = isBufferView;
   } else if (type == QELDX_RESOURCE_TEXTURECUBE) {
      matches = dim == QELDX_RESOURCE_TEXTURECUBE || dim == QELDX_RESOURCE_TEXTURE2D;
   } else {
      // With GL 4.3 a 2D array surface may be viewed as a cube array.
      matches = dim == type ||
                (gl43 && type == QELDX_RESOURCE_TEXTURE2D && dim == QELDX_RESOURCE_TEXTURECUBE && s->arraySize > 1);
   }
   if (!matches) {
      return Reject();
   }
   if (isBufferView) {
      // A buffer view needs a structured stride or a typed view format; the
      // element size comes from the larger.
      const uint32_t elementSize = std::max(BytesPerBlock(d->format), uint32_t(s->bufferByteStride));
      const uint64_t elements = BufferElements(s, elementSize);
      const bool typed = d->format != QSVGA_BUFFER_FORMAT;
      // A stride of 32 with a 4-byte view format gives 32-byte elements, so a width of 1024 holds
      // 32 of them and firstElement 30 with numElements 3 is refused.
      bool ok = s->format == QSVGA_BUFFER_FORMAT && (s->bufferByteStride != 0 || typed) && elements >= 1 &&
                Within(d->buffer.firstElement, d->buffer.numElements, elements);
      if (dim == QELDX_RESOURCE_BUFFEREX) {
         ok = ok && Bool(d->buffer.flags) && (d->buffer.flags == 0 || d->buffer.firstElement % 4 == 0);
      }
      return ok || Reject();
   }
   const uint32_t mips = QSVGASurface_MipCount(s);
   bool ok = Within(d->tex.mostDetailedMip, d->tex.mipLevels, mips) &&
             Within(d->tex.firstArraySlice, d->tex.arraySize, s->arraySize);
   if (dim == QELDX_RESOURCE_TEXTURE3D) {
      // A 3D surface has no array slices to choose from; together with the range test above, this
      // forces the view's arraySize to 1.
      ok = ok && s->arraySize == 1 && d->tex.firstArraySlice == 0;
   } else if (dim == QELDX_RESOURCE_TEXTURECUBE) {
      // The host decides where a cube view may start. On a 12-slice surface, slices 3 to 8 pass
      // with GL 4.3 but fail with just SM4.1, which needs a start at a multiple of 6. Without
      // either, the view must be exactly the first six slices.
      if (gl43) {
         ok = ok && d->tex.arraySize % 6 == 0;
      } else if (sm41) {
         ok = ok && d->tex.arraySize % 6 == 0 && d->tex.firstArraySlice % 6 == 0;
      } else {
         ok = ok && d->tex.arraySize == 6 && d->tex.firstArraySlice == 0;
      }
   }
   return ok || Reject();
}

bool SVGADX_CheckUAView(uint32_t id, uint32_t sid, const QELDXUAViewDesc *d)
{
   if (!ExtendedFeatures() || !HostCap(SVGA3D_DEVCAP_SM5) || d->trailingWord != 0 || d->extraWord != 0) {
      return Reject();
   }
   const QSVGASurface *s = ViewSurface(id, sid, d->format, QSVGA_SURFACE_BIND_UAVIEW, SVGA_VIEW_UNORDERED_ACCESS);
   if (s == nullptr || !In(d->resourceDimension, 1, 4) || d->resourceDimension != PlainDimension(s)) {
      return Reject();
   }
   const uint32_t mips = QSVGASurface_MipCount(s);
   bool ok;
   switch (d->resourceDimension) {
   case QELDX_RESOURCE_BUFFER: {
      const uint32_t flags = d->buffer.flags;
      // The descriptor's `unused` word carries the initial count for buffers. It must be 0 unless
      // the view is an append or counter view.
      const uint32_t initialCount = d->buffer.unused;
      const uint32_t elementSize = std::max(BytesPerBlock(d->format), uint32_t(s->bufferByteStride));
      const bool raw = flags == kUAVRaw;
      const bool counting = flags == kUAVAppend || flags == kUAVCounter;
      ok = Within(d->buffer.firstElement, d->buffer.numElements, BufferElements(s, elementSize)) &&
           (flags == 0 || raw || counting) && (counting || initialCount == 0);
      // Three kinds of buffer view are told apart here: raw, which needs the raw bind flag and
      // R32_TYPELESS; typed, which cannot append or count; and structured, which needs a stride on
      // the surface.
      if (raw) {
         ok = ok && (s->surfaceFlags & SVGA3D_SURFACE_BIND_RAW_VIEWS) != 0 && d->buffer.firstElement % 4 == 0 &&
              d->format == SVGA3D_R32_TYPELESS;
      } else if (d->format != QSVGA_BUFFER_FORMAT) {
         ok = ok && !counting;
      } else {
         ok = ok && s->bufferByteStride != 0;
      }
      break;
   }
   case QELDX_RESOURCE_TEXTURE3D:
      ok = d->tex.mipSlice < mips && Within(d->tex.firstArraySlice, d->tex.arraySize, DepthAt(s, d->tex.mipSlice)) &&
           d->tex.unused == 0;
      break;
   default:
      ok = Within(d->tex.firstArraySlice, d->tex.arraySize, s->arraySize) && d->tex.mipSlice < mips &&
           d->tex.unused == 0;
      break;
   }
   return ok || Reject();
}
