// The one Vulkan device of the renderer: instance and device creation with
// the checks the renderer relies on, the device choice, the per-vendor
// derived values, the device-owned shared objects and the teardown.
#pragma once

#include <atomic>
#include <cstdint>

#include "renderers/vulkan/vkrDebugMessages.h"
#include "renderers/vulkan/vkrVulkan.h"

struct VKRCommandEncoder;
struct VKRMemoryHeap;
struct VKRSampler;
struct VKRBlitter;
struct VKRChangeMap;
struct VKRResourceView;
struct VKRResourceViewCache;
struct VKRSurface;
struct SPIRVTranslateOptions;

// One byte per extension, in this order; the record every module tests.
struct VKRDeviceExtFlags {
   uint8_t ext4444Formats;
   uint8_t deviceDebugUtils;
   uint8_t instanceDebugUtils;
   uint8_t customBorderColor;
   uint8_t depthClipEnable;
   uint8_t extendedDynamicState;
   uint8_t lineRasterization;
   uint8_t loadStoreOpNone;
   uint8_t nonSeamlessCubeMap;
   uint8_t primitiveTopologyListRestart;
   uint8_t provokingVertex;
   uint8_t robustness2;
   uint8_t sampleLocations;
   uint8_t shaderAtomicFloat;
   uint8_t shaderDemoteToHelperInvocation;
   uint8_t texelBufferAlignment;
   uint8_t transformFeedback;
   uint8_t vertexAttributeDivisor;
   uint8_t ycbcrImageArrays;
   uint8_t createRenderpass2;
   uint8_t depthStencilResolve;
   uint8_t dynamicRendering;
   uint8_t externalFenceFd;
   uint8_t externalMemoryCapabilities;
   uint8_t externalMemoryFd;
   uint8_t externalMemoryWin32;
   uint8_t externalSemaphoreFd;
   uint8_t imageFormatList;
   uint8_t maintenance4;
   uint8_t maintenance5;
   uint8_t samplerYcbcrConversion;
   uint8_t shaderDrawParameters;
   uint8_t shaderFloatControls;
   uint8_t surface;
   uint8_t swapchain;
   uint8_t nvFramebufferMixedSamples;
   uint8_t amdMixedAttachmentSamples;
};
static_assert(sizeof(VKRDeviceExtFlags) == 37);

inline constexpr uint32_t VKR_NUM_QUERY_POOLS = 4;
inline constexpr uint32_t VKR_QUERIES_PER_POOL = 4096;
inline constexpr uint32_t VKR_NUM_FLUSH_SEMAPHORES = 32;
inline constexpr uint32_t VKR_NUM_MEMORY_TYPES = 32;
inline constexpr uint32_t VKR_NUM_YCBCR_SLOTS = 12;
inline constexpr uint32_t VKR_YCBCR_NONE = 13;
inline constexpr uint32_t VKR_NUM_NULL_VIEW_KINDS = 13;
inline constexpr uint32_t VKR_NUM_NULL_STORAGE_VIEWS = 32;
inline constexpr uint32_t VKR_MAX_PHYSICAL_DEVICES = 16;

enum VKRQueryPoolKind : uint32_t {
   VKR_QUERYPOOL_OCCLUSION = 0,
   VKR_QUERYPOOL_PIPELINE_STATS = 1,
   VKR_QUERYPOOL_TIMESTAMP = 2,
   VKR_QUERYPOOL_TRANSFORM_FEEDBACK = 3,
};

// Vendor and driver flags.
struct VKRVendorFlags {
   bool nvidia;
   bool intel;
   bool amd;
   bool amdDriver; // one of AMD's own drivers
   bool radv;
   bool llvmpipe;
};

// Values derived at creation from the device and the settings.
struct VKRDerivedValues {
   float depthBiasScale[2]; // unsigned-normalised depth, float depth
   float lineWidthOffset;
   bool applyLineWidthOffset;
   bool intelExtraSync;
   bool miscInstructionWorkaround[2];
   bool amdShaderFlag;
   bool nvidiaZeroFillWorkaround;
   int32_t lineModes[6]; // aliased, rectangular, smooth; then the stippled three
   uint32_t pushConstantBudget;
   uint64_t minBufferMemoryAlignment;
};

// The plain record the device choice and the derived values work on.
struct VKRDeviceCandidate {
   uint32_t vendorId;
   uint32_t deviceId;
   VkPhysicalDeviceType type;
   uint32_t driverVersion;
   VkDriverId driverId;
   char deviceName[VK_MAX_PHYSICAL_DEVICE_NAME_SIZE];
   char driverName[VK_MAX_DRIVER_NAME_SIZE];
   char driverInfo[VK_MAX_DRIVER_INFO_SIZE];
   uint32_t apiVersion;
   bool canPresent;
};

struct VKRChoiceSettings {
   const char *forceDevice; // NULL: none
   bool allowUnsupportedDevices;
   bool forceDiscreteGPU;
};

// The choice: the index of the chosen device, or -1 for none. `supported`
// receives the supported mark of each device (after the radv rule), `forced`
// whether a forced device matched.
int32_t VKRDevice_Choose(const VKRDeviceCandidate *devices, uint32_t count,
                         const VKRChoiceSettings *settings, bool *supported, bool *forced);
bool VKRDevice_IsSupported(const VKRDeviceCandidate *device);
bool VKRDevice_IsAMDDriver(const char *driverName);
bool VKRDevice_MatchesForced(const VKRDeviceCandidate *device, const char *pattern);

struct VKRDerivedInput {
   VKRVendorFlags vendor;
   uint32_t vendorId;
   uint32_t deviceId;
   uint32_t driverVersion;
   const char *driverInfo;
   int32_t miscInstructionWorkaround; // the setting: -1, 0 or positive
   uint32_t minBufferMemoryAlignment; // the setting
   uint32_t maxPushConstantsSize;
   bool smoothLines;
   bool lineRasterization; // the extension is enabled
   VkPhysicalDeviceLineRasterizationFeaturesEXT lineFeatures;
};
void VKRDevice_DeriveValues(const VKRDerivedInput *in, VKRDerivedValues *out);
VKRVendorFlags VKRDevice_VendorFlags(uint32_t vendorId, VkDriverId driverId, const char *driverName);

struct VKRNullBuffers {
   VKRSurface *constantBuffer;
   VKRSurface *vertexBuffer;
   VKRSurface *streamOutputBuffer;
   VKRSurface *patchBuffer;
   VKRResourceView *patchView;
   VKRResourceView *views[VKR_NUM_NULL_VIEW_KINDS];
   VKRSurface *viewSurfaces[4]; // 2D, 3D, cube, buffer: what the null views view
   // Dummy storage views of UAV slots by shape and format (made on first use).
   struct StorageView {
      uint8_t shape;
      uint8_t format;
      VKRSurface *surface;
      VKRResourceView *view;
   } storageViews[VKR_NUM_NULL_STORAGE_VIEWS];
   uint32_t numStorageViews;
};

struct VKRDevice {
   VkDevice device;
   VkPhysicalDevice physDevice;
   VkPhysicalDeviceProperties props;
   VkPhysicalDeviceDriverProperties driverProps;
   VkPhysicalDeviceMemoryProperties memProps;
   VkPhysicalDeviceFeatures2 features;
   uint64_t creatorThread;
   VkInstance instance;

   // Extension feature and property records (the record of what the device
   // supports).
   VkPhysicalDeviceShaderAtomicFloatFeaturesEXT atomicFloatFeatures;
   VkPhysicalDevice4444FormatsFeaturesEXT formats4444Features;
   VkPhysicalDeviceCustomBorderColorFeaturesEXT customBorderFeatures;
   VkPhysicalDeviceCustomBorderColorPropertiesEXT customBorderProps;
   VkPhysicalDeviceDepthClipEnableFeaturesEXT depthClipFeatures;
   VkPhysicalDeviceExtendedDynamicStateFeaturesEXT extDynamicStateFeatures;
   VkPhysicalDeviceLineRasterizationFeaturesEXT lineFeatures;
   VkPhysicalDeviceLineRasterizationPropertiesEXT lineProps;
   VkPhysicalDeviceNonSeamlessCubeMapFeaturesEXT nonSeamlessFeatures;
   VkPhysicalDevicePrimitiveTopologyListRestartFeaturesEXT listRestartFeatures;
   VkPhysicalDeviceProvokingVertexFeaturesEXT provokingFeatures;
   VkPhysicalDeviceProvokingVertexPropertiesEXT provokingProps;
   VkPhysicalDeviceRobustness2FeaturesEXT robustness2Features;
   VkPhysicalDeviceRobustness2PropertiesEXT robustness2Props;
   VkPhysicalDeviceShaderDemoteToHelperInvocationFeaturesEXT demoteFeatures;
   VkPhysicalDeviceTexelBufferAlignmentFeaturesEXT texelAlignFeatures;
   VkPhysicalDeviceTexelBufferAlignmentPropertiesEXT texelAlignProps;
   VkPhysicalDeviceTransformFeedbackFeaturesEXT xfbFeatures;
   VkPhysicalDeviceTransformFeedbackPropertiesEXT xfbProps;
   VkPhysicalDeviceVertexAttributeDivisorFeaturesEXT divisorFeatures;
   VkPhysicalDeviceVertexAttributeDivisorPropertiesEXT divisorProps;
   VkPhysicalDeviceYcbcrImageArraysFeaturesEXT ycbcrArraysFeatures;
   VkPhysicalDeviceDynamicRenderingFeaturesKHR dynRenderingFeatures;
   VkPhysicalDeviceMaintenance4FeaturesKHR maintenance4Features;
   VkPhysicalDeviceSamplerYcbcrConversionFeatures ycbcrFeatures;
   // SHIM3D_VIDEO_AS_RGB_* bits of the video formats kept as RGB (set at start).
   uint8_t videoAsRGB;
   VkPhysicalDeviceFloatControlsProperties floatControlsProps;
   VkPhysicalDeviceIDProperties idProps;

   uint32_t queueFamily;
   VkQueue queue;
   VkCommandPool cmdPool;
   VkQueryPool queryPools[VKR_NUM_QUERY_POOLS];

   VKRDeviceExtFlags ext;
   VKRCommandEncoder *encoder;

   // Draw-state bytes of the draw module.
   uint8_t linePrimitives;
   uint8_t rasterizationOff;
   uint8_t floatDepthView;
   uint8_t lastTopology;
   uint8_t viewportCount;
   uint8_t psOutputMask;
   uint8_t dsvReadOnlyFlags;
   uint32_t vertexTexelMode;
   // Out-of-range index and vertex fetches may fault (a CPU device, or
   // robust buffer access not enabled): the draw bounds checks are on
   // whatever the settings say.
   bool forceDrawBoundsChecks;

   VKRVendorFlags vendor;
   uint16_t uniformTexelAlignment;
   uint16_t storageTexelAlignment;

   VKRBlitter *blitter;
   VKRChangeMap *changeMap;
   uint32_t numSamplers;
   VkSampler defaultVkSampler;
   VkDescriptorSetLayout emptyDescriptorSetLayout;
   VKRNullBuffers nulls;
   VkSamplerYcbcrConversionInfo ycbcrConversions[VKR_NUM_YCBCR_SLOTS];
   VKRSampler *ycbcrSamplers[VKR_NUM_YCBCR_SLOTS];
   VKRResourceViewCache *viewCache;

   bool shaderFloat64;
   bool shaderInt64;
   bool shaderResourceMinLod;
   bool depthClipEnable;
   bool shaderImageFloat32Atomics;
   VKRDerivedValues derived;
   SPIRVTranslateOptions *spirvOptions;
   uint32_t customBorderColorBudget;

   // Flush semaphores: the free mask is shared with the main-loop callback.
   VkSemaphore flushSemaphores[VKR_NUM_FLUSH_SEMAPHORES];
   std::atomic<int32_t> flushFds[VKR_NUM_FLUSH_SEMAPHORES];
   std::atomic<uint32_t> flushFreeMask;
   uint64_t flushSequences[VKR_NUM_FLUSH_SEMAPHORES]; // the flush that last signalled each
   bool fenceNotify;

   // GPU memory.
   VKRMemoryHeap *heaps[VKR_NUM_MEMORY_TYPES];
   uint64_t logicalBytes, logicalMaxBytes;
   uint32_t logicalAllocs, logicalMaxAllocs;
   uint64_t physicalBytes, physicalMaxBytes;
   uint32_t physicalAllocs, physicalMaxAllocs;
   uint32_t heapsAllocated;
   uint32_t externalAllocs;
   uint32_t dedicatedAllocs;

   // External memory.
   VkExternalImageFormatProperties externalImageFormat;
   uint32_t externalHandleType; // 1 opaque fd, 0 none

   VkExternalSemaphoreProperties syncFdSemaphoreProps;
   bool syncFdSemaphoresUsable;

   bool lost; // device lost with qel.vk.postLostRenderer
   // A wait for submitted work gave way to the process's exit: work is still
   // running, so nothing it may use is destroyed, and later waits only poll.
   bool busyAtExit;
   bool validationEnabled;

   // Validation messages (debug build): the messenger and its bookkeeping.
   VkDebugUtilsMessengerEXT debugCallback;
   VKRDeviceMessages messages;
};

VKRDevice *VKRDeviceCreate(void);
VKRDevice *VKRDeviceInit(void);
void VKRDeviceDestroy(VKRDevice *dev);
void VKRDevice_LogLimits(const VKRDevice *dev);

// Shared objects and helpers.
VkSampler VKRDevice_GetDefaultSampler(VKRDevice *dev);
// The dummy shader-resource view of a shader's resource dimension 0..12,
// made on first use (NULL past the table).
VKRResourceView *VKRDevice_GetNullView(VKRDevice *dev, uint32_t dimension);
// The dummy storage view written into a UAV slot of a shader's view
// dimension (1..12) and SVGA3D format whose view has no Vulkan object, on a
// device without null descriptors: zero-filled, in storage use, made on
// first use. NULL when the device cannot store that format (or past the
// table's room).
VKRResourceView *VKRDevice_GetNullStorageView(VKRDevice *dev, uint32_t dimension, uint32_t format);
VKRBlitter *VKRDevice_GetBlitter(VKRDevice *dev);
VKRChangeMap *VKRDevice_GetChangeMap(VKRDevice *dev);
VkQueryPool VKRDevice_GetQueryPool(VKRDevice *dev, uint32_t queryType);
// The pool kind of an SVGA3D query type 0..15 (a type above 15 stops).
VKRQueryPoolKind VKRDevice_QueryPoolKind(uint32_t queryType);
uint32_t VKRDevice_YcbcrSlotForFormat(uint32_t svgaFormat, uint32_t linear);
VkFormatFeatureFlags VKRDevice_GetFormatFeatures(const VKRDevice *dev, VkFormat format);
const VkSamplerYcbcrConversionInfo *VKRDevice_GetYcbcrConversion(VKRDevice *dev, uint32_t slot,
                                                                 VkFormat *format,
                                                                 VkFormatFeatureFlags *features);
struct VKRViewportRect {
   float x, y, width, height;
};
struct VKRViewportCorners {
   int32_t x0, y0, x1, y1;
};
VKRViewportCorners VKRDevice_ClampViewport(const VKRDevice *dev, const VKRViewportRect *rect);
