// The rules that decide whether a guest definition of a DX object is
// acceptable: shaders, element layouts, state objects, stream-output
// declarations and queries, plus the viewport and predicate rules the context
// code applies. Every rejection counts SVGA_ErrorDriver.
//
// Capabilities come from the replay's host capabilities and usable
// capabilities (gReplayFifoCaps). An object id is valid when it is not -1 and
// below 0x10000.
#pragma once

#include <cstdint>

#include "public/qel3dContext.h"
#include "public/qelDXDesc.h"

bool SVGADX_IsValidShaderType(uint32_t type);  // 1..6
// cid not -1, type valid, size 1..0x80000.
bool SVGADX_CheckDefineShader(uint32_t cid, uint32_t type, uint32_t size);
// The SM4/5 front end's validation of the byte code for the shader type. The
// front end keeps the accepted program for the renderer's define of the same
// words, which then parses nothing again; the define command drops what is
// left with SVGADX_DropCheckedShaderCode once its load is done.
bool SVGADX_ValidateShaderCode(uint32_t type, const uint32_t *tokens, uint32_t size);
void SVGADX_DropCheckedShaderCode(void);
// When the context exists, the shader may not be bound at another stage.
bool SVGADX_CheckSetShader(uint32_t cid, uint32_t shaderId, uint32_t type);

bool SVGADX_CheckElementLayout(uint32_t id, const QELDXElementLayoutDesc *desc);
bool SVGADX_CheckDepthStencil(uint32_t id, const QELDXDepthStencilStateDesc *desc);
bool SVGADX_CheckBlendState(uint32_t id, const QELDXBlendStateDesc *desc);
bool SVGADX_CheckRasterizerState(uint32_t id, const QELDXRasterizerStateDesc *desc);
bool SVGADX_CheckSamplerState(uint32_t id, const QELDXSamplerStateDesc *desc);
// `extended`: the 512-declaration form (control 30); rasterizedStream is
// 0xFFFFFFFF for none.
bool SVGADX_CheckStreamOutput(uint32_t id, const QELDXStreamOutputDesc *desc, bool extended);
// The query's type and flags as the guest gave them (before they are
// narrowed into the record), its status byte and the two reserved bytes.
bool SVGADX_CheckQuery(uint32_t id, uint32_t type, uint32_t flags, uint8_t status, uint16_t reserved);

bool SVGADX_IsPredicateQuery(uint32_t type);  // 4, 6, 12..15
bool SVGADX_CheckViewport(const QEL3dDXViewport &v);

// Views: a valid object id, an existing surface `sid` with the kind's bind
// flag, the usable capabilities' view-format test, then the kind's rules on
// dimension, format and subresource ranges.
bool SVGADX_CheckRTView(uint32_t id, uint32_t sid, const QELDXRTViewDesc *desc);
bool SVGADX_CheckDSView(uint32_t id, uint32_t sid, const QELDXDSViewDesc *desc);
bool SVGADX_CheckSRView(uint32_t id, uint32_t sid, const QELDXSRViewDesc *desc);
bool SVGADX_CheckUAView(uint32_t id, uint32_t sid, const QELDXUAViewDesc *desc);
