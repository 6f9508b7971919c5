// The opcode table. Rows are written with their opcode; the dense table is
// built at compile time and checked to hold one row per slot.
#include "lib/targi/targiOpcodes.h"

#include <array>
#include <cstring>

#include "platform/qelbase/panic.h"

namespace {

struct Row {
   uint32_t opcode;
   const char *name;
   uint8_t dst;
   uint8_t src;
   uint8_t srcType;
};

// Legend: opcode, mnemonic, destination count, source count, source type class.
constexpr Row kRows[] = {
   {0, "MOV", 1, 1, 2},        {1, "RCP", 1, 1, 6},          {2, "RSQ", 1, 1, 6},
   {3, "MUL", 1, 2, 6},        {4, "ADD", 1, 2, 6},          {5, "DP3", 1, 2, 6},
   {6, "DP4", 1, 2, 6},        {7, "MIN", 1, 2, 6},          {8, "MAX", 1, 2, 6},
   {9, "MAD", 1, 3, 6},        {10, "LRP", 1, 3, 6},         {11, "FRC", 1, 1, 6},
   {12, "FLR", 1, 1, 6},       {13, "ROUND", 1, 1, 6},       {14, "EX2", 1, 1, 6},
   {15, "LG2", 1, 1, 6},       {16, "POW", 1, 2, 6},         {17, "DDX", 1, 1, 6},
   {18, "DDY", 1, 1, 6},       {19, "CAL", 0, 0, 1},         {20, "RET", 0, 0, 1},
   {21, "SSG", 1, 1, 6},       {22, "DIV", 1, 2, 6},         {23, "DP2", 1, 2, 6},
   {24, "BRK", 0, 0, 1},       {25, "IF", 0, 1, 3},          {26, "ELSE", 0, 0, 1},
   {27, "ENDIF", 0, 0, 1},     {28, "CEIL", 1, 1, 6},        {29, "I2F", 1, 1, 4},
   {30, "NOT", 1, 1, 5},       {31, "TRUNC", 1, 1, 6},       {32, "SHL", 1, 2, 5},
   {33, "AND", 1, 2, 5},       {34, "OR", 1, 2, 5},          {35, "XOR", 1, 2, 5},
   {36, "CONT", 0, 0, 1},      {37, "BGNLOOP", 0, 0, 1},     {38, "BGNSUB", 0, 1, 1},
   {39, "ENDLOOP", 0, 0, 1},   {40, "ENDSUB", 0, 0, 1},      {41, "CALLC", 0, 1, 5},
   {42, "BREAKC", 0, 1, 5},    {43, "END", 0, 0, 1},         {44, "F2I", 1, 1, 6},
   {45, "IDIV", 1, 2, 4},      {46, "IMAX", 1, 2, 4},        {47, "IMIN", 1, 2, 4},
   {48, "INEG", 1, 1, 4},      {49, "ISGE", 1, 2, 4},        {50, "ISHR", 1, 2, 4},
   {51, "ISLT", 1, 2, 4},      {52, "F2U", 1, 1, 6},         {53, "U2F", 1, 1, 5},
   {54, "UADD", 1, 2, 5},      {55, "UDIV", 2, 2, 5},        {56, "UMAD", 1, 3, 5},
   {57, "UMAX", 1, 2, 5},      {58, "UMIN", 1, 2, 5},        {59, "UMUL", 2, 2, 5},
   {60, "USEQ", 1, 2, 5},      {61, "USGE", 1, 2, 5},        {62, "USHR", 1, 2, 5},
   {63, "USLT", 1, 2, 5},      {64, "USNE", 1, 2, 5},        {65, "SWITCH", 0, 1, 5},
   {66, "CASE", 0, 1, 5},      {67, "DEFAULT", 0, 0, 1},     {68, "ENDSWITCH", 0, 0, 1},
   {69, "LOAD", 1, 2, 6},      {70, "LOAD_MS", 1, 3, 6},     {71, "SAMPLE", 1, 3, 6},
   {72, "SAMPLE_B", 1, 4, 6},  {73, "SAMPLE_C", 1, 4, 6},    {74, "SAMPLE_C_LZ", 1, 4, 6},
   {75, "SAMPLE_D", 1, 5, 6},  {76, "SAMPLE_L", 1, 4, 6},    {77, "GATHER4", 1, 3, 6},
   {78, "RESINFO", 1, 2, 6},   {79, "SAMPLE_POS", 1, 2, 6},  {80, "SAMPLE_INFO", 1, 1, 6},
   {81, "UIF", 0, 1, 5},       {82, "EQ", 1, 2, 6},          {83, "GE", 1, 2, 6},
   {84, "LT", 1, 2, 6},        {85, "NE", 1, 2, 6},          {86, "DISCARDC", 0, 1, 5},
   {87, "SQRT", 1, 1, 6},      {88, "SINCOS", 2, 1, 6},      {89, "MOVC", 1, 3, 2},
   {90, "CONTC", 0, 1, 5},     {91, "RETC", 0, 1, 5},        {92, "IMUL", 2, 2, 4},
   {93, "LOD", 1, 3, 6},       {94, "EMIT_STREAM", 0, 1, 5}, {95, "CUT_STREAM", 0, 1, 5},
   {96, "INTERFACE_CALL", 0, 2, 0}, {97, "BUFINFO", 1, 1, 6}, {98, "DERIV_RTX_COARSE", 1, 1, 6},
   {99, "DERIV_RTX_FINE", 1, 1, 6}, {100, "DERIV_RTY_COARSE", 1, 1, 6}, {101, "DERIV_RTY_FINE", 1, 1, 6},
   {102, "GATHER4_C", 1, 4, 6}, {103, "GATHER4_PO", 1, 4, 6}, {104, "GATHER4_PO_C", 1, 5, 6},
   {105, "F32TOF16", 1, 1, 6}, {106, "F16TOF32", 1, 1, 7},   {107, "UADDC", 2, 2, 5},
   {108, "USUBB", 2, 2, 5},    {109, "COUNTBITS", 1, 1, 5},  {110, "FIRSTBIT_HI", 1, 1, 5},
   {111, "FIRSTBIT_LO", 1, 1, 5}, {112, "FIRSTBIT_SHI", 1, 1, 4}, {113, "UBFE", 1, 3, 5},
   {114, "IBFE", 1, 3, 4},     {115, "BFI", 1, 4, 5},        {116, "BFREV", 1, 1, 5},
   {117, "SWAPC", 2, 3, 2},    {118, "LD_UAV_TYPED", 1, 2, 2}, {119, "STORE_UAV_TYPED", 1, 2, 2},
   {120, "LD_RAW", 1, 2, 5},   {121, "STORE_RAW", 1, 2, 5},  {122, "LD_STRUCTURED", 1, 3, 5},
   {123, "STORE_STRUCTURED", 1, 3, 5}, {124, "ATOMIC_AND", 1, 2, 5}, {125, "ATOMIC_OR", 1, 2, 5},
   {126, "ATOMIC_XOR", 1, 2, 5}, {127, "ATOMIC_CMP_STORE", 1, 3, 5}, {128, "ATOMIC_IADD", 1, 2, 4},
   {129, "ATOMIC_IMAX", 1, 2, 4}, {130, "ATOMIC_IMIN", 1, 2, 4}, {131, "ATOMIC_UMAX", 1, 2, 5},
   {132, "ATOMIC_UMIN", 1, 2, 5}, {133, "IMM_ATOMIC_ALLOC", 1, 1, 5}, {134, "IMM_ATOMIC_CONSUME", 1, 1, 5},
   {135, "IMM_ATOMIC_IADD", 2, 2, 4}, {136, "IMM_ATOMIC_AND", 2, 2, 5}, {137, "IMM_ATOMIC_OR", 2, 2, 5},
   {138, "IMM_ATOMIC_XOR", 2, 2, 5}, {139, "IMM_ATOMIC_EXCH", 2, 2, 5}, {140, "IMM_ATOMIC_CMP_EXCH", 2, 3, 5},
   {141, "IMM_ATOMIC_IMAX", 2, 2, 4}, {142, "IMM_ATOMIC_IMIN", 2, 2, 4}, {143, "IMM_ATOMIC_UMAX", 2, 2, 5},
   {144, "IMM_ATOMIC_UMIN", 2, 2, 5}, {145, "SYNC", 0, 0, 1}, {146, "DADD", 1, 2, 8},
   {147, "DMAX", 1, 2, 8},     {148, "DMIN", 1, 2, 8},       {149, "DMUL", 1, 2, 8},
   {150, "DEQ", 1, 2, 8},      {151, "DGE", 1, 2, 8},        {152, "DLT", 1, 2, 8},
   {153, "DNE", 1, 2, 8},      {154, "DMOV", 1, 1, 8},       {155, "DMOVC", 1, 3, 8},
   {156, "DTOF", 1, 1, 8},     {157, "FTOD", 1, 1, 6},       {158, "EVAL_SNAPPED", 1, 2, 6},
   {159, "EVAL_SAMPLE_INDEX", 1, 2, 6}, {160, "EVAL_CENTROID", 1, 1, 6}, {161, "DDIV", 1, 2, 8},
   {162, "DFMA", 1, 3, 8},     {163, "DRCP", 1, 1, 8},       {164, "DTOI", 1, 1, 8},
   {165, "DTOU", 1, 1, 8},     {166, "ITOD", 1, 1, 4},       {167, "UTOD", 1, 1, 5},
   {168, "MSAD", 1, 3, 5},     {169, "DRSQ", 1, 1, 8},       {170, "DFRC", 1, 1, 8},
};
static_assert(sizeof(kRows) / sizeof(kRows[0]) == TARGI_OP_COUNT, "one row per opcode");

constexpr bool IsBlockOpcode(uint32_t op)
{
   return op == TARGI_OP_IF || op == TARGI_OP_ELSE || op == TARGI_OP_BGNLOOP || op == TARGI_OP_ENDLOOP ||
          op == TARGI_OP_UIF;
}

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
   Tables t{};
   std::array<bool, TARGI_OP_COUNT> seen{};
   t.complete = true;
   for (const Row &r : kRows) {
      if (r.opcode >= TARGI_OP_COUNT || seen[r.opcode]) {
         t.complete = false;
         continue;
      }
      seen[r.opcode] = true;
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
   ASSERT(opcode < TARGI_OP_COUNT);
   if (opcode >= TARGI_OP_COUNT) {
      return TARGI_SRC_NONE;
   }
   ASSERT(kTables.srcType[opcode] != TARGI_SRC_NONE);
   return kTables.srcType[opcode];
}

bool TARGIOpcodes_IsDouble(uint32_t opcode)
{
   return opcode >= TARGI_OP_DADD && opcode <= TARGI_OP_DFRC && ((0x1BF8FFFu >> (opcode - TARGI_OP_DADD)) & 1) != 0;
}

bool TARGIOpcodes_HasDoubleResult(uint32_t opcode)
{
   switch (opcode) {
   case 146: case 147: case 148: case 149:  // DADD DMAX DMIN DMUL
   case 154: case 155: case 157:            // DMOV DMOVC FTOD
   case 161: case 162: case 163:            // DDIV DFMA DRCP
   case 166: case 167: case 169: case 170:  // ITOD UTOD DRSQ DFRC
      return true;
   default:
      return false;
   }
}

int32_t TARGIOpcodes_Lookup(const char *name, uint32_t length)
{
   for (uint32_t i = 0; i < TARGI_OP_COUNT; i++) {
      const char *n = kTables.info[i].name;
      if (std::strlen(n) == length && std::memcmp(n, name, length) == 0) {
         return (int32_t)i;
      }
   }
   return -1;
}
