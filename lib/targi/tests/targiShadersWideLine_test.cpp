// Wide-line and pass-through geometry shaders.
#include <gtest/gtest.h>

#include "lib/targi/targiOpcodes.h"
#include "lib/targi/tests/builtinCatalog.h"
#include "lib/targi/tests/targiShadersTestUtil.h"

namespace {

// Builds geometry shaders that widen lines or pass primitives through, and checks the code that
// comes out. Small helpers call a builder and hand its result to Keep, which frees the program and
// leaves its words and decoded view, so the fixture's pool counts balance at the end of each test.
// The tests then compare listing lines, declarations and properties, or walk the decoded
// instructions. Exact listings pin the arithmetic for one output list; the loops over further
// lists and forms check rules that must hold whatever the outputs are. Malformed input must give a
// null program, so those calls bypass Keep.
class TARGIShadersWideLine : public TARGIPoolTest {};

using Listing = std::vector<std::string>;

// Form 0 gives the code that compares the two axes, form 1 the code that normalises the line's
// direction with DP2 and RSQ.
BuiltProgram Line(uint32_t list, uint32_t form)
{
   // Held in a local because the builder receives a bare pointer and a count, which must stay
   // valid through the call.
   auto l = TARGIBuiltins_OutputList(list);
   return Keep(TARGIShaders_BuildWideLineGS(l.data(), (uint32_t)l.size(), form));
}

// Same lists and forms as Line, but for a three-vertex input whose edges are each drawn as a wide
// line.
BuiltProgram Triangle(uint32_t list, uint32_t form)
{
   auto l = TARGIBuiltins_OutputList(list);
   return Keep(TARGIShaders_BuildWideLineTriangleGS(l.data(), (uint32_t)l.size(), form));
}

// Gives value k of a property with this id. A property with too few values is passed over like an
// absent one, and both end in 0xFFFFFFFF, so a comparison with a small expected number fails
// instead of reading out of range.
uint32_t Property(const DecodedProgram &d, uint32_t id, uint32_t k = 0)
{
   for (const DecodedProperty &p : d.props) {
      if (p.id == id && k < p.values.size()) {
         return p.values[k];
      }
   }
   return 0xFFFFFFFF;
}

// The vertex each EMIT_STREAM's position z and w came from, in order.
std::vector<int32_t> EmittedEndpoints(const DecodedProgram &d)
{
   std::vector<int32_t> v;
   // An emit that comes before any write of position z and w is recorded as -1, which no expected
   // list contains.
   int32_t last = -1;
   for (const DecodedInstr &i : d.instrs) {
      // The opcode is tested first, so dst[0] is not touched for instructions without a
      // destination, such as the emits.
      if (i.opcode == TARGI_OP_MOV && i.dst[0].file == TARGI_FILE_OUT && i.dst[0].index == 0 &&
          i.dst[0].mask == (TARGI_MASK_Z | TARGI_MASK_W)) {
         // In IN[v][r] the outer index is the vertex and the inner one the register. The value is
         // kept after an emit, so a vertex that did not write z and w again would repeat the one
         // before.
         last = i.src[0].outer;
      } else if (i.opcode == TARGI_OP_EMIT_STREAM) {
         v.push_back(last);
      }
   }
   return v;
}

// Form 0 moves the corners along one screen axis only, chosen by comparing the line's scaled x and
// y extents.
TEST_F(TARGIShadersWideLine, AxisFormOfALine)
{
   BuiltProgram p = Line(0, 0);
   ASSERT_TRUE(p.d.ok);
   EXPECT_EQ(p.d.instrs.size(), 33u);
   EXPECT_EQ(p.d.instrs.back().opcode, (uint32_t)TARGI_OP_END);
   EXPECT_EQ(p.d.Count(TARGI_OP_EMIT_STREAM), 4u);
   EXPECT_EQ(p.d.Count(TARGI_OP_CUT_STREAM), 0u);
   ASSERT_EQ(p.d.imms.size(), 1u);
   EXPECT_EQ(p.d.imms[0].type, (uint32_t)TARGI_IMM_FLT32);
   // Compared as bit patterns, so a -0.0 in place of 0.0 would fail.
   EXPECT_EQ(p.d.imms[0].values, (std::array<uint32_t, 4>{Bits(0.0f), Bits(1.0f), Bits(-1.0f), Bits(0.0f)}));
   Listing l = p.d.Listing();
   // Take a difference of the ends of (2, 1), still (200, 100) after a CB[0][0].zw of (100, 100).
   // |200| < |100| is false, so the AND clears x and keeps CB[0][0].y. The selected signs are -1
   // for x, as y is not negative, and 1 for y, as x is not. The offset is (0, CB[0][0].y), then
   // multiplied by w because the position is not yet divided by it. Equal extents also move y.
   EXPECT_EQ(Listing(l.begin(), l.begin() + 12), (Listing{
                                                     "DIV TEMP[0].xy, IN[0][0], IN[0][0].wwww",
                                                     "DIV TEMP[1].xy, IN[1][0], IN[1][0].wwww",
                                                     "ADD TEMP[0].xy, TEMP[0], -TEMP[1]",
                                                     "MUL TEMP[1].xy, TEMP[0], CB[0][0].zwzw",
                                                     "LT TEMP[0].xy, TEMP[0].yxxx, IMM[0].xxxx",
                                                     "MOVC TEMP[0].xy, TEMP[0].xyxx, IMM[0].yzyy, IMM[0].zyzz",
                                                     "LT TEMP[1].x, |TEMP[1]|, |TEMP[1].yyyy|",
                                                     "NOT TEMP[1].y, TEMP[1].xxxx",
                                                     "AND TEMP[1].xy, TEMP[1], CB[0][0]",
                                                     "MUL TEMP[1].xy, TEMP[1], TEMP[0]",
                                                     "MUL TEMP[0].xy, TEMP[1], IN[0][0].wwww",
                                                     "MOV OUT[1], IN[0][1]",
                                                  }));
   EXPECT_EQ(Property(p.d, TARGI_PROP_GS_INPUT_PRIMITIVE), (uint32_t)TARGI_PRIM_LINE);
   EXPECT_EQ(Property(p.d, TARGI_PROP_GS_OUTPUT_PRIMITIVE), (uint32_t)TARGI_TOPO_TRIANGLE_STRIP);
   // A missing second value would read 0xFFFFFFFF, so this also shows that the property stores
   // one.
   EXPECT_EQ(Property(p.d, TARGI_PROP_GS_OUTPUT_PRIMITIVE, 1), 0u);
   EXPECT_EQ(Property(p.d, TARGI_PROP_GS_MAX_OUTPUT_VERTICES), 4u);
   // Two corners at the first end, then two at the second: four strip vertices make the two
   // triangles of the quad, and no cut is needed.
   EXPECT_EQ(EmittedEndpoints(p.d), (std::vector<int32_t>{0, 0, 1, 1}));
}

// Form 1 turns the corners with the line, so it needs a unit direction but no compare or select,
// and therefore no immediates.
TEST_F(TARGIShadersWideLine, RectangleFormOfALine)
{
   BuiltProgram p = Line(0, 1);
   EXPECT_EQ(p.d.Count(TARGI_OP_DP2), 1u);
   EXPECT_EQ(p.d.Count(TARGI_OP_RSQ), 1u);
   EXPECT_EQ(p.d.Count(TARGI_OP_EMIT_STREAM), 4u);
   EXPECT_TRUE(p.d.imms.empty());
   Listing l = p.d.Listing();
   // With a direction of (1, 0) after the RSQ step, the .xyyx multiply gives (CB[0][0].z, 0, 0,
   // CB[0][0].y): xy is the step along the line and zw the step across it. Both are scaled by w
   // before they are added to the undivided position.
   EXPECT_EQ(Listing(l.begin() + 3, l.begin() + 10), (Listing{
                                                         "MUL TEMP[0].xy, TEMP[0], CB[0][0].wzwz",
                                                         "DP2 TEMP[1].x, TEMP[0], TEMP[0]",
                                                         "RSQ TEMP[1].x, TEMP[1]",
                                                         "MUL TEMP[0].xy, TEMP[0], TEMP[1].xxxx",
                                                         "MUL TEMP[0], TEMP[0].xyyx, CB[0][0].zwxy",
                                                         "MUL TEMP[1], TEMP[0], IN[0][0].wwww",
                                                         "ADD TEMP[1].xy, IN[0][0], TEMP[1]",
                                                      }));
   // The first end is pushed outwards with +, the second with -.
   EXPECT_NE(std::find(l.begin(), l.end(), "ADD TEMP[1].xy, IN[1][0], -TEMP[1]"), l.end());
   // The two corners of an end share the moved centre in TEMP[1].xy and differ only in the sign of
   // the step across.
   EXPECT_NE(std::find(l.begin(), l.end(), "ADD OUT[0].xy, TEMP[1], -TEMP[1].zwzw"), l.end());
   EXPECT_NE(std::find(l.begin(), l.end(), "ADD OUT[0].xy, TEMP[1], TEMP[1].zwzw"), l.end());
}

// Edges 0-1, 1-2 and 2-0 each take four vertices, hence 12 emits. The two cuts separate the three
// strips; the last strip needs none after it.
TEST_F(TARGIShadersWideLine, TrianglesGiveOneStripPerEdge)
{
   for (uint32_t form = 0; form < 2; form++) {
      BuiltProgram p = Triangle(0, form);
      ASSERT_TRUE(p.d.ok);
      EXPECT_EQ(p.d.Count(TARGI_OP_EMIT_STREAM), 12u) << form;
      EXPECT_EQ(p.d.Count(TARGI_OP_CUT_STREAM), 2u) << form;
      EXPECT_EQ(EmittedEndpoints(p.d), (std::vector<int32_t>{0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0})) << form;
      EXPECT_EQ(Property(p.d, TARGI_PROP_GS_INPUT_PRIMITIVE), (uint32_t)TARGI_PRIM_TRIANGLE);
      EXPECT_EQ(Property(p.d, TARGI_PROP_GS_MAX_OUTPUT_VERTICES), 12u);
      // Both forms flip the offsets by the winding sign in TEMP[0].z.
      Listing l = p.d.Listing();
      // A true condition selects IMM[0].y and a false one IMM[0].z. The pool here holds -1 in y
      // and 1 in z, which is the reverse of the axis form of a line, so the values are checked as
      // well as the text.
      EXPECT_EQ(l[9], "MOVC TEMP[0].z, TEMP[0].zzzz, IMM[0].yyyy, IMM[0].zzzz") << form;
      EXPECT_EQ(ImmValue(p.d, p.d.instrs[9].src[1], 0), -1.0f);
      EXPECT_EQ(ImmValue(p.d, p.d.instrs[9].src[2], 0), 1.0f);
      // Counts the lines that start with "MUL TEMP[2]" and also read the sign; rfind with position
      // 0 is a starts-with test. Three are expected, one for each edge.
      uint32_t signed_ = 0;
      for (const std::string &s : l) {
         signed_ += s.find("TEMP[0].zzzz") != std::string::npos && s.rfind("MUL TEMP[2]", 0) == 0;
      }
      EXPECT_EQ(signed_, 3u) << form;
   }
}

// Widening must leave depth and w as the source vertex had them, whichever output list or form is
// used.
TEST_F(TARGIShadersWideLine, OnlyXAndYOfThePositionMove)
{
   for (uint32_t list = 0; list < TARGI_BUILTINS_OUTPUT_LISTS; list++) {
      for (uint32_t form = 0; form < 2; form++) {
         for (const BuiltProgram &p : {Line(list, form), Triangle(list, form)}) {
            ASSERT_TRUE(p.d.ok);
            for (const DecodedInstr &i : p.d.instrs) {
               // Instructions such as the emits have no destination, so the empty check has to
               // come before dst[0] is read.
               if (i.dst.empty() || i.dst[0].file != TARGI_FILE_OUT || i.dst[0].index != 0) {
                  continue;
               }
               if (i.dst[0].mask == TARGI_MASK_XY) {
                  EXPECT_EQ(i.opcode, (uint32_t)TARGI_OP_ADD) << i.text;
               } else {
                  // A write to the position with a mask other than xy or zw stops the test here,
                  // so a full xyzw copy would be caught.
                  ASSERT_EQ(i.dst[0].mask, (uint32_t)(TARGI_MASK_Z | TARGI_MASK_W)) << i.text;
                  EXPECT_EQ(i.opcode, (uint32_t)TARGI_OP_MOV) << i.text;
                  EXPECT_EQ(i.src[0].file, (uint32_t)TARGI_FILE_IN) << i.text;
                  EXPECT_EQ(i.src[0].index, 0) << i.text;
                  EXPECT_EQ(i.src[0].swizzle, (uint32_t)TARGI_SWIZZLE_XYZW) << i.text;
               }
            }
         }
      }
   }
}

// Large output lists must lose nothing, whether their entries share registers or fill them
// component by component.
TEST_F(TARGIShadersWideLine, FortyOutputsAreAllCarried)
{
   auto list = TARGIBuiltins_OutputList(2);
   ASSERT_EQ(list.size(), 40u);
   for (uint32_t form = 0; form < 2; form++) {
      BuiltProgram p = Line(2, form);
      ASSERT_TRUE(p.d.ok);
      // 39 entries besides the position, copied for each of the 4 vertices.
      uint32_t copies = 0;
      for (const DecodedInstr &i : p.d.instrs) {
         // Register 0 is left out because it is the position, whose z and w are also written by a
         // MOV. The total is 4 * 39 = 156.
         copies += i.opcode == TARGI_OP_MOV && i.dst[0].file == TARGI_FILE_OUT && i.dst[0].index != 0;
      }
      EXPECT_EQ(copies, 4u * 39u) << form;
      // Per-component entries of one register merge into one declaration.
      EXPECT_EQ(p.d.DclsOf(TARGI_FILE_OUT).size(), 16u);
      auto ins = p.d.DclsOf(TARGI_FILE_IN);
      ASSERT_EQ(ins.size(), 16u);
      for (const DecodedDcl *d : ins) {
         // Inputs are declared with the whole register, even where the list splits it into single
         // components.
         EXPECT_EQ(d->mask, (uint32_t)TARGI_MASK_XYZW);
         EXPECT_EQ(d->wordA, 2u);  // two vertices per line
      }
      BuiltProgram t = Triangle(2, form);
      EXPECT_TRUE(t.d.ok);
      EXPECT_EQ(t.d.Count(TARGI_OP_EMIT_STREAM), 12u);
   }
   // Every component of every other output register declared apart.
   std::vector<TARGIShadersOutputEntry> full;
   // 31 registers of 4 components make 124 entries, and the position brings the list to 125. It
   // goes last, the order that TARGIEmit_GetOutputsPositionLast also gives.
   for (uint8_t reg = 1; reg < 32; reg++) {
      for (uint8_t c = 0; c < 4; c++) {
         full.push_back({reg, TARGI_SEM_GENERIC, reg, (uint8_t)(1u << c)});
      }
   }
   full.push_back({0, TARGI_SEM_POSITION, 0, TARGI_MASK_XYZW});
   ASSERT_EQ(full.size(), 125u);
   BuiltProgram p = Keep(TARGIShaders_BuildWideLineTriangleGS(full.data(), (uint32_t)full.size(), 1));
   EXPECT_TRUE(p.d.ok);
}

TEST_F(TARGIShadersWideLine, OutputsOfTwoSemanticsInOneRegister)
{
   // A guest's o1.xy TEXCOORD0 and o1.zw TEXCOORD1, as the emitter lists them.
   TARGIEmitContext *vs = TARGIEmit_Create(TARGI_SHADER_VERT);
   // The position is added first here but must be the last entry of the list, which is why
   // register 1 heads the declarations checked below.
   TARGIEmit_OutputAtRegister(vs, TARGI_SEM_POSITION, 0, 0, TARGI_MASK_XYZW);
   TARGIEmit_OutputAtRegister(vs, TARGI_SEM_GENERIC, 0, 1, TARGI_MASK_XY);
   TARGIEmit_OutputAtRegister(vs, TARGI_SEM_GENERIC, 1, 1, TARGI_MASK_Z | TARGI_MASK_W);
   TARGIShadersOutputEntry list[3];
   ASSERT_TRUE(TARGIEmit_GetOutputsPositionLast(vs, list, 3));
   TARGIEmit_Destroy(vs);
   for (uint32_t form = 0; form < 2; form++) {
      BuiltProgram p = Keep(TARGIShaders_BuildWideLineGS(list, 3, form));
      ASSERT_TRUE(p.d.ok);
      auto ins = p.d.DclsOf(TARGI_FILE_IN);
      // Three entries need only two input registers: the xy and zw halves of register 1 become one
      // xyzw declaration under the first half's semantic index, 0.
      ASSERT_EQ(ins.size(), 2u);
      EXPECT_EQ(ins[0]->first, 1u);
      EXPECT_EQ(ins[0]->mask, (uint32_t)TARGI_MASK_XYZW);
      EXPECT_EQ(ins[0]->semanticIndex, 0u);
      // Both outputs keep their own semantic.
      auto outs = p.d.DclsOf(TARGI_FILE_OUT);
      ASSERT_EQ(outs.size(), 3u);
      EXPECT_EQ(outs[0]->first, 1u);
      EXPECT_EQ(outs[0]->semanticIndex, 0u);
      EXPECT_EQ(outs[0]->mask, (uint32_t)TARGI_MASK_XY);
      EXPECT_EQ(outs[1]->first, 1u);
      EXPECT_EQ(outs[1]->semanticIndex, 1u);
      EXPECT_EQ(outs[1]->mask, (uint32_t)(TARGI_MASK_Z | TARGI_MASK_W));
      EXPECT_EQ(Keep(TARGIShaders_BuildWideLineTriangleGS(list, 3, form)).d.Count(TARGI_OP_EMIT_STREAM), 12u);
   }
}

BuiltProgram Passthrough(uint32_t prim, bool flag)
{
   // The source is a finished program in words, not an output list; the builder reads its
   // declarations to learn what to copy.
   std::vector<uint32_t> src = TARGIBuiltins_PassthroughSource();
   return Keep(TARGIShaders_BuildPassthroughGS(src.data(), (uint32_t)src.size(), prim, flag));
}

// The expected listing is built by hand for each primitive. Prim 1 with the flag has 2 vertices of
// 3 copies, a PRIMID move and an emit, so 2 * 5 + 1 = 11 lines with END.
TEST_F(TARGIShadersWideLine, PassthroughReemitsEveryVertex)
{
   for (uint32_t prim = 0; prim <= TARGI_PRIM_TRIANGLE; prim++) {
      for (bool flag : {false, true}) {
         BuiltProgram p = Passthrough(prim, flag);
         ASSERT_TRUE(p.d.ok);
         Listing want;
         // The loops rely on a primitive's number being one less than its vertex count.
         for (uint32_t v = 0; v <= prim; v++) {
            for (uint32_t r = 0; r < 3; r++) {
               want.push_back("MOV OUT[" + std::to_string(r) + "], IN[" + std::to_string(v) + "][" +
                              std::to_string(r) + "]");
            }
            // The primitive id goes to the first register after the source's three and is written
            // again before each emit.
            if (flag) {
               want.push_back("MOV OUT[3], PRIMID");
            }
            want.push_back("EMIT_STREAM STREAM[0]");
         }
         want.push_back("END");
         EXPECT_EQ(p.d.Listing(), want) << prim << flag;
         EXPECT_EQ(Property(p.d, TARGI_PROP_GS_INPUT_PRIMITIVE), prim);
         EXPECT_EQ(Property(p.d, TARGI_PROP_GS_OUTPUT_PRIMITIVE), prim);  // POINTS, LINE_STRIP, TRIANGLE_STRIP
         EXPECT_EQ(Property(p.d, TARGI_PROP_GS_MAX_OUTPUT_VERTICES), prim + 1);
         auto outs = p.d.DclsOf(TARGI_FILE_OUT);
         ASSERT_EQ(outs.size(), flag ? 4u : 3u);
         EXPECT_EQ(outs[2]->mask, (uint32_t)TARGI_MASK_XY);
         EXPECT_EQ(outs[2]->semanticIndex, 1u);
         if (flag) {
            EXPECT_EQ(outs[3]->semantic, (uint32_t)TARGI_SEM_PRIM_ID);
            EXPECT_EQ(outs[3]->mask, (uint32_t)TARGI_MASK_X);
            EXPECT_EQ(p.d.DclsOf(TARGI_FILE_PRIMID).size(), 1u);
         }
         for (const DecodedDcl *d : p.d.DclsOf(TARGI_FILE_IN)) {
            EXPECT_EQ(d->wordA, prim + 1);
         }
      }
   }
}

// Every call must give null, so there is no program to free.
TEST_F(TARGIShadersWideLine, PassthroughOfAMalformedProgramGivesNone)
{
   std::vector<uint32_t> src = TARGIBuiltins_PassthroughSource();
   // Cut inside the first declaration.
   EXPECT_EQ(TARGIShaders_BuildPassthroughGS(src.data(), 3, TARGI_PRIM_LINE, false), nullptr);
   // No header.
   EXPECT_EQ(TARGIShaders_BuildPassthroughGS(src.data(), 1, TARGI_PRIM_LINE, false), nullptr);
   // A body longer than the words given.
   std::vector<uint32_t> longer = src;
   // Only the length in the header grows, by 8 words; the vector keeps its size, so the header
   // claims more than the count passed in.
   longer[0] = TARGIFormat_EncodeHeader0(TARGIFormat_BodyLength(src.data()) + 8);
   EXPECT_EQ(TARGIShaders_BuildPassthroughGS(longer.data(), (uint32_t)longer.size(), TARGI_PRIM_POINT, true), nullptr);
   // An output register past the emitter's.
   std::vector<uint32_t> reg = src;
   // Starts behind the two header words and changes only the first output declaration found. The
   // word after a declaration's first word holds its register range, here set to 40..40.
   for (size_t i = 2; i < reg.size(); i++) {
      if (TARGIFormat_TokenKind(reg[i]) == TARGI_TOKEN_DCL && TARGIFormat_DclFile(reg[i]) == TARGI_FILE_OUT) {
         reg[i + 1] = TARGIFormat_EncodeRange(40, 40);
         break;
      }
   }
   EXPECT_EQ(TARGIShaders_BuildPassthroughGS(reg.data(), (uint32_t)reg.size(), TARGI_PRIM_POINT, false), nullptr);
}

}  // namespace
