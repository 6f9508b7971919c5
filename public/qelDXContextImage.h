// The DX context image: a DX context's bindings as the device publishes them
// for saving and restoring a context, and the shader-interface image.
//
// The context image's layout is this system's own. Its blocks follow the
// order of the device model's DX context record (per-stage shader state,
// shader-interface MOB, input assembly, render state, UA views, stream
// output, queries and predication, COTable MOBs), with the viewports and
// scissor rectangles after the render state. Ids are guest ids (-1 none);
// strides, offsets, sizes and fixed-function values are the context's.
//
// Everything read from an image is guest data: the device model validates a
// context read from one before use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "public/qel3dContext.h"

inline constexpr uint32_t QELDX_IMAGE_STAGES = 6; // shader types 1..6

struct QELDXImageConstantBuffer {
   uint32_t sid;
   uint32_t offset;
   uint32_t size;
};

struct QELDXImageStage {
   uint32_t shaderId;
   QELDXImageConstantBuffer constantBuffers[QEL3D_DX_MAX_CONSTANT_BUFFERS];
   uint32_t shaderResourceViewIds[QEL3D_DX_MAX_SRVIEWS];
   uint32_t samplerIds[QEL3D_DX_MAX_SAMPLERS];
};

struct QELDXImageVertexBuffer {
   uint32_t sid;
   uint32_t stride;
   uint32_t offset;
};

struct QELDXContextImage {
   QELDXImageStage stages[QELDX_IMAGE_STAGES];
   uint32_t shaderIfaceMobId;
   uint32_t shaderIfaceOffset;
   // input assembly
   uint32_t elementLayoutId;
   QELDXImageVertexBuffer vertexBuffers[QEL3D_DX_MAX_VERTEX_BUFFERS];
   uint32_t indexBufferSid;
   uint32_t indexBufferFormat;
   uint32_t indexBufferOffset;
   uint32_t topology;
   // render state
   uint32_t blendStateId;
   float blendFactor[4];
   uint32_t sampleMask;
   uint32_t depthStencilStateId;
   uint32_t stencilRef;
   uint32_t rasterizerStateId;
   uint32_t depthStencilViewId;
   uint32_t renderTargetViewIds[QEL3D_DX_MAX_RENDER_TARGETS];
   uint32_t viewportCount;
   QEL3dDXViewport viewports[QEL3D_DX_MAX_VIEWPORTS];
   uint32_t scissorCount;
   QEL3dDXSignedRect scissorRects[QEL3D_DX_MAX_SCISSORRECTS];
   // UA views and the UA-buffer field
   uint32_t uaViewIds[QEL3D_DX_MAX_UAVIEWS];
   int32_t uaViewSpliceIndex;
   // stream output
   uint32_t streamOutTargetSids[QEL3D_DX_MAX_SOTARGETS];
   uint32_t streamOutId;
   // queries and predication
   uint32_t queryIds[64];
   uint32_t predicationQueryId;
   uint32_t predicateValue;
   uint32_t cotableMobIds[12];
};
static_assert(sizeof(QELDXImageStage) == 4 + 16 * 12 + 128 * 4 + 16 * 4);
static_assert(offsetof(QELDXContextImage, shaderIfaceMobId) == 6 * sizeof(QELDXImageStage));
static_assert(offsetof(QELDXContextImage, vertexBuffers) % 4 == 0);
static_assert(offsetof(QELDXContextImage, viewports) % 4 == 0);
static_assert(sizeof(QELDXContextImage) % 4 == 0);

// The shader-interface image: six stage records of 513 words (interface
// count, 253 interface types, three zero words, 253 data words, three zero
// words), in a 16 KiB block.
inline constexpr uint32_t QELDX_IFACE_RECORD_WORDS = 513;
inline constexpr uint32_t QELDX_IFACE_TYPES_AT = 1;
inline constexpr uint32_t QELDX_IFACE_DATA_AT = 1 + QEL3D_DX_MAX_INTERFACES + 3;

struct QELDXInterfaceImage {
   uint32_t stages[QELDX_IMAGE_STAGES][QELDX_IFACE_RECORD_WORDS];
   uint32_t unused[4096 - QELDX_IMAGE_STAGES * QELDX_IFACE_RECORD_WORDS];
};
static_assert(sizeof(QELDXInterfaceImage) == 16384);
static_assert(QELDX_IFACE_DATA_AT + QEL3D_DX_MAX_INTERFACES + 3 == QELDX_IFACE_RECORD_WORDS);
