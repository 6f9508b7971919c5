// Helpers of the SM4 translator tests: a stream from the test encoder is
// validated, parsed and translated, and the finished program is kept with
// its printed text.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lib/stateFFP/testsupport/sm4Encoder.h"
#include "lib/stateFFP/tests/sm4ParseTestUtil.h"
#include "lib/targi/targiDump.h"
#include "lib/targi/targiParse.h"
#include "main/qelMemMgr.h"
#include "public/shaderTransSM4.h"

namespace sm4test {

// Host capabilities with the front-face flag as asked (the Vulkan back end
// sets it).
inline Shim3DHostCaps Caps(bool frontFaceMask)
{
   Shim3DHostCaps c{};
   c.flag1 = c.flag2 = 1;
   c.ffpFlag4 = frontFaceMask ? 1 : 0;
   c.ps2Linkage = 1;
   return c;
}

struct Translation {
   bool parsed = false;
   bool translated = false;
   TARGIProgram *program = nullptr;
   std::string text;  // the printer's text of the program

   Translation() = default;
   Translation(const Translation &) = delete;
   Translation &operator=(const Translation &) = delete;
   Translation(Translation &&o) noexcept : parsed(o.parsed), translated(o.translated), program(o.program),
                                           text(std::move(o.text))
   {
      o.program = nullptr;
   }
   ~Translation() { TARGIEmit_FreeProgram(program); }

   // The text lines that start with `prefix` after the instruction number.
   bool Has(const std::string &line) const { return text.find(line) != std::string::npos; }
};

// Parses with the host's flags and translates into a fresh emitter; the
// program is finished on success and the emitter destroyed either way.
inline Translation TranslateStream(const std::vector<uint32_t> &w, const Shim3DHostCaps &caps)
{
   Translation t;
   std::vector<uint32_t> exact(w);
   bool valid = false;
   for (uint32_t type = SM4_PROGRAM_VERTEX; type <= SM4_PROGRAM_COMPUTE && !valid; type++) {
      valid = Validate(type, exact);
   }
   if (!valid) {
      return t;
   }
   SM4Program program;
   t.parsed = ShaderParse_ParseSM4(exact.data(), Bytes(exact), 3, &program);
   if (!t.parsed) {
      return t;
   }
   TARGIEmitContext *e = TARGIEmit_Create(program.type);
   t.translated = ShaderTrans_TranslateSM4(&program, &caps, e);
   if (t.translated) {
      TARGIEmitOutput out{};
      TARGIOutputSignature sig{};
      TARGIEmit_Finish(e, &out, &sig);
      StateRef_FreeDefConstants(&out.constRefs);
      t.program = out.program;
      char *s = TARGIDump_ToStringPlain(t.program);
      t.text = s != nullptr ? s : "";
      std::free(s);
   }
   TARGIEmit_Destroy(e);
   ShaderParse_FreeSM4(&program);
   return t;
}

inline uint64_t EmitPoolBlocks()
{
   return QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT);
}

}  // namespace sm4test
