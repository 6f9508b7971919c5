// Guest draw state through the draw and dispatch host operations (topology,
// shaders, their declared counts, first UAV slot, viewports, scissors,
// index format, indirect argument ids, render-state changes) with the
// encoder's setters replaced by checks of what reaches them; then the query
// rules (pool indices over a guest-shaped bit vector, the predicate of any
// type and result); then the stream-output binding (guest target ids and
// write positions against surfaces of every kind) and DrawAuto's vertex
// counts. No device: the renderer's record holds a zeroed device and
// encoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "hostops/shim/shim3d.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrDraw.h"
#include "renderers/vulkan/vkrEncoderState.h"
#include "renderers/vulkan/vkrQuery.h"
#include "renderers/vulkan/vkrEncoderShaders.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrShader.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrTransformFeedback.h"
#include "tools/testsupport/fuzzReader.h"

namespace {

// Every field this target reads, a byte too, takes a 32-bit word of the input.
uint8_t Byte(FuzzReader &r)
{
   // Only the low eight bits count: 0x123 gives 0x23.
   return static_cast<uint8_t>(r.U32());
}

// Aborts instead of asserting, so a broken rule stops the fuzzer in builds with NDEBUG as well.
void Require(bool ok)
{
   if (!ok) {
      abort();
   }
}

VKRShader gShaders[SHIM3D_NUM_STAGES];
// Shared by the draw and stream-output targets, each of which sets the fields it depends on before
// use.
VKRStreamOutput gLayout;

// The three dirty-flag operations are the encoder's real ones, so changes still travel from the
// shim's state to the draw code. The remaining entries record nothing; they only check arguments
// or accept them.
const VKRDrawEncoderOps kChecks = {
   .MergeShimDirty = VKR_CommandEncoder_MergeShimDirty,
   .ClearShimDirty = VKR_CommandEncoder_ClearShimDirty,
   .AddShimDirty = VKR_CommandEncoder_AddShimDirty,
   .SetFramebuffer = [](VKRCommandEncoder *, uint32_t mask, VKRResourceView *const *,
                        VKRResourceView *) { Require(mask <= 0xFF); },
   .SetViewports = [](VKRCommandEncoder *, uint32_t count, const VKRViewportDesc *,
                      bool) { Require(count >= 1 && count <= VKR_MAX_VIEWPORTS); },
   .SetScissor = [](VKRCommandEncoder *, uint32_t index, int32_t l, int32_t t, int32_t r,
                    int32_t b) {
      // Empty rectangles are allowed, as l may equal r and t may equal b, but inverted or negative
      // ones must have been clamped before they get here.
      Require(index < VKR_MAX_VIEWPORTS && l >= 0 && t >= 0 && l <= r && t <= b && r <= 32768 &&
              b <= 32768);
   },
   .SetBlendState = [](VKRCommandEncoder *, const VKRBlendState *, bool) {},
   .SetBlendConstants = [](VKRCommandEncoder *, const float *) {},
   .SetRasterizationState = [](VKRCommandEncoder *, const VKRRasterizerDesc *, bool, bool) {},
   .SetDepthStencilState = [](VKRCommandEncoder *, const VKRDepthStencilDesc *, uint32_t) {},
   .SetStencilReference = [](VKRCommandEncoder *, uint8_t) {},
   .SetStencilWriteMask = [](VKRCommandEncoder *, uint8_t) {},
   .SetStencilCompareMask = [](VKRCommandEncoder *, uint8_t) {},
   .SetDepthBias = [](VKRCommandEncoder *, float, float, float) {},
   .SetLineWidth = [](VKRCommandEncoder *, float) {},
   .SetLineStipple = [](VKRCommandEncoder *, uint32_t, uint32_t) {},
   .SetSampleState = [](VKRCommandEncoder *, bool, uint32_t, uint32_t) {},
   .SetVertexLayout = [](VKRCommandEncoder *, const VKRInputLayout *l) -> uint32_t {
      Require(l == nullptr || l->numElements <= SHIM3D_MAX_ELEMENTS);
      // Answers with the element count, or 0 for no layout, so the draw code gets a result that
      // fits what it passed.
      return l != nullptr ? l->numElements : 0;
   },
   .SetVertexBuffers = [](VKRCommandEncoder *, const VKRVertexBufferBinding *,
                          uint32_t count) { Require(count <= SHIM3D_MAX_VERTEX_BUFFERS); },
   .SetStreamOutput = [](VKRCommandEncoder *, void *, const uint32_t *) {},
   .SetShaderResources = [](VKRCommandEncoder *, uint32_t stage, uint32_t views,
                            VKRResourceView *const *, uint32_t samplers, VKRSampler *const *) {
      Require(stage < VKR_NUM_STAGES && views <= VKR_MAX_SHADER_RESOURCES &&
              samplers <= VKR_MAX_SAMPLERS);
      // The answer follows the lowest bit of the view count, so the caller meets both results as
      // inputs vary.
      return (views & 1) != 0;
   },
   .SetUAVs = [](VKRCommandEncoder *, uint32_t end, uint32_t start, VKRResourceView *const *) {
      // An empty range, with start equal to end, is valid.
      Require(start <= end && end <= VKR_MAX_UAVS);
   },
   .SetShaders = [](VKRCommandEncoder *, const VKRShaderStateInputs *in, VKRShader *vs,
                    VKRShader *, VKRShader *, VKRShader *,
                    VKRShader *) { Require(vs != nullptr && in != nullptr); },
   .SetPrimitiveTopology = [](VKRCommandEncoder *, uint32_t t,
                              bool) { Require(t >= 1 && t <= 42); },
   .SetShimConstants = [](VKRCommandEncoder *, const Shim3DDrawState *, const Shim3DDirtyState *,
                          uint32_t first, uint32_t end, bool) { Require(first < end); },
   .SetDispatchShader = [](VKRCommandEncoder *, VKRShader *cs) { Require(cs != nullptr); },
   .SetIndexBuffer = [](VKRCommandEncoder *, VKRSurface *, uint32_t type, uint32_t) {
      // Whatever index format the guest names, only the two Vulkan index types may come out.
      Require(type == VK_INDEX_TYPE_UINT16 || type == VK_INDEX_TYPE_UINT32);
   },
   .SetDrawIndirectBuffer = [](VKRCommandEncoder *, VKRSurface *, uint32_t) {},
   .SetDispatchIndirectBuffer = [](VKRCommandEncoder *, VKRSurface *, uint32_t) {},
   .Draw = [](VKRCommandEncoder *, uint32_t, uint32_t, uint32_t, int32_t, uint32_t, uint32_t,
              bool) {},
   .DrawAuto = [](VKRCommandEncoder *, uint32_t) {},
   .Dispatch = [](VKRCommandEncoder *, uint32_t, uint32_t, uint32_t, uint32_t) {},
   .ClearAttachments = [](VKRCommandEncoder *, uint32_t flags, const uint32_t *, uint32_t,
                          uint32_t n, const VKRGuestRect *r, float) {
      // Only the three low flag bits may be set, and a rectangle list may be null only when its
      // count is 0.
      Require((flags & ~0x7u) == 0 && (n == 0 || r != nullptr) && n <= 64);
   },
   .NullVertexBuffer = [](VKRDevice *) -> VKRSurface * { return nullptr; },
};

constexpr uint32_t kFirstId = 200;

// Runs its body once per process. The device and encoder are never freed and keep their state from
// one input to the next, so a finding can depend on earlier inputs.
void Setup()
{
   static bool done;
   if (done) {
      return;
   }
   done = true;
   // calloc leaves each pointer and count in the record at zero; the code under test sees only
   // what is filled in below.
   auto *dev = static_cast<VKRDevice *>(calloc(1, sizeof(VKRDevice)));
   dev->encoder = static_cast<VKRCommandEncoder *>(calloc(1, sizeof(VKRCommandEncoder)));
   dev->props.limits.viewportBoundsRange[0] = -32768;
   dev->props.limits.viewportBoundsRange[1] = 32767;
   dev->props.limits.maxViewportDimensions[0] = dev->props.limits.maxViewportDimensions[1] = 16384;
   VKRenderer.device = dev;
   // Matches none of the context ids 0 to 2 that FuzzDraws uses, so the first draw counts as a
   // change of context.
   VKRenderer.lastContextId = -1;
   for (uint32_t i = 0; i < SHIM3D_NUM_STAGES; i++) {
      VKRenderer.shaders[kFirstId + i] = &gShaders[i];
   }
   // Must precede the first draw, since the zeroed encoder has no command buffer that the real
   // setters could record into.
   VKR_Draw_SetEncoderOps(&kChecks);
   dev->encoder->dev = dev;
   dev->ext.transformFeedback = 1;
   dev->xfbFeatures.transformFeedback = VK_TRUE;
   gLayout.refCount = 1u << 30; // the guest's reference, never the last
}

// Builds one guest state from the input, then issues up to 16 operations on it with fresh dirty
// flags, so later operations meet what earlier ones left in the encoder.
void FuzzDraws(FuzzReader &r)
{
   auto state = std::make_unique<Shim3DDrawState>();
   auto dirty = std::make_unique<Shim3DDirtyState>();
   memset(state.get(), 0, sizeof *state);
   memset(dirty.get(), 0, sizeof *dirty);
   state->predication = {0xFFFFFFFFu, 0};
   const uint32_t bound = Byte(r);
   for (uint32_t s = 0; s < SHIM3D_NUM_STAGES; s++) {
      // A bound stage names one of the fakes; else none or a guest id.
      state->shaders[s].shaderId = ((bound >> s) & 1) ? kFirstId + s : r.U32() | 0x80000000u;
      // The counts are any byte, including ones above the renderer's limits; the checks in kChecks
      // require the draw code to clamp them.
      VKRShaderFigures &f = gShaders[s].fig;
      f.resourceCount = Byte(r);
      f.samplerCount = Byte(r);
      f.uavCount = Byte(r);
      f.psColorMask = Byte(r);
      f.writesViewportIndex = Byte(r) & 1;
      f.primitiveClass = Byte(r);
   }
   gLayout.rasterizedStream = Byte(r);
   state->streamOutput = (Byte(r) & 1) ? &gLayout : nullptr;
   state->topology = Byte(r);
   state->uavSpliceIndex = r.U32();
   state->indexFormat = Byte(r);
   state->renderStates.fillMode = Byte(r);
   state->renderStates.zEnable = Byte(r);
   state->renderStates.stencilEnable = Byte(r);
   state->renderStates.scissorTestEnable = Byte(r);
   state->renderStates.linePatternEnable = Byte(r);
   state->renderStates.linePatternRepeatMinus1 = Byte(r);
   for (uint32_t i = 0; i < SHIM3D_MAX_VIEWPORTS; i++) {
      // The same four signed words serve twice, in order for the viewport and with the halves
      // swapped for the scissor, which brings in negative, huge and inverted values.
      int32_t v[4];
      for (int32_t &x : v) {
         x = static_cast<int32_t>(r.U32());
      }
      state->viewports[i] = {static_cast<float>(v[0]), static_cast<float>(v[1]),
                             static_cast<float>(v[2]), static_cast<float>(v[3]), 0, 1};
      state->scissorRects[i] = {v[2], v[3], v[0], v[1]};
   }
   // Lives on the stack and state may point to it, so it has to stay in scope for the whole loop
   // below.
   Shim3DElementLayout layout{};
   layout.numElements = Byte(r);
   state->elementLayout = (Byte(r) & 1) ? &layout : nullptr;
   // Between 1 and 16 operations; the loop also ends once the input is used up.
   const uint32_t ops = Byte(r) % 16 + 1;
   for (uint32_t i = 0; i < ops && r.n != 0; i++) {
      // Three ids are enough to make operations both stay in a context and switch between
      // contexts.
      const uint32_t cid = Byte(r) % 3;
      dirty->flags = r.U32();
      dirty->renderStates = (uint64_t{r.U32()} << 32) | r.U32();
      dirty->shaderStages = Byte(r);
      state->topology = (Byte(r) & 1) ? Byte(r) : state->topology;
      const uint32_t a = r.U32(), b = r.U32(), c = r.U32();
      // Reuses a, b and c across the operations, so each case consumes the same amount of input.
      switch (Byte(r) % 9) {
      case 0: VKR_Draw_Draw(cid, state.get(), dirty.get(), a, b); break;
      case 1: VKR_Draw_DrawIndexed(cid, state.get(), dirty.get(), a, b, static_cast<int32_t>(c)); break;
      case 2: VKR_Draw_DrawInstanced(cid, state.get(), dirty.get(), a, b, c, a); break;
      case 3: VKR_Draw_DrawInstancedIndirect(cid, state.get(), dirty.get(), a, b); break;
      case 4: VKR_Draw_DrawIndexedInstanced(cid, state.get(), dirty.get(), a, b, c, 0, a); break;
      case 5: VKR_Draw_DrawIndexedInstancedIndirect(cid, state.get(), dirty.get(), a, b); break;
      case 6: VKR_Draw_DrawAuto(cid, state.get(), dirty.get()); break;
      case 7: VKR_Draw_Dispatch(cid, state.get(), dirty.get(), a, b, c); break;
      default: VKR_Draw_DispatchIndirect(cid, state.get(), dirty.get(), a, b); break;
      }
   }
}

// Checks the index allocator against a copy of the bit vector taken before the call, then the
// predicate and result size for an arbitrary query type.
void FuzzQueryRules(FuzzReader &r)
{
   uint64_t used[VKR_QUERY_POOL_SIZE / 64];
   for (uint64_t &w : used) {
      const uint32_t pick = Byte(r);
      // On random input about half the words are full, a quarter empty and a quarter mixed. The
      // bias towards full words makes a completely used pool, and so the failure path, reachable.
      w = pick < 128 ? ~0ull : pick < 192 ? 0 : (uint64_t{r.U32()} << 32) | r.U32();
   }
   uint64_t before[VKR_QUERY_POOL_SIZE / 64];
   memcpy(before, used, sizeof used);
   uint32_t hint = r.U32();
   const int32_t index = VKR_Query_AllocPoolIndex(used, &hint);
   // The index must have been free before and be taken now, and the hint must name the next one,
   // wrapping to 0 after the last. Index 70, for example, is bit 6 of word 1.
   if (index >= 0) {
      Require(index < static_cast<int32_t>(VKR_QUERY_POOL_SIZE));
      Require(((before[index / 64] >> (index % 64)) & 1) == 0);
      Require(((used[index / 64] >> (index % 64)) & 1) == 1);
      Require(hint == static_cast<uint32_t>(index + 1) % VKR_QUERY_POOL_SIZE);
   } else {
      // Failure is acceptable only if each bit was already taken.
      for (uint64_t w : before) {
         Require(w == ~0ull);
      }
   }
   uint8_t result[88];
   for (uint8_t &b : result) {
      b = Byte(r);
   }
   const uint32_t type = r.U32();
   (void)VKR_Query_PredicateOf(type, result);
   // Holds for unknown types too: none may claim a result larger than the 88 bytes supplied.
   Require(VKR_Query_ResultSize(type) <= sizeof result);
}

// The surfaces take ids 300 to 305 in the renderer's table.
constexpr uint32_t kFirstSurface = 300;
constexpr uint32_t kNumSurfaces = 6;

// Binds guest-chosen targets round after round and checks what the encoder accepted, how a changed
// write position marks it dirty, and the DrawAuto vertex count.
void FuzzStreamOutBinding(FuzzReader &r)
{
   VKRDevice *dev = VKRenderer.device;
   VKRCommandEncoder *enc = dev->encoder;
   dev->vendor.llvmpipe = Byte(r) & 1;
   // Static because the encoder holds pointers to bound targets; each is reset for every input.
   static VKRSurface surfaces[kNumSurfaces];
   for (uint32_t i = 0; i < kNumSurfaces; i++) {
      VKRSurface &s = surfaces[i];
      s = VKRSurface{};
      s.id = kFirstSurface + i;
      // The three low bits switch on the buffer flag, the buffer and the counter independently.
      // Only a surface with all three may end up bound. The handles are made-up non-zero values.
      const uint32_t kind = Byte(r);
      s.stateFlags = (kind & 1) ? VKR_SURFACE_BUFFER : 0;
      s.buffer = (kind & 2) ? reinterpret_cast<VkBuffer>(uintptr_t{0x1000 + i}) : VK_NULL_HANDLE;
      s.counterBuffer =
         (kind & 4) ? reinterpret_cast<VkBuffer>(uintptr_t{0x2000 + i}) : VK_NULL_HANDLE;
      s.width = r.U32();
      s.soWord = r.U32();
      s.soCounterBase = r.U32();
      s.soCounterValid = Byte(r) & 1;
      VKRenderer.surfaces[s.id] = &s;
   }
   gLayout.bufferMask = static_cast<uint16_t>(Byte(r) & 0xF);
   // One more than the highest set bit, so mask 0b0101 gives 32 - 29 = 3 although only two buffers
   // are used. Zero is handled apart because __builtin_clz(0) is undefined.
   gLayout.bufferCount = gLayout.bufferMask == 0 ? 0 : static_cast<uint8_t>(32 - __builtin_clz(gLayout.bufferMask));
   gLayout.rasterizedStream = Byte(r);
   const uint32_t rounds = Byte(r) % 8 + 1;
   for (uint32_t round = 0; round < rounds && r.n != 0; round++) {
      uint32_t targets[4];
      for (uint32_t &t : targets) {
         const uint32_t pick = Byte(r);
         // The remainder runs from 0 to 6, and 6 gives id 306, just past the last surface. The
         // other quarter of the picks takes any 32-bit id.
         t = pick < 192 ? kFirstSurface + pick % (kNumSurfaces + 1) : r.U32();
      }
      // One value in eight passes no layout, which must leave no target bound.
      VKR_CommandEncoder_SetStreamOutput(enc, (Byte(r) & 7) != 0 ? &gLayout : nullptr, targets);
      const VKRStreamOutShadow &so = enc->current.so;
      for (uint32_t i = 0; i < 4; i++) {
         const VKRSurface *t = enc->current.soTargets[i];
         if (t == nullptr) {
            continue;
         }
         // A bound target is one of the surfaces, in the mask, a buffer
         // with a counter whose explicit position lies inside it.
         Require(so.layout == &gLayout && ((gLayout.bufferMask >> i) & 1) != 0);
         Require(t >= surfaces && t < surfaces + kNumSurfaces && t->id == targets[i]);
         Require(VKR_Surface_IsBuffer(t) && t->buffer != VK_NULL_HANDLE &&
                 t->counterBuffer != VK_NULL_HANDLE);
         // The two low bits are ignored in an explicit position: with a width of 101, the word 103
         // counts as 100 and is inside.
         Require((t->soWord & VKR_SO_APPEND) != 0 || (t->soWord & ~3u) < t->width);
      }
      // Vulkan's stream index must stay within 0 to 3 even though the layout's byte was arbitrary.
      Require(enc->current.key.rasterizationStream <= 3);
      const uint32_t before = enc->shimDirty;
      VKRSurface &s = surfaces[Byte(r) % kNumSurfaces];
      const uint32_t old = s.soWord, offset = r.U32();
      VKR_CommandEncoder_SetStreamOutputOffset(&s, offset);
      Require(s.soWord == offset);
      // A new position needs a rebind only when it moves to or from the surface's width. With
      // width 64, going from 0 to 64 or back must set the flag, while 0 to 32 must leave the flags
      // untouched.
      if (old != offset && (offset == s.width || old == s.width)) {
         Require((enc->shimDirty & VKR_SHIMDIRTY_STREAM_OUT) != 0);
      } else {
         Require(enc->shimDirty == before);
      }
      // Drops this round's flags so they do not carry into the next one.
      VKR_CommandEncoder_ClearShimDirty(enc);
      const uint32_t end = r.U32(), stride = r.U32(), start = r.U32();
      const uint64_t n = VKR_StreamOut_VertexCount(end, stride, start);
      if (stride == 0 || start >= end) {
         Require(n == 0);
      } else {
         // The count must be the rounded-down quotient, checked in 64 bits: end 100, start 10 and
         // stride 32 give 2, as 64 fits in 90 and the 26 left over is less than a stride.
         Require(n * stride <= uint64_t{end} - start && uint64_t{end} - start - n * stride < stride);
      }
   }
   // The encoder outlives this input, so the targets are unbound before their table entries go;
   // otherwise the next input would begin with stale ones.
   VKR_CommandEncoder_SetStreamOutput(enc, nullptr, nullptr);
   for (uint32_t i = 0; i < kNumSurfaces; i++) {
      VKRenderer.surfaces[kFirstSurface + i] = nullptr;
   }
}

}  // namespace

// The first word picks one of the three targets and the rest of the input feeds it. Setup comes
// first because two of them use the shared device.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   Setup();
   FuzzReader r{data, size};
   switch (Byte(r) % 3) {
   case 0: FuzzDraws(r); break;
   case 1: FuzzQueryRules(r); break;
   default: FuzzStreamOutBinding(r); break;
   }
   return 0;
}
