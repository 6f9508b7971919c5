// The signature merge, semantic compaction and the Direct3D 9 usage map.
#include <cstring>

#include "lib/targi/targiScan.h"
#include "platform/qelbase/panic.h"

// Folds a linkage signature into a program's scanned input semantics, collapses most semantics to
// GENERIC, and separately translates Direct3D 9 usages. The merge comes before compaction because
// it can raise the highest input index, which decides how many components compaction walks.
// Compaction edits a flat array in place, four entries per register, and returns a mask of
// registers holding a component that was GENERIC on entry; only fragment inputs keep that mask.
uint32_t TARGIScan_CompactMasks(uint8_t *semantics, uint32_t count, bool vertexShader)
{
   uint32_t result = 0;
   int32_t positionReg = -1;
   for (uint32_t i = 0; i < count; i++) {
      uint32_t reg = i / 4;
      uint32_t sem = semantics[i];
      if (sem == TARGI_SEM_POSITION && !vertexShader) {
         positionReg = (int32_t)reg;
         // The loop's increment then lands on the next register: for register 2, i becomes 11,
         // then 12.
         i = reg * 4 + 3;  // skip the register's remaining components
         continue;
      }
      if (sem == TARGI_SEM_PSIZE || sem == TARGI_SEM_PRIM_ID || sem == TARGI_SEM_INSTANCEID || sem >= 14) {
         continue;
      }
      if (sem != TARGI_SEM_GENERIC) {
         semantics[i] = TARGI_SEM_GENERIC;
      }
      // `sem` still holds the value from before the rewrite, so a COLOR component turned GENERIC
      // sets no bit. The bound keeps the shift below 32.
      if (sem == TARGI_SEM_GENERIC && reg < 32) {
         result |= 1u << reg;
      }
   }
   if (positionReg >= 0) {
      // Position takes the whole register, replacing components the loop made GENERIC; if several
      // registers hold it, only the last is filled.
      for (uint32_t c = 0; c < 4 && (uint32_t)positionReg * 4 + c < count; c++) {
         semantics[positionReg * 4 + c] = TARGI_SEM_POSITION;
      }
   }
   return result;
}

static uint32_t RegisterCount(int16_t highest)
{
   // A negative highest index means no register is in use.
   return highest < 0 ? 0 : (uint32_t)highest + 1;
}

void TARGIScan_ApplySignature(const TARGILinkageSignature *signature, uint32_t shaderType, TARGIScanInfo *info,
                              uint32_t patchMap[4])
{
   std::memset(patchMap, 0, 16);
   bool hull = shaderType == TARGI_SHADER_HULL;
   if (signature != nullptr &&
       (shaderType == TARGI_SHADER_FRAG || shaderType == TARGI_SHADER_GEOM || hull || shaderType == TARGI_SHADER_COMP)) {
      uint32_t n = signature->count[TARGI_SIG_IN] > TARGI_SIG_MAX_ENTRIES ? TARGI_SIG_MAX_ENTRIES
                                                                          : signature->count[TARGI_SIG_IN];
      for (uint32_t i = 0; i < n; i++) {
         const TARGISignatureEntry &e = signature->entries[TARGI_SIG_IN][i];
         uint32_t mapped;
         switch (e.sysValue) {
         case TARGI_SV_CLIP_DISTANCE: mapped = TARGI_SEM_CLIP_DISTANCE; break;
         case TARGI_SV_CULL_DISTANCE: mapped = TARGI_SEM_CULL_DISTANCE; break;
         case TARGI_SV_POSITION: mapped = TARGI_SEM_POSITION; break;
         case TARGI_SV_UNDEFINED:
            // Entries without a system value matter only to hull inputs, where they become
            // GENERIC.
            if (!hull) {
               continue;
            }
            mapped = TARGI_SEM_GENERIC;
            break;
         default:
            continue;
         }
         // Guest signature registers index the record: skip those outside it.
         if (e.reg > 31) {
            continue;
         }
         for (uint32_t c = 0; c < 4; c++) {
            uint8_t &sem = info->inputSemantics[e.reg][c];
            // A more specific semantic found earlier wins over the signature; hull shaders may
            // also fill components that have none.
            if ((e.mask & (1u << c)) && (sem == TARGI_SEM_GENERIC || (hull && sem == TARGI_SCAN_NO_SEMANTIC))) {
               sem = (uint8_t)mapped;
            }
         }
         // Lets the compaction below reach registers known only from the signature.
         if ((int16_t)e.reg > info->highestIndex[TARGI_FILE_IN]) {
            info->highestIndex[TARGI_FILE_IN] = (int16_t)e.reg;
         }
      }
   }
   if (shaderType != TARGI_SHADER_DOMA) {
      uint32_t count = RegisterCount(info->highestIndex[TARGI_FILE_IN]) * 4;
      VERIFY(count <= 128);
      uint32_t mask = TARGIScan_CompactMasks(&info->inputSemantics[0][0], count, shaderType == TARGI_SHADER_VERT);
      info->genericInputRegs = shaderType == TARGI_SHADER_FRAG ? mask : 0;
   }
   if (hull) {
      if (signature != nullptr) {
         uint32_t n = signature->count[TARGI_SIG_PC] > TARGI_SIG_MAX_ENTRIES ? TARGI_SIG_MAX_ENTRIES
                                                                             : signature->count[TARGI_SIG_PC];
         for (uint32_t i = 0; i < n; i++) {
            const TARGISignatureEntry &e = signature->entries[TARGI_SIG_PC][i];
            if (e.reg > 31) {
               continue;
            }
            // Eight registers share a word, four bits each: register 9 with mask 0x3 ORs 0x30 into
            // patchMap[1].
            patchMap[e.reg / 8] |= (e.mask & 0xF) << (4 * (e.reg % 8));
         }
      }
      return;
   }
   // Outputs are compacted only below two streams; the mask is dropped, and passing false
   // preserves POSITION even for vertex shaders.
   if (info->streams < 2) {
      uint32_t count = RegisterCount(info->highestIndex[TARGI_FILE_OUT]) * 4;
      VERIFY(count <= 128);
      TARGIScan_CompactMasks(&info->outputSemantics[0][0], count, false);
   }
}

void TARGISemantic_FromUsage(uint32_t usage, uint32_t usageIndex, uint32_t *semantic, uint32_t *semanticIndex)
{
   // Indexed by usage, so the range check must precede the read. Usages 0 and 9 both give
   // POSITION, but 9, like 4, forces index 0.
   static constexpr uint32_t kMap[14] = {
      TARGI_SEM_POSITION, TARGI_SEM_BLENDWEIGHT, TARGI_SEM_BLENDINDICES, TARGI_SEM_NORMAL, TARGI_SEM_PSIZE,
      TARGI_SEM_GENERIC,  TARGI_SEM_TANGENT,     TARGI_SEM_BINORMAL,     TARGI_SEM_TESSFACTOR, TARGI_SEM_POSITION,
      TARGI_SEM_COLOR,    TARGI_SEM_FOG,         TARGI_SEM_DEPTH,        TARGI_SEM_SAMPLE,
   };
   if (usage >= 14) {
      NOT_REACHED();
   }
   *semantic = kMap[usage];
   *semanticIndex = (usage == 4 || usage == 9) ? 0 : usageIndex;
}
