// DX state commands on the current context, draws and dispatches.
#include <algorithm>
#include <cmath>

#include "lib/svga/svga3dDevCapIndex.h"
#include "lib/svga/svga3dDevCaps.h"
#include "platform/qelbase/log.h"
#include "role/replay/qelReplayDebug.h"
#include "role/replay/replayFence.h"
#include "role/svga/cmd/replayCmdInt.h"
#include "role/svga/qsvgaDXObjects.h"
#include "role/svga/qsvgaDXPrepare.h"

// Turns DX commands of the stream into renderer calls in two stages. Setters check the body,
// resolve guest ids to renderer ids and store both in the current context, recording in dirty what
// to send and clearing bits of validBits. Draws and dispatches then run SVGA_PrepareDXContext and
// hand the context's state and dirty record to a render op. Setters resolve their ids before they
// store anything, so a refused setter leaves the bindings as they were. A renderer id of -1 means
// no renderer object, either because nothing is bound or because the guest object has none yet.
QELSTAT_DEFINE_COUNTER(SVGA_DXSetSingleConstantBufferRedundant);
QELSTAT_DEFINE_COUNTER(SVGA_DXConstantBufferCapExceededError);
QELSTAT_DEFINE_COUNTER(SVGA_DXSetConstantBufferOffsetRedundant);
QELSTAT_DEFINE_COUNTER(SVGA_DXSetShaderResourceSlotRedundant);
QELSTAT_DEFINE_COUNTER(SVGA_DXSetShaderResourceSlotInvalid);
QELSTAT_DEFINE_COUNTER(SVGA_DXSetShaderResourceSlotInvalidRedundant);
QELSTAT_DEFINE_COUNTER(SVGA_DXSetShaderRedundant);
QELSTAT_DEFINE_COUNTER(SVGA_DXSetSamplerRedundant);
QELSTAT_DEFINE_COUNTER(SVGA_DXSetInputLayoutRedundant);
QELSTAT_DEFINE_COUNTER(SVGA_DXSetVertexBufferSlotRedundant);
QELSTAT_DEFINE_COUNTER(SVGA_DXSetVertexBufferSlotInvalid);
QELSTAT_DEFINE_COUNTER(SVGA_DXSetVertexBufferSlotInvalidRedundant);
QELSTAT_DEFINE_COUNTER(SVGA_DXSetVertexBufferSlots);
QELSTAT_DEFINE_COUNTER(SVGA_DXSetIndexBufferRedundant);
QELSTAT_DEFINE_COUNTER(SVGA_DXSetIndexBuffer);
QELSTAT_DEFINE_COUNTER(SVGA_DXSetRenderTargetRedundant);
QELSTAT_DEFINE_COUNTER(SVGA_DXSetBlendStateRedundant);
QELSTAT_DEFINE_COUNTER(SVGA_DXSetDepthStencilRedundant);

namespace replaycmd {
namespace {

// Mask for SVGA_PrepareDXContext on the draw path; the dispatch path passes the one below.
constexpr uint32_t kDrawMask = 0x3FFFF;
constexpr uint32_t kDispatchMask = 0x6A411;
// Types count from 1. c->stages and the constantBufferStages and shaderCheckStages masks use the
// type itself, while c->state.stages and the dirty stage masks use type - 1. Type 2 is therefore
// c->stages[2] but c->state.stages[1].
constexpr uint32_t kNumTypes = QEL3D_DX_NUM_STAGES;

// Zero has to be refused as well as large values: type - 1 on an unsigned 0 would wrap and index
// far outside state.stages.
bool TypeOk(uint32_t type) { return type >= 1 && type <= kNumTypes; }

bool LookupView(SVGATableId kind, uint32_t key, int32_t *id) { return ViewRendererId(kind, key, id); }

// Flags one slot for another look at its constant buffer. Type 2, slot 3 sets bit 2 (0x4) in
// constantBufferStages and bit 3 (0x8) in constantBufferSlots[2]. The valid bit covers the
// constants of the whole context, so it goes too.
void ClearConstantsPrepared(SVGADXContext *c, uint32_t type, uint32_t slot)
{
   c->constantBufferStages |= 1u << type;
   c->constantBufferSlots[type] |= 1u << slot;
   c->validBits &= ~SVGADX_VALID_CONSTANTS;
}

uint32_t SurfaceSizeFrom(const QSVGASurface *s, uint32_t offset)
{
   // The compare comes first because the subtraction is unsigned and would wrap. With 1000 bytes,
   // offset 200 leaves 800, while offset 1000 or more leaves 0.
   return offset < s->surfaceBytes ? s->surfaceBytes - offset : 0;
}

// ---- constant buffers ----

uint32_t SetSingleConstantBuffer(const uint8_t *body, uint32_t)
{
   // Binds or unbinds one constant buffer slot, keeping the guest sid and the renderer binding in
   // step.
   auto b = Read<ReplayDXSetSingleConstantBuffer>(body);
   SVGADXContext *c = CurrentDX();
   // Both indexes are checked before the references below are formed from them.
   if (c == nullptr || !TypeOk(b.type) || b.slot >= SVGADX_CONSTANT_BUFFERS) {
      return RefuseDriver();
   }
   // cb is what the renderer will see, guest is the sid the stream asked for. They are kept apart
   // because a surface may have a sid while its renderer handle is still -1.
   QEL3dDXConstantBuffer &cb = c->state.stages[b.type - 1].constantBuffers[b.slot];
   uint32_t &guest = c->stages[b.type].constantBufferSids[b.slot];
   if (b.sid == kNoId) {
      // Unbinding is skipped only if the sid, the handle and the offset are all in the unbound
      // form already. A leftover offset alone is enough to run the reset.
      if (guest != kNoId || cb.sid != -1 || cb.offsetInBytes != 0) {
         guest = kNoId;
         SVGADX_SetConstantBuffer(c, b.type, b.slot, -1, 0, 0);
         ClearConstantsPrepared(c, b.type, b.slot);
      } else {
         QELSTAT_INC(SVGA_DXSetSingleConstantBufferRedundant);
      }
      return REPLAY_STATUS_HANDLED;
   }
   QSVGASurface *s = QSVGASurface_Lookup(b.sid);
   if (s == nullptr) {
      return RefuseDriver();
   }
   // The device cap is only counted against; the binding still goes ahead. The array bound was
   // enforced by the check at the top.
   if (b.slot >= SVGA3dDevCaps_Get(&gReplayFifoCaps.caps, SVGA3D_DEVCAP_DX_MAX_CONSTANT_BUFFERS)) {
      QELSTAT_INC(SVGA_DXConstantBufferCapExceededError);
   }
   // A repeat is counted, not dropped: the binding is set again below. Handle, offset and size
   // take part, so the same sid with another offset is no repeat.
   if (guest == b.sid && cb.sid == s->rendererHandle && cb.offsetInBytes == b.offsetInBytes &&
       cb.sizeInBytes == b.sizeInBytes) {
      QELSTAT_INC(SVGA_DXSetSingleConstantBufferRedundant);
   }
   guest = b.sid;
   SVGADX_SetConstantBuffer(c, b.type, b.slot, s->rendererHandle, b.offsetInBytes, b.sizeInBytes);
   // A surface without a renderer handle was just bound as -1, so the slot is flagged. A surface
   // that has one needs no flag.
   if (s->rendererHandle == -1) {
      ClearConstantsPrepared(c, b.type, b.slot);
   }
   return REPLAY_STATUS_HANDLED;
}

uint32_t SetConstantBufferOffset(uint32_t type, const uint8_t *body)
{
   // Moves the offset of a slot without touching its buffer. The type comes from the template
   // argument, not from the body, which is why only the slot is checked here.
   auto b = Read<ReplayDXSetConstantBufferOffset>(body);
   SVGADXContext *c = CurrentDX();
   if (c == nullptr || b.slot >= SVGADX_CONSTANT_BUFFERS) {
      return RefuseDriver();
   }
   // An unbound slot is held at offset 0 whatever the body says. This keeps the form
   // SetSingleConstantBuffer tests for when it decides whether an unbind is redundant.
   uint32_t offset = c->stages[type].constantBufferSids[b.slot] == kNoId ? 0 : b.offsetInBytes;
   if (c->state.stages[type - 1].constantBuffers[b.slot].offsetInBytes == offset) {
      QELSTAT_INC(SVGA_DXSetConstantBufferOffsetRedundant);
   }
   SVGADX_SetConstantBufferOffset(c, type, b.slot, offset);
   return REPLAY_STATUS_HANDLED;
}

template <uint32_t Type> uint32_t SetConstantBufferOffsetOf(const uint8_t *body, uint32_t)
{
   // A handler receives only a body and a length, so each stage needs its own function; the
   // template argument carries the stage type into the shared code.
   return SetConstantBufferOffset(Type, body);
}

// ---- shader resources, shaders, interfaces, samplers ----

uint32_t SetShaderResources(const uint8_t *body, uint32_t length)
{
   // Binds a run of shader resource views. The body is an 8-byte head followed by one 4-byte id
   // per slot, so a length of 20 gives (20 - 8) / 4 = 3 views.
   auto b = Read<ReplayDXSetSlots>(body);
   SVGADXContext *c = CurrentDX();
   uint32_t count;
   // The order matters: CountFits fills count, which RangeFits then reads. CountFits also keeps
   // count within the handles array, and RangeFits keeps start + count within the slots.
   if (c == nullptr || !TypeOk(b.type) || !CountFits(length, 8, 4, SVGADX_SRVIEWS, &count) ||
       !RangeFits(b.start, count, SVGADX_SRVIEWS)) {
      return RefuseDriver();
   }
   int32_t handles[SVGADX_SRVIEWS];
   // First pass: every id is resolved before a slot is written, so an unknown id at the end of the
   // list can't leave half of the run bound.
   for (uint32_t i = 0; i < count; i++) {
      uint32_t id = Word(body, 8 + 4 * i);
      handles[i] = -1;
      if (id != kNoId && !LookupView(SVGA_TABLE_DX_SRVIEW, id, &handles[i])) {
         return RefuseDriver();
      }
   }
   SVGADXStageBindings &g = c->stages[b.type];
   const QEL3dDXStage &st = c->state.stages[b.type - 1];
   // Second pass: nothing can be refused from here on. The slots are compared before they are
   // overwritten, only for the counters.
   for (uint32_t i = 0; i < count; i++) {
      uint32_t slot = b.start + i;
      uint32_t id = Word(body, 8 + 4 * i);
      // Both the guest id and the renderer handle must match. An id that now resolves to another
      // handle counts as a change.
      bool same = g.shaderResourceViewIds[slot] == id && st.shaderResourceViews[slot] == handles[i];
      if (id == kNoId) {
         QELSTAT_INC(SVGA_DXSetShaderResourceSlotInvalid);
         if (same) {
            QELSTAT_INC(SVGA_DXSetShaderResourceSlotInvalidRedundant);
         }
      } else if (same) {
         QELSTAT_INC(SVGA_DXSetShaderResourceSlotRedundant);
      }
      g.shaderResourceViewIds[slot] = id;
      SVGADX_SetShaderResourceHandle(c, b.type, slot, handles[i]);
   }
   // Cleared even if every slot was a repeat.
   c->validBits &= ~SVGADX_VALID_SRVIEWS;
   return REPLAY_STATUS_HANDLED;
}

uint32_t SetShader(const uint8_t *body, uint32_t)
{
   // Binds or unbinds the shader of one stage and resets the interfaces of that stage.
   auto b = Read<ReplayDXSetShader>(body);
   SVGADXContext *c = CurrentDX();
   if (c == nullptr || !TypeOk(b.type)) {
      return RefuseDriver();
   }
   // These defaults are the unbound form, stored as they stand when the command names no shader.
   int32_t id = -1;
   uint32_t flags = 0;
   const void *data = nullptr;
   if (b.shaderId != kNoId) {
      SVGADXShader *sh = SVGA_LookupDXShader(b.shaderId);
      // A shader of another stage has no entry point for this one.
      if (sh == nullptr || sh->type != b.type) {
         return RefuseDriver();
      }
      id = sh->rendererId;
      flags = sh->byteSize;
      // The state keeps this pointer, not a copy of the code, so the bytes must stay in place as
      // long as the shader is bound.
      data = sh->byteCode;
   }
   QEL3dDXStage &st = c->state.stages[b.type - 1];
   c->stages[b.type].shaderId = b.shaderId;
   // Here a repeat does avoid the dirty mark, unlike in most setters of this group. Size and code
   // pointer are compared too, so a shader with the same renderer id but other code is sent again.
   if (st.shaderId != id || st.shaderFlags != flags || st.shaderData != data) {
      st.shaderId = id;
      st.shaderFlags = flags;
      st.shaderData = data;
      c->dirty.flags |= QEL3D_DXDIRTY_SHADERS;
      // Dirty masks count stages from 0: type 3 sets bit 2 (0x4).
      c->dirty.shaderStages |= uint8_t(1u << (b.type - 1));
   } else {
      QELSTAT_INC(SVGA_DXSetShaderRedundant);
   }
   // Runs for a repeated shader too. Interfaces set before this command are lost, so
   // SetShaderIface has to follow SetShader in the stream.
   if (st.interfaceCount != 0) {
      st.interfaceCount = 0;
      c->dirty.flags |= QEL3D_DXDIRTY_INTERFACES;
      c->dirty.interfaceStages |= uint8_t(1u << (b.type - 1));
   }
   // The shader exists but has no renderer id yet. The last type has a valid bit of its own, the
   // others share one. shaderCheckStages uses the type as its bit, so type 3 sets 0x8 here but 0x4
   // in the dirty mask above.
   if (b.shaderId != kNoId && id == -1) {
      c->validBits &= ~(b.type == kNumTypes ? SVGADX_VALID_CSSHADER : SVGADX_VALID_SHADERS);
      c->shaderCheckStages |= 1u << b.type;
   }
   return REPLAY_STATUS_HANDLED;
}

uint32_t SetShaderIface(const uint8_t *body, uint32_t)
{
   // Sets one interface entry and the total for the stage. Three interfaces take three commands,
   // with index 0, 1 and 2 and a count of 3.
   auto b = Read<ReplayDXSetShaderIface>(body);
   SVGADXContext *c = CurrentDX();
   if (c == nullptr || !TypeOk(b.type) || b.index >= QEL3D_DX_MAX_INTERFACES || b.count > QEL3D_DX_MAX_INTERFACES) {
      return RefuseDriver();
   }
   QEL3dDXStage &st = c->state.stages[b.type - 1];
   // Clearing an empty list changes nothing, so no dirty mark is made.
   if (b.count == 0 && st.interfaceCount == 0) {
      return REPLAY_STATUS_HANDLED;
   }
   // With a count of 0 the entry in the body is ignored and the old entries stay in the arrays,
   // out of use through the count.
   if (b.count != 0) {
      st.interfaceTypes[b.index] = b.interfaceType;
      st.interfaceData[b.index] = b.data;
   }
   st.interfaceCount = b.count;
   c->dirty.flags |= QEL3D_DXDIRTY_INTERFACES;
   c->dirty.interfaceStages |= uint8_t(1u << (b.type - 1));
   return REPLAY_STATUS_HANDLED;
}

uint32_t SetSamplers(const uint8_t *body, uint32_t length)
{
   // Binds a run of samplers, with the same body layout and the same two passes as
   // SetShaderResources.
   auto b = Read<ReplayDXSetSlots>(body);
   SVGADXContext *c = CurrentDX();
   uint32_t count;
   if (c == nullptr || !TypeOk(b.type) || !CountFits(length, 8, 4, SVGADX_SAMPLERS, &count) ||
       !RangeFits(b.start, count, SVGADX_SAMPLERS)) {
      return RefuseDriver();
   }
   int32_t handles[SVGADX_SAMPLERS];
   // Resolves every sampler before any slot changes. An id of kNoId leaves -1, which unbinds the
   // slot.
   for (uint32_t i = 0; i < count; i++) {
      uint32_t id = Word(body, 8 + 4 * i);
      handles[i] = -1;
      if (id != kNoId) {
         SVGADXSampler *s = SVGA_LookupDXSampler(id);
         if (s == nullptr) {
            return RefuseDriver();
         }
         handles[i] = s->rendererId;
      }
   }
   SVGADXStageBindings &g = c->stages[b.type];
   QEL3dDXStage &st = c->state.stages[b.type - 1];
   bool changed = false;
   for (uint32_t i = 0; i < count; i++) {
      uint32_t slot = b.start + i;
      uint32_t id = Word(body, 8 + 4 * i);
      // Gathers one answer for the whole run, and must read the old values before the two stores
      // below.
      changed = changed || g.samplerIds[slot] != id || st.samplers[slot] != handles[i];
      g.samplerIds[slot] = id;
      st.samplers[slot] = handles[i];
      // Marks the slot even if it is unchanged. The mask holds 16 slots, one bit each: slot 5 sets
      // 0x20.
      c->dirty.stages[b.type - 1].samplers |= uint16_t(1u << slot);
   }
   // Counted once per command, not per slot as for shader resources. An empty list counts as
   // redundant as well.
   if (!changed) {
      QELSTAT_INC(SVGA_DXSetSamplerRedundant);
   }
   c->dirty.flags |= QEL3D_DXDIRTY_SAMPLERS;
   c->dirty.samplerStages |= uint8_t(1u << (b.type - 1));
   c->validBits &= ~SVGADX_VALID_SAMPLERS;
   return REPLAY_STATUS_HANDLED;
}

// ---- input assembly ----

uint32_t SetInputLayout(const uint8_t *body, uint32_t)
{
   // Selects the element layout by the id that makes up the whole body.
   SVGADXContext *c = CurrentDX();
   uint32_t id = Word(body, 0);
   if (c == nullptr) {
      return RefuseDriver();
   }
   int32_t handle = -1;
   if (id != kNoId) {
      SVGADXElementLayout *l = SVGA_LookupDXElementLayout(id);
      if (l == nullptr) {
         return RefuseDriver();
      }
      handle = l->rendererId;
   }
   // Affects the counter only; a repeated layout is still marked dirty and its valid bit cleared.
   if (c->elementLayoutId == id && c->state.elementLayoutId == handle) {
      QELSTAT_INC(SVGA_DXSetInputLayoutRedundant);
   }
   c->elementLayoutId = id;
   c->state.elementLayoutId = handle;
   c->dirty.flags |= QEL3D_DXDIRTY_ELEMENTLAYOUT;
   c->validBits &= ~SVGADX_VALID_INPUT;
   return REPLAY_STATUS_HANDLED;
}

uint32_t SetVertexBuffers(const uint8_t *body, uint32_t length)
{
   // Binds a run of vertex buffers. The body is a 4-byte start slot followed by one
   // ReplayDXVertexBuffer per slot.
   SVGADXContext *c = CurrentDX();
   uint32_t start = Word(body, 0);
   uint32_t count;
   if (c == nullptr || !CountFits(length, 4, sizeof(ReplayDXVertexBuffer), SVGADX_VERTEX_BUFFERS, &count) ||
       !RangeFits(start, count, SVGADX_VERTEX_BUFFERS)) {
      return RefuseDriver();
   }
   // Zeroed so that an entry with kNoId stays null, which the second loop takes as unbound.
   QSVGASurface *surfaces[SVGADX_VERTEX_BUFFERS] = {};
   for (uint32_t i = 0; i < count; i++) {
      auto vb = Read<ReplayDXVertexBuffer>(body + 4 + i * sizeof(ReplayDXVertexBuffer));
      if (vb.sid != kNoId && (surfaces[i] = QSVGASurface_Lookup(vb.sid)) == nullptr) {
         return RefuseDriver();
      }
   }
   // Counted after the lookups, so a refused command adds nothing.
   QELSTAT_ADD(SVGA_DXSetVertexBufferSlots, count);
   for (uint32_t i = 0; i < count; i++) {
      auto vb = Read<ReplayDXVertexBuffer>(body + 4 + i * sizeof(ReplayDXVertexBuffer));
      uint32_t slot = start + i;
      // An unbound slot still takes the stride and offset of the command, with handle -1 and size
      // 0.
      QEL3dDXVertexBuffer next{-1, vb.stride, vb.offset, 0};
      if (surfaces[i] != nullptr) {
         next.sid = surfaces[i]->rendererHandle;
         // The size is what remains behind the offset: a 256-byte surface bound at offset 64 gives
         // 192.
         next.size = SurfaceSizeFrom(surfaces[i], vb.offset);
      }
      QEL3dDXVertexBuffer &cur = c->state.vertexBuffers[slot];
      // The whole binding is compared byte for byte, derived size included. The same sid, stride
      // and offset therefore still count as a change if surfaceBytes has changed in between.
      bool same = c->vertexBufferSids[slot] == vb.sid && memcmp(&cur, &next, sizeof cur) == 0;
      if (vb.sid == kNoId) {
         QELSTAT_INC(SVGA_DXSetVertexBufferSlotInvalid);
         if (same) {
            QELSTAT_INC(SVGA_DXSetVertexBufferSlotInvalidRedundant);
         }
      } else if (same) {
         QELSTAT_INC(SVGA_DXSetVertexBufferSlotRedundant);
      }
      c->vertexBufferSids[slot] = vb.sid;
      cur = next;
   }
   c->dirty.flags |= QEL3D_DXDIRTY_VERTEXINDEX;
   // A high-water mark: slots 3 and 4 with a former count of 2 give 5. The maximum keeps higher
   // slots marked by an earlier command from dropping out.
   c->dirty.vertexBufferCount = uint8_t(std::max<uint32_t>(c->dirty.vertexBufferCount, start + count));
   c->validBits &= ~SVGADX_VALID_INPUT;
   return REPLAY_STATUS_HANDLED;
}

uint32_t SetIndexBuffer(const uint8_t *body, uint32_t)
{
   // Binds or unbinds the index buffer.
   auto b = Read<ReplayDXSetIndexBuffer>(body);
   SVGADXContext *c = CurrentDX();
   if (c == nullptr) {
      return RefuseDriver();
   }
   // Counted before the surface lookup, so a command refused for an unknown sid is included.
   QELSTAT_INC(SVGA_DXSetIndexBuffer);
   // Element size, offset and format are stored even when unbinding; only the handle stays -1 and
   // the size 0.
   QEL3dDXIndexBuffer next{-1, SVGADX_IndexSize(b.format), b.offset, 0, b.format};
   if (b.sid != kNoId) {
      QSVGASurface *s = QSVGASurface_Lookup(b.sid);
      if (s == nullptr) {
         return RefuseDriver();
      }
      next.sid = s->rendererHandle;
      next.size = SurfaceSizeFrom(s, b.offset);
   }
   // Needs the sid as well as the bytes: two surfaces without a renderer handle both give -1 and
   // could otherwise look alike.
   if (c->indexBufferSid == b.sid && memcmp(&c->state.indexBuffer, &next, sizeof next) == 0) {
      QELSTAT_INC(SVGA_DXSetIndexBufferRedundant);
   }
   c->indexBufferSid = b.sid;
   c->state.indexBuffer = next;
   c->dirty.flags |= QEL3D_DXDIRTY_VERTEXINDEX;
   c->validBits &= ~SVGADX_VALID_INPUT;
   return REPLAY_STATUS_HANDLED;
}

uint32_t SetTopology(const uint8_t *body, uint32_t)
{
   SVGADXContext *c = CurrentDX();
   if (c == nullptr) {
      return RefuseDriver();
   }
   // There is no compare with the old value, so a repeated topology is marked dirty again.
   c->state.topology = Word(body, 0);
   c->dirty.flags |= QEL3D_DXDIRTY_TOPOLOGY;
   c->validBits &= ~SVGADX_VALID_TOPOLOGY;
   return REPLAY_STATUS_HANDLED;
}

// ---- output merger ----

uint32_t SetRenderTargets(const uint8_t *body, uint32_t length)
{
   // Sets the depth-stencil view from the first word and render targets from slot 0 with the words
   // after it. A length of 12 gives one depth-stencil view and two render targets.
   SVGADXContext *c = CurrentDX();
   uint32_t count;
   if (c == nullptr || !CountFits(length, 4, 4, SVGADX_RENDER_TARGETS, &count)) {
      return RefuseDriver();
   }
   uint32_t dsId = Word(body, 0);
   int32_t dsHandle = -1;
   int32_t handles[SVGADX_RENDER_TARGETS];
   if (dsId != kNoId && !LookupView(SVGA_TABLE_DX_DSVIEW, dsId, &dsHandle)) {
      return RefuseDriver();
   }
   // The depth-stencil view and all render targets are resolved before anything is stored, so one
   // unknown id refuses the whole set.
   for (uint32_t i = 0; i < count; i++) {
      uint32_t id = Word(body, 4 + 4 * i);
      handles[i] = -1;
      if (id != kNoId && !LookupView(SVGA_TABLE_DX_RTVIEW, id, &handles[i])) {
         return RefuseDriver();
      }
   }
   // Starts from the depth-stencil view and is narrowed per slot below. It has to be worked out
   // before the stores that follow.
   bool same = c->depthStencilViewId == dsId && c->state.depthStencilViewId == dsHandle;
   c->depthStencilViewId = dsId;
   c->state.depthStencilViewId = dsHandle;
   for (uint32_t i = 0; i < count; i++) {
      uint32_t id = Word(body, 4 + 4 * i);
      same = same && c->renderTargetViewIds[i] == id && c->state.renderTargetViewIds[i] == handles[i];
      c->renderTargetViewIds[i] = id;
      c->state.renderTargetViewIds[i] = handles[i];
      // Raises the mark to the highest slot written and never lowers it here. Slots past the end
      // of the list keep their views.
      c->dirty.renderTargetCount = uint8_t(std::max<uint32_t>(c->dirty.renderTargetCount, i + 1));
   }
   if (same) {
      QELSTAT_INC(SVGA_DXSetRenderTargetRedundant);
   }
   c->dirty.flags |= QEL3D_DXDIRTY_RENDERTARGETS;
   // The multisample bit goes along with the view bits, since a new set of views can differ in
   // sample count.
   c->validBits &= ~(SVGADX_VALID_RTVIEWS | SVGADX_VALID_DSVIEW | SVGADX_VALID_MULTISAMPLE);
   return REPLAY_STATUS_HANDLED;
}

uint32_t SetBlendState(const uint8_t *body, uint32_t)
{
   // Sets the blend object together with the blend factors and the sample mask.
   auto b = Read<ReplayDXSetBlendState>(body);
   SVGADXContext *c = CurrentDX();
   if (c == nullptr) {
      return RefuseDriver();
   }
   int32_t handle = -1;
   if (b.blendId != kNoId) {
      SVGADXBlendState *bs = SVGA_LookupDXBlendState(b.blendId);
      if (bs == nullptr) {
         return RefuseDriver();
      }
      handle = bs->rendererId;
   }
   // Factors compare as floats: a NaN is never equal.
   bool same = c->blendStateId == b.blendId && c->state.blendStateId == handle && c->state.sampleMask == b.sampleMask;
   // One differing factor makes the command count as a change, even with the same blend object and
   // mask.
   for (uint32_t i = 0; i < 4; i++) {
      same = same && c->state.blendFactor[i] == b.blendFactor[i];
   }
   if (same) {
      QELSTAT_INC(SVGA_DXSetBlendStateRedundant);
   }
   c->blendStateId = b.blendId;
   c->state.blendStateId = handle;
   memcpy(c->state.blendFactor, b.blendFactor, sizeof b.blendFactor);
   c->state.sampleMask = b.sampleMask;
   c->dirty.flags |= QEL3D_DXDIRTY_BLENDSTATE;
   // The valid bit is dropped only when there is no renderer object, which includes unbinding.
   // Factors and mask alone need just the dirty mark.
   if (handle == -1) {
      c->validBits &= ~SVGADX_VALID_BLEND;
   }
   return REPLAY_STATUS_HANDLED;
}

uint32_t SetDepthStencilState(const uint8_t *body, uint32_t)
{
   // Sets the depth-stencil object together with the stencil reference.
   auto b = Read<ReplayDXSetDepthStencilState>(body);
   SVGADXContext *c = CurrentDX();
   if (c == nullptr) {
      return RefuseDriver();
   }
   int32_t handle = -1;
   if (b.depthStencilId != kNoId) {
      SVGADXDepthStencil *ds = SVGA_LookupDXDepthStencil(b.depthStencilId);
      if (ds == nullptr) {
         return RefuseDriver();
      }
      handle = ds->rendererId;
   } else if (c->depthStencilStateId == kNoId && c->state.stencilRef == b.stencilRef) {
      // With no object before or after and an equal reference there is nothing to send, so this
      // repeat returns without a dirty mark.
      QELSTAT_INC(SVGA_DXSetDepthStencilRedundant);
      return REPLAY_STATUS_HANDLED;
   }
   // For a named object a repeat is only counted and then stored as usual.
   if (c->depthStencilStateId == b.depthStencilId && c->state.depthStencilStateId == handle &&
       c->state.stencilRef == b.stencilRef) {
      QELSTAT_INC(SVGA_DXSetDepthStencilRedundant);
   }
   c->depthStencilStateId = b.depthStencilId;
   c->state.depthStencilStateId = handle;
   c->state.stencilRef = b.stencilRef;
   c->dirty.flags |= QEL3D_DXDIRTY_DEPTHSTENCILSTATE;
   // As with blend states, a missing renderer object costs the valid bit, while a new stencil
   // reference alone does not.
   if (handle == -1) {
      c->validBits &= ~SVGADX_VALID_DEPTHSTENCIL;
   }
   return REPLAY_STATUS_HANDLED;
}

// ---- draws and dispatches ----

// Prepares the current context; NULL refuses the command. Only the debug
// build refuses on a failed preparation: the others go on with what it made.
SVGADXContext *Prepared(uint32_t mask)
{
   SVGADXContext *c = CurrentDX();
   if (c == nullptr) {
      return nullptr;
   }
   // Runs before the rendererId test below, because preparation may be what gives the context its
   // renderer id.
   bool ok = SVGA_PrepareDXContext(c, mask);
#if QEL_BUILD_DEBUG
   if (!ok) {
      Log("QSVGA Sandbox Error: %s:%d", __FILE__, __LINE__);
      return nullptr;
   }
#else
   (void)ok;
#endif
   // Whatever preparation did, the render op needs a renderer context.
   return c->rendererId != -1 ? c : nullptr;
}

SVGADXContext *DrawContext(void)
{
   // The steps shared by draws. The fence and marker calls follow a successful preparation, so a
   // refused draw is neither counted nor makes a flush pending.
   SVGADXContext *c = Prepared(kDrawMask);
   if (c != nullptr) {
      ReplayFence_EnsureFlushPending();
      ReplayFence_CountDraw();
      QELReplay_DebugMarkerCommand();
   }
   return c;
}

uint32_t Draw(const uint8_t *body, uint32_t)
{
   // The pattern of the plain draws: read the body, prepare, then pass the parameters on
   // unchanged.
   auto b = Read<ReplayDXDraw>(body);
   SVGADXContext *c = DrawContext();
   if (c == nullptr) {
      return RefuseDriver();
   }
   // state holds all bindings and dirty holds what the setters have marked, so the render op gets
   // both by address.
   QELRenderOpsCall_DXDraw(c->rendererId, &c->state, &c->dirty, b.vertexCount, b.startVertex);
   return REPLAY_STATUS_HANDLED;
}

uint32_t DrawIndexed(const uint8_t *body, uint32_t)
{
   // Only counts and offsets come from the body. The index format and element size are those
   // SetIndexBuffer stored in the state.
   auto b = Read<ReplayDXDrawIndexed>(body);
   SVGADXContext *c = DrawContext();
   if (c == nullptr) {
      return RefuseDriver();
   }
   QELRenderOpsCall_DXDrawIndexed(c->rendererId, &c->state, &c->dirty, b.indexCount, b.startIndex, b.baseVertex);
   return REPLAY_STATUS_HANDLED;
}

uint32_t DrawInstanced(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplayDXDrawInstanced>(body);
   SVGADXContext *c = DrawContext();
   if (c == nullptr) {
      return RefuseDriver();
   }
   // The per-instance vertex count goes before the instance count; both are plain counts, so
   // swapping them would still compile.
   QELRenderOpsCall_DXDrawInstanced(c->rendererId, &c->state, &c->dirty, b.vertexCountPerInstance, b.instanceCount,
                                    b.startVertex, b.startInstance);
   return REPLAY_STATUS_HANDLED;
}

uint32_t DrawIndexedInstanced(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplayDXDrawIndexedInstanced>(body);
   SVGADXContext *c = DrawContext();
   if (c == nullptr) {
      return RefuseDriver();
   }
   // baseVertex sits between startIndex and startInstance, as in the Direct3D call of the same
   // name.
   QELRenderOpsCall_DXDrawIndexedInstanced(c->rendererId, &c->state, &c->dirty, b.indexCountPerInstance,
                                           b.instanceCount, b.startIndex, b.baseVertex, b.startInstance);
   return REPLAY_STATUS_HANDLED;
}

uint32_t DrawAuto(const uint8_t *, uint32_t)
{
   // Has no body: the amount to draw comes from the buffer in vertex slot 0, which stream output
   // has filled.
   SVGADXContext *c = CurrentDX();
   // A slot 0 without a surface is counted as an error, yet the draw goes on. A missing context is
   // passed over here, so that it is counted once, by the refusal below.
   if (c != nullptr && QSVGASurface_Lookup(c->vertexBufferSids[0]) == nullptr) {
      QSVGA_CountDriverError();
   }
   c = DrawContext();
   if (c == nullptr) {
      return RefuseDriver();
   }
   QELRenderOpsCall_DXDrawAuto(c->rendererId, &c->state, &c->dirty);
   return REPLAY_STATUS_HANDLED;
}

template <bool Indexed> uint32_t DrawIndirect(const uint8_t *body, uint32_t)
{
   // Draws with parameters the renderer reads from a surface at byteOffset. Indexed only selects
   // the render op.
   auto b = Read<ReplayDXIndirect>(body);
   // Tested ahead of the lookup so that no surface is loaded for a command that has no context to
   // run on.
   if (CurrentDX() == nullptr) {
      return RefuseDriver();
   }
   // LoadedSurface is used instead of a plain lookup because the render op needs a renderer
   // handle. It comes before DrawContext, so a draw without its arguments is refused before it is
   // prepared or counted.
   QSVGASurface *args = LoadedSurface(b.argsSid);
   if (args == nullptr) {
      return RefuseDriver();
   }
   SVGADXContext *c = DrawContext();
   if (c == nullptr) {
      return RefuseDriver();
   }
   if constexpr (Indexed) {
      QELRenderOpsCall_DXDrawIndexedInstancedIndirect(c->rendererId, &c->state, &c->dirty,
                                                      uint32_t(args->rendererHandle), b.byteOffset);
   } else {
      QELRenderOpsCall_DXDrawInstancedIndirect(c->rendererId, &c->state, &c->dirty, uint32_t(args->rendererHandle),
                                               b.byteOffset);
   }
   return REPLAY_STATUS_HANDLED;
}

uint32_t Dispatch(const uint8_t *body, uint32_t)
{
   // Prepares with the dispatch mask and passes the three group counts on.
   auto b = Read<ReplayDXDispatch>(body);
   SVGADXContext *c = Prepared(kDispatchMask);
   if (c == nullptr) {
      return RefuseDriver();
   }
   // Makes a flush pending as draws do, but neither counts a draw nor issues the debug marker.
   ReplayFence_EnsureFlushPending();
   QELRenderOpsCall_DXDispatch(c->rendererId, &c->state, &c->dirty, b.x, b.y, b.z);
   return REPLAY_STATUS_HANDLED;
}

uint32_t DispatchIndirect(const uint8_t *body, uint32_t)
{
   // Follows the order of DrawIndirect: context, argument surface, preparation, and only then the
   // fence and the render op.
   auto b = Read<ReplayDXIndirect>(body);
   if (CurrentDX() == nullptr) {
      return RefuseDriver();
   }
   QSVGASurface *args = LoadedSurface(b.argsSid);
   if (args == nullptr) {
      return RefuseDriver();
   }
   SVGADXContext *c = Prepared(kDispatchMask);
   if (c == nullptr) {
      return RefuseDriver();
   }
   ReplayFence_EnsureFlushPending();
   QELRenderOpsCall_DXDispatchIndirect(c->rendererId, &c->state, &c->dirty, uint32_t(args->rendererHandle),
                                       b.byteOffset);
   return REPLAY_STATUS_HANDLED;
}

// Pairs a command slot with its handler and the body size the handler relies on when it reads. For
// commands with a list this is the head alone, 8 or 4 bytes, and the handler works out the rest
// from the length. Ids 1220 to 1225 map to types 1 to 6, so 1222 sets offsets for type 3; the id
// and the template argument must move together.
constexpr ReplayFifoCmdRegistration kDXState[] = {
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_SET_SINGLE_CONSTANT_BUFFER), SetSingleConstantBuffer,
    sizeof(ReplayDXSetSingleConstantBuffer)},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_SET_SHADER_RESOURCES), SetShaderResources, 8},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_SET_SHADER), SetShader, sizeof(ReplayDXSetShader)},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_SET_SAMPLERS), SetSamplers, 8},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_DRAW), Draw, sizeof(ReplayDXDraw)},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_DRAW_INDEXED), DrawIndexed, sizeof(ReplayDXDrawIndexed)},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_DRAW_INSTANCED), DrawInstanced, sizeof(ReplayDXDrawInstanced)},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_DRAW_INDEXED_INSTANCED), DrawIndexedInstanced,
    sizeof(ReplayDXDrawIndexedInstanced)},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_DRAW_AUTO), DrawAuto, 0},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_SET_INPUT_LAYOUT), SetInputLayout, 4},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_SET_VERTEX_BUFFERS), SetVertexBuffers, 4},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_SET_INDEX_BUFFER), SetIndexBuffer, sizeof(ReplayDXSetIndexBuffer)},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_SET_TOPOLOGY), SetTopology, 4},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_SET_RENDERTARGETS), SetRenderTargets, 4},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_SET_BLEND_STATE), SetBlendState, sizeof(ReplayDXSetBlendState)},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_SET_DEPTHSTENCIL_STATE), SetDepthStencilState,
    sizeof(ReplayDXSetDepthStencilState)},
   {ReplayCmd_Slot(1220), SetConstantBufferOffsetOf<1>, sizeof(ReplayDXSetConstantBufferOffset)},
   {ReplayCmd_Slot(1221), SetConstantBufferOffsetOf<2>, sizeof(ReplayDXSetConstantBufferOffset)},
   {ReplayCmd_Slot(1222), SetConstantBufferOffsetOf<3>, sizeof(ReplayDXSetConstantBufferOffset)},
   {ReplayCmd_Slot(1223), SetConstantBufferOffsetOf<4>, sizeof(ReplayDXSetConstantBufferOffset)},
   {ReplayCmd_Slot(1224), SetConstantBufferOffsetOf<5>, sizeof(ReplayDXSetConstantBufferOffset)},
   {ReplayCmd_Slot(1225), SetConstantBufferOffsetOf<6>, sizeof(ReplayDXSetConstantBufferOffset)},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_DRAW_INDEXED_INSTANCED_INDIRECT), DrawIndirect<true>, sizeof(ReplayDXIndirect)},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_DRAW_INSTANCED_INDIRECT), DrawIndirect<false>, sizeof(ReplayDXIndirect)},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_DISPATCH), Dispatch, sizeof(ReplayDXDispatch)},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_DISPATCH_INDIRECT), DispatchIndirect, sizeof(ReplayDXIndirect)},
   {ReplayCmd_Slot(SVGA_3D_CMD_DX_SET_SHADER_IFACE), SetShaderIface, sizeof(ReplayDXSetShaderIface)},
};

}  // namespace

// The span refers to a constant with static storage, so it stays valid for the life of the
// program.
std::span<const ReplayFifoCmdRegistration> DXStateRegistrations(void) { return kDXState; }

}  // namespace replaycmd
