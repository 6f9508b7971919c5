// The DX road of every draw: make the context current, apply what the DX
// dirty record names to the draw state, call the host op with the context
// triple. The render-ops layer clears the DX dirty record afterwards; Shim3D
// never does.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define SHIM_AVX2 1
#else
#define SHIM_AVX2 0
#endif

#include "hostops/shim/shimInt.h"
#include "hostops/shim/shimWideLines.h"
#include "lib/svga/svga3dFormatTable.h"
#include "platform/qelbase/panic.h"
#include "public/qelBuild.h"
#include "public/qelConfig.h"

extern QELConfigBlock QELConfig __attribute__((weak));

bool gShim3DWideSteps = [] {
#if SHIM_AVX2
   __builtin_cpu_init();
   return __builtin_cpu_supports("avx2") != 0;
#else
   return false;
#endif
}();

namespace {

// Handles come from the device model's records of objects Shim3D defined; a
// value past its table is a broken invariant, not a guest value.
template <uint32_t N> void *Lookup(void *(&table)[N], int32_t handle)
{
   if (handle == -1) {
      return nullptr;
   }
   VERIFY(handle >= 0 && uint32_t(handle) < N);
   return table[handle];
}

// The low n bits (n <= 64).
uint64_t LowBits(uint32_t n)
{
   return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
}

#if defined(__SSE2__)
inline __m128i Load16(const void *p)
{
   return _mm_loadu_si128(static_cast<const __m128i *>(p));
}

// Calls f(0) .. f(N - 1), spelled out (the counts here are small constants).
template <size_t... I, typename F>
inline void Unrolled(std::index_sequence<I...>, [[maybe_unused]] F f)
{
   (f(I), ...);
}
template <size_t N, typename F> inline void Unrolled(F f)
{
   Unrolled(std::make_index_sequence<N>(), f);
}
#endif

// Whether all M handles (M a multiple of 16) are -1: their AND is -1 only
// then. Four ANDs side by side, so that the loads do not wait on one another.
template <uint32_t M> inline bool AllUnbound(const int32_t *ids)
{
   static_assert(M % 16 == 0);
#if defined(__SSE2__)
   __m128i acc[4] = {Load16(ids), Load16(ids + 4), Load16(ids + 8), Load16(ids + 12)};
   Unrolled<M / 4 - 4>(
       [&](size_t i) { acc[i % 4] = _mm_and_si128(acc[i % 4], Load16(ids + 16 + 4 * i)); });
   const __m128i all = _mm_and_si128(_mm_and_si128(acc[0], acc[1]), _mm_and_si128(acc[2], acc[3]));
   return _mm_movemask_epi8(_mm_cmpeq_epi32(all, _mm_set1_epi32(-1))) == 0xFFFF;
#else
   int32_t all = -1;
   for (uint32_t i = 0; i < M; i++) {
      all &= ids[i];
   }
   return all == -1;
#endif
}

#if SHIM_AVX2
__attribute__((target("avx2"))) uint64_t UnboundMask64Wide(const int32_t *ids);
#endif

// Bit i set where ids[i] is -1 (unbound), for the M handles of a run
// (M a multiple of 4, at most 64).
// Unless the caller ruled it out (kMaybeAll false), the whole run may be
// unbound, which one AND chain answers first.
template <uint32_t M, bool kMaybeAll = true> uint64_t UnboundMask(const int32_t *ids)
{
   static_assert(M % 4 == 0 && M <= 64);
   uint64_t m = 0;
#if defined(__SSE2__)
   const __m128i none = _mm_set1_epi32(-1);
   if constexpr (M % 16 != 0) {
      Unrolled<M / 4>([&](size_t i) {
         const __m128i eq = _mm_cmpeq_epi32(Load16(ids + 4 * i), none);
         m |= uint64_t(uint32_t(_mm_movemask_ps(_mm_castsi128_ps(eq)))) << (4 * i);
      });
   } else if (kMaybeAll && AllUnbound<M>(ids)) {
      // All unbound is the common case.
      m = LowBits(M);
#if SHIM_AVX2
   } else if (M == 64 && gShim3DWideSteps) {
      // (The 32-byte form, for the runs of 64.)
      m = UnboundMask64Wide(ids);
#endif
   } else {
      // Sixteen compares packed into sixteen mask bits.
      Unrolled<M / 16>([&](size_t i) {
         const int32_t *p = ids + 16 * i;
         const __m128i lo = _mm_packs_epi32(_mm_cmpeq_epi32(Load16(p), none),
                                            _mm_cmpeq_epi32(Load16(p + 4), none));
         const __m128i hi = _mm_packs_epi32(_mm_cmpeq_epi32(Load16(p + 8), none),
                                            _mm_cmpeq_epi32(Load16(p + 12), none));
         m |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_packs_epi16(lo, hi)))) << (16 * i);
      });
   }
#else
   for (uint32_t i = 0; i < M; i++) {
      m |= uint64_t(ids[i] == -1) << i;
   }
#endif
   return m;
}

// Copies N bytes (a multiple of 16), spelled out: a marked run that holds
// what the draw state holds already costs no more than its compare would.
template <size_t N> inline void CopyBlock(void *to, const void *from)
{
   static_assert(N % 16 == 0);
#if defined(__SSE2__)
   auto *t = static_cast<uint8_t *>(to);
   const auto *f = static_cast<const uint8_t *>(from);
   Unrolled<N / 16>([&](size_t i) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(t + 16 * i), Load16(f + 16 * i));
   });
#else
   memcpy(to, from, N);
#endif
}

#if SHIM_AVX2
// The 32-byte forms of the widest steps, used where the machine has them
// (gShim3DWideSteps): a memory operand of an AND may be unaligned there, so
// a run of handles is one instruction per eight.
#define SHIM_AVX2_FN __attribute__((target("avx2")))

SHIM_AVX2_FN inline __attribute__((always_inline)) __m256i Load32(const void *p)
{
   return _mm256_loadu_si256(static_cast<const __m256i *>(p));
}

// AllUnbound over 8 * (sizeof...(I) + 2) handles: two ANDs side by side.
template <size_t... I>
SHIM_AVX2_FN inline __attribute__((always_inline)) bool AllUnbound32(const int32_t *ids,
                                                                     std::index_sequence<I...>)
{
   __m256i a = Load32(ids), b = Load32(ids + 8);
   ((I % 2 == 0 ? (a = _mm256_and_si256(a, Load32(ids + 8 * (I + 2))))
                : (b = _mm256_and_si256(b, Load32(ids + 8 * (I + 2))))),
    ...);
   a = _mm256_and_si256(a, b);
   return _mm256_movemask_epi8(_mm256_cmpeq_epi32(a, _mm256_set1_epi32(-1))) == -1;
}

// UnboundMask<64>, eight handles at a time.
template <size_t... I>
SHIM_AVX2_FN inline __attribute__((always_inline)) uint64_t
UnboundBits32(const int32_t *ids, std::index_sequence<I...>)
{
   const __m256i none = _mm256_set1_epi32(-1);
   return ((uint64_t(uint32_t(_mm256_movemask_ps(
               _mm256_castsi256_ps(_mm256_cmpeq_epi32(Load32(ids + 8 * I), none)))))
            << (8 * I)) |
           ...);
}
SHIM_AVX2_FN uint64_t UnboundMask64Wide(const int32_t *ids)
{
   return UnboundBits32(ids, std::make_index_sequence<8>());
}

// AllUnbound<M>, 32 bytes at a time.
template <uint32_t M> SHIM_AVX2_FN bool AllUnboundWide(const int32_t *ids)
{
   static_assert(M % 16 == 0 && M >= 32);
   return AllUnbound32(ids, std::make_index_sequence<M / 8 - 2>());
}

template <size_t N, size_t... I>
SHIM_AVX2_FN inline __attribute__((always_inline)) void
CopyBlock32(uint8_t *to, const uint8_t *from, std::index_sequence<I...>)
{
   (_mm256_storeu_si256(reinterpret_cast<__m256i *>(to + 32 * I), Load32(from + 32 * I)), ...);
}

// CopyBlock<N>, 32 bytes at a time.
template <size_t N> SHIM_AVX2_FN void CopyBlockWide(void *to, const void *from)
{
   static_assert(N % 32 == 0);
   CopyBlock32<N>(static_cast<uint8_t *>(to), static_cast<const uint8_t *>(from),
                  std::make_index_sequence<N / 32>());
}
#endif

// The step's copy of a whole marked run of N bytes.
template <size_t N> inline void CopyRun(void *to, const void *from)
{
#if SHIM_AVX2
   if (gShim3DWideSteps) {
      CopyBlockWide<N>(to, from);
      return;
   }
#endif
   CopyBlock<N>(to, from);
}

// AllUnbound<M>, the wide form for the longer runs where there is one.
template <uint32_t M> inline bool AllRunUnbound(const int32_t *ids)
{
#if SHIM_AVX2
   if constexpr (M >= 64) {
      if (gShim3DWideSteps) {
         return AllUnboundWide<M>(ids);
      }
   }
#endif
   return AllUnbound<M>(ids);
}

// out[i] = Lookup(table, ids[i]) for every set bit i of `bits`, over a run of
// M slots. A run marked whole (a stage marked all dirty, mostly unbound) is
// one store of nothing over the run and a lookup per bound handle.
template <uint32_t M, uint32_t N>
void LookupMarked(void *(&table)[N], const int32_t *ids, uint64_t bits, void **out)
{
   if (bits == LowBits(M)) {
      std::fill_n(out, M, nullptr);
      bits &= ~UnboundMask<M>(ids);
   }
   while (bits != 0) {
      const uint32_t i = uint32_t(__builtin_ctzll(bits));
      bits &= bits - 1;
      out[i] = Lookup(table, ids[i]);
   }
}

// One run of M slots (64 shader resources of a stage, the UA views, the
// samplers of a stage): as LookupMarked, and a run marked whole whose unbound
// slots are known to hold null already (`knownNull`, kept here) stores
// nothing but the lookups of its bound handles, so a mark that changed
// nothing costs the compares.
template <uint32_t M, uint32_t N>
void LookupViews(void *(&table)[N], const int32_t *ids, uint64_t bits, void **out,
                 uint64_t *knownNull)
{
   if (bits != LowBits(M)) {
      *knownNull &= ~bits;
      LookupMarked<M>(table, ids, bits, out);
      return;
   }
#if QEL_BUILD_DEBUG
   for (uint64_t k = *knownNull; k != 0; k &= k - 1) {
      ASSERT(out[__builtin_ctzll(k)] == nullptr);
   }
#endif
   // Every slot unbound and known null: the copy is the compare. Otherwise
   // the run holds bound handles, or did at the last draw: the mask is
   // worked out outright.
   if (*knownNull == LowBits(M) && AllRunUnbound<M>(ids)) {
      return;
   }
   const uint64_t unbound = UnboundMask<M, false>(ids);
   uint64_t clear = unbound & ~*knownNull;
   if (clear != 0 && *knownNull == 0) {
      std::fill_n(out, M, nullptr);
      clear = 0;
   }
   for (; clear != 0; clear &= clear - 1) {
      out[__builtin_ctzll(clear)] = nullptr;
   }
   *knownNull = unbound;
   for (uint64_t b = ~unbound & LowBits(M); b != 0; b &= b - 1) {
      const uint32_t i = uint32_t(__builtin_ctzll(b));
      out[i] = Lookup(table, ids[i]);
   }
}

#if SHIM_AVX2
template <size_t... I>
SHIM_AVX2_FN inline __attribute__((always_inline)) __m256i
BindingDifferences(const Shim3DBufferBinding *to, const QEL3dDXVertexBuffer *from,
                   std::index_sequence<I...>)
{
   __m256i d = _mm256_setzero_si256(), e = _mm256_setzero_si256();
   ((I % 2 == 0
         ? (d = _mm256_or_si256(d, _mm256_xor_si256(Load32(to + 2 * I), Load32(from + 2 * I))))
         : (e = _mm256_or_si256(e, _mm256_xor_si256(Load32(to + 2 * I), Load32(from + 2 * I))))),
    ...);
   return _mm256_or_si256(d, e);
}

// VertexBuffersDiffer, two bindings at a time (all of them spelled out when
// every slot is marked).
SHIM_AVX2_FN bool VertexBuffersDifferWide(const Shim3DBufferBinding *to,
                                          const QEL3dDXVertexBuffer *from, uint32_t n)
{
   __m256i d = _mm256_setzero_si256();
   uint32_t i = 0;
   if (n == SHIM3D_MAX_VERTEX_BUFFERS) {
      d = BindingDifferences(to, from, std::make_index_sequence<SHIM3D_MAX_VERTEX_BUFFERS / 2>());
      i = n;
   }
   for (; i + 2 <= n; i += 2) {
      d = _mm256_or_si256(d, _mm256_xor_si256(Load32(to + i), Load32(from + i)));
   }
   __m128i e = _mm_or_si128(_mm256_castsi256_si128(d), _mm256_extracti128_si256(d, 1));
   if (i < n) {
      e = _mm_or_si128(e,
                       _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(to + i)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i))));
   }
   e = _mm_and_si128(e, _mm_set_epi32(0, -1, -1, -1));
   return _mm_movemask_epi8(_mm_cmpeq_epi32(e, _mm_setzero_si128())) != 0xFFFF;
}
#endif

// Whether the first n bindings differ from the record's in surface, stride
// or offset (the size is the draw state's alone).
bool VertexBuffersDiffer(const Shim3DBufferBinding *to, const QEL3dDXVertexBuffer *from, uint32_t n)
{
#if SHIM_AVX2
   if (gShim3DWideSteps) {
      return VertexBuffersDifferWide(to, from, n);
   }
#endif
   static_assert(sizeof(Shim3DBufferBinding) == 16 && sizeof(QEL3dDXVertexBuffer) == 16);
   static_assert(offsetof(Shim3DBufferBinding, sid) == offsetof(QEL3dDXVertexBuffer, sid) &&
                 offsetof(Shim3DBufferBinding, stride) == offsetof(QEL3dDXVertexBuffer, stride) &&
                 offsetof(Shim3DBufferBinding, offset) == offsetof(QEL3dDXVertexBuffer, offset) &&
                 offsetof(Shim3DBufferBinding, size) == 12);
#if defined(__SSE2__)
   const __m128i fields = _mm_set_epi32(0, -1, -1, -1);
   __m128i a = _mm_setzero_si128(), b = _mm_setzero_si128();
   auto diff = [&](uint32_t i) {
      return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(to + i)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i)));
   };
   uint32_t i = 0;
   for (; i + 2 <= n; i += 2) {
      a = _mm_or_si128(a, diff(i));
      b = _mm_or_si128(b, diff(i + 1));
   }
   if (i < n) {
      a = _mm_or_si128(a, diff(i));
   }
   const __m128i d = _mm_and_si128(_mm_or_si128(a, b), fields);
   return _mm_movemask_epi8(_mm_cmpeq_epi32(d, _mm_setzero_si128())) != 0xFFFF;
#else
   for (uint32_t i = 0; i < n; i++) {
      if (to[i].sid != uint32_t(from[i].sid) || to[i].stride != from[i].stride ||
          to[i].offset != from[i].offset) {
         return true;
      }
   }
   return false;
#endif
}

Shim3DElementLayout *LookupLayout(int32_t handle)
{
   if (handle == -1) {
      return nullptr;
   }
   VERIFY(handle >= 0 && uint32_t(handle) < SHIM3D_MAX_DX_OBJECTS);
   return gShim3D.elementLayouts[handle];
}

bool ShaderInterfacesOn(void)
{
   return &QELConfig != nullptr && QELConfig.qel_shim_shaderInterfaces != 0;
}

uint8_t Larger(uint8_t a, uint32_t b)
{
   return uint8_t(std::max<uint32_t>(a, b));
}

// Step 5 of the state application: the index buffer and the vertex
// buffers.
[[gnu::always_inline]] inline void ApplyInputAssembly(Shim3DDrawState &st, Shim3DDirtyState &dirty,
                                                      const QEL3dDXContext *dx,
                                                      const QEL3dDXContextDirty *dd)
{
   const QEL3dDXIndexBuffer &ib = dx->indexBuffer;
   st.indexBuffer = {uint32_t(ib.sid), ib.format == SVGA3D_R16_UINT ? 2u : 4u, ib.offset, ib.size};
   st.indexFormat = ib.format;
   if (ib.sid != -1) {
      uint32_t restart = ib.format == SVGA3D_R16_UINT ? 0xFFFFu : 0xFFFFFFFFu;
      if (st.renderStates.primitiveRestartIndex != restart) {
         st.renderStates.primitiveRestartIndex = restart;
         dirty.renderStates |= uint64_t(1) << SHIM3D_RS_PRIMITIVERESTARTINDEX;
         dirty.flags |= SHIM3D_DIRTY_RENDER_STATES;
      }
   }
   uint32_t n = dd->vertexBufferCount;
   VERIFY(n <= SHIM3D_MAX_VERTEX_BUFFERS);
   // Stores only when a binding differs: a mark over the same bindings
   // (the common case) costs the compares. A few bindings are stored
   // outright, in fewer instructions than the compare takes.
   constexpr uint32_t kStoredOutright = 4;
   if (n <= kStoredOutright || VertexBuffersDiffer(st.vertexBuffers, dx->vertexBuffers, n)) {
      // sid, stride and offset, alike in both (the size is the draw state's).
      constexpr size_t kFields = offsetof(Shim3DBufferBinding, size);
      static_assert(kFields == 12 && offsetof(QEL3dDXVertexBuffer, offset) == 8);
      for (uint32_t i = 0; i < n; i++) {
         memcpy(&st.vertexBuffers[i], &dx->vertexBuffers[i], kFields);
      }
   }
   dirty.flags |= SHIM3D_DIRTY_INPUT_BUFFERS;
   dirty.vertexBufferCount = Larger(dirty.vertexBufferCount, n);
}

// The state application of a record that marks the input assembly alone (a
// draw that moves a vertex buffer): its step and the count, without the
// other steps' tests.
[[gnu::always_inline]] inline void ApplyInputAssemblyAlone(Shim3DContext *ctx,
                                                           const QEL3dDXContext *dx,
                                                           const QEL3dDXContextDirty *dd)
{
   ApplyInputAssembly(ctx->drawState, ctx->dirtyState, dx, dd);
   Shim3d_DirtyCount(ctx->dirtyState.flags);
}

// Steps 8-10 of the state application: the blend object, factor and sample
// mask, then the depth-stencil and rasterizer tables (which write the render
// states). Returns the render-state marks of the tables (step 19's).
[[gnu::always_inline]] inline uint64_t ApplyBlendAndStates(Shim3DDrawState &st, Shim3DDirtyState &dirty,
                                                           const QEL3dDXContext *dx, uint32_t f)
{
   uint64_t stateBits = 0;
   if (f & QEL3D_DXDIRTY_BLENDSTATE) {
      if (dx->blendStateId != -1) {
         st.blendState = Lookup(gShim3D.blendStates, dx->blendStateId);
         Shim3DRenderStates_SetBlendFactor(&st.renderStates, dx->blendFactor);
         st.renderStates.multiSampleMask = dx->sampleMask;
         dirty.flags |= SHIM3D_DIRTY_BLEND | SHIM3D_DIRTY_RENDER_STATES;
         dirty.renderStates |= uint64_t(1) << SHIM3D_RS_MULTISAMPLEMASK;
      } else {
         st.blendState = nullptr;
         dirty.flags |= SHIM3D_DIRTY_BLEND;
      }
   }
   if (f & QEL3D_DXDIRTY_DEPTHSTENCILSTATE) {
      stateBits |= StateFFPDX_ApplyDepthStencilState(dx->depthStencilStateId, dx->stencilRef,
                                                     &st.renderStates);
   }
   if (f & QEL3D_DXDIRTY_RASTERIZERSTATE) {
      stateBits |= StateFFPDX_ApplyRasterizerState(dx->rasterizerStateId, &st.renderStates);
   }
   return stateBits;
}

// The marks a record may hold and still take the blend and render-state
// road: the blend state, the depth-stencil state and the rasterizer state.
constexpr uint32_t kBlendAndStateMarks =
   QEL3D_DXDIRTY_BLENDSTATE | QEL3D_DXDIRTY_DEPTHSTENCILSTATE | QEL3D_DXDIRTY_RASTERIZERSTATE;

// The state application of a record that marks nothing but those (a draw
// that switches the blend state): their steps, the render-state marks and the
// count, without the other steps' tests.
[[gnu::always_inline]] inline void ApplyBlendAndStatesAlone(Shim3DContext *ctx,
                                                            const QEL3dDXContext *dx, uint32_t f)
{
   Shim3DDirtyState &dirty = ctx->dirtyState;
   if (f == QEL3D_DXDIRTY_BLENDSTATE) {
      // The blend state alone (a draw that switches it): no table marks.
      ApplyBlendAndStates(ctx->drawState, dirty, dx, QEL3D_DXDIRTY_BLENDSTATE);
   } else if (const uint64_t stateBits = ApplyBlendAndStates(ctx->drawState, dirty, dx, f);
              stateBits != 0) {
      dirty.renderStates |= stateBits;
      dirty.flags |= SHIM3D_DIRTY_RENDER_STATES;
   }
   Shim3d_DirtyCount(dirty.flags);
}

} // namespace

void Shim3D_ApplyDXState(Shim3DContext *ctx, const QEL3dDXContext *dx,
                         const QEL3dDXContextDirty *dd)
{
   Shim3DDrawState &st = ctx->drawState;
   Shim3DDirtyState &dirty = ctx->dirtyState;
   const uint32_t f = dd->flags;
   if (f == 0) {
      // Nothing marked: no step below stores or marks anything.
      Shim3d_DirtyCount(dirty.flags);
      return;
   }
   if (f == QEL3D_DXDIRTY_VERTEXINDEX) {
      ApplyInputAssemblyAlone(ctx, dx, dd);
      return;
   }
   if ((f & ~kBlendAndStateMarks) == 0) {
      ApplyBlendAndStatesAlone(ctx, dx, f);
      return;
   }

   // 1: shaders
   if (f & QEL3D_DXDIRTY_SHADERS) {
      // Spelled out over the stages: each a test and a move at constant offsets.
      [&st, dx, marked = uint32_t(dd->shaderStages)]<size_t... S>(std::index_sequence<S...>) {
         ((marked & (1u << S) ? void(st.shaders[S].shaderId = uint32_t(dx->stages[S].shaderId))
                              : void()),
          ...);
      }(std::make_index_sequence<SHIM3D_NUM_STAGES>());
      dirty.shaderStages |= dd->shaderStages & ((1u << SHIM3D_NUM_STAGES) - 1);
      dirty.flags |= SHIM3D_DIRTY_SHADERS;
   }
   // 2: constant buffers
   if (f & QEL3D_DXDIRTY_CONSTANTBUFFERS) {
      // The marked stages alone (most draws mark one).
      for (uint32_t stages = dd->constantBufferStages & ((1u << SHIM3D_NUM_STAGES) - 1);
           stages != 0; stages &= stages - 1) {
         const uint32_t s = uint32_t(__builtin_ctz(stages));
         uint16_t mask = dd->stages[s].constantBufferBindings | dd->stages[s].constantBufferOffsets;
         dirty.stages[s].constantBufferMask |= mask;
         static_assert(sizeof(Shim3DConstantBufferBinding) == sizeof(QEL3dDXConstantBuffer));
         if (mask == 0xFFFFu) {
            static_assert(SHIM3D_MAX_CONSTANT_BUFFERS == 16 && QEL3D_DX_MAX_CONSTANT_BUFFERS == 16);
            CopyRun<sizeof st.constantBuffers[s]>(st.constantBuffers[s],
                                                  dx->stages[s].constantBuffers);
         }
         for (uint32_t bits = mask == 0xFFFFu ? 0u : mask; bits != 0; bits &= bits - 1) {
            const uint32_t i = uint32_t(__builtin_ctz(bits));
            const QEL3dDXConstantBuffer &cb = dx->stages[s].constantBuffers[i];
            st.constantBuffers[s][i] = {uint32_t(cb.sid), cb.offsetInBytes, cb.sizeInBytes};
         }
      }
      dirty.flags |= SHIM3D_DIRTY_CONST_BUFFERS;
   }
   // 3: shader resources
   if (f & QEL3D_DXDIRTY_SRVIEWS) {
      // The marked stages only, and of each the marked runs.
      for (uint32_t m = dd->shaderResourceStages & ((1u << SHIM3D_NUM_STAGES) - 1); m != 0;
           m &= m - 1) {
         const uint32_t s = uint32_t(__builtin_ctz(m));
         const uint64_t *bits = dd->stages[s].shaderResourceViews;
         uint64_t *known = ctx->srvKnownNull[s];
         const int32_t *ids = dx->stages[s].shaderResourceViews;
         dirty.stages[s].srvMask[0] |= bits[0];
         dirty.stages[s].srvMask[1] |= bits[1];
         // A stage marked whole whose slots are all unbound and known null
         // (most stages of most draws): the copy is the compare.
         static_assert(SHIM3D_MAX_SRVS == 128 && QEL3D_DX_MAX_SRVIEWS == 128);
         if ((bits[0] & bits[1] & known[0] & known[1]) == ~uint64_t(0) &&
             AllRunUnbound<SHIM3D_MAX_SRVS>(ids)) {
            continue;
         }
         for (uint32_t w = 0; w < 2; w++) {
            if (bits[w] != 0) {
               LookupViews<64>(gShim3D.srViews, ids + w * 64, bits[w],
                               st.shaderResourceViews[s] + w * 64, &known[w]);
            }
         }
      }
      dirty.flags |= SHIM3D_DIRTY_SHADER_RESOURCES;
   }
   // 4: shader interfaces
   if ((f & QEL3D_DXDIRTY_INTERFACES) && ShaderInterfacesOn()) {
      for (uint32_t s = 0; s < SHIM3D_NUM_STAGES; s++) {
         if (!(dd->interfaceStages & (1u << s))) {
            continue;
         }
         uint32_t n = dx->stages[s].interfaceCount;
         VERIFY(n <= SHIM3D_MAX_INTERFACES);
         dirty.stages[s].flags |= 1;
         st.shaderInterfaces[s].count = n;
         memcpy(st.shaderInterfaces[s].first, dx->stages[s].interfaceTypes, n * 4);
         memcpy(st.shaderInterfaces[s].second, dx->stages[s].interfaceData, n * 4);
      }
      dirty.flags |= SHIM3D_DIRTY_INTERFACES;
   }
   // 5: input assembly
   if (f & QEL3D_DXDIRTY_VERTEXINDEX) {
      ApplyInputAssembly(st, dirty, dx, dd);
   }
   // 6: samplers
   if (f & QEL3D_DXDIRTY_SAMPLERS) {
      for (uint32_t s = 0; s < SHIM3D_NUM_STAGES; s++) {
         if (!(dd->samplerStages & (1u << s))) {
            continue;
         }
         uint16_t mask = dd->stages[s].samplers;
         static_assert(SHIM3D_MAX_SAMPLERS == 16 && QEL3D_DX_MAX_SAMPLERS == 16);
         LookupViews<SHIM3D_MAX_SAMPLERS>(gShim3D.samplers, dx->stages[s].samplers, mask,
                                          st.samplers[s], &ctx->samplerKnownNull[s]);
         dirty.stages[s].samplerMask |= mask;
      }
      dirty.flags |= SHIM3D_DIRTY_SAMPLERS;
   }
   // 7: element layout
   if (f & QEL3D_DXDIRTY_ELEMENTLAYOUT) {
      st.elementLayout = LookupLayout(dx->elementLayoutId);
      dirty.flags |= SHIM3D_DIRTY_INPUT_LAYOUT;
   }
   // 8-10: blend, then the fixed-function DX state tables write the render
   // states
   const uint64_t stateBits = ApplyBlendAndStates(st, dirty, dx, f);
   // 11: render targets
   if (f & QEL3D_DXDIRTY_RENDERTARGETS) {
      uint32_t n = dd->renderTargetCount;
      VERIFY(n <= SHIM3D_MAX_RENDER_TARGETS);
      st.depthStencilView = Lookup(gShim3D.dsViews, dx->depthStencilViewId);
      LookupMarked<SHIM3D_MAX_RENDER_TARGETS>(gShim3D.rtViews, dx->renderTargetViewIds, LowBits(n),
                                              st.renderTargetViews);
      dirty.flags |= SHIM3D_DIRTY_RENDER_TARGETS;
      dirty.renderTargetCount = Larger(dirty.renderTargetCount, n);
   }
   // 12: viewports
   if (f & QEL3D_DXDIRTY_VIEWPORTS) {
      uint32_t n = dd->viewportCount;
      VERIFY(n <= SHIM3D_MAX_VIEWPORTS);
      static_assert(sizeof(Shim3DViewport) == sizeof(QEL3dDXViewport));
      if (n == SHIM3D_MAX_VIEWPORTS) {
         CopyRun<sizeof st.viewports>(st.viewports, dx->viewports);
      } else {
         memcpy(st.viewports, dx->viewports, n * sizeof(Shim3DViewport));
      }
      dirty.flags |= SHIM3D_DIRTY_VIEWPORTS;
      dirty.viewportCount = Larger(dirty.viewportCount, n);
   }
   // 13: topology
   if (f & QEL3D_DXDIRTY_TOPOLOGY) {
      st.topology = dx->topology;
      dirty.flags |= SHIM3D_DIRTY_TOPOLOGY;
   }
   // 14: scissor rectangles
   if (f & QEL3D_DXDIRTY_SCISSORRECTS) {
      uint32_t n = dd->scissorCount;
      VERIFY(n <= SHIM3D_MAX_SCISSORS);
      static_assert(sizeof(Shim3DScissorRect) == sizeof(QEL3dDXSignedRect));
      if (n == SHIM3D_MAX_SCISSORS) {
         CopyRun<sizeof st.scissorRects>(st.scissorRects, dx->scissorRects);
      } else {
         memcpy(st.scissorRects, dx->scissorRects, n * sizeof(Shim3DScissorRect));
      }
      dirty.flags |= SHIM3D_DIRTY_SCISSORS;
      dirty.scissorRectCount = Larger(dirty.scissorRectCount, n);
   }
   // 15: predication
   if (f & QEL3D_DXDIRTY_PREDICATION) {
      st.predication = {uint32_t(dx->predicate.queryId), dx->predicate.value};
      dirty.flags |= SHIM3D_DIRTY_PREDICATION;
   }
   // 16: stream output
   if (f & QEL3D_DXDIRTY_SOTARGETS) {
      st.streamOutput = Lookup(gShim3D.streamOutputs, dx->streamOutputId);
      for (uint32_t i = 0; i < SHIM3D_MAX_SO_TARGETS; i++) {
         st.soTargets[i] = uint32_t(dx->soTargets[i]);
      }
      dirty.flags |= SHIM3D_DIRTY_STREAM_OUT;
   }
   // 17: UA views of the graphics stages
   if (f & QEL3D_DXDIRTY_UAVIEWS) {
      uint32_t n = dd->uaViewCount;
      VERIFY(n <= SHIM3D_MAX_UAVS);
      static_assert(SHIM3D_MAX_UAVS == 64 && QEL3D_DX_MAX_UAVIEWS == 64);
      LookupViews<64>(gShim3D.uaViews, dx->uaViewIds, LowBits(n), st.uaViews, &ctx->uavKnownNull);
      st.uavSpliceIndex = uint32_t(dx->uaViewSpliceIndex);
      dirty.flags |= SHIM3D_DIRTY_UAVS;
      dirty.uavCount = Larger(dirty.uavCount, n);
   }
   // 18: UA views of the compute stage
   if (f & QEL3D_DXDIRTY_CSUAVIEWS) {
      uint32_t n = dd->csUAViewCount;
      VERIFY(n <= SHIM3D_MAX_UAVS);
      LookupViews<64>(gShim3D.uaViews, dx->csUAViewIds, LowBits(n), st.csUAViews,
                      &ctx->csUAVKnownNull);
      dirty.flags |= SHIM3D_DIRTY_CS_UAVS;
      dirty.csUAVCount = Larger(dirty.csUAVCount, n);
   }
   // 19
   if (stateBits != 0) {
      dirty.renderStates |= stateBits;
      dirty.flags |= SHIM3D_DIRTY_RENDER_STATES;
   }
   // 20
   Shim3d_DirtyCount(dirty.flags);
}

namespace {

// Steps 1-5 of every context-bound operation; `host` calls the host op with
// the context triple.
template <typename F>
void ContextOp(int32_t cid, QEL3dDXContext *dx, QEL3dDXContextDirty *dd, bool draw, F host)
{
   Shim3DContext *ctx = Shim3D_GetContext(uint32_t(cid));
   // A record with nothing marked (most draws of a settled scene) needs no
   // call: what the state application does then, here.
   const uint32_t f = dd->flags;
   if (f == QEL3D_DXDIRTY_VERTEXINDEX) {
      ApplyInputAssemblyAlone(ctx, dx, dd);
   } else if (f != 0 && (f & ~kBlendAndStateMarks) == 0) {
      ApplyBlendAndStatesAlone(ctx, dx, f);
   } else if (f != 0) {
      Shim3D_ApplyDXState(ctx, dx, dd);
   } else {
      Shim3d_DirtyCount(ctx->dirtyState.flags);
   }
   // The check finds nothing to do while the emulation is off.
   Shim3DWideLineDraw wl;
   const bool replaced =
      draw && gShim3D.wideLines.enabled && ShimWideLines_Check(ctx, &ctx->dirtyState, &wl);
   host(uint32_t(cid), &ctx->drawState, &ctx->dirtyState);
   if (replaced) {
      ShimWideLines_Restore(ctx, dx, &wl);
   }
}

const HostOps &H()
{
   return gShim3D.hostOps;
}

} // namespace

#define SHIM3D_TRIPLE uint32_t c, Shim3DDrawState *s, Shim3DDirtyState *d

void Shim3D_DXDraw(QELRO_DXCTX, uint32_t vertexCount, uint32_t startVertex)
{
   ContextOp(cid, ctx, dirty, true,
             [&](SHIM3D_TRIPLE) { H().Draw(c, s, d, vertexCount, startVertex); });
}

void Shim3D_DXDrawIndexed(QELRO_DXCTX, uint32_t indexCount, uint32_t startIndex, int32_t baseVertex)
{
   ContextOp(cid, ctx, dirty, true,
             [&](SHIM3D_TRIPLE) { H().DrawIndexed(c, s, d, indexCount, startIndex, baseVertex); });
}

void Shim3D_DXDrawInstanced(QELRO_DXCTX, uint32_t vertexCountPerInstance, uint32_t instanceCount,
                            uint32_t startVertex, uint32_t startInstance)
{
   ContextOp(cid, ctx, dirty, true, [&](SHIM3D_TRIPLE) {
      H().DrawInstanced(c, s, d, vertexCountPerInstance, instanceCount, startVertex, startInstance);
   });
}

void Shim3D_DXDrawInstancedIndirect(QELRO_DXCTX, uint32_t argsSid, uint32_t byteOffset)
{
   ContextOp(cid, ctx, dirty, true,
             [&](SHIM3D_TRIPLE) { H().DrawInstancedIndirect(c, s, d, argsSid, byteOffset); });
}

void Shim3D_DXDrawIndexedInstanced(QELRO_DXCTX, uint32_t indexCountPerInstance,
                                   uint32_t instanceCount, uint32_t startIndex, int32_t baseVertex,
                                   uint32_t startInstance)
{
   ContextOp(cid, ctx, dirty, true, [&](SHIM3D_TRIPLE) {
      H().DrawIndexedInstanced(c, s, d, indexCountPerInstance, instanceCount, startIndex,
                               baseVertex, startInstance);
   });
}

void Shim3D_DXDrawIndexedInstancedIndirect(QELRO_DXCTX, uint32_t argsSid, uint32_t byteOffset)
{
   ContextOp(cid, ctx, dirty, true, [&](SHIM3D_TRIPLE) {
      H().DrawIndexedInstancedIndirect(c, s, d, argsSid, byteOffset);
   });
}

void Shim3D_DXDrawAuto(QELRO_DXCTX)
{
   ContextOp(cid, ctx, dirty, true, [&](SHIM3D_TRIPLE) { H().DrawAuto(c, s, d); });
}

void Shim3D_DXDispatch(QELRO_DXCTX, uint32_t groupsX, uint32_t groupsY, uint32_t groupsZ)
{
   ContextOp(cid, ctx, dirty, false,
             [&](SHIM3D_TRIPLE) { H().Dispatch(c, s, d, groupsX, groupsY, groupsZ); });
}

void Shim3D_DXDispatchIndirect(QELRO_DXCTX, uint32_t argsSid, uint32_t byteOffset)
{
   ContextOp(cid, ctx, dirty, false,
             [&](SHIM3D_TRIPLE) { H().DispatchIndirect(c, s, d, argsSid, byteOffset); });
}

void Shim3D_DXClearRenderTargetView(QELRO_DXCTX, int32_t viewId, const float *rgba)
{
   ContextOp(cid, ctx, dirty, false, [&](SHIM3D_TRIPLE) {
      H().ClearRenderTargetView(c, s, d, Lookup(gShim3D.rtViews, viewId), rgba);
   });
}

void Shim3D_DXClearRenderTargetViewBox(QELRO_DXCTX, int32_t viewId, QELRO_BOX box, const float *rgba)
{
   ContextOp(cid, ctx, dirty, false, [&](SHIM3D_TRIPLE) {
      H().ClearRenderTargetViewBox(c, s, d, Lookup(gShim3D.rtViews, viewId), box, rgba);
   });
}

void Shim3D_DXClearDepthStencilView(QELRO_DXCTX, uint16_t flags, uint16_t stencil, int32_t viewId,
                                    float depth)
{
   ContextOp(cid, ctx, dirty, false, [&](SHIM3D_TRIPLE) {
      H().ClearDepthStencilView(c, s, d, Lookup(gShim3D.dsViews, viewId), flags, stencil, depth);
   });
}

void Shim3D_DXClearUAViewUint(QELRO_DXCTX, int32_t viewId, const uint32_t *value)
{
   ContextOp(cid, ctx, dirty, false, [&](SHIM3D_TRIPLE) {
      H().ClearUAViewUint(c, s, d, Lookup(gShim3D.uaViews, viewId), value);
   });
}

void Shim3D_DXClearUAViewFloat(QELRO_DXCTX, int32_t viewId, const float *value)
{
   ContextOp(cid, ctx, dirty, false, [&](SHIM3D_TRIPLE) {
      H().ClearUAViewFloat(c, s, d, Lookup(gShim3D.uaViews, viewId), value);
   });
}

void Shim3D_DXClearUAViewBox(QELRO_DXCTX, int32_t viewId, QELRO_BOX box, const uint32_t *value)
{
   ContextOp(cid, ctx, dirty, false, [&](SHIM3D_TRIPLE) {
      H().ClearUAViewBox(c, s, d, Lookup(gShim3D.uaViews, viewId), box, value);
   });
}

void Shim3D_DXPredCopyRegion(QELRO_DXCTX, QELRO_IMG src, QELRO_IMG dst, QELRO_CBOX box, bool overlap)
{
   ContextOp(cid, ctx, dirty, false,
             [&](SHIM3D_TRIPLE) { H().CopyRegion(c, s, d, src, dst, box, overlap); });
}

void Shim3D_DXPredCopy(QELRO_DXCTX, uint32_t srcSid, uint32_t dstSid)
{
   ContextOp(cid, ctx, dirty, false, [&](SHIM3D_TRIPLE) { H().Copy(c, s, d, srcSid, dstSid); });
}

void Shim3D_DXPredConvertRegion(QELRO_DXCTX, QELRO_IMG src, QELRO_IMG dst, QELRO_BOX srcBox,
                                QELRO_BOX dstBox)
{
   ContextOp(cid, ctx, dirty, false,
             [&](SHIM3D_TRIPLE) { H().ConvertRegion(c, s, d, src, dst, srcBox, dstBox); });
}

void Shim3D_DXPredConvert(QELRO_DXCTX, uint32_t srcSid, uint32_t dstSid)
{
   ContextOp(cid, ctx, dirty, false, [&](SHIM3D_TRIPLE) { H().Convert(c, s, d, srcSid, dstSid); });
}

void Shim3D_DXPredResolveCopy(QELRO_DXCTX, QELRO_IMG src, QELRO_IMG dst, uint32_t copyFormat)
{
   ContextOp(cid, ctx, dirty, false,
             [&](SHIM3D_TRIPLE) { H().ResolveCopy(c, s, d, src, dst, copyFormat); });
}

void Shim3D_DXGenMips(QELRO_DXCTX, int32_t shaderResourceViewId)
{
   ContextOp(cid, ctx, dirty, false, [&](SHIM3D_TRIPLE) {
      H().GenMips(c, s, d, Lookup(gShim3D.srViews, shaderResourceViewId), 2);
   });
}

void Shim3D_DXPredTransferFromBuffer(QELRO_DXCTX, uint32_t srcSid, uint32_t srcOffset,
                                     uint32_t srcPitch, uint32_t srcSlicePitch, QELRO_IMG dst,
                                     QELRO_BOX box)
{
   ContextOp(cid, ctx, dirty, false, [&](SHIM3D_TRIPLE) {
      H().PredTransferFromBuffer(c, s, d, srcSid, srcOffset, srcPitch, srcSlicePitch, dst, box);
   });
}

#undef SHIM3D_TRIPLE

// ---- without a context ----

void Shim3D_DXTransferFromBuffer(uint32_t srcSid, uint32_t srcOffset, uint32_t srcPitch,
                                 uint32_t srcSlicePitch, QELRO_IMG dst, QELRO_BOX box)
{
   H().TransferFromBuffer(srcSid, srcOffset, srcPitch, srcSlicePitch, dst, box);
}

void Shim3D_DXSetStructureCount(int32_t viewId, uint32_t count)
{
   H().SetStructureCount(Lookup(gShim3D.uaViews, viewId), count);
}

void Shim3D_DXCopyStructureCount(int32_t viewId, uint32_t destSid, uint32_t destByteOffset)
{
   H().CopyStructureCount(Lookup(gShim3D.uaViews, viewId), destSid, destByteOffset);
}

void Shim3D_DXReadbackStructureCount(int32_t viewId, uint32_t *count)
{
   H().ReadbackStructureCount(Lookup(gShim3D.uaViews, viewId), count);
}
