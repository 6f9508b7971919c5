#include "role/svga/qsvgaDXCheck.h"

#include <cmath>

#include "lib/svga/svga3dDevCapIndex.h"
#include "public/shaderSM4.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/replayFifoCaps.h"

namespace {

bool HostCap(uint32_t index) { return SVGA3dDevCaps_Get(&gReplayFifoCaps.hostCaps, index) != 0; }

// The usable capabilities' second device word, bit 10: the extended
// stream-output and UA-view features.
bool ExtendedFeatures(void) { return (gReplayFifoCaps.useCaps.deviceWord2 & (1u << 10)) != 0; }

bool Reject(void)
{
   QSVGA_CountDriverError();
   return false;
}

bool ValidId(uint32_t id) { return id != 0xFFFFFFFFu && id < 0x10000; }
bool Bool(uint32_t v) { return v <= 1; }
bool In(uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi; }

}  // namespace

bool SVGADX_IsValidShaderType(uint32_t type) { return In(type, 1, 6); }

bool SVGADX_CheckDefineShader(uint32_t cid, uint32_t type, uint32_t size)
{
   if (cid == 0xFFFFFFFFu || !SVGADX_IsValidShaderType(type) || !In(size, 1, 0x80000)) {
      return Reject();
   }
   return true;
}

bool SVGADX_ValidateShaderCode(uint32_t type, const uint32_t *tokens, uint32_t size)
{
   if (!SVGADX_IsValidShaderType(type) || tokens == nullptr ||
       !ShaderParse_ValidateSM4(type - 1, tokens, size, SM4_PARSE_ALLOW_SM5 | SM4_PARSE_EXTENSIONS)) {
      return Reject();
   }
   return true;
}

bool SVGADX_CheckSetShader(uint32_t cid, uint32_t shaderId, uint32_t type)
{
   const SVGADXContext *c = SVGADX_Enabled() ? SVGA_LookupDXContext(cid) : nullptr;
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
   if (!ValidId(id) || d->numElements > QELDX_MAX_ELEMENTS) {
      return Reject();
   }
   const uint32_t registers = HostCap(SVGA3D_DEVCAP_SM41) ? 32 : 16;
   const SVGAUseCaps &use = gReplayFifoCaps.useCaps;
   for (uint32_t i = 0; i < d->numElements; i++) {
      const QELDXInputElement &e = d->elements[i];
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
   const uint32_t maxForced = std::max(SVGA3dDevCaps_Get(&gReplayFifoCaps.hostCaps,
                                                         SVGA3D_DEVCAP_MAX_FORCED_SAMPLE_COUNT), 1u);
   const uint8_t n = d->forcedSampleCount;
   const bool forcedOk = n <= maxForced && (n == 0 || n == 1 || n == 2 || n == 4 || n == 8 || n == 16);
   // Written so that a NaN line width fails.
   const bool lineWidthOk = d->lineWidth >= 0.0f;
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
   if (!ValidId(id) || !In(d->addressU, 1, 6) || !In(d->addressV, 1, 6) || !In(d->addressW, 1, 6) ||
       !In(d->comparisonFunc, 1, 8) || !std::isfinite(d->minLOD) || !std::isfinite(d->maxLOD) ||
       d->minLOD > d->maxLOD) {
      return Reject();
   }
   return true;
}

bool SVGADX_CheckStreamOutput(uint32_t id, const QELDXStreamOutputDesc *d, bool extended)
{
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
   const uint32_t types = HostCap(SVGA3D_DEVCAP_SM5) ? 16 : 8;
   if (id == 0xFFFFFFFFu || type >= types || (status != 0 && status != 1 && status != 3) || !Bool(flags) ||
       reserved != 0) {
      return Reject();
   }
   return true;
}

bool SVGADX_IsPredicateQuery(uint32_t type) { return type == 4 || type == 6 || In(type, 12, 15); }

bool SVGADX_CheckViewport(const QEL3dDXViewport &v)
{
   // Written so that NaN fails every test.
   return v.width >= 0.0f && v.height >= 0.0f && v.x >= -32768.0f && v.x <= 32767.0f && v.y >= -32768.0f &&
          v.y <= 32767.0f && v.x + v.width <= 32767.0f && v.y + v.height <= 32767.0f && v.minDepth >= 0.0f &&
          v.minDepth <= 1.0f;
}
