// Usage states: their layouts, access masks and the transition.
#include "renderers/vulkan/vkrSurfaceUsage.h"

#include "platform/qelbase/panic.h"
#include "renderers/vulkan/vkrUtil.h"

namespace {

// Maps each usage state to the image layout and buffer access mask it implies, and moves a surface
// between states by recording a barrier built from the two rows. A transition reads the old state
// through the target's pointer, picks layouts for images or access masks for buffers, then stores
// the new state there. Because the state is tracked while recording, transitions must be recorded
// in the order the GPU will run them. Each recorded barrier also bumps the global usage-change
// counter.
constexpr VkImageLayout kNoLayout = VK_IMAGE_LAYOUT_MAX_ENUM;

struct UsageRow {
   uint32_t state;
   VkImageLayout layout;
   // Used for buffers and staged surfaces; an image barrier derives its access masks from the
   // layout instead.
   VkAccessFlags bufferAccess;
};

constexpr UsageRow kUsage[VKR_USAGE_COUNT] = {
   {VKR_USAGE_UNDEFINED, VK_IMAGE_LAYOUT_UNDEFINED, 0},
   {VKR_USAGE_VERTEX_BUFFER, kNoLayout, VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT},
   {VKR_USAGE_INDEX_BUFFER, kNoLayout, VK_ACCESS_INDEX_READ_BIT},
   {VKR_USAGE_INDIRECT_ARGS, kNoLayout, VK_ACCESS_INDIRECT_COMMAND_READ_BIT},
   {VKR_USAGE_CONSTANT_BUFFER, kNoLayout, VK_ACCESS_UNIFORM_READ_BIT},
   {VKR_USAGE_SHADER_READ, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_SHADER_READ_BIT},
   {VKR_USAGE_STORAGE, VK_IMAGE_LAYOUT_GENERAL,
    VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT},
   {VKR_USAGE_COLOR_ATTACHMENT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
    VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT},
   {VKR_USAGE_SHADER_READ_COLOR_ATTACHMENT, VK_IMAGE_LAYOUT_GENERAL,
    VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT |
       VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT},
   {VKR_USAGE_DEPTH_STENCIL_ATTACHMENT, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
    VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT},
   {VKR_USAGE_DEPTH_ATTACHMENT_STENCIL_READ,
    VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL,
    VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
       VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT},
   {VKR_USAGE_DEPTH_READ_STENCIL_ATTACHMENT,
    VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL,
    VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
       VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT},
   {VKR_USAGE_DEPTH_STENCIL_READ, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,
    VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT},
   {VKR_USAGE_STREAM_OUTPUT, kNoLayout, VK_ACCESS_TRANSFORM_FEEDBACK_WRITE_BIT_EXT},
   {VKR_USAGE_TRANSFER_SRC, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT},
   {VKR_USAGE_TRANSFER_DST, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT},
   {VKR_USAGE_TRANSFER_SRC_DST, VK_IMAGE_LAYOUT_GENERAL,
    VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT},
};

constexpr bool RowsInOrder()
{
   for (uint32_t i = 0; i < VKR_USAGE_COUNT; i++) {
      if (kUsage[i].state != i) {
         return false;
      }
   }
   return true;
}
// Row() indexes the table by state value, so a misplaced row would silently yield another state's
// layout; this stops the build instead.
static_assert(RowsInOrder());

const UsageRow &Row(uint32_t state)
{
   if (state >= VKR_USAGE_COUNT) {
      NOT_REACHED();
   }
   return kUsage[state];
}

}  // namespace

bool VKR_SurfaceUsage_IsWrite(uint32_t state)
{
   // The range test comes first because shifting a 32-bit value by 32 or more is undefined. State
   // 6 reads bit 6 of 0x1AFC0, which is set, while state 5 reads a clear bit.
   return state < 32 && ((VKR_USAGE_WRITE_MASK >> state) & 1u);
}

VkImageLayout VKR_SurfaceUsage_Layout(uint32_t state)
{
   VkImageLayout l = Row(state).layout;
   if (l == kNoLayout) {
      NOT_REACHED();
   }
   return l;
}

VkAccessFlags VKR_SurfaceUsage_BufferAccess(uint32_t state) { return Row(state).bufferAccess; }

void VKR_SurfaceUsage_Transition(VkCommandBuffer cmd, const VKRUsageTarget &t, uint32_t newState)
{
   const bool write = VKR_SurfaceUsage_IsWrite(newState);
   if (write) {
      (*t.writeCount)++;
   }
   const uint32_t cur = *t.usageState;
   // Only a repeated read state skips the barrier. A repeated write, such as storage after
   // storage, still needs one so that the second access sees the results of the first.
   if (cur == newState && !write) {
      return;
   }
   VKR_SurfaceUsage_NoteChange();
   if (t.isImage) {
      // Coming from the undefined state, the old layout allows the image's previous contents to be
      // discarded.
      VKR_Util_ImageBarrier(cmd, t.image, t.aspect, VKR_SurfaceUsage_Layout(cur),
                            VKR_SurfaceUsage_Layout(newState));
   } else {
      VKR_Util_BufferBarrier(cmd, t.buffer, VKR_SurfaceUsage_BufferAccess(cur),
                             VKR_SurfaceUsage_BufferAccess(newState));
   }
   *t.usageState = newState;
}
