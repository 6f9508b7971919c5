// Description records of the DX objects, as the device model keeps them and
// the DX define render ops hand them to the renderer (public/qelRenderOps.h,
// slots 87-108).
//
// One record per kind. Each holds the fields of the object's define command
// that follow the object key (and, for views, the surface id), in the order
// the command gives them, naturally aligned. The device model embeds the
// record in its own object record, the replay's define handlers fill it from
// the command body, and the renderer reads it through the `const void *desc`
// argument of the define slot. Views travel with the renderer surface id as a
// separate argument; element layouts travel as (count, elements); shaders keep
// their own arguments (type - 1, byte-code size, byte code) and have no record.
//
// Every value in these records comes from the guest: readers check counts,
// dimensions and codes before they index anything with them.
#pragma once

#include <cstddef>
#include <cstdint>

// --- Resource dimension of a view (the guest's code) ----------------------

enum : uint32_t {
   QELDX_RESOURCE_BUFFER = 1,
   QELDX_RESOURCE_TEXTURE1D = 2,
   QELDX_RESOURCE_TEXTURE2D = 3,
   QELDX_RESOURCE_TEXTURE3D = 4,
   QELDX_RESOURCE_TEXTURECUBE = 5,
   QELDX_RESOURCE_BUFFEREX = 6, // raw buffer view
};

// --- Views ----------------------------------------------------------------

// Render-target view: format, dimension, then 12 bytes that read as a buffer
// range or as a texture sub-range by the dimension.
struct QELDXRTViewDesc {
   uint32_t format;            // SVGA3D format of the view
   uint32_t resourceDimension; // QELDX_RESOURCE_*
   union {
      struct {
         uint32_t firstElement;
         uint32_t numElements;
         uint32_t unused;
      } buffer;
      struct {
         uint32_t mipSlice;
         uint32_t firstArraySlice;
         uint32_t arraySize;
      } tex;
      uint32_t words[3];
   };
};
static_assert(sizeof(QELDXRTViewDesc) == 20);
static_assert(offsetof(QELDXRTViewDesc, resourceDimension) == 4);
static_assert(offsetof(QELDXRTViewDesc, buffer.firstElement) == 8);
static_assert(offsetof(QELDXRTViewDesc, tex.arraySize) == 16);

// Shader-resource view: 16 bytes after format and dimension. Buffers give an
// element range; raw buffers add flags; textures give a mip range and a layer
// range.
struct QELDXSRViewDesc {
   uint32_t format;
   uint32_t resourceDimension;
   union {
      struct {
         uint32_t firstElement;
         uint32_t numElements;
         uint32_t flags; // raw-buffer views (BUFFEREX) only
         uint32_t unused;
      } buffer;
      struct {
         uint32_t mostDetailedMip;
         uint32_t mipLevels;
         uint32_t firstArraySlice;
         uint32_t arraySize;
      } tex;
      uint32_t words[4];
   };
};
static_assert(sizeof(QELDXSRViewDesc) == 24);
static_assert(offsetof(QELDXSRViewDesc, buffer.flags) == 16);
static_assert(offsetof(QELDXSRViewDesc, tex.mipLevels) == 12);
static_assert(offsetof(QELDXSRViewDesc, tex.arraySize) == 20);

// Depth-stencil view: mip slice and layer range, then a flags byte (0 from
// the first form of the define command).
struct QELDXDSViewDesc {
   uint32_t format;
   uint32_t resourceDimension;
   uint32_t mipSlice;
   uint32_t firstArraySlice;
   uint32_t arraySize;
   uint8_t flags;
   uint8_t pad[3];
};
static_assert(sizeof(QELDXDSViewDesc) == 24);
static_assert(offsetof(QELDXDSViewDesc, mipSlice) == 8);
static_assert(offsetof(QELDXDSViewDesc, flags) == 20);

// Unordered-access view: 16 bytes after format and dimension, then the word
// that follows them in the define command (`trailingWord`) and a word the
// device model always sets to 0 (`extraWord`).
struct QELDXUAViewDesc {
   uint32_t format;
   uint32_t resourceDimension;
   union {
      struct {
         uint32_t firstElement;
         uint32_t numElements;
         uint32_t flags;
         uint32_t unused;
      } buffer;
      struct {
         uint32_t mipSlice;
         uint32_t firstArraySlice; // first depth slice for 3D
         uint32_t arraySize;       // depth slice count for 3D
         uint32_t unused;
      } tex;
      uint32_t words[4];
   };
   uint32_t trailingWord;
   uint32_t extraWord;
};
static_assert(sizeof(QELDXUAViewDesc) == 32);
static_assert(offsetof(QELDXUAViewDesc, buffer.flags) == 16);
static_assert(offsetof(QELDXUAViewDesc, trailingWord) == 24);
static_assert(offsetof(QELDXUAViewDesc, extraWord) == 28);

// --- Element layouts ------------------------------------------------------

inline constexpr uint32_t QELDX_MAX_ELEMENTS = 32;

// One input element, 24 bytes as the define command gives it.
struct QELDXInputElement {
   uint32_t inputSlot;
   uint32_t alignedByteOffset;
   uint32_t format; // SVGA3D format
   uint32_t inputSlotClass;
   uint32_t instanceDataStepRate;
   uint32_t inputRegister;
};
static_assert(sizeof(QELDXInputElement) == 24);
static_assert(offsetof(QELDXInputElement, inputRegister) == 20);

// The device model's copy of a layout: the count (at most QELDX_MAX_ELEMENTS)
// and the elements. The render op receives (numElements, elements).
struct QELDXElementLayoutDesc {
   uint32_t numElements;
   QELDXInputElement elements[QELDX_MAX_ELEMENTS];
};
static_assert(sizeof(QELDXElementLayoutDesc) == 4 + 32 * 24);
static_assert(offsetof(QELDXElementLayoutDesc, elements) == 4);

// --- Blend state ----------------------------------------------------------

inline constexpr uint32_t QELDX_MAX_RENDER_TARGETS = 8;

// One render target's blend description, 12 bytes. Blend factors and ops are
// SVGA3D codes (ZERO 1, ONE 2; op ADD 1).
struct QELDXBlendTarget {
   uint8_t blendEnable;
   uint8_t srcBlend;
   uint8_t destBlend;
   uint8_t blendOp;
   uint8_t srcBlendAlpha;
   uint8_t destBlendAlpha;
   uint8_t blendOpAlpha;
   uint8_t renderTargetWriteMask;
   uint8_t logicOpEnable;
   uint8_t logicOp;
   uint8_t pad[2]; // zero
};
static_assert(sizeof(QELDXBlendTarget) == 12);
static_assert(offsetof(QELDXBlendTarget, renderTargetWriteMask) == 7);
static_assert(offsetof(QELDXBlendTarget, logicOp) == 9);

struct QELDXBlendStateDesc {
   uint8_t alphaToCoverageEnable;
   uint8_t independentBlendEnable;
   uint8_t pad[2];
   QELDXBlendTarget targets[QELDX_MAX_RENDER_TARGETS];
};
static_assert(sizeof(QELDXBlendStateDesc) == 100);
static_assert(offsetof(QELDXBlendStateDesc, targets) == 4);

// --- Depth-stencil state --------------------------------------------------

// 16 bytes; comparison functions and stencil ops are SVGA3D codes.
struct QELDXDepthStencilStateDesc {
   uint8_t depthEnable;
   uint8_t depthWriteMask;
   uint8_t depthFunc;
   uint8_t stencilEnable;
   uint8_t frontEnable;
   uint8_t backEnable;
   uint8_t stencilReadMask;
   uint8_t stencilWriteMask;
   uint8_t frontStencilFailOp;
   uint8_t frontStencilDepthFailOp;
   uint8_t frontStencilPassOp;
   uint8_t frontStencilFunc;
   uint8_t backStencilFailOp;
   uint8_t backStencilDepthFailOp;
   uint8_t backStencilPassOp;
   uint8_t backStencilFunc;
};
static_assert(sizeof(QELDXDepthStencilStateDesc) == 16);
static_assert(offsetof(QELDXDepthStencilStateDesc, frontStencilFailOp) == 8);
static_assert(offsetof(QELDXDepthStencilStateDesc, backStencilFunc) == 15);

// --- Rasterizer state -----------------------------------------------------

// 32 bytes: the command's 28 bytes, then the forced sample count (0 from the
// first form of the define command) and padding.
struct QELDXRasterizerStateDesc {
   uint8_t fillMode;
   uint8_t cullMode;
   uint8_t frontCounterClockwise;
   uint8_t provokingVertexLast;
   int32_t depthBias;
   float depthBiasClamp;
   float slopeScaledDepthBias;
   uint8_t depthClipEnable;
   uint8_t scissorEnable;
   uint8_t multisampleEnable;
   uint8_t antialiasedLineEnable;
   float lineWidth;
   uint8_t lineStippleEnable;
   uint8_t lineStippleFactor;
   uint16_t lineStipplePattern;
   uint8_t forcedSampleCount;
   uint8_t pad[3];
};
static_assert(sizeof(QELDXRasterizerStateDesc) == 32);
static_assert(offsetof(QELDXRasterizerStateDesc, depthBias) == 4);
static_assert(offsetof(QELDXRasterizerStateDesc, slopeScaledDepthBias) == 12);
static_assert(offsetof(QELDXRasterizerStateDesc, depthClipEnable) == 16);
static_assert(offsetof(QELDXRasterizerStateDesc, lineWidth) == 20);
static_assert(offsetof(QELDXRasterizerStateDesc, lineStippleEnable) == 24);
static_assert(offsetof(QELDXRasterizerStateDesc, lineStipplePattern) == 26);
static_assert(offsetof(QELDXRasterizerStateDesc, forcedSampleCount) == 28);

// --- Sampler state --------------------------------------------------------

// Filter flags (bit 0 linear mip, bit 2 linear mag, bit 4 linear min, bit 6
// anisotropic, bit 7 comparison), address modes and the comparison function
// are the guest's codes.
struct QELDXSamplerStateDesc {
   uint32_t filter;
   uint8_t addressU;
   uint8_t addressV;
   uint8_t addressW;
   uint8_t pad0;
   float mipLODBias;
   uint8_t maxAnisotropy;
   uint8_t comparisonFunc;
   uint8_t pad1[2];
   float borderColor[4];
   float minLOD;
   float maxLOD;
};
static_assert(sizeof(QELDXSamplerStateDesc) == 40);
static_assert(offsetof(QELDXSamplerStateDesc, addressW) == 6);
static_assert(offsetof(QELDXSamplerStateDesc, mipLODBias) == 8);
static_assert(offsetof(QELDXSamplerStateDesc, maxAnisotropy) == 12);
static_assert(offsetof(QELDXSamplerStateDesc, comparisonFunc) == 13);
static_assert(offsetof(QELDXSamplerStateDesc, borderColor) == 16);
static_assert(offsetof(QELDXSamplerStateDesc, minLOD) == 32);
static_assert(offsetof(QELDXSamplerStateDesc, maxLOD) == 36);

// --- Stream output --------------------------------------------------------

inline constexpr uint32_t QELDX_MAX_SO_DECLS = 512;
inline constexpr uint32_t QELDX_MAX_SO_STRIDES = 4;

struct QELDXStreamOutputDecl {
   uint32_t outputSlot;
   uint32_t registerIndex;
   uint32_t registerMask;
   uint32_t stream;
};
static_assert(sizeof(QELDXStreamOutputDecl) == 16);

// numEntries is at most QELDX_MAX_SO_DECLS and numStrides at most
// QELDX_MAX_SO_STRIDES; strides past numStrides are zero.
struct QELDXStreamOutputDesc {
   uint32_t numEntries;
   uint32_t numStrides;
   uint32_t rasterizedStream;
   uint32_t strides[QELDX_MAX_SO_STRIDES];
   QELDXStreamOutputDecl decls[QELDX_MAX_SO_DECLS];
};
static_assert(offsetof(QELDXStreamOutputDesc, strides) == 12);
static_assert(offsetof(QELDXStreamOutputDesc, decls) == 28);
static_assert(sizeof(QELDXStreamOutputDesc) == 28 + 512 * 16);
