// Private helpers of the built-in shader generators: operand modifiers and
// one-line instruction emission.
#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>

#include "lib/targi/targiOpcodes.h"
#include "lib/targi/targiShaders.h"
#include "public/targiEmit.h"

namespace targishaders {

// Opcodes the shared enumeration does not name.
enum : uint32_t { OP_USEQ = 60, OP_USLT = 63, OP_LOAD_MS = 70 };

// A new context of the shader type; a context that cannot be made stops.
TARGIEmitContext *Begin(uint32_t shaderType);

inline TARGIOperand Mask(TARGIOperand op, uint32_t mask)
{
   op.mask = mask;
   return op;
}

// Selects components through the operand's own swizzle, so that immediates
// keep pointing at the components the emitter packed their values into.
inline TARGIOperand Swz(TARGIOperand op, uint32_t x, uint32_t y, uint32_t z, uint32_t w)
{
   auto sel = [&](uint32_t c) { return (op.swizzle >> (2 * c)) & 3; };
   op.swizzle = TARGI_Swizzle(sel(x), sel(y), sel(z), sel(w));
   return op;
}

inline TARGIOperand Rep(TARGIOperand op, uint32_t c)
{
   return Swz(op, c, c, c, c);
}

inline TARGIOperand Neg(TARGIOperand op)
{
   op.negate ^= 1;
   return op;
}

inline TARGIOperand Abs(TARGIOperand op)
{
   op.absolute = 1;
   return op;
}

inline TARGIOperand CondNonZero(TARGIOperand op, bool nonZero)
{
   op.condNonZero = nonZero ? 1 : 0;
   return op;
}

inline TARGIOperand Temp(TARGIEmitContext *ctx)
{
   return TARGIEmit_Temp(TARGIEmit_AllocTemps(ctx, 1));
}

// CB[slot][element].
inline TARGIOperand CB(uint32_t slot, uint32_t element)
{
   TARGIOperand op = TARGIEmit_MakeOperand(TARGI_FILE_CB, 2, (int32_t)element);
   op.index1 = (int32_t)slot;
   return op;
}

inline TARGIOperand Stream0()
{
   return TARGIEmit_MakeOperand(TARGI_FILE_STREAM, 1, 0);
}

inline TARGIOperand FloatImm(TARGIEmitContext *ctx, std::initializer_list<float> values)
{
   return TARGIEmit_ImmFloat(ctx, values.begin(), (uint32_t)values.size());
}

inline TARGIOperand IntImm(TARGIEmitContext *ctx, std::initializer_list<int32_t> values)
{
   return TARGIEmit_ImmInt(ctx, values.begin(), (uint32_t)values.size());
}

inline TARGIOperand FloatBitsImm(TARGIEmitContext *ctx, uint32_t bits)
{
   float f = std::bit_cast<float>(bits);
   return TARGIEmit_ImmFloat(ctx, &f, 1);
}

// One instruction with a destination.
inline void Op(TARGIEmitContext *ctx, uint32_t opcode, const TARGIOperand &dst, std::initializer_list<TARGIOperand> src)
{
   TARGIEmit_Instruction(ctx, opcode, 1, &dst, (uint32_t)src.size(), src.begin(), TARGIInstrExtras{});
}

// One instruction without a destination.
inline void Op0(TARGIEmitContext *ctx, uint32_t opcode, std::initializer_list<TARGIOperand> src = {})
{
   TARGIEmit_Instruction(ctx, opcode, 0, nullptr, (uint32_t)src.size(), src.size() ? src.begin() : nullptr,
                         TARGIInstrExtras{});
}

inline TARGIProgram *End(TARGIEmitContext *ctx)
{
   Op0(ctx, TARGI_OP_END);
   return TARGIShaders_Finish(ctx);
}

}  // namespace targishaders
