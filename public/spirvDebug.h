// Optional bridge to the SPIR-V tools library, for diagnosing the SPIR-V
// this system produces: validation, disassembly into the log, assembly of
// text; and dumps of modules to files in the working directory.
//
// The library is not linked: it is opened from the path in the setting
// "qel.spirv.libSPIRVTools" on the first validation, disassembly or
// assembly, and kept for the rest of the process. A missing library, a
// missing entry point, an unknown version or a failed context stop the
// process: such a configuration is a developer's.
#pragma once

#include <cstdint>

#include "main/qelMemMgr.h"

inline constexpr uint32_t kSPIRVDebugVersion1_3 = 0x00010300;

enum : uint32_t {
   SPIRV_DEBUG_STAGE_VERTEX = 0,
   SPIRV_DEBUG_STAGE_FRAGMENT = 1,
   SPIRV_DEBUG_STAGE_GEOMETRY = 2,
   SPIRV_DEBUG_STAGE_HULL = 3,
   SPIRV_DEBUG_STAGE_DOMAIN = 4,
   SPIRV_DEBUG_STAGE_COMPUTE = 5,
};

// Opens the library, resolves its entry points and creates the tools
// context for the version word's target environment (0x00010000,
// 0x00010100, 0x00010200 or 0x00010300); returns only on success.
void SPIRVDebug_LoadTools(uint32_t spirvVersion);

// True when the module is accepted; a warning also counts as accepted, any
// error result (invalid data included) does not. Any diagnostic is logged
// as a warning.
bool SPIRVDebug_Validate(const uint32_t *words, uint32_t wordCount, uint32_t spirvVersion);

// On success the text goes to the log (line by line when long); a failed
// disassembly logs nothing.
void SPIRVDebug_Disassemble(const uint32_t *words, uint32_t wordCount, uint32_t spirvVersion);

// The binary of SPIR-V text (numeric ids kept) in a new buffer from `pool`
// (freed to that pool) and its word count, or null after a warning.
uint32_t *SPIRVDebug_TextToBinary(const char *text, uint32_t length, QELMMPoolId pool,
                                  uint32_t *wordCount, uint32_t spirvVersion);

// Writes the bytes to "<hash1>_<hash2>_ID_<id>.<stage>.spv" in the working
// directory unless that name exists (a symlink included): an existing
// dump is never overwritten or followed.
void SPIRVDebug_DumpShader(const void *bytes, uint32_t byteLength, uint64_t hash1, uint64_t hash2,
                           uint32_t shaderId, uint32_t stage);
