// TARGI-to-SPIR-V translator: the shader interface. Input, output and
// patch-constant registers become typed interface variables (one per run of
// components that share a semantic), built-ins, or index-range arrays, and
// this file gives the rest of the translator one way to read and write them.
#include <spirv/unified1/GLSL.std.450.h>
#include <spirv/unified1/spirv.hpp>

#include <cstring>

#include "hostops/shim/targi2spirvInt.h"
#include "main/qelMemMgr.h"
#include "platform/qelbase/log.h"

namespace {


// How DeclareInterfaceTable treats a register component. GENERIC gets a variable with a location,
// BUILTIN one with a BuiltIn decoration, and CLIP and CULL are gathered into one array per table.
// TESS is served by the tessellation level arrays. IGNORED keeps a float class but no variable, so
// reads give 0.0 and writes are dropped, while UNUSED is skipped and keeps T2S_NO_CLASS.
enum SemKind : uint32_t {
   SEM_IGNORED,
   SEM_GENERIC,
   SEM_BUILTIN,
   SEM_CLIP,
   SEM_CULL,
   SEM_TESS,
   SEM_UNUSED,
};

struct SemInfo {
   SemKind kind;
   // BuiltInPosition has the number 0 in SPIR-V, the same value the entries without a built-in
   // carry here. A test for Position must therefore look at `kind` as well, or a generic component
   // would pass for a position.
   uint32_t builtIn;
   uint32_t base;  // class base: float, int or bool
};

// Maps a guest semantic to its treatment before stage rules are applied. The result may be a
// built-in the stage does not have, so DeclareInterfaceTable filters it through BuiltInAllowed. A
// position is FragCoord only as a pixel shader input and Position everywhere else.
SemInfo Semantic(const TARGI2SPIRVState *st, uint32_t table, uint32_t sem)
{
   switch (sem) {
   case TARGI_SEM_POSITION:
      if (st->stage == T2S_FRAG && table == T2S_TABLE_IN) {
         return {SEM_BUILTIN, spv::BuiltInFragCoord, SPIRV_CLASS_FLOAT};
      }
      return {SEM_BUILTIN, spv::BuiltInPosition, SPIRV_CLASS_FLOAT};
   case TARGI_SEM_PSIZE:
      return {SEM_BUILTIN, spv::BuiltInPointSize, SPIRV_CLASS_FLOAT};
   case TARGI_SEM_GENERIC:
      return {SEM_GENERIC, 0, SPIRV_CLASS_FLOAT};
   case TARGI_SEM_COLOR:
      // A pixel shader's colour outputs are its render targets (the SM4
      // and the built-in pixel shaders write them); elsewhere COLOR has no
      // variable.
      if (st->stage == T2S_FRAG && table == T2S_TABLE_OUT) {
         return {SEM_GENERIC, 0, SPIRV_CLASS_FLOAT};
      }
      return {SEM_IGNORED, 0, 0};
   case TARGI_SEM_PRIM_ID:
      return {SEM_BUILTIN, spv::BuiltInPrimitiveId, SPIRV_CLASS_INT};
   case TARGI_SEM_INSTANCEID:
      return {SEM_BUILTIN, spv::BuiltInInstanceIndex, SPIRV_CLASS_INT};
   case TARGI_SEM_SAMPLE:
      return {SEM_BUILTIN, spv::BuiltInSampleId, SPIRV_CLASS_INT};
   case TARGI_SEM_VIEWPORTINDEX:
      return {SEM_BUILTIN, spv::BuiltInViewportIndex, SPIRV_CLASS_INT};
   case TARGI_SEM_VERTEXID:
      return {SEM_BUILTIN, spv::BuiltInVertexIndex, SPIRV_CLASS_INT};
   case TARGI_SEM_LAYER:
      return {SEM_BUILTIN, spv::BuiltInLayer, SPIRV_CLASS_INT};
   case TARGI_SEM_CLIP_DISTANCE:
      return {SEM_CLIP, spv::BuiltInClipDistance, SPIRV_CLASS_FLOAT};
   case TARGI_SEM_CULL_DISTANCE:
      return {SEM_CULL, spv::BuiltInCullDistance, SPIRV_CLASS_FLOAT};
   case TARGI_SEM_IS_FRONTFACE:
      // Facing is the one boolean input. Loads turn it into an integer mask of all ones or zero,
      // because registers hold 32-bit values.
      return {SEM_BUILTIN, spv::BuiltInFrontFacing, SPIRV_CLASS_BOOL};
   case T2S_SEM_UNUSED:
      return {SEM_UNUSED, 0, 0};
   default:
      if (sem >= TARGI_SEM_FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR &&
          sem <= TARGI_SEM_FINAL_LINE_DENSITY_TESSFACTOR) {
         return {SEM_TESS, 0, SPIRV_CLASS_FLOAT};
      }
      return {SEM_IGNORED, 0, 0};
   }
}

// Whether Vulkan lets the built-in appear in this stage and direction; a
// guest semantic elsewhere is ignored like the semantics without a variable.
bool BuiltInAllowed(uint32_t stage, uint32_t table, uint32_t builtIn)
{
   // The patch table counts as input here whatever its storage class is. That does no harm in the
   // hull stage, since PreparePatch leaves just generic values and tessellation factors in that
   // table.
   bool in = table != T2S_TABLE_OUT;
   bool geomIn = in && (stage == T2S_GEOM || stage == T2S_HULL || stage == T2S_DOMA);
   bool preOut = !in && stage != T2S_FRAG;
   switch (builtIn) {
   case spv::BuiltInPosition:
   case spv::BuiltInPointSize:
   case spv::BuiltInClipDistance:
   case spv::BuiltInCullDistance:
      return geomIn || preOut ||
             (in && stage == T2S_FRAG &&
              (builtIn == spv::BuiltInClipDistance || builtIn == spv::BuiltInCullDistance));
   case spv::BuiltInFragCoord:
   case spv::BuiltInFrontFacing:
   case spv::BuiltInSampleId:
      return in && stage == T2S_FRAG;
   case spv::BuiltInPrimitiveId:
      return (in && stage != T2S_VERT) || (!in && stage == T2S_GEOM);
   case spv::BuiltInVertexIndex:
   case spv::BuiltInInstanceIndex:
      return in && stage == T2S_VERT;
   case spv::BuiltInLayer:
   case spv::BuiltInViewportIndex:
      return (in && stage == T2S_FRAG) || (!in && stage == T2S_GEOM);
   default:
      return true;
   }
}

// 4 + i for TessLevelOuter[i], 8 + i for TessLevelInner[i], 0 otherwise.
uint32_t TessFactorSlot(uint32_t sem)
{
   static constexpr uint8_t kSlots[12] = {4, 5, 6, 7, 8, 9, 4, 5, 6, 8, 5, 4};
   if (sem >= TARGI_SEM_FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR &&
       sem <= TARGI_SEM_FINAL_LINE_DENSITY_TESSFACTOR) {
      return kSlots[sem - TARGI_SEM_FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR];
   }
   return 0;
}

// Component masks are 128 bits in four words, indexed by 4 * register + component. Register 9,
// component z is bit 38, which is bit 6 of word 1. The index must stay below 128.
bool Bit(const uint32_t *mask, uint32_t i)
{
   return (mask[i / 32] >> (i % 32)) & 1;
}

void SetBit(uint32_t *mask, uint32_t i)
{
   mask[i / 32] |= 1u << (i % 32);
}

uint32_t Type(TARGI2SPIRVState *st, uint32_t cls)
{
   return st->emit.typeIds[cls];
}

// A class is a base plus the component count minus one, so the low two bits hold the width: with
// the int base at 4, class 6 is int3 and its scalar class is 4. Much of the access code below
// relies on this layout.
uint32_t ScalarClass(uint32_t cls)
{
   return cls & ~3u;
}

// Turns the scan's highest register index into a count. A negative index means the program does
// not use the file, which gives 0.
uint32_t Highest(const TARGIScanInfo *scan, uint32_t file)
{
   return scan->highestIndex[file] < 0 ? 0 : (uint32_t)scan->highestIndex[file] + 1;
}

// Limits are in components, to compare with 4 * register + component. Vertex attributes and colour
// attachments are counted by the device in whole locations, hence the factor of four. The default
// case serves the domain stage, because compute shaders leave T2S_DeclareInterface before any
// limit is needed.
uint32_t ComponentLimit(const TARGI2SPIRVState *st, uint32_t table)
{
   const SPIRVTranslateOptions *o = st->options;
   if (table == T2S_TABLE_PATCH) {
      return o->maxTessellationControlPerPatchOutputComponents;
   }
   bool in = table == T2S_TABLE_IN;
   switch (st->stage) {
   case T2S_VERT:
      return in ? 4 * o->maxVertexInputAttributes : o->maxVertexOutputComponents;
   case T2S_FRAG:
      return in ? o->maxFragmentInputComponents : 4 * o->maxFragmentOutputAttachments;
   case T2S_GEOM:
      return in ? o->maxGeometryInputComponents : o->maxGeometryOutputComponents;
   case T2S_HULL:
      return in ? o->maxTessellationControlPerVertexInputComponents
                : o->maxTessellationControlPerVertexOutputComponents;
   default:
      return in ? o->maxTessellationEvaluationInputComponents
                : o->maxTessellationEvaluationOutputComponents;
   }
}

// The scan's index range of a table, or all registers; false when it does
// not fit the table.
bool SetRange(TARGI2SPIRVState *st, T2SIOTable *t, const TARGIScanIndexRange &r, bool all)
{
   if (all) {
      t->rangeFirst = 0;
      t->rangeEnd = (uint8_t)t->registerCount;
      t->rangeMask = 15;
      return true;
   }
   // A first of 255 or an end of 0 is the scan's way of saying that nothing is indexed. A zero
   // rangeEnd then keeps DeclareInterfaceTable from creating the array.
   if (r.first == 255 || r.end == 0) {
      t->rangeFirst = 0;
      t->rangeEnd = 0;
      return true;
   }
   // The end is exclusive and may be 32 at most, the number of registers the tables hold.
   if (r.first >= r.end || r.end > 32) {
      T2S_Fail(st);
      return false;
   }
   t->rangeFirst = r.first;
   t->rangeEnd = r.end;
   t->rangeMask = r.mask;
   // An index can reach registers that no instruction names directly. A range of 2 to 5 on a
   // program that names three registers raises the count from 3 to 5, so that the semantics of
   // registers 3 and 4 are prepared too.
   if (t->registerCount < r.end) {
      t->registerCount = r.end;
   }
   return true;
}

// The pointer type for declaring a variable, including its per-vertex array if it has one.
// ElementPointer gives the type for reaching a single value inside it.
uint32_t InterfacePointer(TARGI2SPIRVState *st, const T2SIOTable *t, uint32_t cls,
                          uint32_t arraySize)
{
   if (arraySize > 0) {
      return SPIRVEmit_ArrayType(&st->emit, Type(st, cls), 0, arraySize, 0, t->storageClass);
   }
   if (cls == SPIRV_CLASS_BOOL) {
      return st->inputBoolPtr;
   }
   return t->storageClass == T2S_SC_INPUT ? st->inputPtr[cls] : st->outputPtr[cls];
}

// An access chain's result type must carry the storage class of its base variable, so the pointer
// is picked by the table's storage class.
uint32_t ElementPointer(TARGI2SPIRVState *st, const T2SIOTable *t, uint32_t cls)
{
   if (cls == SPIRV_CLASS_BOOL) {
      return st->inputBoolPtr;
   }
   if (t->storageClass == T2S_SC_PRIVATE) {
      return st->privatePtr[cls];
   }
   return t->storageClass == T2S_SC_INPUT ? st->inputPtr[cls] : st->outputPtr[cls];
}

// The next location free in the key's control-point register mask.
int32_t NextFreeLocation(TARGI2SPIRVState *st, uint32_t *taken)
{
   uint32_t freeMask = ~(st->key->registerMask | *taken);
   if (freeMask == 0) {
      return -1;
   }
   int32_t loc = __builtin_ctz(freeMask);
   *taken |= 1u << loc;
   return loc;
}

// Applies the register's interpolation mode to one variable. For the position, the modes without
// centroid or sample also set `fragCoordCenter`, which makes T2S_LoadIORegister snap x and y to
// the pixel centre when the shader runs per sample.
void DecorateInterpolation(TARGI2SPIRVState *st, uint32_t var, uint32_t reg, bool position)
{
   uint32_t mode = st->interpolation[reg];
   switch (mode) {
   case TARGI_INTERP_CONSTANT:
      T2S_Decorate(st, var, spv::DecorationFlat);
      if (position) {
         st->fragCoordCenter = 1;
      }
      break;
   case TARGI_INTERP_LINEAR:
      T2S_Decorate(st, var, spv::DecorationNoPerspective);
      if (position) {
         st->fragCoordCenter = 1;
      }
      break;
   case TARGI_INTERP_PERSPECTIVE:
      if (position) {
         st->fragCoordCenter = 1;
      }
      break;
   case TARGI_INTERP_LINEAR_CENTROID:
      if (!position) {
         T2S_Decorate(st, var, spv::DecorationNoPerspective);
         T2S_Decorate(st, var, spv::DecorationCentroid);
      }
      break;
   case TARGI_INTERP_LINEAR_SAMPLE:
      if (!position) {
         T2S_Decorate(st, var, spv::DecorationNoPerspective);
      }
      T2S_Decorate(st, var, spv::DecorationSample);
      break;
   case TARGI_INTERP_PERSPECTIVE_CENTROID:
      if (!position) {
         T2S_Decorate(st, var, spv::DecorationCentroid);
      }
      break;
   case TARGI_INTERP_PERSPECTIVE_SAMPLE:
      T2S_Decorate(st, var, spv::DecorationSample);
      break;
   default:
      // The mode comes from the guest program, so an unknown value refuses the shader and does not
      // trip an assertion.
      T2S_Fail(st);
      break;
   }
}

// Width of the group at component 0 of register r.
uint32_t GroupWidth(TARGI2SPIRVState *st, uint32_t table, uint32_t r)
{
   const uint32_t *sem = &st->io[table].semantics[4 * r];
   uint32_t d = sem[0];
   if (d != TARGI_SEM_POSITION && d != TARGI_SEM_GENERIC) {
      return 1;
   }
   uint32_t k = 1;
   while (k < 4 && sem[k] == d) {
      k++;
   }
   for (uint32_t c = k; c < 4; c++) {
      if (sem[c] != T2S_SEM_UNUSED) {
         return 1;
      }
   }
   // A captured register must be split the way the stream-output table split it, because its
   // locations and offsets were assigned for that grouping. When the widths differ, fall back to
   // scalars, each of which can be decorated from its own component's entry.
   if (d == TARGI_SEM_GENERIC && table == T2S_TABLE_OUT && st->xfbEnabled && st->soTable &&
       st->rasterizedStream <= 3) {
      const T2SSoRecord &so = st->soTable->records[st->rasterizedStream][r];
      if (so.capturedMask != 0 && so.groupWidth != k) {
         return 1;
      }
   }
   return k;
}

// Turns the prepared semantics of one table into variables and records in `vars` and `classes` how
// to reach each component. Clip and cull components are only counted on the way, since their array
// length is known after the last register. The semantics must be final before this runs, because
// grouping and capture decisions are made from them.
void DeclareInterfaceTable(TARGI2SPIRVState *st, uint32_t table, uint32_t locationBase)
{
   T2SIOTable *t = &st->io[table];
   bool usePrivate = st->options->usePrivateExtInst != 0;
   uint32_t takenLocations = 0;
   const bool soHere = table == T2S_TABLE_OUT && st->xfbEnabled && st->soTable != nullptr;
   const uint32_t rs = st->rasterizedStream;
   // With `captureAll` no register gets a variable: the range array declared at the end holds them
   // all.
   for (uint32_t r = 0; r < t->registerCount && !t->captureAll && !st->failed; r++) {
      // -2 means that no location was asked for yet, to tell it from the -1 that NextFreeLocation
      // returns when none is left.
      int32_t perCpLocation = -2;
      uint32_t width = GroupWidth(st, table, r);
      const T2SSoRecord *so = soHere && rs <= 3 ? &st->soTable->records[rs][r] : nullptr;
      bool separateCopies = false;
      // The first step covers the leading group and the later ones go component by component,
      // because `width` falls back to 1 after being added. A group of three visits x and then w. A
      // `continue` also runs this step, so `width` must be right before each one.
      for (uint32_t l = 0; l < 4; l += width, width = 1) {
         uint32_t j = 4 * r + l;
         SemInfo info = Semantic(st, table, t->semantics[j]);
         // The class stays at T2S_NO_CLASS, which AccessIOComponent reports as having no storage.
         if (info.kind == SEM_UNUSED) {
            continue;
         }
         // A built-in that the stage may not declare would make the module invalid, so it is
         // dropped to a component without a variable.
         if ((info.kind == SEM_BUILTIN || info.kind == SEM_CLIP || info.kind == SEM_CULL) &&
             !BuiltInAllowed(st->stage, table, info.builtIn)) {
            info.kind = SEM_IGNORED;
         }
         if (info.kind == SEM_TESS && table != T2S_TABLE_PATCH) {
            info.kind = SEM_IGNORED;
         }
         if (info.kind == SEM_CLIP) {
            SetBit(t->clipMask, j);
            t->clipCount++;
            // The component lives in an array shared with other clip distances and cannot carry
            // its own capture offset. Stream output takes it from a separate scalar that
            // T2S_StoreIORegister writes alongside.
            if (so && ((so->capturedMask >> l) & 1)) {
               separateCopies = true;
            }
            continue;
         }
         if (info.kind == SEM_CULL) {
            SetBit(t->cullMask, j);
            t->cullCount++;
            continue;
         }
         // Class 0 without a variable. For factors AccessIOComponent goes to the tessellation
         // arrays before it looks at `vars`; for ignored semantics it finds no variable and
         // returns a null pointer.
         if (info.kind == SEM_TESS || info.kind == SEM_IGNORED) {
            t->classes[j] = 0;
            continue;
         }
         uint32_t base = info.base;
         // Vertex attributes and colour outputs must have the numeric type of the vertex format or
         // attachment, which the key supplies per register. Other generic values stay float and
         // carry integers as raw bits.
         if (info.kind == SEM_GENERIC &&
             ((st->stage == T2S_VERT && table == T2S_TABLE_IN) ||
              (st->stage == T2S_FRAG && table == T2S_TABLE_OUT))) {
            uint32_t type = st->key->registerTypes[r];
            VERIFY(type <= SPIRV_REG_UINT);
            base = type == SPIRV_REG_SINT ? SPIRV_CLASS_INT
                   : type == SPIRV_REG_UINT ? SPIRV_CLASS_UINT
                                            : SPIRV_CLASS_FLOAT;
         }
         // Width 1 to 4 becomes class offset 0 to 3: an int base of 4 with three components gives
         // class 6.
         uint32_t cls = base + width - 1;
         bool builtIn = info.kind == SEM_BUILTIN;
         bool located = info.kind == SEM_GENERIC;
         if (usePrivate && builtIn &&
             ((info.builtIn == spv::BuiltInPosition) || info.builtIn == spv::BuiltInVertexIndex ||
              info.builtIn == spv::BuiltInInstanceIndex)) {
            // The renderer's specialiser turns these locations into built-ins.
            builtIn = false;
            located = true;
         }
         // Only true built-ins come here. A position that was just turned into a located value
         // keeps its grouping and is declared like a generic one.
         if (builtIn && (info.builtIn == spv::BuiltInPosition || info.builtIn == spv::BuiltInFragCoord)) {
            // Vulkan wants the whole float4: a position that starts past x
            // has no variable, one that starts at x takes the register.
            if (l != 0) {
               t->classes[j] = 0;
               continue;
            }
            // Widening also ends the component loop after this step, and the store loop at the
            // bottom marks all four components as belonging to this variable.
            width = 4;
            cls = info.base + 3;
         }
         // Some patch registers are passed as an array with one element per control point, outside
         // the per-patch storage. They get no Patch decoration and take their location from
         // NextFreeLocation.
         bool perCp = table == T2S_TABLE_PATCH && info.kind == SEM_GENERIC &&
                      ((st->key->perControlPointPatchMask >> r) & 1);
         uint32_t arraySize = t->arraySize;
         if (perCp) {
            // The array length must match the control-point count on this side of the interface:
            // outputs in the hull stage, inputs in the domain stage. Zero would select a variable
            // without an array, so at least 1 is used.
            arraySize = st->stage == T2S_HULL ? st->io[T2S_TABLE_OUT].arraySize
                                              : st->io[T2S_TABLE_IN].arraySize;
            if (arraySize == 0) {
               arraySize = 1;
            }
         }
         // With several active streams and transform feedback on, a generic register that the
         // rasterized stream does not capture is kept in private memory. It has no location and is
         // not listed in the interface, so it uses up no output components.
         bool privateVar = soHere && t->rangeAll && info.kind == SEM_GENERIC &&
                           (so == nullptr || so->capturedMask == 0);
         uint32_t var;
         if (privateVar) {
            var = T2S_Variable(st, st->privatePtr[cls], T2S_SC_PRIVATE, 0);
         } else {
            var = T2S_Variable(st, InterfacePointer(st, t, cls, arraySize), t->storageClass, 0);
            T2S_AddInterfaceId(st, var);
         }
         // Patch marks data that exists once per patch. It is not used on per-control-point
         // arrays, which are indexed by control point like ordinary tessellation inputs and
         // outputs.
         if (table == T2S_TABLE_PATCH && !perCp) {
            T2S_Decorate(st, var, spv::DecorationPatch);
         }
         // Pixel shader inputs need interpolation rules. Vulkan requires Flat on integer inputs,
         // the boolean facing flag takes no decoration, and float values follow the mode of their
         // register.
         if (st->stage == T2S_FRAG && table == T2S_TABLE_IN) {
            bool isPosition = info.builtIn == spv::BuiltInFragCoord;
            if (isPosition) {
               // Remembered so that loads of this register take the FragCoord path, which adjusts
               // x, y and w.
               st->positionInputReg = (int32_t)r;
               DecorateInterpolation(st, var, r, true);
            } else if (base != SPIRV_CLASS_FLOAT) {
               if (base != SPIRV_CLASS_BOOL) {
                  T2S_Decorate(st, var, spv::DecorationFlat);
               }
            } else if (info.kind == SEM_GENERIC) {
               DecorateInterpolation(st, var, r, false);
            }
         }
         // The captured bits that fall into this variable, shifted so that bit 0 is its first
         // component. A captured mask of 0b0110 seen from a scalar at y gives 1; seen from z it
         // also gives 1.
         uint32_t soMask = so ? (so->capturedMask >> l) & ((1u << width) - 1) : 0;
         if (builtIn) {
            T2S_Decorate1(st, var, spv::DecorationBuiltIn, info.builtIn);
            if (soMask != 0) {
               // Only a position captured as one group of four can be written to the buffer
               // straight from the built-in. Any other capture of a built-in goes through separate
               // scalars. The record stores buffer + 1 and a word offset, hence the -1 and the
               // factor of four.
               if (info.builtIn == spv::BuiltInPosition && so->groupWidth == 4 && l == 0) {
                  T2S_DecorateXfb(st, var, so->buffer[0] - 1, so->offset[0] * 4u, rs);
               } else {
                  separateCopies = true;
               }
            }
         } else if (located && !privateVar) {
            // Locations and components are stored plus one so that 0 can mean none. A captured
            // value uses the location chosen by T2S_FindLocForSoVars in place of its register
            // number.
            if (soMask != 0 && so->location[l] != 0) {
               T2S_DecorateLocation(st, var, so->location[l] - 1u, so->component[l] - 1u);
               T2S_DecorateXfb(st, var, so->buffer[l] - 1, so->offset[l] * 4u, rs);
            } else if (perCp) {
               // The location is picked once per register and reused by its remaining components,
               // which differ only in their Component decoration.
               if (perCpLocation == -2) {
                  perCpLocation = NextFreeLocation(st, &takenLocations);
               }
               if (perCpLocation < 0) {
                  T2S_Fail(st);
                  return;
               }
               // Kept for the per-control-point arrays alone, as their location cannot be worked
               // out from the register number.
               t->locations[j] = (uint32_t)perCpLocation;
               T2S_DecorateLocation(st, var, (uint32_t)perCpLocation, l);
            } else {
               uint32_t location = locationBase + r;
               // With dual-source blending, outputs 0 and 1 are two sources for the same
               // attachment. Both get location 0, and the old location becomes the Index: output 1
               // is location 0, index 1.
               if (st->stage == T2S_FRAG && table == T2S_TABLE_OUT && st->key->dualSourceBlend &&
                   location <= 1) {
                  T2S_Decorate1(st, var, spv::DecorationLocation, 0);
                  T2S_Decorate1(st, var, spv::DecorationIndex, location);
                  if (l != 0) {
                     T2S_Decorate1(st, var, spv::DecorationComponent, l);
                  }
               } else {
                  T2S_DecorateLocation(st, var, location, l);
               }
            }
         }
         t->vars[j] = var;
         t->classes[j] = cls;
         // The other components of a vector share its variable id but record the scalar class. The
         // vector class therefore stands only at the first component, where loads, stores and
         // AccessIOComponent look for it.
         for (uint32_t k = 1; k < width; k++) {
            t->vars[j + k] = var;
            t->classes[j + k] = ScalarClass(cls);
         }
         // Recorded only for a real built-in. T2S_LoadIORegister compares pointers with this id to
         // decide whether to subtract the base instance; a value that was given a location is left
         // alone.
         if (table == T2S_TABLE_IN && info.builtIn == spv::BuiltInInstanceIndex && builtIn) {
            st->instanceIdVar = var;
         }
         if (table == T2S_TABLE_IN && info.builtIn == spv::BuiltInVertexIndex && builtIn) {
            st->vertexIdVar = var;
         }
      }
      // The mask tells T2S_StoreIORegister that writes to this register must also reach the scalar
      // copies declared here.
      if (separateCopies && so != nullptr) {
         st->soRegisterMask |= 1u << r;
         T2S_DeclareStreamOutOutputs(st, so->capturedMask, rs, r, false);
      }
   }
   if (soHere) {
      for (uint32_t s = 0; s < 4; s++) {
         // The rasterized stream was handled by the loop above. Other streams present in the
         // shader need outputs of their own for the registers they capture.
         if (s == rs || !((st->streamMask >> s) & 1)) {
            continue;
         }
         for (uint32_t r = 0; r < 32; r++) {
            const T2SSoRecord &rec = st->soTable->records[s][r];
            if (rec.capturedMask != 0) {
               T2S_DeclareStreamOutOutputs(st, rec.capturedMask, s, r, true);
            }
         }
      }
      // Outside the geometry stage there is only stream 0, so its bit is passed directly.
      T2S_DeclareStreamOutDuplicates(st, st->stage == T2S_GEOM ? st->streamMask : 1u);
   }
   // Clip distances first, then cull distances. The built-in is one tightly packed float array,
   // which for per-vertex tables sits inside an array over the vertices.
   for (uint32_t k = 0; k < 2; k++) {
      uint32_t count = k == 0 ? t->clipCount : t->cullCount;
      if (count == 0) {
         continue;
      }
      uint32_t f = Type(st, SPIRV_CLASS_FLOAT);
      uint32_t ptr;
      if (t->arraySize > 0) {
         uint32_t inner = SPIRVEmit_ArrayTypeRecord(&st->emit, f, 0, count, 0, t->storageClass)
                             ->arrayTypeId;
         ptr = SPIRVEmit_ArrayType(&st->emit, inner, 0, t->arraySize, 0, t->storageClass);
      } else {
         ptr = SPIRVEmit_ArrayType(&st->emit, f, 0, count, 0, t->storageClass);
      }
      uint32_t var = T2S_Variable(st, ptr, t->storageClass, 0);
      T2S_Decorate1(st, var, spv::DecorationBuiltIn,
                    k == 0 ? spv::BuiltInClipDistance : spv::BuiltInCullDistance);
      T2S_AddInterfaceId(st, var);
      (k == 0 ? t->clipVar : t->cullVar) = var;
   }
   // The array starts at `rangeFirst`, so every index into it must have that subtracted. For an
   // arrayed table the vertex is the outer dimension, in the order T2S_AccessIndexedIORegister
   // passes its indices.
   if (t->rangeEnd > 0) {
      uint32_t n = t->rangeEnd - t->rangeFirst;
      uint32_t ptr = SPIRVEmit_ArrayType(&st->emit, Type(st, SPIRV_CLASS_FLOAT4), 16, n,
                                         t->arraySize, T2S_SC_PRIVATE);
      t->rangeVar = T2S_Variable(st, ptr, T2S_SC_PRIVATE, 0);
   }
}

// SPIR-V fixes the tessellation level arrays at four outer and two inner floats, whatever the
// domain uses, and wants both marked Patch.
uint32_t DeclarePatchBuiltInArray(TARGI2SPIRVState *st, uint32_t length, uint32_t builtIn,
                                  uint32_t storageClass)
{
   uint32_t ptr =
      SPIRVEmit_ArrayType(&st->emit, Type(st, SPIRV_CLASS_FLOAT), 0, length, 0, storageClass);
   uint32_t var = T2S_Variable(st, ptr, storageClass, 0);
   T2S_Decorate1(st, var, spv::DecorationBuiltIn, builtIn);
   T2S_Decorate(st, var, spv::DecorationPatch);
   T2S_AddInterfaceId(st, var);
   return var;
}

uint32_t LoadInt(TARGI2SPIRVState *st, uint32_t var)
{
   return T2S_Load(st, Type(st, SPIRV_CLASS_INT), var);
}

// Declares the built-in the first time it is needed and returns the cached id afterwards. This
// works in the middle of a function body because variables go to their own section, and it keeps
// unused built-ins out of the interface.
uint32_t OnDemandInput(TARGI2SPIRVState *st, uint32_t *var, uint32_t builtIn)
{
   if (*var == 0) {
      *var = T2S_DeclareBuiltInVariable(st, builtIn, SPIRV_CLASS_INT, T2S_SC_INPUT);
   }
   return *var;
}

uint32_t ConstInt(TARGI2SPIRVState *st, int32_t v)
{
   return SPIRVEmit_ConstantInt(&st->emit, v);
}

uint32_t ZeroFloat(TARGI2SPIRVState *st)
{
   return SPIRVEmit_ConstantFloat(&st->emit, 0.0f);
}

uint32_t OneFloat(TARGI2SPIRVState *st)
{
   return SPIRVEmit_ConstantFloat(&st->emit, 1.0f);
}

// Decides what every input component is, before anything is declared. The overrides apply in
// order: control-point masks, attributes fetched from buffers, limits and disabled inputs,
// capture, and finally the vertex formats. A later step sees what the earlier ones left.
void PrepareInputs(TARGI2SPIRVState *st)
{
   const TARGIScanInfo *scan = st->scan;
   const SPIRVVariantKey *k = st->key;
   T2SIOTable *t = &st->io[T2S_TABLE_IN];
   t->componentLimit = ComponentLimit(st, T2S_TABLE_IN);
   t->storageClass = T2S_SC_INPUT;
   uint32_t in = Highest(scan, TARGI_FILE_IN);
   uint32_t cp = Highest(scan, TARGI_FILE_INPUT_CONTROL_POINT);
   // Both files name the same registers of the input table, so the larger count wins.
   t->registerCount = in > cp ? in : cp;
   if (t->registerCount > 32) {
      T2S_Fail(st);
      return;
   }
   if (st->stage == T2S_GEOM || st->stage == T2S_HULL || st->stage == T2S_DOMA) {
      // These stages see their inputs as an array over the vertices of the primitive. An unknown
      // vertex count becomes 1, since 0 would mean that the table is not arrayed.
      t->arraySize = st->inputVertexCount == 0 ? 1 : st->inputVertexCount;
   }
   // A geometry shader with a capture slot takes its inputs from a storage image, not from the
   // previous stage. T2S_AfterInterface fills the range array from it, so the range has to cover
   // all registers.
   bool capture = st->stage == T2S_GEOM && k->captureUav >= 0;
   if (capture) {
      t->captureAll = 1;
   }
   if (!SetRange(st, t, scan->indexRanges[TARGI_SCAN_INDEX_RANGE_INPUT], capture)) {
      return;
   }
   if (st->stage == T2S_FRAG) {
      // Registers in this mask read the point coordinate in place of their interpolated value.
      st->pointCoordMask = k->registerMask;
      st->centerSampleInterpolation = scan->perSampleInput;
   }
   for (uint32_t j = 0; j < 4 * t->registerCount; j++) {
      uint32_t r = j / 4;
      uint32_t sem = scan->inputSemantics[r][j % 4];
      if (st->stage == T2S_DOMA) {
         // Domain inputs are split between two tables. The mask says which components belong to
         // control points, and the rest is left to the patch table.
         sem = Bit(st->inputControlPointMask, j) ? (uint32_t)TARGI_SEM_GENERIC : T2S_SEM_UNUSED;
      } else if (st->stage == T2S_HULL && sem == T2S_SEM_UNUSED && Bit(st->inputControlPointMask, j)) {
         sem = TARGI_SEM_GENERIC;
      }
      // These registers are fetched in the shader, so they need no attribute variable. The vertex
      // and instance ids are not attribute data and keep their semantics.
      if ((st->bufferAttribMask >> r) & 1) {
         if (sem != TARGI_SEM_VERTEXID && sem != TARGI_SEM_INSTANCEID) {
            sem = T2S_SEM_UNUSED;
         }
      }
      if ((sem == TARGI_SEM_GENERIC && j >= t->componentLimit) || Bit(k->inputDisableMask, j)) {
         sem = T2S_SEM_UNUSED;
      }
      // Captured registers are plain float4 data, so even a position or another built-in is
      // treated as generic here.
      if (capture && sem != T2S_SEM_UNUSED) {
         sem = TARGI_SEM_GENERIC;
      }
      if (st->stage == T2S_VERT && sem == TARGI_SEM_GENERIC) {
         // An attribute that is not enabled or has no format gets no variable and reads as 0.0.
         if (!((k->enabledAttribMask >> r) & 1) || k->registerTypes[r] == 0) {
            sem = T2S_SEM_UNUSED;
         }
      }
      t->semantics[j] = sem;
   }
   if (st->stage == T2S_VERT) {
      for (uint32_t r = 0; r < t->registerCount; r++) {
         VERIFY(k->registerTypes[r] <= SPIRV_REG_UINT);
         bool fetched = (st->bufferAttribMask >> r) & 1;
         // The scan's semantic is tested because the loop above has already cleared the table's
         // entry for a fetched register.
         if (fetched && ((k->attribWOneMask >> r) & 1) &&
             scan->inputSemantics[r][3] == TARGI_SEM_GENERIC) {
            st->wOneMask |= 1u << r;  // the fetch inserts the 1.0
            continue;
         }
         if (((k->attribWOneMask >> r) & 1) && t->semantics[4 * r + 3] == TARGI_SEM_GENERIC) {
            st->wOneMask |= 1u << r;
            // All four components are made generic so that the register becomes a single float4,
            // and loads then overwrite w with 1.0.
            for (uint32_t c = 0; c < 4; c++) {
               t->semantics[4 * r + c] = TARGI_SEM_GENERIC;
            }
         }
      }
   }
}

// Must run after PrepareInputs, because a hull shader without a control-point phase decides its
// outputs from the input semantics. For other stages this sets only the sizes and ranges, and
// OutputSemantics fills in the components.
void PrepareOutputs(TARGI2SPIRVState *st)
{
   const TARGIScanInfo *scan = st->scan;
   const SPIRVVariantKey *k = st->key;
   T2SIOTable *t = &st->io[T2S_TABLE_OUT];
   t->componentLimit = ComponentLimit(st, T2S_TABLE_OUT);
   t->storageClass = T2S_SC_OUTPUT;
   t->registerCount = Highest(scan, TARGI_FILE_OUT);
   bool capture = st->stage == T2S_VERT && k->captureUav >= 0;
   if (st->stage == T2S_HULL) {
      t->arraySize = st->outputControlPoints;
      // One more than the highest set bit, so 0b1011 gives 4 registers. Zero is handled apart
      // because the count of leading zeros is undefined for it.
      t->registerCount = k->registerMask == 0 ? 0 : 32 - (uint32_t)__builtin_clz(k->registerMask);
   }
   if (t->registerCount > 32) {
      T2S_Fail(st);
      return;
   }
   // With several streams a register can mean something different for each stream, and a capturing
   // vertex shader writes no outputs at all. In both cases all writes go to the private array.
   bool all = st->activeStreams > 1 || capture;
   if (st->activeStreams > 1) {
      t->rangeAll = 1;
   }
   if (capture) {
      t->captureAll = 1;
   }
   if (!SetRange(st, t, scan->indexRanges[TARGI_SCAN_INDEX_RANGE_OUTPUT], all)) {
      return;
   }
   if (st->stage == T2S_HULL) {
      // A control-point output the key's register mask names is a whole
      // register: written by the control-point phase when it declares the
      // register, else passed on from the input component for component.
      // The linked mask adds components the caller knows are read.
      const T2SIOTable *in = &st->io[T2S_TABLE_IN];
      for (uint32_t j = 0; j < 4 * t->registerCount; j++) {
         const uint32_t r = j / 4;
         bool used = Bit(st->linkedOutputMask, j);
         if ((k->registerMask >> r) & 1) {
            if (scan->hasControlPointPhase) {
               used |= ((scan->controlPointOutputs >> r) & 1) != 0;
            } else {
               used |= r < in->registerCount && (in->semantics[j] == TARGI_SEM_GENERIC ||
                                               in->semantics[j] == TARGI_SEM_POSITION);
            }
         }
         t->semantics[j] = used ? (uint32_t)TARGI_SEM_GENERIC : T2S_SEM_UNUSED;
      }
   }
}

// Runs after T2S_FindLocForSoVars, because the capture table decides which outputs survive when
// nothing is rasterized. Hull shaders skip it, as PrepareOutputs has already set their semantics.
void OutputSemantics(TARGI2SPIRVState *st)
{
   const SPIRVVariantKey *k = st->key;
   T2SIOTable *t = &st->io[T2S_TABLE_OUT];
   bool soOnly = st->noRasterizedStream && st->xfbEnabled;
   for (uint32_t j = 0; j < 4 * t->registerCount; j++) {
      uint32_t r = j / 4;
      uint32_t c = j % 4;
      uint32_t sem = st->activeStreams > 1 ? st->rasterizedSemantics[j]
                                           : st->scan->outputSemantics[r][c];
      // Without a rasterized stream only transform feedback sees the outputs, so a component
      // survives only if some stream captures it.
      if (soOnly) {
         bool captured = false;
         for (uint32_t s = 0; s < 4 && st->soTable; s++) {
            captured |= (st->soTable->records[s][r].capturedMask >> c) & 1;
         }
         if (!captured) {
            sem = T2S_SEM_UNUSED;
         }
      }
      if (sem == TARGI_SEM_GENERIC && j >= t->componentLimit) {
         sem = T2S_SEM_UNUSED;
      }
      if (st->stage == T2S_FRAG) {
         // Registers beyond the eight colour targets, and targets without a format, have nothing
         // to write to.
         if (r >= 8 || k->registerTypes[r] == 0) {
            // Replicating alpha needs all four components of the target, even those the shader
            // does not declare.
            sem = T2S_SEM_UNUSED;
         } else if ((k->alphaReplicateMask >> r) & 1) {
            sem = TARGI_SEM_GENERIC;
         } else {
            VERIFY(k->registerTypes[r] <= SPIRV_REG_UINT);
         }
      } else if ((t->captureAll || soOnly) && sem != T2S_SEM_UNUSED) {
         sem = TARGI_SEM_GENERIC;
      }
      t->semantics[j] = sem;
   }
}

// Hull shaders write patch constants through the output file, and domain shaders read them as
// inputs, so the semantics come from opposite sides of the scan. Only generic values and
// tessellation factors remain afterwards.
void PreparePatch(TARGI2SPIRVState *st)
{
   const SPIRVVariantKey *k = st->key;
   T2SIOTable *t = &st->io[T2S_TABLE_PATCH];
   bool hull = st->stage == T2S_HULL;
   t->storageClass = hull ? T2S_SC_OUTPUT : T2S_SC_INPUT;
   t->componentLimit = ComponentLimit(st, T2S_TABLE_PATCH);
   uint32_t last = 0;
   bool any = false;
   for (uint32_t i = 0; i < T2S_IO_COMPONENTS; i++) {
      uint32_t r = i / 4;
      uint32_t sem = hull ? st->scan->outputSemantics[r][i % 4] : st->scan->inputSemantics[r][i % 4];
      if (!hull && Bit(k->inputDisableMask, i)) {
         sem = T2S_SEM_UNUSED;
      }
      if (!hull && !Bit(st->inputControlPointMask, i) && sem == T2S_SEM_UNUSED) {
         // nothing
      }
      if (sem == TARGI_SEM_GENERIC) {
         // Per-control-point registers are exempt from the per-patch component limit, since they
         // do not use per-patch storage.
         bool keep = r < k->patchRegisterCount &&
                     (i < t->componentLimit || ((k->perControlPointPatchMask >> r) & 1));
         if (!keep) {
            sem = T2S_SEM_UNUSED;
         }
      } else if (TessFactorSlot(sem) != 0) {
         // Leaves 4 when any outer factor is present and 8 for any inner one; slot 9, for example,
         // adds 8. T2S_DeclareInterface declares the two arrays by these bits.
         st->tessLevelFlags |= (uint8_t)(TessFactorSlot(sem) & 0xC);
      } else if (sem != T2S_SEM_UNUSED) {
         sem = T2S_SEM_UNUSED;  // only factors and generic values are patch constants
      }
      t->semantics[i] = sem;
      if (sem != T2S_SEM_UNUSED) {
         last = i;
         any = true;
      }
   }
   // `any` tells an empty table from one whose only used component is number 0.
   t->registerCount = any ? last / 4 + 1 : 0;
   SetRange(st, t, st->scan->indexRanges[TARGI_SCAN_INDEX_RANGE_PATCH], false);
}

}  // namespace

// ------------------------------------------------------------ declaration

void T2S_ResetInterface(TARGI2SPIRVState *st)
{
   for (uint32_t t = 0; t < T2S_TABLE_COUNT; t++) {
      for (uint32_t j = 0; j < T2S_IO_COMPONENTS; j++) {
         st->io[t].semantics[j] = T2S_SEM_UNUSED;
         st->io[t].classes[j] = T2S_NO_CLASS;
      }
   }
   // Filling by bytes works for both arrays because their elements are one byte wide.
   std::memset(st->rasterizedSemantics, T2S_SEM_UNUSED, sizeof st->rasterizedSemantics);
   std::memset(st->bufferAttribOfReg, -1, sizeof st->bufferAttribOfReg);
   st->positionInputReg = -1;
}

// Boolean built-ins exist only as inputs, so that class ignores the storage class when the pointer
// type is chosen.
uint32_t T2S_DeclareBuiltInVariable(TARGI2SPIRVState *st, uint32_t builtIn, uint32_t cls,
                                    uint32_t storageClass)
{
   uint32_t ptr;
   if (cls == SPIRV_CLASS_BOOL) {
      ptr = st->inputBoolPtr;
   } else {
      ptr = storageClass == T2S_SC_INPUT ? st->inputPtr[cls] : st->outputPtr[cls];
   }
   uint32_t var = T2S_Variable(st, ptr, storageClass, 0);
   T2S_Decorate1(st, var, spv::DecorationBuiltIn, builtIn);
   // Integer inputs of a pixel shader are not interpolated (PrimitiveId,
   // SampleId and the like must say so).
   uint32_t scalar = cls & ~3u;
   if (st->stage == T2S_FRAG && storageClass == T2S_SC_INPUT &&
       (scalar == SPIRV_CLASS_INT || scalar == SPIRV_CLASS_UINT)) {
      T2S_Decorate(st, var, spv::DecorationFlat);
   }
   T2S_AddInterfaceId(st, var);
   return var;
}

uint32_t T2S_VertexIndexVar(TARGI2SPIRVState *st)
{
   return OnDemandInput(st, &st->vertexIndexVar, spv::BuiltInVertexIndex);
}

uint32_t T2S_BaseVertexVar(TARGI2SPIRVState *st)
{
   return OnDemandInput(st, &st->baseVertexVar, spv::BuiltInBaseVertex);
}

uint32_t T2S_PrimitiveIdVar(TARGI2SPIRVState *st)
{
   return OnDemandInput(st, &st->primitiveIdVar, spv::BuiltInPrimitiveId);
}

// The order matters. Fetched attributes are marked before the inputs are prepared, outputs look at
// inputs, stream-output locations are assigned before output semantics are settled, and variables
// come last. A failure stops it before declarations that would use bad counts.
void T2S_DeclareInterface(TARGI2SPIRVState *st)
{
   if (st->stage == T2S_COMP) {
      return;
   }
   const SPIRVVariantKey *k = st->key;
   if (st->stage == T2S_VERT) {
      if (k->vertexBufferAttribCount > T2S_MAX_BUFFER_ATTRIBS) {
         T2S_Fail(st);
         return;
      }
      for (uint32_t i = 0; i < k->vertexBufferAttribCount; i++) {
         // Registers run from 0 to 31, and the mask keeps a guest value from shifting out of
         // range.
         st->bufferAttribMask |= 1u << (k->vertexBufferAttribs[i] & 31);
      }
   }
   PrepareInputs(st);
   PrepareOutputs(st);
   if (st->failed) {
      return;
   }
   if (st->xfbEnabled) {
      std::memset(st->soVars, 0, sizeof st->soVars);
      st->soTable = static_cast<T2SSoTable *>(
         QELMM_SafeCalloc(QELMM_POOL_SHIM3DEMIT, 1, sizeof(T2SSoTable)));
      T2S_FindLocForSoVars(st);
   }
   if (st->stage != T2S_HULL) {
      OutputSemantics(st);
   }
   if (st->stage == T2S_HULL || st->stage == T2S_DOMA) {
      PreparePatch(st);
   }
   if (st->failed) {
      return;
   }
   if (st->io[T2S_TABLE_IN].registerCount > 0) {
      DeclareInterfaceTable(st, T2S_TABLE_IN, 0);
   }
   // Called even without output registers, since other streams and duplicate captures may still
   // need variables.
   DeclareInterfaceTable(st, T2S_TABLE_OUT, 0);
   if (st->stage == T2S_HULL || st->stage == T2S_DOMA) {
      DeclareInterfaceTable(st, T2S_TABLE_PATCH, k->patchLocationBase);
      uint32_t sc = st->io[T2S_TABLE_PATCH].storageClass;
      if (st->tessLevelFlags & 4) {
         st->tessOuterVar = DeclarePatchBuiltInArray(st, 4, spv::BuiltInTessLevelOuter, sc);
      }
      if (st->tessLevelFlags & 8) {
         st->tessInnerVar = DeclarePatchBuiltInArray(st, 2, spv::BuiltInTessLevelInner, sc);
      }
   }
   // The mask is set only for pixel shaders, so the built-in never appears in another stage.
   if (st->pointCoordMask != 0) {
      st->pointCoordVar =
         T2S_DeclareBuiltInVariable(st, spv::BuiltInPointCoord, SPIRV_CLASS_FLOAT2, T2S_SC_INPUT);
   }
   // The table is only needed while declaring. Later code works from `soVars`, `soDuplicates` and
   // `soRegisterMask`.
   QELMM_Free(QELMM_POOL_SHIM3DEMIT, st->soTable);
   st->soTable = nullptr;
}

// Emits the code that must run before the guest's first instruction: it fills the range arrays,
// then declares the point size output if there is room. The global variables must exist by now,
// because the capture path loads a UAV.
void T2S_AfterInterface(TARGI2SPIRVState *st)
{
   if (st->stage == T2S_COMP) {
      return;
   }
   T2SIOTable *in = &st->io[T2S_TABLE_IN];
   if (st->stage == T2S_GEOM && st->key->captureUav >= 0 && in->registerCount > 0) {
      uint32_t u = (uint32_t)st->key->captureUav;
      if (u >= 64 || st->uavVars[u] == 0) {
         T2S_Fail(st);
         return;
      }
      const SPIRVImageTypeRecord &img = st->emit.imageTypes[st->uavImageType[u]];
      uint32_t image = T2S_Load(st, img.imageTypeId, st->uavVars[u]);
      uint32_t prim = LoadInt(st, T2S_PrimitiveIdVar(st));
      // The image holds one texel per register, vertex after vertex. With 3 vertices and 4
      // registers, primitive 5, vertex 1, register 2 is element (5 * 3 + 1) * 4 + 2 = 66.
      uint32_t base = T2S_Binary(st, spv::OpIMul, SPIRV_CLASS_INT, prim,
                                 ConstInt(st, (int32_t)st->inputVertexCount));
      for (uint32_t v = 0; v < in->arraySize; v++) {
         uint32_t vtx = T2S_Binary(st, spv::OpIAdd, SPIRV_CLASS_INT, base, ConstInt(st, (int32_t)v));
         uint32_t row = T2S_Binary(st, spv::OpIMul, SPIRV_CLASS_INT, vtx,
                                   ConstInt(st, (int32_t)in->registerCount));
         for (uint32_t r = 0; r < in->registerCount; r++) {
            uint32_t element =
               T2S_Binary(st, spv::OpIAdd, SPIRV_CLASS_INT, row, ConstInt(st, (int32_t)r));
            uint32_t texel = T2S_Binary(st, spv::OpImageRead, SPIRV_CLASS_FLOAT4, image, element);
            uint32_t ptr = T2S_AccessChain(st, st->privatePtr[SPIRV_CLASS_FLOAT4], in->rangeVar,
                                           ConstInt(st, (int32_t)v), ConstInt(st, (int32_t)r));
            T2S_Store(st, ptr, texel);
         }
      }
   } else {
      if (in->rangeVar != 0) {
         T2S_CopyRangeArrayFromInputs(st, T2S_TABLE_IN);
      }
      if (st->stage == T2S_DOMA && st->io[T2S_TABLE_PATCH].rangeVar != 0) {
         T2S_CopyRangeArrayFromInputs(st, T2S_TABLE_PATCH);
      }
   }
   // Adds a point size output that the guest did not write. When the outputs are full, the
   // variable stays 0 and a throttled warning is logged, because going over the device limit would
   // be worse than a missing size.
   if (st->key->pointSizeMode == 1 && st->stage != T2S_FRAG) {
      static LogThrottle full, streamFull;
      T2SIOTable *out = &st->io[T2S_TABLE_OUT];
      uint32_t used = 0;
      // Counts components, not registers, to match the unit of `componentLimit`.
      for (uint32_t j = 0; j < 4 * out->registerCount; j++) {
         used += out->semantics[j] != T2S_SEM_UNUSED;
      }
      if (used >= out->componentLimit) {
         WarningThrottled(&full,
                          "targi2spirv: VS/GS shader %u maximum outputs (%u) all used. No space "
                          "left to emit point size.\n",
                          st->shaderId, out->registerCount);
      } else if (st->stage == T2S_GEOM && st->gsComponentsPerVertex != 0 &&
                 (uint64_t)st->gsComponentsPerVertex * st->gsMaxOutputVertices >=
                    st->options->maxGeometryTotalOutputComponents) {
         WarningThrottled(&streamFull,
                          "targi2spirv: VS/GS shader %u maximum stream-out components (%u) all "
                          "used. No space left to emit point size.\n",
                          st->shaderId, st->options->maxGeometryTotalOutputComponents);
      } else {
         st->pointSizeVar = T2S_DeclareBuiltInVariable(st, spv::BuiltInPointSize,
                                                       SPIRV_CLASS_FLOAT, T2S_SC_OUTPUT);
      }
   }
}

// ------------------------------------------------------------ access

uint32_t T2S_IndexValue(TARGI2SPIRVState *st, int32_t offset, bool relative, uint32_t addrWord,
                        uint32_t addrSecond)
{
   if (!relative) {
      return ConstInt(st, offset);
   }
   TARGIAddrWord a = TARGIFormat_DecodeAddr(addrWord);
   if ((addrWord >> 6) & 1) {
      return T2S_Fail(st);  // the relative register is itself relative
   }
   uint32_t ptr;
   if (a.file == TARGI_FILE_TEMP) {
      // The register number is checked against the declared temporaries, as the program supplies
      // it. The same goes for the array number and the index in the other branch.
      if (a.index < 0 || (uint32_t)a.index >= st->tempCount) {
         return T2S_Fail(st);
      }
      ptr = T2S_AccessChain(st, st->privatePtr[SPIRV_CLASS_FLOAT4], st->tempArrayVar,
                            ConstInt(st, a.index), 0);
   } else if (a.file == TARGI_FILE_TEMPX) {
      int32_t n = a.hasSecond ? TARGIFormat_DecodeAddrSecond(addrSecond) : 0;
      if (n < 0 || (uint32_t)n >= st->tempxCount || st->tempxTable == nullptr ||
          st->tempxTable[n].variable == 0 || a.index < 0 ||
          (uint32_t)a.index >= st->tempxTable[n].length) {
         return T2S_Fail(st);
      }
      ptr = T2S_AccessChain(st, st->privatePtr[SPIRV_CLASS_FLOAT4], st->tempxTable[n].variable,
                            ConstInt(st, a.index), 0);
   } else {
      return T2S_Fail(st);
   }
   uint32_t v = T2S_Load(st, Type(st, SPIRV_CLASS_FLOAT4), ptr);
   uint32_t c = T2S_Extract(st, SPIRV_CLASS_FLOAT, v, a.comp);
   uint32_t i = T2S_Bitcast(st, SPIRV_CLASS_INT, c);
   if (offset != 0) {
      i = T2S_Binary(st, spv::OpIAdd, SPIRV_CLASS_INT, i, ConstInt(st, offset));
   }
   return i;
}

// Works out which table an operand addresses and emits its vertex and range indices. The register
// is checked first because it indexes the semantics below. The answer is also false if the
// translation had already failed earlier.
bool T2S_ResolveIORegister(TARGI2SPIRVState *st, const uint32_t *rec, bool isSrc, uint32_t file,
                           int32_t reg, uint32_t component, T2SResolved *out)
{
   *out = {};
   if (reg < 0 || reg >= 32) {
      T2S_Fail(st);
      return false;
   }
   bool relative, hasIndex1;
   uint32_t addr0, addr0s, index1, addr1, addr1s;
   if (isSrc) {
      TARGISrcWords s = TARGIFormat_DecodeSrc(rec[TARGI_SRC_S0], rec[TARGI_SRC_S1]);
      relative = s.relative;
      hasIndex1 = s.hasIndex1;
      addr0 = rec[TARGI_SRC_ADDR0];
      addr0s = rec[TARGI_SRC_ADDR0_SECOND];
      index1 = rec[TARGI_SRC_INDEX1];
      addr1 = rec[TARGI_SRC_ADDR1];
      addr1s = rec[TARGI_SRC_ADDR1_SECOND];
   } else {
      TARGIDstWord d = TARGIFormat_DecodeDst(rec[TARGI_DST_D0]);
      relative = d.relative;
      hasIndex1 = d.hasIndex1;
      addr0 = rec[TARGI_DST_ADDR0];
      addr0s = rec[TARGI_DST_ADDR0_SECOND];
      index1 = rec[TARGI_DST_INDEX1];
      addr1 = rec[TARGI_DST_ADDR1];
      addr1s = rec[TARGI_DST_ADDR1_SECOND];
   }
   // Emits instructions when called, so it is used only for files that really have a vertex
   // dimension. An operand without a second index means vertex 0.
   auto vertexIndex = [&]() -> uint32_t {
      if (!hasIndex1) {
         return ConstInt(st, 0);
      }
      out->vertexRelative = TARGIFormat_Index1Relative(index1);
      return T2S_IndexValue(st, TARGIFormat_Index1Value(index1), TARGIFormat_Index1Relative(index1),
                            addr1, addr1s);
   };
   switch (file) {
   case TARGI_FILE_IN:
   case TARGI_FILE_INPUT_CONTROL_POINT:
      out->table = T2S_TABLE_IN;
      if (st->stage == T2S_GEOM || st->stage == T2S_HULL || st->stage == T2S_DOMA) {
         out->vertexIndex = vertexIndex();
      }
      break;
   case TARGI_FILE_OUT:
      // In a hull shader the output file changes meaning with the phase. The control-point phase
      // writes the element of its own invocation, while the other phases write patch constants.
      if (st->stage == T2S_HULL && st->currentPhase == TARGI_SECTION_HS_CONTROL_POINT_PHASE) {
         out->table = T2S_TABLE_OUT;
         out->vertexIndex = LoadInt(st, st->hullInvocationIdVar);
      } else if (st->stage == T2S_HULL && st->currentPhase != 0) {
         out->table = T2S_TABLE_PATCH;
      } else {
         out->table = T2S_TABLE_OUT;
      }
      break;
   case TARGI_FILE_INPUT_PATCH_CONSTANT:
      out->table = T2S_TABLE_PATCH;
      break;
   case TARGI_FILE_OUTPUT_CONTROL_POINT:
      out->table = T2S_TABLE_OUT;
      out->vertexIndex = vertexIndex();
      break;
   default:
      NOT_REACHED();
   }
   if (relative) {
      const T2SIOTable *t = &st->io[out->table];
      // Relative access to factors indexes the tessellation array itself, so the offset is the
      // factor's element: slot 5 plus an index of 2 reads outer element 3. Other registers count
      // from the start of the range, so register 5 in a range starting at 2 has offset 3.
      uint32_t slot = TessFactorSlot(t->semantics[4 * reg + component]);
      int32_t offset = slot != 0 ? (int32_t)(slot & 3) : reg - (int32_t)t->rangeFirst;
      out->rangeIndex = T2S_IndexValue(st, offset, true, addr0, addr0s);
   }
   return !st->failed;
}

// Returns 0 when the register is not in the range array, so the caller can fall back to the
// variables. Without a computed index the register's fixed place in the array is used.
uint32_t T2S_AccessIndexedIORegister(TARGI2SPIRVState *st, uint32_t table, uint32_t vertexIndex,
                                     uint32_t rangeIndex, int32_t reg)
{
   const T2SIOTable *t = &st->io[table];
   if (t->rangeVar == 0 || reg < t->rangeFirst || reg >= t->rangeEnd) {
      return 0;
   }
   uint32_t idx = rangeIndex != 0 ? rangeIndex : ConstInt(st, reg - t->rangeFirst);
   if (t->arraySize > 0) {
      return T2S_AccessChain(st, st->privatePtr[SPIRV_CLASS_FLOAT4], t->rangeVar,
                             vertexIndex != 0 ? vertexIndex : ConstInt(st, 0), idx);
   }
   return T2S_AccessChain(st, st->privatePtr[SPIRV_CLASS_FLOAT4], t->rangeVar, idx, 0);
}

namespace {

// A `ptr` of 0 means that the component has no storage: loads then give 0.0 and stores are
// skipped.
struct IOPointer {
   uint32_t cls;
   uint32_t ptr;
};

// Distances are packed in register order, so an element is the number of marked components before
// it. With components 4, 5 and 7 marked, component 7 is element 2.
uint32_t ClipElement(const uint32_t *mask, uint32_t j)
{
   uint32_t n = 0;
   for (uint32_t i = 0; i < j; i++) {
      n += Bit(mask, i);
   }
   return n;
}

// Finds the storage of one component, or of the whole vector when `whole` is set, and says which
// class the pointer has. Clip and cull distances and factors are tested first, because they live
// in shared arrays and have no entry in `vars`.
IOPointer AccessIOComponent(TARGI2SPIRVState *st, uint32_t table, uint32_t vertexIndex,
                            uint32_t cachedIndex, uint32_t r, uint32_t c, bool whole)
{
   T2SIOTable *t = &st->io[table];
   uint32_t j = 4 * r + c;
   uint32_t f = SPIRV_CLASS_FLOAT;
   if (Bit(t->clipMask, j) || Bit(t->cullMask, j)) {
      bool clip = Bit(t->clipMask, j);
      uint32_t var = clip ? t->clipVar : t->cullVar;
      uint32_t e = ConstInt(st, (int32_t)ClipElement(clip ? t->clipMask : t->cullMask, j));
      uint32_t ptrType = ElementPointer(st, t, f);
      if (vertexIndex != 0) {
         return {f, T2S_AccessChain(st, ptrType, var, vertexIndex, e)};
      }
      return {f, T2S_AccessChain(st, ptrType, var, e, 0)};
   }
   if (table == T2S_TABLE_PATCH && TessFactorSlot(t->semantics[j]) != 0) {
      uint32_t slot = TessFactorSlot(t->semantics[j]);
      uint32_t var = slot >= 8 ? st->tessInnerVar : st->tessOuterVar;
      uint32_t idx = cachedIndex != 0 ? cachedIndex : ConstInt(st, (int32_t)(slot & 3));
      return {f, T2S_AccessChain(st, ElementPointer(st, t, f), var, idx, 0)};
   }
   uint32_t var = t->vars[j];
   uint32_t cls = t->classes[j];
   if (var == 0 || cls == T2S_NO_CLASS) {
      return {T2S_NO_CLASS, 0};
   }
   // These patch registers are arrayed although the table is not. A hull phase uses the element of
   // its own invocation, and the domain stage reads element 0.
   if (table == T2S_TABLE_PATCH && ((st->key->perControlPointPatchMask >> r) & 1) &&
       t->semantics[j] == TARGI_SEM_GENERIC) {
      vertexIndex = st->stage == T2S_HULL ? LoadInt(st, st->hullInvocationIdVar) : ConstInt(st, 0);
   } else if (t->arraySize == 0) {
      vertexIndex = 0;
   }
   // Find the vector's first component: the variable is shared.
   uint32_t first = c;
   // Walks back over components with the same variable id. For a float3 in x to z, asking for z
   // ends at x and gives component index 2.
   while (first > 0 && t->vars[4 * r + first - 1] == var) {
      first--;
   }
   uint32_t vecClass = t->classes[4 * r + first];
   bool isVector = (vecClass & 3) != 0;
   uint32_t resultClass = whole || !isVector ? vecClass : ScalarClass(vecClass);
   uint32_t ptrType = ElementPointer(st, t, resultClass);
   // A zero id means no index is needed. Component 0 is still passed as the id of a constant,
   // which is not zero.
   uint32_t compIndex = (!whole && isVector) ? ConstInt(st, (int32_t)(c - first)) : 0;
   if (vertexIndex != 0 && compIndex != 0) {
      return {resultClass, T2S_AccessChain(st, ptrType, var, vertexIndex, compIndex)};
   }
   if (vertexIndex != 0) {
      return {resultClass, T2S_AccessChain(st, ptrType, var, vertexIndex, 0)};
   }
   if (compIndex != 0) {
      return {resultClass, T2S_AccessChain(st, ptrType, var, compIndex, 0)};
   }
   return {resultClass, var};
}

// When the shader runs per sample, plain linear and perspective inputs would be evaluated at each
// sample. Interpolating at offset (0, 0) gives the pixel centre instead. The interpolation
// instruction wants a pointer to an input variable, hence the storage class test; centroid and
// sample modes load normally.
uint32_t LoadInputValue(TARGI2SPIRVState *st, uint32_t r, IOPointer p)
{
   uint32_t mode = r < 32 ? st->interpolation[r] : 0;
   if (st->centerSampleInterpolation && st->stage == T2S_FRAG && ScalarClass(p.cls) == 0 &&
       (mode == TARGI_INTERP_LINEAR || mode == TARGI_INTERP_PERSPECTIVE) &&
       st->io[T2S_TABLE_IN].storageClass == T2S_SC_INPUT) {
      uint32_t zero2 = SPIRVEmit_ConstantZero(&st->emit, SPIRV_CLASS_FLOAT2);
      return T2S_Binary(st, 10000 + GLSLstd450InterpolateAtOffset, p.cls, p.ptr, zero2);
   }
   return T2S_Load(st, Type(st, p.cls), p.ptr);
}

// Keeps the bits and the width: an int2 of class 5 becomes a float2 of class 1. Booleans have no
// bit pattern in SPIR-V, so callers convert them with a select first.
uint32_t ToFloat(TARGI2SPIRVState *st, uint32_t cls, uint32_t value)
{
   if (ScalarClass(cls) == SPIRV_CLASS_FLOAT) {
      return value;
   }
   return T2S_Bitcast(st, SPIRV_CLASS_FLOAT + (cls & 3), value);
}

uint32_t Swizzle(TARGI2SPIRVState *st, uint32_t v, uint32_t swizzle)
{
   if (swizzle == TARGI_SWIZZLE_XYZW) {
      return v;
   }
   return T2S_SwizzleFloat4(st, v, swizzle);
}

// Reads a vertex attribute from a texel buffer in the shader. The element is the vertex index, or
// for instanced data a value derived from the instance index. Registers without an entry read as
// zero.
uint32_t LoadBufferAttrib(TARGI2SPIRVState *st, uint32_t r)
{
   const SPIRVVariantKey *k = st->key;
   int32_t e = st->bufferAttribOfReg[r];
   if (e < 0) {
      return SPIRVEmit_ConstantZero(&st->emit, SPIRV_CLASS_FLOAT4);
   }
   const T2SBufferAttrib &a = st->bufferAttribs[e];
   uint32_t slot = k->vertexBufferSlots[e];
   uint32_t index;
   if (k->perVertexSlots[slot]) {
      index = LoadInt(st, T2S_VertexIndexVar(st));
   } else {
      uint32_t baseInstance =
         LoadInt(st, OnDemandInput(st, &st->baseInstanceVar, spv::BuiltInBaseInstance));
      index = baseInstance;
      uint32_t rate = k->instanceStepRates[slot];
      // A step rate of 0 uses the same element for all instances. Otherwise the division applies
      // to the instance number relative to the base: base 10, rate 3, instance 17 gives (17 - 10)
      // / 3 + 10 = 12.
      if (rate != 0) {
         uint32_t inst =
            LoadInt(st, OnDemandInput(st, &st->instanceIndexVar, spv::BuiltInInstanceIndex));
         uint32_t rel = T2S_Binary(st, spv::OpISub, SPIRV_CLASS_INT, inst, baseInstance);
         // The constant is a signed int, so a larger rate would turn negative. The cap still gives
         // element 0 of the draw for any instance count that fits.
         uint32_t q = T2S_Binary(st, spv::OpSDiv, SPIRV_CLASS_INT, rel,
                                 ConstInt(st, (int32_t)(rate > 0x7FFFFFFF ? 0x7FFFFFFF : rate)));
         index = T2S_Binary(st, spv::OpIAdd, SPIRV_CLASS_INT, q, baseInstance);
      }
   }
   const SPIRVImageTypeRecord &img = st->emit.imageTypes[a.imageType];
   uint32_t image = T2S_Load(st, img.imageTypeId, a.variable);
   uint32_t v = T2S_Binary(st, spv::OpImageFetch, a.typeClass + 3, image, index);
   v = ToFloat(st, a.typeClass + 3, v);
   if ((st->wOneMask >> r) & 1) {
      v = T2S_Insert(st, SPIRV_CLASS_FLOAT4, OneFloat(st), v, 3);
   }
   return v;
}

}  // namespace

// Reads a register as a float4 of raw bits. Bit i of `mask` stands for result component i, after
// the swizzle, and 0 means all four. Special pixel and fetched registers are served first, then a
// whole vector if one load is enough, and otherwise single components.
uint32_t T2S_LoadIORegister(TARGI2SPIRVState *st, uint32_t table, uint32_t vertexIndex, int32_t reg,
                            uint32_t swizzle, uint32_t mask)
{
   if (mask == 0) {
      mask = 15;
   }
   uint32_t r = (uint32_t)reg;
   uint32_t sel[4] = {swizzle & 3, (swizzle >> 2) & 3, (swizzle >> 4) & 3, (swizzle >> 6) & 3};
   uint32_t f4 = Type(st, SPIRV_CLASS_FLOAT4);
   if (st->stage == T2S_FRAG && table == T2S_TABLE_IN && (int32_t)r == st->positionInputReg) {
      uint32_t v = T2S_Load(st, f4, st->io[table].vars[4 * r]);
      // Per-sample shading puts FragCoord at the sample position. Rounding down and adding one
      // half restores the pixel centre, so 12.75 becomes 12.5. In the last shuffle, indices 4 and
      // 5 are z and w of the original.
      if (st->scan->perSampleInput && st->fragCoordCenter) {
         uint32_t xy = T2S_Shuffle(st, SPIRV_CLASS_FLOAT2, v, v, 0, 1, 0, 0);
         uint32_t fl = T2S_Unary(st, 10000 + GLSLstd450Floor, SPIRV_CLASS_FLOAT2, xy);
         uint32_t c = T2S_Binary(st, spv::OpFAdd, SPIRV_CLASS_FLOAT2, fl,
                                 SPIRVEmit_ConstantFloat2(&st->emit, 0.5f, 0.5f));
         v = T2S_Shuffle(st, SPIRV_CLASS_FLOAT4, c, v, 0, 1, 4, 5);
      }
      bool readsW = false;
      for (uint32_t i = 0; i < 4; i++) {
         readsW |= ((mask >> i) & 1) && sel[i] == 3;
      }
      // Vulkan stores 1/w in FragCoord.w, while the guest register expects w. The division is
      // emitted only when the instruction reads that component.
      if (readsW) {
         uint32_t w = T2S_Extract(st, SPIRV_CLASS_FLOAT, v, 3);
         uint32_t inv = T2S_Binary(st, spv::OpFDiv, SPIRV_CLASS_FLOAT, OneFloat(st), w);
         v = T2S_Insert(st, SPIRV_CLASS_FLOAT4, inv, v, 3);
      }
      return Swizzle(st, v, swizzle);
   }
   if (st->stage == T2S_FRAG && table == T2S_TABLE_IN && r < 32 && ((st->pointCoordMask >> r) & 1)) {
      uint32_t pc = T2S_Load(st, Type(st, SPIRV_CLASS_FLOAT2), st->pointCoordVar);
      uint32_t zo = SPIRVEmit_ConstantFloat2(&st->emit, 0.0f, 1.0f);
      uint32_t lane[4] = {0, 1, 2, 3};
      // The first two lanes are the point coordinate and the next two the constants, so the
      // register reads as (x, y, 0, 1) before the swizzle.
      return T2S_Shuffle(st, SPIRV_CLASS_FLOAT4, pc, zo, lane[sel[0]], lane[sel[1]], lane[sel[2]],
                         lane[sel[3]]);
   }
   if (st->stage == T2S_VERT && table == T2S_TABLE_IN && ((st->bufferAttribMask >> r) & 1)) {
      return Swizzle(st, LoadBufferAttrib(st, r), swizzle);
   }
   T2SIOTable *t = &st->io[table];
   // The class at x tells the width of the leading vector, if there is one.
   uint32_t cls0 = t->classes[4 * r];
   uint32_t width = cls0 == T2S_NO_CLASS ? 1 : (cls0 & 3) + 1;
   if (width > 1 && t->vars[4 * r] != 0) {
      bool fits = true;
      for (uint32_t i = 0; i < 4; i++) {
         if (!((mask >> i) & 1)) {
            continue;
         }
         uint32_t j = 4 * r + sel[i];
         // A component outside the vector is harmless if it is unused, since it reads 0.0. If it
         // has a semantic of its own, a single load cannot supply it and the component path takes
         // over.
         if (sel[i] >= width && t->semantics[j] != T2S_SEM_UNUSED) {
            fits = false;
         }
      }
      if (fits) {
         IOPointer p = AccessIOComponent(st, table, vertexIndex, 0, r, 0, true);
         uint32_t v = ToFloat(st, p.cls, LoadInputValue(st, r, p));
         if (width == 4 && ((st->wOneMask >> r) & 1)) {
            v = T2S_Insert(st, SPIRV_CLASS_FLOAT4, OneFloat(st), v, 3);
         }
         if (width == 4 && (swizzle == TARGI_SWIZZLE_XYZW)) {
            return v;
         }
         // Components beyond the vector read 0.0 from the second operand.
         uint32_t zero4 = SPIRVEmit_ConstantZero(&st->emit, SPIRV_CLASS_FLOAT4);
         uint32_t s[4];
         for (uint32_t i = 0; i < 4; i++) {
            // Shuffle indices from `width` on select from the zero vector. For a float3, w becomes
            // 3 + 3 = 6, the last component of that vector.
            s[i] = sel[i] < width ? sel[i] : width + sel[i];
         }
         if (width == 4) {
            return T2S_Shuffle(st, SPIRV_CLASS_FLOAT4, v, zero4, s[0], s[1], s[2], s[3]);
         }
         return T2S_Shuffle(st, SPIRV_CLASS_FLOAT4, v, zero4, s[0], s[1], s[2], s[3]);
      }
   }
   uint32_t comps[4] = {0, 0, 0, 0};
   uint32_t loaded[4] = {0, 0, 0, 0};
   for (uint32_t i = 0; i < 4; i++) {
      if (!((mask >> i) & 1)) {
         comps[i] = ZeroFloat(st);
         continue;
      }
      uint32_t c = sel[i];
      // Indexed by register component, so a swizzle such as xxxx loads the value once.
      if (loaded[c] != 0) {
         comps[i] = loaded[c];
         continue;
      }
      uint32_t value;
      if (c == 3 && ((st->wOneMask >> r) & 1)) {
         value = OneFloat(st);
      } else {
         IOPointer p = AccessIOComponent(st, table, vertexIndex, 0, r, c, false);
         if (p.ptr == 0) {
            value = ZeroFloat(st);
         } else {
            uint32_t raw = LoadInputValue(st, r, p);
            uint32_t sem = t->semantics[4 * r + c];
            if (p.cls == SPIRV_CLASS_BOOL) {
               // True becomes -1, all bits set, and is then carried as a float like the other
               // registers.
               raw = T2S_Select(st, SPIRV_CLASS_INT, raw, ConstInt(st, -1), ConstInt(st, 0));
               value = T2S_Bitcast(st, SPIRV_CLASS_FLOAT, raw);
            } else if (ScalarClass(p.cls) != SPIRV_CLASS_FLOAT) {
               // InstanceIndex includes the draw's first instance, while the guest's instance id
               // starts at 0. The subtraction applies only to the real built-in, recognised by its
               // variable; the vertex id below is treated the same with the base vertex.
               if (table == T2S_TABLE_IN && sem == TARGI_SEM_INSTANCEID &&
                   p.ptr == st->instanceIdVar && st->stage == T2S_VERT) {
                  uint32_t base =
                     LoadInt(st, OnDemandInput(st, &st->baseInstanceVar, spv::BuiltInBaseInstance));
                  raw = T2S_Binary(st, spv::OpISub, SPIRV_CLASS_INT, raw, base);
               } else if (table == T2S_TABLE_IN && sem == TARGI_SEM_VERTEXID &&
                          p.ptr == st->vertexIdVar && st->stage == T2S_VERT) {
                  uint32_t base = LoadInt(st, T2S_BaseVertexVar(st));
                  raw = T2S_Binary(st, spv::OpISub, SPIRV_CLASS_INT, raw, base);
               }
               value = T2S_Bitcast(st, SPIRV_CLASS_FLOAT, raw);
            } else {
               value = raw;
            }
         }
      }
      loaded[c] = value;
      comps[i] = value;
   }
   (void)f4;
   return T2S_Construct4(st, SPIRV_CLASS_FLOAT4, comps[0], comps[1], comps[2], comps[3]);
}

// Writes the components of `value` that `mask` selects, each to the register component of the same
// name. A full write of the leading vector is one store. Components without storage are skipped,
// so writes to unused outputs disappear.
void T2S_StoreIORegister(TARGI2SPIRVState *st, uint32_t value, uint32_t table, uint32_t vertexIndex,
                         int32_t reg, uint32_t mask)
{
   uint32_t r = (uint32_t)reg;
   T2SIOTable *t = &st->io[table];
   uint32_t cls0 = t->classes[4 * r];
   uint32_t width = cls0 == T2S_NO_CLASS ? 0 : (cls0 & 3) + 1;
   uint32_t wmask = width == 0 ? 0 : (1u << width) - 1;
   // The components written, for the stream-output copies below (the whole
   // variable's store takes its bits out of `mask`).
   const uint32_t written = mask;
   // The mask must cover the whole vector, or the store would overwrite components that the
   // instruction leaves alone. With a float3 and mask xyzw, one store takes xyz and the loop below
   // handles w.
   if (width > 1 && t->vars[4 * r] != 0 && (mask & wmask) == wmask) {
      IOPointer p = AccessIOComponent(st, table, vertexIndex, 0, r, 0, true);
      uint32_t v = T2S_ExtractComponents(st, SPIRV_CLASS_FLOAT + width - 1, value, 0);
      if (ScalarClass(p.cls) != SPIRV_CLASS_FLOAT) {
         v = T2S_Bitcast(st, p.cls, v);
      }
      T2S_Store(st, p.ptr, v);
      mask &= ~wmask;
   }
   for (uint32_t c = 0; c < 4; c++) {
      if (!((mask >> c) & 1)) {
         continue;
      }
      IOPointer p = AccessIOComponent(st, table, vertexIndex, 0, r, c, false);
      if (p.ptr == 0 || p.cls == SPIRV_CLASS_BOOL) {
         continue;
      }
      uint32_t v = T2S_Extract(st, SPIRV_CLASS_FLOAT, value, c);
      if (ScalarClass(p.cls) != SPIRV_CLASS_FLOAT) {
         v = T2S_Bitcast(st, ScalarClass(p.cls), v);
      }
      T2S_Store(st, p.ptr, v);
   }
   // Captured outputs that could not be decorated directly have a scalar twin, which is kept in
   // step here on each write. Wider variables belong to grouped captures and are not written here.
   if (table == T2S_TABLE_OUT && r < 32 && ((st->soRegisterMask >> r) & 1)) {
      uint32_t rs = st->rasterizedStream;
      for (uint32_t c = 0; c < 4 && rs <= 3; c++) {
         const T2SSoVar &sv = st->soVars[rs][r][c];
         if (((written >> c) & 1) && sv.variable != 0 && sv.width == 1) {
            T2S_Store(st, sv.variable, T2S_Extract(st, SPIRV_CLASS_FLOAT, value, c));
         }
      }
   }
}

// The duplicate captures of a stream take their registers' values as they
// stand before the vertex is emitted (or the stage returns).
void T2S_EmitDuplicateCopies(TARGI2SPIRVState *st, uint32_t stream)
{
   for (uint32_t i = 0; i < st->soDuplicateCount; i++) {
      const auto &d = st->soDuplicates[i];
      if (d.stream != stream) {
         continue;
      }
      uint32_t v = 0;
      // If the register is in the range array, the current value is there. Its output variable is
      // just written when the array is flushed.
      uint32_t ptr = T2S_AccessIndexedIORegister(st, T2S_TABLE_OUT, 0, 0, (int32_t)d.reg);
      if (ptr != 0) {
         v = T2S_Extract(st, SPIRV_CLASS_FLOAT,
                         T2S_Load(st, Type(st, SPIRV_CLASS_FLOAT4), ptr), d.component);
      } else {
         IOPointer p = AccessIOComponent(st, T2S_TABLE_OUT, 0, 0, d.reg, d.component, false);
         if (p.ptr == 0 || p.cls == SPIRV_CLASS_BOOL || p.cls == T2S_NO_CLASS) {
            continue;
         }
         v = T2S_Load(st, Type(st, p.cls), p.ptr);
         if (ScalarClass(p.cls) != SPIRV_CLASS_FLOAT) {
            v = T2S_Bitcast(st, SPIRV_CLASS_FLOAT, v);
         }
      }
      T2S_Store(st, d.variable, v);
   }
}

// Loads go through T2S_LoadIORegister, so the array holds values already adjusted, with integer
// ids, the inverted w and forced 1.0 in place. Indexed reads then need no special cases.
void T2S_CopyRangeArrayFromInputs(TARGI2SPIRVState *st, uint32_t table)
{
   T2SIOTable *t = &st->io[table];
   uint32_t elements = t->arraySize == 0 ? 1 : t->arraySize;
   for (uint32_t v = 0; v < elements; v++) {
      // An id of 0 means no vertex dimension, which differs from the constant 0 that selects the
      // first vertex.
      uint32_t vtx = t->arraySize == 0 ? 0 : ConstInt(st, (int32_t)v);
      for (uint32_t r = t->rangeFirst; r < t->rangeEnd; r++) {
         uint32_t value = T2S_LoadIORegister(st, table, vtx, (int32_t)r, TARGI_SWIZZLE_XYZW, 15);
         uint32_t ptr = T2S_AccessIndexedIORegister(st, table, vtx, 0, (int32_t)r);
         T2S_Store(st, ptr, value);
      }
   }
}

// Copies the private array to the real outputs. Going through T2S_StoreIORegister converts integer
// outputs and updates the stream-output copies too. Tables without a range array have nothing to
// flush.
void T2S_FlushRangeArrayToOutputs(TARGI2SPIRVState *st, uint32_t table, uint32_t vertexIndex)
{
   T2SIOTable *t = &st->io[table];
   if (t->rangeVar == 0) {
      return;
   }
   for (uint32_t r = t->rangeFirst; r < t->rangeEnd; r++) {
      uint32_t ptr = T2S_AccessIndexedIORegister(st, table, vertexIndex, 0, (int32_t)r);
      uint32_t value = T2S_Load(st, Type(st, SPIRV_CLASS_FLOAT4), ptr);
      T2S_StoreIORegister(st, value, table, vertexIndex, (int32_t)r, 15);
   }
}

// Evaluates a whole input variable at another position and splits it into components. The
// interpolation instructions need the variable's pointer, not a loaded value, so the ordinary load
// path cannot serve them.
uint32_t T2S_EvalInput(TARGI2SPIRVState *st, int32_t reg, uint32_t mode, uint32_t operand)
{
   if (st->stage != T2S_FRAG || reg < 0 || reg >= 32) {
      return T2S_Fail(st);
   }
   const T2SIOTable *t = &st->io[T2S_TABLE_IN];
   uint32_t comps[4];
   uint32_t r = (uint32_t)reg;
   // The step happens inside, one component or one whole vector at a time, so `c` is at the first
   // component of a variable when its class is read. A float2 fills x and y, then z and w go round
   // singly.
   for (uint32_t c = 0; c < 4;) {
      uint32_t j = 4 * r + c;
      uint32_t var = t->vars[j];
      uint32_t cls = t->classes[j];
      if (var == 0 || cls == T2S_NO_CLASS || (int32_t)r == st->positionInputReg ||
          ScalarClass(cls) != SPIRV_CLASS_FLOAT) {
         // Nothing to interpolate: undeclared, the position or a flat integer.
         IOPointer p = var == 0 ? IOPointer{T2S_NO_CLASS, 0} : AccessIOComponent(st, T2S_TABLE_IN, 0, 0, r, c, false);
         uint32_t v = ZeroFloat(st);
         // A boolean keeps the zero, as it cannot be reinterpreted as a float.
         if (p.ptr != 0 && p.cls != SPIRV_CLASS_BOOL) {
            v = T2S_Load(st, Type(st, p.cls), p.ptr);
            if (ScalarClass(p.cls) != SPIRV_CLASS_FLOAT) {
               v = T2S_Bitcast(st, SPIRV_CLASS_FLOAT, v);
            }
         }
         comps[c++] = v;
         continue;
      }
      uint32_t width = (cls & 3) + 1;
      uint32_t v;
      if (mode == 0) {
         v = T2S_Unary(st, 10000 + GLSLstd450InterpolateAtCentroid, cls, var);
      } else {
         v = T2S_Binary(st, 10000 + (mode == 1 ? GLSLstd450InterpolateAtSample : GLSLstd450InterpolateAtOffset),
                        cls, var, operand);
      }
      for (uint32_t k = 0; k < width && c < 4; k++) {
         comps[c++] = width == 1 ? v : T2S_Extract(st, SPIRV_CLASS_FLOAT, v, k);
      }
   }
   return T2S_Construct4(st, SPIRV_CLASS_FLOAT4, comps[0], comps[1], comps[2], comps[3]);
}
