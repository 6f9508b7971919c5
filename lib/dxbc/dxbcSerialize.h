// DXBC container writer: wraps the four token streams of a DXBCStreamSet,
// with signatures and the class-instance table, into a checksummed DXBC
// container; and a reader that finds the program chunk of a container.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/dxbc/dxbcEmit.h"

inline constexpr uint32_t kDXBCMaxSignatureEntries = 128;
inline constexpr uint32_t kDXBCMaxInterfaceEntries = 256;

struct DXBCInterfaceSlot {
   uint16_t firstSlot;
   uint16_t slotCount;
   uint16_t unused;  // not written
};

struct DXBCInterfaces {
   DXBCInterfaceSlot slots[kDXBCMaxInterfaceEntries];
   uint32_t numSlots;    // at most 256
   uint32_t numClasses;  // at most 256
};

// One signature element as the caller gives it. `semantic` packs the
// semantic code (bits 0-7, 0..32: TARGI's semantic codes), the semantic
// index (bits 8-23) and the stream (bits 24-25).
struct DXBCSignatureEntry {
   uint32_t componentType;  // the container's register component type
   uint32_t registerIndex;
   uint32_t mask;           // bits 0-3
   uint32_t semantic;
};

struct DXBCSignatures {
   uint32_t numInputs;
   DXBCSignatureEntry inputs[kDXBCMaxSignatureEntries];
   uint32_t numOutputs;
   DXBCSignatureEntry outputs[kDXBCMaxSignatureEntries];
   uint32_t numPatchConstants;
   DXBCSignatureEntry patchConstants[kDXBCMaxSignatureEntries];
};

inline uint32_t DXBCSignature_Pack(uint32_t code, uint32_t index, uint32_t stream)
{
   return (code & 0xFF) | (index & 0xFFFF) << 8 | (stream & 3) << 24;
}

// Chunk tags as words (four ASCII characters in file order).
inline constexpr uint32_t DXBCTag(const char (&t)[5])
{
   return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
          uint32_t(uint8_t(t[3])) << 24;
}

// The exact size in bytes of the container for these inputs; 0 for a
// version other than 40, 41 or 50.
uint64_t DXBCSerialize_ContainerSize(const DXBCStreamSet *set, const DXBCInterfaces *interfaces,
                                     const DXBCSignatures *signatures, uint32_t version);

// Writes the container into out (outSize bytes) and returns its size in
// bytes. A version other than 40, 41 or 50, or a buffer smaller than the
// container, writes nothing and returns 0 (the debug build stops on a
// buffer that is too small). The flags act in the debug build only:
// verbose logs the program's listing, validate stops the process when the
// program does not validate for its type, dump writes the container to
// "dxbc-%08x.bin" in the working directory (never through a symlink).
uint32_t DXBCSerialize_GenerateBytecode(const DXBCStreamSet *set, const DXBCInterfaces *interfaces,
                                        const DXBCSignatures *signatures, uint32_t version,
                                        uint8_t *out, uint64_t outSize, bool verbose,
                                        bool validate, bool dump);

// One signature chunk (header included) at out; returns its size in words.
uint32_t DXBCSerialize_WriteSignature(uint32_t programType, uint32_t tag, uint32_t count,
                                      const DXBCSignatureEntry *entries, bool isOutput,
                                      uint8_t *out);
// The "IFCE" chunk (header included) at out; returns its size in words.
uint32_t DXBCSerialize_WriteInterfaces(const DXBCInterfaces *interfaces, uint8_t *out);
// The name written for an entry, and its semantic index.
const char *DXBCSerialize_SemanticName(uint32_t semantic, uint32_t programType, bool isOutput,
                                       uint32_t *semanticIndex);
// Sort order of elements: stream, then register, then mask.
bool DXBCSerialize_CompareElements(const DXBCSignatureEntry &a, const DXBCSignatureEntry &b);

// The container checksum over byteCount bytes (any count: the final block
// takes the remainder 0..63).
void DXBCSerialize_Checksum(const uint8_t *data, uint32_t byteCount, uint32_t out[4]);
// One MD5 compression step (RFC 1321) over a 64-byte block.
void DXBCSerialize_MD5Transform(uint32_t state[4], const uint8_t block[64]);

// The data of the first "SHDR" or "SHEX" chunk and its size, or null when
// the container is malformed or has none. The checksum is not verified.
const uint8_t *DXBCSerialize_FindShaderChunk(const uint8_t *container, uint32_t byteSize,
                                             uint32_t *chunkSize);
