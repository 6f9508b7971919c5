// Fuzz target: arbitrary token streams (or DXBC containers, whose shader
// chunk and signatures are laid out as the device hands them over) through
// the SM4/5 validator and, when accepted, the parser.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/stateFFP/testsupport/sm4Dxbc.h"
#include "main/qelMemMgr.h"
#include "public/shaderSM4.h"

namespace {

// Prints the broken rule and aborts, which the fuzzer records as a crash. `inst` is an instruction
// index for the operand checks, the record count for "too many records", and a plain 0 where the
// whole program or the pool is at fault.
[[noreturn]] void Broken(const char *what, uint32_t inst)
{
   std::fprintf(stderr, "fuzz_sm4_parse: accepted program breaks a guarantee: %s (instruction %u)\n",
                what, inst);
   std::abort();
}

// With two index dimensions the register is the second index, so v[2][5] gives 5; otherwise it is
// the first, so v5 also gives 5. Only the immediate part is read; a relative offset is not added.
uint32_t RegisterOf(const SM4Operand &op)
{
   return op.index[op.indexDimension == 2 ? 1 : 0].value;
}

// What the translator relies on in every accepted program.
void CheckGuarantees(const SM4Program &p)
{
   if (p.numInstructions > kSM4MaxInstructions) {
      Broken("too many records", p.numInstructions);
   }
   for (uint32_t i = 0; i < p.numInstructions; i++) {
      const SM4Instruction &inst = p.instructions[i];
      // Must come before the operand loops below, which use these counts to index `dst` and `src`.
      if (inst.numDst > 2 || inst.numSrc > 5) {
         Broken("operand count", i);
      }
      auto check = [&](const SM4Operand &op) {
         if (op.type > SM4_OPERAND_TYPE_LAST) {
            Broken("operand type above 40", i);
         }
         // These operands name no register, so the range checks do not apply. The return leaves
         // only the lambda; the instruction's other operands are still checked.
         if (op.type == SM4_OPERAND_IMMEDIATE32 || op.type == SM4_OPERAND_IMMEDIATE64 ||
             op.indexDimension == 0) {
            return;
         }
         const uint32_t r = RegisterOf(op);
         switch (op.type) {
         case SM4_OPERAND_INPUT:
         case SM4_OPERAND_OUTPUT:
            if (r >= 32) Broken("v/o register", i);
            break;
         case SM4_OPERAND_RESOURCE:
            // From here on the slot is the first index even with two dimensions: cb2[7] is checked
            // as slot 2, and the 7 is not bounded here.
            if (op.index[0].value >= 128) Broken("t register", i);
            break;
         case SM4_OPERAND_UAV:
            if (op.index[0].value >= 64) Broken("u register", i);
            break;
         case SM4_OPERAND_SAMPLER:
            if (op.index[0].value >= 16) Broken("s register", i);
            break;
         case SM4_OPERAND_CONSTANT_BUFFER:
            if (op.index[0].value > 14) Broken("cb slot", i);
            break;
         default: break;
         }
         // Runs for register types the switch lets through as well: any index that is not purely
         // immediate must take its offset from a temp or an indexable temp.
         for (uint32_t d = 0; d < op.indexDimension; d++) {
            const SM4OperandIndex &idx = op.index[d];
            if (idx.representation != SM4_INDEX_IMMEDIATE && idx.relative.type != SM4_OPERAND_TEMP &&
                idx.relative.type != SM4_OPERAND_INDEXABLE_TEMP) {
               Broken("relative register type", i);
            }
         }
      };
      for (uint32_t d = 0; d < inst.numDst; d++) {
         check(inst.dst[d]);
      }
      for (uint32_t s = 0; s < inst.numSrc; s++) {
         check(inst.src[s]);
      }
   }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size > (1u << 20)) {
      return 0;
   }
   std::vector<uint32_t> tokens;
   if (size >= 4 && std::memcmp(data, "DXBC", 4) == 0) {
      auto shader = sm4test::ReadDxbc(std::vector<uint8_t>(data, data + size));
      if (!shader) {
         return 0;
      }
      tokens = std::move(shader->stream);
   } else {
      // Trailing bytes that do not fill a token are dropped: 10 bytes give 2 tokens.
      tokens.resize(size / 4);
      if (!tokens.empty()) {
         std::memcpy(tokens.data(), data, tokens.size() * 4);
      }
   }
   const uint32_t bytes = static_cast<uint32_t>(tokens.size() * 4);
   const uint32_t *t = tokens.empty() ? nullptr : tokens.data();
   const uint64_t before = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DPARSE);
   // The result is ignored; this call only exercises the validator with flags 0, and the pool
   // check at the end covers it too.
   ShaderParse_ValidateSM4(SM4_PROGRAM_PIXEL, t, bytes, 0);
   for (uint32_t type = SM4_PROGRAM_VERTEX; type <= SM4_PROGRAM_COMPUTE; type++) {
      if (!ShaderParse_ValidateSM4(type, t, bytes, 3)) {
         continue;
      }
      // Validation ran with flags 3 only, yet the parse must succeed with 7 as well.
      for (uint32_t flags : {3u, 7u}) {
         SM4Program program;
         if (!ShaderParse_ParseSM4(t, bytes, flags, &program)) {
            Broken("validated stream fails to parse", 0);
         }
         if (program.type != type) {
            Broken("program type", 0);
         }
         CheckGuarantees(program);
         // Freed on each pass, so that the pool count can return to `before`.
         ShaderParse_FreeSM4(&program);
      }
   }
   if (QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DPARSE) != before) {
      Broken("pool blocks left behind", 0);
   }
   return 0;
}
