// Pixel keys of the test harness: what the key build would put in the key.
#include <gtest/gtest.h>

#include <cstring>

#include "lib/stateFFP/tests/sm13Keys.h"
#include "lib/stateFFP/tests/sm3Asm.h"

namespace {

std::vector<uint32_t> PS3Stream()
{
   return SM3Asm(SM3_Version(true, 3, 0))
      .Dcl(5, 0, SM3_Dst(SM3_REG_INPUT, 0))
      .Dcl(10, 1, SM3_Dst(SM3_REG_INPUT, 3))
      .Dcl(0, 0, SM3_Dst(SM3_REG_MISCTYPE, 0))
      .Dcl(0, 0, SM3_Dst(SM3_REG_MISCTYPE, 1))
      .DclSampler(1, 3)
      .DclSampler(2, 4)
      .Op(1, {SM3_Dst(SM3_REG_COLOROUT, 0), SM3_Src(SM3_REG_INPUT, 0)})
      .End();
}

uint32_t Kind(const Sm13Key &k, uint32_t s)
{
   return (uint32_t)(StateFFPKey_PSState(&k.key.ps) >> (STATEFFPKEY_PSS_TEXKIND_SHIFT + 3 * s)) & 7;
}

TEST(Sm13Keys, PS3WithVertexShaderLinkage)
{
   auto t = PS3Stream();
   Sm13Key k;
   ASSERT_TRUE(Sm13Keys_MakePS(t.data(), (uint32_t)t.size(), Sm13Linkage::VertexShader, &k));
   EXPECT_EQ(k.key.ps.linkageKind, 1);
   PS3InputRegLayout layout;
   std::memcpy(&layout, k.key.ps.ps3Linkage, sizeof layout);
   // The outputs: POSITION0 in slot 0, then TEXCOORD0 and COLOR1.
   EXPECT_EQ(layout.inputs[0], 1);
   EXPECT_EQ(layout.inputs[3], 2);
   EXPECT_EQ(layout.inputs[1], SHADERTRANS_LINK_NONE);
   EXPECT_EQ(layout.position, 0);
   EXPECT_EQ(layout.face, 3);
   EXPECT_EQ(k.vsOutputs[2].usage, SHADERTRANS_USAGE_COLOR);
   EXPECT_EQ(k.vsOutputs[2].usageIndex, 1);
   EXPECT_EQ(Kind(k, 0), STATEFFP_TEXKIND_NONE);
   EXPECT_EQ(Kind(k, 1), STATEFFP_TEXKIND_CUBE);
   EXPECT_EQ(Kind(k, 2), STATEFFP_TEXKIND_VOLUME);
   uint32_t bits = StateFFPKey_Load32(k.key.ps.samplers[1].bits);
   EXPECT_EQ(bits & 0x3F, 2u | 2u << 3);                 // linear filters
   EXPECT_EQ((bits >> 6) & 0x1FF, 1u | 1u << 3 | 1u << 6);  // wrap
   EXPECT_EQ(StateFFPKey_Load32(k.key.ps.samplers[0].bits), 0u);
}

TEST(Sm13Keys, PS3WithFixedFunctionLinkage)
{
   auto t = PS3Stream();
   Sm13Key k;
   ASSERT_TRUE(Sm13Keys_MakePS(t.data(), (uint32_t)t.size(), Sm13Linkage::FixedFunction, &k));
   PS3InputRegLayout layout;
   std::memcpy(&layout, k.key.ps.ps3Linkage, sizeof layout);
   EXPECT_EQ(layout.inputs[0], 3);  // TEXCOORD0
   EXPECT_EQ(layout.inputs[3], 2);  // COLOR1
   EXPECT_EQ(layout.position, 0);
}

TEST(Sm13Keys, PS2UsesTheFixedLayoutWithByte8)
{
   auto t = SM3Asm(SM3_Version(true, 2, 0)).DclSampler(0, 2).End();
   Sm13Key k;
   ASSERT_TRUE(Sm13Keys_MakePS(t.data(), (uint32_t)t.size(), Sm13Linkage::VertexShader, &k));
   EXPECT_EQ(k.caps.ps2Linkage, 1);
   EXPECT_EQ(k.key.ps.linkageKind, 0);
   EXPECT_EQ(k.key.ps.ps2Linkage[0], 1);
   EXPECT_EQ(k.key.ps.ps2Linkage[2], 3);
   EXPECT_EQ(Kind(k, 0), STATEFFP_TEXKIND_2D);
}

TEST(Sm13Keys, ValidationKeyIsAllZero)
{
   Sm13Key k;
   Sm13Keys_ValidationKey(&k);
   static const uint8_t zero[sizeof(StateFFPKey)] = {};
   EXPECT_EQ(std::memcmp(&k.key, zero, sizeof k.key), 0);
   EXPECT_EQ(std::memcmp(&k.caps, zero, sizeof k.caps), 0);
   auto bad = SM3Asm(SM3_Version(false, 3, 0)).End();
   EXPECT_FALSE(Sm13Keys_MakePS(bad.data(), (uint32_t)bad.size(), Sm13Linkage::VertexShader, &k));
}

// The fuzz keys set the format fix-up only on the emulated bump formats.
TEST(Sm13Keys, HashKeysFixUpOnlyBumpFormats)
{
   auto t = PS3Stream();
   uint32_t fixed = 0;
   for (uint64_t h = 0; h < 4000; h++) {
      Sm13Key k;
      Sm13Keys_FromHash(h * 0x2545F4914F6CDD1Dull, t.data(), (uint32_t)t.size(), &k);
      for (const StateFFPKeyTexStage &s : k.key.ps.samplers) {
         uint32_t bits = StateFFPKey_Load32(s.bits);
         if (bits & STATEFFPKEY_TS_FORMAT_FIX) {
            uint32_t format = (bits >> STATEFFPKEY_TS_FORMAT_SHIFT) & 0xFF;
            EXPECT_TRUE(format == 22 || format == 29 || format == 30 || format == 31) << format;
            fixed++;
         }
      }
   }
   EXPECT_GT(fixed, 0u);
}

// Vertex keys: the mask has a bit for each declared input (v0 POSITION, v3
// TEXCOORD1) and none for the others; linkage on, integer inputs off.
TEST(Sm13Keys, VertexKeyFeedsEveryDeclaredInput)
{
   auto t = SM3Asm(SM3_Version(false, 2, 0))
               .Dcl(0, 0, SM3_Dst(SM3_REG_INPUT, 0))
               .Dcl(5, 1, SM3_Dst(SM3_REG_INPUT, 3))
               .End();
   Sm13Key k;
   ASSERT_TRUE(Sm13Keys_MakeVS(t.data(), (uint32_t)t.size(), 0xC2, &k));
   EXPECT_EQ(StateFFPKey_Load16(k.key.vs.inputMask), 0x9);
   EXPECT_EQ(StateFFPKey_ElementCount(&k.key), 2u);
   EXPECT_EQ(k.key.vs.vsOptions, 0xC2);
   EXPECT_EQ(k.caps.ps2Linkage, 1);
   EXPECT_EQ(k.caps.vsIntegerInputs, 0);
   // No declarations: every register is supplied.
   auto old = SM3Asm(SM3_Version(false, 1, 1)).End();
   ASSERT_TRUE(Sm13Keys_MakeVS(old.data(), (uint32_t)old.size(), 0, &k));
   EXPECT_EQ(StateFFPKey_Load16(k.key.vs.inputMask), 0xFFFF);
   // A pixel stream is not a vertex stream: the validation key.
   auto ps = SM3Asm(SM3_Version(true, 3, 0)).End();
   EXPECT_FALSE(Sm13Keys_MakeVS(ps.data(), (uint32_t)ps.size(), 0xC2, &k));
   EXPECT_EQ(k.key.vs.vsOptions, 0);
}

// The fuzz keys reach both linkage settings, integer inputs and the planes,
// and never a vsOptions bit 0 (the pretransformed flag a guest shader never
// comes with) nor an element count past the array.
TEST(Sm13Keys, VertexHashKeysVary)
{
   auto t = SM3Asm(SM3_Version(false, 2, 0)).Dcl(0, 0, SM3_Dst(SM3_REG_INPUT, 0)).End();
   uint32_t linked = 0, integer = 0, planes = 0;
   for (uint64_t h = 0; h < 2000; h++) {
      Sm13Key k;
      Sm13Keys_VSFromHash(h * 0x2545F4914F6CDD1Dull, t.data(), (uint32_t)t.size(), &k);
      linked += k.caps.ps2Linkage;
      integer += k.caps.vsIntegerInputs;
      planes += (k.key.vs.vsOptions & 0x7E) != 0;
      EXPECT_EQ(k.key.vs.vsOptions & 1, 0);
      EXPECT_LE(StateFFPKey_ElementCount(&k.key), STATEFFPKEY_NUM_ELEMENTS);
   }
   EXPECT_GT(linked, 0u);
   EXPECT_LT(linked, 2000u);
   EXPECT_GT(integer, 0u);
   EXPECT_GT(planes, 0u);
}

}  // namespace
