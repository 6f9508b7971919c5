// The host processor's identification (the CPUID instruction) and the
// feature capabilities derived from it, for logging.
//
//    CpuidInfo *info = CpuidInfo_Populate(CpuidInfo_SimpleCPUIDQueryFunction);
//    CPUIDCompat_LogInfo("hostCPUID", info);
//    TarFeature_Init();
//    TarFeatureCaps *caps = TarFeature_CapsInit();
//    TarFeature_GetCaps(info, caps);
//    TarFeature_CapsLog(caps);
//    TarFeature_CapsFree(caps);
//    CpuidInfo_Free(info);
#pragma once

#include <cstdint>

struct CpuidRegs {
   uint32_t eax, ebx, ecx, edx;
};

// Answers one leaf (and sub-leaf); false when the processor has no such leaf.
typedef bool (*CpuidQueryFn)(uint32_t leaf, uint32_t subleaf, CpuidRegs *out);

// The leaves the record keeps: 0, 1 and 7.0 of the basic range, 0x80000000,
// 0x80000001 and the brand string (0x80000002-4) of the extended range.
// A leaf above the range's maximum stays zero.
struct CpuidInfo {
   uint32_t maxBasicLeaf;
   uint32_t maxExtendedLeaf;
   char vendor[13];
   char brand[49];
   CpuidRegs leaf1;
   CpuidRegs leaf7;
   CpuidRegs ext1;
};

// The processor's own CPUID instruction (false on a processor without it).
bool CpuidInfo_SimpleCPUIDQueryFunction(uint32_t leaf, uint32_t subleaf, CpuidRegs *out);
// A record filled through `query`; never NULL, freed with CpuidInfo_Free.
CpuidInfo *CpuidInfo_Populate(CpuidQueryFn query);
void CpuidInfo_Free(CpuidInfo *info);
// Logs the record, one line a leaf, each starting with `name`.
void CPUIDCompat_LogInfo(const char *name, const CpuidInfo *info);

enum TarFeature : uint32_t {
   TARFEATURE_SSE,
   TARFEATURE_SSE2,
   TARFEATURE_SSE3,
   TARFEATURE_SSSE3,
   TARFEATURE_SSE41,
   TARFEATURE_SSE42,
   TARFEATURE_POPCNT,
   TARFEATURE_AES,
   TARFEATURE_PCLMULQDQ,
   TARFEATURE_AVX,
   TARFEATURE_F16C,
   TARFEATURE_FMA,
   TARFEATURE_AVX2,
   TARFEATURE_BMI1,
   TARFEATURE_BMI2,
   TARFEATURE_LZCNT,
   TARFEATURE_COUNT
};

struct TarFeatureCaps;

// The feature names; idempotent.
void TarFeature_Init(void);
// An empty capability set, freed with TarFeature_CapsFree.
TarFeatureCaps *TarFeature_CapsInit(void);
void TarFeature_CapsFree(TarFeatureCaps *caps);
// The features the record shows. The AVX family needs the operating system to
// save the AVX state (OSXSAVE with XCR0 bits 1 and 2), which `osAVX` reports.
void TarFeature_GetCaps(const CpuidInfo *info, TarFeatureCaps *caps);
void TarFeature_GetCapsEx(const CpuidInfo *info, bool osAVX, TarFeatureCaps *caps);
bool TarFeature_Has(const TarFeatureCaps *caps, TarFeature feature);
const char *TarFeature_Name(TarFeature feature);
// Logs "  <name>" for each feature held, or "  none".
void TarFeature_CapsLog(const TarFeatureCaps *caps);

// Logs the host's record under "hostCPUID", then "TarFeature_GetHostCaps:
// hostCaps:" and its features; keeps nothing.
void TarFeature_GetHostCaps(void);
