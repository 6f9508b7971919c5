// The opcode table and the name tables.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "lib/targi/targiOpcodes.h"

namespace {

// Guards the opcode table and the name tables that the printer and readers depend on. It walks the
// whole opcode range to check that a row sits at the index of its own opcode, that names lead back
// to the same number, and that operand counts, nesting, double queries and source classes hold.
// Lists written out by name serve as the expected values, so a row moved or edited by mistake
// disagrees with them. The name tables are then tested for size, chosen entries, their upper bound
// and uniqueness.
TEST(TARGIOpcodes, RowsAreIndexedByOpcode)
{
   for (uint32_t op = 0; op < TARGI_OP_COUNT; op++) {
      const TARGIOpcodeInfo *info = TARGIOpcodes_GetInfo(op);
      ASSERT_NE(info, nullptr) << op;
      EXPECT_EQ(info->opcode, op);
      // Lookup takes the name with a length, so the length is worked out here; the answer must be
      // the row the name came from.
      EXPECT_EQ(TARGIOpcodes_Lookup(info->name, (uint32_t)std::string(info->name).size()), (int32_t)op);
   }
   // 170 is the last opcode. 171 and the largest 32-bit number both give null, so callers with a
   // number read from a program must test the result before using it.
   const TARGIOpcodeInfo *dfrc = TARGIOpcodes_GetInfo(170);
   EXPECT_STREQ(dfrc->name, "DFRC");
   EXPECT_EQ(TARGIOpcodes_NumDst(*dfrc), 1u);
   EXPECT_EQ(TARGIOpcodes_NumSrc(*dfrc), 1u);
   EXPECT_EQ(TARGIOpcodes_GetInfo(171), nullptr);
   EXPECT_EQ(TARGIOpcodes_GetInfo(0xFFFFFFFFu), nullptr);
   EXPECT_EQ(TARGIOpcodes_Lookup("NOPE", 4), -1);
}

TEST(TARGIOpcodes, NamesAreUnique)
{
   std::set<std::string> names;
   for (uint32_t op = 0; op < TARGI_OP_COUNT; op++) {
      // Insert reports false for a name already in the set. A duplicate would make a lookup by
      // name ambiguous.
      EXPECT_TRUE(names.insert(TARGIOpcodes_GetInfo(op)->name).second) << op;
   }
}

struct CountCase {
   const char *name;
   uint32_t dst;
   uint32_t src;
};

TEST(TARGIOpcodes, OperandCountsOfTheEdgeCases)
{
   // Stores count the resource they write as a destination, hence 1 and not 0 for the STORE rows.
   // The atomic alloc and consume rows have one destination where the other IMM_ATOMIC rows have
   // two.
   const CountCase cases[] = {
      {"UDIV", 2, 2}, {"UMUL", 2, 2}, {"IMUL", 2, 2}, {"SINCOS", 2, 1}, {"UADDC", 2, 2}, {"USUBB", 2, 2},
      {"SWAPC", 2, 3}, {"IMM_ATOMIC_ALLOC", 1, 1}, {"IMM_ATOMIC_CONSUME", 1, 1}, {"STORE_UAV_TYPED", 1, 2},
      {"STORE_RAW", 1, 2}, {"STORE_STRUCTURED", 1, 3}, {"BGNSUB", 0, 1}, {"CAL", 0, 0}, {"RET", 0, 0},
      {"BRK", 0, 0}, {"CONT", 0, 0}, {"END", 0, 0}, {"SYNC", 0, 0}, {"ELSE", 0, 0}, {"ENDIF", 0, 0},
      {"BGNLOOP", 0, 0}, {"ENDLOOP", 0, 0}, {"ENDSUB", 0, 0}, {"DEFAULT", 0, 0}, {"ENDSWITCH", 0, 0},
   };
   for (const CountCase &c : cases) {
      int32_t op = TARGIOpcodes_Lookup(c.name, (uint32_t)std::string(c.name).size());
      // Must stop the test on a failed lookup: -1 cast to unsigned would be out of the table, and
      // the null row would be dereferenced below.
      ASSERT_GE(op, 0) << c.name;
      const TARGIOpcodeInfo *info = TARGIOpcodes_GetInfo((uint32_t)op);
      EXPECT_EQ(TARGIOpcodes_NumDst(*info), c.dst) << c.name;
      EXPECT_EQ(TARGIOpcodes_NumSrc(*info), c.src) << c.name;
   }
   for (uint32_t op = 0; op < TARGI_OP_COUNT; op++) {
      std::string n = TARGIOpcodes_GetInfo(op)->name;
      // Matching at position 0 makes this a prefix test. Alloc and consume are left out because
      // their count of 1 is checked in the table above.
      bool immAtomic = n.rfind("IMM_ATOMIC_", 0) == 0 && n != "IMM_ATOMIC_ALLOC" && n != "IMM_ATOMIC_CONSUME";
      if (immAtomic) {
         EXPECT_EQ(TARGIOpcodes_NumDst(*TARGIOpcodes_GetInfo(op)), 2u) << n;
      }
      // IMM_ATOMIC names don't match here, since the text must begin with ATOMIC_.
      if (n.rfind("ATOMIC_", 0) == 0) {
         EXPECT_EQ(TARGIOpcodes_NumDst(*TARGIOpcodes_GetInfo(op)), 1u) << n;
      }
   }
}

TEST(TARGIOpcodes, BlockAndNestingSets)
{
   // Block opcodes are a separate property from nesting: ENDLOOP is in this set but ENDIF isn't,
   // and SWITCH indents without being a block.
   const std::set<std::string> block = {"IF", "ELSE", "BGNLOOP", "ENDLOOP", "UIF"};
   const std::set<std::string> indentOnly = {"IF", "UIF", "BGNLOOP", "BGNSUB", "SWITCH"};
   // These first step back and then step in again, so ELSE lines up with its IF while the lines
   // after it are indented.
   const std::set<std::string> both = {"ELSE", "CASE", "DEFAULT"};
   const std::set<std::string> dedentOnly = {"ENDIF", "ENDLOOP", "ENDSUB", "ENDSWITCH"};
   for (uint32_t op = 0; op < TARGI_OP_COUNT; op++) {
      const TARGIOpcodeInfo &info = *TARGIOpcodes_GetInfo(op);
      std::string n = info.name;
      EXPECT_EQ(TARGIOpcodes_IsBlock(info), block.count(n) == 1) << n;
      int dedent = dedentOnly.count(n) || both.count(n) ? 1 : 0;
      int indent = indentOnly.count(n) || both.count(n) ? 1 : 0;
      EXPECT_EQ(TARGIOpcodes_Dedent(info), dedent) << n;
      EXPECT_EQ(TARGIOpcodes_Indent(info), indent) << n;
      // Bit 0x40 of the packed counts must be clear in every row.
      EXPECT_EQ(info.counts & 0x40, 0) << n;
   }
}

TEST(TARGIOpcodes, DoubleQueriesMatchTheNamedLists)
{
   // These opcodes lie inside the number range of the double group but don't work on doubles, so a
   // plain range test on the opcode would be wrong.
   const std::set<std::string> notDouble = {"EVAL_SNAPPED", "EVAL_SAMPLE_INDEX", "EVAL_CENTROID", "MSAD"};
   // A double opcode need not give a double: of the 25 numbers from 146 to 170, at most 4 are
   // excepted and 14 names are listed here, so at least seven are double without a double result.
   const std::set<std::string> doubleResult = {"DADD", "DMAX", "DMIN", "DMUL", "DMOV", "DMOVC", "FTOD",
                                               "DDIV", "DFMA", "DRCP", "ITOD", "UTOD", "DRSQ", "DFRC"};
   for (uint32_t op = 0; op <= 170; op++) {
      std::string n = TARGIOpcodes_GetInfo(op)->name;
      bool inGroup = op >= 146 && op <= 170;
      EXPECT_EQ(TARGIOpcodes_IsDouble(op), inGroup && notDouble.count(n) == 0) << n;
      EXPECT_EQ(TARGIOpcodes_HasDoubleResult(op), doubleResult.count(n) == 1) << n;
   }
   // Numbers past the table must answer false and not read beyond it.
   EXPECT_FALSE(TARGIOpcodes_IsDouble(171));
   EXPECT_FALSE(TARGIOpcodes_HasDoubleResult(171));
}

TEST(TARGIOpcodes, SourceTypeClasses)
{
   EXPECT_EQ(TARGIOpcodes_GetSrcType(TARGI_OP_MOV), TARGI_SRC_UNTYPED);
   EXPECT_EQ(TARGIOpcodes_GetSrcType(TARGI_OP_IF), TARGI_SRC_IF);
   EXPECT_EQ(TARGIOpcodes_GetSrcType(TARGI_OP_F16TOF32), TARGI_SRC_HALF);
   EXPECT_EQ(TARGIOpcodes_GetSrcType(TARGI_OP_DFRC), TARGI_SRC_DOUBLE);
   EXPECT_EQ(TARGIOpcodes_GetSrcType(TARGI_OP_CAL), TARGI_SRC_FLOW);
   for (uint32_t op = 0; op < TARGI_OP_COUNT; op++) {
      // INTERFACE_CALL is exempt from this check; for the other opcodes a missing class counts as
      // an error.
      if (op != TARGI_OP_INTERFACE_CALL) {
         EXPECT_NE(TARGIOpcodes_GetSrcType(op), TARGI_SRC_NONE) << op;
      }
   }
}

struct TableSize {
   TARGINameTableId id;
   uint32_t count;
   uint32_t code;
   const char *name;
};

TEST(TARGINames, TablesHaveTheirSizesAndEntries)
{
   // Each row gives a table, its size, and one code with its name. The size is checked exactly, so
   // adding a name to a table means changing its row here.
   const TableSize cases[] = {
      {TARGI_NAMES_SHADER_TYPE, 6, 4, "DOMA"},         {TARGI_NAMES_SECTION, 5, 2, "HS_CONTROL_POINT_PHASE"},
      {TARGI_NAMES_FILE, 40, 39, "THIS_POINTER"},      {TARGI_NAMES_PROPERTY, 19, 18, "THREAD_GROUP_COUNT"},
      {TARGI_NAMES_IMM_TYPE, 6, 4, "ARRAY32"},         {TARGI_NAMES_RETURN_TYPE, 9, 5, "MIXED"},
      {TARGI_NAMES_DIMENSION, 13, 12, "STRUCTURED_BUFFER"}, {TARGI_NAMES_INTERPOLATION, 7, 6, "PERSPECTIVE_SAMPLE"},
      {TARGI_NAMES_SEMANTIC, 33, 32, "FINAL_LINE_DENSITY_TESSFACTOR"},
      {TARGI_NAMES_SYSVALUE, 23, 22, "FINAL_LINE_DENSITY_TESSFACTOR"},
      {TARGI_NAMES_INPUT_PRIMITIVE, 37, 36, "PATCH_32"}, {TARGI_NAMES_OUTPUT_TOPOLOGY, 3, 2, "TRIANGLE_STRIP"},
      {TARGI_NAMES_STREAM, 4, 3, "STREAM_3"},          {TARGI_NAMES_DOMAIN, 3, 1, "TRI"},
      {TARGI_NAMES_PARTITIONING, 4, 3, "FRACTIONAL_EVEN"}, {TARGI_NAMES_TESS_OUTPUT, 4, 3, "TRIANGLE_CCW"},
      {TARGI_NAMES_UAV_KIND, 3, 2, "STRUCTURED"},      {TARGI_NAMES_COMPONENT, 4, 3, "w"},
      {TARGI_NAMES_SIG_KIND, 3, 1, "PC"},              {TARGI_NAMES_BOOL, 2, 1, "true"},
   };
   for (const TableSize &c : cases) {
      EXPECT_EQ(TARGINames_Get(c.id).count, c.count) << c.name;
      EXPECT_STREQ(TARGINames_Name(c.id, c.code), c.name);
      // The first code past the end gives null, which lets the printer fall back to a number.
      EXPECT_EQ(TARGINames_Name(c.id, c.count), nullptr);
      EXPECT_EQ(TARGINames_Find(c.id, c.name, (uint32_t)std::string(c.name).size()), (int32_t)c.code);
      std::set<std::string> unique;
      for (uint32_t i = 0; i < c.count; i++) {
         // Uniqueness within a table keeps the search by name able to return the one code that
         // belongs to it.
         EXPECT_TRUE(unique.insert(TARGINames_Name(c.id, i)).second) << c.name << " " << i;
      }
   }
   // Patch names run from code 5, so PATCH_n has code n + 4; PATCH_32 at 36 in the table above
   // fits this.
   EXPECT_STREQ(TARGINames_Name(TARGI_NAMES_INPUT_PRIMITIVE, 5), "PATCH_1");
   EXPECT_EQ(TARGINames_Find(TARGI_NAMES_FILE, "TEMPX", 4), TARGI_FILE_TEMP);  // a prefix is its own word
}

}  // namespace
