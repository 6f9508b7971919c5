// The key of a guest shader's first draw: views standing for every resource
// and UAV it declares, a triangle list drawn solid, float vertex inputs and
// render targets, no neighbouring stages, filled by the stage's own filler.
// Used by the corpus test and the define benchmark.
#pragma once

#include <cstdint>

#include "lib/svga/svga3dFormatTable.h"
#include "public/targiScan.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrShader.h"
#include "renderers/vulkan/vkrSurface.h"

namespace vkrfirstkey {

// Picks a format whose component type agrees with the declared return type. UNORM and return types
// not listed share the default.
inline uint8_t StorageFormat(uint32_t returnType)
{
   switch (returnType) {
   case TARGI_RET_SNORM: return SVGA3D_R8G8B8A8_SNORM;
   case TARGI_RET_SINT: return SVGA3D_R32G32B32A32_SINT;
   case TARGI_RET_UINT: return SVGA3D_R32G32B32A32_UINT;
   case TARGI_RET_FLOAT: return SVGA3D_R32G32B32A32_FLOAT;
   default: return SVGA3D_R8G8B8A8_UNORM;
   }
}

// Views standing for every declared resource and UAV of a shader.
struct BoundViews {
   // The pointer tables below point into these arrays of the same object, so a copied BoundViews
   // would still refer to the original. Pass it by reference and keep it alive while a filler
   // reads it.
   VKRSurface surfaces[128]{};
   VKRResourceView views[128]{};
   VKRResourceView *table[128]{};
   VKRResourceView uavViews[64]{};
   VKRResourceView *uavs[64]{};

   BoundViews(const TARGIScanInfo &scan, const TARGIScanResourceInfo &res)
   {
      for (uint32_t i = 0; i < 128; i++) {
         const uint32_t d = scan.resourceDims[i];
         // A slot the shader does not declare keeps its null table entry.
         if (d == TARGI_DIM_UNKNOWN) {
            continue;
         }
         VKRResourceView &v = views[i];
         v.surface = &surfaces[i];
         // A sample count above one is what marks the surface as multisampled; the view type alone
         // would not tell, as 2DMS and 2D share one.
         surfaces[i].numSamples = d == TARGI_DIM_2DMS || d == TARGI_DIM_2DMSARRAY ? 4 : 1;
         switch (d) {
         case TARGI_DIM_BUFFER:
         case TARGI_DIM_RAW_BUFFER:
         case TARGI_DIM_STRUCTURED_BUFFER: v.viewType = VKR_VIEW_TYPE_BUFFER; break;
         case TARGI_DIM_1DARRAY: v.viewType = VK_IMAGE_VIEW_TYPE_1D_ARRAY; break;
         case TARGI_DIM_2DARRAY:
         case TARGI_DIM_2DMSARRAY: v.viewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY; break;
         case TARGI_DIM_CUBEARRAY: v.viewType = VK_IMAGE_VIEW_TYPE_CUBE_ARRAY; break;
         // Dimensions not listed above all take the plain 2D type.
         default: v.viewType = VK_IMAGE_VIEW_TYPE_2D; break;
         }
         table[i] = &v;
      }
      for (uint32_t u = 0; u < 64; u++) {
         const uint32_t d = scan.viewDims[u];
         if (d == TARGI_DIM_UNKNOWN) {
            continue;
         }
         VKRResourceView &v = uavViews[u];
         const bool buffer = d == TARGI_DIM_BUFFER || d == TARGI_DIM_RAW_BUFFER ||
                             d == TARGI_DIM_STRUCTURED_BUFFER;
         v.viewType = buffer ? VKR_VIEW_TYPE_BUFFER : uint32_t(VK_IMAGE_VIEW_TYPE_2D);
         // Typed buffers and images take their format from the return type, so a float typed
         // buffer gets R32G32B32A32_FLOAT. Raw and structured buffers get R32_UINT.
         v.format = d == TARGI_DIM_BUFFER || !buffer ? StorageFormat(res.viewReturnTypes[u])
                                                     : uint32_t(SVGA3D_R32_UINT);
         if (buffer && ((scan.viewCounters >> u) & 1)) {
            // Not a real buffer, just a non-null handle showing that a counter is present. It must
            // never reach a Vulkan call.
            v.counterBuffer = reinterpret_cast<VkBuffer>(uintptr_t(0x10));
         }
         uavs[u] = &v;
      }
   }
};

// The stage's filler for shader `s` of TARGI type `type` with `views` bound.
inline void Fill(const VKRDevice *dev, const VKRShader *s, uint32_t type, const BoundViews &views,
                 VKRShaderKey *key)
{
   VKRKeyDrawState draw{};
   // Each stage's entry gets the same table, so the filler finds the views whichever stage it
   // looks up.
   for (auto &v : draw.views) {
      v = views.table;
   }
   draw.uavs = views.uavs;
   draw.topology = 1;
   draw.fillMode = 3;
   VKRKeyBudget budget{};
   switch (type) {
   case TARGI_SHADER_VERT: {
      VKRKeyVertexInput in{};
      for (auto &c : in.classes) {
         c = SPIRV_REG_FLOAT;
      }
      // Exactly the inputs the shader reads count as bound, so none of them is missing from the
      // key.
      in.boundMask = s->scan.inputRegs;
      VKR_ShaderKey_FillVS(dev, s, nullptr, &draw, &in, 0, &budget, -1, nullptr, key);
      break;
   }
   case TARGI_SHADER_FRAG: {
      VKRKeyFramebuffer fb{};
      for (uint32_t r = 0; r < 8; r++) {
         // Targets the shader does not write get class 0: a colour mask of 0x5 makes targets 0 and
         // 2 float and leaves the rest at 0.
         fb.classes[r] = (s->fig.psColorMask >> r) & 1 ? SPIRV_REG_FLOAT : 0;
      }
      fb.samples = 1;
      VKR_ShaderKey_FillPS(dev, s, nullptr, &draw, &fb, &budget, key);
      break;
   }
   case TARGI_SHADER_GEOM:
      VKR_ShaderKey_FillGS(dev, s, nullptr, nullptr, &draw, 0, &budget, -1, key);
      break;
   case TARGI_SHADER_HULL:
      VKR_ShaderKey_FillHS(dev, s, nullptr, nullptr, &draw, &budget, key);
      break;
   case TARGI_SHADER_DOMA:
      VKR_ShaderKey_FillDS(dev, s, nullptr, nullptr, &draw, 0, &budget, key);
      break;
   default:
      // Takes compute and also types not listed above. It gets the view tables directly, as no
      // draw state applies.
      VKR_ShaderKey_FillCS(dev, s, views.table, views.uavs, key);
      break;
   }
}

}  // namespace vkrfirstkey
