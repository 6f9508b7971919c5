// Scan pass over a TARGI program, the signature merge and the Direct3D 9
// usage mapping.
#pragma once

#include <cstdint>

#include "public/targiScan.h"

// False means the program must not be used.
bool TARGIScan_ScanProgram(const TARGIProgram *program, uint32_t expectedType, TARGIScanInfo *info,
                           TARGIScanInterfaceInfo *interfaces, TARGIScanResourceInfo *resources);
// Merges the neighbouring stage's signature (may be null); `patchMap` gets
// the hull patch-constant map (bits 4r..4r+3), zero for other types.
void TARGIScan_ApplySignature(const TARGILinkageSignature *signature, uint32_t shaderType, TARGIScanInfo *info,
                              uint32_t patchMap[4]);
uint32_t TARGIScan_CompactMasks(uint8_t *semantics, uint32_t count, bool vertexShader);
void TARGISemantic_FromUsage(uint32_t usage, uint32_t usageIndex, uint32_t *semantic, uint32_t *semanticIndex);
