// SM1-3 disassembler.
#include "lib/state3d/shaderDump.h"

#include <bit>
#include <iterator>
#include <cstdlib>

#include "lib/svga/shaderSM3.h"
#include "public/diagText.h"

namespace {

// Nesting deeper than this is printed at this depth: a guest stream cannot
// make the text grow with the square of its length.
constexpr uint32_t kMaxIndent = 64;

// Set in a register parameter token when the register is indexed at run time; whether a further
// token names the index register depends on the shader version.
constexpr uint32_t kRelativeBit = 1u << 13;
// Set in the instruction token, and means that one more parameter token, the predicate, sits
// between the destination and the sources.
constexpr uint32_t kPredicatedBit = 1u << 28;
constexpr uint32_t kCoissueBit = 1u << 30;

enum : uint32_t {
   kRegTemp = 0, kRegInput = 1, kRegConst = 2, kRegAddrOrTexture = 3, kRegRastOut = 4,
   kRegAttrOut = 5, kRegTexcoordOut = 6, kRegConstInt = 7, kRegColorOut = 8, kRegDepthOut = 9,
   kRegSampler = 10, kRegConstBool = 14, kRegLoop = 15, kRegMisc = 17, kRegLabel = 18,
   kRegPredicate = 19,
};

// State of one disassembly, passed by reference through all the helpers. The cursor only moves
// forward and does not pass end. The version and isPixel must be set before any instruction is
// read, because they decide how many tokens it takes. The indent stays between 0 and kMaxIndent.
struct ShaderDumpSM3Context {
   const uint32_t *cursor;
   const uint32_t *end;
   uint32_t version;
   uint8_t isPixel;
   uint32_t indent;
   DynBuf out;
};

// The version token holds the major number in bits 8-15 and the minor in bits 0-7: 0xFFFF0104
// gives 1 and 4, printed as ps_1_4.
uint32_t Major(const ShaderDumpSM3Context &c)
{
   return (c.version >> 8) & 0xFF;
}

uint32_t Minor(const ShaderDumpSM3Context &c)
{
   return c.version & 0xFF;
}

// At the end the cursor stays where it is, so a truncated instruction can ask for further operands
// without moving past the stream.
uint32_t Next(ShaderDumpSM3Context &c)
{
   return c.cursor < c.end ? *c.cursor++ : 0;
}

void ShaderDumpSM3_Printf(ShaderDumpSM3Context &c, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

void ShaderDumpSM3_Printf(ShaderDumpSM3Context &c, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   DiagText_VPrintf<256>(&c.out, fmt, args);
   va_end(args);
}

// The five-bit type is split in the token: bits 28-30 hold its low three bits and bits 11-12 its
// high two. For 0x20000800 the parts are 2 and 8, giving 10, the sampler type. Register numbers
// are masked with 0x7FF so that they stop below bit 11.
uint32_t RegisterType(uint32_t token)
{
   return ((token >> 28) & 7) | ((token >> 8) & 0x18);
}

// Indexed directly by the usage code of a dcl token, so the order is part of the encoding. Codes
// from 14 to 31 have no entry and need the bounds check at the lookup.
constexpr const char *kUsages[] = {
   "_position", "_blendweight", "_blendindices", "_normal", "_psize", "_texcoord", "_tangent",
   "_binormal", "_tessfactor", "_positiont", "_color", "_fog", "_depth", "_sample",
};

// Index 0 is left out: usage 5 prints _texcoord with index 0 and _texcoord2 with index 2.
void ShaderDumpSM3_Usage(ShaderDumpSM3Context &c, uint32_t decl)
{
   const uint32_t usage = decl & 0x1F;
   const uint32_t index = (decl >> 16) & 0xF;
   ShaderDumpSM3_Printf(c, "%s", usage < std::size(kUsages) ? kUsages[usage] : "_???");
   if (index != 0) {
      ShaderDumpSM3_Printf(c, "%u", index);
   }
}

// The rel token matters only when the relative bit is set. Number 5 of c is then c[aL+5] if rel
// names the loop register, else c[a0.x+5] for address register 0. A null rel means the caller has
// no index token to offer, and ERROR takes the number's place. A rel of 0, which callers pass when
// the version has no such token, decodes as type 0, number 0 and so prints a0.x.
void ShaderDumpSM3_RegisterNumber(ShaderDumpSM3Context &c, const char *name, uint32_t token,
                                  const uint32_t *rel)
{
   const uint32_t number = token & 0x7FF;
   if (!(token & kRelativeBit)) {
      ShaderDumpSM3_Printf(c, "%s%u", name, number);
   } else if (rel == nullptr) {
      ShaderDumpSM3_Printf(c, "%sERROR", name);
   } else if (RegisterType(*rel) == kRegLoop) {
      ShaderDumpSM3_Printf(c, "%s[aL+%u]", name, number);
   } else {
      ShaderDumpSM3_Printf(c, "%s[a%u.x+%u]", name, *rel & 0x7FF, number);
   }
}

// A name that carries no number: anything else is printed as unexpected.
void Unnumbered(ShaderDumpSM3Context &c, const char *name, const char *odd, uint32_t token)
{
   const bool plain = (token & 0x7FF) == 0 && !(token & kRelativeBit);
   ShaderDumpSM3_Printf(c, "%s", plain ? name : odd);
}

void ShaderDumpSM3_Register(ShaderDumpSM3Context &c, uint32_t token, const uint32_t *rel)
{
   const uint32_t number = token & 0x7FF;
   switch (RegisterType(token)) {
   case kRegTemp: ShaderDumpSM3_RegisterNumber(c, "r", token, rel); break;
   case kRegInput: ShaderDumpSM3_RegisterNumber(c, "v", token, rel); break;
   case kRegConst: ShaderDumpSM3_RegisterNumber(c, "c", token, rel); break;
   case kRegAddrOrTexture:
      if (token & kRelativeBit) {
         ShaderDumpSM3_Printf(c, "t???");
      } else {
         ShaderDumpSM3_RegisterNumber(c, c.isPixel ? "t" : "a", token, rel);
      }
      break;
   case kRegRastOut: {
      constexpr const char *kNames[] = {"oPos", "oFog", "oPts"};
      ShaderDumpSM3_Printf(c, "%s", number < 3 ? kNames[number] : "ro???");
      break;
   }
   case kRegAttrOut:
      if (number < 2) {
         ShaderDumpSM3_RegisterNumber(c, "oD", token, rel);
      } else {
         ShaderDumpSM3_Printf(c, "oD???");
      }
      break;
   case kRegTexcoordOut:
      // Type 6 is the texture coordinate output oT before vertex shader 3.0 and the general output
      // o from there on.
      ShaderDumpSM3_RegisterNumber(c, c.isPixel || Major(c) < 3 ? "oT" : "o", token, rel);
      break;
   case kRegConstInt: ShaderDumpSM3_RegisterNumber(c, "i", token, rel); break;
   case kRegColorOut: ShaderDumpSM3_RegisterNumber(c, "oC", token, rel); break;
   case kRegDepthOut: Unnumbered(c, "oDepth", "oDepth???", token); break;
   case kRegSampler: ShaderDumpSM3_RegisterNumber(c, "s", token, rel); break;
   case kRegConstBool: ShaderDumpSM3_RegisterNumber(c, "b", token, rel); break;
   case kRegLoop: Unnumbered(c, "aL", "aL???", token); break;
   case kRegMisc:
      ShaderDumpSM3_Printf(c, "%s", number == 0 ? "vPos" : number == 1 ? "vFace" : "misc???");
      break;
   case kRegLabel: ShaderDumpSM3_RegisterNumber(c, "l", token, rel); break;
   case kRegPredicate: ShaderDumpSM3_RegisterNumber(c, "p", token, rel); break;
   default: ShaderDumpSM3_Printf(c, "unk???"); break;
   }
}

// Writes everything after the opcode name: modifiers, then the separating space, then the register
// and mask. The modifiers must come first because they attach to the name, as in mul_sat r0.xy.
// Callers therefore add no space of their own.
void ShaderDumpSM3_DstParam(ShaderDumpSM3Context &c, uint32_t token, const uint32_t *rel)
{
   if (token & (1u << 20)) ShaderDumpSM3_Printf(c, "_sat");
   if (token & (1u << 21)) ShaderDumpSM3_Printf(c, "_pp");
   if (token & (1u << 22)) ShaderDumpSM3_Printf(c, "_centroid");
   if (token & (1u << 23)) ShaderDumpSM3_Printf(c, "_???");
   // The shift is a signed four-bit power of two: 1 to 3 multiply by 2, 4 and 8, while 15, 14 and
   // 13 stand for -1, -2 and -3 and divide by 2, 4 and 8.
   switch ((token >> 24) & 0xF) {
   case 0: break;
   case 1: ShaderDumpSM3_Printf(c, "_x2"); break;
   case 2: ShaderDumpSM3_Printf(c, "_x4"); break;
   case 3: ShaderDumpSM3_Printf(c, "_x8"); break;
   case 13: ShaderDumpSM3_Printf(c, "_d8"); break;
   case 14: ShaderDumpSM3_Printf(c, "_d4"); break;
   case 15: ShaderDumpSM3_Printf(c, "_d2"); break;
   default: ShaderDumpSM3_Printf(c, "_???"); break;
   }
   ShaderDumpSM3_Printf(c, " ");
   ShaderDumpSM3_Register(c, token, rel);
   const uint32_t mask = (token >> 16) & 0xF;
   // A full mask is the default and is not written. Otherwise bit 0 is x and bit 3 is w, so 0x5
   // prints .xz.
   if (mask != 0xF) {
      ShaderDumpSM3_Printf(c, ".");
      for (uint32_t k = 0; k < 4; k++) {
         if ((mask >> k) & 1) {
            ShaderDumpSM3_Printf(c, "%c", "xyzw"[k]);
         }
      }
   }
}

// One modifier code can add text on both sides of the register, so it is switched on twice:
// SIGN_NEG on r0 gives -r0_bx2. Also used for the predicate, where NOT gives !p0.
void ShaderDumpSM3_SrcParam(ShaderDumpSM3Context &c, uint32_t token, const uint32_t *rel)
{
   const uint32_t modifier = (token >> 24) & 0xF;
   switch (modifier) {
   case SHADER_SM3_SRCMOD_NEG:
   case SHADER_SM3_SRCMOD_BIAS_NEG:
   case SHADER_SM3_SRCMOD_SIGN_NEG:
   case SHADER_SM3_SRCMOD_X2_NEG:
   case SHADER_SM3_SRCMOD_ABS_NEG: ShaderDumpSM3_Printf(c, "-"); break;
   case SHADER_SM3_SRCMOD_COMP: ShaderDumpSM3_Printf(c, "1-"); break;
   case SHADER_SM3_SRCMOD_NOT: ShaderDumpSM3_Printf(c, "!"); break;
   default: break;
   }
   ShaderDumpSM3_Register(c, token, rel);
   switch (modifier) {
   case SHADER_SM3_SRCMOD_BIAS: case SHADER_SM3_SRCMOD_BIAS_NEG: ShaderDumpSM3_Printf(c, "_bias"); break;
   case SHADER_SM3_SRCMOD_SIGN: case SHADER_SM3_SRCMOD_SIGN_NEG: ShaderDumpSM3_Printf(c, "_bx2"); break;
   case SHADER_SM3_SRCMOD_X2: case SHADER_SM3_SRCMOD_X2_NEG: ShaderDumpSM3_Printf(c, "_x2"); break;
   case SHADER_SM3_SRCMOD_DZ: ShaderDumpSM3_Printf(c, "_dz"); break;
   case SHADER_SM3_SRCMOD_DW: ShaderDumpSM3_Printf(c, "_dw"); break;
   case SHADER_SM3_SRCMOD_ABS: case SHADER_SM3_SRCMOD_ABS_NEG: ShaderDumpSM3_Printf(c, "_abs"); break;
   default:
      // NEG, COMP and NOT also arrive here but already have their prefix and need no suffix; only
      // codes above NOT are marked as unknown.
      if (modifier > SHADER_SM3_SRCMOD_NOT) {
         ShaderDumpSM3_Printf(c, "_???");
      }
      break;
   }
   const uint32_t swizzle = (token >> 16) & 0xFF;
   // Two bits select each component, lowest first. 0xE4 decodes to 0, 1, 2, 3, which is plain xyzw
   // and is not written.
   if (swizzle == 0xE4) {
      return;
   }
   // These four values repeat one component in all places, so a single letter is enough: 0x55
   // prints .y. Other swizzles are spelled out, as 0x1B prints .wzyx.
   if (swizzle == 0x00 || swizzle == 0x55 || swizzle == 0xAA || swizzle == 0xFF) {
      ShaderDumpSM3_Printf(c, ".%c", "xyzw"[swizzle & 3]);
      return;
   }
   ShaderDumpSM3_Printf(c, ".%c%c%c%c", "xyzw"[swizzle & 3], "xyzw"[(swizzle >> 2) & 3],
                        "xyzw"[(swizzle >> 4) & 3], "xyzw"[(swizzle >> 6) & 3]);
}

// Works in two passes: all operand tokens are read first, then the line is printed. The predicate
// comes after the destination in the stream but before the opcode name in the text, so reading and
// printing cannot be merged. The source count must be settled before reading, since a wrong one
// would make the main loop take operands for opcodes.
void ShaderDumpSM3_Instruction(ShaderDumpSM3Context &c, uint32_t token, const ShaderOpcodeInfoSM3 &row)
{
   const uint32_t opcode = token & 0xFFFF;
   const uint32_t block = ShaderOpcodeInfoSM3_BlockKind(row);
   // A closing instruction or an else steps out before its own line is indented, and an else steps
   // back in afterwards so that it lines up with its if. The check for 0 keeps a stray closing
   // instruction from wrapping the unsigned indent.
   if ((block == SHADER_SM3_BLOCK_CLOSES || block == SHADER_SM3_BLOCK_ELSE) && c.indent > 0) {
      c.indent--;
   }
   for (uint32_t i = 0; i < c.indent; i++) {
      ShaderDumpSM3_Printf(c, "  ");
   }
   if ((block == SHADER_SM3_BLOCK_OPENS || block == SHADER_SM3_BLOCK_ELSE) && c.indent < kMaxIndent) {
      c.indent++;
   }

   const char *name = row.name;
   uint32_t sources = ShaderOpcodeInfoSM3_SrcCount(row);
   const uint32_t major = Major(c);
   const bool pixel14 = c.isPixel && major == 1 && Minor(c) == 4;
   // The same opcode takes a different number of sources in different versions, so the count from
   // the table is replaced for these cases.
   if (opcode == SHADER_SM3_OP_SINCOS && major >= 3) {
      sources = 1;  // sincos
   } else if (opcode == SHADER_SM3_OP_TEXCOORD && c.isPixel && (major >= 2 || pixel14)) {
      sources = 1;  // texcoord (texcrd)
   } else if (opcode == SHADER_SM3_OP_TEX && pixel14) {
      sources = 1;
   } else if (opcode == SHADER_SM3_OP_TEX && c.isPixel && major >= 2) {
      sources = 2;
      name = "texld";
   }

   // Operand tokens in stream order.
   const bool hasDst = ShaderOpcodeInfoSM3_DstCount(row) != 0;
   uint32_t dst = 0, dstRel = 0, predicate = 0;
   uint32_t src[4] = {}, srcRel[4] = {};
   if (hasDst) {
      dst = Next(c);
      // Only vertex shaders from 3.0 on carry an index token for the destination. Elsewhere dstRel
      // stays 0 and no token is taken.
      if ((dst & kRelativeBit) && !c.isPixel && major >= 3) {
         dstRel = Next(c);
      }
   }
   if (token & kPredicatedBit) {
      predicate = Next(c);
   }
   // Bounds the count to the size of src and srcRel, whatever the table row says.
   sources = sources < 4 ? sources : 4;
   for (uint32_t i = 0; i < sources; i++) {
      src[i] = Next(c);
      // An index token follows the source in vertex shaders from 2.0 and pixel shaders from 3.0.
      // In vs_1_1 the index register is implied, so reading a token there would swallow the next
      // operand; srcRel stays 0 and prints as a0.x.
      if ((src[i] & kRelativeBit) && ((!c.isPixel && major >= 2) || (c.isPixel && major >= 3))) {
         srcRel[i] = Next(c);
      }
   }

   if (token & kCoissueBit) {
      ShaderDumpSM3_Printf(c, "+");
   }
   if (token & kPredicatedBit) {
      ShaderDumpSM3_Printf(c, "(");
      ShaderDumpSM3_SrcParam(c, predicate, nullptr);
      ShaderDumpSM3_Printf(c, ") ");
   }
   ShaderDumpSM3_Printf(c, "%s", name);
   const uint32_t control = (token >> 16) & 7;
   if (opcode == SHADER_SM3_OP_TEX) {
      if (control == 1) {
         ShaderDumpSM3_Printf(c, "p");
      } else if (control == 2) {
         ShaderDumpSM3_Printf(c, "b");
      } else if (control != 0) {
         ShaderDumpSM3_Printf(c, "???");
      }
   } else if (opcode == SHADER_SM3_OP_IFC || opcode == SHADER_SM3_OP_BREAKC ||
              opcode == SHADER_SM3_OP_SETP) {
      // Eight entries, one for each value of the three-bit control, so the index needs no check.
      // The values 0 and 7 name no comparison.
      constexpr const char *kCompare[] = {"_???", "_gt", "_eq", "_ge", "_lt", "_ne", "_le", "_???"};
      ShaderDumpSM3_Printf(c, "%s", kCompare[control]);
   } else if (control != 0) {
      ShaderDumpSM3_Printf(c, "_???");
   }
   if (hasDst) {
      ShaderDumpSM3_DstParam(c, dst, &dstRel);
   }
   for (uint32_t i = 0; i < sources; i++) {
      // DstParam has already written the space after the opcode name, so the first source needs
      // one only when there is no destination.
      ShaderDumpSM3_Printf(c, "%s", i == 0 && !hasDst ? " " : ", ");
      ShaderDumpSM3_SrcParam(c, src[i], &srcRel[i]);
   }
   ShaderDumpSM3_Printf(c, "\n");
}

// Takes two tokens, the description and then the register, before printing, because the suffix
// after dcl depends on the register's type.
void Declaration(ShaderDumpSM3Context &c)
{
   const uint32_t decl = Next(c);
   const uint32_t reg = Next(c);
   const uint32_t type = RegisterType(reg);
   ShaderDumpSM3_Printf(c, "dcl");
   if ((type == kRegTexcoordOut && !c.isPixel && Major(c) >= 3) ||
       (type == kRegInput && Major(c) >= 3)) {
      ShaderDumpSM3_Usage(c, decl);
   } else if (type == kRegSampler) {
      constexpr const char *kTextureTypes[] = {"_???", "_???", "_2d", "_cube", "_volume"};
      // Bits 27-30 give the sampler's texture type: 2 is _2d, 3 is _cube and 4 is _volume. The
      // field can reach 15, hence the bounds check.
      const uint32_t texture = (decl >> 27) & 0xF;
      ShaderDumpSM3_Printf(c, "%s", texture < std::size(kTextureTypes) ? kTextureTypes[texture] : "_???");
   }
   ShaderDumpSM3_DstParam(c, reg, nullptr);
   ShaderDumpSM3_Printf(c, "\n");
}

// The register token comes first, then one value token for defb or four for def and defi. All must
// be consumed, or the main loop would read the constants as instructions.
void Definition(ShaderDumpSM3Context &c, uint32_t opcode)
{
   const uint32_t reg = Next(c);
   if (opcode == SHADER_SM3_OP_DEFB) {
      ShaderDumpSM3_Printf(c, "defb ");
      ShaderDumpSM3_Register(c, reg, nullptr);
      ShaderDumpSM3_Printf(c, ", %s\n", (Next(c) & 0xFF) != 0 ? "TRUE" : "FALSE");
      return;
   }
   uint32_t v[4];
   for (uint32_t &w : v) {
      w = Next(c);
   }
   ShaderDumpSM3_Printf(c, "%s ", opcode == SHADER_SM3_OP_DEF ? "def" : "defi");
   ShaderDumpSM3_Register(c, reg, nullptr);
   if (opcode == SHADER_SM3_OP_DEF) {
      // The token is the float's bit pattern, so it is reinterpreted rather than converted:
      // 0x3F800000 prints as 1. For defi the same four words are printed as signed integers.
      auto f = [](uint32_t w) { return static_cast<double>(std::bit_cast<float>(w)); };
      ShaderDumpSM3_Printf(c, ", %.9g, %.9g, %.9g, %.9g\n", f(v[0]), f(v[1]), f(v[2]), f(v[3]));
   } else {
      ShaderDumpSM3_Printf(c, ", %d, %d, %d, %d\n", static_cast<int32_t>(v[0]),
                           static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]),
                           static_cast<int32_t>(v[3]));
   }
}

}  // namespace

// Reads the version token first, then dispatches on the low 16 bits of each instruction token; the
// handler called takes that instruction's operands. Each turn consumes at least one token, so the
// loop ends. A null or empty stream reads as version 0 and yields just the line vs_0_0.
char *ShaderDumpSM3_Program(const uint32_t *tokens, uint32_t tokenCount)
{
   ShaderDumpSM3Context c{};
   c.cursor = tokens;
   c.end = tokens != nullptr ? tokens + tokenCount : tokens;
   DynBuf_Init(&c.out);
   c.version = Next(c);
   // Pixel shader versions have 0xFFFF in the upper half and vertex shader versions 0xFFFE, so one
   // comparison tells them apart.
   c.isPixel = c.version >= 0xFFFF0000u;
   ShaderDumpSM3_Printf(c, "%s_%u_%u\n", c.isPixel ? "ps" : "vs", Major(c), Minor(c));
   while (c.cursor < c.end) {
      const uint32_t token = Next(c);
      const uint32_t opcode = token & 0xFFFF;
      switch (opcode) {
      case SHADER_SM3_OP_COMMENT: {
         // The upper half of the token is the comment's length in tokens. It is cut to what
         // remains, so that an overlong length moves the cursor to the end and not beyond it.
         const uint32_t skip = token >> 16;
         const uint32_t left = static_cast<uint32_t>(c.end - c.cursor);
         c.cursor += skip < left ? skip : left;
         break;
      }
      case SHADER_SM3_OP_END: ShaderDumpSM3_Printf(c, "end\n"); break;
      case SHADER_SM3_OP_PHASE: ShaderDumpSM3_Printf(c, "phase\n"); break;
      case SHADER_SM3_OP_DCL: Declaration(c); break;
      case SHADER_SM3_OP_DEF: case SHADER_SM3_OP_DEFI: case SHADER_SM3_OP_DEFB:
         Definition(c, opcode);
         break;
      default: {
         const ShaderOpcodeInfoSM3 *row = ShaderOpcodes_GetInfoSM3(opcode);
         // An opcode with no table row prints nothing, and as its length is not known, reading
         // resumes at the very next token.
         if (row != nullptr) {
            ShaderDumpSM3_Instruction(c, token, *row);
         }
         break;
      }
      }
   }
   return DynBuf_DetachString(&c.out);
}

void ShaderDumpSM3_Log(const uint32_t *tokens, uint32_t tokenCount)
{
   char *text = ShaderDumpSM3_Program(tokens, tokenCount);
   DiagText_LogLines(text);
   // The text is a fresh allocation owned by this function, and is released once the log call has
   // returned.
   std::free(text);
}
