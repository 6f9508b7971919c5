// The debug build's validation messages: the messenger's registration and the
// callback that writes the layer's messages to the log, filtered and capped.
// Messages arrive from within the Vulkan calls that caused them, which the
// renderer makes under glLock, so the tables change without further locking.
#include "renderers/vulkan/vkrDebugMessages.h"

#include "platform/qelbase/log.h"

#if QEL_BUILD_DEBUG

#include <cstring>

#include "platform/qelbase/panic.h"
#include "public/qelConfig.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderer.h"

namespace {

// Turns validation-layer callbacks into log lines and limits how many repeats reach the log.
// Registration hands the callback to Vulkan. Each message then goes through the false-positive
// filter (errors only), the verbosity check, the print caps and a key lookup before it is printed
// and counted. The lookup uses the table of the last used context, or the device's own table when
// there is none, while the total and the suppressed count sit in the device and are shared by all
// tables. High verbosity prints without touching tables or counters.
constexpr uint32_t kSeverityInfo = VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT;       // 0x10
constexpr uint32_t kSeverityWarning = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT; // 0x100
constexpr uint32_t kSeverityError = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;     // 0x1000
constexpr uint32_t kTypeValidation = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;   // 0x2
constexpr uint64_t kGolden = 0x9E3779B9u;
// Keeps keys to 60 bits, so that shifting one left by 4 to make room for the print count loses
// nothing and entry >> 4 gives back the same key.
constexpr uint64_t kKeyMask = 0x0FFFFFFFFFFFFFFFull;
constexpr const char *kYcbcrChromaFilterId = "VUID-VkSamplerYcbcrConversionCreateInfo-chromaFilter-01657";

void WarnIgnoring(const char *text)
{
   Warning("Vulkan Renderer: Ignoring future validation errors like { this }: { \n%s\n}\n", text);
}

// The two known false positives of error messages; true when the message is
// one of them (logged the first time, dropped afterwards).
bool IsFalsePositive(VKRDeviceMessages *m, bool intel, uint32_t types, const char *idName,
                     const char *text, const VkDebugUtilsObjectNameInfoEXT *objects,
                     uint32_t objectCount)
{
   // The count is tested first, so the object array is not read when it is null, because the
   // caller passes a count of 0 then.
   if (objectCount == 2 && objects[0].objectType == VK_OBJECT_TYPE_DESCRIPTOR_SET &&
       objects[1].objectType == VK_OBJECT_TYPE_IMAGE_VIEW &&
       strstr(text, "2_SAMPLED_IMAGE_DEPTH_COMPARISON") != nullptr) {
      // A text naming neither format gives 0 and falls through, so it is treated as an ordinary
      // error.
      uint8_t bit = strstr(text, "R16_UNORM") != nullptr    ? 1
                    : strstr(text, "R32_SFLOAT") != nullptr ? 2
                                                            : 0;
      if (bit != 0) {
         // One bit per format: after an R16_UNORM message the field is 1, and a first R32_SFLOAT
         // message still gets its own notice and makes it 3.
         if ((m->depthCompareFormats & bit) == 0) {
            m->depthCompareFormats |= bit;
            WarnIgnoring(text);
         }
         return true;
      }
   }
   if (intel && types == kTypeValidation && idName != nullptr &&
       strcmp(idName, kYcbcrChromaFilterId) == 0) {
      if (m->ycbcrChromaFilter == 0) {
         m->ycbcrChromaFilter = 1;
         WarnIgnoring(text);
      }
      return true;
   }
   return false;
}

// Hashes severity, type, message id and the object types in their order. Text and object handles
// stay out, so the same complaint about different objects of the same types shares one entry and
// one repeat budget.
uint64_t MessageKey(uint32_t severity, uint32_t types, int32_t idNumber,
                    const VkDebugUtilsObjectNameInfoEXT *objects, uint32_t objectCount)
{
   // Widens through int64_t, so a negative id is sign-extended, while the shifts below work on an
   // unsigned value.
   uint64_t id = static_cast<uint64_t>(static_cast<int64_t>(idNumber));
   // The factor 8 moves the severity above the validation type bit: a validation warning starts
   // from 0x100 * 8 + 2 = 0x802.
   uint64_t h = static_cast<uint64_t>(static_cast<uint32_t>(types + 8u * severity)) + kGolden +
                (id << 6) + (id >> 2);
   h ^= id;
   for (uint32_t i = 0; i < objectCount; i++) {
      h ^= (h << 6) + (h >> 2) + kGolden + static_cast<uint64_t>(objects[i].objectType);
   }
   return h & kKeyMask;
}

void PrintBySeverity(uint32_t severity, const char *text)
{
   if (severity & kSeverityWarning) {
      Warning("Vulkan warning: %s\n", text);
   } else if (severity & kSeverityInfo) {
      Warning("Vulkan info: %s\n", text);
   } else {
      Warning("Vulkan message: %s\n", text);
   }
}

void NoticeSameCode(int32_t cid)
{
   Warning("VKRenderer: No more messages with the same [ code ] + flags as the last printed message "
           "will be emitted for cid %d.\n\n",
           cid);
}

void NoticeTableFull(int32_t cid)
{
   Warning("VKRenderer: No new unique message codes will be printed for cid %d, hash table is "
           "full.\n\n",
           cid);
}

void Suppress(VKRDeviceMessages *m)
{
   // The post-increment makes the notice appear for the first suppressed message of the device;
   // later ones are just counted.
   if (m->suppressedCount++ == 0) {
      Warning("VKRenderer: suppressed first validation message. Increase qel.vk.verbosity for more "
              "messages.\n\n");
   }
}

void CountPrinted(VKRDeviceMessages *m, VKRMessageTable *t, int32_t cid)
{
   // Testing for equality after the increment prints each notice once, as the callback stops at
   // either cap before it gets here again.
   if (++t->printedCount == VKR_MSG_MAX_PER_TABLE) {
      Warning("VKRenderer: No more messages will be printed for cid %d, too many in total.\n\n", cid);
   }
   if (++m->printedTotal == VKR_MSG_MAX_TOTAL) {
      Warning("VKRenderer: No more messages will be printed until renderer reset.\n\n");
   }
}

}  // namespace

VKAPI_ATTR VkBool32 VKAPI_CALL VKR_DebugUtilsMessengerCallback(
   VkDebugUtilsMessageSeverityFlagBitsEXT severityBits, VkDebugUtilsMessageTypeFlagsEXT types,
   const VkDebugUtilsMessengerCallbackDataEXT *data, void *)
{
   const uint32_t severity = static_cast<uint32_t>(severityBits);
   // A missing message becomes an empty string, since the text is passed to strstr and to %s.
   const char *text = data != nullptr && data->pMessage != nullptr ? data->pMessage : "";
   VKRDevice *dev = VKRenderer.device;
   // The tables and counters live in the device, so without one the message is printed unfiltered
   // and uncounted.
   if (dev == nullptr) {
      Warning("Vulkan Renderer: Vulkan error/warning: %s\n", text);
      // VK_FALSE tells the layer not to abort the Vulkan call that triggered the message; every
      // path returns it.
      return VK_FALSE;
   }
   const char *idName = data != nullptr ? data->pMessageIdName : nullptr;
   int32_t idNumber = data != nullptr ? data->messageIdNumber : 0;
   const VkDebugUtilsObjectNameInfoEXT *objects = data != nullptr ? data->pObjects : nullptr;
   uint32_t objectCount = objects != nullptr ? data->objectCount : 0;

   const int32_t cid = VKRenderer.lastContextId;
   VERIFY(cid < static_cast<int32_t>(VKR_MAX_CONTEXTS));
   VKRDeviceMessages *m = &dev->messages;
   VKRMessageTable *t = &m->table;
   // A negative id or an empty context slot leaves the device's table in use.
   if (cid >= 0 && VKRenderer.contexts[cid] != nullptr) {
      t = &VKRenderer.contexts[cid]->messages;
   }
   const bool verbose = static_cast<int8_t>(QELConfig.qel_vk_verbosity) > 8;
   const bool error = (severity & kSeverityError) != 0;

   if (error) {
      // Runs before the verbosity check, so known false positives are dropped even at high
      // verbosity, and they use up no print budget.
      if (IsFalsePositive(m, dev->vendor.intel, types, idName, text, objects, objectCount)) {
         return VK_FALSE;
      }
      if (verbose) {
         Warning("Vulkan error: %s\n", text);
         return VK_FALSE;
      }
   } else if (verbose) {
      PrintBySeverity(severity, text);
      return VK_FALSE;
   }

   // Both caps come before the lookup, so a key with repeats left is suppressed too. Seven
   // distinct messages can exhaust a table: six printed 5 times and the seventh twice make 32.
   if (m->printedTotal >= VKR_MSG_MAX_TOTAL || t->printedCount >= VKR_MSG_MAX_PER_TABLE) {
      Suppress(m);
      return VK_FALSE;
   }

   const uint64_t key = MessageKey(severity, types, idNumber, objects, objectCount);
   // Stays 0 when the key is not found, because stored counts start at 1.
   uint32_t state = 0;
   for (uint32_t i = 0; i < t->entryCount; i++) {
      if ((t->entries[i] >> 4) == key) {
         state = static_cast<uint32_t>(t->entries[i] & 0xF);
         // The count includes the first print: a key is printed at counts 1 to 5, and its sixth
         // arrival is suppressed.
         if (state >= VKR_MSG_MAX_REPEATS) {
            Suppress(m);
            return VK_FALSE;
         }
         state++;
         t->entries[i] = key << 4 | state;
         break;
      }
   }
   if (state == 0) {
      // A full table refuses new keys, but the keys it holds can still use up their repeats.
      if (t->entryCount >= VKR_MSG_MAX_KEYS) {
         Suppress(m);
         return VK_FALSE;
      }
      t->entries[t->entryCount++] = key << 4 | 1;
      state = 1;
   }

   if (error) {
      Warning("Vulkan error: %s\n", text);
   } else {
      PrintBySeverity(severity, text);
   }
   if (state == VKR_MSG_MAX_REPEATS) {
      NoticeSameCode(cid);
   } else if (state == 1 && t->entryCount == VKR_MSG_MAX_KEYS) {
      // A count of 1 means the key was just inserted, so this notice comes once, with the key that
      // fills the last slot.
      NoticeTableFull(cid);
   }
   CountPrinted(m, t, cid);
   return VK_FALSE;
}

void VKR_DebugMessages_Register(VKRDevice *dev)
{
   // The entry point belongs to an extension and may be null, so it is checked along with the
   // extension flag.
   if (!dev->ext.instanceDebugUtils || VK.CreateDebugUtilsMessengerEXT == nullptr) {
      return;
   }
   VkDebugUtilsMessengerCreateInfoEXT ci{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
   ci.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT |
                        VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                        VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT; // 0x1110
   ci.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;  // 0x2
   ci.pfnUserCallback = VKR_DebugUtilsMessengerCallback;
   VkResult r = VK.CreateDebugUtilsMessengerEXT(dev->instance, &ci, VK.allocator, &dev->debugCallback);
   if (r != VK_SUCCESS) {
      Log("Vulkan Renderer: Failed to create the debug messenger (%s).\n", VKR_EnumName(r));
      // A failure is logged and not passed on; the null handle makes unregistering skip the
      // destroy call.
      dev->debugCallback = VK_NULL_HANDLE;
   }
}

void VKR_DebugMessages_Unregister(VKRDevice *dev)
{
   // Clearing the handle afterwards makes a second call do nothing. Vulkan requires an allocator
   // compatible with the one used at creation, hence VK.allocator in both places.
   if (dev->debugCallback != VK_NULL_HANDLE) {
      VK.DestroyDebugUtilsMessengerEXT(dev->instance, dev->debugCallback, VK.allocator);
      dev->debugCallback = VK_NULL_HANDLE;
   }
}

#else

// Empty in other builds, so callers need no build check of their own.
void VKR_DebugMessages_Register(VKRDevice *)
{
}

void VKR_DebugMessages_Unregister(VKRDevice *)
{
}

#endif
