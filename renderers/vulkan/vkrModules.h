// Entry points of the renderer's modules that the core (device, renderer,
// encoder, handlers) calls.
#pragma once

#include "public/qelRenderOpsFallback.h"
#include <cstdint>

#include "public/qelRenderOps.h"
#include "public/shim3dHostOps.h"
#include "renderers/vulkan/vkrVulkan.h"

// Declares the calls that cross module boundaries in the renderer, mostly as free functions over
// types that are only named here. A caller that includes nothing else can hold and pass pointers
// to those types but cannot look inside them. Surfaces come first, since views are defined on
// surfaces. A shader variant's module and set layout then go into a pipeline key, and the pipeline
// cache turns that key into a pipeline and its layout. Objects taken out of the pipeline cache
// wait on a pending list until VKR_PipelineCache_DestroyPending or VKR_PipelineCache_Destroy
// destroys them.
struct VKRDevice;
struct VKRSurface;
struct VKRSampler;
struct VKRShader;
struct VKRShaderVariant;
struct VKRResourceView;
struct VKRResourceViewCache;
struct VKRBlitter;
struct VKRChangeMap;
struct VKRQuery;
struct VKRQueryManager;
struct VKRStagingBuffer;
struct VKRPipelineCache;
struct VKRDescriptorManager;
struct VKRStreamOutput;
struct VKRCommandEncoder;
struct SM4Program;
struct SPIRVShader;
struct LRUCache;
struct SPIRVTranslateOptions;

// Surfaces.
struct VKRSurfaceDesc {
   // The surfaces made for the null views carry 0xFFFFFFFF here, so this value does not have to
   // name a guest surface.
   uint32_t sid;
   // An SVGA3D format such as SVGA3D_D32_FLOAT, not a VkFormat; VKR_Surface_VkFormat gives the
   // Vulkan one.
   uint32_t format;
   // One of the QEL3D_SURFACE_DIM_ values. These are separate from the SHIM3D_DIM_ values of a
   // view and the TARGI_DIM_ values of a shader, so convert between them and never copy one into
   // another.
   uint32_t dimension;
   uint32_t usage;
   // QEL3D_SURFACE_BIND_ bits. They have to cover the views defined later: the null
   // shader-resource surfaces ask for the shader-resource bit and the null storage surfaces for
   // the UAV bit.
   uint16_t bindFlags;
   uint16_t miscFlags;
   // A surface with a single level passes 1 here, not 0, and sampleCount is likewise 1 for a
   // surface without multisampling.
   uint32_t mipLevels;
   uint32_t sampleCount;
   uint32_t msPattern;
   // In texels. The extents a dimension does not use are set to 1 rather than 0, as the null 2D
   // surface does with its depth.
   uint32_t width, height, depth;
   // Counts cube faces as layers, so a single cube has 6.
   uint32_t arraySize;
   uint32_t structureStride;
};
// `external` is null for a surface that the renderer backs itself, as both null-view paths pass
// it. The result can be null, and the storage path checks for that before it defines a view.
VKRSurface *VKR_Surface_Create(VKRDevice *dev, const VKRSurfaceDesc *desc, const void *external);
void VKR_Surface_Destroy(VKRDevice *dev, VKRSurface *surface);
uint32_t VKR_Surface_Dimension(const VKRSurface *surface);
uint32_t VKR_Surface_NumMips(const VKRSurface *surface);
uint32_t VKR_Surface_ArraySize(const VKRSurface *surface);
// Returns an address rather than a value, so the caller can change the number in place. The
// pointer is good for as long as the surface lives.
float *VKR_Surface_MinLOD(VKRSurface *surface);
// The null views call this straight after creation, because new Vulkan memory has undefined
// contents. For a storage surface it has to come before the change to storage use.
void VKR_Surface_Zero(VKRDevice *dev, VKRSurface *surface);
void VKR_Surface_GenerateMipmaps(VKRDevice *dev, VKRSurface *surface, uint32_t firstLayer,
                                 uint32_t layers, uint32_t firstMip, uint32_t mips, bool linear);
uint64_t VKR_Surface_TotalSize(const VKRSurface *surface);
uint64_t VKR_Surface_LastUse(const VKRSurface *surface);

// Shaders (the translation options belong to the device).
SPIRVTranslateOptions *VKR_CreateTranslateOptions(VKRDevice *dev);
void VKR_FreeTranslateOptions(SPIRVTranslateOptions *options);
void VKR_Shader_Release(VKRDevice *dev, VKRShader *shader);
// The shader's type (0 vertex .. 4 domain, 5 compute) and whether a variant
// is one of its own.
uint32_t VKR_Shader_Type(const VKRShader *shader);
bool VKR_Shader_OwnsVariant(const VKRShader *shader, const VKRShaderVariant *variant);
// What binding a variant changes in the pipeline key.
struct VKRVariantBinding {
   // The pipeline cache finds a shader's pipelines by comparing this handle with the ones in its
   // keys, so a variant must still carry it when VKR_PipelineCache_EvictShader runs.
   VkShaderModule module;
   bool readsShimConstants;
   bool shimConstantsAsPushConstants;
   // Byte counts. Vulkan requires both to be multiples of 4, and the size of a range to be above
   // zero.
   uint16_t pushOffset, pushSize;
};
VKRVariantBinding VKR_ShaderVariant_Binding(const VKRShaderVariant *variant);
// A compute variant's pipeline and layout (none when it could not be made).
void VKR_ShaderVariant_ComputePipeline(const VKRShaderVariant *variant, VkPipeline *pipeline,
                                       VkPipelineLayout *layout);
// The descriptor-set layout of a variant's stage (null when none can be had).
VkDescriptorSetLayout VKR_CommandEncoder_GetSetLayout(VKRCommandEncoder *enc,
                                                      VKRShaderVariant *variant);
// A compute pipeline of a module with its layout: set 0 `setLayout`, push
// constants of `pushSize` bytes; false when it could not be made.
bool VKR_ComputePipeline_Create(VKRDevice *dev, VkShaderModule module,
                                VkDescriptorSetLayout setLayout, uint32_t pushSize,
                                VkPipeline *pipeline, VkPipelineLayout *layout);

// Samplers, views, blitter, change map.
void VKR_Sampler_Release(VKRDevice *dev, VKRSampler *sampler);
VKRResourceViewCache *VKR_ResourceView_CreateCache(void);
void VKR_ResourceView_DestroyCache(VKRResourceViewCache *cache);
void VKR_ResourceView_Destroy(VKRDevice *dev, VKRResourceView *view);
// The cache forgetting a surface's views.
void VKR_ResourceView_ForgetSurface(VKRResourceViewCache *cache, VKRSurface *surface);
void VKR_Blit_DestroyBlitter(VKRBlitter *blitter);
void VKR_ChangeMap_Destroy(VKRChangeMap *changeMap);

// Encoder neighbours.
VKRDescriptorManager *VKR_Descriptor_CreateManager(VKRDevice *dev);
void VKR_Descriptor_DestroyManager(VKRDescriptorManager *mgr);
LRUCache *VKR_RenderPass_CreateCache(void);
// The render pass of the attachment formats and samples, from the cache.
struct VKRRenderPassKey {
   // One byte for each of eight colour slots. Extension VkFormat values start at 1000000000 and do
   // not fit, so a raw VkFormat cannot simply be stored here.
   uint8_t colorFormats[8];
   // The core depth and stencil formats have VkFormat values from 124 to 130, which do fit in a
   // byte.
   uint8_t depthStencilFormat;
   uint8_t samples;
   uint8_t storeNone; // bit 0 depth, bit 1 stencil
   uint8_t feedbackTargets;
   // Starts at offset 12, after eight colour bytes and four single bytes, so the key is 16 bytes
   // without padding. A new field that opens a gap would bring undefined bytes into a bytewise
   // hash or compare.
   uint32_t depthLayout;
};
VkRenderPass VKR_RenderPass_Get(VKRDevice *dev, LRUCache *cache, const VKRRenderPassKey *key,
                                uint32_t numColorSlots, bool *hit);
void VKR_RenderPass_DestroyCache(VKRDevice *dev, LRUCache *cache);
// Store the result in VKRenderer.pipelineCache before the first lookup. An insertion into a full
// cache evicts an entry, and the eviction callback finds the pending list through that record.
VKRPipelineCache *VKR_PipelineCache_Init(VKRDevice *dev);
// Accepts null. It also destroys the pending pipelines at once, so the GPU must have finished with
// them all.
void VKR_PipelineCache_Destroy(VKRPipelineCache *pc);
// Gives 0 for a null cache, so it can be asked before the cache exists.
uint32_t VKR_PipelineCache_NumPendingDestroy(VKRPipelineCache *pc);
// Does no waiting of its own. Vulkan forbids destroying a pipeline that a submitted command buffer
// still uses, so call it when the work that used the evicted entries has completed.
void VKR_PipelineCache_DestroyPending(VKRPipelineCache *pc);
// Call it while the shader still lists its variants with their modules, since those are what the
// keys are matched against. A null cache, a null shader or a compute shader is ignored.
void VKR_PipelineCache_EvictShader(VKRPipelineCache *pc, VKRShader *shader);
// The graphics pipeline of a key (none when its creation failed).
struct VKRPipelineKey;
// A null render pass builds for dynamic rendering. The pass is not part of the lookup: a hit
// returns the pipeline built with the pass of the first call, so the key must tell incompatible
// passes apart. On failure both handles come back null and *hit is false.
bool VKR_Pipeline_GetOrCreate(VKRDevice *dev, VKRPipelineCache *pc, const VKRPipelineKey *key,
                              VkRenderPass renderPass, VkPipeline *pipeline,
                              VkPipelineLayout *layout, bool *hit);
// The device's zero-filled vertex buffer, or none.
VKRSurface *VKRDevice_GetNullVertexBuffer(VKRDevice *dev);
VKRQueryManager *VKR_Query_InitManager(VKRDevice *dev);
void VKR_Query_DestroyManager(VKRQueryManager *mgr);
bool VKR_Query_HasActive(VKRQueryManager *mgr);
// Vulkan requires a query begun inside a render pass to end in the same subpass, and one begun
// outside to end outside, hence the flag. A query cannot span command buffers either.
void VKR_Query_SuspendActive(VKRQueryManager *mgr, VkCommandBuffer cmd, bool insideRenderPass);
void VKR_Query_ResumeActive(VKRQueryManager *mgr, uint32_t cid, VkCommandBuffer cmd,
                            bool insideRenderPass, uint32_t streamMask);
VKRStagingBuffer *VKR_Stage_Init(VKRDevice *dev);
void VKR_Stage_Destroy(VKRStagingBuffer *staging);
void VKR_Stage_Retire(VKRStagingBuffer *staging, uint32_t ringMark, uint64_t completedSequence);
void VKR_Stage_ResetSubmittedBytes(VKRStagingBuffer *staging);

// Predication (queries).
bool VKR_CheckPredication(const Shim3DDrawState *state);

// Targets of the object handlers.
void VKR_Surface_CopyBox(VKRDevice *dev, QELRO_IMG src, QELRO_IMG dst, QELRO_CBOX box, bool basic);
void VKR_Surface_MapImage(VKRDevice *dev, VKRSurface *surface, QELRenderOpsMapping *mapping,
                          uint32_t flags);
void VKR_Surface_UnmapImage(VKRDevice *dev, VKRSurface *surface, QELRenderOpsMapping *mapping);
VkFormat VKR_Surface_VkFormat(const VKRSurface *surface);
void VKR_Blit_PaletteBlt(QELRO_IMG src, QELRO_IMG palette, QELRO_IMG dst, const void *area);
void VKR_Blit_BitBlt(QELRO_IMG src, QELRO_IMG dst, uint16_t logicOp, uint16_t rop3, QELRO_CBOX box);
void VKR_ApplyChangeMap(QELRO_IMG ref, QELRO_IMG cur, const void *region, int32_t kind,
                        void *changeMap, uint32_t changeMapSize, uint32_t *resultLength,
                        void *image, uint32_t imageSize, uint32_t pitch);
VKRQuery *VKR_Query_Create(VKRDevice *dev, uint32_t svgaType, int32_t cid, uint32_t flags,
                           void *initialResult, uint32_t *id);
void VKR_CommandEncoder_SetStreamOutputOffset(VKRSurface *surface, uint32_t offset);
uint32_t VKR_CommandEncoder_ReadStreamOutputOffset(VKRSurface *surface);
void VKR_CommandEncoder_UnbindStreamOutput(void *streamOutput);
void VKR_TransformFeedback_ReleaseStreamOutput(void *streamOutput);
VKRShader *VKR_Shader_CreateFromTARGI(VKRDevice *dev, uint32_t type, uint32_t id,
                                      const TARGIProgram *program, const SM4Program *signature);
VKRShader *VKR_Shader_CreateFromSPIRV(VKRDevice *dev, uint32_t type, uint32_t id,
                                      const SPIRVShader *module, const SM4Program *signature);
// The returned view may lack a Vulkan object, so test it with VKR_ResourceView_HasObject before
// binding it. For a buffer, `desc` counts elements, not bytes.
VKRResourceView *VKR_ResourceView_Define(VKRDevice *dev, VKRSurface *surface,
                                         const Shim3DViewDesc *desc);
VKRSampler *VKR_Sampler_Create(VKRDevice *dev, const Shim3DSamplerDesc *desc);
void VKR_Draw_Clear(SHIM3D_HOSTCTX, uint32_t flags, const float *rgba, float depth,
                    uint32_t stencil, uint32_t numRects, const QELRenderOpsRect *rects);
void VKR_Draw_ColorFill(VKRDevice *dev, void *rtView, uint32_t argb, uint16_t logicOp,
                        uint16_t rop3, const QELRenderOpsRect *rect);
// What the draw preparation asks of the shaders, blend and stream-output
// objects and the encoder's stream-output binding.
struct VKRDrawShaderInfo;
// Returns a type that is only declared here. The prototype compiles that way, but a file that
// calls it needs the full definition of VKRDrawShaderInfo.
VKRDrawShaderInfo VKR_Shader_DrawInfo(const VKRShader *shader);
// Blend constants are a dynamic state in the graphics pipelines, so nothing supplies them but the
// command buffer. A draw whose blend factors read them must have set them there first.
bool VKR_Blend_UsesConstants(const void *blend);
uint32_t VKR_TransformFeedback_RasterizedStream(const void *streamOutput);
void VKR_CommandEncoder_SetStreamOutput(VKRCommandEncoder *enc, void *layout,
                                        const uint32_t *targets);
void VKR_CommandEncoder_DrawAuto(VKRCommandEncoder *enc, uint32_t kind);
// The blitter's raster-operation fill of a rectangle of a render-target view.
void VKR_Blit_RopColorFill(VKRDevice *dev, VKRResourceView *view, const float *rgba,
                           uint16_t logicOp, uint16_t rop3, const QELRenderOpsRect *rect);
uint32_t VKR_ResourceView_MipCount(const void *view);
// The render-ops layer's software fallbacks and async-buffer emulation:
// public/qelRenderOpsFallback.h.

// Table slots of the modules not built yet.
void * VKR_TransformFeedback_DefineStreamOutput(const QELDXStreamOutputDesc *desc);
void * VKR_Blend_DefineBlendState(bool alphaToCoverage, bool independentBlend, const Shim3DBlendTarget *targets, uint32_t numTargets);
// The pipeline cache remembers blend states by address and relies on that only while
// VKR_Blend_Releases() stays the same. Releasing a state must change that count, or a new state at
// the same address would get the old one's pipelines.
void VKR_Blend_DestroyBlendState(void *blend);
void VKR_Blit_WindowScale(QELRO_IMG src, QELRO_IMG dst, QELRO_BOX srcBox, QELRO_BOX dstBox, const QELRenderOpsSignedRect *scissor);
void VKR_Blit_BasicApplyColorKey(QELRO_IMG a, QELRO_IMG b, QELRO_IMG c, uint32_t value, uint64_t field8, const uint8_t *field16);
void VKR_Blit_LogicOpsTransBlt(QELRO_IMG src, QELRO_IMG dst, uint32_t color, uint32_t flags, QELRO_BOX srcBox, QELRO_BOX dstBox, QELRO_BOX clip);
void VKR_Blit_LogicOpsStretchBlt(QELRO_IMG src, QELRO_IMG dst, uint32_t mode, QELRO_BOX srcBox, QELRO_BOX dstBox, QELRO_BOX clip);
void VKR_Blit_LogicOpsClearTypeBlend(QELRO_IMG tmp, QELRO_IMG dst, QELRO_IMG gammaImage, QELRO_IMG alphaImage, int32_t gamma, uint32_t color, uint32_t color2, int32_t alphaOffsetX, int32_t alphaOffsetY, QELRO_BOX box);
void VKR_ClearUAV_ClearUAViewUint(SHIM3D_HOSTCTX, void *view, const uint32_t *values);
void VKR_ClearUAV_ClearUAViewFloat(SHIM3D_HOSTCTX, void *view, const float *values);
void VKR_ClearUAV_ClearUAViewBox(SHIM3D_HOSTCTX, void *view, QELRO_BOX box, const uint32_t *values);
void VKR_Draw_Draw(SHIM3D_HOSTCTX, uint32_t vertexCount, uint32_t startVertex);
// baseVertex is signed because it is added to each index read from the index buffer: index 5 with
// a base of -2 fetches vertex 3.
void VKR_Draw_DrawIndexed(SHIM3D_HOSTCTX, uint32_t indexCount, uint32_t startIndex, int32_t baseVertex);
void VKR_Draw_DrawInstanced(SHIM3D_HOSTCTX, uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertex, uint32_t startInstance);
// Vulkan reads these arguments as four 32-bit words: vertex count, instance count, first vertex,
// first instance. That makes 16 bytes, at an offset that must be a multiple of 4.
void VKR_Draw_DrawInstancedIndirect(SHIM3D_HOSTCTX, uint32_t argsSid, uint32_t byteOffset);
void VKR_Draw_DrawIndexedInstanced(SHIM3D_HOSTCTX, uint32_t indexCountPerInstance, uint32_t instanceCount, uint32_t startIndex, int32_t baseVertex, uint32_t startInstance);
// The indexed form has five words, 20 bytes, because a signed vertex offset sits between the first
// index and the first instance.
void VKR_Draw_DrawIndexedInstancedIndirect(SHIM3D_HOSTCTX, uint32_t argsSid, uint32_t byteOffset);
void VKR_Draw_DrawAuto(SHIM3D_HOSTCTX);
void VKR_Draw_Dispatch(SHIM3D_HOSTCTX, uint32_t groupsX, uint32_t groupsY, uint32_t groupsZ);
// Three 32-bit group counts, 12 bytes, at an offset that is a multiple of 4.
void VKR_Draw_DispatchIndirect(SHIM3D_HOSTCTX, uint32_t argsSid, uint32_t byteOffset);
void VKR_ResourceView_SetStructureCount(void *uaView, uint32_t count);
void VKR_ResourceView_CopyStructureCount(void *uaView, uint32_t destSid, uint32_t destByteOffset);
void VKR_ResourceView_ReadbackStructureCount(void *uaView, uint32_t *count);
int32_t VKR_SharedSurface_DefineSharedSurfaceHandle(uint32_t width, uint32_t height, uint32_t format);
void VKR_SharedSurface_DestroySharedSurfaceHandle(uint32_t sharedId);
void VKR_SharedSurface_BlitSharedSurfaceToSurface(uint32_t sharedId, uint32_t rendererSid);
void VKR_SharedSurface_BlitSurfaceToSharedSurface(uint32_t rendererSid, uint32_t sharedId);
bool VKR_SharedSurface_IsSharedSurfaceReady(uint32_t sharedId);
void VKR_SharedSurface_SyncToSharedSurfaceReady(uint32_t sharedId);
bool VKR_SharedSurface_IsSupported(void);
void Shim3D_UploadSysMemToSurfaceMS(const void *memory, uint32_t size, QELRO_IMG image);
void Shim3D_DownloadSurfaceToSysMemMS(QELRO_IMG image, void *memory, uint32_t size);
void Shim3D_VideoBlt(const QELRenderOpsVideoImage *dst, uint32_t passOn, const QELRenderOpsVideoBltOutput *out, uint32_t streamCount, const QELRenderOpsVideoBltStream *streams);
void Shim3D_ClearVideoBox(const QELRenderOpsVideoImage *dst, QELRO_BOX box, uint32_t color);
void VKR_Surface_IntraSurfaceCopy(QELRO_IMG image, QELRO_CBOX box);
void VKR_Surface_DXCopyRegion(QELRO_IMG src, QELRO_IMG dst, QELRO_CBOX box);
void VKR_Surface_CopyRegion(SHIM3D_HOSTCTX, QELRO_IMG src, QELRO_IMG dst, QELRO_CBOX box, bool overlap);
void VKR_Surface_Copy(SHIM3D_HOSTCTX, uint32_t srcSid, uint32_t dstSid);
void VKR_Surface_ConvertRegion(SHIM3D_HOSTCTX, QELRO_IMG src, QELRO_IMG dst, QELRO_BOX srcBox, QELRO_BOX dstBox);
void VKR_Surface_Convert(SHIM3D_HOSTCTX, uint32_t srcSid, uint32_t dstSid);
void VKR_Surface_InitSurfaceContent(uint32_t rendererSid, uint32_t guestSid);
void VKR_Surface_UploadSysMemToSurface(QELRO_IMG image, uint32_t flags, const QELRenderOpsTransfer *transfer);
void VKR_Surface_DownloadSurfaceToSysMem(QELRO_IMG image, const QELRenderOpsTransfer *transfer);
void VKR_Surface_DXResolveCopy(QELRO_IMG src, QELRO_IMG dst, uint32_t copyFormat);
void VKR_Surface_ResolveCopy(SHIM3D_HOSTCTX, QELRO_IMG src, QELRO_IMG dst, uint32_t copyFormat);
void VKR_Surface_StretchBlt(QELRO_IMG src, QELRO_IMG dst, QELRO_BOX srcBox, QELRO_BOX dstBox, uint32_t mode, const QELRenderOpsSignedRect *clip);
void VKR_Surface_TransferFromBuffer(uint32_t srcSid, uint32_t srcOffset, uint32_t srcPitch, uint32_t srcSlicePitch, QELRO_IMG dst, QELRO_BOX box);
void VKR_Surface_PredTransferFromBuffer(SHIM3D_HOSTCTX, uint32_t srcSid, uint32_t srcOffset, uint32_t srcPitch, uint32_t srcSlicePitch, QELRO_IMG dst, QELRO_BOX box);
VKRBlitter *VKR_Blit_CreateBlitter(VKRDevice *dev);
VKRChangeMap *VKR_ChangeMap_Create(VKRDevice *dev);
// Concerns the views and surfaces that VKRDevice_GetNullView and VKRDevice_GetNullStorageView make
// on demand. Those two keep them in dev->nulls and never free one.
void VKR_DestroyNullResources(VKRDevice *dev);
