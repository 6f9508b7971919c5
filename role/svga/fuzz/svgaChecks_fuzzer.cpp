// Fuzzes the definition rules with guest bytes: the first bytes choose the
// capabilities (host capability bits, option words, formats taken out of the
// usable sets); then each operation feeds raw bytes as a surface definition
// (normalised or not), a range, a view body, a state-object body, a stream
// output or query body, DX or legacy shader code, or legacy context state to
// its check. What a check accepts is defined and loaded against the spy: an
// accepted surface must define, and a repaired context must need no second
// repair. At the end of an input every object is destroyed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/svga/svga3dDevCapIndex.h"
#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "renderers/testsupport/spyRenderOps.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaCheck.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXCheck.h"
#include "role/svga/qsvgaDXObjects.h"
#include "role/svga/qsvgaDXView.h"
#include "role/svga/qsvgaSurface.h"
#include "role/svga/replayFifoCaps.h"
#include "tools/testsupport/fuzzReader.h"

namespace {

// DestroyEverything walks only the ids below these two limits. The operations therefore must not
// define a surface or context with a higher id, or it would survive the input and trip the final
// check.
constexpr uint32_t kSids = 16;     // surfaces the views meet
constexpr uint32_t kContexts = 4;  // legacy contexts

struct Harness {
   SpyRenderOps spy;
   QELRenderOps table{};
   Harness()
   {
      gQELRenderOpsSeams.glLockHeld = [] { return true; };
      gQELRenderOpsSeams.postActions = [](uint32_t) {};
      QELRenderOps_PowerOn();
      table = SpyRenderOps::Table();
      QELRenderOps_SetOps(&table);
      // Both flags and the DX capability are set during the one-time setup, before the tables that
      // follow them are initialised. ChooseCaps later changes capabilities for each input but
      // leaves these two flags alone.
      gReplayFifoCaps.has3D = 1;
      gReplayFifoCaps.hasDX = 1;
      SVGA3d_InitTables(true);
      SVGA3dDevCaps_Set(&gReplayFifoCaps.hostCaps, SVGA3D_DEVCAP_DXCONTEXT, 1);
      SVGADX_InitTables();
   }
};

Harness *gHarness;

// Runs before the first operation and writes its settings anew for each input, so nothing chosen
// by an earlier input remains in them.
void ChooseCaps(FuzzReader &r)
{
   const uint32_t bits = r.U32();
   // The position in this list is the bit number. Bits 2 and 3, SM5 and GL43, are read again below
   // for the use caps, and bit 10 is the video switch, so reordering the list or adding an
   // eleventh entry would break the pairing.
   const uint32_t caps[] = {SVGA3D_DEVCAP_3D, SVGA3D_DEVCAP_SM41, SVGA3D_DEVCAP_SM5, SVGA3D_DEVCAP_GL43,
                            SVGA3D_DEVCAP_DXCONTEXT, SVGA3D_DEVCAP_MULTISAMPLE_2X, SVGA3D_DEVCAP_MULTISAMPLE_4X,
                            SVGA3D_DEVCAP_MULTISAMPLE_8X, SVGA3D_DEVCAP_LOGIC_BLENDOPS,
                            SVGA3D_DEVCAP_DX_PROVOKING_VERTEX};
   for (uint32_t i = 0; i < std::size(caps); i++) {
      SVGA3dDevCaps_Set(&gReplayFifoCaps.hostCaps, caps[i], (bits >> i) & 1);
   }
   // The width limit is a power of two from 1 to 32768, while the height limit is fixed, so the
   // width can be the tighter or the looser of the two.
   SVGA3dDevCaps_Set(&gReplayFifoCaps.hostCaps, SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH, 1u << (r.U8() % 16));
   SVGA3dDevCaps_Set(&gReplayFifoCaps.hostCaps, SVGA3D_DEVCAP_MAX_TEXTURE_HEIGHT, 16384);
   SVGA3dDevCaps_Set(&gReplayFifoCaps.hostCaps, SVGA3D_DEVCAP_MAX_VOLUME_EXTENT, 2048);
   SVGA3dDevCaps_Set(&gReplayFifoCaps.hostCaps, SVGA3D_DEVCAP_MAX_FORCED_SAMPLE_COUNT, r.U8() % 17);
   SVGAUseCaps &use = gReplayFifoCaps.useCaps;
   SVGAUseCapsFormats *sets[] = {&use.defined, &use.texture, &use.dxMipGen, &use.autoMipGen, &use.listed,
                                 &use.cube, &use.volume, &use.offscreenPlain, &use.vertexBuffer,
                                 &use.renderTarget, &use.depthStencil, &use.rtView, &use.depthStencilFamily,
                                 &use.multisample, &use.array};
   for (SVGAUseCapsFormats *set : sets) {
      // Each set starts with formats 1 to 153. The first word leaves out format 0, and the last
      // one has 26 bits, for formats 128 to 153.
      set->words[0] = ~1ull;
      set->words[1] = ~0ull;
      set->words[2] = (1ull << (154 - 128)) - 1;
   }
   for (uint32_t n = r.U8() % 8; n > 0; n--) {
      const uint32_t format = r.U8() % 154;
      SVGAUseCapsFormats *set = sets[r.U8() % std::size(sets)];
      // Takes one format out of one set: format 70 is bit 6 of word 1. Up to seven removals make
      // the sets disagree with each other, which the checks have to cope with.
      set->words[format / 64] &= ~(1ull << (format % 64));
   }
   // Taken from the same bits as the host capabilities, so that the two views of SM5 and GL43
   // agree.
   use.sm5 = (bits >> 2) & 1;
   use.gl43 = (bits >> 3) & 1;
   use.video = (bits >> 10) & 1;
   use.deviceWord = r.U32();
   use.deviceWord2 = r.U32();
   use.optionWord = r.U32() & ~0x8000u;  // the DX tables' exit insists on bit 15 clear
}

QSVGASurfaceDef ReadDef(FuzzReader &r)
{
   QSVGASurfaceDef d{};
   const uint8_t shape = r.U8();
   d.format = shape & 1 ? r.U32() : r.U8() % 156;
   // The bounded form fills bits 0 to 7 and 16 to 31 and leaves bits 8 to 15 zero; the raw form
   // reaches those too.
   d.flagsLow = shape & 2 ? r.U32() : uint32_t(r.U8()) << 16 | uint32_t(r.U8()) << 24 | r.U8();
   d.flagsHigh = r.U8() % 16;
   d.numMipLevels = r.Small(8);
   d.multisampleCount = r.Small(10);
   d.autogenFilter = r.Small(5);
   if (shape & 4) {
      d.size = {r.U32(), r.U32(), r.U32()};
   } else {
      d.size = {uint32_t(r.U8()) + 1, uint32_t(r.U8() % 32) + 1, uint32_t(r.U8() % 4) + 1};
   }
   // Marker and pitch depend on the same shape bit: a marker of 0 comes with a raw pitch, and -1
   // with a pitch of 0.
   d.pitchMarker = shape & 8 ? 0 : -1;
   d.arraySize = r.Small(14);
   d.mobPitch = shape & 8 ? r.U32() : 0;
   d.multisamplePattern = r.U8() % 4;
   d.qualityLevel = r.U8() % 4;
   // The multiplication keeps the stride a multiple of four.
   d.bufferByteStride = shape & 16 ? r.Small(40) * 4 : 0;
   d.minLOD = 0.0f;
   return d;
}

void SurfaceOp(FuzzReader &r)
{
   const uint32_t sid = r.Small(kSids);
   QSVGASurfaceDef d = ReadDef(r);
   const uint8_t how = r.U8();
   // Bit 0 asks for normalising, bits 1 to 3 are its three switches, and bit 4 picks the check.
   // With 0x13 the definition is normalised with the first switch on and then goes to the active
   // check. Normalising has to come first, as it changes what is checked.
   if (how & 1) {
      QSVGASurface_NormalizeDefinition(&d, how & 2, how & 4, how & 8);
   }
   const bool ok = how & 16 ? QSVGASurface_CheckDefinitionActive(sid, &d) : QSVGASurface_CheckDefinition(sid, &d);
   // The id is limited only after the check, so the check itself still sees large ids.
   if (!ok || sid >= kSids) {
      return;
   }
   QSVGASurface *s = QSVGASurface_Define(sid, &d);
   if (s == nullptr) {
      __builtin_trap();  // the rules accepted what the device model cannot hold
   }
   QSVGASurface_Load(s);
   (void)QSVGASurface_IsPlainScanoutSurface(s);
}

// Runs one view through check, define, load and destroy within a single operation. No view
// outlives it, which is why the end of the input has no cleanup for views. A define that returns
// null is tolerated here, unlike for surfaces.
template <typename Desc, typename Record>
void ViewOp(FuzzReader &r, bool (*check)(uint32_t, uint32_t, const Desc *),
            Record *(*define)(uint32_t, uint32_t, const Desc *), bool (*tryLoad)(Record *),
            void (*destroy)(Record *))
{
   const uint32_t id = r.Small(8);
   const uint32_t sid = r.Small(kSids);
   Desc d = r.Take<Desc>();
   // Mostly small dimensions and ranges, so that the rules are reached.
   d.resourceDimension = r.U8() & 0x80 ? d.resourceDimension : d.resourceDimension % 8;
   if (!check(id, sid, &d)) {
      return;
   }
   if (Record *v = define(id, sid, &d)) {
      (void)tryLoad(v);
      // The record is destroyed whether or not the load worked, so a failed load must leave it fit
      // for destruction.
      destroy(v);
   }
}

// The same path as ViewOp, for objects that refer to no surface and so need only an id and a
// description.
template <typename Desc, typename Record>
void StateOp(FuzzReader &r, bool (*check)(uint32_t, const Desc *), Record *(*define)(uint32_t, const Desc *),
             bool (*tryLoad)(Record *), void (*destroy)(Record *))
{
   const uint32_t id = r.Small(8);
   const Desc d = r.Take<Desc>();
   if (check(id, &d)) {
      if (Record *o = define(id, &d)) {
         (void)tryLoad(o);
         destroy(o);
      }
   }
}

void ContextOp(FuzzReader &r)
{
   const uint32_t cid = r.Small(kContexts);
   SVGA3dContext *c = SVGA_LookupContext(cid);
   if (c == nullptr) {
      // The id test comes first, so the define is not called for an id that the final cleanup
      // would miss.
      if (cid >= kContexts || (c = SVGA_DefineContext(cid)) == nullptr) {
         return;
      }
      // The spy hands out increasing context ids and the layer keeps 512:
      // give the load the lowest free one.
      for (int32_t id = 0; id < int32_t(QELRO_MAX_CONTEXTS); id++) {
         if (QELRenderOps_ContextKind(id) == 0) {
            gHarness->spy.nextContextId = id;
            break;
         }
      }
      // Only a context defined just now is loaded; one found by the lookup has already been
      // through this path.
      SVGA_LoadContext(c);
   }
   // Up to seven fields are overwritten directly, past any command checks, so that validation
   // finds values it must repair. Indexes are reduced to the array sizes, the values are not.
   for (uint32_t n = r.U8() % 8; n > 0; n--) {
      const uint32_t v = r.Small(40);
      switch (r.U8() % 12) {
      case 0: c->state.renderStates[r.U8() % QEL3D_MAX_RENDER_STATES] = v; break;
      case 1: c->state.textureStages[r.U8() % 32][r.U8() % QEL3D_MAX_TEXTURE_STATE_NAMES] = v; break;
      // The range goes two beyond kSids, so ids that belong to no surface turn up as well. Streams
      // and render targets do the same.
      case 2: c->textureSids[r.U8() % 32] = r.Small(kSids + 2); break;
      case 3: c->state.material.face = v; break;
      case 4: c->state.lights[r.U8() % QEL3D_MAX_LIGHTS].data.type = v; break;
      case 5: c->vertexShaderId = r.Small(4); break;
      case 6: c->pixelShaderId = r.Small(4); break;
      case 7: c->streamSids[r.U8() % 32] = r.Small(kSids + 2); break;
      case 8: c->state.vertexInput.numDecls = v; break;
      case 9: c->state.vertexInput.decls[r.U8() % 32].stream = v; break;
      case 10: c->renderTargetSids[r.U8() % SVGA3D_RT_SLOTS] = r.Small(kSids + 2); break;
      default: {
         QEL3dSurfaceRef &ref = c->state.renderTargets[r.U8() % SVGA3D_RT_SLOTS];
         ref.face = r.Small(8);
         ref.mip = r.Small(8);
         break;
      }
      }
   }
   // The first pass may repair the state, so its result is dropped. It goes either through all
   // contexts or through this one alone; the second pass below must then find nothing left to do.
   if (r.U8() & 1) {
      (void)SVGA_ValidateAllContexts();
   } else {
      (void)SVGA_ValidateContextState(c);
   }
   if (!SVGA_ValidateContextState(c)) {
      __builtin_trap();  // a repaired context needed another repair
   }
}

void LegacyShaderOp(FuzzReader &r)
{
   const uint32_t cid = r.Small(kContexts);
   const uint32_t id = r.Small(4);
   const uint32_t type = r.Small(4);
   std::vector<uint32_t> tokens(r.U8() % 16);
   for (uint32_t &t : tokens) {
      t = r.U32();
   }
   // The claimed size is either raw or the true one, so the size check also sees lengths that do
   // not match the data.
   const uint32_t size = r.U8() & 1 ? r.U32() : uint32_t(tokens.size() * 4);
   // The order of the tests matters. The size is compared with the tokens before the validator
   // reads them: with three tokens, a claim of 16 bytes stops at that comparison, as only 12
   // exist. The id limits come last, so the checks run for large ids too.
   if (!SVGA_CheckDefineShader(cid, type, size) || size > tokens.size() * 4 ||
       !SVGA_ValidateShaderCode(type, tokens.data(), size) || cid >= kContexts || id >= 4) {
      return;  // only what the end of the input finds again is defined
   }
   if (SVGA3dShader *sh = SVGA_DefineShader(cid, id, type, tokens.data(), size)) {
      // A shader that is not destroyed here stays until the end of the input, where
      // DestroyEverything finds it by context, type and id.
      if (r.U8() & 1 && SVGA_CheckDestroyShader(sh)) {
         SVGA_DestroyShader(sh, true);
      }
   }
}

// Only checks and parses; no shader is defined, so there is nothing to clean up.
void DXShaderOp(FuzzReader &r)
{
   const uint32_t type = r.Small(8);
   std::vector<uint32_t> tokens(r.U8() % 64);
   for (uint32_t &t : tokens) {
      t = r.U32();
   }
   // The empty test protects the write to the first token. Type 3 gives 0x20050, and type 0 is
   // kept at 0 so that the subtraction does not wrap.
   if (!tokens.empty() && r.U8() & 1) {
      // A version token of the type, so that the parser goes further.
      tokens[0] = (type == 0 ? 0 : type - 1) << 16 | 0x50;
      // The second token gets the true token count, so that the length in the header matches the
      // data.
      if (tokens.size() > 1) {
         tokens[1] = uint32_t(tokens.size());
      }
   }
   const uint32_t size = uint32_t(tokens.size() * 4);
   if (SVGADX_CheckDefineShader(1, type, size)) {
      (void)SVGADX_ValidateShaderCode(type, tokens.data(), size);
   }
}

void Step(FuzzReader &r)
{
   switch (r.U8() % 16) {
   // Surfaces get two of the sixteen values, since views and contexts need them to get far.
   case 0:
   case 1: SurfaceOp(r); break;
   case 2: {
      QSVGARange range{r.Small(64), r.Small(64)};
      (void)QSVGASurface_CheckRange(&range, r.Small(256), r.U8() & 1);
      break;
   }
   case 3: ViewOp(r, SVGADX_CheckRTView, SVGA_DefineDXRTView, SVGA_TryLoadDXRTView, SVGA_DestroyDXRTView); break;
   case 4: ViewOp(r, SVGADX_CheckDSView, SVGA_DefineDXDSView, SVGA_TryLoadDXDSView, SVGA_DestroyDXDSView); break;
   case 5: ViewOp(r, SVGADX_CheckSRView, SVGA_DefineDXSRView, SVGA_TryLoadDXSRView, SVGA_DestroyDXSRView); break;
   case 6: ViewOp(r, SVGADX_CheckUAView, SVGA_DefineDXUAView, SVGA_TryLoadDXUAView, SVGA_DestroyDXUAView); break;
   case 7:
      StateOp(r, SVGADX_CheckBlendState, SVGA_DefineDXBlendState, SVGA_TryLoadDXBlendState, SVGA_DestroyDXBlendState);
      break;
   case 8:
      StateOp(r, SVGADX_CheckDepthStencil, SVGA_DefineDXDepthStencil, SVGA_TryLoadDXDepthStencil,
              SVGA_DestroyDXDepthStencil);
      break;
   case 9:
      StateOp(r, SVGADX_CheckRasterizerState, SVGA_DefineDXRasterizerState, SVGA_TryLoadDXRasterizerState,
              SVGA_DestroyDXRasterizerState);
      break;
   case 10:
      StateOp(r, SVGADX_CheckSamplerState, SVGA_DefineDXSampler, SVGA_TryLoadDXSampler, SVGA_DestroyDXSampler);
      break;
   case 11: {
      const uint32_t id = r.Small(8);
      QELDXElementLayoutDesc d = r.Take<QELDXElementLayoutDesc>();
      // The count is replaced after the raw read, because a raw 32-bit count would nearly always
      // be refused before the elements were looked at. The stream output case does the same with
      // its entries.
      d.numElements = r.Small(40);
      if (SVGADX_CheckElementLayout(id, &d)) {
         if (SVGADXElementLayout *o = SVGA_DefineDXElementLayout(id, &d)) {
            (void)SVGA_TryLoadDXElementLayout(o);
            SVGA_DestroyDXElementLayout(o);
         }
      }
      break;
   }
   case 12: {
      const uint32_t id = r.Small(8);
      QELDXStreamOutputDesc d = r.Take<QELDXStreamOutputDesc>();
      d.numEntries = r.Small(600);
      // An odd byte gives all ones, otherwise a small stream number is used, so that both forms
      // come up often.
      d.rasterizedStream = r.U8() & 1 ? 0xFFFFFFFFu : r.Small(6);
      if (SVGADX_CheckStreamOutput(id, &d, r.U8() & 1)) {
         if (SVGADXStreamOut *o = SVGA_DefineDXStreamOut(id, &d)) {
            (void)SVGA_TryLoadDXStreamOut(o);
            SVGA_DestroyDXStreamOut(o);
         }
      }
      break;
   }
   case 13: {
      // These checks only return an answer, which is dropped; nothing is defined.
      const uint32_t id = r.Small(8), type = r.Small(20), flags = r.Small(4);
      const uint8_t status = r.U8() % 5;
      (void)SVGADX_CheckQuery(id, type, flags, status, uint16_t(r.Small(3)));
      (void)SVGADX_IsPredicateQuery(type);
      QEL3dDXViewport v = r.Take<QEL3dDXViewport>();
      (void)SVGADX_CheckViewport(v);
      break;
   }
   case 14:
      if (r.U8() & 1) {
         DXShaderOp(r);
      } else {
         LegacyShaderOp(r);
      }
      break;
   default: ContextOp(r); break;
   }
}

// Shaders are looked up by context id, type and shader id, so they can still be found after their
// context is gone. Surfaces go last. Views and state objects were destroyed by the operation that
// made them.
void DestroyEverything(void)
{
   for (uint32_t cid = 0; cid < kContexts; cid++) {
      if (SVGA3dContext *c = SVGA_LookupContext(cid)) {
         SVGA_DestroyContext(c);
      }
      for (uint32_t type : {SVGA3D_SHADERTYPE_VS, SVGA3D_SHADERTYPE_PS}) {
         for (uint32_t id = 0; id < 4; id++) {
            if (SVGA3dShader *sh = SVGA_LookupShader(cid, type, id)) {
               SVGA_DestroyShader(sh, true);
            }
         }
      }
   }
   for (uint32_t sid = 0; sid < kSids; sid++) {
      // Runs for each id below kSids, whether or not a surface was defined under it.
      QSVGASurface_DestroyById(sid);
   }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static Harness *h = gHarness = new Harness;
   FuzzReader r{data, size};
   // Must come before the steps, since the checks read the capabilities. It uses the first bytes
   // of the input, so a very short input may run no step.
   ChooseCaps(r);
   while (r.n != 0) {
      Step(r);
   }
   DestroyEverything();
   // The counts and the loaded bytes must be back at zero. Anything else means that an object or
   // its accounting was left behind, and the trap turns that into a reported crash.
   if (gSVGA3d.surfaces.count != 0 || gSVGA3d.contexts.count != 0 || gSVGA3d.shaders.count != 0 ||
       gSVGA3d.surfaceBytesLoaded != 0) {
      __builtin_trap();
   }
   h->spy.calls.clear();
   return 0;
}
