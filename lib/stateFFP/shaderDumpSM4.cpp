// SM4/5 disassembler.
#include "lib/stateFFP/shaderDumpSM4.h"

#include <bit>
#include <iterator>
#include <cstdint>
#include <cstdlib>

#include "lib/stateFFP/shaderOpcodesSM4.h"
#include "public/diagText.h"

namespace {

// Name tables: each is indexed only through Name(), which range-checks.
template <size_t n>
const char *Name(const char *const (&table)[n], uint32_t value)
{
   // A value past the end yields null, so callers must supply their own text for it. The bound is
   // deduced from the table: for kSystemNames 22 gives the last name and 23 gives null.
   return value < n ? table[value] : nullptr;
}

// The position in the list is the semanticName number. The signature listing and the declaration
// trailers both index it, so a name moved here changes both outputs.
constexpr const char *kSystemNames[] = {
   "undefined", "position", "clipDistance", "cullDistance", "renderTargetArrayIndex",
   "viewportArrayIndex", "vertexId", "primitiveId", "instanceId", "isFrontFace", "sampleIndex",
   "finalQuadUeq0EdgeTessFactor", "finalQuadVeq0EdgeTessFactor", "finalQuadUeq1EdgeTessFactor",
   "finalQuadVeq1EdgeTessFactor", "finalQuadUInsideTessFactor", "finalQuadVInsideTessFactor",
   "finalTriUeq0EdgeTessFactor", "finalTriVeq0EdgeTessFactor", "finalTriWeq0EdgeTessFactor",
   "finalTriInsideTessFactor", "finalLineDetailTessFactor", "finalLineDensityTessFactor",
};
// A name added or dropped would shift every name after it. The count catches that at build time,
// but not two names swapped.
static_assert(std::size(kSystemNames) == 23);

// The immediate32 and immediate64 entries keep the later types at their own index. Callers of
// ShaderDumpSM4_OperandType handle immediates themselves before they get here.
constexpr const char *kOperandNames[] = {
   "r", "v", "o", "x", "immediate32", "immediate64", "s", "t", "cb", "icb", "label", "vPrim",
   "oDepth", "null", "rasterizer", "oMask", "stream", "function_body", "function_table", "fp",
   "function_input", "function_output", "vOutputControlPointId", "vForkInstanceId",
   "vJoinInstanceId", "vicp", "vocp", "vpc", "vDomain", "this_pointer", "u", "g", "vThreadId",
   "vThreadGroupId", "vThreadIdInGroup", "vCoverageMask", "vThreadIdInGroupFlattened",
   "vInstanceId", "output_depth_greater_equal", "output_depth_less_equal", "cycle_counter",
};
// Ties the table to the last operand type, so a type appended there without a name here fails to
// build.
static_assert(std::size(kOperandNames) == SM4_OPERAND_TYPE_LAST + 1);

constexpr const char *kStagePrefixes[] = {"vs", "ps", "gs", "hs", "ds", "cs"};
constexpr const char *kCustomDataClasses[] = {"comment", "debuginfo", "opaque",
                                              "dcl_immediateConstantBuffer"};
constexpr const char *kResinfoReturnTypes[] = {"", "_rcpFloat", "_uint"};
constexpr const char *kSampleinfoReturnTypes[] = {"", "_uint"};
// Details tests entries 4 and 9, the two multisampled textures, by number. Reordering this list
// means changing that test as well.
constexpr const char *kDimensions[] = {
   "unknown", "buffer", "texture1d", "texture2d", "texture2dms", "texture3d", "texturecube",
   "texture1darray", "texture2darray", "texture2dmsarray", "texturecubearray", "raw_buffer",
   "structured_buffer",
};
// The leading placeholder fills index 0, so that unorm stays at 1 and the rest follow.
constexpr const char *kReturnTypes[] = {"???", "unorm", "snorm", "sint", "uint", "float",
                                        "mixed", "double", "<continued>", "<unused>"};
constexpr const char *kAccessPatterns[] = {"immediateIndexed", "dynamicIndexed"};
constexpr const char *kSamplerModes[] = {"default", "comparison", "mono"};
// The four placeholders fill indices 6 to 9, which puts the adjacency topologies at 10 to 13.
constexpr const char *kTopologies[] = {
   "undefined", "pointlist", "linelist", "linestrip", "trianglelist", "trianglestrip", "???",
   "???", "???", "???", "linelist_adj", "linestrip_adj", "trianglelist_adj", "trianglestrip_adj",
};
// A patch with N control points sits at index N + 7: patch1 at 8, patch32 at 39, which makes the
// 40 entries asserted below.
constexpr const char *kPrimitives[] = {
   "undefined", "point", "line", "triangle", "unknown_4", "unknown_5", "line_adj", "triangle_adj",
   "patch1", "patch2", "patch3", "patch4", "patch5", "patch6", "patch7", "patch8", "patch9",
   "patch10", "patch11", "patch12", "patch13", "patch14", "patch15", "patch16", "patch17",
   "patch18", "patch19", "patch20", "patch21", "patch22", "patch23", "patch24", "patch25",
   "patch26", "patch27", "patch28", "patch29", "patch30", "patch31", "patch32",
};
static_assert(std::size(kPrimitives) == 40);
constexpr const char *kInterpolations[] = {
   "undefined", "constant", "linear", "linearCentroid", "linearNoperspective",
   "linearNoperspectiveCentroid", "linearSample", "linearNoperspectiveSample",
};
constexpr const char *kTessDomains[] = {"undefined", "isoline", "tri", "quad"};
constexpr const char *kTessPartitionings[] = {"undefined", "integer", "pow2", "fractional_odd",
                                              "fractional_even"};
constexpr const char *kTessOutputs[] = {"output_undefined", "output_point", "output_line",
                                        "output_triangle_cw", "output_triangle_ccw"};
constexpr char kComponents[] = "xyzw";

// Declared apart from its definition to carry the format attribute: argument 2 is the format and
// the values start at 3, so the compiler can check calls that pass a literal format.
void ShaderDumpSM4_Printf(DynBuf *out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

void ShaderDumpSM4_Printf(DynBuf *out, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   DiagText_VPrintf<256>(out, fmt, args);
   va_end(args);
}

// A table name, or the fallback format with the value.
template <size_t n>
void PrintName(DynBuf *out, const char *prefix, const char *const (&table)[n], uint32_t value,
               const char *unknown)
{
   // The prefix is printed whether or not the name is known, so separators stay in place. With the
   // prefix ", " and value 5, kSamplerModes gives ", UNKNOWN_MODE_5".
   const char *name = Name(table, value);
   if (name != nullptr) {
      ShaderDumpSM4_Printf(out, "%s%s", prefix, name);
   } else {
      ShaderDumpSM4_Printf(out, "%s", prefix);
      // Here the format is a parameter, not a literal. Each caller must pass text with exactly one
      // conversion for an unsigned value.
      ShaderDumpSM4_Printf(out, unknown, value);
   }
}

void ShaderDumpSM4_SignatureEntry(DynBuf *out, const SM4SignatureEntry &e)
{
   const char *name = Name(kSystemNames, e.semanticName);
   // Declared outside the branch because name may point into it until the print below. The longest
   // text is 20 letters, 10 digits and the terminator, 31 bytes in all.
   char unknown[48];
   if (name == nullptr) {
      Str_Snprintf(unknown, sizeof(unknown), "UNKNOWN_SYSTEM_NAME_%u", e.semanticName);
      name = unknown;
   }
   ShaderDumpSM4_Printf(out,
                        "  %35s: registerIndex=%u, semanticName=%2u, mask=0x%x, componentType=%u, "
                        "minPrecision=%u\n",
                        name, e.registerIndex, e.semanticName, e.mask, e.componentType,
                        e.minPrecision);
}

void ShaderDumpSM4_Signatures(DynBuf *out, const SM4Program &p)
{
   const struct {
      const char *heading;
      const SM4SignatureEntry *entries;
      uint32_t count;
   } lists[] = {
      {"input signatures:\n", p.inputSignature, p.numInputSignature},
      {"output signatures:\n", p.outputSignature, p.numOutputSignature},
      {"patch constant signatures:\n", p.patchConstantSignature, p.numPatchConstantSignature},
   };
   for (const auto &l : lists) {
      // An empty or absent list prints no heading either, so a program without signatures starts
      // directly with its version line.
      if (l.count == 0 || l.entries == nullptr) {
         continue;
      }
      ShaderDumpSM4_Printf(out, "%s", l.heading);
      for (uint32_t i = 0; i < l.count; i++) {
         ShaderDumpSM4_SignatureEntry(out, l.entries[i]);
      }
   }
}

void ShaderDumpSM4_OperandType(DynBuf *out, uint32_t type)
{
   PrintName(out, "", kOperandNames, type, "UNKNOWN_OPERAND_%u");
}

void ShaderDumpSM4_Modifier(DynBuf *out, uint32_t modifier)
{
   // For the two absolute forms only the opening bar is written. The caller prints the register
   // and then closes the bar, as in -|r[0].x| for the negated one.
   switch (modifier) {
   case SM4_MODIFIER_NONE: break;
   case SM4_MODIFIER_NEGATE: ShaderDumpSM4_Printf(out, "-"); break;
   case SM4_MODIFIER_ABSOLUTE: ShaderDumpSM4_Printf(out, "|"); break;
   case SM4_MODIFIER_ABSOLUTE_NEGATE: ShaderDumpSM4_Printf(out, "-|"); break;
   default: ShaderDumpSM4_Printf(out, "(UNKNOWN_MODIFIER_%u)", modifier); break;
   }
}

// The meaning of swizzle depends on the mode. A mask keeps its bits in swizzle[0], a single
// selection keeps a component number there, and only a full swizzle uses all four entries. A mask
// of 5 has bits 0 and 2 set and prints .xz, while a swizzle of 0, 0, 1, 3 prints .xxyw.
void ShaderDumpSM4_Selection(DynBuf *out, uint32_t numComponents, uint32_t mode,
                             const uint32_t swizzle[4])
{
   // A component number above 3 prints a question mark instead of indexing past the four letters.
   auto letter = [](uint32_t c) { return c < 4 ? kComponents[c] : '?'; };
   switch (numComponents) {
   // With no component or just one there is nothing to choose, so the register is printed without
   // a suffix.
   case SM4_COMPONENTS_NONE: case SM4_COMPONENTS_ONE: return;
   case SM4_COMPONENTS_FOUR: break;
   default: ShaderDumpSM4_Printf(out, ".UNEXPECTED_COMPONENTS_%u", numComponents); return;
   }
   switch (mode) {
   case SM4_SELECT_MASK:
      ShaderDumpSM4_Printf(out, ".");
      for (uint32_t k = 0; k < 4; k++) {
         if ((swizzle[0] >> k) & 1) {
            ShaderDumpSM4_Printf(out, "%c", kComponents[k]);
         }
      }
      break;
   case SM4_SELECT_SWIZZLE:
      ShaderDumpSM4_Printf(out, ".%c%c%c%c", letter(swizzle[0]), letter(swizzle[1]),
                           letter(swizzle[2]), letter(swizzle[3]));
      break;
   case SM4_SELECT_ONE: ShaderDumpSM4_Printf(out, ".%c", letter(swizzle[0])); break;
   default: ShaderDumpSM4_Printf(out, ".UNEXPECTED_SELECTION_%u", mode); break;
   }
}

// Prints one bracketed index. A plain value of 3 gives [3]. A relative one prints the register
// that holds the index, itself with brackets and a component, and adds the constant part if the
// representation has one: [r[0].x + 4].
void ShaderDumpSM4_Index(DynBuf *out, const SM4OperandIndex &index)
{
   ShaderDumpSM4_Printf(out, "[");
   switch (index.representation) {
   case SM4_INDEX_IMMEDIATE: ShaderDumpSM4_Printf(out, "%u", index.value); break;
   case SM4_INDEX_RELATIVE:
   case SM4_INDEX_IMMEDIATE_PLUS_RELATIVE: {
      const SM4RelativeRegister &rel = index.relative;
      ShaderDumpSM4_Modifier(out, rel.modifier);
      // The index has to come from a register. An immediate type has no register name to show and
      // is marked as unexpected.
      if (rel.type == SM4_OPERAND_IMMEDIATE32 || rel.type == SM4_OPERAND_IMMEDIATE64) {
         ShaderDumpSM4_Printf(out, "UNEXPECTED_IMMEDIATE_OPERAND_TYPE");
      } else {
         ShaderDumpSM4_OperandType(out, rel.type);
      }
      if (rel.indexDimension >= 1) {
         ShaderDumpSM4_Printf(out, "[%u]", rel.index0);
      }
      if (rel.indexDimension >= 2) {
         ShaderDumpSM4_Printf(out, "[%u]", rel.index1);
      }
      ShaderDumpSM4_Selection(out, rel.numComponents, rel.selectionMode, rel.swizzle);
      // These literals must agree with the two absolute modifiers for which ShaderDumpSM4_Modifier
      // opened a bar. The bar closes before the constant is added, since the modifier covers the
      // register alone.
      if (rel.modifier == 2 || rel.modifier == 3) {
         ShaderDumpSM4_Printf(out, "|");
      }
      if (index.representation == SM4_INDEX_IMMEDIATE_PLUS_RELATIVE) {
         ShaderDumpSM4_Printf(out, " + %u", index.value);
      }
      break;
   }
   default: ShaderDumpSM4_Printf(out, "UNKNOWN_REPRESENTATION_%u", index.representation); break;
   }
   ShaderDumpSM4_Printf(out, "]");
}

// The operand holds raw words without a type, so the caller passes the data type of the opcode's
// table row. The same word 0x3F800000 prints as 1 for float and as 1065353216 for uint. Shapes or
// types that do not fit print a marker, so the rest of the instruction is still listed.
void Immediate(DynBuf *out, const SM4Operand &op, uint32_t dataType)
{
   const uint32_t *v = op.immediate;
   // The bits are reinterpreted, not converted. Nine significant digits are enough to tell any two
   // floats apart, and the 17 used further down do the same for doubles.
   auto f = [](uint32_t w) { return static_cast<double>(std::bit_cast<float>(w)); };
   auto i = [](uint32_t w) { return static_cast<int32_t>(w); };
   if (op.indexDimension != 0) {
      ShaderDumpSM4_Printf(out, "UNKNOWN_IMMEDIATE_INDEX_%u", op.indexDimension);
      return;
   }
   const bool is64 = op.type == SM4_OPERAND_IMMEDIATE64;
   if (op.numComponents == SM4_COMPONENTS_ONE) {
      // A double needs two words, so a single component cannot hold one.
      if (is64) {
         ShaderDumpSM4_Printf(out, "UNEXPECTED_SCALAR_IMMEDIATE64");
         return;
      }
      switch (dataType) {
      case kSM4TypeFloat: ShaderDumpSM4_Printf(out, "%.9g", f(v[0])); return;
      case kSM4TypeUint: ShaderDumpSM4_Printf(out, "%u", v[0]); return;
      case kSM4TypeInt: ShaderDumpSM4_Printf(out, "%d", i(v[0])); return;
      default: ShaderDumpSM4_Printf(out, "UNKNOWN_IMMEDIATE_TYPE_%u", dataType); return;
      }
   }
   if (op.numComponents != SM4_COMPONENTS_FOUR) {
      ShaderDumpSM4_Printf(out, "UNKNOWN_IMMEDIATE_COMPONENTS_%u", op.numComponents);
      return;
   }
   // The four words make two doubles, which is why only two values are printed.
   if (is64) {
      if (dataType == kSM4TypeDouble) {
         // The low word comes first: the words 0 and 0x3FF00000 give 1. Each word is widened
         // before the shift, since shifting a 32-bit value by 32 is undefined.
         const double d0 = std::bit_cast<double>(uint64_t{v[0]} | uint64_t{v[1]} << 32);
         const double d1 = std::bit_cast<double>(uint64_t{v[2]} | uint64_t{v[3]} << 32);
         ShaderDumpSM4_Printf(out, "{%.17g, %.17g}", d0, d1);
      } else {
         ShaderDumpSM4_Printf(out, "UNKNOWN_IMMEDIATE_TYPE_%u", dataType);
      }
      return;
   }
   switch (dataType) {
   case kSM4TypeFloat:
      ShaderDumpSM4_Printf(out, "{%.9g, %.9g, %.9g, %.9g}", f(v[0]), f(v[1]), f(v[2]), f(v[3]));
      break;
   case kSM4TypeUint: ShaderDumpSM4_Printf(out, "{%u, %u, %u, %u}", v[0], v[1], v[2], v[3]); break;
   case kSM4TypeInt:
      ShaderDumpSM4_Printf(out, "{%d, %d, %d, %d}", i(v[0]), i(v[1]), i(v[2]), i(v[3]));
      break;
   default: ShaderDumpSM4_Printf(out, "UNKNOWN_IMMEDIATE_TYPE_%u", dataType); break;
   }
}

void ShaderDumpSM4_Operand(DynBuf *out, const SM4Operand &op, uint32_t dataType)
{
   // Comes before the type test, so immediates carry their modifier too. The closing bar at the
   // end serves both branches.
   ShaderDumpSM4_Modifier(out, op.modifier);
   if (op.type == SM4_OPERAND_IMMEDIATE32 || op.type == SM4_OPERAND_IMMEDIATE64) {
      Immediate(out, op, dataType);
   } else {
      ShaderDumpSM4_OperandType(out, op.type);
      // The loop below trusts indexDimension as its bound into op.index, so a count above two is
      // reported instead of followed.
      if (op.indexDimension > 2) {
         ShaderDumpSM4_Printf(out, "[UNKNOWN_OPERAND_INDEX_%u]", op.indexDimension);
      } else {
         for (uint32_t d = 0; d < op.indexDimension; d++) {
            ShaderDumpSM4_Index(out, op.index[d]);
         }
      }
      ShaderDumpSM4_Selection(out, op.numComponents, op.selectionMode, op.swizzle);
   }
   if (op.modifier == 2 || op.modifier == 3) {
      ShaderDumpSM4_Printf(out, "|");
   }
}

// Prints the return type of each of the four components in braces, such as ", {float, float,
// float, float}".
void ReturnTypes(DynBuf *out, const uint32_t types[4])
{
   ShaderDumpSM4_Printf(out, ", {");
   for (uint32_t k = 0; k < 4; k++) {
      PrintName(out, k == 0 ? "" : ", ", kReturnTypes, types[k], "UNKNOWN_RETURN_TYPE_%u");
   }
   ShaderDumpSM4_Printf(out, "}");
}

// Suffixes of the opcode name.
void Suffixes(DynBuf *out, const SM4Instruction &inst)
{
   // What the first data word means depends on the opcode: a zero test, a class, a return type or
   // packed flags.
   const uint32_t d0 = inst.opData[0];
   switch (inst.opcode) {
   case SM4_OP_BREAKC:
   case SM4_OP_CALLC:
   case SM4_OP_CONTINUEC:
   case SM4_OP_DISCARD:
   case SM4_OP_IF:
   case SM4_OP_RETC:
      // The condition becomes part of the name: 0 gives if_z, 1 gives if_nz.
      if (d0 == 0) {
         ShaderDumpSM4_Printf(out, "_z");
      } else if (d0 == 1) {
         ShaderDumpSM4_Printf(out, "_nz");
      } else {
         ShaderDumpSM4_Printf(out, "_UNKNOWN_TEST_%u", d0);
      }
      break;
   case SM4_OP_CUSTOMDATA:
      PrintName(out, " ", kCustomDataClasses, d0, "UNKNOWN_CLASS_%u");
      // Class 3 is the immediate constant buffer in kCustomDataClasses, the one class whose
      // contents are listed. opData[4] is the number of payload words. A line break goes before
      // words 0, 16, 32 and so on, so the data starts on its own line below the name.
      if (d0 == 3 && inst.payload != nullptr) {
         for (uint32_t i = 0; i < inst.opData[4]; i++) {
            ShaderDumpSM4_Printf(out, "%s%08x,", i % 16 == 0 ? "\n" : "", inst.payload[i]);
         }
      }
      break;
   case SM4_OP_RESINFO:
      PrintName(out, "", kResinfoReturnTypes, d0, "_UNKNOWN_RETURN_TYPE_%u");
      break;
   case SM4_OP_SAMPLEINFO:
      PrintName(out, "", kSampleinfoReturnTypes, d0, "_UNKNOWN_RETURN_TYPE_%u");
      break;
   case SM4_OP_DCL_GLOBAL_FLAGS:
      // Four flags are packed one to a byte, and a non-zero byte counts as set. The word
      // 0x00000101 prints refactoringAllowed and enableDoublePrecisionFloatOps.
      if (d0 & 0xFF) ShaderDumpSM4_Printf(out, " refactoringAllowed");
      if ((d0 >> 8) & 0xFF) ShaderDumpSM4_Printf(out, " enableDoublePrecisionFloatOps");
      if ((d0 >> 16) & 0xFF) ShaderDumpSM4_Printf(out, " forceEarlyDepthStencil");
      if ((d0 >> 24) & 0xFF) ShaderDumpSM4_Printf(out, " enableRawAndStructuredBuffers");
      break;
   case SM4_OP_SYNC:
      // Packed by byte like the global flags, but printed with the two upper bytes first:
      // 0x01000001 gives _ugroup_g.
      if ((d0 >> 16) & 0xFF) ShaderDumpSM4_Printf(out, "_uglobal");
      if ((d0 >> 24) & 0xFF) ShaderDumpSM4_Printf(out, "_ugroup");
      if (d0 & 0xFF) ShaderDumpSM4_Printf(out, "_g");
      if ((d0 >> 8) & 0xFF) ShaderDumpSM4_Printf(out, "_t");
      break;
   default:
      // Saturation is looked at only for opcodes without a suffix of their own above.
      if (inst.saturate) {
         ShaderDumpSM4_Printf(out, "_sat");
      }
      break;
   }
}

// Declaration details after the operands.
void Details(DynBuf *out, const SM4Instruction &inst)
{
   // The layout of these words is private to each opcode, so an index means nothing outside its
   // own case.
   const uint32_t *d = inst.opData;
   switch (inst.opcode) {
   case SM4_OP_DCL_RESOURCE:
      PrintName(out, ", ", kDimensions, d[0], "UNKNOWN_DIMENSION_%u");
      // Only the multisampled dimensions carry a sample count, taken from the low byte of d[1]: a
      // count of 4 gives texture2dms(4).
      if (d[0] == 4 || d[0] == 9) {
         ShaderDumpSM4_Printf(out, "(%u)", d[1] & 0xFF);
      }
      // The four return types sit in words 2 to 5.
      ReturnTypes(out, d + 2);
      break;
   case SM4_OP_DCL_CONSTANT_BUFFER:
      PrintName(out, ", ", kAccessPatterns, d[0], "UNKNOWN_ACCESS_PATTERN_%u");
      break;
   case SM4_OP_DCL_SAMPLER: PrintName(out, ", ", kSamplerModes, d[0], "UNKNOWN_MODE_%u"); break;
   case SM4_OP_DCL_INDEX_RANGE: ShaderDumpSM4_Printf(out, ", %u", d[0]); break;
   case SM4_OP_DCL_OUTPUT_TOPOLOGY:
      PrintName(out, " ", kTopologies, d[0], "UNKNOWN_PRIMITIVE_TOPOLOGY_%u");
      break;
   case SM4_OP_DCL_INPUT_PRIMITIVE: PrintName(out, " ", kPrimitives, d[0], "unknown_%u"); break;
   case SM4_OP_DCL_MAX_OUTPUT_VERTEX_COUNT:
   case SM4_OP_DCL_TEMPS:
   case SM4_OP_DCL_INPUT_CONTROL_POINT_COUNT:
   case SM4_OP_DCL_OUTPUT_CONTROL_POINT_COUNT:
   case SM4_OP_DCL_HS_FORK_PHASE_INSTANCE_COUNT:
   case SM4_OP_DCL_HS_JOIN_PHASE_INSTANCE_COUNT:
   case SM4_OP_DCL_GS_INSTANCE_COUNT:
      ShaderDumpSM4_Printf(out, " %u", d[0]);
      break;
   case SM4_OP_DCL_INPUT_PS: case SM4_OP_DCL_INPUT_PS_SGV: case SM4_OP_DCL_INPUT_PS_SIV:
      PrintName(out, ", ", kInterpolations, d[0], "UNKNOWN_INTERPOLATION_%u");
      break;
   case SM4_OP_DCL_INDEXABLE_TEMP: {
      // The words are register number, array size and component count: 0, 16 and 2 print
      // x[0][16].xy.
      ShaderDumpSM4_Printf(out, " %s[%u][%u].", "x", d[0], d[1]);
      // Capped at four, because kComponents has only four letters.
      const uint32_t n = d[2] < 4 ? d[2] : 4;
      for (uint32_t k = 0; k < n; k++) {
         ShaderDumpSM4_Printf(out, "%c", kComponents[k]);
      }
      break;
   }
   case SM4_OP_INTERFACE_CALL: ShaderDumpSM4_Printf(out, "[%d]", static_cast<int32_t>(d[0])); break;
   case SM4_OP_DCL_FUNCTION_BODY:
      ShaderDumpSM4_Printf(out, " fb%d", static_cast<int32_t>(d[0]));
      break;
   case SM4_OP_DCL_FUNCTION_TABLE:
      ShaderDumpSM4_Printf(out, " ft%d = {", static_cast<int32_t>(d[0]));
      // The payload holds d[1] body numbers. Without a payload the braces are still printed,
      // empty.
      if (inst.payload != nullptr) {
         for (uint32_t i = 0; i < d[1]; i++) {
            ShaderDumpSM4_Printf(out, "%sfb%d", i == 0 ? "" : ", ",
                                 static_cast<int32_t>(inst.payload[i]));
         }
      }
      ShaderDumpSM4_Printf(out, "}");
      break;
   case SM4_OP_DCL_INTERFACE: {
      // d[3] packs two 16-bit counts: the upper half is the first bracket, the lower half the
      // number of tables listed. With d[1] = 0, d[2] = 5 and d[3] = 0x00020003 the text is
      // fp0[2][5] followed by three ft entries.
      ShaderDumpSM4_Printf(out, "%s fp%d[%d][%d] = {", d[0] ? "_dynamicindexed" : "",
                           static_cast<int32_t>(d[1]), static_cast<int32_t>(d[3] >> 16),
                           static_cast<int32_t>(d[2]));
      if (inst.interfaceTable != nullptr) {
         for (uint32_t i = 0; i < (d[3] & 0xFFFF); i++) {
            ShaderDumpSM4_Printf(out, "%sft%d", i == 0 ? "" : ", ",
                                 static_cast<int32_t>(inst.interfaceTable[i]));
         }
      }
      ShaderDumpSM4_Printf(out, "}");
      break;
   }
   case SM4_OP_DCL_TESS_DOMAIN: PrintName(out, " ", kTessDomains, d[0], "UNKNOWN_DOMAIN_%u"); break;
   case SM4_OP_DCL_TESS_PARTITIONING:
      PrintName(out, " ", kTessPartitionings, d[0], "UNKNOWN_PARTITIONING_%u");
      break;
   case SM4_OP_DCL_TESS_OUTPUT_PRIMITIVE:
      PrintName(out, " ", kTessOutputs, d[0], "UNKNOWN_TESS_OUTPUT_%u");
      break;
   case SM4_OP_DCL_HS_MAX_TESSFACTOR:
      // The word holds the bits of a float, so printing it as an integer would show 64 as
      // 1115684864.
      ShaderDumpSM4_Printf(out, " %.9g", static_cast<double>(std::bit_cast<float>(d[0])));
      break;
   case SM4_OP_DCL_THREAD_GROUP: ShaderDumpSM4_Printf(out, " %u %u %u", d[0], d[1], d[2]); break;
   case SM4_OP_DCL_UAV_TYPED:
      if (d[1] & 0xFF) ShaderDumpSM4_Printf(out, "_glc");
      PrintName(out, ", ", kDimensions, d[0], "UNKNOWN_DIMENSION_%u");
      ShaderDumpSM4_Printf(out, ", {");
      PrintName(out, "", kReturnTypes, d[2], "UNKNOWN_RETURN_TYPE_%u");
      ShaderDumpSM4_Printf(out, "}");
      break;
   case SM4_OP_DCL_UAV_RAW:
      if (d[0] & 0xFF) ShaderDumpSM4_Printf(out, "_glc");
      break;
   case SM4_OP_DCL_UAV_STRUCTURED:
      // Two flags in the two low bytes of d[0]. The number in d[1] is left to Trailers.
      if (d[0] & 0xFF) ShaderDumpSM4_Printf(out, "_glc");
      if ((d[0] >> 8) & 0xFF) ShaderDumpSM4_Printf(out, "_opc");
      break;
   default: break;
   }
}

// Prints what must end the line, after the details and, for version 50, the resource dimension and
// return types. A pixel shader input thus shows its interpolation first and its system name last,
// as in ", linearNoperspective, position".
void Trailers(DynBuf *out, const SM4Instruction &inst)
{
   const uint32_t *d = inst.opData;
   switch (inst.opcode) {
   case SM4_OP_DCL_INPUT_SGV:
   case SM4_OP_DCL_INPUT_SIV:
   case SM4_OP_DCL_INPUT_PS_SGV:
   case SM4_OP_DCL_INPUT_PS_SIV:
   case SM4_OP_DCL_OUTPUT_SGV:
   case SM4_OP_DCL_OUTPUT_SIV:
      // The system name has its own word because d[0] already holds the interpolation for the
      // pixel shader inputs that share this case.
      PrintName(out, ", ", kSystemNames, d[6], "UNKNOWN_SYSTEM_NAME_%u");
      break;
   case SM4_OP_DCL_UAV_STRUCTURED: ShaderDumpSM4_Printf(out, ", %u", d[1]); break;
   case SM4_OP_DCL_TGSM_RAW:
   case SM4_OP_DCL_RESOURCE_STRUCTURED:
      ShaderDumpSM4_Printf(out, ", %u", d[0]);
      break;
   case SM4_OP_DCL_TGSM_STRUCTURED: ShaderDumpSM4_Printf(out, ", %u, %u", d[0], d[1]); break;
   default: break;
   }
}

void Instruction(DynBuf *out, const SM4Program &p, const SM4Instruction &inst)
{
   const SM4OpcodeInfo *row = ShaderOpcodes_GetInfoSM4(inst.opcode, inst.opData[0]);
   // The table row supplies both the name and the data type for immediates. Without it the
   // operands are left out, but the instruction still takes a line and the listing goes on with
   // the next.
   if (row == nullptr) {
      ShaderDumpSM4_Printf(out, "UNKNOWN_OPCODE_%u\n", inst.opcode);
      return;
   }
   ShaderDumpSM4_Printf(out, "%s", row->name);
   Suffixes(out, inst);
   if (inst.texelOffset[0] != 0 || inst.texelOffset[1] != 0 || inst.texelOffset[2] != 0) {
      ShaderDumpSM4_Printf(out, "_AOFFIMMI(%d, %d, %d)", inst.texelOffset[0], inst.texelOffset[1],
                           inst.texelOffset[2]);
   }
   // The counts are capped so that the loops go no further than dst[1] and src[4], whatever the
   // instruction claims.
   const uint32_t numDst = inst.numDst < 2 ? inst.numDst : 2;
   const uint32_t numSrc = inst.numSrc < 5 ? inst.numSrc : 5;
   // Counts across both loops: the first operand follows a space and later ones a comma. An
   // instruction without destinations therefore still begins its sources with a space.
   uint32_t n = 0;
   for (uint32_t i = 0; i < numDst; i++, n++) {
      ShaderDumpSM4_Printf(out, "%s", n == 0 ? " " : ", ");
      ShaderDumpSM4_Operand(out, inst.dst[i], row->dataType);
   }
   for (uint32_t i = 0; i < numSrc; i++, n++) {
      ShaderDumpSM4_Printf(out, "%s", n == 0 ? " " : ", ");
      ShaderDumpSM4_Operand(out, inst.src[i], row->dataType);
   }
   Details(out, inst);
   // Version 50 is shader model 5.0. For other versions these two fields are not printed even if
   // they are set.
   if (p.version == 50) {
      if (inst.hasResourceDim) {
         PrintName(out, ", ", kDimensions, inst.resourceDim, "UNKNOWN_DIMENSION_%u");
      }
      if (inst.hasReturnType) {
         ReturnTypes(out, inst.returnType);
      }
   }
   Trailers(out, inst);
   ShaderDumpSM4_Printf(out, "\n");
}

}  // namespace

// Builds the whole listing in one growing buffer: signatures, the version line, then one entry per
// instruction in program order. The program must not be null. The caller owns the returned text
// and releases it with free, as ShaderDumpSM4_Log does.
char *ShaderDumpSM4_Program(const SM4Program *program)
{
   DynBuf out;
   DynBuf_Init(&out);
   const SM4Program &p = *program;
   ShaderDumpSM4_Signatures(&out, p);
   PrintName(&out, "", kStagePrefixes, p.type, "_UNKNOWN_SHADER_TYPE_%u");
   // The version is held as major times ten plus minor, so 41 for a pixel shader gives ps_4_1.
   ShaderDumpSM4_Printf(&out, "_%u_%u\n", p.version / 10, p.version % 10);
   if (p.instructions != nullptr) {
      for (uint32_t i = 0; i < p.numInstructions; i++) {
         Instruction(&out, p, p.instructions[i]);
      }
   }
   // The buffer is not released here, since its text passes to the caller.
   return DynBuf_DetachString(&out);
}

void ShaderDumpSM4_Log(const SM4Program *program)
{
   // The text is owned here and must stay allocated until the log call returns.
   char *text = ShaderDumpSM4_Program(program);
   DiagText_LogLines(text);
   std::free(text);
}
