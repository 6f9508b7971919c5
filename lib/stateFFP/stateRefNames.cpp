// Printed names of the constant references.
#include <cstdio>

#include "lib/stateFFP/stateRef.h"

namespace {

// Turns a reference's kind, id and index into the text that dumps print. StateRef_IdName looks
// fixed names up in one table per kind, indexed directly by id, and StateRef_Label adds the index
// or builds the numbered names that the tables leave out. Each table must therefore stay in the
// order of its enum.
constexpr const char *kDerivedNames[] = {
   "DERIVED_SCREEN_INV",       "DERIVED_FOG_LINEAR",       "DERIVED_FOG_EXP",
   "DERIVED_FOG_EXP2",         "DERIVED_FOG_COLOR",        "DERIVED_AMBIENT",
   "DERIVED_MATERIAL_AMBIENT", "DERIVED_MATERIAL_DIFFUSE", "DERIVED_MATERIAL_SPECULAR",
   "DERIVED_MATERIAL_EMISSIVE", "DERIVED_MATERIAL_POWER",  "DERIVED_POINT_SIZE",
   "DERIVED_POINT_SCALE",      "DERIVED_POINT_SIZE_MINMAX", "DERIVED_ALPHAREF",
   "DERIVED_TEXTUREFACTOR",    "DERIVED_POINT_RENDERING",
};
// The assertion checks the number of entries only, so two swapped names would still compile.
static_assert(sizeof kDerivedNames / sizeof kDerivedNames[0] == DERIVED_UCP_0);

constexpr const char *kCombinerNames[] = {
   "COMBINER_BUMPENVMAT", "COMBINER_BUMPENVL", "COMBINER_COLORKEY", "COMBINER_CONSTANT",
};
static_assert(sizeof kCombinerNames / sizeof kCombinerNames[0] == COMBINER_COUNT);

constexpr const char *kMatrixNames[] = {
   "MATRIX_WORLD", "MATRIX_WORLD1", "MATRIX_WORLD2", "MATRIX_WORLD3",  "MATRIX_WV",      "MATRIX_VIEW",
   "MATRIX_VP",    "MATRIX_WVP",    "MATRIX_NORMAL", "MATRIX_NORMAL1", "MATRIX_NORMAL2", "MATRIX_NORMAL3",
};
static_assert(sizeof kMatrixNames / sizeof kMatrixNames[0] == MATRIX_TEXTURE0);

constexpr const char *kLightNames[] = {
   "LIGHT_EYEDIR",   "LIGHT_EYEPOS",      "LIGHT_AMBIENT",     "LIGHT_DIFFUSE",
   "LIGHT_SPECULAR", "LIGHT_ATTENUATION", "LIGHT_SPOT_PARAMS",
};
static_assert(sizeof kLightNames / sizeof kLightNames[0] == LIGHT_COUNT);

}  // namespace

const char *StateRef_IdName(uint32_t kind, uint32_t id)
{
   switch (kind) {
   case STATEREF_DERIVED:
      return id < DERIVED_UCP_0 ? kDerivedNames[id] : nullptr;
   case STATEREF_COMBINER:
      return id < COMBINER_COUNT ? kCombinerNames[id] : nullptr;
   case STATEREF_MATRIX:
      return id < MATRIX_TEXTURE0 ? kMatrixNames[id] : nullptr;
   case STATEREF_LIGHT:
      return id < LIGHT_COUNT ? kLightNames[id] : nullptr;
   default:
      return nullptr;
   }
}

bool StateRef_Label(StateRef ref, char *out, size_t size)
{
   // The text is emptied first, so a false return leaves an empty string instead of old contents.
   if (size > 0) {
      out[0] = '\0';
   }
   const char *name = StateRef_IdName(ref.kind, ref.id);
   int n;
   if (ref.kind == STATEREF_DERIVED) {
      if (name != nullptr) {
         n = std::snprintf(out, size, "%s", name);
      } else if (ref.id < DERIVED_COUNT) {
         // Clip planes follow the named ids, so DERIVED_UCP_0 + 2 prints as DERIVED_UCP_2. Derived
         // labels carry no row or stage index.
         n = std::snprintf(out, size, "DERIVED_UCP_%u", ref.id - DERIVED_UCP_0);
      } else {
         return false;
      }
   } else if (name != nullptr) {
      n = std::snprintf(out, size, "%s[%u]", name, ref.index);
   } else if (ref.kind == STATEREF_MATRIX && ref.id < MATRIX_COUNT) {
      // The id gives the texture number and the index the row: MATRIX_TEXTURE0 + 3 with index 1
      // prints as MATRIX_TEXTURE3[1].
      n = std::snprintf(out, size, "MATRIX_TEXTURE%u[%u]", ref.id - MATRIX_TEXTURE0, ref.index);
   } else {
      return false;
   }
   // A label cut to fit still counts as success, since snprintf returns the full length.
   return n >= 0;
}
