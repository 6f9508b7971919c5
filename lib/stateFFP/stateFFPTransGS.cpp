// Fixed-function geometry shader generator.
#include "lib/stateFFP/stateFFPTransGS.h"

#include "lib/stateFFP/stateFFPTransInt.h"
#include "lib/stateFFP/stateRef.h"
#include "platform/qelbase/panic.h"

using namespace stateffp;

namespace {

// Writes a geometry program that copies each input vertex to the output or turns it into a
// four-corner quad. StateFFP_GenerateGS first refuses unusable keys and signatures, then declares
// inputs and outputs, then emits values that depend on the whole primitive (wrap maxima, triangle
// orientation), and last unrolls a loop over vertices, corners and signature entries that picks
// one rule per entry. The corner table supplies both the position offsets and the sprite
// coordinates, so corner k means the same in both. Temporaries that outlive one entry are freed
// after the loop.
struct Corner {
   float dx, dy;
   float plainU, plainV;
   float flippedU, flippedV;
};
// Listed in triangle strip order: corners 0, 1, 2 and 1, 2, 3 form the two halves of the quad.
// Offsets of half a unit make the quad one point size wide; the flipped v is 1 minus the plain v.
constexpr Corner kCorners[4] = {
   {-0.5f, -0.5f, 0, 1, 0, 0},
   {-0.5f, +0.5f, 0, 0, 0, 1},
   {+0.5f, -0.5f, 1, 1, 1, 0},
   {+0.5f, +0.5f, 1, 0, 1, 1},
};

struct Primitive {
   uint32_t input;     // GS input primitive
   uint32_t vertices;  // per input primitive
   uint32_t topology;  // output topology without expansion
};
// Indexed by the key's primitive class. The generator's tests for class 2 and above (lines and
// triangles) and class 3 (triangles) depend on this order.
constexpr Primitive kPrimitives[4] = {
   {0, 0, 0},  // class 0: no primitive (refused)
   {TARGI_PRIM_POINT, 1, TARGI_TOPO_POINTS},
   {TARGI_PRIM_LINE, 2, TARGI_TOPO_LINE_STRIP},
   {TARGI_PRIM_TRIANGLE, 3, TARGI_TOPO_TRIANGLE_STRIP},
};

TARGIOperand ImmVec(TARGIEmitContext *ctx, float x, float y, float z, float w)
{
   const float v[4] = {x, y, z, w};
   return TARGIEmit_ImmFloat(ctx, v, 4);
}

TARGIOperand ImmI(TARGIEmitContext *ctx, int32_t v)
{
   return TARGIEmit_ImmInt(ctx, &v, 1);
}

// Takes the operand by value, so one input operand can be reused for several vertices; index0
// keeps the register and index1 selects the vertex.
TARGIOperand Vertex(TARGIOperand in, uint32_t v)
{
   in.index1 = int32_t(v);
   return in;
}

// Selects through the swizzle the operand already has instead of replacing it. On an input that
// reads .xyxx, positions 2, 0, 1, 1 give .xxyy.
TARGIOperand Swz(TARGIOperand op, uint32_t x, uint32_t y, uint32_t z, uint32_t w)
{
   const uint32_t s = op.swizzle;
   op.swizzle = TARGI_Swizzle((s >> (2 * x)) & 3, (s >> (2 * y)) & 3, (s >> (2 * z)) & 3, (s >> (2 * w)) & 3);
   return op;
}

// Two sets share one array element, the even set in the low nibble: set 5 is the high nibble of
// element 2. Bits 0 to 3 of the result flag x, y, z and w.
uint32_t WrapNibble(const StateFFPKey *key, uint32_t set)
{
   return (key->gs.wrapModes[set / 2] >> (4 * (set % 2))) & 0xF;
}

// Inputs, outputs and the packing check must agree on this number, so they take it from the same
// rule.
uint32_t Register(const TARGIOutputSignature *sig, uint32_t j, bool fixedRegisters)
{
   return fixedRegisters ? sig->entries[j].reg : j;
}

}  // namespace

TARGIOperand StateFFP_GSInputOperand(const TARGIOutputSignature *sig, uint32_t j, bool fixedRegisters)
{
   ASSERT(sig != nullptr && j < sig->count && (sig->entries[j].mask & 0xF) != 0);
   TARGIOperand op = TARGIEmit_MakeOperand(TARGI_FILE_IN, 2, int32_t(Register(sig, j, fixedRegisters)));
   const uint32_t mask = sig->entries[j].mask & 0xF;
   uint32_t sel[4];
   uint32_t n = 0;
   for (uint32_t c = 0; c < 4; c++) {
      if (mask & (1u << c)) {
         sel[n++] = c;
      }
   }
   // The asserted non-zero mask guarantees that sel[0] is set. Mask 0xA, for example, collects y
   // and w and is padded to .ywyy.
   for (uint32_t i = n; i < 4; i++) {
      sel[i] = sel[0];
   }
   op.swizzle = TARGI_Swizzle(sel[0], sel[1], sel[2], sel[3]);
   op.index1 = 0;
   return op;
}

TARGIOperand StateFFP_GSOutputOperand(const TARGIOutputSignature *sig, uint32_t j, bool fixedRegisters)
{
   ASSERT(sig != nullptr && j < sig->count && (sig->entries[j].mask & 0xF) != 0);
   return TARGIEmit_MakeOperand(TARGI_FILE_OUT, 1, int32_t(Register(sig, j, fixedRegisters)));
}

// The sign is tested in the shader, so one program serves both orientations. Corner 0 gets (0, 1)
// when plain and (0, 0) when flipped.
void StateFFP_GSSpriteTexCoord(TARGIEmitContext *ctx, uint32_t k, const TARGIOperand &dst)
{
   if (k > 3) {
      NOT_REACHED();
   }
   const Corner &c = kCorners[k];
   const TARGIOperand t = NewTemp(ctx);
   Emit(ctx, TARGI_OP_LT, Masked(t, TARGI_MASK_Y), Rep(TARGIEmit_FFPDerived(ctx, DERIVED_POINT_RENDERING), 2),
        Imm(ctx, 0.0f));
   Emit(ctx, TARGI_OP_MOVC, dst, Rep(t, 1), ImmVec(ctx, c.flippedU, c.flippedV, 0, 1),
        ImmVec(ctx, c.plainU, c.plainV, 0, 1));
   TARGIEmit_FreeTemp(ctx, t);
}

// The refusals come before the first emitter call; after them the function runs through to true.
// Besides the cases listed in the header, it refuses entries with different semantic indices that
// share a register.
bool StateFFP_GenerateGS(TARGIEmitContext *ctx, const StateFFPKey *key, const StateFFPKey *key2,
                         const TARGIOutputSignature *sig, const Shim3DHostCaps *hostCaps)
{
   ASSERT(ctx != nullptr && key != nullptr && key2 != nullptr && sig != nullptr && hostCaps != nullptr);
   (void)key2;
   const uint32_t gsState = StateFFPKey_GSState(key);
   const uint32_t primClass = gsState & STATEFFPKEY_GSS_PRIM_MASK;
   if (primClass == 0) {
      return false;  // no primitive: nothing to draw with this key
   }
   // The signature comes from a translated guest program: bounded here.
   if (sig->count > STATEFFP_GS_MAX_SIGNATURE) {
      return false;
   }
   // Entries with mask 0 are checked too, and so are registers that go unused because the host
   // lacks the fixed linkage.
   for (uint32_t j = 0; j < sig->count; j++) {
      if (sig->entries[j].reg >= 32) {
         return false;
      }
   }
   const bool fixed = StateFFPHostCaps_vsPsLinkage(hostCaps);
   // Two semantics packed into one input register have no declaration here.
   for (uint32_t j = 0; j < sig->count; j++) {
      for (uint32_t k = 0; k < j; k++) {
         const TARGIOutputSignatureEntry &a = sig->entries[j], &b = sig->entries[k];
         // Without fixed registers the compared numbers are j and k themselves, which differ, so
         // this can refuse a signature only with vsPsLinkage.
         if ((a.mask & 0xF) != 0 && (b.mask & 0xF) != 0 && Register(sig, j, fixed) == Register(sig, k, fixed) &&
             a.semanticIndex != b.semanticIndex) {
            return false;
         }
      }
   }
   const Primitive &prim = kPrimitives[primClass];
   const bool sprites = (gsState & STATEFFPKEY_GSS_SPRITE_COORDS) != 0;
   // Sprite coordinates need quad corners, so they force the expansion even when the expand bit is
   // clear.
   const bool expand = sprites || (gsState & STATEFFPKEY_GSS_EXPAND_POINTS) != 0;
   const uint32_t n = prim.vertices;
   const uint32_t perVertex = expand ? 4 : 1;
   // A point-filled triangle has n = 3 and becomes 12 vertices in three strips of 4. Without
   // expansion the strip is as long as the primitive, so the loop below never cuts.
   const uint32_t strip = expand ? 4 : n;

   TARGIEmit_SetGSInputPrimitive(ctx, prim.input);
   TARGIEmit_SetGSOutputPrimitive(ctx, expand ? TARGI_TOPO_TRIANGLE_STRIP : prim.topology, 0);
   TARGIEmit_SetGSMaxOutputVertices(ctx, n * perVertex);

   // Declarations, and the entries the rules look for.
   TARGIOperand outs[STATEFFP_GS_MAX_SIGNATURE] = {};
   // An index of -1 means the signature has no such entry. Position keeps its first match, while
   // the other two keep their last.
   int32_t psize = -1, position = -1, generic0 = -1;
   for (uint32_t j = 0; j < sig->count; j++) {
      const TARGIOutputSignatureEntry &e = sig->entries[j];
      const uint32_t mask = e.mask & 0xF;
      if (mask == 0) {
         continue;
      }
      TARGIEmit_DeclareInput(ctx, n, Register(sig, j, fixed), e.semantic, e.semanticIndex, mask);
      outs[j] = fixed ? TARGIEmit_OutputAtRegister(ctx, e.semantic, e.semanticIndex, e.reg, mask)
                      : TARGIEmit_OutputBySemantic(ctx, e.semantic, e.semanticIndex, mask);
      // The declaration keeps the entry's own mask, but the operand is widened so that every rule
      // in the loop can write all four components.
      outs[j].mask = TARGI_MASK_XYZW;
      if (e.semantic == TARGI_SEM_PSIZE) {
         psize = int32_t(j);
      }
      if (e.semantic == TARGI_SEM_POSITION && e.semanticIndex == 0 && position < 0) {
         position = int32_t(j);
      }
      if (e.semantic == TARGI_SEM_GENERIC && e.semanticIndex == 0) {
         generic0 = int32_t(j);
      }
   }
   TARGIOperand extraSprite{};
   // The vertex stage did not write texture coordinate 0, so the sprite coordinate needs an output
   // of its own. The key's slot is used only with fixed registers.
   const bool addSprite = sprites && generic0 < 0;
   if (addSprite) {
      const uint32_t slot = (gsState >> STATEFFPKEY_GSS_SPRITE_SLOT_SHIFT) & 0x1F;
      extraSprite = fixed ? TARGIEmit_OutputAtRegister(ctx, TARGI_SEM_GENERIC, 0, slot, TARGI_MASK_XYZW)
                          : TARGIEmit_OutputBySemantic(ctx, TARGI_SEM_GENERIC, 0, TARGI_MASK_XYZW);
   }

   // Wrap maxima over the primitive's vertices (lines and triangles).
   TARGIOperand wrapMax[STATEFFP_GS_MAX_SIGNATURE] = {};
   uint32_t wrapFlags[STATEFFP_GS_MAX_SIGNATURE] = {};
   TARGIOperand d{};
   // A single point has no other vertex to wrap against, so class 1 keeps all flags at 0.
   if (primClass >= 2) {
      bool any = false;
      for (uint32_t j = 0; j < sig->count; j++) {
         const TARGIOutputSignatureEntry &e = sig->entries[j];
         // The key holds wrap nibbles for sets 0 to 15; a higher index would read past them.
         if ((e.mask & 0xF) == 0 || e.semantic != TARGI_SEM_GENERIC || e.semanticIndex > 15) {
            continue;
         }
         wrapFlags[j] = WrapNibble(key, e.semanticIndex);
         if (wrapFlags[j] == 0) {
            continue;
         }
         const TARGIOperand in = StateFFP_GSInputOperand(sig, j, fixed);
         wrapMax[j] = NewTemp(ctx);
         Emit(ctx, TARGI_OP_MAX, wrapMax[j], Vertex(in, 0), Vertex(in, 1));
         if (primClass == 3) {
            Emit(ctx, TARGI_OP_MAX, wrapMax[j], wrapMax[j], Vertex(in, 2));
         }
         any = true;
      }
      if (any) {
         // One difference register serves all wrapped entries, since each use overwrites it and
         // consumes it at once.
         d = NewTemp(ctx);
      }
   }

   // Orientation of a point-filled triangle: f = +1 when the z of
   // (q2 - q0) x (q1 - q0) is negative, else -1.
   TARGIOperand f{};
   if (primClass == 3 && expand && position >= 0) {
      const TARGIOperand in = StateFFP_GSInputOperand(sig, uint32_t(position), fixed);
      TARGIOperand q[3];
      for (uint32_t v = 0; v < 3; v++) {
         q[v] = NewTemp(ctx);
         // The division by w brings the corners to screen proportions first; the winding of
         // undivided positions could differ.
         Emit(ctx, TARGI_OP_DIV, Masked(q[v], TARGI_MASK_XYZ), Vertex(in, v), Rep(Vertex(in, v), 3));
      }
      const TARGIOperand a = NewTemp(ctx), b = NewTemp(ctx);
      Emit(ctx, TARGI_OP_ADD, Masked(a, TARGI_MASK_XYZ), q[2], Neg(q[0]));
      Emit(ctx, TARGI_OP_ADD, Masked(b, TARGI_MASK_XYZ), q[1], Neg(q[0]));
      f = NewTemp(ctx);
      Emit(ctx, TARGI_OP_MUL, Masked(f, TARGI_MASK_XYZ), Swz(a, 2, 0, 1, 1), Swz(b, 1, 2, 0, 0));
      // The two instructions form the cross product a x b as a.yzx * b.zxy - a.zxy * b.yzx. With
      // q0 (0, 0), q1 (1, 0) and q2 (0, 1), z is 0 * 0 - 1 * 1 = -1, so f becomes +1.
      Emit(ctx, TARGI_OP_MAD, Masked(f, TARGI_MASK_XYZ), Swz(a, 1, 2, 0, 0), Swz(b, 2, 0, 1, 1), Neg(f));
      Emit(ctx, TARGI_OP_LT, f, Rep(f, 2), Imm(ctx, 0.0f));
      Emit(ctx, TARGI_OP_MOVC, f, f, Imm(ctx, 1.0f), Imm(ctx, -1.0f));
      for (const TARGIOperand &t : q) {
         TARGIEmit_FreeTemp(ctx, t);
      }
      TARGIEmit_FreeTemp(ctx, a);
      TARGIEmit_FreeTemp(ctx, b);
   }

   const TARGIOperand stream = TARGIEmit_MakeOperand(TARGI_FILE_STREAM, 1, 0);
   // Filled when the first quad position is emitted and reused by later corners. This works
   // because the loops are unrolled into straight-line code, where the first write precedes the
   // later reads.
   TARGIOperand scale{};
   uint32_t inStrip = 0;
   for (uint32_t v = 0; v < n; v++) {
      for (uint32_t k = 0; k < perVertex; k++) {
         if (inStrip < strip) {
            inStrip++;
         } else {
            // Ends the previous quad before the next one starts; otherwise the strip would connect
            // them with extra triangles.
            TARGIEmit_Instruction(ctx, TARGI_OP_CUT_STREAM, 0, nullptr, 1, &stream, TARGIInstrExtras{});
            inStrip = 1;
         }
         for (uint32_t j = 0; j < sig->count; j++) {
            const TARGIOutputSignatureEntry &e = sig->entries[j];
            if ((e.mask & 0xF) == 0) {
               continue;
            }
            const TARGIOperand in = Vertex(StateFFP_GSInputOperand(sig, j, fixed), v);
            const TARGIOperand &out = outs[j];
            // This rule is tested first, so a wrapped coordinate set 0 is wrapped even when sprite
            // coordinates are on.
            if (wrapFlags[j] != 0 && d.file != TARGI_FILE_NULL) {
               Emit(ctx, TARGI_OP_ADD, d, wrapMax[j], Neg(in));
               const TARGIOperand t = NewTemp(ctx);
               Emit(ctx, TARGI_OP_LT, t, Imm(ctx, 0.5f), d);
               const uint32_t w = wrapFlags[j];
               // The comparison yields an all-ones mask, and ANDing it with the bits of 1.0 gives
               // 1.0 or 0. For u values 0.9 and 0.1 the second is 0.8 below the maximum and
               // becomes 1.1, so interpolation crosses the seam the short way.
               Emit(ctx, TARGI_OP_AND, t, t,
                    ImmVec(ctx, (w & 1) ? 1.0f : 0.0f, (w & 2) ? 1.0f : 0.0f, (w & 4) ? 1.0f : 0.0f,
                           (w & 8) ? 1.0f : 0.0f));
               Emit(ctx, TARGI_OP_ADD, out, t, in);
               TARGIEmit_FreeTemp(ctx, t);
            } else if (expand && int32_t(j) == position) {
               const TARGIOperand t0 = NewTemp(ctx), t1 = NewTemp(ctx);
               const TARGIOperand size = psize >= 0
                                            ? Rep(Vertex(StateFFP_GSInputOperand(sig, uint32_t(psize), fixed), v), 0)
                                            : Rep(TARGIEmit_FFPDerived(ctx, DERIVED_POINT_SIZE), 0);
               const Corner &c = kCorners[k];
               const TARGIOperand offset = ImmVec(ctx, c.dx, c.dy, 0, 0);
               const TARGIOperand rendering = TARGIEmit_FFPDerived(ctx, DERIVED_POINT_RENDERING);
               // Triangles scale the corner by x and y of the rendering constant and let f turn y
               // with the winding; points and lines use x and z.
               if (primClass == 3) {
                  Emit(ctx, TARGI_OP_MUL, Masked(t0, TARGI_MASK_XY), offset, rendering);
                  if (f.file != TARGI_FILE_NULL) {
                     Emit(ctx, TARGI_OP_MUL, Masked(t0, TARGI_MASK_Y), t0, f);
                  }
               } else {
                  Emit(ctx, TARGI_OP_MUL, Masked(t0, TARGI_MASK_XY), offset, Swz(rendering, 0, 2, 2, 2));
               }
               const TARGIOperand minMax = TARGIEmit_FFPDerived(ctx, DERIVED_POINT_SIZE_MINMAX);
               // Zero in z and w keeps the final ADD from changing depth or w.
               Emit(ctx, TARGI_OP_MOV, Masked(t1, TARGI_MASK_Z | TARGI_MASK_W), Imm(ctx, 0.0f));
               Emit(ctx, TARGI_OP_MAX, Masked(t1, TARGI_MASK_X), size, Rep(minMax, 0));
               // The upper bound is applied last: with bounds 1 and 64, a size of 100 becomes 64,
               // and if the bounds cross, the upper one wins.
               Emit(ctx, TARGI_OP_MIN, Masked(t1, TARGI_MASK_X), Rep(t1, 0), Rep(minMax, 1));
               if (scale.file == TARGI_FILE_NULL) {
                  scale = NewTemp(ctx);
                  const float flipY[2] = {1.0f, -1.0f};
                  Emit(ctx, TARGI_OP_MUL, Masked(scale, TARGI_MASK_XY), TARGIEmit_FFPDerived(ctx, DERIVED_SCREEN_INV),
                       TARGIEmit_ImmFloat(ctx, flipY, 2));
               }
               Emit(ctx, TARGI_OP_MUL, Masked(t1, TARGI_MASK_XY), Rep(t1, 0), Swz(scale, 0, 1, 1, 1));
               Emit(ctx, TARGI_OP_MUL, Masked(t1, TARGI_MASK_XY), t1, t0);
               TARGIEmit_FreeTemp(ctx, t0);
               const TARGIOperand t2 = NewTemp(ctx);
               Emit(ctx, TARGI_OP_RCP, Masked(t2, TARGI_MASK_W), Rep(in, 3));
               // Dividing the position by its own w leaves w at 1, so the offset added next is not
               // shrunk by perspective and the quad keeps its size at any distance.
               Emit(ctx, TARGI_OP_MUL, t2, in, Rep(t2, 3));
               Emit(ctx, TARGI_OP_ADD, out, t2, t1);
               TARGIEmit_FreeTemp(ctx, t1);
               TARGIEmit_FreeTemp(ctx, t2);
            } else if (sprites && e.semantic == TARGI_SEM_GENERIC && e.semanticIndex == 0) {
               StateFFP_GSSpriteTexCoord(ctx, k, out);
            } else if (primClass == 3 && e.semantic == TARGI_SEM_COLOR) {
               const TARGIOperand t = NewTemp(ctx);
               Emit(ctx, TARGI_OP_EQ, Masked(t, TARGI_MASK_W), Rep(TARGIEmit_FFPDerived(ctx, DERIVED_POINT_RENDERING), 3),
                    Imm(ctx, 1.0f));
               // The vertex index is chosen in the shader: 0 when the constant's w is 1, so all
               // corners take the first vertex's colour, else v. The third vertex thus reads
               // vertex 0 or 2.
               Emit(ctx, TARGI_OP_MOVC, Masked(t, TARGI_MASK_X), Rep(t, 3), ImmI(ctx, 0), ImmI(ctx, int32_t(v)));
               TARGIOperand rel = in;
               rel.index1 = 0;
               rel.rel1.relative = 1;
               rel.rel1.file = TARGI_FILE_TEMP;
               rel.rel1.indexCount = 1;
               rel.rel1.comp = 0;
               // Points the relative index at the temporary just written; index1 = 0 is the base
               // that t.x is added to.
               rel.addrIndex1 = t.index0;
               Emit(ctx, TARGI_OP_MOV, out, rel);
               TARGIEmit_FreeTemp(ctx, t);
            } else {
               Emit(ctx, TARGI_OP_MOV, out, in);
            }
         }
         // This output has no signature entry, so the loop above does not write it.
         if (addSprite) {
            StateFFP_GSSpriteTexCoord(ctx, k, extraSprite);
         }
         TARGIEmit_Instruction(ctx, TARGI_OP_EMIT_STREAM, 0, nullptr, 1, &stream, TARGIInstrExtras{});
      }
   }
   if (scale.file != TARGI_FILE_NULL) {
      TARGIEmit_FreeTemp(ctx, scale);
   }
   if (d.file != TARGI_FILE_NULL) {
      TARGIEmit_FreeTemp(ctx, d);
   }
   // Repeats the condition under which the maxima were allocated, so each temporary is freed once.
   for (uint32_t j = 0; j < sig->count; j++) {
      if (wrapFlags[j] != 0 && wrapMax[j].file != TARGI_FILE_NULL) {
         TARGIEmit_FreeTemp(ctx, wrapMax[j]);
      }
   }
   if (f.file != TARGI_FILE_NULL) {
      TARGIEmit_FreeTemp(ctx, f);
   }
   TARGIEmit_Instruction(ctx, TARGI_OP_END, 0, nullptr, 0, nullptr, TARGIInstrExtras{});
   return true;
}
