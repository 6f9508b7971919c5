// Validation messages: the callback called directly with fabricated messages
// (filters, caps, notices, verbosity), and the messenger on lavapipe with the
// real validation layer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "platform/qelbase/logCapture.h"
#include "public/qelBuild.h"
#include "renderers/vulkan/tests/vkrFixture.h"
#include "renderers/vulkan/vkrDebugMessages.h"
#include "renderers/vulkan/vkrStats.h"

namespace {

#if QEL_BUILD_DEBUG

// Keeps only the text of each captured line, in order, so a test can compare the whole log at once
// and notice extra lines as well as missing ones.
std::vector<std::string> Texts(const LogCapture &log)
{
   std::vector<std::string> out;
   for (const LogCapture::Line &l : log.Lines()) {
      out.push_back(l.text);
   }
   return out;
}

// Plain integers rather than the Vulkan enum, so that rows can combine bits such as kWarning |
// kInfo; the test casts back when it makes the call.
constexpr uint32_t kError = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
constexpr uint32_t kWarning = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
constexpr uint32_t kInfo = VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT;
constexpr uint32_t kVerbose = VK_DEBUG_UTILS_MESSAGE_SEVERITY_VERBOSE_BIT_EXT;
constexpr uint32_t kValidation = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
constexpr const char *kChroma = "VUID-VkSamplerYcbcrConversionCreateInfo-chromaFilter-01657";
constexpr int32_t kCid = 3;     // the context record of the fixture
constexpr int32_t kNoCtx = 7;   // a context id without a record

// Expected directly after the fifth print of one key. The text names cid 3, so it fits only rows
// that run with kCid.
const std::string kSame3 = "VKRenderer: No more messages with the same [ code ] + flags as the last "
                           "printed message will be emitted for cid 3.\n\n";
const std::string kFull3 =
   "VKRenderer: No new unique message codes will be printed for cid 3, hash table is full.\n\n";
// Expected once, for the first message held back; later ones only raise suppressedCount.
const std::string kSuppressed =
   "VKRenderer: suppressed first validation message. Increase qel.vk.verbosity for more "
   "messages.\n\n";
const std::string kTooMany3 =
   "VKRenderer: No more messages will be printed for cid 3, too many in total.\n\n";
const std::string kReset = "VKRenderer: No more messages will be printed until renderer reset.\n\n";

// The notice a known false positive gets in place of its error line. Rows expect it for the first
// match only, and nothing for repeats.
std::string Ignoring(const std::string &text)
{
   return "Vulkan Renderer: Ignoring future validation errors like { this }: { \n" + text + "\n}\n";
}

// One fabricated message. The defaults make an ordinary validation error without objects, and the
// helpers below change only what their rows are about.
struct Msg {
   uint32_t severity = kError;
   uint32_t types = kValidation;
   int32_t id = 1;
   const char *text = "msg";
   const char *idName = "VUID-x";
   std::vector<VkObjectType> objects;
};

struct Setup {
   int32_t cid = kCid;
   // Signed here, as the callback is expected to read it; the test casts it to the unsigned type
   // of the setting.
   int8_t verbosity = 0;
   bool intel = false;
   bool noDevice = false;
   uint64_t printedTotal = 0; // the device's total before the first message
};

// One scenario: the state before, the messages sent in order, and the exact log they must produce.
// Rows fill it by position, so the order of the fields matters, above all that of the three
// numbers at the end.
struct Row {
   const char *name;
   Setup setup;
   std::vector<Msg> msgs;
   std::vector<std::string> lines;
   // Bookkeeping after the row: entries of the table the messages used, the
   // device's counters.
   uint32_t entries;
   uint64_t printedTotal;
   uint64_t suppressed;
};

Msg Err(int32_t id, const char *text = "msg")
{
   Msg m;
   m.id = id;
   m.text = text;
   return m;
}

// Builds the depth comparison message, by default with the two objects its filter asks for.
// Resizing gives the near misses: a count of 1 leaves only the descriptor set, and 3 adds a second
// image view.
Msg Depth(const char *text, uint32_t objectCount = 2)
{
   Msg m = Err(40, text);
   m.objects = {VK_OBJECT_TYPE_DESCRIPTOR_SET, VK_OBJECT_TYPE_IMAGE_VIEW};
   m.objects.resize(objectCount, VK_OBJECT_TYPE_IMAGE_VIEW);
   return m;
}

Msg Chroma(uint32_t types = kValidation, const char *idName = kChroma)
{
   Msg m = Err(50, "chroma");
   m.types = types;
   m.idName = idName;
   return m;
}

// The id is the same for every severity, so rows that mix severities show whether severity is part
// of the key.
Msg Sev(uint32_t severity, const char *text)
{
   Msg m = Err(60, text);
   m.severity = severity;
   return m;
}

// One key has room for five prints. The fifth is followed by the notice and the sixth message is
// suppressed, which leaves 1 entry, 5 printed and 1 suppressed.
Row SameErrorSixTimes()
{
   Row r{"SameErrorSixTimes", {}, {}, {}, 1, 5, 1};
   for (int i = 0; i < 6; i++) {
      r.msgs.push_back(Err(7, "E7"));
   }
   r.lines.assign(5, "Vulkan error: E7\n");
   r.lines.push_back(kSame3);
   r.lines.push_back(kSuppressed);
   return r;
}

// Ids 100 to 115 fill the 16 entries of the table, and id 116 finds no room and is suppressed. The
// texts are all equal, so it is the id that makes these keys distinct.
Row SeventeenDistinctErrors()
{
   Row r{"SeventeenDistinctErrors", {}, {}, {}, 16, 16, 1};
   for (int i = 0; i < 17; i++) {
      r.msgs.push_back(Err(100 + i, "E"));
   }
   r.lines.assign(16, "Vulkan error: E\n");
   r.lines.push_back(kFull3);
   r.lines.push_back(kSuppressed);
   return r;
}

// Seven keys five times each: the 32nd print closes the context, the 33rd
// is suppressed.
Row ThirtyTwoInOneContext()
{
   Row r{"ThirtyTwoInOneContext", {}, {}, {}, 7, 32, 1};
   uint32_t printed = 0;
   for (int k = 0; k < 7; k++) {
      for (int n = 1; n <= 5; n++) {
         r.msgs.push_back(Err(200 + k, "E"));
         if (printed == 32) {
            // Of the three messages left over only the first logs a line. No line is added after
            // that, so looking at the last one is enough to keep the notice single.
            if (r.lines.back() != kSuppressed) {
               r.lines.push_back(kSuppressed);
            }
            continue;
         }
         r.lines.push_back("Vulkan error: E\n");
         if (n == 5) {
            r.lines.push_back(kSame3);
         }
         // Six keys use up 30 prints and the seventh gets two, so the limit falls on n = 2 and
         // never on the same message as the notice for a fifth print.
         if (++printed == 32) {
            r.lines.push_back(kTooMany3);
         }
      }
   }
   // Replaces the 1 given above: 35 messages are sent and 32 printed, so 3 are suppressed.
   r.suppressed = 35 - 32;
   return r;
}

// The total belongs to the device and starts at 298 here. A makes it 299, B makes it 300 and
// brings the reset notice, and C is suppressed, so it gets no table entry and the total stays at
// 300.
Row ThreeHundredInTotal()
{
   Setup s;
   s.printedTotal = 298;
   return {"ThreeHundredInTotal", s, {Err(1, "A"), Err(2, "B"), Err(3, "C")},
           {"Vulkan error: A\n", "Vulkan error: B\n", kReset, kSuppressed}, 2, 300, 1};
}

// Without a device there is nowhere to count, so both messages are printed under one common prefix
// that does not tell errors from warnings, and all counters stay 0.
Row NoDeviceYet()
{
   Setup s;
   s.noDevice = true;
   return {"NoDeviceYet", s, {Err(1, "early"), Sev(kWarning, "early warning")},
           {"Vulkan Renderer: Vulkan error/warning: early\n",
            "Vulkan Renderer: Vulkan error/warning: early warning\n"},
           0, 0, 0};
}

// Above verbosity 8 the sixth E7 is printed like the first, without notices, and neither the table
// nor the counters move.
Row VerbosityBypassesBookkeeping()
{
   Setup s;
   s.verbosity = 9;
   Row r{"VerbosityBypassesBookkeeping", s, {}, {}, 0, 0, 0};
   for (int i = 0; i < 6; i++) {
      r.msgs.push_back(Err(7, "E7"));
      r.lines.push_back("Vulkan error: E7\n");
   }
   r.msgs.push_back(Sev(kWarning, "W"));
   r.lines.push_back("Vulkan warning: W\n");
   r.msgs.push_back(Sev(kInfo, "I"));
   r.lines.push_back("Vulkan info: I\n");
   // The false positives keep their filter.
   r.msgs.push_back(Depth("2_SAMPLED_IMAGE_DEPTH_COMPARISON R16_UNORM"));
   r.lines.push_back(Ignoring("2_SAMPLED_IMAGE_DEPTH_COMPARISON R16_UNORM"));
   // The repeat adds no expected line: the filter has already given its notice and stays silent
   // even at this verbosity.
   r.msgs.push_back(Depth("2_SAMPLED_IMAGE_DEPTH_COMPARISON R16_UNORM"));
   return r;
}

// Read as unsigned, the same byte would be 144 and would bypass the caps. The one entry and the
// one counted print show that the bookkeeping ran.
Row NegativeVerbosityKeepsBookkeeping()
{
   // The setting is a signed byte: 0x90 is -112, not above 8.
   Setup s;
   s.verbosity = static_cast<int8_t>(0x90);
   return {"NegativeVerbosityKeepsBookkeeping", s, {Err(7, "E7")}, {"Vulkan error: E7\n"}, 1, 1, 0};
}

// Four severities under one id take four entries, so severity is part of the key. A message with
// both the warning and the info bit is printed as a warning, the higher of the two.
Row SeveritiesEachWithItsLine()
{
   return {"SeveritiesEachWithItsLine",
           {},
           {Sev(kInfo, "I"), Sev(kWarning, "W"), Sev(kVerbose, "V"), Sev(kWarning | kInfo, "WI")},
           {"Vulkan info: I\n", "Vulkan warning: W\n", "Vulkan message: V\n", "Vulkan warning: WI\n"},
           4,
           4,
           0};
}

// Warnings fall under the same cap as errors: five prints, the notice, then suppression.
Row WarningRepeatedGetsTheNotice()
{
   Row r{"WarningRepeatedGetsTheNotice", {}, {}, {}, 1, 5, 1};
   for (int i = 0; i < 6; i++) {
      r.msgs.push_back(Sev(kWarning, "W"));
   }
   r.lines.assign(5, "Vulkan warning: W\n");
   r.lines.push_back(kSame3);
   r.lines.push_back(kSuppressed);
   return r;
}

// Each of the two formats gets its own notice once, and its repeat is silent. Filtered messages
// count neither as printed nor as suppressed. The other three share id 40 but differ in their
// objects or text and take three entries, hence 3 and 3.
Row DepthComparisonFalsePositive()
{
   const char *r16 = "2_SAMPLED_IMAGE_DEPTH_COMPARISON with R16_UNORM";
   const char *r32 = "2_SAMPLED_IMAGE_DEPTH_COMPARISON with R32_SFLOAT";
   const char *d24 = "2_SAMPLED_IMAGE_DEPTH_COMPARISON with D24";
   return {"DepthComparisonFalsePositive",
           {},
           {Depth(r16), Depth(r32), Depth(r16), Depth(r32),
            // Another format, or not exactly two objects: an ordinary error.
            Depth(d24), Depth(r16, 3), Depth(r16, 1)},
           {Ignoring(r16), Ignoring(r32), "Vulkan error: " + std::string(d24) + "\n",
            "Vulkan error: " + std::string(r16) + "\n", "Vulkan error: " + std::string(r16) + "\n"},
           3,
           3,
           0};
}

// Only the first two messages match the filter: one gives the notice, the other nothing. The last
// two are printed as errors and, although they share id 50, take an entry each because their type
// flags differ.
Row ChromaFilterOnIntel()
{
   Setup s;
   s.intel = true;
   return {"ChromaFilterOnIntel", s,
           {Chroma(), Chroma(),
            // Message type validation | general is not exactly validation.
            Chroma(kValidation | VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT),
            // No id name: nothing to compare.
            Chroma(kValidation, nullptr)},
           {Ignoring("chroma"), "Vulkan error: chroma\n", "Vulkan error: chroma\n"}, 2, 2, 0};
}

// The same message without the Intel flag is an ordinary error that is printed and counted.
Row ChromaFilterElsewhere()
{
   return {"ChromaFilterElsewhere", {}, {Chroma()}, {"Vulkan error: chroma\n"}, 1, 1, 0};
}

// Five messages about an image use up their key and bring the notice. The same id and text about a
// buffer is still printed, because the object type makes a second key; that gives 2 entries, 6
// prints and nothing suppressed.
Row ObjectTypesMakeDifferentKeys()
{
   Row r{"ObjectTypesMakeDifferentKeys", {}, {}, {}, 2, 6, 0};
   for (int i = 0; i < 5; i++) {
      Msg m = Err(9, "E9");
      m.objects = {VK_OBJECT_TYPE_IMAGE};
      r.msgs.push_back(m);
      r.lines.push_back("Vulkan error: E9\n");
   }
   r.lines.push_back(kSame3);
   Msg other = Err(9, "E9");
   other.objects = {VK_OBJECT_TYPE_BUFFER};
   r.msgs.push_back(other);
   r.lines.push_back("Vulkan error: E9\n");
   return r;
}

// A null text is printed as an empty one, and a negative id is a key like any other: both messages
// land in the same entry.
Row NullTextAndNegativeId()
{
   Msg m = Err(-5, nullptr);
   m.idName = nullptr;
   return {"NullTextAndNegativeId", {}, {m, m}, {"Vulkan error: \n", "Vulkan error: \n"}, 1, 2, 0};
}

// Context 7 has no record, so its messages are counted in the device's table, while the notice
// still names cid 7. Only five are sent, so nothing is suppressed.
Row MissingContextUsesTheDeviceTable()
{
   Setup s;
   s.cid = kNoCtx;
   Row r{"MissingContextUsesTheDeviceTable", s, {}, {}, 1, 5, 0};
   for (int i = 0; i < 5; i++) {
      r.msgs.push_back(Err(7, "E7"));
   }
   r.lines.assign(5, "Vulkan error: E7\n");
   r.lines.push_back("VKRenderer: No more messages with the same [ code ] + flags as the last printed "
                     "message will be emitted for cid 7.\n\n");
   return r;
}

// An id of -1 means no context is current; it must not be used as an index, and the device's table
// takes the message.
Row NoCurrentContext()
{
   Setup s;
   s.cid = -1;
   return {"NoCurrentContext", s, {Err(1, "E")}, {"Vulkan error: E\n"}, 1, 1, 0};
}

// Runs the callback against a made-up device and context, without starting Vulkan. It swaps the
// contents of the global VKRenderer for the length of a test, so the renderer must not be running
// meanwhile.
class VkrDebugMessagesCallback : public ::testing::TestWithParam<Row> {
 protected:
   void SetUp() override
   {
      VKRTest_DefaultSettings();
      // The copy has to be taken before the memset below, since TearDown puts it back for the
      // tests that follow.
      saved_ = VKRenderer;
      mem_ = calloc(1, sizeof(VKRDevice));
      // The object is built inside memory from calloc, so TearDown must call the destructor itself
      // and then free the block; delete would not match.
      dev_ = new (mem_) VKRDevice{};
      ctx_ = VKRContext{};
      ctx_.id = kCid;
      // Leaves every context slot null, so that after the next line kCid is the only id with a
      // record.
      memset(&VKRenderer, 0, sizeof VKRenderer);
      VKRenderer.contexts[kCid] = &ctx_;
   }
   void TearDown() override
   {
      dev_->~VKRDevice();
      free(mem_);
      VKRenderer = saved_;
      VKRTest_DefaultSettings();
   }
   VKRendererState saved_;
   void *mem_ = nullptr;
   VKRDevice *dev_ = nullptr;
   VKRContext ctx_;
};

TEST_P(VkrDebugMessagesCallback, LogsExactlyItsLines)
{
   const Row &row = GetParam();
   // dev_ exists even when the row hides it from the renderer, so its counters can still be
   // checked at the end.
   VKRenderer.device = row.setup.noDevice ? nullptr : dev_;
   VKRenderer.lastContextId = row.setup.cid;
   // Keeps the bit pattern: -112 is stored as 0x90, and it is up to the callback to read it back
   // as signed.
   QELConfig.qel_vk_verbosity = static_cast<uint8_t>(row.setup.verbosity);
   dev_->vendor.intel = row.setup.intel;
   dev_->messages.printedTotal = row.setup.printedTotal;
   LogCapture log;
   for (const Msg &m : row.msgs) {
      // Lives until the end of this iteration, which covers the call; data.pObjects points into
      // it.
      std::vector<VkDebugUtilsObjectNameInfoEXT> objects;
      for (VkObjectType t : m.objects) {
         VkDebugUtilsObjectNameInfoEXT o{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
         o.objectType = t;
         o.objectHandle = 0x1234;
         objects.push_back(o);
      }
      VkDebugUtilsMessengerCallbackDataEXT data{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT};
      data.pMessageIdName = m.idName;
      data.messageIdNumber = m.id;
      data.pMessage = m.text;
      data.objectCount = static_cast<uint32_t>(objects.size());
      data.pObjects = objects.empty() ? nullptr : objects.data();
      // In Vulkan a true result asks the layer to abort the call that raised the message, so every
      // path must return VK_FALSE.
      EXPECT_EQ(VKR_DebugUtilsMessengerCallback(
                   static_cast<VkDebugUtilsMessageSeverityFlagBitsEXT>(m.severity), m.types, &data,
                   nullptr),
                VK_FALSE);
   }
   // Compares the whole log, so an extra, missing or misplaced line fails the row.
   EXPECT_EQ(Texts(log), row.lines);
   const VKRMessageTable &used =
      row.setup.cid == kCid ? ctx_.messages : dev_->messages.table;
   EXPECT_EQ(used.entryCount, row.entries);
   EXPECT_EQ(dev_->messages.printedTotal, row.printedTotal);
   EXPECT_EQ(dev_->messages.suppressedCount, row.suppressed);
   if (row.setup.cid == kCid) {
      EXPECT_EQ(dev_->messages.table.entryCount, 0u) << "the device table stays untouched";
   }
}

INSTANTIATE_TEST_SUITE_P(
   Messages, VkrDebugMessagesCallback,
   ::testing::Values(SameErrorSixTimes(), SeventeenDistinctErrors(), ThirtyTwoInOneContext(),
                     ThreeHundredInTotal(), NoDeviceYet(), VerbosityBypassesBookkeeping(),
                     NegativeVerbosityKeepsBookkeeping(), SeveritiesEachWithItsLine(),
                     WarningRepeatedGetsTheNotice(), DepthComparisonFalsePositive(),
                     ChromaFilterOnIntel(), ChromaFilterElsewhere(), ObjectTypesMakeDifferentKeys(),
                     NullTextAndNegativeId(), MissingContextUsesTheDeviceTable(), NoCurrentContext()),
   [](const auto &info) { return std::string(info.param.name); });

// 512 is the first id past the allowed range. The empty pattern accepts whatever the dying process
// prints. This is no TEST_P, so GetParam must not be called here.
TEST_F(VkrDebugMessagesCallback, ContextIdAbove511Stops)
{
   VKRenderer.device = dev_;
   VKRenderer.lastContextId = 512;
   VkDebugUtilsMessengerCallbackDataEXT data{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CALLBACK_DATA_EXT};
   data.pMessage = "x";
   EXPECT_DEATH(VKR_DebugUtilsMessengerCallback(VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT,
                                                kValidation, &data, nullptr),
                "");
}

#endif  // QEL_BUILD_DEBUG

// A file that cannot be opened reads as an empty string, not as an error.
std::string ReadFile(const std::string &path)
{
   std::ifstream f(path);
   std::stringstream ss;
   ss << f.rdbuf();
   return ss.str();
}

// The renderer on lavapipe with the validation layer. The layer reads its
// settings once per process, so the tests read their own part of the test
// binary's layer log (from where it stood at the start) instead of a file of
// their own; tests that provoke errors on purpose accept them at the end.
class VkrDebugMessagesLayer : public ::testing::Test {
 protected:
   void SetUp() override
   {
      VKRTest_DefaultSettings();
      layerLogStart_ = VKRTest_ValidationLogSize();
   }
   void TearDown() override { Stop(); }
   // Tests call this in the middle of their body and TearDown calls it again; the check for a
   // device lets the second call do nothing.
   void Stop()
   {
      if (VKRenderer.device != nullptr) {
         VKR_CommandEncoder_Sync(VKRenderer.device->encoder, VKR_SYNC_QEL);
         VKRenderer_Exit();
      }
   }
   // What the layer logged since the test started.
   std::string LayerLog() const
   {
      // The start is a byte offset into the file. When the log has not grown past it the result is
      // empty, which also keeps substr within range.
      std::string all = ReadFile(VKRTest_ValidationLogPath());
      return all.size() > layerLogStart_ ? all.substr(layerLogStart_) : std::string();
   }
   // A sampler whose LOD bias is beyond the device's limit: the layer reports
   // it as an error, lavapipe makes the sampler all the same.
   static void MisuseOnce(VKRDevice *dev)
   {
      VkSamplerCreateInfo s{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
      s.maxAnisotropy = 1.0f;
      // Taken relative to the device's own limit, so it is too large on any driver: with a limit
      // of 16 the bias is 116.
      s.mipLodBias = dev->props.limits.maxSamplerLodBias + 100.0f;
      VkSampler sampler = VK_NULL_HANDLE;
      ASSERT_EQ(VK.CreateSampler(dev->device, &s, VK.allocator, &sampler), VK_SUCCESS);
      // Destroyed at once, or the layer would report a leaked sampler at teardown beside the error
      // wanted here.
      VK.DestroySampler(dev->device, sampler, VK.allocator);
   }
   uint64_t layerLogStart_ = 0;
};

#if QEL_BUILD_DEBUG

// These are globals because a Vulkan entry point is a plain function pointer and cannot carry
// state of its own.
std::vector<std::string> gOrder;
PFN_vkDestroyDebugUtilsMessengerEXT gDestroyMessenger;
PFN_vkDestroyInstance gDestroyInstance;

void VKAPI_PTR RecordDestroyMessenger(VkInstance i, VkDebugUtilsMessengerEXT m,
                                      const VkAllocationCallbacks *a)
{
   gOrder.push_back("messenger");
   // The call is passed on, so the messenger is really destroyed and the teardown runs as usual.
   gDestroyMessenger(i, m, a);
}

void VKAPI_PTR RecordDestroyInstance(VkInstance i, const VkAllocationCallbacks *a)
{
   gOrder.push_back("instance");
   gDestroyInstance(i, a);
}

TEST_F(VkrDebugMessagesLayer, MessengerLivesWithTheInstance)
{
   ASSERT_TRUE(VKRenderer_Init());
   VKRDevice *dev = VKRenderer.device;
   EXPECT_TRUE(dev->ext.instanceDebugUtils);
   EXPECT_FALSE(dev->ext.deviceDebugUtils);
   EXPECT_NE(dev->debugCallback, VK_NULL_HANDLE);
   EXPECT_NE(VK.CreateDebugUtilsMessengerEXT, nullptr);
   gOrder.clear();
   // Both originals are saved before the patches go in; saved afterwards, the recorders would call
   // themselves without end.
   gDestroyMessenger = VK.DestroyDebugUtilsMessengerEXT;
   gDestroyInstance = VK.DestroyInstance;
   {
      VKRTestProcPatch m(&VK.DestroyDebugUtilsMessengerEXT, RecordDestroyMessenger);
      VKRTestProcPatch i(&VK.DestroyInstance, RecordDestroyInstance);
      Stop();
   }
   // A messenger is a child of its instance, and Vulkan requires it to be destroyed first.
   EXPECT_EQ(gOrder, (std::vector<std::string>{"messenger", "instance"}));
}

// Sends the same error six times in each of two device lifetimes. The second round must log the
// same seven lines as the first, which shows that the counts go away with the device.
TEST_F(VkrDebugMessagesLayer, RepeatedErrorIsCappedUntilTheDeviceIsMadeAgain)
{
   for (int round = 0; round < 2; round++) {
      SCOPED_TRACE(round);
      ASSERT_TRUE(VKRenderer_Init());
      // No context is current, so the device's table does the counting and the notice below names
      // cid -1.
      ASSERT_EQ(VKRenderer.lastContextId, -1);
      LogCapture log;
      for (int i = 0; i < 6; i++) {
         MisuseOnce(VKRenderer.device);
      }
      std::vector<std::string> lines = Texts(log);
      // Five errors, the notice after the fifth, and the notice for the suppressed sixth.
      ASSERT_EQ(lines.size(), 7u) << ::testing::PrintToString(lines);
      for (size_t i = 0; i < 5; i++) {
         // Searching backwards from position 0 can match only at the very start, so this is a test
         // for the prefix.
         EXPECT_EQ(lines[i].rfind("Vulkan error: ", 0), 0u) << lines[i];
         EXPECT_NE(lines[i].find("mipLodBias"), std::string::npos) << lines[i];
         EXPECT_EQ(lines[i], lines[0]);
      }
      EXPECT_EQ(lines[5], "VKRenderer: No more messages with the same [ code ] + flags as the last "
                          "printed message will be emitted for cid -1.\n\n");
      EXPECT_EQ(lines[6], "VKRenderer: suppressed first validation message. Increase "
                          "qel.vk.verbosity for more messages.\n\n");
      // Stopped inside the loop, so that the next round's VKRenderer_Init makes a new device with
      // new counters.
      Stop();
   }
   // The layer's own log still receives its errors beside the messenger, and
   // holds no leak report from the instance teardown.
   std::string layer = LayerLog();
   EXPECT_NE(layer.find("mipLodBias"), std::string::npos) << layer;
   EXPECT_EQ(layer.find("VkDebugUtilsMessengerEXT"), std::string::npos) << layer;
   EXPECT_EQ(layer.find("has not been destroyed"), std::string::npos) << layer;
   VKRTest_AcceptValidationErrors();
}

#else

TEST_F(VkrDebugMessagesLayer, NoMessengerOutsideTheDebugBuild)
{
   ASSERT_TRUE(VKRenderer_Init());
   VKRDevice *dev = VKRenderer.device;
   EXPECT_FALSE(dev->ext.instanceDebugUtils);
   EXPECT_EQ(dev->debugCallback, VK_NULL_HANDLE);
   // The loaded page (behind the statistics wrappers when they are installed).
   const VKRDispatch &page = VKR_Stats_Installed() ? *VKR_Stats_SavedPage() : VK;
   EXPECT_EQ(page.CreateDebugUtilsMessengerEXT, nullptr);
   EXPECT_EQ(page.DestroyDebugUtilsMessengerEXT, nullptr);
   // The layer's messages go to its own log only, none to ours.
   LogCapture log;
   MisuseOnce(dev);
   EXPECT_FALSE(log.Contains("Vulkan error: "));
   Stop();
   // The error has to turn up here; otherwise its absence from our log could simply mean that the
   // layer had reported nothing.
   EXPECT_NE(LayerLog().find("mipLodBias"), std::string::npos);
   VKRTest_AcceptValidationErrors();
}

#endif

}  // namespace
