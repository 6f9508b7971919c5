/*
 * Maps a PCI vendor and device id to a GPU family number and a printable name. A lookup tries the
 * exact device rows first, then the narrowest family span holding the id, and last a per-vendor
 * default, so it gives a number for any input. Both tables come from one include file and are
 * checked at compile time.
 */
#include "main/console/qelPciId.h"

#include <array>

namespace {

// The include is expanded twice: here device rows expand to nothing, and in kDevices the family
// rows do.
constexpr QELPciFamilyRow kFamilies[] = {
#define QELPCI_FAMILY(v, lo, hi, f, n) {v, lo, hi, f, n},
#define QELPCI_DEVICE(v, d, f)
#include "main/console/qelPciIdTable.inc"
#undef QELPCI_FAMILY
#undef QELPCI_DEVICE
};

constexpr QELPciDeviceRow kDevices[] = {
#define QELPCI_FAMILY(v, lo, hi, f, n)
#define QELPCI_DEVICE(v, d, f) {v, d, f},
#include "main/console/qelPciIdTable.inc"
#undef QELPCI_FAMILY
#undef QELPCI_DEVICE
};

// Rejects a repeated vendor and device pair, which would hide the later row, and a device lying
// outside the spans of its own family.
constexpr bool DevicesUniqueAndInTheirSpan()
{
   for (size_t i = 0; i < std::size(kDevices); i++) {
      for (size_t j = i + 1; j < std::size(kDevices); j++) {
         if (kDevices[i].vendor == kDevices[j].vendor && kDevices[i].device == kDevices[j].device) {
            return false;
         }
      }
      bool inSpan = false;
      for (const QELPciFamilyRow &f : kFamilies) {
         inSpan |= f.vendor == kDevices[i].vendor && f.family == kDevices[i].family &&
                   f.lowest <= kDevices[i].device && kDevices[i].device <= f.highest;
      }
      if (!inSpan) {
         return false;
      }
   }
   return true;
}
// Adding or removing a family row means changing this count too.
static_assert(std::size(kFamilies) == 37);
static_assert(DevicesUniqueAndInTheirSpan());

// Indexed by family number, so order matters: the vendor defaults 21, 23, 29 and 41 must stay on
// "Unknown" entries. The backslash in the last name keeps two question marks and a parenthesis
// from reading as a trigraph.
constexpr std::array<const char *, QELPCI_FAMILY_MAX + 1> kFamilyNames = {
   "Unknown (Unknown)",    "Tahiti (GCN)",        "Pitcairn (GCN)",       "Verde (GCN)",
   "Bonaire (GCN2)",       "Hawaii (GCN2)",       "Tonga (GCN3)",         "Fiji (GCN3)",
   "Ellesmere (GCN4)",     "Baffin (GCN4)",       "Lexa (GCN4)",          "Vega10 (GCN5)",
   "Vega12 (GCN5)",        "Vega20 (GCN5)",       "Navi10 (RDNA)",        "Navi12 (RDNA)",
   "Navi14 (RDNA)",        "Navi21 (RDNA2)",      "Navi22 (RDNA2)",       "Navi23 (RDNA2)",
   "Navi33 (RDNA3)",       "Unknown (RDNA?)",     "PG (PG)",              "Unknown (Unknown)",
   "Kepler (Kepler)",      "Maxwell (Maxwell)",   "Pascal (Pascal)",      "Turing (Turing)",
   "Ampere (Ampere)",      "Unknown (Unknown)",   "Ivy Bridge (Gen7)",    "Haswell (Gen7.5)",
   "Broadwell (Gen8)",     "Skylake (Gen9)",      "Kaby Lake (Gen9.5)",   "Ice Lake (Gen11)",
   "Tiger Lake (Gen12)",   "Rocket Lake (Gen12.1)", "Alder Lake (Gen12.2)", "DG1 (Gen12.2)",
   "DG2 (Gen12.7)",        "Unknown (Gen?\?)",
};

uint32_t VendorDefault(uint32_t vendor)
{
   switch (vendor) {
   case QELPCI_VENDOR_NVIDIA: return 29;
   case QELPCI_VENDOR_INTEL: return 41;
   case QELPCI_VENDOR_AMD: return 21;
   case QELPCI_VENDOR_APPLE: return 23;
   default: return 0;
   }
}

}  // namespace

const char *QELPciId_VendorName(uint32_t vendor)
{
   switch (vendor) {
   case QELPCI_VENDOR_NVIDIA: return "NVIDIA";
   case QELPCI_VENDOR_INTEL: return "Intel";
   case QELPCI_VENDOR_AMD: return "AMD";
   case QELPCI_VENDOR_APPLE: return "APPLE";
   default: return "Unknown";
   }
}

uint32_t QELPciId_GetGPUFamily(uint32_t vendor, uint32_t device)
{
   for (const QELPciDeviceRow &d : kDevices) {
      if (d.vendor == vendor && d.device == device) {
         return d.family;
      }
   }
   const QELPciFamilyRow *best = nullptr;
   for (const QELPciFamilyRow &f : kFamilies) {
      // Spans may overlap. If 0x100 to 0x1FF and 0x140 to 0x14F both hold 0x145, the widths are
      // 255 and 15 and the second wins; on a tie the earlier row stays.
      if (f.vendor == vendor && f.lowest <= device && device <= f.highest &&
          (best == nullptr || f.highest - f.lowest < best->highest - best->lowest)) {
         best = &f;
      }
   }
   return best != nullptr ? best->family : VendorDefault(vendor);
}

const char *QELPciId_FamilyName(uint32_t family)
{
   return family <= QELPCI_FAMILY_MAX ? kFamilyNames[family] : kFamilyNames[0];
}

std::span<const QELPciFamilyRow> QELPciId_FamilyRows(void)
{
   return kFamilies;
}

std::span<const QELPciDeviceRow> QELPciId_DeviceRows(void)
{
   return kDevices;
}
