// SPIR-V tools bridge against a stand-in library with knobs: the result
// table of validation and the stops of a broken configuration.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "platform/qelbase/logCapture.h"
#include "public/qelConfig.h"
#include "public/spirvDebug.h"

namespace {

// Drives the SPIR-V tools bridge with a substitute library whose answers the test sets, and with
// configurations that cannot work. UseLibrary only stores a path in the global QELConfig, so it
// has to run before the bridge call that loads the library. The ordinary tests share one process,
// while the broken configurations run in death-test children that begin with nothing loaded.
void UseLibrary(const char *path)
{
   QELConfig.qel_spirv_libSPIRVTools = const_cast<char *>(path);
}

TEST(SpirvDebugKnobs, ValidationResults)
{
   UseLibrary(SPIRV_KNOBS_LIB);
   SPIRVDebug_LoadTools(kSPIRVDebugVersion1_3);
   // RTLD_DEFAULT finds the setter only once the library is in the process with global symbols, so
   // LoadTools has to come before this lookup.
   auto set = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "SPIRVToolsKnobs_SetValidateResult"));
   ASSERT_NE(set, nullptr);
   const uint32_t words[5] = {0x07230203};
   // A result of 3 still counts as valid but logs its message; the negative results are refused
   // and logged.
   const struct {
      int result;
      bool valid;
      bool warning;
   } cases[] = {{0, true, false}, {3, true, true}, {-14, false, true}, {-10, false, true}, {-3, false, true}};
   for (const auto &c : cases) {
      set(c.result);
      // A new capture for each case keeps the count free of earlier messages.
      LogCapture capture;
      EXPECT_EQ(SPIRVDebug_Validate(words, 5, kSPIRVDebugVersion1_3), c.valid) << c.result;
      EXPECT_EQ(capture.Count("Invalid SPIR-V: knob result " + std::to_string(c.result)),
                c.warning ? 1u : 0u)
         << c.result;
   }
   set(0);
   // A later call with another version keeps the first context.
   EXPECT_TRUE(SPIRVDebug_Validate(words, 5, 0x00010000));
}

TEST(SpirvDebugKnobs, FailedDisassemblyLogsNothingAndFailedAssemblyWarns)
{
   UseLibrary(SPIRV_KNOBS_LIB);
   const uint32_t words[5] = {0x07230203};
   {
      // The inner scope ends this capture before the next one starts.
      LogCapture capture;
      SPIRVDebug_Disassemble(words, 5, kSPIRVDebugVersion1_3);
      EXPECT_TRUE(capture.Lines().empty());
   }
   LogCapture capture;
   uint32_t count = 0;
   EXPECT_EQ(SPIRVDebug_TextToBinary("x", 1, QELMM_POOL_SHIM3DEMIT, &count, kSPIRVDebugVersion1_3), nullptr);
   EXPECT_EQ(capture.Count("SPIRVDebug_TextToBinary:: Invalid SPIR-V: knob assembly"), 1u);
}

class SpirvDebugKnobsDeathTest : public ::testing::Test {
 protected:
   // The threadsafe style runs the test binary again for each death test, so a library loaded by
   // the parent is not inherited.
   void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SpirvDebugKnobsDeathTest, BrokenConfigurationsStop)
{
   const uint32_t words[5] = {0x07230203};
   EXPECT_DEATH(
      {
         UseLibrary("/nonexistent/libSPIRV-Tools.so");
         SPIRVDebug_Validate(words, 5, kSPIRVDebugVersion1_3);
      },
      "Failed to open /nonexistent/libSPIRV-Tools.so library");
   EXPECT_DEATH(
      {
         UseLibrary(SPIRV_KNOBS_NOENTRY_LIB);
         SPIRVDebug_Validate(words, 5, kSPIRVDebugVersion1_3);
      },
      "VERIFY");
   // The variable is set in the child only and does not reach the cases below.
   EXPECT_DEATH(
      {
         setenv("SPIRV_KNOBS_NULL_CONTEXT", "1", 1);
         UseLibrary(SPIRV_KNOBS_LIB);
         SPIRVDebug_Validate(words, 5, kSPIRVDebugVersion1_3);
      },
      "VERIFY");
   EXPECT_DEATH(
      {
         UseLibrary(SPIRV_KNOBS_LIB);
         SPIRVDebug_Validate(words, 5, 0x00010400);
      },
      "NOT_IMPLEMENTED");
   // The expected text is a regular expression, hence the escaped parentheses.
   EXPECT_DEATH(
      {
         UseLibrary(nullptr);
         SPIRVDebug_Validate(words, 5, kSPIRVDebugVersion1_3);
      },
      "Failed to open \\(unset\\) library");
   EXPECT_DEATH(
      {
         UseLibrary("");
         SPIRVDebug_Disassemble(words, 5, kSPIRVDebugVersion1_3);
      },
      "VERIFY");
   EXPECT_DEATH(SPIRVDebug_DumpShader(words, 4, 1, 2, 3, 6), "VERIFY");
}

}  // namespace
