// Render main's selection policy at power-on: settings, candidates, order,
// the texture-size rules, the features-output mode and the policy panics.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "main/qelMain.h"
#include "public/svgaFeatureSet.h"
#include "swb/tests/renderMainFixture.h"

namespace {

// One power-on with its expected outcome. VK is the sole renderer the table ever installs, so the
// vk fields are unused when withVK is false.
struct PolicyCase {
   const char *name;
   std::map<std::string, std::string> settings;
   bool withVK;
   uint32_t vkTextureSize;
   bool vkStarts;
   bool result;
   // Looked up one by one in the captured log, so their order in this list is not checked.
   std::vector<std::string> lines;   // logged (substrings)
   std::vector<std::string> absent;  // never logged
   // Compared as an exact list: an extra Start or a missing Stop fails the case.
   std::vector<std::string> starts;  // Start and Stop calls, in order
};

// Also part of what a failed power-on logs in the cases below, beside the message it posts to the
// user.
const std::string kNoRenderer = "QELRenderMain: Failed to PowerOn: Unable to find a suitable graphics renderer.";

std::vector<PolicyCase> PolicyCases()
{
   // The size cases bracket both limits: 65536 is cut to 32768, 8192 passes unchanged, and 8191 is
   // refused. Refusal for size comes after Start has reported the caps, hence "Start VK" followed
   // by "Stop VK". A renderer whose Start fails has nothing to stop, so that case lists "Start VK"
   // alone.
   return {
      {"defaults choose VK",
       {},
       true, 16384, true, true,
       {"QELRenderMain: Policy: prefer3dRenderer=1 allowAcceleratedRenderers=1\n",
        "QELRenderMain: PowerOn allowed VK \n", "QELRenderMain: ISB not enabled by config\n",
        "QELRenderMain: Disallowing renderer due to missing ops: GL\n",
        "QELRenderMain: Collecting RenderOps caps from VK\n", "QELRenderMain: Found Full Renderer: VKRenderer\n",
        "QELRenderMain: The correct renderer is already running.\n", "QELRenderMain: maxTextureSize=16384\n",
        "QELRenderMain: RenderMain successfully powered on.\n"},
       {"missing ops: GLBasic", "missing ops: VK", "Retrying"},
       {"Start VK"}},
      {"defaults without a VK table fail",
       {},
       false, 0, false, false,
       {"QELRenderMain: Disallowing renderer due to missing ops: VK\n", "QELRenderMain: PowerOn allowed \n",
        "QELRenderMain: Retrying renderer selection without 3D requirements\n",
        "QELRenderMain: Unable to find a renderer\n", kNoRenderer},
       {"Collecting"},
       {}},
      {"no accelerated renderers",
       {{"qel.allowAcceleratedRenderers", "0"}},
       true, 16384, true, false,
       {"allowAcceleratedRenderers=0", "QELRenderMain: PowerOn allowed \n", kNoRenderer},
       {"missing ops", "Collecting"},
       {}},
      {"Vulkan disabled",
       {{"qel.enableVulkanRenderer", "0"}},
       true, 16384, true, false,
       {"QELRenderMain: PowerOn allowed \n", kNoRenderer},
       {"Collecting"},
       {}},
      {"forced by short name",
       {{"qel.forceRenderer", "VK"}},
       true, 16384, true, true,
       {"QELRenderMain: PowerOn allowed VK \n", "Found Full Renderer: VKRenderer"},
       {"missing ops: GL\n"},
       {"Start VK"}},
      {"forced by long name",
       {{"qel.forceRenderer", "VKRenderer"}},
       true, 16384, true, true,
       {"QELRenderMain: PowerOn allowed VK \n"},
       {},
       {"Start VK"}},
      {"forced to GL",
       {{"qel.forceRenderer", "GL"}},
       true, 16384, true, false,
       {"QELRenderMain: Disallowing renderer due to missing ops: GL\n", "QELRenderMain: PowerOn allowed \n",
        kNoRenderer},
       {},
       {}},
      {"forced to a longer name",
       {{"qel.forceRenderer", "VKRendererX"}},
       true, 16384, true, false,
       {"QELRenderMain: PowerOn allowed \n", kNoRenderer},
       {},
       {}},
      {"no 3D preference starts nothing",
       {{"qel.prefer3dRenderer", "0"}},
       true, 16384, true, false,
       {"prefer3dRenderer=0", "QELRenderMain: PowerOn allowed VK \n", kNoRenderer},
       {"Collecting", "Retrying"},
       {}},
      {"software first, then any",
       {{"qel.use3dRenderer", "software"}},
       true, 16384, true, true,
       {"QELRenderMain: Retrying renderer selection without qel.use3dRenderer requirements\n",
        "Found Full Renderer: VKRenderer"},
       {"Collecting RenderOps caps from SW"},
       {"Start VK"}},
      {"a larger texture size is clamped",
       {},
       true, 65536, true, true,
       {"QELRenderMain: Clamping maximum texture size down to RenderOps limit (from 65536, to 32768)\n",
        "QELRenderMain: maxTextureSize=32768\n"},
       {},
       {"Start VK"}},
      {"the minimum texture size is accepted",
       {},
       true, 8192, true, true,
       {"QELRenderMain: maxTextureSize=8192\n"},
       {"minimum required texture size", "Clamping"},
       {"Start VK"}},
      {"one below the minimum is refused",
       {},
       true, 8191, true, false,
       {"QELRenderMain: Renderer failed to meet minimum required texture size (got=8191, required=8192)\n",
        kNoRenderer},
       {},
       {"Start VK", "Stop VK"}},
      {"a failed start fails",
       {},
       true, 16384, false, false,
       {"QELRenderMain: Failed to start the renderer: VK\n", kNoRenderer},
       {"Started VK"},
       {"Start VK"}},
   };
}

class RenderMainPolicyTest : public RenderMainTest {};

// SetUp runs once for the whole test, not once per row, so the loop itself rebuilds the state that
// a case depends on and powers off at its end.
TEST_F(RenderMainPolicyTest, PolicyTable)
{
   for (const PolicyCase &c : PolicyCases()) {
      SCOPED_TRACE(c.name);
      // Comes before RMTest_PutRenderer, because it resets the caps and the start result which
      // that call fills in.
      RMTest_Reset(&spy);
      gRMTestMessages.clear();
      Settings(c.settings);
      // Drops the VK table left by the previous case. Without this, "defaults without a VK table
      // fail" would still find the one installed for the case before it.
      QELRenderMain_ResetRendererTables();
      if (c.withVK) {
         RMTest_PutRenderer(QELRENDERER_VK, RMTest_GoodCaps(c.vkTextureSize), c.vkStarts);
      }
      LogCapture capture;
      bool result = QELRenderMain_PowerOn();
      // Flushed ahead of the checks on gRMTestMessages, which the fixture's post callback fills.
      QELMsg_Flush();
      EXPECT_EQ(result, c.result);
      for (const std::string &line : c.lines) {
         EXPECT_TRUE(capture.Contains(line)) << "missing: " << line;
      }
      for (const std::string &line : c.absent) {
         EXPECT_FALSE(capture.Contains(line)) << "unexpected: " << line;
      }
      // Has to be read before the power-off below, whose Stop would add an entry. StartsAndStops
      // leaves out the fence and QueryQELCap entries, so the list holds renderer starts and stops
      // alone.
      EXPECT_EQ(StartsAndStops(), c.starts);
      if (c.result) {
         EXPECT_EQ(QELRenderMain_GetFullRenderer(), QELRENDERER_VK);
         EXPECT_EQ(QELRenderMain_GetCurrentRenderer(), QELRENDERER_VK);
         // With 65536 both the getter and the stored full caps must give 32768, while 16384 and
         // 8192 come through unchanged. This shows that the clamp is written back to the caps and
         // not just logged.
         EXPECT_EQ(QELRenderMain_GetMaxTextureSize(), std::min(c.vkTextureSize, 32768u));
         EXPECT_EQ(QELRenderMain_GetFullCaps()->maxTextureSize, std::min(c.vkTextureSize, 32768u));
         EXPECT_TRUE(gRMTestMessages.empty());
      } else {
         EXPECT_EQ(QELRenderMain_GetFullRenderer(), QELRENDERER_NONE);
         EXPECT_EQ(QELRenderMain_GetCurrentRenderer(), QELRENDERER_NONE);
         // An ASSERT, since the lines below index element 0. A failure leaves the whole test, so
         // the remaining cases do not run.
         ASSERT_EQ(gRMTestMessages.size(), 1u);
         EXPECT_EQ(gRMTestMessages[0].severity, 3);
         EXPECT_EQ(gRMTestMessages[0].id, "msg.qel.noRendererFound");
         EXPECT_NE(gRMTestMessages[0].text.find("Unable to find a suitable graphics renderer."),
                   std::string::npos);
      }
      // Called after failed power-ons too, so that the next case starts from a powered-off state.
      QELRenderMain_PowerOff();
      EXPECT_EQ(QELRenderMain_GetCurrentRenderer(), QELRENDERER_NONE);
   }
}

// VK is the one row given a test table, so whether power-on succeeds tells whether the forced name
// kept it. "VK" equals the short name and "VKRenderer" the long one. "VKRendererX" has one
// character too many, and "vk" shows that the compare is case-sensitive.
TEST_F(RenderMainPolicyTest, ForceRendererIsComparedOverBoundedLengths)
{
   // Names equal in the compared length are kept; the settings string is
   // never read past what the compare needs.
   struct Case {
      const char *force;
      bool kept;
   } cases[] = {
      {"VK", true}, {"VKRenderer", true}, {"VKRendererX", false}, {"vk", false}, {"", true},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.force);
      RMTest_Reset(&spy);
      Settings({{"qel.forceRenderer", c.force}});
      // Reinstalled on each pass because RMTest_Reset has just zeroed the caps. The same row is
      // overwritten, so the registry needs no reset here.
      RMTest_PutRenderer(QELRENDERER_VK, RMTest_GoodCaps());
      EXPECT_EQ(QELRenderMain_PowerOn(), c.kept);
      QELRenderMain_PowerOff();
   }
}

TEST_F(RenderMainPolicyTest, TriStatesOtherThanTheirRulesValuesAreDefined)
{
   // "is 1" rows stay disabled for 2 and -7, "is not 0" rows stay enabled.
   Settings({{"qel.enableDX11Renderer", "2"}, {"qel.enableVulkanRenderer", "-7"}});
   // DX11 gets a full table and good caps, so nothing but its setting of 2 can keep it out of the
   // allowed list.
   RMTest_PutRenderer(QELRENDERER_DX11, RMTest_GoodCaps());
   RMTest_PutRenderer(QELRENDERER_VK, RMTest_GoodCaps());
   LogCapture capture;
   EXPECT_TRUE(QELRenderMain_PowerOn());
   EXPECT_TRUE(capture.Contains("QELRenderMain: PowerOn allowed VK \n"));
   // DX11 comes before VK in the preference order, so a wrongly enabled DX11 would have been
   // started here in VK's place.
   EXPECT_EQ(StartsAndStops(), std::vector<std::string>{"Start VK"});
}

TEST_F(RenderMainPolicyTest, AWeakDX11IsStartedStoppedAndVKChosen)
{
   Settings({{"qel.enableDX11Renderer", "1"}});
   // 4096 is below the required 8192. Render main learns this from the caps that Start returns, so
   // DX11 has to be started before it can be refused.
   RMTest_PutRenderer(QELRENDERER_DX11, RMTest_GoodCaps(4096));
   RMTest_PutRenderer(QELRENDERER_VK, RMTest_GoodCaps());
   LogCapture capture;
   EXPECT_TRUE(QELRenderMain_PowerOn());
   EXPECT_TRUE(capture.Contains("QELRenderMain: PowerOn allowed DX11 VK \n"));
   EXPECT_TRUE(capture.Contains("(got=4096, required=8192)"));
   // "Stop DX11" stands before "Start VK": the refused renderer is shut down before the next
   // candidate comes up, so the two never run together.
   EXPECT_EQ(StartsAndStops(), (std::vector<std::string>{"Start DX11", "Stop DX11", "Start VK"}));
   EXPECT_EQ(QELRenderMain_GetFullRenderer(), QELRENDERER_VK);
}

TEST_F(RenderMainPolicyTest, CandidatesAreTriedInPreferenceOrder)
{
   Settings({{"qel.enableSoftwareRenderer", "1"},
             {"qel.enableDX12Renderer", "1"},
             {"qel.enableDX11Renderer", "1"},
             {"qel.enableMTLRenderer", "1"},
             {"qel.enableDX11BasicRenderer", "1"}});
   // Caps of 4096 make a row fail the size rule once started, which pushes the search on to the
   // next candidate and reveals the order. DX11BASIC gets a table and an enabling setting as well,
   // yet is expected to be dropped as a basic row.
   for (int32_t row : {QELRENDERER_DX12, QELRENDERER_DX11, QELRENDERER_MTL, QELRENDERER_DX11BASIC}) {
      RMTest_PutRenderer(row, RMTest_GoodCaps(4096));
   }
   // GL and SW have caps good enough to be chosen. If either were tried before VK, it would win
   // and VK would not start, so their absence from the starts proves that VK ranks ahead of both.
   RMTest_PutRenderer(QELRENDERER_GL, RMTest_GoodCaps());
   RMTest_PutRenderer(QELRENDERER_SW, RMTest_GoodCaps());
   RMTest_PutRenderer(QELRENDERER_VK, RMTest_GoodCaps());
   LogCapture capture;
   EXPECT_TRUE(QELRenderMain_PowerOn());
   // Every row with a table stays allowed, except the basic ones.
   EXPECT_TRUE(capture.Contains("QELRenderMain: PowerOn allowed SW DX12 DX11 GL MTL VK \n"));
   EXPECT_FALSE(capture.Contains("missing ops"));
   // The start order differs from the order of the allowed line: that line begins with SW and has
   // GL before MTL, while the starts run DX12, DX11, MTL, VK.
   EXPECT_EQ(StartsAndStops(), (std::vector<std::string>{"Start DX12", "Stop DX12", "Start DX11", "Stop DX11",
                                                         "Start MTL", "Stop MTL", "Start VK"}));
   EXPECT_EQ(QELRenderMain_GetFullRenderer(), QELRENDERER_VK);
}

TEST_F(RenderMainPolicyTest, AGoodDX11IsChosenAndVKNeverStarts)
{
   Settings({{"qel.enableDX11Renderer", "1"}});
   // Both rows have equal, sufficient caps, so the choice between them rests on preference order
   // alone.
   RMTest_PutRenderer(QELRENDERER_DX11, RMTest_GoodCaps());
   RMTest_PutRenderer(QELRENDERER_VK, RMTest_GoodCaps());
   LogCapture capture;
   EXPECT_TRUE(QELRenderMain_PowerOn());
   EXPECT_TRUE(capture.Contains("Found Full Renderer: DX11Renderer"));
   EXPECT_EQ(StartsAndStops(), std::vector<std::string>{"Start DX11"});
   // Checks the row's own counter as well as the sequence, so VK was not even probed for its caps
   // once DX11 had been accepted.
   EXPECT_EQ(gRMTestRenderers[QELRENDERER_VK].starts, 0);
   EXPECT_EQ(QELRenderMain_GetCurrentRenderer(), QELRENDERER_DX11);
}

TEST_F(RenderMainPolicyTest, ATriedCandidateIsNotStartedAgain)
{
   // The software-only pass tries SW and refuses it; the general pass skips it.
   Settings({{"qel.use3dRenderer", "software"}, {"qel.enableSoftwareRenderer", "1"}});
   // SW is the single row with a test table, so after its refusal the general pass has nothing
   // else to start and power-on fails. The log line checked below shows that the second pass did
   // reach SW and skipped it.
   RMTest_PutRenderer(QELRENDERER_SW, RMTest_GoodCaps(4096));
   LogCapture capture;
   EXPECT_FALSE(QELRenderMain_PowerOn());
   EXPECT_TRUE(capture.Contains("QELRenderMain: Previous attempt to start renderer had insufficient caps: SW\n"));
   EXPECT_EQ(gRMTestRenderers[QELRENDERER_SW].starts, 1);
   EXPECT_EQ(StartsAndStops(), (std::vector<std::string>{"Start SW", "Stop SW"}));
}

// ---- features-output mode (its flag stays set: each runs in a child) ----

std::vector<std::string> ReadLines(const char *path)
{
   std::ifstream in(path);
   std::vector<std::string> v;
   // getline strips the newline, so a line can be compared whole. A file that cannot be opened
   // gives an empty vector, which the caller's line count check then rejects.
   for (std::string l; std::getline(in, l);) {
      v.push_back(l);
   }
   return v;
}

// Runs power-on with standard output in a file; returns its lines.
std::vector<std::string> PowerOnPrinting(bool *result)
{
   // A writable array, because mkstemp replaces the trailing X characters in place with the name
   // it created.
   char path[] = "/tmp/rmFeaturesXXXXXX";
   int fd = mkstemp(path);
   CHILD_CHECK(fd >= 0);
   // Text already buffered in stdout is written out first. Left in the buffer, it would land in
   // the file and be counted as feature lines.
   fflush(stdout);
   // Keeps a copy of the real standard output, because the dup2 below makes descriptor 1 refer to
   // the file.
   int saved = dup(1);
   dup2(fd, 1);
   *result = QELRenderMain_PowerOn();
   // The printed features may still sit in the stdio buffer. They have to be flushed while
   // descriptor 1 is the file, before the next line restores the real output.
   fflush(stdout);
   dup2(saved, 1);
   close(fd);
   // Reads through the path, so it must come before the unlink.
   std::vector<std::string> lines = ReadLines(path);
   unlink(path);
   return lines;
}

TEST_F(RenderMainPolicyTest, FeaturesModePrintsTwentyFeaturesAndFails)
{
   QELRenderOpsCaps caps = RMTest_GoodCaps();
   caps.maxPointSize = 300.0f;
   RMTest_PutRenderer(QELRENDERER_VK, caps);
   // The block runs in a child process, so the output flag it sets does not reach later tests.
   // Exit code 0 comes from the _exit at the end of the block, after all the checks. Power-on
   // returns false here although VK is good, and it posts no user message, unlike a failed search
   // for a renderer.
   EXPECT_EXIT(
      {
         QEL_SetOutputFeatures();
         LogCapture capture;
         bool result = true;
         std::vector<std::string> lines = PowerOnPrinting(&result);
         CHILD_CHECK(!result);
         CHILD_CHECK(lines.size() == SVGA_FEATURE_COUNT);
         std::regex form("^[A-Za-z0-9_.]+ [0-9]+$");
         for (uint32_t i = 0; i < lines.size(); i++) {
            // The expected form is a name, one space and an unsigned decimal number, with nothing
            // after it.
            CHILD_CHECK(std::regex_match(lines[i], form));
            // Ties line i to feature i, so the print order is checked too. The added space stops a
            // feature name from matching a longer name that begins with it.
            CHILD_CHECK(lines[i].rfind(std::string(SVGAFeature_GetName(i)) + " ", 0) == 0);
         }
         // Clamped to level 10, whose point size is 189.
         CHILD_CHECK(lines[2] == std::string(SVGAFeature_GetName(2)) + " 189");
         CHILD_CHECK(capture.Contains("QELRenderMain: Failing PowerOn due to requested outputGPUFeatures.\n"));
         CHILD_CHECK(gRMTestMessages.empty());
         _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(RenderMainPolicyTest, FeaturesModeWithoutARendererPanics)
{
   // No test renderer is installed, so there are no caps to print. In this mode that is fatal,
   // whereas a normal power-on would return false and post a message.
   EXPECT_DEATH(
      {
         QEL_SetOutputFeatures();
         QELRenderMain_PowerOn();
      },
      "Unable to find a renderer for caps collection.");
}

// ---- policy requirements ----

TEST_F(RenderMainPolicyTest, RequireISBRendererPanics)
{
   // VK would be accepted with these caps, so the panic can come from nothing but the ISB
   // requirement.
   RMTest_PutRenderer(QELRENDERER_VK, RMTest_GoodCaps());
   // Written straight into the block because a value sent through Settings would be cleared on
   // loading. Poke lifts the write protection of the block for this one change and then puts it
   // back.
   Poke([](QELConfigBlock &c) { c.qel_requireISBRenderer = 1; });
   EXPECT_DEATH(QELRenderMain_PowerOn(), "Config option qel.requireISBRenderer set, but ISB renderer didn't start.");
}

TEST_F(RenderMainPolicyTest, RequireHardwareRendererPanicsForTheSoftwareRenderer)
{
   Settings({{"qel.enableSoftwareRenderer", "1"}, {"qel.requireHardwareRenderer", "TRUE"}});
   // The software renderer has good caps and no rival with a test table, so it fails on the
   // hardware requirement and not on the texture size.
   RMTest_PutRenderer(QELRENDERER_SW, RMTest_GoodCaps());
   EXPECT_DEATH(QELRenderMain_PowerOn(),
                "Config option qel.requireHardwareRenderer set, but no hardware renderers found.");
}

TEST_F(RenderMainPolicyTest, RequireHardwareRendererAcceptsVK)
{
   // The same requirement as in the test above, now with VK, shows that the option does not reject
   // hardware renderers along with software ones.
   Settings({{"qel.requireHardwareRenderer", "TRUE"}});
   RMTest_PutRenderer(QELRENDERER_VK, RMTest_GoodCaps());
   EXPECT_TRUE(QELRenderMain_PowerOn());
}

} // namespace
