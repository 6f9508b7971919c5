// The SM4/5 opcode table and its operand rules.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "lib/stateFFP/shaderOpcodesSM4.h"
#include "lib/stateFFP/shaderOpcodesSM4Rules.h"
#include "public/shaderSM4.h"

namespace {

// Looks rows up by opcode and sub-operation, then checks three of them field by field. The
// sub-operation matters for opcode 107, where 0, 1 and 2 pick idiv, dfrc and drsq. The rows 0/5
// and 217/9 show that other opcodes ignore it. An opcode or sub-operation past the end, such as
// 218 or 107/3, must give nullptr.
TEST(SM4Opcodes, LookupsResolveRowsAndExtensionSubOperations)
{
   struct Case {
      uint32_t opcode, sub;
      const char *name;  // nullptr: no row
   };
   const Case cases[] = {
      {107, 3, nullptr}, {218, 0, nullptr}, {0xFFFFFFFF, 0, nullptr},
      {107, 0, "idiv"}, {107, 1, "dfrc"}, {107, 2, "drsq"},
      {0, 5, "add"}, {73, 0, "sample_d"}, {185, 0, "imm_atomic_cmp_exch"}, {217, 9, "utod"},
   };
   for (const Case &c : cases) {
      const SM4OpcodeInfo *row = ShaderOpcodes_GetInfoSM4(c.opcode, c.sub);
      if (c.name == nullptr) {
         EXPECT_EQ(row, nullptr) << c.opcode << "/" << c.sub;
      } else {
         // ASSERT leaves the test on a null row, since the next line dereferences it. It also
         // covers the unguarded dereferences after the loop, because 73/0, 185/0 and 107/1 are
         // among the cases.
         ASSERT_NE(row, nullptr) << c.opcode;
         EXPECT_STREQ(row->name, c.name);
      }
   }
   const SM4OpcodeInfo *sampleD = ShaderOpcodes_GetInfoSM4(73, 0);
   EXPECT_EQ(sampleD->numDst, 1);
   EXPECT_EQ(sampleD->numSrc, 5);
   EXPECT_EQ(sampleD->dataType, kSM4TypeFloat);
   EXPECT_EQ(sampleD->stageMask, 0x3FFFu);
   EXPECT_EQ(sampleD->flags, 6u);
   // sample_d has five sources, so it fills the whole srcFlags array. The zero at index 2 is a
   // real value here, not an unused slot.
   const uint32_t sampleDSrc[5] = {0x20, 0x20, 0, 0x20, 0x20};
   for (int i = 0; i < 5; i++) {
      EXPECT_EQ(sampleD->srcFlags[i], sampleDSrc[i]) << i;
   }
   const SM4OpcodeInfo *cmpExch = ShaderOpcodes_GetInfoSM4(185, 0);
   EXPECT_EQ(cmpExch->numDst, 2);
   EXPECT_EQ(cmpExch->numSrc, 3);
   EXPECT_EQ(cmpExch->stageMask, 0x3F00u);
   EXPECT_EQ(cmpExch->flags, 0x400u);
   EXPECT_EQ(cmpExch->srcFlags[2], 0x40u);
   const SM4OpcodeInfo *dfrc = ShaderOpcodes_GetInfoSM4(107, 1);
   EXPECT_EQ(dfrc->dataType, kSM4TypeDouble);
   EXPECT_EQ(dfrc->flags, 5u);
}

TEST(SM4Opcodes, RowInvariants)
{
   std::set<std::string> names;
   for (uint32_t op = 0; op < kSM4NumOpcodes; op++) {
      // The extension opcode has several rows, picked by sub-operation, so it has no single row to
      // check here. The loop at the end of the test visits them.
      if (op == kSM4OpcodeExtension) {
         continue;
      }
      const SM4OpcodeInfo *row = ShaderOpcodes_GetInfoSM4(op, 0);
      ASSERT_NE(row, nullptr) << op;
      // insert() returns false in .second when the name is already in the set, which reports the
      // second row that uses it.
      EXPECT_TRUE(names.insert(row->name).second) << "duplicate name " << row->name;
      EXPECT_LE(row->numDst, 2) << row->name;
      EXPECT_LE(row->numSrc, 5) << row->name;
      EXPECT_LE(row->dataType, 4u) << row->name;
      EXPECT_NE(row->stageMask, 0u) << row->name;
      EXPECT_EQ(row->stageMask & ~0x3FFFu, 0u) << row->name;
      // Slots past numSrc must stay zero. For imm_atomic_cmp_exch, with three sources, these are
      // slots 3 and 4; for sample_d the loop body does not run.
      for (uint32_t s = row->numSrc; s < 5; s++) {
         EXPECT_EQ(row->srcFlags[s], 0u) << row->name << " source " << s;
      }
      // The comparison works both ways: a row in 169 to 189 without the atomic flag fails, and so
      // does a row outside that range with it.
      const bool atomic = op >= 169 && op <= 189;
      EXPECT_EQ((row->flags & SM4_OPF_ATOMIC) != 0, atomic) << row->name;
      // The zero/non-zero test belongs to the first source, where it exists.
      for (uint32_t s = 1; s < 5; s++) {
         EXPECT_EQ(row->srcFlags[s] & SM4_SRCF_TEST, 0u) << row->name;
      }
   }
   // One less than the opcode count, because the extension opcode was skipped above. A duplicate
   // name would also make the set smaller.
   EXPECT_EQ(names.size(), kSM4NumOpcodes - 1);
   for (uint32_t sub = 0; sub < kSM4NumExtOpcodes; sub++) {
      const SM4OpcodeInfo *row = ShaderOpcodes_GetInfoSM4(107, sub);
      for (uint32_t s = row->numSrc; s < 5; s++) {
         EXPECT_EQ(row->srcFlags[s], 0u) << row->name;
      }
   }
}

// Every position that a placement rule or restriction names must exist in
// that opcode's row: catches a rule written against the wrong opcode.
TEST(SM4Opcodes, RulePositionsExistInTheirRows)
{
   // Tests one inclusive opcode range. The lambda returns nothing because ASSERT needs a void
   // function, and a failed ASSERT leaves just this call, so the remaining rules are still
   // checked.
   auto check = [](uint32_t lo, uint32_t hi, uint8_t position, const char *what) {
      ASSERT_LE(lo, hi) << what;
      for (uint32_t op = lo; op <= hi; op++) {
         const SM4OpcodeInfo *row = ShaderOpcodes_GetInfoSM4(op, 0);
         ASSERT_NE(row, nullptr) << what << " " << op;
         if (position == kSM4AnyPosition) {
            continue;
         }
         // Positions count the destinations first and then the sources. sample_d has 1 + 5
         // operands, so 0 to 5 are valid and 6 would fail.
         EXPECT_LT(position, row->numDst + row->numSrc) << what << " " << row->name;
      }
   };
   for (const SM4OperandPlace &p : ShaderOpcodes_OperandPlacesSM4()) {
      check(p.opLo, p.opHi, p.position, "place");
   }
   for (const SM4OperandRestriction &r : ShaderOpcodes_OperandRestrictionsSM4()) {
      check(r.opLo, r.opHi, r.position, "restriction");
   }
}

// Spot checks of the operand rules, mostly in pairs that differ in one argument, so a wrong
// verdict points at that argument. For example, TGSM at position 2 of opcode 165 is refused for a
// pixel shader and allowed for a compute shader.
TEST(SM4Opcodes, OperandTypeRules)
{
   enum : uint32_t { PS = SM4_TOKEN_PIXEL, CS = SM4_TOKEN_COMPUTE };
   struct Case {
      uint32_t type, position, opcode, sub, program;
      bool allowed;
   };
   const Case cases[] = {
      // g in ld_raw: compute only, position 2 only.
      {SM4_OPERAND_TGSM, 2, 165, 0, PS, false},
      {SM4_OPERAND_TGSM, 2, 165, 0, CS, true},
      {SM4_OPERAND_TGSM, 1, 165, 0, CS, false},
      {SM4_OPERAND_TGSM, 0, 165, 0, CS, false},
      {SM4_OPERAND_TGSM, 1, 178, 0, CS, false},  // not imm_atomic_alloc
      {SM4_OPERAND_TGSM, 1, 180, 0, CS, true},
      // immediate64: dmovc from its second source on; doubles not at 0.
      {SM4_OPERAND_IMMEDIATE64, 1, 200, 0, PS, false},
      {SM4_OPERAND_IMMEDIATE64, 2, 200, 0, PS, true},
      {SM4_OPERAND_IMMEDIATE64, 1, 191, 0, PS, true},
      {SM4_OPERAND_IMMEDIATE64, 0, 191, 0, PS, false},
      {SM4_OPERAND_IMMEDIATE64, 1, 202, 0, PS, false},
      {SM4_OPERAND_IMMEDIATE64, 1, 213, 0, PS, false},
      {SM4_OPERAND_IMMEDIATE64, 1, 107, 1, PS, true},
      {SM4_OPERAND_IMMEDIATE64, 1, 107, 0, PS, false},
      {SM4_OPERAND_IMMEDIATE64, 1, 54, 0, PS, false},
      // types above 40
      {41, 1, 54, 0, PS, false}, {0xFF, 1, 54, 0, PS, false},
      // samplers, resources, UAVs
      {SM4_OPERAND_SAMPLER, 3, 69, 0, PS, true}, {SM4_OPERAND_SAMPLER, 2, 69, 0, PS, false},
      {SM4_OPERAND_SAMPLER, 4, 127, 0, PS, true}, {SM4_OPERAND_SAMPLER, 0, 90, 0, PS, true},
      {SM4_OPERAND_RESOURCE, 2, 69, 0, PS, true}, {SM4_OPERAND_RESOURCE, 3, 167, 0, PS, true},
      {SM4_OPERAND_RESOURCE, 1, 54, 0, PS, false},
      {SM4_OPERAND_UAV, 0, 166, 0, PS, true}, {SM4_OPERAND_UAV, 1, 121, 0, PS, true},
      {SM4_OPERAND_UAV, 1, 54, 0, PS, false},
      // labels, streams, interfaces
      {SM4_OPERAND_LABEL, 1, 5, 0, PS, true}, {SM4_OPERAND_LABEL, 0, 5, 0, PS, false},
      {SM4_OPERAND_STREAM, 0, 117, 0, PS, true}, {SM4_OPERAND_FUNCTION_TABLE, 0, 145, 0, PS, false},
      {SM4_OPERAND_THIS_POINTER, 1, 54, 0, PS, true}, {SM4_OPERAND_THIS_POINTER, 0, 54, 0, PS, false},
      // the general types
      {SM4_OPERAND_TEMP, 0, 54, 0, PS, true}, {SM4_OPERAND_TEMP, 0, 4, 0, PS, false},
      {SM4_OPERAND_IMMEDIATE32, 0, 6, 0, PS, true}, {SM4_OPERAND_TEMP, 0, 6, 0, PS, false},
      {SM4_OPERAND_CONSTANT_BUFFER, 0, 89, 0, PS, true}, {SM4_OPERAND_TEMP, 0, 89, 0, PS, false},
      {SM4_OPERAND_TEMP, 2, 45, 0, PS, false}, {SM4_OPERAND_TEMP, 1, 45, 0, PS, true},
      {SM4_OPERAND_TEMP, 0, 166, 0, PS, false},
      {SM4_OPERAND_INPUT, 1, 204, 0, PS, true}, {SM4_OPERAND_TEMP, 1, 204, 0, PS, false},
      {SM4_OPERAND_TEMP, 2, 204, 0, PS, true},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(ShaderOpcodes_IsOperandTypeAllowedSM4(c.type, c.position, c.opcode, c.sub, c.program),
                c.allowed)
         << "type " << c.type << " at " << c.position << " of " << c.opcode;
   }
}

// The lookup answers what a walk over the place and restriction lists
// answers, for every type but the 64-bit immediate (its own rule above), at
// positions and opcodes past every listed one too.
TEST(SM4Opcodes, OperandTypeRulesFollowTheLists)
{
   auto placed = [](uint32_t type) {
      for (const SM4OperandPlace &p : ShaderOpcodes_OperandPlacesSM4()) {
         if (p.type == type) {
            return true;
         }
      }
      // The function operand types count as placed even with no entry in the place list. The walk
      // then finds no match for them and refuses them at every position, instead of falling
      // through to the restrictions.
      return type == SM4_OPERAND_FUNCTION_TABLE || type == SM4_OPERAND_FUNCTION_INPUT ||
             type == SM4_OPERAND_FUNCTION_OUTPUT;
   };
   auto at = [](uint8_t rule, uint32_t position) { return rule == kSM4AnyPosition || rule == position; };
   // Reference answer built straight from the two lists. A placed type is refused unless some
   // place entry matches its opcode and position. Any other type is allowed unless a restriction
   // matches.
   auto walk = [&](uint32_t type, uint32_t position, uint32_t opcode, uint32_t program) {
      if (placed(type)) {
         if (type == SM4_OPERAND_TGSM && program != SM4_TOKEN_COMPUTE) {
            return false;
         }
         for (const SM4OperandPlace &p : ShaderOpcodes_OperandPlacesSM4()) {
            if (p.type == type && opcode >= p.opLo && opcode <= p.opHi && at(p.position, position)) {
               return true;
            }
         }
         return false;
      }
      for (const SM4OperandRestriction &r : ShaderOpcodes_OperandRestrictionsSM4()) {
         if (opcode >= r.opLo && opcode <= r.opHi && at(r.position, position)) {
            // The first matching restriction decides, and later ones are not consulted. With
            // onlyType set to kSM4AnyType the slot refuses every type that reaches this loop;
            // otherwise it admits just the named type.
            return r.onlyType != kSM4AnyType && r.onlyType == type;
         }
      }
      return true;
   };
   uint32_t differ = 0;
   for (uint32_t program : {uint32_t(SM4_TOKEN_PIXEL), uint32_t(SM4_TOKEN_COMPUTE)}) {
      for (uint32_t type = 0; type <= SM4_OPERAND_TYPE_LAST; type++) {
         if (type == SM4_OPERAND_IMMEDIATE64) {
            continue;
         }
         for (uint32_t position = 0; position < 10; position++) {
            for (uint32_t opcode = 0; opcode <= 300; opcode++) {
               // The last step of the loop stands for the largest 32-bit opcode, so the sweep
               // covers 0 to 299 and then 0xFFFFFFFF. That tests the bounds check without walking
               // the whole range.
               const uint32_t op = opcode == 300 ? 0xFFFFFFFFu : opcode;
               const bool want = walk(type, position, op, program);
               // differ rises on each mismatch, but just the first ten are printed, so one broken
               // rule doesn't flood the log. The increment sits after the && and so runs on
               // mismatches alone.
               if (ShaderOpcodes_IsOperandTypeAllowedSM4(type, position, op, 0, program) != want &&
                   ++differ <= 10) {
                  ADD_FAILURE() << "type " << type << " at " << position << " of " << op
                                << ": expected " << want;
               }
            }
         }
      }
   }
   EXPECT_EQ(differ, 0u);
}

TEST(SM4Opcodes, ImmediateIndexOnlyOpcodes)
{
   // Seven single opcodes plus the ranges 95 to 103 and 156 to 162 give 23 in total. Comparing
   // whole sets catches an extra opcode as well as a lost one, and the scan to 299 also asks about
   // opcodes beyond the table.
   std::set<uint32_t> expected = {4, 44, 88, 89, 90, 91, 143};
   for (uint32_t op = 95; op <= 103; op++) {
      expected.insert(op);
   }
   for (uint32_t op = 156; op <= 162; op++) {
      expected.insert(op);
   }
   std::set<uint32_t> actual;
   for (uint32_t op = 0; op < 300; op++) {
      if (ShaderOpcodes_IsImmediateIndexOnlySM4(op)) {
         actual.insert(op);
      }
   }
   EXPECT_EQ(actual, expected);
}

}  // namespace
