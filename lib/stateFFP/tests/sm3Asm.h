// Test token assembler for Direct3D 9 shader-model 1-3 streams: instructions
// are encoded from their fields by the published token layout.
//
//   instruction  bits 0-15 opcode, 16-23 controls (comparison in 16-18),
//                24-27 length in tokens (2.0 and later), 28 predicated,
//                30 co-issue
//   destination  0-10 number, 11-12 type bits 3-4, 13 relative, 16-19 mask,
//                20-23 result modifier, 24-27 shift, 28-30 type bits 0-2, 31 set
//   source       0-10 number, 11-12 type bits 3-4, 13 relative, 16-23 swizzle,
//                24-27 source modifier, 28-30 type bits 0-2, 31 set
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

enum : uint32_t {
   SM3_REG_TEMP = 0,
   SM3_REG_INPUT = 1,
   SM3_REG_CONST = 2,
   SM3_REG_ADDR = 3,  // a0 (vertex), t# (pixel)
   SM3_REG_RASTOUT = 4,
   SM3_REG_ATTROUT = 5,
   SM3_REG_OUTPUT = 6,
   SM3_REG_CONSTINT = 7,
   SM3_REG_COLOROUT = 8,
   SM3_REG_DEPTHOUT = 9,
   SM3_REG_SAMPLER = 10,
   SM3_REG_CONSTBOOL = 14,
   SM3_REG_LOOP = 15,
   SM3_REG_MISCTYPE = 17,
   SM3_REG_LABEL = 18,
   SM3_REG_PREDICATE = 19,
};

enum : uint32_t {
   SM3_SWZ_XYZW = 0xE4,
   SM3_SWZ_XXXX = 0x00,
   SM3_SWZ_YYYY = 0x55,
   SM3_SWZ_ZZZZ = 0xAA,
   SM3_SWZ_WWWW = 0xFF,
};

constexpr uint32_t SM3_Swizzle(uint32_t x, uint32_t y, uint32_t z, uint32_t w)
{
   return (x & 3) | (y & 3) << 2 | (z & 3) << 4 | (w & 3) << 6;
}

struct SM3InstrFields {
   uint32_t opcode = 0;
   uint32_t controls = 0;
   uint32_t length = 0;
   bool predicated = false;
   bool coissue = false;
};

struct SM3DstFields {
   uint32_t type = 0;
   uint32_t num = 0;
   uint32_t mask = 0xF;
   uint32_t mod = 0;    // 1 saturate, 2 partial precision, 4 centroid
   uint32_t shift = 0;  // 4-bit signed scale
   bool relative = false;
};

struct SM3SrcFields {
   uint32_t type = 0;
   uint32_t num = 0;
   uint32_t swizzle = SM3_SWZ_XYZW;
   uint32_t mod = 0;  // 1 negate, ..., 11 abs, 12 abs negate, 13 not
   bool relative = false;
};

constexpr uint32_t SM3Asm_EncodeInstr(const SM3InstrFields &f)
{
   return (f.opcode & 0xFFFF) | (f.controls & 0xFF) << 16 | (f.length & 0xF) << 24 |
          (f.predicated ? 1u : 0u) << 28 | (f.coissue ? 1u : 0u) << 30;
}

constexpr uint32_t SM3Asm_TypeBits(uint32_t type)
{
   return (type & 7) << 28 | (type & 0x18) << 8;
}

constexpr uint32_t SM3Asm_EncodeDst(const SM3DstFields &f)
{
   return (f.num & 0x7FF) | SM3Asm_TypeBits(f.type) | (f.relative ? 1u : 0u) << 13 | (f.mask & 0xF) << 16 |
          (f.mod & 0xF) << 20 | (f.shift & 0xF) << 24 | 1u << 31;
}

constexpr uint32_t SM3Asm_EncodeSrc(const SM3SrcFields &f)
{
   return (f.num & 0x7FF) | SM3Asm_TypeBits(f.type) | (f.relative ? 1u : 0u) << 13 | (f.swizzle & 0xFF) << 16 |
          (f.mod & 0xF) << 24 | 1u << 31;
}

constexpr uint32_t SM3_Dst(uint32_t type, uint32_t num, uint32_t mask = 0xF, uint32_t mod = 0)
{
   return SM3Asm_EncodeDst({type, num, mask, mod, 0, false});
}

constexpr uint32_t SM3_Src(uint32_t type, uint32_t num, uint32_t swizzle = SM3_SWZ_XYZW, uint32_t mod = 0)
{
   return SM3Asm_EncodeSrc({type, num, swizzle, mod, false});
}

constexpr uint32_t SM3_Version(bool pixel, uint32_t major, uint32_t minor)
{
   return (pixel ? 0xFFFF0000u : 0xFFFE0000u) | major << 8 | minor;
}

// Builds one stream: the version token, instructions, the end token.
class SM3Asm {
public:
   explicit SM3Asm(uint32_t versionToken) : tokens_{versionToken} {}

   // An instruction of already encoded parameter tokens (destination first,
   // relative-address and predicate tokens where they stand).
   SM3Asm &Op(uint32_t opcode, std::initializer_list<uint32_t> params, uint32_t controls = 0)
   {
      SM3InstrFields f;
      f.opcode = opcode;
      f.controls = controls;
      return OpEx(f, params);
   }
   // The length field is filled for 2.0 and later streams unless given.
   SM3Asm &OpEx(SM3InstrFields f, std::initializer_list<uint32_t> params)
   {
      if (f.length == 0 && Major() >= 2) {
         f.length = (uint32_t)params.size();
      }
      tokens_.push_back(SM3Asm_EncodeInstr(f));
      tokens_.insert(tokens_.end(), params.begin(), params.end());
      return *this;
   }
   SM3Asm &Def(uint32_t reg, float x, float y, float z, float w)
   {
      float v[4] = {x, y, z, w};
      uint32_t bits[4];
      std::memcpy(bits, v, sizeof bits);
      return Op(81, {SM3_Dst(SM3_REG_CONST, reg), bits[0], bits[1], bits[2], bits[3]});
   }
   SM3Asm &Defi(uint32_t reg, int32_t x, int32_t y, int32_t z, int32_t w)
   {
      return Op(48, {SM3_Dst(SM3_REG_CONSTINT, reg), (uint32_t)x, (uint32_t)y, (uint32_t)z, (uint32_t)w});
   }
   SM3Asm &Defb(uint32_t reg, bool v) { return Op(47, {SM3_Dst(SM3_REG_CONSTBOOL, reg), v ? 1u : 0u}); }
   // dcl with its usage token and destination.
   SM3Asm &Dcl(uint32_t usage, uint32_t usageIndex, uint32_t dstToken)
   {
      return Op(31, {(usage & 0x1F) | (usageIndex & 0xF) << 16 | 1u << 31, dstToken});
   }
   SM3Asm &DclSampler(uint32_t reg, uint32_t textureType)
   {
      return Op(31, {(textureType & 0xF) << 27 | 1u << 31, SM3_Dst(SM3_REG_SAMPLER, reg)});
   }
   SM3Asm &Comment(std::initializer_list<uint32_t> words)
   {
      tokens_.push_back(0xFFFEu | (uint32_t)words.size() << 16);
      tokens_.insert(tokens_.end(), words.begin(), words.end());
      return *this;
   }
   SM3Asm &Raw(uint32_t token)
   {
      tokens_.push_back(token);
      return *this;
   }
   std::vector<uint32_t> End()
   {
      std::vector<uint32_t> out = tokens_;
      out.push_back(0x0000FFFFu);
      return out;
   }

private:
   uint32_t Major() const { return (tokens_[0] >> 8) & 0xFF; }
   std::vector<uint32_t> tokens_;
};
