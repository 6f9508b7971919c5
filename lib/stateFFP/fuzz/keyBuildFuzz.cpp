// Fuzz target: the key build from guest-chosen legacy state and the variant
// builders after it, as a pre-DX draw runs them. The input:
//   byte 0   host caps: bit 0 host alpha test, 1 native point sprites,
//            2 native point fill, 3 point-fill depth bias, 4 linkage,
//            5 border-colour format fix-up
//   byte 1   primitive type (any value)
//   byte 2   bits 0-5 declaration count (up to 63), bit 6 no declaration
//            (a clear), bit 7 pre-transformed
//   byte 3   number of state records, then six bytes each: kind in bits
//            5-7 of the first (0 render state, 1 texture state of stage
//            bits 0-4, 2 light, 3 declaration element, 4 shader ids,
//            5 projection element, 6 render target), an index byte and a
//            32-bit value
//   rest     guest tokens: the first half the vertex shader's, the rest
//            the pixel shader's
// Surface ids map to dimension id % 5 and format (id >> 3) & 0xFF. A stop,
// a sanitizer report, a non-zero reserved key byte, a copy of the first VS
// bytes that differs, a program that does not validate or a block left in
// the emitter's or Shim3D's pool is a finding; a refused variant is not.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/stateFFP/shaderTransVS.h"
#include "lib/stateFFP/stateFFPKey.h"
#include "lib/stateFFP/stateFFPTrans.h"
#include "lib/stateFFP/stateFFPTransTnL.h"
#include "lib/stateFFP/stateRef.h"
#include "lib/targi/targiParse.h"
#include "main/qelMemMgr.h"
#include "public/qel3dContext.h"

namespace {

[[noreturn]] void Finding(const char *what)
{
   std::fprintf(stderr, "fuzz_ffp_keybuild: %s\n", what);
   std::abort();
}

uint32_t Dimension(uint32_t sid) { return sid % 5; }
uint32_t Format(uint32_t sid) { return (sid >> 3) & 0xFF; }

uint32_t Word(const uint8_t *p)
{
   uint32_t v;
   std::memcpy(&v, p, 4);
   return v;
}

void CheckProgram(const TARGIEmitOutput &o)
{
   if (o.program == nullptr || !TARGIParse_Validate(o.program, TARGIFormat_ProgramLength(o.program))) {
      Finding("a built program does not validate");
   }
}

void Dump(uint32_t stage, const TARGIEmitOutput &o, const StateRefDumpSource &guest, const QEL3dContext &L,
          const StateFFPKey &key)
{
   std::free(StateRef_Dump(stage, &o.constRefs, &guest, &L, &key));
}

bool Zero(const uint8_t *p, size_t n)
{
   return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static const bool init = (QELMemMgr_Init(), true);
   (void)init;
   if (size < 4) {
      return 0;
   }
   static QEL3dContext L;
   QEL3dContext_Init(&L);
   QEL3dContextDirty D;
   QEL3dContext_MarkAllDirty(&D);
   Shim3DHostCaps caps{};
   caps.hostAlphaTest = data[0] & 1;
   caps.flag1 = (data[0] >> 1) & 1;
   caps.flag2 = (data[0] >> 2) & 1;
   caps.flag3 = (data[0] >> 3) & 1;
   caps.ps2Linkage = (data[0] >> 4) & 1;
   caps.borderColorFormatFix = (data[0] >> 5) & 1;
   const uint32_t prim = data[1];
   const uint32_t numDecls = data[2] & 0x3F;
   const bool hasDecl = (data[2] & 0x40) == 0;
   const bool pretransformed = (data[2] & 0x80) != 0;
   std::vector<StateFFPVertexElement> decls(std::max(numDecls, 1u));
   for (uint32_t i = 0; i < decls.size(); i++) {
      decls[i] = {3, 0, 0, i, 0xFFFFFFFF, 0, 16, 0, 0};
   }
   size_t at = 4;
   for (uint32_t r = 0; r < data[3] && at + 6 <= size; r++, at += 6) {
      const uint32_t kind = data[at] >> 5, sub = data[at] & 31, index = data[at + 1];
      const uint32_t value = Word(data + at + 2);
      switch (kind) {
      case 0: L.renderStates[index % QEL3D_MAX_RENDER_STATES] = value; break;
      case 1: L.textureStages[sub][index % QEL3D_MAX_TEXTURE_STATE_NAMES] = value; break;
      case 2:
         L.lights[index % 8].enabled = value & 1;
         L.lights[index % 8].data.type = value >> 1;
         break;
      case 3: {
         StateFFPVertexElement &e = decls[index % decls.size()];
         e.type = value & 0xFF;
         e.usage = (value >> 8) & 0xFF;
         e.usageIndex = (value >> 16) & 0xFF;
         break;
      }
      case 4: L.shaders[index & 1].shaderId = int32_t(value); break;
      case 5: std::memcpy(&L.transforms[3][index % 16], &value, 4); break;
      default: L.renderTargets[index % QEL3D_MAX_RENDER_TARGETS].sid = int32_t(value); break;
      }
   }
   const size_t rest = size > at ? size - at : 0;
   std::vector<uint32_t> vsTokens((rest / 2) / 4), psTokens((rest - rest / 2) / 4);
   if (!vsTokens.empty()) {
      std::memcpy(vsTokens.data(), data + at, vsTokens.size() * 4);
   }
   if (!psTokens.empty()) {
      std::memcpy(psTokens.data(), data + at + rest / 2, psTokens.size() * 4);
   }
   L.shaders[0].tokenBytes = uint32_t(vsTokens.size() * 4);
   L.shaders[0].tokens = vsTokens.empty() ? nullptr : vsTokens.data();
   L.shaders[1].tokenBytes = uint32_t(psTokens.size() * 4);
   L.shaders[1].tokens = psTokens.empty() ? nullptr : psTokens.data();

   const uint64_t emitBefore = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT);
   const uint64_t shimBefore = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3D);
   StateFFPKey key{};
   const StateFFPVertexElement *d = hasDecl ? decls.data() : nullptr;
   const uint32_t n = hasDecl ? numDecls : 0;
   StateFFPKey_Update(&L, n, d, pretransformed, &D, Dimension, Format, prim, &caps, &key);
   QEL3dContext_ClearDirty(&D);
   StateFFPKey_Update(&L, n, d, pretransformed, &D, Dimension, Format, prim, &caps, &key);
   if (!Zero(key.vs.reserved0, 2) || key.vs.reserved1 != 0 || !Zero(key.vs.reserved2, 2) ||
       !Zero(key.gs.reserved, 2) || !Zero(key.ps.reserved, 4)) {
      Finding("a reserved key byte is set");
   }
   if (std::memcmp(key.ps.vsFlagsCopy, &key.vs, 4) != 0) {
      Finding("the PS part's copy of the first VS bytes differs");
   }

   // The variants, as Shim3D builds them.
   TARGIEmitContext *e = TARGIEmit_Create(TARGI_SHADER_VERT);
   bool ok;
   if (StateFFPKey_VSId(&key) == STATEFFPKEY_NO_SHADER) {
      StateFFPTnLUsage usage[STATEFFP_TNL_USAGE_ENTRIES];
      std::memset(usage, STATEFFP_TNL_NO_INPUT, sizeof usage);
      ok = StateFFP_GenerateTnL(e, &key, &caps, usage);
   } else {
      uint8_t usage[SHADERTRANS_VS_INPUTS][2];
      std::memset(usage, SHADERTRANS_VS_INPUT_UNUSED, sizeof usage);
      ok = !vsTokens.empty() &&
           ShaderTrans_TranslateVS(e, uint32_t(vsTokens.size()), vsTokens.data(), &key, &caps, usage);
   }
   const StateRefDumpSource guest = {&L, nullptr};
   if (ok) {
      TARGIEmitOutput vs;
      TARGIOutputSignature sig{};
      StateFFP_FinishVS(e, &vs, &sig);
      CheckProgram(vs);
      Dump(0, vs, guest, L, key);
      TARGIEmitOutput gs, ps;
      if (StateFFP_BuildGS(&key, &key, &caps, &gs, &sig)) {
         CheckProgram(gs);
         Dump(2, gs, guest, L, key);
      }
      const bool ffp = StateFFPKey_PSId(&key.ps) == STATEFFPKEY_NO_SHADER;
      if (StateFFP_BuildPS(&key, &key.ps, ffp ? 0 : uint32_t(psTokens.size()), ffp ? nullptr : psTokens.data(), &ps,
                           &caps)) {
         CheckProgram(ps);
         const StateRefDumpSource withDefs = {&L, &vs.constRefs};
         Dump(1, ps, withDefs, L, key);
      }
      StateFFP_FreeVS(&vs);
      StateFFP_FreeGS(&gs);
      StateFFP_FreePS(&ps);
   }
   TARGIEmit_Destroy(e);
   (void)StateFFP_ValidateShader(0, vsTokens.data(), uint32_t(vsTokens.size() * 4));
   (void)StateFFP_ValidateShader(1, psTokens.data(), uint32_t(psTokens.size() * 4));
   if (QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT) != emitBefore ||
       QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3D) != shimBefore) {
      Finding("blocks left in the emitter's or Shim3D's pool");
   }
   return 0;
}
