// Transform-and-lighting vertex shader generator. The sections are emitted in
// a fixed order (inputs, position, clip planes, colours, fog, point size,
// texture coordinates), which fixes the order of the constant references and
// so their constant slots.
#include "lib/stateFFP/stateFFPTransTnL.h"

#include <algorithm>

#include "lib/stateFFP/shaderTrans.h"
#include "lib/stateFFP/stateFFPTrans.h"
#include "lib/stateFFP/stateFFPTransFogSpecular.h"
#include "lib/stateFFP/stateFFPTransInt.h"
#include "lib/stateFFP/stateRef.h"
#include "lib/targi/targiScan.h"
#include "platform/qelbase/panic.h"

namespace {

using namespace stateffp;

// Declaration usages.
enum : uint32_t {
   USAGE_POSITION = 0,
   USAGE_BLENDWEIGHT = 1,
   USAGE_NORMAL = 3,
   USAGE_PSIZE = 4,
   USAGE_TEXCOORD = 5,
   USAGE_POSITIONT = 9,
   USAGE_COLOR = 10,
   USAGE_FOG = 11,
   // The highest usage value of a Direct3D 9 vertex declaration; DeclareInputs skips elements
   // above it.
   USAGE_MAX_KNOWN = 13,
};

// Local light kinds. The numbers differ from D3DLIGHTTYPE, where spot is 2 and directional is 3,
// so an API light type must not be passed in unconverted.
enum : uint32_t { LIGHT_POINT = 1, LIGHT_SPOT = 3, LIGHT_DIRECTIONAL = 4 };

// Working state of one generated shader. An operand whose file is TARGI_FILE_NULL marks an input
// the declaration lacks or a cached value not yet computed; the Get functions fill the cached
// slots on first use and hand out the same register afterwards.
struct StateFFPTnLState {
   ShaderTransContext trans; // leading record: the scratch pool of the SM1-3 helpers
   TARGIEmitContext *ctx;
   const StateFFPKey *key;
   TARGIOperand positionT, position, normal, color0, color1, blendWeight, fogCoord, pointSize;
   TARGIOperand texCoordIn[STATEFFPKEY_NUM_TEXCOORDS];
   // Component count taken from the declaration element; EmitTexCoord uses it to decide how many
   // matrix rows to multiply and which row acts as the translation.
   uint32_t texCoordCount[STATEFFPKEY_NUM_TEXCOORDS];
   // With clip planes enabled, positionOut is a readable temp and realPositionOut holds the
   // declared output; otherwise positionOut is the output itself and realPositionOut stays empty.
   TARGIOperand positionOut, realPositionOut, diffuseOut, specularOut;
   // Two lifetimes meet here: lightDirection, attenuation and spotFactor belong to one light and
   // are dropped at the end of EmitLight, while the positions and the eye normal are shared
   // between lights.
   TARGIOperand eyePosition, clipPosition, lightDirection, eyeNormal, attenuation, spotFactor;
   TARGIOperand viewVector, reflection, sphereMap;
   TARGIOperand ambientSum, diffuseSum, specularSum;
   bool linkage;
};

bool Has(const TARGIOperand &op) { return op.file != TARGI_FILE_NULL; }

// An absent operand: the value-initialised file is what Has treats as missing, and the full mask
// and identity swizzle keep the other fields well formed.
TARGIOperand Empty()
{
   TARGIOperand op{};
   op.mask = TARGI_MASK_XYZW;
   op.swizzle = TARGI_Swizzle(0, 1, 2, 3);
   return op;
}

uint32_t VSState(const StateFFPTnLState *s) { return StateFFPKey_VSState(s->key); }
// Number of stored blend weights, 0 to 3. A count of n blends n + 1 matrices, the last one
// weighted by 1 minus the sum of the stored weights.
uint32_t BlendCount(const StateFFPTnLState *s) { return (VSState(s) >> STATEFFPKEY_VSS_VERTEXBLEND_SHIFT) & 3; }

// With the fixed linkage the caller's register number is used: position 0, colours 1 and 2,
// texture coordinate j at j + 3, fog 11, point size 12. These numbers must not overlap. Without
// it, reg is ignored and the semantic places the output.
TARGIOperand DeclOut(StateFFPTnLState *s, uint32_t semantic, uint32_t index, uint32_t reg, uint32_t mask)
{
   if (s->linkage) {
      return TARGIEmit_OutputAtRegister(s->ctx, semantic, index, reg, mask);
   }
   return TARGIEmit_OutputBySemantic(s->ctx, semantic, index, mask);
}

TARGIOperand Swz(TARGIOperand op, uint32_t x, uint32_t y, uint32_t z, uint32_t w)
{
   op.swizzle = TARGI_Swizzle(x, y, z, w);
   return op;
}

TARGIOperand ImmVec(TARGIEmitContext *ctx, float x, float y, float z, float w)
{
   const float v[4] = {x, y, z, w};
   return TARGIEmit_ImmFloat(ctx, v, 4);
}

TARGIOperand Derived(StateFFPTnLState *s, uint32_t id) { return TARGIEmit_FFPDerived(s->ctx, id); }
TARGIOperand Light(StateFFPTnLState *s, uint32_t id, uint32_t n) { return TARGIEmit_FFPLight(s->ctx, id, n); }

} // namespace

// Frees a cached temp and marks its slot empty, so the next Get call computes the value afresh
// instead of reading a register that may have been reused. An already empty slot is left alone, so
// a second call does no harm.
void StateFFPTnL_ReleaseTemp(TARGIEmitContext *ctx, TARGIOperand *slot)
{
   if (Has(*slot)) {
      TARGIEmit_FreeTemp(ctx, *slot);
   }
   *slot = Empty();
}

// dst = src x matrix; fourRows clear: a direction (rows 0-2) with src's w
// copied.
void StateFFPTnL_TransformByMatrix(TARGIEmitContext *ctx, uint32_t matrix, bool fourRows, TARGIOperand dst,
                                   TARGIOperand src)
{
   // The partial sums go to a separate temp, so src stays intact until the last instruction that
   // reads it, even when dst names the same register.
   TARGIOperand t = NewTemp(ctx);
   // Saturation is taken off dst and put back on the final sum alone; clamping a partial sum would
   // change the result.
   const bool sat = dst.saturate != 0;
   dst.saturate = 0;
   if (fourRows) {
      Emit(ctx, TARGI_OP_MUL, t, Rep(src, 0), TARGIEmit_FFPMatrix(ctx, matrix, 0));
      Emit(ctx, TARGI_OP_MAD, t, Rep(src, 1), TARGIEmit_FFPMatrix(ctx, matrix, 1), t);
      Emit(ctx, TARGI_OP_MAD, t, Rep(src, 2), TARGIEmit_FFPMatrix(ctx, matrix, 2), t);
      Emit(ctx, TARGI_OP_MAD, Sat(dst, sat), Rep(src, 3), TARGIEmit_FFPMatrix(ctx, matrix, 3), t);
   } else {
      // A direction takes no translation, so row 3 is not referenced and w takes no part in the
      // sum.
      Emit(ctx, TARGI_OP_MUL, Masked(t, TARGI_MASK_XYZ), Rep(src, 0), TARGIEmit_FFPMatrix(ctx, matrix, 0));
      Emit(ctx, TARGI_OP_MAD, Masked(t, TARGI_MASK_XYZ), Rep(src, 1), TARGIEmit_FFPMatrix(ctx, matrix, 1), t);
      // The two writes are split by dst's mask, so that neither instruction is emitted with an
      // empty write mask.
      if (dst.mask & TARGI_MASK_XYZ) {
         Emit(ctx, TARGI_OP_MAD, Sat(Masked(dst, dst.mask & TARGI_MASK_XYZ), sat), Rep(src, 2),
              TARGIEmit_FFPMatrix(ctx, matrix, 2), t);
      }
      if (dst.mask & TARGI_MASK_W) {
         Emit(ctx, TARGI_OP_MOV, Masked(dst, TARGI_MASK_W), src);
      }
   }
   TARGIEmit_FreeTemp(ctx, t);
}

namespace {

// Emits the weighted sum of src transformed by n + 1 matrices. With two weights 0.5 and 0.3, m[0]
// counts 0.5, m[1] counts 0.3 and m[2] counts 1 - 0.8 = 0.2. dst must be a readable temp distinct
// from src, because it holds the running sum while src is still being transformed by the later
// matrices.
void BlendTransform(StateFFPTnLState *s, const uint32_t m[4], bool fourRows, TARGIOperand dst, TARGIOperand src)
{
   TARGIEmitContext *ctx = s->ctx;
   const uint32_t n = BlendCount(s);
   StateFFPTnL_TransformByMatrix(ctx, m[0], fourRows, dst, src);
   if (n == 0) {
      return;
   }
   const TARGIOperand w = s->blendWeight;
   TARGIOperand d = dst;
   // The same register seen as a source: it reads back the running sum, so the destination's
   // saturate flag and partial mask are removed.
   TARGIOperand dsrc = dst;
   dsrc.saturate = 0;
   dsrc.mask = TARGI_MASK_XYZW;
   TARGIOperand t1 = NewTemp(ctx);
   StateFFPTnL_TransformByMatrix(ctx, m[1], fourRows, t1, src);
   if (n == 1) {
      // One weight needs no explicit remainder: the interpolation gives w.x * first + (1 - w.x) *
      // second.
      Emit(ctx, TARGI_OP_LRP, d, Rep(w, 0), dsrc, t1);
   } else {
      Emit(ctx, TARGI_OP_MUL, t1, t1, Rep(w, 1));
      Emit(ctx, TARGI_OP_MAD, d, dsrc, Rep(w, 0), t1);
      if (n == 3) {
         StateFFPTnL_TransformByMatrix(ctx, m[2], fourRows, t1, src);
         Emit(ctx, TARGI_OP_MAD, d, t1, Rep(w, 2), dsrc);
      }
      TARGIOperand t2 = NewTemp(ctx);
      if (n == 2) {
         Emit(ctx, TARGI_OP_ADD, Masked(t2, TARGI_MASK_X), Rep(w, 0), Rep(w, 1));
         StateFFPTnL_TransformByMatrix(ctx, m[2], fourRows, t1, src);
      } else {
         // A dot product with 1 adds the three stored weights x + y + z in one instruction; with
         // two weights a plain add does the same job above.
         Emit(ctx, TARGI_OP_DP3, Masked(t2, TARGI_MASK_X), w, Imm(ctx, 1.0f));
         StateFFPTnL_TransformByMatrix(ctx, m[3], fourRows, t1, src);
      }
      // Turns the sum of the stored weights into the weight of the last matrix.
      Emit(ctx, TARGI_OP_ADD, Masked(t2, TARGI_MASK_X), Imm(ctx, 1.0f), Neg(t2));
      Emit(ctx, TARGI_OP_MAD, d, t1, Rep(t2, 0), dsrc);
      TARGIEmit_FreeTemp(ctx, t2);
   }
   TARGIEmit_FreeTemp(ctx, t1);
}

// The eye-space (eye) or clip-space position, computed once per live range.
TARGIOperand GetPosition(StateFFPTnLState *s, bool eye)
{
   // The returned register is the cache itself, so callers must neither write to it nor free it;
   // StateFFPTnL_ReleaseTemp on the slot ends its life. A request after that emits the transform
   // again.
   TARGIOperand *slot = eye ? &s->eyePosition : &s->clipPosition;
   if (Has(*slot)) {
      return *slot;
   }
   TARGIEmitContext *ctx = s->ctx;
   TARGIOperand r = NewTemp(ctx);
   // With blending, the world matrices are blended first and the common view or view-projection
   // step follows once. Without it, a single combined matrix does the whole transform.
   if (BlendCount(s) > 0 && Has(s->blendWeight)) {
      static constexpr uint32_t kWorld[4] = {MATRIX_WORLD, MATRIX_WORLD1, MATRIX_WORLD2, MATRIX_WORLD3};
      TARGIOperand b = NewTemp(ctx);
      BlendTransform(s, kWorld, true, b, s->position);
      StateFFPTnL_TransformByMatrix(ctx, eye ? MATRIX_VIEW : MATRIX_VP, true, r, b);
      TARGIEmit_FreeTemp(ctx, b);
   } else {
      StateFFPTnL_TransformByMatrix(ctx, eye ? MATRIX_WV : MATRIX_WVP, true, r, s->position);
   }
   *slot = r;
   return r;
}

// Writes the clip-space position to positionOut. Returns false when there is neither a
// pretransformed nor a plain position, or when blending is requested without a weight input. Past
// this check, later code without positionT can rely on position and any needed weights being
// there.
bool EmitPosition(StateFFPTnLState *s)
{
   TARGIEmitContext *ctx = s->ctx;
   const TARGIOperand p = s->positionOut;
   if (Has(s->positionT)) {
      const TARGIOperand pt = s->positionT;
      TARGIOperand t = NewTemp(ctx);
      // The w of a pretransformed vertex is already 1/w, so its reciprocal is the clip-space w.
      // Multiplying x, y and z by it cancels the later perspective divide: with an input w of 0.5
      // the output w is 2, a scaled x of 0.25 is written as 0.5, and the divide brings back 0.25.
      Emit(ctx, TARGI_OP_RCP, Masked(t, TARGI_MASK_W), Rep(pt, 3));
      TARGIOperand inv = Derived(s, DERIVED_SCREEN_INV);
      // Maps screen x and y by a scale in the constant's xy and an offset in its zw.
      Emit(ctx, TARGI_OP_MAD, Masked(t, TARGI_MASK_XY), pt, inv, Swz(Derived(s, DERIVED_SCREEN_INV), 2, 3, 2, 3));
      Emit(ctx, TARGI_OP_MUL, Masked(p, TARGI_MASK_XY), t, Rep(t, 3));
      Emit(ctx, TARGI_OP_MUL, Masked(p, TARGI_MASK_Z), pt, Rep(t, 3));
      Emit(ctx, TARGI_OP_MOV, Masked(p, TARGI_MASK_W), t);
      TARGIEmit_FreeTemp(ctx, t);
      return true;
   }
   if (!Has(s->position) || (BlendCount(s) != 0 && !Has(s->blendWeight))) {
      return false;
   }
   Emit(ctx, TARGI_OP_MOV, p, GetPosition(s, false));
   return true;
}

// ---------------------------------------------------------------- lighting

TARGIOperand MaterialSource(StateFFPTnLState *s, uint32_t code, uint32_t id)
{
   if (code == 1 && Has(s->color0)) {
      return s->color0;
   }
   if (code == 2 && Has(s->color1)) {
      return s->color1;
   }
   return Derived(s, id);
}

// Returns the eye-space normal. The result may be an immediate or the cached temp, so callers must
// not free it. When normalising is on, its w holds 1/length, not a component of the normal.
TARGIOperand GetNormal(StateFFPTnLState *s)
{
   if (!Has(s->normal)) {
      return ImmVec(s->ctx, 0.0f, 0.0f, 1.0f, 0.0f);
   }
   if (Has(s->eyeNormal)) {
      return s->eyeNormal;
   }
   TARGIEmitContext *ctx = s->ctx;
   static constexpr uint32_t kNormal[4] = {MATRIX_NORMAL, MATRIX_NORMAL1, MATRIX_NORMAL2, MATRIX_NORMAL3};
   TARGIOperand t = NewTemp(ctx);
   // Blended with the same weights as the position. The callers run only without positionT, where
   // EmitPosition has already made sure that the weights exist.
   BlendTransform(s, kNormal, false, t, s->normal);
   if (VSState(s) & STATEFFPKEY_VSS_NORMALIZE) {
      Emit(ctx, TARGI_OP_DP3, Masked(t, TARGI_MASK_W), t, t);
      Emit(ctx, TARGI_OP_RSQ, Masked(t, TARGI_MASK_W), Rep(t, 3));
      Emit(ctx, TARGI_OP_MUL, Masked(t, TARGI_MASK_XYZ), t, Rep(t, 3));
   }
   s->eyeNormal = t;
   return t;
}

// The unit vector from the vertex to the eye, which sits at the origin of eye space: the negated,
// normalised position. For p = (0, 0, 4), p.p is 16, the reciprocal root is 0.25, and the result
// is (0, 0, -1), the constant GetViewVector uses when the local viewer is off.
TARGIOperand ComputeViewVector(StateFFPTnLState *s)
{
   if (Has(s->viewVector)) {
      return s->viewVector;
   }
   TARGIEmitContext *ctx = s->ctx;
   TARGIOperand t = NewTemp(ctx);
   const TARGIOperand p = GetPosition(s, true);
   Emit(ctx, TARGI_OP_DP3, Masked(t, TARGI_MASK_W), p, p);
   Emit(ctx, TARGI_OP_RSQ, Masked(t, TARGI_MASK_W), Rep(t, 3));
   Emit(ctx, TARGI_OP_MUL, Masked(t, TARGI_MASK_XYZ), p, Neg(Rep(t, 3)));
   s->viewVector = t;
   return t;
}

TARGIOperand GetViewVector(StateFFPTnLState *s)
{
   if (VSState(s) & STATEFFPKEY_VSS_LOCAL_VIEWER) {
      return ComputeViewVector(s);
   }
   return ImmVec(s->ctx, 0.0f, 0.0f, -1.0f, 0.0f);
}

// Unit vector towards light n. For point and spot lights it is cached with 1/distance left in w,
// which GetAttenuation relies on. The cache does not record n, so EmitLight has to release it
// before the next light.
TARGIOperand GetLightDirection(StateFFPTnLState *s, uint32_t type, uint32_t n)
{
   if (type == LIGHT_DIRECTIONAL) {
      return Light(s, LIGHT_EYEDIR, n);
   }
   if (Has(s->lightDirection)) {
      return s->lightDirection;
   }
   TARGIEmitContext *ctx = s->ctx;
   TARGIOperand t = NewTemp(ctx);
   const TARGIOperand p = GetPosition(s, true);
   Emit(ctx, TARGI_OP_ADD, Masked(t, TARGI_MASK_XYZ), Light(s, LIGHT_EYEPOS, n), Neg(p));
   Emit(ctx, TARGI_OP_DP3, Masked(t, TARGI_MASK_W), t, t);
   Emit(ctx, TARGI_OP_RSQ, Masked(t, TARGI_MASK_W), Rep(t, 3));
   Emit(ctx, TARGI_OP_MUL, Masked(t, TARGI_MASK_XYZ), Rep(t, 3), t);
   s->lightDirection = t;
   return t;
}

// Returns 1 / (a0 + a1*d + a2*d*d), or 0 from the range in a.w onwards. With a = (1, 0, 0.25, 10)
// and d = 2, the sum goes 0.25*2 + 0 = 0.5, then 0.5*2 + 1 = 2, giving 0.5; at d = 12 the result
// is 0. Directional lights have no distance and must not come here.
TARGIOperand GetAttenuation(StateFFPTnLState *s, uint32_t type, uint32_t n)
{
   ASSERT(type != LIGHT_DIRECTIONAL);
   if (!Has(s->attenuation)) {
      TARGIEmitContext *ctx = s->ctx;
      TARGIOperand t = NewTemp(ctx);
      const TARGIOperand a = Light(s, LIGHT_ATTENUATION, n);
      const TARGIOperand l = GetLightDirection(s, type, n);
      // The light direction's w is 1/distance, so one reciprocal yields the distance without
      // another square root.
      Emit(ctx, TARGI_OP_RCP, Masked(t, TARGI_MASK_Y), Rep(l, 3));
      Emit(ctx, TARGI_OP_MAD, Masked(t, TARGI_MASK_X), Rep(a, 2), Rep(t, 1), Rep(a, 1));
      Emit(ctx, TARGI_OP_MAD, Masked(t, TARGI_MASK_X), Rep(t, 0), Rep(t, 1), Rep(a, 0));
      Emit(ctx, TARGI_OP_RCP, Masked(t, TARGI_MASK_X), Rep(t, 0));
      // The comparison yields a bit mask, and the AND keeps the factor's bits or clears them to
      // 0.0. The test is strict, so a vertex exactly at the range is unlit.
      Emit(ctx, TARGI_OP_LT, Masked(t, TARGI_MASK_Z), Rep(t, 1), Rep(a, 3));
      Emit(ctx, TARGI_OP_AND, Masked(t, TARGI_MASK_X), Rep(t, 0), Rep(t, 2));
      s->attenuation = t;
   }
   return Rep(s->attenuation, 0);
}

// Scales x in place by the distance factor and, for a spot light, by the cone factor. x must carry
// the write mask of the components to scale. A directional light leaves it untouched.
void ApplyAttenuation(StateFFPTnLState *s, uint32_t type, uint32_t n, TARGIOperand x)
{
   if (type == LIGHT_DIRECTIONAL) {
      return;
   }
   TARGIEmitContext *ctx = s->ctx;
   TARGIOperand xs = x;
   xs.saturate = 0;
   Emit(ctx, TARGI_OP_MUL, x, xs, GetAttenuation(s, type, n));
   if (type != LIGHT_SPOT) {
      return;
   }
   // Cone factor: saturate((cosine + sp.x) * sp.y) raised to sp.z. With sp = (-0.5, 2.5, 1), a
   // cosine of 0.7 gives 0.2 * 2.5 = 0.5, while 0.5 or less gives 0 and 0.9 or more gives 1. It is
   // kept because EmitLight applies attenuation three times per light.
   if (!Has(s->spotFactor)) {
      TARGIOperand sf = NewTemp(ctx);
      const TARGIOperand sp = Light(s, LIGHT_SPOT_PARAMS, n);
      const TARGIOperand e = Light(s, LIGHT_EYEDIR, n);
      const TARGIOperand l = GetLightDirection(s, type, n);
      const TARGIOperand sx = Masked(sf, TARGI_MASK_X);
      Emit(ctx, TARGI_OP_DP3, sx, l, e);
      Emit(ctx, TARGI_OP_ADD, sx, sf, Rep(sp, 0));
      Emit(ctx, TARGI_OP_MUL, Sat(sx), sf, Rep(sp, 1));
      Emit(ctx, TARGI_OP_POW, sx, sf, Rep(sp, 2));
      s->spotFactor = sf;
   }
   Emit(ctx, TARGI_OP_MUL, x, xs, Rep(s->spotFactor, 0));
}

// Adds one light to the three sums. c.y carries the clamped and attenuated N.L and must survive
// until the specular part, which uses it as a gate. The sums are meaningful in xyz only; alpha
// comes from the material source in EmitColors.
void EmitLight(StateFFPTnLState *s, uint32_t type, uint32_t n)
{
   TARGIEmitContext *ctx = s->ctx;
   TARGIOperand c = NewTemp(ctx);
   TARGIOperand nrm = GetNormal(s);
   TARGIOperand l = GetLightDirection(s, type, n);
   Emit(ctx, TARGI_OP_DP3, Masked(c, TARGI_MASK_X), l, nrm);
   TARGIOperand a = NewTemp(ctx);
   Emit(ctx, TARGI_OP_MAX, Masked(c, TARGI_MASK_Y), Rep(c, 0), Imm(ctx, 0.0f));
   ApplyAttenuation(s, type, n, Masked(c, TARGI_MASK_Y));
   Emit(ctx, TARGI_OP_MOV, Masked(a, TARGI_MASK_XYZ), Light(s, LIGHT_AMBIENT, n));
   ApplyAttenuation(s, type, n, Masked(a, TARGI_MASK_XYZ));
   Emit(ctx, TARGI_OP_ADD, s->ambientSum, s->ambientSum, a);
   Emit(ctx, TARGI_OP_MAD, s->diffuseSum, Rep(c, 1), Light(s, LIGHT_DIFFUSE, n), s->diffuseSum);
   TARGIEmit_FreeTemp(ctx, a);
   TARGIOperand k = NewTemp(ctx);
   l = GetLightDirection(s, type, n);
   const TARGIOperand v = GetViewVector(s);
   // The half vector: view plus light direction, normalised through w, then dotted with the normal
   // and raised to the material power.
   Emit(ctx, TARGI_OP_ADD, Masked(k, TARGI_MASK_XYZ), v, l);
   Emit(ctx, TARGI_OP_DP3, Masked(k, TARGI_MASK_W), k, k);
   Emit(ctx, TARGI_OP_RSQ, Masked(k, TARGI_MASK_W), Rep(k, 3));
   Emit(ctx, TARGI_OP_MUL, Masked(k, TARGI_MASK_XYZ), k, Rep(k, 3));
   nrm = GetNormal(s);
   Emit(ctx, TARGI_OP_DP3, Masked(k, TARGI_MASK_X), k, nrm);
   Emit(ctx, TARGI_OP_MAX, Masked(k, TARGI_MASK_X), k, Imm(ctx, 0.0f));
   Emit(ctx, TARGI_OP_POW, Masked(k, TARGI_MASK_X), Rep(k, 0), Rep(Derived(s, DERIVED_MATERIAL_POWER), 0));
   // Writing y makes this read c.y, the attenuated diffuse factor. A light behind the surface or
   // out of range therefore adds no highlight, even if the half vector still faces the normal.
   Emit(ctx, TARGI_OP_LT, Masked(k, TARGI_MASK_Y), Imm(ctx, 0.0f), c);
   Emit(ctx, TARGI_OP_AND, Masked(k, TARGI_MASK_X), Rep(k, 1), Rep(k, 0));
   ApplyAttenuation(s, type, n, Masked(k, TARGI_MASK_X));
   Emit(ctx, TARGI_OP_MAD, s->specularSum, Rep(k, 0), Light(s, LIGHT_SPECULAR, n), s->specularSum);
   TARGIEmit_FreeTemp(ctx, k);
   TARGIEmit_FreeTemp(ctx, c);
   // These three caches describe light n; leaving one set would make the next light reuse its
   // direction or falloff. The normal, view vector and eye position do not depend on the light and
   // stay.
   StateFFPTnL_ReleaseTemp(ctx, &s->spotFactor);
   StateFFPTnL_ReleaseTemp(ctx, &s->attenuation);
   StateFFPTnL_ReleaseTemp(ctx, &s->lightDirection);
}

// Writes both colour outputs. Unlit or pretransformed vertices pass their colours through,
// defaulting to one for diffuse and zero for specular. Lit ones get saturate(ambient + diffuse +
// emissive) and a separate specular colour, with alpha taken unlit from the diffuse and specular
// material sources.
void EmitColors(StateFFPTnLState *s)
{
   TARGIEmitContext *ctx = s->ctx;
   const uint32_t vss = VSState(s);
   const TARGIOperand d0 = s->diffuseOut;
   const TARGIOperand d1 = s->specularOut;
   if (!(vss & STATEFFPKEY_VSS_LIGHTING) || Has(s->positionT)) {
      Emit(ctx, TARGI_OP_MOV, d0, Has(s->color0) ? s->color0 : Imm(ctx, 1.0f));
      Emit(ctx, TARGI_OP_MOV, d1, Has(s->color1) ? s->color1 : Imm(ctx, 0.0f));
      return;
   }
   s->ambientSum = NewTemp(ctx);
   s->diffuseSum = NewTemp(ctx);
   s->specularSum = NewTemp(ctx);
   Emit(ctx, TARGI_OP_MOV, Masked(s->ambientSum, TARGI_MASK_XYZ), Derived(s, DERIVED_AMBIENT));
   Emit(ctx, TARGI_OP_MOV, Masked(s->diffuseSum, TARGI_MASK_XYZ), ImmVec(ctx, 0.0f, 0.0f, 0.0f, 0.0f));
   Emit(ctx, TARGI_OP_MOV, Masked(s->specularSum, TARGI_MASK_XYZ), ImmVec(ctx, 0.0f, 0.0f, 0.0f, 0.0f));
   // Without a normal no light is evaluated, but the global ambient and the emissive term below
   // still reach the output.
   if (Has(s->normal)) {
      const uint32_t total = (vss >> STATEFFPKEY_VSS_NUM_LIGHTS_SHIFT) & 0xF;
      // The two nibbles are running end indices, not counts, so the lights must be sorted as
      // point, spot, directional. With lightGroups 0x31 and a total of 5, light 0 is a point
      // light, 1 and 2 are spots, and 3 and 4 are directional.
      const uint32_t points = s->key->vs.lightGroups & 0xF;
      const uint32_t spots = s->key->vs.lightGroups >> 4;
      ASSERT(points <= spots && spots <= total);
      uint32_t n = 0;
      for (; n < points && n < total; n++) {
         EmitLight(s, LIGHT_POINT, n);
      }
      for (; n < spots && n < total; n++) {
         EmitLight(s, LIGHT_SPOT, n);
      }
      for (; n < total; n++) {
         EmitLight(s, LIGHT_DIRECTIONAL, n);
      }
   }
   const uint32_t ambSrc = (vss >> STATEFFPKEY_VSS_AMBIENT_SRC_SHIFT) & 3;
   const uint32_t difSrc = (vss >> STATEFFPKEY_VSS_DIFFUSE_SRC_SHIFT) & 3;
   const uint32_t specSrc = (vss >> STATEFFPKEY_VSS_SPECULAR_SRC_SHIFT) & 3;
   const uint32_t emiSrc = (vss >> STATEFFPKEY_VSS_EMISSIVE_SRC_SHIFT) & 3;
   const TARGIOperand ma = MaterialSource(s, ambSrc, DERIVED_MATERIAL_AMBIENT);
   Emit(ctx, TARGI_OP_MUL, Masked(s->ambientSum, TARGI_MASK_XYZ), ma, s->ambientSum);
   const TARGIOperand me = MaterialSource(s, emiSrc, DERIVED_MATERIAL_EMISSIVE);
   const TARGIOperand md = MaterialSource(s, difSrc, DERIVED_MATERIAL_DIFFUSE);
   // The emissive colour joins the diffuse sum here, unclamped; saturation happens once, when the
   // ambient part is added.
   Emit(ctx, TARGI_OP_MAD, Masked(s->diffuseSum, TARGI_MASK_XYZ), md, s->diffuseSum, me);
   if (d0.mask & TARGI_MASK_XYZ) {
      Emit(ctx, TARGI_OP_ADD, Sat(Masked(d0, d0.mask & TARGI_MASK_XYZ)), s->ambientSum, s->diffuseSum);
   }
   const TARGIOperand md2 = MaterialSource(s, difSrc, DERIVED_MATERIAL_DIFFUSE);
   if (d0.mask & TARGI_MASK_W) {
      Emit(ctx, TARGI_OP_MOV, Sat(Masked(d0, TARGI_MASK_W)), md2);
   }
   TARGIEmit_FreeTemp(ctx, s->ambientSum);
   TARGIEmit_FreeTemp(ctx, s->diffuseSum);
   const TARGIOperand ms = MaterialSource(s, specSrc, DERIVED_MATERIAL_SPECULAR);
   if (d1.mask & TARGI_MASK_XYZ) {
      Emit(ctx, TARGI_OP_MUL, Sat(Masked(d1, d1.mask & TARGI_MASK_XYZ)), ms, s->specularSum);
   }
   const TARGIOperand ms2 = MaterialSource(s, specSrc, DERIVED_MATERIAL_SPECULAR);
   if (d1.mask & TARGI_MASK_W) {
      Emit(ctx, TARGI_OP_MOV, Sat(Masked(d1, TARGI_MASK_W)), ms2);
   }
   TARGIEmit_FreeTemp(ctx, s->specularSum);
   s->ambientSum = s->diffuseSum = s->specularSum = Empty();
   // Gives the registers back before the later sections. Fog, point size and texture coordinates
   // compute the eye position or normal again if they need them; the clip position is kept for
   // EmitFog.
   StateFFPTnL_ReleaseTemp(ctx, &s->viewVector);
   StateFFPTnL_ReleaseTemp(ctx, &s->eyeNormal);
   StateFFPTnL_ReleaseTemp(ctx, &s->eyePosition);
}

// ---------------------------------------------------------------- fog and point size

void EmitFog(StateFFPTnLState *s)
{
   TARGIEmitContext *ctx = s->ctx;
   const uint8_t flags = s->key->vs.vsFlags;
   const TARGIOperand f = DeclOut(s, TARGI_SEM_FOG, 0, 11, TARGI_MASK_XYZW);
   const TARGIOperand fx = Masked(f, f.mask & TARGI_MASK_X);
   const bool fromW = (flags & STATEFFPKEY_VSF_PROJ_NOT_AFFINE) != 0;
   const uint32_t pixelFog = (flags >> STATEFFPKEY_VSF_PIXEL_FOG_SHIFT) & 3;
   const uint32_t vertexFog = (VSState(s) >> STATEFFPKEY_VSS_VERTEX_FOG_SHIFT) & 3;
   if (pixelFog != 0) {
      if (Has(s->positionT)) {
         // A pretransformed w is already 1/w, so it is copied, whereas the branch below takes the
         // reciprocal of clip w. Both paths hand the same quantity to the pixel shader.
         Emit(ctx, TARGI_OP_MOV, Sat(fx), Rep(s->positionT, fromW ? 3 : 2));
      } else if (Has(s->position)) {
         const TARGIOperand c = GetPosition(s, false);
         if (fromW) {
            Emit(ctx, TARGI_OP_RCP, fx, Rep(c, 3));
         } else {
            Emit(ctx, TARGI_OP_MOV, fx, Rep(c, 2));
         }
      }
   } else if (vertexFog != 0) {
      if (Has(s->positionT)) {
         Emit(ctx, TARGI_OP_MOV, fx, Has(s->color1) ? Rep(s->color1, 3) : Imm(ctx, 0.0f));
      } else {
         StateFFP_EmitFogFactor(ctx, vertexFog, false, fx, GetPosition(s, true));
      }
   } else if (Has(s->fogCoord)) {
      Emit(ctx, TARGI_OP_MOV, Sat(fx), Rep(s->fogCoord, 0));
   } else {
      Emit(ctx, TARGI_OP_MOV, fx, Has(s->color1) ? Rep(s->color1, 3) : Imm(ctx, 0.0f));
   }
}

// Writes the point size, taken from the vertex if supplied and from the constant otherwise.
// Scaling by distance needs an untransformed position, so pretransformed points are only clamped.
void EmitPointSize(StateFFPTnLState *s)
{
   TARGIEmitContext *ctx = s->ctx;
   TARGIOperand t = NewTemp(ctx);
   const TARGIOperand out = DeclOut(s, TARGI_SEM_PSIZE, 0, 12, TARGI_MASK_X);
   const TARGIOperand r = Derived(s, DERIVED_POINT_SIZE_MINMAX);
   TARGIOperand size = Has(s->pointSize) ? s->pointSize : Derived(s, DERIVED_POINT_SIZE);
   if ((VSState(s) & STATEFFPKEY_VSS_POINT_SCALE) && Has(s->position)) {
      const TARGIOperand e = GetPosition(s, true);
      Emit(ctx, TARGI_OP_DP3, Masked(t, TARGI_MASK_X), e, e);
      Emit(ctx, TARGI_OP_RSQ, Masked(t, TARGI_MASK_Y), Rep(t, 0));
      // From d*d and 1/d the DST instruction builds (1, d, d*d), ready for the dot product with
      // the three scale coefficients. With d = 2 and coefficients (0, 0, 1) the dot is 4 and its
      // reciprocal root 0.5, so a size of 8 becomes 4 before the multiplication by the constant's
      // w.
      ShaderTrans_DST(ctx, t, Rep(t, 0), Rep(t, 1));
      ShaderTrans_ResetScratchTemps(&s->trans);
      Emit(ctx, TARGI_OP_DP3, Masked(t, TARGI_MASK_X), t, Derived(s, DERIVED_POINT_SCALE));
      Emit(ctx, TARGI_OP_RSQ, Masked(t, TARGI_MASK_X), Rep(t, 0));
      Emit(ctx, TARGI_OP_MUL, Masked(t, TARGI_MASK_X), t, size);
      Emit(ctx, TARGI_OP_MUL, Masked(t, TARGI_MASK_X), t, Rep(Derived(s, DERIVED_POINT_SCALE), 3));
      size = t;
   }
   // The lower bound is applied first, so the upper bound wins should the two ever conflict.
   Emit(ctx, TARGI_OP_MAX, Masked(t, TARGI_MASK_X), size, Rep(r, 0));
   Emit(ctx, TARGI_OP_MIN, Masked(out, TARGI_MASK_X), Rep(t, 0), Rep(r, 1));
   TARGIEmit_FreeTemp(ctx, t);
}

// ---------------------------------------------------------------- texture coordinates

TARGIOperand GetReflectionVector(StateFFPTnLState *s)
{
   if (Has(s->reflection)) {
      return s->reflection;
   }
   TARGIEmitContext *ctx = s->ctx;
   TARGIOperand t = NewTemp(ctx);
   const TARGIOperand n = GetNormal(s);
   const TARGIOperand v = GetViewVector(s);
   Emit(ctx, TARGI_OP_DP3, Masked(t, TARGI_MASK_X), v, n);
   Emit(ctx, TARGI_OP_ADD, Masked(t, TARGI_MASK_X), t, t);
   Emit(ctx, TARGI_OP_MAD, Masked(t, TARGI_MASK_XYZ), Rep(t, 0), GetNormal(s), Neg(GetViewVector(s)));
   // Sets w to 1, because EmitTexCoord copies all four components when the set has no texture
   // transform.
   Emit(ctx, TARGI_OP_MOV, Masked(t, TARGI_MASK_W), ImmVec(ctx, 1.0f, 1.0f, 1.0f, 1.0f));
   s->reflection = t;
   return t;
}

TARGIOperand GetSphereMap(StateFFPTnLState *s)
{
   if (Has(s->sphereMap)) {
      return s->sphereMap;
   }
   TARGIEmitContext *ctx = s->ctx;
   TARGIOperand sm = NewTemp(ctx);
   const TARGIOperand r = GetReflectionVector(s);
   Emit(ctx, TARGI_OP_ADD, Masked(sm, TARGI_MASK_XYZ), r, ImmVec(ctx, 0.0f, 0.0f, -1.0f, 0.0f));
   Emit(ctx, TARGI_OP_DP3, Masked(sm, TARGI_MASK_W), sm, sm);
   Emit(ctx, TARGI_OP_RSQ, Masked(sm, TARGI_MASK_W), Rep(sm, 3));
   Emit(ctx, TARGI_OP_MUL, Masked(sm, TARGI_MASK_XYZ), sm, Rep(sm, 3));
   Emit(ctx, TARGI_OP_MAD, Masked(sm, TARGI_MASK_XY), sm, Imm(ctx, 0.5f), Imm(ctx, 0.5f));
   s->sphereMap = sm;
   return sm;
}

// Emits texture coordinate output j. The source is an input set or a generated vector, a is its
// component count, and n is the number of components the texture matrix produces. Pretransformed
// vertices ignore both generation and transform.
void EmitTexCoord(StateFFPTnLState *s, uint32_t j)
{
   TARGIEmitContext *ctx = s->ctx;
   const uint32_t tc = StateFFPKey_Load32(s->key->vs.texCoords[j]);
   const uint32_t set = tc & STATEFFPKEY_TC_INDEX_MASK;
   const uint32_t gen = (tc >> STATEFFPKEY_TC_GEN_SHIFT) & 7;
   const bool pre = Has(s->positionT);
   TARGIOperand coord;
   uint32_t a;
   if (pre) {
      // A missing input set reads as (0, 0, 0, 1).
      coord = Has(s->texCoordIn[set]) ? s->texCoordIn[set] : ImmVec(ctx, 0.0f, 0.0f, 0.0f, 1.0f);
      a = 4;
   } else if (gen == 1) {
      coord = GetPosition(s, true);
      a = 3;
   } else if (gen == 2) {
      coord = GetNormal(s);
      a = 3;
   } else if (gen == 3) {
      coord = GetReflectionVector(s);
      a = 3;
   } else if (gen == 4) {
      coord = GetSphereMap(s);
      a = 2;
   } else {
      coord = Has(s->texCoordIn[set]) ? s->texCoordIn[set] : ImmVec(ctx, 0.0f, 0.0f, 0.0f, 1.0f);
      a = s->texCoordCount[set];
   }
   const TARGIOperand o = DeclOut(s, TARGI_SEM_GENERIC, j, j + 3, TARGI_MASK_XYZW);
   const uint32_t n = StateFFPKey_TexTransformCount(s->key, j);
   if (pre || n == 0) {
      Emit(ctx, TARGI_OP_MOV, o, coord);
      return;
   }
   ASSERT(n >= 1 && n <= 4);
   const uint32_t m = (1u << n) - 1;
   const uint32_t mat = MATRIX_TEXTURE0 + j;
   TARGIOperand x = NewTemp(ctx);
   Emit(ctx, TARGI_OP_MUL, Masked(x, m), Rep(coord, 0), TARGIEmit_FFPMatrix(ctx, mat, 0));
   if (a > 1) {
      Emit(ctx, TARGI_OP_MAD, Masked(x, m), Rep(coord, 1), TARGIEmit_FFPMatrix(ctx, mat, 1), x);
   }
   if (a > 2) {
      Emit(ctx, TARGI_OP_MAD, Masked(x, m), Rep(coord, 2), TARGIEmit_FFPMatrix(ctx, mat, 2), x);
   }
   // The row after the last multiplied one acts as the translation, so a two-component coordinate
   // uses row 2: x*row0 + y*row1 + row2. With three or four components it is row 3, which treats
   // the fourth component as 1.
   Emit(ctx, TARGI_OP_ADD, Masked(x, m), TARGIEmit_FFPMatrix(ctx, mat, std::min(a, 3u)), x);
   uint32_t outMask = o.mask & m;
   // A projected lookup divides by w, but the divisor is the last component the transform
   // produced. It is copied into the components above it: with n = 3, m is 7 and z goes to w; with
   // n = 2, y goes to both z and w.
   if ((s->key->vs.projectedMask & (1u << j)) && n < 4) {
      Emit(ctx, TARGI_OP_MOV, Masked(x, TARGI_MASK_XYZW & ~m), Rep(x, n - 1));
      outMask = o.mask & TARGI_MASK_XYZW;
   }
   if (outMask != 0) {
      Emit(ctx, TARGI_OP_MOV, Masked(o, outMask), x);
   }
   TARGIEmit_FreeTemp(ctx, x);
}

// ---------------------------------------------------------------- inputs

void DeclareInputs(StateFFPTnLState *s, const Shim3DHostCaps *hostCaps, StateFFPTnLUsage *inputUsage)
{
   TARGIEmitContext *ctx = s->ctx;
   // Capped at the size of the caller's inputUsage array, which is indexed by element.
   const uint32_t count = std::min(StateFFPKey_ElementCount(s->key), uint32_t(STATEFFP_TNL_USAGE_ENTRIES));
   for (uint32_t j = 0; j < count; j++) {
      const uint32_t el = StateFFPKey_Load32(s->key->vs.elements[j]);
      const uint32_t comps = (el >> STATEFFPKEY_EL_COUNT_SHIFT) & 0xFF;
      const uint32_t usage = (el >> STATEFFPKEY_EL_USAGE_SHIFT) & 0xFF;
      const uint32_t index = (el >> STATEFFPKEY_EL_INDEX_SHIFT) & 0xFF;
      if (usage > USAGE_MAX_KNOWN) {
         continue; // a usage the declaration format does not know: no input
      }
      // Register and semantic index both equal the element's position j, so a skipped element
      // leaves a gap instead of shifting the later ones. Its inputUsage entry is not written
      // either.
      TARGIOperand in = TARGIEmit_InputRegister(ctx, j, TARGI_SEM_GENERIC, j, TARGI_MASK_XYZW);
      if (StateFFPHostCaps_vsIntegerInputs(hostCaps)) {
         in = ShaderTrans_ConvertVertexInput(ctx, s->key, usage, index, in);
      }
      inputUsage[j] = StateFFPTnLUsage{uint8_t(usage), uint8_t(index)};
      if (usage == USAGE_POSITION && index == 0) {
         s->position = in;
      } else if (usage == USAGE_BLENDWEIGHT && index == 0) {
         s->blendWeight = in;
      } else if (usage == USAGE_NORMAL && index == 0) {
         s->normal = in;
      } else if (usage == USAGE_PSIZE && index == 0) {
         s->pointSize = in;
      } else if (usage == USAGE_POSITIONT && index == 0) {
         s->positionT = in;
      } else if (usage == USAGE_COLOR && index == 0) {
         s->color0 = in;
      } else if (usage == USAGE_FOG && index == 0) {
         s->fogCoord = in;
      } else if (usage == USAGE_COLOR && index == 1) {
         s->color1 = in;
      } else if (usage == USAGE_TEXCOORD && index < STATEFFPKEY_NUM_TEXCOORDS) {
         s->texCoordIn[index] = in;
         s->texCoordCount[index] = comps;
      } else if (!s->linkage) {
         // Passed through by semantic. The fixed linkage has no register for
         // such an element: it is dropped there.
         uint32_t sem = 0, semIndex = 0;
         TARGISemantic_FromUsage(usage, index, &sem, &semIndex);
         const TARGIOperand out = TARGIEmit_OutputBySemantic(ctx, sem, semIndex, TARGI_MASK_XYZW);
         Emit(ctx, TARGI_OP_MOV, out, in);
      }
   }
}

} // namespace

// Emits the whole vertex shader into ctx and records each declared input's usage in inputUsage. On
// false the program is incomplete: declarations are already in ctx and no END was emitted, so the
// caller must not use it.
bool StateFFP_GenerateTnL(TARGIEmitContext *ctx, const StateFFPKey *key, const Shim3DHostCaps *hostCaps,
                          StateFFPTnLUsage *inputUsage)
{
   ASSERT(hostCaps != nullptr && inputUsage != nullptr);
   StateFFPTnLState s{};
   s.trans.emitter = ctx;
   s.ctx = ctx;
   s.key = key;
   s.linkage = StateFFPHostCaps_vsPsLinkage(hostCaps);
   // Slots that are tested with Has or released before being assigned have to be listed here. The
   // two colour outputs are missing because they are assigned unconditionally below.
   TARGIOperand *slots[] = {&s.positionT, &s.position, &s.normal, &s.color0, &s.color1, &s.blendWeight,
                            &s.fogCoord, &s.pointSize, &s.positionOut, &s.realPositionOut, &s.eyePosition,
                            &s.clipPosition, &s.lightDirection, &s.eyeNormal, &s.attenuation, &s.spotFactor,
                            &s.viewVector, &s.reflection, &s.sphereMap, &s.ambientSum, &s.diffuseSum,
                            &s.specularSum};
   for (TARGIOperand *slot : slots) {
      *slot = Empty();
   }
   for (TARGIOperand &t : s.texCoordIn) {
      t = Empty();
   }

   const uint32_t planes = (key->vs.vsOptions >> STATEFFPKEY_VSO_CLIPPLANES_SHIFT) & 0x3F;
   s.positionOut = DeclOut(&s, TARGI_SEM_POSITION, 0, 0, TARGI_MASK_XYZW);
   // The clip distances are computed from the position, so it is built in a temp that can be read
   // back, then copied to the real output.
   if (planes != 0) {
      s.realPositionOut = s.positionOut;
      s.positionOut = NewTemp(ctx);
   }
   s.diffuseOut = DeclOut(&s, TARGI_SEM_COLOR, 0, 1, TARGI_MASK_XYZW);
   s.specularOut = DeclOut(&s, TARGI_SEM_COLOR, 1, 2, TARGI_MASK_XYZW);

   DeclareInputs(&s, hostCaps, inputUsage);
   if (!EmitPosition(&s)) {
      return false;
   }
   if (planes != 0) {
      Emit(ctx, TARGI_OP_MOV, s.realPositionOut, s.positionOut);
      StateFFP_EmitClipPlanes(ctx, planes, s.linkage, s.positionOut);
   }
   EmitColors(&s);
   if (key->vs.vsFlags & STATEFFPKEY_VSF_FIXED_FOG) {
      EmitFog(&s);
   }
   // EmitFog is the last user of the clip position, so its register is freed for the point size
   // and texture coordinate code.
   StateFFPTnL_ReleaseTemp(ctx, &s.clipPosition);
   if ((key->vs.vsOptions & STATEFFPKEY_VSO_POINT_SIZE) || Has(s.pointSize) ||
       (StateFFPKey_VSState(key) & STATEFFPKEY_VSS_POINT_SCALE)) {
      EmitPointSize(&s);
   }
   for (uint32_t j = 0; j < STATEFFPKEY_NUM_TEXCOORDS; j++) {
      // A set whose bit is clear gets neither an output declaration nor any code.
      if (key->vs.texCoordReadMask & (1u << j)) {
         EmitTexCoord(&s, j);
      }
   }
   TARGIEmit_Instruction(ctx, TARGI_OP_END, 0, nullptr, 0, nullptr, TARGIInstrExtras{});
   return true;
}
