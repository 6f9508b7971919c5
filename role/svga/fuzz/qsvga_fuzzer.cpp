// Fuzzes the device model with guest values: every input is a sequence of
// operations (surface, context, shader, DX object, view and query defines
// with raw ids and definitions, loads, unloads, destroys, bindings, draw
// preparations, dirty-cache marks and rectangles, cleanups, rehashes), run
// against the spy renderer. At the end
// of an input every object is destroyed and the tables are rehashed.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "public/qelRenderOpsSeams.h"
#include "public/qelRenderOpsState.h"
#include "renderers/testsupport/spyRenderOps.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXImage.h"
#include "role/svga/qsvgaDXObjects.h"
#include "role/svga/qsvgaDXPrepare.h"
#include "role/svga/qsvgaDXQuery.h"
#include "role/svga/qsvgaDXView.h"
#include "role/svga/replayFifoCaps.h"
#include "role/svga/qsvgaSurface.h"
#include "role/svga/svgaObjectCache.h"
#include "role/svga/svgaSDirtyCache.h"
#include "tools/testsupport/fuzzReader.h"

namespace {

// Mostly small ids so that operations meet the same objects; now and then a
// raw 32-bit value.
uint32_t Id(FuzzReader &r)
{
   return r.Small(24);
}

// Built once by the entry point and kept for the whole process. The order matters: the seams and
// power-on come first, then the spy's ops table, then the legacy tables, and the DX capability is
// set before the DX tables are initialised. The ops table is a member because its address is
// handed to the layer.
struct Harness {
   SpyRenderOps spy;
   QELRenderOps table{};
   Harness()
   {
      // The fuzzer has neither a real lock nor an action loop, so the lock query is answered with
      // true and posted actions are dropped.
      gQELRenderOpsSeams.glLockHeld = [] { return true; };
      gQELRenderOpsSeams.postActions = [](uint32_t) {};
      QELRenderOps_PowerOn();
      table = SpyRenderOps::Table();
      QELRenderOps_SetOps(&table);
      SVGA3d_InitTables(true);
      SVGA3dDevCaps_Set(&gReplayFifoCaps.hostCaps, SVGA3D_DEVCAP_DXCONTEXT, 1);
      SVGADX_InitTables();
   }
};

// Lets PickContextId reach the spy. It stays null while the Harness constructor runs, so nothing
// called from there may use it.
Harness *gHarness;

// The spy hands out increasing context ids; the layer keeps 512. Give the
// next load the lowest free one; FALSE (no load) when all are taken, as a
// renderer that runs out of contexts is not the device model's input.
bool PickContextId(void)
{
   for (int32_t id = 0; id < int32_t(QELRO_MAX_CONTEXTS); id++) {
      if (QELRenderOps_ContextKind(id) == 0) {
         // This only primes the spy; no id is reserved. The load has to follow before the next
         // call, or both calls pick the same id. With ids 0 and 1 in use the spy is told to hand
         // out 2.
         gHarness->spy.nextContextId = id;
         return true;
      }
   }
   return false;
}

QSVGASurfaceDef ReadDef(FuzzReader &r)
{
   // The shape byte spends one bit on each field that can go wild: format, flags, mip count, size,
   // array size, pitch, stride and minimum LOD. A shape of 0x05 gives a raw format and a raw mip
   // count and keeps the other fields near legal values, so a single bad field can be tried alone.
   QSVGASurfaceDef d{};
   const uint8_t shape = r.U8();
   d.format = shape & 1 ? r.U32() : r.U8() % 160;
   // The bounded form fills bits 8 to 31 from three bytes and leaves bits 0 to 7 and the whole
   // high word zero. The raw form can set any of the 64 bits.
   const uint64_t flags = shape & 2 ? (uint64_t(r.U32()) | uint64_t(r.U32()) << 32) : (uint64_t(r.U8()) << 8 | uint64_t(r.U8()) << 16 | uint64_t(r.U8()) << 24);
   d.flagsLow = uint32_t(flags);
   d.flagsHigh = uint32_t(flags >> 32);
   d.numMipLevels = shape & 4 ? r.U32() : r.U8() % 18;
   d.multisampleCount = r.U8() % 9;
   d.autogenFilter = r.U8() % 5;
   if (shape & 8) {
      d.size = {r.U32(), r.U32(), r.U32()};
   } else {
      // Adding one keeps the bounded size from being zero: width and height run from 1 to 256,
      // depth from 1 to 4. Zero extents come only from the raw form.
      d.size = {uint32_t(r.U8()) + 1, uint32_t(r.U8()) + 1, uint32_t(r.U8() % 4) + 1};
   }
   d.pitchMarker = -1;
   d.arraySize = shape & 16 ? r.U32() : r.U8() % 8;
   d.mobPitch = shape & 32 ? r.U32() : 0;
   d.multisamplePattern = r.U8();
   d.qualityLevel = r.U8();
   d.bufferByteStride = shape & 64 ? r.U32() : 0;
   // Steps of one sixteenth: a byte of 24 gives 1.5, and 255 gives 15.9375.
   d.minLOD = (shape & 128) ? float(r.U8()) / 16.0f : 0.0f;
   return d;
}

uint32_t Key(FuzzReader &r)
{
   // Packs two ids into one key, one in the high half and one in the low half: 3 and 5 give
   // 0x00030005. A byte of 0xFF takes a raw 32-bit key instead. ShaderInterface users split it the
   // same way, taking the context id from key >> 16.
   return r.U8() == 0xFF ? r.U32() : (Id(r) << 16) | Id(r);
}

// Raw description bytes for any view kind.
template <typename D> D ReadDesc(FuzzReader &r)
{
   // The structure starts uninitialised and the loop then writes every byte, padding included, so
   // no stale stack data reaches the checks. D must be a plain structure for which any byte
   // pattern may be stored.
   D d;
   uint8_t *b = reinterpret_cast<uint8_t *>(&d);
   for (size_t i = 0; i < sizeof d; i++) {
      b[i] = r.U8();
   }
   return d;
}

// One body serves the four view kinds; the caller passes the functions of its kind. Bits 2 and 3
// of what choose between define, load, unload and destroy, because ViewStep has already used bits
// 0 and 1 for the kind.
template <typename V, typename D>
void ViewOp(FuzzReader &r, uint8_t what, V *(*define)(uint32_t, uint32_t, const D *), V *(*lookup)(uint32_t),
            void (*load)(V *), void (*unload)(V *), void (*destroy)(V *))
{
   const uint32_t key = Key(r);
   switch ((what >> 2) % 4) {
   case 0: {
      const uint32_t sid = Id(r);
      const D d = ReadDesc<D>(r);
      if (V *v = define(key, sid, &d)) {
         // Only some new views are loaded at once. The others stay defined but unloaded, so that a
         // later load, unload or destroy meets them in that state.
         if (r.U8() & 1) {
            load(v);
         }
      }
      break;
   }
   case 1:
      if (V *v = lookup(key)) {
         load(v);
      }
      break;
   case 2:
      if (V *v = lookup(key)) {
         unload(v);
      }
      break;
   default:
      if (V *v = lookup(key)) {
         destroy(v);
      }
      break;
   }
}

// ViewOp wants a load function that returns nothing, so this adapter drops the result of the
// shader resource view's load.
void LoadSRView(SVGADXSRView *v) { (void)SVGA_LoadDXSRView(v); }

void ViewStep(FuzzReader &r)
{
   // One byte steers the step: bits 0 and 1 pick the kind, bits 2 and 3 the operation. For
   // example, 0x09 is kind 1, a depth-stencil view, and operation 2, an unload.
   const uint8_t what = r.U8();
   switch (what % 4) {
   case 0:
      ViewOp(r, what, SVGA_DefineDXRTView, SVGA_LookupDXRTView, SVGA_LoadDXRTView, SVGA_UnloadDXRTView,
             SVGA_DestroyDXRTView);
      break;
   case 1:
      ViewOp(r, what, SVGA_DefineDXDSView, SVGA_LookupDXDSView, SVGA_LoadDXDSView, SVGA_UnloadDXDSView,
             SVGA_DestroyDXDSView);
      break;
   case 2:
      // Bit 6 replaces the usual operation with a load and bind into a context slot. All operands
      // are read before the null test, so a missing view or context does not change how the
      // following input bytes are understood. Stages run from 1 to 6.
      if (what & 0x40) {
         SVGADXSRView *v = SVGA_LookupDXSRView(Key(r));
         SVGADXContext *c = SVGA_LookupDXContext(Id(r));
         const uint32_t stage = 1 + r.U8() % 6;
         const uint32_t slot = r.U8() % SVGADX_SRVIEWS;
         if (v != nullptr && c != nullptr) {
            SVGA_LoadAndBindDXSRView(v, c, stage, slot);
         }
         break;
      }
      ViewOp(r, what, SVGA_DefineDXSRView, SVGA_LookupDXSRView, LoadSRView, SVGA_UnloadDXSRView,
             SVGA_DestroyDXSRView);
      break;
   default:
      ViewOp(r, what, SVGA_DefineDXUAView, SVGA_LookupDXUAView, SVGA_LoadDXUAView, SVGA_UnloadDXUAView,
             SVGA_DestroyDXUAView);
      break;
   }
   // The bit is flipped after the operation, so the change is first seen by the next step. Views
   // defined under one setting can therefore be loaded under the other. The entry point clears the
   // word for each input.
   if (what & 0x80) {
      gReplayFifoCaps.useCaps.deviceWord2 ^= 1u << 10;
   }
}

void QueryStep(FuzzReader &r)
{
   const uint8_t what = r.U8();
   const uint32_t key = Key(r);
   // The lookup comes before the switch and may give null. Each operation on an existing query
   // tests for that; the define ignores the result and works from the key.
   SVGADXQuery *q = SVGA_LookupDXQuery(key);
   switch (what % 8) {
   case 0: {
      const uint32_t owner = Id(r);
      SVGADXQueryDef d = ReadDesc<SVGADXQueryDef>(r);
      // The status is kept between 0 and 4, the same range that operation 2 writes later. The type
      // is held to 0 to 15 unless bit 7 of what is set, which lets wild types through to the
      // define.
      d.status %= 5;
      if ((what & 0x80) == 0) {
         d.type %= 16;
      }
      // Bit 3 decides which of the two leading ids carries the owner; the other one gets
      // SVGADX_NO_ID.
      q = (what & 8) ? SVGA_DefineDXQuery(SVGADX_NO_ID, owner, key, &d)
                     : SVGA_DefineDXQuery(owner, SVGADX_NO_ID, key, &d);
      break;
   }
   case 1:
      // The id is picked just before the load, and the load is skipped when no context id is free.
      if (q != nullptr && PickContextId()) {
         SVGA_LoadDXQuery(q);
      }
      break;
   case 2:
      if (q != nullptr) {
         q->status = r.U8() % 5; // as the query commands and the role set it
      }
      break;
   case 3:
      if (q != nullptr) {
         SVGA_ReadDXQueryResult(q, what & 0x10);
      }
      break;
   case 4:
      if (q != nullptr) {
         SVGA_FinishDXQuery(q, what & 0x10);
      }
      break;
   case 5:
      if (q != nullptr) {
         SVGA_UnloadDXQuery(q);
      }
      break;
   case 6:
      if (q != nullptr) {
         SVGA_DestroyDXQuery(q, what & 0x10);
      }
      break;
   default:
      // A known key evicts that one query. An unknown key can unload all queries instead, when bit
      // 4 is set: 0x17 selects operation 7 and has that bit.
      if (q != nullptr) {
         SVGA_EvictDXQuery(q);
      } else if (what & 0x10) {
         SVGA_UnloadAllDXQuery();
      }
      break;
   }
}

// Binds raw ids into a DX context's guest and renderer fields, as the
// binding commands would, then prepares it for a draw or a dispatch.
void BindAndPrepareStep(FuzzReader &r)
{
   SVGADXContext *c = SVGA_LookupDXContext(Id(r));
   const uint8_t what = r.U8();
   // Bit 7 asks for a raw id, otherwise a packed key is used. The low four bits, which choose the
   // field, are independent of it, so each field can receive either form.
   const uint32_t id = (what & 0x80) ? r.U32() : Key(r);
   const uint32_t slot = r.U8();
   // The test waits until the operands are read, so the step uses up the same bytes whether or not
   // the context exists.
   if (c == nullptr) {
      return;
   }
   // Stage numbers start at 1 here, so index 0 of the stages array is not written. A slot of 7
   // gives stage 2.
   const uint32_t stage = 1 + slot % 6;
   // The ids are stored without a lookup, so the prepare below can meet ids that name no object.
   // The modulo on each index is what keeps the writes inside the arrays.
   switch (what % 16) {
   case 0: c->elementLayoutId = id; break;
   case 1: c->stages[stage].shaderId = id; break;
   case 2: c->stages[stage].samplerIds[slot % SVGADX_SAMPLERS] = id; break;
   case 3: c->stages[stage].shaderResourceViewIds[slot % SVGADX_SRVIEWS] = id; break;
   case 4: c->blendStateId = id; break;
   case 5: c->depthStencilStateId = id; break;
   case 6: c->rasterizerStateId = id; break;
   case 7: c->depthStencilViewId = id; break;
   case 8: c->renderTargetViewIds[slot % SVGADX_RENDER_TARGETS] = id; break;
   // The lowest bit of slot chooses the array and the remaining bits the entry: slot 7 writes
   // csUAViewIds at 3 modulo SVGADX_UAVIEWS.
   case 9: (slot & 1 ? c->csUAViewIds : c->uaViewIds)[slot / 2 % SVGADX_UAVIEWS] = id; break;
   case 10: c->streamOutId = id; break;
   case 11: c->predicationQueryId = id; break;
   case 12:
      if (slot & 1) {
         SVGADX_RemoveActiveQuery(c, id);
      } else {
         (void)SVGADX_AddActiveQuery(c, id);
      }
      break;
   case 13: c->state.topology = id; break;
   case 14:
      // The capability changes under a context that may already hold objects, and the bits given
      // by id are then marked invalid so that the prepare looks at them again. The setting lasts
      // until the next such operation or the next input.
      SVGA3dDevCaps_Set(&gReplayFifoCaps.hostCaps, SVGA3D_DEVCAP_SM5, slot & 1);
      SVGADX_ClearContextValidBits(c, id);
      break;
   default:
      // The end of the input expects this pointer to be null again, so it relies on the
      // destruction of contexts to drop it.
      gReplayFifoCurDXContext = c;
      break;
   }
   // A context without a renderer id may be loaded by the prepare, so an id is primed first. A
   // loaded context skips the search, and with no free id the prepare is left out.
   if (c->rendererId != -1 || PickContextId()) {
      const uint32_t masks[] = {SVGADX_PREPARE_DRAW, SVGADX_PREPARE_DISPATCH, id};
      (void)SVGA_PrepareDXContext(c, masks[slot % 3]);
   }
}

// A context written to an image, words of it replaced with guest values,
// read back and checked; the same for the shader-interface image.
void ImageStep(FuzzReader &r)
{
   SVGADXContext *c = SVGA_LookupDXContext(Id(r));
   const uint8_t what = r.U8();
   if (c == nullptr) {
      return;
   }
   if (what & 1) {
      // Static storage keeps the image off the stack; it is filled from the context again on each
      // use.
      static QELDXInterfaceImage iface;
      SVGADX_InterfacesToImage(c, &iface);
      for (uint32_t n = r.U8() % 8; n != 0; n--) {
         // The word index is usually a byte, and after 0xFF a raw 32-bit value, so that words past
         // the first 256 can be hit as well. The modulo keeps it inside the image.
         const uint32_t at = r.U8() == 0xFF ? r.U32() : r.U8();
         (&iface.stages[0][0])[at % (sizeof iface / 4)] = r.U8() == 0xFF ? r.U32() : r.U8();
      }
      SVGADX_InterfacesFromImage(c, &iface);
      return;
   }
   static QELDXContextImage img;
   SVGADX_ContextToImage(c, &img);
   uint32_t *words = reinterpret_cast<uint32_t *>(&img);
   for (uint32_t n = r.U8() % 16; n != 0; n--) {
      // Two bytes form the index: 1 in the high byte and 2 in the low byte give word 258, before
      // the modulo by the number of words.
      const uint32_t at = (uint32_t(r.U8()) << 8 | r.U8()) % (sizeof img / 4);
      // Replacement words are mostly small ids, so that they often name objects which exist, and
      // the restored context then refers to them.
      words[at] = r.U8() == 0xFF ? r.U32() : Id(r);
   }
   // The context keeps whatever was restored, so later steps work on it. The validation is
   // optional so that they also meet a state nobody has checked.
   SVGADX_ContextFromImage(c, &img);
   if (what & 2) {
      (void)SVGADX_ValidateContextState(c);
   }
}

void Step(FuzzReader &r)
{
   static const uint32_t kTokens[64] = {0xFFFE0300};
   switch (r.U8() % 22) {
   case 0: {
      const uint32_t sid = Id(r);
      QSVGASurfaceDef d = ReadDef(r);
      if (QSVGASurface *s = QSVGASurface_Define(sid, &d)) {
         QSVGASurface_Load(s);
      }
      break;
   }
   case 1:
      if (QSVGASurface *s = QSVGASurface_Lookup(Id(r))) {
         QSVGASurface_Load(s);
      }
      break;
   case 2:
      if (QSVGASurface *s = QSVGASurface_Lookup(Id(r))) {
         QSVGASurface_Unload(s);
      }
      break;
   case 3: {
      const uint32_t sid = Id(r);
      const bool unbind = r.U8() & 1;
      if (QSVGASurface *s = QSVGASurface_Lookup(sid)) {
         QSVGASurface_Invalidate(s);
         QSVGASurface_Destroy(s, unbind);
      }
      break;
   }
   case 4:
      if (SVGA3dContext *c = SVGA_DefineContext(Id(r))) {
         if (PickContextId()) {
            SVGA_LoadContext(c);
         }
      }
      break;
   case 5:
      if (SVGA3dContext *c = SVGA_LookupContext(Id(r))) {
         SVGA_DestroyContext(c);
      }
      break;
   case 6: {
      const uint32_t cid = Id(r);
      const uint32_t shid = Id(r);
      const uint32_t type = r.U8() % 4;
      // The token array is 256 bytes long and a byte is at most 255, so the length cannot run past
      // it. Lengths that are not a whole number of words, and zero, are wanted too.
      const uint32_t bytes = r.U8() % (sizeof kTokens + 1);
      if (SVGA3dShader *sh = SVGA_DefineShader(cid, shid, type, kTokens, bytes)) {
         SVGA_LoadShader(sh, SVGA_LookupContext(cid));
      }
      break;
   }
   case 7: {
      const uint32_t cid = Id(r);
      const uint32_t shid = Id(r);
      const uint32_t type = r.U8() % 4;
      if (SVGA3dShader *sh = SVGA_LookupShader(cid, type, shid)) {
         SVGA_DestroyShader(sh, r.U8() & 1);
      }
      break;
   }
   case 8: {
      QSVGASurface *s = QSVGASurface_Lookup(Id(r));
      // Slice and mip are not limited to what the surface has. The slice is usually 0 to 7, raw
      // after a byte of 0xFF, and the mip goes up to 19.
      const uint32_t slice = r.U8() == 0xFF ? r.U32() : r.U8() % 8;
      const uint32_t mip = r.U8() % 20;
      const uint32_t state = r.U8() % 4;
      if (s != nullptr) {
         SVGASDirtyCache_SetImageState(s, slice, mip, state);
      }
      break;
   }
   case 9: {
      QSVGASurface *s = QSVGASurface_Lookup(Id(r));
      // Braces fix the order of the four reads from left to right, so an input gives the same
      // rectangle with each compiler. The values are raw and may lie outside the surface or
      // overflow when added.
      SVGASDirtyRect rect{r.U32(), r.U32(), r.U32(), r.U32()};
      if (s != nullptr) {
         SVGASDirtyCache_DeferUpdate(s, rect);
      }
      break;
   }
   case 10: {
      QSVGASurface *s = QSVGASurface_Lookup(Id(r));
      const uint32_t state = r.U8() % 5;
      if (s != nullptr) {
         SVGASDirtyCache_SetFully(s, state);
         SVGASDirtyCache_ClearRenamed(s);
         (void)SVGASDirtyCache_IsFullyClean(s);
         (void)SVGASDirtyCache_GetImageState(s, r.U8(), r.U8());
      }
      break;
   }
   case 11:
      // The cleanup runs directly after the switch, so it meets entries that were made under the
      // previous mode.
      SVGASDirtyCache_SetMode(r.U8() % 3);
      SVGASDirtyCache_Cleanup();
      break;
   case 12:
      QSVGA_UnloadAll();
      break;
   case 13:
      if (r.U8() & 1) {
         QSVGASurface_InvalidateAll();
      } else if (QSVGASurface *s = QSVGASurface_Lookup(Id(r))) {
         QSVGASurface_Invalidate(s);
      }
      break;
   case 14: {
      SVGA3dContext *c = SVGA_LookupContext(Id(r));
      const uint32_t sid = Id(r);
      const uint32_t slot = r.U8();
      if (c == nullptr) {
         break;
      }
      // The slot does double duty: its low two bits choose the field, and the whole value modulo
      // the array size chooses the entry. Slot 9 writes textureSids at 9 modulo
      // SVGA3D_TEXTURE_STAGES. The surface id is stored unchecked.
      switch (slot % 4) {
      case 0:
         c->renderTargetSids[slot % SVGA3D_RT_SLOTS] = sid;
         // A render target is more than a stored id: the surface, if there is one, is told of the
         // binding as well.
         if (QSVGASurface *s = QSVGASurface_Lookup(sid)) {
            QSVGASurface_BindRenderTarget(s);
         }
         break;
      case 1: c->textureSids[slot % SVGA3D_TEXTURE_STAGES] = sid; break;
      case 2: c->streamSids[slot % SVGA3D_VERTEX_STREAMS] = sid; break;
      default:
         c->vertexShaderId = Id(r);
         c->pixelShaderId = Id(r);
         break;
      }
      break;
   }
   case 16: {
      const uint32_t cid = Id(r);
      switch (r.U8() % 3) {
      case 0:
         if (SVGADXContext *c = SVGA_DefineDXContext(cid)) {
            if (PickContextId()) {
               SVGA_LoadDXContext(c);
            }
            // The new context becomes current even when no id was free and it was not loaded, so
            // later steps also meet an unloaded current context.
            gReplayFifoCurDXContext = c;
         }
         break;
      case 1:
         if (SVGADXContext *c = SVGA_LookupDXContext(cid)) {
            SVGA_DestroyDXContext(c);
         }
         break;
      default:
         if (SVGADXContext *c = SVGA_LookupDXContext(cid)) {
            SVGA_UnloadDXContext(c);
         }
         break;
      }
      break;
   }
   case 17: {
      SVGADXContext *c = SVGA_LookupDXContext(Id(r));
      const uint32_t sid = Id(r);
      const uint32_t slot = r.U8();
      if (c == nullptr) {
         // A miss is not wasted: it clears valid bits in all DX contexts with a raw mask.
         SVGA_ClearAllDXContextValidBits(r.U32());
         break;
      }
      switch (slot % 4) {
      case 0: c->indexBufferSid = sid; break;
      case 1: c->vertexBufferSids[slot % SVGADX_VERTEX_BUFFERS] = sid; break;
      case 2: c->stages[1 + slot % 6].constantBufferSids[slot % SVGADX_CONSTANT_BUFFERS] = sid; break;
      default: c->streamOutTargetSids[slot % SVGADX_SOTARGETS] = sid; break;
      }
      break;
   }
   case 18: {
      const uint32_t key = r.U8() == 0xFF ? r.U32() : (Id(r) << 16) | Id(r);
      const uint8_t what = r.U8();
      static QELDXStreamOutputDesc so; // the largest description
      uint8_t *bytes = reinterpret_cast<uint8_t *>(&so);
      // The buffer is static, so it is cleared each time; otherwise bytes of an earlier
      // description would leak into this one and a crash could not be replayed from its input
      // alone. Only the first 64 bytes come from the guest.
      memset(bytes, 0, sizeof so);
      for (size_t i = 0; i < 64; i++) {
         bytes[i] = r.U8();
      }
      const bool destroy = (what & 0x80) != 0;
      switch (what % 8) {
// Makes one case for an object kind by pasting K into the function names. With destroy set it
// looks the key up and destroys the object; otherwise it defines one from the shared buffer, read
// as Desc, and loads it if the define succeeds.
#define FUZZ_KIND(n, K, Desc)                                                                       case n:                                                                                           if (destroy) {                                                                                    if (auto *o = SVGA_LookupDX##K(key)) {                                                            SVGA_DestroyDX##K(o);                                                                       }                                                                                           } else if (auto *o = SVGA_DefineDX##K(key, reinterpret_cast<const Desc *>(&so))) {               SVGA_LoadDX##K(o);                                                                          }                                                                                              break;
      FUZZ_KIND(0, ElementLayout, QELDXElementLayoutDesc)
      FUZZ_KIND(1, BlendState, QELDXBlendStateDesc)
      FUZZ_KIND(2, DepthStencil, QELDXDepthStencilStateDesc)
      FUZZ_KIND(3, RasterizerState, QELDXRasterizerStateDesc)
      FUZZ_KIND(4, Sampler, QELDXSamplerStateDesc)
      FUZZ_KIND(5, StreamOut, QELDXStreamOutputDesc)
#undef FUZZ_KIND
      default:
         // Kinds 6 and 7 both land here. The context id is the high half of the key. The code
         // starts at byte 4 and its length is at most 60, so it ends within the 64 bytes read
         // above.
         if (destroy) {
            if (SVGADXShader *sh = SVGA_LookupDXShader(key)) {
               SVGA_DestroyDXShader(sh);
            }
         } else if (SVGADXShader *sh = SVGA_DefineDXShader(key >> 16, key, bytes[0], bytes + 4, bytes[1] % 61)) {
            SVGA_LoadDXShader(sh);
         }
         break;
      }
      break;
   }
   case 15: ViewStep(r); break;
   case 19: QueryStep(r); break;
   case 20: BindAndPrepareStep(r); break;
   case 21: ImageStep(r); break;
   default:
      SVGACacheHT_Rehash(&gSVGA3d.surfaces, SVGA_SurfaceStartBucket);
      SVGACacheHT_Rehash(&gSVGA3d.shaders, SVGA_ShaderStartBucket);
      SVGACacheHT_Rehash(&gSVGA3d.contexts, SVGA_ContextStartBucket);
      (void)QSVGASurface_CheckTextureState(r.U8(), Id(r), r.U8() & 1, r.U8() & 1, r.U8() & 1);
      break;
   }
}

void DestroyEverything(void)
{
   QSVGASurface_DestroyAll();
   SVGA3d_ForEach<SVGA3dShader>(&gSVGA3d.shaders, [](SVGA3dShader *sh) { SVGA_DestroyShader(sh, true); });
   SVGA3d_ForEach<SVGA3dContext>(&gSVGA3d.contexts, SVGA_DestroyContext);
   SVGADX_ForEachContext(SVGA_DestroyDXContext);
   for (uint32_t id = SVGA_FIRST_DX_TABLE; id < SVGA_TABLE_COUNT; id++) {
      SVGAObjectCache *c = SVGADX_Cache(SVGATableId(id));
      // A DX table that was not initialised has no buckets to walk, so it is passed over.
      if (!c->initialised) {
         continue;
      }
      SVGACacheHTIter it;
      SVGACacheHT_IterFirst(&it, &c->table);
      while (it.left != 0) {
         void *o = SVGACacheHT_IterNext(&it, &c->table);
         if (o == nullptr) {
            break;
         }
         // The cache hands out untyped pointers, so the table id alone decides the cast. A new
         // kind of table needs its own case here, or the default leaves its objects alive.
         switch (SVGATableId(id)) {
         case SVGA_TABLE_DX_ELEMENTLAYOUT: SVGA_DestroyDXElementLayout(static_cast<SVGADXElementLayout *>(o)); break;
         case SVGA_TABLE_DX_BLENDSTATE: SVGA_DestroyDXBlendState(static_cast<SVGADXBlendState *>(o)); break;
         case SVGA_TABLE_DX_DEPTHSTENCIL: SVGA_DestroyDXDepthStencil(static_cast<SVGADXDepthStencil *>(o)); break;
         case SVGA_TABLE_DX_RASTERIZER: SVGA_DestroyDXRasterizerState(static_cast<SVGADXRasterizerState *>(o)); break;
         case SVGA_TABLE_DX_SAMPLER: SVGA_DestroyDXSampler(static_cast<SVGADXSampler *>(o)); break;
         case SVGA_TABLE_DX_SHADER: SVGA_DestroyDXShader(static_cast<SVGADXShader *>(o)); break;
         case SVGA_TABLE_DX_STREAMOUT: SVGA_DestroyDXStreamOut(static_cast<SVGADXStreamOut *>(o)); break;
         case SVGA_TABLE_DX_RTVIEW: SVGA_DestroyDXRTView(static_cast<SVGADXRTView *>(o)); break;
         case SVGA_TABLE_DX_DSVIEW: SVGA_DestroyDXDSView(static_cast<SVGADXDSView *>(o)); break;
         case SVGA_TABLE_DX_SRVIEW: SVGA_DestroyDXSRView(static_cast<SVGADXSRView *>(o)); break;
         case SVGA_TABLE_DX_UAVIEW: SVGA_DestroyDXUAView(static_cast<SVGADXUAView *>(o)); break;
         case SVGA_TABLE_DX_QUERY: SVGA_DestroyDXQuery(static_cast<SVGADXQuery *>(o), true); break;
         default: break;
         }
      }
      // The rehash waits until the walk is over, since moving entries would upset the iterator.
      SVGACacheHT_Rehash(&c->table, SVGADX_StartBucket);
   }
   SVGACacheHT_Rehash(&SVGADX_Cache(SVGA_TABLE_DX_CONTEXT)->table, SVGADX_StartBucket);
   SVGACacheHT_Rehash(&gSVGA3d.surfaces, SVGA_SurfaceStartBucket);
   SVGACacheHT_Rehash(&gSVGA3d.shaders, SVGA_ShaderStartBucket);
   SVGACacheHT_Rehash(&gSVGA3d.contexts, SVGA_ContextStartBucket);
   // Puts the mode back for the next input, and does so before the entry point compares the entry
   // count with the reserved number.
   SVGASDirtyCache_SetMode(SVGASDIRTY_MODE_NOTRACKING);
}

} // namespace

// Runs once for each input in one process, so whatever an input changes must be undone or reset.
// It resets the capabilities, runs steps until the bytes are used up, destroys everything, and
// then checks counters and byte totals.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static Harness *h = gHarness = new Harness;
   FuzzReader r{data, size};
   gReplayFifoCaps.useCaps.deviceWord2 = 0;
   SVGA3dDevCaps_Set(&gReplayFifoCaps.hostCaps, SVGA3D_DEVCAP_SM5, 0);
   while (r.n != 0) {
      Step(r);
   }
   DestroyEverything();
   // Nothing may outlive its objects.
   if (gSVGA3d.surfaces.count != 0 || gSVGA3d.shaders.count != 0 || gSVGA3d.contexts.count != 0 ||
       gSVGA3d.contextsLoaded != 0 || gSVGADX.loadedContexts != 0 || gSVGADX.shaderBytes != 0 || gReplayFifoCurDXContext != nullptr || gSVGA3d.shadersLoaded != 0 || gSVGA3d.shaderBytes != 0 ||
       gSVGA3d.surfaceBytesLoaded != 0 || SVGASDirtyCache_EntryCount() != SVGASDIRTY_RESERVED ||
       gQELRenderOpsState.surfaceTypeCounts[QEL3D_SURFACE_TYPE_REPLAY] != 0) {
      // Trapping makes the fuzzer report the input as a crash, so a leaked object or a wrong total
      // is found like a memory error.
      __builtin_trap();
   }
   // The spy's call list survives between inputs and would keep growing over a long run.
   h->spy.calls.clear();
   return 0;
}
