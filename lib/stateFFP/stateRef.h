// Constant-reference table: the fixed-function constants a shader reads
// (addressed through CONSTSCRATCH slots) and the ranges of guest constant
// registers it reads. A plain value that travels with its program; only the
// list of shader-defined constants is a heap block, owned by one copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "public/qelBuild.h"

struct QEL3dContext;
struct StateFFPKey;

enum StateRefKind : uint32_t {
   STATEREF_DERIVED = 0,
   STATEREF_COMBINER = 1,
   STATEREF_MATRIX = 2,
   STATEREF_LIGHT = 3,
   STATEREF_VSCONST = 4,
   STATEREF_PSCONST = 5,
};

// DERIVED ids (index always 0).
enum StateRefDerivedId : uint32_t {
   DERIVED_SCREEN_INV = 0,
   DERIVED_FOG_LINEAR = 1,
   DERIVED_FOG_EXP = 2,
   DERIVED_FOG_EXP2 = 3,
   DERIVED_FOG_COLOR = 4,
   DERIVED_AMBIENT = 5,
   DERIVED_MATERIAL_AMBIENT = 6,
   DERIVED_MATERIAL_DIFFUSE = 7,
   DERIVED_MATERIAL_SPECULAR = 8,
   DERIVED_MATERIAL_EMISSIVE = 9,
   DERIVED_MATERIAL_POWER = 10,
   DERIVED_POINT_SIZE = 11,
   DERIVED_POINT_SCALE = 12,
   DERIVED_POINT_SIZE_MINMAX = 13,
   DERIVED_ALPHAREF = 14,
   DERIVED_TEXTUREFACTOR = 15,
   DERIVED_POINT_RENDERING = 16,
   DERIVED_UCP_0 = 17, // user clip plane p is DERIVED_UCP_0 + p
   DERIVED_UCP_1 = 18,
   DERIVED_UCP_2 = 19,
   DERIVED_UCP_3 = 20,
   DERIVED_UCP_4 = 21,
   DERIVED_UCP_5 = 22,
   DERIVED_COUNT = 23,
};

// COMBINER ids (index = texture stage, below 16).
enum StateRefCombinerId : uint32_t {
   COMBINER_BUMPENVMAT = 0,
   COMBINER_BUMPENVL = 1,
   COMBINER_COLORKEY = 2,
   COMBINER_CONSTANT = 3,
   COMBINER_COUNT = 4,
};

// MATRIX ids (index = row 0..3).
enum StateRefMatrixId : uint32_t {
   MATRIX_WORLD = 0,
   MATRIX_WORLD1 = 1,
   MATRIX_WORLD2 = 2,
   MATRIX_WORLD3 = 3,
   MATRIX_WV = 4,
   MATRIX_VIEW = 5,
   MATRIX_VP = 6,
   MATRIX_WVP = 7,
   MATRIX_NORMAL = 8,
   MATRIX_NORMAL1 = 9,
   MATRIX_NORMAL2 = 10,
   MATRIX_NORMAL3 = 11,
   MATRIX_TEXTURE0 = 12, // texture matrix of stage s is MATRIX_TEXTURE0 + s
   MATRIX_TEXTURE1 = 13,
   MATRIX_TEXTURE2 = 14,
   MATRIX_TEXTURE3 = 15,
   MATRIX_TEXTURE4 = 16,
   MATRIX_TEXTURE5 = 17,
   MATRIX_TEXTURE6 = 18,
   MATRIX_TEXTURE7 = 19,
   MATRIX_COUNT = 20,
};

// LIGHT ids (index = light number in key order: point, spot, directional).
enum StateRefLightId : uint32_t {
   LIGHT_EYEDIR = 0,
   LIGHT_EYEPOS = 1,
   LIGHT_AMBIENT = 2,
   LIGHT_DIFFUSE = 3,
   LIGHT_SPECULAR = 4,
   LIGHT_ATTENUATION = 5,
   LIGHT_SPOT_PARAMS = 6,
   LIGHT_COUNT = 7,
};

enum : uint32_t {
   STATEREF_NUM_COMBINER_STAGES = 16,
   STATEREF_NUM_MATRIX_ROWS = 4,
   STATEREF_NUM_LIGHTS = 8,
};

// Ids of guest-constant references.
enum : uint32_t { STATEREF_CONST_FLOAT = 0, STATEREF_CONST_BOOL = 1, STATEREF_CONST_INT = 2 };

enum : uint32_t {
   STATEREF_MAX_REFS = 184,
   STATEREF_MAX_DEFS = 256,
   STATEREF_NUM_FLOAT_REGS = 256,
   STATEREF_NUM_INT_REGS = 16,
   STATEREF_NUM_BOOL_REGS = 16,
};

// State categories of `stateMask` (the pre-DX dirty flags).
enum : uint32_t {
   STATEREF_DEP_VIEWPORT = 0x1,
   STATEREF_DEP_RENDERSTATE = 0x10,
   STATEREF_DEP_TEXSTAGE = 0x20,
   STATEREF_DEP_MATERIAL = 0x40,
   STATEREF_DEP_CLIPPLANE = 0x80,
   STATEREF_DEP_MATRIX = 0x100,
   STATEREF_DEP_LIGHT = 0x200,
   STATEREF_DEP_SHADERCONST = 0x1000,
};

struct StateRef {
   uint32_t kind;
   uint32_t id;
   uint32_t index;
};

struct StateRefDefConst {
   uint32_t reg;
   uint32_t value[4];
};

struct StateRefTable {
   StateRef refs[STATEREF_MAX_REFS];
   uint32_t numRefs;
   uint32_t nextSlot;
   uint32_t floatMin;
   uint32_t floatMax;
   uint32_t slotMin;
   uint32_t slotMax;
   uint32_t intMin;
   uint32_t intMax;
   uint32_t boolMin;
   uint32_t boolMax;
#if QEL_BUILD_TYPE == 5
   uint8_t floatUsed[STATEREF_NUM_FLOAT_REGS];
   uint8_t intUsed[STATEREF_NUM_INT_REGS];
   uint8_t boolUsed[STATEREF_NUM_BOOL_REGS];
#endif
   uint32_t stateMask;
   uint32_t numDefs;
   StateRefDefConst *defs;
};

// The derived matrices of one context, computed on demand. Bit b of dirtyMask
// set: matrices[b] is stale. Row-major, row 0 first; a point transforms as
// v x M.
enum : uint32_t {
   STATEREF_CACHE_WV = 0,      // WORLD x VIEW
   STATEREF_CACHE_VP = 1,      // VIEW x PROJECTION
   STATEREF_CACHE_WVP = 2,     // WV x PROJECTION
   STATEREF_CACHE_NORMAL = 3,  // transpose of the inverse of WV
   STATEREF_CACHE_NORMAL1 = 4, // ... of WORLD1 x VIEW (and so on)
   STATEREF_CACHE_NORMAL2 = 5,
   STATEREF_CACHE_NORMAL3 = 6,
   STATEREF_CACHE_MATRICES = 7,
   STATEREF_CACHE_ALL_DIRTY = (1u << STATEREF_CACHE_MATRICES) - 1,
};

struct StateRefMatrixCache {
   uint32_t dirtyMask;
   float matrices[STATEREF_CACHE_MATRICES][16];
};

void StateRef_Init(StateRefTable *table);
void StateRef_FreeDefConstants(StateRefTable *table);
void StateRef_Move(StateRefTable *table, StateRefTable *dest);
uint32_t StateRef_Add(StateRefTable *table, StateRef ref);
uint32_t StateRef_UseFloatConst(StateRefTable *table, StateRef ref);
uint32_t StateRef_UseIntConst(StateRefTable *table, StateRef ref);
uint32_t StateRef_UseBoolConst(StateRefTable *table, StateRef ref);
void StateRef_AddDefConstant(StateRefTable *table, uint32_t reg, const uint32_t value[4]);

// Writes the recorded DEF values over `constants` (the 256 guest float
// registers, a copy the caller uploads); of several entries for one register
// the last wins. Registers without an entry keep their value.
void StateRef_ApplyDefConstants(const StateRefTable *table, float (*constants)[4]);

// ---- Values at draw time ----

// Zeroes the cache and marks every matrix stale.
void StateRef_InitMatrixCache(StateRefMatrixCache *cache);

// Writes the value of reference i to values[i] for every reference of the
// table. Components a reference does not define keep what values held. The
// references were checked when they were added, so the state arrays are
// indexed without further checks.
void StateRef_ComputeValues(const StateRefTable *table, const QEL3dContext *state,
                            const StateFFPKey *key, StateRefMatrixCache *cache,
                            float (*values)[4]);

// One value per kind (also used by the dump).
void StateRef_DerivedValue(StateRef ref, const QEL3dContext *state, float value[4]);
void StateRef_CombinerValue(uint32_t id, uint32_t stage, const QEL3dContext *state,
                            const StateFFPKey *key, float value[4]);
void StateRef_MatrixValue(uint32_t id, uint32_t row, const QEL3dContext *state,
                          StateRefMatrixCache *cache, float value[4]);
// A light that is not among the enabled lights of its class (an enabled
// SPOT1 light counts in the key's total but belongs to no class) gives zeros
// in every component its id defines.
void StateRef_LightValue(uint32_t id, uint32_t light, const QEL3dContext *state,
                         const StateFFPKey *key, float value[4]);

// Inverse by cofactors in single precision. A singular matrix (determinant
// exactly 0) writes nothing and returns false.
bool StateRef_InvertMatrix(const float m[16], float inverse[16]);

// A colour word in a surface format as (r, g, b, a); an unhandled format logs
// (throttled) and gives zeros.
void SVGA3dTexColorToFloatVector(uint32_t format, uint32_t color, float value[4]);

// ---- Printed names ----

// The name of an id of kind DERIVED, COMBINER, MATRIX or LIGHT that has a
// fixed name; NULL for the numbered ids (DERIVED_UCP_n, MATRIX_TEXTUREn) and
// for ids outside the tables.
const char *StateRef_IdName(uint32_t kind, uint32_t id);
// The label of a reference as the dump prints it: the id's name ("DERIVED_UCP_3"
// and "MATRIX_TEXTURE2" for the numbered ones), followed by "[index]" for
// COMBINER, MATRIX and LIGHT. Returns false (and an empty text) for a kind
// or id outside the tables.
bool StateRef_Label(StateRef ref, char *out, size_t size);

// ---- Dump (debug diagnosis) ----
struct DynBuf;
// Where the dump reads the guest constants: the context's current legacy
// state and the table of its current vertex variant (its DEF constants show
// over the registers they define in stage 0; may be null).
struct StateRefDumpSource {
   const QEL3dContext *constants;
   const StateRefTable *vsTable;
};
// What stage `stage` of a variant reads, as one heap text (free with free):
// its guest float registers (all 256, or in the debug configuration only the
// used ones), every reference with its value now (computed from `state` and
// `key` with a matrix cache of the dump's own), then the int and bool
// registers up to the highest used. Stage 0 reads the vertex constants, 1
// the pixel constants; other stages print no guest-constant lines.
char *StateRef_Dump(uint32_t stage, const StateRefTable *table, const StateRefDumpSource *guest,
                    const QEL3dContext *state, const StateFFPKey *key);
// Appends one formatted piece of at most 255 characters (longer ones are cut).
void StateRef_DumpPrintf(DynBuf *buf, const char *format, ...) __attribute__((format(printf, 2, 3)));
