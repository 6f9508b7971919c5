// Shim3D's DX objects: the handle tables of views, samplers, blend states,
// stream outputs and element layouts, and the depth-stencil and rasterizer
// forwards. Every define takes the lowest free handle before it calls the
// host, so a full table never leaves a host object behind.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "hostops/shim/shimInt.h"
#include "main/qelMemMgr.h"
#include "platform/qelbase/panic.h"

namespace {

// The host dimension of a guest resource dimension, or -1 for a code the
// guest has no business sending.
int32_t HostDimension(uint32_t resourceDimension)
{
   // The order of the host codes matters to Shim3D_DXViewToHost, which rejects whatever lies above
   // SHIM3D_DIM_3D for render target and unordered access views.
   switch (resourceDimension) {
   case QELDX_RESOURCE_BUFFER: return SHIM3D_DIM_BUFFER;
   case QELDX_RESOURCE_TEXTURE1D: return SHIM3D_DIM_1D;
   case QELDX_RESOURCE_TEXTURE2D: return SHIM3D_DIM_2D;
   case QELDX_RESOURCE_TEXTURE3D: return SHIM3D_DIM_3D;
   case QELDX_RESOURCE_TEXTURECUBE: return SHIM3D_DIM_CUBE;
   case QELDX_RESOURCE_BUFFEREX: return SHIM3D_DIM_RAW_BUFFER;
   default: return -1;
   }
}

bool IsBufferDimension(uint32_t dim)
{
   return dim == SHIM3D_DIM_BUFFER || dim == SHIM3D_DIM_RAW_BUFFER;
}

// A handle table: the object pointers and the free-handle map.
template <uint32_t N> struct Table {
   // Points at an array in gShim3D; a Table is a pair of pointers passed by value and owns
   // nothing. A handle is taken in the map exactly while its entry is non-null, which Store and
   // Take maintain together.
   void **entries;
   Shim3DHandleMap<N> *map;
};

template <uint32_t N> int32_t Store(Table<N> t, int32_t handle, void *object)
{
   // The handle is claimed only after this test, so when the host fails to make the object there
   // is nothing to roll back and the handle stays free.
   if (object == nullptr) {
      return -1;
   }
   t.entries[handle] = object;
   t.map->Take(uint32_t(handle));
   return handle;
}

// Internal ids: the render-ops layer passes back only handles it was given.
template <uint32_t N> void *Take(Table<N> t, int32_t handle)
{
   // A second destroy of the same handle stops here, since the first one cleared the entry.
   VERIFY(handle >= 0 && uint32_t(handle) < N && t.entries[handle] != nullptr);
   void *object = t.entries[handle];
   // The handle is free again from this point and the object belongs to the caller, which must
   // destroy it.
   t.entries[handle] = nullptr;
   t.map->Release(uint32_t(handle));
   return object;
}

// Each table numbers its handles on its own, so shader view 0 and render target view 0 can exist
// side by side.
Table<SHIM3D_MAX_SR_VIEWS> SRViews() { return {gShim3D.srViews, &gShim3D.srViewMap}; }
Table<SHIM3D_MAX_RT_VIEWS> RTViews() { return {gShim3D.rtViews, &gShim3D.rtViewMap}; }
Table<SHIM3D_MAX_DS_VIEWS> DSViews() { return {gShim3D.dsViews, &gShim3D.dsViewMap}; }
Table<SHIM3D_MAX_UA_VIEWS> UAViews() { return {gShim3D.uaViews, &gShim3D.uaViewMap}; }
Table<SHIM3D_MAX_DX_SAMPLERS> Samplers() { return {gShim3D.samplers, &gShim3D.samplerMap}; }
Table<SHIM3D_MAX_DX_OBJECTS> BlendStates() { return {gShim3D.blendStates, &gShim3D.blendMap}; }
Table<SHIM3D_MAX_DX_OBJECTS> StreamOutputs()
{
   return {gShim3D.streamOutputs, &gShim3D.streamOutputMap};
}
Table<SHIM3D_MAX_DX_OBJECTS> ElementLayouts()
{
   // The array has typed pointers, unlike the other tables; the cast lets layouts go through the
   // same Store and Take.
   return {reinterpret_cast<void **>(gShim3D.elementLayouts), &gShim3D.elementLayoutMap};
}

// Returns -1 for a full table, a descriptor that cannot be translated, or a view the host will not
// make. In each case the table is left unchanged.
template <uint32_t N> int32_t DefineView(Table<N> t, uint32_t kind, uint32_t rendererSid,
                                         const void *desc)
{
   int32_t handle = t.map->Lowest();
   if (handle < 0) {
      return -1;
   }
   Shim3DViewDesc hostDesc;
   if (!Shim3D_DXViewToHost(kind, rendererSid, desc, &hostDesc)) {
      return -1;
   }
   return Store(t, handle, gShim3D.hostOps.DefineView(&hostDesc));
}

// LOD values that are not finite normal numbers read as 0.
float CleanLOD(float v)
{
   // False for NaN, both infinities, zero and subnormal values, so the clamp below never sees a
   // NaN.
   if (!std::isnormal(v)) {
      return 0.0f;
   }
   return std::clamp(v, -3.4028235e38f, 3.4028235e38f);
}

} // namespace

// Translates one guest view descriptor; kind decides which structure desc points to. On false, out
// holds no usable view, and DefineView then makes no host call.
bool Shim3D_DXViewToHost(uint32_t kind, uint32_t rendererSid, const void *desc,
                         Shim3DViewDesc *out)
{
   // Fields that a kind does not use stay 0, so the branches set just what applies to them.
   memset(out, 0, sizeof *out);
   out->kind = kind;
   out->sid = rendererSid;
   switch (kind) {
   case SHIM3D_VIEW_SR: {
      const auto *d = static_cast<const QELDXSRViewDesc *>(desc);
      int32_t dim = HostDimension(d->resourceDimension);
      if (dim < 0) {
         return false;
      }
      out->format = d->format;
      out->dimension = uint32_t(dim);
      // Buffer views select a range of elements, texture views a range of mips and layers; the
      // guest keeps the two in separate members, so the dimension has to be known first.
      if (IsBufferDimension(out->dimension)) {
         out->mipCount = 1;
         out->layerCount = 1;
         out->firstElement = d->buffer.firstElement;
         out->elementCount = d->buffer.numElements;
         out->bufferFlags = d->buffer.flags;
      } else {
         out->firstMip = d->tex.mostDetailedMip;
         out->mipCount = d->tex.mipLevels;
         out->firstLayer = d->tex.firstArraySlice;
         out->layerCount = d->tex.arraySize;
      }
      return true;
   }
   case SHIM3D_VIEW_RT: {
      const auto *d = static_cast<const QELDXRTViewDesc *>(desc);
      int32_t dim = HostDimension(d->resourceDimension);
      // Shader views accept every known dimension, but a render target must not go above the 3D
      // code.
      if (dim < 0 || dim > int32_t(SHIM3D_DIM_3D)) {
         return false;
      }
      out->format = d->format;
      out->dimension = uint32_t(dim);
      // A render target view names a single mip slice, while a texture may still expose several
      // layers.
      out->mipCount = 1;
      if (dim == int32_t(SHIM3D_DIM_BUFFER)) {
         out->firstElement = d->buffer.firstElement;
         out->elementCount = d->buffer.numElements;
      } else {
         out->firstMip = d->tex.mipSlice;
         out->firstLayer = d->tex.firstArraySlice;
         out->layerCount = d->tex.arraySize;
      }
      return true;
   }
   case SHIM3D_VIEW_DS: {
      const auto *d = static_cast<const QELDXDSViewDesc *>(desc);
      int32_t dim = HostDimension(d->resourceDimension);
      // Depth views have no separate buffer form: every known dimension fills the same mip and
      // layer fields.
      if (dim < 0) {
         return false;
      }
      out->format = d->format;
      out->dimension = uint32_t(dim);
      out->firstMip = d->mipSlice;
      out->mipCount = 1;
      out->firstLayer = d->firstArraySlice;
      out->layerCount = d->arraySize;
      // The depth view's flags travel in the field that buffer views use for theirs.
      out->bufferFlags = d->flags;
      return true;
   }
   case SHIM3D_VIEW_UA: {
      const auto *d = static_cast<const QELDXUAViewDesc *>(desc);
      int32_t dim = HostDimension(d->resourceDimension);
      if (dim < 0 || dim > int32_t(SHIM3D_DIM_3D)) {
         return false;
      }
      out->format = d->format;
      out->dimension = uint32_t(dim);
      if (dim == int32_t(SHIM3D_DIM_BUFFER)) {
         // Unlike shader and render target buffer views, which pass 1, an unordered access buffer
         // view passes no mips.
         out->mipCount = 0;
         out->firstElement = d->buffer.firstElement;
         out->elementCount = d->buffer.numElements;
         out->bufferFlags = d->buffer.flags;
      } else {
         out->firstMip = d->tex.mipSlice;
         out->mipCount = 1;
         out->firstLayer = d->tex.firstArraySlice;
         out->layerCount = d->tex.arraySize;
      }
      // Passed on unchanged for buffers and textures alike.
      out->uavWord = d->trailingWord;
      return true;
   }
   default: return false;
   }
}

int32_t Shim3D_DXDefineShaderResourceView(uint32_t rendererSid, const void *desc)
{
   return DefineView(SRViews(), SHIM3D_VIEW_SR, rendererSid, desc);
}

void Shim3D_DXDestroyShaderResourceView(int32_t id)
{
   // Take runs first, so a bad id is caught before the host is called. The other destroy calls
   // that use these tables work the same way.
   gShim3D.hostOps.DestroyView(Take(SRViews(), id));
}

int32_t Shim3D_DXDefineRenderTargetView(uint32_t rendererSid, const void *desc)
{
   return DefineView(RTViews(), SHIM3D_VIEW_RT, rendererSid, desc);
}

void Shim3D_DXDestroyRenderTargetView(int32_t id)
{
   gShim3D.hostOps.DestroyView(Take(RTViews(), id));
}

int32_t Shim3D_DXDefineDepthStencilView(uint32_t rendererSid, const void *desc)
{
   return DefineView(DSViews(), SHIM3D_VIEW_DS, rendererSid, desc);
}

void Shim3D_DXDestroyDepthStencilView(int32_t id)
{
   gShim3D.hostOps.DestroyView(Take(DSViews(), id));
}

int32_t Shim3D_DXDefineUAView(uint32_t rendererSid, const void *desc)
{
   return DefineView(UAViews(), SHIM3D_VIEW_UA, rendererSid, desc);
}

void Shim3D_DXDestroyUAView(int32_t id)
{
   gShim3D.hostOps.DestroyView(Take(UAViews(), id));
}

// ---- samplers ----

void Shim3D_DXSamplerToHost(const QELDXSamplerStateDesc *dx, Shim3DSamplerDesc *out)
{
   memset(out, 0, sizeof *out);
   out->addressU = dx->addressU;
   out->addressV = dx->addressV;
   out->addressW = dx->addressW;
   // Bits 0, 2 and 4 of the guest filter choose linear over point for mip, mag and min; the host
   // codes are 2 and 1. A filter of 0x14 thus gives mip 1, mag 2 and min 2.
   out->mipFilter = (dx->filter & 0x1) ? 2 : 1;
   out->magFilter = (dx->filter & 0x4) ? 2 : 1;
   out->minFilter = (dx->filter & 0x10) ? 2 : 1;
   // Without the anisotropy bit the guest's maxAnisotropy is ignored and 1 is used.
   out->maxAnisotropy = (dx->filter & 0x40) ? dx->maxAnisotropy : 1;
   out->compareEnable = (dx->filter & 0x80) ? 1 : 0;
   out->compareFunc = dx->comparisonFunc;
   memcpy(out->borderColor, dx->borderColor, sizeof out->borderColor);
   out->lodBias = CleanLOD(dx->mipLODBias);
   out->maxLOD = CleanLOD(dx->maxLOD);
   // Uses the cleaned maxLOD, so that line must stay first. It keeps the range from being
   // inverted: a minimum of 5 with a maximum of 3 becomes 3.
   out->minLOD = std::min(CleanLOD(dx->minLOD), out->maxLOD);
   out->callerFlag = 0;
}

int32_t Shim3D_DXDefineSamplerState(const void *desc)
{
   int32_t handle = gShim3D.samplerMap.Lowest();
   if (handle < 0) {
      return -1;
   }
   Shim3DSamplerDesc hostDesc;
   Shim3D_DXSamplerToHost(static_cast<const QELDXSamplerStateDesc *>(desc), &hostDesc);
   // The host descriptor lives on the stack, so it is valid only during this call.
   return Store(Samplers(), handle, gShim3D.hostOps.DefineSampler(&hostDesc));
}

void Shim3D_DXDestroySamplerState(int32_t id)
{
   gShim3D.hostOps.DestroySampler(Take(Samplers(), id));
}

// ---- blend states and stream output ----

int32_t Shim3D_DXDefineBlendState(const void *desc)
{
   int32_t handle = gShim3D.blendMap.Lowest();
   if (handle < 0) {
      return -1;
   }
   const auto *d = static_cast<const QELDXBlendStateDesc *>(desc);
   // The full target array is always passed, even when independent blending is off; the flag tells
   // the host which case applies.
   return Store(BlendStates(), handle,
                gShim3D.hostOps.DefineBlendState(d->alphaToCoverageEnable != 0,
                                                 d->independentBlendEnable != 0, d->targets,
                                                 QELDX_MAX_RENDER_TARGETS));
}

void Shim3D_DXDestroyBlendState(int32_t id)
{
   gShim3D.hostOps.DestroyBlendState(Take(BlendStates(), id));
}

int32_t Shim3D_DXDefineStreamOutput(const void *desc)
{
   int32_t handle = gShim3D.streamOutputMap.Lowest();
   if (handle < 0) {
      return -1;
   }
   // The guest's descriptor goes to the host as it is, with no translation step as samplers have.
   return Store(StreamOutputs(), handle,
                gShim3D.hostOps.DefineStreamOutput(static_cast<const QELDXStreamOutputDesc *>(desc)));
}

void Shim3D_DXDestroyStreamOutput(int32_t id)
{
   gShim3D.hostOps.DestroyStreamOutput(Take(StreamOutputs(), id));
}

// ---- element layouts ----

int32_t Shim3D_DXDefineElementLayout(uint32_t numElements, const void *elements)
{
   // The record holds 32 elements; the count is the guest's.
   if (numElements > SHIM3D_MAX_ELEMENTS) {
      return -1;
   }
   // Checked before the allocation below, so a full table leaves no record to free.
   int32_t handle = gShim3D.elementLayoutMap.Lowest();
   if (handle < 0) {
      return -1;
   }
   // The record starts zeroed, which the slot mask needs because bits are only added to it, and
   // which leaves unused elements at 0.
   auto *layout = static_cast<Shim3DElementLayout *>(
      QELMM_SafeCalloc(QELMM_POOL_SHIM3DCONTEXT, 1, sizeof(Shim3DElementLayout)));
   // With no elements the pointer is not read, so it may be null.
   if (numElements != 0) {
      memcpy(layout->elements, elements, numElements * sizeof(QELDXInputElement));
   }
   uint32_t highest = 0;
   for (uint32_t i = 0; i < numElements; i++) {
      // The remainder keeps a guest slot number inside the 32-bit shift, so slot 33 shares bit 1
      // with slot 1. Elements in slots 0, 0 and 2 give the mask 5.
      layout->slotMask |= 1u << (layout->elements[i].inputSlot % 32);
      highest = std::max(highest, layout->elements[i].inputRegister);
   }
   layout->numElements = uint8_t(numElements);
   // Capped before it is narrowed to a byte: a register of 256 would otherwise wrap to 0 and look
   // like the lowest one.
   layout->highestRegister = uint8_t(std::min(highest, 255u));
   layout->dxFlag = 1;
   // The object stored here is the shim's own record, not a host object. The table owns it until
   // the layout is destroyed.
   return Store(ElementLayouts(), handle, layout);
}

void Shim3D_DXDestroyElementLayout(int32_t id)
{
   auto *layout = static_cast<Shim3DElementLayout *>(Take(ElementLayouts(), id));
   // Called while the record is still allocated; after the free below the pointer would dangle.
   Shim3D_ElementLayoutGone(layout);
   QELMM_Free(QELMM_POOL_SHIM3DCONTEXT, layout);
}

// Destroys each remaining layout by the normal path, so Shim3D_ElementLayoutGone is told about
// every one, and returns how many there were.
uint32_t Shim3DObjects_FreeElementLayouts(void)
{
   uint32_t n = 0;
   for (uint32_t h = 0; h < SHIM3D_MAX_DX_OBJECTS; h++) {
      // Free handles must be skipped, because Take stops on an empty entry.
      if (gShim3D.elementLayouts[h] != nullptr) {
         Shim3D_DXDestroyElementLayout(int32_t(h));
         n++;
      }
   }
   return n;
}

// ---- depth-stencil and rasterizer states: the fixed-function tables own them ----

int32_t Shim3D_DXDefineDepthStencilState(const void *desc)
{
   // The id comes from the fixed-function side, not from a handle table here, so Shim3D_TableEntry
   // cannot look it up. Rasterizer states work the same way.
   return StateFFPDX_DefineDepthStencilState(static_cast<const QELDXDepthStencilStateDesc *>(desc));
}

void Shim3D_DXDestroyDepthStencilState(int32_t id)
{
   StateFFPDX_DestroyDepthStencilState(id);
}

int32_t Shim3D_DXDefineRasterizerState(const void *desc)
{
   return StateFFPDX_DefineRasterizerState(static_cast<const QELDXRasterizerStateDesc *>(desc));
}

void Shim3D_DXDestroyRasterizerState(int32_t id)
{
   StateFFPDX_DestroyRasterizerState(id);
}

// ---- lookups ----

void *Shim3D_TableEntry(Shim3DTable table, uint32_t handle)
{
   // Unlike Take, this accepts whatever handle it is given: one past the table's end or one not in
   // use returns null. An id of -1 becomes 0xFFFFFFFF and fails the range test. The object stays
   // owned by the table.
   switch (table) {
   case SHIM3D_TABLE_SR_VIEWS: return handle < SHIM3D_MAX_SR_VIEWS ? gShim3D.srViews[handle] : nullptr;
   case SHIM3D_TABLE_RT_VIEWS: return handle < SHIM3D_MAX_RT_VIEWS ? gShim3D.rtViews[handle] : nullptr;
   case SHIM3D_TABLE_DS_VIEWS: return handle < SHIM3D_MAX_DS_VIEWS ? gShim3D.dsViews[handle] : nullptr;
   case SHIM3D_TABLE_UA_VIEWS: return handle < SHIM3D_MAX_UA_VIEWS ? gShim3D.uaViews[handle] : nullptr;
   case SHIM3D_TABLE_SAMPLERS:
      return handle < SHIM3D_MAX_DX_SAMPLERS ? gShim3D.samplers[handle] : nullptr;
   case SHIM3D_TABLE_BLEND_STATES:
      return handle < SHIM3D_MAX_DX_OBJECTS ? gShim3D.blendStates[handle] : nullptr;
   case SHIM3D_TABLE_STREAM_OUTPUTS:
      return handle < SHIM3D_MAX_DX_OBJECTS ? gShim3D.streamOutputs[handle] : nullptr;
   case SHIM3D_TABLE_ELEMENT_LAYOUTS:
      return handle < SHIM3D_MAX_DX_OBJECTS ? gShim3D.elementLayouts[handle] : nullptr;
   default: return nullptr;
   }
}

uint32_t Shim3D_TableUsed(Shim3DTable table)
{
   // Reads the count kept by the handle map instead of scanning the entries; an unknown table
   // reports 0.
   switch (table) {
   case SHIM3D_TABLE_SR_VIEWS: return gShim3D.srViewMap.count;
   case SHIM3D_TABLE_RT_VIEWS: return gShim3D.rtViewMap.count;
   case SHIM3D_TABLE_DS_VIEWS: return gShim3D.dsViewMap.count;
   case SHIM3D_TABLE_UA_VIEWS: return gShim3D.uaViewMap.count;
   case SHIM3D_TABLE_SAMPLERS: return gShim3D.samplerMap.count;
   case SHIM3D_TABLE_BLEND_STATES: return gShim3D.blendMap.count;
   case SHIM3D_TABLE_STREAM_OUTPUTS: return gShim3D.streamOutputMap.count;
   case SHIM3D_TABLE_ELEMENT_LAYOUTS: return gShim3D.elementLayoutMap.count;
   default: return 0;
   }
}

uint32_t Shim3D_FreeShaderIds(void)
{
   // The count comes from the shared id slab, not from one of the handle tables.
   return uint32_t(gShim3D.idSlab.freeObjects);
}
