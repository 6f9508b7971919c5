// Values of the fixed-function constant references at draw time.
#include <cmath>
#include <cstring>

#include "lib/stateFFP/stateFFPKey.h"
#include "lib/stateFFP/stateFFPStates.h"
#include "lib/stateFFP/stateRef.h"
#include "lib/svga/svga3dFormatTable.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/qel3dContext.h"

namespace {

// Computes the four-float value of each fixed-function constant reference from the current
// context. StateRef_ComputeValues walks a reference table and sends each entry, by kind, to the
// derived, combiner, matrix or light function, which read render states, texture stages,
// transforms and lights. Products and normal matrices are built on first use and kept in a
// StateRefMatrixCache, which must go through StateRef_InitMatrixCache first and holds good only
// while the transforms stay unchanged. The key supplies what the context alone does not give:
// sampler formats and the grouping of lights by type.
float StateFloat(uint32_t word)
{
   float f;
   std::memcpy(&f, &word, sizeof f);
   return f;
}

float RenderFloat(const QEL3dContext *state, uint32_t rs)
{
   return StateFloat(state->renderStates[rs]);
}

// The packed order is alpha, red, green, blue from the top byte down, while the output is red
// first: 0xFF800000 gives {128/255, 0, 0, 1}.
void ColorWord(uint32_t argb, float value[4])
{
   value[0] = static_cast<float>((argb >> 16) & 0xFF) / 255.0f;
   value[1] = static_cast<float>((argb >> 8) & 0xFF) / 255.0f;
   value[2] = static_cast<float>(argb & 0xFF) / 255.0f;
   value[3] = static_cast<float>(argb >> 24) / 255.0f;
}

void Copy4(const float src[4], float value[4])
{
   std::memcpy(value, src, 4 * sizeof(float));
}

// out = a x b, each element summed in single precision for k = 0..3.
void Multiply(const float a[16], const float b[16], float out[16])
{
   // Summing into a local array lets out be the same matrix as a or b.
   float r[16];
   for (int i = 0; i < 4; i++) {
      for (int j = 0; j < 4; j++) {
         float s = a[i * 4 + 0] * b[0 * 4 + j];
         s += a[i * 4 + 1] * b[1 * 4 + j];
         s += a[i * 4 + 2] * b[2 * 4 + j];
         s += a[i * 4 + 3] * b[3 * 4 + j];
         r[i * 4 + j] = s;
      }
   }
   std::memcpy(out, r, sizeof r);
}

const float *Transform(const QEL3dContext *state, uint32_t type)
{
   return state->transforms[type];
}

// World-view is an input to both the WVP and the NORMAL entries, so it has its own dirty bit and
// is multiplied once however many of them are asked for. World stands on the left because vectors
// are rows here.
void RefreshWV(const QEL3dContext *state, StateRefMatrixCache *cache)
{
   if (cache->dirtyMask & (1u << STATEREF_CACHE_WV)) {
      Multiply(Transform(state, SVGA3D_TRANSFORM_WORLD), Transform(state, SVGA3D_TRANSFORM_VIEW),
               cache->matrices[STATEREF_CACHE_WV]);
      cache->dirtyMask &= ~(1u << STATEREF_CACHE_WV);
   }
}

// The transpose of the inverse; a singular matrix gives the zero matrix.
void NormalMatrix(const float m[16], float out[16])
{
   float inv[16];
   if (!StateRef_InvertMatrix(m, inv)) {
      std::memset(out, 0, 16 * sizeof(float));
      return;
   }
   // Reading inv with its indices swapped does the transposing, so no second matrix is needed.
   for (int i = 0; i < 4; i++) {
      for (int j = 0; j < 4; j++) {
         out[i * 4 + j] = inv[j * 4 + i];
      }
   }
}

// Each entry is rebuilt only while its dirty bit is set, and the bit is cleared afterwards. Once a
// transform changes, the bits of all entries that depend on it must be set again, or the old
// product is returned. The pointer leads into the cache, not to a copy.
const float *CachedMatrix(uint32_t id, const QEL3dContext *state, StateRefMatrixCache *cache)
{
   switch (id) {
   case MATRIX_WV:
      RefreshWV(state, cache);
      return cache->matrices[STATEREF_CACHE_WV];
   case MATRIX_VP:
      if (cache->dirtyMask & (1u << STATEREF_CACHE_VP)) {
         Multiply(Transform(state, SVGA3D_TRANSFORM_VIEW), Transform(state, SVGA3D_TRANSFORM_PROJECTION),
                  cache->matrices[STATEREF_CACHE_VP]);
         cache->dirtyMask &= ~(1u << STATEREF_CACHE_VP);
      }
      return cache->matrices[STATEREF_CACHE_VP];
   case MATRIX_WVP:
      if (cache->dirtyMask & (1u << STATEREF_CACHE_WVP)) {
         // World-view has to be current before it is multiplied by the projection, since its own
         // bit may still be set.
         RefreshWV(state, cache);
         Multiply(cache->matrices[STATEREF_CACHE_WV], Transform(state, SVGA3D_TRANSFORM_PROJECTION),
                  cache->matrices[STATEREF_CACHE_WVP]);
         cache->dirtyMask &= ~(1u << STATEREF_CACHE_WVP);
      }
      return cache->matrices[STATEREF_CACHE_WVP];
   case MATRIX_NORMAL:
      if (cache->dirtyMask & (1u << STATEREF_CACHE_NORMAL)) {
         RefreshWV(state, cache);
         NormalMatrix(cache->matrices[STATEREF_CACHE_WV], cache->matrices[STATEREF_CACHE_NORMAL]);
         cache->dirtyMask &= ~(1u << STATEREF_CACHE_NORMAL);
      }
      return cache->matrices[STATEREF_CACHE_NORMAL];
   default: {  // NORMAL1..3
      // Only MATRIX_NORMAL1 to MATRIX_NORMAL3 may arrive here; StateRef_MatrixValue sees to that
      // with its case list. The same offset n picks the cache slot and the world transform, so
      // MATRIX_NORMAL2 gives n = 1 and uses SVGA3D_TRANSFORM_WORLD1 + 1. All three enum runs must
      // stay consecutive.
      uint32_t n = id - MATRIX_NORMAL1;
      uint32_t slot = STATEREF_CACHE_NORMAL1 + n;
      if (cache->dirtyMask & (1u << slot)) {
         float wv[16];
         // This world-view product is not cached, because the normal matrix of the same slot is
         // its sole user.
         Multiply(Transform(state, SVGA3D_TRANSFORM_WORLD1 + n), Transform(state, SVGA3D_TRANSFORM_VIEW), wv);
         NormalMatrix(wv, cache->matrices[slot]);
         cache->dirtyMask &= ~(1u << slot);
      }
      return cache->matrices[slot];
   }
   }
}

}  // namespace

// Must run before a cache is first used: with stray clear bits, CachedMatrix would return matrices
// that were never computed.
void StateRef_InitMatrixCache(StateRefMatrixCache *cache)
{
   std::memset(cache, 0, sizeof *cache);
   cache->dirtyMask = STATEREF_CACHE_ALL_DIRTY;
}

// Unpacks one texel-sized color word into red, green, blue and alpha, dividing each field by its
// largest value. In SVGA3D_R5G6B5, for example, 0xF800 has 31 in the red field and gives {1, 0, 0,
// 1}. Formats without alpha get 1, and a format outside the list gives four zeros and a log line.
void SVGA3dTexColorToFloatVector(uint32_t format, uint32_t c, float value[4])
{
   auto bits = [c](uint32_t shift, uint32_t width) {
      return static_cast<float>((c >> shift) & ((1u << width) - 1));
   };
   switch (format) {
   case SVGA3D_X8R8G8B8:
   case SVGA3D_A8R8G8B8:
      value[0] = bits(16, 8) / 255.0f;
      value[1] = bits(8, 8) / 255.0f;
      value[2] = bits(0, 8) / 255.0f;
      value[3] = format == SVGA3D_X8R8G8B8 ? 1.0f : static_cast<float>(c >> 24) / 255.0f;
      return;
   case SVGA3D_R5G6B5:
      value[0] = bits(11, 5) / 31.0f;
      value[1] = bits(5, 6) / 63.0f;
      value[2] = bits(0, 5) / 31.0f;
      value[3] = 1.0f;
      return;
   case SVGA3D_X1R5G5B5:
   case SVGA3D_A1R5G5B5:
      value[0] = bits(10, 5) / 31.0f;
      value[1] = bits(5, 5) / 31.0f;
      value[2] = bits(0, 5) / 31.0f;
      // The alpha bit is not divided; higher bits of the word come with it.
      value[3] = format == SVGA3D_X1R5G5B5 ? 1.0f : static_cast<float>(c >> 15);
      return;
   case SVGA3D_A4R4G4B4:
      value[0] = bits(8, 4) / 15.0f;
      value[1] = bits(4, 4) / 15.0f;
      value[2] = bits(0, 4) / 15.0f;
      value[3] = static_cast<float>(c >> 12) / 15.0f;
      return;
   case SVGA3D_LUMINANCE8:
   case SVGA3D_LUMINANCE8_ALPHA8:
      // Luminance has one channel, which is repeated into red, green and blue.
      value[0] = value[1] = value[2] = bits(0, 8) / 255.0f;
      value[3] = format == SVGA3D_LUMINANCE8 ? 1.0f : bits(8, 8) / 255.0f;
      return;
   default: {
      // Computed per draw while the guest changes texture state: throttled.
      static LogThrottle throttle;
      LogThrottled(&throttle, "%s: Format %u not handled. \n", "SVGA3dTexColorToFloatVector", format);
      value[0] = value[1] = value[2] = value[3] = 0.0f;
      return;
   }
   }
}

// Cases write only the components they need, so a caller that uses all four has to fill value
// beforehand.
void StateRef_DerivedValue(StateRef ref, const QEL3dContext *state, float value[4])
{
   const float vx = static_cast<float>(state->viewport.x);
   const float vy = static_cast<float>(state->viewport.y);
   const float width = static_cast<float>(state->viewport.w);
   const float height = static_cast<float>(state->viewport.h);
   const QEL3dMaterial &mat = state->material;
   switch (ref.id) {
   case DERIVED_SCREEN_INV:
      // Scale in the first two components and offset in the last two take window positions to clip
      // space. With x = 0 and w = 800, pixel 400 gives 400 * 2/800 - 1 = 0. The y scale is
      // negative because window y grows downwards: the top edge lands on 1 and the bottom edge on
      // -1.
      value[0] = 2.0f / width;
      value[1] = -2.0f / height;
      value[2] = -(2.0f * vx + width) / width;
      value[3] = (2.0f * vy + height) / height;
      return;
   case DERIVED_FOG_LINEAR: {
      const float start = RenderFloat(state, SVGA3D_RS_FOGSTART);
      const float end = RenderFloat(state, SVGA3D_RS_FOGEND);
      const float range = end - start;
      // The pair is a slope and an offset, so the fog factor is distance * value[0] + value[1].
      // Start 10 and end 110 give -0.01 and 1.1, hence 1 at distance 10 and 0 at 110. With start
      // equal to end, a range of 0.00001 stands in to avoid dividing by zero, which makes the
      // slope -100000.
      if (range == 0.0f) {
         value[0] = -100000.0f;
         value[1] = end / 0.00001f;
      } else {
         value[0] = -1.0f / range;
         value[1] = end / range;
      }
      return;
   }
   case DERIVED_FOG_EXP:
      // The divisor is ln 2, which turns a base-e exponent into a base-2 one: 2^(-d * value)
      // equals e^(-d * density).
      value[0] = RenderFloat(state, SVGA3D_RS_FOGDENSITY) / 0.693147f;
      return;
   case DERIVED_FOG_EXP2:
      // Here the divisor is the square root of ln 2, because the product with the distance is
      // squared before it becomes the exponent.
      value[0] = RenderFloat(state, SVGA3D_RS_FOGDENSITY) / 0.832555f;
      return;
   case DERIVED_FOG_COLOR:
      ColorWord(state->renderStates[SVGA3D_RS_FOGCOLOR], value);
      return;
   case DERIVED_AMBIENT:
      ColorWord(state->renderStates[SVGA3D_RS_AMBIENT], value);
      return;
   case DERIVED_MATERIAL_AMBIENT:
      Copy4(mat.ambient, value);
      return;
   case DERIVED_MATERIAL_DIFFUSE:
      Copy4(mat.diffuse, value);
      return;
   case DERIVED_MATERIAL_SPECULAR:
      Copy4(mat.specular, value);
      return;
   case DERIVED_MATERIAL_EMISSIVE:
      Copy4(mat.emissive, value);
      return;
   case DERIVED_MATERIAL_POWER:
      value[0] = mat.shininess;
      return;
   case DERIVED_POINT_SIZE:
      value[0] = RenderFloat(state, SVGA3D_RS_POINTSIZE);
      return;
   case DERIVED_POINT_SCALE:
      value[0] = RenderFloat(state, SVGA3D_RS_POINTSCALE_A);
      value[1] = RenderFloat(state, SVGA3D_RS_POINTSCALE_B);
      value[2] = RenderFloat(state, SVGA3D_RS_POINTSCALE_C);
      value[3] = height;
      return;
   case DERIVED_POINT_SIZE_MINMAX:
      value[0] = RenderFloat(state, SVGA3D_RS_POINTSIZEMIN);
      value[1] = RenderFloat(state, SVGA3D_RS_POINTSIZEMAX);
      return;
   case DERIVED_ALPHAREF:
      // Scales the 0 to 1 reference to a whole number from 0 to 255, rounding halves up: 0.5 gives
      // 127.5 + 0.5, so 128.
      value[0] = std::floor(255.0f * RenderFloat(state, SVGA3D_RS_ALPHAREF) + 0.5f);
      return;
   case DERIVED_TEXTUREFACTOR:
      ColorWord(state->renderStates[SVGA3D_RS_TEXTUREFACTOR], value);
      return;
   case DERIVED_POINT_RENDERING: {
      const bool ccw = state->renderStates[SVGA3D_RS_FRONTWINDING] == SVGA3D_FRONTWINDING_CCW;
      const bool cullBack = state->renderStates[SVGA3D_RS_CULLMODE] == SVGA3D_FACE_BACK;
      value[0] = 1.0f;
      value[1] = ccw ? 1.0f : -1.0f;
      // The sign is positive for counter-clockwise winding without back-face culling and for other
      // winding with it. The remaining two combinations give -1, and any cull mode but
      // SVGA3D_FACE_BACK counts as not culling back faces.
      value[2] = ccw != cullBack ? 1.0f : -1.0f;
      value[3] = state->renderStates[SVGA3D_RS_SHADEMODE] == SVGA3D_SHADEMODE_FLAT ? 1.0f : 0.0f;
      return;
   }
   default:
      // Clip planes are passed on as they are stored, with no transform applied.
      if (ref.id >= DERIVED_UCP_0 && ref.id <= DERIVED_UCP_5) {
         Copy4(state->clipPlanes[ref.id - DERIVED_UCP_0], value);
         return;
      }
      NOT_REACHED();
   }
}

// The stage indexes both the context's texture stages and the key's samplers, so it must be valid
// for each. Only the color key case reads the key.
void StateRef_CombinerValue(uint32_t id, uint32_t stage, const QEL3dContext *state, const StateFFPKey *key,
                            float value[4])
{
   const uint32_t *ts = state->textureStages[stage];
   switch (id) {
   case COMBINER_BUMPENVMAT:
      value[0] = StateFloat(ts[SVGA3D_TS_BUMPENVMAT00]);
      value[1] = StateFloat(ts[SVGA3D_TS_BUMPENVMAT01]);
      value[2] = StateFloat(ts[SVGA3D_TS_BUMPENVMAT10]);
      value[3] = StateFloat(ts[SVGA3D_TS_BUMPENVMAT11]);
      return;
   case COMBINER_BUMPENVL:
      value[0] = StateFloat(ts[SVGA3D_TS_BUMPENVLSCALE]);
      value[1] = StateFloat(ts[SVGA3D_TS_BUMPENVLOFFSET]);
      return;
   case COMBINER_COLORKEY: {
      // The color key is a raw texel, so it can be unpacked only with the sampler's format, which
      // is an 8-bit field of the key's sampler bits.
      const uint32_t bits = StateFFPKey_Load32(key->ps.samplers[stage].bits);
      const uint32_t format = (bits >> STATEFFPKEY_TS_FORMAT_SHIFT) & 0xFF;
      SVGA3dTexColorToFloatVector(format, ts[SVGA3D_TS_COLOR_KEY], value);
      return;
   }
   case COMBINER_CONSTANT:
      value[0] = value[1] = value[2] = value[3] = 1.0f;
      return;
   default:
      NOT_REACHED();
   }
}

// Fetches one row of a matrix. Plain transforms are read from the context directly, and only
// products and normal matrices go through the cache.
void StateRef_MatrixValue(uint32_t id, uint32_t row, const QEL3dContext *state, StateRefMatrixCache *cache,
                          float value[4])
{
   const float *m;
   switch (id) {
   case MATRIX_WORLD:
      m = Transform(state, SVGA3D_TRANSFORM_WORLD);
      break;
   case MATRIX_WORLD1:
   case MATRIX_WORLD2:
   case MATRIX_WORLD3:
      m = Transform(state, SVGA3D_TRANSFORM_WORLD1 + (id - MATRIX_WORLD1));
      break;
   case MATRIX_VIEW:
      m = Transform(state, SVGA3D_TRANSFORM_VIEW);
      break;
   case MATRIX_WV:
   case MATRIX_VP:
   case MATRIX_WVP:
   case MATRIX_NORMAL:
   case MATRIX_NORMAL1:
   case MATRIX_NORMAL2:
   case MATRIX_NORMAL3:
      m = CachedMatrix(id, state, cache);
      break;
   default:
      // All ids below MATRIX_TEXTURE0 have a case above, so what remains in range is a texture
      // matrix and the subtraction cannot wrap.
      VERIFY(id < MATRIX_COUNT);
      m = Transform(state, SVGA3D_TRANSFORM_TEXTURE0 + (id - MATRIX_TEXTURE0));
      break;
   }
   ASSERT(row < STATEREF_NUM_MATRIX_ROWS);
   // Matrices are stored row after row: row 2 is elements 8 to 11.
   Copy4(m + 4 * row, value);
}

// The shader numbers its lights by type group, not by their slot in the context, so n is first
// turned into a type and a rank within that type. The light used is the enabled one of that type
// with that rank, in slot order.
void StateRef_LightValue(uint32_t id, uint32_t n, const QEL3dContext *state, const StateFFPKey *key,
                         float value[4])
{
   ASSERT(n < STATEREF_NUM_LIGHTS);
   // The low four bits hold the end of the point group and the bits above them the end of the spot
   // group, not its size. For 0x31, light 0 is a point light, 1 and 2 are spot lights of rank 0
   // and 1, and 3 is the first directional light.
   const uint32_t lo = key->vs.lightGroups & 0xF;
   const uint32_t hi = key->vs.lightGroups >> 4;
   uint32_t type, rank;
   if (n < lo) {
      type = SVGA3D_LIGHTTYPE_POINT;
      rank = n;
   } else if (n < hi) {
      type = SVGA3D_LIGHTTYPE_SPOT2;
      rank = n - lo;
   } else {
      type = SVGA3D_LIGHTTYPE_DIRECTIONAL;
      rank = n - hi;
   }
   const QEL3dLightData *light = nullptr;
   for (uint32_t i = 0; i < QEL3D_MAX_LIGHTS; i++) {
      const QEL3dLight &l = state->lights[i];
      if (l.enabled != 0 && l.data.type == type) {
         // rank counts down over matching lights, so disabled lights and other types do not use up
         // a place.
         if (rank == 0) {
            light = &l.data;
            break;
         }
         rank--;
      }
   }
   static const QEL3dLightData kNone{};  // the light adds nothing
   const QEL3dLightData &d = light != nullptr ? *light : kNone;
   const float *v = Transform(state, SVGA3D_TRANSFORM_VIEW);
   switch (id) {
   case LIGHT_EYEDIR: {
      float e[3];
      for (int j = 0; j < 3; j++) {
         // A direction has w = 0, so the view's translation row adds nothing; compare
         // LIGHT_EYEPOS, where that row is added in full.
         e[j] = d.direction[0] * v[0 * 4 + j] + d.direction[1] * v[1 * 4 + j] + d.direction[2] * v[2 * 4 + j] +
                0.0f * v[3 * 4 + j];
      }
      const float len = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
      for (int j = 0; j < 3; j++) {
         // The result is negated, so it points towards the light. A zero direction, as in kNone,
         // stays zero instead of dividing by zero.
         value[j] = len == 0.0f ? 0.0f : -e[j] / len;
      }
      value[3] = d.direction[3];
      return;
   }
   case LIGHT_EYEPOS:
      // kNone's zero position would still pick up the view translation, so a light that was not
      // found has to be handled apart.
      if (light == nullptr) {
         value[0] = value[1] = value[2] = value[3] = 0.0f;
         return;
      }
      for (int j = 0; j < 4; j++) {
         value[j] = d.position[0] * v[0 * 4 + j] + d.position[1] * v[1 * 4 + j] + d.position[2] * v[2 * 4 + j] +
                    v[3 * 4 + j];
      }
      return;
   case LIGHT_AMBIENT:
      Copy4(d.ambient, value);
      return;
   case LIGHT_DIFFUSE:
      Copy4(d.diffuse, value);
      return;
   case LIGHT_SPECULAR:
      Copy4(d.specular, value);
      return;
   case LIGHT_ATTENUATION:
      value[0] = d.attenuation0;
      value[1] = d.attenuation1;
      value[2] = d.attenuation2;
      value[3] = d.range;
      return;
   case LIGHT_SPOT_PARAMS: {
      // With kNone both cosines would be 1 and the scale below would divide by zero.
      if (light == nullptr) {
         value[0] = value[1] = value[2] = 0.0f;
         return;
      }
      const float cosPhi = std::cos(d.phi / 2.0f);
      const float cosTheta = std::cos(d.theta / 2.0f);
      // Adding value[0] to the cosine of the angle from the spot axis and multiplying by value[1]
      // gives 0 at the outer cone (phi) and 1 at the inner cone (theta). The angles are full cone
      // widths, hence the halving.
      value[0] = -cosPhi;
      value[1] = 1.0f / (cosTheta - cosPhi);
      value[2] = d.falloff;
      return;
   }
   default:
      NOT_REACHED();
   }
}

// values needs room for numRefs rows, and row i belongs to refs[i]. Components that a reference
// does not define keep what the caller had there. Sharing one cache over the loop means that the
// four rows of a matrix cost one multiplication.
void StateRef_ComputeValues(const StateRefTable *table, const QEL3dContext *state, const StateFFPKey *key,
                            StateRefMatrixCache *cache, float (*values)[4])
{
   for (uint32_t i = 0; i < table->numRefs; i++) {
      const StateRef &r = table->refs[i];
      switch (r.kind) {
      case STATEREF_DERIVED:
         StateRef_DerivedValue(r, state, values[i]);
         break;
      case STATEREF_COMBINER:
         StateRef_CombinerValue(r.id, r.index, state, key, values[i]);
         break;
      case STATEREF_MATRIX:
         StateRef_MatrixValue(r.id, r.index, state, cache, values[i]);
         break;
      case STATEREF_LIGHT:
         StateRef_LightValue(r.id, r.index, state, key, values[i]);
         break;
      default:
         NOT_REACHED();
      }
   }
}

// Inverts by cofactors: inv collects the transposed cofactor matrix, which is then divided by the
// determinant. For a diagonal of 2, 2, 2, 2, inv[0] is 8 and the determinant 16, so the result has
// 0.5 on its diagonal. On false, inverse is left untouched, and since the work is done in a local
// array it may be the same array as m.
bool StateRef_InvertMatrix(const float m[16], float inverse[16])
{
   float inv[16];
   inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
            m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
   inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
            m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
   inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
            m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
   inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
             m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
   inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
            m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
   inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
            m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
   inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
            m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
   inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
             m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
   inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
            m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
   inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
            m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
   inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
             m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
   inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
             m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
   inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
            m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
   inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
            m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
   inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
             m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
   inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
             m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
   // Expansion along the first row reuses the four cofactors in the first column of inv, so no new
   // products of three elements are needed.
   const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
   // Only an exact zero counts as singular; a tiny determinant still gives an inverse, with large
   // elements.
   if (det == 0.0f) {
      return false;
   }
   const float r = 1.0f / det;
   for (int i = 0; i < 16; i++) {
      inverse[i] = inv[i] * r;
   }
   return true;
}
