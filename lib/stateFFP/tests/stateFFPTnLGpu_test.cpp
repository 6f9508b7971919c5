// The generated vertex program on lavapipe: a texture-coordinate transform
// drawn through the GPU runner and compared with the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/stateFFP/stateFFPKey.h"
#include "lib/stateFFP/stateFFPTransTnL.h"
#include "lib/stateFFP/stateRef.h"
#include "lib/stateFFP/tests/ffpReference.h"
#include "lib/stateFFP/tests/ffpRender.h"
#include "lib/stateFFP/tests/tnlTestSupport.h"
#include "lib/targi/targiOpcodes.h"
#include "lib/targi/tests/targiDecoded.h"
#include "lib/targi/tests/targiTestPools.h"

namespace {

// Keeps the GPU tests off machines that cannot run them. The check sits in SetUp because a skip
// raised there stops the test body from running, so the tests below can draw without asking again.
class TnLGpuTest : public TARGIPoolTest {
public:
   void SetUp() override
   {
      // The base fixture is set up before the skip check, so it has been through its own SetUp on
      // both paths.
      TARGIPoolTest::SetUp();
      std::string why;
      if (!GpuRun_Available(&why)) {
         GTEST_SKIP() << why;
      }
   }
};

// GENERIC[0] in at register 3, where the generated program declares it after
// the position and the two colours (registers are locations). The colours
// are declared as well so that every vertex output is consumed.
std::vector<uint32_t> PassPS()
{
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_FRAG);
   // Colour n goes to register 1 + n, so colours 0 and 1 take registers 1 and 2 and leave 3 for
   // the generic input below. Nothing reads them; they exist for the interface match.
   for (uint32_t n = 0; n < 2; n++) {
      TARGIEmit_InputBySemanticAtRegister(ctx, TARGI_SEM_COLOR, n, 1 + n, TARGI_INTERP_CONSTANT, TARGI_MASK_XYZW);
   }
   const TARGIOperand in =
      TARGIEmit_InputBySemanticAtRegister(ctx, TARGI_SEM_GENERIC, 0, 3, TARGI_INTERP_CONSTANT, TARGI_MASK_XYZW);
   const TARGIOperand out = TARGIEmit_OutputBySemantic(ctx, TARGI_SEM_GENERIC, 0, TARGI_MASK_XYZW);
   TARGIEmit_Instruction(ctx, TARGI_OP_MOV, 1, &out, 1, &in, TARGIInstrExtras{});
   TARGIEmit_Instruction(ctx, TARGI_OP_END, 0, nullptr, 0, nullptr, TARGIInstrExtras{});
   TARGIEmitOutput o{};
   TARGIEmit_Finish(ctx, &o, nullptr);
   // The words go into a vector of their own before the program is freed, so the caller's result
   // does not depend on the emitter's memory.
   std::vector<uint32_t> words = TARGIWords(o.program);
   TARGIEmit_FreeProgram(o.program);
   StateRef_FreeDefConstants(&o.constRefs);
   TARGIEmit_Destroy(ctx);
   return words;
}

TEST_F(TnLGpuTest, TextureTransformMatchesReference)
{
   // Position (identity WVP) and a four-component set transformed by the
   // stage's texture matrix, with and without projection of a 3-count.
   const FFPRef::Mat4 tex = {0.5, 0.1, 0.2, 0.05, -0.25, 0.75, 0.1, 0.2, 0.3, -0.1, 0.6, 0.1, 0.05, 0.1, 0.15, 1.0};
   // One transform case. flags is what the generator sees through the key, while n is the count
   // handed to the reference. projected reaches both sides.
   struct Row {
      uint32_t flags, n;
      bool projected;
   };
   const Row rows[] = {{8, 4, false}, {4, 3, true}, {1, 2, false}};
   for (const Row &row : rows) {
      StateFFPKey key{};
      // The shift binds tighter than the OR, so the usage lands in the second byte: 4u | 5u << 8
      // on the next line is 0x504.
      StateFFPKey_Store32(key.vs.elements[0], 4u | 0u << 8);  // POSITION
      StateFFPKey_Store32(key.vs.elements[1], 4u | 5u << 8);  // TEXCOORD 0
      StateFFPKey_SetElementCount(&key, 2);
      key.vs.texCoordReadMask = 1;
      key.vs.projectedMask = row.projected ? 1 : 0;
      StateFFPKey_Store32(key.vs.texCoords[0], row.flags << STATEFFPKEY_TC_TRANSFORM_SHIFT);
      Shim3DHostCaps caps{};
      StateFFPTnLUsage usage[STATEFFP_TNL_USAGE_ENTRIES];
      // Fills the whole array byte by byte, so an entry the generator does not touch still reads
      // as having no input.
      std::memset(usage, STATEFFP_TNL_NO_INPUT, sizeof usage);
      TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_VERT);
      const bool ok = StateFFP_GenerateTnL(ctx, &key, &caps, usage);
      // The context is destroyed before the assertion because a failed ASSERT returns from the
      // test at once and would skip any cleanup after it.
      if (!ok) {
         TARGIEmit_Destroy(ctx);
      }
      ASSERT_TRUE(ok);
      TARGIEmitOutput o{};
      TARGIEmit_Finish(ctx, &o, nullptr);
      FFPRenderStage vs;
      vs.program = TARGIWords(o.program);
      TARGIEmit_FreeProgram(o.program);
      TARGIEmit_Destroy(ctx);
      float values[STATEREF_MAX_REFS][4] = {};
      for (uint32_t i = 0; i < o.constRefs.numRefs; i++) {
         const StateRef &r = o.constRefs.refs[i];
         // Only matrix rows are given values here. A reference of another kind would be filled
         // with matrix numbers and the comparison would mean nothing, so the test stops.
         ASSERT_EQ(r.kind, uint32_t(STATEREF_MATRIX));
         for (uint32_t c = 0; c < 4; c++) {
            // Each reference names one matrix row through its index. Index 2 of the WVP matrix
            // yields 0, 0, 1, 0; index 2 of the texture matrix yields tex[8] to tex[11], which are
            // 0.3, -0.1, 0.6, 0.1.
            values[i][c] = r.id == MATRIX_WVP ? (c == r.index ? 1.0f : 0.0f) : float(tex[4 * r.index + c]);
         }
      }
      // scratch is a pointer into values, so the array has to stay alive and unchanged until the
      // draw is done. The reference count is read on the next line, before the references are
      // freed.
      vs.scratch = values;
      vs.numScratch = o.constRefs.numRefs;
      StateRef_FreeDefConstants(&o.constRefs);

      std::vector<FFPRenderPixel> px(16);
      for (size_t i = 0; i < 16; i++) {
         // The pixel colour serves as the texture coordinate set. The four components follow
         // different ramps, so swapped components show up: pixel 10 gets 0.5, 0.7, 0.5, 0.45.
         px[i].color = {0.05f * float(i), 1.0f - 0.03f * float(i), 0.5f, 0.25f + 0.02f * float(i)};
      }
      const FFPRenderResult r = FFPRender_Draw(vs, FFPRenderStage{PassPS(), nullptr, 0}, px);
      ASSERT_EQ(r.error, "") << row.n;
      ASSERT_EQ(r.pixels.size(), 16u);
      for (size_t i = 0; i < 16; i++) {
         // Read back from px rather than recomputed, so the reference starts from the same rounded
         // floats as the GPU.
         const FFPRef::Vec4 c{px[i].color[0], px[i].color[1], px[i].color[2], px[i].color[3]};
         uint32_t written = 0;
         const FFPRef::Vec4 want = FFPRef::TexCoordTransform(c, 4, row.n, row.projected, tex, &written);
         for (uint32_t k = 0; k < 4; k++) {
            // written is the reference's mask of the components it produced. The others have no
            // expected value and are not compared.
            if (written & (1u << k)) {
               EXPECT_NEAR(r.pixels[i][k], want[k], 1e-4) << "count " << row.n << " pixel " << i << " comp " << k;
            }
         }
      }
   }
}

TEST_F(TnLGpuTest, GeneratedCoordinatesMatchReference)
{
   // Eye-space normal (normalised), reflection and sphere map of a normal
   // input; without a local viewer they do not depend on the position, so
   // the flat-shaded pixel sees one value. Every matrix but the texture's
   // is the identity.
   const uint32_t gens[] = {2, 3, 4};
   for (uint32_t gen : gens) {
      StateFFPKey key{};
      StateFFPKey_Store32(key.vs.elements[0], 4u | 0u << 8);  // POSITION
      StateFFPKey_Store32(key.vs.elements[1], 4u | 5u << 8);  // TEXCOORD 0 (unused by the stage)
      StateFFPKey_Store32(key.vs.elements[2], 3u | 3u << 8);  // NORMAL
      StateFFPKey_Store32(key.vs.vsState, STATEFFPKEY_VSS_NORMALIZE);
      StateFFPKey_SetElementCount(&key, 3);
      key.vs.texCoordReadMask = 1;
      StateFFPKey_Store32(key.vs.texCoords[0], gen << STATEFFPKEY_TC_GEN_SHIFT);
      Shim3DHostCaps caps{};
      StateFFPTnLUsage usage[STATEFFP_TNL_USAGE_ENTRIES];
      std::memset(usage, STATEFFP_TNL_NO_INPUT, sizeof usage);
      TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_VERT);
      const bool ok = StateFFP_GenerateTnL(ctx, &key, &caps, usage);
      if (!ok) {
         TARGIEmit_Destroy(ctx);
      }
      ASSERT_TRUE(ok);
      TARGIEmitOutput o{};
      TARGIEmit_Finish(ctx, &o, nullptr);
      FFPRenderStage vs;
      vs.program = TARGIWords(o.program);
      TARGIEmit_FreeProgram(o.program);
      TARGIEmit_Destroy(ctx);
      float values[STATEREF_MAX_REFS][4] = {};
      for (uint32_t i = 0; i < o.constRefs.numRefs; i++) {
         const StateRef &r = o.constRefs.refs[i];
         ASSERT_EQ(r.kind, uint32_t(STATEREF_MATRIX));
         // Row r.index of an identity matrix has its single 1 in column r.index. The matrix id
         // does not matter, so this one line serves whichever matrices the program refers to.
         values[i][r.index] = 1.0f;
      }
      vs.scratch = values;
      vs.numScratch = o.constRefs.numRefs;
      StateRef_FreeDefConstants(&o.constRefs);

      std::vector<FFPRenderPixel> px(16);
      for (size_t i = 0; i < 16; i++) {
         // extra carries the normal. Its x runs from 0.2 to 0.5 and never reaches zero, so the
         // length used as a divisor below cannot be zero. Pixel 5 gets 0.3, -0.15, -0.75.
         px[i].extra = {0.2f + 0.1f * float(i % 4), -0.5f + 0.07f * float(i), -1.0f + 0.05f * float(i), 0.0f};
      }
      const FFPRenderResult r = FFPRender_Draw(vs, FFPRenderStage{PassPS(), nullptr, 0}, px);
      ASSERT_EQ(r.error, "") << gen;
      ASSERT_EQ(r.pixels.size(), 16u);
      for (size_t i = 0; i < 16; i++) {
         const FFPRef::Vec4 n{px[i].extra[0], px[i].extra[1], px[i].extra[2], 0.0};
         const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
         // The fourth component is expected to be 1 / len, as if a w of 1 had been scaled along
         // with the normal, although extra holds 0 there. For pixel 0 the length is sqrt(1.29),
         // about 1.136, so w is about 0.880.
         const FFPRef::Vec4 N{n[0] / len, n[1] / len, n[2] / len, 1.0 / len};
         // A constant view direction stands in for the vertex position, which is what makes the
         // result the same at each vertex of a pixel's primitive.
         const FFPRef::Vec4 R = FFPRef::Reflection(N, FFPRef::Vec4{0, 0, -1, 0});
         const FFPRef::Vec4 want = gen == 2 ? N : (gen == 3 ? R : FFPRef::SphereMap(R));
         for (uint32_t k = 0; k < 4; k++) {
            // The tolerance is absolute up to a magnitude of 1 and grows with the value beyond it:
            // an expected 3 allows 3e-4.
            EXPECT_NEAR(r.pixels[i][k], want[k], 1e-4 * std::max(1.0, std::fabs(want[k])))
               << "generation " << gen << " pixel " << i << " comp " << k;
         }
      }
   }
}

// ---- every output of the generated program, captured ----

using namespace TnLTestSupport;

// One expected output of one vertex.
struct Want {
   // mask has bit c set for each component that must be written and is compared; the rest of value
   // is ignored.
   uint32_t semantic, index, mask;
   Vec4 value;
   // Absolute for magnitudes up to 1, relative above that.
   double tol;
};

// Four vertices around the CPU tests' vertex: positions, normals and colours
// moved a little per vertex.
std::vector<Vertex> Vertices()
{
   std::vector<Vertex> vs(4);
   // The index is converted to double in these expressions, so subtracting never wraps as unsigned
   // arithmetic would. Vertex 3 gets position -0.3, 0.05, 1.4 and point size 8. The three blend
   // weights sum to 0.8 at vertex 0 and 0.65 at vertex 3, so they never add up to 1 by themselves.
   for (uint32_t i = 0; i < 4; i++) {
      Vertex &v = vs[i];
      v.position = {0.3 - 0.2 * i, -0.4 + 0.15 * i, 0.5 + 0.3 * i, 1};
      v.normal = {0.2 + 0.1 * i, 0.9 - 0.2 * i, -0.4 + 0.25 * i, 0};
      v.color0 = {0.9 - 0.1 * i, 0.3 + 0.1 * i, 0.6, 0.5 + 0.1 * i};
      v.color1 = {0.2, 0.4 - 0.05 * i, 0.1 + 0.1 * i, 0.35 + 0.1 * i};
      v.blend = {0.5 - 0.1 * i, 0.2 + 0.05 * i, 0.1, 0};
      v.fog = {0.625 + 0.1 * i, 0, 0, 0};
      v.psize = {5.0 + i, 0, 0, 0};
   }
   return vs;
}

// The constant values of a program's references in the scene.
std::vector<std::array<float, 4>> Values(const Scene &scene, const Program &p)
{
   // The extra row keeps the vector non-empty for a program without references, so data() still
   // points at a real element.
   std::vector<std::array<float, 4>> values(p.refs.numRefs + 1, {0, 0, 0, 0});
   for (uint32_t i = 0; i < p.refs.numRefs; i++) {
      const Vec4 x = scene.Value(p.refs.refs[i]);
      for (int c = 0; c < 4; c++) {
         values[i][c] = float(x[c]);
      }
   }
   return values;
}

// Runs the program on the vertices and checks every wanted output of every
// vertex; returns the run for further checks.
FFPRenderVertexResult RunAndCheck(const char *name, const Program &p, const std::vector<Element> &els,
                                  const std::vector<Vertex> &verts, const Scene &scene,
                                  const std::function<std::vector<Want>(const Vertex &)> &want,
                                  const std::vector<uint32_t> &ps = {})
{
   const std::vector<std::array<float, 4>> values = Values(scene, p);
   FFPRenderVertexDraw d;
   d.vs.program = p.words;
   // The draw only points into values, which therefore has to outlive the draw call below.
   d.vs.scratch = reinterpret_cast<const float(*)[4]>(values.data());
   d.vs.numScratch = p.refs.numRefs;
   d.vertexCount = uint32_t(verts.size());
   d.psProgram = ps;
   // Inputs are stored per element, each column holding one value per vertex. The columns follow
   // the order of els, which must be the order in which the key declared its elements.
   for (const Element &e : els) {
      std::vector<std::array<float, 4>> col;
      for (const Vertex &v : verts) {
         const Vec4 x = v.For(e);
         col.push_back({float(x[0]), float(x[1]), float(x[2]), float(x[3])});
      }
      d.inputs.push_back(col);
   }
   FFPRenderVertexResult r = FFPRender_DrawVertices(d);
   // EXPECT is used throughout because ASSERT returns without a value and does not compile in a
   // function with a result. Failures therefore need their own early exit or guard.
   EXPECT_EQ(r.error, "") << name;
   if (!r.error.empty()) {
      return r;
   }
   EXPECT_EQ(r.outputs.size(), verts.size()) << name;
   // Bounded by both sizes, since a mismatch reported above does not stop the function.
   for (size_t i = 0; i < verts.size() && i < r.outputs.size(); i++) {
      // want is called exactly once per vertex, in vertex order. LitSphereRendered relies on this
      // to step through its precomputed results.
      for (const Want &w : want(verts[i])) {
         // The register is looked up by semantic, so the checks do not depend on where the
         // generator places an output. A negative result means the program does not declare it.
         const int32_t reg = p.Out(w.semantic, w.index);
         EXPECT_GE(reg, 0) << name << " semantic " << w.semantic << " " << w.index;
         if (reg < 0) {
            continue;
         }
         // The wanted components must be among those written, but extra ones are allowed: a
         // register mask of 0xF satisfies a wanted 0x3.
         EXPECT_EQ(r.outputMasks[reg] & w.mask, w.mask) << name << " register " << reg;
         for (uint32_t c = 0; c < 4; c++) {
            if (w.mask & (1u << c)) {
               EXPECT_NEAR(r.outputs[i][reg][c], w.value[c], w.tol * std::max(1.0, std::fabs(w.value[c])))
                  << name << " vertex " << i << " semantic " << w.semantic << " " << w.index << " comp " << c;
            }
         }
      }
   }
   return r;
}

TEST_F(TnLGpuTest, PositionAndClipDistancesCaptured)
{
   Scene scene;
   const std::vector<Vertex> verts = Vertices();
   for (uint32_t blend = 0; blend <= 3; blend++) {
      for (bool clip : {false, true}) {
         KeyBuilder k;
         k.El(U_POSITION, 0).El(U_BLENDWEIGHT, 0).Blend(blend);
         if (clip) {
            // Sets bits 1 to 6, as many as the six planes evaluated in the check below.
            k.key.vs.vsOptions = 0x7E;
         }
         Program p;
         Generate(&p, k.Done(), clip);
         ASSERT_TRUE(p.ok);
         const std::string name = "blend " + std::to_string(blend) + (clip ? " clip" : "");
         RunAndCheck(name.c_str(), p, k.elements, verts, scene, [&](const Vertex &v) {
            const Vec4 pos = FFPRef::Transform(EyePos(scene, v, blend), scene.proj);
            std::vector<Want> w = {{TARGI_SEM_POSITION, 0, 0xF, pos, 1e-5}};
            if (clip) {
               // Six distances are spread over two outputs: planes 0 to 3 fill d0, planes 4 and 5
               // become d1[0] and d1[1]. That is why the second output is compared with mask 0x3.
               // The distances are taken from the projected position.
               Vec4 d0{}, d1{};
               for (uint32_t pl = 0; pl < 6; pl++) {
                  (pl < 4 ? d0[pl] : d1[pl - 4]) = FFPRef::ClipDistance(pos, scene.planes[pl]);
               }
               w.push_back({TARGI_SEM_CLIP_DISTANCE, 0, 0xF, d0, 1e-4});
               w.push_back({TARGI_SEM_CLIP_DISTANCE, 1, 0x3, d1, 1e-4});
            }
            return w;
         });
      }
   }
}

TEST_F(TnLGpuTest, LitColoursCaptured)
{
   Scene scene;
   SetLights(scene);
   const std::vector<Vertex> verts = Vertices();
   struct Row {
      const char *name;
      // points and spots are end positions in the light list, not separate counts: point lights
      // come first, then spots up to spots, then directional lights up to total. So 2, 4, 8 means
      // two point, two spot and four directional lights.
      uint32_t points, spots, total;
      uint32_t blend;
      // Sources for ambient, diffuse, specular and emissive, in that order: 0 is the material, 1
      // is colour 0, 2 is colour 1. With 2, 1, 0, 1 the ambient comes from colour 1, diffuse and
      // emissive from colour 0, and specular from the material.
      uint32_t srcs[4];
      bool colors, normalize, local, linkage;
   };
   const Row rows[] = {
      {"one directional", 0, 0, 1, 0, {0, 0, 0, 0}, true, true, true, false},
      {"directional, colour sources", 0, 0, 1, 0, {1, 1, 2, 2}, true, false, false, true},
      {"point and spot", 1, 2, 2, 0, {0, 0, 0, 0}, true, true, true, false},
      {"eight mixed", 2, 4, 8, 0, {2, 1, 0, 1}, true, true, true, true},
      {"eight mixed, no local viewer", 2, 4, 8, 0, {0, 0, 0, 0}, false, false, false, false},
      {"blend 2 with lights", 1, 2, 3, 2, {0, 1, 0, 0}, true, true, true, false},
      {"blend 3 with lights", 2, 2, 3, 3, {0, 0, 0, 0}, true, true, false, true},
   };
   for (const Row &row : rows) {
      // The scene is shared by the rows, so the lights are reclassified before each run. Both the
      // program's constants and the reference read them from here.
      SetLightClasses(scene, row.points, row.spots);
      KeyBuilder k;
      k.El(U_POSITION, 0).El(U_NORMAL, 0).Lights(row.points, row.spots, row.total).Blend(row.blend);
      k.Sources(row.srcs[0], row.srcs[1], row.srcs[2], row.srcs[3]);
      if (row.colors) {
         k.El(U_COLOR, 0).El(U_COLOR, 1);
      }
      if (row.blend) {
         k.El(U_BLENDWEIGHT, 0);
      }
      k.State((row.normalize ? STATEFFPKEY_VSS_NORMALIZE : 0u) | (row.local ? STATEFFPKEY_VSS_LOCAL_VIEWER : 0u));
      Program p;
      Generate(&p, k.Done(), row.linkage);
      ASSERT_TRUE(p.ok) << row.name;
      RunAndCheck(row.name, p, k.elements, verts, scene, [&](const Vertex &v) {
         // Mirrors the source selection: a vertex colour is taken only if the row declares the
         // colours, otherwise the material value m is used.
         auto src = [&](uint32_t code, const Vec4 &m) {
            return row.colors && code == 1 ? v.color0 : (row.colors && code == 2 ? v.color1 : m);
         };
         const FFPRef::LitColors lit = FFPRef::Lighting(
            EyePos(scene, v, row.blend), EyeNormal(scene, v, row.blend, row.normalize), row.local, scene.lights,
            row.total, scene.ambient, src(row.srcs[0], scene.matAmbient), src(row.srcs[1], scene.matDiffuse),
            src(row.srcs[2], scene.matSpecular), src(row.srcs[3], scene.matEmissive), scene.power);
         return std::vector<Want>{{TARGI_SEM_COLOR, 0, 0xF, lit.diffuse, 1e-4},
                                  {TARGI_SEM_COLOR, 1, 0xF, lit.specular, 1e-4}};
      });
   }
}

TEST_F(TnLGpuTest, FogCoordinateCaptured)
{
   Scene scene;
   const std::vector<Vertex> verts = Vertices();
   auto sat = [](double x) { return std::min(std::max(x, 0.0), 1.0); };
   // Names where the expected fog value comes from, separately from the key settings, so each row
   // states its own answer.
   enum Src { PIXEL_Z, PIXEL_W, PIXEL_T, VERTEX, FOG_EL, COLOR1, NOTHING };
   struct Row {
      const char *name;
      uint8_t vsFlags;
      uint32_t vertexFog;
      bool fogEl, color1, preT;
      Src src;
   };
   // Several rows settle precedence. A FOG element wins over colour 1 when both are present, and a
   // pre-transformed vertex takes the alpha of colour 1 even though an exp formula is selected.
   // With no source the expected value is 0.
   const Row rows[] = {
      {"pixel fog affine", STATEFFPKEY_VSF_FIXED_FOG | 1 << 3, 0, false, false, false, PIXEL_Z},
      {"pixel fog from w", STATEFFPKEY_VSF_FIXED_FOG | STATEFFPKEY_VSF_PROJ_NOT_AFFINE | 2 << 3, 0, false, false,
       false, PIXEL_W},
      {"pixel fog pre-transformed", STATEFFPKEY_VSF_FIXED_FOG | 1 << 3, 0, false, false, true, PIXEL_T},
      {"linear", STATEFFPKEY_VSF_FIXED_FOG, 1, false, false, false, VERTEX},
      {"exp", STATEFFPKEY_VSF_FIXED_FOG, 2, false, false, false, VERTEX},
      {"exp2", STATEFFPKEY_VSF_FIXED_FOG, 3, false, false, false, VERTEX},
      {"exp pre-transformed with specular", STATEFFPKEY_VSF_FIXED_FOG, 2, false, true, true, COLOR1},
      {"from FOG", STATEFFPKEY_VSF_FIXED_FOG, 0, true, true, false, FOG_EL},
      {"from colour 1", STATEFFPKEY_VSF_FIXED_FOG, 0, false, true, false, COLOR1},
      {"from nothing", STATEFFPKEY_VSF_FIXED_FOG, 0, false, false, false, NOTHING},
   };
   for (const Row &row : rows) {
      KeyBuilder k;
      k.El(row.preT ? U_POSITIONT : U_POSITION, 0).State(row.vertexFog << STATEFFPKEY_VSS_VERTEX_FOG_SHIFT);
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
      RunAndCheck(row.name, p, k.elements, verts, scene, [&](const Vertex &v) {
         // Computed for each row, though the pre-transformed ones do not use it.
         const Vec4 eye = EyePos(scene, v, 0);
         const Vec4 clip = FFPRef::Transform(eye, scene.proj);
         double f = 0.0;
         switch (row.src) {
         case PIXEL_Z: f = clip[2]; break;
         case PIXEL_W: f = 1.0 / clip[3]; break;
         case PIXEL_T: f = v.positionT[2]; break;
         case VERTEX:
            // Vertex fog uses the absolute eye-space z as its distance, so the sign of the viewing
            // direction does not matter.
            f = FFPRef::FogFactor(row.vertexFog, std::fabs(eye[2]), scene.fogStart, scene.fogEnd, scene.fogDensity);
            break;
         case FOG_EL: f = sat(v.fog[0]); break;
         case COLOR1: f = v.color1[3]; break;
         case NOTHING: break;
         }
         return std::vector<Want>{{TARGI_SEM_FOG, 0, 0x1, Vec4{f, 0, 0, 0}, 1e-4}};
      });
   }
}

TEST_F(TnLGpuTest, PointSizeCaptured)
{
   Scene scene;
   const std::vector<Vertex> verts = Vertices();
   struct Row {
      const char *name;
      bool psizeEl, scale, preT;
      double minSize, maxSize;
   };
   const Row rows[] = {
      {"render state", false, false, false, 1, 64},
      {"element", true, false, false, 1, 64},
      {"scaled", false, true, false, 1, 2000},
      {"scaled element", true, true, false, 1, 2000},
      {"element pre-transformed, scale on", true, true, true, 1, 64},
      {"minimum above maximum", false, false, false, 10, 2},
   };
   for (const Row &row : rows) {
      // The limits go into the scene before the run because the constants are evaluated from it,
      // while the reference receives them directly. Both must agree.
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
      RunAndCheck(row.name, p, k.elements, verts, scene, [&](const Vertex &v) {
         const Vec4 eye = EyePos(scene, v, 0);
         // Point scaling works on the straight-line distance from the eye, not on z alone.
         const double d = std::sqrt(eye[0] * eye[0] + eye[1] * eye[1] + eye[2] * eye[2]);
         // The element's size replaces the render state's when present. Scaling is dropped for
         // pre-transformed vertices even if the key asks for it, which the fifth row covers.
         const double size =
            FFPRef::PointSize(row.psizeEl ? v.psize[0] : scene.pointSize, row.scale && !row.preT, d, scene.pointA,
                              scene.pointB, scene.pointC, scene.viewport[3], row.minSize, row.maxSize);
         return std::vector<Want>{{TARGI_SEM_PSIZE, 0, 0x1, Vec4{size, 0, 0, 0}, 1e-4}};
      });
   }
}

// A pixel program writing diffuse plus specular (rgb; diffuse alpha), the
// colours read at registers 1 and 2 where the generated program puts them.
std::vector<uint32_t> LitPS()
{
   // The MOV copies all four components first and the ADD then overwrites only xyz, which leaves
   // the diffuse alpha in place.
   const char *text = "FRAG DCL IN[1], COLOR[0], PERSPECTIVE DCL IN[2], COLOR[1], PERSPECTIVE "
                      "DCL OUT[0], COLOR[0] DCL TEMP[0] "
                      "0: MOV TEMP[0], IN[1] 1: ADD TEMP[0].xyz, IN[1], IN[2] 2: MOV OUT[0], TEMP[0] 3: END";
   TARGIProgram *prog = TARGIText_Parse(text);
   EXPECT_NE(prog, nullptr);
   // A failed parse yields an empty program after the reported failure, as this function cannot
   // use ASSERT.
   std::vector<uint32_t> words = prog ? TARGIWords(prog) : std::vector<uint32_t>{};
   if (prog) {
      TARGIEmit_FreeProgram(prog);
   }
   return words;
}

TEST_F(TnLGpuTest, LitSphereRendered)
{
   // Sixteen vertices of a sphere of radius 1.2 about (0, 0, 5) in eye space,
   // one in front of each pixel centre of the 4 x 4 target (an orthographic
   // projection keeps x and y), each drawn as a point of one pixel. World
   // and view are the identity, so object space is eye space and the normal
   // is the vertex minus the centre. One directional, one point and one spot
   // light, specular on, local viewer.
   Scene scene;
   for (Mat4 &m : scene.world) {
      m = Scale(1, 1, 1);
   }
   scene.view = Scale(1, 1, 1);
   // Scales depth into the 0 to 1 range: the sphere's visible points have z between about 3.85 and
   // 4.44, giving 0.385 to 0.444.
   scene.proj = Scale(1, 1, 0.1);
   SetLights(scene);
   FFPRef::Light &point = scene.lights[0];
   point.position = {-2.0, 1.5, 1.0, 1};
   FFPRef::Light &spot = scene.lights[1];
   spot.type = 3;
   spot.position = {1.5, -1.0, 0.5, 1};
   spot.direction = {-0.3, 0.2, 1.0, 0};
   spot.theta = 0.5;
   spot.phi = 1.2;
   FFPRef::Light &dir = scene.lights[2];
   dir.type = 4;
   dir.direction = {0.4, -0.5, 0.8, 0};
   scene.power = 8.0;
   const Vec4 centre{0, 0, 5, 1};
   const double radius = 1.2;
   std::vector<Vertex> verts(16);
   for (uint32_t i = 0; i < 16; i++) {
      // The integer division picks the row and the remainder the column, so vertex i falls on
      // pixel i. Vertex 6 gives x = -0.75 + 0.5 * 2 = 0.25 and y = -0.75 + 0.5 * 1 = -0.25.
      const double x = -0.75 + 0.5 * (i % 4), y = -0.75 + 0.5 * (i / 4);
      // Takes the half of the sphere nearer the eye. The root stays real because x * x + y * y is
      // at most 1.125, below the squared radius of 1.44.
      const double z = centre[2] - std::sqrt(radius * radius - x * x - y * y);
      verts[i].position = {x, y, z, 1};
      // Dividing by the radius already gives a unit normal, so the key below does not ask for
      // normalisation.
      verts[i].normal = {x / radius, y / radius, (z - centre[2]) / radius, 0};
   }
   KeyBuilder k;
   // The end positions 1, 2, 3 match the order the lights were set up in: point, spot,
   // directional.
   k.El(U_POSITION, 0).El(U_NORMAL, 0).Lights(1, 2, 3).State(STATEFFPKEY_VSS_LOCAL_VIEWER);
   Program p;
   Generate(&p, k.Done());
   ASSERT_TRUE(p.ok);
   // LitPS reads fixed registers 1 and 2, so a different output layout has to stop the test before
   // it draws.
   ASSERT_EQ(p.Out(TARGI_SEM_COLOR, 0), 1);
   ASSERT_EQ(p.Out(TARGI_SEM_COLOR, 1), 2);
   std::vector<FFPRef::LitColors> lit;
   for (const Vertex &v : verts) {
      lit.push_back(FFPRef::Lighting(v.position, v.normal, true, scene.lights, 3, scene.ambient, scene.matAmbient,
                                     scene.matDiffuse, scene.matSpecular, scene.matEmissive, scene.power));
   }
   uint32_t next = 0;
   const FFPRenderVertexResult r = RunAndCheck("lit sphere", p, k.elements, verts, scene, [&](const Vertex &) {
      // Ignores the vertex passed in and counts calls instead, which works because RunAndCheck
      // asks once per vertex in order.
      const FFPRef::LitColors &c = lit[next++];
      return std::vector<Want>{{TARGI_SEM_COLOR, 0, 0xF, c.diffuse, 1e-4},
                               {TARGI_SEM_COLOR, 1, 0xF, c.specular, 1e-4}};
   }, LitPS());
   ASSERT_EQ(r.pixels.size(), 16u);
   uint32_t withSpecular = 0;
   for (uint32_t i = 0; i < 16; i++) {
      const FFPRef::LitColors &c = lit[i];
      const Vec4 want{c.diffuse[0] + c.specular[0], c.diffuse[1] + c.specular[1], c.diffuse[2] + c.specular[2],
                      c.diffuse[3]};
      // Counts pixels with a visible highlight. The colour comparison alone would also pass if the
      // specular term were zero on both sides.
      withSpecular += c.specular[0] + c.specular[1] + c.specular[2] > 0.01;
      for (uint32_t comp = 0; comp < 4; comp++) {
         EXPECT_NEAR(r.pixels[i][comp], want[comp], 1e-4 * std::max(1.0, std::fabs(want[comp])))
            << "pixel " << i << " comp " << comp;
      }
   }
   // The lights do reach the sphere: most pixels carry a highlight.
   EXPECT_GE(withSpecular, 4u);
}

}  // namespace
