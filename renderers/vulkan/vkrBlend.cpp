// Blend states.
#include "renderers/vulkan/vkrBlend.h"

#include <cstring>

#include "main/qelMemMgr.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"

namespace {

// SVGA3D blend factor (0..19) to VkBlendFactor.
constexpr VkBlendFactor kFactors[20] = {
   VK_BLEND_FACTOR_ZERO,
   VK_BLEND_FACTOR_ZERO,
   VK_BLEND_FACTOR_ONE,
   VK_BLEND_FACTOR_SRC_COLOR,
   VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
   VK_BLEND_FACTOR_SRC_ALPHA,
   VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
   VK_BLEND_FACTOR_DST_ALPHA,
   VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
   VK_BLEND_FACTOR_DST_COLOR,
   VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
   VK_BLEND_FACTOR_SRC_ALPHA_SATURATE,
   VK_BLEND_FACTOR_CONSTANT_COLOR,
   VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
   VK_BLEND_FACTOR_SRC1_COLOR,
   VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR,
   VK_BLEND_FACTOR_SRC1_ALPHA,
   VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA,
   VK_BLEND_FACTOR_CONSTANT_ALPHA,
   VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA,
};

// Indexed by the guest's blend op. Entries 0 and 1 both give ADD, and VKR_Blend_Build refuses
// values above 5 before it indexes here.
constexpr VkBlendOp kOps[6] = {
   VK_BLEND_OP_ADD,    VK_BLEND_OP_ADD, VK_BLEND_OP_SUBTRACT, VK_BLEND_OP_REVERSE_SUBTRACT,
   VK_BLEND_OP_MIN, VK_BLEND_OP_MAX,
};

// Indexed by the guest's logic op, whose order differs from VkLogicOp: guest op 2 is COPY, which
// Vulkan numbers 3. A plain cast would therefore pick the wrong operation.
constexpr VkLogicOp kLogicOps[16] = {
   VK_LOGIC_OP_CLEAR,         VK_LOGIC_OP_SET,          VK_LOGIC_OP_COPY,
   VK_LOGIC_OP_COPY_INVERTED, VK_LOGIC_OP_NO_OP,        VK_LOGIC_OP_INVERT,
   VK_LOGIC_OP_AND,           VK_LOGIC_OP_NAND,         VK_LOGIC_OP_OR,
   VK_LOGIC_OP_NOR,           VK_LOGIC_OP_XOR,          VK_LOGIC_OP_EQUIVALENT,
   VK_LOGIC_OP_AND_REVERSE,   VK_LOGIC_OP_AND_INVERTED, VK_LOGIC_OP_OR_REVERSE,
   VK_LOGIC_OP_OR_INVERTED,
};

LogThrottle gBadBlendThrottle;
uint64_t gBlendReleases;

// SRC_ALPHA_SATURATE counts as a reader because its colour factor is min(source alpha, 1 -
// destination alpha).
bool ReadsDstAlpha(VkBlendFactor f)
{
   return f == VK_BLEND_FACTOR_DST_ALPHA || f == VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA ||
          f == VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
}

// The four constant factors have consecutive values in VkBlendFactor (10 to 13), so a range test
// covers them. IsSecondSource relies on the same property for the SRC1 factors, 15 to 18.
bool IsConstant(VkBlendFactor f)
{
   return f >= VK_BLEND_FACTOR_CONSTANT_COLOR && f <= VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA;
}

bool IsSecondSource(VkBlendFactor f)
{
   return f >= VK_BLEND_FACTOR_SRC1_COLOR && f <= VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA;
}

}  // namespace

VkBlendFactor VKR_BlendFactorColorToAlpha(VkBlendFactor factor)
{
   switch (factor) {
   case VK_BLEND_FACTOR_SRC_COLOR: return VK_BLEND_FACTOR_SRC_ALPHA;
   case VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
   case VK_BLEND_FACTOR_DST_COLOR: return VK_BLEND_FACTOR_DST_ALPHA;
   case VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
   case VK_BLEND_FACTOR_CONSTANT_COLOR: return VK_BLEND_FACTOR_CONSTANT_ALPHA;
   case VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA;
   // The saturate factor is defined as 1 for the alpha channel, so this mapping keeps the result
   // the same.
   case VK_BLEND_FACTOR_SRC_ALPHA_SATURATE: return VK_BLEND_FACTOR_ONE;
   case VK_BLEND_FACTOR_SRC1_COLOR: return VK_BLEND_FACTOR_SRC1_ALPHA;
   case VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR: return VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA;
   default: return factor;
   }
}

void VKR_Blend_Build(bool alphaToCoverage, const Shim3DBlendTarget *targets, uint32_t numTargets,
                     VKRBlendState *out)
{
   // Clearing first matters: targets skipped below keep zero factors and ops, and targets past
   // numTargets keep a zero write mask.
   memset(out, 0, sizeof *out);
   out->alphaToCoverage = alphaToCoverage ? 1 : 0;
   if (numTargets > VKR_MAX_COLOR_TARGETS) {
      numTargets = VKR_MAX_COLOR_TARGETS;
   }
   // Vulkan has one logic op for all colour attachments of a pipeline, so target 0 decides and the
   // logic op fields of the other targets are not read.
   if (numTargets > 0 && targets[0].logicOpEnable != 0) {
      if (targets[0].logicOp < 16) {
         out->logicOpEnable = 1;
         out->logicOp = static_cast<uint8_t>(kLogicOps[targets[0].logicOp]);
      } else {
         WarningThrottled(&gBadBlendThrottle,
                          "Vulkan Renderer: Blend state with logic op %u, logic op off\n",
                          targets[0].logicOp);
      }
   }
   for (uint32_t i = 0; i < numTargets; i++) {
      const Shim3DBlendTarget &t = targets[i];
      VKRBlendAttachmentKey &r = out->targets[i];
      r.writeMask = t.renderTargetWriteMask & 0xF;
      // A target that blends nothing or writes nothing keeps just its write mask, so its factors
      // are not even checked.
      if (t.blendEnable == 0 || r.writeMask == 0) {
         continue;
      }
      const bool color = (r.writeMask & 0x7) != 0;
      const bool alpha = (r.writeMask & 0x8) != 0;
      // Each half is checked only if the write mask lets it through. With mask 0x7, an alpha
      // factor of 25 is ignored; with mask 0xF the same factor turns the target's blending off.
      if ((color && (t.srcBlend > 19 || t.destBlend > 19 || t.blendOp > 5)) ||
          (alpha && (t.srcBlendAlpha > 19 || t.destBlendAlpha > 19 || t.blendOpAlpha > 5))) {
         WarningThrottled(&gBadBlendThrottle,
                          "Vulkan Renderer: Blend state target %u has factors %u %u %u %u and "
                          "ops %u %u, blending off\n",
                          i, t.srcBlend, t.destBlend, t.srcBlendAlpha, t.destBlendAlpha, t.blendOp,
                          t.blendOpAlpha);
         continue;
      }
      r.enable = 1;
      bool dual = false;
      // Collects the facts from the final Vulkan factors, after the MIN/MAX and colour-to-alpha
      // changes, so a factor that has been replaced leaves no trace in them.
      auto classify = [&](VkBlendFactor f) {
         if (ReadsDstAlpha(f)) {
            out->dstAlphaMask |= static_cast<uint8_t>(1u << i);
         }
         if (IsConstant(f)) {
            out->usesBlendConstants = 1;
         }
         dual |= IsSecondSource(f);
      };
      if (color) {
         VkBlendOp op = kOps[t.blendOp];
         VkBlendFactor src = kFactors[t.srcBlend];
         VkBlendFactor dst = kFactors[t.destBlend];
         // Vulkan's MIN and MAX ignore the factors. Setting both to ONE gives equal states equal
         // bytes and keeps an unused factor from being classified.
         if (op == VK_BLEND_OP_MIN || op == VK_BLEND_OP_MAX) {
            src = dst = VK_BLEND_FACTOR_ONE;
         }
         r.colorOp = static_cast<uint8_t>(op);
         r.srcColor = static_cast<uint8_t>(src);
         r.dstColor = static_cast<uint8_t>(dst);
         classify(src);
         classify(dst);
      }
      if (alpha) {
         VkBlendOp op = kOps[t.blendOpAlpha];
         // The guest may name colour factors for the alpha equation; they become their alpha
         // counterparts before they are stored.
         VkBlendFactor src = VKR_BlendFactorColorToAlpha(kFactors[t.srcBlendAlpha]);
         VkBlendFactor dst = VKR_BlendFactorColorToAlpha(kFactors[t.destBlendAlpha]);
         if (op == VK_BLEND_OP_MIN || op == VK_BLEND_OP_MAX) {
            src = dst = VK_BLEND_FACTOR_ONE;
         }
         r.alphaOp = static_cast<uint8_t>(op);
         r.srcAlpha = static_cast<uint8_t>(src);
         r.dstAlpha = static_cast<uint8_t>(dst);
         classify(src);
         classify(dst);
      }
      // A second-source factor on target 0 ends the loop, which leaves later targets zeroed with
      // nothing written. On a later target, that target alone is dropped.
      if (dual) {
         if (i == 0) {
            // Dual-source blending writes target 0 only.
            out->dualSource = 1;
            break;
         }
         // This clears the write mask too, so the target is not written at all. Its
         // destination-alpha bit goes with it: for target 2, the mask is ANDed with 0xFB.
         r = {};
         out->dstAlphaMask &= static_cast<uint8_t>(~(1u << i));
      }
   }
}

void *VKR_Blend_DefineBlendState(bool alphaToCoverage, bool independentBlend,
                                 const Shim3DBlendTarget *targets, uint32_t numTargets)
{
   (void)independentBlend;
   // The caller owns the returned state and gives it back through VKR_Blend_DestroyBlendState,
   // which frees to the same pool.
   auto *b = static_cast<VKRBlendState *>(
      QELMM_SafeCalloc(QELMM_POOL_VULKANRENDERER, 1, sizeof(VKRBlendState)));
   VKR_Blend_Build(alphaToCoverage, targets, numTargets, b);
   return b;
}

void VKR_Blend_DestroyBlendState(void *blend)
{
   // The count has to move with each free, because the allocator may reuse this address for a
   // state with other contents.
   gBlendReleases++;
   VKR_SurfaceUsage_NoteRelease();
   QELMM_Free(QELMM_POOL_VULKANRENDERER, blend);
}

uint64_t VKR_Blend_Releases(void)
{
   return gBlendReleases;
}

// A null blend state counts as not using the constants.
bool VKR_Blend_UsesConstants(const void *blend)
{
   return blend != nullptr && static_cast<const VKRBlendState *>(blend)->usesBlendConstants != 0;
}
