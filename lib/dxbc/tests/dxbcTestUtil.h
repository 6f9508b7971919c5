// Helpers of the DXBC emitter and container tests: field-by-field record
// comparison, the device's layout of a program (code, then the signature
// block), and corpus access.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "lib/dxbc/dxbcEmit.h"
#include "public/shaderSM4.h"

namespace dxbctest {

using Words = std::vector<uint32_t>;

// Equal values give an empty string, unequal ones a piece such as "type 1 != 2; ", so callers
// append the results and an empty total means no difference. Both values are widened to 64 bits,
// so a negative signed argument arrives sign-extended.
inline std::string Field(const char *what, uint64_t a, uint64_t b)
{
   if (a == b) {
      return "";
   }
   std::ostringstream s;
   s << what << " " << a << " != " << b << "; ";
   return s.str();
}

// Collects every difference behind one prefix, as in "src: modifier 0 != 1; ", and returns an
// empty string when there is none.
inline std::string DiffOperand(const char *where, const SM4Operand &a, const SM4Operand &b)
{
   std::string d;
   d += Field("numComponents", a.numComponents, b.numComponents);
   d += Field("selectionMode", a.selectionMode, b.selectionMode);
   for (int k = 0; k < 4; k++) {
      d += Field("swizzle", a.swizzle[k], b.swizzle[k]);
   }
   d += Field("type", a.type, b.type);
   d += Field("indexDimension", a.indexDimension, b.indexDimension);
   d += Field("modifier", a.modifier, b.modifier);
   // An immediate is compared by its literal words and its index entries are ignored. One
   // component means one word; any other setting compares four.
   if (a.type == SM4_OPERAND_IMMEDIATE32 || a.type == SM4_OPERAND_IMMEDIATE64) {
      const int words = a.numComponents == SM4_COMPONENTS_ONE ? 1 : 4;
      for (int k = 0; k < words; k++) {
         d += Field("immediate", a.immediate[k], b.immediate[k]);
      }
   } else {
      // The bound comes from a alone; if b has another dimension, that was already reported above.
      for (uint32_t i = 0; i < a.indexDimension && i < 2; i++) {
         const SM4OperandIndex &x = a.index[i], &y = b.index[i];
         d += Field("representation", x.representation, y.representation);
         d += Field("value", x.value, y.value);
         // The relative register counts only when a's index is not a plain immediate; otherwise
         // leftover values in it are ignored.
         if (x.representation != SM4_INDEX_IMMEDIATE) {
            const SM4RelativeRegister &r = x.relative, &s = y.relative;
            d += Field("rel.numComponents", r.numComponents, s.numComponents);
            d += Field("rel.selectionMode", r.selectionMode, s.selectionMode);
            d += Field("rel.swizzle", r.swizzle[0], s.swizzle[0]);
            d += Field("rel.type", r.type, s.type);
            d += Field("rel.indexDimension", r.indexDimension, s.indexDimension);
            d += Field("rel.modifier", r.modifier, s.modifier);
            d += Field("rel.index0", r.index0, s.index0);
            d += Field("rel.index1", r.index1, s.index1);
         }
      }
   }
   return d.empty() ? d : std::string(where) + ": " + d;
}

// "" when the two records hold the same instruction.
inline std::string DiffInstruction(const SM4Instruction &a, const SM4Instruction &b)
{
   std::string d;
   d += Field("opcode", a.opcode, b.opcode);
   d += Field("numDst", a.numDst, b.numDst);
   d += Field("numSrc", a.numSrc, b.numSrc);
   const bool icb = a.opcode == 53 && a.opData[0] == 3;
   const bool table = a.opcode == 145;
   const bool iface = a.opcode == 146;
   for (int k = 0; k < 7; k++) {
      // These words are treated as parts of a pointer. Equal tables at different addresses would
      // differ here, so the words are skipped and the data behind the pointer is compared below.
      const bool pointer = ((icb || table) && (k == 2 || k == 3)) || (iface && (k == 4 || k == 5));
      if (!pointer) {
         d += Field("opData", a.opData[k], b.opData[k]);
      }
   }
   // Reached only if opcode and length word match, so the length taken from a also holds for b and
   // neither table is read past its stated end.
   if (d.empty()) {
      // For opcode 146 the length is the low 16 bits of opData[3]: 0x00020005 gives 5 words.
      // Instructions without a payload get 0, and their pointers are never followed.
      const uint32_t n = icb ? a.opData[4] : table ? a.opData[1] : iface ? (a.opData[3] & 0xFFFF) : 0;
      const uint32_t *pa = iface ? a.interfaceTable : a.payload;
      const uint32_t *pb = iface ? b.interfaceTable : b.payload;
      for (uint32_t i = 0; i < n; i++) {
         d += Field("payload", pa[i], pb[i]);
      }
   }
   for (uint32_t i = 0; i < a.numDst && i < 2; i++) {
      d += DiffOperand("dst", a.dst[i], b.dst[i]);
   }
   for (uint32_t i = 0; i < a.numSrc && i < 5; i++) {
      d += DiffOperand("src", a.src[i], b.src[i]);
   }
   d += Field("saturate", a.saturate, b.saturate);
   for (int k = 0; k < 3; k++) {
      // The casts drop the sign extension that Field's widening would add, so only the low 8 bits
      // count: -1 and 255 compare as equal.
      d += Field("texelOffset", static_cast<uint8_t>(a.texelOffset[k]),
                 static_cast<uint8_t>(b.texelOffset[k]));
   }
   d += Field("hasResourceDim", a.hasResourceDim, b.hasResourceDim);
   d += Field("resourceDim", a.resourceDim, b.resourceDim);
   d += Field("hasReturnType", a.hasReturnType, b.hasReturnType);
   for (int k = 0; k < 4; k++) {
      d += Field("returnType", a.returnType[k], b.returnType[k]);
   }
   return d;
}

inline std::string DiffSignature(const SM4SignatureEntry *a, uint32_t na, const SM4SignatureEntry *b,
                                 uint32_t nb)
{
   if (na != nb) {
      return Field("signature entries", na, nb);
   }
   // The zero count is tested first because the pointers of an empty signature may be null, which
   // memcmp must not be given. Entries are compared as raw bytes, so the message cannot name a
   // field.
   return na == 0 || std::memcmp(a, b, sizeof(*a) * na) == 0 ? "" : "signature entries differ";
}

inline std::string DiffProgram(const SM4Program &a, const SM4Program &b)
{
   std::string d = Field("type", a.type, b.type) + Field("version", a.version, b.version) +
                   Field("numInstructions", a.numInstructions, b.numInstructions);
   // Stopping here guarantees equal instruction counts, so the loop below can index both arrays
   // with i.
   if (!d.empty()) {
      return d;
   }
   for (uint32_t i = 0; i < a.numInstructions; i++) {
      std::string di = DiffInstruction(a.instructions[i], b.instructions[i]);
      if (!di.empty()) {
         // Only the first differing instruction is reported, with its index; signatures are then
         // not compared.
         return "instruction " + std::to_string(i) + ": " + di;
      }
   }
   d += DiffSignature(a.inputSignature, a.numInputSignature, b.inputSignature, b.numInputSignature);
   d += DiffSignature(a.outputSignature, a.numOutputSignature, b.outputSignature, b.numOutputSignature);
   d += DiffSignature(a.patchConstantSignature, a.numPatchConstantSignature, b.patchConstantSignature,
                      b.numPatchConstantSignature);
   return d;
}

// The device's layout: version token, length, the four streams, then the
// signature block with the given entries.
inline Words Wrap(uint32_t typeField, uint32_t versionByte, const DXBCStreamSet &set,
                  const std::vector<SM4SignatureEntry> &in = {},
                  const std::vector<SM4SignatureEntry> &out = {},
                  const std::vector<SM4SignatureEntry> &pc = {})
{
   // The second word holds the place of the length, which is known only once the streams are
   // appended.
   Words w{typeField << 16 | versionByte, 0};
   for (const DXBCTokenStream &s : set.streams) {
      w.insert(w.end(), s.words, s.words + s.count);
   }
   // The length counts words, including the two header words but not the signature block: 10
   // stream words give 12.
   w[1] = static_cast<uint32_t>(w.size());
   w.push_back(kSM4SignatureMagic);
   // All three counts precede the first entry. With 2 inputs, 1 output and no patch constants the
   // block is 1 + 3 + 3 * 5 = 19 words.
   for (const auto *list : {&in, &out, &pc}) {
      w.push_back(static_cast<uint32_t>(list->size()));
   }
   for (const auto *list : {&in, &out, &pc}) {
      for (const SM4SignatureEntry &e : *list) {
         w.insert(w.end(), {e.registerIndex, e.semanticName, e.mask, e.componentType, e.minPrecision});
      }
   }
   return w;
}

// A file that cannot be opened gives an empty vector, the same as an empty file, so callers must
// check for that themselves.
inline std::vector<uint8_t> ReadFile(const std::filesystem::path &p)
{
   std::ifstream in(p, std::ios::binary);
   return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A non-empty environment variable overrides the directory compiled in; a variable set to nothing
// counts as unset.
inline std::filesystem::path CorpusDir()
{
   const char *env = std::getenv("CORVEL_CORPUS_DIR");
   return env != nullptr && *env != '\0' ? std::filesystem::path(env)
                                         : std::filesystem::path(DXBC_CORPUS_DIR);
}

}  // namespace dxbctest
