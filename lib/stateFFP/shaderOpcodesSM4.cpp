// The SM4/5 opcode table and the operand rules.
#include "lib/stateFFP/shaderOpcodesSM4.h"

#include <algorithm>
#include <array>

#include "lib/stateFFP/shaderOpcodesSM4Rules.h"
#include "public/shaderSM4.h"

namespace {

// Carries the opcode beside its info, so BuildTable can place a row by number rather than by its
// order in the list.
struct Row {
   uint32_t opcode;
   SM4OpcodeInfo info;
};

// One row per opcode of the list. Row 107 is never returned: that opcode
// always resolves through its sub-operation to kExtRows.
#define SM4_OPCODE_SOURCES(...) __VA_ARGS__
// The helper macro strips the parentheses from the source flags: (0x38, 0x38) becomes two
// initialisers of srcFlags, and () becomes none, which leaves the flags zero.
constexpr Row kRows[] = {
#define SM4_OPCODE_ROW(op, id, name, nd, ns, type, stages, flags, srcs) \
   {op, {name, nd, ns, type, stages, flags, {SM4_OPCODE_SOURCES srcs}}},
   SM4_OPCODES(SM4_OPCODE_ROW)
#undef SM4_OPCODE_ROW
};
#undef SM4_OPCODE_SOURCES
// Together with EveryOpcodeOnce this proves that the table has no gaps: 218 rows, each in range
// and distinct, must fill 218 entries.
static_assert(std::size(kRows) == kSM4NumOpcodes, "one row per opcode");

constexpr std::array<SM4OpcodeInfo, kSM4NumOpcodes> BuildTable()
{
   std::array<SM4OpcodeInfo, kSM4NumOpcodes> table{};
   for (const Row &r : kRows) {
      table[r.opcode] = r.info;
   }
   return table;
}

constexpr bool EveryOpcodeOnce()
{
   std::array<int, kSM4NumOpcodes> seen{};
   for (const Row &r : kRows) {
      // The range test comes first, so seen is not indexed out of bounds. The post-increment
      // yields the count before this row, so a second row for an opcode sees 1 and fails.
      if (r.opcode >= kSM4NumOpcodes || seen[r.opcode]++ != 0) {
         return false;
      }
   }
   return true;
}
static_assert(EveryOpcodeOnce(), "every opcode has exactly one row");

// Built at compile time with static lifetime, so pointers into it stay valid for the whole run.
constexpr std::array<SM4OpcodeInfo, kSM4NumOpcodes> kTable = BuildTable();

// Sub-operations of opcode 107 (opcode-token bits 11-14).
constexpr SM4OpcodeInfo kExtRows[kSM4NumExtOpcodes] = {
   {"idiv", 2, 2, kSM4TypeInt, 0x3FFF, 0x0, {0x0, 0x0}},
   {"dfrc", 1, 1, kSM4TypeDouble, 0x3F00, 0x5, {0x38}},
   {"drsq", 1, 1, kSM4TypeDouble, 0x3F00, 0x5, {0x38}},
};

constexpr uint8_t kAny = kSM4AnyPosition;

// Types confined to a few places; a type listed here is refused everywhere
// it is not listed.
constexpr SM4OperandPlace kPlaces[] = {
   // s
   {SM4_OPERAND_SAMPLER, 69, 74, 3}, {SM4_OPERAND_SAMPLER, 108, 109, 3},
   {SM4_OPERAND_SAMPLER, 126, 126, 3}, {SM4_OPERAND_SAMPLER, 90, 90, 0},
   {SM4_OPERAND_SAMPLER, 127, 128, 4},
   // t
   {SM4_OPERAND_RESOURCE, 45, 46, 2}, {SM4_OPERAND_RESOURCE, 61, 61, 2},
   {SM4_OPERAND_RESOURCE, 69, 74, 2}, {SM4_OPERAND_RESOURCE, 108, 109, 2},
   {SM4_OPERAND_RESOURCE, 126, 126, 2}, {SM4_OPERAND_RESOURCE, 165, 165, 2},
   {SM4_OPERAND_RESOURCE, 110, 111, 1}, {SM4_OPERAND_RESOURCE, 121, 121, 1},
   {SM4_OPERAND_RESOURCE, 127, 128, 3}, {SM4_OPERAND_RESOURCE, 167, 167, 3},
   {SM4_OPERAND_RESOURCE, 88, 88, 0}, {SM4_OPERAND_RESOURCE, 161, 162, 0},
   // label
   {SM4_OPERAND_LABEL, 4, 4, kAny}, {SM4_OPERAND_LABEL, 44, 44, kAny},
   {SM4_OPERAND_LABEL, 5, 5, 1},
   // rasterizer
   {SM4_OPERAND_RASTERIZER, 110, 111, 1},
   // stream
   {SM4_OPERAND_STREAM, 117, 119, kAny}, {SM4_OPERAND_STREAM, 143, 143, kAny},
   // function_body, fp, this_pointer (function_table, function_input and
   // function_output have no place at all)
   {SM4_OPERAND_FUNCTION_BODY, 44, 44, kAny}, {SM4_OPERAND_INTERFACE, 120, 120, kAny},
   {SM4_OPERAND_THIS_POINTER, 54, 54, 1},
   // u
   {SM4_OPERAND_UAV, 61, 61, 2}, {SM4_OPERAND_UAV, 163, 163, 2}, {SM4_OPERAND_UAV, 165, 165, 2},
   {SM4_OPERAND_UAV, 121, 121, 1}, {SM4_OPERAND_UAV, 178, 189, 1},
   {SM4_OPERAND_UAV, 167, 167, 3}, {SM4_OPERAND_UAV, 156, 158, 0},
   {SM4_OPERAND_UAV, 164, 164, 0}, {SM4_OPERAND_UAV, 166, 166, 0},
   {SM4_OPERAND_UAV, 168, 168, 0}, {SM4_OPERAND_UAV, 169, 177, 0},
   // g (compute shaders only)
   {SM4_OPERAND_TGSM, 159, 160, 0}, {SM4_OPERAND_TGSM, 166, 166, 0},
   {SM4_OPERAND_TGSM, 168, 168, 0}, {SM4_OPERAND_TGSM, 169, 177, 0},
   {SM4_OPERAND_TGSM, 165, 165, 2}, {SM4_OPERAND_TGSM, 167, 167, 3},
   {SM4_OPERAND_TGSM, 180, 189, 1},
};

// Borrows the any-type value to mean that no general type may stand at the place.
constexpr uint32_t kRefused = kSM4AnyType;

// Where the general types are refused or limited.
constexpr SM4OperandRestriction kRestrictions[] = {
   {4, 4, kAny, kRefused}, {44, 44, kAny, kRefused}, {88, 88, kAny, kRefused},
   {90, 90, kAny, kRefused}, {117, 120, kAny, kRefused}, {143, 143, kAny, kRefused},
   {156, 162, kAny, kRefused},
   {6, 6, kAny, SM4_OPERAND_IMMEDIATE32}, {89, 89, kAny, SM4_OPERAND_CONSTANT_BUFFER},
   {5, 5, 1, kRefused}, {110, 111, 1, kRefused}, {121, 121, 1, kRefused},
   {178, 189, 1, kRefused},
   {45, 46, 2, kRefused}, {61, 61, 2, kRefused}, {163, 163, 2, kRefused},
   {165, 165, 2, kRefused},
   {69, 74, 2, kRefused}, {69, 74, 3, kRefused}, {108, 109, 2, kRefused},
   {108, 109, 3, kRefused}, {126, 126, 2, kRefused}, {126, 126, 3, kRefused},
   {127, 128, 3, kRefused}, {127, 128, 4, kRefused},
   {167, 167, 3, kRefused},
   {164, 164, 0, kRefused}, {166, 166, 0, kRefused}, {168, 168, 0, kRefused},
   {169, 177, 0, kRefused},
   {203, 205, 1, SM4_OPERAND_INPUT},
};

// Must cover every type that appears in kPlaces. A type missing here would count as general and be
// allowed wherever no restriction applies. The three function types without a kPlaces row are
// listed so that they are refused everywhere.
constexpr bool IsPlacedType(uint32_t type)
{
   switch (type) {
   case SM4_OPERAND_SAMPLER:
   case SM4_OPERAND_RESOURCE:
   case SM4_OPERAND_LABEL:
   case SM4_OPERAND_RASTERIZER:
   case SM4_OPERAND_STREAM:
   case SM4_OPERAND_FUNCTION_BODY:
   case SM4_OPERAND_FUNCTION_TABLE:
   case SM4_OPERAND_INTERFACE:
   case SM4_OPERAND_FUNCTION_INPUT:
   case SM4_OPERAND_FUNCTION_OUTPUT:
   case SM4_OPERAND_THIS_POINTER:
   case SM4_OPERAND_UAV:
   case SM4_OPERAND_TGSM:
      return true;
   default:
      return false;
   }
}

constexpr bool PositionMatches(uint8_t rulePosition, uint32_t position)
{
   return rulePosition == kAny || rulePosition == position;
}

// The lists folded into one mask of allowed types per opcode and position.
// Every opcode past the last listed one reads the last row, and every
// position past the last listed one the last column: no rule tells them
// apart.
constexpr uint32_t kRuleOpcodes = 256;
// Positions 0 to 4 have columns of their own; column 5 stands for 5 and above.
constexpr uint32_t kRulePositions = 6;

// Keeps the last row and column free of specific rules, since they answer for everything beyond
// them. A rule for opcode 255 or position 5 would otherwise leak to higher values, so it fails the
// build. Rules for any position may reach the last column, as they hold there too.
constexpr bool RulesFitTheMasks()
{
   for (const SM4OperandPlace &p : kPlaces) {
      if (p.opHi >= kRuleOpcodes - 1 || (p.position != kAny && p.position >= kRulePositions - 1)) {
         return false;
      }
   }
   for (const SM4OperandRestriction &r : kRestrictions) {
      if (r.opHi >= kRuleOpcodes - 1 || (r.position != kAny && r.position >= kRulePositions - 1)) {
         return false;
      }
   }
   // Each type is one bit of a 64-bit mask.
   return SM4_OPERAND_TYPE_LAST < 64;
}
static_assert(RulesFitTheMasks());

using RuleMasks = std::array<std::array<uint64_t, kRulePositions>, kRuleOpcodes>;

// Each cell is the union of the placed types listed for it and the general types left by the first
// matching restriction. For opcode 88 at position 0 the general types are refused and one place
// row matches, so the cell holds just the resource bit.
constexpr RuleMasks BuildRuleMasks()
{
   uint64_t placedTypes = 0;
   for (uint32_t t = 0; t <= SM4_OPERAND_TYPE_LAST; t++) {
      placedTypes |= IsPlacedType(t) ? uint64_t(1) << t : 0;
   }
   // Sets one bit for each type from 0 to the last, then removes the placed ones.
   const uint64_t generalTypes = ((uint64_t(1) << (SM4_OPERAND_TYPE_LAST + 1)) - 1) & ~placedTypes;
   RuleMasks m{};
   for (uint32_t op = 0; op < kRuleOpcodes; op++) {
      for (uint32_t pos = 0; pos < kRulePositions; pos++) {
         // A type confined to a few places stands only where one is listed.
         for (const SM4OperandPlace &p : kPlaces) {
            if (op >= p.opLo && op <= p.opHi && PositionMatches(p.position, pos)) {
               m[op][pos] |= uint64_t(1) << p.type;
            }
         }
         // The general types: the first restriction that names the place
         // decides, and none allows them all.
         uint64_t general = generalTypes;
         for (const SM4OperandRestriction &r : kRestrictions) {
            if (op >= r.opLo && op <= r.opHi && PositionMatches(r.position, pos)) {
               // Masking with generalTypes means a restriction cannot let in a placed type; that
               // takes a kPlaces row. For opcode 6 the result is the 32-bit immediate bit alone.
               general = r.onlyType != kRefused && r.onlyType <= SM4_OPERAND_TYPE_LAST
                            ? generalTypes & (uint64_t(1) << r.onlyType)
                            : 0;
               // Stopping here makes the order of kRestrictions matter when two rows cover the
               // same place.
               break;
            }
         }
         m[op][pos] |= general;
      }
   }
   return m;
}

constexpr RuleMasks kRuleMasks = BuildRuleMasks();

// A 64-bit immediate may be a source of a double-typed opcode: 191 to 201, 210 to 212, 214 and
// 215, plus the dfrc and drsq extensions. Position 0 is the destination in all of these.
bool IsImmediate64Allowed(uint32_t position, uint32_t opcode, uint32_t subOpcode)
{
   if (position == 0) {
      return false;
   }
   if (opcode == kSM4OpcodeExtension) {
      return subOpcode == kSM4ExtDfrc || subOpcode == kSM4ExtDrsq;
   }
   if (opcode < 191 || opcode > 215 || (opcode >= 202 && opcode <= 209) || opcode == 213) {
      return false;
   }
   // In dmovc, position 1 is the condition, which is not a double; the two values stand at 2 and
   // 3.
   return opcode != 200 || position >= 2;
}

}  // namespace

const SM4OpcodeInfo *ShaderOpcodes_GetInfoSM4(uint32_t opcode, uint32_t subOpcode)
{
   // Tested before the table lookup, because the table also holds a row 107 that must not be
   // handed out. For other opcodes subOpcode is ignored.
   if (opcode == kSM4OpcodeExtension) {
      return subOpcode < kSM4NumExtOpcodes ? &kExtRows[subOpcode] : nullptr;
   }
   return opcode < kSM4NumOpcodes ? &kTable[opcode] : nullptr;
}

bool ShaderOpcodes_IsOperandTypeAllowedSM4(uint32_t operandType, uint32_t position, uint32_t opcode,
                                           uint32_t subOpcode, uint32_t tokenProgramType)
{
   // Must precede the shift below, which needs a type number under 64.
   if (operandType > SM4_OPERAND_TYPE_LAST) {
      return false;
   }
   // Decided apart from the masks, which treat this type as general and know nothing of
   // sub-operations.
   if (operandType == SM4_OPERAND_IMMEDIATE64) {
      return IsImmediate64Allowed(position, opcode, subOpcode);
   }
   if (operandType == SM4_OPERAND_TGSM && tokenProgramType != SM4_TOKEN_COMPUTE) {
      return false;
   }
   // Clamping keeps large values in bounds: opcode 300 at position 7 reads row 255, column 5.
   const uint64_t mask = kRuleMasks[std::min(opcode, kRuleOpcodes - 1)][std::min(position, kRulePositions - 1)];
   return (mask >> operandType) & 1;
}

bool ShaderOpcodes_IsImmediateIndexOnlySM4(uint32_t opcode)
{
   // Covers call, label and the declarations that name a register: resources, buffers, samplers,
   // index ranges, inputs, outputs, streams, UAVs and thread-group memory.
   return opcode == 4 || opcode == 44 || (opcode >= 88 && opcode <= 91) ||
          (opcode >= 95 && opcode <= 103) || opcode == 143 || (opcode >= 156 && opcode <= 162);
}

// The span views a static array, so it stays valid. The masks are built from the same rows, so a
// reader of the lists sees the rules that the check applies, apart from the 64-bit immediate and
// compute-only tests.
std::span<const SM4OperandPlace> ShaderOpcodes_OperandPlacesSM4(void)
{
   return kPlaces;
}

std::span<const SM4OperandRestriction> ShaderOpcodes_OperandRestrictionsSM4(void)
{
   return kRestrictions;
}
