// SM4/5 to TARGI translation: the instruction pass. Every executable SM4
// instruction becomes one TARGI instruction, or a short expansion for calls,
// labels, geometry emits, resinfo, sampleinfo and interface calls.
#include <array>
#include <cstring>

#include "lib/stateFFP/shaderOpcodesSM4.h"
#include "lib/stateFFP/shaderTransSM4Int.h"
#include "lib/targi/targiOpcodes.h"
#include "platform/qelbase/panic.h"

namespace {

// These two values serve both as the kind of a MapRow and as the answer ShaderTransSM4_MapOpcode
// gives when an opcode has no single TARGI counterpart. The kind is kept apart from the opcode, so
// a TARGI opcode that happens to be numbered 171 or 172 is still told apart inside the map.
enum : uint8_t {
   kNotInstruction = 171,
   kExpansion = 172,
};

// Legend: SM4 opcode, then the TARGI mnemonic, or null with the kind of row.
struct MapRow {
   // Opcode number as the SM4 token stream has it, and the index under which Map() files the row.
   uint16_t sm4;
   // Resolved to a number by Map() at run time, so renumbering the TARGI table needs no change
   // here, while renaming a mnemonic does.
   const char *targi;
   uint8_t kind;  // 0 one-to-one, kExpansion, kNotInstruction
};

// Rows are grouped by topic and may stand in any order, since Map() files each one under its sm4
// number. A kind of 0 does not prove that an opcode takes the plain path: the CAL, CALLC and
// BGNSUB rows are one-to-one here, yet ShaderTransSM4_Instruction sends them to translators of
// their own.
constexpr MapRow kMapRows[] = {
   // float arithmetic
   {0, "ADD", 0}, {14, "DIV", 0}, {15, "DP2", 0}, {16, "DP3", 0}, {17, "DP4", 0}, {25, "EX2", 0},
   {26, "FRC", 0}, {47, "LG2", 0}, {50, "MAD", 0}, {51, "MIN", 0}, {52, "MAX", 0}, {56, "MUL", 0},
   {64, "ROUND", 0}, {65, "FLR", 0}, {66, "CEIL", 0}, {67, "TRUNC", 0}, {68, "RSQ", 0}, {75, "SQRT", 0},
   {77, "SINCOS", 0}, {129, "RCP", 0},
   // derivatives
   {11, "DDX", 0}, {12, "DDY", 0}, {122, "DERIV_RTX_COARSE", 0}, {123, "DERIV_RTX_FINE", 0},
   {124, "DERIV_RTY_COARSE", 0}, {125, "DERIV_RTY_FINE", 0},
   // comparisons
   {24, "EQ", 0}, {29, "GE", 0}, {49, "LT", 0}, {57, "NE", 0}, {32, "USEQ", 0}, {33, "ISGE", 0},
   {34, "ISLT", 0}, {39, "USNE", 0}, {79, "USLT", 0}, {80, "USGE", 0},
   // integer and bit operations
   {1, "AND", 0}, {30, "UADD", 0}, {35, "UMAD", 0}, {36, "IMAX", 0}, {37, "IMIN", 0}, {38, "IMUL", 0},
   {40, "INEG", 0}, {41, "SHL", 0}, {42, "ISHR", 0}, {59, "NOT", 0}, {60, "OR", 0}, {78, "UDIV", 0},
   {81, "UMUL", 0}, {82, "UMAD", 0}, {83, "UMAX", 0}, {84, "UMIN", 0}, {85, "USHR", 0}, {87, "XOR", 0},
   {132, "UADDC", 0}, {133, "USUBB", 0}, {134, "COUNTBITS", 0}, {135, "FIRSTBIT_HI", 0},
   {136, "FIRSTBIT_LO", 0}, {137, "FIRSTBIT_SHI", 0}, {138, "UBFE", 0}, {139, "IBFE", 0}, {140, "BFI", 0},
   {141, "BFREV", 0}, {142, "SWAPC", 0}, {213, "MSAD", 0},
   // conversions
   {27, "F2I", 0}, {28, "F2U", 0}, {43, "I2F", 0}, {86, "U2F", 0}, {130, "F32TOF16", 0}, {131, "F16TOF32", 0},
   // moves
   {54, "MOV", 0}, {55, "MOVC", 0},
   // flow control
   {2, "BRK", 0}, {3, "BREAKC", 0}, {4, "CAL", 0}, {5, "CALLC", 0}, {6, "CASE", 0}, {7, "CONT", 0},
   {8, "CONTC", 0}, {10, "DEFAULT", 0}, {13, "DISCARDC", 0}, {18, "ELSE", 0}, {21, "ENDIF", 0},
   {22, "ENDLOOP", 0}, {23, "ENDSWITCH", 0}, {31, "UIF", 0}, {44, "BGNSUB", 0}, {48, "BGNLOOP", 0},
   {62, "RET", 0}, {63, "RETC", 0}, {76, "SWITCH", 0},
   // resource access
   {45, "LOAD", 0}, {46, "LOAD_MS", 0}, {69, "SAMPLE", 0}, {70, "SAMPLE_C", 0}, {71, "SAMPLE_C_LZ", 0},
   {72, "SAMPLE_L", 0}, {73, "SAMPLE_D", 0}, {74, "SAMPLE_B", 0}, {108, "LOD", 0}, {109, "GATHER4", 0},
   {110, "SAMPLE_POS", 0}, {121, "BUFINFO", 0}, {126, "GATHER4_C", 0}, {127, "GATHER4_PO", 0},
   {128, "GATHER4_PO_C", 0},
   // UAV and shared memory
   {163, "LD_UAV_TYPED", 0}, {164, "STORE_UAV_TYPED", 0}, {165, "LD_RAW", 0}, {166, "STORE_RAW", 0},
   {167, "LD_STRUCTURED", 0}, {168, "STORE_STRUCTURED", 0},
   // atomics
   {169, "ATOMIC_AND", 0}, {170, "ATOMIC_OR", 0}, {171, "ATOMIC_XOR", 0}, {172, "ATOMIC_CMP_STORE", 0},
   {173, "ATOMIC_IADD", 0}, {174, "ATOMIC_IMAX", 0}, {175, "ATOMIC_IMIN", 0}, {176, "ATOMIC_UMAX", 0},
   {177, "ATOMIC_UMIN", 0}, {178, "IMM_ATOMIC_ALLOC", 0}, {179, "IMM_ATOMIC_CONSUME", 0},
   {180, "IMM_ATOMIC_IADD", 0}, {181, "IMM_ATOMIC_AND", 0}, {182, "IMM_ATOMIC_OR", 0},
   {183, "IMM_ATOMIC_XOR", 0}, {184, "IMM_ATOMIC_EXCH", 0}, {185, "IMM_ATOMIC_CMP_EXCH", 0},
   {186, "IMM_ATOMIC_IMAX", 0}, {187, "IMM_ATOMIC_IMIN", 0}, {188, "IMM_ATOMIC_UMAX", 0},
   {189, "IMM_ATOMIC_UMIN", 0}, {190, "SYNC", 0},
   // double precision
   {191, "DADD", 0}, {192, "DMAX", 0}, {193, "DMIN", 0}, {194, "DMUL", 0}, {195, "DEQ", 0}, {196, "DGE", 0},
   {197, "DLT", 0}, {198, "DNE", 0}, {199, "DMOV", 0}, {200, "DMOVC", 0}, {201, "DTOF", 0}, {202, "FTOD", 0},
   {210, "DDIV", 0}, {211, "DFMA", 0}, {212, "DRCP", 0}, {214, "DTOI", 0}, {215, "DTOU", 0}, {216, "ITOD", 0},
   {217, "UTOD", 0},
   // pull-model evaluation
   {203, "EVAL_SNAPPED", 0}, {204, "EVAL_SAMPLE_INDEX", 0}, {205, "EVAL_CENTROID", 0},
   // geometry streams and interfaces
   {117, "EMIT_STREAM", 0}, {118, "CUT_STREAM", 0}, {120, "INTERFACE_CALL", kExpansion},
   // special expansions
   {9, nullptr, kExpansion}, {19, nullptr, kExpansion}, {20, nullptr, kExpansion}, {61, nullptr, kExpansion},
   {107, nullptr, kExpansion}, {111, nullptr, kExpansion}, {119, nullptr, kExpansion},
   // not instructions
   {53, nullptr, kNotInstruction}, {58, nullptr, kNotInstruction}, {88, nullptr, kNotInstruction},
   {89, nullptr, kNotInstruction}, {90, nullptr, kNotInstruction}, {91, nullptr, kNotInstruction},
   {92, nullptr, kNotInstruction}, {93, nullptr, kNotInstruction}, {94, nullptr, kNotInstruction},
   {95, nullptr, kNotInstruction}, {96, nullptr, kNotInstruction}, {97, nullptr, kNotInstruction},
   {98, nullptr, kNotInstruction}, {99, nullptr, kNotInstruction}, {100, nullptr, kNotInstruction},
   {101, nullptr, kNotInstruction}, {102, nullptr, kNotInstruction}, {103, nullptr, kNotInstruction},
   {104, nullptr, kNotInstruction}, {105, nullptr, kNotInstruction}, {106, nullptr, kNotInstruction},
   {112, nullptr, kNotInstruction}, {113, nullptr, kNotInstruction}, {114, nullptr, kNotInstruction},
   {115, nullptr, kNotInstruction}, {116, nullptr, kNotInstruction}, {143, nullptr, kNotInstruction},
   {144, nullptr, kNotInstruction}, {145, nullptr, kNotInstruction}, {146, nullptr, kNotInstruction},
   {147, nullptr, kNotInstruction}, {148, nullptr, kNotInstruction}, {149, nullptr, kNotInstruction},
   {150, nullptr, kNotInstruction}, {151, nullptr, kNotInstruction}, {152, nullptr, kNotInstruction},
   {153, nullptr, kNotInstruction}, {154, nullptr, kNotInstruction}, {155, nullptr, kNotInstruction},
   {156, nullptr, kNotInstruction}, {157, nullptr, kNotInstruction}, {158, nullptr, kNotInstruction},
   {159, nullptr, kNotInstruction}, {160, nullptr, kNotInstruction}, {161, nullptr, kNotInstruction},
   {162, nullptr, kNotInstruction}, {206, nullptr, kNotInstruction}, {207, nullptr, kNotInstruction},
   {208, nullptr, kNotInstruction}, {209, nullptr, kNotInstruction},
};

// One more than the highest SM4 opcode, 217. It sizes the lookup arrays and bounds the guest
// opcode before they are indexed.
constexpr uint32_t kSM4Opcodes = 218;
// Proves at compile time that the table covers 0 to 217 without gaps or repeats. The range test
// comes first in the condition so that seen is not indexed past its end. A kind-0 row must have a
// mnemonic, because Map() would otherwise store the kind, 0, as if it were an opcode.
static_assert([] {
   std::array<int, kSM4Opcodes> seen{};
   for (const MapRow &r : kMapRows) {
      if (r.sm4 >= kSM4Opcodes || seen[r.sm4]++ != 0 || (r.kind == 0 && r.targi == nullptr)) {
         return false;
      }
   }
   // The first loop has already refused duplicates, so what this one finds is an opcode that has
   // no row.
   for (int n : seen) {
      if (n != 1) {
         return false;
      }
   }
   return true;
}(), "one row per SM4 opcode");

// A negative result means the name is unknown, and VERIFY turns that into a stop rather than a
// wrong opcode. Map() narrows the result to a byte, so each opcode looked up here has to be below
// 256.
uint32_t Lookup(const char *name)
{
   const int32_t op = TARGIOpcodes_Lookup(name, (uint32_t)std::strlen(name));
   VERIFY(op >= 0);
   return (uint32_t)op;
}

// The table rows spread out into arrays indexed by SM4 opcode, plus TARGI opcodes that the
// expansions need by themselves. Consult kind before trusting targi: for a row without a mnemonic,
// targi holds the kind value and not an opcode.
struct OpcodeMap {
   uint8_t targi[kSM4Opcodes];
   uint8_t kind[kSM4Opcodes];
   uint8_t isge, islt, resinfo, idiv, dfrc, drsq;
};

// Resolved from the mnemonics once; a mnemonic the TARGI table lacks stops here.
const OpcodeMap &Map()
{
   // A function-local static is built on the first call, and the language guarantees that
   // concurrent first callers wait for that one initialization. Later calls just return the
   // reference.
   static const OpcodeMap map = [] {
      OpcodeMap m{};
      for (const MapRow &r : kMapRows) {
         m.kind[r.sm4] = r.kind;
         m.targi[r.sm4] = r.targi != nullptr ? (uint8_t)Lookup(r.targi) : r.kind;
      }
      // ISGE and ISLT serve the call guard, RESINFO the resinfo expansion, and IDIV, DFRC and DRSQ
      // the extension opcode, which has a single SM4 number for several operations.
      m.isge = (uint8_t)Lookup("ISGE");
      m.islt = (uint8_t)Lookup("ISLT");
      m.resinfo = (uint8_t)Lookup("RESINFO");
      m.idiv = (uint8_t)Lookup("IDIV");
      m.dfrc = (uint8_t)Lookup("DFRC");
      m.drsq = (uint8_t)Lookup("DRSQ");
      return m;
   }();
   return map;
}

// Range test for a two's complement field. With 16 bits lim is 32768, so -32768 to 32767 pass;
// with 15 bits the range is -16384 to 16383. The shift needs bits between 1 and 31.
bool FitsSigned(int32_t v, unsigned bits)
{
   const int32_t lim = 1 << (bits - 1);
   return v >= -lim && v < lim;
}

// Every index of the operand fits its field of the TARGI encoding, so that
// no guest immediate is masked into another register.
bool IndicesFit(const TARGIOperand &o, bool dst)
{
   if (o.indexCount >= 1) {
      // The first index has one bit less in a source than in a destination, so register 20000 is
      // accepted as a destination and refused as a source.
      if (!FitsSigned(o.index0, dst ? 16 : 15)) {
         return false;
      }
      // The address register has its own index fields, which are checked only when the index is
      // relative. Their limits are the same for sources and destinations.
      if (o.rel0.relative && (!FitsSigned(o.addrIndex0, 15) || !FitsSigned(o.addrSecond0, 16))) {
         return false;
      }
   }
   if (o.indexCount == 2) {
      if (!FitsSigned(o.index1, 16)) {
         return false;
      }
      if (o.rel1.relative && (!FitsSigned(o.addrIndex1, 15) || !FitsSigned(o.addrSecond1, 16))) {
         return false;
      }
   }
   return true;
}

// Both forms need a register added at run time. For any other representation the index value alone
// is the whole address, and the relative part must not be read.
bool IsRelative(const SM4OperandIndex &i)
{
   return i.representation == SM4_INDEX_RELATIVE || i.representation == SM4_INDEX_IMMEDIATE_PLUS_RELATIVE;
}

// The address part of a relative index: register value plus immediate.
void SetRelative(const ShaderTransSM4State *st, TARGIOperand *o, int which, const SM4RelativeRegister &r)
{
   // The address register goes through the same mapping as an ordinary operand, including
   // tempBase, so a guest temp used as an address lands on the same TARGI temp that guest writes
   // went to.
   const TARGIOperand reg = ShaderTransSM4_RegisterOperand(st->tempBase, r.type, r.index0);
   TARGIRelAddr a{};
   a.file = reg.file & 0x3F;
   // An address is a scalar, so the first swizzle entry alone picks the component.
   a.comp = r.swizzle[0] & 3;
   a.relative = 1;
   a.indexCount = r.indexDimension == 2 ? 2 : 1;
   const int32_t second = r.indexDimension == 2 ? (int32_t)r.index1 : 0;
   // The number names the TARGI index being made relative, not the position in the SM4 operand.
   // IndexedOperand swaps the two for operands with two indices.
   if (which == 0) {
      o->rel0 = a;
      o->addrIndex0 = reg.index0;
      o->addrSecond0 = second;
   } else {
      o->rel1 = a;
      o->addrIndex1 = reg.index0;
      o->addrSecond1 = second;
   }
}

// One- or two-index register operand: [a][b] addresses register b with a as
// its second index.
TARGIOperand IndexedOperand(const ShaderTransSM4State *st, const SM4Operand &op)
{
   // Callers must deal with unindexed operands first; a dimension other than 1 or 2 stops at the
   // VERIFY below.
   if (op.indexDimension == 1) {
      TARGIOperand o = ShaderTransSM4_RegisterOperand(st->tempBase, op.type, op.index[0].value);
      if (IsRelative(op.index[0])) {
         SetRelative(st, &o, 0, op.index[0].relative);
      }
      return o;
   }
   VERIFY(op.indexDimension == 2);
   // SM4 writes the outer index first and TARGI wants the register first. For constant buffer 2,
   // element 5, index[0] is 2 and index[1] is 5, which gives index0 = 5 and index1 = 2. The
   // relative parts cross over in the same way.
   TARGIOperand o = ShaderTransSM4_RegisterOperand(st->tempBase, op.type, op.index[1].value);
   o.indexCount = 2;
   o.index1 = (int32_t)op.index[0].value;
   if (IsRelative(op.index[1])) {
      SetRelative(st, &o, 0, op.index[1].relative);
   }
   if (IsRelative(op.index[0])) {
      SetRelative(st, &o, 1, op.index[0].relative);
   }
   return o;
}

// Builds the destination even after a failure, because the result is simply not used: the
// translators test st->failed before they emit. Depth and coverage have no register number in SM4,
// so their operands come ready-made from the state, and their write mask with them.
TARGIOperand ConvertDst(ShaderTransSM4State *st, const SM4Instruction &inst, const SM4Operand &op)
{
   TARGIOperand o;
   if (op.indexDimension == 0) {
      switch (op.type) {
      case SM4_OPERAND_OUTPUT_DEPTH:
      case SM4_OPERAND_OUTPUT_DEPTH_GREATER_EQUAL:
      case SM4_OPERAND_OUTPUT_DEPTH_LESS_EQUAL:
         o = st->depthOutput;
         break;
      case SM4_OPERAND_OUTPUT_COVERAGE_MASK:
         o = st->coverageOutput;
         break;
      default:
         if (op.numComponents != SM4_COMPONENTS_NONE) {
            SM4TRANS_FAIL(st);  // an unindexed destination with components
         }
         // A destination without components discards its result, as when an instruction with two
         // results needs only one of them.
         o = TARGIEmit_MakeOperand(TARGI_FILE_NULL, 0, 0);
         break;
      }
   } else {
      o = IndexedOperand(st, op);
      // For a destination the first swizzle entry holds the four-bit write mask, not a component
      // number.
      o.mask = op.swizzle[0] & 0xF;
   }
   o.saturate = inst.saturate ? 1 : 0;
   if (!IndicesFit(o, true)) {
      SM4TRANS_FAIL(st);
   }
   return o;
}

// Operands with one component, or with a mask in place of a swizzle, have no selection to compose,
// and WithSwizzle hands their base operand back unchanged.
bool ComposesSwizzle(const SM4Operand &op)
{
   return op.numComponents == SM4_COMPONENTS_FOUR && op.selectionMode != SM4_SELECT_MASK;
}

TARGIOperand WithSwizzle(const SM4Operand &op, const TARGIOperand &base)
{
   return ComposesSwizzle(op) ? ShaderTransSM4_ApplySwizzle(op, base) : base;
}

TARGIOperand Immediate(ShaderTransSM4State *st, const SM4Instruction &inst, const SM4Operand &op)
{
   // SM4 literals are untyped bits, so the data type of the instruction decides which kind of
   // TARGI immediate is made. The first opData word goes into the lookup as well as the opcode.
   const SM4OpcodeInfo *row = ShaderOpcodes_GetInfoSM4(inst.opcode, inst.opData[0]);
   const uint32_t cls = row != nullptr ? row->dataType : 0;
   const uint32_t count = op.numComponents == SM4_COMPONENTS_ONE ? 1 : op.numComponents == SM4_COMPONENTS_FOUR ? 4 : 0;
   if (count == 0) {
      return TARGIEmit_MakeOperand(TARGI_FILE_NULL, 0, 0);
   }
   switch (cls) {
   case kSM4TypeFloat: {
      float f[4];
      // Copying the bytes keeps the bit pattern; a conversion by value would change the literal.
      std::memcpy(f, op.immediate, count * 4);
      return TARGIEmit_ImmFloat(st->emitter, f, count);
   }
   case kSM4TypeUint:
   case kSM4TypeInt: {
      int32_t v[4];
      std::memcpy(v, op.immediate, count * 4);
      return TARGIEmit_ImmInt(st->emitter, v, count);
   }
   case kSM4TypeDouble:
      // Two doubles fill four words, low word first. The words 0 and 0x3FF00000 join to
      // 0x3FF0000000000000, which is 1.0. A literal of any other size gives a null operand.
      if (count == 4) {
         double a, b;
         const uint64_t lo = op.immediate[0] | (uint64_t)op.immediate[1] << 32;
         const uint64_t hi = op.immediate[2] | (uint64_t)op.immediate[3] << 32;
         std::memcpy(&a, &lo, 8);
         std::memcpy(&b, &hi, 8);
         return TARGIEmit_ImmDouble2(st->emitter, a, b);
      }
      return TARGIEmit_MakeOperand(TARGI_FILE_NULL, 0, 0);
   default:
      return TARGIEmit_MakeOperand(TARGI_FILE_NULL, 0, 0);
   }
}

// A relative read of `v` starts from the input entry of its base register;
// once the front-face register reads a TEMP, an address that can reach it
// would index TEMPs. Only a declared range that keeps it out is safe.
bool RelativeInputAvoidsFrontFace(const ShaderTransSM4State *st, uint32_t base)
{
   // Without a converted front face no input register has been redirected to a temp, so any
   // address is acceptable.
   if (!st->frontFaceConverted) {
      return true;
   }
   if (base == st->frontFaceReg) {
      return false;
   }
   // The first range holding the base decides. With the front face in register 3, a base of 0 in a
   // range of registers 0 to 2 passes, while a range of 0 to 3 fails. The comparison ahead of each
   // subtraction keeps the unsigned difference from wrapping. A base outside the declared ranges
   // is refused.
   for (uint32_t i = 0; i < st->numInputRanges; i++) {
      const SM4InputRange &r = st->inputRanges[i];
      if (base >= r.first && base - r.first < r.count) {
         return st->frontFaceReg < r.first || st->frontFaceReg - r.first >= r.count;
      }
   }
   return false;
}

TARGIOperand InputOperand(ShaderTransSM4State *st, const SM4Operand &op)
{
   // The register number comes from the guest and is checked before it indexes st->inputs.
   const uint32_t reg = op.index[0].value;
   VERIFY(reg < SM4TRANS_MAX_INPUTS);
   TARGIOperand o = st->inputs[reg];
   // A null file marks a register with no entry of its own, which then reads the plain input
   // register of the same number. The temp base is passed as 0 because it has no bearing on an
   // input.
   if (o.file == TARGI_FILE_NULL) {
      o = ShaderTransSM4_RegisterOperand(0, SM4_OPERAND_INPUT, reg);
   }
   if (IsRelative(op.index[0])) {
      if (!RelativeInputAvoidsFrontFace(st, reg)) {
         SM4TRANS_FAIL(st);
      }
      SetRelative(st, &o, 0, op.index[0].relative);
   }
   return WithSwizzle(op, o);
}

// Chooses the base operand by register type. System values come from operands prepared in the
// state, and whatever leaves the switch is treated as an indexed register file. Modifiers and
// range checks are left to ConvertSrc, so call that one instead.
TARGIOperand ConvertSrcBody(ShaderTransSM4State *st, const SM4Instruction &inst, const SM4Operand &op)
{
   switch (op.type) {
   case SM4_OPERAND_IMMEDIATE32:
   case SM4_OPERAND_IMMEDIATE64:
      return Immediate(st, inst, op);
   case SM4_OPERAND_INPUT_PRIMITIVEID: return st->primitiveId;
   case SM4_OPERAND_INPUT_GS_INSTANCE_ID: return st->gsInstanceId;
   case SM4_OPERAND_OUTPUT_CONTROL_POINT_ID: return st->outputControlPointId;
   case SM4_OPERAND_INPUT_FORK_INSTANCE_ID: return WithSwizzle(op, st->forkInstanceId);
   case SM4_OPERAND_INPUT_JOIN_INSTANCE_ID: return WithSwizzle(op, st->joinInstanceId);
   case SM4_OPERAND_INPUT_COVERAGE_MASK: return WithSwizzle(op, st->inputCoverage);
   case SM4_OPERAND_INPUT_DOMAIN_POINT: return WithSwizzle(op, st->domainPoint);
   case SM4_OPERAND_INPUT_THREAD_ID: return WithSwizzle(op, st->threadId);
   case SM4_OPERAND_INPUT_THREAD_GROUP_ID: return WithSwizzle(op, st->threadGroupId);
   case SM4_OPERAND_INPUT_THREAD_ID_IN_GROUP: return WithSwizzle(op, st->threadIdInGroup);
   case SM4_OPERAND_INPUT_THREAD_ID_IN_GROUP_FLATTENED: return WithSwizzle(op, st->threadIdInGroupFlattened);
   case SM4_OPERAND_RASTERIZER: return WithSwizzle(op, TARGIEmit_MakeOperand(TARGI_FILE_RASTERIZER, 1, 0));
   // The cycle counter reads as the constant 0. This takes an immediate, which is why
   // ShaderTransSM4_ImmediateDemand counts this operand type too.
   case SM4_OPERAND_CYCLE_COUNTER: {
      const int32_t zero = 0;
      return TARGIEmit_ImmInt(st->emitter, &zero, 1);
   }
   // The label number travels in the index of a null operand. It is not a register, so ConvertSrc
   // exempts it from the range check.
   case SM4_OPERAND_LABEL: return TARGIEmit_MakeOperand(TARGI_FILE_NULL, 1, (int32_t)op.index[0].value);
   case SM4_OPERAND_INPUT:
      // An input with two indices, such as a vertex number and a register, skips the input table
      // and goes through IndexedOperand below.
      if (op.indexDimension == 1) {
         return InputOperand(st, op);
      }
      break;
   default: break;
   }
   if (op.indexDimension == 0) {
      SM4TRANS_FAIL(st);  // an unindexed source of a register file
      return TARGIEmit_MakeOperand(TARGI_FILE_NULL, 0, 0);
   }
   return WithSwizzle(op, IndexedOperand(st, op));
}

// Entry point for source operands. On failure it still returns an operand, so a translator can
// convert all of its sources first and test st->failed once before emitting.
TARGIOperand ConvertSrc(ShaderTransSM4State *st, const SM4Instruction &inst, const SM4Operand &op)
{
   if (op.numComponents == SM4_COMPONENTS_FOUR && op.selectionMode != SM4_SELECT_SWIZZLE &&
       op.selectionMode != SM4_SELECT_ONE && op.type != SM4_OPERAND_IMMEDIATE32 &&
       op.type != SM4_OPERAND_IMMEDIATE64 && op.type != SM4_OPERAND_STREAM) {
      // A four-component source reads through a swizzle or one component;
      // a mask there (or an undefined mode) is refused.
      SM4TRANS_FAIL(st);
      return TARGIEmit_MakeOperand(TARGI_FILE_NULL, 0, 0);
   }
   TARGIOperand o = ConvertSrcBody(st, inst, op);
   // Bit 0 negates and bit 1 takes the absolute value; a modifier of 3 sets both flags.
   if (op.modifier & 1) {
      o.negate = 1;
   }
   if (op.modifier & 2) {
      o.absolute = 1;
   }
   if (op.type != SM4_OPERAND_LABEL && !IndicesFit(o, false)) {
      SM4TRANS_FAIL(st);
   }
   return o;
}

// Collects what an instruction carries besides its operands. Resource dimension and return types
// are passed on only if the SM4 instruction had them, and the has flags tell the emitter which
// fields count.
TARGIInstrExtras Extras(const SM4Instruction &inst)
{
   TARGIInstrExtras x{};
   for (int k = 0; k < 3; k++) {
      x.offsets[k] = inst.texelOffset[k];
   }
   if (inst.hasResourceDim) {
      x.hasResourceDim = true;
      x.resourceDim = (uint8_t)ShaderTransSM4_MapResourceDim(inst.resourceDim);
   }
   if (inst.hasReturnType) {
      x.hasReturnTypes = true;
      for (int k = 0; k < 4; k++) {
         x.returnTypes[k] = (uint8_t)ShaderTransSM4_MapReturnType(inst.returnType[k]);
      }
   }
   if (inst.opcode == SM4_OP_SYNC) {
      // The four sync flags sit in the lowest bit of each byte: byte 0 gives G, byte 1 T, byte 2
      // UGLOBAL and byte 3 UGROUP. So 0x01000001 becomes UGROUP with G.
      const uint32_t f = inst.opData[0];
      x.hasSyncFlags = true;
      x.syncFlags = (uint8_t)(((f >> 16) & 1 ? TARGI_SYNC_UGLOBAL : 0) | ((f >> 24) & 1 ? TARGI_SYNC_UGROUP : 0) |
                              (f & 1 ? TARGI_SYNC_G : 0) | ((f >> 8) & 1 ? TARGI_SYNC_T : 0));
   }
   return x;
}

void Emit(ShaderTransSM4State *st, uint32_t opcode, uint32_t numDst, const TARGIOperand *dst, uint32_t numSrc,
          const TARGIOperand *src, const TARGIInstrExtras &extras = TARGIInstrExtras{})
{
   TARGIEmit_Instruction(st->emitter, opcode, numDst, dst, numSrc, src, extras);
}

TARGIOperand Component(TARGIOperand o, uint32_t c)
{
   // Repeats one component in all four places, so the value is there whichever component the
   // destination mask selects. The operand is a copy, and the caller's own stays as it was.
   o.swizzle = TARGI_Swizzle(c, c, c, c);
   o.singleComp = 0;
   return o;
}

TARGIOperand Masked(TARGIOperand o, uint32_t mask)
{
   o.mask = mask;
   return o;
}

TARGIOperand ImmInt(ShaderTransSM4State *st, int32_t v)
{
   return TARGIEmit_ImmInt(st->emitter, &v, 1);
}

// The label word of a CAL or CALLC: a label defined already is written at
// once, a later one is patched when it is defined.
void LabelWord(ShaderTransSM4State *st, uint32_t position, uint32_t label)
{
   // The slot's value is the instruction count TranslateLabel recorded, so it is meaningful only
   // once defined is set. Anything else leaves a reference by label number to be resolved later.
   const SM4LabelSlot *slot = ShaderTransSM4_FindLabel(st, label);
   if (slot != nullptr && slot->defined) {
      TARGIEmit_AppendLabel(st->emitter, position, slot->value);
   } else {
      TARGIEmit_AddLabelRef(st->emitter, position, label);
   }
}

void EmitCall(ShaderTransSM4State *st, uint32_t label, const TARGIOperand *cond, bool condNonZero)
{
   // The instruction is put together piece by piece because the label word has to sit between the
   // header and the condition operand. Keep the order of begin, label, source, end. A null cond
   // gives a plain CAL.
   TARGIEmitContext *e = st->emitter;
   const uint32_t op = cond != nullptr ? TARGI_OP_CALLC : TARGI_OP_CAL;
   const uint32_t pos = TARGIEmit_BeginInstruction(e, op, false, condNonZero, 0, cond != nullptr ? 1 : 0,
                                                   TARGIInstrExtras{});
   LabelWord(st, pos, label);
   if (cond != nullptr) {
      TARGIOperand c = *cond;
      c.condNonZero = condNonZero ? 1 : 0;
      TARGIEmit_SrcOperand(e, c);
   }
   TARGIEmit_EndInstruction(e, pos);
}

// Calls may be wrapped in a depth guard. The x component of the section's callDepth register
// counts the calls still allowed and y is scratch. The counter drops by one, the call is made
// conditional on it not being negative, and it goes up by one again afterwards.
void TranslateCall(ShaderTransSM4State *st, const SM4Instruction &inst)
{
   const bool conditional = inst.opcode == SM4_OP_CALLC;
   // CALLC has its condition first and the label second, while CALL has just the label.
   const uint32_t label = inst.src[conditional ? 1 : 0].index[0].value;
   TARGIOperand cond{};
   if (conditional) {
      cond = ConvertSrc(st, inst, inst.src[0]);
   }
   if (st->failed) {
      return;
   }
   const bool nonZero = conditional && inst.opData[0] == 1;
   const TARGIOperand c = st->callDepth[TARGIEmit_GetSection(st->emitter)];
   // With few labels, or in a section without a depth register, the call is emitted directly and
   // the guest condition is used as it is.
   if (st->labelCount < SM4TRANS_CALL_GUARD_LABELS || c.file == TARGI_FILE_NULL) {
      EmitCall(st, label, conditional ? &cond : nullptr, nonZero);
      return;
   }
   const OpcodeMap &m = Map();
   const TARGIOperand cx = Component(c, 0), cy = Component(c, 1), dy = Masked(c, TARGI_MASK_Y);
   TARGIOperand src[2] = {cx, ImmInt(st, -1)};
   Emit(st, TARGI_OP_UADD, 1, &c, 2, src);
   src[1] = ImmInt(st, 0);
   if (!conditional || nonZero) {
      // Call when nonzero: y becomes the test x >= 0, then is ANDed with the guest condition. The
      // comparison gives all ones for true, so the AND keeps the condition's bits. A counter of 0
      // drops to -1, y becomes 0 and the call is skipped.
      Emit(st, m.isge, 1, &dy, 2, src);
      if (conditional) {
         const TARGIOperand s[2] = {cy, cond};
         Emit(st, TARGI_OP_AND, 1, &dy, 2, s);
      }
      EmitCall(st, label, &cy, true);
   } else {
      // Call when zero needs the opposite form: y is all ones if the counter is negative, ORed
      // with the condition. Counter 4 and condition 0 give 0, so the call happens; counter -1
      // gives a nonzero y and skips it.
      Emit(st, m.islt, 1, &dy, 2, src);
      const TARGIOperand s[2] = {cy, cond};
      Emit(st, TARGI_OP_OR, 1, &dy, 2, s);
      EmitCall(st, label, &cy, false);
   }
   // Runs whether or not the call was taken, as the decrement did, so the counter is balanced
   // after each call site.
   src[1] = ImmInt(st, 1);
   Emit(st, TARGI_OP_UADD, 1, &c, 2, src);
}

void TranslateLabel(ShaderTransSM4State *st, const SM4Instruction &inst)
{
   // SM4 has no end marker that reaches this point, so the next label closes the subroutine before
   // it. This must come before the instruction count is read below, or the label would point at
   // the ENDSUB.
   if (st->subroutineOpen) {
      Emit(st, TARGI_OP_ENDSUB, 0, nullptr, 0, nullptr);
   }
   const SM4Operand &op = inst.src[0];
   const uint32_t label = op.index[0].value;
   if (op.type == SM4_OPERAND_LABEL) {
      SM4LabelSlot *slot = ShaderTransSM4_FindLabel(st, label);
      if (slot == nullptr || slot->defined) {
         SM4TRANS_FAIL(st);  // a label defined twice (or never collected)
         return;
      }
      // The slot is filled before BeginSub, so the recorded count is the position where the
      // subroutine begins. DefineLabel takes the same label number that LabelWord used for calls
      // seen earlier. Function bodies skip this block and are not entered as labels.
      slot->defined = true;
      slot->value = TARGIEmit_GetInstructionCount(st->emitter);
      if (!TARGIEmit_DefineLabel(st->emitter, label)) {
         SM4TRANS_FAIL(st);
         return;
      }
   }
   TARGIEmit_BeginSub(st->emitter, op.type == SM4_OPERAND_FUNCTION_BODY, label);
   st->subroutineOpen = true;
}

// Number of leading resinfo components that are sizes in texels, and so are inverted in the
// reciprocal form. Array types count without their layer component: a 2D array gives 2, not 3.
// Types not listed give 0, and nothing is inverted.
uint32_t CoordinateCount(uint32_t dim)
{
   switch (dim) {
   case SM4_RESOURCE_TEXTURE1D:
   case SM4_RESOURCE_TEXTURE1DARRAY: return 1;
   case SM4_RESOURCE_TEXTURE2D:
   case SM4_RESOURCE_TEXTURE2DMS:
   case SM4_RESOURCE_TEXTURECUBE:
   case SM4_RESOURCE_TEXTURE2DARRAY:
   case SM4_RESOURCE_TEXTURE2DMSARRAY:
   case SM4_RESOURCE_TEXTURECUBEARRAY: return 2;
   case SM4_RESOURCE_TEXTURE3D: return 3;
   default: return 0;
   }
}

void TranslateResInfo(ShaderTransSM4State *st, const SM4Instruction &inst)
{
   const OpcodeMap &m = Map();
   const TARGIOperand d = ConvertDst(st, inst, inst.dst[0]);
   const TARGIOperand mip = ConvertSrc(st, inst, inst.src[0]);
   const TARGIOperand res = ConvertSrc(st, inst, inst.src[1]);
   // Leaving here, before the temp is allocated, means the failure path has nothing to free.
   if (st->failed) {
      return;
   }
   const SM4Operand &r = inst.src[1];
   uint32_t dim;
   // Views and UAVs have separate dimension tables. The register number is checked against the
   // matching limit before it is used as an index.
   if (r.type == SM4_OPERAND_UAV) {
      VERIFY(r.index[0].value < SM4TRANS_MAX_UAVS);
      dim = st->uavDims[r.index[0].value];
   } else {
      VERIFY(r.index[0].value < SM4TRANS_MAX_RESOURCES);
      dim = st->resourceDims[r.index[0].value];
   }
   const TARGIOperand t = TARGIEmit_Temp(TARGIEmit_AllocTemps(st->emitter, 1));
   TARGIOperand resPlain = res;
   // The query is made with an identity swizzle, so each temp component holds a known quantity.
   // The guest's swizzle is applied when the temp is copied out; applied to the query, it would
   // leave CoordinateCount unable to tell sizes from counts.
   resPlain.swizzle = TARGI_SWIZZLE_XYZW;
   resPlain.singleComp = 0;
   const TARGIOperand src[2] = {mip, resPlain};
   Emit(st, m.resinfo, 1, &t, 2, src);
   TARGIOperand ts = t;
   ts.swizzle = res.swizzle;
   ts.singleComp = res.singleComp;
   switch (inst.opData[0]) {
   case SM4_RESINFO_UINT: Emit(st, TARGI_OP_MOV, 1, &d, 1, &ts); break;
   case SM4_RESINFO_FLOAT: Emit(st, TARGI_OP_I2F, 1, &d, 1, &ts); break;
   default: {
      // Reciprocal form: the whole temp is converted to float, then each written component is
      // handled by itself. For a 256 by 128 2D array read as xyzw, x is 1/256 and y is 1/128,
      // while the layer and mip counts are moved over as floats.
      Emit(st, TARGI_OP_I2F, 1, &t, 1, &t);
      const float one = 1.0f;
      const TARGIOperand oneOp = TARGIEmit_ImmFloat(st->emitter, &one, 1);
      const uint32_t coords = CoordinateCount(dim);
      for (uint32_t j = 0; j < 4; j++) {
         if ((d.mask >> j & 1) == 0) {
            continue;
         }
         // Finds which temp component feeds destination component j. Swizzles hold two bits per
         // component, lowest first: in 0xE4, j = 2 gives (0xE4 >> 4) & 3 = 2. A single-component
         // source feeds the same one to each j.
         const uint32_t c = res.singleComp ? (res.swizzle & 3) : (res.swizzle >> (2 * j)) & 3;
         const TARGIOperand dj = Masked(d, 1u << j);
         if (c < coords) {
            const TARGIOperand s[2] = {oneOp, Component(t, c)};
            Emit(st, TARGI_OP_DIV, 1, &dj, 2, s);
         } else {
            const TARGIOperand s = Component(t, c);
            Emit(st, TARGI_OP_MOV, 1, &dj, 1, &s);
         }
      }
      break;
   }
   }
   TARGIEmit_FreeTemp(st->emitter, t);
}

void TranslateSampleInfo(ShaderTransSM4State *st, const SM4Instruction &inst)
{
   const TARGIOperand d = ConvertDst(st, inst, inst.dst[0]);
   const TARGIOperand s = ConvertSrc(st, inst, inst.src[0]);
   if (st->failed) {
      return;
   }
   // A value of 1 asks for the integer result, which goes straight to the destination. Otherwise
   // the count passes through a temp to be converted to float, so saturate and the write mask
   // apply to the converted value.
   if (inst.opData[0] == 1) {
      Emit(st, TARGI_OP_SAMPLE_INFO, 1, &d, 1, &s);
      return;
   }
   const TARGIOperand t = TARGIEmit_Temp(TARGIEmit_AllocTemps(st->emitter, 1));
   Emit(st, TARGI_OP_SAMPLE_INFO, 1, &t, 1, &s);
   Emit(st, TARGI_OP_I2F, 1, &d, 1, &t);
   TARGIEmit_FreeTemp(st->emitter, t);
}

void TranslateStream(ShaderTransSM4State *st, const SM4Instruction &inst)
{
   // The forms without a stream operand act on stream 0. The two tests below then split the work:
   // CUT skips the emit, EMIT skips the cut, and the combined forms do both, with the emit first
   // so that the vertex belongs to the strip being ended.
   TARGIOperand stream = TARGIEmit_MakeOperand(TARGI_FILE_STREAM, 1, 0);
   if (inst.opcode == SM4_OP_EMIT_THEN_CUT_STREAM) {
      stream = ConvertSrc(st, inst, inst.src[0]);
      if (st->failed) {
         return;
      }
   }
   if (inst.opcode != SM4_OP_CUT) {
      Emit(st, TARGI_OP_EMIT_STREAM, 0, nullptr, 1, &stream);
   }
   if (inst.opcode != SM4_OP_EMIT) {
      Emit(st, TARGI_OP_CUT_STREAM, 0, nullptr, 1, &stream);
   }
}

void TranslateInterfaceCall(ShaderTransSM4State *st, const SM4Instruction &inst)
{
   // Elements of a braced list are evaluated left to right, so the immediate for opData is created
   // before any the source needs. This extra one is what ShaderTransSM4_ImmediateDemand adds for
   // interface calls.
   const TARGIOperand src[2] = {ImmInt(st, (int32_t)inst.opData[0]), ConvertSrc(st, inst, inst.src[0])};
   if (!st->failed) {
      Emit(st, TARGI_OP_INTERFACE_CALL, 0, nullptr, 2, src);
   }
}

// One SM4 instruction to one TARGI instruction, operands in the same order. The opcode and
// destination count are parameters so that TranslateExtension can share this path. The arrays hold
// at most two destinations and five sources.
void TranslatePlain(ShaderTransSM4State *st, const SM4Instruction &inst, uint32_t opcode, uint32_t numDst)
{
   TARGIOperand dst[2], src[5];
   VERIFY(numDst <= 2 && inst.numSrc <= 5);
   for (uint32_t i = 0; i < numDst; i++) {
      dst[i] = ConvertDst(st, inst, inst.dst[i]);
   }
   for (uint32_t i = 0; i < inst.numSrc; i++) {
      src[i] = ConvertSrc(st, inst, inst.src[i]);
   }
   switch (inst.opcode) {
   // These instructions test their first source, and opData says whether they act on nonzero (1)
   // or on zero. The flag travels in the source operand, so it has to be set after the conversion.
   case SM4_OP_BREAKC: case SM4_OP_CONTINUEC: case SM4_OP_DISCARD: case SM4_OP_IF: case SM4_OP_RETC:
      src[0].condNonZero = inst.opData[0] == 1 ? 1 : 0;
      break;
   default: break;
   }
   if (!st->failed) {
      Emit(st, opcode, numDst, dst, inst.numSrc, src, Extras(inst));
   }
}

// A single SM4 opcode stands for several operations, told apart by the first opData word. IDIV is
// emitted with one destination whatever the instruction declares; the others keep their own count.
void TranslateExtension(ShaderTransSM4State *st, const SM4Instruction &inst)
{
   const OpcodeMap &m = Map();
   switch (inst.opData[0]) {
   case kSM4ExtIdiv: TranslatePlain(st, inst, m.idiv, 1); return;
   case kSM4ExtDfrc: TranslatePlain(st, inst, m.dfrc, inst.numDst); return;
   case kSM4ExtDrsq: TranslatePlain(st, inst, m.drsq, inst.numDst); return;
   default: SM4TRANS_FAIL(st); return;
   }
}

// Expects an opcode already vetted by ShaderTransSM4_TranslateOne. For a non-instruction the
// default branch would pass the kind value 171 on as a TARGI opcode.
void ShaderTransSM4_Instruction(ShaderTransSM4State *st, const SM4Instruction &inst)
{
   switch (inst.opcode) {
   case SM4_OP_CALL: case SM4_OP_CALLC: TranslateCall(st, inst); return;
   case SM4_OP_LABEL: TranslateLabel(st, inst); return;
   case SM4_OP_CUT:
   case SM4_OP_EMIT:
   case SM4_OP_EMIT_THEN_CUT:
   case SM4_OP_EMIT_THEN_CUT_STREAM:
      TranslateStream(st, inst);
      return;
   case SM4_OP_RESINFO: TranslateResInfo(st, inst); return;
   case SM4_OP_TARSIN: TranslateExtension(st, inst); return;
   case SM4_OP_SAMPLEINFO: TranslateSampleInfo(st, inst); return;
   case SM4_OP_INTERFACE_CALL: TranslateInterfaceCall(st, inst); return;
   default: TranslatePlain(st, inst, Map().targi[inst.opcode], inst.numDst); return;
   }
}

}  // namespace

// False means the opcode is out of range or not an executable instruction. Trouble with the
// operands still returns true and shows in st->failed, so a caller has to look at both.
bool ShaderTransSM4_TranslateOne(ShaderTransSM4State *st, const SM4Instruction &inst)
{
   if (inst.opcode >= kSM4Opcodes) {
      return false;
   }
   // NOP emits nothing but counts as handled. The test stands before the kind lookup because the
   // table lists it as a non-instruction, which would return false.
   if (inst.opcode == SM4_OP_NOP) {
      return true;
   }
   if (Map().kind[inst.opcode] == kNotInstruction) {
      return false;
   }
   ShaderTransSM4_Instruction(st, inst);
   return true;
}

// Upper estimate of the immediates one instruction adds. Keep it in step with the translators: one
// that creates a further immediate needs a matching count here.
uint32_t ShaderTransSM4_ImmediateDemand(const ShaderTransSM4State *st, const SM4Instruction &inst)
{
   uint32_t n = 0;
   for (uint32_t i = 0; i < inst.numSrc && i < 5; i++) {
      const uint32_t t = inst.src[i].type;
      n += t == SM4_OPERAND_IMMEDIATE32 || t == SM4_OPERAND_IMMEDIATE64 || t == SM4_OPERAND_CYCLE_COUNTER;
   }
   switch (inst.opcode) {
   case SM4_OP_CALL:
   case SM4_OP_CALLC:
      // The guard uses -1, 0 and 1. A section without a depth register takes the direct call and
      // needs none of them, so the count can be too high there.
      n += st->labelCount >= SM4TRANS_CALL_GUARD_LABELS ? 3 : 0;
      break;
   case SM4_OP_LABEL: case SM4_OP_RESINFO: case SM4_OP_INTERFACE_CALL: n += 1; break;
   default: break;
   }
   return n;
}

// The rows of the opcode map, for tests: the TARGI opcode of an SM4 opcode,
// 171 for a non-instruction, 172 for an expansion.
uint32_t ShaderTransSM4_MapOpcode(uint32_t sm4Opcode)
{
   // Out-of-range opcodes are reported as non-instructions, in line with
   // ShaderTransSM4_TranslateOne refusing them.
   if (sm4Opcode >= kSM4Opcodes) {
      return kNotInstruction;
   }
   const OpcodeMap &m = Map();
   // The kind wins over the mnemonic: INTERFACE_CALL has both and is reported as 172.
   return m.kind[sm4Opcode] == 0 ? m.targi[sm4Opcode] : m.kind[sm4Opcode];
}
