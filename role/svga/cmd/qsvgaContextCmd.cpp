// Legacy contexts, shaders and the context state commands.
#include <algorithm>
#include <cstring>

#include "platform/qelbase/log.h"
#include "public/qelBuild.h"
#include "role/replay/replayFifo.h"
#include "role/svga/cmd/qsvgaLegacyCmd.h"
#include "role/svga/cmd/replayCmdInt.h"
#include "role/svga/qsvga3d.h"

// Counts each call of ReplayCmd_SetSingleTextureState, including refused calls and those made
// while rebinding a context.
QELSTAT_DEFINE_COUNTER(SVGA_SetSingleTextureState);
// Counts settings that repeat the current value. They are still carried out.
QELSTAT_DEFINE_COUNTER(SVGA_SetSingleTextureStateRedundant);

namespace replaycmd {
namespace {

constexpr const char *kFile = "role/svga/cmd/qsvgaContextCmd";

// Validity of the render states (the other bits are the device model's).
constexpr uint32_t kValidRenderStates = 0x1;

// Has to be a macro so that __LINE__ is the line of the refusing handler. The context state
// commands use it to count a driver error, while the context and shader commands call Refuse().
#define REFUSE() RefuseDriverAt(kFile, __LINE__)

SVGA3dContext *Context(uint32_t cid) { return SVGA_LookupContext(cid); }

// ---- contexts and shaders (replay errors) ----

uint32_t ContextDefine(const uint8_t *body, uint32_t)
{
   SVGA3dContext *c = SVGA_DefineContext(Word(body, 0));
   if (c == nullptr) {
      return REPLAY_STATUS_UNSUPPORTED;  // refused and counted by the device model
   }
   // Loaded directly after its definition, so later commands find a context that has been through
   // both steps.
   SVGA_LoadContext(c);
   return REPLAY_STATUS_HANDLED;
}

uint32_t ContextDestroy(const uint8_t *body, uint32_t)
{
   SVGA3dContext *c = Context(Word(body, 0));
   if (c == nullptr) {
      return Refuse();
   }
   SVGA_DestroyContext(c);
   return REPLAY_STATUS_HANDLED;
}

uint32_t ShaderDefine(const uint8_t *body, uint32_t length)
{
   auto b = Read<ReplayShaderDefine>(body);
   SVGA3dContext *c = Context(b.cid);
   if (c == nullptr) {
      QELSTAT_INC(ReplayFifo_Error);  // the shader is defined all the same
   }
   // The code is whatever follows the fixed part, rounded down to whole words: 15 trailing bytes
   // give 12. The subtraction relies on length being at least sizeof b, the size registered for
   // this command; a shorter one would wrap around.
   const uint32_t bytes = (length - uint32_t(sizeof b)) & ~3u;
   SVGA3dShader *sh = SVGA_DefineShader(b.cid, b.shid, b.type, body + sizeof b, bytes);
   if (sh == nullptr) {
      return REPLAY_STATUS_UNSUPPORTED;  // refused and counted by the device model
   }
   // c is null here if the lookup above failed.
   SVGA_LoadShader(sh, c);
   return REPLAY_STATUS_HANDLED;
}

// A key part that does not fit the shader key names no shader: ORed into the
// key it would find another context's.
bool KeyPartsFit(uint32_t cid, uint32_t shid) { return cid <= 0xFFF && shid <= 0xFFFF; }

uint32_t ShaderDestroy(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplayShaderDestroy>(body);
   // Checked before the lookup, since the key is built from these parts.
   if (!KeyPartsFit(b.cid, b.shid)) {
      return Refuse();
   }
   SVGA3dShader *sh = SVGA_LookupShader(b.cid, b.type, b.shid);
   if (sh == nullptr) {
      return Refuse();
   }
   SVGA_DestroyShader(sh, true);
   return REPLAY_STATUS_HANDLED;
}

uint32_t SetShader(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplaySetShader>(body);
   SVGA3dContext *c = Context(b.cid);
   // Only these two types pass, because type - 1 is used below as an array index and as a shift
   // count.
   if (c == nullptr || (b.type != SVGA3D_SHADERTYPE_VS && b.type != SVGA3D_SHADERTYPE_PS)) {
      return Refuse();
   }
   // This value stands for no shader. It is what gets stored when the command carries kNoId, which
   // is how a shader is unbound.
   QEL3dShaderBinding binding{-1, 0, nullptr};
   if (b.shid != kNoId) {
      if (!KeyPartsFit(b.cid, b.shid)) {
         return Refuse();
      }
      const SVGA3dShader *sh = SVGA_LookupShader(b.cid, b.type, b.shid);
      if (sh == nullptr) {
         return Refuse();
      }
      // The binding takes the shader's token pointer, not a copy of the tokens.
      binding = {sh->rendererId, sh->byteSize, sh->tokens};
   }
   // All refusals lie above this point, so a refused command leaves the context unchanged. The id
   // is kept beside the binding because ReplayCmd_RebindLegacyContext looks the shader up again by
   // it.
   if (b.type == SVGA3D_SHADERTYPE_VS) {
      c->vertexShaderId = b.shid;
   } else {
      c->pixelShaderId = b.shid;
   }
   c->state.shaders[b.type - 1] = binding;
   c->dirty.flags |= QEL3D_DIRTY_SHADERS;
   // One bit per shader type, at the same position as the index into state.shaders.
   c->dirty.shaderTypes |= uint8_t(1u << (b.type - 1));
   c->validBits &= ~SVGA3D_VALID_SHADERS;
   return REPLAY_STATUS_HANDLED;
}

// ---- context state (driver errors) ----

uint32_t SetRenderTarget(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplaySetRenderTarget>(body);
   SVGA3dContext *c = Context(b.cid);
   if (c == nullptr || b.type >= QEL3D_MAX_RENDER_TARGETS) {
      return REFUSE();
   }
   QSVGASurface *target = nullptr;
   if (b.target.sid != kNoId) {
      // Without kNoId the surface must be available, and face and mip must exist in it: with two
      // mips only 0 and 1 pass. These checks come before any change, so a refusal keeps the old
      // target bound.
      target = LoadedSurface(b.target.sid);
      if (target == nullptr || b.target.face >= target->arraySize ||
          b.target.mip >= QSVGASurface_MipCount(target)) {
         return REFUSE();
      }
   }
   // The old target is released before the new one is bound, and its slot is already empty by
   // then. Setting the same surface again thus gives one unbind and one bind. If the old sid no
   // longer names a surface, there is nothing to unbind.
   const uint32_t previous = c->renderTargetSids[b.type];
   c->renderTargetSids[b.type] = SVGA3D_NO_ID;
   if (previous != SVGA3D_NO_ID) {
      if (QSVGASurface *old = QSVGASurface_Lookup(previous)) {
         QSVGASurface_UnbindRenderTarget(old);
      }
   }
   // The slot loses its valid bit on binding and on unbinding alike.
   c->rtValidMask &= ~(1u << b.type);
   if (target != nullptr) {
      QSVGASurface_BindRenderTarget(target);
      c->renderTargetSids[b.type] = b.target.sid;
      // The sid goes into renderTargetSids and the renderer handle into the state; the two have to
      // change together, since rebinding derives the handle from the sid.
      c->state.renderTargets[b.type] = {target->rendererHandle, b.target.face, b.target.mip};
   } else {
      c->state.renderTargets[b.type] = {-1, 0, 0};
   }
   c->dirty.flags |= QEL3D_DIRTY_RENDERTARGETS;
   return REPLAY_STATUS_HANDLED;
}

uint32_t SetTransform(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplaySetTransform>(body);
   SVGA3dContext *c = Context(b.cid);
   // Type 0 is refused, so slot 0 of the transforms is not written here.
   if (c == nullptr || b.type < 1 || b.type >= QEL3D_MAX_TRANSFORMS) {
      return REFUSE();
   }
   memcpy(c->state.transforms[b.type], b.matrix, sizeof b.matrix);
   c->dirty.flags |= QEL3D_DIRTY_MATRICES;
   return REPLAY_STATUS_HANDLED;
}

uint32_t SetZRange(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplaySetZRange>(body);
   SVGA3dContext *c = Context(b.cid);
   if (c == nullptr) {
      return REFUSE();
   }
   c->state.zRange[0] = b.min;
   c->state.zRange[1] = b.max;
   c->dirty.flags |= QEL3D_DIRTY_ZRANGE;
   return REPLAY_STATUS_HANDLED;
}

uint32_t SetMaterial(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplaySetMaterial>(body);
   SVGA3dContext *c = Context(b.cid);
   // Faces 1 to 4 are accepted; 0 is refused.
   if (c == nullptr || b.face < 1 || b.face > 4) {
      return REFUSE();
   }
   QEL3dMaterial &m = c->state.material;
   m.face = b.face;
   memcpy(m.diffuse, b.diffuse, sizeof m.diffuse);
   memcpy(m.ambient, b.ambient, sizeof m.ambient);
   memcpy(m.specular, b.specular, sizeof m.specular);
   memcpy(m.emissive, b.emissive, sizeof m.emissive);
   m.shininess = b.shininess;
   c->dirty.flags |= QEL3D_DIRTY_MATERIAL;
   return REPLAY_STATUS_HANDLED;
}

uint32_t SetLightData(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplaySetLightData>(body);
   SVGA3dContext *c = Context(b.cid);
   if (c == nullptr || b.index >= QEL3D_MAX_LIGHTS) {
      return REFUSE();
   }
   // The light is copied as one block, so the command's data and the state's record must have the
   // same size.
   static_assert(sizeof b.data == sizeof(QEL3dLightData));
   memcpy(static_cast<void *>(&c->state.lights[b.index].data), b.data, sizeof b.data);
   c->dirty.flags |= QEL3D_DIRTY_LIGHTS;
   // One bit per light: index 3 sets 0x08. The mask has eight bits, so an index above 7 would be
   // lost in the cast. Data and enable changes have separate masks, which lets a toggle leave the
   // light's data unmarked.
   c->dirty.lightsData |= uint8_t(1u << b.index);
   return REPLAY_STATUS_HANDLED;
}

uint32_t SetLightEnabled(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplaySetLightEnabled>(body);
   SVGA3dContext *c = Context(b.cid);
   if (c == nullptr || b.index >= QEL3D_MAX_LIGHTS) {
      return REFUSE();
   }
   c->state.lights[b.index].enabled = b.enabled;
   c->dirty.flags |= QEL3D_DIRTY_LIGHTS;
   c->dirty.lightsEnabled |= uint8_t(1u << b.index);
   return REPLAY_STATUS_HANDLED;
}

// Viewport and scissor commands share one body layout; the template argument, fixed in the
// registration table, selects which rectangle and dirty flag are written.
template <bool Viewport> uint32_t SetRect(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplaySetRect>(body);
   SVGA3dContext *c = Context(b.cid);
   if (c == nullptr) {
      return REFUSE();
   }
   const QEL3dRect32 r{b.rect.x, b.rect.y, b.rect.w, b.rect.h};
   if (Viewport) {
      c->state.viewport = r;
      c->dirty.flags |= QEL3D_DIRTY_VIEWPORT;
   } else {
      c->state.scissorRect = r;
      c->dirty.flags |= QEL3D_DIRTY_SCISSORRECT;
   }
   return REPLAY_STATUS_HANDLED;
}

uint32_t SetClipPlane(const uint8_t *body, uint32_t)
{
   auto b = Read<ReplaySetClipPlane>(body);
   SVGA3dContext *c = Context(b.cid);
   if (c == nullptr || b.index >= QEL3D_MAX_CLIP_PLANES) {
      return REFUSE();
   }
   memcpy(c->state.clipPlanes[b.index], b.plane, sizeof b.plane);
   c->dirty.flags |= QEL3D_DIRTY_CLIPPLANES;
   return REPLAY_STATUS_HANDLED;
}

uint32_t SetRenderState(const uint8_t *body, uint32_t length)
{
   SVGA3dContext *c = Context(Word(body, 0));
   if (c == nullptr) {
      return REFUSE();
   }
   // The elements start behind the 4-byte context id, so a 68-byte body with 8-byte elements holds
   // 8.
   const uint32_t n = ReplayFifo_ElementCount(length, 4, sizeof(ReplayRenderState));
   for (uint32_t i = 0; i < n; i++) {
      auto e = Read<ReplayRenderState>(body + 4 + i * sizeof(ReplayRenderState));
      // State 0 is skipped without counting an error.
      if (e.state == 0) {
         continue;
      }
      // The range test comes first because the state indexes the bounds table. A bound of 0 means
      // any value is accepted, otherwise the value must be below it. A bad element is counted and
      // skipped, while the rest still apply and the command counts as handled.
      if (e.state >= QEL3D_MAX_RENDER_STATES ||
          (SVGA3D_RENDER_STATE_BOUNDS[e.state] != 0 && e.value >= SVGA3D_RENDER_STATE_BOUNDS[e.state])) {
         QSVGA_CountDriverError();
         continue;
      }
      c->state.renderStates[e.state] = e.value;
      // The mask is split into 64-bit words: state 70 sets bit 6 of word 1.
      c->dirty.renderStates[e.state / 64] |= uint64_t(1) << (e.state % 64);
      c->validBits &= ~kValidRenderStates;
   }
   c->dirty.flags |= QEL3D_DIRTY_RENDERSTATES;
   return REPLAY_STATUS_HANDLED;
}

uint32_t SetTextureState(const uint8_t *body, uint32_t length)
{
   SVGA3dContext *c = Context(Word(body, 0));
   if (c == nullptr) {
      return REFUSE();
   }
   const uint32_t n = ReplayFifo_ElementCount(length, 4, sizeof(ReplayTextureState));
   bool allDone = true;
   for (uint32_t i = 0; i < n; i++) {
      auto e = Read<ReplayTextureState>(body + 4 + i * sizeof(ReplayTextureState));
      // &= evaluates the call even after an earlier failure, so one refused element does not stop
      // the following ones.
      allDone &= ReplayCmd_SetSingleTextureState(c, e.stage, e.name, e.value);
   }
   c->dirty.flags |= QEL3D_DIRTY_TEXTURESTAGES;
#if QEL_BUILD_DEBUG
   // Only debug builds turn a refused element into an unsupported status. Other builds report the
   // command as handled, and the errors have already been counted by the call.
   if (!allDone) {
      Log("QSVGA Sandbox Error: %s:%d", kFile, __LINE__);
      return REPLAY_STATUS_UNSUPPORTED;
   }
#else
   (void)allDone;
#endif
   return REPLAY_STATUS_HANDLED;
}

uint32_t SetShaderConst(const uint8_t *body, uint32_t length)
{
   auto b = Read<ReplaySetShaderConst>(body);
   SVGA3dContext *c = Context(b.cid);
   if (c == nullptr || (b.type != SVGA3D_SHADERTYPE_VS && b.type != SVGA3D_SHADERTYPE_PS) ||
       b.ctype > QEL3D_CONST_BOOL) {
      return REFUSE();
   }
   // Integer and boolean registers share one limit; floats have their own.
   const uint32_t limit = b.ctype == QEL3D_CONST_FLOAT ? QEL3D_MAX_FLOAT_CONSTS : QEL3D_MAX_INT_CONSTS;
   if (b.reg >= limit) {
      return REFUSE();
   }
   const uint32_t given = ReplayFifo_ElementCount(length, sizeof b, 16);
   // A run past the last register is cut short, not refused: starting two below the limit with
   // five values writes two. The check above keeps limit - b.reg from wrapping.
   const uint32_t n = std::min(given, limit - b.reg);
   QEL3dShaderConsts &k = b.type == SVGA3D_SHADERTYPE_VS ? c->state.vsConsts : c->state.psConsts;
   const uint8_t *values = body + sizeof b;
   for (uint32_t i = 0; i < n; i++) {
      const uint32_t r = b.reg + i;
      switch (b.ctype) {
      case QEL3D_CONST_FLOAT: memcpy(k.f[r], values + i * 16, 16); break;
      case QEL3D_CONST_INT: memcpy(k.i[r], values + i * 16, 16); break;
      // A boolean also takes 16 bytes in the command, but only the low 16 bits of its first word
      // count: 0x10000 is stored as 0.
      default: k.b[r] = (Word(values, i * 16) & 0xFFFF) != 0 ? 1 : 0; break;
      }
   }
   // With no values, b.reg + n - 1 would lie before the first register, and for register 0 it
   // would wrap to the largest value.
   if (n != 0) {
      QEL3dConstRange &range = c->dirty.constRanges[b.type - 1][b.ctype];
      // One range per type covers all changes so far: registers 4 to 5 followed by 10 to 11 give 4
      // to 11, including the untouched ones between.
      range.first = std::min(b.reg, range.first);
      range.last = std::max(range.last, b.reg + n - 1);
   }
   c->dirty.flags |= QEL3D_DIRTY_SHADERCONSTS;
   return REPLAY_STATUS_HANDLED;
}

// Each entry pairs a command slot with its handler and the size of the body's fixed part. For
// commands with trailing elements that part is only the head, such as the 4-byte context id of
// SETRENDERSTATE, and the handler derives the element count from the length.
constexpr ReplayFifoCmdRegistration kLegacyContext[] = {
   {ReplayCmd_Slot(SVGA_3D_CMD_CONTEXT_DEFINE), ContextDefine, sizeof(ReplayContextId)},
   {ReplayCmd_Slot(SVGA_3D_CMD_CONTEXT_DESTROY), ContextDestroy, sizeof(ReplayContextId)},
   {ReplayCmd_Slot(SVGA_3D_CMD_SHADER_DEFINE), ShaderDefine, sizeof(ReplayShaderDefine)},
   {ReplayCmd_Slot(SVGA_3D_CMD_SHADER_DESTROY), ShaderDestroy, sizeof(ReplayShaderDestroy)},
   {ReplayCmd_Slot(SVGA_3D_CMD_SET_SHADER), SetShader, sizeof(ReplaySetShader)},
   {ReplayCmd_Slot(SVGA_3D_CMD_SETRENDERTARGET), SetRenderTarget, sizeof(ReplaySetRenderTarget)},
   {ReplayCmd_Slot(SVGA_3D_CMD_SETTRANSFORM), SetTransform, sizeof(ReplaySetTransform)},
   {ReplayCmd_Slot(SVGA_3D_CMD_SETZRANGE), SetZRange, sizeof(ReplaySetZRange)},
   {ReplayCmd_Slot(SVGA_3D_CMD_SETMATERIAL), SetMaterial, sizeof(ReplaySetMaterial)},
   {ReplayCmd_Slot(SVGA_3D_CMD_SETLIGHTDATA), SetLightData, sizeof(ReplaySetLightData)},
   {ReplayCmd_Slot(SVGA_3D_CMD_SETLIGHTENABLED), SetLightEnabled, sizeof(ReplaySetLightEnabled)},
   {ReplayCmd_Slot(SVGA_3D_CMD_SETVIEWPORT), SetRect<true>, sizeof(ReplaySetRect)},
   {ReplayCmd_Slot(SVGA_3D_CMD_SETCLIPPLANE), SetClipPlane, sizeof(ReplaySetClipPlane)},
   {ReplayCmd_Slot(SVGA_3D_CMD_SETSCISSORRECT), SetRect<false>, sizeof(ReplaySetRect)},
   {ReplayCmd_Slot(SVGA_3D_CMD_SETRENDERSTATE), SetRenderState, 4},
   {ReplayCmd_Slot(SVGA_3D_CMD_SETTEXTURESTATE), SetTextureState, 4},
   {ReplayCmd_Slot(SVGA_3D_CMD_SET_SHADER_CONST), SetShaderConst, sizeof(ReplaySetShaderConst)},
};

}  // namespace

// The span refers to a constant array with static storage, so it stays valid for the whole run.
std::span<const ReplayFifoCmdRegistration> LegacyContextRegistrations(void) { return kLegacyContext; }

// The error is counted in every build; file and line are logged in debug builds only.
uint32_t RefuseDriverAt(const char *file, int line)
{
   QSVGA_CountDriverError();
#if QEL_BUILD_DEBUG
   Log("QSVGA Sandbox Error: %s:%d", file, line);
#else
   (void)file;
   (void)line;
#endif
   return REPLAY_STATUS_UNSUPPORTED;
}

}  // namespace replaycmd

// Checks one setting, translates a texture sid to its renderer handle, stores it and marks stage
// and name dirty. It leaves QEL3D_DIRTY_TEXTURESTAGES to the caller, so that a command with many
// elements sets the flag once.
bool ReplayCmd_SetSingleTextureState(SVGA3dContext *c, uint32_t stage, uint32_t name, uint32_t value)
{
   QELSTAT_INC(SVGA_SetSingleTextureState);
   // Tested first, since the stage indexes the context's arrays further down.
   if (stage >= QEL3D_MAX_TEXTURE_STAGES) {
      QSVGA_CountDriverError();
      return false;
   }
   // Counts its own refusals.
   if (!QSVGASurface_CheckTextureState(name, value, false, true, true)) {
      return false;
   }
   uint32_t stored = value;
   if (name == QEL3D_TS_BIND_TEXTURE) {
      // Textures are compared by sid, because the stage state holds the handle. A repeated sid
      // still goes through the rest, which is what allows a rebind to pick up a new handle.
      if (c->textureSids[stage] == value) {
         QELSTAT_INC(SVGA_SetSingleTextureStateRedundant);
      }
      c->textureSids[stage] = value;
      // Unbinding needs no surface: SVGA3D_NO_ID itself goes into the state, and the stage's bit
      // in validBits2 stays as it is.
      if (value != SVGA3D_NO_ID) {
         QSVGASurface *s = QSVGASurface_Lookup(value);
         QSVGASurface_Load(s);
         stored = uint32_t(s->rendererHandle);
         c->validBits2 &= ~(1u << stage);
      }
   } else if (c->state.textureStages[stage][name] == value) {
      QELSTAT_INC(SVGA_SetSingleTextureStateRedundant);
   }
   c->state.textureStages[stage][name] = stored;
   c->dirty.textureStages |= 1u << stage;
   // Names are bits of a 64-bit mask, so the shift requires a name below 64.
   c->dirty.stageNames[stage] |= uint64_t(1) << name;
   return true;
}

// Derives the renderer-side values again from the ids the context keeps: textures, then render
// targets, then shaders. Everything it rewrites is marked dirty, and an id that no longer resolves
// ends up as an empty binding.
void ReplayCmd_RebindLegacyContext(SVGA3dContext *c)
{
   for (uint32_t stage = 0; stage < QEL3D_MAX_TEXTURE_STAGES; stage++) {
      const uint32_t sid = c->textureSids[stage];
      // A refused call returns before it stores or marks anything, so the stage is emptied and
      // marked dirty by hand here. Otherwise the old handle would remain in the state.
      if (sid != SVGA3D_NO_ID && !ReplayCmd_SetSingleTextureState(c, stage, QEL3D_TS_BIND_TEXTURE, sid)) {
         c->textureSids[stage] = SVGA3D_NO_ID;
         c->state.textureStages[stage][QEL3D_TS_BIND_TEXTURE] = SVGA3D_NO_ID;
         c->dirty.textureStages |= 1u << stage;
         c->dirty.stageNames[stage] |= uint64_t(1) << QEL3D_TS_BIND_TEXTURE;
      }
   }
   c->dirty.flags |= QEL3D_DIRTY_TEXTURESTAGES;
   for (uint32_t slot = 0; slot < SVGA3D_RT_SLOTS; slot++) {
      const uint32_t sid = c->renderTargetSids[slot];
      // Stays -1 for an empty slot and for a sid without a surface. In the second case the error
      // is counted and the sid is kept.
      int32_t handle = -1;
      if (sid != SVGA3D_NO_ID) {
         QSVGASurface *s = QSVGASurface_Lookup(sid);
         if (s == nullptr) {
            QELSTAT_INC(ReplayFifo_Error);
         } else {
            handle = s->rendererHandle;
         }
      }
      // Only the handle is replaced; face and mip remain as SetRenderTarget stored them.
      c->state.renderTargets[slot].sid = handle;
   }
   c->dirty.flags |= QEL3D_DIRTY_RENDERTARGETS;
   // Both types are rebuilt even when no shader is set, so a stale binding is overwritten with the
   // empty one. A missing shader is counted and logged, but its id stays in the context.
   for (uint32_t type : {SVGA3D_SHADERTYPE_VS, SVGA3D_SHADERTYPE_PS}) {
      const uint32_t shid = type == SVGA3D_SHADERTYPE_VS ? c->vertexShaderId : c->pixelShaderId;
      QEL3dShaderBinding binding{-1, 0, nullptr};
      if (shid != SVGA3D_NO_ID) {
         if (const SVGA3dShader *sh = SVGA_LookupShader(c->cid, type, shid)) {
            binding = {sh->rendererId, sh->byteSize, sh->tokens};
         } else {
            QELSTAT_INC(ReplayFifo_Error);
            Warning("ReplayFifo: Unable to find shader during prepare: gshid=%d, type=%d, gcid=%d\n",
                    int(shid), int(type), int(c->cid));
         }
      }
      c->state.shaders[type - 1] = binding;
      c->dirty.shaderTypes |= uint8_t(1u << (type - 1));
   }
   c->dirty.flags |= QEL3D_DIRTY_SHADERS;
}
