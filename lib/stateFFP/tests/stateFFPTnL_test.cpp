// The generated transform-and-lighting vertex shader: the program's shape
// for a table of keys, and its results on the CPU evaluator against the
// fixed-function vertex equations.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/stateFFP/tests/targiEval.h"
#include "lib/stateFFP/tests/tnlTestSupport.h"

namespace {

using namespace TnLTestSupport;

// Builds transform-and-lighting vertex programs from hand-made keys, then checks their shape
// (registers, constant references, instruction counts) and their computed outputs. A typical test
// fills a KeyBuilder, passes its finished key to Generate, and runs the words through Run, which
// looks up the program's constant references in the scene and feeds the vertex in element order.
// ExpectOut then finds an output by semantic and compares it with a reference value computed from
// the same scene and vertex. Run reads the scene at the moment it is called, so changes to lights,
// fog or point limits must come first. Changes to the scene also carry over between the rows of a
// test.
class TnLTest : public TARGIPoolTest {
protected:
   // Fills one constant row per entry of the program's reference table and one input register per
   // element, then evaluates. A failed evaluation is reported with EXPECT, so the caller still
   // goes on with the returned result.
   TARGIEvalResult Run(const Program &p, const std::vector<Element> &els, const Vertex &v)
   {
      // The extra zero row keeps the array non-empty for a program without references. The count
      // handed to the evaluator below leaves it out, so a read past the real constants is not
      // covered by it.
      values.assign(p.refs.numRefs + 1, {0, 0, 0, 0});
      for (uint32_t i = 0; i < p.refs.numRefs; i++) {
         const Vec4 x = scene.Value(p.refs.refs[i]);
         for (int c = 0; c < 4; c++) {
            values[i][c] = float(x[c]);
         }
      }
      TARGIEvalInputs in;
      // Element j feeds IN[j], so the order of the El calls decides the register numbers. Elements
      // from the seventeenth on are left out, as they have no input register.
      for (size_t j = 0; j < els.size() && j < 16; j++) {
         const Vec4 x = v.For(els[j]);
         for (int c = 0; c < 4; c++) {
            in.in[j][c] = float(x[c]);
         }
      }
      // The evaluator reads straight from this vector, one std::array per constant of four floats,
      // so values must not be resized until the run has returned.
      in.constScratch = reinterpret_cast<const float(*)[4]>(values.data());
      in.numConstScratch = p.refs.numRefs;
      TARGIEvalResult r = TARGIEval_RunWords(p.words.data(), uint32_t(p.words.size()), in);
      EXPECT_TRUE(r.ok) << r.error;
      return r;
   }
   // The tolerance is absolute for small values and relative above 1: with tol 1e-5, a wanted 0.01
   // may be off by 1e-5 and a wanted 200 by 2e-3. A missing output ends this helper but not the
   // calling test.
   void ExpectOut(const Program &p, const TARGIEvalResult &r, uint32_t sem, uint32_t idx, const Vec4 &want,
                  uint32_t mask, double tol, const char *what)
   {
      const int32_t reg = p.Out(sem, idx);
      ASSERT_GE(reg, 0) << what;
      const TARGIEvalVec got = r.OutFloat(uint32_t(reg));
      // This asks for at least the components in the mask, so extra written components pass here.
      // Tests that care about the exact set compare r.written themselves.
      EXPECT_EQ(r.written[reg] & mask, mask) << what;
      for (int c = 0; c < 4; c++) {
         if (mask & (1u << c)) {
            EXPECT_NEAR(got[c], want[c], tol * std::max(1.0, std::fabs(want[c]))) << what << " component " << c;
         }
      }
   }
   Scene scene;
   std::vector<std::array<float, 4>> values;
};


// ---- failures ----

TEST_F(TnLTest, UntransformableLayoutsFail)
{
   struct Row {
      const char *name;
      KeyBuilder k;
   };
   std::vector<Row> rows;
   rows.push_back({"no position", KeyBuilder().El(U_NORMAL, 0).El(U_COLOR, 0)});
   rows.push_back({"blend 2 without weight", KeyBuilder().El(U_POSITION, 0).Blend(2)});
   rows.push_back({"element count 0", KeyBuilder()});
   // Generate reports the failure through p.ok, and a new Program per row keeps one row's outcome
   // from showing in the next.
   for (Row &r : rows) {
      Program p;
      Generate(&p, r.k.Done());
      EXPECT_FALSE(p.ok) << r.name;
   }
   // Pre-transformed with blending and no weight still transforms.
   Program p;
   // The same blend code without a weight fails in the table above. The one change here is the
   // position usage, because a pre-transformed position goes through no world matrices.
   Generate(&p, KeyBuilder().El(U_POSITIONT, 0).Blend(2).Done());
   EXPECT_TRUE(p.ok);
}

// ---- numbers: every row against the reference ----

struct NumRow {
   const char *name;
   KeyBuilder k;
   bool linkage = false;
};

// Runs eight programs, blend codes 0 to 3 with and without user clip planes. The clip flag is also
// passed as Generate's linkage argument, which is why the clip distances can be expected at fixed
// registers.
TEST_F(TnLTest, PositionAndBlending)
{
   for (uint32_t blend = 0; blend <= 3; blend++) {
      for (bool clip : {false, true}) {
         KeyBuilder k;
         // The weight element is present even for blend 0, so the reference to the second world
         // matrix has to depend on the blend code and not on the declaration.
         k.El(U_POSITION, 0).El(U_BLENDWEIGHT, 0).Blend(blend);
         if (clip) {
            // Bits 1 to 6 enable the six planes, so plane n is bit n + 1 and bit 0 stays clear.
            k.key.vs.vsOptions = 0x7E;
         }
         Program p;
         Generate(&p, k.Done(), clip);
         ASSERT_TRUE(p.ok);
         Vertex v;
         const TARGIEvalResult r = Run(p, k.elements, v);
         // The reference goes through eye space and then the projection, while an unblended
         // program can use the combined matrix. The two round differently, hence a tolerance
         // instead of equality.
         const Vec4 want = FFPRef::Transform(EyePos(scene, v, blend), scene.proj);
         const std::string what = "blend " + std::to_string(blend) + (clip ? " clip" : "");
         ExpectOut(p, r, TARGI_SEM_POSITION, 0, want, 0xF, 1e-5, what.c_str());
         const DecodedProgram d = p.Decoded();
         // Comparing two conditions checks both directions: blended programs must reference the
         // second world matrix, and blend 0 must not spend constant slots on it.
         EXPECT_EQ(p.CountRefs(STATEREF_MATRIX, MATRIX_WORLD1) > 0, blend >= 1) << what;
         EXPECT_EQ(d.Count(TARGI_OP_LRP), blend == 1 ? 1u : 0u) << what;
         if (blend == 1) {
            // Checked for blend code 1 alone; the higher codes are left free to use DP3.
            EXPECT_EQ(d.Count(TARGI_OP_DP3), 0u);
         }
         if (clip) {
            // With all six planes exactly DERIVED_UCP_0..5, each once, and
            // the distances the plane equations give.
            for (uint32_t pl = 0; pl < 6; pl++) {
               EXPECT_EQ(p.CountRefs(STATEREF_DERIVED, DERIVED_UCP_0 + pl), 1u);
            }
            EXPECT_EQ(p.Out(TARGI_SEM_CLIP_DISTANCE, 0), 13);
            EXPECT_EQ(p.Out(TARGI_SEM_CLIP_DISTANCE, 1), 14);
            const TARGIEvalVec c0 = r.OutFloat(13), c1 = r.OutFloat(14);
            for (uint32_t pl = 0; pl < 6; pl++) {
               // The planes are applied to the clip-space position, so the expected distance
               // starts from want and not from the eye position.
               const double dist = FFPRef::ClipDistance(want, scene.planes[pl]);
               // Four planes fill the first register and the rest continue in the second: plane 3
               // is c0.w, plane 4 is c1.x and plane 5 is c1.y.
               EXPECT_NEAR(pl < 4 ? c0[pl] : c1[pl - 4], dist, 1e-4 * std::max(1.0, std::fabs(dist))) << pl;
            }
         }
      }
   }
}

TEST_F(TnLTest, PreTransformedRoundTrip)
{
   KeyBuilder k;
   // The key also asks for an ordinary position, a light, a normal, a texture transform and a
   // generated coordinate. With a pre-transformed position these must have no effect, so leaving
   // them out would make the checks below say nothing.
   k.El(U_POSITIONT, 0).El(U_POSITION, 0).El(U_COLOR, 0).Lights(1, 1, 1).El(U_NORMAL, 0).Stage(0, 0, 3, 4);
   k.El(U_TEXCOORD, 0, 2);
   Program p;
   Generate(&p, k.Done());
   ASSERT_TRUE(p.ok);
   Vertex v;
   const TARGIEvalResult r = Run(p, k.elements, v);
   const Vec4 clip = FFPRef::ClipFromWindow(v.positionT, scene.viewport);
   ExpectOut(p, r, TARGI_SEM_POSITION, 0, clip, 0xF, 1e-5, "clip");
   const Vec4 back = FFPRef::WindowFromClip(clip, scene.viewport);
   for (int c = 0; c < 4; c++) {
      // This compares the two reference conversions with each other in double precision. The
      // shader takes no part, which is why the bound is as tight as 1e-9.
      EXPECT_NEAR(back[c], v.positionT[c], 1e-9);
   }
   // Lighting and texture transforms do not run: an unlit copy.
   ExpectOut(p, r, TARGI_SEM_COLOR, 0, v.color0, 0xF, 1e-6, "diffuse copy");
   ExpectOut(p, r, TARGI_SEM_COLOR, 1, Vec4{0, 0, 0, 0}, 0xF, 1e-6, "no specular");
   ExpectOut(p, r, TARGI_SEM_GENERIC, 0, v.For({U_TEXCOORD, 0, 2}), 0xF, 1e-6, "coordinate unchanged");
   // The output checks could still pass if unused lighting code were emitted, so the reference
   // table is checked for light and matrix entries as well.
   EXPECT_EQ(p.CountKind(STATEREF_LIGHT), 0u);
   EXPECT_EQ(p.CountKind(STATEREF_MATRIX), 0u);
}

TEST_F(TnLTest, LightingMatchesReference)
{
   SetLights(scene);
   struct Row {
      const char *name;
      // The counts are running ends, not separate sizes. For 2, 4, 8 lights 0 and 1 are point
      // lights, 2 and 3 are spot lights and 4 to 7 are directional; for 1, 2, 2 there is no
      // directional light.
      uint32_t points, spots, total; // spots = point plus spot count
      uint32_t blend;
      // Code 0 takes the material colour, 1 the first vertex colour and 2 the second. A vertex
      // source falls back to the material when the colour elements are missing, which the row
      // without colours covers.
      uint32_t srcs[4]; // ambient, diffuse, specular, emissive
      bool colors, normalize, local, normal;
   };
   const Row rows[] = {
      {"one directional", 0, 0, 1, 0, {0, 0, 0, 0}, true, true, true, true},
      {"directional, colour sources", 0, 0, 1, 0, {1, 1, 2, 2}, true, false, false, true},
      {"sources without colours", 0, 0, 1, 0, {1, 1, 2, 2}, false, true, true, true},
      {"point and spot", 1, 2, 2, 0, {0, 0, 0, 0}, true, true, true, true},
      {"eight mixed", 2, 4, 8, 0, {2, 1, 0, 1}, true, true, true, true},
      {"eight mixed, no local viewer", 2, 4, 8, 0, {0, 0, 0, 0}, true, false, false, true},
      {"blend 2 with lights", 1, 2, 3, 2, {0, 1, 0, 0}, true, true, true, true},
      {"blend 3 with lights", 2, 2, 3, 3, {0, 0, 0, 0}, true, true, false, true},
      {"no normal", 1, 2, 3, 0, {0, 0, 0, 0}, true, true, true, false},
      {"no lights", 0, 0, 0, 0, {0, 0, 0, 0}, true, true, true, true},
   };
   for (const Row &row : rows) {
      // The program learns the light classes from the key and the reference learns them from the
      // scene, so both must be given the same counts before Run.
      SetLightClasses(scene, row.points, row.spots);
      KeyBuilder k;
      k.El(U_POSITION, 0).Lights(row.points, row.spots, row.total).Blend(row.blend);
      k.Sources(row.srcs[0], row.srcs[1], row.srcs[2], row.srcs[3]);
      if (row.normal) {
         k.El(U_NORMAL, 0);
      }
      if (row.colors) {
         k.El(U_COLOR, 0).El(U_COLOR, 1);
      }
      if (row.blend) {
         k.El(U_BLENDWEIGHT, 0);
      }
      k.State((row.normalize ? STATEFFPKEY_VSS_NORMALIZE : 0u) | (row.local ? STATEFFPKEY_VSS_LOCAL_VIEWER : 0u));
      Program p;
      Generate(&p, k.Done());
      ASSERT_TRUE(p.ok) << row.name;
      Vertex v;
      const TARGIEvalResult r = Run(p, k.elements, v);
      // The reference takes finished colours and not source codes, so the choice between vertex
      // and material colour is repeated here, with the fallback for a missing colour element.
      auto src = [&](uint32_t code, const Vec4 &m) {
         if (row.colors && code == 1) {
            return v.color0;
         }
         if (row.colors && code == 2) {
            return v.color1;
         }
         return m;
      };
      const Vec4 P = EyePos(scene, v, row.blend);
      const Vec4 N = EyeNormal(scene, v, row.blend, row.normalize);
      // Without a normal the reference gets a light count of zero, leaving the terms that need no
      // light. The program must agree, and the check below confirms that it then references no
      // light constants.
      const FFPRef::LitColors want = FFPRef::Lighting(
         P, N, row.local, scene.lights, row.normal ? row.total : 0, scene.ambient, src(row.srcs[0], scene.matAmbient),
         src(row.srcs[1], scene.matDiffuse), src(row.srcs[2], scene.matSpecular),
         src(row.srcs[3], scene.matEmissive), scene.power);
      ExpectOut(p, r, TARGI_SEM_COLOR, 0, want.diffuse, 0xF, 1e-4, row.name);
      ExpectOut(p, r, TARGI_SEM_COLOR, 1, want.specular, 0xF, 1e-4, row.name);
      if (!row.normal) {
         EXPECT_EQ(p.CountKind(STATEREF_LIGHT), 0u) << row.name;
      }
      // With a local viewer, lighting needs the eye position for the view vector whatever the
      // lights are, so those rows have no fixed answer here. Blended rows are left out too.
      if (!row.local && row.blend == 0) {
         // No view vector: the eye position is transformed only for the
         // point and spot lights, once for all of them.
         EXPECT_EQ(p.Uses(STATEREF_MATRIX, MATRIX_WV, 0), row.spots > 0 ? 1u : 0u) << row.name;
      }
   }
}

TEST_F(TnLTest, LightEdgeCases)
{
   SetLights(scene);
   Vertex v;
   // Returns the diffuse and specular outputs for one set of light counts. It sets the light
   // classes again on each call, so the cases below can change a light's other values and then
   // call it with new counts.
   auto lit = [&](uint32_t points, uint32_t spots, uint32_t total) {
      SetLightClasses(scene, points, spots);
      KeyBuilder k;
      k.El(U_POSITION, 0).El(U_NORMAL, 0).Lights(points, spots, total).State(STATEFFPKEY_VSS_LOCAL_VIEWER);
      auto p = std::make_unique<Program>();
      Generate(p.get(), k.Done());
      EXPECT_TRUE(p->ok);
      const TARGIEvalResult r = Run(*p, k.elements, v);
      return std::pair<TARGIEvalVec, TARGIEvalVec>(r.OutFloat(uint32_t(p->Out(TARGI_SEM_COLOR, 0))),
                                                   r.OutFloat(uint32_t(p->Out(TARGI_SEM_COLOR, 1))));
   };
   // A light counted in the total with no values (a SPOT1 light: zeros)
   // changes no output.
   const auto three = lit(1, 2, 3);
   // Total 4 makes this slot an extra light after the point, the spot and the directional one. Its
   // default value has to contribute exactly zero, since the comparison below is exact.
   scene.lights[3] = FFPRef::Light{};
   const auto withSpot1 = lit(1, 2, 4);
   EXPECT_EQ(three, withSpot1);

   // Beyond the range: the point light adds nothing.
   SetLights(scene);
   // With no lights this is the colour left from the terms that do not depend on a light, and
   // serves as the baseline for the out-of-range case.
   const auto none = lit(0, 0, 0);
   // The vertex must lie farther than 0.5 from the light for this case to mean anything. The
   // cut-off must then remove the light's ambient part too, or the result would differ from the
   // baseline.
   scene.lights[0].range = 0.5;
   EXPECT_EQ(lit(1, 1, 1), none);

   // A light facing away: no specular even with N.H > 0.
   SetLights(scene);
   const Vec4 N = EyeNormal(scene, v, 0, false);
   // The vector towards the light is the opposite of the ray direction, so N.L becomes minus the
   // squared length of N, negative for a normal of whatever length.
   scene.lights[0].direction = {N[0], N[1], N[2], 0}; // rays along the normal: N.L < 0
   const auto away = lit(0, 0, 1);
   // Just the specular colour is checked. A light facing away may still add its ambient part to
   // the diffuse output.
   EXPECT_EQ(away.second[0], 0.0f);
   EXPECT_EQ(away.second[1], 0.0f);
   EXPECT_EQ(away.second[2], 0.0f);
}

TEST_F(TnLTest, UnlitColours)
{
   struct Row {
      const char *name;
      bool c0, c1;
      Vec4 d0, d1;
   };
   const Vertex v;
   // A missing first colour becomes opaque white and a missing second one becomes zero, alpha
   // included. The last row shows that the two defaults are independent: the second colour is
   // still copied when the first is absent.
   const Row rows[] = {
      {"both", true, true, v.color0, v.color1},
      {"none", false, false, {1, 1, 1, 1}, {0, 0, 0, 0}},
      {"specular only", false, true, {1, 1, 1, 1}, v.color1},
   };
   for (const Row &row : rows) {
      KeyBuilder k;
      k.El(U_POSITION, 0);
      if (row.c0) {
         k.El(U_COLOR, 0);
      }
      if (row.c1) {
         k.El(U_COLOR, 1);
      }
      Program p;
      Generate(&p, k.Done());
      ASSERT_TRUE(p.ok);
      const TARGIEvalResult r = Run(p, k.elements, v);
      ExpectOut(p, r, TARGI_SEM_COLOR, 0, row.d0, 0xF, 1e-6, row.name);
      ExpectOut(p, r, TARGI_SEM_COLOR, 1, row.d1, 0xF, 1e-6, row.name);
   }
}

TEST_F(TnLTest, FogCoordinate)
{
   const Vertex v;
   const Vec4 eye = EyePos(scene, v, 0);
   const Vec4 clip = FFPRef::Transform(eye, scene.proj);
   // Fog distance is the depth along the eye axis, without its sign. Point scaling in the next
   // test uses the full length of the eye position instead.
   const double d = std::fabs(eye[2]);
   auto sat = [](double x) { return std::min(std::max(x, 0.0), 1.0); };
   struct Row {
      const char *name;
      uint8_t vsFlags;
      uint32_t vertexFog;
      bool fogEl, color1, preT;
      double want;
   };
   // A nonzero code at bit 3 of the flags means pixel fog: the shader passes on clip z, 1/w for a
   // non-affine projection, or the given z for a pre-transformed vertex. Otherwise a vertex fog
   // code computes the factor, and without one the value comes from the fog element, then the
   // second colour's alpha, then 0.
   const Row rows[] = {
      {"pixel fog affine", STATEFFPKEY_VSF_FIXED_FOG | 1 << 3, 0, false, false, false, clip[2]},
      {"pixel fog from w", STATEFFPKEY_VSF_FIXED_FOG | STATEFFPKEY_VSF_PROJ_NOT_AFFINE | 2 << 3, 0, false, false,
       false, 1.0 / clip[3]},
      {"pixel fog pre-transformed", STATEFFPKEY_VSF_FIXED_FOG | 1 << 3, 0, false, false, true, v.positionT[2]},
      {"linear", STATEFFPKEY_VSF_FIXED_FOG, 1, false, false, false,
       FFPRef::FogFactor(1, d, scene.fogStart, scene.fogEnd, scene.fogDensity)},
      {"exp", STATEFFPKEY_VSF_FIXED_FOG, 2, false, false, false,
       FFPRef::FogFactor(2, d, scene.fogStart, scene.fogEnd, scene.fogDensity)},
      {"exp2", STATEFFPKEY_VSF_FIXED_FOG, 3, false, false, false,
       FFPRef::FogFactor(3, d, scene.fogStart, scene.fogEnd, scene.fogDensity)},
      {"exp pre-transformed with specular", STATEFFPKEY_VSF_FIXED_FOG, 2, false, true, true, v.color1[3]},
      {"from FOG", STATEFFPKEY_VSF_FIXED_FOG, 0, true, true, false, sat(v.fog[0])},
      {"from colour 1", STATEFFPKEY_VSF_FIXED_FOG, 0, false, true, false, v.color1[3]},
      {"from nothing", STATEFFPKEY_VSF_FIXED_FOG, 0, false, false, false, 0.0},
   };
   for (const Row &row : rows) {
      KeyBuilder k;
      k.El(row.preT ? U_POSITIONT : U_POSITION, 0).State(row.vertexFog << STATEFFPKEY_VSS_VERTEX_FOG_SHIFT);
      // A plain assignment replaces the whole flag word, so each row lists every flag it needs,
      // including the fixed-fog bit.
      k.key.vs.vsFlags = row.vsFlags;
      if (row.fogEl) {
         k.El(U_FOG, 0, 1);
      }
      if (row.color1) {
         k.El(U_COLOR, 1);
      }
      Program p;
      Generate(&p, k.Done());
      ASSERT_TRUE(p.ok) << row.name;
      const TARGIEvalResult r = Run(p, k.elements, v);
      ExpectOut(p, r, TARGI_SEM_FOG, 0, Vec4{row.want, 0, 0, 0}, 1, 1e-4, row.name);
      // ExpectOut lets extra components pass, so the exact write mask is checked here: the fog
      // output may write x alone.
      EXPECT_EQ(r.written[p.Out(TARGI_SEM_FOG, 0)], 1u) << row.name;
   }
}

TEST_F(TnLTest, PointSize)
{
   const Vertex v;
   struct Row {
      const char *name;
      bool psizeEl, scale, preT;
      double minSize, maxSize;
   };
   // The scaled rows use a maximum of 2000, since a limit of 64 could clamp the scaled size and
   // hide a wrong scale. The last row has the minimum above the maximum, where the result depends
   // on which limit is applied last.
   const Row rows[] = {
      {"render state", false, false, false, 1, 64},
      {"element", true, false, false, 1, 64},
      {"scaled", false, true, false, 1, 2000},
      {"scaled element", true, true, false, 1, 2000},
      {"element pre-transformed, scale on", true, true, true, 1, 64},
      {"minimum above maximum", false, false, false, 10, 2},
   };
   for (const Row &row : rows) {
      // The limits reach the program through the scene and the reference through arguments, so
      // both must come from the same row.
      scene.pointMin = row.minSize;
      scene.pointMax = row.maxSize;
      KeyBuilder k;
      k.El(row.preT ? U_POSITIONT : U_POSITION, 0).State(row.scale ? STATEFFPKEY_VSS_POINT_SCALE : 0u);
      k.key.vs.vsOptions = STATEFFPKEY_VSO_POINT_SIZE;
      if (row.psizeEl) {
         k.El(U_PSIZE, 0, 1);
      }
      Program p;
      Generate(&p, k.Done(), true);
      ASSERT_TRUE(p.ok) << row.name;
      const TARGIEvalResult r = Run(p, k.elements, v);
      const Vec4 eye = EyePos(scene, v, 0);
      const double d = std::sqrt(eye[0] * eye[0] + eye[1] * eye[1] + eye[2] * eye[2]);
      // Scaling needs an eye-space distance, which a pre-transformed vertex does not have. That
      // row therefore expects the element's size, merely clamped, although the key has the scale
      // bit set.
      const double want = FFPRef::PointSize(row.psizeEl ? v.psize[0] : scene.pointSize, row.scale && !row.preT, d,
                                            scene.pointA, scene.pointB, scene.pointC, scene.viewport[3],
                                            row.minSize, row.maxSize);
      EXPECT_EQ(p.Out(TARGI_SEM_PSIZE, 0), 12);
      ExpectOut(p, r, TARGI_SEM_PSIZE, 0, Vec4{want, 0, 0, 0}, 1, 1e-4, row.name);
   }
}

TEST_F(TnLTest, TextureCoordinates)
{
   const Vertex v;
   // transform flags giving 0..4 components: T 1, S 2, R 3, Q 4
   static constexpr uint32_t kFlags[5] = {0, 2, 1, 4, 8};
   struct Row {
      const char *name;
      // Stage and set are separate numbers. The stage selects the output and the texture matrix,
      // the set selects the vertex element, so several rows use different values to catch one
      // being taken for the other.
      uint32_t stage, set, setCount, n, gen;
      bool projected, present;
   };
   const Row rows[] = {
      {"plain 4", 0, 0, 4, 0, 0, false, true},
      {"2 comps count 2", 0, 0, 2, 2, 0, false, true},
      {"1 comp count 4", 2, 2, 1, 4, 0, false, true},
      {"3 comps count 3 projected", 3, 1, 3, 3, 0, true, true},
      {"4 comps count 4 projected", 4, 4, 4, 4, 0, true, true},
      {"count 1 projected", 5, 0, 2, 1, 0, true, true},
      {"stage 1 on set 0", 1, 0, 3, 3, 0, false, true},
      {"absent set", 6, 5, 0, 0, 0, false, false},
      {"absent set with transform", 6, 5, 0, 4, 0, false, false},
      {"eye position", 7, 0, 0, 3, 1, false, false},
      {"eye normal", 0, 0, 0, 4, 2, true, false},
      {"reflection", 1, 0, 0, 3, 3, false, false},
      {"sphere map", 2, 0, 0, 2, 4, false, false},
   };
   for (const Row &row : rows) {
      KeyBuilder k;
      k.El(U_POSITION, 0).El(U_NORMAL, 0).State(STATEFFPKEY_VSS_LOCAL_VIEWER | STATEFFPKEY_VSS_NORMALIZE);
      if (row.present) {
         k.El(U_TEXCOORD, row.set, row.setCount);
      }
      k.Stage(row.stage, row.set, kFlags[row.n], row.gen, row.projected);
      Program p;
      Generate(&p, k.Done());
      ASSERT_TRUE(p.ok) << row.name;
      const TARGIEvalResult r = Run(p, k.elements, v);
      Vec4 coord;
      uint32_t a;
      const Vec4 P = EyePos(scene, v, 0);
      const Vec4 N = EyeNormal(scene, v, 0, true);
      const double pl = std::sqrt(P[0] * P[0] + P[1] * P[1] + P[2] * P[2]);
      // The eye is at the origin of eye space, so the unit vector from the vertex to the viewer is
      // the negated position divided by its length.
      const Vec4 V{-P[0] / pl, -P[1] / pl, -P[2] / pl, 0};
      switch (row.gen) {
      case 1: coord = P; a = 3; break;
      case 2: coord = N; a = 3; break;
      case 3: coord = FFPRef::Reflection(N, V); a = 3; break;
      case 4: coord = FFPRef::SphereMap(FFPRef::Reflection(N, V)); a = 2; break;
      default:
         // A missing set reads as (0, 0, 0, 1) and counts as having no components, which also
         // decides how the transform below treats it.
         coord = row.present ? v.For({U_TEXCOORD, row.set, row.setCount}) : Vec4{0, 0, 0, 1};
         a = row.present ? row.setCount : 0;
      }
      Vec4 want = coord;
      uint32_t written = 0xF;
      if (row.n != 0) {
         // The reference also reports which components the transform writes. Without a transform
         // the mask stays 0xF, as the coordinate is copied whole.
         want = FFPRef::TexCoordTransform(coord, a, row.n, row.projected, scene.tex[row.stage], &written);
      }
      ExpectOut(p, r, TARGI_SEM_GENERIC, row.stage, want, written, 1e-4, row.name);
      EXPECT_EQ(r.written[p.Out(TARGI_SEM_GENERIC, row.stage)], written) << row.name;
      if (row.n != 0) {
         // One matrix row for each coordinate component up to three, plus one more: two components
         // need 3 rows, four need 4, and a missing set still needs 1. Rows that would be
         // multiplied by a known zero take no constant slot.
         EXPECT_EQ(p.CountRefs(STATEREF_MATRIX, MATRIX_TEXTURE0 + row.stage), 1u + std::min(a, 3u))
            << row.name;
      }
   }
}

// ---- sequences and tables ----

TEST_F(TnLTest, CachedVectorsOncePerLiveRange)
{
   // Two stages with reflection and two with sphere map: one reflection,
   // one sphere map; fog and point scale after lighting share one eye
   // position transform.
   KeyBuilder k;
   k.El(U_POSITION, 0).El(U_NORMAL, 0).Lights(1, 1, 1).State(STATEFFPKEY_VSS_LOCAL_VIEWER | STATEFFPKEY_VSS_POINT_SCALE);
   k.State(1u << STATEFFPKEY_VSS_VERTEX_FOG_SHIFT);
   k.key.vs.vsFlags = STATEFFPKEY_VSF_FIXED_FOG;
   k.Stage(0, 0, 0, 3).Stage(1, 0, 0, 3).Stage(2, 0, 0, 4).Stage(3, 0, 0, 4);
   Program p;
   Generate(&p, k.Done());
   ASSERT_TRUE(p.ok);
   // Eye position: once in lighting, then once for fog, point scale and the
   // texture section, which keep it.
   EXPECT_EQ(p.Uses(STATEREF_MATRIX, MATRIX_WV, 0), 2u);
   // Normal: once in lighting, once for the texture section.
   EXPECT_EQ(p.Uses(STATEREF_MATRIX, MATRIX_NORMAL, 0), 2u);
   const DecodedProgram d = p.Decoded();
   uint32_t adds = 0;
   for (const auto &i : d.instrs) {
      adds += i.opcode == TARGI_OP_ADD;
   }
   Vertex v;
   const TARGIEvalResult r = Run(p, k.elements, v);
   // The comparison is exact, with no tolerance, because the second stage of each pair is expected
   // to copy a result and not to compute it again.
   EXPECT_EQ(r.OutFloat(uint32_t(p.Out(TARGI_SEM_GENERIC, 0))), r.OutFloat(uint32_t(p.Out(TARGI_SEM_GENERIC, 1))));
   EXPECT_EQ(r.OutFloat(uint32_t(p.Out(TARGI_SEM_GENERIC, 2))), r.OutFloat(uint32_t(p.Out(TARGI_SEM_GENERIC, 3))));
   // One DST sequence for the point scale and one fog factor.
   Program once;
   KeyBuilder k1 = k;
   // Stages 0 and 2 stay and stages 1 and 3 go. If a second reflection or sphere map were computed
   // in the full program, its ADD count would be higher than in this one.
   k1.key.vs.texCoordReadMask = 0x5; // one reflection stage, one sphere-map stage
   Generate(&once, k1.Done());
   ASSERT_TRUE(once.ok);
   uint32_t addsOnce = 0;
   for (const auto &i : once.Decoded().instrs) {
      addsOnce += i.opcode == TARGI_OP_ADD;
   }
   EXPECT_EQ(adds, addsOnce); // the extra stages add only MOVs
}

// A slot number is the position in the reference table, filled in order of first use, with later
// uses sharing the slot. Moving an emission step can therefore fail this test even when the
// computed colours stay right.
TEST_F(TnLTest, ConstantSlotOrder)
{
   struct Row {
      const char *name;
      KeyBuilder k;
      std::vector<StateRef> want;
   };
   std::vector<Row> rows;
   {
      KeyBuilder k;
      k.El(U_POSITION, 0).El(U_COLOR, 0);
      // The kind is written here as the number 2; the next row writes the same four references
      // with STATEREF_MATRIX.
      rows.push_back({"unlit", k, {{2, MATRIX_WVP, 0}, {2, MATRIX_WVP, 1}, {2, MATRIX_WVP, 2}, {2, MATRIX_WVP, 3}}});
   }
   {
      KeyBuilder k;
      k.El(U_POSITION, 0).El(U_NORMAL, 0).El(U_COLOR, 0).El(U_COLOR, 1).Lights(0, 0, 1).Sources(1, 1, 2, 0);
      // Fourteen slots in all. There is no eye-space position matrix, because a single directional
      // light without a local viewer does not need the vertex position.
      std::vector<StateRef> w;
      for (uint32_t i = 0; i < 4; i++) {
         w.push_back({STATEREF_MATRIX, MATRIX_WVP, i});
      }
      w.push_back({STATEREF_DERIVED, DERIVED_AMBIENT, 0});
      for (uint32_t i = 0; i < 3; i++) {
         w.push_back({STATEREF_MATRIX, MATRIX_NORMAL, i});
      }
      w.push_back({STATEREF_LIGHT, LIGHT_EYEDIR, 0});
      w.push_back({STATEREF_LIGHT, LIGHT_AMBIENT, 0});
      w.push_back({STATEREF_LIGHT, LIGHT_DIFFUSE, 0});
      w.push_back({STATEREF_DERIVED, DERIVED_MATERIAL_POWER, 0});
      w.push_back({STATEREF_LIGHT, LIGHT_SPECULAR, 0});
      // material: ambient and diffuse from colour 0, specular from colour 1,
      // emissive from the material (step 5 looks emissive up first).
      w.push_back({STATEREF_DERIVED, DERIVED_MATERIAL_EMISSIVE, 0});
      rows.push_back({"directional, vertex colours", k, w});
   }
   {
      // A point and a spot light, then a sphere map whose normal and
      // reflection reuse references already in the table.
      KeyBuilder k;
      k.El(U_POSITION, 0).El(U_NORMAL, 0).Lights(1, 2, 2).Stage(0, 0, 0, 4);
      // Twenty-nine slots: 12 shared ones, 6 for the point light, 7 for the spot light and 4 for
      // the material. The material power is listed with the first light alone, since the second
      // light finds it already in the table.
      std::vector<StateRef> w;
      auto add = [&](uint32_t kind, uint32_t id, uint32_t index) { w.push_back({kind, id, index}); };
      for (uint32_t i = 0; i < 4; i++) {
         add(STATEREF_MATRIX, MATRIX_WVP, i);
      }
      add(STATEREF_DERIVED, DERIVED_AMBIENT, 0);
      for (uint32_t i = 0; i < 3; i++) {
         add(STATEREF_MATRIX, MATRIX_NORMAL, i);
      }
      for (uint32_t i = 0; i < 4; i++) {
         add(STATEREF_MATRIX, MATRIX_WV, i);
      }
      add(STATEREF_LIGHT, LIGHT_EYEPOS, 0);
      add(STATEREF_LIGHT, LIGHT_ATTENUATION, 0);
      add(STATEREF_LIGHT, LIGHT_AMBIENT, 0);
      add(STATEREF_LIGHT, LIGHT_DIFFUSE, 0);
      add(STATEREF_DERIVED, DERIVED_MATERIAL_POWER, 0);
      add(STATEREF_LIGHT, LIGHT_SPECULAR, 0);
      add(STATEREF_LIGHT, LIGHT_EYEPOS, 1);
      add(STATEREF_LIGHT, LIGHT_ATTENUATION, 1);
      add(STATEREF_LIGHT, LIGHT_SPOT_PARAMS, 1);
      add(STATEREF_LIGHT, LIGHT_EYEDIR, 1);
      add(STATEREF_LIGHT, LIGHT_AMBIENT, 1);
      add(STATEREF_LIGHT, LIGHT_DIFFUSE, 1);
      add(STATEREF_LIGHT, LIGHT_SPECULAR, 1);
      add(STATEREF_DERIVED, DERIVED_MATERIAL_AMBIENT, 0);
      add(STATEREF_DERIVED, DERIVED_MATERIAL_EMISSIVE, 0);
      add(STATEREF_DERIVED, DERIVED_MATERIAL_DIFFUSE, 0);
      add(STATEREF_DERIVED, DERIVED_MATERIAL_SPECULAR, 0);
      rows.push_back({"point, spot, sphere map", k, w});
   }
   for (Row &row : rows) {
      Program p;
      Generate(&p, row.k.Done());
      ASSERT_TRUE(p.ok);
      std::vector<StateRef> got(p.refs.refs, p.refs.refs + p.refs.numRefs);
      // The sizes must match before the loop, which indexes both lists with the same counter.
      ASSERT_EQ(got.size(), row.want.size()) << row.name;
      for (size_t i = 0; i < got.size(); i++) {
         EXPECT_EQ(got[i].kind, row.want[i].kind) << row.name << " slot " << i;
         EXPECT_EQ(got[i].id, row.want[i].id) << row.name << " slot " << i;
         EXPECT_EQ(got[i].index, row.want[i].index) << row.name << " slot " << i;
      }
   }
}

TEST_F(TnLTest, OutputSignature)
{
   for (bool linkage : {true, false}) {
      KeyBuilder k;
      k.El(U_POSITION, 0).El(U_TANGENT, 0).El(U_TEXCOORD, 0, 2).El(U_PSIZE, 0, 1);
      k.key.vs.vsFlags = STATEFFPKEY_VSF_FIXED_FOG;
      k.key.vs.vsOptions = 0x12; // planes 0 and 3
      k.key.vs.texCoordReadMask = 0xFF;
      Program p;
      Generate(&p, k.Done(), linkage);
      ASSERT_TRUE(p.ok);
      if (linkage) {
         EXPECT_EQ(p.Out(TARGI_SEM_POSITION), 0);
         EXPECT_EQ(p.Out(TARGI_SEM_COLOR, 0), 1);
         EXPECT_EQ(p.Out(TARGI_SEM_COLOR, 1), 2);
         for (uint32_t j = 0; j < 8; j++) {
            // The eight coordinates take registers 3 to 10, which puts fog at 11. They are
            // declared because the read mask asks for all eight, although the vertex supplies just
            // one set.
            EXPECT_EQ(p.Out(TARGI_SEM_GENERIC, j), int32_t(j + 3));
         }
         EXPECT_EQ(p.Out(TARGI_SEM_FOG), 11);
         EXPECT_EQ(p.Out(TARGI_SEM_PSIZE), 12);
         // Two enabled planes fit into the first clip-distance register, so no second one is
         // looked for.
         EXPECT_EQ(p.Out(TARGI_SEM_CLIP_DISTANCE, 0), 13);
         EXPECT_EQ(p.Out(TARGI_SEM_TANGENT), -1); // dropped under the fixed linkage
      } else {
         // By semantic, in declaration order; the tangent is passed through.
         EXPECT_GE(p.Out(TARGI_SEM_TANGENT), 0);
         EXPECT_EQ(p.Out(TARGI_SEM_POSITION), 0);
         EXPECT_EQ(p.Out(TARGI_SEM_COLOR, 0), 1);
         EXPECT_EQ(p.Out(TARGI_SEM_COLOR, 1), 2);
         Vertex v;
         const TARGIEvalResult r = Run(p, k.elements, v);
         const TARGIEvalVec t = r.OutFloat(uint32_t(p.Out(TARGI_SEM_TANGENT)));
         EXPECT_EQ(t, (TARGIEvalVec{1, 2, 3, 4}));
      }
      // Position written twice: the temporary, then one MOV to the output.
      const DecodedProgram d = p.Decoded();
      uint32_t posWrites = 0;
      for (const auto &i : d.instrs) {
         for (const auto &o : i.dst) {
            // Destinations in the output file are counted and temporaries are not, so the position
            // may be built up in several steps but must reach the output through a single
            // instruction.
            posWrites += o.file == TARGI_FILE_OUT && o.index == p.Out(TARGI_SEM_POSITION);
         }
      }
      EXPECT_EQ(posWrites, 1u);
   }
}

TEST_F(TnLTest, IntegerInputs)
{
   // A signed-integer colour element (conversion code 2): with the host's
   // integer inputs the colour step reads the converted temporary.
   for (bool integer : {true, false}) {
      KeyBuilder k;
      k.El(U_POSITION, 0).El(U_COLOR, 0);
      const StateFFPKey &key = k.Done();
      // The conversion code goes into the finished element word, so this must come after Done.
      // Generate is then given k.key, the object that holds the change.
      StateFFPKey_Store32(k.key.vs.elements[1], StateFFPKey_Load32(key.vs.elements[1]) | 2u << STATEFFPKEY_EL_CONV_SHIFT);
      Program p;
      Generate(&p, k.key, false, integer);
      ASSERT_TRUE(p.ok);
      // The constants are all zero because the colour copy does not depend on them, so this test
      // skips the scene and calls the evaluator directly.
      values.assign(p.refs.numRefs + 1, {0, 0, 0, 0});
      TARGIEvalInputs in;
      const int32_t ints[4] = {3, -2, 7, 1};
      // The integer bits are copied unchanged into the float register, the way an integer vertex
      // fetch delivers them. Assigning the numbers would already convert them.
      std::memcpy(in.in[1].data(), ints, sizeof ints);
      in.constScratch = reinterpret_cast<const float(*)[4]>(values.data());
      in.numConstScratch = p.refs.numRefs;
      const TARGIEvalResult r = TARGIEval_RunWords(p.words.data(), uint32_t(p.words.size()), in);
      ASSERT_TRUE(r.ok) << r.error;
      const int32_t reg = p.Out(TARGI_SEM_COLOR, 0);
      if (integer) {
         EXPECT_EQ(r.OutFloat(uint32_t(reg)), (TARGIEvalVec{3, -2, 7, 1}));
      } else {
         // Without integer inputs the bits must pass through untouched. A float comparison could
         // not show that: the bits of -2 are 0xFFFFFFFE, a NaN, which is not even equal to itself.
         EXPECT_EQ(std::memcmp(r.out[reg].data(), ints, sizeof ints), 0);
      }
   }
}

TEST_F(TnLTest, DeclarationElements)
{
   // 20 elements: IN[0..15] only, entries 0..15, the guard after the list
   // untouched; usage 200 leaves no input and no entry.
   KeyBuilder k;
   k.El(U_POSITION, 0).El(200, 0).El(U_COLOR, 0);
   // With the three elements above, these fill entries 3 to 19. Registers end at 15, so the last
   // four have no input.
   for (uint32_t i = 0; i < 17; i++) {
      k.El(U_TEXCOORD, i % 8, 2);
   }
   Program p;
   Generate(&p, k.Done());
   ASSERT_TRUE(p.ok);
   const DecodedProgram d = p.Decoded();
   std::vector<uint32_t> inRegs;
   for (const DecodedDcl *dcl : d.DclsOf(TARGI_FILE_IN)) {
      // One declaration may cover a range of registers, so ranges are expanded before the
      // comparison and their grouping does not matter.
      for (uint32_t r = dcl->first; r <= dcl->last; r++) {
         inRegs.push_back(r);
      }
   }
   std::vector<uint32_t> wantRegs;
   for (uint32_t r = 0; r < 16; r++) {
      // The unknown usage leaves a gap at register 1 instead of moving later elements down, so a
      // register number stays equal to its element index.
      if (r != 1) {
         wantRegs.push_back(r);
      }
   }
   EXPECT_EQ(inRegs, wantRegs);
   EXPECT_EQ(p.usage[0].usage, U_POSITION);
   EXPECT_EQ(p.usage[1].usage, STATEFFP_TNL_NO_INPUT);
   EXPECT_EQ(p.usage[1].usageIndex, STATEFFP_TNL_NO_INPUT);
   EXPECT_EQ(p.usage[2].usage, U_COLOR);
   for (uint32_t j = 3; j < 16; j++) {
      EXPECT_EQ(p.usage[j].usage, U_TEXCOORD) << j;
      // Repeated elements are kept apart: entry 3 and entry 11 both name texture coordinate 0, yet
      // each has its own register.
      EXPECT_EQ(p.usage[j].usageIndex, (j - 3) % 8) << j;
   }
   for (uint32_t j = 16; j < STATEFFP_TNL_USAGE_ENTRIES + 4; j++) {
      EXPECT_EQ(p.usage[j].usage, STATEFFP_TNL_NO_INPUT) << j;
   }
}

} // namespace
