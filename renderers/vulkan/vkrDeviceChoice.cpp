// The device choice and the per-vendor derived values: pure functions over
// plain records, so that every vendor's path can be exercised anywhere.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "main/console/qelPciId.h"
#include "platform/qelbase/log.h"
#include "renderers/vulkan/vkrDevice.h"

namespace {

// Ranks the physical devices and turns vendor, driver and settings into the workaround values the
// renderer reads. VKRDevice_Choose marks each candidate through VKRDevice_IsSupported, lets a
// match from VKRDevice_MatchesForced override the marks, and otherwise takes the first device that
// passes the strictest test still met. VKRDevice_VendorFlags condenses vendor and driver into
// booleans, which VKRDevice_DeriveValues expects in its input along with the raw driver version.
// No state is kept between calls; results go into the return value or the caller's records.
constexpr uint32_t kVendorMesa = 0x10005;

// Packs the version as NVIDIA's driverVersion does: 10, 8, 8 and 6 bits, so that plain integer
// comparison orders versions. A fourth part of 63 fills its field, which makes `<=` against it
// cover the whole third-level release and `>` start at the next one.
uint32_t NvidiaVersion(uint32_t major, uint32_t minor, uint32_t third, uint32_t fourth)
{
   return major << 22 | minor << 14 | third << 6 | fourth;
}

}  // namespace

bool VKRDevice_IsAMDDriver(const char *driverName)
{
   return strcasecmp(driverName, "AMD open-source driver") == 0 ||
          strcasecmp(driverName, "AMD proprietary driver") == 0;
}

bool VKRDevice_IsSupported(const VKRDeviceCandidate *d)
{
   uint32_t family = QELPciId_GetGPUFamily(d->vendorId, d->deviceId);
   switch (d->vendorId) {
   case QELPCI_VENDOR_NVIDIA: return family > 26;
   case QELPCI_VENDOR_INTEL: return family > 32;
   case QELPCI_VENDOR_AMD:
      // The family test comes first, so no driver version can rescue an older AMD GPU.
      if (family <= 13) {
         return false;
      }
      if (VKRDevice_IsAMDDriver(d->driverName)) {
         // In Vulkan's usual major << 22 | minor << 12 | patch packing 0x8000BB reads 2.0.187, so
         // 2.0.188 is the first version to pass.
         return d->driverVersion > 0x8000BB;
      }
      if (strcmp(d->driverName, "radv") == 0) {
         // 0x5FFFFFF is one below 24 << 22, so in the same packing 24.0.0 is the first version to
         // pass.
         return d->driverVersion > 0x5FFFFFF;
      }
      return false;
   default:
      // Other vendors pass without a family or driver check. The mask shortens the logged id:
      // 0x10005 prints as 5.
      Log("Vulkan Renderer: Running on zezevaZU with explicitly enabled GPU (%x:%x)\n",
          d->vendorId & 0xFFF, d->deviceId);
      return true;
   }
}

bool VKRDevice_MatchesForced(const VKRDeviceCandidate *d, const char *pattern)
{
   const char *vendor = d->vendorId == kVendorMesa ? "Mesa" : QELPciId_VendorName(d->vendorId);
   bool intel = d->vendorId == QELPCI_VENDOR_INTEL;
   bool devel = strstr(d->driverInfo, "devel") != nullptr;
   // The vendor name must match whole but in any case, while device name, driver name and driver
   // info match as case-sensitive substrings. Driver info is ignored for CPU devices, so a pattern
   // found only there cannot pick a software rasteriser; its names still can.
   return strcasecmp(vendor, pattern) == 0 || strstr(d->deviceName, pattern) != nullptr ||
          strstr(d->driverName, pattern) != nullptr ||
          (strstr(d->driverInfo, pattern) != nullptr && d->type != VK_PHYSICAL_DEVICE_TYPE_CPU) ||
          (strcasecmp(pattern, "intel-devel") == 0 && intel && devel) ||
          (strcasecmp(pattern, "intel-distro") == 0 && intel && !devel) ||
          (strcasecmp(pattern, "amdvlk") == 0 && VKRDevice_IsAMDDriver(d->driverName));
}

int32_t VKRDevice_Choose(const VKRDeviceCandidate *devices, uint32_t count,
                         const VKRChoiceSettings *s, bool *supported, bool *forced)
{
   *forced = false;
   int32_t forcedIndex = -1;
   if (s->forceDevice != nullptr) {
      // The first match in enumeration order wins. Without a match the index stays -1 and the
      // normal choice below goes ahead.
      for (uint32_t i = 0; i < count && forcedIndex < 0; i++) {
         if (VKRDevice_MatchesForced(&devices[i], s->forceDevice)) {
            forcedIndex = static_cast<int32_t>(i);
         }
      }
      if (forcedIndex < 0) {
         Log("Vulkan Renderer: Warning: qel.vk.forceDevice='%s' but that device was not found.\n",
             s->forceDevice);
      }
   }
   int32_t lastRadv = -1, lastAmdDriver = -1;
   for (uint32_t i = 0; i < count; i++) {
      const VKRDeviceCandidate &d = devices[i];
      if (d.type == VK_PHYSICAL_DEVICE_TYPE_CPU) {
         // A CPU device is never marked supported, even with allowUnsupportedDevices, so only
         // forceDevice can select one.
         supported[i] = false;
      } else if (s->allowUnsupportedDevices) {
         supported[i] = true;
      } else {
         supported[i] = VKRDevice_IsSupported(&d);
      }
      if (d.vendorId == QELPCI_VENDOR_AMD) {
         if (strstr(d.driverName, "radv") != nullptr) {
            lastRadv = static_cast<int32_t>(i);
         } else if (VKRDevice_IsAMDDriver(d.driverName)) {
            lastAmdDriver = static_cast<int32_t>(i);
         }
      }
   }
   // When radv and one of AMD's own drivers are both listed, the same GPU may appear twice;
   // clearing the last radv entry favours AMD's driver. This also applies under
   // allowUnsupportedDevices.
   if (lastRadv >= 0 && lastAmdDriver >= 0) {
      supported[lastRadv] = false;
   }
   // Returned only now so that `supported` is filled in for the caller. The forced device is taken
   // whatever its own mark says.
   if (forcedIndex >= 0) {
      *forced = true;
      return forcedIndex;
   }
   if (s->forceDiscreteGPU) {
      for (uint32_t i = 0; i < count; i++) {
         if (supported[i] && devices[i].type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) {
            return static_cast<int32_t>(i);
         }
      }
      Log("Vulkan Renderer: Warning: qel.forceDiscreteGPU was set, but no supported discrete "
          "device was found.\n");
   }
   // Presentable devices come first: with device 0 supported but unable to present and device 1
   // able to do both, the result is 1. The loop after this one accepts device 0 if nothing can
   // present. With a count of zero both loops fall through to -1.
   for (uint32_t i = 0; i < count; i++) {
      if (supported[i] && devices[i].canPresent) {
         return static_cast<int32_t>(i);
      }
   }
   for (uint32_t i = 0; i < count; i++) {
      if (supported[i]) {
         return static_cast<int32_t>(i);
      }
   }
   return -1;
}

VKRVendorFlags VKRDevice_VendorFlags(uint32_t vendorId, VkDriverId driverId, const char *driverName)
{
   VKRVendorFlags f{};
   f.nvidia = vendorId == QELPCI_VENDOR_NVIDIA;
   f.amd = vendorId == QELPCI_VENDOR_AMD;
   if (f.amd) {
      f.radv = strstr(driverName, "radv") != nullptr;
      // Any AMD device whose driver name lacks "radv" gets this flag, a wider test than the two
      // exact names in VKRDevice_IsAMDDriver.
      f.amdDriver = !f.radv;
   }
   f.intel = vendorId == QELPCI_VENDOR_INTEL;
   f.llvmpipe = vendorId == kVendorMesa && driverId == VK_DRIVER_ID_MESA_LLVMPIPE;
   return f;
}

void VKRDevice_DeriveValues(const VKRDerivedInput *in, VKRDerivedValues *out)
{
   *out = VKRDerivedValues{};
   const VKRVendorFlags &v = in->vendor;
   if (v.nvidia) {
      out->depthBiasScale[0] = 0.5f;
      // The float-depth scale becomes 1.0 from 470.42.1 on; 470.42.0 and older keep 0.5.
      out->depthBiasScale[1] = in->driverVersion > NvidiaVersion(470, 42, 0, 63) ? 1.0f : 0.5f;
   } else if (v.llvmpipe) {
      out->depthBiasScale[0] = 0.5f;
      out->depthBiasScale[1] = 1.0f;
   } else {
      out->depthBiasScale[0] = 1.0f;
      out->depthBiasScale[1] = 1.0f;
   }

   if (v.intel && in->driverInfo != nullptr && strncmp(in->driverInfo, "Mesa", 4) == 0) {
      unsigned major = 0, minor = 0, patch = 0;
      int n = sscanf(in->driverInfo + 4, "%u.%u.%u", &major, &minor, &patch);
      // Two parsed numbers are enough, with patch staying 0. "Mesa 20.0.8" gives 20 * 100 + 0 =
      // 2000 and turns the synchronization on; "Mesa 20.1.0" gives 2001 and does not.
      if (n >= 2 && major * 100 + minor <= 2000) {
         Log("Vulkan Renderer: Using extra synchronization code for Intel Vulkan driver version "
             "%u.%u.%u (recommend update).\n",
             major, minor, patch);
         out->intelExtraSync = true;
      }
   }

   // Zero or a positive setting overrides both entries on any vendor. Only a negative one leaves
   // the decision to the driver check, where entry 0 stops after 510.73.4 and entry 1 stays on for
   // NVIDIA.
   if (in->miscInstructionWorkaround >= 0) {
      bool on = in->miscInstructionWorkaround > 0;
      out->miscInstructionWorkaround[0] = on;
      out->miscInstructionWorkaround[1] = on;
   } else if (v.nvidia) {
      out->miscInstructionWorkaround[1] = true;
      out->miscInstructionWorkaround[0] = in->driverVersion <= NvidiaVersion(510, 73, 4, 63);
   }

   if (v.amd) {
      out->lineWidthOffset = 0.0f;
      out->applyLineWidthOffset = true;
   } else if (v.intel) {
      out->lineWidthOffset = 0.5f;
      out->applyLineWidthOffset = !in->smoothLines;
   }
   out->amdShaderFlag = v.amd;
   // Both ends are included: 515.57.0 up to any fourth part of 525.89.1.
   out->nvidiaZeroFillWorkaround = v.nvidia && in->driverVersion >= NvidiaVersion(515, 57, 0, 0) &&
                                   in->driverVersion <= NvidiaVersion(525, 89, 1, 63);

   // Without the extension the modes keep the zero from the reset above, which is
   // VK_LINE_RASTERIZATION_MODE_DEFAULT_EXT.
   if (in->lineRasterization) {
      const VkPhysicalDeviceLineRasterizationFeaturesEXT &f = in->lineFeatures;
      const VkBool32 bres[2] = {f.bresenhamLines, f.stippledBresenhamLines};
      const VkBool32 rect[2] = {f.rectangularLines, f.stippledRectangularLines};
      const VkBool32 smooth[2] = {f.smoothLines, f.stippledSmoothLines};
      // Pass 0 fills entries 0 to 2 from the plain features, pass 1 entries 3 to 5 from the
      // stippled ones. Each mode falls back to the next simpler one: with only
      // stippledRectangularLines set, entries 3, 4 and 5 become default, rectangular and
      // rectangular.
      for (int s = 0; s < 2; s++) {
         int32_t aliased = bres[s] ? VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT
                                   : VK_LINE_RASTERIZATION_MODE_DEFAULT_EXT;
         int32_t rectangular = rect[s] ? VK_LINE_RASTERIZATION_MODE_RECTANGULAR_EXT : aliased;
         int32_t smoothMode = smooth[s]  ? VK_LINE_RASTERIZATION_MODE_RECTANGULAR_SMOOTH_EXT
                              : rect[s] ? VK_LINE_RASTERIZATION_MODE_RECTANGULAR_EXT
                                        : aliased;
         out->lineModes[s * 3 + 0] = aliased;
         out->lineModes[s * 3 + 1] = rectangular;
         out->lineModes[s * 3 + 2] = smoothMode;
      }
   }
   out->pushConstantBudget = in->maxPushConstantsSize < 1024 ? in->maxPushConstantsSize : 1024;
   if (in->minBufferMemoryAlignment != 0) {
      // Families up to 26 fail VKRDevice_IsSupported, so the NVIDIA case below matters for devices
      // that were forced or allowed as unsupported.
      out->minBufferMemoryAlignment = in->minBufferMemoryAlignment;
   } else if (v.nvidia && QELPciId_GetGPUFamily(in->vendorId, in->deviceId) <= 26) {
      out->minBufferMemoryAlignment = 1024;
   } else {
      out->minBufferMemoryAlignment = 64;
   }
}
