// The fixed-function geometry program: its shape for a table of keys and
// signatures, and its vertex log on the CPU evaluator against the
// point-expansion, sprite, orientation, flat-colour and wrap rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "lib/stateFFP/tests/gsTestSupport.h"
#include "lib/stateFFP/tests/targiEval.h"
#include "lib/targi/targiOpcodes.h"

namespace {

using namespace GSTestSupport;

// Registers of the vertex values used throughout.
using Regs = std::array<Vec4, 32>;

// Each test describes a signature, generates a program from it with a key, and hands the program
// to Run with a set of input registers. Run takes the constants from scene, so a test sets
// scene.rendering before that call; the same scene fields then feed the reference formulas for the
// expected vertices. Emitted and Out turn the evaluator's log into vectors that ExpectVec can
// compare.
class GSTest : public TARGIPoolTest {
protected:
   // Evaluates p with one input vertex per entry of verts. The success check is EXPECT because
   // gtest's ASSERT macros cannot be used in a function that returns a value. After a failed run
   // the caller goes on with whatever was logged, so callers assert the vertex count before they
   // index.
   TARGIEvalResult Run(const GSProgram &p, const std::vector<Regs> &verts)
   {
      values = scene.Values(p.refs);
      TARGIEvalInputs in;
      for (const Regs &r : verts) {
         std::array<TARGIEvalVec, 32> v{};
         for (uint32_t i = 0; i < 32; i++) {
            for (int c = 0; c < 4; c++) {
               // Test values are doubles and are narrowed here, so a result may differ from its
               // expected value by float rounding; ExpectVec leaves room for that.
               v[i][c] = float(r[i][c]);
            }
         }
         in.vertices.push_back(v);
      }
      // This is a pointer into values, so the vector must stay alive and keep its size until
      // TARGIEval_RunWords returns. The cast relies on std::array<float, 4> lying in memory like
      // float[4].
      in.constScratch = reinterpret_cast<const float(*)[4]>(values.data());
      in.numConstScratch = p.refs.numRefs;
      TARGIEvalResult r = TARGIEval_RunWords(p.words.data(), uint32_t(p.words.size()), in);
      EXPECT_TRUE(r.ok) << r.error;
      return r;
   }
   // Reads one output register of a logged vertex. The memcpy reinterprets the stored 32 bits as a
   // float and converts nothing. reg subscripts the log directly, so it has to be a register the
   // program really has.
   static Vec4 Out(const TARGIEvalVertex &v, int32_t reg)
   {
      Vec4 o{};
      for (int c = 0; c < 4; c++) {
         float f;
         std::memcpy(&f, &v.out[reg][c], 4);
         o[c] = f;
      }
      return o;
   }
   // Bit c of mask selects component c, so 0x3 compares x and y. The tolerance is absolute up to a
   // magnitude of 1 and relative above it: 1e-5 for an expected 0.4, 4e-4 for an expected 40.
   static void ExpectVec(const Vec4 &got, const Vec4 &want, uint32_t mask, const std::string &what)
   {
      for (int c = 0; c < 4; c++) {
         if (mask & (1u << c)) {
            EXPECT_NEAR(got[c], want[c], 1e-5 * std::max(1.0, std::fabs(want[c]))) << what << " component " << c;
         }
      }
   }
   // The emitted vertices (CUT markers dropped) and the marker positions.
   static std::vector<TARGIEvalVertex> Emitted(const TARGIEvalResult &r, std::vector<size_t> *cuts = nullptr)
   {
      std::vector<TARGIEvalVertex> out;
      for (const TARGIEvalVertex &v : r.vertices) {
         if (v.cut) {
            if (cuts) {
               // A marker is noted as the number of vertices emitted before it, which is also the
               // index in the result where the next strip begins: a cut after the first four
               // vertices gives 4.
               cuts->push_back(out.size());
            }
         } else {
            out.push_back(v);
         }
      }
      return out;
   }
   GSScene scene;
   std::vector<std::array<float, 4>> values;
};

// Values depend on both register and vertex, so a program that mixes up either one is noticed.
// Register 1 of vertex 2 is {0.2, -0.37, 0.51, 1.2}.
Regs VertexRegs(uint32_t v)
{
   Regs r{};
   for (uint32_t i = 0; i < 32; i++) {
      r[i] = {0.1 * i + 0.05 * v, -0.2 * v + 0.03 * i, 0.5 + 0.01 * i, 1.0 + 0.1 * v};
   }
   // w is 1.5, 1.75 and 2 for vertices 0 to 2, so position maths that ignores w gives a different
   // result. The squared term keeps the three projected points off one line.
   r[0] = {0.2 - 0.3 * v, -0.1 + 0.25 * v * v, 0.4, 1.5 + 0.25 * v};  // clip position
   return r;
}

// ---- refusals ----

TEST_F(GSTest, RefusedKeysAndSignatures)
{
   Sig ok;
   ok.Add(0, TARGI_SEM_POSITION, 0).Add(1, TARGI_SEM_COLOR, 0);
   GSProgram p0;
   GenerateGSProgram(&p0, GSKey(0), ok.sig);
   EXPECT_FALSE(p0.ok) << "primitive class 0";
   Sig many;
   // The modulo keeps the registers within 0..31, so it is the number of entries that goes past
   // 32.
   for (uint32_t i = 0; i < 33; i++) {
      many.Add(i % 32, TARGI_SEM_GENERIC, i);
   }
   GSProgram p1;
   GenerateGSProgram(&p1, GSKey(1), many.sig);
   EXPECT_FALSE(p1.ok) << "33 entries";
   // The cases copy the valid signature and add to the copy, so a refusal comes from what was
   // added.
   Sig high = ok;
   high.Add(32, TARGI_SEM_GENERIC, 0);
   GSProgram p2;
   GenerateGSProgram(&p2, GSKey(2), high.sig, true);
   EXPECT_FALSE(p2.ok) << "register 32";
   Sig packed = ok;
   // The masks xy and zw do not overlap, and the signature is refused all the same: sharing the
   // register is enough.
   packed.Add(2, TARGI_SEM_GENERIC, 0, TARGI_MASK_XY).Add(2, TARGI_SEM_GENERIC, 1, TARGI_MASK_Z | TARGI_MASK_W);
   GSProgram p4;
   GenerateGSProgram(&p4, GSKey(1), packed.sig, true);
   EXPECT_FALSE(p4.ok) << "two semantics in one register";
   // An entry with mask 0 is skipped: no input, no output, no MOV.
   Sig empty = ok;
   empty.Add(2, TARGI_SEM_GENERIC, 0, 0);
   GSProgram p3;
   GenerateGSProgram(&p3, GSKey(1), empty.sig, true);
   ASSERT_TRUE(p3.ok);
   EXPECT_EQ(p3.Decoded().DclsOf(TARGI_FILE_IN).size(), 2u);
   EXPECT_EQ(p3.out.count, 2u);
   EXPECT_EQ(p3.Decoded().Count(TARGI_OP_MOV), 2u);
}

// ---- sequences ----

TEST_F(GSTest, PassThroughPerClass)
{
   Sig s;
   s.Add(0, TARGI_SEM_POSITION, 0).Add(1, TARGI_SEM_COLOR, 0).Add(2, TARGI_SEM_GENERIC, 0, TARGI_MASK_XY);
   // The class equals the number of vertices in the primitive: 1 point, 2 line, 3 triangle. Input,
   // output and EMIT counts therefore all follow from cls.
   for (uint32_t cls = 1; cls <= 3; cls++) {
      GSProgram p;
      GenerateGSProgram(&p, GSKey(cls), s.sig);
      ASSERT_TRUE(p.ok);
      const DecodedProgram d = p.Decoded();
      EXPECT_EQ(d.Count(TARGI_OP_EMIT_STREAM), cls);
      EXPECT_EQ(d.Count(TARGI_OP_CUT_STREAM), 0u);
      // One MOV per output and vertex; triangles read their colours
      // through the flat-colour selection (one MOVC each) as well.
      EXPECT_EQ(d.Count(TARGI_OP_MOV), 3 * cls);
      EXPECT_EQ(d.Count(TARGI_OP_MOVC), cls == 3 ? cls : 0u);
      EXPECT_EQ(p.Property(TARGI_PROP_GS_MAX_OUTPUT_VERTICES), cls);
      // Both primitive properties hold the class less one, so a triangle is stored as 2, and a
      // pass-through program puts out the primitive type it takes in.
      EXPECT_EQ(p.Property(TARGI_PROP_GS_INPUT_PRIMITIVE), cls - 1);
      EXPECT_EQ(p.Property(TARGI_PROP_GS_OUTPUT_PRIMITIVE), cls - 1);
      std::vector<Regs> verts;
      for (uint32_t v = 0; v < cls; v++) {
         verts.push_back(VertexRegs(v));
      }
      const TARGIEvalResult r = Run(p, verts);
      const std::vector<TARGIEvalVertex> e = Emitted(r);
      ASSERT_EQ(e.size(), cls);
      for (uint32_t v = 0; v < cls; v++) {
         // Colours are per vertex while POINT_RENDERING.w is not 1.
         ExpectVec(Out(e[v], p.Out(TARGI_SEM_POSITION, 0)), verts[v][0], 0xF, "position");
         ExpectVec(Out(e[v], p.Out(TARGI_SEM_COLOR, 0)), verts[v][1], 0xF, "colour");
         // This entry declares xy alone, so z and w are left out of the comparison.
         ExpectVec(Out(e[v], p.Out(TARGI_SEM_GENERIC, 0)), verts[v][2], 0x3, "generic");
      }
   }
}

// The last argument chooses the numbering: true takes the register from the signature entry, false
// takes the entry's own index, so entry 1 is register 6 or register 1.
TEST_F(GSTest, InputOperandSwizzles)
{
   Sig s;
   s.Add(4, TARGI_SEM_GENERIC, 0, TARGI_MASK_XY).Add(6, TARGI_SEM_GENERIC, 1, TARGI_MASK_Z)
      .Add(7, TARGI_SEM_GENERIC, 2, TARGI_MASK_X | TARGI_MASK_Z | TARGI_MASK_W);
   EXPECT_EQ(StateFFP_GSInputOperand(&s.sig, 0, true).swizzle, TARGI_Swizzle(0, 1, 0, 0));
   EXPECT_EQ(StateFFP_GSInputOperand(&s.sig, 1, true).swizzle, TARGI_Swizzle(2, 2, 2, 2));
   // The swizzle packs the components present in the mask to the front and fills the rest with the
   // first of them: x, z and w read as 0, 2, 3 and then 0 again.
   EXPECT_EQ(StateFFP_GSInputOperand(&s.sig, 2, true).swizzle, TARGI_Swizzle(0, 2, 3, 0));
   EXPECT_EQ(StateFFP_GSInputOperand(&s.sig, 1, true).index0, 6);
   EXPECT_EQ(StateFFP_GSInputOperand(&s.sig, 1, false).index0, 1);
   EXPECT_EQ(StateFFP_GSOutputOperand(&s.sig, 2, true).index0, 7);
   EXPECT_EQ(StateFFP_GSOutputOperand(&s.sig, 2, false).index0, 2);
   EXPECT_EQ(StateFFP_GSOutputOperand(&s.sig, 2, false).mask, uint32_t(TARGI_MASK_XYZW));
}

// ---- numbers ----

TEST_F(GSTest, PointExpansion)
{
   // size has an effect only in rows with psize; the others expand by scene.pointSize.
   struct Row {
      const char *name;
      bool psize, sprites, generic0, linkage;
      double mirror;  // POINT_RENDERING.z
      double size;    // the PSIZE value
   };
   const Row rows[] = {
      {"render-state size", false, false, false, false, 1, 0},
      {"render-state size, mirrored", false, false, false, false, -1, 0},
      {"PSIZE below the minimum", true, false, false, false, 1, 0.5},
      {"PSIZE above the maximum", true, false, false, true, -1, 40},
      {"sprites without GENERIC 0", false, true, false, false, 1, 0},
      {"sprites without GENERIC 0, flipped, linkage", false, true, false, true, -1, 0},
      {"sprites over GENERIC 0", true, true, true, true, 1, 7},
      {"sprites over GENERIC 0, flipped", true, true, true, false, -1, 7},
   };
   for (const Row &row : rows) {
      scene.rendering = {1, 1, row.mirror, 0};
      // Entry registers equal to the entry numbers, so that both register
      // rules read the same vertex values.
      Sig s;
      s.Add(0, TARGI_SEM_POSITION, 0).Add(1, TARGI_SEM_COLOR, 0);
      if (row.generic0) {
         s.Add(s.sig.count, TARGI_SEM_GENERIC, 0, TARGI_MASK_XY);
      }
      // The next free entry: 2 normally, 3 when GENERIC 0 was added. The vertex value is written
      // to this register even in rows without PSIZE, where no entry reads it.
      const uint32_t psizeReg = s.sig.count;
      if (row.psize) {
         s.Add(psizeReg, TARGI_SEM_PSIZE, 0, TARGI_MASK_X);
      }
      // A row asks for sprite coordinates or for plain expansion, not both. Slot 9 is put in the
      // key every time, but it is checked only where linkage is on and the signature has no
      // GENERIC 0 of its own.
      const uint16_t bits = uint16_t((row.sprites ? STATEFFPKEY_GSS_SPRITE_COORDS : STATEFFPKEY_GSS_EXPAND_POINTS) |
                                     9u << STATEFFPKEY_GSS_SPRITE_SLOT_SHIFT);
      GSProgram p;
      GenerateGSProgram(&p, GSKey(1, bits), s.sig, row.linkage);
      ASSERT_TRUE(p.ok) << row.name;
      EXPECT_EQ(p.Property(TARGI_PROP_GS_MAX_OUTPUT_VERTICES), 4u) << row.name;
      EXPECT_EQ(p.Property(TARGI_PROP_GS_OUTPUT_PRIMITIVE), uint32_t(TARGI_TOPO_TRIANGLE_STRIP)) << row.name;
      const int32_t sprite = p.Out(TARGI_SEM_GENERIC, 0);
      if (row.sprites) {
         ASSERT_GE(sprite, 0) << row.name;
         if (!row.generic0 && row.linkage) {
            EXPECT_EQ(sprite, 9) << "the key's sprite slot";
         }
      }
      Regs v = VertexRegs(1);
      v[psizeReg] = {row.size, 0, 0, 0};
      const TARGIEvalResult r = Run(p, {v});
      std::vector<size_t> cuts;
      const std::vector<TARGIEvalVertex> e = Emitted(r, &cuts);
      ASSERT_EQ(e.size(), 4u) << row.name;
      // One point makes one strip, so no cut is needed.
      EXPECT_TRUE(cuts.empty()) << row.name;
      const double size = row.psize ? row.size : scene.pointSize;
      for (uint32_t k = 0; k < 4; k++) {
         double dx, dy, u, vv;
         FFPRef::SpriteCorner(k, row.mirror < 0, &dx, &dy, &u, &vv);
         const Vec4 want = FFPRef::PointCorner(v[0], dx, dy, size, scene.minSize, scene.maxSize, scene.width,
                                               scene.height, 1.0, row.mirror);
         const std::string what = std::string(row.name) + " corner " + std::to_string(k);
         ExpectVec(Out(e[k], p.Out(TARGI_SEM_POSITION, 0)), want, 0xF, what);
         ExpectVec(Out(e[k], p.Out(TARGI_SEM_COLOR, 0)), v[1], 0xF, what + " colour");
         if (row.sprites) {
            // A GENERIC 0 declared as xy is compared in u and v alone; an output added for the
            // sprite must carry the full (u, v, 0, 1).
            ExpectVec(Out(e[k], sprite), Vec4{u, vv, 0, 1}, row.generic0 ? 0x3 : 0xF, what + " sprite");
         }
         if (row.psize) {
            // The copied PSIZE is the raw input, such as 0.5 or 40, and not the size limited for
            // the expansion.
            ExpectVec(Out(e[k], p.Out(TARGI_SEM_PSIZE, 0)), v[psizeReg], 0x1, what + " psize copied");
         }
      }
   }
}

// Each triangle vertex becomes its own strip of four, so twelve vertices leave the program with a
// cut between strips and none after the last, which makes two cuts at 4 and 8.
TEST_F(GSTest, PointFilledTriangles)
{
   // Counter-clockwise and clockwise in the projected plane, flat and
   // smooth colours, both winding signs of POINT_RENDERING.y.
   const Vec4 ccw[3] = {{-0.5, -0.5, 0.5, 1}, {0.5, -0.5, 0.5, 1}, {0.0, 0.5, 0.5, 2}};
   const Vec4 cw[3] = {ccw[0], ccw[2], ccw[1]};
   // The list holds pointers to the two arrays, which is why tri can later be compared with ccw to
   // name the case.
   for (const Vec4 *tri : {ccw, cw}) {
      for (double flat : {0.0, 1.0}) {
         for (double winding : {1.0, -1.0}) {
            scene.rendering = {1, winding, 1, flat};
            Sig s;
            s.Add(0, TARGI_SEM_POSITION, 0).Add(1, TARGI_SEM_COLOR, 0).Add(2, TARGI_SEM_COLOR, 1);
            GSProgram p;
            GenerateGSProgram(&p, GSKey(3, STATEFFPKEY_GSS_EXPAND_POINTS), s.sig);
            ASSERT_TRUE(p.ok);
            EXPECT_EQ(p.Property(TARGI_PROP_GS_MAX_OUTPUT_VERTICES), 12u);
            const DecodedProgram d = p.Decoded();
            EXPECT_EQ(d.Count(TARGI_OP_EMIT_STREAM), 12u);
            EXPECT_EQ(d.Count(TARGI_OP_CUT_STREAM), 2u);
            std::vector<Regs> verts;
            for (uint32_t v = 0; v < 3; v++) {
               Regs r = VertexRegs(v);
               r[0] = tri[v];
               verts.push_back(r);
            }
            const TARGIEvalResult r = Run(p, verts);
            std::vector<size_t> cuts;
            const std::vector<TARGIEvalVertex> e = Emitted(r, &cuts);
            ASSERT_EQ(e.size(), 12u);
            EXPECT_EQ(cuts, (std::vector<size_t>{4, 8}));
            const double f = Orientation(tri);
            const std::string what = std::string(tri == ccw ? "ccw" : "cw") + " flat " + std::to_string(flat) +
                                     " winding " + std::to_string(winding);
            for (uint32_t v = 0; v < 3; v++) {
               for (uint32_t k = 0; k < 4; k++) {
                  double dx, dy, u, vv;
                  FFPRef::SpriteCorner(k, false, &dx, &dy, &u, &vv);
                  // Triangles take the mirror factor from POINT_RENDERING.y times the orientation,
                  // where single points take it from z. Reversing the winding sign or swapping two
                  // vertices flips it.
                  const Vec4 want = FFPRef::PointCorner(tri[v], dx, dy, scene.pointSize, scene.minSize,
                                                        scene.maxSize, scene.width, scene.height, 1.0, winding * f);
                  // Strip v starts at 4 * v: corner 1 of vertex 2 is e[9].
                  const TARGIEvalVertex &o = e[4 * v + k];
                  ExpectVec(Out(o, 0), want, 0xF, what + " vertex " + std::to_string(v));
                  // Flat shading gives all twelve vertices the colours of vertex 0.
                  const uint32_t from = flat == 1.0 ? 0 : v;
                  ExpectVec(Out(o, p.Out(TARGI_SEM_COLOR, 0)), verts[from][1], 0xF, what + " colour 0");
                  ExpectVec(Out(o, p.Out(TARGI_SEM_COLOR, 1)), verts[from][2], 0xF, what + " colour 1");
               }
            }
         }
      }
   }
   // Without a position output the corners carry their values unexpanded.
   Sig s;
   s.Add(0, TARGI_SEM_COLOR, 0).Add(1, TARGI_SEM_GENERIC, 0);
   GSProgram p;
   GenerateGSProgram(&p, GSKey(3, STATEFFPKEY_GSS_EXPAND_POINTS), s.sig);
   ASSERT_TRUE(p.ok);
   // With no position there is nothing to project, so the DIV disappears while the four copies per
   // vertex remain.
   EXPECT_EQ(p.Decoded().Count(TARGI_OP_DIV), 0u);
   const TARGIEvalResult r = Run(p, {VertexRegs(0), VertexRegs(1), VertexRegs(2)});
   const std::vector<TARGIEvalVertex> e = Emitted(r);
   ASSERT_EQ(e.size(), 12u);
   // Index 5 is corner 1 of vertex 1, and GENERIC 0 is entry 1, hence register 1 of that vertex.
   ExpectVec(Out(e[5], p.Out(TARGI_SEM_GENERIC, 0)), VertexRegs(1)[1], 0xF, "unexpanded");
}

TEST_F(GSTest, CylindricalWrap)
{
   for (uint32_t cls = 1; cls <= 3; cls++) {
      for (uint32_t nibble : {3u, 0xFu}) {
         StateFFPKey key = GSKey(cls);
         SetWrap(&key, 0, nibble);
         SetWrap(&key, 2, 0xF);  // GENERIC 2: not in the signature
         Sig s;
         s.Add(0, TARGI_SEM_POSITION, 0).Add(1, TARGI_SEM_GENERIC, 0).Add(2, TARGI_SEM_GENERIC, 1);
         GSProgram p;
         GenerateGSProgram(&p, key, s.sig);
         ASSERT_TRUE(p.ok);
         std::vector<Regs> verts;
         const Vec4 coords[3] = {{0.9, 0.1, 0.95, 0.2}, {0.1, 0.85, 0.5, 0.9}, {0.5, 0.5, 0.05, 0.6}};
         for (uint32_t v = 0; v < cls; v++) {
            Regs r = VertexRegs(v);
            r[1] = coords[v];
            // GENERIC 1 gets the same coordinates without a wrap flag, so any change to it would
            // come from using the wrong set's nibble.
            r[2] = coords[v];
            verts.push_back(r);
         }
         // The reference needs the largest value of each component over the vertices of this
         // primitive. For a line that is {0.9, 0.85, 0.95, 0.9}.
         Vec4 max{-1e9, -1e9, -1e9, -1e9};
         for (uint32_t v = 0; v < cls; v++) {
            for (int c = 0; c < 4; c++) {
               max[c] = std::max(max[c], coords[v][c]);
            }
         }
         const TARGIEvalResult r = Run(p, verts);
         const std::vector<TARGIEvalVertex> e = Emitted(r);
         ASSERT_EQ(e.size(), cls);
         for (uint32_t v = 0; v < cls; v++) {
            const std::string what = "class " + std::to_string(cls) + " nibble " + std::to_string(nibble);
            // Points are never wrapped.
            const Vec4 want = cls == 1 ? coords[v] : FFPRef::Wrap(coords[v], max, nibble);
            ExpectVec(Out(e[v], p.Out(TARGI_SEM_GENERIC, 0)), want, 0xF, what);
            ExpectVec(Out(e[v], p.Out(TARGI_SEM_GENERIC, 1)), coords[v], 0xF, what + " unflagged set");
         }
      }
   }
}

// Wrap flags exist for texture coordinate sets 0..15 only: a GENERIC 16
// output is never wrapped, whatever lies behind the sixteen nibbles (here
// the line's class bits, which read as a v flag).
TEST_F(GSTest, NoWrapAboveSet15)
{
   StateFFPKey key = GSKey(2);
   for (uint32_t set = 0; set < 16; set++) {
      SetWrap(&key, set, 0xF);
   }
   Sig s;
   s.Add(0, TARGI_SEM_POSITION, 0).Add(1, TARGI_SEM_GENERIC, 16).Add(2, TARGI_SEM_GENERIC, 15);
   GSProgram p;
   GenerateGSProgram(&p, key, s.sig);
   ASSERT_TRUE(p.ok);
   std::vector<Regs> verts = {VertexRegs(0), VertexRegs(1)};
   // Both sets read equal values, 0.9 at vertex 0 and 0.1 at vertex 1. Set 15 lifts the 0.1 to
   // 1.1, and set 16 must leave it at 0.1.
   verts[0][1] = verts[0][2] = {0.9, 0.9, 0.9, 0.9};
   verts[1][1] = verts[1][2] = {0.1, 0.1, 0.1, 0.1};
   const std::vector<TARGIEvalVertex> e = Emitted(Run(p, verts));
   ASSERT_EQ(e.size(), 2u);
   ExpectVec(Out(e[1], p.Out(TARGI_SEM_GENERIC, 16)), verts[1][1], 0xF, "set 16 unwrapped");
   ExpectVec(Out(e[1], p.Out(TARGI_SEM_GENERIC, 15)), Vec4{1.1, 1.1, 1.1, 1.1}, 0xF, "set 15 wrapped");
}

}  // namespace
