// Test helper: a program decoded by the bounded reader into plain records
// (instructions with their operands, declarations, immediate vectors,
// properties and sections, in token order), and a compact listing of
// instructions for tables of expected code. The listing is its own: it names
// opcodes from the opcode table and operands as "FILE[i]" (two-dimensional
// operands "FILE[outer][i]"), a destination mask when not xyzw and a source
// swizzle when not xyzw, "-" and |...| for the modifiers, and DISCARDC and
// BREAKC as "_NZ" or "_Z" by their test.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "public/targiFormat.h"

struct DecodedOperand {
   uint32_t file = 0;
   int32_t index = 0;
   bool twoD = false;
   int32_t outer = 0;
   uint32_t mask = 0xF;        // destinations
   uint32_t swizzle = 0xE4;    // sources
   bool negate = false;
   bool absolute = false;
};

struct DecodedInstr {
   uint32_t opcode = 0;
   bool saturate = false;
   bool condNonZero = false;
   std::vector<DecodedOperand> dst;
   std::vector<DecodedOperand> src;
   std::string text;  // the listing line
};

struct DecodedDcl {
   uint32_t file = 0;
   uint32_t first = 0;
   uint32_t last = 0;
   uint32_t mask = 0;
   uint32_t interpolation = 0;
   bool hasSemantic = false;
   uint32_t semantic = 0;
   uint32_t semanticIndex = 0;
   uint32_t resourceWord = 0;  // RES declarations
   uint32_t wordA = 0;         // array size or constant-buffer size
   bool hasWordA = false;
};

struct DecodedImm {
   uint32_t type = 0;
   std::array<uint32_t, 4> values{};
};

struct DecodedProperty {
   uint32_t id = 0;
   std::vector<uint32_t> values;
};

struct DecodedProgram {
   bool ok = false;  // every token decoded
   uint32_t shaderType = 0;
   std::vector<uint32_t> kinds;  // token kinds in order
   std::vector<DecodedInstr> instrs;
   std::vector<DecodedDcl> dcls;
   std::vector<DecodedImm> imms;
   std::vector<DecodedProperty> props;
   std::vector<uint32_t> sections;

   std::vector<std::string> Listing() const;
   uint32_t Count(uint32_t opcode) const;
   std::vector<const DecodedDcl *> DclsOf(uint32_t file) const;
   // The float values of one immediate vector.
   std::array<float, 4> ImmFloats(uint32_t slot) const;
};

DecodedProgram TARGIDecode(const uint32_t *words, uint32_t count);
// A program and its length from its own header.
DecodedProgram TARGIDecode(const TARGIProgram *program);
std::vector<uint32_t> TARGIWords(const TARGIProgram *program);
std::string TARGIDecodedOperandText(const DecodedOperand &op, bool dst);
