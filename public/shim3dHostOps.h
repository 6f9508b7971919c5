// The host-ops interface: the 47 slots through which Shim3D reaches the host
// back end under it. The back end fills a static table and hands it to
// Shim3D_Start, which keeps a write-protected copy.
//
// The slot list is the single source of the table: it yields the struct, the
// function types, the slot names and the offset checks.
//
// Conventions:
//  - the context triple (SHIM3D_HOSTCTX) is the host context id, the
//    context's draw state and its dirty state; the back end reads what the
//    dirty state names and resets it with Shim3D_ResetRenderStateChanges;
//  - view, sampler, blend and stream-output objects are the opaque pointers
//    that the back end returned from the matching define slot;
//  - "the render op's arguments" are those of the render-op slot that leads
//    to the host op (public/qelRenderOps.h), in that slot's order.
// Every slot must be non-NULL except 9 (GenerateMipmaps), which no render op
// reaches. A note beside a slot gives an assumption about its arguments.
#pragma once

#include <cstddef>
#include <cstdint>

#include "public/qelRenderOps.h"
#include "public/shim3dRecords.h"
#include "public/targiFormat.h"

struct SPIRVShader;
struct SM4Program;

#define SHIM3D_HOSTCTX uint32_t cid, Shim3DDrawState *state, Shim3DDirtyState *dirty

// X(slot, Name, Result, (parameters))
#define SHIM3D_HOSTOPS_SLOTS(X)                                                                    \
   /* an id below 512; Shim3D keeps its own context record under the same id */                  \
   X(0, DefineContext, uint32_t, (bool dx))                                                       \
   X(1, DestroyContext, void, (uint32_t cid))                                                     \
   /* SHIM3D_DIM_BUFFER .. SHIM3D_DIM_CUBE */                                                      \
   X(2, GetSurfaceDimension, uint32_t, (uint32_t sid))                                            \
   X(3, CopyRegion, void,                                                                         \
     (SHIM3D_HOSTCTX, QELRO_IMG src, QELRO_IMG dst, QELRO_CBOX box, bool overlap))                \
   X(4, Copy, void, (SHIM3D_HOSTCTX, uint32_t srcSid, uint32_t dstSid))                           \
   X(5, ConvertRegion, void,                                                                      \
     (SHIM3D_HOSTCTX, QELRO_IMG src, QELRO_IMG dst, QELRO_BOX srcBox, QELRO_BOX dstBox))          \
   X(6, Convert, void, (SHIM3D_HOSTCTX, uint32_t srcSid, uint32_t dstSid))                        \
   X(7, ResolveCopy, void, (SHIM3D_HOSTCTX, QELRO_IMG src, QELRO_IMG dst, uint32_t copyFormat))   \
   /* assumed: the clip record is a corner rectangle, NULL for none */                            \
   X(8, StretchBlt, void,                                                                         \
     (QELRO_IMG src, QELRO_IMG dst, QELRO_BOX srcBox, QELRO_BOX dstBox, uint32_t mode,            \
      const QELRenderOpsSignedRect *clip))                                                        \
   /* may be NULL */                                                                              \
   X(9, GenerateMipmaps, void, (void *view, uint32_t filter))                                     \
   /* filter is always 2 */                                                                       \
   X(10, GenMips, void, (SHIM3D_HOSTCTX, void *srView, uint32_t filter))                          \
   X(11, DestroyShader, void, (uint32_t shaderId))                                                \
   X(12, Clear, void,                                                                             \
     (SHIM3D_HOSTCTX, uint32_t flags, const float *rgba, float depth, uint32_t stencil,           \
      uint32_t numRects, const QELRenderOpsRect *rects))                                          \
   X(13, ClearRenderTargetView, void, (SHIM3D_HOSTCTX, void *view, const float *rgba))            \
   X(14, ClearRenderTargetViewBox, void,                                                          \
     (SHIM3D_HOSTCTX, void *view, QELRO_BOX box, const float *rgba))                              \
   X(15, ClearDepthStencilView, void,                                                             \
     (SHIM3D_HOSTCTX, void *view, uint16_t flags, uint16_t stencil, float depth))                 \
   X(16, ClearUAViewUint, void, (SHIM3D_HOSTCTX, void *view, const uint32_t *values))             \
   X(17, ClearUAViewFloat, void, (SHIM3D_HOSTCTX, void *view, const float *values))               \
   X(18, ClearUAViewBox, void,                                                                    \
     (SHIM3D_HOSTCTX, void *view, QELRO_BOX box, const uint32_t *values))                         \
   /* type 0 VS .. 5 CS; the signature is NULL for fixed-function and internal shaders; */        \
   /* the program stays the caller's; the result is the back end's and not read */               \
   X(19, DefineShader, void *,                                                                    \
     (uint32_t type, uint32_t shaderId, const TARGIProgram *program,                              \
      const SM4Program *signature))                                                               \
   /* as slot 19 for a module Shim3D translated; the record and its words stay the caller's */    \
   X(20, DefineSPIRVShader, void *,                                                               \
     (uint32_t type, uint32_t shaderId, const SPIRVShader *shader, const SM4Program *signature))  \
   X(21, DefineSampler, void *, (const Shim3DSamplerDesc *desc))                                  \
   X(22, DestroySampler, void, (void *sampler))                                                   \
   /* BasicColorFill passes 1 and 0xFFFF */                                                       \
   X(23, ColorFill, void,                                                                         \
     (void *rtView, uint32_t argb, uint16_t param0, uint16_t param1,                              \
      const QELRenderOpsRect *rect))                                                              \
   X(24, GetCaps, void, (Shim3DHostCaps * caps))                                                  \
   X(25, Draw, void, (SHIM3D_HOSTCTX, uint32_t vertexCount, uint32_t startVertex))                \
   X(26, DrawIndexed, void,                                                                       \
     (SHIM3D_HOSTCTX, uint32_t indexCount, uint32_t startIndex, int32_t baseVertex))              \
   X(27, DrawInstanced, void,                                                                     \
     (SHIM3D_HOSTCTX, uint32_t vertexCountPerInstance, uint32_t instanceCount,                    \
      uint32_t startVertex, uint32_t startInstance))                                              \
   X(28, DrawInstancedIndirect, void, (SHIM3D_HOSTCTX, uint32_t argsSid, uint32_t byteOffset))    \
   X(29, DrawIndexedInstanced, void,                                                              \
     (SHIM3D_HOSTCTX, uint32_t indexCountPerInstance, uint32_t instanceCount,                     \
      uint32_t startIndex, int32_t baseVertex, uint32_t startInstance))                           \
   X(30, DrawIndexedInstancedIndirect, void,                                                      \
     (SHIM3D_HOSTCTX, uint32_t argsSid, uint32_t byteOffset))                                     \
   X(31, DrawAuto, void, (SHIM3D_HOSTCTX))                                                        \
   X(32, Dispatch, void,                                                                          \
     (SHIM3D_HOSTCTX, uint32_t groupsX, uint32_t groupsY, uint32_t groupsZ))                      \
   X(33, DispatchIndirect, void, (SHIM3D_HOSTCTX, uint32_t argsSid, uint32_t byteOffset))         \
   /* the back end's order; the quality level is a word the back end does not read */            \
   X(34, DefineSurface, void,                                                                     \
     (uint32_t sid, uint32_t format, uint32_t dimension, uint32_t usage, uint16_t bindFlags,      \
      uint16_t miscFlags, uint32_t mipLevels, uint32_t sampleCount, uint32_t msPattern,           \
      uint32_t qualityLevel, uint32_t width, uint32_t height, uint32_t depth,                     \
      uint32_t arraySize, uint32_t bufferByteStride))                                             \
   X(35, DestroySurface, void, (uint32_t sid))                                                    \
   /* NULL when the view cannot be made */                                                        \
   X(36, DefineView, void *, (const Shim3DViewDesc *desc))                                        \
   /* the render op's destroy has no further arguments */                                         \
   X(37, DestroyView, void, (void *view))                                                         \
   X(38, SetStructureCount, void, (void *uaView, uint32_t count))                                 \
   X(39, CopyStructureCount, void, (void *uaView, uint32_t destSid, uint32_t destByteOffset))     \
   X(40, ReadbackStructureCount, void, (void *uaView, uint32_t *count))                           \
   /* the render op's record */                                                                   \
   X(41, DefineStreamOutput, void *, (const QELDXStreamOutputDesc *desc))                         \
   X(42, DestroyStreamOutput, void, (void *streamOutput))                                         \
   X(43, TransferFromBuffer, void,                                                                \
     (uint32_t srcSid, uint32_t srcOffset, uint32_t srcPitch, uint32_t srcSlicePitch,             \
      QELRO_IMG dst, QELRO_BOX box))                                                              \
   X(44, PredTransferFromBuffer, void,                                                            \
     (SHIM3D_HOSTCTX, uint32_t srcSid, uint32_t srcOffset, uint32_t srcPitch,                     \
      uint32_t srcSlicePitch, QELRO_IMG dst, QELRO_BOX box))                                      \
   /* the render op's record carries nothing further */                                           \
   X(45, DefineBlendState, void *,                                                                \
     (bool alphaToCoverage, bool independentBlend, const Shim3DBlendTarget *targets,              \
      uint32_t numTargets))                                                                       \
   X(46, DestroyBlendState, void, (void *blend))

inline constexpr uint32_t SHIM3D_HOSTOPS_NUM_SLOTS = 47;
inline constexpr uint32_t SHIM3D_HOSTOPS_OPTIONAL_SLOT = 9; // GenerateMipmaps

#define SHIM3D_HOSTOPS_TYPE(slot, name, ret, params) using HostOps_##name##Fn = ret(*) params;
SHIM3D_HOSTOPS_SLOTS(SHIM3D_HOSTOPS_TYPE)
#undef SHIM3D_HOSTOPS_TYPE

struct HostOps {
#define SHIM3D_HOSTOPS_MEMBER(slot, name, ret, params) HostOps_##name##Fn name;
   SHIM3D_HOSTOPS_SLOTS(SHIM3D_HOSTOPS_MEMBER)
#undef SHIM3D_HOSTOPS_MEMBER
};

static_assert(sizeof(HostOps) == SHIM3D_HOSTOPS_NUM_SLOTS * 8);
#define SHIM3D_HOSTOPS_CHECK(slot, name, ret, params)                                              \
   static_assert(offsetof(HostOps, name) == (slot) * 8, "slot " #slot " " #name);
SHIM3D_HOSTOPS_SLOTS(SHIM3D_HOSTOPS_CHECK)
#undef SHIM3D_HOSTOPS_CHECK

enum HostOpsSlot : uint32_t {
#define SHIM3D_HOSTOPS_ENUM(slot, name, ret, params) HOSTOPS_SLOT_##name = slot,
   SHIM3D_HOSTOPS_SLOTS(SHIM3D_HOSTOPS_ENUM)
#undef SHIM3D_HOSTOPS_ENUM
};

// The list is in slot order, so the name table below is indexed by slot.
inline constexpr uint32_t HostOpsSlotOrder[] = {
#define SHIM3D_HOSTOPS_ORDER(slot, name, ret, params) slot,
   SHIM3D_HOSTOPS_SLOTS(SHIM3D_HOSTOPS_ORDER)
#undef SHIM3D_HOSTOPS_ORDER
};
static_assert(sizeof(HostOpsSlotOrder) / sizeof(HostOpsSlotOrder[0]) == SHIM3D_HOSTOPS_NUM_SLOTS);
consteval bool HostOps_SlotsInOrder()
{
   for (uint32_t i = 0; i < SHIM3D_HOSTOPS_NUM_SLOTS; i++) {
      if (HostOpsSlotOrder[i] != i) {
         return false;
      }
   }
   return true;
}
static_assert(HostOps_SlotsInOrder());

// Slot names by slot ("DefineView" for 36).
inline constexpr const char *HostOpsSlotName[SHIM3D_HOSTOPS_NUM_SLOTS] = {
#define SHIM3D_HOSTOPS_NAME(slot, name, ret, params) #name,
   SHIM3D_HOSTOPS_SLOTS(SHIM3D_HOSTOPS_NAME)
#undef SHIM3D_HOSTOPS_NAME
};

// The slot as an untyped pointer, for the NULL check at start.
inline const void *HostOps_Slot(const HostOps *ops, uint32_t slot)
{
   void *p;
   static_assert(sizeof(p) == 8);
   __builtin_memcpy(&p, reinterpret_cast<const char *>(ops) + slot * 8, 8);
   return p;
}

// Shim3D's helpers for back ends that specialise SPIR-V themselves.
struct TARGILinkageSignature;
// The guest's own signature lists of an SM4 program as the linkage record
// the scan merges (at most 128 entries a list).
void Shim3D_SignatureToLinkage(const SM4Program *sm4, TARGILinkageSignature *sig);
