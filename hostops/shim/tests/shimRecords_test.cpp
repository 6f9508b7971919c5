// The shared Shim3D and DX description records: what other code copies
// byte-wise or fills by name.
#include <gtest/gtest.h>

#include <cstring>

#include "public/qelDXDesc.h"
#include "public/shim3dHostOps.h"
#include "public/shim3dRecords.h"

namespace {

// An empty body is enough, because the slot test only compares the function addresses and does not
// call them.
void FakeGetCaps(Shim3DHostCaps *) {}
void FakeDestroyBlend(void *) {}

TEST(Shim3DRecords, HostOpsSlotsSitAtTheirNumbers)
{
   HostOps ops{};
   ops.GetCaps = FakeGetCaps;
   ops.DestroyBlendState = FakeDestroyBlend;
   EXPECT_EQ(HostOps_Slot(&ops, HOSTOPS_SLOT_GetCaps), reinterpret_cast<const void *>(&FakeGetCaps));
   EXPECT_EQ(HostOps_Slot(&ops, 46), reinterpret_cast<const void *>(&FakeDestroyBlend));
   // Walks the rest of the table so that a member placed in a wrong slot shows up as a stray
   // non-null entry. It relies on ops being zero-initialized above; slots 24 and 46 are the two
   // filled ones.
   for (uint32_t slot = 0; slot < SHIM3D_HOSTOPS_NUM_SLOTS; slot++) {
      if (slot != 24 && slot != 46) {
         EXPECT_EQ(HostOps_Slot(&ops, slot), nullptr) << slot;
      }
   }
   EXPECT_STREQ(HostOpsSlotName[36], "DefineView");
   EXPECT_STREQ(HostOpsSlotName[9], "GenerateMipmaps");
   EXPECT_STREQ(HostOpsSlotName[0], "DefineContext");
}

TEST(Shim3DRecords, BlendFactorAccessorsRoundTripAfterMultiSampleAA)
{
   Shim3DRenderStates rs;
   std::memset(&rs, 0, sizeof rs);
   // Marks the byte just before the blend factor, so a setter that writes one byte too early would
   // overwrite 0xAB.
   rs.multiSampleAA = 0xAB;
   const float in[4] = {0.25f, 0.5f, 0.75f, 1.0f};
   Shim3DRenderStates_SetBlendFactor(&rs, in);
   float out[4];
   Shim3DRenderStates_GetBlendFactor(&rs, out);
   EXPECT_EQ(0, std::memcmp(in, out, sizeof in));
   const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&rs);
   EXPECT_EQ(bytes[76], 0xAB);
   // The four floats start at offset 77, which is not a multiple of 4. They are therefore compared
   // as bytes and reached through the accessors rather than through a float pointer.
   EXPECT_EQ(0, std::memcmp(bytes + 77, in, 16));
}

TEST(Shim3DRecords, ViewDescriptionsReadByDimension)
{
   QELDXSRViewDesc srv{};
   // The values go in through the raw words and come out through both named views, which share
   // that storage: word 0 is firstElement for a buffer and mostDetailedMip for a texture.
   srv.words[0] = 3;
   srv.words[1] = 4;
   srv.words[2] = 5;
   EXPECT_EQ(srv.buffer.firstElement, 3u);
   EXPECT_EQ(srv.buffer.numElements, 4u);
   EXPECT_EQ(srv.buffer.flags, 5u);
   EXPECT_EQ(srv.tex.mostDetailedMip, 3u);
   EXPECT_EQ(srv.tex.mipLevels, 4u);
   EXPECT_EQ(srv.tex.firstArraySlice, 5u);
}

} // namespace
