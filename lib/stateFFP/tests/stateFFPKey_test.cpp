// The fixed-function state key: element packing, transform counts, the field
// writers, and which key differences make the variant caches miss.
#include "lib/stateFFP/stateFFPKey.h"

#include <gtest/gtest.h>

#include "platform/qelbase/cityhash.h"

#include <cstring>

namespace {

// Fills the three fields the packer uses from the arguments and the rest with odd values, so a
// packer that let method, surfaceId or stride into the result would miss the expected word.
StateFFPVertexElement Element(uint32_t type, uint32_t usage, uint32_t index)
{
   StateFFPVertexElement e{};
   e.type = type;
   e.usage = usage;
   e.usageIndex = index;
   e.method = 0xFF;     // not read
   e.surfaceId = 1234;  // not read
   e.stride = 0xFFFFFFFF;
   return e;
}

TEST(StateFFPKey, PacksVertexElements)
{
   struct Case {
      uint32_t type, usage, index;
      // Layout: component count in bits 0-7, usage in 8-15, usage index in 16-23, conversion in
      // 24-31. For {3, 5, 7} that is 7 << 16 | 5 << 8 | 4 = 0x00070504. The count appears only for
      // float types under usage 5.
      uint32_t packed;
   };
   const Case cases[] = {
      {0, 5, 0, 0x00000501},    // TEXCOORD FLOAT1: one component
      {1, 5, 1, 0x00010502},    // FLOAT2
      {2, 5, 2, 0x00020503},    // FLOAT3
      {3, 5, 7, 0x00070504},    // FLOAT4
      {5, 5, 3, 0x04030500},    // TEXCOORD UBYTE4: conversion 4, no count
      {5, 2, 0, 0x04000200},    // UBYTE4 BLENDINDICES
      {6, 0, 0, 0x02000000},    // SHORT2
      {7, 3, 0, 0x02000300},    // SHORT4
      {13, 3, 1, 0x05010300},   // UDEC3
      {2, 0, 0, 0x00000000},    // FLOAT3 POSITION: neither
      {4, 10, 1, 0x00010A00},   // D3DCOLOR COLOR1: neither
      {3, 1, 0, 0x00000100},    // FLOAT4 outside TEXCOORD: no count
      {99, 0x1FF, 0x1FE, 0x00FEFF00}, // unknown type; usage and index keep 8 bits
   };
   for (const Case &c : cases) {
      StateFFPVertexElement e = Element(c.type, c.usage, c.index);
      EXPECT_EQ(StateFFPKey_PackVertexElement(&e), c.packed) << c.type << " " << c.usage;
   }
}

TEST(StateFFPKey, TexTransformCountOverEveryFlagValue)
{
   // Q wins, then R, then S, then T.
   const uint32_t expected[16] = {0, 2, 1, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4};
   // Bit 3 gives 4, else bit 2 gives 3, else bit 0 gives 2, and bit 1 on its own gives 1. So flags
   // 6 (bits 1 and 2) yield 3 and flags 3 (bits 0 and 1) yield 2.
   for (uint32_t flags = 0; flags < 16; flags++) {
      StateFFPKey key{};
      // Other bits of the entry do not count.
      StateFFPKey_Store32(key.vs.texCoords[5], 0x7u | (flags << STATEFFPKEY_TC_TRANSFORM_SHIFT) | (4u << 7));
      EXPECT_EQ(StateFFPKey_TexTransformCount(&key, 5), expected[flags]) << flags;
      // The neighbouring entry was left zero, so a read at the wrong index shows up here as a
      // nonzero count.
      EXPECT_EQ(StateFFPKey_TexTransformCount(&key, 4), 0u);
   }
}

// The low five bits hold counts up to 31 and a separate bit adds 32. With that bit and a 5 below
// it the plain sum would be 37, which has to read as 32 because the element array ends there.
TEST(StateFFPKey, ElementCountUsesTheSixthBitAndStopsAt32)
{
   struct Case {
      uint32_t vsState;
      uint32_t count;
   };
   const Case cases[] = {
      {0, 0},
      {31, 31},
      {STATEFFPKEY_VSS_ELEMENTS_BIT5, 32},
      {STATEFFPKEY_VSS_ELEMENTS_BIT5 | 5, 32}, // never past the 32 entries
      {0xFFFFFFE0u & ~STATEFFPKEY_VSS_ELEMENTS_BIT5, 0},
   };
   for (const Case &c : cases) {
      StateFFPKey key{};
      StateFFPKey_Store32(key.vs.vsState, c.vsState);
      EXPECT_EQ(StateFFPKey_ElementCount(&key), c.count) << std::hex << c.vsState;
   }

   StateFFPKey key{};
   // The start value already has the count's sixth bit set among the top bits, so the setter must
   // clear it for n below 32. That is why 0x3F000000 is expected back as 0x3D000000, while the
   // lighting bit and the other top bits survive.
   StateFFPKey_Store32(key.vs.vsState, STATEFFPKEY_VSS_LIGHTING | 0x3F000000u);
   // The key is not reset between rounds, so each count must fully replace the one before it.
   for (uint32_t n : {0u, 1u, 17u, 31u, 32u}) {
      StateFFPKey_SetElementCount(&key, n);
      EXPECT_EQ(StateFFPKey_ElementCount(&key), n);
      EXPECT_EQ(StateFFPKey_VSState(&key) & ~(0x1Fu | STATEFFPKEY_VSS_ELEMENTS_BIT5),
                STATEFFPKEY_VSS_LIGHTING | 0x3D000000u);
   }
   // The value is read back through the accessor, so this pins the round trip and not which of the
   // two functions limits it.
   StateFFPKey_SetElementCount(&key, 40);
   EXPECT_EQ(StateFFPKey_ElementCount(&key), 32u);
}

TEST(StateFFPKey, WritersTouchOnlyTheirFields)
{
   StateFFPKey key;
   // A nonzero pattern makes a stray write visible even when the stray value is zero; a cleared
   // key would hide that.
   memset(&key, 0xA5, sizeof key);
   StateFFPKey before = key;
   StateFFPKey_SetContextId(&key, 0x01020304);
   StateFFPKey_SetPrimitiveClass(&key, 2);

   const uint8_t *p = reinterpret_cast<const uint8_t *>(&key);
   const uint8_t *q = reinterpret_cast<const uint8_t *>(&before);
   for (size_t off = 0; off < sizeof key; off++) {
      // The context id is kept in three places, one for each of the VS, GS and PS parts, and
      // SetContextId must write all of them. Byte 192 is the low byte of the GS state, which takes
      // the primitive class.
      bool cid = (off >= 16 && off < 20) || (off >= 196 && off < 200) || (off >= 212 && off < 216);
      if (cid || off == 192) {
         continue;
      }
      EXPECT_EQ(p[off], q[off]) << off;
   }
   for (size_t off : {16u, 196u, 212u}) {
      EXPECT_EQ(StateFFPKey_Load32(p + off), 0x01020304u) << off;
   }
   EXPECT_EQ(StateFFPKey_GSState(&key), 0xA5A6u); // 0xA5A5 with bits 0-1 = 2
   // Going from class 2 to 0 checks that the old bits are cleared and not merely combined with the
   // new ones: 0xA5A6 becomes 0xA5A4.
   StateFFPKey_SetPrimitiveClass(&key, 0);
   EXPECT_EQ(StateFFPKey_GSState(&key), 0xA5A4u);
}

// The class has two bits, so 4 would spill into the neighbouring GS state bit; the setter stops
// the process instead.
TEST(StateFFPKeyDeathTest, PrimitiveClassAbove3Stops)
{
   StateFFPKey key{};
   EXPECT_DEATH(StateFFPKey_SetPrimitiveClass(&key, 4), "VERIFY lib/stateFFP/stateFFPKey");
}

TEST(StateFFPKey, HostCapsAccessorsReadTheirBytes)
{
   struct Case {
      size_t offset;
      bool (*read)(const Shim3DHostCaps *);
   };
   const Case cases[] = {
      {0, StateFFPHostCaps_hostAlphaTest},        {1, StateFFPHostCaps_nativePointSprites},
      {2, StateFFPHostCaps_nativePointFill},      {3, StateFFPHostCaps_pointFillDepthBias},
      {8, StateFFPHostCaps_vsPsLinkage},          {20, StateFFPHostCaps_borderColorFormatFix},
      {21, StateFFPHostCaps_vsIntegerInputs},
   };
   for (const Case &c : cases) {
      // All bytes start at zero and a single one is set, so an accessor turns true only if it
      // reads the byte at its listed offset. The first check catches one that returns true
      // regardless.
      Shim3DHostCaps caps{};
      EXPECT_FALSE(c.read(&caps));
      reinterpret_cast<uint8_t *>(&caps)[c.offset] = 1;
      EXPECT_TRUE(c.read(&caps)) << c.offset;
   }
}

// ---- Hash and equality ----

enum Part { VS, GS, PS };

// Stores the packed word without touching the element count, which lets a case change an entry
// beyond the count.
void SetElement(StateFFPKey *k, uint32_t i, uint32_t v) { StateFFPKey_Store32(k->vs.elements[i], v); }
// Replaces the four-bit stage count inside the 64-bit pixel state and keeps the other bits. The
// count is not masked, so n must be at most 15 or it would run into the bits above.
void SetStageCount(StateFFPKey *k, uint32_t n)
{
   uint64_t s = StateFFPKey_PSState(&k->ps) & ~(0xFull << STATEFFPKEY_PSS_NUM_STAGES_SHIFT);
   StateFFPKey_Store64(k->ps.psState, s | (uint64_t(n) << STATEFFPKEY_PSS_NUM_STAGES_SHIFT));
}

// Fixed-function VS with 3 elements; fixed-function PS with 2 stages.
void BaseFixed(StateFFPKey *k)
{
   StateFFPKey_SetContextId(k, 3);
   // With this id in place the elements, texture coordinate entries and stages take part in hash
   // and comparison; a real shader id takes them out.
   StateFFPKey_Store32(k->vs.vsId, STATEFFPKEY_NO_SHADER);
   StateFFPKey_Store32(k->ps.psId, STATEFFPKEY_NO_SHADER);
   StateFFPKey_SetElementCount(k, 3);
   for (uint32_t i = 0; i < 3; i++) {
      SetElement(k, i, 0x100u * i + 1);
   }
   StateFFPKey_Store16(k->vs.inputMask, 0xFFFF);
   SetStageCount(k, 2);
   k->ps.stages[0][0] = 2;
   k->ps.stages[1][0] = 3;
}

// Guest VS 7 and guest PS 9.
void BaseGuest(StateFFPKey *k)
{
   // Starting from the fixed-function key leaves elements and stages filled in, so the cases can
   // show that they are ignored once real shader ids are set.
   BaseFixed(k);
   StateFFPKey_Store32(k->vs.vsId, 7);
   StateFFPKey_Store32(k->ps.psId, 9);
   StateFFPKey_Store16(k->vs.inputMask, 0x0007);
}

void BaseFull(StateFFPKey *k)
{
   BaseFixed(k);
   StateFFPKey_SetElementCount(k, 32);
   for (uint32_t i = 0; i < 32; i++) {
      SetElement(k, i, 0x500u + i);
   }
}

// One comparison of two keys: base builds the first, change is applied to a copy of it, and part
// picks the hash and equality functions to run on the pair.
struct PairCase {
   const char *name;
   Part part;
   // Becomes the host's ps2Linkage capability before hashing. It decides whether the ps2 linkage
   // bytes count in the PS key, as the two cases with the same change and opposite results show.
   bool hostLinkage;
   void (*base)(StateFFPKey *);
   void (*change)(StateFFPKey *);
   // The result expected of the equality function in both directions; the hashes must match or
   // differ accordingly.
   bool equal;
};

// Many cases come in pairs around a boundary, such as element 3 and element 2 with a count of 3. A
// guest VS still depends on the element count, since the count is in the state word and that is
// hashed for guest shaders too, while the elements themselves are not.
const PairCase kPairs[] = {
   {"element past the count", VS, false, BaseFixed, [](StateFFPKey *k) { SetElement(k, 3, 9); }, true},
   {"element inside the count", VS, false, BaseFixed, [](StateFFPKey *k) { SetElement(k, 2, 9); }, false},
   {"tex coord of fixed VS", VS, false, BaseFixed, [](StateFFPKey *k) { k->vs.texCoords[7][0] = 1; }, false},
   {"elements under a guest VS", VS, false, BaseGuest, [](StateFFPKey *k) { SetElement(k, 0, 9); }, true},
   {"tex coords under a guest VS", VS, false, BaseGuest, [](StateFFPKey *k) { k->vs.texCoords[0][0] = 9; },
    true},
   {"guest VS, other element count", VS, false, BaseGuest, [](StateFFPKey *k) { StateFFPKey_SetElementCount(k, 4); },
    false},
   {"guest VS id", VS, false, BaseGuest, [](StateFFPKey *k) { StateFFPKey_Store32(k->vs.vsId, 8); }, false},
   {"input mask", VS, false, BaseGuest, [](StateFFPKey *k) { StateFFPKey_Store16(k->vs.inputMask, 0x000F); },
    false},
   {"VS context", VS, false, BaseGuest, [](StateFFPKey *k) { StateFFPKey_SetContextId(k, 4); }, false},
   {"element 31 of 32", VS, false, BaseFull, [](StateFFPKey *k) { SetElement(k, 31, 1); }, false},
   {"VS flags", VS, false, BaseFixed, [](StateFFPKey *k) { k->vs.vsFlags = 1; }, false},
   {"GS ignores the PS part", GS, false, BaseFixed, [](StateFFPKey *k) { k->ps.stages[0][0] = 9; }, true},
   {"GS wrap modes", GS, false, BaseFixed, [](StateFFPKey *k) { k->gs.wrapModes[7] = 0x10; }, false},
   {"GS primitive class", GS, false, BaseFixed, [](StateFFPKey *k) { StateFFPKey_SetPrimitiveClass(k, 1); },
    false},
   {"GS sees VS differences", GS, false, BaseFixed, [](StateFFPKey *k) { SetElement(k, 0, 9); }, false},
   {"GS context", GS, false, BaseFixed, [](StateFFPKey *k) { StateFFPKey_Store32(k->gs.contextId, 4); }, false},
   {"PS ignores the VS part", PS, false, BaseFixed, [](StateFFPKey *k) { SetElement(k, 0, 9); }, true},
   {"stage past the count", PS, false, BaseFixed, [](StateFFPKey *k) { k->ps.stages[2][0] = 9; }, true},
   {"stage inside the count", PS, false, BaseFixed, [](StateFFPKey *k) { k->ps.stages[1][7] = 9; }, false},
   {"stages under a guest PS", PS, false, BaseGuest, [](StateFFPKey *k) { k->ps.stages[0][0] = 9; }, true},
   {"sampler under a guest PS", PS, false, BaseGuest, [](StateFFPKey *k) { k->ps.samplers[15].borderColor[3] = 1; },
    false},
   {"PS context", PS, false, BaseGuest, [](StateFFPKey *k) { StateFFPKey_Store32(k->ps.contextId, 4); }, false},
   {"PS id", PS, false, BaseGuest, [](StateFFPKey *k) { StateFFPKey_Store32(k->ps.psId, 10); }, false},
   {"VS flags copy", PS, false, BaseGuest, [](StateFFPKey *k) { k->ps.vsFlagsCopy[0] = 1; }, false},
   {"ps2 linkage, host without linkage", PS, false, BaseGuest, [](StateFFPKey *k) { k->ps.ps2Linkage[9] = 1; },
    true},
   {"ps2 linkage, host with linkage", PS, true, BaseGuest, [](StateFFPKey *k) { k->ps.ps2Linkage[9] = 1; }, false},
   {"ps3 linkage in force", PS, false,
    [](StateFFPKey *k) {
       // The linkage kind belongs in the base so that both keys have it; set in the change, it
       // would make the keys unequal by itself.
       BaseGuest(k);
       k->ps.linkageKind = 1;
    },
    [](StateFFPKey *k) { k->ps.ps3Linkage[12] = 1; }, false},
   {"ps3 linkage not in force", PS, true, BaseGuest, [](StateFFPKey *k) { k->ps.ps3Linkage[12] = 1; }, true},
   {"ps2 bytes while ps3 in force", PS, true,
    [](StateFFPKey *k) {
       // Host linkage is on for this case, so only the linkage kind can be what keeps the ps2
       // bytes out.
       BaseGuest(k);
       k->ps.linkageKind = 1;
    },
    [](StateFFPKey *k) { k->ps.ps2Linkage[0] = 1; }, true},
   {"linkage kind", PS, false, BaseGuest, [](StateFFPKey *k) { k->ps.linkageKind = 1; }, false},
};

class StateFFPKeyPairs : public ::testing::TestWithParam<PairCase> {
 protected:
   // The stored capabilities outlive the test and affect later hashes, so zeros are put back.
   // TearDown also runs when an ASSERT has left the body early.
   void TearDown() override
   {
      Shim3DHostCaps caps{};
      StateFFPKey_StoreHostCaps(&caps);
   }
};

TEST_P(StateFFPKeyPairs, HashAndEqualityAgree)
{
   const PairCase &c = GetParam();
   Shim3DHostCaps caps{};
   caps.ps2Linkage = c.hostLinkage ? 1 : 0;
   // Must come before the first hash or comparison, because those functions take only keys and
   // read the capabilities from this stored copy.
   StateFFPKey_StoreHostCaps(&caps);

   // Bytes that no case mentions differ between the two keys only where the
   // change puts them.
   StateFFPKey a, b;
   memset(&a, 0, sizeof a);
   c.base(&a);
   b = a;
   c.change(&b);
   // Without this guard, a change that wrote the value already there would let an "equal" case
   // pass without testing anything.
   ASSERT_NE(memcmp(&a, &b, sizeof a), 0) << "the change changes nothing";

   uint64_t ha = 0, hb = 0;
   bool eqAB = false, eqBA = false;
   switch (c.part) {
   case VS:
      ha = StateFFPKey_HashVS(&a), hb = StateFFPKey_HashVS(&b);
      eqAB = StateFFPKey_EqualVS(&a, &b), eqBA = StateFFPKey_EqualVS(&b, &a);
      break;
   case GS:
      ha = StateFFPKey_HashGS(&a), hb = StateFFPKey_HashGS(&b);
      // The GS hash builds on the VS hash, so a caller that already has the latter can go through
      // HashGSPart and must get the same value.
      EXPECT_EQ(ha, StateFFPKey_HashGSPart(&a, StateFFPKey_HashVS(&a)));
      eqAB = StateFFPKey_EqualGS(&a, &b), eqBA = StateFFPKey_EqualGS(&b, &a);
      break;
   case PS:
      ha = StateFFPKey_HashPS(&a.ps), hb = StateFFPKey_HashPS(&b.ps);
      eqAB = StateFFPKey_EqualPS(&a.ps, &b.ps), eqBA = StateFFPKey_EqualPS(&b.ps, &a.ps);
      break;
   }
   EXPECT_EQ(eqAB, c.equal);
   EXPECT_EQ(eqBA, c.equal);
   if (c.equal) {
      EXPECT_EQ(ha, hb);
   } else {
      // Unequal keys may in principle share a hash. The inputs here are fixed, so the check gives
      // the same answer on every run.
      EXPECT_NE(ha, hb);
   }
}

INSTANTIATE_TEST_SUITE_P(Cases, StateFFPKeyPairs, ::testing::ValuesIn(kPairs),
                         [](const ::testing::TestParamInfo<PairCase> &info) {
                            std::string n;
                            for (const char *p = info.param.name; *p; p++) {
                               // Test names may hold only letters, digits and underscores, so
                               // "guest VS, other" becomes guest_VS__other. Two case names that
                               // differ only in punctuation would collide.
                               n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                            }
                            return n;
                         });

TEST(StateFFPKey, GuestVSHashCoversTwentyBytesAndTheInputMask)
{
   StateFFPKey k{};
   BaseGuest(&k);
   uint64_t expected = CityHash64(&k, 20) + CityHash64(k.vs.inputMask, 2);
   EXPECT_EQ(StateFFPKey_HashVS(&k), expected);
   StateFFPKey f{};
   BaseFull(&f);
   // With all 32 elements the hashed range is 20 bytes, 8 coordinate entries of 4 bytes and 32
   // elements of 4 bytes: 20 + 32 + 128 = 180. The input mask is hashed apart and added.
   EXPECT_EQ(StateFFPKey_HashVS(&f), CityHash64(&f, 180) + CityHash64(f.vs.inputMask, 2));
}

} // namespace
