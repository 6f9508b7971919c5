// Wire layout of the body of the video-blit command: a 56-byte blit
// description at offset 24 and sub-blit entries of 88 bytes from offset 80.
//
// Bodies need not be aligned: read each structure with memcpy from a span of
// exactly its size (ROUtil_ReadVideoBltEntry / _ReadVideoBltDesc).
//
// Layout assumption (written down because the command's fields are known only
// by what the conversions copy): fields appear in the order the conversions
// name them and are naturally aligned. In the description this order cannot
// fit 56 bytes with a naturally aligned 64-bit field, so two things move: the
// single byte field sits in the free byte after the two leading bytes, and
// the 64-bit field is carried as two 32-bit halves (low first).
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/svga/svga3dUtil.h"

using SVGA3dVideoSignedRect = SVGASignedRect;
static_assert(sizeof(SVGA3dVideoSignedRect) == 16);

struct SVGA3dVideoBltEntry {
   uint32_t sourceSid;        // 0: turned into the renderer id by the handler
   uint32_t sourceMipLevel;   // 4
   uint32_t sourceFirstLayer; // 8
   uint32_t sourceLayerCount; // 12
   SVGA3dVideoSignedRect srcRect; // 16
   SVGA3dVideoSignedRect dstRect; // 32
   uint8_t rotation;          // 48: quarter turns
   uint8_t option;            // 49
   uint16_t pad0;             // 50
   uint32_t optionWord;       // 52
   uint8_t params[16];        // 56
   uint16_t field16;          // 72
   uint16_t pad1;             // 74
   uint32_t word0;            // 76: passed on by the handler
   uint32_t word1;            // 80: passed on by the handler
   uint8_t pad2[3];           // 84
   uint8_t lastByte;          // 87
};
static_assert(sizeof(SVGA3dVideoBltEntry) == 88);
static_assert(offsetof(SVGA3dVideoBltEntry, srcRect) == 16);
static_assert(offsetof(SVGA3dVideoBltEntry, rotation) == 48);
static_assert(offsetof(SVGA3dVideoBltEntry, optionWord) == 52);
static_assert(offsetof(SVGA3dVideoBltEntry, params) == 56);
static_assert(offsetof(SVGA3dVideoBltEntry, field16) == 72);
static_assert(offsetof(SVGA3dVideoBltEntry, lastByte) == 87);

struct SVGA3dVideoBltDesc {
   uint8_t firstByte;   // 0: non-zero = point sampling
   uint8_t secondByte;  // 1
   uint8_t fieldByte;   // 2
   uint8_t pad0;        // 3
   float background[4]; // 4
   uint32_t optionWord; // 20
   SVGA3dVideoSignedRect targetRect; // 24
   uint32_t field32;    // 40
   uint32_t field64Lo;  // 44
   uint32_t field64Hi;  // 48
   uint32_t finalField; // 52
};
static_assert(sizeof(SVGA3dVideoBltDesc) == 56);
static_assert(offsetof(SVGA3dVideoBltDesc, background) == 4);
static_assert(offsetof(SVGA3dVideoBltDesc, targetRect) == 24);
static_assert(offsetof(SVGA3dVideoBltDesc, finalField) == 52);

inline constexpr uint32_t SVGA3D_VIDEO_BLT_DESC_OFFSET = 24;
inline constexpr uint32_t SVGA3D_VIDEO_BLT_ENTRIES_OFFSET = 80;
