// The debug build's checks and logs that the process spine carries: the
// listing of rejected SM4/5 programs (installed at start-up), the check of
// the string settings that the process reads itself, and the stage names of
// the thread handshake. Release and statistics builds log none of it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "main/qelConfigPrefs.h"
#include "main/qelMain.h"
#include "main/qelThread.h"
#include "platform/qelbase/logCapture.h"
#include "public/qelBuild.h"
#include "public/qelConfig.h"
#include "public/shaderSM4.h"

namespace {

// ---- the listing of a rejected SM4/5 program ------------------------------

constexpr uint32_t kDclTemps1[] = {0x02000068, 1};
constexpr uint32_t kMovR0R0[] = {0x05000036, 0x001000F2, 0, 0x00100E46, 0};  // mov r0.xyzw, r0.xyzw
constexpr uint32_t kMovNoMask[] = {0x05000036, 0x00100002, 0, 0x00100E46, 0};  // mask 0
constexpr uint32_t kRet[] = {0x0100003E};

std::vector<uint32_t> Program(uint32_t token0, std::initializer_list<std::vector<uint32_t>> code)
{
   std::vector<uint32_t> w{token0, 0};
   for (const auto &i : code) {
      w.insert(w.end(), i.begin(), i.end());
   }
   w[1] = uint32_t(w.size());
   return w;
}

template <size_t n> std::vector<uint32_t> V(const uint32_t (&a)[n]) { return {a, a + n}; }

struct DumpCase {
   const char *name;
   uint32_t type;  // SM4ProgramType
   bool interfaces;
   std::vector<uint32_t> stream;
   const char *listing;  // the records before the rejection, the partial one last
};

void PrintTo(const DumpCase &c, std::ostream *os) { *os << c.name; }

class SM4RejectionDump : public ::testing::TestWithParam<DumpCase> {
protected:
   void SetUp() override { QEL_InstallDebugHooks(); }
   void TearDown() override
   {
      ShaderParse_SetDumpHookSM4(nullptr);
      ShaderParse_SetShaderInterfacesSM4(false);
   }
};

TEST_P(SM4RejectionDump, TheWarningsThenTheListingBetweenMarkers)
{
   const DumpCase &c = GetParam();
   ShaderParse_SetShaderInterfacesSM4(c.interfaces);
   LogCapture capture;
   EXPECT_FALSE(ShaderParse_ValidateSM4(c.type, c.stream.data(), uint32_t(c.stream.size() * 4), 3));
   std::vector<std::string> texts;
   for (const LogCapture::Line &l : capture.Lines()) {
      texts.push_back(l.text);
   }
   if (!QEL_BUILD_DEBUG) {
      EXPECT_TRUE(texts.empty()) << texts.front();
      return;
   }
   // Warnings first (the failing check and each caller that passes the
   // failure up), then the three parts of the dump, and nothing after.
   size_t warnings = 0;
   while (warnings < texts.size() && texts[warnings].find("Shader translation error.\n") != std::string::npos) {
      warnings++;
   }
   ASSERT_GE(warnings, 1u);
   ASSERT_EQ(texts.size(), warnings + 3) << "one listing line: the text is short";
   EXPECT_EQ(texts[0].rfind("Shim3D: ", 0), 0u);
   EXPECT_EQ(texts[warnings], "PROGRAM DUMP FOLLOWS ---\n");
   EXPECT_EQ(texts[warnings + 1], c.listing);
   EXPECT_EQ(texts[warnings + 2], "---\n");
}

const DumpCase kDumpCases[] = {
   {"destination without mask", SM4_PROGRAM_PIXEL, false,
    Program(0x00000040, {V(kDclTemps1), V(kMovR0R0), V(kMovNoMask), V(kRet)}),
    "ps_4_0\ndcl_temps 1\nmov r[0].xyzw, r[0].xyzw\nmov r[0].\n"},
   // ps_5_0: dcl_function_body fb0, then a table of three bodies whose words
   // end after the first: the half-filled record names no body.
   {"function table cut mid-list", SM4_PROGRAM_PIXEL, true,
    {0x00000050, 8, 0x02000090, 0, 0x04000091, 5, 3, 0},
    "ps_5_0\ndcl_function_body fb0\ndcl_function_table ft5 = {}\n"},
   // An interface whose only table was never declared.
   {"interface with an undeclared table", SM4_PROGRAM_PIXEL, true,
    {0x00000050, 13, 0x02000090, 0, 0x04000091, 0, 1, 0, 0x05000092, 0, 1, 0x00010001, 7},
    "ps_5_0\ndcl_function_body fb0\ndcl_function_table ft0 = {fb0}\ndcl_interface fp0[1][1] = {ft7}\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SM4RejectionDump, ::testing::ValuesIn(kDumpCases),
                         [](const auto &info) {
                            std::string n;
                            for (const char *p = info.param.name; *p; p++) {
                               n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                            }
                            return n;
                         });

#if QEL_BUILD_DEBUG

// ---- the string settings check --------------------------------------------

std::vector<const QELConfigRow *> StringRows()
{
   std::vector<const QELConfigRow *> rows;
   for (const QELConfigRow &r : QELConfig_Rows()) {
      if (r.type == QELCFG_T_STRING) {
         rows.push_back(&r);
      }
   }
   return rows;
}

char **Field(const QELConfigRow &row)
{
   return reinterpret_cast<char **>(reinterpret_cast<uint8_t *>(&QELConfig) + row.offset);
}

class StringSettingsCheck : public ::testing::Test {
protected:
   void SetUp() override
   {
      QELConfig_Free();  // writable block, every string slot NULL
      QELConfigPrefs_Clear();
   }
   void TearDown() override
   {
      QELConfig_Free();
      QELConfigPrefs_Clear();
   }
};

TEST_F(StringSettingsCheck, OnlyEachRowsOwnKeyAndFieldMatch)
{
   const auto rows = StringRows();
   ASSERT_EQ(rows.size(), QELCONFIG_NUM_STRINGS);
   for (const QELConfigRow *key : rows) {
      for (const QELConfigRow *field : rows) {
         EXPECT_EQ(QELConfig_IsStringSetting(key->key, Field(*field)), key == field)
            << key->key << " into the field of " << field->key;
      }
   }
   // Neither a number's field nor an address outside the block is a string slot.
   const QELConfigRow *number = QELConfig_FindRow("qel.stateFFPCacheSize");
   ASSERT_NE(number, nullptr);
   EXPECT_FALSE(QELConfig_IsStringSetting(number->key, Field(*number)));
   char *outside = nullptr;
   EXPECT_FALSE(QELConfig_IsStringSetting("qel.forceRenderer", &outside));
}

TEST_F(StringSettingsCheck, DefaultsAndAPreference)
{
   struct Case {
      const char *key;
      const char *dflt;
      const char *preference;  // nullptr: not set
      const char *want;        // nullptr: NULL
   };
   const Case cases[] = {
      {"qel.mtl.errorMode", "3", nullptr, "3"},
      {"qel.dx11.featureLevel", "11.1", nullptr, "11.1"},
      {"qel.shim.useDxilFromPath", "", nullptr, ""},
      {"qel.forceRenderer", nullptr, nullptr, nullptr},
      {"qel.vk.forceDevice", nullptr, "llvmpipe", "llvmpipe"},
      {"qel.dx12.gpuPreference", "default", "minimum", "minimum"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.key);
      if (c.preference != nullptr) {
         QELConfigPrefs_Set(c.key, c.preference);
      }
      const QELConfigRow *row = QELConfig_FindRow(c.key);
      ASSERT_NE(row, nullptr);
      QELConfig_ReadValidatedString(Field(*row), c.key, c.dflt);
      const char *got = *Field(*row);
      if (c.want == nullptr) {
         EXPECT_EQ(got, nullptr);
      } else {
         ASSERT_NE(got, nullptr);
         EXPECT_STREQ(got, c.want);
         EXPECT_NE(got, c.dflt) << "the field owns a copy";
      }
   }
}

using StringSettingsCheckDeathTest = StringSettingsCheck;

TEST_F(StringSettingsCheckDeathTest, AKeyReadIntoAnotherRowsFieldStops)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_DEATH(QELConfig_ReadValidatedString(&QELConfig.qel_use3dRenderer, "qel.forceRenderer", nullptr),
                "QELConfig: Unknown QELConfig string: qel\\.forceRenderer\n");
}

// ---- thread stage names ------------------------------------------------------

TEST(ThreadStageNames, EveryStageAndBeyond)
{
   const std::pair<uint32_t, const char *> cases[] = {
      {0, "invalid"}, {1, "created"},  {2, "poweron"}, {3, "start"},    {4, "stop"},
      {5, "poweroff"}, {6, "exit"},    {7, "destoyed"}, {8, "unknown"}, {0xFFFFFFFFu, "unknown"},
   };
   for (const auto &[stage, name] : cases) {
      EXPECT_STREQ(QELThread_StageName(stage), name) << stage;
   }
}

TEST(ThreadStageNamesDeathTest, AStageAboveSevenStopsBothHandshakeFunctions)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   QELThread t{"test", {0}, false, nullptr, nullptr, 0, {0}, 0, nullptr, 0};
   EXPECT_DEATH(QELThreadWaitAs(&t, 8), "VERIFY main/qelThread\\.cpp:[0-9]+");
   EXPECT_DEATH(QELThreadWaitFor(&t, 8), "VERIFY main/qelThread\\.cpp:[0-9]+");
}

#endif

}  // namespace
