// Texture reads and vertex-input conversion of the SM1-3 core at the TARGI
// level: ps_3_0 and vs_3_0 streams built with the test assembler, read by the
// SM1-3 reader and translated by the test driver, with the sampler's key
// record given per row. Every program reads back and survives printing and
// parsing word for word.
#include <algorithm>
#include <cstring>

#include "lib/stateFFP/tests/shaderTransDriver.h"
#include "lib/targi/tests/targiTestPools.h"

namespace {

using Lines = std::vector<std::string>;

constexpr uint32_t kPS30 = SM3_Version(true, 3, 0);

// The fixed underlying type lets these values go straight into the assembler's uint32_t tokens.
// The first three are opcodes, the others the texture types of a sampler declaration.
enum : uint32_t {
   OP_TEX = 66,
   OP_TEXLDD = 93,
   OP_TEXLDL = 95,
   TEX_2D = 2,
   TEX_CUBE = 3,
   TEX_VOLUME = 4,
};

// Mask bit 0 is x and bit 3 is w, so 0x3 writes xy and 0x8 writes w alone.
constexpr uint32_t Rd(uint32_t n, uint32_t mask = 0xF) { return SM3_Dst(SM3_REG_TEMP, n, mask); }
constexpr uint32_t Rs(uint32_t n, uint32_t swz = SM3_SWZ_XYZW) { return SM3_Src(SM3_REG_TEMP, n, swz); }
constexpr uint32_t Ss(uint32_t n, uint32_t swz = SM3_SWZ_XYZW) { return SM3_Src(SM3_REG_SAMPLER, n, swz); }
// Selectors are listed for x, y, z, w in turn: x reads component 3 (w) and w reads component 0
// (x).
constexpr uint32_t kWZYX = SM3_Swizzle(3, 2, 1, 0);

// Stage record fields.
struct Stage {
   // The defaults, linear filters with clamp on both axes, are what a row gets when it sets
   // nothing.
   uint32_t mag = 2, min = 2;  // 1 point, 2 linear
   uint32_t u = 3, v = 3;      // 1 wrap, 2 mirror, 3 clamp, 4 border
   uint32_t format = 0;        // with emulate
   bool emulate = false;
   bool srgb = false;
   uint32_t border = 0;  // A8R8G8B8
};

// Packs a Stage into the key record of sampler 0. The format goes in even without emulate, but the
// FORMAT_FIX bit is set only when emulate is. Stage has no mode for the third axis, so none is
// written.
DriverOptions Options(const Stage &st, uint16_t shadowMask = 0)
{
   DriverOptions o{};
   uint32_t bits = st.mag << STATEFFPKEY_TS_MAGFILTER_SHIFT | st.min << STATEFFPKEY_TS_MINFILTER_SHIFT |
                   st.u << STATEFFPKEY_TS_ADDRESSU_SHIFT | st.v << STATEFFPKEY_TS_ADDRESSV_SHIFT |
                   st.format << STATEFFPKEY_TS_FORMAT_SHIFT;
   if (st.emulate) {
      bits |= STATEFFPKEY_TS_FORMAT_FIX;
   }
   if (st.srgb) {
      bits |= STATEFFPKEY_TS_SRGB;
   }
   std::memcpy(o.stages[0].bits, &bits, 4);
   // The packed colour is copied as bytes, which puts blue first in memory on a little-endian
   // host.
   std::memcpy(o.stages[0].borderColor, &st.border, 4);
   // Bit 0 stands for sampler 0, the one these streams read; setting it asks for a depth
   // comparison.
   o.shadowMask = shadowMask;
   return o;
}

// texld-family read of sampler 0 (declared with `texType`) into r1.
std::vector<uint32_t> Read(uint32_t opcode, uint32_t control, uint32_t texType, uint32_t mask = 0xF,
                           uint32_t coordSwizzle = SM3_SWZ_XYZW, uint32_t samplerSwizzle = SM3_SWZ_XYZW,
                           int reads = 1)
{
   SM3Asm a(kPS30);
   a.DclSampler(0, texType);
   for (int i = 0; i < reads; i++) {
      // The gradient form takes two more sources, r2 and r3, and ignores the control argument. For
      // the other opcodes control 1 projects and 2 biases.
      if (opcode == OP_TEXLDD) {
         a.Op(opcode, {Rd(1, mask), Rs(0, coordSwizzle), Ss(0, samplerSwizzle), Rs(2), Rs(3)});
      } else {
         a.Op(opcode, {Rd(1, mask), Rs(0, coordSwizzle), Ss(0, samplerSwizzle)}, control);
      }
   }
   return a.End();
}

class ShaderTransTex : public TARGIPoolTest {};

// Used where translation must succeed. Only a successful result goes through the program check;
// tests that expect a refusal call the driver directly.
DriverResult Translate(const std::vector<uint32_t> &stream, const DriverOptions &o, const std::string &name)
{
   DriverResult r = Driver_Translate(stream, &o);
   EXPECT_TRUE(r.ok) << name;
   if (r.ok) {
      Driver_CheckProgram(r, name);
   }
   return r;
}

size_t Count(const Lines &lines, const std::string &prefix)
{
   // Searching backwards from position 0 can match only at the start of the line. Callers end the
   // prefix with a space where it matters: "MOV " does not count a MOVC.
   return (size_t)std::count_if(lines.begin(), lines.end(),
                                [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
}

// A line of the program; one ending in '*' matches as a prefix.
bool Has(const Lines &lines, const std::string &line)
{
   if (!line.empty() && line.back() == '*') {
      return Count(lines, line.substr(0, line.size() - 1)) > 0;
   }
   return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// ---------------------------------------------------------------- the sampling instruction

TEST_F(ShaderTransTex, TheSamplingInstruction)
{
   // The lines in want are the whole program except END. The shader's own registers take
   // temporaries 0 to 32, so the first scratch register of the read shows up as TEMP[33].
   struct Row {
      const char *name;
      std::vector<uint32_t> stream;
      uint16_t shadow;
      Lines want;
   } rows[] = {
      {"texld", Read(OP_TEX, 0, TEX_2D), 0, {"SAMPLE TEMP[1], TEMP[0], RES[0], SAMP[0]"}},
      {"texldp with swizzle wzyx divides by x", Read(OP_TEX, 1, TEX_2D, 0xF, kWZYX), 0,
       {"RCP TEMP[33].w, TEMP[0].xxxx", "MUL TEMP[33].xyz, TEMP[0].wzyx, TEMP[33].wwww",
        "SAMPLE TEMP[1], TEMP[33], RES[0], SAMP[0]"}},
      {"texldb", Read(OP_TEX, 2, TEX_2D), 0, {"SAMPLE_B TEMP[1], TEMP[0], RES[0], SAMP[0], TEMP[0].wwww"}},
      {"control 3 samples plainly", Read(OP_TEX, 3, TEX_2D), 0, {"SAMPLE TEMP[1], TEMP[0], RES[0], SAMP[0]"}},
      {"texldl", Read(OP_TEXLDL, 2, TEX_VOLUME), 0, {"SAMPLE_L TEMP[1], TEMP[0], RES[0], SAMP[0], TEMP[0].wwww"}},
      {"texldd", Read(OP_TEXLDD, 0, TEX_CUBE), 0, {"SAMPLE_D TEMP[1], TEMP[0], RES[0], SAMP[0], TEMP[2], TEMP[3]"}},
      {"shadow texldb drops the bias", Read(OP_TEX, 2, TEX_2D), 1,
       {"SAMPLE_C TEMP[1], TEMP[0], RES[0].xxxx, SAMP[0], TEMP[0].zzzz"}},
      {"shadow texldl", Read(OP_TEXLDL, 0, TEX_2D), 1,
       {"SAMPLE_C_LZ TEMP[1], TEMP[0], RES[0].xxxx, SAMP[0], TEMP[0].zzzz"}},
      {"shadow texldd", Read(OP_TEXLDD, 0, TEX_2D), 1,
       {"SAMPLE_C_LZ TEMP[1], TEMP[0], RES[0].xxxx, SAMP[0], TEMP[0].zzzz"}},
      // The reference is the coordinate's third selected component; RES
      // repeats the sampler swizzle's first selector.
      {"shadow reference and swizzle", Read(OP_TEX, 0, TEX_2D, 0xF, kWZYX, SM3_Swizzle(1, 0, 2, 3)), 1,
       {"SAMPLE_C TEMP[1], TEMP[0].wzyx, RES[0].yyyy, SAMP[0], TEMP[0].yyyy"}},
      {"shadow texldp reads the projected reference", Read(OP_TEX, 1, TEX_2D), 1,
       {"RCP TEMP[33].w, TEMP[0].wwww", "MUL TEMP[33].xyz, TEMP[0], TEMP[33].wwww",
        "SAMPLE_C TEMP[1], TEMP[33], RES[0].xxxx, SAMP[0], TEMP[33].zzzz"}},
      {"the sampler swizzle applies to the result", Read(OP_TEX, 0, TEX_2D, 0x3, SM3_SWZ_XYZW, kWZYX), 0,
       {"SAMPLE TEMP[1].xy, TEMP[0], RES[0].wzyx, SAMP[0]"}},
   };
   for (const Row &row : rows) {
      // A default Stage has neither emulation nor sRGB, so the shadow bit and the stream alone
      // decide which instruction appears.
      DriverResult r = Translate(row.stream, Options({}, row.shadow), row.name);
      Lines want = row.want;
      want.push_back("END");
      // The full lists are compared, so an additional instruction fails the row as well as a
      // missing one.
      EXPECT_EQ(Driver_Instructions(r.text), want) << row.name;
   }
}

// ---------------------------------------------------------------- sRGB decode

TEST_F(ShaderTransTex, SRGBDecode)
{
   Stage srgb;
   srgb.srgb = true;
   // Sampler swizzle wzyx: x comes from alpha and is copied; y, z and w are
   // decoded with the six-digit constants.
   DriverResult r = Translate(Read(OP_TEX, 0, TEX_2D, 0xF, SM3_SWZ_XYZW, kWZYX), Options(srgb), "wzyx");
   Lines lines = Driver_Instructions(r.text);
   // The raw sample stays in TEMP[33] because both segments of the curve read it. GE marks
   // components at or below the threshold, MAD and POW build the power segment, MUL builds the
   // linear one, and MOVC picks between them. POW works on one component at a time, hence three of
   // them for y, z and w.
   EXPECT_EQ(lines, (Lines{"SAMPLE TEMP[33], TEMP[0], RES[0].wzyx, SAMP[0]",
                           "GE TEMP[34].yzw, IMM[0].xxxx, TEMP[33]",
                           "MAD TEMP[35].yzw, TEMP[33], IMM[0].yyyy, IMM[0].zzzz",
                           "POW TEMP[35].y, TEMP[35].yyyy, IMM[0].wwww",
                           "POW TEMP[35].z, TEMP[35].zzzz, IMM[0].wwww",
                           "POW TEMP[35].w, TEMP[35].wwww, IMM[0].wwww",
                           "MUL TEMP[36].yzw, TEMP[33], IMM[1].xxxx",
                           "MOVC TEMP[1].yzw, TEMP[34], TEMP[36], TEMP[35]",
                           "MOV TEMP[1].x, TEMP[33]",
                           "END"}))
      << r.text;
   // The values are threshold, 1/1.055, 0.055/1.055 and exponent, rounded as the decode uses them.
   // MAD with the middle two gives (c + 0.055) / 1.055, for example about 0.526 for c = 0.5.
   EXPECT_NE(r.text.find("IMM FLT32 {0.0404499993, 0.947866976, 0.0521330014, 2.4000001}"), std::string::npos) << r.text;
   // About 1/12.92, the slope of the linear segment. The brace is left open because the remaining
   // slots of this immediate are not checked.
   EXPECT_NE(r.text.find("IMM FLT32 {0.0773990005"), std::string::npos) << r.text;

   // Mask w alone reads alpha only: nothing to decode.
   r = Translate(Read(OP_TEX, 0, TEX_2D, 0x8), Options(srgb), "mask w");
   // With no colour component written, the sample goes straight to r1 and needs no scratch
   // register.
   EXPECT_EQ(Driver_Instructions(r.text), (Lines{"SAMPLE TEMP[1].w, TEMP[0], RES[0], SAMP[0]", "END"}));
}

// ---------------------------------------------------------------- emulated formats

TEST_F(ShaderTransTex, EmulatedPointSampleConvertsTheMaskedComponents)
{
   Stage st;
   st.emulate = true;
   st.format = 22;
   // With both filters point the hardware sample already returns one raw texel, so no addressing
   // or blending code is expected, only the conversion.
   st.mag = st.min = 1;
   DriverResult r = Translate(Read(OP_TEX, 0, TEX_2D, 0x3), Options(st), "22 point xy");
   // The write mask narrows every step: z and w are neither sampled nor converted. The conversion
   // is an XOR on the raw integer, a change to float, then one MAD for scale and bias.
   EXPECT_EQ(Driver_Instructions(r.text),
             (Lines{"SAMPLE TEMP[33].xy, TEMP[0], RES[0], SAMP[0]", "XOR TEMP[33].xy, TEMP[33], IMM[0].xxxx",
                    "U2F TEMP[33].xy, TEMP[33]", "MAD TEMP[33].xy, TEMP[33], IMM[1].xxxx, IMM[1].yyyy",
                    "MOV TEMP[1].xy, TEMP[33]", "END"}))
      << r.text;

   // The other formats' conversions on a full mask.
   struct Row {
      uint32_t format;
      // The instructions expected between the sample and the final copy. Format 29 rebuilds z from
      // x and y, with MAX before SQRT to keep the operand from going below its floor, and sets w
      // to a constant. Format 30 converts xy, scales z and sets w; format 31 converts xyz and
      // scales w.
      Lines conversion;
   } rows[] = {
      {29,
       {"DP2 TEMP[33].z, TEMP[33], TEMP[33]", "MAD TEMP[33].z, TEMP[33], IMM[0].xxxx, IMM[0].yyyy",
        "MAX TEMP[33].z, TEMP[33], IMM[0].zzzz", "SQRT TEMP[33].z, TEMP[33]", "MOV TEMP[33].w, IMM[0].yyyy"}},
      {30,
       {"XOR TEMP[33].xy, TEMP[33], IMM[0].xxxx", "U2F TEMP[33].xy, TEMP[33]",
        "MAD TEMP[33].xy, TEMP[33], IMM[1].xxxx, IMM[1].yyyy", "U2F TEMP[33].z, TEMP[33]",
        "MUL TEMP[33].z, TEMP[33], IMM[1].zzzz", "MOV TEMP[33].w, IMM[1].wwww"}},
      {31,
       {"XOR TEMP[33].xyz, TEMP[33], IMM[0].xxxx", "U2F TEMP[33].xyz, TEMP[33]",
        "MAD TEMP[33].xyz, TEMP[33], IMM[1].xxxx, IMM[1].yyyy", "U2F TEMP[33].w, TEMP[33]",
        "MUL TEMP[33].w, TEMP[33], IMM[1].zzzz"}},
   };
   for (const Row &row : rows) {
      // Only the format changes; the point filters set above stay in force for these rows.
      st.format = row.format;
      r = Translate(Read(OP_TEX, 0, TEX_2D), Options(st), "format " + std::to_string(row.format));
      Lines want = {"SAMPLE TEMP[33], TEMP[0], RES[0], SAMP[0]"};
      want.insert(want.end(), row.conversion.begin(), row.conversion.end());
      want.push_back("MOV TEMP[1], TEMP[33]");
      want.push_back("END");
      EXPECT_EQ(Driver_Instructions(r.text), want) << r.text;
   }
}

TEST_F(ShaderTransTex, EmulatedAddressingCalls)
{
   Stage st;
   st.emulate = true;
   st.format = 30;
   // Register numbers: r0-r31 at 0-31, p0 32; the path's own from 33: S 34
   // (after nothing projected: 33 S, 34 Wt, 35 B, 36 X).
   struct Row {
      const char *name;
      // Address modes in the numbering of Stage, plus 5 and 0, which the last row expects to
      // behave as clamp: no DIV, no TRUNC and no border MOVC.
      uint32_t u, v;
      // Cost per mode: wrap takes two DIVs, mirror takes one DIV and one TRUNC, and clamp takes
      // neither. Two axes with the same mode share one call, so mirror on both still counts one of
      // each.
      size_t divs, truncs, borderMovcs;
      // TEMP[36] holds both texels of the footprint, u in x and z and v in y and w. A step for u
      // alone therefore writes .xz (mask 5), one for v alone .yw (mask 10), and a shared step all
      // four.
      Lines has;
   } rows[] = {
      // Wrap on x: two DIVs on x; then clamp with axis mask 10: its last
      // MOVC writes the v of the second texel (w) only.
      {"wrap, clamp", 1, 3, 2, 0, 0,
       {"DIV TEMP[40].x, TEMP[36].xxxx, TEMP[33].xxxx", "MOV TEMP[36].z, TEMP[39].xxxx",
        "MOVC TEMP[36].w, TEMP[39], TEMP[40].xyxy, TEMP[40]", "F2I TEMP[36].yw, TEMP[36]"}},
      // Mirror on both axes: one call, mask 15.
      {"mirror, mirror", 2, 2, 1, 1, 0, {"F2I TEMP[36], TEMP[36]", "MOV TEMP[36].w, TEMP[39].yyyy"}},
      {"clamp, clamp", 3, 3, 0, 0, 0, {"MOVC TEMP[36].zw, TEMP[39], TEMP[40].xyxy, TEMP[40]"}},
      {"border, wrap", 4, 1, 2, 0, 4, {"F2I TEMP[36].xz, TEMP[36]", "F2I TEMP[39].y, TEMP[39].yyyy", "MOV TEMP[36].w, TEMP[39].yyyy"}},
      {"mirror once is clamp", 5, 0, 0, 0, 0, {"F2I TEMP[36].xz, TEMP[36]", "F2I TEMP[36].yw, TEMP[36]"}},
   };
   for (const Row &row : rows) {
      st.u = row.u;
      st.v = row.v;
      DriverResult r = Translate(Read(OP_TEX, 0, TEX_2D), Options(st), row.name);
      Lines lines = Driver_Instructions(r.text);
      EXPECT_EQ(Count(lines, "DIV "), row.divs) << row.name << "\n" << r.text;
      EXPECT_EQ(Count(lines, "TRUNC "), row.truncs) << row.name;
      // Whatever the address modes, a flat bilinear read fetches its 2x2 footprint with four
      // loads.
      EXPECT_EQ(Count(lines, "LOAD "), 4u) << row.name;
      // Clamping emits MOVCs too, so border selections are told apart by their operands: a flag
      // from TEMP[35] as the condition and an immediate, the border colour, as a choice. One per
      // tap gives the four of the border row.
      size_t borderMovcs = (size_t)std::count_if(lines.begin(), lines.end(), [](const std::string &l) {
         return l.rfind("MOVC ", 0) == 0 && l.find("TEMP[35].") != std::string::npos && l.find(", IMM[") != std::string::npos;
      });
      EXPECT_EQ(borderMovcs, row.borderMovcs) << row.name << "\n" << r.text;
      // These programs are long, so apart from the counts only the telling lines are looked for,
      // in no particular order.
      for (const std::string &l : row.has) {
         EXPECT_TRUE(Has(lines, l)) << row.name << ": no " << l << "\n" << r.text;
      }
   }
}

TEST_F(ShaderTransTex, EmulatedCubeVolumeAndBorderColour)
{
   Stage st;
   st.emulate = true;
   st.format = 31;
   DriverResult r = Translate(Read(OP_TEX, 0, TEX_CUBE), Options(st), "cube");
   Lines lines = Driver_Instructions(r.text);
   // A cube has no integer texel addressing here: one GATHER4 per channel brings in the four
   // texels, so there are no LOADs. Blending four values two at a time then takes three LRPs.
   EXPECT_EQ(Count(lines, "GATHER4 "), 4u) << r.text;
   EXPECT_EQ(Count(lines, "LOAD "), 0u);
   EXPECT_EQ(Count(lines, "LRP "), 3u);
   EXPECT_TRUE(Has(lines, "GATHER4 TEMP[37], TEMP[0], RES[0], SAMP[0].z")) << r.text;

   // A volume: eight taps, and the third axis wraps (DIVs on z) although
   // the stage says clamp.
   r = Translate(Read(OP_TEX, 0, TEX_VOLUME), Options(st), "volume");
   lines = Driver_Instructions(r.text);
   EXPECT_EQ(Count(lines, "LOAD "), 8u) << r.text;
   // Two DIVs on z are the mark of wrap, as in the addressing rows above.
   EXPECT_EQ(Count(lines, "DIV TEMP[39].z"), 2u) << r.text;
   // The last blend of a volume: the z weight mixes the results of the two slices, each already
   // blended from four taps.
   EXPECT_TRUE(Has(lines, "LRP TEMP[40], TEMP[34].zzzz, TEMP[41], TEMP[40]")) << r.text;

   // Border bytes 0x20, 0x40, 0xFF, 0x80 (blue first): red 0xFF, green 0x40,
   // blue 0x20, alpha 0x80.
   st.u = st.v = 4;
   st.border = 0x80FF4020u;
   r = Translate(Read(OP_TEX, 0, TEX_2D), Options(st), "border");
   // The bytes are divided by 255 and reordered to red, green, blue, alpha: 0x40 is 64/255 =
   // 0.25098 and 0x80 is 128/255 = 0.50196.
   EXPECT_NE(r.text.find("{1, 0.250980407, 0.125490203, 0.501960814}"), std::string::npos) << r.text;
   EXPECT_EQ(Count(Driver_Instructions(r.text), "MOVC "), 4u) << "the four taps; no clamp";
}

TEST_F(ShaderTransTex, OnePointFilter)
{
   Stage st;
   st.emulate = true;
   st.format = 22;
   struct Row {
      const char *name;
      // The value of u is used for both axes; min and mag always differ in these rows, which is
      // what brings in the level-of-detail test.
      uint32_t mag, min, texType, u;
      // The program computes both the linear result, TEMP[40], and the nearest texel, TEMP[41],
      // and the last MOVC picks one by the flag in TEMP[42]. Swapping which filter is point only
      // swaps the two choices of that MOVC.
      Lines has;
   } rows[] = {
      {"magnification point", 1, 2, TEX_2D, 3, {"MOVC TEMP[40], TEMP[42], TEMP[41], TEMP[40]"}},
      {"minification point", 2, 1, TEX_2D, 3, {"MOVC TEMP[40], TEMP[42], TEMP[40], TEMP[41]"}},
      // The nearest texel's slice follows the w weight like u and v.
      {"volume slice", 1, 2, TEX_VOLUME, 3, {"MOVC TEMP[39].z, TEMP[41].zzzz, TEMP[38], TEMP[37]", "MOVC TEMP[40], TEMP[42], TEMP[41], TEMP[40]"}},
      // Outside along a border axis the nearest texel is the border colour,
      // its flag chosen by the same weight tests.
      {"border", 1, 2, TEX_2D, 4,
       {"MOVC TEMP[42].x, TEMP[41].xxxx, TEMP[35].yyyy, TEMP[35].xxxx",
        "MOVC TEMP[42].y, TEMP[41].xxxx, TEMP[35].zzzz, TEMP[35].wwww",
        "MOVC TEMP[42].x, TEMP[41].yyyy, TEMP[42].yyyy, TEMP[42].xxxx", "MOVC TEMP[41], TEMP[42].xxxx, IMM[*"}},
   };
   for (const Row &row : rows) {
      st.mag = row.mag;
      st.min = row.min;
      st.u = st.v = row.u;
      DriverResult r = Translate(Read(OP_TEX, 0, row.texType), Options(st), row.name);
      Lines lines = Driver_Instructions(r.text);
      // The level of detail is queried once for the whole read, not once per tap.
      EXPECT_EQ(Count(lines, "LOD "), 1u) << row.name;
      // The full linear footprint plus one load for the nearest texel: 4 + 1 for a flat texture, 8
      // + 1 for a volume.
      EXPECT_EQ(Count(lines, "LOAD "), (row.texType == TEX_VOLUME ? 8u : 4u) + 1u) << row.name;
      // In the border row the u weight first picks a flag within each pair of taps, y or x and z
      // or w, and the v weight then picks between the pairs. The order of the flags in TEMP[35] is
      // thus part of what is checked.
      for (const std::string &l : row.has) {
         EXPECT_TRUE(Has(lines, l)) << row.name << ": no " << l << "\n" << r.text;
      }
   }
}

TEST_F(ShaderTransTex, ACompareIgnoresTheEmulation)
{
   Stage st;
   st.emulate = true;
   st.format = 22;
   // The shadow bit takes precedence over FORMAT_FIX: the expected program is that of a plain
   // comparison, with no raw loads and no conversion.
   DriverResult r = Translate(Read(OP_TEX, 0, TEX_2D), Options(st, 1), "compare");
   EXPECT_EQ(Driver_Instructions(r.text),
             (Lines{"SAMPLE_C TEMP[1], TEMP[0], RES[0].xxxx, SAMP[0], TEMP[0].zzzz", "END"}));
}

// One sampler read once with comparison (declared 2D, shadow bit on) and
// once without (declared again as a cube): a program declares a sampler in
// one mode only, so the shader is refused; each read alone translates. A
// sampler as an arithmetic source is refused too.
TEST_F(ShaderTransTex, ASamplerReadInBothModesOrAsAValueIsRefused)
{
   Stage st;
   SM3Asm both(kPS30);
   both.DclSampler(0, TEX_2D).Op(OP_TEX, {Rd(1), Rs(0), Ss(0)});
   both.DclSampler(0, TEX_CUBE).Op(OP_TEX, {Rd(2), Rs(0), Ss(0)});
   // The shadow bit is on for both reads of the first shader; the second declaration, as a cube,
   // is what makes its read a plain one.
   DriverOptions o = Options(st, 1);
   EXPECT_FALSE(Driver_Translate(both.End(), &o).ok) << "compare, then not";
   // The counterpart: reading the sampler twice in the same mode is accepted, so the refusal above
   // comes from the change of mode and not from the repetition.
   SM3Asm same(kPS30);
   same.DclSampler(0, TEX_2D).Op(OP_TEX, {Rd(1), Rs(0), Ss(0)}).Op(OP_TEX, {Rd(2), Rs(0), Ss(0)});
   EXPECT_TRUE(Driver_Translate(same.End(), &o).ok) << "compare twice";
   SM3Asm value(kPS30);
   // Opcode 1 is mov, which has no way to take a sampler as its source.
   value.DclSampler(0, TEX_2D).Op(1, {Rd(1), Ss(0)});
   EXPECT_FALSE(Driver_Translate(value.End(), &o).ok) << "mov r1, s0";
}

// Every temporary is released: ten reads leave the high-water mark of one.
// The worst case (a volume with border addressing and one point filter)
// stays within the margins the translators keep free per instruction.
TEST_F(ShaderTransTex, TemporariesAreReleasedAndTheWorstCaseFitsTheMargins)
{
   Stage st;
   st.emulate = true;
   st.format = 31;
   st.u = st.v = 4;
   st.mag = 1;
   for (uint32_t texType : {TEX_2D, TEX_CUBE, TEX_VOLUME}) {
      // High-water marks after one read and after ten. If a read kept even one temporary, the
      // second mark would be higher.
      uint32_t water[2];
      for (int i = 0; i < 2; i++) {
         // A new context for each count, as a high-water mark never goes down and would carry
         // over.
         TARGIEmitContext *e = TARGIEmit_Create(TARGI_SHADER_FRAG);
         DriverOptions o = Options(st);
         TARGIOperand src[2] = {TARGIEmit_Temp(0), TARGIEmit_SamplerEx(e, 0, false)};
         uint32_t dim = ShaderTrans_SamplerTypeToDimension(texType);
         for (int n = 0; n < (i == 0 ? 1 : 10); n++) {
            // Called without the driver, so the context holds no shader registers and the mark
            // reflects the read itself.
            ShaderTrans_TEX(e, OP_TEX, 0, dim, 0, &o.stages[0], TARGIEmit_Temp(1), src);
         }
         // Must be taken before the context is destroyed.
         water[i] = TARGIEmit_GetTempHighWater(e);
         TARGIEmit_Destroy(e);
      }
      EXPECT_EQ(water[0], water[1]) << "texture type " << texType;
   }

   TARGIEmitContext *e = TARGIEmit_Create(TARGI_SHADER_FRAG);
   DriverOptions o = Options(st);
   st.border = 0x12345678u;
   TARGIOperand src[2] = {TARGIEmit_Temp(0), TARGIEmit_SamplerEx(e, 0, false)};
   // Baselines taken after the operands are made, so that the differences below cover the texture
   // read alone.
   uint32_t w0 = TARGIEmit_GetNumWords(e), i0 = TARGIEmit_GetNumImmediates(e), t0 = TARGIEmit_GetTempHighWater(e);
   // Control 1 adds the projection, an RCP and a MUL, to the already longest path: eight taps,
   // border selection and the extra nearest load.
   ShaderTrans_TEX(e, OP_TEX, 1, TARGI_DIM_3D, 0, &o.stages[0], TARGIEmit_Temp(1), src);
   uint32_t words = TARGIEmit_GetNumWords(e) - w0, imms = TARGIEmit_GetNumImmediates(e) - i0,
            temps = TARGIEmit_GetTempHighWater(e) - t0;
   TARGIEmit_Destroy(e);
   // The measured cost is doubled, so each margin has to hold at least twice what this read uses.
   // Growing the emulation past half a margin fails here.
   EXPECT_LE(words * 2, (uint32_t)SHADERTRANS_WORD_MARGIN);
   EXPECT_LE(imms * 2, (uint32_t)SHADERTRANS_IMM_MARGIN);
   EXPECT_LE(temps * 2, (uint32_t)SHADERTRANS_TEMP_MARGIN);
   // Puts the measured numbers in the test report, so that growth shows before a limit is reached.
   RecordProperty("emulated volume words", (int)words);
   RecordProperty("emulated volume immediates", (int)imms);
   RecordProperty("emulated volume temps", (int)temps);
}

using ShaderTransTexDeathTest = ShaderTransTex;

TEST_F(ShaderTransTexDeathTest, InvariantsOfTheCallers)
{
   // This style starts the test binary afresh for the child process instead of only forking, which
   // matters if other threads are running.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // Format 0 stands for no emulation, so the first call reaches the opcode check and the second
   // the format check.
   auto read = [](uint32_t opcode, uint32_t format) {
      TARGIEmitContext *e = TARGIEmit_Create(TARGI_SHADER_FRAG);
      Stage st;
      st.emulate = format != 0;
      st.format = format;
      DriverOptions o = Options(st);
      TARGIOperand src[2] = {TARGIEmit_Temp(0), TARGIEmit_SamplerEx(e, 0, false)};
      ShaderTrans_TEX(e, opcode, 0, TARGI_DIM_2D, 0, &o.stages[0], TARGIEmit_Temp(1), src);
      TARGIEmit_Destroy(e);
   };
   // 67 is not one of the opcodes that read a texture here. The pattern ties the abort to the
   // translator's source, so a crash elsewhere does not pass.
   EXPECT_DEATH(read(67, 0), "NOT_REACHED .*lib/stateFFP/shaderTransInst");
   // 23 is not among the emulated formats 22, 29, 30 and 31, and the conversion has no fallback
   // for it.
   EXPECT_DEATH(read(OP_TEX, 23), "NOT_REACHED .*lib/stateFFP/shaderTransInst");
}

// ---------------------------------------------------------------- vertex inputs

TEST_F(ShaderTransTex, ConvertVertexInput)
{
   // Usage codes as the vertex declaration stores them. An element matches on usage and usage
   // index together.
   constexpr uint32_t kPosition = 0, kTexcoord = 5, kColor = 10;
   struct El {
      uint32_t type, usage, index;
   };
   struct Row {
      const char *name;
      std::vector<El> elements;
      uint32_t usage, index;
      Lines want;  // empty: the input comes back unchanged
   } rows[] = {
      {"UDEC3", {{STATEFFP_DECLTYPE_UDEC3, kPosition, 0}}, kPosition, 0,
       {"U2F TEMP[0].xyz, IN[0].yxzw", "MOV TEMP[0].w, IMM[0].xxxx"}},
      {"UBYTE4", {{STATEFFP_DECLTYPE_UBYTE4, kColor, 0}}, kColor, 0, {"U2F TEMP[0], IN[0].yxzw"}},
      {"SHORT2", {{STATEFFP_DECLTYPE_SHORT2, kTexcoord, 1}}, kTexcoord, 1, {"I2F TEMP[0], IN[0].yxzw"}},
      {"SHORT4", {{STATEFFP_DECLTYPE_SHORT4, kTexcoord, 1}}, kTexcoord, 1, {"I2F TEMP[0], IN[0].yxzw"}},
      {"float", {{STATEFFP_DECLTYPE_FLOAT4, kPosition, 0}}, kPosition, 0, {}},
      {"the first match wins, even with code 0",
       {{STATEFFP_DECLTYPE_FLOAT4, kColor, 0}, {STATEFFP_DECLTYPE_UBYTE4, kColor, 0}}, kColor, 0, {}},
      {"usage index 1 does not match index 2", {{STATEFFP_DECLTYPE_UBYTE4, kColor, 2}}, kColor, 1, {}},
      {"no element", {}, kColor, 0, {}},
   };
   // Builds a key from the elements, converts one input and returns the finished program; same
   // reports whether the operand came back untouched. The count is passed on its own because the
   // key stores it apart from the elements.
   auto run = [](const std::vector<El> &els, uint32_t count, uint32_t usage, uint32_t index, bool *same) {
      StateFFPKey key{};
      for (size_t i = 0; i < els.size(); i++) {
         StateFFPVertexElement el{};
         el.type = els[i].type;
         el.usage = els[i].usage;
         el.usageIndex = els[i].index;
         uint32_t packed = StateFFPKey_PackVertexElement(&el);
         std::memcpy(key.vs.elements[i], &packed, 4);
      }
      StateFFPKey_SetElementCount(&key, count);
      TARGIEmitContext *e = TARGIEmit_Create(TARGI_SHADER_VERT);
      // The swizzle yxzw applied next is deliberately not the identity: it must reappear on the
      // IN[0] source of the conversion.
      TARGIOperand in = TARGIEmit_InputRegister(e, 0, TARGI_SEM_GENERIC, 0, TARGI_MASK_XYZW);
      in = ShaderTrans_Swizzle(in, SM3_Swizzle(1, 0, 2, 3));
      // The operands are then compared byte by byte, so a change to any field counts as a
      // conversion.
      TARGIOperand out = ShaderTrans_ConvertVertexInput(e, &key, usage, index, in);
      *same = std::memcmp(&out, &in, sizeof out) == 0;
      if (!*same) {
         // A converted input comes back as a plain temporary. The swizzle and modifiers were used
         // up by the conversion, and leaving them on would apply them twice.
         EXPECT_EQ(out.file, TARGI_FILE_TEMP);
         EXPECT_EQ(out.swizzle, TARGI_SWIZZLE_XYZW);
         EXPECT_EQ(out.mask, TARGI_MASK_XYZW);
         EXPECT_EQ(out.negate | out.absolute, 0u);
         TARGIOperand o = TARGIEmit_OutputBySemantic(e, TARGI_SEM_POSITION, 0, TARGI_MASK_XYZW);
         // Gives the converted value a use, which is the MOV OUT[0] line added to the expected
         // text below.
         TARGIEmit_Instruction(e, TARGI_OP_MOV, 1, &o, 1, &out, TARGIInstrExtras{});
      }
      TARGIEmit_Instruction(e, TARGI_OP_END, 0, nullptr, 0, nullptr, TARGIInstrExtras{});
      TARGIEmitOutput res{};
      TARGIOutputSignature sig{};
      TARGIEmit_Finish(e, &res, &sig);
      DriverResult dr;
      // The words are copied out here because the program is freed a few lines down, after the
      // dump has also read it.
      dr.words.assign(res.program, res.program + TARGIFormat_ProgramLength(res.program));
      char *text = TARGIDump_ToStringPlain(res.program);
      dr.text = text;
      // The dump returns a heap string that the caller owns; dr.text already has its own copy.
      std::free(text);
      TARGIEmit_FreeProgram(res.program);
      StateRef_FreeDefConstants(&res.constRefs);
      TARGIEmit_Destroy(e);
      return dr;
   };
   for (const Row &row : rows) {
      bool same = false;
      DriverResult dr = run(row.elements, (uint32_t)row.elements.size(), row.usage, row.index, &same);
      Driver_CheckProgram(dr, row.name);
      Lines lines = Driver_Instructions(dr.text);
      EXPECT_EQ(same, row.want.empty()) << row.name;
      Lines want = row.want;
      // An unchanged input emits nothing, so the whole program is then just END.
      if (!want.empty()) {
         want.push_back("MOV OUT[0], TEMP[0]");
      }
      want.push_back("END");
      EXPECT_EQ(lines, want) << row.name << "\n" << dr.text;
   }

   // A declaration of 32 elements is read whole: the last one matches.
   std::vector<El> full(32, El{STATEFFP_DECLTYPE_FLOAT4, kTexcoord, 0});
   // The other 31 elements have another usage, so the match depends on the last one. A count cut
   // to five bits would turn 32 into 0 and leave the input unconverted.
   full[31] = {STATEFFP_DECLTYPE_UBYTE4, kColor, 3};
   // Starts as true so that the check passes only if the run really cleared it.
   bool same = true;
   DriverResult dr = run(full, 32, kColor, 3, &same);
   EXPECT_FALSE(same) << "element 32 of 32 converts";
}

}  // namespace
