// The device choice and the derived values, over plain records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "main/console/qelPciId.h"
#include "platform/qelbase/logCapture.h"
#include "renderers/vulkan/vkrDevice.h"

namespace {

// Checks which GPU gets picked and which driver-dependent values follow from it, using hand-made
// records so that no Vulkan device is needed. Small builders fill the records for the vendors of
// interest. One table runs them through the choice and compares the index, another feeds vendor
// flags and driver versions to the derivation and compares each value. Tests that expect a log
// line start the capture before the call, since the line is written during it.
VKRDeviceCandidate Device(uint32_t vendor, uint32_t id, VkPhysicalDeviceType type,
                          const char *name, const char *driver, const char *info,
                          uint32_t version = 0)
{
   VKRDeviceCandidate d{};
   d.vendorId = vendor;
   d.deviceId = id;
   d.type = type;
   d.driverVersion = version;
   snprintf(d.deviceName, sizeof d.deviceName, "%s", name);
   snprintf(d.driverName, sizeof d.driverName, "%s", driver);
   snprintf(d.driverInfo, sizeof d.driverInfo, "%s", info);
   return d;
}

const auto kCpu = VK_PHYSICAL_DEVICE_TYPE_CPU;
const auto kDiscrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
const auto kIntegrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;

// A CPU device, which an ordinary choice refuses. The driver id is set apart from the names
// because the builder does not take it.
VKRDeviceCandidate Lavapipe()
{
   auto d = Device(0x10005, 0, kCpu, "llvmpipe (LLVM 15.0.6, 256 bits)", "llvmpipe",
                   "Mesa 22.3.6 (LLVM 15.0.6)");
   d.driverId = VK_DRIVER_ID_MESA_LLVMPIPE;
   return d;
}
// A recent AMD part (family code above 13).
VKRDeviceCandidate AmdOn(const char *driver, uint32_t version)
{
   // The device stays the same, so only the driver name and its version decide whether the record
   // is supported.
   return Device(0x1002, 0x73BF, kDiscrete, "AMD Radeon", driver, "", version);
}
// The info text carries the Mesa version, which is what separates a development build from a
// distribution build in the choice cases.
VKRDeviceCandidate IntelWith(const char *info, VkPhysicalDeviceType type = kIntegrated)
{
   return Device(0x8086, 0x9A49, type, "Intel(R) Xe Graphics", "Intel open-source Mesa driver",
                 info);
}

// The force text is null when no device is asked for by name, and the expected value is an index
// into the list, or -1 when no device qualifies.
struct ChoiceCase {
   const char *name;
   std::vector<VKRDeviceCandidate> devices;
   const char *force;
   bool discrete;
   int32_t expected;
   const char *line; // a log line the choice must produce, or NULL
};

class VkrChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(VkrChoice, PicksTheDeviceTheRuleNames)
{
   const ChoiceCase &c = GetParam();
   LogCapture log;
   VKRChoiceSettings s{c.force, false, c.discrete};
   // Sixteen entries are enough for the longest list in the table; a longer list would need a
   // larger array, as there is one flag per device.
   bool supported[16]{};
   bool forced = false;
   EXPECT_EQ(VKRDevice_Choose(c.devices.data(), static_cast<uint32_t>(c.devices.size()), &s,
                              supported, &forced),
             c.expected);
   if (c.line != nullptr) {
      EXPECT_TRUE(log.Contains(c.line)) << c.line;
   }
}

// Puts the only usable device last, at index 15, so a choice that stopped looking earlier would
// return -1.
std::vector<VKRDeviceCandidate> Many()
{
   std::vector<VKRDeviceCandidate> v;
   for (int i = 0; i < 15; i++) {
      v.push_back(Lavapipe());
   }
   v.push_back(IntelWith("Mesa 23.1.0"));
   return v;
}

// A forced name can pick a CPU device that is otherwise refused. The word mesa picks lavapipe at
// index 1, although the Intel record before it also has Mesa in its driver name. With two
// supported AMD drivers the vendor's own wins over radv. The AMD versions 0x8000BB and 0x8000BC
// lie on either side of the accepted minimum. A wish that cannot be met, whether for a discrete
// GPU or for a named one, logs a line and falls back to the first supported device.
INSTANTIATE_TEST_SUITE_P(
   Rule, VkrChoice,
   ::testing::Values(
      ChoiceCase{"CpuOnlyIsNoDevice", {Lavapipe()}, nullptr, false, -1, nullptr},
      ChoiceCase{"ForcedByDriverName", {Lavapipe()}, "llvmpipe", false, 0, nullptr},
      ChoiceCase{"ForcedByVendorMesa", {IntelWith("Mesa 23.1.0"), Lavapipe()}, "mesa", false, 1,
                 nullptr},
      ChoiceCase{"RadvLosesToAmdsOwnDriver",
                 {AmdOn("radv", 0x6000000), AmdOn("AMD proprietary driver", 0x8000BC)}, nullptr,
                 false, 1, nullptr},
      ChoiceCase{"OldAmdDriverIsUnsupported", {AmdOn("AMD open-source driver", 0x8000BB)}, nullptr,
                 false, -1, nullptr},
      ChoiceCase{"DiscreteWanted",
                 {IntelWith("Mesa 23.1.0"), IntelWith("Mesa 23.1.0", kDiscrete)}, nullptr, true, 1,
                 nullptr},
      ChoiceCase{"DiscreteWantedButNoneTakesTheFirst",
                 {IntelWith("Mesa 23.1.0"), IntelWith("Mesa 23.1.0")}, nullptr, true, 0,
                 "qel.forceDiscreteGPU was set, but no supported discrete device was found."},
      ChoiceCase{"IntelDevel", {IntelWith("Mesa 23.1.0"), IntelWith("Mesa 23.2.0-devel")},
                 "intel-devel", false, 1, nullptr},
      ChoiceCase{"IntelDistro", {IntelWith("Mesa 23.2.0-devel"), IntelWith("Mesa 23.1.0")},
                 "intel-distro", false, 1, nullptr},
      ChoiceCase{"ForcedNotFoundFallsBack", {IntelWith("Mesa 23.1.0")}, "nvidia-thing", false, 0,
                 "qel.vk.forceDevice='nvidia-thing' but that device was not found."},
      ChoiceCase{"SixteenConsidered", Many(), nullptr, false, 15, nullptr}),
   [](const auto &info) { return std::string(info.param.name); });

TEST(VkrChoiceSupport, CpuDevicesAreNeverSupportedNotEvenWhenUnsupportedOnesAreAllowed)
{
   VKRDeviceCandidate d[] = {Lavapipe(), IntelWith("x")};
   // The second setting allows unsupported devices. Even so the CPU device at index 0 is passed
   // over and index 1 is chosen.
   VKRChoiceSettings s{nullptr, true, false};
   bool supported[2]{};
   bool forced;
   EXPECT_EQ(VKRDevice_Choose(d, 2, &s, supported, &forced), 1);
   EXPECT_FALSE(supported[0]);
   EXPECT_TRUE(supported[1]);
}

TEST(VkrChoiceSupport, FamiliesDecideForTheBigThree)
{
   // An unknown NVIDIA device counts as family 29, above 26.
   auto nv = Device(0x10DE, 0xFFFF, kDiscrete, "GeForce", "NVIDIA", "");
   EXPECT_EQ(QELPciId_GetGPUFamily(0x10DE, 0xFFFF), 29u);
   EXPECT_TRUE(VKRDevice_IsSupported(&nv));
   // The two versions differ by one, so they pin the exact minimum for radv.
   auto radvOld = AmdOn("radv", 0x5FFFFFF);
   auto radvNew = AmdOn("radv", 0x6000000);
   EXPECT_FALSE(VKRDevice_IsSupported(&radvOld));
   EXPECT_TRUE(VKRDevice_IsSupported(&radvNew));
   // The driver name is matched without regard to case.
   EXPECT_TRUE(VKRDevice_IsAMDDriver("amd PROPRIETARY driver"));
   EXPECT_FALSE(VKRDevice_IsAMDDriver("radv"));
}

TEST(VkrChoiceSupport, OtherVendorsAreAcceptedWithALine)
{
   // Support is decided and logged in the same call, so the capture has to exist before it.
   LogCapture log;
   auto d = Device(0x13B5, 0x92020010, kIntegrated, "Mali", "Mali", "");
   EXPECT_TRUE(VKRDevice_IsSupported(&d));
   EXPECT_TRUE(log.Contains("Running on zezevaZU with explicitly enabled GPU (3b5:92020010)"));
}

// Packs a version the way NVIDIA drivers report it: 10, 8, 8 and 6 bits from the top. Nothing is
// masked, so b and c must stay below 256 and d below 64. A d of 63 is the last value before c goes
// up by one, which the boundary cases use.
uint32_t Nv(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
   return a << 22 | b << 14 | c << 6 | d;
}

// The rows are filled by position, so a new field has to go into every row at the same place. For
// misc, -1 lets the vendor and driver decide, 0 forces both workarounds off and any positive value
// forces both on.
struct DeriveCase {
   const char *name;
   VKRVendorFlags vendor;
   uint32_t vendorId;
   uint32_t version;
   const char *info;
   int32_t misc;
   bool smoothLines;
   // expectations
   float bias0, bias1;
   bool intelSync;
   bool misc0, misc1;
   float lineOffset;
   bool applyOffset;
   bool zeroFill;
};

class VkrDerive : public ::testing::TestWithParam<DeriveCase> {};

TEST_P(VkrDerive, ValuesFollowTheVendorAndDriver)
{
   const DeriveCase &c = GetParam();
   VKRDerivedInput in{};
   in.vendor = c.vendor;
   in.vendorId = c.vendorId;
   in.driverVersion = c.version;
   in.driverInfo = c.info;
   in.miscInstructionWorkaround = c.misc;
   // The device offers 4096 bytes, yet the budget is expected to stop at 1024 in every row.
   in.maxPushConstantsSize = 4096;
   in.smoothLines = c.smoothLines;
   VKRDerivedValues v;
   VKRDevice_DeriveValues(&in, &v);
   EXPECT_EQ(v.depthBiasScale[0], c.bias0);
   EXPECT_EQ(v.depthBiasScale[1], c.bias1);
   EXPECT_EQ(v.intelExtraSync, c.intelSync);
   EXPECT_EQ(v.miscInstructionWorkaround[0], c.misc0);
   EXPECT_EQ(v.miscInstructionWorkaround[1], c.misc1);
   EXPECT_EQ(v.lineWidthOffset, c.lineOffset);
   EXPECT_EQ(v.applyLineWidthOffset, c.applyOffset);
   EXPECT_EQ(v.nvidiaZeroFillWorkaround, c.zeroFill);
   EXPECT_EQ(v.pushConstantBudget, 1024u);
}

// Flags are given by position. AMD sets two of them, so code that tests either one sees an AMD
// device.
constexpr VKRVendorFlags kNvidia{true, false, false, false, false, false};
constexpr VKRVendorFlags kIntel{false, true, false, false, false, false};
constexpr VKRVendorFlags kAmd{false, false, true, true, false, false};
constexpr VKRVendorFlags kLlvmpipe{false, false, false, false, false, true};

INSTANTIATE_TEST_SUITE_P(
   Vendors, VkrDerive,
   ::testing::Values(
      DeriveCase{"IntelMesa20_0_3", kIntel, 0x8086, 0, "Mesa 20.0.3", -1, false, 1, 1, true, false,
                 false, 0.5f, true, false},
      DeriveCase{"IntelMesa20_1_0", kIntel, 0x8086, 0, "Mesa 20.1.0", -1, false, 1, 1, false,
                 false, false, 0.5f, true, false},
      DeriveCase{"IntelSmoothLines", kIntel, 0x8086, 0, "Mesa 23.0", -1, true, 1, 1, false, false,
                 false, 0.5f, false, false},
      DeriveCase{"NvidiaOld", kNvidia, 0x10DE, Nv(470, 42, 0, 63), "", -1, false, 0.5f, 0.5f,
                 false, true, true, 0, false, false},
      DeriveCase{"NvidiaAfter470", kNvidia, 0x10DE, Nv(470, 42, 1, 0), "", -1, false, 0.5f, 1,
                 false, true, true, 0, false, false},
      DeriveCase{"NvidiaAfter510", kNvidia, 0x10DE, Nv(510, 73, 5, 0), "", -1, false, 0.5f, 1,
                 false, false, true, 0, false, false},
      DeriveCase{"NvidiaZeroFillLow", kNvidia, 0x10DE, Nv(515, 57, 0, 0), "", -1, false, 0.5f, 1,
                 false, false, true, 0, false, true},
      DeriveCase{"NvidiaZeroFillHigh", kNvidia, 0x10DE, Nv(525, 89, 1, 63), "", -1, false, 0.5f, 1,
                 false, false, true, 0, false, true},
      DeriveCase{"NvidiaPastZeroFill", kNvidia, 0x10DE, Nv(525, 89, 2, 0), "", -1, false, 0.5f, 1,
                 false, false, true, 0, false, false},
      DeriveCase{"MiscForcedOff", kNvidia, 0x10DE, Nv(400, 0, 0, 0), "", 0, false, 0.5f, 0.5f,
                 false, false, false, 0, false, false},
      DeriveCase{"MiscForcedOn", kAmd, 0x1002, 0, "", 1, false, 1, 1, false, true, true, 0, true,
                 false},
      DeriveCase{"MiscAnyPositiveIsOn", kLlvmpipe, 0x10005, 0, "", 5, false, 0.5f, 1, false, true,
                 true, 0, false, false}),
   [](const auto &info) { return std::string(info.param.name); });

TEST(VkrDeriveAlignment, BufferAlignmentFromSettingOrVendor)
{
   VKRDerivedInput in{};
   VKRDerivedValues v;
   in.vendor = kNvidia;
   in.vendorId = 0x10DE;
   in.deviceId = 0x1180; // an old part: family 26 or below
   // The expectation is worked out from the family table, so the test holds whichever side of 26
   // the table puts this part on.
   uint32_t family = QELPciId_GetGPUFamily(0x10DE, 0x1180);
   VKRDevice_DeriveValues(&in, &v);
   EXPECT_EQ(v.minBufferMemoryAlignment, family <= 26 ? 1024u : 64u);
   // An explicit setting wins over the value chosen for the vendor and family.
   in.minBufferMemoryAlignment = 256;
   VKRDevice_DeriveValues(&in, &v);
   EXPECT_EQ(v.minBufferMemoryAlignment, 256u);
   in = VKRDerivedInput{};
   // The input was cleared just before, as the setting of 256 would otherwise carry over and hide
   // the Intel default.
   in.vendor = kIntel;
   VKRDevice_DeriveValues(&in, &v);
   EXPECT_EQ(v.minBufferMemoryAlignment, 64u);
   // No push constant size was given, so the budget is 0: 1024 is an upper limit and not a
   // minimum.
   EXPECT_EQ(v.pushConstantBudget, 0u);
}

TEST(VkrDeriveLines, ModesFallBackFromSmoothToRectangularToAliased)
{
   // Leaves plain smooth lines and the other two stippled features unreported, so both the
   // fallback and the missing case appear in one run.
   VKRDerivedInput in{};
   in.lineRasterization = true;
   in.lineFeatures.rectangularLines = VK_TRUE;
   in.lineFeatures.bresenhamLines = VK_TRUE;
   in.lineFeatures.stippledSmoothLines = VK_TRUE;
   VKRDerivedValues v;
   VKRDevice_DeriveValues(&in, &v);
   EXPECT_EQ(v.lineModes[0], VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT);
   EXPECT_EQ(v.lineModes[1], VK_LINE_RASTERIZATION_MODE_RECTANGULAR_EXT);
   // Smooth lines were asked for but are not available, so this entry takes the rectangular mode.
   EXPECT_EQ(v.lineModes[2], VK_LINE_RASTERIZATION_MODE_RECTANGULAR_EXT);
   EXPECT_EQ(v.lineModes[3], VK_LINE_RASTERIZATION_MODE_DEFAULT_EXT);
   EXPECT_EQ(v.lineModes[4], VK_LINE_RASTERIZATION_MODE_DEFAULT_EXT);
   // The first three entries are the plain modes and the last three the stippled ones. The
   // stippled smooth entry depends on its own feature and works although plain smooth lines are
   // missing.
   EXPECT_EQ(v.lineModes[5], VK_LINE_RASTERIZATION_MODE_RECTANGULAR_SMOOTH_EXT);
}

}  // namespace
