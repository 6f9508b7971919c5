// Constant-reference table services used while a program is emitted.
#include "lib/stateFFP/stateRef.h"

#include <cstring>

#include "main/qelMemMgr.h"
#include "platform/qelbase/panic.h"

// Records which constants a program reads while it is being emitted. StateRef_Add gives each
// distinct fixed-function reference a slot, the Use functions widen ranges of guest registers, and
// both collect state categories in stateMask. Shader-defined constants go to a heap list that is
// allocated on first use, handed over by StateRef_Move and written over the register values by
// StateRef_ApplyDefConstants. A table must pass through StateRef_Init first, since the ranges and
// counts build on its starting values.
void StateRef_Init(StateRefTable *table)
{
   std::memset(table, 0, sizeof *table);
   // With minimum 255 and maximum 0 the range starts out empty; using register 7 and then 3 turns
   // it into 7..7 and then 3..7.
   table->floatMin = 255;
   table->slotMin = STATEREF_MAX_REFS - 1;
   table->intMin = 15;
   table->boolMin = 15;
}

void StateRef_FreeDefConstants(StateRefTable *table)
{
   if (table->defs != nullptr) {
      QELMM_Free(QELMM_POOL_SHIM3D, table->defs);
      // The cleared pointer makes a second call do nothing and lets StateRef_ApplyDefConstants
      // return early.
      table->defs = nullptr;
   }
}

void StateRef_Move(StateRefTable *table, StateRefTable *dest)
{
   if (table == dest) {
      return;
   }
   // The copy takes the defs pointer along, so the source's is cleared afterwards to leave one
   // owner. dest must not own a list already, as its pointer is overwritten.
   std::memcpy(dest, table, sizeof *dest);
   table->defs = nullptr;
}

// The state categories of a reference. Also checks, once per reference when
// it is added, every index that the draw-time values use to read the state
// arrays unchecked.
static uint32_t DependencyOf(StateRef ref)
{
   switch (ref.kind) {
   case STATEREF_DERIVED:
      VERIFY(ref.index == 0);
      if (ref.id == DERIVED_SCREEN_INV) {
         return STATEREF_DEP_VIEWPORT;
      }
      if (ref.id == DERIVED_POINT_SCALE) {  // the viewport height too
         return STATEREF_DEP_VIEWPORT | STATEREF_DEP_RENDERSTATE;
      }
      // The tests run in id order and rely on earlier ones having taken the lower ids: 8 fails
      // here and becomes material below, 14 is render state, 19 falls through to clip plane.
      if (ref.id <= DERIVED_AMBIENT || (ref.id >= DERIVED_POINT_SIZE && ref.id <= DERIVED_POINT_RENDERING)) {
         return STATEREF_DEP_RENDERSTATE;
      }
      if (ref.id <= DERIVED_MATERIAL_POWER) {
         return STATEREF_DEP_MATERIAL;
      }
      if (ref.id <= DERIVED_UCP_5) {
         return STATEREF_DEP_CLIPPLANE;
      }
      NOT_REACHED();
   case STATEREF_COMBINER:
      VERIFY(ref.id < COMBINER_COUNT && ref.index < STATEREF_NUM_COMBINER_STAGES);
      return STATEREF_DEP_TEXSTAGE;
   case STATEREF_MATRIX:
      VERIFY(ref.id < MATRIX_COUNT && ref.index < STATEREF_NUM_MATRIX_ROWS);
      return STATEREF_DEP_MATRIX;
   case STATEREF_LIGHT:
      if (ref.id >= LIGHT_COUNT) {
         NOT_REACHED();
      }
      VERIFY(ref.index < STATEREF_NUM_LIGHTS);
      // Ids 0 and 1 carry the matrix category as well; 2 to 6 depend on light state alone.
      return ref.id <= LIGHT_EYEPOS ? (STATEREF_DEP_LIGHT | STATEREF_DEP_MATRIX) : STATEREF_DEP_LIGHT;
   default:
      NOT_REACHED();
   }
}

uint32_t StateRef_Add(StateRefTable *table, StateRef ref)
{
   for (uint32_t i = 0; i < table->numRefs; i++) {
      const StateRef &r = table->refs[i];
      if (r.kind == ref.kind && r.id == ref.id && r.index == ref.index) {
         return i;
      }
   }
   // Checked after the search, so a repeated reference is still served from a full table.
   VERIFY(table->numRefs < STATEREF_MAX_REFS);
   uint32_t dep = DependencyOf(ref);
   uint32_t slot = table->nextSlot;
   table->refs[table->numRefs++] = ref;
   table->stateMask |= dep;
   // Slots are handed out from 0 upwards, so the first reference turns the empty range 183..0 into
   // 0..0 and the second makes it 0..1.
   table->slotMin = 0;
   if (slot > table->slotMax) {
      table->slotMax = slot;
   }
   table->nextSlot = slot + 1;
   return slot;
}

// The register bound holds in every build: the guest registers are uploaded
// over these ranges.
static void CheckGuestRef(StateRef ref, uint32_t id, uint32_t limit)
{
   ASSERT(ref.kind == STATEREF_VSCONST || ref.kind == STATEREF_PSCONST);
   ASSERT(ref.id == id);
   VERIFY(ref.index < limit);
   (void)id;
}

uint32_t StateRef_UseFloatConst(StateRefTable *table, StateRef ref)
{
   CheckGuestRef(ref, STATEREF_CONST_FLOAT, STATEREF_NUM_FLOAT_REGS);
   if (ref.index < table->floatMin) {
      table->floatMin = ref.index;
   }
   if (ref.index > table->floatMax) {
      table->floatMax = ref.index;
   }
   table->stateMask |= STATEREF_DEP_SHADERCONST;
#if QEL_BUILD_TYPE == 5
   table->floatUsed[ref.index] = 1;
#endif
   return ref.index;
}

uint32_t StateRef_UseIntConst(StateRefTable *table, StateRef ref)
{
   CheckGuestRef(ref, STATEREF_CONST_INT, STATEREF_NUM_INT_REGS);
   // Unlike the float range, this one is anchored at 0: using register 5 alone gives 0..5.
   table->intMin = 0;
   if (ref.index > table->intMax) {
      table->intMax = ref.index;
   }
   table->stateMask |= STATEREF_DEP_SHADERCONST;
#if QEL_BUILD_TYPE == 5
   table->intUsed[ref.index] = 1;
#endif
   return ref.index;
}

uint32_t StateRef_UseBoolConst(StateRefTable *table, StateRef ref)
{
   CheckGuestRef(ref, STATEREF_CONST_BOOL, STATEREF_NUM_BOOL_REGS);
   table->boolMin = 0;
   if (ref.index > table->boolMax) {
      table->boolMax = ref.index;
   }
   table->stateMask |= STATEREF_DEP_SHADERCONST;
#if QEL_BUILD_TYPE == 5
   table->boolUsed[ref.index] = 1;
#endif
   return ref.index;
}

void StateRef_AddDefConstant(StateRefTable *table, uint32_t reg, const uint32_t value[4])
{
   if (table->defs == nullptr) {
      table->defs = static_cast<StateRefDefConst *>(
         QELMM_SafeMalloc(QELMM_POOL_SHIM3D, STATEREF_MAX_DEFS * sizeof(StateRefDefConst)));
   }
   // A guest shader that defines one register more than once can bring more
   // than 256 entries; the list has room for 256 and ignores the rest.
   if (reg >= STATEREF_NUM_FLOAT_REGS || table->numDefs >= STATEREF_MAX_DEFS) {
      return;
   }
   StateRefDefConst &d = table->defs[table->numDefs++];
   d.reg = reg;
   std::memcpy(d.value, value, sizeof d.value);
}

void StateRef_ApplyDefConstants(const StateRefTable *table, float (*constants)[4])
{
   if (table->defs == nullptr) {
      return;
   }
   for (uint32_t i = 0; i < table->numDefs && i < STATEREF_MAX_DEFS; i++) {
      const StateRefDefConst &d = table->defs[i];
      if (d.reg < STATEREF_NUM_FLOAT_REGS) {
         // The words are copied bit for bit into the floats, with no numeric conversion.
         std::memcpy(constants[d.reg], d.value, sizeof d.value);
      }
   }
}
