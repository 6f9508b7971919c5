// The opcode table. Rows are written with their opcode; the dense table is
// built at compile time and checked to hold one row per slot.
#include "lib/targi/targiOpcodes.h"

#include <array>
#include <cstring>

#include "platform/qelbase/panic.h"

namespace {

// The fields stand in the order of the arguments of X, because kRows fills them by position.
struct Row {
   uint32_t opcode;
   const char *name;
   uint8_t dst;
   uint8_t src;
   uint8_t srcType;
};

constexpr Row kRows[] = {
#define TARGI_OPCODE_ROW(op, name, dst, src, srcType) {op, #name, dst, src, srcType},
   TARGI_OPCODES(TARGI_OPCODE_ROW)
#undef TARGI_OPCODE_ROW
};
static_assert(sizeof(kRows) / sizeof(kRows[0]) == TARGI_OP_COUNT, "one row per opcode");

// Sets bit 7 of counts. This is a narrower set than the opcodes that change nesting: ENDIF and the
// SWITCH family are not in it.
constexpr bool IsBlockOpcode(uint32_t op)
{
   return op == TARGI_OP_IF || op == TARGI_OP_ELSE || op == TARGI_OP_BGNLOOP || op == TARGI_OP_ENDLOOP ||
          op == TARGI_OP_UIF;
}

// Packs dedent into bits 0-1 and indent into bits 2-3. IF gives 4 (indent 1), ENDIF gives 1
// (dedent 1), and ELSE gives 5, which closes one level and opens another, so a whole block ends at
// the level where it began.
constexpr uint8_t Nesting(uint32_t op)
{
   switch (op) {
   case TARGI_OP_IF:
   case TARGI_OP_UIF:
   case TARGI_OP_BGNLOOP:
   case TARGI_OP_BGNSUB:
   case TARGI_OP_SWITCH:
      return 1 << 2;
   case TARGI_OP_ELSE:
   case TARGI_OP_CASE:
   case TARGI_OP_DEFAULT:
      return 1 | 1 << 2;
   case TARGI_OP_ENDIF:
   case TARGI_OP_ENDLOOP:
   case TARGI_OP_ENDSUB:
   case TARGI_OP_ENDSWITCH:
      return 1;
   default:
      return 0;
   }
}

struct Tables {
   std::array<TARGIOpcodeInfo, TARGI_OP_COUNT> info;
   std::array<uint8_t, TARGI_OP_COUNT> srcType;
   bool complete;
};

constexpr Tables BuildTables()
{
   // Zeroed slots matter: a slot that no row fills keeps a null name, which the check below
   // detects.
   Tables t{};
   std::array<bool, TARGI_OP_COUNT> seen{};
   t.complete = true;
   for (const Row &r : kRows) {
      // The range test comes first, so seen is not indexed out of bounds. A duplicate keeps the
      // earlier row and clears complete, which fails the build.
      if (r.opcode >= TARGI_OP_COUNT || seen[r.opcode]) {
         t.complete = false;
         continue;
      }
      seen[r.opcode] = true;
      // UDIV with 2 destinations and 2 sources packs to 2 | 2 << 3 = 0x12; IF with one source and
      // the block bit gives 0x88. Either count must stay below 8 to fit its three bits.
      t.info[r.opcode] = TARGIOpcodeInfo{
         (uint8_t)(r.dst | r.src << 3 | (IsBlockOpcode(r.opcode) ? 0x80 : 0)), Nesting(r.opcode), r.name, r.opcode};
      t.srcType[r.opcode] = r.srcType;
   }
   return t;
}

constexpr Tables kTables = BuildTables();
static_assert(kTables.complete, "every opcode has exactly one row");
static_assert([] {
   for (uint32_t i = 0; i < TARGI_OP_COUNT; i++) {
      if (kTables.info[i].opcode != i || kTables.info[i].name == nullptr) {
         return false;
      }
   }
   return true;
}(), "row n describes opcode n");

}  // namespace

const TARGIOpcodeInfo *TARGIOpcodes_GetInfo(uint32_t opcode)
{
   return opcode < TARGI_OP_COUNT ? &kTables.info[opcode] : nullptr;
}

uint32_t TARGIOpcodes_GetSrcType(uint32_t opcode)
{
   // The range test after the ASSERT still guards the table read if the ASSERT does not stop
   // execution.
   ASSERT(opcode < TARGI_OP_COUNT);
   if (opcode >= TARGI_OP_COUNT) {
      return TARGI_SRC_NONE;
   }
   // INTERFACE_CALL is the one row with class 0, so callers must not ask for its class.
   ASSERT(kTables.srcType[opcode] != TARGI_SRC_NONE);
   return kTables.srcType[opcode];
}

bool TARGIOpcodes_IsDouble(uint32_t opcode)
{
   // Bit n of the mask stands for opcode 146 + n. Bits 12 to 14 (the EVAL opcodes) and bit 22
   // (MSAD, 168 - 146) are clear. The range test keeps the subtraction from wrapping and the shift
   // at 24 or less.
   return opcode >= TARGI_OP_DADD && opcode <= TARGI_OP_DFRC && ((0x1BF8FFFu >> (opcode - TARGI_OP_DADD)) & 1) != 0;
}

// Leaves out the opcodes that read doubles but yield something else: the compares DEQ, DGE, DLT
// and DNE, and the conversions DTOF, DTOI and DTOU.
bool TARGIOpcodes_HasDoubleResult(uint32_t opcode)
{
   switch (opcode) {
   case TARGI_OP_DADD: case TARGI_OP_DMAX: case TARGI_OP_DMIN: case TARGI_OP_DMUL:
   case TARGI_OP_DMOV: case TARGI_OP_DMOVC: case TARGI_OP_FTOD:
   case TARGI_OP_DDIV: case TARGI_OP_DFMA: case TARGI_OP_DRCP:
   case TARGI_OP_ITOD: case TARGI_OP_UTOD: case TARGI_OP_DRSQ: case TARGI_OP_DFRC:
      return true;
   default:
      return false;
   }
}

int32_t TARGIOpcodes_Lookup(const char *name, uint32_t length)
{
   for (uint32_t i = 0; i < TARGI_OP_COUNT; i++) {
      const char *n = kTables.info[i].name;
      // Whole-name match, so SAMPLE does not hit SAMPLE_B; any suffix must be cut off by the
      // caller first.
      if (std::strlen(n) == length && std::memcmp(n, name, length) == 0) {
         return (int32_t)i;
      }
   }
   return -1;
}
