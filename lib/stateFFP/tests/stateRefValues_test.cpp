// Draw-time values of the constant references.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "lib/stateFFP/stateFFPKey.h"
#include "lib/stateFFP/stateFFPStates.h"
#include "lib/stateFFP/stateRef.h"
#include "lib/svga/svga3dFormatTable.h"
#include "platform/qelbase/logCapture.h"
#include "public/qel3dContext.h"

namespace {

constexpr float kKeep = 777.0f;  // sentinel: the component is not written
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The context keeps float states as 32-bit words, so tests store the bit pattern. memcpy does this
// without breaking the aliasing rules.
uint32_t Bits(float f)
{
   uint32_t w;
   std::memcpy(&w, &f, sizeof w);
   return w;
}

void Identity(float m[16])
{
   for (int i = 0; i < 16; i++) {
      m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
   }
}

// The members are public because the setup lambdas in the DerivedCase table reach state and SetRS
// from outside the class.
class StateRefValuesTest : public ::testing::Test {
public:
   void SetUp() override
   {
      state = std::make_unique<QEL3dContext>();
      // Zeroed states and identity transforms are the baseline: a test sets what it needs, and
      // expected zeros elsewhere come from here.
      std::memset(state.get(), 0, sizeof *state);
      for (auto &m : state->transforms) {
         Identity(m);
      }
      std::memset(&key, 0, sizeof key);
      // A new cache has its products marked stale, so the first matrix read computes from the
      // current transforms.
      StateRef_InitMatrixCache(&cache);
   }
   void SetRS(uint32_t rs, float f) { state->renderStates[rs] = Bits(f); }
   // Evaluates one reference through a table of its own, so the result lands in slot 0, which is
   // out. Prefilling with kKeep reveals which components the code leaves alone. The fixture's
   // cache is shared between calls, so a changed transform needs a cache reset before a product is
   // read again.
   void Value(StateRef ref, float out[4])
   {
      out[0] = out[1] = out[2] = out[3] = kKeep;
      StateRefTable t;
      StateRef_Init(&t);
      StateRef_Add(&t, ref);
      StateRef_ComputeValues(&t, state.get(), &key, &cache, reinterpret_cast<float(*)[4]>(out));
   }
   void SetSamplerFormat(uint32_t stage, uint32_t format)
   {
      // Replaces the sampler's whole key word with the colour-key flag and the format, because the
      // colour-key value is decoded by the format found in the key rather than in the context.
      StateFFPKey_Store32(key.ps.samplers[stage].bits,
                          STATEFFPKEY_TS_COLORKEY | (format << STATEFFPKEY_TS_FORMAT_SHIFT));
   }
   std::unique_ptr<QEL3dContext> state;
   StateFFPKey key;
   StateRefMatrixCache cache;
};
using StateRefValuesDeathTest = StateRefValuesTest;

// NaN compares unequal to itself, so it needs its own test, and infinities are matched exactly
// with their sign. Other values may differ by a few units in the last place. A wanted kKeep checks
// that the component was not written.
void ExpectValue(const float got[4], const float want[4], const std::string &what)
{
   for (int c = 0; c < 4; c++) {
      if (std::isnan(want[c])) {
         EXPECT_TRUE(std::isnan(got[c])) << what << " component " << c;
      } else if (std::isinf(want[c])) {
         EXPECT_EQ(got[c], want[c]) << what << " component " << c;
      } else {
         EXPECT_FLOAT_EQ(got[c], want[c]) << what << " component " << c;
      }
   }
}

// One row of the table: setup changes a fresh state, id selects the derived value, and want uses
// kKeep for components that must stay unwritten.
struct DerivedCase {
   const char *name;
   std::function<void(StateRefValuesTest &)> setup;
   uint32_t id;
   float want[4];
};

TEST_F(StateRefValuesTest, DerivedValuesWriteOnlyTheirComponents)
{
   const float K = kKeep;
   // The screen row is {2/w, -2/h, -1 - 2x/w, 1 + 2y/h}: a 100x50 viewport at (10, 20) gives -1 -
   // 0.2 = -1.2 and 1 + 0.8 = 1.8, and an empty one gives infinities and NaN without a guard. Fog
   // densities are divided by ln 2 for exp and by its square root for exp2. The alpha reference is
   // scaled by 255 and rounded to nearest: 0.5 gives 127.5 and then 128, while 0.498 gives 126.99
   // and then 127.
   const DerivedCase cases[] = {
      {"screen 640x480", [](auto &f) { f.state->viewport = {0, 0, 640, 480}; }, DERIVED_SCREEN_INV,
       {2.0f / 640, -2.0f / 480, -1, 1}},
      {"screen at (10, 20)", [](auto &f) { f.state->viewport = {10, 20, 100, 50}; }, DERIVED_SCREEN_INV,
       {0.02f, -0.04f, -1.2f, 1.8f}},
      {"zero viewport gives infinities", [](auto &f) { f.state->viewport = {0, 0, 0, 0}; }, DERIVED_SCREEN_INV,
       {kInf, -kInf, kNaN, kNaN}},
      {"fog linear",
       [](auto &f) {
          // The pair is -1/(end - start) and end/(end - start), here -1/8 and 10/8, so a distance
          // d fades as d * x + y.
          f.SetRS(SVGA3D_RS_FOGSTART, 2);
          f.SetRS(SVGA3D_RS_FOGEND, 10);
       },
       DERIVED_FOG_LINEAR, {-0.125f, 1.25f, K, K}},
      {"fog linear, start = end",
       [](auto &f) {
          // With no distance between start and end the divisor would be zero. The expected scale
          // is a fixed 100000 instead, and the second value is end times that, 10 * 100000.
          f.SetRS(SVGA3D_RS_FOGSTART, 10);
          f.SetRS(SVGA3D_RS_FOGEND, 10);
       },
       DERIVED_FOG_LINEAR, {-100000, 1000000, K, K}},
      {"fog linear, NaN start", [](auto &f) { f.SetRS(SVGA3D_RS_FOGSTART, kNaN); }, DERIVED_FOG_LINEAR,
       {kNaN, kNaN, K, K}},
      {"fog exp", [](auto &f) { f.SetRS(SVGA3D_RS_FOGDENSITY, 0.5f); }, DERIVED_FOG_EXP,
       {0.5f / 0.693147f, K, K, K}},
      {"fog exp2", [](auto &f) { f.SetRS(SVGA3D_RS_FOGDENSITY, 0.5f); }, DERIVED_FOG_EXP2,
       {0.5f / 0.832555f, K, K, K}},
      {"fog colour", [](auto &f) { f.state->renderStates[SVGA3D_RS_FOGCOLOR] = 0x80FF0000; }, DERIVED_FOG_COLOR,
       {1, 0, 0, 128.0f / 255}},
      {"ambient", [](auto &f) { f.state->renderStates[SVGA3D_RS_AMBIENT] = 0x00112233; }, DERIVED_AMBIENT,
       {0x11 / 255.0f, 0x22 / 255.0f, 0x33 / 255.0f, 0}},
      {"texture factor", [](auto &f) { f.state->renderStates[SVGA3D_RS_TEXTUREFACTOR] = 0xFF00FF01; },
       DERIVED_TEXTUREFACTOR, {0, 1, 1.0f / 255, 1}},
      {"material ambient", [](auto &f) { f.state->material.ambient[2] = 0.25f; }, DERIVED_MATERIAL_AMBIENT,
       {0, 0, 0.25f, 0}},
      {"material diffuse", [](auto &f) { f.state->material.diffuse[0] = 0.5f; }, DERIVED_MATERIAL_DIFFUSE,
       {0.5f, 0, 0, 0}},
      {"material specular", [](auto &f) { f.state->material.specular[3] = 2; }, DERIVED_MATERIAL_SPECULAR,
       {0, 0, 0, 2}},
      {"material emissive", [](auto &f) { f.state->material.emissive[1] = 3; }, DERIVED_MATERIAL_EMISSIVE,
       {0, 3, 0, 0}},
      {"material power", [](auto &f) { f.state->material.shininess = 12; }, DERIVED_MATERIAL_POWER,
       {12, K, K, K}},
      {"point size", [](auto &f) { f.SetRS(SVGA3D_RS_POINTSIZE, 4); }, DERIVED_POINT_SIZE, {4, K, K, K}},
      {"point scale",
       [](auto &f) {
          f.SetRS(SVGA3D_RS_POINTSCALE_A, 1);
          f.SetRS(SVGA3D_RS_POINTSCALE_B, 2);
          f.SetRS(SVGA3D_RS_POINTSCALE_C, 3);
          // The fourth component is the viewport height, 48 here, not the width.
          f.state->viewport = {0, 0, 64, 48};
       },
       DERIVED_POINT_SCALE, {1, 2, 3, 48}},
      {"point size min/max",
       [](auto &f) {
          f.SetRS(SVGA3D_RS_POINTSIZEMIN, 1);
          f.SetRS(SVGA3D_RS_POINTSIZEMAX, 64);
       },
       DERIVED_POINT_SIZE_MINMAX, {1, 64, K, K}},
      {"alpha ref 0.5", [](auto &f) { f.SetRS(SVGA3D_RS_ALPHAREF, 0.5f); }, DERIVED_ALPHAREF, {128, K, K, K}},
      {"alpha ref 0.498", [](auto &f) { f.SetRS(SVGA3D_RS_ALPHAREF, 0.498f); }, DERIVED_ALPHAREF, {127, K, K, K}},
      {"points: ccw, cull back, smooth",
       [](auto &f) {
          // The second component is 1 for counter-clockwise and -1 for clockwise winding. The
          // third is -1 when the culled face and the winding pair up as back with ccw or front
          // with cw, and 1 for back with cw or no culling. The fourth is 1 for flat shading.
          f.state->renderStates[SVGA3D_RS_FRONTWINDING] = SVGA3D_FRONTWINDING_CCW;
          f.state->renderStates[SVGA3D_RS_CULLMODE] = SVGA3D_FACE_BACK;
          f.state->renderStates[SVGA3D_RS_SHADEMODE] = SVGA3D_SHADEMODE_SMOOTH;
       },
       DERIVED_POINT_RENDERING, {1, 1, -1, 0}},
      {"points: cw, cull back, flat",
       [](auto &f) {
          f.state->renderStates[SVGA3D_RS_FRONTWINDING] = SVGA3D_FRONTWINDING_CW;
          f.state->renderStates[SVGA3D_RS_CULLMODE] = SVGA3D_FACE_BACK;
          f.state->renderStates[SVGA3D_RS_SHADEMODE] = SVGA3D_SHADEMODE_FLAT;
       },
       DERIVED_POINT_RENDERING, {1, -1, 1, 1}},
      {"points: ccw, no culling",
       [](auto &f) {
          f.state->renderStates[SVGA3D_RS_FRONTWINDING] = SVGA3D_FRONTWINDING_CCW;
          f.state->renderStates[SVGA3D_RS_CULLMODE] = SVGA3D_FACE_NONE;
       },
       DERIVED_POINT_RENDERING, {1, 1, 1, 0}},
      {"points: cw, cull front",
       [](auto &f) {
          f.state->renderStates[SVGA3D_RS_FRONTWINDING] = SVGA3D_FRONTWINDING_CW;
          f.state->renderStates[SVGA3D_RS_CULLMODE] = SVGA3D_FACE_FRONT;
       },
       DERIVED_POINT_RENDERING, {1, -1, -1, 0}},
      {"clip plane 3",
       [](auto &f) {
          const float p[4] = {1, -2, 3, -4};
          std::memcpy(f.state->clipPlanes[3], p, sizeof p);
       },
       DERIVED_UCP_3, {1, -2, 3, -4}},
   };
   for (const DerivedCase &c : cases) {
      // Builds a new state for each row, so that no setting of an earlier case leaks into the
      // next.
      SetUp();
      c.setup(*this);
      float v[4];
      Value({STATEREF_DERIVED, c.id, 0}, v);
      ExpectValue(v, c.want, c.name);
   }
}

TEST_F(StateRefValuesTest, CombinerValues)
{
   uint32_t *ts = state->textureStages[5];
   // The four matrix elements fill x, y, z and w in the order 00, 01, 10, 11. Distinct values
   // expose a swap.
   ts[SVGA3D_TS_BUMPENVMAT00] = Bits(0.5f);
   ts[SVGA3D_TS_BUMPENVMAT01] = Bits(-1);
   ts[SVGA3D_TS_BUMPENVMAT10] = Bits(2);
   ts[SVGA3D_TS_BUMPENVMAT11] = Bits(4);
   ts[SVGA3D_TS_BUMPENVLSCALE] = Bits(8);
   ts[SVGA3D_TS_BUMPENVLOFFSET] = Bits(0.125f);
   float v[4];
   Value({STATEREF_COMBINER, COMBINER_BUMPENVMAT, 5}, v);
   const float mat[4] = {0.5f, -1, 2, 4};
   ExpectValue(v, mat, "bump matrix");
   Value({STATEREF_COMBINER, COMBINER_BUMPENVL, 5}, v);
   const float lum[4] = {8, 0.125f, kKeep, kKeep};
   ExpectValue(v, lum, "bump luminance");
   // The constant is all ones although this stage holds no such state.
   Value({STATEREF_COMBINER, COMBINER_CONSTANT, 5}, v);
   const float one[4] = {1, 1, 1, 1};
   ExpectValue(v, one, "constant");
   Value({STATEREF_COMBINER, COMBINER_BUMPENVMAT, 4}, v);  // another stage's state
   const float zero[4] = {0, 0, 0, 0};
   ExpectValue(v, zero, "stage 4");
}

// word is the raw colour key as the texture stage stores it, packed in the layout of format.
struct KeyCase {
   uint32_t format;
   uint32_t word;
   float want[4];
};

TEST_F(StateRefValuesTest, ColourKeysInEachFormat)
{
   // Channels are divided by their own maximum: 0x7A53 in A4R4G4B4 splits into alpha 7, red 10,
   // green 5 and blue 3, each over 15. In R5G6B5, 0x0801 sets the lowest red and blue bits, giving
   // 1/31 each. Formats without alpha give 1 whatever the spare bits hold, as with 0x12 in
   // X8R8G8B8. LUMINANCE8 reads the low byte alone, and its two-channel form takes alpha from the
   // byte above.
   const KeyCase cases[] = {
      {SVGA3D_X8R8G8B8, 0x12FF8000, {1, 128.0f / 255, 0, 1}},
      {SVGA3D_A8R8G8B8, 0x80FF8000, {1, 128.0f / 255, 0, 128.0f / 255}},
      {SVGA3D_R5G6B5, 0xF800, {1, 0, 0, 1}},
      {SVGA3D_R5G6B5, 0x07E0, {0, 1, 0, 1}},
      {SVGA3D_R5G6B5, 0x0801, {1.0f / 31, 0, 1.0f / 31, 1}},
      {SVGA3D_X1R5G5B5, 0xFC00, {1, 0, 0, 1}},
      {SVGA3D_A1R5G5B5, 0x001F, {0, 0, 1, 0}},
      {SVGA3D_A1R5G5B5, 0x83E0, {0, 1, 0, 1}},
      {SVGA3D_A4R4G4B4, 0xF0F0, {0, 1, 0, 1}},
      {SVGA3D_A4R4G4B4, 0x7A53, {10.0f / 15, 5.0f / 15, 3.0f / 15, 7.0f / 15}},
      {SVGA3D_LUMINANCE8, 0xFF80, {128.0f / 255, 128.0f / 255, 128.0f / 255, 1}},
      {SVGA3D_LUMINANCE8_ALPHA8, 0x4080, {128.0f / 255, 128.0f / 255, 128.0f / 255, 64.0f / 255}},
   };
   // Capture starts before the loop so that the zero count below covers every listed format.
   LogCapture capture;
   for (const KeyCase &c : cases) {
      SetSamplerFormat(2, c.format);
      state->textureStages[2][SVGA3D_TS_COLOR_KEY] = c.word;
      float v[4];
      Value({STATEREF_COMBINER, COMBINER_COLORKEY, 2}, v);
      ExpectValue(v, c.want, "format " + std::to_string(c.format) + " word " + std::to_string(c.word));
   }
   EXPECT_EQ(capture.Count("not handled"), 0u);

   // A format without a decoder still writes all four components, as zeros, and logs one message.
   SetSamplerFormat(2, SVGA3D_DXT1);
   float v[4];
   Value({STATEREF_COMBINER, COMBINER_COLORKEY, 2}, v);
   const float zero[4] = {0, 0, 0, 0};
   ExpectValue(v, zero, "DXT1");
   EXPECT_EQ(capture.Count("SVGA3dTexColorToFloatVector: Format 15 not handled. \n"), 1u);
}

TEST_F(StateRefValuesTest, UnhandledKeyFormatsLogThrottled)
{
   LogCapture capture;
   // With ten messages and then one at the hundredth call, 200 calls log 11, which lies within the
   // bounds.
   for (int i = 0; i < 200; i++) {
      float v[4];
      SVGA3dTexColorToFloatVector(SVGA3D_DXT5, 0, v);
   }
   const size_t n = capture.Count("not handled");
   EXPECT_GE(n, 1u);
   EXPECT_LE(n, 12u);  // ten, then one per power of ten
}

// ---- matrices ----

struct DMat {
   // Row-major like the context's transforms: element (row, col) is at row * 4 + col, and a
   // translation sits in row 3.
   double m[16];
};

// With row vectors, Mul(W, V) applies W first. The result must start at zero because the inner
// loop accumulates into it.
DMat Mul(const DMat &a, const DMat &b)
{
   DMat r{};
   for (int i = 0; i < 4; i++) {
      for (int j = 0; j < 4; j++) {
         for (int k = 0; k < 4; k++) {
            r.m[i * 4 + j] += a.m[i * 4 + k] * b.m[k * 4 + j];
         }
      }
   }
   return r;
}

// Multiplying absolute values gives the sum of the term sizes, which bounds rounding even where
// the signed terms cancel to a small result.
DMat Abs(const DMat &a)
{
   DMat r;
   for (int i = 0; i < 16; i++) {
      r.m[i] = std::fabs(a.m[i]);
   }
   return r;
}

// Gauss-Jordan with partial pivoting.
DMat Inverse(DMat a)
{
   // inv starts as the identity and receives the same row operations as a, so it holds the inverse
   // once a has been reduced to the identity.
   DMat inv{};
   for (int i = 0; i < 4; i++) {
      inv.m[i * 5] = 1;
   }
   for (int c = 0; c < 4; c++) {
      // Picks the largest remaining element of the column as pivot, which limits rounding and
      // avoids a zero divisor unless the matrix is singular. That case is not checked here.
      int p = c;
      for (int r = c + 1; r < 4; r++) {
         if (std::fabs(a.m[r * 4 + c]) > std::fabs(a.m[p * 4 + c])) {
            p = r;
         }
      }
      for (int k = 0; k < 4; k++) {
         std::swap(a.m[c * 4 + k], a.m[p * 4 + k]);
         std::swap(inv.m[c * 4 + k], inv.m[p * 4 + k]);
      }
      // The pivot is copied first because the loop overwrites it when k reaches c. The factor f
      // below is copied for the same reason.
      const double d = a.m[c * 4 + c];
      for (int k = 0; k < 4; k++) {
         a.m[c * 4 + k] /= d;
         inv.m[c * 4 + k] /= d;
      }
      // Clears the column above the diagonal as well as below it, so no back substitution is
      // needed.
      for (int r = 0; r < 4; r++) {
         if (r != c) {
            const double f = a.m[r * 4 + c];
            for (int k = 0; k < 4; k++) {
               a.m[r * 4 + k] -= f * a.m[c * 4 + k];
               inv.m[r * 4 + k] -= f * inv.m[c * 4 + k];
            }
         }
      }
   }
   return inv;
}

DMat Transpose(const DMat &a)
{
   DMat r;
   for (int i = 0; i < 4; i++) {
      for (int j = 0; j < 4; j++) {
         r.m[i * 4 + j] = a.m[j * 4 + i];
      }
   }
   return r;
}

// Compares single-precision matrix rows with double-precision ones computed by the helpers above.
// Transforms must be seeded before the first product is read, since later reads reuse the cache.
class StateRefMatrixTest : public StateRefValuesTest {
protected:
   // A well-conditioned matrix: diagonal 2..3, other elements within 0.5.
   void Seed(uint32_t type)
   {
      // The three other elements of a row add up to at most 1.5 in size, less than the diagonal's
      // minimum of 2, so a seeded matrix is strictly diagonally dominant and therefore invertible.
      std::uniform_real_distribution<float> off(-0.5f, 0.5f), diag(2.0f, 3.0f);
      for (int i = 0; i < 16; i++) {
         state->transforms[type][i] = i % 5 == 0 ? diag(rng) : off(rng);
      }
   }
   DMat D(uint32_t type) const
   {
      DMat r;
      for (int i = 0; i < 16; i++) {
         r.m[i] = state->transforms[type][i];
      }
      return r;
   }
   // Every row of the id against a double reference; scale bounds the
   // rounding of the single-precision sums.
   void ExpectMatrix(uint32_t id, const DMat &want, const DMat &scale, const char *what)
   {
      for (uint32_t row = 0; row < 4; row++) {
         float v[4];
         // All rows go through the fixture's cache, so a product is computed for the first row and
         // reused for the rest.
         StateRef_MatrixValue(id, row, state.get(), &cache, v);
         for (int c = 0; c < 4; c++) {
            // The tolerance grows with the size of the summed terms and has a floor of 1e-6: a
            // scale of 30 allows 3e-5, and an all-zero scale allows 1e-6.
            const double s = std::max(1.0, scale.m[row * 4 + c]);
            EXPECT_NEAR(v[c], want.m[row * 4 + c], 1e-6 * s) << what << " row " << row << " col " << c;
         }
      }
   }
   // A fixed seed repeats the same matrices on every run with the same standard library, so a
   // failure can be reproduced.
   std::mt19937 rng{4711};
};
using StateRefMatrixDeathTest = StateRefMatrixTest;

TEST_F(StateRefMatrixTest, ProductsAndNormalsAgainstADoubleReference)
{
   // The element type is spelled out because the list mixes enumerators with an unsigned sum,
   // which would not deduce to one type.
   for (uint32_t t : std::initializer_list<uint32_t>{SVGA3D_TRANSFORM_WORLD, SVGA3D_TRANSFORM_VIEW, SVGA3D_TRANSFORM_PROJECTION,
                      SVGA3D_TRANSFORM_WORLD1, SVGA3D_TRANSFORM_WORLD2, SVGA3D_TRANSFORM_WORLD3,
                      SVGA3D_TRANSFORM_TEXTURE0 + 3u}) {
      Seed(t);
   }
   const DMat W = D(SVGA3D_TRANSFORM_WORLD), V = D(SVGA3D_TRANSFORM_VIEW), P = D(SVGA3D_TRANSFORM_PROJECTION);
   // Used where no tolerance beyond the floor is wanted: plain transforms are copied, and the
   // normal matrices are checked at 1e-6.
   const DMat none{};
   ExpectMatrix(MATRIX_WORLD, W, none, "WORLD");
   ExpectMatrix(MATRIX_VIEW, V, none, "VIEW");
   ExpectMatrix(MATRIX_WORLD2, D(SVGA3D_TRANSFORM_WORLD2), none, "WORLD2");
   ExpectMatrix(MATRIX_TEXTURE3, D(SVGA3D_TRANSFORM_TEXTURE0 + 3), none, "TEXTURE3");
   ExpectMatrix(MATRIX_WV, Mul(W, V), Mul(Abs(W), Abs(V)), "WV");
   ExpectMatrix(MATRIX_VP, Mul(V, P), Mul(Abs(V), Abs(P)), "VP");
   ExpectMatrix(MATRIX_WVP, Mul(Mul(W, V), P), Mul(Mul(Abs(W), Abs(V)), Abs(P)), "WVP");
   // Normals use the transposed inverse of world times view. The numbered variants replace WORLD
   // with their own world matrix but share VIEW.
   ExpectMatrix(MATRIX_NORMAL, Transpose(Inverse(Mul(W, V))), none, "NORMAL");
   const uint32_t worlds[3] = {SVGA3D_TRANSFORM_WORLD1, SVGA3D_TRANSFORM_WORLD2, SVGA3D_TRANSFORM_WORLD3};
   for (uint32_t n = 0; n < 3; n++) {
      ExpectMatrix(MATRIX_NORMAL1 + n, Transpose(Inverse(Mul(D(worlds[n]), V))), none, "NORMALn");
   }
   // The reads above have refreshed every product the cache tracks, so no dirty bit may be left.
   EXPECT_EQ(cache.dirtyMask, 0u);
}

TEST_F(StateRefMatrixTest, InverseTimesMatrixIsTheIdentity)
{
   for (int round = 0; round < 20; round++) {
      Seed(SVGA3D_TRANSFORM_WORLD);
      const float *m = state->transforms[SVGA3D_TRANSFORM_WORLD];
      float inv[16];
      // Stops the test on failure, because inv would be uninitialised in the sums below.
      ASSERT_TRUE(StateRef_InvertMatrix(m, inv));
      for (int i = 0; i < 4; i++) {
         for (int j = 0; j < 4; j++) {
            double s = 0;
            for (int k = 0; k < 4; k++) {
               // Summing in double keeps the check's own rounding out of the result, so the error
               // measured is that of the inverse.
               s += static_cast<double>(inv[i * 4 + k]) * m[k * 4 + j];
            }
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-6) << round << " " << i << " " << j;
         }
      }
   }
}

TEST_F(StateRefMatrixTest, SingularMatricesGiveZeroNormalRows)
{
   float m[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1};  // row 1 = 2 x row 0
   float out[16];
   // The sentinel fill shows that a failed inversion leaves the caller's buffer alone.
   for (float &f : out) {
      f = kKeep;
   }
   EXPECT_FALSE(StateRef_InvertMatrix(m, out));
   for (float f : out) {
      EXPECT_EQ(f, kKeep);  // nothing written
   }
   // Two kinds of singular input: an all-zero WORLD for NORMAL, and linearly dependent rows in
   // WORLD2 for NORMAL2. Both are set before the first read, while the cache is still dirty.
   std::memset(state->transforms[SVGA3D_TRANSFORM_WORLD], 0, sizeof(float) * 16);
   std::memcpy(state->transforms[SVGA3D_TRANSFORM_WORLD2], m, sizeof m);
   for (uint32_t id : std::initializer_list<uint32_t>{MATRIX_NORMAL, MATRIX_NORMAL2}) {
      for (uint32_t row = 0; row < 4; row++) {
         float v[4] = {kKeep, kKeep, kKeep, kKeep};
         // Unlike the inversion itself, which writes nothing, the matrix value must overwrite the
         // sentinels with zeros.
         StateRef_MatrixValue(id, row, state.get(), &cache, v);
         const float zero[4] = {0, 0, 0, 0};
         ExpectValue(v, zero, "singular");
      }
   }
}

TEST_F(StateRefMatrixTest, TheCacheRecomputesOnlyStaleMatrices)
{
   // Identity WORLD and VIEW: NORMAL is the identity.
   float v[4];
   StateRef_MatrixValue(MATRIX_NORMAL, 2, state.get(), &cache, v);
   const float row2[4] = {0, 0, 1, 0};
   ExpectValue(v, row2, "identity normal");

   // WV refreshed for WVP is not recomputed for MATRIX_WV.
   StateRef_InitMatrixCache(&cache);
   state->transforms[SVGA3D_TRANSFORM_WORLD][12] = 5;  // translate x by 5
   StateRef_MatrixValue(MATRIX_WVP, 3, state.get(), &cache, v);
   EXPECT_EQ(v[0], 5.0f);
   // Reading WVP clears two bits: its own and that of WV, which it is built from. The others stay
   // dirty.
   EXPECT_EQ(cache.dirtyMask, STATEREF_CACHE_ALL_DIRTY & ~0x5u);
   // Changing a transform does not mark anything stale by itself, so the next read returns the
   // cached 5 and not 7.
   state->transforms[SVGA3D_TRANSFORM_WORLD][12] = 7;
   StateRef_MatrixValue(MATRIX_WV, 3, state.get(), &cache, v);
   EXPECT_EQ(v[0], 5.0f);  // still the product of the old WORLD

   // After the matrices-dirty reset, the new WORLD shows in WV, WVP and NORMAL.
   state->transforms[SVGA3D_TRANSFORM_WORLD][0] = 2;  // scale x by 2
   // Whoever changes a transform must set the dirty bits; from here on the products are rebuilt
   // from the scaled and translated WORLD.
   cache.dirtyMask = STATEREF_CACHE_ALL_DIRTY;
   StateRef_MatrixValue(MATRIX_WV, 3, state.get(), &cache, v);
   EXPECT_EQ(v[0], 7.0f);
   StateRef_MatrixValue(MATRIX_WVP, 0, state.get(), &cache, v);
   EXPECT_EQ(v[0], 2.0f);
   StateRef_MatrixValue(MATRIX_NORMAL, 0, state.get(), &cache, v);
   // The inverse of a scale by 2 is 0.5.
   EXPECT_FLOAT_EQ(v[0], 0.5f);
   StateRef_MatrixValue(MATRIX_NORMAL, 0, state.get(), &cache, v);
   // Inverting scale 2 with translation 7 gives the translation -7/2 = -3.5 in row 3, and the
   // transpose moves it to the last column of row 0.
   EXPECT_FLOAT_EQ(v[3], -3.5f);  // transpose of the inverse translation
}

TEST_F(StateRefMatrixDeathTest, MatrixIdsOutsideTheTableDie)
{
   float v[4];
   // 20 is the first id past the matrix table. The check has to end the process, so the call runs
   // in gtest's child process.
   EXPECT_DEATH(StateRef_MatrixValue(20, 0, state.get(), &cache, v), "VERIFY");
}

// ---- lights ----

class StateRefLightTest : public StateRefValuesTest {
protected:
   // Enables a light record and writes tag to its diffuse colour, so that a value read back tells
   // which record was chosen.
   void Light(uint32_t record, uint32_t type, float tag)
   {
      QEL3dLight &l = state->lights[record];
      l.enabled = 1;
      l.data.type = type;
      for (float &f : l.data.diffuse) {
         f = tag;
      }
   }
   // Maps a light number, counted as the shader does, to a record through the key and returns that
   // record's tag.
   float Diffuse(uint32_t n)
   {
      float v[4] = {kKeep, kKeep, kKeep, kKeep};
      StateRef_LightValue(LIGHT_DIFFUSE, n, state.get(), &key, v);
      return v[0];
   }
};

TEST_F(StateRefLightTest, LightNumbersFollowTheKeyClassesInRecordOrder)
{
   // Records are filled out of order on purpose: numbering follows the record index, not the order
   // of these calls.
   Light(3, SVGA3D_LIGHTTYPE_POINT, 3);
   Light(5, SVGA3D_LIGHTTYPE_POINT, 5);
   Light(0, SVGA3D_LIGHTTYPE_DIRECTIONAL, 10);
   Light(1, SVGA3D_LIGHTTYPE_POINT, 1);
   state->lights[1].enabled = 0;  // disabled: skipped
   // The low four bits end the point lights and the high four bits end the spot lights;
   // directional lights follow. 0x22 makes numbers 0 and 1 points, leaves no spot lights, and
   // makes number 2 the first directional light.
   key.vs.lightGroups = 0x22;
   EXPECT_EQ(Diffuse(0), 3.0f);
   EXPECT_EQ(Diffuse(1), 5.0f);
   EXPECT_EQ(Diffuse(2), 10.0f);

   // Spot lights sit between: lo = 1, hi = 2.
   Light(6, SVGA3D_LIGHTTYPE_SPOT2, 6);
   // Only one point light is counted now, so record 5 drops out although it is still enabled, and
   // number 1 becomes the first spot light.
   key.vs.lightGroups = 0x21;
   EXPECT_EQ(Diffuse(0), 3.0f);
   EXPECT_EQ(Diffuse(1), 6.0f);
   EXPECT_EQ(Diffuse(2), 10.0f);
}

TEST_F(StateRefLightTest, AMissingLightGivesZerosInItsComponents)
{
   // An enabled SPOT1 light counts in the key's total but is in no class.
   Light(2, SVGA3D_LIGHTTYPE_SPOT1, 9);
   // Non-zero light data and a translating VIEW would show up in the results if the wrong record
   // were used, or if a zero position were still transformed.
   state->lights[2].data.attenuation0 = 1;
   state->lights[2].data.phi = 1;
   state->lights[2].data.position[0] = 4;
   state->transforms[SVGA3D_TRANSFORM_VIEW][13] = 2;  // VIEW translates y
   // With both limits at 0, number 0 asks for the first directional light, and none is enabled.
   key.vs.lightGroups = 0x00;
   const float zeros[4] = {0, 0, 0, 0};
   // Spot parameters have three components, so the fourth keeps the sentinel even when the light
   // is missing.
   const float spot[4] = {0, 0, 0, kKeep};
   for (uint32_t id = 0; id < LIGHT_COUNT; id++) {
      float v[4] = {kKeep, kKeep, kKeep, kKeep};
      StateRef_LightValue(id, 0, state.get(), &key, v);
      ExpectValue(v, id == LIGHT_SPOT_PARAMS ? spot : zeros, "id " + std::to_string(id));
   }
}

TEST_F(StateRefLightTest, EyeSpaceDirectionPositionAndSpotParameters)
{
   Light(4, SVGA3D_LIGHTTYPE_SPOT2, 1);
   QEL3dLightData &d = state->lights[4].data;
   const float dir[4] = {0, 0, 2, 0.25f}, pos[4] = {1, 2, 3, 1};
   std::memcpy(d.direction, dir, sizeof dir);
   std::memcpy(d.position, pos, sizeof pos);
   d.attenuation0 = 1;
   d.attenuation1 = 0.5f;
   d.attenuation2 = 0.25f;
   d.range = 100;
   d.phi = 1.0f;
   d.theta = 0.5f;
   d.falloff = 2;
   // VIEW: swap y and z, scale by 3, translate by (10, 20, 30).
   float *v = state->transforms[SVGA3D_TRANSFORM_VIEW];
   // Row 1 sends y to z and row 2 sends z to y, so a transposed multiplication or a missing
   // translation changes the expected values.
   const float view[16] = {3, 0, 0, 0, 0, 0, 3, 0, 0, 3, 0, 0, 10, 20, 30, 1};
   std::memcpy(v, view, sizeof view);
   key.vs.lightGroups = 0x10;  // one spot light

   float out[4];
   StateRef_LightValue(LIGHT_EYEDIR, 0, state.get(), &key, out);
   // The direction (0, 0, 2) becomes (0, 6, 0), is normalised to (0, 1, 0) and then negated.
   // Translation does not apply to it, and w passes through unchanged.
   const float eyeDir[4] = {0, -1, 0, 0.25f};
   ExpectValue(out, eyeDir, "eye direction");
   StateRef_LightValue(LIGHT_EYEPOS, 0, state.get(), &key, out);
   // The position does take the translation: 1*3 + 10 = 13, 3*3 + 20 = 29 and 2*3 + 30 = 36.
   const float eyePos[4] = {13, 29, 36, 1};
   ExpectValue(out, eyePos, "eye position");
   StateRef_LightValue(LIGHT_ATTENUATION, 0, state.get(), &key, out);
   const float att[4] = {1, 0.5f, 0.25f, 100};
   ExpectValue(out, att, "attenuation");
   // The attenuation call wrote the range here, so the sentinel must be restored before the
   // three-component read.
   out[3] = kKeep;
   StateRef_LightValue(LIGHT_SPOT_PARAMS, 0, state.get(), &key, out);
   // phi and theta are full cone angles, so their halves enter the cosines. The expected values
   // are -cos(0.5), about -0.878, and 1/(cos(0.25) - cos(0.5)), about 10.95. The second has a
   // looser tolerance because a small difference of cosines magnifies rounding.
   const double cp = std::cos(0.5), ct = std::cos(0.25);
   EXPECT_NEAR(out[0], -cp, 1e-6);
   EXPECT_NEAR(out[1], 1.0 / (ct - cp), 1e-4);
   EXPECT_EQ(out[2], 2.0f);
   EXPECT_EQ(out[3], kKeep);

   // Normalising would divide by zero here; x, y and z come out as zero instead, while w is still
   // copied.
   d.direction[2] = 0;  // zero length: no direction
   StateRef_LightValue(LIGHT_EYEDIR, 0, state.get(), &key, out);
   const float none[4] = {0, 0, 0, 0.25f};
   ExpectValue(out, none, "zero direction");
}

// ---- the whole table ----

TEST_F(StateRefValuesTest, ComputeValuesWritesEachReferenceAtItsSlot)
{
   StateRefTable t;
   StateRef_Init(&t);
   // One row more than the three references added below, so that a write past the last slot is
   // noticed.
   float values[4][4];
   for (auto &v : values) {
      v[0] = v[1] = v[2] = v[3] = kKeep;
   }
   StateRef_ComputeValues(&t, state.get(), &key, &cache, values);  // empty: writes nothing
   EXPECT_EQ(values[0][0], kKeep);

   SetRS(SVGA3D_RS_POINTSIZE, 3);
   state->viewport = {0, 0, 4, 2};
   // Three different kinds are added, and each must land in the slot given by the order of the
   // calls. WVP row 1 is an identity row because the transforms are untouched.
   StateRef_Add(&t, {STATEREF_DERIVED, DERIVED_POINT_SIZE, 0});
   StateRef_Add(&t, {STATEREF_MATRIX, MATRIX_WVP, 1});
   StateRef_Add(&t, {STATEREF_COMBINER, COMBINER_CONSTANT, 0});
   StateRef_ComputeValues(&t, state.get(), &key, &cache, values);
   const float v0[4] = {3, kKeep, kKeep, kKeep}, v1[4] = {0, 1, 0, 0}, v2[4] = {1, 1, 1, 1},
               v3[4] = {kKeep, kKeep, kKeep, kKeep};
   ExpectValue(values[0], v0, "slot 0");
   ExpectValue(values[1], v1, "slot 1");
   ExpectValue(values[2], v2, "slot 2");
   ExpectValue(values[3], v3, "slot 3");
}

TEST_F(StateRefValuesDeathTest, GuestKindsInTheListDie)
{
   StateRefTable t;
   StateRef_Init(&t);
   // The entry is placed in the list by hand, without StateRef_Add, because guest constants are
   // not among the kinds that ComputeValues evaluates.
   t.refs[0] = {STATEREF_VSCONST, 0, 0};
   t.numRefs = 1;
   float values[1][4];
   EXPECT_DEATH(StateRef_ComputeValues(&t, state.get(), &key, &cache, values), "NOT_REACHED");
}

// ---- names ----

TEST(StateRefNames, LabelsAsTheDumpPrintsThem)
{
   struct Case {
      StateRef ref;
      const char *label;
   };
   // Derived values print the bare name; the other kinds add the stage, row or light number in
   // brackets.
   const Case cases[] = {
      {{STATEREF_DERIVED, DERIVED_SCREEN_INV, 0}, "DERIVED_SCREEN_INV"},
      {{STATEREF_DERIVED, DERIVED_POINT_RENDERING, 0}, "DERIVED_POINT_RENDERING"},
      {{STATEREF_DERIVED, DERIVED_UCP_3, 0}, "DERIVED_UCP_3"},
      {{STATEREF_COMBINER, COMBINER_COLORKEY, 7}, "COMBINER_COLORKEY[7]"},
      {{STATEREF_MATRIX, MATRIX_WVP, 2}, "MATRIX_WVP[2]"},
      {{STATEREF_MATRIX, MATRIX_NORMAL3, 0}, "MATRIX_NORMAL3[0]"},
      {{STATEREF_MATRIX, MATRIX_TEXTURE7, 1}, "MATRIX_TEXTURE7[1]"},
      {{STATEREF_LIGHT, LIGHT_SPOT_PARAMS, 4}, "LIGHT_SPOT_PARAMS[4]"},
   };
   for (const Case &c : cases) {
      char buf[64];
      EXPECT_TRUE(StateRef_Label(c.ref, buf, sizeof buf));
      EXPECT_STREQ(buf, c.label);
   }
   // The ids 23, 4, 20 and 7 lie just past the end of their kinds, and the last entry has a kind
   // without labels. Failure must also leave an empty string, so that a caller ignoring the result
   // prints nothing.
   const StateRef bad[] = {{0, 23, 0}, {1, 4, 0}, {2, 20, 0}, {3, 7, 0}, {4, 0, 0}};
   for (const StateRef &r : bad) {
      char buf[64];
      EXPECT_FALSE(StateRef_Label(r, buf, sizeof buf));
      EXPECT_STREQ(buf, "");
   }
   // Texture matrices have no name of their own in the id table; StateRef_Label builds theirs from
   // the texture number.
   EXPECT_EQ(StateRef_IdName(STATEREF_MATRIX, MATRIX_TEXTURE0), nullptr);
   EXPECT_STREQ(StateRef_IdName(STATEREF_LIGHT, LIGHT_EYEDIR), "LIGHT_EYEDIR");
}

}  // namespace
