/*
 * Backs a render-ops table with plain CPU memory, so that tests can run a layer above it and then
 * inspect images, counters and misuse. A call enters through a static trampoline stamped with an
 * instance index, finds its renderer in gMem and lands in On, which counts it and picks the slot's
 * behaviour at compile time. In fallback mode many slots go to the software fallbacks, which come
 * back through the instance's own table to map surfaces. Otherwise they act directly on the
 * guarded images, or merely check or count the call. Bad calls are recorded, not fatal, so a test
 * must look at the count afterwards.
 */
#include "renderers/testsupport/memRenderer.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "lib/svga/svga3dBlt.h"
#include "lib/svga/svga3dSurface.h"
#include "platform/qelbase/panic.h"
#include "public/qelRenderOpsFallback.h"
#include "public/qelRenderOpsState.h"

namespace {

// Entry i is the live renderer whose table was built with I = i. The constructor claims an entry
// and the destructor clears it; table functions carry no instance argument, so this is their way
// back to the object.
MemRenderer *gMem[MemRenderer::kMaxInstances];

// The define slot of each kind's destroy slot; 0 for other slots.
constexpr uint32_t DefineSlotOf(uint32_t destroySlot)
{
   switch (destroySlot) {
   case QELRO_SLOT_DestroySharedSurfaceHandle: return QELRO_SLOT_DefineSharedSurfaceHandle;
   case QELRO_SLOT_DestroyContext: return QELRO_SLOT_DefineContext;
   case QELRO_SLOT_DestroyQuery: return QELRO_SLOT_DefineQuery;
   default: break;
   }
   // In this range define and destroy slots alternate, each define directly before its destroy. An
   // even distance from the first destroy therefore marks a destroy slot, and the slot before it
   // is its define.
   if (destroySlot >= QELRO_SLOT_DXDestroyShaderResourceView && destroySlot <= QELRO_SLOT_DXDestroyStreamOutput &&
       (destroySlot - QELRO_SLOT_DXDestroyShaderResourceView) % 2 == 0) {
      return destroySlot - 1;
   }
   return 0;
}

constexpr bool IsDefineSlot(uint32_t slot)
{
   // Uses the same alternation as DefineSlotOf, counted from the first define: distances 0, 2, 4
   // are defines, 1, 3, 5 are destroys.
   return slot == QELRO_SLOT_DefineSharedSurfaceHandle || slot == QELRO_SLOT_DefineContext ||
          slot == QELRO_SLOT_DefineQuery ||
          (slot >= QELRO_SLOT_DXDefineShaderResourceView && slot <= QELRO_SLOT_DXDefineStreamOutput &&
           (slot - QELRO_SLOT_DXDefineShaderResourceView) % 2 == 0);
}
// These asserts pin the alternation at points along the range, so a reordered slot list that
// breaks them stops the build instead of filing ids under the wrong kind.
static_assert(DefineSlotOf(QELRO_SLOT_DXDestroyShader) == QELRO_SLOT_DXDefineShader);
static_assert(DefineSlotOf(QELRO_SLOT_DXDestroyStreamOutput) == QELRO_SLOT_DXDefineStreamOutput);
static_assert(IsDefineSlot(QELRO_SLOT_DXDefineSamplerState) && !IsDefineSlot(QELRO_SLOT_DXDestroySamplerState));

// One image of a surface: its size and pitches as the device model sizes it.
struct ImageShape {
   const SVGA3dFormatDesc *desc;
   SVGA3dSize size;
   uint32_t pitch, slicePitch, bytes;
};

// Returns false for a format with no descriptor or no bytes per block. Then size, pitches and byte
// count stay unset, so callers must test the result before reading them.
bool Shape(const MemRenderer::Surface &s, uint32_t mip, ImageShape *out)
{
   out->desc = SVGA3dSurface_LookupDesc(s.format);
   if (out->desc == nullptr || out->desc->bytesPerBlock == 0) {
      return false;
   }
   out->size = SVGA3dSurface_MipSize({s.width, s.height, s.depth}, mip);
   // The order matters: the slice pitch and the image size are both computed from this row pitch.
   out->pitch = SVGA3dSurface_CalculatePitch(out->desc, out->size);
   out->slicePitch = SVGA3dSurface_GetSlicePitch(out->desc, out->size, out->pitch);
   out->bytes = SVGA3dSurface_GetImageSize(out->desc, out->size, out->pitch);
   return true;
}

} // namespace

// Declared without a body, so a table entry whose type is not a plain function pointer fails to
// compile.
template <int I, uint32_t Slot, typename Fn> struct MemTrampoline;

// Takes the slot's function pointer type apart into R and P, which gives Call exactly the
// signature the table entry needs.
template <int I, uint32_t Slot, typename R, typename... P> struct MemTrampoline<I, Slot, R (*)(P...)> {
   static R Call(P... p)
   {
      MemRenderer *m = gMem[I];
      // The entry is null once the renderer is destroyed, so this catches a call through a table
      // that outlived it.
      VERIFY(m != nullptr);
      return m->template On<Slot, R>(p...);
   }
};

// One if-constexpr chain in which the first match wins and the other branches are not
// instantiated, so a branch may rely on its own slot's argument types. The named slots must stay
// ahead of the general define, destroy, bool and value cases at the end, which would otherwise
// take some of them.
template <uint32_t Slot, typename R, typename... P> R MemRenderer::On(P... p)
{
   // Counted before dispatch and in both modes, so the maps a fallback makes through table_ show
   // up under their own slots too.
   calls_[Slot]++;
   // Picks a parameter by compile-time index. The tuple is a temporary but holds references to p,
   // so the reference returned stays valid until On returns.
   auto arg = [&](auto index) -> decltype(auto) { return std::get<decltype(index)::value>(std::forward_as_tuple(p...)); };
   using std::integral_constant;
   if constexpr (Slot == QELRO_SLOT_Start) {
      starts++;
      *arg(integral_constant<size_t, 0>{}) = caps;
      // The caps are already copied out, so a change the hook makes to them misses this Start,
      // whereas a change to startResult still takes effect.
      if (onStart) {
         onStart();
      }
      return startResult;
   } else if constexpr (Slot == QELRO_SLOT_Stop) {
      stops++;
   } else if constexpr (Slot == QELRO_SLOT_QueryQELCap) {
      uint32_t cap = arg(integral_constant<size_t, 0>{});
      // The range test comes first because shifting a 32-bit mask by 32 or more is undefined. With
      // mask 0x5, caps 0 and 2 are reported, cap 1 and anything from 32 up are not.
      return cap < 32 && (qelCapMask >> cap & 1) != 0;
   } else if constexpr (Slot == QELRO_SLOT_BasicColorFill) {
      const QELRenderOpsRect *r = arg(integral_constant<size_t, 2>{});
      if (fallbacks_) {
         QELRenderOps_BasicColorFillFallback(&table_, arg(integral_constant<size_t, 0>{}),
                                             arg(integral_constant<size_t, 1>{}), r);
      } else {
         // Without fallbacks the fill writes no pixels; the rectangle is just checked against the
         // image.
         CheckRect("BasicColorFill", arg(integral_constant<size_t, 0>{}), r->x, r->y, r->w, r->h);
      }
   } else if constexpr (Slot == QELRO_SLOT_BasicSurfaceCopy || Slot == QELRO_SLOT_SurfaceCopy) {
      Copy(QELRenderOps_SlotName(Slot), arg(integral_constant<size_t, 0>{}), arg(integral_constant<size_t, 1>{}),
           arg(integral_constant<size_t, 2>{}));
   } else if constexpr (Slot == QELRO_SLOT_DXPredCopy) {
      PredCopy(arg(integral_constant<size_t, 3>{}), arg(integral_constant<size_t, 4>{}));
   } else if constexpr (Slot == QELRO_SLOT_UnmapSurfaceBox) {
      Unmap(arg(integral_constant<size_t, 0>{}));
   } else if constexpr (Slot == QELRO_SLOT_DebugFill) {
      // Without fallbacks this slot, like the others below that have no else branch, leaves the
      // images alone and is merely counted.
      if (fallbacks_) {
         QELRenderOps_DebugFillFallback(&table_, p...);
      }
   } else if constexpr (Slot == QELRO_SLOT_BasicStretchBlt) {
      if (fallbacks_) {
         QELRenderOps_BasicStretchBltFallback(&table_, p...);
      }
   } else if constexpr (Slot == QELRO_SLOT_IntraSurfaceCopy) {
      if (fallbacks_) {
         QELRenderOps_IntraSurfaceCopyFallback(&table_, p...);
      }
   } else if constexpr (Slot == QELRO_SLOT_PaletteBlt) {
      if (fallbacks_) {
         QELRenderOps_PaletteBltFallback(&table_, p...);
      }
   } else if constexpr (Slot == QELRO_SLOT_BasicApplyColorKey) {
      if (fallbacks_) {
         QELRenderOps_BasicApplyColorKeyFallback(&table_, p...);
      }
   } else if constexpr (Slot == QELRO_SLOT_BasicApplyChangeMap) {
      if (fallbacks_) {
         QELRenderOps_BasicApplyChangeMapFallback(&table_, p...);
      }
   } else if constexpr (Slot == QELRO_SLOT_DefineAsyncBuffer) {
      if (fallbacks_) {
         QELRenderOps_DefineAsyncBufferFallback(&table_, arg(integral_constant<size_t, 0>{}),
                                                arg(integral_constant<size_t, 1>{}),
                                                arg(integral_constant<size_t, 2>{}));
      }
   } else if constexpr (Slot == QELRO_SLOT_DestroyAsyncBuffer) {
      if (fallbacks_) {
         QELRenderOps_DestroyAsyncBufferFallback(&table_, arg(integral_constant<size_t, 0>{}));
      }
   } else if constexpr (Slot == QELRO_SLOT_AsyncReadback) {
      if (fallbacks_) {
         QELRenderOps_AsyncReadbackFallback(&table_, arg(integral_constant<size_t, 0>{}),
                                            arg(integral_constant<size_t, 1>{}));
      }
   } else if constexpr (Slot == QELRO_SLOT_MapAsyncBuffer) {
      if (fallbacks_) {
         QELRenderOps_MapAsyncBufferFallback(&table_, arg(integral_constant<size_t, 2>{}));
      }
   } else if constexpr (Slot == QELRO_SLOT_UnmapAsyncBuffer) {
      if (fallbacks_) {
         QELRenderOps_UnmapAsyncBufferFallback(&table_, arg(integral_constant<size_t, 2>{}));
      }
   } else if constexpr (Slot == QELRO_SLOT_InsertFenceAndFlush) {
      // Each fence gets the next number. HasFencePassed can answer true at once because the work
      // here is done on the CPU before each call returns.
      return nextFence_++;
   } else if constexpr (Slot == QELRO_SLOT_HasFencePassed) {
      return true;
   } else if constexpr (Slot == QELRO_SLOT_DefineSurface) {
      // The lambda names the parameters the memory model needs; the unnamed ones are ignored.
      std::apply(
         [this](uint32_t sid, uint16_t, uint32_t, uint32_t, uint16_t, uint32_t, uint32_t format, uint32_t mips,
                uint32_t samples, uint32_t, uint32_t, uint64_t widthHeight, uint32_t depth, uint32_t arraySize,
                uint32_t) { DefineSurface(sid, format, mips, samples, widthHeight, depth, arraySize); },
         std::forward_as_tuple(p...));
   } else if constexpr (Slot == QELRO_SLOT_DestroySurface) {
      DestroySurface(arg(integral_constant<size_t, 0>{}));
   } else if constexpr (Slot == QELRO_SLOT_ZeroSurface) {
      // The fallback reaches the images by mapping through table_, so it moves the map counters,
      // while the direct path does not.
      if (fallbacks_) {
         QELRenderOps_ZeroSurfaceFallback(&table_, arg(integral_constant<size_t, 0>{}));
      } else {
         ZeroSurface(arg(integral_constant<size_t, 0>{}));
      }
   } else if constexpr (Slot == QELRO_SLOT_UploadSysMemToSurface) {
      if (fallbacks_) {
         QELRenderOps_UploadSysMemToSurfaceFallback(&table_, p...);
      } else {
         Transfer(arg(integral_constant<size_t, 0>{}), arg(integral_constant<size_t, 2>{}), true);
      }
   } else if constexpr (Slot == QELRO_SLOT_DownloadSurfaceToSysMem) {
      if (fallbacks_) {
         QELRenderOps_DownloadSurfaceToSysMemFallback(&table_, p...);
      } else {
         Transfer(arg(integral_constant<size_t, 0>{}), arg(integral_constant<size_t, 1>{}), false);
      }
   } else if constexpr (Slot == QELRO_SLOT_UploadSysMemToSurfaceMS) {
      // TransferMS serves both directions through one writable pointer. Dropping const is harmless
      // here because an upload only reads from the host memory.
      TransferMS(arg(integral_constant<size_t, 2>{}),
                 static_cast<uint8_t *>(const_cast<void *>(arg(integral_constant<size_t, 0>{}))),
                 arg(integral_constant<size_t, 1>{}), true);
   } else if constexpr (Slot == QELRO_SLOT_DownloadSurfaceToSysMemMS) {
      TransferMS(arg(integral_constant<size_t, 0>{}), static_cast<uint8_t *>(arg(integral_constant<size_t, 1>{})),
                 arg(integral_constant<size_t, 2>{}), false);
   } else if constexpr (Slot == QELRO_SLOT_MapSurfaceBox) {
      Map(arg(integral_constant<size_t, 0>{}));
   } else if constexpr (Slot == QELRO_SLOT_DXSOSetOffset) {
      auto it = surfaces_.find(arg(integral_constant<size_t, 0>{}));
      if (it == surfaces_.end()) {
         Bad("DXSOSetOffset of an unknown surface");
      } else {
         it->second.soOffset = arg(integral_constant<size_t, 1>{});
      }
   } else if constexpr (Slot == QELRO_SLOT_DXSOGetOffset) {
      auto it = surfaces_.find(arg(integral_constant<size_t, 0>{}));
      if (it == surfaces_.end()) {
         Bad("DXSOGetOffset of an unknown surface");
         return 0u;
      }
      return it->second.soOffset;
   } else if constexpr (IsDefineSlot(Slot)) {
      // NewId hands out int32_t, so a define slot with another return type must fail here rather
      // than convert silently.
      static_assert(std::is_same_v<R, int32_t>);
      return NewId(Slot);
   } else if constexpr (DefineSlotOf(Slot) != 0) {
      // Every destroy takes the id first (contexts and queries as well).
      DestroyId(DefineSlotOf(Slot), int32_t(arg(integral_constant<size_t, 0>{})), QELRenderOps_SlotName(Slot));
   } else if constexpr (std::is_same_v<R, bool>) {
      // Remaining bool slots report success, and other value-returning slots give a zero value.
      return true;
   } else if constexpr (!std::is_void_v<R>) {
      return R{};
   }
}

namespace {

template <int I, uint32_t Slot, typename Fn> constexpr Fn MemEntry()
{
   return &MemTrampoline<I, Slot, Fn>::Call;
}

template <int I> QELRenderOps MemTable()
{
   QELRenderOps t{};
// Expands once per entry of the slot list, so a slot added there gets its trampoline without an
// edit here.
#define MEM_FILL(slot, name, ret, kind, params) t.name = MemEntry<I, slot, QELRenderOps_##name##Fn>();
   QELRENDEROPS_SLOTS(MEM_FILL)
#undef MEM_FILL
   return t;
}

// One table per instance index. Raising kMaxInstances needs a further MemTable entry here, or the
// added tables hold null pointers.
const QELRenderOps kMemTables[MemRenderer::kMaxInstances] = {MemTable<0>(), MemTable<1>()};

} // namespace

MemRenderer::MemRenderer(Mode mode, int32_t firstId) : fallbacks_(mode == Mode::Fallbacks), nextId_(firstId)
{
   instance_ = -1;
   // Takes the lowest free entry, so an index is reused after its renderer is destroyed. The
   // VERIFY below fails when all are in use.
   for (int i = 0; i < kMaxInstances; i++) {
      if (gMem[i] == nullptr) {
         instance_ = i;
         break;
      }
   }
   VERIFY(instance_ >= 0);
   gMem[instance_] = this;
   // A private copy, because fallback mode clears entries that a later renderer with this index
   // may need.
   table_ = kMemTables[instance_];
   if (fallbacks_) {
      // A mapping renderer has no raw uploads: the layer maps instead.
      table_.Reserved7 = nullptr;
      table_.BeginRawUpload = nullptr;
      table_.EndRawUpload = nullptr;
   }
   // Defaults that Start copies out; a test that wants others has to change them before Start is
   // called.
   caps.has3D = 1;
   caps.maxPointSize = 63.0f;
   caps.maxTextureSize = 16384;
   caps.maxVolumeExtent = 2048;
   caps.maxAnisotropy = 16;
   caps.maxConstantBuffers = 14;
   caps.sm41 = 1;
   caps.sm5 = 1;
   caps.multisample2x = 1;
   caps.multisample4x = 1;
}

MemRenderer::~MemRenderer()
{
   // Frees the index for the next renderer. A leftover copy of this table would then reach that
   // renderer, so drop such copies first.
   gMem[instance_] = nullptr;
}

const MemRenderer::Surface *MemRenderer::FindSurface(uint32_t sid) const
{
   auto it = surfaces_.find(sid);
   return it == surfaces_.end() ? nullptr : &it->second;
}

MemRenderer::GuardedImage *MemRenderer::Image(uint32_t sid, uint32_t face, uint32_t mip, uint32_t sample)
{
   auto it = surfaces_.find(sid);
   if (it == surfaces_.end()) {
      return nullptr;
   }
   Surface &s = it->second;
   // The empty test covers a surface whose format had no storage: it stays in surfaces_ but owns
   // no images.
   if (face >= s.arraySize || mip >= s.mipLevels || sample >= s.samples || s.images.empty()) {
      return nullptr;
   }
   // Face-major, then mip, then sample, matching the push order in DefineSurface. With 4 mips and
   // 2 samples, face 1, mip 2, sample 1 is (1 * 4 + 2) * 2 + 1 = 13.
   return &s.images[(size_t(face) * s.mipLevels + mip) * s.samples + sample];
}

bool MemRenderer::GuardedImage::GuardsIntact() const
{
   // Walks inward from both ends at once, checking one byte of each guard per step.
   for (uint32_t i = 0; i < kGuard; i++) {
      if (bytes[i] != kGuardByte || bytes[bytes.size() - 1 - i] != kGuardByte) {
         return false;
      }
   }
   return true;
}

bool MemRenderer::GuardsIntact() const
{
   // Covers live surfaces only. Destroying a surface discards its guards, so check before that to
   // catch a stray write.
   for (const auto &[sid, s] : surfaces_) {
      for (const GuardedImage &img : s.images) {
         if (!img.GuardsIntact()) {
            return false;
         }
      }
   }
   return true;
}

size_t MemRenderer::LiveObjects() const
{
   // Counts ids handed out by NewId and not yet destroyed; surfaces are kept elsewhere and are not
   // included.
   size_t n = 0;
   for (const auto &kind : live_) {
      n += kind.second.size();
   }
   return n;
}

const std::set<int32_t> &MemRenderer::Live(uint32_t defineSlot)
{
   // Looking up a kind that was never defined adds an empty set, which is why this method is not
   // const.
   return live_[defineSlot];
}

void MemRenderer::CheckRect(const char *what, const QELRenderOpsImage *image, uint32_t x, uint32_t y, uint32_t w,
                            uint32_t h)
{
   const Surface *s = FindSurface(image->sid);
   if (s == nullptr || image->face >= s->arraySize || image->mip >= s->mipLevels) {
      Bad(std::string(what) + " of an unknown image");
      return;
   }
   SVGA3dSize l = SVGA3dSurface_MipSize({s->width, s->height, s->depth}, image->mip);
   // Summed in 64 bits, because x = 0xFFFFFFFF with w = 2 would wrap to 1 and pass. A rectangle
   // that ends exactly at the edge is accepted.
   if (uint64_t(x) + w > l.width || uint64_t(y) + h > l.height) {
      Bad(std::string(what) + " outside the image");
   }
}

void MemRenderer::Bad(const std::string &what)
{
   // Keeps the first message, since later bad calls often follow from it, and counts them all. It
   // does not stop the caller, which must return by itself where going on would be wrong.
   if (badCalls++ == 0) {
      firstBadCall = what;
   }
}

int32_t MemRenderer::NewId(uint32_t defineSlot)
{
   if (defineSlot == QELRO_SLOT_DefineContext) {
      // Context ids index the render-ops layer's context bits: the lowest
      // free id of this instance's share.
      constexpr int32_t kShare = int32_t(QELRO_MAX_CONTEXTS) / kMaxInstances;
      std::set<int32_t> &live = live_[defineSlot];
      // Each instance searches its own range, so two renderers never share a context id. With 8
      // contexts and 2 instances, instance 1 would hand out 4 to 7. The insert succeeds just for
      // an id that is not live, so destroyed ids come back into use.
      for (int32_t id = instance_ * kShare; id < (instance_ + 1) * kShare; id++) {
         if (live.insert(id).second) {
            return id;
         }
      }
      Bad("DefineContext: no context id left");
      return -1;
   }
   // The other kinds share one counter and their ids are not reused, so a stale id or one of
   // another such kind is not found by DestroyId.
   int32_t id = nextId_++;
   live_[defineSlot].insert(id);
   return id;
}

void MemRenderer::DestroyId(uint32_t defineSlot, int32_t id, const char *what)
{
   // Nothing erased means the id was never defined under this kind or is already destroyed.
   if (live_[defineSlot].erase(id) == 0) {
      Bad(std::string(what) + " of a dead id " + std::to_string(id));
   }
}

void MemRenderer::DefineSurface(uint32_t sid, uint32_t format, uint32_t mips, uint32_t samples, uint64_t widthHeight,
                                uint32_t depth, uint32_t arraySize)
{
   // A duplicate define leaves the existing surface and its contents as they were.
   if (surfaces_.count(sid) != 0) {
      Bad("DefineSurface of a live id " + std::to_string(sid));
      return;
   }
   Surface &s = surfaces_[sid];
   s.format = format;
   // Width is the low half and height the high half: 0x0000000400000010 is 16 wide and 4 high.
   s.width = uint32_t(widthHeight);
   s.height = uint32_t(widthHeight >> 32);
   // Zero depth, mips, array size or samples count as one, so a surface has at least one image and
   // the index in Image() works.
   s.depth = std::max(depth, 1u);
   s.mipLevels = std::max(mips, 1u);
   s.arraySize = std::max(arraySize, 1u);
   s.samples = std::max(samples, 1u);
   // This nesting fixes the layout that Image() indexes; change both together.
   for (uint32_t face = 0; face < s.arraySize; face++) {
      for (uint32_t mip = 0; mip < s.mipLevels; mip++) {
         ImageShape shape;
         if (!Shape(s, mip, &shape)) {
            Bad("DefineSurface of a format without storage");
            // Drops the images but keeps the entry, so the id stays live and can be destroyed,
            // while Image() returns null for it.
            s.images.clear();
            return;
         }
         for (uint32_t sample = 0; sample < s.samples; sample++) {
            GuardedImage img;
            img.format = format;
            img.width = shape.size.width;
            img.height = shape.size.height;
            img.depth = shape.size.depth;
            img.rowPitch = shape.pitch;
            img.slicePitch = shape.slicePitch;
            // The whole buffer gets the guard byte first, then the image between the guards is
            // zeroed, so a new surface reads as zeros.
            img.bytes.assign(size_t(shape.bytes) + 2 * kGuard, kGuardByte);
            std::fill(img.begin(), img.end(), uint8_t(0));
            s.images.push_back(std::move(img));
         }
      }
   }
}

void MemRenderer::DestroySurface(uint32_t sid)
{
   if (surfaces_.erase(sid) == 0) {
      Bad("DestroySurface of a dead id " + std::to_string(sid));
   }
}

void MemRenderer::ZeroSurface(uint32_t sid)
{
   auto it = surfaces_.find(sid);
   if (it == surfaces_.end()) {
      Bad("ZeroSurface of a dead id " + std::to_string(sid));
      return;
   }
   // Clears every face, mip and sample but not the guards, so an earlier stray write can still be
   // found.
   for (GuardedImage &image : it->second.images) {
      std::fill(image.begin(), image.end(), uint8_t(0));
   }
}

// A box of sample 0 between the image and host memory laid out with the
// transfer's pitches (0: tightly packed rows and slices).
void MemRenderer::Transfer(const QELRenderOpsImage *image, const QELRenderOpsTransfer *t, bool upload)
{
   GuardedImage *img = Image(image->sid, image->face, image->mip);
   ImageShape shape;
   // Image() has shown by now that the surface exists, so this lookup cannot add an entry.
   if (img == nullptr || !Shape(surfaces_[image->sid], image->mip, &shape)) {
      Bad("transfer of an unknown image");
      return;
   }
   const SVGA3dFormatDesc &d = *shape.desc;
   const QELRenderOpsBox &b = t->box;
   // The origin must sit on a block boundary but the extent need not, since an image may end
   // inside a block. With 4x4 blocks and a width of 10, x = 8 with w = 2 passes and x = 2 does
   // not.
   if (b.x % d.blockWidth != 0 || b.y % d.blockHeight != 0 || uint64_t(b.x) + b.w > shape.size.width ||
       uint64_t(b.y) + b.h > shape.size.height || uint64_t(b.z) + b.d > shape.size.depth) {
      Bad("transfer box outside the image");
      return;
   }
   // Comes after the bounds test, so an empty box outside the image still counts as a bad call.
   if (b.w == 0 || b.h == 0 || b.d == 0) {
      return;  // nothing to move (the host memory may then be absent)
   }
   auto *mem = static_cast<uint8_t *>(t->memory);
   if (SVGA3dSurface_IsPlanar(d.blockDesc)) {
      // Planar images move whole: every plane at the natural pitch.
      if (b.x != 0 || b.y != 0 || b.z != 0 || b.w != shape.size.width || b.h != shape.size.height ||
          t->sizeInBytes < img->size()) {
         Bad("planar transfer of less than the whole image");
         return;
      }
      upload ? memcpy(img->data(), mem, img->size()) : memcpy(mem, img->data(), img->size());
      return;
   }
   // Partial blocks round up: w = 5 with 4-wide blocks of 8 bytes is 2 blocks, or 16 bytes. Rows
   // are likewise rows of blocks, not of pixels.
   uint64_t rowBytes = (uint64_t(b.w) + d.blockWidth - 1) / d.blockWidth * d.bytesPerBlock;
   uint64_t rows = (uint64_t(b.h) + d.blockHeight - 1) / d.blockHeight;
   uint64_t hostPitch = t->rowPitch != 0 ? t->rowPitch : rowBytes;
   uint64_t hostSlice = t->slicePitch != 0 ? t->slicePitch : hostPitch * rows;
   if (rowBytes == 0 || rows == 0) {
      return;
   }
   if (mem == nullptr) {
      Bad("transfer without host memory");
      return;
   }
   for (uint32_t z = 0; z < b.d; z++) {
      for (uint64_t r = 0; r < rows; r++) {
         uint64_t at = uint64_t(b.z + z) * shape.slicePitch + (b.y / d.blockHeight + r) * shape.pitch +
                       uint64_t(b.x / d.blockWidth) * d.bytesPerBlock;
         uint64_t host = z * hostSlice + r * hostPitch;
         // Checks just the bytes a row uses, so the last row needs no full pitch: 4 rows of 16
         // bytes at pitch 256 need 3 * 256 + 16 = 784 bytes. Rows moved before a failing one stay
         // moved.
         if (at + rowBytes > img->size() || host + rowBytes > t->sizeInBytes) {
            Bad("transfer row outside the image or the host memory");
            return;
         }
         if (upload) {
            memcpy(img->data() + at, mem + host, rowBytes);
         } else {
            memcpy(mem + host, img->data() + at, rowBytes);
         }
      }
   }
}

// Every sample of one image, back to back.
void MemRenderer::TransferMS(const QELRenderOpsImage *image, uint8_t *memory, uint32_t size, bool upload)
{
   const Surface *s = FindSurface(image->sid);
   if (s == nullptr || Image(image->sid, image->face, image->mip) == nullptr) {
      Bad("multisample transfer of an unknown image");
      return;
   }
   uint64_t at = 0;
   for (uint32_t sample = 0; sample < s->samples; sample++) {
      GuardedImage &img = *Image(image->sid, image->face, image->mip, sample);
      // Tested per sample, so when the host memory is too small the samples that fit have already
      // been copied.
      if (at + img.size() > size) {
         Bad("multisample transfer larger than the host memory");
         return;
      }
      if (upload) {
         memcpy(img.data(), memory + at, img.size());
      } else {
         memcpy(memory + at, img.data(), img.size());
      }
      at += img.size();
   }
}

// Maps sample 0 of the image in place at the box's origin; the mapping's
// extent is the box.
void MemRenderer::Map(QELRenderOpsMapping *m)
{
   // Cleared first so that every failing path leaves it null, which is how Unmap recognises a map
   // that never opened.
   m->data = nullptr;
   GuardedImage *img = Image(m->image.sid, m->image.face, m->image.mip);
   ImageShape shape;
   if (img == nullptr || !Shape(surfaces_[m->image.sid], m->image.mip, &shape)) {
      Bad("map of an unknown image");
      return;
   }
   const SVGA3dFormatDesc &d = *shape.desc;
   const QELRenderOpsBox &b = m->box;
   if (b.x % d.blockWidth != 0 || b.y % d.blockHeight != 0 || uint64_t(b.x) + b.w > shape.size.width ||
       uint64_t(b.y) + b.h > shape.size.height || uint64_t(b.z) + b.d > shape.size.depth) {
      Bad("map box outside the image");
      return;
   }
   // Counted after the checks, so openMaps covers just the mappings that Unmap will count down
   // again.
   maps++;
   openMaps++;
   maxOpenMaps = std::max(maxOpenMaps, openMaps);
   uint64_t at = uint64_t(b.z) * shape.slicePitch + uint64_t(b.y / d.blockHeight) * shape.pitch +
                 uint64_t(b.x / d.blockWidth) * d.bytesPerBlock;
   m->format = surfaces_[m->image.sid].format;
   m->width = b.w;
   m->height = b.h;
   m->depth = b.d;
   // These are the image's pitches, not the box's, so a caller steps from row to row of the full
   // image even in a narrow box.
   m->rowPitch = shape.pitch;
   m->slicePitch = shape.slicePitch;
   // An empty box may start at the far edge, where the offset can pass the end of the image; the
   // clamp keeps the pointer within the buffer.
   m->data = img->data() + std::min<uint64_t>(at, img->size());
   if (garbageOnDiscard && (m->flags & QELRO_MAP_DISCARD) != 0) {
      // A discarded range comes back undefined: every row of the box.
      uint64_t rows = (uint64_t(b.h) + d.blockHeight - 1) / d.blockHeight;
      uint64_t rowBytes = (uint64_t(b.w) + d.blockWidth - 1) / d.blockWidth * d.bytesPerBlock;
      for (uint64_t z = 0; z < b.d; z++) {
         for (uint64_t y = 0; y < rows; y++) {
            uint64_t row = at + z * shape.slicePitch + y * shape.pitch;
            // Skips a row that would run past the image, so this fill cannot damage the guard
            // bytes itself.
            if (row + rowBytes <= img->size()) {
               memset(img->data() + row, kGarbageByte, size_t(rowBytes));
            }
         }
      }
   }
}

void MemRenderer::Unmap(QELRenderOpsMapping *m)
{
   if (m->data == nullptr) {
      return;  // the map failed (and was counted as a bad call)
   }
   if (openMaps == 0) {
      Bad("unmap without a map");
      return;
   }
   // Nothing is written back, because the mapping pointed straight into the image.
   openMaps--;
}

// The box between two images of live surfaces (sample 0), clipped to both.
void MemRenderer::Copy(const char *what, const QELRenderOpsImage *src, const QELRenderOpsImage *dst,
                       const QELRenderOpsCopyBox *box)
{
   // These checks record a bad rectangle but do not stop the copy; the part inside both images is
   // still moved.
   CheckRect(what, src, box->srcx, box->srcy, box->w, box->h);
   CheckRect(what, dst, box->x, box->y, box->w, box->h);
   GuardedImage *s = Image(src->sid, src->face, src->mip);
   GuardedImage *d = Image(dst->sid, dst->face, dst->mip);
   // A pair of formats that cannot be copied is skipped without being counted as a bad call.
   if (s == nullptr || d == nullptr || !SVGA3dBlt_IsPairCopyable(s->format, d->format)) {
      return;
   }
   SVGA3dBltImage a = {s->format, s->width, s->height, s->depth, s->rowPitch, s->slicePitch, s->data()};
   SVGA3dBltImage b = {d->format, d->width, d->height, d->depth, d->rowPitch, d->slicePitch, d->data()};
   SVGA3dBlt_Image(&a, &b, box);
}

// Every image of one surface into another of the same shape.
void MemRenderer::PredCopy(uint32_t srcSid, uint32_t dstSid)
{
   auto s = surfaces_.find(srcSid), d = surfaces_.find(dstSid);
   if (s == surfaces_.end() || d == surfaces_.end() || s->second.images.size() != d->second.images.size()) {
      Bad("DXPredCopy between unknown or unlike surfaces");
      return;
   }
   // All sizes are compared before the first byte moves, so a mismatch leaves the destination
   // untouched. Only image counts and byte sizes are compared, not formats.
   for (size_t i = 0; i < s->second.images.size(); i++) {
      if (s->second.images[i].size() != d->second.images[i].size()) {
         Bad("DXPredCopy between unlike images");
         return;
      }
   }
   for (size_t i = 0; i < s->second.images.size(); i++) {
      memcpy(d->second.images[i].data(), s->second.images[i].data(), s->second.images[i].size());
   }
}
