// The constant-reference dump: the guest registers and fixed-function
// references a variant stage reads, with their current values, as text.
#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "lib/stateFFP/stateRef.h"
#include "platform/qelbase/dynbuf.h"
#include "platform/qelbase/panic.h"
#include "platform/qelbase/str.h"
#include "public/qel3dContext.h"

// Builds a text listing of the constants that one shader stage reads, piece by piece, in a DynBuf.
// StateRef_Dump puts the float register lines first, then a line for each fixed-function
// reference, then the integer and boolean registers; the register lines appear only for stages 0
// and 1 and only with guest constants at hand. Register values come from the guest's constant
// block, with definitions laid over them for stage 0, while reference values are computed from the
// context by the StateRef value functions. One matrix cache serves a whole pass over the
// references.
void StateRef_DumpPrintf(DynBuf *buf, const char *format, ...)
{
   char piece[256];
   va_list args;
   va_start(args, format);
   Str_Vsnprintf(piece, sizeof piece, format, args);
   va_end(args);
   // std::strlen below needs a terminator inside the array even when the text was cut. A single
   // call adds at most 255 characters, so longer output has to be split over several calls.
   piece[sizeof piece - 1] = '\0';
   DynBuf_SafeAppend(buf, piece, std::strlen(piece));
}

namespace {

float AsFloat(uint32_t bits)
{
   float f;
   std::memcpy(&f, &bits, sizeof f);
   return f;
}

void RegisterLabel(DynBuf *buf, uint32_t stage, const char *kind, uint32_t r)
{
   StateRef_DumpPrintf(buf, stage == 0 ? "VSCONST.%s[%u]" : "PSCONST.%s[%u]", kind, r);
}

// With build type 5 only the registers flagged in floatUsed are listed; in other builds the answer
// is true for each register, so the full float bank is printed.
bool FloatUsed(const StateRefTable *table, uint32_t r)
{
#if QEL_BUILD_TYPE == 5
   return table->floatUsed[r] != 0;
#else
   (void)table;
   (void)r;
   return true;
#endif
}

void FloatLines(DynBuf *buf, uint32_t stage, const StateRefTable *table, const StateRefDumpSource *guest)
{
   const QEL3dShaderConsts &consts = stage == 0 ? guest->constants->vsConsts : guest->constants->psConsts;
   const StateRefTable *defs = stage == 0 ? guest->vsTable : nullptr;
   for (uint32_t r = 0; r < STATEREF_NUM_FLOAT_REGS; r++) {
      if (!FloatUsed(table, r)) {
         continue;
      }
      float v[4] = {consts.f[r][0], consts.f[r][1], consts.f[r][2], consts.f[r][3]};
      // A definition, held as raw float bits, replaces the guest's value for its register. The
      // search runs on after a match, so the last of two definitions for one register wins. Stage
      // 1 gets no overlay, because defs is null there.
      if (defs != nullptr && defs->defs != nullptr) {
         for (uint32_t d = 0; d < defs->numDefs; d++) {
            if (defs->defs[d].reg == r) {
               for (uint32_t c = 0; c < 4; c++) {
                  v[c] = AsFloat(defs->defs[d].value[c]);
               }
            }
         }
      }
      StateRef_DumpPrintf(buf, "ref[%u] (", r);
      RegisterLabel(buf, stage, "FLOAT", r);
      StateRef_DumpPrintf(buf, ") = {%f, %f, %f, %f}\n", double(v[0]), double(v[1]), double(v[2]), double(v[3]));
   }
}

void ReferenceLines(DynBuf *buf, const StateRefTable *table, const QEL3dContext *state, const StateFFPKey *key)
{
   StateRefMatrixCache cache;
   StateRef_InitMatrixCache(&cache);
   for (uint32_t i = 0; i < std::min(table->numRefs, uint32_t(STATEREF_MAX_REFS)); i++) {
      const StateRef ref = table->refs[i];
      char label[64];
      VERIFY(StateRef_Label(ref, label, sizeof label));
      // Some value functions write fewer than four components (DERIVED_POINT_SIZE writes one), and
      // the line below prints all four.
      float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      switch (ref.kind) {
      case STATEREF_DERIVED: StateRef_DerivedValue(ref, state, v); break;
      case STATEREF_COMBINER: StateRef_CombinerValue(ref.id, ref.index, state, key, v); break;
      case STATEREF_MATRIX: StateRef_MatrixValue(ref.id, ref.index, state, &cache, v); break;
      case STATEREF_LIGHT: StateRef_LightValue(ref.id, ref.index, state, key, v); break;
      default: VERIFY(false);
      }
      StateRef_DumpPrintf(buf, "sref[%u] (%s) = {%f, %f, %f, %f}\n", i, label, double(v[0]), double(v[1]),
                          double(v[2]), double(v[3]));
   }
}

void IntBoolLines(DynBuf *buf, uint32_t stage, const StateRefTable *table, const StateRefDumpSource *guest)
{
   const QEL3dShaderConsts &consts = stage == 0 ? guest->constants->vsConsts : guest->constants->psConsts;
   // The signed comparison makes a maximum of 0xFFFFFFFF read as -1, which is an empty range
   // beside a minimum of 0; an unsigned one would list the whole bank.
   if (int32_t(table->intMin) <= int32_t(table->intMax)) {
      for (uint32_t r = 0; r <= std::min(table->intMax, uint32_t(STATEREF_NUM_INT_REGS - 1)); r++) {
         StateRef_DumpPrintf(buf, "iref[%u] (", r);
         RegisterLabel(buf, stage, "INT", r);
         StateRef_DumpPrintf(buf, ") = {%d, %d, %d, %d}\n", consts.i[r][0], consts.i[r][1], consts.i[r][2],
                             consts.i[r][3]);
      }
   }
   if (int32_t(table->boolMin) <= int32_t(table->boolMax)) {
      for (uint32_t r = 0; r <= std::min(table->boolMax, uint32_t(STATEREF_NUM_BOOL_REGS - 1)); r++) {
         StateRef_DumpPrintf(buf, "bref[%u] (", r);
         RegisterLabel(buf, stage, "BOOL", r);
         StateRef_DumpPrintf(buf, ") = %s\n", consts.b[r] != 0 ? "true" : "false");
      }
   }
}

} // namespace

char *StateRef_Dump(uint32_t stage, const StateRefTable *table, const StateRefDumpSource *guest,
                    const QEL3dContext *state, const StateFFPKey *key)
{
   DynBuf buf;
   DynBuf_Init(&buf);
   // A geometry variant reads no guest constant, and no block of the state
   // record belongs to a stage above 1.
   const bool guestLines = stage <= 1 && guest != nullptr && guest->constants != nullptr;
   if (guestLines) {
      FloatLines(&buf, stage, table, guest);
   }
   ReferenceLines(&buf, table, state, key);
   if (guestLines) {
      IntBoolLines(&buf, stage, table, guest);
   }
   return DynBuf_DetachString(&buf);
}
