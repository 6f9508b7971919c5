// SPIR-V tools bridge against the real SPIR-V tools library (the shared
// object the build makes from the distribution's archive).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hostops/shim/tests/spirvTestUtil.h"
#include "platform/qelbase/logCapture.h"
#include "public/qelConfig.h"
#include "public/spirvDebug.h"

namespace {

// Runs the bridge against the real tools library: validation, assembly, disassembly to the log,
// and the dump of shaders to files. Modules come from the emit builder or from assembled text, and
// a LogCapture around each call counts the messages it causes. Words returned by
// SPIRVDebug_TextToBinary belong to the caller and go back to the pool they were requested from.
// The dump tests need no library and use plain tests without this fixture; they work in a
// directory of their own because dump names are relative to the current directory.
class SpirvDebug : public ::testing::Test {
 protected:
   void SetUp() override { QELConfig.qel_spirv_libSPIRVTools = const_cast<char *>(SPIRV_TOOLS_LIB); }
};

// The words are held in a vector of their own, so they outlive the context destroyed here.
std::vector<uint32_t> BuilderModule()
{
   SPIRVEmitContext ctx;
   SpirvTest_BeginModule(&ctx);
   std::vector<uint32_t> words = SpirvTest_EndModule(&ctx);
   SPIRVEmit_Destroy(&ctx);
   return words;
}

TEST_F(SpirvDebug, ValidatesABuilderModuleAndRefusesABrokenOne)
{
   const std::vector<uint32_t> good = BuilderModule();
   // The test helper checks the module first, so a refusal below points at the bridge and not at
   // the builder.
   ASSERT_EQ(SpirvTest_Validate(good), "");
   {
      LogCapture capture;
      EXPECT_TRUE(SPIRVDebug_Validate(good.data(), good.size(), kSPIRVDebugVersion1_3));
      EXPECT_EQ(capture.Count("Invalid SPIR-V"), 0u);
   }
   std::vector<uint32_t> broken = good;
   broken[3] = 2;  // an id bound below the ids in use
   LogCapture capture;
   EXPECT_FALSE(SPIRVDebug_Validate(broken.data(), broken.size(), kSPIRVDebugVersion1_3));
   EXPECT_EQ(capture.Count("Invalid SPIR-V: "), 1u);
}

// The validator reports a type rule broken as invalid data, not an id
// error: such a module is refused all the same.
TEST_F(SpirvDebug, RefusesAModuleThatBreaksATypeRule)
{
   // OpFAdd needs a floating-point type, and here it gets %int. The assembler only translates the
   // text, so the module assembles and the mistake is left for the validator to find.
   const std::string text = "OpCapability Shader\nOpMemoryModel Logical GLSL450\n"
                            "OpEntryPoint GLCompute %main \"main\"\n"
                            "OpExecutionMode %main LocalSize 1 1 1\n"
                            "%void = OpTypeVoid\n%fn = OpTypeFunction %void\n"
                            "%int = OpTypeInt 32 1\n%one = OpConstant %int 1\n"
                            "%main = OpFunction %void None %fn\n%entry = OpLabel\n"
                            "%sum = OpFAdd %int %one %one\nOpReturn\nOpFunctionEnd\n";
   uint32_t count = 0;
   uint32_t *words = SPIRVDebug_TextToBinary(text.data(), text.size(), QELMM_POOL_SHIM3DEMIT, &count,
                                             kSPIRVDebugVersion1_3);
   ASSERT_NE(words, nullptr);
   // The words are copied out so that the pool block can be freed before the assertions that may
   // leave the test early.
   const std::vector<uint32_t> module(words, words + count);
   QELMM_Free(QELMM_POOL_SHIM3DEMIT, words);
   ASSERT_NE(SpirvTest_Validate(module), "") << "spirv-val refuses it too";
   LogCapture capture;
   EXPECT_FALSE(SPIRVDebug_Validate(module.data(), count, kSPIRVDebugVersion1_3));
   EXPECT_EQ(capture.Count("Invalid SPIR-V: "), 1u);
}

TEST_F(SpirvDebug, LongDisassemblyIsLoggedLineByLine)
{
   std::string text = "OpCapability Shader\nOpMemoryModel Logical GLSL450\n%uint = OpTypeInt 32 0\n";
   // Gives the constants 1000 to 4999, one instruction and so one line of disassembly each.
   for (int i = 0; i < 4000; i++) {
      text += "%c" + std::to_string(i) + " = OpConstant %uint " + std::to_string(1000 + i) + "\n";
   }
   uint32_t count = 0;
   uint32_t *words = SPIRVDebug_TextToBinary(text.data(), text.size(), QELMM_POOL_SHIM3DEMIT, &count,
                                             kSPIRVDebugVersion1_3);
   ASSERT_NE(words, nullptr);
   LogCapture capture;
   SPIRVDebug_Disassemble(words, count, kSPIRVDebugVersion1_3);
   QELMM_Free(QELMM_POOL_SHIM3DEMIT, words);
   const auto lines = capture.Lines();
   ASSERT_GT(lines.size(), 4000u);
   size_t total = 0;
   for (const auto &l : lines) {
      // The first newline must be the last character, so a log entry holds exactly one line and
      // ends with it.
      EXPECT_EQ(l.text.find('\n'), l.text.size() - 1) << l.text;
      total += l.text.size();
   }
   // Shows that the text was too long for one log line, so it could not have passed as a single
   // entry.
   EXPECT_GT(total, Log_MaxLineLength());
   // The last constant is 1000 + 3999 = 4999; finding it once shows that the tail was neither cut
   // off nor repeated.
   EXPECT_EQ(capture.Count("OpConstant %uint 4999\n"), 1u);
}

TEST_F(SpirvDebug, RawIdDisassemblyAssemblesBackToTheSameWords)
{
   const std::vector<uint32_t> module = BuilderModule();
   const std::string dir = ::testing::TempDir();
   // The process id keeps test processes running at the same time from sharing a file.
   const std::string in = dir + "/raw-" + std::to_string(getpid()) + ".spv";
   const std::string out = in + ".txt";
   // The temporary stream is closed at the end of this statement, so the file is complete before
   // the disassembler reads it.
   std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char *>(module.data()), module.size() * 4);
   // With raw ids the text keeps the numeric ids, which the word-for-word comparison below depends
   // on.
   const std::string cmd = std::string(SPIRV_DIS_PATH) + " --raw-id " + in + " -o " + out;
   ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
   std::ifstream t(out);
   const std::string text((std::istreambuf_iterator<char>(t)), std::istreambuf_iterator<char>());
   std::remove(in.c_str());
   std::remove(out.c_str());

   // The active count is the baseline: one more while the result is held, and the same again after
   // the free and after a failed assembly.
   const uint64_t before = QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT);
   uint32_t count = 0;
   uint32_t *words = SPIRVDebug_TextToBinary(text.data(), text.size(), QELMM_POOL_SHIM3DEMIT,
                                             &count, kSPIRVDebugVersion1_3);
   ASSERT_NE(words, nullptr);
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT), before + 1);
   ASSERT_EQ(count, module.size());
   // The first five words are the module header, which includes a generator word that depends on
   // the tool that wrote it, so only the instructions are compared.
   EXPECT_EQ(std::vector<uint32_t>(words + 5, words + count),
             std::vector<uint32_t>(module.begin() + 5, module.end()));
   QELMM_Free(QELMM_POOL_SHIM3DEMIT, words);
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT), before);

   LogCapture capture;
   // Text that does not assemble returns null, logs one warning and leaves no block behind in the
   // pool.
   EXPECT_EQ(SPIRVDebug_TextToBinary("OpNoSuchThing", 13, QELMM_POOL_SHIM3DEMIT, &count,
                                     kSPIRVDebugVersion1_3),
             nullptr);
   EXPECT_EQ(capture.Count("SPIRVDebug_TextToBinary:: Invalid SPIR-V: "), 1u);
   EXPECT_EQ(QELMM_GetPoolActiveCount(QELMM_POOL_SHIM3DEMIT), before);
}

TEST(SpirvDebugDump, WritesOnceAndNeverThroughASymlink)
{
   // The current directory belongs to the whole process, so it is saved here and restored at the
   // end.
   const auto old = std::filesystem::current_path();
   const auto dir = std::filesystem::path(::testing::TempDir()) / ("spirv-dump-" + std::to_string(getpid()));
   std::filesystem::remove_all(dir);
   std::filesystem::create_directories(dir);
   std::filesystem::current_path(dir);
   const uint32_t words[] = {0x07230203, 0x00010300, 0, 1, 0};
   // The two 64-bit values become 16 lower-case hex digits each, so 0xAB gives 00000000000000ab;
   // the id 7 stays decimal and the domain stage gives "domn".
   const std::string name = "00000000000000ab_0123456789abcdef_ID_7.domn.spv";
   {
      LogCapture capture;
      SPIRVDebug_DumpShader(words, sizeof(words), 0xAB, 0x0123456789ABCDEFull, 7, SPIRV_DEBUG_STAGE_DOMAIN);
      EXPECT_EQ(capture.Count("Dumping shader " + name), 1u);
   }
   std::ifstream f(name, std::ios::binary);
   std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
   EXPECT_EQ(bytes.size(), sizeof(words));
   {
      LogCapture capture;
      // Same name but only 4 bytes: an overwrite would shrink the file from 20 bytes to 4, so the
      // unchanged size shows that nothing was written.
      SPIRVDebug_DumpShader(words, 4, 0xAB, 0x0123456789ABCDEFull, 7, SPIRV_DEBUG_STAGE_DOMAIN);
      EXPECT_EQ(capture.Count("File [" + name + "] already exists."), 1u);
      EXPECT_EQ(std::filesystem::file_size(name), sizeof(words));
   }
   // A symlink at the name counts as existing: its target is untouched.
   std::ofstream("target") << "keep";
   std::filesystem::create_symlink("target", "0000000000000001_0000000000000002_ID_3.vert.spv");
   {
      LogCapture capture;
      SPIRVDebug_DumpShader(words, sizeof(words), 1, 2, 3, SPIRV_DEBUG_STAGE_VERTEX);
      EXPECT_EQ(capture.Count("already exists."), 1u);
   }
   // The target holds the 4 bytes of "keep"; a dump written through the link would have made it
   // 20.
   EXPECT_EQ(std::filesystem::file_size("target"), 4u);
   // Leaves the directory before it is deleted.
   std::filesystem::current_path(old);
   std::filesystem::remove_all(dir);
}

// In a child: files may hold 8 bytes, so the dump's write stops short.
[[noreturn]] void DumpWithShortFiles(const std::filesystem::path &dir, const std::string &name)
{
   std::filesystem::current_path(dir);
   // By default SIGXFSZ ends the process; ignored, it lets the write come back short or failed so
   // that the dump can handle it.
   signal(SIGXFSZ, SIG_IGN);
   // The dump is 20 bytes, so it passes the limit after the first 8.
   const rlimit limit{8, 8};
   setrlimit(RLIMIT_FSIZE, &limit);
   const uint32_t words[5] = {0x07230203, 0x00010300, 0, 1, 0};
   // The limit applies to the captured stderr too: the warning is checked
   // here and answered in the exit code.
   LogCapture capture;
   SPIRVDebug_DumpShader(words, sizeof(words), 5, 6, 1, SPIRV_DEBUG_STAGE_COMPUTE);
   const bool warned = capture.Count("Failed to write " + name) == 1;
   // Exit code 1 means no warning, 2 means a warning but the file is still there, and 0 means
   // warned and removed.
   std::exit(warned ? (std::filesystem::exists(name) ? 2 : 0) : 1);
}

TEST(SpirvDebugDumpDeathTest, AnIncompleteWriteRemovesTheFile)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   const auto dir = std::filesystem::path(::testing::TempDir()) / ("spirv-short-" + std::to_string(getpid()));
   std::filesystem::remove_all(dir);
   std::filesystem::create_directories(dir);
   const std::string name = "0000000000000005_0000000000000006_ID_1.comp.spv";
   // Code 0 is the only accepted answer, so a child that is killed or finds either check failed
   // fails the test.
   EXPECT_EXIT(DumpWithShortFiles(dir, name), ::testing::ExitedWithCode(0), "");
   std::filesystem::remove_all(dir);
}

}  // namespace
