// Legacy contexts and shaders, the legacy tables and the unload-all pass
// (see qsvga3d.h).
#include "role/svga/qsvga3d.h"

#include <cstring>
#include <initializer_list>

#include "main/qelMemMgr.h"
#include "main/qelStats.h"
#include "platform/qelbase/panic.h"
#include "public/qelRenderOpsCall.h"
#include "public/qelRenderOpsState.h"
#include "role/svga/qsvgaDXHooks.h"
#include "role/svga/qsvgaRoleHooks.h"
#include "role/svga/qsvgaSurface.h"
#include "role/svga/replayFifoCaps.h"
#include "role/svga/svgaObjectCache.h"
#include "role/svga/svgaSDirtyCache.h"

// Keeps legacy contexts and shaders as table records and creates their renderer counterparts only
// on request. A record is defined first and loaded later; unloading drops the renderer object but
// leaves the record, so it can be loaded again, while destroying unloads first and then removes
// the record. A shader's key carries the id of the context that may bind it: loading or unloading
// a shader rewrites that context's binding slot, and loading a context fills its slots from the
// shader table. All of this works on gSVGA3d, which SVGA3d_InitTables has to set up first.
QELSTAT_DEFINE_ALWAYS_COUNTER(SVGA_ContextsDefined);
QELSTAT_DEFINE_ALWAYS_PIT(SVGA_ContextsLoaded);
QELSTAT_DEFINE_COUNTER(SVGA_ShaderBytesLoaded);
QELSTAT_DEFINE_COUNTER(SVGA_ShaderBytesUnloaded);
QELSTAT_DEFINE_COUNTER(SVGA_ClearValidBits_NoContext);
QELSTAT_DEFINE_COUNTER(SVGA_ClearValidBits_Overflow);
QELSTAT_DEFINE_COUNTER(SVGA_ClearCurContextValidBits);

SVGA3dState gSVGA3d;

namespace {

// Bits 16 to 27 of a shader key hold the context id, so key 0x00050003 gives context 5. Null means
// that context is not defined or the context table was not made.
SVGA3dContext *ContextOfKey(uint32_t key)
{
   return SVGA_LookupContext((key >> 16) & 0xFFF);
}

QEL3dShaderBinding &Slot(SVGA3dContext *c, uint32_t type)
{
   // Types start at 1 and slots at 0, so a type of 0 would wrap the index below.
   VERIFY(type == SVGA3D_SHADERTYPE_VS || type == SVGA3D_SHADERTYPE_PS);
   return c->state.shaders[type - 1];
}

void SetBinding(SVGA3dContext *c, uint32_t type, int32_t id, uint32_t bytes, const uint32_t *tokens)
{
   Slot(c, type) = QEL3dShaderBinding{id, bytes, tokens};
   c->dirty.flags |= QEL3D_DIRTY_SHADERS;
   // The mask tells which slot changed: bit 0 for a vertex shader, bit 1 for a pixel shader.
   c->dirty.shaderTypes |= uint8_t(1u << (type - 1));
}

// The context that binds this shader's key, if any.
SVGA3dContext *Binder(const SVGA3dShader *sh)
{
   // The context named by the key may bind a different id by now, so its own key is rebuilt and
   // compared.
   SVGA3dContext *c = ContextOfKey(sh->key);
   return c != nullptr && SVGA_ContextShaderKey(c, sh->type) == sh->key ? c : nullptr;
}

template <typename F> void ForEachContext(F fn)
{
   // Without 3D the table does not exist, and SVGA3d_ForEach requires it.
   if (gSVGA3d.contextsMade) {
      SVGA3d_ForEach<SVGA3dContext>(&gSVGA3d.contexts, fn);
   }
}

template <typename F> void ForEachShader(F fn)
{
   if (gSVGA3d.shadersMade) {
      SVGA3d_ForEach<SVGA3dShader>(&gSVGA3d.shaders, fn);
   }
}

} // namespace

void SVGA3d_InitTables(bool legacy3D)
{
   // The memset would lose tables that are still in place, so SVGA3d_ExitTables must run between
   // two inits.
   VERIFY(!gSVGA3d.surfacesMade && !gSVGA3d.shadersMade && !gSVGA3d.contextsMade);
   memset(static_cast<void *>(&gSVGA3d), 0, sizeof gSVGA3d);
   SVGATable_Init(&gSVGA3d.surfaces, SVGA_TABLE_SURFACE, sizeof(QSVGASurface));
   gSVGA3d.surfacesMade = 1;
   // When this is skipped the two flags stay 0: context and shader lookups return null, and
   // defines count a driver error.
   if (legacy3D) {
      SVGATable_Init(&gSVGA3d.shaders, SVGA_TABLE_SHADER, sizeof(SVGA3dShader));
      gSVGA3d.shadersMade = 1;
      SVGATable_Init(&gSVGA3d.contexts, SVGA_TABLE_CONTEXT, sizeof(SVGA3dContext));
      gSVGA3d.contextsMade = 1;
   }
   gSVGA3d.current = nullptr;
   gSVGA3d.allContexts = 0;
   SVGASDirtyCache_Init();
   SVGASDirtyCache_SetMode(SVGASDIRTY_MODE_NOTRACKING);
}

// Releases tables and memory but makes no render op for loaded contexts or shaders;
// QSVGA_UnloadAll is the pass that does.
void SVGA3d_ExitTables(void)
{
   // Whatever is still in the tables gives back the blocks it owns.
   if (gSVGA3d.surfacesMade) {
      SVGA3d_ForEach<QSVGASurface>(&gSVGA3d.surfaces, [](QSVGASurface *s) {
         // Untracking needs both the record and the dirty cache, and both are gone by the end of
         // this function.
         SVGASDirtyCache_Untrack(s);
         if (s->savedContents != nullptr) {
            QELMM_Free(QELMM_POOL_REPLAYFIFO, s->savedContents);
            s->savedContents = nullptr;
         }
      });
      SVGACacheHT_Destroy(&gSVGA3d.surfaces);
   }
   if (gSVGA3d.shadersMade) {
      SVGA3d_ForEach<SVGA3dShader>(&gSVGA3d.shaders, [](SVGA3dShader *sh) {
         if (sh->tokens != nullptr) {
            QELMM_FreeSized(QELMM_POOL_SVGASHADERTEXT, sh->tokens, sh->byteSize);
            sh->tokens = nullptr;
         }
      });
      SVGACacheHT_Destroy(&gSVGA3d.shaders);
   }
   if (gSVGA3d.contextsMade) {
      SVGACacheHT_Destroy(&gSVGA3d.contexts);
   }
   SVGASDirtyCache_Exit();
   // Zeroed flags make later lookups return null and let SVGA3d_InitTables pass its check again.
   memset(static_cast<void *>(&gSVGA3d), 0, sizeof gSVGA3d);
}

// ---- contexts ----

SVGA3dContext *SVGA_LookupContext(uint32_t cid)
{
   if (!gSVGA3d.contextsMade) {
      return nullptr;
   }
   return static_cast<SVGA3dContext *>(
      SVGACacheHT_Get(&gSVGA3d.contexts, cid, SVGA_ContextStartBucket(cid)));
}

// Creates the record only; SVGA_LoadContext makes the renderer context later. Defining a cid that
// is in use replaces the old context. Null means no table, a refused id or a full table.
SVGA3dContext *SVGA_DefineContext(uint32_t cid)
{
   if (!gSVGA3d.contextsMade) {
      QSVGA_CountDriverError();
      return nullptr;
   }
   if (!QSVGA_DefineIdAllowed(cid)) {
      return nullptr;
   }
   SVGA3dContext *old = SVGA_LookupContext(cid);
   if (old != nullptr) {
      // Destroying the old record frees its place, so only a new cid needs the full-table test.
      SVGA_DestroyContext(old);
   } else if (SVGACacheHT_IsFull(&gSVGA3d.contexts)) {
      QSVGA_CountDriverError();
      return nullptr;
   }
   SVGA3dContext *c = static_cast<SVGA3dContext *>(
      SVGACacheHT_Alloc(&gSVGA3d.contexts, cid, SVGA_ContextStartBucket(cid)));
   memset(static_cast<void *>(c), 0, sizeof *c);
   c->cid = cid;
   c->rendererId = -1;
   QEL3dContext_MarkAllDirty(&c->dirty);
   QEL3dContext_Init(&c->state);
   // After the memset these fields would read as bound to id 0, so each one gets the explicit
   // unbound value.
   for (uint32_t &sid : c->renderTargetSids) {
      sid = SVGA3D_NO_ID;
   }
   for (uint32_t &sid : c->textureSids) {
      sid = SVGA3D_NO_ID;
   }
   for (uint32_t &sid : c->streamSids) {
      sid = SVGA3D_NO_ID;
   }
   c->unusedMinusOne = SVGA3D_NO_ID;
   c->vertexShaderId = SVGA3D_NO_ID;
   c->pixelShaderId = SVGA3D_NO_ID;
   c->queryRendererId = -1;
   if (SVGA_ContextTrigger(gSVGA3d.contexts.usedBuckets, gSVGA3d.contexts.bucketCount, 0)) {
      QSVGA_RequestCacheCheck();
   }
   QELSTAT_ALWAYS_INC(SVGA_ContextsDefined);
   return c;
}

void SVGA_LoadContext(SVGA3dContext *c)
{
   if (c->rendererId != -1) {
      return;
   }
   const int32_t id = QELRenderOps_DefineContext(false);
   VERIFY(id != -1);
   c->rendererId = id;
   gSVGA3d.contextsLoaded++;
   QELSTAT_ALWAYS_SET(SVGA_ContextsLoaded, gSVGA3d.contextsLoaded);
   for (uint32_t type : {SVGA3D_SHADERTYPE_VS, SVGA3D_SHADERTYPE_PS}) {
      // A bound shader may be defined but not loaded. Its rendererId is then -1, and
      // SVGA_LoadShader fills in the slot later.
      const uint32_t key = SVGA_ContextShaderKey(c, type);
      if (key == SVGA3D_NO_ID || !gSVGA3d.shadersMade) {
         continue;
      }
      const SVGA3dShader *sh = static_cast<const SVGA3dShader *>(
         SVGACacheHT_Get(&gSVGA3d.shaders, key, SVGA_ShaderStartBucket(key)));
      if (sh != nullptr) {
         SetBinding(c, type, sh->rendererId, sh->byteSize, sh->tokens);
      }
   }
   // The new renderer context has received none of this state, so everything counts as dirty and
   // nothing as valid.
   QEL3dContext_MarkAllDirty(&c->dirty);
   c->validBits = 0;
   c->validBits2 = 0;
}

void SVGA_UnloadContext(SVGA3dContext *c)
{
   if (c->rendererId == -1) {
      return;
   }
   // The query has to be finished while its renderer context still exists. Only the first result
   // word is kept.
   if (c->queryActive && c->queryRendererId != -1) {
      uint32_t result[SVGA3D_QUERY_RESULT_BYTES / 4] = {};
      QELRenderOpsCall_EndQuery(c->queryRendererId);
      QELRenderOpsCall_GetQueryResult(c->queryRendererId, result);
      QELRenderOpsCall_DestroyQuery(c->queryRendererId);
      c->queryRendererId = -1;
      c->lastQueryResult = result[0];
   }
   // This must come before rendererId is cleared, because SVGA_UnloadShader verifies that the
   // loading context is still loaded.
   ForEachShader([&](SVGA3dShader *sh) {
      if (sh->loadedCid == int32_t(c->cid)) {
         SVGA_UnloadShader(sh);
      }
   });
   QELRenderOps_DestroyContext(c->rendererId);
   c->rendererId = -1;
   VERIFY(gSVGA3d.contextsLoaded != 0);
   gSVGA3d.contextsLoaded--;
   QELSTAT_ALWAYS_SET(SVGA_ContextsLoaded, gSVGA3d.contextsLoaded);
}

// Shaders loaded for this context are unloaded, but their records stay in the shader table.
void SVGA_DestroyContext(SVGA3dContext *c)
{
   SVGA_UnloadContext(c);
   for (uint32_t &sid : c->renderTargetSids) {
      QSVGASurface *s = sid == SVGA3D_NO_ID ? nullptr : QSVGASurface_Lookup(sid);
      if (s != nullptr) {
         // The slot is emptied before the call, so the unbind already sees this context without
         // the surface.
         sid = SVGA3D_NO_ID;
         QSVGASurface_UnbindRenderTarget(s);
      }
   }
   QEL3dContext_Reset(&c->state);
   // Otherwise SVGA_ClearCurContextValidBits would write through a pointer to a removed record.
   if (gSVGA3d.current == c) {
      gSVGA3d.current = nullptr;
   }
   const uint32_t cid = c->cid;
   SVGACacheHT_Remove(&gSVGA3d.contexts, cid, SVGA_ContextStartBucket(cid));
}

void SVGA_UnloadAllContexts(void)
{
   ForEachContext(SVGA_UnloadContext);
}

void SVGA_ClearCurContextValidBits(uint32_t mask)
{
   auto clear = [mask](SVGA3dContext *c) {
      // With validBits 0xE and mask 0x6, 0x8 remains; the same mask also zeroes rtValidMask and
      // validBits2, which belong to bits 0x4 and 0x2.
      c->validBits &= ~mask;
      if ((mask & SVGA3D_VALID_RENDERTARGETS) != 0) {
         c->rtValidMask = 0;
      }
      if ((mask & SVGA3D_VALID_2) != 0) {
         c->validBits2 = 0;
      }
   };
   if (!gSVGA3d.contextsMade) {
      QELSTAT_INC(SVGA_ClearValidBits_NoContext);
      return;
   }
   // This flag takes precedence over the current context: all contexts are cleared and
   // validityError is not looked at.
   if (gSVGA3d.allContexts) {
      QELSTAT_INC(SVGA_ClearValidBits_Overflow);
      ForEachContext(clear);
      return;
   }
   if (gSVGA3d.current != nullptr) {
      QELSTAT_INC(SVGA_ClearCurContextValidBits);
      if (gSVGA3d.current->validityError) {
         QSVGA_CountDriverError();
      }
      clear(gSVGA3d.current);
   }
}

// ---- shaders ----

uint32_t SVGA_ContextShaderKey(const SVGA3dContext *c, uint32_t type)
{
   const uint32_t s = type == SVGA3D_SHADERTYPE_VS ? c->vertexShaderId : c->pixelShaderId;
   // An id that does not fit its key field counts as unbound, so a cut-off key cannot match
   // another shader.
   if (s == SVGA3D_NO_ID || !SVGA_ShaderKeyAdmitted(type, c->cid, s)) {
      return SVGA3D_NO_ID;
   }
   return SVGA_ShaderKey(type, c->cid, s);
}

SVGA3dShader *SVGA_LookupShader(uint32_t cid, uint32_t type, uint32_t shaderId)
{
   if (!gSVGA3d.shadersMade || !SVGA_ShaderKeyAdmitted(type, cid, shaderId)) {
      return nullptr;
   }
   const uint32_t key = SVGA_ShaderKey(type, cid, shaderId);
   return static_cast<SVGA3dShader *>(
      SVGACacheHT_Get(&gSVGA3d.shaders, key, SVGA_ShaderStartBucket(key)));
}

SVGA3dShader *SVGA_DefineShader(uint32_t cid, uint32_t shaderId, uint32_t type,
                                const void *byteCode, uint32_t byteSize)
{
   if (!gSVGA3d.shadersMade) {
      QSVGA_CountDriverError();
      return nullptr;
   }
   if (!QSVGA_DefineIdAllowed(cid) || !QSVGA_DefineIdAllowed(shaderId)) {
      return nullptr;
   }
   if (!SVGA_ShaderKeyAdmitted(type, cid, shaderId)) {
      QSVGA_CountDriverError();
      return nullptr;
   }
   const uint32_t key = SVGA_ShaderKey(type, cid, shaderId);
   SVGA3dShader *old = SVGA_LookupShader(cid, type, shaderId);
   if (old != nullptr) {
      // Passing false keeps the context's shader id, so the new record, having the same key, takes
      // over the binding once it is loaded.
      SVGA_DestroyShader(old, false);
   } else if (SVGACacheHT_IsFull(&gSVGA3d.shaders)) {
      QSVGA_CountDriverError();
      return nullptr;
   }
   // A size of 10 stores 8 bytes. The rounded size goes into the record and the totals, so
   // SVGA_DestroyShader subtracts exactly what was added here.
   const uint32_t bytes = byteSize & ~3u;
   uint32_t *tokens = nullptr;
   if (bytes != 0) {
      tokens = static_cast<uint32_t *>(QELMM_SafeMalloc(QELMM_POOL_SVGASHADERTEXT, bytes));
      memcpy(tokens, byteCode, bytes);
   }
   gSVGA3d.shadersPerType[type]++;
   gSVGA3d.shaderBytes += bytes;
   SVGA3dShader *sh = static_cast<SVGA3dShader *>(
      SVGACacheHT_Alloc(&gSVGA3d.shaders, key, SVGA_ShaderStartBucket(key)));
   *sh = SVGA3dShader{key, shaderId, -1, type, -1, bytes, tokens};
   if (SVGA_ShaderTrigger(gSVGA3d.shaders.usedBuckets, gSVGA3d.shaders.bucketCount,
                          gSVGA3d.shaderBytes)) {
      QSVGA_RequestCacheCheck();
   }
   return sh;
}

void SVGA_LoadShader(SVGA3dShader *sh, SVGA3dContext *c)
{
   // Without a renderer context there is nothing to load the shader for.
   if (c == nullptr || c->rendererId == -1) {
      return;
   }
   // A record tracks one renderer shader at a time, so loading it for another context first
   // unloads it from the previous one.
   if (sh->loadedCid != -1) {
      SVGA_UnloadShader(sh);
   }
   VERIFY(sh->shaderId != SVGA3D_NO_ID);
   QELRenderOpsCall_DefineShader(c->rendererId, sh->shaderId, sh->type - 1, sh->byteSize,
                                 sh->tokens);
   sh->rendererId = int32_t(sh->shaderId);
   sh->loadedCid = int32_t(c->cid);
   // The renderer shader lives in this context's renderer context: only this
   // context, when it binds the key, gets it.
   if (Binder(sh) == c) {
      SetBinding(c, sh->type, sh->rendererId, sh->byteSize, sh->tokens);
   }
   c->loadedShaderCount++;
   gSVGA3d.shadersLoaded++;
   QELSTAT_ADD(SVGA_ShaderBytesLoaded, sh->byteSize);
}

void SVGA_UnloadShader(SVGA3dShader *sh)
{
   if (sh->loadedCid == -1) {
      return;
   }
   // The binder's slot is emptied before the renderer shader and its id go away.
   if (SVGA3dContext *binder = Binder(sh)) {
      SetBinding(binder, sh->type, -1, 0, nullptr);
   }
   // The loading context can differ from the binder, since SVGA_LoadShader accepts any loaded
   // context. The destroy must go to the one that holds the renderer shader.
   SVGA3dContext *loading = SVGA_LookupContext(uint32_t(sh->loadedCid));
   VERIFY(loading != nullptr && loading->rendererId != -1);
   QELRenderOpsCall_DestroyShader(loading->rendererId, uint32_t(sh->rendererId), sh->type - 1);
   sh->rendererId = -1;
   sh->loadedCid = -1;
   VERIFY(loading->loadedShaderCount != 0 && gSVGA3d.shadersLoaded != 0);
   loading->loadedShaderCount--;
   gSVGA3d.shadersLoaded--;
   QELSTAT_ADD(SVGA_ShaderBytesUnloaded, sh->byteSize);
   ForEachContext([](SVGA3dContext *c) { c->validBits &= ~SVGA3D_VALID_SHADERS; });
}

void SVGA_DestroyShader(SVGA3dShader *sh, bool unbind)
{
   // Unloading comes first because it still needs the renderer id and the key.
   SVGA_UnloadShader(sh);
   if (unbind) {
      // The binder is looked up before its id is cleared, as the match depends on that id.
      if (SVGA3dContext *binder = Binder(sh)) {
         if (sh->type == SVGA3D_SHADERTYPE_VS) {
            binder->vertexShaderId = SVGA3D_NO_ID;
         } else {
            binder->pixelShaderId = SVGA3D_NO_ID;
         }
         SetBinding(binder, sh->type, -1, 0, nullptr);
      }
   }
   gSVGA3d.shadersPerType[sh->type]--;
   gSVGA3d.shaderBytes -= sh->byteSize;
   if (sh->tokens != nullptr) {
      QELMM_FreeSized(QELMM_POOL_SVGASHADERTEXT, sh->tokens, sh->byteSize);
   }
   // The key is copied out because the record does not outlive the removal.
   const uint32_t key = sh->key;
   SVGACacheHT_Remove(&gSVGA3d.shaders, key, SVGA_ShaderStartBucket(key));
}

void SVGA_UnloadAllShaders(void)
{
   ForEachShader(SVGA_UnloadShader);
}

// ---- every object ----

void QSVGA_UnloadAll(void)
{
   // Fences are synced before any object goes. Shaders then go before contexts, so the shader scan
   // in each context unload finds nothing left to do.
   QELRole_SyncAllFences();
   QSVGASurface_UnloadAll();
   SVGA_UnloadAllShaders();
   SVGA_UnloadAllContexts();
   SVGADX_UnloadAll();
}
