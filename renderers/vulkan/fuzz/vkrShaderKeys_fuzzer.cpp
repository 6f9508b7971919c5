// Arbitrary TARGI programs (as the translator's fuzz target takes them: the
// words, then a choice byte) become shader objects; every stage's key is
// filled from draw state drawn from the choice, and the variant's binding
// layout and extra-constant offsets are computed. The scan's documented
// stops are fine (`Panic` throws here); any other stop, a hang or a bad
// access is a finding. No device: nothing is translated.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "lib/targi/fuzz/targiFuzzPanic.h"
#include "lib/targi/targiParse.h"
#include "main/qelMemMgr.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrShader.h"
#include "renderers/vulkan/vkrSurface.h"

namespace {

struct World {
   std::unique_ptr<VKRDevice> dev = std::make_unique<VKRDevice>();
   VKRSurface surface{};
   VKRResourceView views[4]{};
   VKRResourceView *table[128]{};
   VKRResourceView *uavs[64]{};

   World()
   {
      VkPhysicalDeviceLimits &l = dev->props.limits;
      l.maxPerStageDescriptorUniformBuffers = 15;
      l.maxDescriptorSetUniformBuffersDynamic = 8;
      l.maxTessellationControlPerPatchOutputComponents = 120;
      l.maxTessellationEvaluationInputComponents = 128;
      dev->derived.pushConstantBudget = 128;
      surface.numSamples = 4;
      surface.centeredSamples = 1;
      surface.minLod = 1.5f;
      const uint32_t types[4] = {VKR_VIEW_TYPE_BUFFER, VK_IMAGE_VIEW_TYPE_2D,
                                 VK_IMAGE_VIEW_TYPE_2D_ARRAY, VK_IMAGE_VIEW_TYPE_3D};
      for (uint32_t i = 0; i < 4; i++) {
         views[i].surface = &surface;
         views[i].viewType = types[i];
         views[i].format = 2 + i;
         views[i].partial3D = i == 3;
      }
      views[0].counterBuffer = reinterpret_cast<VkBuffer>(uintptr_t(0x10));
   }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   static World *w = [] {
      QELMemMgr_Init();
      return new World;
   }();
   if (size < 9) {
      return 0;
   }
   const uint8_t choice = data[size - 1];
   std::vector<uint32_t> words((size - 1) / 4);
   memcpy(words.data(), data, words.size() * 4);
   const uint64_t length = uint64_t(words[0] & 0xFF) + (words[0] >> 8);
   if (length > words.size() || (words[1] & 0xF) >= TARGI_SHADER_COUNT) {
      return 0;
   }
   // The scan reads programs this system made; only well-formed ones reach it.
   if (!TARGIParse_Validate(words.data(), uint32_t(words.size()))) {
      return 0;
   }
   const uint32_t type = words[1] & 0xF;
   VKRShader *s = nullptr;
   try {
      s = VKR_Shader_Create(w->dev.get(), type, 1, words.data(), nullptr, nullptr);
   } catch (const TARGIFuzzStop &) {
      return 0;  // a documented stop of the scan
   }
   if (s == nullptr) {
      return 0;
   }
   // Views in a pattern of the choice byte; the UAVs start at a slot of it.
   for (uint32_t i = 0; i < 128; i++) {
      w->table[i] = ((choice >> (i % 8)) & 1) ? &w->views[i % 4] : nullptr;
   }
   for (uint32_t u = 0; u < 64; u++) {
      w->uavs[u] = ((choice >> (u % 7)) & 1) ? &w->views[(u + choice) % 4] : nullptr;
   }
   VKRKeyDrawState draw{};
   for (auto &v : draw.views) {
      v = w->table;
   }
   draw.uavs = w->uavs;
   draw.uavFirst = choice % 70;
   draw.topology = 1 + choice % 42;
   draw.fillMode = 1 + choice % 3;
   draw.pointSprite = choice & 1;
   draw.alphaToCoverage = choice & 2;
   draw.dualSource = choice & 4;
   draw.rasterizerSamples = 1u << (choice % 5);
   VKRKeyFramebuffer fb{};
   for (uint32_t r = 0; r < 8; r++) {
      fb.classes[r] = uint8_t((choice + r) % 4);
   }
   fb.samples = 1u << ((choice >> 3) % 4);
   VKRKeyVertexInput in{};
   for (auto &c : in.classes) {
      c = uint8_t(1 + choice % 3);
   }
   in.boundMask = 0x0F0F0F0Fu * (choice & 1);
   VKRKeyFetch fetch{};
   fetch.count = choice % 33;
   fetch.slotCount = choice % 9;
   VKRKeyBudget budget{};
   VKRShaderVariant v{};
   v.shader = s;
   const int32_t reserved = (choice & 8) ? int32_t(choice % 64) : -1;
   switch (type) {
   case TARGI_SHADER_VERT:
      VKR_ShaderKey_FillVS(w->dev.get(), s, s, &draw, &in, choice % 3, &budget, reserved, &fetch,
                           &v.key);
      break;
   case TARGI_SHADER_FRAG: VKR_ShaderKey_FillPS(w->dev.get(), s, s, &draw, &fb, &budget, &v.key); break;
   case TARGI_SHADER_GEOM:
      VKR_ShaderKey_FillGS(w->dev.get(), s, s, nullptr, &draw, choice % 3, &budget, reserved, &v.key);
      break;
   case TARGI_SHADER_HULL: VKR_ShaderKey_FillHS(w->dev.get(), s, s, s, &draw, &budget, &v.key); break;
   case TARGI_SHADER_DOMA:
      VKR_ShaderKey_FillDS(w->dev.get(), s, nullptr, nullptr, &draw, choice % 3, &budget, &v.key);
      break;
   default: VKR_ShaderKey_FillCS(w->dev.get(), s, w->table, w->uavs, &v.key); break;
   }
   VKR_ShaderVariant_FillLayout(w->dev.get(), &v);
   for (uint32_t part = 0; part < 3; part++) {
      (void)VKR_ShaderVariant_ExtraConstantsOffset(w->dev.get(), &v, part);
   }
   VKR_Shader_Release(w->dev.get(), s);
   return 0;
}

// What the renderer posts to outside itself; the target has no process
// around it.
void QELThread_PostActions(uint32_t, bool) {}
void QELRenderMain_NotifyRendererLost(void) {}
bool QELThread_ExitRequested(void) { return false; }
void QELSandbox_SetRendererLUID(uint64_t) {}
