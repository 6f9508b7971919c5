// Shim3D's SPIR-V shader path (host caps byte 11): a TARGI program is scanned,
// given dense descriptor bindings of its own and a generic variant key, and
// translated once; the host gets the module with the map from binding number
// to resource slot.
#pragma once

#include <cstdint>

#include "public/spirvShader.h"

struct SM4Program;

// Bindings are dense from 0, group by group: the legacy constant files the
// program uses (CONST, CONSTSCRATCH, CONSTBOOL, CONSTINT), the constant
// buffers, the texture resources then the buffer resources, the samplers,
// the texture UAVs then the buffer UAVs, and the UAV counters. A list holds
// at most one binding per slot of every group.
inline constexpr uint32_t SHIM3D_SPIRV_MAX_BINDINGS = 4 + 16 + 128 + 16 + 64 + 64;

struct Shim3DSPIRVBindings {
   SPIRVVariantKey key;
   SPIRVBindingLayout layout;
   SPIRVTranslateOptions options;
   // The layout has no field for the constant buffers: their first binding.
   uint32_t firstConstantBufferBinding;
   uint32_t count;
   // The slot of each binding: the extra-constant class for a legacy file,
   // the slot in its register file for the others.
   uint8_t slots[SHIM3D_SPIRV_MAX_BINDINGS];
};

// The key, layout, options and binding list of the default variant of a
// scanned program of shader type 0..5.
void Shim3D_BuildSPIRVBindings(uint32_t type, const TARGIScanInfo *scan,
                               const TARGIScanResourceInfo *resources, Shim3DSPIRVBindings *out);
// Why the renderer's specialiser could not make every variant of a scanned
// program from its generic module, or null when it can.
const char *Shim3D_SPIRVRouteRefusal(uint32_t type, const TARGIScanInfo *scan);
// Scans, translates and defines the program with HostOps_DefineSPIRVShader;
// false (nothing defined) when the scan refuses the program or the
// translation yields no words. A program the specialiser cannot serve
// (above) is defined with HostOps_DefineShader instead, logged once.
bool Shim3D_DefineSPIRVProgram(uint32_t type, uint32_t id, const TARGIProgram *program,
                               const SM4Program *signature);
