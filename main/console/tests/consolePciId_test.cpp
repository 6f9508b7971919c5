// GPU identification and the screenshot watcher.

#include <gtest/gtest.h>
#include <map>

#include "main/console/qelPciId.h"
#include "main/console/qelScreenShotMgr.h"

namespace {

// Checks how a vendor and device id lead to a GPU family code and how that code leads to a name.
// The lookup takes a device named in the tables first, then the narrowest span of the vendor that
// holds the id, then the vendor's unknown family, and 0 for a vendor it does not know. The family
// rows give these spans and the number of named devices in each. The tests share no state; the
// last one covers the screenshot watcher.
TEST(PciId, FamilyRowsAreTheTableOfFamilies)
{
   // Each row is vendor, lowest id, highest id, family and number of named devices. Family 1 spans
   // 31 ids, 0x6780 to 0x679E, but names 5 of them. Codes 21, 23 and 29 have no row because they
   // are unknown families.
   const QELPciFamilyRow expected[] = {
      {0x1002, 0x6780, 0x679E, 1, 5},    {0x1002, 0x6800, 0x6819, 2, 7},
      {0x1002, 0x6820, 0x683F, 3, 13},   {0x1002, 0x6640, 0x665D, 4, 8},
      {0x1002, 0x67B0, 0x67B0, 5, 1},    {0x1002, 0x6920, 0x6939, 6, 5},
      {0x1002, 0x7300, 0x730F, 7, 2},    {0x1002, 0x67C0, 0x67DF, 8, 12},
      {0x1002, 0x67E0, 0x67FF, 9, 9},    {0x1002, 0x6995, 0x6995, 10, 1},
      {0x1002, 0x6860, 0x687F, 11, 15},  {0x1002, 0x69A0, 0x69AF, 12, 5},
      {0x1002, 0x66A0, 0x66AF, 13, 6},   {0x1002, 0x7310, 0x731F, 14, 7},
      {0x1002, 0x7360, 0x7360, 15, 1},   {0x1002, 0x7340, 0x734F, 16, 5},
      {0x1002, 0x73A0, 0x73BF, 17, 7},   {0x1002, 0x73C3, 0x73DF, 18, 2},
      {0x1002, 0x73E0, 0x73FF, 19, 4},   {0x1002, 0x7480, 0x7480, 20, 1},
      {0x106B, 0xEEEE, 0xEEEE, 22, 1},   {0x10DE, 0x0FC0, 0x12BA, 24, 159},
      {0x10DE, 0x1340, 0x17FD, 25, 79},  {0x10DE, 0x15F0, 0x1D56, 26, 104},
      {0x10DE, 0x1AD6, 0x21D1, 27, 113}, {0x10DE, 0x2082, 0x25FA, 28, 93},
      {0x8086, 0x0152, 0x0166, 30, 4},   {0x8086, 0x0412, 0x0D26, 31, 6},
      {0x8086, 0x0BD1, 0x163E, 32, 27},  {0x8086, 0x0901, 0x193B, 33, 21},
      {0x8086, 0x3E91, 0x9BCC, 34, 21},  {0x8086, 0x8A50, 0xFF05, 35, 12},
      {0x8086, 0x9A40, 0x9A49, 36, 2},   {0x8086, 0x4C80, 0x4C9A, 37, 6},
      {0x8086, 0x4626, 0x46C3, 38, 25},  {0x8086, 0x4905, 0x4909, 39, 5},
      {0x8086, 0x5690, 0x56C1, 40, 22},
   };
   auto rows = QELPciId_FamilyRows();
   ASSERT_EQ(rows.size(), std::size(expected));
   std::map<uint32_t, uint32_t> perVendor;
   uint32_t total = 0;
   for (size_t i = 0; i < rows.size(); i++) {
      EXPECT_EQ(rows[i].vendor, expected[i].vendor) << i;
      EXPECT_EQ(rows[i].lowest, expected[i].lowest) << i;
      EXPECT_EQ(rows[i].highest, expected[i].highest) << i;
      EXPECT_EQ(rows[i].family, expected[i].family) << i;
      EXPECT_EQ(rows[i].devices, expected[i].devices) << i;
      perVendor[rows[i].vendor] += rows[i].devices;
      total += rows[i].devices;
   }
   // The totals catch a device count changed in both tables alike: 548, 151, 116 and 1 add up to
   // 816.
   EXPECT_EQ(total, 816u);
   EXPECT_EQ(perVendor[QELPCI_VENDOR_NVIDIA], 548u);
   EXPECT_EQ(perVendor[QELPCI_VENDOR_INTEL], 151u);
   EXPECT_EQ(perVendor[QELPCI_VENDOR_AMD], 116u);
   EXPECT_EQ(perVendor[QELPCI_VENDOR_APPLE], 1u);
}

// Both ends of a span are named devices and must win over other spans. 0x0901 starts family 33 but
// also lies in the narrower span of 31, so a search by span alone would give 31.
TEST(PciId, EveryNamedDeviceGivesItsFamily)
{
   for (const QELPciFamilyRow &f : QELPciId_FamilyRows()) {
      EXPECT_EQ(QELPciId_GetGPUFamily(f.vendor, f.lowest), f.family) << std::hex << f.lowest;
      EXPECT_EQ(QELPciId_GetGPUFamily(f.vendor, f.highest), f.family) << std::hex << f.highest;
   }
   EXPECT_EQ(QELPciId_GetGPUFamily(0x1002, 0x6640), 4u);
   EXPECT_EQ(QELPciId_GetGPUFamily(0x8086, 0x56B1), 40u);
}

// The vendor is matched before the device: 0x6790 gives 1 under 0x1002 but 0 under 0x1234. For
// 0x1700 the span of 25 is 1213 wide and that of 26 is 1894, so 25 is taken.
TEST(PciId, DevicesBetweenTheNamedOnesTakeTheNarrowestSpan)
{
   const struct {
      uint32_t vendor;
      uint32_t device;
      uint32_t family;
   } cases[] = {
      {0x1002, 0x6790, 1},
      {0x10DE, 0x1700, 25},  // 24 0x0FC0..0x12BA no; 25 and 26 hold it, 25 is narrower
      {0x8086, 0x56A0, 40},  // inside 34 as well
      {0x8086, 0x0160, 30},  // inside 31 as well
      // Outside every span: the vendor's unknown family.
      {0x10DE, 0x0001, 29},
      {0x8086, 0x0001, 41},
      {0x1002, 0x0001, 21},
      {0x106B, 0x0001, 23},
      {0x1234, 0x6790, 0},
      {0x1234, 0x0000, 0},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(QELPciId_GetGPUFamily(c.vendor, c.device), c.family)
         << std::hex << c.vendor << ":" << c.device;
   }
}

TEST(PciId, Names)
{
   EXPECT_STREQ(QELPciId_VendorName(0x10DE), "NVIDIA");
   EXPECT_STREQ(QELPciId_VendorName(0x8086), "Intel");
   EXPECT_STREQ(QELPciId_VendorName(0x1002), "AMD");
   EXPECT_STREQ(QELPciId_VendorName(0x106B), "APPLE");
   EXPECT_STREQ(QELPciId_VendorName(0x1234), "Unknown");
   // Codes past the last family, 42 and 0xFFFFFFFF, get the unknown name instead of reading
   // outside the table. The backslash in the name for 41 keeps two question marks and a bracket
   // from forming a trigraph.
   const std::map<uint32_t, const char *> names = {
      {0, "Unknown (Unknown)"},   {1, "Tahiti (GCN)"},     {13, "Vega20 (GCN5)"},
      {20, "Navi33 (RDNA3)"},     {21, "Unknown (RDNA?)"}, {22, "PG (PG)"},
      {23, "Unknown (Unknown)"},  {24, "Kepler (Kepler)"}, {28, "Ampere (Ampere)"},
      {29, "Unknown (Unknown)"},  {30, "Ivy Bridge (Gen7)"}, {37, "Rocket Lake (Gen12.1)"},
      {40, "DG2 (Gen12.7)"},      {41, "Unknown (Gen?\?)"}, {42, "Unknown (Unknown)"},
      {0xFFFFFFFF, "Unknown (Unknown)"},
   };
   for (const auto &[code, name] : names) {
      EXPECT_STREQ(QELPciId_FamilyName(code), name) << code;
   }
   // Puts both steps together: the id lies outside the vendor's spans, gives family 29, and that
   // has the unknown name.
   EXPECT_STREQ(QELPciId_FamilyName(QELPciId_GetGPUFamily(0x10DE, 0x0001)), "Unknown (Unknown)");
}

// Reaching the end-of-frame call stops the process here, so a caller must not get to it in this
// role.
TEST(ScreenShotMgrDeathTest, ScreenshotsAreNotTakenInThisRole)
{
   EXPECT_DEATH(QELScreenShotMgr_EndFrame(), "VERIFY main/console/qelScreenShotMgr.cpp");
}

}  // namespace
