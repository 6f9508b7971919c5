// SM1-3 opcode table and token reader (see shaderSM3.h).
#include "lib/svga/shaderSM3.h"

#include <cstring>
#include <iterator>

namespace {

// Decodes SM1-3 shader bytecode one instruction at a time. ShaderParse_InitSM3 checks the version
// token and leaves the cursor behind it; repeated calls of ShaderParse_NextInstructionSM3 then use
// the opcode table to learn which operand tokens follow. Every token after the version passes
// through ShaderParse_ReadTokensSM3, which does the bounds check. The error flag in the reader is
// sticky: once set, further reads return false.
constexpr uint32_t kBlockNone = SHADER_SM3_BLOCK_NONE;
constexpr uint32_t kBlockCloses = SHADER_SM3_BLOCK_CLOSES;
constexpr uint32_t kBlockOpens = SHADER_SM3_BLOCK_OPENS;
constexpr uint32_t kBlockElse = SHADER_SM3_BLOCK_ELSE;

// Four bits per operand: class 3 for operand 2 is 0x300.
constexpr uint32_t Class(uint32_t operand, uint32_t cls) { return cls << (4 * operand); }

constexpr ShaderOpcodeInfoSM3 Op(const char *name, uint32_t opcode, uint32_t dst, uint32_t src,
                                 uint32_t block, bool compare, uint32_t classes, uint32_t targi)
{
   // The packed word holds dst in bits 0-1, src in 2-4, block in 5-6, the opcode in 7-22, targi in
   // 23-30 and compare in bit 31. A value too wide for its field would spill into the next one.
   return {name,
           dst | (src << 2) | (block << 5) | (opcode << 7) | (targi << 23) |
              (compare ? 0x80000000u : 0u),
           classes};
}

constexpr ShaderOpcodeInfoSM3 Unused(uint32_t)
{
   // The two masks together fill the opcode field with 0xFFFF. The invalid targi value is what the
   // lookup tests to recognise a gap.
   return {"???", (0x1FFu << 7) | (0x7Fu << 16) | (SHADER_SM3_TARGI_INVALID << 23), 0};
}

constexpr uint32_t kRelativeBit = 1u << 13;
constexpr uint32_t kPredicatedBit = 1u << 28;

bool IsPixel(const ShaderReaderSM3 *r) { return (r->flags & SHADER_READER_SM3_PIXEL) != 0; }
uint32_t ModelVersion(const ShaderReaderSM3 *r) { return r->version & 0xFFFF; }

// Returns false so that callers can set the flag and leave in one statement.
bool Fail(ShaderReaderSM3 *r)
{
   r->flags |= SHADER_READER_SM3_ERROR;
   return false;
}

bool ReadToken(ShaderReaderSM3 *r, uint32_t *out) { return ShaderParse_ReadTokensSM3(r, 4, out); }

bool AcceptedVersion(uint32_t v, bool pixel)
{
   if (pixel) {
      return (v >= 0xFFFF0100 && v <= 0xFFFF0104) || v == 0xFFFF0200 || v == 0xFFFF0201 ||
             v == 0xFFFF0300;
   }
   return v == 0xFFFE0100 || v == 0xFFFE0101 || v == 0xFFFE0200 || v == 0xFFFE0201 || v == 0xFFFE0300;
}

}  // namespace

// The lookup indexes by opcode, so the list must supply its rows in opcode order, gaps included.
const ShaderOpcodeInfoSM3 ShaderOpcodeTableSM3[97] = {
#define SHADER_SM3_OPCODE_ROW(op, id, name, dst, src, block, compare, classes, targi) \
   Op(name, op, dst, src, block, compare, classes, targi),
#define SHADER_SM3_OPCODE_UNUSED_ROW(op) Unused(op),
   SHADER_SM3_OPCODES(SHADER_SM3_OPCODE_ROW, SHADER_SM3_OPCODE_UNUSED_ROW)
#undef SHADER_SM3_OPCODE_ROW
#undef SHADER_SM3_OPCODE_UNUSED_ROW
};

const ShaderOpcodeInfoSM3 *ShaderOpcodes_GetInfoSM3(uint32_t opcode)
{
   if (opcode >= std::size(ShaderOpcodeTableSM3)) {
      return nullptr;
   }
   const ShaderOpcodeInfoSM3 &row = ShaderOpcodeTableSM3[opcode];
   return ShaderOpcodeInfoSM3_TARGIOpcode(row) == SHADER_SM3_TARGI_INVALID ? nullptr : &row;
}

bool ShaderParse_InitSM3(const void *bytecode, size_t byteLength, bool pixelShader,
                         ShaderReaderSM3 *reader)
{
   *reader = {};
   // The reader has been cleared already, so a failure here leaves null pointers with the error
   // flag set, and later reads stop at the flag.
   if (bytecode == nullptr || byteLength < 4) {
      return Fail(reader);
   }
   const uint8_t *start = static_cast<const uint8_t *>(bytecode);
   reader->start = start;
   // Trailing bytes that do not fill a token are ignored: 11 bytes end after 8.
   reader->end = start + (byteLength / 4) * 4;
   reader->cursor = start + 4;
   std::memcpy(&reader->version, start, 4);
   if (pixelShader) {
      reader->flags |= SHADER_READER_SM3_PIXEL;
   }
   if (!AcceptedVersion(reader->version, pixelShader)) {
      return Fail(reader);
   }
   return true;
}

bool ShaderParse_ReadTokensSM3(ShaderReaderSM3 *reader, uint64_t n, void *dst)
{
   if (reader->flags & SHADER_READER_SM3_ERROR) {
      return false;
   }
   const uint64_t rounded = (n + 3) & ~uint64_t(3);
   const uint64_t left = uint64_t(reader->end - reader->cursor);
   // For n above UINT64_MAX - 3 the rounding wraps to a small number, so n itself is tested too.
   // On failure the cursor does not move.
   if (n > UINT64_MAX - 3 || rounded > left) {
      return Fail(reader);
   }
   if (dst != nullptr && n != 0) {
      std::memcpy(dst, reader->cursor, size_t(n));
   }
   reader->cursor += rounded;
   return true;
}

bool ShaderParse_NextInstructionSM3(ShaderReaderSM3 *reader, ShaderInstructionSM3 *inst,
                                    ShaderOpcodeInfoSM3 *info)
{
   *inst = {};
   *info = {};
   if (!ReadToken(reader, &inst->opcode)) {
      return false;
   }
   const uint32_t opcode = inst->opcode & 0xFFFF;
   // The fixed-size operands are copied straight over the fields behind the opcode, so the layout
   // of ShaderInstructionSM3 must keep at least 20 contiguous bytes there.
   uint8_t *payload = reinterpret_cast<uint8_t *>(inst) + sizeof(uint32_t);
   switch (opcode) {
   case SHADER_SM3_OP_DCL:
   case SHADER_SM3_OP_DEFB:
      return ShaderParse_ReadTokensSM3(reader, 8, payload);
   case SHADER_SM3_OP_DEFI:
   case SHADER_SM3_OP_DEF:
      return ShaderParse_ReadTokensSM3(reader, 20, payload);
   case SHADER_SM3_OP_COMMENT:
      // The upper half of the token is the comment length in tokens: 3 skips 12 bytes.
      return ShaderParse_ReadTokensSM3(reader, uint64_t(inst->opcode >> 16) * 4, nullptr);
   case SHADER_SM3_OP_END:
      // The end also returns false, so callers must look at the error flag to tell a clean end
      // from tokens left over.
      return reader->cursor == reader->end ? false : Fail(reader);
   case SHADER_SM3_OP_PHASE:
      return true;
   default:
      break;
   }
   const ShaderOpcodeInfoSM3 *row = ShaderOpcodes_GetInfoSM3(opcode);
   if (row == nullptr) {
      return Fail(reader);
   }
   *info = *row;
   const bool pixel = IsPixel(reader);
   const uint32_t model = ModelVersion(reader);
   // The source count depends on the version; info is a copy, so changing it leaves the shared
   // table alone.
   if (opcode == 37 && model >= 0x300) {  // sincos
      ShaderOpcodeInfoSM3_SetSrcCount(info, 1);
   }
   if (pixel && model == 0x104 && (opcode == 64 || opcode == 66)) {  // texcoord, tex
      ShaderOpcodeInfoSM3_SetSrcCount(info, 1);
   }
   if (pixel && model >= 0x200 && opcode == 66) {
      ShaderOpcodeInfoSM3_SetSrcCount(info, 2);
   }

   if (ShaderOpcodeInfoSM3_DstCount(*info) == 1) {
      if (!ReadToken(reader, &inst->dst)) {
         return false;
      }
      // The extra address token must be consumed at this point, or each later operand would be
      // read one token off.
      if (!pixel && (inst->dst & kRelativeBit)) {
         if (model < 0x300) {
            return Fail(reader);
         }
         if (!ReadToken(reader, &inst->dstRel)) {
            return false;
         }
      }
   }
   // In the stream the predicate sits between the destination and the sources.
   if ((inst->opcode & kPredicatedBit) && !ReadToken(reader, &inst->predicate)) {
      return false;
   }
   const uint32_t sources = ShaderOpcodeInfoSM3_SrcCount(*info);
   for (uint32_t i = 0; i < sources && i < 4; i++) {
      if (!ReadToken(reader, &inst->src[i].token)) {
         return false;
      }
      if (inst->src[i].token & kRelativeBit) {
         // Before 2.0 the stream has no address token; reading one would swallow the next operand.
         if (model < 0x200) {
            inst->src[i].rel = SHADER_SM3_IMPLIED_REL;
         } else if (!ReadToken(reader, &inst->src[i].rel)) {
            return false;
         }
      }
   }
   return true;
}
