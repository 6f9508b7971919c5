// Diagnostic dump of a context's dirty state. Nothing in the system calls it;
// it is kept for debugging sessions.
#include <cmath>
#include <cstring>

#include "hostops/shim/shimInt.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"

namespace {

// Prints the parts of a draw state that its dirty record marks as changed, one section per
// category flag. Each section tests its flag first and then uses the finer masks or counts of the
// dirty record to pick the slots to print, so unchanged bindings stay out of the log. The values
// come from the draw state and the selection from the dirty record, so both must belong to the
// same context. Nothing is modified, and no dirty bit is cleared.
const char *const kStageNames[SHIM3D_NUM_STAGES] = {"VS", "PS", "GS", "HS", "DS", "CS"};

// Indexed by render-state id, the same number that selects a bit in the dirty mask, so the order
// must follow the SHIM3D_RS ids. A name inserted in the wrong place would mislabel each state
// after it.
const char *const kRenderStateNames[SHIM3D_NUM_RENDER_STATES] = {
   "zEnable",          "zWriteEnable",        "alphaTestEnable",     "stencilEnable",
   "pointSpriteEnable", "stencilRef",         "stencilMask",         "stencilWriteMask",
   "fillMode",         "linePattern",         "cullMode",            "zFunc",
   "alphaFunc",        "stencilFunc",         "stencilFail",         "stencilZFail",
   "stencilPass",      "alphaRef",            "frontWinding",        "scissorTestEnable",
   "ccwStencilFunc",   "ccwStencilFail",      "ccwStencilZFail",     "ccwStencilPass",
   "slopeScaleDepthBias", "depthBias",        "multiSampleAA",       "multiSampleMask",
   "lineWidth",        "depthClipEnable",     "pixelAtHalfInteger",  "primitiveRestartEnable",
   "primitiveRestartIndex", "depthBiasClamp", "provokingVertexLast", "lineMode",
   "forcedSampleCount",
};

void LogView(const void *view)
{
   if (view == nullptr) {
      Log("        view = NULL\n");
   } else {
      Log("        view = %p\n", view);
   }
}

void LogRenderState(uint32_t id, uint32_t value)
{
   // Render states arrive as raw 32-bit words, and some of them hold float bits. Copying the bytes
   // reinterprets them without breaking the aliasing rules.
   float f;
   memcpy(&f, &value, 4);
   // Guesses the type from the bit pattern: zero and normal floats print as floats, the rest as
   // integers. 0x3f800000 prints as 1 in float form, while a small integer such as 5 is a denormal
   // float and 0xffffffff is a NaN, so these print as 5 and -1.
   if (std::isfinite(f) && (f == 0.0f || std::isnormal(f))) {
      Log("    %20s = 0x%08x %.9g\n", kRenderStateNames[id], value, double(f));
   } else {
      Log("    %20s = 0x%08x %i\n", kRenderStateNames[id], value, int32_t(value));
   }
}

} // namespace

void Shim3D_DumpDirtyState(const Shim3DDrawState *state, const Shim3DDirtyState *dirty)
{
   uint32_t flags = dirty->flags;
   Log("dirtyState:\n");
   if (flags & SHIM3D_DIRTY_SHADERS) {
      Log("  shaders:\n");
      for (uint32_t s = 0; s < SHIM3D_NUM_STAGES; s++) {
         if (dirty->shaderStages & (1u << s)) {
            // The signed cast makes an unbound id of 0xFFFFFFFF show as -1, which is easier to
            // spot in a log.
            Log("    %s.shaderId = %d\n", kStageNames[s], int32_t(state->shaders[s].shaderId));
         }
      }
   }
   if (flags & SHIM3D_DIRTY_CONST_BUFFERS) {
      Log("  constantBuffers:\n");
      for (uint32_t s = 0; s < SHIM3D_NUM_STAGES; s++) {
         for (uint32_t i = 0; i < SHIM3D_MAX_CONSTANT_BUFFERS; i++) {
            if (dirty->stages[s].constantBufferMask & (1u << i)) {
               const Shim3DConstantBufferBinding &cb = state->constantBuffers[s][i];
               Log("      constantBuffers[%u].sid = %d, offset = %d size = %d\n", i, int32_t(cb.sid),
                   int32_t(cb.offset), int32_t(cb.size));
            }
         }
      }
   }
   if (flags & SHIM3D_DIRTY_SHADER_RESOURCES) {
      Log("  shaderResources:\n");
      for (uint32_t s = 0; s < SHIM3D_NUM_STAGES; s++) {
         for (uint32_t i = 0; i < SHIM3D_MAX_SRVS; i++) {
            // The view mask spans several 64-bit words: slot 70 is bit 6 of word 1. The shifted
            // one must be 64 bits wide, or slots above 31 of a word would be lost.
            if (dirty->stages[s].srvMask[i / 64] & (uint64_t(1) << (i % 64))) {
               Log("      %s.shaderResources[%u]\n", kStageNames[s], i);
               LogView(state->shaderResourceViews[s][i]);
            }
         }
      }
   }
   if (flags & SHIM3D_DIRTY_SAMPLERS) {
      Log("  samplers:\n");
      for (uint32_t s = 0; s < SHIM3D_NUM_STAGES; s++) {
         for (uint32_t i = 0; i < SHIM3D_MAX_SAMPLERS; i++) {
            if (dirty->stages[s].samplerMask & (1u << i)) {
               Log("      samplers[%u] = %p\n", i, state->samplers[s][i]);
            }
         }
      }
   }
   if (flags & SHIM3D_DIRTY_INPUT_BUFFERS) {
      Log("  inputAssembly:\n");
      // The count comes from the dirty record, so the loop is also bounded by the array size and
      // cannot read past the bindings.
      for (uint32_t i = 0; i < dirty->vertexBufferCount && i < SHIM3D_MAX_VERTEX_BUFFERS; i++) {
         const Shim3DBufferBinding &vb = state->vertexBuffers[i];
         Log("    vertexBuffers[%u].sid = %d, stride = %u offset = %u size = %u\n", i,
             int32_t(vb.sid), vb.stride, vb.offset, vb.size);
      }
      Log("    indexBuffer.sid = %d, format = %u offset = %u\n", int32_t(state->indexBuffer.sid),
          state->indexFormat, state->indexBuffer.offset);
   }
   // The layout pointer may be null while its flag is set, as when a layout was unbound; the
   // section is then left out.
   if ((flags & SHIM3D_DIRTY_INPUT_LAYOUT) && state->elementLayout != nullptr) {
      const Shim3DElementLayout *l = state->elementLayout;
      Log("  elementLayout:\n");
      for (uint32_t i = 0; i < l->numElements && i < SHIM3D_MAX_ELEMENTS; i++) {
         const QELDXInputElement &e = l->elements[i];
         Log("    element[%u]:\n", i);
         Log("      inputSlot = %u\n", e.inputSlot);
         Log("      alignedByteOffset = %u\n", e.alignedByteOffset);
         Log("      format = %u\n", e.format);
         Log("      inputSlotClass = %u\n", e.inputSlotClass);
         Log("      instanceDataStepRate = %u\n", e.instanceDataStepRate);
         Log("      inputRegister = %u\n", e.inputRegister);
      }
   }
   if (flags & SHIM3D_DIRTY_RENDER_STATES) {
      Log("  renderStates:\n");
      for (uint32_t id = 0; id < SHIM3D_NUM_RENDER_STATES; id++) {
         // There are more than 32 render states, so the mask and the shifted bit are 64 bits wide.
         if (dirty->renderStates & (uint64_t(1) << id)) {
            LogRenderState(id, Shim3D_GetRenderState(&state->renderStates, id));
         }
      }
   }
   if (flags & SHIM3D_DIRTY_BLEND) {
      Log("  blendState: = %p\n", state->blendState);
   }
   if (flags & SHIM3D_DIRTY_TOPOLOGY) {
      Log("  topology: %u\n", state->topology);
   }
   if (flags & SHIM3D_DIRTY_RENDER_TARGETS) {
      Log("  renderTargets:\n");
      // Only the first renderTargetCount slots are printed, including null ones, which LogView
      // shows as NULL. The depth-stencil view has no flag of its own and follows under the same
      // one.
      for (uint32_t i = 0; i < dirty->renderTargetCount && i < SHIM3D_MAX_RENDER_TARGETS; i++) {
         LogView(state->renderTargetViews[i]);
      }
      Log("  depthStencil:\n");
      LogView(state->depthStencilView);
   }
   if (flags & SHIM3D_DIRTY_UAVS) {
      Log("  uaViews:\n");
      for (uint32_t i = 0; i < dirty->uavCount && i < SHIM3D_MAX_UAVS; i++) {
         LogView(state->uaViews[i]);
      }
   }
   if (flags & SHIM3D_DIRTY_VIEWPORTS) {
      Log("  viewports:\n");
      for (uint32_t i = 0; i < dirty->viewportCount && i < SHIM3D_MAX_VIEWPORTS; i++) {
         const Shim3DViewport &v = state->viewports[i];
         Log("    [%u] = %g %g %g %g %g %g\n", i, double(v.x), double(v.y), double(v.width),
             double(v.height), double(v.minDepth), double(v.maxDepth));
      }
   }
   if (flags & SHIM3D_DIRTY_SCISSORS) {
      Log("  scissorRects:\n");
      for (uint32_t i = 0; i < dirty->scissorRectCount && i < SHIM3D_MAX_SCISSORS; i++) {
         const Shim3DScissorRect &r = state->scissorRects[i];
         Log("    [%u] = %d %d %d %d\n", i, r.left, r.top, r.right, r.bottom);
      }
   }
   if (flags & SHIM3D_DIRTY_STREAM_OUT) {
      // For stream output and predication only the fact of the change is logged, not the bound
      // objects.
      Log("  streamOut\n");
   }
   if (flags & SHIM3D_DIRTY_PREDICATION) {
      Log("   predication\n");
   }
}
