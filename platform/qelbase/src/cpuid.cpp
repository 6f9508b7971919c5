/*
 * Reads the processor's CPUID leaves into a CpuidInfo and reduces them to a bit set of named
 * features. CpuidInfo_Populate takes the query as a function, so the decoding does not depend on
 * where the register values come from. TarFeature_GetCaps adds the operating system's AVX support,
 * read from the running processor, and TarFeature_GetCapsEx lets the caller supply it.
 * TarFeature_GetHostCaps runs the whole chain for the host, logs the outcome and keeps nothing.
 */
#include "platform/qelbase/cpuid.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "platform/qelbase/log.h"
#include "platform/qelbase/util.h"

namespace {

// Indexed by TarFeature, so the order has to match both that enumeration and the has table in
// TarFeature_GetCapsEx.
constexpr const char *kFeatureNames[TARFEATURE_COUNT] = {
   "SSE",   "SSE2", "SSE3", "SSSE3", "SSE4.1", "SSE4.2", "POPCNT", "AES",
   "PCLMULQDQ", "AVX", "F16C", "FMA", "AVX2", "BMI1", "BMI2", "LZCNT",
};

bool Bit(uint32_t word, uint32_t bit) { return (word >> bit & 1) != 0; }

bool OsSavesAVX(const CpuidInfo *info)
{
   // xgetbv faults as an illegal instruction unless the system has enabled it, which this bit
   // reports, so the test must come first.
   if (!Bit(info->leaf1.ecx, 27)) {  // OSXSAVE
      return false;
   }
#if defined(__x86_64__) || defined(__i386__)
   uint32_t lo, hi;
   __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
   // Bits 1 and 2 of XCR0 stand for the SSE and AVX register state. Both must be set, or the upper
   // register halves would not survive a context switch.
   return (lo & 6) == 6;
#else
   return false;
#endif
}

}  // namespace

struct TarFeatureCaps {
   uint32_t bits;
};

bool CpuidInfo_SimpleCPUIDQueryFunction(uint32_t leaf, uint32_t subleaf, CpuidRegs *out)
{
#if defined(__x86_64__) || defined(__i386__)
   unsigned a, b, c, d;
   if (__get_cpuid_count(leaf, subleaf, &a, &b, &c, &d) == 0) {
      *out = {};
      return false;
   }
   *out = {a, b, c, d};
   return true;
#else
   (void)leaf;
   (void)subleaf;
   *out = {};
   return false;
#endif
}

CpuidInfo *CpuidInfo_Populate(CpuidQueryFn query)
{
   // The record starts out zeroed, so a leaf that is not available later reads as having no
   // features.
   CpuidInfo *info = static_cast<CpuidInfo *>(UtilSafeCalloc0(1, sizeof(CpuidInfo)));
   CpuidRegs r{};
   if (!query(0, 0, &r)) {
      return info;
   }
   info->maxBasicLeaf = r.eax;
   // CPUID spreads the vendor text over EBX, EDX and ECX in that order, not in register order.
   memcpy(info->vendor, &r.ebx, 4);
   memcpy(info->vendor + 4, &r.edx, 4);
   memcpy(info->vendor + 8, &r.ecx, 4);
   // A leaf is queried only if the reported maximum covers it, and is reset if the query fails,
   // since the query may have written to it.
   if (info->maxBasicLeaf >= 1 && !query(1, 0, &info->leaf1)) {
      info->leaf1 = {};
   }
   if (info->maxBasicLeaf >= 7 && !query(7, 0, &info->leaf7)) {
      info->leaf7 = {};
   }
   // A reply outside the extended range is not a valid maximum, so maxExtendedLeaf then stays 0
   // and the extended leaves below are skipped.
   if (query(0x80000000u, 0, &r) && r.eax >= 0x80000000u && r.eax <= 0x8000FFFFu) {
      info->maxExtendedLeaf = r.eax;
   }
   if (info->maxExtendedLeaf >= 0x80000001u && !query(0x80000001u, 0, &info->ext1)) {
      info->ext1 = {};
   }
   if (info->maxExtendedLeaf >= 0x80000004u) {
      // Three leaves of 16 bytes each fill brand[0] to brand[47], and the terminator goes to index
      // 48.
      for (uint32_t i = 0; i < 3; i++) {
         CpuidRegs b{};
         if (query(0x80000002u + i, 0, &b)) {
            memcpy(info->brand + i * 16, &b, 16);
         }
      }
   }
   info->brand[48] = '\0';
   return info;
}

void CpuidInfo_Free(CpuidInfo *info)
{
   free(info);
}

void CPUIDCompat_LogInfo(const char *name, const CpuidInfo *info)
{
   Log("%s: vendor \"%s\" brand \"%s\" max basic leaf 0x%x, max extended leaf 0x%x\n", name, info->vendor,
       info->brand, info->maxBasicLeaf, info->maxExtendedLeaf);
   const struct {
      const char *leaf;
      const CpuidRegs *r;
   } rows[] = {{"0x1", &info->leaf1}, {"0x7", &info->leaf7}, {"0x80000001", &info->ext1}};
   for (const auto &row : rows) {
      Log("%s: leaf %s eax=0x%08x ebx=0x%08x ecx=0x%08x edx=0x%08x\n", name, row.leaf, row.r->eax, row.r->ebx,
          row.r->ecx, row.r->edx);
   }
}

void TarFeature_Init(void) {}

TarFeatureCaps *TarFeature_CapsInit(void)
{
   return static_cast<TarFeatureCaps *>(UtilSafeCalloc0(1, sizeof(TarFeatureCaps)));
}

void TarFeature_CapsFree(TarFeatureCaps *caps)
{
   free(caps);
}

void TarFeature_GetCapsEx(const CpuidInfo *info, bool osAVX, TarFeatureCaps *caps)
{
   const CpuidRegs &l1 = info->leaf1;
   const CpuidRegs &l7 = info->leaf7;
   // F16C, FMA and AVX2 work on the same wide registers, so they are reported only when this is
   // true, whatever their own CPUID bits say.
   bool avx = osAVX && Bit(l1.ecx, 28);
   const bool has[TARFEATURE_COUNT] = {
      Bit(l1.edx, 25), Bit(l1.edx, 26), Bit(l1.ecx, 0),  Bit(l1.ecx, 9),  Bit(l1.ecx, 19), Bit(l1.ecx, 20),
      Bit(l1.ecx, 23), Bit(l1.ecx, 25), Bit(l1.ecx, 1),  avx,             avx && Bit(l1.ecx, 29),
      avx && Bit(l1.ecx, 12),           avx && Bit(l7.ebx, 5),            Bit(l7.ebx, 3),
      Bit(l7.ebx, 8),                   Bit(info->ext1.ecx, 5),
   };
   caps->bits = 0;
   for (uint32_t f = 0; f < TARFEATURE_COUNT; f++) {
      // The position in the table becomes the bit number: AVX is entry 9 and sets 0x200.
      caps->bits |= uint32_t(has[f]) << f;
   }
}

void TarFeature_GetCaps(const CpuidInfo *info, TarFeatureCaps *caps)
{
   TarFeature_GetCapsEx(info, OsSavesAVX(info), caps);
}

bool TarFeature_Has(const TarFeatureCaps *caps, TarFeature feature)
{
   return feature < TARFEATURE_COUNT && Bit(caps->bits, feature);
}

const char *TarFeature_Name(TarFeature feature)
{
   return feature < TARFEATURE_COUNT ? kFeatureNames[feature] : "UNKNOWN";
}

void TarFeature_CapsLog(const TarFeatureCaps *caps)
{
   if (caps->bits == 0) {
      Log("  none\n");
      return;
   }
   for (uint32_t f = 0; f < TARFEATURE_COUNT; f++) {
      if (TarFeature_Has(caps, TarFeature(f))) {
         Log("  %s\n", kFeatureNames[f]);
      }
   }
}

void TarFeature_GetHostCaps(void)
{
   CpuidInfo *info = CpuidInfo_Populate(CpuidInfo_SimpleCPUIDQueryFunction);
   CPUIDCompat_LogInfo("hostCPUID", info);
   TarFeature_Init();
   TarFeatureCaps *caps = TarFeature_CapsInit();
   TarFeature_GetCaps(info, caps);
   Log("TarFeature_GetHostCaps: hostCaps:\n");
   TarFeature_CapsLog(caps);
   TarFeature_CapsFree(caps);
   CpuidInfo_Free(info);
}
