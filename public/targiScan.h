// Scan results of a TARGI program and the linkage signature of a
// neighbouring stage. `Shim3D` copies `TARGIScanInfo` whole.
#pragma once

#include <cstdint>

#include "public/targiFormat.h"

struct TARGIScanIndexRange {
   uint8_t first;  // 255 = none
   uint8_t end;
   uint8_t mask;
};

enum : uint32_t {
   TARGI_SCAN_INDEX_RANGE_INPUT = 0,
   TARGI_SCAN_INDEX_RANGE_OUTPUT = 1,
   TARGI_SCAN_INDEX_RANGE_PATCH = 2,
   TARGI_SCAN_NO_SEMANTIC = 33,
};

struct TARGIScanInfo {
   uint32_t programLength;
   uint8_t inputSemantics[32][4];   // 33 = unused
   uint8_t outputSemantics[32][4];  // 33 = unused
   uint32_t inputRegs;
   uint32_t outputRegs;
   uint32_t domainControlPoints;
   uint32_t controlPointOutputs;
   uint32_t genericInputRegs;
   uint32_t tempxArrays;
   uint32_t properties;
   uint32_t comparisonResources[4];  // 128 bits
   int16_t highestIndex[TARGI_FILE_COUNT];  // -1 = none
   uint16_t constantBuffers;
   uint16_t dynamicConstantBuffers;
   uint16_t constantBufferSizes[16];
   uint16_t samplers;
   uint16_t comparisonSamplers;  // named by an instruction that compares
   uint16_t plainSamplers;       // named by any other instruction
   uint32_t calls;
   uint32_t conditionalCalls;
   uint32_t subroutines;
   uint8_t resourceDims[128];
   uint8_t viewDims[64];
   uint8_t outputTopology;
   uint8_t domain;
   uint8_t streams;
   uint8_t hasControlPointPhase;
   uint8_t relativeInput;
   uint8_t relativeOutput;
   uint8_t relativePatchConstant;
   uint8_t relativeControlPoint;
   uint8_t samplePosition;
   uint8_t discard;
   uint8_t rasterizerSampleInfo;
   uint8_t rasterizerSamplePosition;
   uint8_t interfaces;
   uint8_t perSampleInput;
   uint64_t viewsUsed;
   uint64_t viewCounters;
   uint64_t viewAtomics;
   uint64_t indexRangeFiles;
   uint32_t outputControlPoints;
   TARGIScanIndexRange indexRanges[3];
};

struct TARGIScanResourcePair {
   uint8_t resource;
   uint8_t sampler;  // 0xFF = none
   uint8_t comparison;
};

struct TARGIScanResourceInfo {
   uint8_t resourceReturnTypes[128];
   TARGIScanResourcePair pairs[128];
   uint32_t pairCount;
   uint32_t resourcesUsed[4];  // 128 bits
   uint8_t viewReturnTypes[64];
};

enum : uint32_t { TARGI_SCAN_MAX_INTERFACES = 256 };

struct TARGIScanInterfaceEntry {
   uint32_t number;
   uint32_t arrayLength;
   uint32_t tableCount;
};

struct TARGIScanInterfaceInfo {
   TARGIScanInterfaceEntry entries[TARGI_SCAN_MAX_INTERFACES];
   uint32_t count;
   uint32_t functionTableCount;
};

// Linkage signature: inputs, patch constants and outputs of the
// neighbouring stage, each {register, system value, component mask}.
enum TARGISigKind : uint32_t { TARGI_SIG_IN = 0, TARGI_SIG_PC = 1, TARGI_SIG_OUT = 2, TARGI_SIG_KINDS = 3 };
enum : uint32_t { TARGI_SIG_MAX_ENTRIES = 128 };

struct TARGISignatureEntry {
   uint32_t reg;
   uint32_t sysValue;
   uint32_t mask;
};

struct TARGILinkageSignature {
   uint32_t count[TARGI_SIG_KINDS];
   TARGISignatureEntry entries[TARGI_SIG_KINDS][TARGI_SIG_MAX_ENTRIES];
};
