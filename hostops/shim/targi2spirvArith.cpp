// TARGI-to-SPIR-V translator: float, integer and bit arithmetic,
// comparisons and conversions. Every value is a float4 of raw 32-bit
// patterns; integer instructions reinterpret it and store the bits back.
//
// Guest semantics the SPIR-V forms leave undefined are built explicitly:
// shift counts use their low 5 bits, bit fields whose offset and width pass
// bit 31 take the bits up to 31, and the minimum integer divided by -1
// wraps instead of trapping.
#include <spirv/unified1/GLSL.std.450.h>
#include <spirv/unified1/spirv.hpp>

#include "hostops/shim/targi2spirvInt.h"
#include "lib/targi/targiOpcodes.h"

namespace {

// Emits SPIR-V for the arithmetic, comparison, bit and conversion instructions.
// T2S_TranslateArithmetic selects by opcode, loads the sources as float4 ids, reinterprets them as
// int4 or uint4 where needed, emits the operation and passes the result to Store. The helpers work
// on ids of the module being built, so an `if` in C++ decides what is emitted, while choices per
// component at run time are made with T2S_Select. Errors are recorded in st->failed; the return
// value only tells whether the opcode belongs here.
constexpr uint32_t F4 = SPIRV_CLASS_FLOAT4;
constexpr uint32_t I4 = SPIRV_CLASS_INT4;
constexpr uint32_t U4 = SPIRV_CLASS_UINT4;
constexpr uint32_t B4 = SPIRV_CLASS_BOOL4;
// Added to a GLSL.std.450 instruction number so that it can share one parameter with core SPIR-V
// opcodes, whose numbers would otherwise overlap. T2S_Unary, T2S_Binary and T2S_Ternary are given
// the sum.
constexpr uint32_t kGlsl = 10000;

bool Sat(const TARGIToken *t)
{
   return (t->first & TARGI_INSTR_SATURATE) != 0;
}

uint32_t Src(TARGI2SPIRVState *st, const TARGIToken *t, uint32_t i)
{
   return T2S_LoadSrcOperand(st, t, i);
}

// True if source i is negated or made absolute. MIN and MAX choose their form by it.
bool HasModifier(const TARGIToken *t, uint32_t i)
{
   TARGISrcWords s = TARGIFormat_DecodeSrc(t->src[i][TARGI_SRC_S0], t->src[i][TARGI_SRC_S1]);
   return s.absolute || s.negate;
}

bool DstIsNull(const TARGIToken *t, uint32_t i)
{
   return TARGIFormat_DecodeDst(t->dst[i][TARGI_DST_D0]).file == TARGI_FILE_NULL;
}

// The way results leave this part. An instruction with too few destinations fails the translation,
// and after an earlier failure nothing more is stored. Callers with an optional destination test
// for it first, because reaching this with a missing one is an error.
void Store(TARGI2SPIRVState *st, const TARGIToken *t, uint32_t dst, uint32_t value, bool sat)
{
   if (st->failed || dst >= TARGIToken_NumDst(*t)) {
      T2S_Fail(st);
      return;
   }
   T2S_StoreDstOperand(st, t, dst, value, sat, false);
}

uint32_t AsInt(TARGI2SPIRVState *st, uint32_t v)
{
   return T2S_Bitcast(st, I4, v);
}

uint32_t AsUint(TARGI2SPIRVState *st, uint32_t v)
{
   return T2S_Bitcast(st, U4, v);
}

// Back to the float4 form that registers hold. It keeps the bits and does not convert: integer 1
// becomes the pattern 0x00000001, not 1.0.
uint32_t Bits(TARGI2SPIRVState *st, uint32_t v)
{
   return T2S_Bitcast(st, F4, v);
}

uint32_t U4c(TARGI2SPIRVState *st, uint32_t v)
{
   uint32_t w[4] = {v, v, v, v};
   return SPIRVEmit_ConstantVector(&st->emit, U4, w);
}

uint32_t I4c(TARGI2SPIRVState *st, int32_t v)
{
   return SPIRVEmit_ConstantInt4(&st->emit, v, v, v, v);
}

uint32_t F4c(TARGI2SPIRVState *st, float v)
{
   return SPIRVEmit_ConstantFloat4(&st->emit, v, v, v, v);
}

// Comparison results are full masks: 0xFFFFFFFF for true, 0 for false. That lets the program
// combine them with AND and OR or use them as a MOVC condition.
uint32_t BoolToMask(TARGI2SPIRVState *st, uint32_t cond)
{
   return Bits(st, T2S_Select(st, I4, cond, I4c(st, -1), I4c(st, 0)));
}

// The input with its exponent bits zero replaced by its sign (denormals
// flushed) when the device asks for it.
uint32_t FlushDenorm(TARGI2SPIRVState *st, uint32_t v)
{
   if (!st->options->flushDenormBeforeRound) {
      return v;
   }
   uint32_t u = AsUint(st, v);
   // An exponent field of zero means a zero or a denormal. 0x80000001 becomes 0x80000000, which is
   // -0.0, while 0x3F800000 (1.0) passes unchanged. Without this, the ceiling of the smallest
   // positive denormal would be 1.0 where a flushed input gives 0.
   uint32_t exp = T2S_Binary(st, spv::OpBitwiseAnd, U4, u, U4c(st, 0x7F800000u));
   uint32_t zero = T2S_Binary(st, spv::OpIEqual, B4, exp, U4c(st, 0));
   uint32_t sign = T2S_Binary(st, spv::OpBitwiseAnd, U4, u, U4c(st, 0x80000000u));
   return Bits(st, T2S_Select(st, U4, zero, sign, u));
}

uint32_t Dot(TARGI2SPIRVState *st, uint32_t n, uint32_t a, uint32_t b)
{
   // Relies on the float classes for one to four components having consecutive numbers: n = 3
   // gives SPIRV_CLASS_FLOAT + 2, the float3 class.
   uint32_t cls = SPIRV_CLASS_FLOAT + n - 1;
   // Components beyond n must not enter the sum, so both operands are cut to n components first.
   if (n < 4) {
      a = T2S_Shuffle(st, cls, a, a, 0, 1, 2, 3);
      b = T2S_Shuffle(st, cls, b, b, 0, 1, 2, 3);
   }
   uint32_t d = T2S_Binary(st, spv::OpDot, SPIRV_CLASS_FLOAT, a, b);
   // The scalar is copied to all four components, so whichever ones the destination mask selects
   // hold the dot product.
   return T2S_Splat4(st, F4, d);
}

// {member 0, member 1} of an extended operation returning a pair.
void Pair(TARGI2SPIRVState *st, uint32_t op, bool isSigned, uint32_t a, uint32_t b, uint32_t *lo,
          uint32_t *hi)
{
   // The struct type must match the operands' signedness. Member 0 is the low half, sum or
   // difference, member 1 the high half, carry or borrow.
   uint32_t cls = isSigned ? I4 : U4;
   uint32_t id = SPIRVEmit_NewId(&st->emit);
   SPIRVEmit_Op4(&st->emit, SPIRV_SECTION_CODE, op, isSigned ? st->int4PairType : st->uint4PairType,
                 id, a, b);
   *lo = T2S_Extract(st, cls, id, 0);
   *hi = T2S_Extract(st, cls, id, 1);
}

// SPIR-V leaves shifts by 32 or more undefined, so only the low five bits count: 33 shifts by 1,
// and 32 by 0.
uint32_t ShiftCount(TARGI2SPIRVState *st, uint32_t v)
{
   return T2S_Binary(st, spv::OpBitwiseAnd, U4, AsUint(st, v), U4c(st, 31));
}

void Compare(TARGI2SPIRVState *st, const TARGIToken *t, uint32_t op, uint32_t cls)
{
   uint32_t a = Src(st, t, 0), b = Src(st, t, 1);
   // Float operands are compared as loaded; the integer forms reinterpret the bits first. The
   // result is a mask, so the saturate flag is not applied.
   if (cls != F4) {
      a = T2S_Bitcast(st, cls, a);
      b = T2S_Bitcast(st, cls, b);
   }
   Store(st, t, 0, BoolToMask(st, T2S_Binary(st, op, B4, a, b)), false);
}

// Divides with a harmless divisor first and then replaces the components that needed special
// treatment. Division by zero gives all ones in the quotient and, for the unsigned form, in the
// remainder: 7 / 0 is computed as 7 / 1 and then overwritten with 0xFFFFFFFF.
void Division(TARGI2SPIRVState *st, const TARGIToken *t, bool isSigned)
{
   uint32_t cls = isSigned ? I4 : U4;
   uint32_t a = T2S_Bitcast(st, cls, Src(st, t, 0));
   uint32_t d = T2S_Bitcast(st, cls, Src(st, t, 1));
   uint32_t zero = T2S_Binary(st, spv::OpIEqual, B4, d, T2S_Bitcast(st, cls, U4c(st, 0)));
   uint32_t ones = T2S_Bitcast(st, cls, U4c(st, 0xFFFFFFFFu));
   uint32_t one = T2S_Bitcast(st, cls, U4c(st, 1));
   uint32_t special = zero;
   uint32_t negOne = 0;
   if (isSigned) {
      // -2^31 / -1 traps on CPUs: a divisor of -1 negates (wrapping) instead.
      negOne = T2S_Binary(st, spv::OpIEqual, B4, d, I4c(st, -1));
      special = T2S_Binary(st, spv::OpLogicalOr, B4, zero, negOne);
   }
   uint32_t q = T2S_Select(st, cls, special, one, d);
   if (TARGIToken_NumDst(*t) > 0 && !DstIsNull(t, 0)) {
      uint32_t quot = T2S_Binary(st, isSigned ? spv::OpSDiv : spv::OpUDiv, cls, a, q);
      if (isSigned) {
         // For a divisor of -1 the quotient is 0 - a, so 5 gives -5, and the minimum integer wraps
         // to itself.
         uint32_t neg = T2S_Binary(st, spv::OpISub, I4, I4c(st, 0), a);
         quot = T2S_Select(st, I4, negOne, neg, quot);
      }
      Store(st, t, 0, Bits(st, T2S_Select(st, cls, zero, ones, quot)), false);
   }
   // Only the unsigned form has a remainder, in the second destination. Either destination may be
   // null, and no code is emitted for it then.
   if (!isSigned && TARGIToken_NumDst(*t) > 1 && !DstIsNull(t, 1)) {
      uint32_t rem = T2S_Binary(st, spv::OpUMod, U4, a, q);
      Store(st, t, 1, Bits(st, T2S_Select(st, U4, zero, ones, rem)), false);
   }
}

// UBFE and IBFE with the guest's rules: width 0 gives 0; offset + width at
// or beyond 32 takes bits offset..31.
void BitExtract(TARGI2SPIRVState *st, const TARGIToken *t, bool isSigned)
{
   // Shifts the field up against bit 31 and back down to bit 0. For width 8, offset 4 and x =
   // 0xABCD the sum is 12, `up` is 20 and `down` is 24: 0xBCD00000 shifted right by 24 gives 0xBC.
   // The signed form shifts arithmetically and gives 0xFFFFFFBC.
   uint32_t w = ShiftCount(st, Src(st, t, 0));
   uint32_t o = ShiftCount(st, Src(st, t, 1));
   uint32_t x = AsUint(st, Src(st, t, 2));
   uint32_t sum = T2S_Binary(st, spv::OpIAdd, U4, w, o);
   uint32_t fits = T2S_Binary(st, spv::OpULessThan, B4, sum, U4c(st, 32));
   // Masked because 32 - sum is 32 when both are 0 and wraps when the sum passes 32. The shift
   // then stays defined even in components whose result is dropped below.
   uint32_t up = T2S_Binary(st, spv::OpBitwiseAnd, U4,
                            T2S_Binary(st, spv::OpISub, U4, U4c(st, 32), sum), U4c(st, 31));
   uint32_t down = T2S_Binary(st, spv::OpBitwiseAnd, U4,
                              T2S_Binary(st, spv::OpISub, U4, U4c(st, 32), w), U4c(st, 31));
   uint32_t shifted = T2S_Binary(st, spv::OpShiftLeftLogical, U4, x, up);
   uint32_t inside, tail;
   if (isSigned) {
      uint32_t si = T2S_Bitcast(st, I4, shifted);
      inside = T2S_Bitcast(st, U4, T2S_Binary(st, spv::OpShiftRightArithmetic, I4, si, down));
      tail = T2S_Bitcast(st, U4, T2S_Binary(st, spv::OpShiftRightArithmetic, I4,
                                            T2S_Bitcast(st, I4, x), o));
   } else {
      inside = T2S_Binary(st, spv::OpShiftRightLogical, U4, shifted, down);
      tail = T2S_Binary(st, spv::OpShiftRightLogical, U4, x, o);
   }
   // A field that reaches or passes bit 31 needs just the right shift: offset 28 with width 8
   // takes the top four bits, x >> 28.
   uint32_t r = T2S_Select(st, U4, fits, inside, tail);
   // For width 0 the masked `down` is 0 and not 32, so the shifts alone would give a wrong value;
   // it is replaced by 0 here.
   uint32_t none = T2S_Binary(st, spv::OpIEqual, B4, w, U4c(st, 0));
   r = T2S_Select(st, U4, none, U4c(st, 0), r);
   Store(st, t, 0, Bits(st, r), false);
}

// BFI: the bits of `insert` from bit 0 go to bits offset.. of `base`, as many
// as the width, never past bit 31.
void BitInsert(TARGI2SPIRVState *st, const TARGIToken *t)
{
   uint32_t w = ShiftCount(st, Src(st, t, 0));
   uint32_t o = ShiftCount(st, Src(st, t, 1));
   uint32_t insert = AsUint(st, Src(st, t, 2));
   uint32_t base = AsUint(st, Src(st, t, 3));
   // Builds `width` ones from bit 0. Width 8 gives 0xFF, and with offset 4 the mask is 0xFF0.
   // Inserting 0x12 into 0xFFFFFFFF then gives 0x120 or'ed with 0xFFFFF00F, which is 0xFFFFF12F.
   // At offset 28 the ones that pass bit 31 drop out of the mask, and with them the surplus bits.
   uint32_t low = T2S_Binary(st, spv::OpShiftRightLogical, U4, U4c(st, 0xFFFFFFFFu),
                             T2S_Binary(st, spv::OpBitwiseAnd, U4,
                                        T2S_Binary(st, spv::OpISub, U4, U4c(st, 32), w),
                                        U4c(st, 31)));
   // Width 0 would shift by 32 & 31 = 0 and leave all ones, replacing the base from the offset up;
   // an empty mask keeps the base whole.
   uint32_t none = T2S_Binary(st, spv::OpIEqual, B4, w, U4c(st, 0));
   low = T2S_Select(st, U4, none, U4c(st, 0), low);
   uint32_t mask = T2S_Binary(st, spv::OpShiftLeftLogical, U4, low, o);
   uint32_t moved = T2S_Binary(st, spv::OpBitwiseAnd, U4,
                               T2S_Binary(st, spv::OpShiftLeftLogical, U4, insert, o), mask);
   uint32_t kept = T2S_Binary(st, spv::OpBitwiseAnd, U4, base, T2S_Unary(st, spv::OpNot, U4, mask));
   Store(st, t, 0, Bits(st, T2S_Binary(st, spv::OpBitwiseOr, U4, moved, kept)), false);
}

// GLSL counts the found bit from bit 0, the guest from bit 31, hence 31 - m: an input of 1 gives
// 31 and, unsigned, 0x80000000 gives 0. The signed form looks for the highest bit that differs
// from the sign, so 0 and -1 both find nothing.
void FirstBitHigh(TARGI2SPIRVState *st, const TARGIToken *t, bool isSigned)
{
   uint32_t x = AsInt(st, Src(st, t, 0));
   uint32_t m = T2S_Unary(st, kGlsl + (isSigned ? GLSLstd450FindSMsb : GLSLstd450FindUMsb), I4, x);
   // "Not found" is -1 on both sides and must stay so; the subtraction would turn it into 32.
   uint32_t none = T2S_Binary(st, spv::OpIEqual, B4, m, I4c(st, -1));
   uint32_t pos = T2S_Binary(st, spv::OpISub, I4, I4c(st, 31), m);
   Store(st, t, 0, Bits(st, T2S_Select(st, I4, none, I4c(st, -1), pos)), false);
}

void FloatToInt(TARGI2SPIRVState *st, const TARGIToken *t, bool isSigned)
{
   uint32_t v = Src(st, t, 0);
   uint32_t r;
   // The plain conversion is undefined in SPIR-V for values that do not fit the integer type. The
   // branches below build saturating results for devices that need it.
   if (!st->options->clampFloatToInt) {
      r = T2S_Unary(st, isSigned ? spv::OpConvertFToS : spv::OpConvertFToU, isSigned ? I4 : U4, v);
   } else if (isSigned) {
      // NaN goes first, because FMax does not define which operand it returns for a NaN. NaN
      // becomes 0, and anything below -2^31 becomes -2^31.
      uint32_t nan = T2S_Unary(st, spv::OpIsNan, B4, v);
      v = T2S_Select(st, F4, nan, F4c(st, 0.0f), v);
      v = T2S_Binary(st, kGlsl + GLSLstd450FMax, F4, v, F4c(st, -2147483648.0f));
      // 2147483647 has no exact float, so the upper bound is tested against 2^31 and its result
      // chosen as an integer: 3e9 gives 0x7FFFFFFF. `safe` keeps the conversion itself in range
      // even where its result is thrown away.
      uint32_t big = T2S_Binary(st, spv::OpFOrdGreaterThanEqual, B4, v, F4c(st, 2147483648.0f));
      uint32_t safe = T2S_Select(st, F4, big, F4c(st, 0.0f), v);
      r = T2S_Select(st, I4, big, I4c(st, 0x7FFFFFFF), T2S_Unary(st, spv::OpConvertFToS, I4, safe));
   } else {
      // An ordered comparison is false for NaN, so this one test sends both negative values and
      // NaN to 0.
      uint32_t pos = T2S_Binary(st, spv::OpFOrdGreaterThanEqual, B4, v, F4c(st, 0.0f));
      v = T2S_Select(st, F4, pos, v, F4c(st, 0.0f));
      // Same scheme as the signed branch with 2^32 as the bound: 5e9 gives 0xFFFFFFFF.
      uint32_t big = T2S_Binary(st, spv::OpFOrdGreaterThanEqual, B4, v, F4c(st, 4294967296.0f));
      uint32_t safe = T2S_Select(st, F4, big, F4c(st, 0.0f), v);
      r = T2S_Select(st, U4, big, U4c(st, 0xFFFFFFFFu), T2S_Unary(st, spv::OpConvertFToU, U4, safe));
   }
   Store(st, t, 0, Bits(st, r), false);
}

void F32ToF16(TARGI2SPIRVState *st, const TARGIToken *t)
{
   uint32_t v = Src(st, t, 0);
   uint32_t bad = T2S_Binary(st, spv::OpLogicalOr, B4, T2S_Unary(st, spv::OpIsNan, B4, v),
                             T2S_Unary(st, spv::OpIsInf, B4, v));
   // 65504 is the largest finite half, so 70000 becomes 65504 (0x7BFF) and not infinity. Real
   // infinities and NaNs are put back by the select below.
   uint32_t c = T2S_Ternary(st, kGlsl + GLSLstd450FClamp, F4, v, F4c(st, -65504.0f), F4c(st, 65504.0f));
   // Clears the 13 mantissa bits that a half has no room for, which makes the packing cut off
   // instead of rounding up: 0x3F801FFF becomes 0x3F800000 and packs to 0x3C00.
   c = Bits(st, T2S_Binary(st, spv::OpBitwiseAnd, U4, AsUint(st, c), U4c(st, 0xFFFFE000u)));
   c = T2S_Select(st, F4, bad, v, c);
   uint32_t zero = SPIRVEmit_ConstantFloat(&st->emit, 0.0f);
   uint32_t parts[4];
   // PackHalf2x16 packs two floats into one uint. The second is zero, so each component ends up
   // with its half in the low 16 bits and zeros above.
   for (uint32_t i = 0; i < 4; i++) {
      uint32_t x = T2S_Extract(st, SPIRV_CLASS_FLOAT, c, i);
      uint32_t id = SPIRVEmit_NewId(&st->emit);
      uint32_t *w = SPIRVEmit_AppendInstruction(&st->emit, SPIRV_SECTION_CODE, spv::OpCompositeConstruct, 4);
      w[0] = st->emit.typeIds[SPIRV_CLASS_FLOAT2];
      w[1] = id;
      w[2] = x;
      w[3] = zero;
      parts[i] = T2S_Unary(st, kGlsl + GLSLstd450PackHalf2x16, SPIRV_CLASS_UINT, id);
   }
   Store(st, t, 0, Bits(st, T2S_Construct4(st, U4, parts[0], parts[1], parts[2], parts[3])), false);
}

void F16ToF32(TARGI2SPIRVState *st, const TARGIToken *t, bool sat)
{
   uint32_t u = AsUint(st, Src(st, t, 0));
   uint32_t parts[4];
   // Only the low 16 bits of each component are used: 0x3C00 gives 1.0, and what stands in the
   // upper half is unpacked but not read.
   for (uint32_t i = 0; i < 4; i++) {
      uint32_t x = T2S_Extract(st, SPIRV_CLASS_UINT, u, i);
      uint32_t f2 = T2S_Unary(st, kGlsl + GLSLstd450UnpackHalf2x16, SPIRV_CLASS_FLOAT2, x);
      parts[i] = T2S_Extract(st, SPIRV_CLASS_FLOAT, f2, 0);
   }
   Store(st, t, 0, T2S_Construct4(st, F4, parts[0], parts[1], parts[2], parts[3]), sat);
}

// Adds the absolute differences of the four byte pairs to the third source, separately in each
// component. For sources 0x0510 and 0x0720 and a sum of 1, the bytes give |0x10 - 0x20| = 16 and
// |5 - 7| = 2, and the two upper bytes are skipped, so the result is 19.
void Msad(TARGI2SPIRVState *st, const TARGIToken *t)
{
   uint32_t r = AsUint(st, Src(st, t, 0));
   uint32_t ref = AsUint(st, Src(st, t, 1));
   uint32_t acc = AsUint(st, Src(st, t, 2));
   for (uint32_t k = 0; k < 4; k++) {
      uint32_t sh = U4c(st, 8 * k);
      uint32_t rk = T2S_Binary(st, spv::OpBitwiseAnd, U4, T2S_Binary(st, spv::OpShiftRightLogical, U4, r, sh),
                               U4c(st, 255));
      uint32_t tk = T2S_Binary(st, spv::OpBitwiseAnd, U4,
                               T2S_Binary(st, spv::OpShiftRightLogical, U4, ref, sh), U4c(st, 255));
      // The unsigned difference wraps for a negative result; read as signed it is the true
      // difference, since both bytes are at most 255.
      uint32_t diff = T2S_Unary(st, kGlsl + GLSLstd450SAbs, I4,
                                T2S_Bitcast(st, I4, T2S_Binary(st, spv::OpISub, U4, rk, tk)));
      // A zero byte in the first source masks its pair out. The test is on that source and not on
      // the one called `ref`.
      uint32_t skip = T2S_Binary(st, spv::OpIEqual, B4, rk, U4c(st, 0));
      uint32_t add = T2S_Select(st, U4, skip, U4c(st, 0), T2S_Bitcast(st, U4, diff));
      acc = T2S_Binary(st, spv::OpIAdd, U4, acc, add);
   }
   Store(st, t, 0, Bits(st, acc), false);
}

}  // namespace

// Emits one instruction and returns true if the opcode is handled here. True does not mean
// success: a malformed instruction also returns true, with st->failed set, so the caller must look
// at both.
bool T2S_TranslateArithmetic(TARGI2SPIRVState *st, const TARGIToken *t)
{
   uint32_t op = TARGIFormat_InstrOpcode(t->first);
   bool sat = Sat(t);
   auto un = [&](uint32_t code) { Store(st, t, 0, T2S_Unary(st, code, F4, Src(st, t, 0)), sat); };
   auto bin = [&](uint32_t code) {
      uint32_t a = Src(st, t, 0), b = Src(st, t, 1);
      Store(st, t, 0, T2S_Binary(st, code, F4, a, b), sat);
   };
   // Integer results ignore the saturate flag, since clamping the bits as floats would destroy
   // them.
   auto ibin = [&](uint32_t code, uint32_t cls) {
      uint32_t a = T2S_Bitcast(st, cls, Src(st, t, 0)), b = T2S_Bitcast(st, cls, Src(st, t, 1));
      Store(st, t, 0, Bits(st, T2S_Binary(st, code, cls, a, b)), false);
   };
   auto shift = [&](uint32_t code, uint32_t cls) {
      uint32_t a = T2S_Bitcast(st, cls, Src(st, t, 0));
      // The count is masked as unsigned and then cast to the class of the value.
      uint32_t n = T2S_Bitcast(st, cls, ShiftCount(st, Src(st, t, 1)));
      Store(st, t, 0, Bits(st, T2S_Binary(st, code, cls, a, n)), false);
   };
   auto derivative = [&](uint32_t code) {
      // SPIR-V allows these derivative instructions only in fragment shaders, so other stages are
      // refused.
      if (st->stage != T2S_FRAG) {
         T2S_Fail(st);
         return;
      }
      un(code);
   };
   switch (op) {
   case TARGI_OP_RCP: {
      uint32_t a = Src(st, t, 0);
      Store(st, t, 0, T2S_Binary(st, spv::OpFDiv, F4, F4c(st, 1.0f), a), sat);
      return true;
   }
   case TARGI_OP_RSQ: un(kGlsl + GLSLstd450InverseSqrt); return true;
   case TARGI_OP_MUL: bin(spv::OpFMul); return true;
   case TARGI_OP_ADD: bin(spv::OpFAdd); return true;
   case TARGI_OP_DIV: bin(spv::OpFDiv); return true;
   case TARGI_OP_DP2:
   case TARGI_OP_DP3:
   case TARGI_OP_DP4: {
      uint32_t n = op == TARGI_OP_DP2 ? 2 : op == TARGI_OP_DP3 ? 3 : 4;
      uint32_t a = Src(st, t, 0), b = Src(st, t, 1);
      Store(st, t, 0, Dot(st, n, a, b), sat);
      return true;
   }
   case TARGI_OP_MIN:
   case TARGI_OP_MAX: {
      uint32_t a = Src(st, t, 0), b = Src(st, t, 1);
      // FMin and FMax do not define the result when an operand is NaN. With a negate or absolute
      // modifier the choice is spelled out instead: a NaN in b picks a, and a NaN in a makes the
      // ordered test false and picks b, so the number wins over the NaN.
      if (!HasModifier(t, 0) && !HasModifier(t, 1)) {
         Store(st, t, 0, T2S_Binary(st, kGlsl + (op == TARGI_OP_MIN ? GLSLstd450FMin : GLSLstd450FMax), F4, a, b),
               sat);
      } else {
         uint32_t test = T2S_Binary(st, op == TARGI_OP_MIN ? spv::OpFOrdLessThan : spv::OpFOrdGreaterThanEqual,
                                    B4, a, b);
         uint32_t pick = T2S_Binary(st, spv::OpLogicalOr, B4, T2S_Unary(st, spv::OpIsNan, B4, b), test);
         Store(st, t, 0, T2S_Select(st, F4, pick, a, b), sat);
      }
      return true;
   }
   case TARGI_OP_MAD: {
      uint32_t a = Src(st, t, 0), b = Src(st, t, 1), c = Src(st, t, 2);
      Store(st, t, 0, T2S_Ternary(st, kGlsl + GLSLstd450Fma, F4, a, b, c), sat);
      return true;
   }
   case TARGI_OP_LRP: {
      uint32_t a = Src(st, t, 0), b = Src(st, t, 1), c = Src(st, t, 2);
      // The first source is the weight, while FMix takes it last and blends from its first operand
      // to its second. Hence the reversed order: a = 0.25, b = 8, c = 4 gives 4 * 0.75 + 8 * 0.25
      // = 5.
      Store(st, t, 0, T2S_Ternary(st, kGlsl + GLSLstd450FMix, F4, c, b, a), sat);
      return true;
   }
   case TARGI_OP_FRC:
   case TARGI_OP_FLR:
   case TARGI_OP_CEIL: {
      // These three change visibly on a denormal input, so it is flushed first where the device
      // options ask for it.
      uint32_t v = FlushDenorm(st, Src(st, t, 0));
      uint32_t code = op == TARGI_OP_FRC ? GLSLstd450Fract : op == TARGI_OP_FLR ? GLSLstd450Floor : GLSLstd450Ceil;
      Store(st, t, 0, T2S_Unary(st, kGlsl + code, F4, v), sat);
      return true;
   }
   case TARGI_OP_ROUND: un(kGlsl + GLSLstd450RoundEven); return true;
   case TARGI_OP_TRUNC: un(kGlsl + GLSLstd450Trunc); return true;
   case TARGI_OP_EX2: un(kGlsl + GLSLstd450Exp2); return true;
   case TARGI_OP_LG2: un(kGlsl + GLSLstd450Log2); return true;
   case TARGI_OP_SQRT: un(kGlsl + GLSLstd450Sqrt); return true;
   case TARGI_OP_POW: {
      uint32_t a = Src(st, t, 0), b = Src(st, t, 1);
      // Pow is undefined for a negative base, and for a zero base unless the exponent is positive.
      // The absolute value and a floor at the smallest normal float avoid both: a base of -2 with
      // exponent 3 gives 8, and a base of 0 with exponent 0 gives 1.
      uint32_t base = T2S_Binary(st, kGlsl + GLSLstd450FMax, F4, T2S_Unary(st, kGlsl + GLSLstd450FAbs, F4, a),
                                 F4c(st, 1.17549435e-38f));
      Store(st, t, 0, T2S_Binary(st, kGlsl + GLSLstd450Pow, F4, base, b), sat);
      return true;
   }
   case TARGI_OP_SSG: un(kGlsl + GLSLstd450FSign); return true;
   case TARGI_OP_SINCOS: {
      uint32_t a = Src(st, t, 0);
      // Each destination may be null, and the unused function is then not emitted.
      if (TARGIToken_NumDst(*t) > 0 && !DstIsNull(t, 0)) {
         Store(st, t, 0, T2S_Unary(st, kGlsl + GLSLstd450Sin, F4, a), sat);
      }
      if (TARGIToken_NumDst(*t) > 1 && !DstIsNull(t, 1)) {
         Store(st, t, 1, T2S_Unary(st, kGlsl + GLSLstd450Cos, F4, a), sat);
      }
      return true;
   }
   case TARGI_OP_MOVC: {
      uint32_t c = Src(st, t, 0), a = Src(st, t, 1), b = Src(st, t, 2);
      // The condition is tested as an integer, so any set bit counts as true, even the pattern of
      // -0.0 (0x80000000), which a float comparison would call zero.
      uint32_t k = T2S_Binary(st, spv::OpINotEqual, B4, AsInt(st, c), I4c(st, 0));
      // The bitwise form computes (a and m) or (b and not m) with m all ones or zero per
      // component; the exclusive-or with -1 is the "not". The chosen bits thus pass through
      // integer operations only.
      if (st->options->movcBitwise) {
         uint32_t m = T2S_Select(st, I4, k, I4c(st, -1), I4c(st, 0));
         uint32_t r = T2S_Binary(st, spv::OpBitwiseOr, I4, T2S_Binary(st, spv::OpBitwiseAnd, I4, AsInt(st, a), m),
                                 T2S_Binary(st, spv::OpBitwiseAnd, I4, AsInt(st, b),
                                            T2S_Binary(st, spv::OpBitwiseXor, I4, m, I4c(st, -1))));
         Store(st, t, 0, Bits(st, r), sat);
      } else {
         Store(st, t, 0, T2S_Select(st, F4, k, a, b), sat);
      }
      return true;
   }
   case TARGI_OP_SWAPC: {
      // All sources are loaded before the first store, so a destination that is also a source
      // still swaps correctly.
      uint32_t c = Src(st, t, 0), a = Src(st, t, 1), b = Src(st, t, 2);
      uint32_t k = T2S_Binary(st, spv::OpINotEqual, B4, AsInt(st, c), I4c(st, 0));
      if (!DstIsNull(t, 0)) {
         Store(st, t, 0, T2S_Select(st, F4, k, b, a), false);
      }
      if (TARGIToken_NumDst(*t) > 1 && !DstIsNull(t, 1)) {
         Store(st, t, 1, T2S_Select(st, F4, k, a, b), false);
      }
      return true;
   }
   case TARGI_OP_DDX: derivative(spv::OpDPdx); return true;
   case TARGI_OP_DDY: derivative(spv::OpDPdy); return true;
   case TARGI_OP_DERIV_RTX_COARSE: derivative(spv::OpDPdxCoarse); return true;
   case TARGI_OP_DERIV_RTX_FINE: derivative(spv::OpDPdxFine); return true;
   case TARGI_OP_DERIV_RTY_COARSE: derivative(spv::OpDPdyCoarse); return true;
   case TARGI_OP_DERIV_RTY_FINE: derivative(spv::OpDPdyFine); return true;
   case TARGI_OP_ISGE: Compare(st, t, spv::OpSGreaterThanEqual, I4); return true;
   case TARGI_OP_ISLT: Compare(st, t, spv::OpSLessThan, I4); return true;
   // Equality depends on the bits alone, so this and USNE can use the signed class.
   case TARGI_OP_USEQ: Compare(st, t, spv::OpIEqual, I4); return true;
   case TARGI_OP_USGE: Compare(st, t, spv::OpUGreaterThanEqual, U4); return true;
   case TARGI_OP_USLT: Compare(st, t, spv::OpULessThan, U4); return true;
   case TARGI_OP_USNE: Compare(st, t, spv::OpINotEqual, I4); return true;
   case TARGI_OP_EQ: Compare(st, t, spv::OpFOrdEqual, F4); return true;
   case TARGI_OP_GE: Compare(st, t, spv::OpFOrdGreaterThanEqual, F4); return true;
   case TARGI_OP_LT: Compare(st, t, spv::OpFOrdLessThan, F4); return true;
   // The one unordered float comparison: with a NaN operand NE is true, while EQ, GE and LT are
   // false.
   case TARGI_OP_NE: Compare(st, t, spv::OpFUnordNotEqual, F4); return true;
   case TARGI_OP_I2F:
      Store(st, t, 0, T2S_Unary(st, spv::OpConvertSToF, F4, AsInt(st, Src(st, t, 0))), sat);
      return true;
   case TARGI_OP_U2F:
      Store(st, t, 0, T2S_Unary(st, spv::OpConvertUToF, F4, AsUint(st, Src(st, t, 0))), false);
      return true;
   case TARGI_OP_F2I: FloatToInt(st, t, true); return true;
   case TARGI_OP_F2U: FloatToInt(st, t, false); return true;
   case TARGI_OP_INEG:
      Store(st, t, 0, Bits(st, T2S_Unary(st, spv::OpSNegate, I4, AsInt(st, Src(st, t, 0)))), false);
      return true;
   case TARGI_OP_UADD: ibin(spv::OpIAdd, U4); return true;
   case TARGI_OP_UMAD: {
      uint32_t a = AsUint(st, Src(st, t, 0)), b = AsUint(st, Src(st, t, 1)), c = AsUint(st, Src(st, t, 2));
      uint32_t lo, hi;
      Pair(st, spv::OpUMulExtended, false, a, b, &lo, &hi);
      // Only the low half of the product is used and the sum wraps: 0x10000 * 0x10000 + 5 gives 5.
      Store(st, t, 0, Bits(st, T2S_Binary(st, spv::OpIAdd, U4, lo, c)), false);
      return true;
   }
   case TARGI_OP_IMAX: ibin(kGlsl + GLSLstd450SMax, I4); return true;
   case TARGI_OP_IMIN: ibin(kGlsl + GLSLstd450SMin, I4); return true;
   case TARGI_OP_UMAX: ibin(kGlsl + GLSLstd450UMax, U4); return true;
   case TARGI_OP_UMIN: ibin(kGlsl + GLSLstd450UMin, U4); return true;
   case TARGI_OP_NOT:
      Store(st, t, 0, Bits(st, T2S_Unary(st, spv::OpNot, U4, AsUint(st, Src(st, t, 0)))), false);
      return true;
   case TARGI_OP_AND: ibin(spv::OpBitwiseAnd, U4); return true;
   case TARGI_OP_OR: ibin(spv::OpBitwiseOr, U4); return true;
   case TARGI_OP_XOR: ibin(spv::OpBitwiseXor, U4); return true;
   case TARGI_OP_SHL: shift(spv::OpShiftLeftLogical, U4); return true;
   case TARGI_OP_USHR: shift(spv::OpShiftRightLogical, U4); return true;
   case TARGI_OP_ISHR: shift(spv::OpShiftRightArithmetic, I4); return true;
   case TARGI_OP_IDIV: Division(st, t, true); return true;
   case TARGI_OP_UDIV: Division(st, t, false); return true;
   case TARGI_OP_IMUL:
   case TARGI_OP_UMUL: {
      bool s = op == TARGI_OP_IMUL;
      uint32_t cls = s ? I4 : U4;
      uint32_t a = T2S_Bitcast(st, cls, Src(st, t, 0)), b = T2S_Bitcast(st, cls, Src(st, t, 1));
      uint32_t lo, hi;
      Pair(st, s ? spv::OpSMulExtended : spv::OpUMulExtended, s, a, b, &lo, &hi);
      // The high half goes to the first destination and the low half to the second: 0x10000 *
      // 0x10000 stores 1 and 0.
      if (TARGIToken_NumDst(*t) > 0 && !DstIsNull(t, 0)) {
         Store(st, t, 0, Bits(st, hi), false);
      }
      if (TARGIToken_NumDst(*t) > 1 && !DstIsNull(t, 1)) {
         Store(st, t, 1, Bits(st, lo), false);
      }
      return true;
   }
   case TARGI_OP_UADDC:
   case TARGI_OP_USUBB: {
      uint32_t a = AsUint(st, Src(st, t, 0)), b = AsUint(st, Src(st, t, 1));
      uint32_t value, carry;
      // The second member is 1 on a carry or borrow and otherwise 0: 0xFFFFFFFF + 1 gives 0 with
      // carry 1, and 0 - 1 gives 0xFFFFFFFF with borrow 1.
      Pair(st, op == TARGI_OP_UADDC ? spv::OpIAddCarry : spv::OpISubBorrow, false, a, b, &value,
           &carry);
      if (TARGIToken_NumDst(*t) > 0 && !DstIsNull(t, 0)) {
         Store(st, t, 0, Bits(st, value), false);
      }
      if (TARGIToken_NumDst(*t) > 1 && !DstIsNull(t, 1)) {
         Store(st, t, 1, Bits(st, carry), false);
      }
      return true;
   }
   case TARGI_OP_COUNTBITS:
      Store(st, t, 0, Bits(st, T2S_Unary(st, spv::OpBitCount, U4, AsUint(st, Src(st, t, 0)))), false);
      return true;
   case TARGI_OP_BFREV:
      Store(st, t, 0, Bits(st, T2S_Unary(st, spv::OpBitReverse, U4, AsUint(st, Src(st, t, 0)))), false);
      return true;
   case TARGI_OP_FIRSTBIT_LO:
      // Counts from bit 0, as the guest does, so no correction is needed: 8 gives 3, and 0 gives
      // 0xFFFFFFFF.
      Store(st, t, 0, Bits(st, T2S_Unary(st, kGlsl + GLSLstd450FindILsb, U4, AsUint(st, Src(st, t, 0)))), false);
      return true;
   case TARGI_OP_FIRSTBIT_HI: FirstBitHigh(st, t, false); return true;
   case TARGI_OP_FIRSTBIT_SHI: FirstBitHigh(st, t, true); return true;
   case TARGI_OP_UBFE: BitExtract(st, t, false); return true;
   case TARGI_OP_IBFE: BitExtract(st, t, true); return true;
   case TARGI_OP_BFI: BitInsert(st, t); return true;
   case TARGI_OP_MSAD: Msad(st, t); return true;
   case TARGI_OP_F32TOF16: F32ToF16(st, t); return true;
   case TARGI_OP_F16TOF32: F16ToF32(st, t, sat); return true;
   case TARGI_OP_EVAL_SNAPPED:
   case TARGI_OP_EVAL_SAMPLE_INDEX:
   case TARGI_OP_EVAL_CENTROID: {
      TARGISrcWords s0 = TARGIFormat_DecodeSrc(t->src[0][TARGI_SRC_S0], t->src[0][TARGI_SRC_S1]);
      // The input is interpolated again at another position, which needs the input variable itself
      // and not a loaded value. The first source must therefore be an input register with one
      // fixed index. All but the centroid form also need a second source with the position.
      if (TARGIToken_NumSrc(*t) < 1 || s0.file != TARGI_FILE_IN || s0.relative || s0.hasIndex1 ||
          (op != TARGI_OP_EVAL_CENTROID && TARGIToken_NumSrc(*t) < 2)) {
         T2S_Fail(st);
         return true;
      }
      uint32_t operand = 0;
      if (op == TARGI_OP_EVAL_SAMPLE_INDEX) {
         // The sample number stands as raw integer bits in the x component, so it is reinterpreted
         // and not converted.
         operand = T2S_Bitcast(st, SPIRV_CLASS_INT, T2S_Extract(st, SPIRV_CLASS_FLOAT, Src(st, t, 1), 0));
      } else if (op == TARGI_OP_EVAL_SNAPPED) {
         // Signed 4-bit offsets in sixteenths of a pixel.
         uint32_t i = AsInt(st, Src(st, t, 1));
         uint32_t ext = T2S_Ternary(st, spv::OpBitFieldSExtract, I4, i, SPIRVEmit_ConstantInt(&st->emit, 0),
                                    SPIRVEmit_ConstantInt(&st->emit, 4));
         // The low four bits are read as -8 to 7 and scaled by 1/16: 0xF is -1 and gives -0.0625,
         // 7 gives 0.4375. Higher bits of the source are ignored.
         uint32_t f = T2S_Binary(st, spv::OpFMul, F4, T2S_Unary(st, spv::OpConvertSToF, F4, ext), F4c(st, 0.0625f));
         operand = T2S_Shuffle(st, SPIRV_CLASS_FLOAT2, f, f, 0, 1, 0, 0);
      }
      if (st->failed) {
         return true;
      }
      // The third argument tells the kind of position: 0 centroid, 1 sample index, 2 pixel offset.
      // For the centroid the operand stays 0, as there is nothing to pass.
      uint32_t v = T2S_EvalInput(st, s0.index,
                                 op == TARGI_OP_EVAL_CENTROID       ? 0
                                 : op == TARGI_OP_EVAL_SAMPLE_INDEX ? 1
                                                                    : 2,
                                 operand);
      if (st->failed) {
         return true;
      }
      // The source was not loaded through Src, so its swizzle has to be applied here, after the
      // interpolation.
      if (s0.swizzle != TARGI_SWIZZLE_XYZW) {
         v = T2S_SwizzleFloat4(st, v, s0.swizzle);
      }
      Store(st, t, 0, v, false);
      return true;
   }
   default:
      // Not an opcode of this part. Nothing has been emitted and st->failed is untouched, so the
      // caller is free to try elsewhere.
      return false;
   }
}
