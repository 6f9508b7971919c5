// Fixed-function snapshot text and the DX-context and word dumps.
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/state3d/qelContextDump.h"
#include "lib/state3d/stateFFP.h"
#include "lib/svga/svga3dUtil.h"

namespace {

// Takes ownership of a dump's heap string: the text is copied and the original freed, so callers
// can use the result in an expression.
std::string Take(char *text)
{
   std::string s(text);
   std::free(text);
   return s;
}

// Builds a context that is zero throughout except for the shader ids. Those must be -1, since 0 is
// an ordinary id and would not be recorded as kStateFFPNoShader.
std::unique_ptr<QEL3dContext> NewContext()
{
   auto c = std::make_unique<QEL3dContext>();
   std::memset(c.get(), 0, sizeof(QEL3dContext));
   for (QEL3dShaderBinding &s : c->shaders) {
      s.shaderId = -1;
   }
   return c;
}

// Goes through the full life of a snapshot: take, print, free. The text is made before the free
// because the disassembly reads the snapshot's own token copies.
std::string SnapshotText(const QEL3dContext &c)
{
   auto s = std::make_unique<StateFFPSnapshot>();
   EXPECT_TRUE(StateFFPDump_TakeSnapshot(&c, s.get()));
   std::string text = Take(StateFFPDump_ToText(s.get()));
   StateFFPDump_FreeSnapshot(s.get());
   return text;
}

// The members of the text by path ("lights.7.phi"), and the top-level keys
// in order.
struct Members {
   // Holds leaf values; an object or array shows up just as part of its members' paths.
   std::map<std::string, std::string> values;
   std::vector<std::string> topLevel;
};

// Strips the separator after a value and the indentation before it. The line must hold something
// other than spaces and commas, or there is no position for substr to start from.
std::string Trim(std::string s)
{
   while (!s.empty() && (s.back() == ',' || s.back() == ' ')) {
      s.pop_back();
   }
   return s.substr(s.find_first_not_of(' '));
}

// Rebuilds paths from the one-member-per-line layout. path holds the keys of the open containers
// and counters the next element number in each, with one extra entry for the root, so counters is
// always one longer than path.
Members ReadMembers(const std::string &text)
{
   Members m;
   std::vector<std::string> path;
   std::vector<int> counters{0};
   auto prefix = [&] {
      std::string p;
      for (const std::string &k : path) {
         p += k + ".";
      }
      return p;
   };
   std::stringstream s(text);
   std::string line;
   // The root's bracket is consumed here and never enters path, so an empty path means the top
   // level.
   std::getline(s, line);  // "{"
   while (std::getline(s, line)) {
      const std::string t = Trim(line);
      if (t == "}" || t == "]") {
         // The root's closing bracket arrives with path already empty and must not pop anything.
         if (!path.empty()) {
            path.pop_back();
            counters.pop_back();
         }
         continue;
      }
      std::string key, value;
      if (t[0] == '"') {
         const size_t end = t.find('"', 1);
         key = t.substr(1, end - 1);
         // The text between key and value, from the closing quote on, is four characters long. In
         // "zero" : 0 the closing quote is at 5 and the value at 9. A shader's token member ends
         // at the colon, so its value is empty here and its program follows on later lines.
         value = t.size() > end + 3 ? t.substr(end + 4) : "";
         // Lines of a quoted program start at column 0, so the four-space test keeps them out of
         // the list of top-level keys. They still land in values, under keys that the tests do not
         // look up.
         if (path.empty() && line.rfind("    \"", 0) == 0 && line[4] == '"') {
            m.topLevel.push_back(key);
         }
      } else {
         // Array elements have no key and take their position instead, which gives paths such as
         // "clipPlanes.5".
         key = std::to_string(counters.back()++);
         value = t;
      }
      if (value == "{" || value == "[") {
         path.push_back(key);
         counters.push_back(0);
      } else {
         m.values[prefix() + key] = value;
      }
   }
   return m;
}

// Accepts a single number or a bracketed list. strtof skips the space after a comma and stops at
// the closing bracket, so neither needs removing.
std::vector<float> Floats(const std::string &v)
{
   std::vector<float> f;
   std::stringstream s(v.substr(v[0] == '[' ? 1 : 0));
   std::string item;
   while (std::getline(s, item, ',')) {
      f.push_back(std::strtof(item.c_str(), nullptr));
   }
   return f;
}

// One field to set and the place where it must appear. path is a function, so the name lookups it
// makes run inside the test and not while the table is built.
struct MemberCase {
   const char *name;
   std::function<void(QEL3dContext *)> set;
   std::function<std::string()> path;
   std::string text;         // exact text, or
   // When this list is empty, the exact text is compared instead.
   std::vector<float> bits;  // floats that must read back to the same bits
};

void PrintTo(const MemberCase &c, std::ostream *os)
{
   *os << c.name;
}

class SnapshotMember : public ::testing::TestWithParam<MemberCase> {};

// Everything but the field under test is zero, so a value printed at the wrong member shows up as
// a 0 at the expected path.
TEST_P(SnapshotMember, PrintsTheFieldAtItsMember)
{
   const MemberCase &c = GetParam();
   auto ctx = NewContext();
   c.set(ctx.get());
   const Members m = ReadMembers(SnapshotText(*ctx));
   const std::string path = c.path();
   // Stops here if the member is missing, because at would throw on the next line.
   ASSERT_TRUE(m.values.count(path)) << path;
   const std::string &v = m.values.at(path);
   if (c.bits.empty()) {
      EXPECT_EQ(v, c.text) << path;
   } else {
      const std::vector<float> got = Floats(v);
      ASSERT_EQ(got.size(), c.bits.size()) << v;
      for (size_t i = 0; i < got.size(); i++) {
         // Bits are compared because == takes -0.0f and 0.0f as equal and would miss a lost sign.
         EXPECT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(c.bits[i])) << v;
      }
   }
}

// Has no finite binary or decimal form, so printing too few digits changes its bits.
const float kThird = 1.0f / 3.0f;

// Many cases use the last index of an array, such as render state 98, stage 7, matrix 14, light 7
// or constant 255, to catch a loop that stops short. The matrix case sets elements 12 and 15,
// which are the first and last of row 3. The scissor case shows 0xFFFFFFFF coming out as -1.
const MemberCase kMemberCases[] = {
   {"viewport", [](QEL3dContext *c) { c->viewport = {1, 2, 640, 480}; }, [] { return "viewport"; },
    "[1, 2, 640, 480]", {}},
   {"scissor", [](QEL3dContext *c) { c->scissorRect = {0, 0, 0xFFFFFFFF, 8}; },
    [] { return "scissorRect"; }, "[0, 0, -1, 8]", {}},
   {"depth range", [](QEL3dContext *c) { c->zRange[0] = 0.125f; c->zRange[1] = kThird; },
    [] { return "zRange"; }, "", {0.125f, kThird}},
   {"render state 98",
    [](QEL3dContext *c) { c->renderStates[98] = 5; },
    [] { return std::string("renderStates.") + SVGA3dUtil_RenderStateName(98); }, "5", {}},
   {"texture state 14 of stage 7",
    [](QEL3dContext *c) { c->textureStages[7][14] = 9; },
    [] { return std::string("textureStages.7.") + SVGA3dUtil_TextureStateName(14); }, "9", {}},
   {"face is the material's", [](QEL3dContext *c) { c->material.face = 2; }, [] { return "face"; },
    "2", {}},
   {"material specular",
    [](QEL3dContext *c) { float v[4] = {0.1f, kThird, -0.0f, 1e-38f}; std::memcpy(c->material.specular, v, 16); },
    [] { return "material.specular"; }, "", {0.1f, kThird, -0.0f, 1e-38f}},
   {"shininess", [](QEL3dContext *c) { c->material.shininess = 3.4028235e38f; },
    [] { return "material.shininess"; }, "", {3.4028235e38f}},
   {"clip plane 5", [](QEL3dContext *c) { c->clipPlanes[5][3] = -7.5f; }, [] { return "clipPlanes.5"; },
    "", {0, 0, 0, -7.5f}},
   {"last row of matrix 14",
    [](QEL3dContext *c) { c->transforms[14][12] = 0.7f; c->transforms[14][15] = 2; },
    [] { return std::string("matrices.") + SVGA3dUtil_TransformTypeName(14) + ".3"; }, "",
    {0.7f, 0, 0, 2}},
   {"light 7 phi", [](QEL3dContext *c) { c->lights[7].data.phi = kThird; },
    [] { return "lights.7.phi"; }, "", {kThird}},
   {"light 2 enabled and type",
    [](QEL3dContext *c) { c->lights[2].enabled = 1; c->lights[2].data.type = 3; },
    [] { return "lights.2.type"; }, "3", {}},
   {"light 0 direction",
    [](QEL3dContext *c) { c->lights[0].data.direction[1] = -1; },
    [] { return "lights.0.direction"; }, "", {0, -1, 0, 0}},
   {"fragment float constant 255",
    [](QEL3dContext *c) { c->psConsts.f[255][2] = 0.3f; },
    [] { return "shaderConsts.fragmentShader.fValues.255"; }, "", {0, 0, 0.3f, 0}},
   {"vertex integer constant 15",
    [](QEL3dContext *c) { c->vsConsts.i[15][0] = -4; },
    [] { return "shaderConsts.vertexShader.iValues.15"; }, "[-4, 0, 0, 0]", {}},
   {"vertex booleans on one line",
    [](QEL3dContext *c) { c->vsConsts.b[1] = 1; c->vsConsts.b[15] = 1; },
    [] { return "shaderConsts.vertexShader.bValues"; },
    "[0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1]", {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SnapshotMember, ::testing::ValuesIn(kMemberCases));

// Pins the order of the top-level members and the raw layout that ReadMembers hides: line breaks
// inside the program strings, and commas after closing brackets.
TEST(SnapshotText, MembersInOrderAndTheGuestShaders)
{
   auto ctx = NewContext();
   const uint32_t ps[] = {0xFFFF0200, 0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40800, 0x0000FFFF};
   // Slot 1 is the pixel shader. The size is in bytes, so these 24 bytes must come out as 6
   // tokens.
   ctx->shaders[1] = {7, sizeof(ps), ps};
   std::string text = SnapshotText(*ctx);
   const Members m = ReadMembers(text);
   EXPECT_EQ(m.topLevel, (std::vector<std::string>{
                            "zero", "viewport", "scissorRect", "zRange", "renderStates",
                            "numTextureStages", "textureStages", "face", "material", "clipPlanes",
                            "matrices", "numLights", "lights", "shaderConsts",
                            "pixelShaderNumTokens", "pixelShaderTokens", "vertexShaderNumTokens",
                            "vertexShaderTokens"}));
   EXPECT_EQ(m.values.at("zero"), "0");
   EXPECT_EQ(m.values.at("numTextureStages"), "8");
   EXPECT_EQ(m.values.at("numLights"), "8");
   EXPECT_EQ(m.values.at("pixelShaderNumTokens"), "6");
   EXPECT_NE(text.find("\"pixelShaderTokens\" :\n\"ps_2_0\ntexld r0, t0, s0\nend\n\""), std::string::npos);
   // No vertex shader: a count of 0 and an empty quoted string, last.
   EXPECT_EQ(m.values.at("vertexShaderNumTokens"), "0");
   // The expected ending is 28 characters long, counting its three newlines.
   EXPECT_EQ(text.substr(text.size() - 28), "\"vertexShaderTokens\" :\n\"\"\n}\n");
   EXPECT_EQ(text.substr(0, 2), "{\n");
   // The comma belongs right after the bracket that closes renderStates, and the next member
   // starts four spaces in.
   EXPECT_NE(text.find("\n    },\n    \"numTextureStages\""), std::string::npos);
}

TEST(Snapshot, CopiesTokensOnlyFromAPointer)
{
   auto ctx = NewContext();
   uint32_t vs[] = {0xFFFE0101, 0x0000FFFF};
   ctx->shaders[0] = {3, sizeof(vs), vs};
   // A size of 64 bytes with a null pointer must leave the count at 0 and not 16, while the id is
   // still recorded.
   ctx->shaders[1] = {4, 64, nullptr};  // an id without tokens
   auto s = std::make_unique<StateFFPSnapshot>();
   ASSERT_TRUE(StateFFPDump_TakeSnapshot(ctx.get(), s.get()));
   // Changing the source after the snapshot shows that the tokens were copied and not merely
   // pointed to.
   vs[0] = 0;
   EXPECT_EQ(s->vertexShader.id, 3u);
   ASSERT_EQ(s->vertexShader.numTokens, 2u);
   EXPECT_EQ(s->vertexShader.tokens[0], 0xFFFE0101u);
   EXPECT_EQ(s->pixelShader.id, 4u);
   EXPECT_EQ(s->pixelShader.numTokens, 0u);
   EXPECT_EQ(s->pixelShader.tokens, nullptr);
   const std::string text = Take(StateFFPDump_ToText(s.get()));
   EXPECT_NE(text.find("\"vertexShaderTokens\" :\n\"vs_1_1\nend\n\""), std::string::npos);
   StateFFPDump_FreeSnapshot(s.get());
   EXPECT_EQ(s->vertexShader.tokens, nullptr);
}

// ---- DX context --------------------------------------------------------------

std::unique_ptr<QEL3dDXContext> NewDXContext()
{
   auto c = std::make_unique<QEL3dDXContext>();
   // Unlike in NewContext, ids stay 0 here and print as 0. A test that wants an unbound slot sets
   // it to -1.
   std::memset(c.get(), 0, sizeof(QEL3dDXContext));
   return c;
}

// Most of the array slots set here are the last of their array, so the expected null can be
// matched together with the closing bracket and the member that follows.
TEST(DXContextDump, UnboundIdsPrintNull)
{
   auto c = NewDXContext();
   c->indexBuffer.sid = -1;
   c->streamOutputId = -1;
   c->predicate.queryId = -1;
   c->stages[0].constantBuffers[15].sid = -1;
   // Stage 5 is CS, the last one printed, so its codeSize is followed by the bracket that closes
   // the whole shader object.
   c->stages[5].shaderResourceViews[127] = -1;
   c->renderTargetViewIds[7] = -1;
   c->vertexBuffers[31].sid = -1;
   const std::string t = Take(QELContextDump_DXContext(c.get()));
   // This dump is a single line, unlike the snapshot text.
   EXPECT_EQ(t.find('\n'), std::string::npos);
   EXPECT_NE(t.find("\"indexBuffer\": { \"buffer\": null, "), std::string::npos);
   EXPECT_NE(t.find("\"soid\": null }"), std::string::npos);
   EXPECT_NE(t.find("\"predication\": { \"queryId\": null, \"predicateValue\": 0 } }"), std::string::npos);
   EXPECT_NE(t.find("{ \"sid\": null, \"offsetInBytes\": 0, \"sizeInBytes\": 0 }], \"shaderResources\""),
             std::string::npos);
   EXPECT_NE(t.find(", null], \"samplers\": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], \"codeSize\": 0 } }"),
             std::string::npos);
   EXPECT_NE(t.find(", null] }, \"streamOut\""), std::string::npos);
   EXPECT_NE(t.find("{ \"buffer\": null, \"stride\": 0, \"offset\": 0 }], \"indexBuffer\""), std::string::npos);
   // rfind with position 0 tests for a prefix: the text must begin with the VS stage.
   EXPECT_EQ(t.rfind("{ \"shader\": { \"VS\": { \"shaderId\": 0, \"constantBuffers\": [{ \"sid\": 0, ", 0), 0u);
}

// The text puts DS before HS although the record stores HS at 3 and DS at 4. Distinct ids show
// that each label follows its stage and not its position.
TEST(DXContextDump, EachLabelShowsItsOwnStage)
{
   auto c = NewDXContext();
   for (uint32_t s = 0; s < QEL3D_DX_NUM_STAGES; s++) {
      c->stages[s].shaderId = static_cast<int32_t>(100 + s);  // VS 100, PS 101, GS 102, HS 103, DS 104, CS 105
   }
   const std::string t = Take(QELContextDump_DXContext(c.get()));
   size_t last = 0;
   for (const auto &[label, id] : std::vector<std::pair<std::string, int>>{
           {"VS", 100}, {"PS", 101}, {"GS", 102}, {"DS", 104}, {"HS", 103}, {"CS", 105}}) {
      const size_t at = t.find("\"" + label + "\": { \"shaderId\": " + std::to_string(id) + ",");
      ASSERT_NE(at, std::string::npos) << label;
      // Strictly rising positions prove the printed order.
      EXPECT_GT(at, last) << label;
      last = at;
   }
}

// Mostly distinct values, so that two swapped fields cannot print the same text.
TEST(DXContextDump, FieldsAtTheirMembers)
{
   auto c = NewDXContext();
   c->stages[1].constantBuffers[2] = {9, 256, 64};
   c->stages[2].samplers[15] = 3;
   c->elementLayoutId = 12;
   c->vertexBuffers[1] = {44, 16, 32, 0};
   c->indexBuffer = {45, 0, 8, 0, 101};
   // The number prints in full as 260, but the name expected beside it is the one for 4, the value
   // without its 0x100 bit.
   c->topology = 0x104;
   c->blendFactor[2] = 0.1f;
   // Must print as unsigned, 4294967295, where a signed format would give -1.
   c->sampleMask = 0xFFFFFFFF;
   c->soTargets[3] = 6;
   c->viewports[15] = {1.5f, 2, 640, 480, 0, 1};
   c->viewportCount = 16;
   c->scissorCount = 3;
   c->scissorRects[0] = {-1, -2, 3, 4};
   c->predicate = {21, 1};
   const std::string t = Take(QELContextDump_DXContext(c.get()));
   const std::string expected[] = {
      "\"PS\": { \"shaderId\": 0, \"constantBuffers\": [{ \"sid\": 0, \"offsetInBytes\": 0, \"sizeInBytes\": 0 }, "
      "{ \"sid\": 0, \"offsetInBytes\": 0, \"sizeInBytes\": 0 }, { \"sid\": 9, \"offsetInBytes\": 256, \"sizeInBytes\": 64 }",
      ", 3], \"codeSize\": 0 }, \"DS\"",
      "\"inputAssembly\": { \"layout\": 12, \"vertexBuffers\": [{ \"buffer\": 0, \"stride\": 0, \"offset\": 0 }, "
      "{ \"buffer\": 44, \"stride\": 16, \"offset\": 32 }",
      std::string("\"indexBuffer\": { \"buffer\": 45, \"stride\": 101, \"offset\": 8 }, \"indexBufferFormat\": "
                  "{ \"value\": 101, \"text\": \"") + SVGA3dUtil_FormatName(101) + "\" }",
      std::string("\"topology\": { \"value\": 260, \"text\": \"") + SVGA3dUtil_PrimitiveTypeName(4) + "\" } }",
      "\"blendFactor\": [0, 0, 0.100000001, 0], \"sampleMask\": 4294967295,",
      "\"streamOut\": { \"targets\": [0, 0, 0, 6], \"soid\": 0 }",
      "{ \"x\": 1.5, \"y\": 2, \"width\": 640, \"height\": 480, \"minDepth\": 0, \"maxDepth\": 1 }], "
      "\"numViewports\": 16, \"numScissorRects\": 3, \"scissorRects\": [{ \"left\": -1, \"top\": -2, \"right\": 3, \"bottom\": 4 }",
      "\"predication\": { \"queryId\": 21, \"predicateValue\": 1 } }",
   };
   for (const std::string &e : expected) {
      EXPECT_NE(t.find(e), std::string::npos) << e;
   }
}

// The seventh word starts a second line, and a comma follows the last word too. With no words, the
// heading and the closing bracket remain, and a null pointer is accepted with count 0.
TEST(BinaryDump, SixWordsPerLine)
{
   const uint32_t words[] = {1, 2, 3, 4, 5, 0xDEADBEEF, 7};
   EXPECT_EQ(Take(QELContextDump_Binary(words, 7)),
             "binary\n[] = {\n   0x00000001, 0x00000002, 0x00000003, 0x00000004, 0x00000005, "
             "0xdeadbeef,\n   0x00000007,\n};\n");
   EXPECT_EQ(Take(QELContextDump_Binary(nullptr, 0)), "binary\n[] = {\n};\n");
}

}  // namespace
