// Test-only reader of DXBC containers: takes the SHDR/SHEX token stream and
// the ISGN/OSGN(OSG5)/PCSG signatures and lays them out as the device hands
// them over (code, then the signature block).
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "public/shaderSM4.h"

namespace sm4test {

struct DxbcShader {
   std::vector<uint32_t> stream;  // code followed by the signature block
   uint32_t programTypeField = 0;
   uint32_t versionByte = 0;
};

inline uint32_t ReadU32(const std::vector<uint8_t> &b, size_t at)
{
   uint32_t v;
   std::memcpy(&v, b.data() + at, 4);
   return v;
}

// Reads one signature chunk's elements as device entries: register,
// system value (0 for the names above the token format's 0..22), mask.
//
// OSG5 elements (firstField 4: a stream number leads each) of streams other
// than 0 are left out. The device's entries carry no stream, and a geometry
// shader's streams reuse the same registers and components: kept, they
// would read as one output declared twice. The block describes stream 0.
inline bool ReadSignatureChunk(const std::vector<uint8_t> &b, size_t at, size_t size, uint32_t elementSize,
                               uint32_t firstField, std::vector<SM4SignatureEntry> *out)
{
   if (size < 8) {
      return false;
   }
   uint32_t count = ReadU32(b, at);
   uint32_t offset = ReadU32(b, at + 4);
   if (offset > size || (size - offset) / elementSize < count) {
      return false;
   }
   for (uint32_t i = 0; i < count; i++) {
      size_t e = at + offset + size_t{i} * elementSize + firstField;
      if (firstField == 4 && ReadU32(b, e - 4) != 0) {
         continue;
      }
      uint32_t systemValue = ReadU32(b, e + 8);
      uint32_t reg = ReadU32(b, e + 16);
      uint32_t mask = b[e + 20];
      out->push_back({reg, systemValue <= 22 ? systemValue : 0, mask, 0, 0});
   }
   return true;
}

inline std::optional<DxbcShader> ReadDxbc(const std::vector<uint8_t> &b)
{
   if (b.size() < 32 || std::memcmp(b.data(), "DXBC", 4) != 0) {
      return std::nullopt;
   }
   uint32_t chunks = ReadU32(b, 28);
   if (chunks > 64 || b.size() < 32 + size_t{chunks} * 4) {
      return std::nullopt;
   }
   std::vector<uint32_t> code;
   std::vector<SM4SignatureEntry> sig[3];
   for (uint32_t c = 0; c < chunks; c++) {
      size_t at = ReadU32(b, 32 + 4 * c);
      if (at + 8 > b.size()) {
         return std::nullopt;
      }
      size_t size = ReadU32(b, at + 4);
      if (size > b.size() - at - 8) {
         return std::nullopt;
      }
      const char *tag = reinterpret_cast<const char *>(b.data() + at);
      size_t data = at + 8;
      bool ok = true;
      if (std::memcmp(tag, "SHDR", 4) == 0 || std::memcmp(tag, "SHEX", 4) == 0) {
         code.resize(size / 4);
         if (!code.empty()) {
            std::memcpy(code.data(), b.data() + data, code.size() * 4);
         }
      } else if (std::memcmp(tag, "ISGN", 4) == 0) {
         ok = ReadSignatureChunk(b, data, size, 24, 0, &sig[0]);
      } else if (std::memcmp(tag, "OSGN", 4) == 0) {
         ok = ReadSignatureChunk(b, data, size, 24, 0, &sig[1]);
      } else if (std::memcmp(tag, "OSG5", 4) == 0) {
         ok = ReadSignatureChunk(b, data, size, 28, 4, &sig[1]);
      } else if (std::memcmp(tag, "PCSG", 4) == 0) {
         ok = ReadSignatureChunk(b, data, size, 24, 0, &sig[2]);
      }
      if (!ok) {
         return std::nullopt;
      }
   }
   if (code.size() < 2 || code[1] > code.size()) {
      return std::nullopt;
   }
   DxbcShader s;
   s.versionByte = code[0] & 0xFF;
   s.programTypeField = code[0] >> 16;
   s.stream.assign(code.begin(), code.begin() + code[1]);
   s.stream.push_back(kSM4SignatureMagic);
   for (auto &list : sig) {
      s.stream.push_back(static_cast<uint32_t>(list.size()));
   }
   for (auto &list : sig) {
      for (const SM4SignatureEntry &e : list) {
         s.stream.insert(s.stream.end(), {e.registerIndex, e.semanticName, e.mask, 0, 0});
      }
   }
   return s;
}

// SM4ProgramType of a version-token program-type field.
inline uint32_t ProgramTypeOfField(uint32_t field)
{
   switch (field) {
   case 0: return SM4_PROGRAM_PIXEL;
   case 1: return SM4_PROGRAM_VERTEX;
   case 2: return SM4_PROGRAM_GEOMETRY;
   case 3: return SM4_PROGRAM_HULL;
   case 4: return SM4_PROGRAM_DOMAIN;
   default: return SM4_PROGRAM_COMPUTE;
   }
}

}  // namespace sm4test
