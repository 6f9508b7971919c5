// TARGI-to-SPIR-V translator: double precision. A double register holds
// double 0 in xy and double 1 in zw. With 64-bit floats the sources are
// reinterpreted as double2; without them each source goes through the
// double-to-float helper, the operation runs on floats and the result goes
// back through the float-to-double helper.
#include <spirv/unified1/GLSL.std.450.h>
#include <spirv/unified1/spirv.hpp>

#include "hostops/shim/targi2spirvInt.h"
#include "lib/targi/targiOpcodes.h"

namespace {

constexpr uint32_t F4 = SPIRV_CLASS_FLOAT4;
constexpr uint32_t D2 = SPIRV_CLASS_DOUBLE2;
// Added to a GLSL.std.450 instruction number so it can travel in the same op argument as a core
// opcode. The two number spaces overlap: Fract is 10 there, and 10 is also a core opcode.
constexpr uint32_t kGlsl = 10000;

bool Native(const TARGI2SPIRVState *st)
{
   return st->options->hasFloat64 != 0;
}

// A source as double2 (native) or as the helper's two floats in x and y.
uint32_t DSrc(TARGI2SPIRVState *st, const TARGIToken *t, uint32_t i)
{
   // On failure the returned id is 0 and must not be used, so callers test st->failed after
   // fetching their sources.
   uint32_t v = T2S_LoadSrcOperand(st, t, i);
   if (st->failed) {
      return 0;
   }
   return Native(st) ? T2S_Bitcast(st, D2, v) : T2S_CallDoubleToFloatHelper(st, v);
}

// Class in which the arithmetic runs. In the float case it has four lanes, but only x and y carry
// the two values.
uint32_t Work(const TARGI2SPIRVState *st)
{
   return Native(st) ? D2 : F4;
}

// Back to the register's bit patterns.
uint32_t DResult(TARGI2SPIRVState *st, uint32_t v)
{
   return Native(st) ? T2S_Bitcast(st, F4, v) : T2S_CallFloatToDoubleHelper(st, v);
}

// Shared tail for arithmetic results: v must be of class Work(st). The final true marks a result
// made of doubles; Compare and FromDouble pass false because their results are 32 bits wide.
void StoreDouble(TARGI2SPIRVState *st, const TARGIToken *t, uint32_t v)
{
   if (st->failed) {
      return;
   }
   T2S_StoreDstOperand(st, t, 0, DResult(st, v), (t->first & TARGI_INSTR_SATURATE) != 0, true);
}

// Two results placed by the destination's write mask: the first written
// component gets result 0, the second result 1.
uint32_t Place(TARGI2SPIRVState *st, const TARGIToken *t, uint32_t cls2, uint32_t pair)
{
   // Indexed by the write mask with x as bit 0. Mask 10 (y and w) picks {0, 0, 1, 1}, so y
   // receives result 0 and w result 1; the entries for x and z are filler that the mask discards.
   static constexpr uint8_t kRows[16][4] = {
      {0, 1, 1, 1}, {0, 1, 1, 1}, {0, 0, 1, 1}, {0, 1, 1, 1}, {0, 0, 0, 1}, {0, 1, 1, 1},
      {0, 0, 1, 1}, {0, 1, 1, 1}, {0, 0, 0, 0}, {0, 1, 1, 1}, {0, 0, 1, 1}, {0, 1, 1, 1},
      {0, 0, 0, 1}, {0, 1, 1, 1}, {0, 1, 1, 1}, {0, 1, 1, 1},
   };
   uint32_t mask = TARGIFormat_DecodeDst(t->dst[0][TARGI_DST_D0]).mask;
   const uint8_t *r = kRows[mask & 15];
   // Relies on each four-component class being numbered two above its two-component class, so
   // renumbering the classes breaks this. Both operands are pair, and indices 0 and 1 read only
   // the first.
   return T2S_Shuffle(st, cls2 + 2, pair, pair, r[0], r[1], r[2], r[3]);
}

// The first two lanes of a float4 (the helper's floats) or a double2.
uint32_t Lanes2(TARGI2SPIRVState *st, uint32_t v)
{
   return Native(st) ? v : T2S_Shuffle(st, SPIRV_CLASS_FLOAT2, v, v, 0, 1, 0, 0);
}

// Both modes are reduced to two lanes first, so a single BOOL2 comparison serves double2 and the
// helper's floats alike.
void Compare(TARGI2SPIRVState *st, const TARGIToken *t, uint32_t op)
{
   uint32_t a = Lanes2(st, DSrc(st, t, 0)), b = Lanes2(st, DSrc(st, t, 1));
   if (st->failed) {
      return;
   }
   uint32_t c = T2S_Binary(st, op, SPIRV_CLASS_BOOL2, a, b);
   // True becomes all bits set and false becomes zero, one 32-bit mask per double.
   uint32_t m = T2S_Select(st, SPIRV_CLASS_INT2, c, SPIRVEmit_ConstantInt2(&st->emit, -1, -1),
                           SPIRVEmit_ConstantInt2(&st->emit, 0, 0));
   uint32_t placed = Place(st, t, SPIRV_CLASS_INT2, m);
   T2S_StoreDstOperand(st, t, 0, T2S_Bitcast(st, F4, placed), (t->first & TARGI_INSTR_SATURATE) != 0,
                       false);
}

uint32_t One(TARGI2SPIRVState *st)
{
   return Native(st) ? SPIRVEmit_ConstantOne(&st->emit, D2) : SPIRVEmit_ConstantOne(&st->emit, F4);
}

// A NaN operand loses to a number. If b is NaN the IsNan term picks a; if only a is NaN the
// ordered test is false and b is picked. On a tie max returns a and min returns b.
void MinMax(TARGI2SPIRVState *st, const TARGIToken *t, bool isMax)
{
   uint32_t cls = Work(st);
   uint32_t a = DSrc(st, t, 0), b = DSrc(st, t, 1);
   if (st->failed) {
      return;
   }
   uint32_t bcls = Native(st) ? SPIRV_CLASS_BOOL2 : SPIRV_CLASS_BOOL4;
   uint32_t test = T2S_Binary(st, isMax ? spv::OpFOrdGreaterThanEqual : spv::OpFOrdLessThan, bcls, a, b);
   uint32_t pick = T2S_Binary(st, spv::OpLogicalOr, bcls, T2S_Unary(st, spv::OpIsNan, bcls, b), test);
   uint32_t r = T2S_Select(st, cls, pick, a, b);
   if (!Native(st)) {
      // Only x and y hold results here, so z and w are overwritten with copies of y before the
      // conversion back.
      r = T2S_Shuffle(st, F4, r, r, 0, 1, 1, 1);
   }
   StoreDouble(st, t, r);
}

// DTOF, DTOI, DTOU: two 32-bit results placed by the write mask.
void FromDouble(TARGI2SPIRVState *st, const TARGIToken *t, uint32_t op)
{
   uint32_t v = DSrc(st, t, 0);
   if (st->failed) {
      return;
   }
   uint32_t pair;
   if (op == TARGI_OP_DTOF) {
      // The helper has already narrowed the values to float, so that path only trims the vector.
      pair = Native(st) ? T2S_Unary(st, spv::OpFConvert, SPIRV_CLASS_FLOAT2, v) : Lanes2(st, v);
   } else {
      bool s = op == TARGI_OP_DTOI;
      uint32_t cls2 = s ? SPIRV_CLASS_INT2 : SPIRV_CLASS_UINT2;
      uint32_t src = Lanes2(st, v);
      pair = T2S_Unary(st, s ? spv::OpConvertFToS : spv::OpConvertFToU, cls2, src);
      // Converting NaN to an integer is undefined in SPIR-V, so this option forces those lanes to
      // 0.
      if (Native(st) && st->options->nvidiaWorkarounds) {
         uint32_t nan = T2S_Unary(st, spv::OpIsNan, SPIRV_CLASS_BOOL2, src);
         pair = T2S_Select(st, cls2, nan, SPIRVEmit_ConstantZero(&st->emit, cls2), pair);
      }
      // Changes the type but not the bits, so integer and float results share the placement below.
      pair = T2S_Bitcast(st, SPIRV_CLASS_FLOAT2, pair);
   }
   uint32_t placed = Place(st, t, SPIRV_CLASS_FLOAT2, pair);
   T2S_StoreDstOperand(st, t, 0, placed, false, false);
}

// FTOD, ITOD, UTOD: components x and y of the source.
void ToDouble(TARGI2SPIRVState *st, const TARGIToken *t, uint32_t op)
{
   uint32_t v = T2S_LoadSrcOperand(st, t, 0);
   if (st->failed) {
      return;
   }
   uint32_t r;
   if (op == TARGI_OP_FTOD) {
      if (Native(st)) {
         uint32_t f2 = T2S_Shuffle(st, SPIRV_CLASS_FLOAT2, v, v, 0, 1, 0, 0);
         r = T2S_Bitcast(st, F4, T2S_Unary(st, spv::OpFConvert, D2, f2));
      } else {
         // The helper takes the whole float4 and returns register bit patterns, so no DResult step
         // follows.
         r = T2S_CallFloatToDoubleHelper(st, v);
      }
   } else {
      bool s = op == TARGI_OP_ITOD;
      uint32_t conv = s ? spv::OpConvertSToF : spv::OpConvertUToF;
      uint32_t cls4 = s ? SPIRV_CLASS_INT4 : SPIRV_CLASS_UINT4;
      uint32_t i4 = T2S_Bitcast(st, cls4, v);
      if (Native(st)) {
         // Same class numbering as in Place: subtracting two gives the two-component integer
         // class.
         uint32_t i2 = T2S_Shuffle(st, cls4 - 2, i4, i4, 0, 1, 0, 0);
         r = T2S_Bitcast(st, F4, T2S_Unary(st, conv, D2, i2));
      } else {
         // The integers pass through float first, so values needing more than 24 significant bits
         // are rounded.
         r = T2S_CallFloatToDoubleHelper(st, T2S_Unary(st, conv, F4, i4));
      }
   }
   T2S_StoreDstOperand(st, t, 0, r, false, true);
}

}  // namespace

// Returns true when the opcode belongs to this group, even if translation failed, so the caller
// must also check st->failed. False means nothing was emitted.
bool T2S_TranslateDouble(TARGI2SPIRVState *st, const TARGIToken *t)
{
   uint32_t op = TARGIFormat_InstrOpcode(t->first);
   uint32_t cls = Work(st);
   auto bin = [&](uint32_t code) {
      uint32_t a = DSrc(st, t, 0), b = DSrc(st, t, 1);
      if (!st->failed) {
         StoreDouble(st, t, T2S_Binary(st, code, cls, a, b));
      }
   };
   auto un = [&](uint32_t code) {
      uint32_t a = DSrc(st, t, 0);
      if (!st->failed) {
         StoreDouble(st, t, T2S_Unary(st, code, cls, a));
      }
   };
   switch (op) {
   case TARGI_OP_DADD: bin(spv::OpFAdd); return true;
   case TARGI_OP_DMUL: bin(spv::OpFMul); return true;
   case TARGI_OP_DDIV: bin(spv::OpFDiv); return true;
   case TARGI_OP_DMAX: MinMax(st, t, true); return true;
   case TARGI_OP_DMIN: MinMax(st, t, false); return true;
   case TARGI_OP_DEQ: Compare(st, t, spv::OpFOrdEqual); return true;
   case TARGI_OP_DGE: Compare(st, t, spv::OpFOrdGreaterThanEqual); return true;
   case TARGI_OP_DLT: Compare(st, t, spv::OpFOrdLessThan); return true;
   // The unordered form makes DNE true when either operand is NaN; the ordered comparisons above
   // yield false.
   case TARGI_OP_DNE: Compare(st, t, spv::OpFUnordNotEqual); return true;
   case TARGI_OP_DMOVC: {  // DMOVC: bit patterns selected per double
      uint32_t c = T2S_LoadSrcOperand(st, t, 0);
      // Loaded raw rather than through DSrc, so the selected doubles keep their exact bits even
      // without 64-bit floats.
      uint32_t a = T2S_LoadSrcOperand(st, t, 1), b = T2S_LoadSrcOperand(st, t, 2);
      if (st->failed) {
         return true;
      }
      // Tested as integers, so any nonzero bit pattern counts as true, including that of -0.0.
      uint32_t k = T2S_Binary(st, spv::OpINotEqual, SPIRV_CLASS_BOOL4, T2S_Bitcast(st, SPIRV_CLASS_INT4, c),
                              SPIRVEmit_ConstantZero(&st->emit, SPIRV_CLASS_INT4));
      // Condition x governs xy and condition y governs zw, which keeps both halves of a double
      // from the same source.
      uint32_t kk = T2S_Shuffle(st, SPIRV_CLASS_BOOL4, k, k, 0, 0, 1, 1);
      T2S_StoreDstOperand(st, t, 0, T2S_Select(st, F4, kk, a, b), (t->first & TARGI_INSTR_SATURATE) != 0,
                          true);
      return true;
   }
   case TARGI_OP_DTOF:
   case TARGI_OP_DTOI:
   case TARGI_OP_DTOU:
      FromDouble(st, t, op);
      return true;
   case TARGI_OP_FTOD:
   case TARGI_OP_ITOD:
   case TARGI_OP_UTOD:
      ToDouble(st, t, op);
      return true;
   case TARGI_OP_DFMA: {
      uint32_t a = DSrc(st, t, 0), b = DSrc(st, t, 1), c = DSrc(st, t, 2);
      if (!st->failed) {
         StoreDouble(st, t, T2S_Ternary(st, kGlsl + GLSLstd450Fma, cls, a, b, c));
      }
      return true;
   }
   case TARGI_OP_DRCP: {
      uint32_t a = DSrc(st, t, 0);
      if (!st->failed) {
         StoreDouble(st, t, T2S_Binary(st, spv::OpFDiv, cls, One(st), a));
      }
      return true;
   }
   case TARGI_OP_DRSQ: un(kGlsl + GLSLstd450InverseSqrt); return true;
   case TARGI_OP_DFRC: {
      // Computes a - floor(a): for -1.25 the floor is -2 and the result 0.75. The option has no
      // effect on the float path, which uses Fract.
      if (st->options->dfrcByFloor && Native(st)) {
         uint32_t a = DSrc(st, t, 0);
         if (!st->failed) {
            StoreDouble(st, t, T2S_Binary(st, spv::OpFSub, cls, a, T2S_Unary(st, kGlsl + GLSLstd450Floor, cls, a)));
         }
      } else {
         un(kGlsl + GLSLstd450Fract);
      }
      return true;
   }
   default:
      return false;
   }
}
