// Test support for the generated vertex program: keys under construction,
// the generated program with its tables, and the scene and vertex whose
// values the constant references and inputs read. One table of these serves
// the CPU evaluator tests and the lavapipe tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/stateFFP/stateFFPKey.h"
#include "lib/stateFFP/stateFFPTransTnL.h"
#include "lib/stateFFP/stateRef.h"
#include "lib/stateFFP/tests/ffpReference.h"
#include "lib/targi/targiDump.h"
#include "lib/targi/targiOpcodes.h"
#include "lib/targi/targiParse.h"
#include "lib/targi/targiText.h"
#include "lib/targi/tests/targiDecoded.h"
#include "lib/targi/tests/targiTestPools.h"

namespace TnLTestSupport {

using FFPRef::Mat4;
using FFPRef::Vec4;
using FFPRef::Multiply;

// The usage numbers that Done packs into a key's elements and that Vertex::For switches on, so
// both sides agree on which input is meant.
enum : uint32_t {
   U_POSITION = 0, U_BLENDWEIGHT = 1, U_NORMAL = 3, U_PSIZE = 4, U_TEXCOORD = 5,
   U_TANGENT = 6, U_POSITIONT = 9, U_COLOR = 10, U_FOG = 11,
};

// One input of the vertex declaration. count is the number of components the stream supplies;
// Vertex::For uses it to fill in missing texture coordinates.
struct Element {
   uint32_t usage, index, count;
};

// A key under construction.
struct KeyBuilder {
   StateFFPKey key{};
   // Collects the state bits while the key is built; they reach the key only in Done.
   uint32_t vss = 0;
   std::vector<Element> elements;

   KeyBuilder &El(uint32_t usage, uint32_t index, uint32_t count = 4)
   {
      elements.push_back({usage, index, count});
      return *this;
   }
   // Bits are added and not replaced, so set each field once: Blend(1) followed by Blend(2) would
   // leave 3.
   KeyBuilder &State(uint32_t bits)
   {
      vss |= bits;
      return *this;
   }
   KeyBuilder &Blend(uint32_t n) { return State(n << STATEFFPKEY_VSS_VERTEXBLEND_SHIFT); }
   // The second number includes the first. Lights(2, 4, 8) stores 0x42, points in the low four
   // bits and points plus spots in the high four, and means two point, two spot and four
   // directional lights. SetLightClasses takes the same pair to give the scene matching lights.
   KeyBuilder &Lights(uint32_t points, uint32_t pointsAndSpots, uint32_t total)
   {
      key.vs.lightGroups = uint8_t(points | (pointsAndSpots << 4));
      return State(STATEFFPKEY_VSS_LIGHTING | (total << STATEFFPKEY_VSS_NUM_LIGHTS_SHIFT));
   }
   KeyBuilder &Sources(uint32_t amb, uint32_t dif, uint32_t spec, uint32_t emi)
   {
      return State(amb << STATEFFPKEY_VSS_AMBIENT_SRC_SHIFT | dif << STATEFFPKEY_VSS_DIFFUSE_SRC_SHIFT |
                   spec << STATEFFPKEY_VSS_SPECULAR_SRC_SHIFT | emi << STATEFFPKEY_VSS_EMISSIVE_SRC_SHIFT);
   }
   // Describes stage j and marks it as read. A second call for the same stage replaces its word,
   // but the bits in the two masks stay set.
   KeyBuilder &Stage(uint32_t j, uint32_t set, uint32_t transformFlags, uint32_t gen, bool projected = false)
   {
      key.vs.texCoordReadMask |= uint8_t(1u << j);
      StateFFPKey_Store32(key.vs.texCoords[j], set | transformFlags << STATEFFPKEY_TC_TRANSFORM_SHIFT |
                                                  gen << STATEFFPKEY_TC_GEN_SHIFT);
      if (projected) {
         key.vs.projectedMask |= uint8_t(1u << j);
      }
      return *this;
   }
   // Packs the collected elements and state into the key. TEXCOORD 1 with two components becomes 2
   // | 5 << 8 | 1 << 16 = 0x10502. Call it last, since later El and State calls do not reach the
   // key. The reference points into the builder: with a temporary builder, use it within the same
   // expression or copy it.
   const StateFFPKey &Done()
   {
      for (size_t j = 0; j < elements.size() && j < STATEFFPKEY_NUM_ELEMENTS; j++) {
         StateFFPKey_Store32(key.vs.elements[j], elements[j].count | elements[j].usage << 8 |
                                                    elements[j].index << 16);
      }
      StateFFPKey_Store32(key.vs.vsState, vss);
      StateFFPKey_SetElementCount(&key, uint32_t(elements.size()));
      return key;
   }
};

// A generated program with its tables.
struct Program {
   bool ok = false;
   std::vector<uint32_t> words;
   StateRefTable refs;
   TARGIOutputSignature sig{};
   // Generate fills all entries with the no-input mark, including the four past
   // STATEFFP_TNL_USAGE_ENTRIES, so a write beyond the documented end can be seen there.
   StateFFPTnLUsage usage[STATEFFP_TNL_USAGE_ENTRIES + 4];
   Program() { StateRef_Init(&refs); }
   ~Program() { StateRef_FreeDefConstants(&refs); }
   // The destructor frees the constants held by refs; a copy would free the same ones a second
   // time.
   Program(const Program &) = delete;
   Program &operator=(const Program &) = delete;

   DecodedProgram Decoded() const { return TARGIDecode(words.data(), uint32_t(words.size())); }
   // Register of an output looked up by semantic in the signature, or -1 when the program does not
   // have that output.
   int32_t Out(uint32_t semantic, uint32_t index = 0) const
   {
      for (uint32_t i = 0; i < sig.count; i++) {
         if (sig.entries[i].semantic == semantic && sig.entries[i].semanticIndex == index) {
            return sig.entries[i].reg;
         }
      }
      return -1;
   }
   // Number of references with this kind and id, whatever their index: a matrix counts once for
   // each of its rows in the table.
   uint32_t CountRefs(uint32_t kind, uint32_t id) const
   {
      uint32_t n = 0;
      for (uint32_t i = 0; i < refs.numRefs; i++) {
         n += refs.refs[i].kind == kind && refs.refs[i].id == id;
      }
      return n;
   }
   // Source operands that read one constant reference.
   uint32_t Uses(uint32_t kind, uint32_t id, uint32_t index) const
   {
      // The position of a reference in the table is also its CONSTSCRATCH register, which is what
      // links the table to the operands.
      int32_t slot = -1;
      for (uint32_t i = 0; i < refs.numRefs; i++) {
         if (refs.refs[i].kind == kind && refs.refs[i].id == id && refs.refs[i].index == index) {
            slot = int32_t(i);
         }
      }
      // Without this return a slot of -1 would go on to be compared with operand indices.
      if (slot < 0) {
         return 0;
      }
      uint32_t n = 0;
      // Counts operands, not instructions, so an instruction that reads the constant twice adds
      // two. The loop keeps the temporary decoded program alive while it walks its member.
      for (const DecodedInstr &i : Decoded().instrs) {
         for (const DecodedOperand &o : i.src) {
            n += o.file == TARGI_FILE_CONSTSCRATCH && o.index == slot;
         }
      }
      return n;
   }
   uint32_t CountKind(uint32_t kind) const
   {
      uint32_t n = 0;
      for (uint32_t i = 0; i < refs.numRefs; i++) {
         n += refs.refs[i].kind == kind;
      }
      return n;
   }
};

// Checks that the program validates and that dumping it to text and parsing that text gives back
// the same words. The ASSERTs leave just this helper, so the caller carries on and can still
// release what it holds.
inline void ExpectWellFormed(const std::vector<uint32_t> &words)
{
   ASSERT_TRUE(TARGIParse_Validate(words.data(), uint32_t(words.size())));
   char *text = TARGIDump_ToStringPlain(words.data());
   ASSERT_NE(text, nullptr);
   TARGIProgram *back = TARGIText_Parse(text);
   EXPECT_NE(back, nullptr) << text;
   if (back != nullptr) {
      EXPECT_EQ(TARGIWords(back), words) << text;
      TARGIEmit_FreeProgram(back);
   }
   // Freed last, because the failure messages above print it.
   std::free(text);
}

// Generates the program for a key and stores it with its tables in p. A key the generator refuses
// leaves ok false and the words empty without failing the test, so the caller has to check ok.
inline void Generate(Program *p, const StateFFPKey &key, bool linkage = false, bool integerInputs = false)
{
   Shim3DHostCaps caps{};
   caps.ps2Linkage = linkage ? 1 : 0;
   caps.vsIntegerInputs = integerInputs ? 1 : 0;
   // memset sets every byte, so the mark fills the entries before the generator records the inputs
   // it uses.
   std::memset(p->usage, STATEFFP_TNL_NO_INPUT, sizeof p->usage);
   TARGIEmitContext *ctx = TARGIEmit_Create(TARGI_SHADER_VERT);
   p->ok = StateFFP_GenerateTnL(ctx, &key, &caps, p->usage);
   if (p->ok) {
      TARGIEmitOutput out{};
      TARGIEmit_Finish(ctx, &out, &p->sig);
      // The words are copied first, because the emitted program is freed on the next line.
      p->words = TARGIWords(out.program);
      TARGIEmit_FreeProgram(out.program);
      // Hands the references over to p, whose destructor frees them.
      StateRef_Move(&out.constRefs, &p->refs);
      ExpectWellFormed(p->words);
   }
   // Reached whether or not the generator succeeded.
   TARGIEmit_Destroy(ctx);
}

// Matrices are for row vectors: the offset sits in the last row, elements 12 to 14, and products
// are written in the order they apply.
inline Mat4 Translate(double x, double y, double z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}; }
// As a row-vector matrix it takes (1, 0, 0) to (cos a, 0, -sin a).
inline Mat4 RotY(double a)
{
   const double c = std::cos(a), s = std::sin(a);
   return {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
}
inline Mat4 Scale(double x, double y, double z) { return {x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1}; }
// A perspective projection (left-handed, depth 0..1).
inline Mat4 Perspective()
{
   // Depth runs from 0 at the near plane to 1 at the far one. For z = 1 the result is 100/99 -
   // 100/99 = 0; for z = 100 it is 10000/99 - 100/99 = 100, divided by w = 100.
   const double n = 1.0, f = 100.0;
   return {1.5, 0, 0, 0, 0, 2.0, 0, 0, 0, 0, f / (f - n), 1, 0, 0, -n * f / (f - n), 0};
}

// The state every constant reference reads, with its values as the
// fixed-function definitions give them.
struct Scene {
   // The four world matrices differ, so blending with the wrong matrix or weight changes the
   // position.
   Mat4 world[4] = {Multiply(RotY(0.3), Translate(0.5, -0.25, 6.0)), Translate(1, 0, 7), Multiply(RotY(-0.5), Translate(0, 1, 5)),
                    Multiply(Scale(1.5, 1.5, 1.5), Translate(-1, 0.5, 8))};
   Mat4 view = Multiply(RotY(0.1), Translate(0.2, 0.1, 1.0));
   Mat4 proj = Perspective();
   Mat4 tex[8];
   FFPRef::Light lights[8]{};
   Vec4 ambient{0.1, 0.15, 0.2, 1};
   Vec4 matAmbient{0.8, 0.7, 0.6, 1}, matDiffuse{0.9, 0.5, 0.4, 0.75}, matSpecular{0.5, 0.6, 0.7, 0.4},
      matEmissive{0.05, 0.02, 0.01, 0};
   double power = 12.0;
   double fogStart = 2.0, fogEnd = 30.0, fogDensity = 0.08;
   double pointSize = 3.0, pointA = 1.0, pointB = 0.05, pointC = 0.01, pointMin = 1.0, pointMax = 64.0;
   Vec4 viewport{10, 20, 640, 480};
   Vec4 planes[6];

   // Gives every texture matrix and clip plane its own numbers, so reading the wrong one shows up
   // in the result.
   Scene()
   {
      for (uint32_t j = 0; j < 8; j++) {
         tex[j] = {1.0 + j, 0.5, 0.25, 0.1, -0.5, 2.0, 0.3, 0.2, 0.1, 0.2, 1.5 - 0.1 * j, 0.3, 0.25 * j, -0.5, 0.75, 1.0};
      }
      for (uint32_t p = 0; p < 6; p++) {
         planes[p] = {0.1 * p, 1.0 - 0.2 * p, 0.3, -0.5 + p};
      }
   }
   // Builds a matrix from the base ones, so the combined matrices cannot disagree with them. World
   // ids index the array directly. An id that no case names is taken as a texture matrix and must
   // lie within the eight from MATRIX_TEXTURE0.
   Mat4 Matrix(uint32_t id) const
   {
      switch (id) {
      case MATRIX_WORLD: case MATRIX_WORLD1: case MATRIX_WORLD2: case MATRIX_WORLD3: return world[id];
      case MATRIX_WV: return Multiply(world[0], view);
      case MATRIX_VIEW: return view;
      case MATRIX_VP: return Multiply(view, proj);
      case MATRIX_WVP: return Multiply(Multiply(world[0], view), proj);
      case MATRIX_NORMAL: case MATRIX_NORMAL1: case MATRIX_NORMAL2: case MATRIX_NORMAL3:
         // Normals use the inverse transpose of world times view, which keeps them perpendicular
         // to the surface under uneven scaling.
         return FFPRef::InverseTranspose(Multiply(world[id - MATRIX_NORMAL], view));
      default: return tex[id - MATRIX_TEXTURE0];
      }
   }
   // The four numbers a constant reference stands for, computed here from the scene. For a matrix,
   // r.index is the row; for a light, it is the light's number.
   Vec4 Value(const StateRef &r) const
   {
      if (r.kind == STATEREF_MATRIX) {
         const Mat4 m = Matrix(r.id);
         return {m[4 * r.index], m[4 * r.index + 1], m[4 * r.index + 2], m[4 * r.index + 3]};
      }
      if (r.kind == STATEREF_LIGHT) {
         const FFPRef::Light &l = lights[r.index];
         const double dl = std::sqrt(l.direction[0] * l.direction[0] + l.direction[1] * l.direction[1] +
                                     l.direction[2] * l.direction[2]);
         switch (r.id) {
         case LIGHT_EYEDIR:
            // Negated and normalised, so it points towards the light. A zero direction gives a
            // zero vector instead of a division by zero. The scene's light vectors are used as
            // they are, without the view matrix, so they are in eye space already.
            return dl == 0 ? Vec4{} : Vec4{-l.direction[0] / dl, -l.direction[1] / dl, -l.direction[2] / dl, 0};
         case LIGHT_EYEPOS: return l.position;
         case LIGHT_AMBIENT: return l.ambient;
         case LIGHT_DIFFUSE: return l.diffuse;
         case LIGHT_SPECULAR: return l.specular;
         case LIGHT_ATTENUATION: return {l.att0, l.att1, l.att2, l.range};
         default: {
            // Spot constants are laid out so that (rho - cp) / (ct - cp) is one add and one
            // multiply: 0 at the outer cone, 1 at the inner. With theta 0.6 and phi 2.6 the first
            // two values are about -0.27 and 1.45. Lights of another type get zeroes.
            if (l.type != 3) {
               return {};
            }
            const double cp = std::cos(l.phi / 2), ct = std::cos(l.theta / 2);
            return {-cp, 1.0 / (ct - cp), l.falloff, 0};
         }
         }
      }
      // Matrices and lights have returned by now. The check does not stop the function, so an
      // unexpected kind fails the test and is still looked up below.
      EXPECT_EQ(r.kind, STATEREF_DERIVED);
      switch (r.id) {
      // Scale and offset from pixels to clip space. With the viewport {10, 20, 640, 480}, x = 10
      // gives 0.03125 - 1.03125 = -1 and x = 650 gives 1; y is flipped, so its top edge 20 gives
      // 1.
      case DERIVED_SCREEN_INV:
         return {2 / viewport[2], -2 / viewport[3], -(2 * viewport[0] + viewport[2]) / viewport[2],
                 (2 * viewport[1] + viewport[3]) / viewport[3]};
      // Makes the fog factor a multiply and add, z * x + y: with start 2 and end 30, depth 2 gives
      // 1 and depth 30 gives 0.
      case DERIVED_FOG_LINEAR: return {-1 / (fogEnd - fogStart), fogEnd / (fogEnd - fogStart), 0, 0};
      // Divided by ln 2 because the power is taken to base 2: 2^(-z * d / ln 2) equals e^(-z * d).
      case DERIVED_FOG_EXP: return {fogDensity / std::log(2.0), 0, 0, 0};
      // The product with depth is squared before the power, hence the square root: (z * d)^2 / ln
      // 2 is then the exponent to base 2.
      case DERIVED_FOG_EXP2: return {fogDensity / std::sqrt(std::log(2.0)), 0, 0, 0};
      case DERIVED_AMBIENT: return ambient;
      case DERIVED_MATERIAL_AMBIENT: return matAmbient;
      case DERIVED_MATERIAL_DIFFUSE: return matDiffuse;
      case DERIVED_MATERIAL_SPECULAR: return matSpecular;
      case DERIVED_MATERIAL_EMISSIVE: return matEmissive;
      case DERIVED_MATERIAL_POWER: return {power, 0, 0, 0};
      case DERIVED_POINT_SIZE: return {pointSize, 0, 0, 0};
      // The viewport height travels in w beside the three scale factors.
      case DERIVED_POINT_SCALE: return {pointA, pointB, pointC, viewport[3]};
      case DERIVED_POINT_SIZE_MINMAX: return {pointMin, pointMax, 0, 0};
      default:
         // An id outside the six clip planes is reported as a test failure, and zeroes are
         // returned so that the run can finish.
         if (r.id >= DERIVED_UCP_0 && r.id <= DERIVED_UCP_5) {
            return planes[r.id - DERIVED_UCP_0];
         }
         ADD_FAILURE() << "unexpected derived constant " << r.id;
         return {};
      }
   }
};

// The vertex's inputs by element.
struct Vertex {
   Vec4 position{0.3, -0.4, 0.5, 1}, positionT{200, 150, 0.4, 0.25}, normal{0.2, 0.9, -0.4, 0};
   Vec4 color0{0.9, 0.3, 0.6, 0.5}, color1{0.2, 0.4, 0.1, 0.35}, blend{0.5, 0.2, 0.1, 0}, fog{0.625, 0, 0, 0};
   Vec4 psize{5.0, 0, 0, 0}, tangent{1, 2, 3, 4};
   Vec4 tc[8];
   // Every texture coordinate set gets different values, so a stage that reads the wrong set gives
   // a wrong result.
   Vertex()
   {
      for (uint32_t i = 0; i < 8; i++) {
         tc[i] = {0.1 * i + 0.2, 0.7 - 0.05 * i, 0.3, 1.0 + 0.1 * i};
      }
   }
   // The value an element delivers, looked up by usage. Any colour index but 0 gives the second
   // colour, and a usage without a case gives the tangent values.
   Vec4 For(const Element &e) const
   {
      switch (e.usage) {
      case U_POSITION: return position;
      case U_POSITIONT: return positionT;
      case U_NORMAL: return normal;
      case U_COLOR: return e.index == 0 ? color0 : color1;
      case U_BLENDWEIGHT: return blend;
      case U_FOG: return fog;
      case U_PSIZE: return psize;
      case U_TEXCOORD: {
         // The mask keeps the index within the eight sets. With a count of 2, set 1 yields (0.3,
         // 0.65, 0, 1): z is filled with 0 and w with 1.
         Vec4 v = tc[e.index & 7];
         for (uint32_t c = e.count; c < 4; c++) {
            v[c] = c == 3 ? 1.0 : 0.0; // the vertex fetch fills missing components
         }
         return v;
      }
      default: return tangent;
      }
   }
};

// Expected eye-space position: blended through the world matrices first, then taken through the
// view once.
inline Vec4 EyePos(const Scene &s, const Vertex &v, uint32_t blend)
{
   const Vec4 w = FFPRef::BlendTransform(v.position, s.world, v.blend, blend, false);
   return FFPRef::Transform(w, s.view);
}

// Expected eye-space normal. The view is already part of the normal matrices, so unlike EyePos no
// view step follows the blend.
inline Vec4 EyeNormal(const Scene &s, const Vertex &v, uint32_t blend, bool normalize)
{
   Mat4 n[4];
   for (uint32_t i = 0; i < 4; i++) {
      n[i] = s.Matrix(MATRIX_NORMAL + i);
   }
   Vec4 e = FFPRef::BlendTransform(v.normal, n, v.blend, blend, true);
   if (normalize) {
      const double l = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
      // With normalisation, w carries the reciprocal of the length the normal had before.
      e = {e[0] / l, e[1] / l, e[2] / l, 1.0 / l};
   }
   return e;
}

// Fills all eight lights with values that mostly depend on i, so that a program using the wrong
// light gives a different colour.
inline void SetLights(Scene &s)
{
   // point, point, spot, spot, directional x 4
   for (uint32_t i = 0; i < 8; i++) {
      FFPRef::Light &l = s.lights[i];
      l.type = i < 2 ? 1 : (i < 4 ? 3 : 4);
      l.position = {1.0 - 0.7 * i, 2.0 + 0.3 * i, 3.0 + 0.5 * i, 1};
      l.direction = {0.2 + 0.1 * i, -0.6, 1.0 - 0.05 * i, 0};
      l.ambient = {0.05 * i, 0.1, 0.02, 1};
      l.diffuse = {0.6, 0.5 + 0.05 * i, 0.4, 1};
      l.specular = {0.7, 0.6, 0.5 + 0.05 * i, 1};
      l.att0 = 0.5;
      l.att1 = 0.1 + 0.02 * i;
      l.att2 = 0.01;
      l.range = 100.0;
      // The cone values are set for every light but matter only for type 3, so a light that
      // SetLightClasses later turns into a spot already has them.
      l.theta = 0.6;
      l.phi = 2.6;
      l.falloff = 1.5;
   }
}

// Light n is a point light below the point count, a spot light below the
// point-plus-spot count, else directional: the key's classes.
inline void SetLightClasses(Scene &s, uint32_t points, uint32_t pointsAndSpots)
{
   // Changes only the type, so call it after SetLights, which would set the types back. With 1 and
   // 3, light 0 is a point light, 1 and 2 are spots and the rest directional.
   for (uint32_t n = 0; n < 8; n++) {
      s.lights[n].type = n < points ? 1 : (n < pointsAndSpots ? 3 : 4);
   }
}


}  // namespace TnLTestSupport
