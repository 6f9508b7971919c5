// Test support for the vertex-shader translator: one translation of an
// assembled stream under a key and host caps, finished into a program with
// its printed text, its instruction lines, its constant references and the
// input-usage list.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/stateFFP/shaderTransVS.h"
#include "lib/stateFFP/stateFFPKey.h"
#include "lib/stateFFP/tests/sm3Asm.h"
#include "lib/targi/targiDump.h"
#include "public/shim3dRecords.h"
#include "public/targiEmit.h"

struct VSResult {
   bool ok = false;
   std::vector<uint32_t> words; // the finished program
   std::string text;            // the plain printer's text
   std::vector<StateRef> refs;  // constant references in slot order
   std::vector<StateRefDefConst> defs;
   uint32_t floatMin = 0, floatMax = 0;
   uint32_t tempHighWater = 0;
   TARGIOutputSignature signature{};
   uint8_t usage[SHADERTRANS_VS_INPUTS][2];
};

struct VSOptions {
   StateFFPKey key{};
   Shim3DHostCaps caps{};
   VSOptions &Linkage(bool on = true)
   {
      caps.ps2Linkage = on ? 1 : 0;
      return *this;
   }
   VSOptions &Inputs(uint16_t mask)
   {
      StateFFPKey_Store16(key.vs.inputMask, mask);
      return *this;
   }
   VSOptions &Options(uint8_t vsOptions)
   {
      key.vs.vsOptions = vsOptions;
      return *this;
   }
};

inline VSResult VS_Translate(const std::vector<uint32_t> &tokens, const VSOptions &o = VSOptions{})
{
   VSResult r;
   std::memset(r.usage, SHADERTRANS_VS_INPUT_UNUSED, sizeof r.usage);
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_VERT);
   r.ok = ShaderTrans_TranslateVS(ctx, (uint32_t)tokens.size(), tokens.data(), &o.key, &o.caps,
                                  r.usage);
   r.tempHighWater = TARGIEmit_GetTempHighWater(ctx);
   if (r.ok) {
      TARGIEmitOutput out{};
      TARGIEmit_Finish(ctx, &out, &r.signature);
      r.words.assign(out.program, out.program + TARGIFormat_ProgramLength(out.program));
      char *text = TARGIDump_ToStringPlain(out.program);
      r.text = text != nullptr ? text : "";
      std::free(text);
      r.refs.assign(out.constRefs.refs, out.constRefs.refs + out.constRefs.numRefs);
      if (out.constRefs.defs != nullptr) {
         r.defs.assign(out.constRefs.defs, out.constRefs.defs + out.constRefs.numDefs);
      }
      r.floatMin = out.constRefs.floatMin;
      r.floatMax = out.constRefs.floatMax;
      TARGIEmit_FreeProgram(out.program);
      StateRef_FreeDefConstants(&out.constRefs);
   }
   TARGIEmit_Destroy(ctx);
   return r;
}
