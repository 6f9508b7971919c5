// Wide-line geometry shaders (every line, or every edge of a triangle drawn
// as lines, becomes a strip of four vertices covering a screen-space quad)
// and the pass-through geometry shader.
#include "lib/targi/targiParse.h"
#include "lib/targi/targiShaders.h"
#include "lib/targi/targiShadersInt.h"
#include "platform/qelbase/panic.h"

using namespace targishaders;

namespace {

// Works on a copy of the declared input array operand, so the stored entry stays as it was. The
// register number remains the inner index and the vertex becomes the outer one, which lets one
// declaration serve every vertex of the primitive.
TARGIOperand Vertex(TARGIOperand in, uint32_t v)
{
   in.indexCount = 2;
   in.index1 = (int32_t)v;
   return in;
}

TARGIOperand PositionIn(const TARGIShadersWideLineState *s, uint32_t v)
{
   return Vertex(s->entries[s->position].in, v);
}

}  // namespace

TARGIEmitContext *TARGIShaders_BeginWideLineGS(uint32_t inputPrimitive, uint32_t maxOutputVertices,
                                               const TARGIShadersOutputEntry *list, uint32_t count,
                                               TARGIShadersWideLineState *state)
{
   // The list is a guest vertex shader's whole output list, one entry per
   // declared register or component, POSITION last.
   VERIFY(count >= 1 && count <= TARGI_MAX_OUTPUTS);
   // PositionIn and the vertex-pair emitter find the position through state->position, which is
   // set to count - 1 below. With another order the wrong output would be widened.
   VERIFY(list[count - 1].semantic == TARGI_SEM_POSITION);
   TARGIEmitContext *ctx = Begin(TARGI_SHADER_GEOM);
   TARGIEmit_SetGSInputPrimitive(ctx, inputPrimitive);
   TARGIEmit_SetGSOutputPrimitive(ctx, TARGI_TOPO_TRIANGLE_STRIP, 0);
   TARGIEmit_SetGSMaxOutputVertices(ctx, maxOutputVertices);
   *state = TARGIShadersWideLineState{};
   state->count = count;
   state->position = count - 1;
   for (uint32_t i = 0; i < count; i++) {
      const TARGIShadersOutputEntry &e = list[i];
      // Outputs of different semantics may share a register (one per
      // component); the input array of that register is declared once, under
      // the first entry's semantic, with the masks of all of them.
      const TARGIShadersOutputEntry *first = &e;
      for (uint32_t k = 0; k < i; k++) {
         if (list[k].reg == e.reg) {
            first = &list[k];
            break;
         }
      }
      // The array length is the vertex count, primitive code plus one: 2 for a line, 3 for a
      // triangle. Only the input borrows the first entry's semantic; the output declared next
      // keeps its own.
      state->entries[i].in = TARGIEmit_InputRegisterArray(ctx, e.reg, first->semantic, first->semanticIndex, e.mask,
                                                          inputPrimitive + 1);
      state->entries[i].out = TARGIEmit_OutputAtRegister(ctx, e.semantic, e.semanticIndex, e.reg, e.mask);
   }
   // A single vector at slot 0 carries the sizes. Its .xy scales the sideways offset, and in the
   // rectangle form its .zw scales the push along the segment.
   TARGIEmit_DeclareConstantBuffer(ctx, 0, 1);
   state->cb = CB(0, 0);
   return ctx;
}

// Both temps come from one allocation, so the second is the first register plus one. Callers free
// them one by one before End.
void TARGIShaders_AllocTempPair(TARGIEmitContext *ctx, TARGIOperand pair[2])
{
   int32_t first = TARGIEmit_AllocTemps(ctx, 2);
   pair[0] = TARGIEmit_Temp(first);
   pair[1] = TARGIEmit_Temp(first + 1);
}

// Computes (x/w, y/w, x/w, y/w) and leaves the choice of components to the mask on dst. A position
// of (2, 4, 1, 2) gives (1, 2) in xy.
void TARGIShaders_EmitPerspectiveDivide(TARGIEmitContext *ctx, const TARGIOperand &dst, const TARGIOperand &src)
{
   Op(ctx, TARGI_OP_DIV, dst, {Swz(src, 0, 1, 0, 1), Rep(src, 3)});
}

// Emits the two strip vertices of one segment end, at base - offset and then base + offset.
// Calling it for each end in turn gives the zigzag order that a triangle strip needs to cover the
// quad. Both operands are in clip space, so the offset must already be multiplied by this vertex's
// w.
void TARGIShaders_EmitWideLineVertexPair(TARGIEmitContext *ctx, TARGIShadersWideLineState *state, uint32_t vertex,
                                         const TARGIOperand &base, const TARGIOperand &offset)
{
   TARGIOperand posOut = state->entries[state->position].out;
   TARGIOperand posIn = PositionIn(state, vertex);
   for (int side = 0; side < 2; side++) {
      // The other outputs are moved again for the second side, so neither vertex depends on output
      // registers keeping their values across EMIT_STREAM.
      for (uint32_t i = 0; i < state->count; i++) {
         if (i != state->position) {
            Op(ctx, TARGI_OP_MOV, Mask(state->entries[i].out, TARGI_MASK_XYZW), {Vertex(state->entries[i].in, vertex)});
         }
      }
      // Only x and y move; z and w stay the endpoint's own.
      Op(ctx, TARGI_OP_ADD, Mask(posOut, TARGI_MASK_XY), {base, side == 0 ? Neg(offset) : offset});
      Op(ctx, TARGI_OP_MOV, Mask(posOut, TARGI_MASK_Z | TARGI_MASK_W), {posIn});
      Op0(ctx, TARGI_OP_EMIT_STREAM, {Stream0()});
   }
}

// Widens a segment along one screen axis only. On entry t0.xy holds first end minus second end
// after the perspective divide; both temps are overwritten, so the caller must reload t0 before
// another segment.
void TARGIShaders_EmitWideLineSegmentAxis(TARGIEmitContext *ctx, TARGIShadersWideLineState *state, uint32_t pair,
                                          const TARGIOperand *winding)
{
   const TARGIOperand a = state->t0, b = state->t1, cb = state->cb;
   // The low nibble of pair is the first end and the next nibble the second. 0x10 means vertex 0
   // then 1, 0x21 means 1 then 2, and 0x02 means 2 then 0.
   const uint32_t ends[2] = {pair & 0xF, (pair >> 4) & 0xF};
   // A holds the direction d on entry.
   Op(ctx, TARGI_OP_MUL, Mask(b, TARGI_MASK_XY), {a, Swz(cb, 2, 3, 2, 3)});
   // Together with the MOVC below this takes the signs of the perpendicular (-d.y, d.x). For d =
   // (3, -1), d.y < 0 selects +1 for x, and d.x >= 0 selects +1 for y.
   Op(ctx, TARGI_OP_LT, Mask(a, TARGI_MASK_XY), {Swz(a, 1, 0, 0, 0), FloatImm(ctx, {0.0f})});
   TARGIOperand plusMinus = FloatImm(ctx, {1.0f, -1.0f});
   TARGIOperand minusPlus = FloatImm(ctx, {-1.0f, 1.0f});
   Op(ctx, TARGI_OP_MOVC, Mask(a, TARGI_MASK_XY), {Swz(a, 0, 1, 0, 0), plusMinus, minusPlus});
   if (winding != nullptr) {
      Op(ctx, TARGI_OP_MUL, Mask(a, TARGI_MASK_XY), {a, Rep(*winding, 2)});
   }
   // y-major segments are widened along x by CB.x, x-major ones along y by CB.y.
   Op(ctx, TARGI_OP_LT, Mask(b, TARGI_MASK_X), {Abs(b), Abs(Rep(b, 1))});
   // The comparison left all ones or zero in b.x, so its complement in b.y makes exactly one axis
   // active. The AND then keeps either CB.x or CB.y and clears the other. Equal lengths fail the
   // less-than test and are widened along y.
   Op(ctx, TARGI_OP_NOT, Mask(b, TARGI_MASK_Y), {Rep(b, 0)});
   Op(ctx, TARGI_OP_AND, Mask(b, TARGI_MASK_XY), {b, cb});
   Op(ctx, TARGI_OP_MUL, Mask(b, TARGI_MASK_XY), {b, a});
   for (uint32_t v : ends) {
      TARGIOperand p = PositionIn(state, v);
      // Scaling by the endpoint's own w cancels the later divide by w, so the width on screen does
      // not change with depth. The offset in b must survive the loop because a is rebuilt from it
      // for each end.
      Op(ctx, TARGI_OP_MUL, Mask(a, TARGI_MASK_XY), {b, Rep(p, 3)});
      TARGIShaders_EmitWideLineVertexPair(ctx, state, v, p, a);
   }
}

// Builds a true rectangle around the segment, extended at both ends, where the axis form only
// shifts along x or y. It takes the same t0 input and overwrites t0 and t1 in the same way.
void TARGIShaders_EmitWideLineSegmentRect(TARGIEmitContext *ctx, TARGIShadersWideLineState *state, uint32_t pair,
                                          const TARGIOperand *winding)
{
   const TARGIOperand a = state->t0, b = state->t1, cb = state->cb;
   const uint32_t ends[2] = {pair & 0xF, (pair >> 4) & 0xF};
   Op(ctx, TARGI_OP_MUL, Mask(a, TARGI_MASK_XY), {a, Swz(cb, 3, 2, 3, 2)});
   // These three steps normalise the scaled direction. For (3, 4) the dot product is 25, the
   // reciprocal root is 0.2 and the result is (0.6, 0.8).
   Op(ctx, TARGI_OP_DP2, Mask(b, TARGI_MASK_X), {a, a});
   Op(ctx, TARGI_OP_RSQ, Mask(b, TARGI_MASK_X), {b});
   Op(ctx, TARGI_OP_MUL, Mask(a, TARGI_MASK_XY), {a, Rep(b, 0)});
   // Half a pixel along the segment in .xy, the perpendicular half-width in .zw.
   Op(ctx, TARGI_OP_MUL, a, {Swz(a, 0, 1, 1, 0), Swz(cb, 2, 3, 0, 1)});
   if (winding != nullptr) {
      Op(ctx, TARGI_OP_MUL, Mask(a, TARGI_MASK_Z | TARGI_MASK_W), {Swz(a, 2, 3, 2, 3), Rep(*winding, 2)});
   }
   // Each end is pushed outwards by half a pixel: the first with +, the second with -.
   for (int k = 0; k < 2; k++) {
      TARGIOperand p = PositionIn(state, ends[k]);
      // All four components are scaled by w at once: .xy becomes the push along the segment and
      // .zw the sideways offset. The ADD below writes only .xy, so .zw is still intact when it is
      // passed on as the offset.
      Op(ctx, TARGI_OP_MUL, b, {a, Rep(p, 3)});
      Op(ctx, TARGI_OP_ADD, Mask(b, TARGI_MASK_XY), {p, k == 0 ? b : Neg(b)});
      TARGIShaders_EmitWideLineVertexPair(ctx, state, ends[k], b, Swz(b, 2, 3, 2, 3));
   }
}

namespace {

void EmitSegment(TARGIEmitContext *ctx, TARGIShadersWideLineState *state, uint32_t pair, uint32_t rectangleForm,
                 const TARGIOperand *winding)
{
   if (rectangleForm != 0) {
      TARGIShaders_EmitWideLineSegmentRect(ctx, state, pair, winding);
   } else {
      TARGIShaders_EmitWideLineSegmentAxis(ctx, state, pair, winding);
   }
}

}  // namespace

TARGIProgram *TARGIShaders_BuildWideLineGS(const TARGIShadersOutputEntry *list, uint32_t count,
                                           uint32_t rectangleForm)
{
   TARGIShadersWideLineState state;
   // Four vertices are enough for one strip, since a line yields a single quad.
   TARGIEmitContext *ctx = TARGIShaders_BeginWideLineGS(TARGI_PRIM_LINE, 4, list, count, &state);
   TARGIOperand pair[2];
   TARGIShaders_AllocTempPair(ctx, pair);
   state.t0 = pair[0];
   state.t1 = pair[1];
   TARGIOperand p0 = PositionIn(&state, 0), p1 = PositionIn(&state, 1);
   // Both endpoints in normalised device coordinates.
   Op(ctx, TARGI_OP_DIV, Mask(state.t0, TARGI_MASK_XY), {p0, Rep(p0, 3)});
   Op(ctx, TARGI_OP_DIV, Mask(state.t1, TARGI_MASK_XY), {p1, Rep(p1, 3)});
   // The direction is first end minus second, matching the pair 0x10 below. In the rectangle form
   // this sign makes the + push at vertex 0 point away from vertex 1. After this, t1 is free as
   // scratch.
   Op(ctx, TARGI_OP_ADD, Mask(state.t0, TARGI_MASK_XY), {state.t0, Neg(state.t1)});
   EmitSegment(ctx, &state, 0x10, rectangleForm, nullptr);
   TARGIEmit_FreeTemp(ctx, state.t1);
   TARGIEmit_FreeTemp(ctx, state.t0);
   return End(ctx);
}

TARGIProgram *TARGIShaders_BuildWideLineTriangleGS(const TARGIShadersOutputEntry *list, uint32_t count,
                                                   uint32_t rectangleForm)
{
   TARGIShadersWideLineState state;
   // Three edges of four vertices each make the limit of 12.
   TARGIEmitContext *ctx = TARGIShaders_BeginWideLineGS(TARGI_PRIM_TRIANGLE, 12, list, count, &state);
   TARGIOperand local[2], pair[2];
   TARGIShaders_AllocTempPair(ctx, local);
   TARGIShaders_AllocTempPair(ctx, pair);
   // The segment emitters overwrite only this pair. The edges still to be drawn and the winding
   // sign therefore live in the local pair, which lasts through all three segments.
   state.t0 = pair[0];
   state.t1 = pair[1];
   const TARGIOperand t0 = local[0], t1 = local[1], t2 = pair[0], t3 = pair[1];
   TARGIShaders_EmitPerspectiveDivide(ctx, Mask(t3, TARGI_MASK_XY), PositionIn(&state, 0));
   TARGIShaders_EmitPerspectiveDivide(ctx, Mask(t0, TARGI_MASK_XY), PositionIn(&state, 1));
   TARGIShaders_EmitPerspectiveDivide(ctx, Mask(t1, TARGI_MASK_XY), PositionIn(&state, 2));
   // Edges e0 = P0 - P1, e1 = P1 - P2, e2 = P2 - P0.
   Op(ctx, TARGI_OP_ADD, Mask(t2, TARGI_MASK_XY), {t3, Neg(t0)});
   // The edges are built in place, so order matters. e0 had to be taken before P1 in t0 is
   // replaced here, and P0 stays in t3 until e2 has used it.
   Op(ctx, TARGI_OP_ADD, Mask(t0, TARGI_MASK_XY), {t0, Neg(t1)});
   Op(ctx, TARGI_OP_ADD, Mask(t1, TARGI_MASK_XY), {t1, Neg(t3)});
   // Winding sign in TEMP[0].z: -1 where the cross product of e2 and e0 is negative, else 1.
   Op(ctx, TARGI_OP_MUL, Mask(t3, TARGI_MASK_XY), {t1, Swz(t2, 1, 0, 1, 0)});
   // Cross product e2.x * e0.y - e2.y * e0.x. For P0 = (0, 0), P1 = (1, 0), P2 = (0, 1), e2 is (0,
   // 1) and e0 is (-1, 0), which gives 1 and so the sign +1. A zero area also ends up as +1.
   Op(ctx, TARGI_OP_ADD, Mask(t0, TARGI_MASK_Z), {Rep(t3, 0), Neg(Rep(t3, 1))});
   Op(ctx, TARGI_OP_LT, Mask(t0, TARGI_MASK_Z), {Rep(t0, 2), FloatImm(ctx, {0.0f})});
   TARGIOperand minusOne = FloatImm(ctx, {0.0f, 0.0f, -1.0f, 0.0f});
   TARGIOperand plusOne = FloatImm(ctx, {0.0f, 0.0f, 1.0f, 0.0f});
   Op(ctx, TARGI_OP_MOVC, Mask(t0, TARGI_MASK_Z), {Rep(t0, 2), Rep(minusOne, 2), Rep(plusOne, 2)});

   EmitSegment(ctx, &state, 0x10, rectangleForm, &t0);
   // Ends the strip, as otherwise the next edge's first vertices would form triangles with this
   // quad.
   Op0(ctx, TARGI_OP_CUT_STREAM, {Stream0()});
   // The previous segment destroyed t2, so the next edge is loaded again. The first edge needed no
   // move because e0 was computed straight into t2.
   Op(ctx, TARGI_OP_MOV, Mask(t2, TARGI_MASK_XY), {t0});
   EmitSegment(ctx, &state, 0x21, rectangleForm, &t0);
   Op0(ctx, TARGI_OP_CUT_STREAM, {Stream0()});
   Op(ctx, TARGI_OP_MOV, Mask(t2, TARGI_MASK_XY), {t1});
   EmitSegment(ctx, &state, 0x02, rectangleForm, &t0);
   TARGIEmit_FreeTemp(ctx, t0);
   TARGIEmit_FreeTemp(ctx, t1);
   TARGIEmit_FreeTemp(ctx, t2);
   TARGIEmit_FreeTemp(ctx, t3);
   return End(ctx);
}

// Scans the leading declarations of the given program and builds a geometry shader that takes its
// outputs as inputs and copies them for each vertex. Returns null when the program cannot be read
// or declares outputs out of range.
TARGIProgram *TARGIShaders_BuildPassthroughGS(const TARGIProgram *program, uint32_t programWords, uint32_t primitive,
                                              bool copyPrimitiveId)
{
   if (primitive > TARGI_PRIM_TRIANGLE) {
      NOT_IMPLEMENTED();
   }
   TARGIReader reader;
   if (!TARGIParse_InitBounded(&reader, program, programWords)) {
      return nullptr;
   }
   TARGIEmitContext *ctx = Begin(TARGI_SHADER_GEOM);
   uint32_t n = primitive + 1;
   struct Entry {
      TARGIOperand in, out;
   };
   Entry entries[TARGI_MAX_OUTPUTS];
   uint32_t count = 0;
   bool ok = true;
   bool walking = true;
   while (walking && ok && !TARGIParse_AtEnd(&reader)) {
      if (!TARGIParse_Next(&reader)) {
         ok = false;
         break;
      }
      const TARGIToken &t = reader.token;
      switch (TARGIToken_Kind(t)) {
      case TARGI_TOKEN_PROPERTY:
         break;
      case TARGI_TOKEN_IMM:
      case TARGI_TOKEN_INSTR:
         // Declarations come before the first immediate or instruction, so the scan can stop here
         // without decoding the body.
         walking = false;
         break;
      case TARGI_TOKEN_DCL: {
         TARGIDclWord d = TARGIFormat_DecodeDcl(t.first);
         if (d.file != TARGI_FILE_OUT) {
            break;
         }
         uint32_t reg = TARGIFormat_RangeFirst(t.dclRange);
         uint32_t semantic = d.hasSemantic ? TARGIFormat_SemanticName(t.dclSemantic) : 0;
         uint32_t index = d.hasSemantic ? TARGIFormat_SemanticIndex(t.dclSemantic) : 0;
         // More outputs than an emitter declares, or a register it cannot
         // declare, is a malformed program.
         if (count >= TARGI_MAX_OUTPUTS || reg >= 32) {
            ok = false;
            break;
         }
         // The same register, mask and semantic are used on both sides, so the next stage finds
         // each value where the original program put it.
         entries[count].in = TARGIEmit_InputRegisterArray(ctx, reg, semantic, index, d.mask, n);
         entries[count].out = TARGIEmit_OutputAtRegister(ctx, semantic, index, reg, d.mask);
         count++;
         break;
      }
      default:
         // SECTION and unknown kinds: a program of another stage.
         NOT_REACHED();
      }
   }
   TARGIParse_Cleanup(&reader);
   if (!ok) {
      // The reader is cleaned up on both paths above, but the emit context is destroyed only here,
      // because on success End consumes it.
      TARGIEmit_Destroy(ctx);
      return nullptr;
   }
   TARGIOperand primId{}, primOut{};
   if (copyPrimitiveId) {
      primId = TARGIEmit_PrimitiveId(ctx);
      // Declared after the copied outputs, whose registers are fixed by the program; no register
      // is named for this one.
      primOut = TARGIEmit_OutputBySemantic(ctx, TARGI_SEM_PRIM_ID, 0, TARGI_MASK_X);
   }
   TARGIEmit_SetGSInputPrimitive(ctx, primitive);
   // POINT, LINE and TRIANGLE map onto POINTS, LINE_STRIP and TRIANGLE_STRIP.
   TARGIEmit_SetGSOutputPrimitive(ctx, primitive, 0);
   TARGIEmit_SetGSMaxOutputVertices(ctx, n);
   for (uint32_t v = 0; v < n; v++) {
      for (uint32_t i = 0; i < count; i++) {
         Op(ctx, TARGI_OP_MOV, Mask(entries[i].out, TARGI_MASK_XYZW), {Vertex(entries[i].in, v)});
      }
      if (copyPrimitiveId) {
         // Written again before each emit, like the other outputs, so every vertex carries the
         // primitive id.
         Op(ctx, TARGI_OP_MOV, primOut, {primId});
      }
      Op0(ctx, TARGI_OP_EMIT_STREAM, {Stream0()});
   }
   return End(ctx);
}
