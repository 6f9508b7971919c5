// GPU identification: vendor names and the family of a PCI vendor and
// device id, for the renderer's device log.
#pragma once

#include <cstdint>
#include <span>

constexpr uint16_t QELPCI_VENDOR_NVIDIA = 0x10DE;
constexpr uint16_t QELPCI_VENDOR_INTEL = 0x8086;
constexpr uint16_t QELPCI_VENDOR_AMD = 0x1002;
constexpr uint16_t QELPCI_VENDOR_APPLE = 0x106B;

// Codes above this have no name of their own.
constexpr uint32_t QELPCI_FAMILY_MAX = 41;

const char *QELPciId_VendorName(uint32_t vendor);
// An exact device row; else the narrowest family span of the vendor that
// holds the device; else the vendor's unknown family (NVIDIA 29, Intel 41,
// AMD 21, Apple 23, others 0).
uint32_t QELPciId_GetGPUFamily(uint32_t vendor, uint32_t device);
const char *QELPciId_FamilyName(uint32_t family);

struct QELPciFamilyRow {
   uint16_t vendor;
   uint16_t lowest;
   uint16_t highest;
   uint32_t family;
   uint32_t devices;  // how many devices the family has
};
struct QELPciDeviceRow {
   uint16_t vendor;
   uint16_t device;
   uint32_t family;
};
std::span<const QELPciFamilyRow> QELPciId_FamilyRows(void);
std::span<const QELPciDeviceRow> QELPciId_DeviceRows(void);
