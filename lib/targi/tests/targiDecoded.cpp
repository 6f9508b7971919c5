/*
 * Turns a TARGI token stream into plain structs and text lines that tests can compare. The decoder
 * walks the stream with the bounded reader, sorts each token into a list by kind and renders every
 * instruction to text as soon as its operands are decoded. The results are copies, so they remain
 * usable after the reader is cleaned up and the program is freed. The member functions at the end
 * only query those lists.
 */
#include "lib/targi/tests/targiDecoded.h"

#include <cstring>

#include "lib/targi/targiOpcodes.h"
#include "lib/targi/targiParse.h"

namespace {

const char *FileName(uint32_t file)
{
   switch (file) {
   case TARGI_FILE_NULL: return "NULL";
   case TARGI_FILE_CONST: return "CONST";
   case TARGI_FILE_IN: return "IN";
   case TARGI_FILE_OUT: return "OUT";
   case TARGI_FILE_TEMP: return "TEMP";
   case TARGI_FILE_SAMP: return "SAMP";
   case TARGI_FILE_IMM: return "IMM";
   case TARGI_FILE_RES: return "RES";
   case TARGI_FILE_CB: return "CB";
   case TARGI_FILE_PRIMID: return "PRIMID";
   case TARGI_FILE_OUTDEPTH: return "OUTDEPTH";
   case TARGI_FILE_STREAM: return "STREAM";
   // An unknown file gets a placeholder, so the listing still shows the operand.
   default: return "FILE?";
   }
}

// Files that carry no register index in the listing.
bool Indexless(uint32_t file)
{
   return file == TARGI_FILE_PRIMID || file == TARGI_FILE_OUTDEPTH || file == TARGI_FILE_NULL;
}

// The second index is read only when the flag says it is present; otherwise outer keeps its
// default and twoD is false.
DecodedOperand DecodeDst(const uint32_t *rec)
{
   TARGIDstWord d = TARGIFormat_DecodeDst(rec[TARGI_DST_D0]);
   DecodedOperand op;
   op.file = d.file;
   op.index = d.index;
   op.mask = d.mask;
   op.twoD = d.hasIndex1;
   if (d.hasIndex1) {
      op.outer = TARGIFormat_Index1Value(rec[TARGI_DST_INDEX1]);
   }
   return op;
}

// Follows the same rule for the second index as DecodeDst, and takes swizzle, negate and absolute
// from the two source words together.
DecodedOperand DecodeSrc(const uint32_t *rec)
{
   TARGISrcWords s = TARGIFormat_DecodeSrc(rec[TARGI_SRC_S0], rec[TARGI_SRC_S1]);
   DecodedOperand op;
   op.file = s.file;
   op.index = s.index;
   op.swizzle = s.swizzle;
   op.negate = s.negate;
   op.absolute = s.absolute;
   op.twoD = s.hasIndex1;
   if (s.hasIndex1) {
      op.outer = TARGIFormat_Index1Value(rec[TARGI_SRC_INDEX1]);
   }
   return op;
}

// Builds one listing line, for example "MOV_SAT TEMP[0].xy, IN[1]" for an opcode named MOV. The
// condition suffix is added for the two conditional opcodes only, and an opcode without table info
// prints as "OP?".
std::string InstrText(const DecodedInstr &in)
{
   const TARGIOpcodeInfo *info = TARGIOpcodes_GetInfo(in.opcode);
   std::string s = info != nullptr ? info->name : "OP?";
   if (in.opcode == TARGI_OP_DISCARDC || in.opcode == TARGI_OP_BREAKC) {
      s += in.condNonZero ? "_NZ" : "_Z";
   }
   if (in.saturate) {
      s += "_SAT";
   }
   // Shared by both loops, so an instruction without destinations still separates its first source
   // with a space and not a comma.
   bool first = true;
   for (const DecodedOperand &d : in.dst) {
      s += first ? " " : ", ";
      s += TARGIDecodedOperandText(d, true);
      first = false;
   }
   for (const DecodedOperand &d : in.src) {
      s += first ? " " : ", ";
      s += TARGIDecodedOperandText(d, false);
      first = false;
   }
   return s;
}

}  // namespace

// Writes the outer index before the inner one, as in CB[1][4]. A destination shows its mask, a
// source its swizzle and modifiers, so dst has to match the operand's role.
std::string TARGIDecodedOperandText(const DecodedOperand &op, bool dst)
{
   static const char kComp[] = "xyzw";
   std::string s = FileName(op.file);
   if (!Indexless(op.file)) {
      if (op.twoD) {
         s += "[" + std::to_string(op.outer) + "]";
      }
      s += "[" + std::to_string(op.index) + "]";
   }
   if (dst) {
      // A full mask is left out. Mask 5 prints ".xz", and mask 0 leaves a lone ".".
      if (op.mask != 0xF) {
         s += ".";
         for (uint32_t c = 0; c < 4; c++) {
            if (op.mask & (1u << c)) {
               s += kComp[c];
            }
         }
      }
      return s;
   }
   // Other than the identity, a swizzle prints with four letters even when one is repeated: 0x55
   // gives ".yyyy".
   if (op.swizzle != TARGI_SWIZZLE_XYZW) {
      s += ".";
      for (uint32_t c = 0; c < 4; c++) {
         s += kComp[(op.swizzle >> (2 * c)) & 3];
      }
   }
   // The bars go on before the minus sign, so an operand with both modifiers reads "-|TEMP[0]|".
   if (op.absolute) {
      s = "|" + s + "|";
   }
   if (op.negate) {
      s = "-" + s;
   }
   return s;
}

// If the reader cannot be initialised, the default-constructed result is returned. If a later
// token fails to parse, ok becomes false but everything decoded up to there stays, so callers
// should check ok before relying on the lists.
DecodedProgram TARGIDecode(const uint32_t *words, uint32_t count)
{
   DecodedProgram p;
   TARGIReader r;
   if (!TARGIParse_InitBounded(&r, words, count)) {
      return p;
   }
   p.shaderType = TARGIParse_GetShaderType(&r);
   p.ok = true;
   while (!TARGIParse_AtEnd(&r)) {
      if (!TARGIParse_Next(&r)) {
         p.ok = false;
         break;
      }
      const TARGIToken &t = r.token;
      uint32_t kind = TARGIToken_Kind(t);
      // Recorded ahead of the switch, so kinds keeps the stream order and includes tokens that the
      // switch does not decode.
      p.kinds.push_back(kind);
      switch (kind) {
      case TARGI_TOKEN_INSTR: {
         TARGIInstrWord iw = TARGIFormat_DecodeInstr(t.first);
         DecodedInstr in;
         in.opcode = iw.opcode;
         in.saturate = iw.saturate;
         in.condNonZero = iw.condNonZero;
         for (uint32_t i = 0; i < TARGIToken_NumDst(t); i++) {
            in.dst.push_back(DecodeDst(t.dst[i]));
         }
         for (uint32_t i = 0; i < TARGIToken_NumSrc(t); i++) {
            in.src.push_back(DecodeSrc(t.src[i]));
         }
         // Must follow both operand loops, since the text is made from the filled dst and src
         // lists.
         in.text = InstrText(in);
         p.instrs.push_back(in);
         break;
      }
      case TARGI_TOKEN_DCL: {
         TARGIDclWord w = TARGIFormat_DecodeDcl(t.first);
         DecodedDcl d;
         d.file = w.file;
         d.first = TARGIFormat_RangeFirst(t.dclRange);
         d.last = TARGIFormat_RangeLast(t.dclRange);
         d.mask = w.mask;
         d.interpolation = w.interpolation;
         d.hasSemantic = w.hasSemantic;
         // The semantic fields keep their defaults without this flag; test hasSemantic before
         // reading them.
         if (w.hasSemantic) {
            d.semantic = TARGIFormat_SemanticName(t.dclSemantic);
            d.semanticIndex = TARGIFormat_SemanticIndex(t.dclSemantic);
         }
         d.hasWordA = w.hasWordA;
         // Copied whether or not the flag is set, so check hasWordA first.
         d.wordA = t.dclWordA;
         // Only RES declarations take the resource word; the others get 0.
         d.resourceWord = w.file == TARGI_FILE_RES ? t.dclResource : 0;
         p.dcls.push_back(d);
         break;
      }
      case TARGI_TOKEN_IMM: {
         DecodedImm im;
         im.type = TARGIFormat_ImmType(t.first);
         // Copies four components at most; with a smaller count the remaining ones keep their
         // defaults.
         for (uint32_t c = 0; c < 4 && c < t.immCount; c++) {
            im.values[c] = t.immValues[c];
         }
         p.imms.push_back(im);
         break;
      }
      case TARGI_TOKEN_PROPERTY: {
         DecodedProperty pr;
         pr.id = TARGIFormat_PropertyId(t.first);
         // Copies the values into the property's own vector, so they do not depend on the token
         // once the reader moves on.
         pr.values.assign(t.propValues, t.propValues + t.propCount);
         p.props.push_back(pr);
         break;
      }
      case TARGI_TOKEN_SECTION:
         p.sections.push_back(TARGIFormat_SectionNumber(t.first));
         break;
      default:
         break;
      }
   }
   TARGIParse_Cleanup(&r);
   return p;
}

// Takes the length from the program itself, so it needs a complete program. Use the overload with
// a count for words that may be cut short.
DecodedProgram TARGIDecode(const TARGIProgram *program)
{
   return TARGIDecode(program, TARGIFormat_ProgramLength(program));
}

std::vector<uint32_t> TARGIWords(const TARGIProgram *program)
{
   return std::vector<uint32_t>(program, program + TARGIFormat_ProgramLength(program));
}

std::vector<std::string> DecodedProgram::Listing() const
{
   std::vector<std::string> v;
   for (const DecodedInstr &i : instrs) {
      v.push_back(i.text);
   }
   return v;
}

uint32_t DecodedProgram::Count(uint32_t opcode) const
{
   uint32_t n = 0;
   for (const DecodedInstr &i : instrs) {
      // The comparison adds 1 for a match and 0 otherwise.
      n += i.opcode == opcode;
   }
   return n;
}

// The pointers refer to elements of dcls: they are valid only while this object lives and dcls is
// not changed, so do not call it on a temporary and keep the result.
std::vector<const DecodedDcl *> DecodedProgram::DclsOf(uint32_t file) const
{
   std::vector<const DecodedDcl *> v;
   for (const DecodedDcl &d : dcls) {
      if (d.file == file) {
         v.push_back(&d);
      }
   }
   return v;
}

// Reinterprets the stored bits without checking the immediate's type: 0x3F800000 reads as 1.0. A
// slot that does not exist gives four zeros, the same as an all-zero immediate, so check the size
// of imms where that matters.
std::array<float, 4> DecodedProgram::ImmFloats(uint32_t slot) const
{
   std::array<float, 4> f{};
   if (slot < imms.size()) {
      std::memcpy(f.data(), imms[slot].values.data(), sizeof f);
   }
   return f;
}
