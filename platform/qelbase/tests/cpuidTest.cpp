/*
 * Checks how a CPUID snapshot is read and turned into feature caps, first on a scripted processor
 * and then on the real x86-64 host. A scripted test fills gLeaves, CpuidInfo_Populate reads it
 * through FakeQuery, and the resulting info goes to TarFeature_GetCaps or TarFeature_GetCapsEx.
 * gLeaves outlives a test, so it must be set before populating. Log output is checked through
 * LogCapture, which has to exist before the logging call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "platform/qelbase/cpuid.h"
#include "platform/qelbase/logCapture.h"

namespace {

// A scripted processor: the leaves it answers.
std::map<uint32_t, CpuidRegs> gLeaves;

// The second argument is ignored, so a leaf answers the same for any subleaf. A leaf without an
// entry gives zeroed registers as well as false.
bool FakeQuery(uint32_t leaf, uint32_t, CpuidRegs *out)
{
   auto it = gLeaves.find(leaf);
   if (it == gLeaves.end()) {
      *out = {};
      return false;
   }
   *out = it->second;
   return true;
}

// The array bound of 17 makes the compiler accept just literals of 16 characters plus the
// terminator. The 16 characters fill eax, ebx, ecx and edx in that order.
CpuidRegs Text(const char (&s)[17])
{
   CpuidRegs r;
   memcpy(&r, s, 16);
   return r;
}

TEST(Cpuid, PopulateKeepsTheLeavesWithinTheRanges)
{
   // "GenuineTest!" as the vendor: ebx, edx, ecx.
   CpuidRegs v{7, 0, 0, 0};
   memcpy(&v.ebx, "Genu", 4);
   memcpy(&v.edx, "ineT", 4);
   memcpy(&v.ecx, "est!", 4);
   gLeaves = {{0, v},
              {1, {0x906ea, 0, 1u << 19 | 1u << 20 | 1u << 28, 1u << 25 | 1u << 26}},
              {7, {0, 1u << 3 | 1u << 5 | 1u << 8, 0, 0}},
              {0x80000000u, {0x80000004u, 0, 0, 0}},
              {0x80000001u, {0, 0, 1u << 5, 0}},
              {0x80000002u, Text("Scripted process")},
              {0x80000003u, Text("or at 3.00 GHz  ")},
              {0x80000004u, Text("for the test....")}};
   CpuidInfo *info = CpuidInfo_Populate(FakeQuery);
   EXPECT_STREQ(info->vendor, "GenuineTest!");
   // The three brand leaves give 16 characters apiece and join without separators: "process" and
   // "or" meet across the first border.
   EXPECT_STREQ(info->brand, "Scripted processor at 3.00 GHz  for the test....");
   EXPECT_EQ(info->maxBasicLeaf, 7u);
   EXPECT_EQ(info->maxExtendedLeaf, 0x80000004u);
   EXPECT_EQ(info->leaf7.ebx, 1u << 3 | 1u << 5 | 1u << 8);

   // Without the operating system saving AVX state the AVX family is off.
   TarFeature_Init();
   TarFeatureCaps *caps = TarFeature_CapsInit();
   const struct {
      bool osAVX;
      std::vector<TarFeature> want;
   } cases[] = {
      {false, {TARFEATURE_SSE, TARFEATURE_SSE2, TARFEATURE_SSE41, TARFEATURE_SSE42, TARFEATURE_BMI1, TARFEATURE_BMI2,
               TARFEATURE_LZCNT}},
      {true, {TARFEATURE_SSE, TARFEATURE_SSE2, TARFEATURE_SSE41, TARFEATURE_SSE42, TARFEATURE_AVX, TARFEATURE_AVX2,
              TARFEATURE_BMI1, TARFEATURE_BMI2, TARFEATURE_LZCNT}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.osAVX ? "OS saves AVX" : "no AVX state");
      TarFeature_GetCapsEx(info, c.osAVX, caps);
      std::vector<TarFeature> got;
      // Features are collected in ascending enum order and vectors compare element by element, so
      // the want lists must be in enum order too.
      for (uint32_t f = 0; f < TARFEATURE_COUNT; f++) {
         if (TarFeature_Has(caps, TarFeature(f))) {
            got.push_back(TarFeature(f));
         }
      }
      EXPECT_EQ(got, c.want);
   }
   LogCapture capture;
   CPUIDCompat_LogInfo("hostCPUID", info);
   TarFeature_CapsLog(caps);
   EXPECT_EQ(capture.Count("hostCPUID: vendor \"GenuineTest!\""), 1u);
   // 0x128 is bits 3, 5 and 8 of the scripted leaf 7: 8 + 32 + 256 = 296.
   EXPECT_EQ(capture.Count("hostCPUID: leaf 0x7 eax=0x00000000 ebx=0x00000128"), 1u);
   EXPECT_EQ(capture.Count("  AVX2\n"), 1u);
   TarFeature_CapsFree(caps);
   CpuidInfo_Free(info);
}

TEST(Cpuid, LeavesAboveTheMaximumStayZero)
{
   // A processor whose basic range ends at 1 and which reports no extended range.
   gLeaves = {{0, {1, 0, 0, 0}}, {1, {1, 2, 3, 4}}, {7, {9, 9, 9, 9}}, {0x80000000u, {5, 0, 0, 0}},
              {0x80000001u, {9, 9, 9, 9}}};
   // FakeQuery would answer leaf 7 and 0x80000001 with nines, so a read that ignored the reported
   // maxima would show up below.
   CpuidInfo *info = CpuidInfo_Populate(FakeQuery);
   EXPECT_EQ(info->leaf1.edx, 4u);
   EXPECT_EQ(info->leaf7.ebx, 0u) << "leaf 7 is above the maximum";
   EXPECT_EQ(info->maxExtendedLeaf, 0u) << "0x80000000 answered a value outside the extended range";
   EXPECT_EQ(info->ext1.ecx, 0u);
   EXPECT_STREQ(info->brand, "");
   CpuidInfo_Free(info);

   // Now even leaf 0 fails, which must give an empty vendor and no features.
   gLeaves.clear();
   info = CpuidInfo_Populate(FakeQuery);
   EXPECT_STREQ(info->vendor, "");
   TarFeatureCaps *caps = TarFeature_CapsInit();
   TarFeature_GetCaps(info, caps);
   LogCapture capture;
   TarFeature_CapsLog(caps);
   EXPECT_EQ(capture.Count("  none\n"), 1u);
   TarFeature_CapsFree(caps);
   CpuidInfo_Free(info);
}

TEST(Cpuid, TheHostAnswersLeafZero)
{
#if defined(__x86_64__)
   CpuidInfo *info = CpuidInfo_Populate(CpuidInfo_SimpleCPUIDQueryFunction);
   EXPECT_GE(info->maxBasicLeaf, 1u);
   // The vendor text is three registers of four characters.
   EXPECT_EQ(strlen(info->vendor), 12u);
   TarFeatureCaps *caps = TarFeature_CapsInit();
   TarFeature_GetCaps(info, caps);
   EXPECT_TRUE(TarFeature_Has(caps, TARFEATURE_SSE2)) << "every x86-64 processor has SSE2";
   TarFeature_CapsFree(caps);
   CpuidInfo_Free(info);
   LogCapture capture;
   TarFeature_GetHostCaps();
   EXPECT_EQ(capture.Count("TarFeature_GetHostCaps: hostCaps:\n"), 1u);
   EXPECT_EQ(capture.Count("  SSE2\n"), 1u);
   // The blank after 0x1 keeps leaves such as 0x10 from matching.
   EXPECT_EQ(capture.Count("hostCPUID: leaf 0x1 "), 1u);
#else
   GTEST_SKIP() << "not an x86-64 host";
#endif
}

}  // namespace
