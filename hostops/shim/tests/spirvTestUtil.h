// Test helpers: a minimal valid module frame around the builder, and the
// checks every built module must pass (validator, parser, base-type kinds).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "public/spirvEmit.h"
#include "public/spirvParse.h"

struct SpirvFrameOptions {
   bool declare64 = false;    // Float64/Int64 capabilities and both 64-bit scalars
   bool privateSet = false;   // "TSN.001" import into section 5
   uint32_t entryInterfaceCount = 0;  // extra (unknown) ids for the entry point
   std::vector<uint32_t> capabilities;  // beyond Shader (and the 64-bit ones)
};

// Writes header, capabilities, imports, memory model, base types, the entry
// point (GLCompute, LocalSize 1 1 1) and opens main's first block. Returns
// the id of the void(void) function type.
uint32_t SpirvTest_BeginModule(SPIRVEmitContext *ctx, const SpirvFrameOptions &options = {});
// Closes main (OpReturn, OpFunctionEnd) and builds.
std::vector<uint32_t> SpirvTest_EndModule(SPIRVEmitContext *ctx, bool omitPrivateImports = true);
std::vector<uint32_t> SpirvTest_Build(SPIRVEmitContext *ctx, bool omitPrivateImports);
// A bool constant usable as a branch condition.
uint32_t SpirvTest_True(SPIRVEmitContext *ctx);
// Writes a complete void(void) function into the code slot.
void SpirvTest_Function(SPIRVEmitContext *ctx, uint32_t functionId, uint32_t functionTypeId);

// spirv-val --target-env vulkan1.1 on the words: "" when valid, else its text.
std::string SpirvTest_Validate(const std::vector<uint32_t> &words);
// A module with the private set "TSN.001" as its validation sees it: the
// import dropped and each of the set's instructions standing as an OpUndef
// of its result type. A malformed instruction ends the copy.
std::vector<uint32_t> SpirvTest_WithoutPrivateSet(const std::vector<uint32_t> &words);
// The three checks: valid, parses, each declared base type has its class as
// kind. Returns "" or a description. With SPIRV_SEED_DIR set, also writes the
// module there as a fuzz seed.
std::string SpirvTest_Check(const SPIRVEmitContext *ctx, const std::vector<uint32_t> &words,
                            const char *seedName);

// With SPIRV_SEED_DIR set, writes the words there as "<name>.spv".
void SpirvTest_WriteSeed(const char *name, const std::vector<uint32_t> &words);

// The instructions of a module (after the header), as {opcode, operands}.
struct SpirvInst {
   uint32_t opcode;
   std::vector<uint32_t> operands;
};
std::vector<SpirvInst> SpirvTest_Instructions(const std::vector<uint32_t> &words);
std::vector<SpirvInst> SpirvTest_SectionInstructions(const SPIRVEmitContext *ctx, uint32_t section);
uint32_t FloatBits(float f);
