// The shader interface read back from translated modules: variable types,
// locations and components, interpolation, patch decorations, clip
// distances, tessellation factors, removed inputs and the point size.
#include <gtest/gtest.h>

#include <spirv/unified1/spirv.hpp>

#include <map>
#include <string>
#include <vector>

#include "hostops/shim/tests/spirvTestUtil.h"
#include "hostops/shim/testsupport/spirvVariantFixture.h"
#include "lib/targi/tests/targiTestPools.h"
#include "platform/qelbase/logCapture.h"
#include "public/qelConfig.h"

namespace {

// Translates small shader texts to SPIR-V and compares the interface of the resulting module with
// expected descriptions. A typical test parses a text, derives a generic variant key from the
// scan, adjusts the key, options or linkage, and translates. Module then indexes the words by id,
// and Describe turns the variables of one storage class into short strings that compare as a list.
// Tests about single array elements search the decorations, constants and remaining instructions
// instead. Key, options and linkage are handed over by pointer, so they must stay alive until the
// translation returns.
class Interface : public TARGIPoolTest {};

// What a module says about its interface variables.
struct Module {
   std::map<uint32_t, std::vector<uint32_t>> types;     // id -> {opcode, operands after the id}
   std::map<uint32_t, uint32_t> constants;              // id -> first value word
   std::map<uint32_t, std::pair<uint32_t, uint32_t>> variables;  // id -> {storage class, pointee type}
   std::map<uint32_t, std::map<uint32_t, uint32_t>> decorations;  // id -> decoration -> literal
   // Instructions the constructor does not index, in module order; the element tests search these
   // for access chains.
   std::vector<SpirvInst> code;

   // One pass is enough because SPIR-V declares a pointer type before a variable that uses it.
   // Names are resolved later, in TypeName, once all the maps are filled.
   explicit Module(const std::vector<uint32_t> &words)
   {
      std::map<uint32_t, std::pair<uint32_t, uint32_t>> pointers;
      for (const SpirvInst &i : SpirvTest_Instructions(words)) {
         switch (i.opcode) {
         case spv::OpTypeFloat:
         case spv::OpTypeInt:
         case spv::OpTypeBool:
         case spv::OpTypeVector:
         case spv::OpTypeArray: {
            // The result id becomes the map key and is left out of the entry, so t[1] is the float
            // or integer width, or the element type id of a vector or array, and t[2] the
            // signedness, component count or length id.
            std::vector<uint32_t> t = {i.opcode};
            t.insert(t.end(), i.operands.begin() + 1, i.operands.end());
            types[i.operands[0]] = t;
            break;
         }
         case spv::OpTypePointer:
            // Operands are result id, storage class and pointee type. The pointee is what a
            // variable's description needs, since OpVariable names the pointer type and not the
            // type behind it.
            pointers[i.operands[0]] = {i.operands[1], i.operands[2]};
            break;
         case spv::OpConstant:
            constants[i.operands[1]] = i.operands[2];
            break;
         case spv::OpVariable: {
            // An unknown pointer type yields {0, 0} here, and TypeName then prints "?" because 0
            // is not a valid id.
            auto p = pointers[i.operands[0]];
            // Function-local variables land here too; Describe leaves them out by their storage
            // class.
            variables[i.operands[1]] = {i.operands[2], p.second};
            break;
         }
         case spv::OpDecorate:
            // Decorations without a literal, such as Flat or Patch, are stored as 1 so that their
            // presence still shows in the map. A repeated decoration on the same id keeps the last
            // literal.
            decorations[i.operands[0]][i.operands[1]] = i.operands.size() > 2 ? i.operands[2] : 1;
            break;
         default:
            code.push_back(i);
            break;
         }
      }
   }

   // "float", "int2", "float[4]", "float4[3]" ...
   std::string TypeName(uint32_t id) const
   {
      // Types that are not indexed, structs for instance, come out as "?", which makes a
      // comparison fail with a readable list.
      auto it = types.find(id);
      if (it == types.end()) {
         return "?";
      }
      const std::vector<uint32_t> &t = it->second;
      switch (t[0]) {
      case spv::OpTypeFloat:
         return t[1] == 64 ? "double" : "float";
      case spv::OpTypeInt:
         return t[2] ? "int" : "uint";
      case spv::OpTypeBool:
         return "bool";
      case spv::OpTypeVector:
         // Recursion builds the name from the inside out: an array of three float4 becomes
         // "float", "float4", then "float4[3]".
         return TypeName(t[1]) + std::to_string(t[2]);
      case spv::OpTypeArray:
         // An array length in SPIR-V is the id of a constant, not a literal, hence the lookup.
         // at() throws if the length is not a plain OpConstant.
         return TypeName(t[1]) + "[" + std::to_string(constants.at(t[2])) + "]";
      default:
         return "?";
      }
   }

   // Interface variables of a storage class, described as
   // "type @location.component" or "type BuiltIn n", plus decorations.
   std::vector<std::string> Describe(uint32_t storageClass) const
   {
      std::vector<std::string> out;
      // The map iterates in ascending id order, and expected lists have to follow it. Adding or
      // reordering declarations in the translator can therefore change the order without changing
      // the interface.
      for (const auto &[id, v] : variables) {
         if (v.first != storageClass) {
            continue;
         }
         std::string s = TypeName(v.second);
         auto d = decorations.find(id);
         if (d != decorations.end()) {
            // Decorations come out in ascending order of their SPIR-V enum value, not in the order
            // of the module. BuiltIn precedes Flat, and Stream precedes Location, Component,
            // Offset and XfbBuffer, so an expected string reads "float2 stream1 @0 c2 off0 xfb1".
            for (const auto &[deco, value] : d->second) {
               switch (deco) {
               case spv::DecorationLocation:
                  s += " @" + std::to_string(value);
                  break;
               case spv::DecorationComponent:
                  s += " c" + std::to_string(value);
                  break;
               case spv::DecorationIndex:
                  s += " index" + std::to_string(value);
                  break;
               case spv::DecorationBuiltIn:
                  s += " builtin" + std::to_string(value);
                  break;
               case spv::DecorationFlat:
                  s += " flat";
                  break;
               case spv::DecorationNoPerspective:
                  s += " noperspective";
                  break;
               case spv::DecorationCentroid:
                  s += " centroid";
                  break;
               case spv::DecorationSample:
                  s += " sample";
                  break;
               case spv::DecorationPatch:
                  s += " patch";
                  break;
               case spv::DecorationStream:
                  s += " stream" + std::to_string(value);
                  break;
               case spv::DecorationOffset:
                  s += " off" + std::to_string(value);
                  break;
               case spv::DecorationXfbBuffer:
                  s += " xfb" + std::to_string(value);
                  break;
               default:
                  // Decorations without a case leave no trace in the string, so these tests do not
                  // notice when they change.
                  break;
               }
            }
         }
         out.push_back(s);
      }
      return out;
   }
};

// One translation with its expected interface. The edit function changes the generic key before
// translation; it is a plain function pointer, so the lambdas in the table cannot capture
// anything.
struct Case {
   const char *name;
   const char *text;
   uint32_t storageClass;
   std::vector<std::string> expect;  // in id order
   void (*edit)(SPIRVVariantKey *k);
   const uint32_t *linked = nullptr;  // hull outputs the next stage reads
};

// Four bits per register, lowest component first: 0xF00 is bits 8 to 11, which are x, y, z and w
// of register 2.
const uint32_t kRegister2Linked[4] = {0xF00, 0, 0, 0};

// For cases that translate with the generic key unchanged.
void None(SPIRVVariantKey *) {}

// Shared start of the hull texts. The three output control points are why per-control-point
// outputs are expected as arrays of 3, and the trailing space separates the last property from
// whatever Hull appends.
const char kHullProps[] = "HULL PROPERTY INPUT_CONTROL_POINT_COUNT 3 PROPERTY OUTPUT_CONTROL_POINT_COUNT 3 "
                          "PROPERTY TESS_DOMAIN QUAD PROPERTY TESS_PARTITIONING INTEGER "
                          "PROPERTY TESS_OUTPUT_PRIMITIVE TRIANGLE_CW ";

std::string Hull(const char *rest)
{
   return std::string(kHullProps) + rest;
}

TEST_F(Interface, VariablesByGroup)
{
   // The hull texts are named locals because the table stores their c_str() pointers, which must
   // stay valid through the loop below.
   const std::string hullPatch = Hull(
      "SECTION HS_FORK_PHASE DCL OUT[2], GENERIC[0] DCL OUT[5].xy, GENERIC[1] "
      "0: MOV OUT[2], IN[0][0] 1: MOV OUT[5].xy, IN[0][0] 2: RET 3: END");
   // Two edge factors and one inside factor are written, yet the expected arrays have 4 and 2
   // elements: SPIR-V's outer and inner levels have a fixed size, whatever the shader writes.
   const std::string hullFactors = Hull(
      "SECTION HS_FORK_PHASE DCL OUT[0].x, FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR "
      "DCL OUT[0].y, FINAL_QUAD_V_EQ_0_EDGE_TESSFACTOR DCL OUT[1].x, FINAL_QUAD_U_INSIDE_TESSFACTOR "
      "0: MOV OUT[0].xy, IN[0][0] 1: MOV OUT[1].x, IN[0][0] 2: RET 3: END");
   // Locations follow the register and not the semantic index: IN[1] declared as GENERIC[0] is
   // expected at @1. Builtin numbers are SPIR-V values, for example 0 for Position and 3 for
   // ClipDistance. The clip case needs four elements because y and w of two registers are packed
   // without gaps.
   const Case cases[] = {
      {"two components make one float2", "VERT DCL IN[0].xy, GENERIC[0] DCL OUT[0], POSITION "
       "0: MOV OUT[0], IN[0].xyxy 1: END",
       spv::StorageClassInput, {"float2 @0"}, None},
      {"groups split at a gap", "VERT DCL OUT[0], POSITION DCL OUT[1].xyz, GENERIC[1] DCL OUT[2].y, GENERIC[2] "
       "0: MOV OUT[0], IN[0] 1: MOV OUT[1].xyz, IN[0] 2: MOV OUT[2].y, IN[0] 3: END",
       spv::StorageClassOutput, {"float4 builtin0", "float3 @1", "float @2 c1"}, None},
      {"integer vertex inputs by their attribute type", "VERT DCL IN[1], GENERIC[0] DCL OUT[0], POSITION "
       "0: MOV OUT[0], IN[1] 1: END",
       spv::StorageClassInput, {"int4 @1"}, [](SPIRVVariantKey *k) { k->registerTypes[1] = SPIRV_REG_SINT; }},
      {"built-ins outside their stage are not declared",
       "VERT DCL IN[0].x, IS_FRONTFACE DCL IN[1].x, SAMPLE DCL OUT[0], POSITION DCL OUT[1].x, VERTEXID "
       "0: MOV OUT[0], IN[0].xxxx 1: MOV OUT[0].y, IN[1].xxxx 2: MOV OUT[1].x, IN[0].xxxx 3: END",
       spv::StorageClassInput, {}, None},
      {"unbound attribute is not declared", "VERT DCL IN[1], GENERIC[0] DCL OUT[0], POSITION "
       "0: MOV OUT[0], IN[1] 1: END",
       spv::StorageClassInput, {}, [](SPIRVVariantKey *k) { k->enabledAttribMask = 1; }},
      {"interpolation modes", "FRAG DCL IN[1], GENERIC[1], LINEAR DCL IN[2], GENERIC[2], LINEAR_CENTROID "
       "DCL IN[3], GENERIC[3], PERSPECTIVE_SAMPLE DCL IN[4], GENERIC[4], CONSTANT "
       "DCL IN[5], GENERIC[5], PERSPECTIVE_CENTROID DCL OUT[0], GENERIC[0] "
       "0: MOV OUT[0], IN[1] 1: MOV OUT[0], IN[2] 2: MOV OUT[0], IN[3] 3: MOV OUT[0], IN[4] "
       "4: MOV OUT[0], IN[5] 5: END",
       spv::StorageClassInput,
       {"float4 noperspective @1", "float4 noperspective centroid @2", "float4 sample @3",
        "float4 flat @4", "float4 centroid @5"},
       None},
      {"integer pixel inputs are flat", "FRAG DCL IN[0].x, PRIM_ID DCL IN[1].x, SAMPLE DCL OUT[0], GENERIC[0] "
       "0: MOV OUT[0], IN[0].xxxx 1: MOV OUT[0].y, IN[1].xxxx 2: END",
       spv::StorageClassInput, {"int builtin7 flat", "int builtin18 flat"}, None},
      {"unbound render target is not declared", "FRAG DCL OUT[0], GENERIC[0] DCL OUT[1], GENERIC[1] "
       "0: MOV OUT[0], IN[0] 1: MOV OUT[1], IN[0] 2: END",
       spv::StorageClassOutput, {"float4 @0"}, [](SPIRVVariantKey *k) { k->registerTypes[1] = 0; }},
      {"dual-source outputs share location 0", "FRAG DCL OUT[0], GENERIC[0] DCL OUT[1], GENERIC[1] "
       "0: MOV OUT[0], IN[0] 1: MOV OUT[1], IN[0] 2: END",
       spv::StorageClassOutput, {"float4 @0 index0", "float4 @0 index1"},
       [](SPIRVVariantKey *k) { k->dualSourceBlend = 1; }},
      {"alpha replicate declares all four", "FRAG DCL OUT[0].w, GENERIC[0] 0: MOV OUT[0].w, IN[0] 1: END",
       spv::StorageClassOutput, {"float4 @0"}, [](SPIRVVariantKey *k) { k->alphaReplicateMask = 1; }},
      {"clip distances on y and w of two registers", "VERT DCL OUT[0], POSITION DCL OUT[1].yw, CLIP_DISTANCE "
       "DCL OUT[2].yw, CLIP_DISTANCE[1] 0: MOV OUT[0], IN[0] 1: MOV OUT[1].yw, IN[0] 2: MOV OUT[2].yw, IN[0] 3: END",
       spv::StorageClassOutput, {"float4 builtin0", "float[4] builtin3"}, None},
      {"removed input components", "FRAG DCL IN[1], GENERIC[1] DCL IN[2].xy, GENERIC[2] DCL OUT[0], GENERIC[0] "
       "0: MOV OUT[0], IN[1] 1: MOV OUT[0], IN[2] 2: END",
       spv::StorageClassInput, {"float noperspective @1 c2", "float noperspective @1 c3"}, [](SPIRVVariantKey *k) {
          // The mask is 0xF30, four bits per register. It leaves z and w of IN[1], which are
          // expected as two scalars at components 2 and 3 instead of one float2.
          k->inputDisableMask[0] = 0x3 << 4 | 0xF << 8;  // IN[1].xy and all of IN[2]
       }},
      {"patch constants at the base and per control point", hullPatch.c_str(), spv::StorageClassOutput,
       {"float4[3] @2", "float4 patch @12", "float2[3] @0"}, [](SPIRVVariantKey *k) {
          k->registerMask = 0x4;  // control-point register 2: locations 0, 1 are free
          // Patch constants are located at the base plus their register, so OUT[2] is expected at
          // 10 + 2 = 12, clear of control-point register 2 at location 2.
          k->patchLocationBase = 10;
          // Bit 5 selects OUT[5]. It is expected without the patch decoration, as an array with
          // one float2 per control point, at the free location 0.
          k->perControlPointPatchMask = 1u << 5;
       }, kRegister2Linked},
      {"tessellation factors", hullFactors.c_str(), spv::StorageClassOutput,
       {"float[4] builtin11 patch", "float[2] builtin12 patch"}, [](SPIRVVariantKey *k) {
          // With no control-point registers, the two factor arrays are the whole output list.
          k->registerMask = 0;
       }},
   };
   for (const Case &c : cases) {
      SpirvProgram p = SpirvVariant_Parse(c.text);
      ASSERT_TRUE(p.scanned) << c.name;
      uint32_t stage = TARGIFormat_ShaderType(p.program.data());
      SPIRVVariantKey key = SpirvVariant_GenericKey(stage, p.scan, p.resources);
      // The edit has to come before the translation, which reads the key through the pointer
      // stored in the call.
      c.edit(&key);
      SpirvCall call;
      call.key = &key;
      call.linkedOutputs = c.linked;
      SpirvTranslation t = SpirvVariant_Translate(p, call);
      ASSERT_FALSE(t.words.empty()) << c.name;
      EXPECT_EQ(t.problem, "") << c.name;
      Module m(t.words);
      std::vector<std::string> got = m.Describe(c.storageClass);
      if (stage == TARGI_SHADER_HULL && c.storageClass == spv::StorageClassInput) {
         got.erase(got.begin());  // InvocationId
      }
      EXPECT_EQ(got, c.expect) << c.name;
   }
}

// The located control-point inputs of a domain shader, each of which the
// hull shader before it must declare as an output at the same location. The
// mask the program hands a hull shader is its patch-constant map (here the
// one factor in OUT[0].x); the control points come from the key's register
// mask, as the renderer fills it from the hull's outputs and the domain's
// reads.
TEST_F(Interface, HullControlPointOutputsCoverDomainInputs)
{
   const uint32_t patchConstantMap[4] = {0x1, 0, 0, 0};
   // Shared by both hulls. It stops before the instructions because their numbering differs: the
   // fork phase starts at 3 after a control-point phase and at 0 without one.
   const std::string fork = "SECTION HS_FORK_PHASE DCL OUT[0].x, FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR ";
   struct PairCase {
      const char *name;
      // Owns its text, since both hulls are joined from temporaries that are gone after the table
      // is built.
      std::string hull;
   };
   const PairCase cases[] = {
      {"control-point phase",
       Hull("SECTION HS_CONTROL_POINT_PHASE DCL OUT[0], GENERIC[0] DCL OUT[1].xy, GENERIC[1] "
            "0: MOV OUT[0], IN[0][0] 1: MOV OUT[1].xy, IN[0][1] 2: RET ") +
          fork + "3: MOV OUT[0].x, IN[0][0].xxxx 4: RET 5: END"},
      {"control points passed on",
       Hull("DCL IN[0], GENERIC[0] DCL IN[1], GENERIC[1] ") + fork +
          "0: MOV OUT[0].x, IN[0][0].xxxx 1: RET 2: END"},
   };
   const char *domain =
      "DOMA PROPERTY INPUT_CONTROL_POINT_COUNT 3 PROPERTY TESS_DOMAIN QUAD "
      "DCL INPUT_CONTROL_POINT[0], GENERIC[0] DCL INPUT_CONTROL_POINT[1].xy, GENERIC[1] "
      "DCL OUT[0], POSITION DCL TEMP[0..0] "
      "0: ADD TEMP[0], INPUT_CONTROL_POINT[2][0], INPUT_CONTROL_POINT[1][1].xyxx 1: MOV OUT[0], TEMP[0] 2: END";
   SpirvProgram dp = SpirvVariant_Parse(domain);
   ASSERT_TRUE(dp.scanned);
   SPIRVVariantKey dk = SpirvVariant_GenericKey(TARGI_SHADER_DOMA, dp.scan, dp.resources);
   // Registers 0 and 1. The hull key below gets the same mask, so that both stages assign
   // locations from the same set.
   dk.registerMask = 0x3;
   SpirvCall dcall;
   dcall.key = &dk;
   SpirvTranslation dt = SpirvVariant_Translate(dp, dcall);
   ASSERT_FALSE(dt.words.empty());
   std::vector<std::string> reads;
   // The Module temporary need not outlive this line, because Describe returns its strings by
   // value and the loop keeps that vector.
   for (const std::string &d : Module(dt.words).Describe(spv::StorageClassInput)) {
      // Built-ins carry no location and patch inputs are not control points, so neither has to be
      // matched here.
      if (d.find('@') != std::string::npos && d.find("patch") == std::string::npos) {
         reads.push_back(d);
      }
   }
   // Without this count an empty list would let the matching loop below pass without comparing
   // anything.
   ASSERT_EQ(reads.size(), 2u) << dt.problem;
   for (const PairCase &c : cases) {
      SpirvProgram p = SpirvVariant_Parse(c.hull.c_str());
      ASSERT_TRUE(p.scanned) << c.name;
      SPIRVVariantKey key = SpirvVariant_GenericKey(TARGI_SHADER_HULL, p.scan, p.resources);
      key.registerMask = 0x3;
      SpirvCall call;
      call.key = &key;
      call.linkedOutputs = patchConstantMap;
      SpirvTranslation t = SpirvVariant_Translate(p, call);
      ASSERT_FALSE(t.words.empty()) << c.name;
      EXPECT_EQ(t.problem, "") << c.name;
      const std::vector<std::string> written = Module(t.words).Describe(spv::StorageClassOutput);
      for (const std::string &r : reads) {
         bool found = false;
         for (const std::string &w : written) {
            // A read of float2 also accepts a float4 output with the same array length and
            // location. substr(6) cuts off "float2", so "float2[3] @1" is matched by "float4[3]
            // @1" too. The hull that passes control points on declares all four components of
            // IN[1], while the domain shader reads just xy.
            found |= w == r || (r.rfind("float2", 0) == 0 && w == "float4" + r.substr(6));
         }
         EXPECT_TRUE(found) << c.name << ": the domain shader reads " << r;
      }
   }
}

TEST_F(Interface, ClipDistanceElementsInComponentOrder)
{
   // The declared components count through in order: OUT[1].y is element 0, OUT[1].w is 1,
   // OUT[2].y is 2 and OUT[2].w is 3. Writing the last one tells a packed index from a
   // register-based one.
   SpirvTranslation t = SpirvVariant_TranslateText(
      "VERT DCL OUT[0], POSITION DCL OUT[1].yw, CLIP_DISTANCE[0] DCL OUT[2].yw, CLIP_DISTANCE[1] "
      "0: MOV OUT[0], IN[0] 1: MOV OUT[2].w, IN[0] 2: END");
   ASSERT_FALSE(t.words.empty());
   Module m(t.words);
   // The only store to the array goes through element 3.
   uint32_t clip = 0;
   for (const auto &[id, d] : m.decorations) {
      auto b = d.find(spv::DecorationBuiltIn);
      if (b != d.end() && b->second == spv::BuiltInClipDistance) {
         clip = id;
      }
   }
   ASSERT_NE(clip, 0u);
   std::vector<uint32_t> elements;
   for (const SpirvInst &i : m.code) {
      // Operands of an access chain are result type, result id, base and then the indices. The
      // index is itself the id of a constant, so its value comes from the constants map.
      if (i.opcode == spv::OpAccessChain && i.operands[2] == clip) {
         elements.push_back(m.constants.at(i.operands[3]));
      }
   }
   // Comparing the whole list also catches extra accesses, not just a wrong element.
   EXPECT_EQ(elements, std::vector<uint32_t>{3});
}

TEST_F(Interface, TessellationFactorSlots)
{
   struct Slot {
      const char *semantic;
      uint32_t builtIn;
      uint32_t element;
   };
   // The factor is declared in OUT[0].x for each semantic, and the domain stays QUAD from the
   // shared properties, so the array and element can differ between rows only because of the
   // semantic.
   const Slot slots[] = {
      {"FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR", spv::BuiltInTessLevelOuter, 0},
      {"FINAL_QUAD_V_EQ_1_EDGE_TESSFACTOR", spv::BuiltInTessLevelOuter, 3},
      {"FINAL_QUAD_V_INSIDE_TESSFACTOR", spv::BuiltInTessLevelInner, 1},
      {"FINAL_TRI_W_EQ_0_EDGE_TESSFACTOR", spv::BuiltInTessLevelOuter, 2},
      {"FINAL_LINE_DENSITY_TESSFACTOR", spv::BuiltInTessLevelOuter, 0},
      {"FINAL_LINE_DETAIL_TESSFACTOR", spv::BuiltInTessLevelOuter, 1},
   };
   for (const Slot &s : slots) {
      std::string text = Hull((std::string("SECTION HS_FORK_PHASE DCL OUT[0].x, ") + s.semantic +
                               " 0: MOV OUT[0].x, IN[0][0] 1: RET 2: END")
                                 .c_str());
      SpirvTranslation t = SpirvVariant_TranslateText(text.c_str());
      ASSERT_FALSE(t.words.empty()) << s.semantic;
      EXPECT_EQ(t.problem, "") << s.semantic;
      Module m(t.words);
      uint32_t var = 0;
      for (const auto &[id, d] : m.decorations) {
         auto b = d.find(spv::DecorationBuiltIn);
         if (b != d.end() && b->second == s.builtIn) {
            var = id;
         }
      }
      // Checked before the search, since an id of 0 would match no access chain and hide the real
      // cause.
      ASSERT_NE(var, 0u) << s.semantic;
      std::vector<uint32_t> elements;
      for (const SpirvInst &i : m.code) {
         if (i.opcode == spv::OpAccessChain && i.operands[2] == var) {
            elements.push_back(m.constants.at(i.operands[3]));
         }
      }
      EXPECT_EQ(elements, std::vector<uint32_t>{s.element}) << s.semantic;
   }
}

TEST_F(Interface, PointSizeNeedsAFreeOutput)
{
   SPIRVTranslateOptions o = SpirvVariant_Options(SpirvProfile::Lavapipe);
   o.maxVertexOutputComponents = 8;
   const char *text = "VERT DCL OUT[0], POSITION DCL OUT[1], GENERIC[1] "
                      "0: MOV OUT[0], IN[0] 1: MOV OUT[1], IN[0] 2: END";
   SpirvProgram p = SpirvVariant_Parse(text);
   SPIRVVariantKey key = SpirvVariant_GenericKey(TARGI_SHADER_VERT, p.scan, p.resources);
   // Asks for a point size that the shader text itself does not write, so the translator has to
   // find an output for it.
   key.pointSizeMode = 1;
   // Four components make one output. A limit of 8 gives two, both taken by the position and
   // GENERIC[1]; 12 gives a third, which the point size can use.
   for (uint32_t limit : {8u, 12u}) {
      o.maxVertexOutputComponents = limit;
      SpirvCall call;
      call.key = &key;
      call.options = &o;
      // Created before the translation so that it sees the warning, and anew for each limit so
      // that lines from the first pass are not counted in the second.
      LogCapture capture;
      SpirvTranslation t = SpirvVariant_Translate(p, call);
      ASSERT_FALSE(t.words.empty());
      // Running out of outputs is not a translation problem: the module is still produced and just
      // lacks the point size.
      EXPECT_EQ(t.problem, "");
      Module m(t.words);
      bool pointSize = false;
      for (const auto &[id, d] : m.decorations) {
         auto b = d.find(spv::DecorationBuiltIn);
         pointSize |= b != d.end() && b->second == spv::BuiltInPointSize;
      }
      uint32_t warned = 0;
      for (const LogCapture::Line &l : capture.Lines()) {
         // The comparison adds 0 or 1 per line, so a warning logged twice fails the test as well.
         warned += l.text.find("maximum outputs (2) all used. No space left to emit point size.") !=
                   std::string::npos;
      }
      EXPECT_EQ(pointSize, limit == 12) << limit;
      EXPECT_EQ(warned, limit == 8 ? 1u : 0u) << limit;
   }
}

// With the private set (Shim3D's translations), positions and vertex and
// instance ids are located like generic values; the renderer makes them
// built-ins.
TEST_F(Interface, PrivateSetLocatesPositionAndIds)
{
   SpirvCall call;
   call.profile = SpirvProfile::Shim3D;
   SpirvTranslation t = SpirvVariant_TranslateText(
      "VERT DCL IN[1].x, VERTEXID DCL IN[2].x, INSTANCEID DCL OUT[0], POSITION DCL OUT[1].x, PSIZE "
      "0: MOV OUT[0], IN[1].xxxx 1: MOV OUT[0].y, IN[2].xxxx 2: MOV OUT[1].x, IN[1].xxxx 3: END",
      call);
   ASSERT_FALSE(t.words.empty());
   EXPECT_EQ(t.problem, "");
   Module m(t.words);
   // Both ids are expected at the location of their register, with no built-in decoration.
   EXPECT_EQ(m.Describe(spv::StorageClassInput), (std::vector<std::string>{"int @1", "int @2"}));
   // The point size differs from the position: it stays a built-in, number 1 in SPIR-V.
   EXPECT_EQ(m.Describe(spv::StorageClassOutput),
             (std::vector<std::string>{"float4 @0", "float builtin1"}));
}

// One stream output setup. In an entry the second number is the register and the third the
// component mask, so {0, 1, 7, 0} captures xyz of OUT[1]. The outputs are listed in id order, as
// Describe returns them.
struct XfbCase {
   const char *name;
   const char *text;
   std::vector<SPIRVStreamOutEntry> entries;
   uint8_t rasterizedStream;
   uint32_t streamBudgetBytes;
   bool avoidConflicts;
   std::vector<std::string> outputs;
};

TEST_F(Interface, StreamOutputDecorations)
{
   const char *vs = "VERT DCL OUT[0], POSITION DCL OUT[1].xyz, GENERIC[1] DCL OUT[2].x, GENERIC[2] "
                    "0: MOV OUT[0], IN[0] 1: MOV OUT[1].xyz, IN[0] 2: MOV OUT[2].x, IN[0] 3: END";
   // OUT[0].xy goes to stream 0 and OUT[1].xy to stream 1, so z and w of location 0 stay unused.
   // With the conflict setting on, the second variable is expected there, at @0 c2.
   const char *gs = "GEOM PROPERTY GS_INPUT_PRIMITIVE POINT "
                    "PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0 PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_1 "
                    "PROPERTY GS_MAX_OUTPUT_VERTICES 1 "
                    "DCL OUT[0].xy, GENERIC[0] DCL OUT[1].xy, GENERIC[1], STREAM_1 "
                    "0: MOV OUT[0].xy, IN[0][0] 1: EMIT_STREAM STREAM[0] 2: MOV OUT[1].xy, IN[0][0] "
                    "3: EMIT_STREAM STREAM[1] 4: END";
   // Offsets add four bytes per captured component: mask 7 takes 12 bytes, so OUT[2].x follows at
   // 12. Register 31 with mask 3 is not emitted but still takes 8. A budget of 8 bytes covers x
   // and y of OUT[1] and nothing after, which splits the group into scalars. Stream 4 is none of
   // the four streams 0 to 3, so nothing is rasterized and just the captured output remains.
   const XfbCase cases[] = {
      {"offsets and a group of three", vs, {{0, 1, 7, 0}, {0, 2, 1, 0}}, 0, 512, false,
       {"float4 builtin0", "float3 @1 off0 xfb0", "float @2 off12 xfb0"}},
      {"a register beyond the limit still takes its offsets", vs, {{0, 31, 3, 0}, {0, 2, 1, 0}}, 0, 512,
       false, {"float4 builtin0", "float3 @1", "float @2 off8 xfb0"}},
      {"the stream budget", vs, {{0, 1, 7, 0}, {0, 2, 1, 0}}, 0, 8, false,
       {"float4 builtin0", "float @1 off0 xfb0", "float @1 c1 off4 xfb0", "float @1 c2", "float @2"}},
      {"no rasterized stream keeps location = register", vs, {{0, 2, 1, 0}}, 4, 512, false,
       {"float @2 off0 xfb0"}},
      {"two streams, setting off", gs, {{0, 0, 3, 0}, {1, 1, 3, 1}}, 0, 512, false,
       {"float2 stream0 @0 off0 xfb0", "float2 stream1 @1 off0 xfb1"}},
      {"two streams, setting on", gs, {{0, 0, 3, 0}, {1, 1, 3, 1}}, 0, 512, true,
       {"float2 stream0 @0 off0 xfb0", "float2 stream1 @0 c2 off0 xfb1"}},
   };
   auto *link = new SPIRVStreamOutLinkage{};
   // The configuration is a global shared with other tests in the process, so a copy is kept to
   // put back.
   QELConfigBlock saved = QELConfig;
   for (const XfbCase &c : cases) {
      *link = {};
      // The linkage is reused and cleared at the start of each pass, so entries past this count
      // are zero and not left over from a longer case.
      link->entryCount = (uint32_t)c.entries.size();
      link->rasterizedStream = c.rasterizedStream;
      for (uint32_t i = 0; i < 4; i++) {
         // 16 bytes hold the largest layout in the table, three components and one more at offset
         // 12.
         link->strides[i] = 16;
      }
      for (size_t i = 0; i < c.entries.size(); i++) {
         link->entries[i] = c.entries[i];
      }
      SpirvProgram p = SpirvVariant_Parse(c.text);
      ASSERT_TRUE(p.scanned) << c.name;
      uint32_t stage = TARGIFormat_ShaderType(p.program.data());
      SPIRVVariantKey key = SpirvVariant_GenericKey(stage, p.scan, p.resources);
      // The key and the linkage both carry the count; take them from the same list so that they
      // agree.
      key.streamOutCount = (uint16_t)c.entries.size();
      key.linkage = link;
      SPIRVTranslateOptions o = SpirvVariant_Options(SpirvProfile::Lavapipe);
      o.maxVertexOutputComponents = 64;  // registers 16 and above are beyond the limit
      // Counted in bytes, unlike the output limit above, which counts components.
      o.maxTransformFeedbackStreamDataSize = c.streamBudgetBytes;
      QELConfig.loaded = 1;
      QELConfig.qel_shim_avoidSpirvLocationConflict = c.avoidConflicts;
      SpirvCall call;
      call.key = &key;
      call.options = &o;
      SpirvTranslation t = SpirvVariant_Translate(p, call);
      // Restored straight after the translation and before the assertions, because a failing
      // ASSERT returns from the test and would leave the changed setting behind.
      QELConfig = saved;
      ASSERT_FALSE(t.words.empty()) << c.name;
      EXPECT_EQ(t.problem, "") << c.name;
      Module m(t.words);
      EXPECT_EQ(m.Describe(spv::StorageClassOutput), c.outputs) << c.name;
   }
   delete link;
}

}  // namespace
