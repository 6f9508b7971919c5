// Test support of the Vulkan renderer: the shared test environment (lavapipe,
// the validation layer logging into the test's temporary folder, a test that
// grows that log fails), the doubles of the neighbours the renderer posts to,
// and the settings every renderer test starts from.
#pragma once

#include <cstdint>
#include <string>

// Neighbour doubles.
uint32_t VKRTest_PostedActions(void); // OR of the masks posted since the last clear
uint32_t VKRTest_PostCount(uint32_t action);
uint32_t VKRTest_RendererLostCount(void);
uint64_t VKRTest_PublishedLUID(void);
void VKRTest_ClearDoubles(void);
// What the process's exit flag reads (QELThread_ExitRequested) for the
// renderer's waits; cleared by VKRTest_ClearDoubles.
void VKRTest_SetExitRequested(bool requested);

// Resets QELConfig to the defaults of the process's own reader, then sets
// qel.vk.forceDevice to lavapipe's name and qel.vk.validate.
void VKRTest_DefaultSettings(void);
// The validation log of this test binary and how many bytes it holds.
std::string VKRTest_ValidationLogPath(void);
uint64_t VKRTest_ValidationLogSize(void);
// What the validation layer logged so far in this test is expected (a test
// that provokes an error on purpose).
void VKRTest_AcceptValidationErrors(void);

// Replaces one entry point of the dispatch page while it lives (the page is
// made writable for the change and read-only again), restoring it after.
// With the statistics wrappers installed the wrapper is replaced.
class VKRTestProcPatch {
 public:
   template <typename Fn>
   VKRTestProcPatch(Fn *field, Fn replacement) : field_(reinterpret_cast<void **>(field))
   {
      Swap(reinterpret_cast<void *>(replacement));
   }
   ~VKRTestProcPatch() { Swap(saved_); }
   VKRTestProcPatch(const VKRTestProcPatch &) = delete;
   VKRTestProcPatch &operator=(const VKRTestProcPatch &) = delete;
   void *Original() const { return saved_; }

 private:
   void Swap(void *fn);
   void **field_;
   void *saved_ = nullptr;
};
