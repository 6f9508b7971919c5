// Test support: the SM1-3 reference interpreter.
#include "lib/stateFFP/tests/d3d9Ref.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "lib/svga/shaderSM3.h"

namespace {

// Interprets shader model 1 to 3 token streams on the CPU, giving tests a result to compare with.
// D3D9Ref_Run fills a Machine; Decode turns the tokens into an instruction list and pairs block
// openers with their ends; Run loads the constants and then steps a program counter through the
// list, reading operands through Src and storing results through Write. Active loops and calls sit
// on two stacks in the Machine. The first error text is kept in the result. The values here are
// the register type numbers that Type extracts from a token.
enum : uint32_t {
   kTemp = 0,
   kInput = 1,
   kConst = 2,
   kAddrOrTexture = 3,
   kRastOut = 4,
   kAttrOut = 5,
   kOutput = 6,
   kConstInt = 7,
   kColorOut = 8,
   kDepthOut = 9,
   kSampler = 10,
   kConstBool = 14,
   kLoop = 15,
   kMisc = 17,
   kLabel = 18,
   kPredicate = 19,
};

// The type is split across the token: bits 28 to 30 give its low three bits and bits 11 and 12 the
// upper two. In 0x20000800 the parts are 2 and 8, which makes 10, a sampler.
uint32_t Type(uint32_t token) { return ((token >> 28) & 7) | ((token >> 8) & 0x18); }
// Eleven bits, so the result is at most 2047 and can index labels without a check; the smaller
// register files need one.
uint32_t Num(uint32_t token) { return token & 0x7FF; }
// Two bits per component starting at bit 16. The swizzle byte 0xE4 yields 0, 1, 2, 3, the
// identity.
uint32_t Swz(uint32_t token, uint32_t i) { return (token >> (16 + 2 * i)) & 3; }

// Reinterprets the bits as a float without converting the number; memcpy does this without
// breaking the aliasing rules.
float Bits(uint32_t u)
{
   float f;
   std::memcpy(&f, &u, 4);
   return f;
}

constexpr float kInf = std::numeric_limits<float>::infinity();

// One running loop or rep block. The current pass is not part of left, so a count of 3 starts with
// left at 2.
struct Loop {
   size_t start;   // the loop or rep instruction
   int32_t left;   // iterations left after the current one
   int32_t aL;
   int32_t step;
   bool isLoop;
};

// The whole state of one run. The inputs are borrowed through in, which must be set before Decode
// and Run and stay alive until they finish. The members set to {} start at zero, so a register
// that was never written reads as 0.
struct Machine {
   const D3D9RefInputs *in;
   D3D9RefResult res;
   std::vector<ShaderInstructionSM3> code;
   std::vector<size_t> match;   // if/ifc: its else or endif; else: its endif; loop/rep: its end; ends: their opener
   // Position of each label instruction in code, by label number; SIZE_MAX means undefined.
   std::array<size_t, 2048> labels;
   bool pixel = false;
   uint32_t version = 0;
   std::array<D3D9RefVec, 32> r{};
   std::array<D3D9RefVec, 256> c{};
   std::array<std::array<int32_t, 4>, 16> i{};
   std::array<bool, 16> b{};
   std::array<bool, 4> p{};
   std::array<int32_t, 4> a0{};
   std::vector<Loop> loops;
   std::vector<std::pair<size_t, size_t>> calls;  // return pc, loop depth at the call

   // Keeps only the first reason, because later failures tend to follow from it. Returning false
   // lets callers fail and return in one statement.
   bool Fail(const std::string &why)
   {
      if (res.error.empty()) {
         res.error = why;
      }
      return false;
   }

   int32_t AL() const { return loops.empty() ? 0 : loops.back().aL; }

   // The register's value before swizzle and modifier; relative reads outside
   // the file read 0.
   D3D9RefVec Read(uint32_t token, uint32_t rel, bool *ok)
   {
      uint32_t type = Type(token);
      // Signed and wide, so a negative relative index stays negative instead of wrapping: number 3
      // with a0.x at -5 gives -2, which reads as zero.
      int64_t n = Num(token);
      // Bit 13 marks relative addressing. The offset is the loop counter or, in vertex shaders,
      // the a0 component picked by the first swizzle entry of rel.
      if ((token >> 13) & 1) {
         if (Type(rel) == kLoop) {
            n += AL();
         } else if (Type(rel) == kAddrOrTexture && !pixel) {
            n += a0[Swz(rel, 0)];
         } else {
            *ok = Fail("relative address register");
            return {};
         }
      }
      auto at = [&](auto &file) -> D3D9RefVec {
         if (n < 0 || (size_t)n >= file.size()) {
            return {};
         }
         return file[(size_t)n];
      };
      switch (type) {
      case kTemp: return at(r);
      // From version 3.0 on, pixel shaders have the inputs v0 to v9, so higher numbers read as
      // zero.
      case kInput: return pixel && version >= 0x300 && n >= 10 ? D3D9RefVec{} : at(in->v);
      case kConst: return at(c);
      // The same type number means a texture coordinate in pixel shaders and the address register
      // in vertex shaders.
      case kAddrOrTexture:
         if (pixel) {
            return at(in->t);
         }
         return n == 0 ? D3D9RefVec{(float)a0[0], (float)a0[1], (float)a0[2], (float)a0[3]} : D3D9RefVec{};
      case kConstInt: {
         if (n < 0 || n >= 16) {
            return {};
         }
         // Integers travel as floats, which is exact up to a magnitude of 2^24; Run converts the
         // loop counts back.
         const auto &v = i[(size_t)n];
         return {(float)v[0], (float)v[1], (float)v[2], (float)v[3]};
      }
      // A boolean fills all four components with 1 or 0, so Cond can test it like any other value.
      case kConstBool: return n >= 0 && n < 16 && b[(size_t)n] ? D3D9RefVec{1, 1, 1, 1} : D3D9RefVec{};
      case kLoop: return {(float)AL(), (float)AL(), (float)AL(), (float)AL()};
      case kMisc:
         if (n == 0) {
            return in->vPos;
         }
         if (n == 1) {
            return {in->vFace, in->vFace, in->vFace, in->vFace};
         }
         break;
      case kPredicate: return {p[0] ? 1.f : 0.f, p[1] ? 1.f : 0.f, p[2] ? 1.f : 0.f, p[3] ? 1.f : 0.f};
      case kColorOut: return at(res.oC);
      default: break;
      }
      *ok = Fail("source register type " + std::to_string(type));
      return {};
   }

   // Applies the swizzle first and then the modifier. When Read fails it yields zeros and clears
   // ok, so the arithmetic can go on and the caller checks ok afterwards.
   D3D9RefVec Src(uint32_t token, uint32_t rel, bool *ok)
   {
      D3D9RefVec raw = Read(token, rel, ok);
      D3D9RefVec v;
      for (uint32_t k = 0; k < 4; k++) {
         v[k] = raw[Swz(token, k)];
      }
      // Modifier 4 maps the range 0 to 1 onto -1 to 1, so 0.75 becomes 0.5, and 5 is its negation.
      // Codes without a case, such as 9 and 10, are refused.
      uint32_t mod = (token >> 24) & 0xF;
      for (float &x : v) {
         switch (mod) {
         case 0: break;
         case 1: x = -x; break;
         case 2: x = x - 0.5f; break;
         case 3: x = -(x - 0.5f); break;
         case 4: x = 2 * (x - 0.5f); break;
         case 5: x = -2 * (x - 0.5f); break;
         case 6: x = 1 - x; break;
         case 7: x = 2 * x; break;
         case 8: x = -2 * x; break;
         case 11: x = std::fabs(x); break;
         case 12: x = -std::fabs(x); break;
         case 13: x = x != 0.0f ? 0.0f : 1.0f; break;  // not: booleans and predicates
         default: *ok = Fail("source modifier " + std::to_string(mod)); break;
         }
      }
      return v;
   }

   // Tests the first component after swizzle and modifier, so a negated condition needs no special
   // case: a false b0 reads 0, modifier 13 turns it into 1, and the condition holds.
   bool Cond(uint32_t token)
   {
      bool ok = true;
      D3D9RefVec v = Src(token, 0, &ok);
      return v[0] != 0.0f;
   }

   // The codes come from the opcode token's control bits. If either operand is NaN, only code 5,
   // not equal, holds; codes 0 and 7 never do.
   static bool Compare(uint32_t code, float a, float b)
   {
      switch (code) {
      case 1: return a > b;
      case 2: return a == b;
      case 3: return a >= b;
      case 4: return a < b;
      case 5: return a != b;
      case 6: return a <= b;
      default: return false;
      }
   }

   // Writes v through the destination token's mask, modifiers and, for a
   // predicated instruction, the predicate.
   bool Write(const ShaderInstructionSM3 &inst, D3D9RefVec v)
   {
      uint32_t token = inst.dst;
      uint32_t mask = (token >> 16) & 0xF;
      uint32_t mod = (token >> 20) & 0xF;
      int32_t shift = (int32_t)((token >> 24) & 0xF);
      // The shift is a signed four-bit exponent: 1 doubles the result, while 15 becomes -1 and
      // halves it.
      if (shift >= 8) {
         shift -= 16;
      }
      for (float &x : v) {
         // Scaling has to come before the clamp: 0.75 with shift 1 becomes 1.5 and then saturates
         // to 1. Saturation turns NaN into 0.
         x = std::ldexp(x, shift);
         if (mod & 1) {
            x = std::isnan(x) ? 0.0f : std::fmin(std::fmax(x, 0.0f), 1.0f);
         }
      }
      if (inst.opcode & (1u << 28)) {
         uint32_t pt = inst.predicate;
         bool isNot = ((pt >> 24) & 0xF) == 13;
         for (uint32_t k = 0; k < 4; k++) {
            // Clears a component from the mask when the predicate says no: a plain predicate drops
            // those that are false, a negated one those that are true.
            if (p[Swz(pt, k)] == isNot) {
               mask &= ~(1u << k);
            }
         }
      }
      uint32_t type = Type(token);
      int64_t n = Num(token);
      if ((token >> 13) & 1) {
         // Only output registers take a relative index here, always from the loop counter: number
         // 2 with a counter of 3 writes output 5.
         n += type == kOutput ? AL() : 0;
      }
      // Stays null for an unhandled type or an index outside its file; both are reported together
      // after the switch.
      D3D9RefVec *target = nullptr;
      auto at = [&](auto &file) -> D3D9RefVec * {
         return n >= 0 && (size_t)n < file.size() ? &file[(size_t)n] : nullptr;
      };
      switch (type) {
      case kTemp: target = at(r); break;
      case kRastOut: target = at(res.rastOut); break;
      case kAttrOut: target = at(res.attrOut); break;
      case kOutput: target = at(res.output); break;
      case kColorOut:
         target = at(res.oC);
         if (target != nullptr) {
            res.oCWritten[(size_t)n] = true;
         }
         break;
      case kDepthOut:
         res.depth = v[0];
         res.depthWritten = true;
         return true;
      case kAddrOrTexture:
         // In a pixel shader this type names a texture coordinate, so target stays null and the
         // write fails below.
         if (!pixel) {
            // The two roundings differ on fractions: 1.5 becomes 2 through mova and 1 through mov,
            // while -1.5 becomes -1 and -2.
            for (uint32_t k = 0; k < 4; k++) {
               if (mask >> k & 1) {
                  // mova rounds to nearest; vs_1_1's mov to a0 truncates towards -inf
                  a0[k] = (inst.opcode & 0xFFFF) == 46 ? (int32_t)std::floor(v[k] + 0.5f) : (int32_t)std::floor(v[k]);
               }
            }
            return true;
         }
         break;
      case kPredicate:
         for (uint32_t k = 0; k < 4; k++) {
            if (mask >> k & 1) {
               // setp delivers 1 or 0 per component, which becomes a boolean here.
               p[k] = v[k] != 0.0f;
            }
         }
         return true;
      default: break;
      }
      if (target == nullptr) {
         return Fail("destination register type " + std::to_string(type) + " index " + std::to_string(n));
      }
      for (uint32_t k = 0; k < 4; k++) {
         if (mask >> k & 1) {
            (*target)[k] = v[k];
         }
      }
      return true;
   }

   bool Decode(const std::vector<uint32_t> &tokens)
   {
      ShaderReaderSM3 reader;
      // The emptiness test must come first, because tokens[0] is read to tell a pixel shader,
      // whose upper half is 0xFFFF, from a vertex shader. The reader takes the size in bytes.
      if (tokens.empty() || !ShaderParse_InitSM3(tokens.data(), tokens.size() * 4, (tokens[0] >> 16) == 0xFFFF, &reader)) {
         return Fail("version token");
      }
      pixel = (tokens[0] >> 16) == 0xFFFF;
      version = tokens[0] & 0xFFFF;
      ShaderInstructionSM3 inst;
      ShaderOpcodeInfoSM3 info;
      while (ShaderParse_NextInstructionSM3(&reader, &inst, &info)) {
         uint32_t op = inst.opcode & 0xFFFF;
         // Comments are dropped, so positions in code, match and labels count only the
         // instructions kept.
         if (op != SHADER_SM3_OP_COMMENT) {
            code.push_back(inst);
         }
      }
      // The loop above stops at the end of the stream and on an error alike; the flag tells which
      // it was.
      if (reader.flags & SHADER_READER_SM3_ERROR) {
         return Fail("stream the reader refuses");
      }
      // Blocks and labels.
      labels.fill(SIZE_MAX);
      match.assign(code.size(), SIZE_MAX);
      std::vector<size_t> open;
      for (size_t pc = 0; pc < code.size(); pc++) {
         uint32_t op = code[pc].opcode & 0xFFFF;
         switch (op) {
         case 40: case 41: case 27: case 38: open.push_back(pc); break;
         case 42:
            if (open.empty()) {
               return Fail("else outside if");
            }
            // The else takes the place of its if on the stack, so the endif closes the else. With
            // if at 2, else at 5 and endif at 9, match[2] is 5, match[5] is 9 and match[9] is 5.
            match[open.back()] = pc;
            open.back() = pc;
            break;
         case 43: case 29: case 39:
            if (open.empty()) {
               return Fail("block end without opener");
            }
            match[open.back()] = pc;
            match[pc] = open.back();
            open.pop_back();
            break;
         // Labels are collected before anything runs, so a call can refer to a subroutine that
         // comes later in the code.
         case 30: labels[Num(code[pc].src[0].token)] = pc; break;
         default: break;
         }
      }
      if (!open.empty()) {
         return Fail("block left open");
      }
      // else's opener: walk back to make if -> else -> endif chains complete.
      for (size_t pc = 0; pc < code.size(); pc++) {
         if ((code[pc].opcode & 0xFFFF) == 42 && match[pc] == SIZE_MAX) {
            return Fail("else without endif");
         }
      }
      return true;
   }

   // The first definition of each constant wins over the caller's values.
   void ApplyDefinitions()
   {
      // The caller's values go in first and the definitions found in the code replace them. This
      // happens before the first step, so it does not matter whether control flow would reach a
      // definition.
      c = in->c;
      i = in->i;
      b = in->b;
      for (const ShaderInstructionSM3 &inst : code) {
         uint32_t op = inst.opcode & 0xFFFF;
         uint32_t n = Num(inst.dst);
         if (op == SHADER_SM3_OP_DEF && n < 256) {
            // The four literal words of a definition lie where other instructions keep the
            // destination's relative token, the first source with its relative token, and the
            // second source. For floats they are raw bits.
            c[n] = {Bits(inst.dstRel), Bits(inst.src[0].token), Bits(inst.src[0].rel), Bits(inst.src[1].token)};
         } else if (op == SHADER_SM3_OP_DEFI && n < 16) {
            i[n] = {(int32_t)inst.dstRel, (int32_t)inst.src[0].token, (int32_t)inst.src[0].rel, (int32_t)inst.src[1].token};
         } else if (op == SHADER_SM3_OP_DEFB && n < 16) {
            b[n] = inst.dstRel != 0;
         }
      }
   }

   static float Dot(const D3D9RefVec &a, const D3D9RefVec &b, uint32_t n)
   {
      float s = 0;
      for (uint32_t k = 0; k < n; k++) {
         s += a[k] * b[k];
      }
      return s;
   }

   static D3D9RefVec All(float x) { return {x, x, x, x}; }

   // Pops loops until the innermost is gone; continues after its end.
   size_t BreakOut()
   {
      // The end must be looked up before the pop, which discards the loop's start. The caller has
      // to make sure a loop is active. Enclosing if blocks need no unwinding, since they have no
      // run-time state.
      size_t end = match[loops.back().start];
      loops.pop_back();
      return end + 1;
   }

   void Run()
   {
      ApplyDefinitions();
      size_t pc = 0;
      uint64_t steps = 0;
      // Vertex shaders before 2.0 take a scalar operand from w, the others from x. The two differ
      // only when the swizzle does not replicate one component.
      const bool scalarW = !pixel && version < 0x200;
      while (pc < code.size()) {
         // Nested loops with large counts could otherwise hold up a test for a very long time.
         if (++steps > 1000000) {
            Fail("step limit");
            return;
         }
         const ShaderInstructionSM3 &inst = code[pc];
         uint32_t op = inst.opcode & 0xFFFF;
         bool ok = true;
         // A failed read only clears ok; the check after the switch then ends the run before the
         // result is stored.
         auto s = [&](int k) { return Src(inst.src[k].token, inst.src[k].rel, &ok); };
         auto scalar = [&](int k) { D3D9RefVec v = s(k); return v[scalarW ? 3 : 0]; };
         size_t next = pc + 1;
         D3D9RefVec out{};
         bool write = true;
         switch (op) {
         case 0: case SHADER_SM3_OP_DCL: case SHADER_SM3_OP_DEF: case SHADER_SM3_OP_DEFI: case SHADER_SM3_OP_DEFB:
            write = false;
            break;
         // mov and mova compute the same value; Write tells them apart when the target is the
         // address register.
         case 1: case 46: out = s(0); break;
         case 2: { D3D9RefVec x = s(0), y = s(1); for (int k = 0; k < 4; k++) out[k] = x[k] + y[k]; break; }
         case 3: { D3D9RefVec x = s(0), y = s(1); for (int k = 0; k < 4; k++) out[k] = x[k] - y[k]; break; }
         case 4: { D3D9RefVec x = s(0), y = s(1), z = s(2); for (int k = 0; k < 4; k++) out[k] = x[k] * y[k] + z[k]; break; }
         case 5: { D3D9RefVec x = s(0), y = s(1); for (int k = 0; k < 4; k++) out[k] = x[k] * y[k]; break; }
         // Zero of either sign gives positive infinity, whereas a plain division by -0.0 would
         // give the negative one.
         case 6: { float x = scalar(0); out = All(x == 0.0f ? kInf : 1.0f / x); break; }
         case 7: { float x = std::fabs(scalar(0)); out = All(x == 0.0f ? kInf : 1.0f / std::sqrt(x)); break; }
         case 8: { D3D9RefVec x = s(0), y = s(1); out = All(Dot(x, y, 3)); break; }
         case 9: { D3D9RefVec x = s(0), y = s(1); out = All(Dot(x, y, 4)); break; }
         // When the values are equal or one is NaN, the test fails and the second operand is
         // taken. In max below, NaN also selects the second operand, but equal values select the
         // first.
         case 10: { D3D9RefVec x = s(0), y = s(1); for (int k = 0; k < 4; k++) out[k] = x[k] < y[k] ? x[k] : y[k]; break; }
         case 11: { D3D9RefVec x = s(0), y = s(1); for (int k = 0; k < 4; k++) out[k] = x[k] >= y[k] ? x[k] : y[k]; break; }
         case 12: { D3D9RefVec x = s(0), y = s(1); for (int k = 0; k < 4; k++) out[k] = x[k] < y[k] ? 1.f : 0.f; break; }
         case 13: { D3D9RefVec x = s(0), y = s(1); for (int k = 0; k < 4; k++) out[k] = x[k] >= y[k] ? 1.f : 0.f; break; }
         case 14: out = All(std::exp2(scalar(0))); break;
         case 15: { float x = std::fabs(scalar(0)); out = All(x == 0.0f ? -kInf : std::log2(x)); break; }
         case 16: {  // lit
            D3D9RefVec x = s(0);
            // The exponent is kept just inside -128 to 128. For the source (0.5, 0.25, 0, 2) the
            // result is (1, 0.5, 0.0625, 1).
            float power = std::fmin(std::fmax(x[3], -127.9961f), 127.9961f);
            out = {1.0f, 0.0f, 0.0f, 1.0f};
            if (x[0] > 0) {
               out[1] = x[0];
               if (x[1] > 0) {
                  out[2] = std::pow(x[1], power);
               }
            }
            break;
         }
         case 17: { D3D9RefVec x = s(0), y = s(1); out = {1.0f, x[1] * y[1], x[2], y[3]}; break; }
         // Blends from z to y by x: 0.25 between 4 and 8 gives 0.25 * (8 - 4) + 4 = 5.
         case 18: { D3D9RefVec x = s(0), y = s(1), z = s(2); for (int k = 0; k < 4; k++) out[k] = x[k] * (y[k] - z[k]) + z[k]; break; }
         // Rounding down keeps the fraction from going negative: -1.25 gives 0.75.
         case 19: { D3D9RefVec x = s(0); for (int k = 0; k < 4; k++) out[k] = x[k] - std::floor(x[k]); break; }
         case 20: case 21: case 22: case 23: case 24: {
            // Each pair holds the components per dot product and the number of rows. Opcode 21
            // thus takes three four-component products.
            static constexpr uint32_t kShape[5][2] = {{4, 4}, {4, 3}, {3, 4}, {3, 3}, {3, 2}};
            const uint32_t *shape = kShape[op - 20];
            D3D9RefVec x = s(0);
            out = {};
            for (uint32_t row = 0; row < shape[1]; row++) {
               uint32_t t = inst.src[1].token;
               // The rows are consecutive registers: with three rows starting at c8, c8, c9 and
               // c10 are read, each with the swizzle and modifier of the source token.
               t = (t & ~0x7FFu) | ((Num(t) + row) & 0x7FF);
               D3D9RefVec m = Src(t, inst.src[1].rel, &ok);
               out[row] = Dot(x, m, shape[0]);
            }
            uint32_t dstMask = (inst.dst >> 16) & 0xF;
            // Only computed rows may be written. Three rows give the mask 7, so w keeps its old
            // value instead of receiving a zero.
            uint32_t rows = (1u << shape[1]) - 1;
            ShaderInstructionSM3 masked = inst;
            masked.dst = (inst.dst & ~(0xFu << 16)) | ((dstMask & rows) << 16);
            if (ok && !Write(masked, out)) {
               return;
            }
            write = false;
            break;
         }
         case 25: case 26: {  // call, callnz
            if (op == 26 && !Cond(inst.src[1].token)) {
               write = false;
               break;
            }
            size_t target = labels[Num(inst.src[0].token)];
            // The depth limit also ends unbounded recursion with an error.
            if (target == SIZE_MAX || calls.size() >= 64) {
               Fail("call to an undefined label or too deep");
               return;
            }
            // The loop depth is saved so that ret can drop loops the subroutine entered but did
            // not finish.
            calls.push_back({pc + 1, loops.size()});
            next = target + 1;
            write = false;
            break;
         }
         case 27: case 38: {  // loop, rep
            // loop names its counter register first and the integer constant second, while rep has
            // just the constant.
            D3D9RefVec v = s(op == 27 ? 1 : 0);
            int32_t count = (int32_t)v[0];
            write = false;
            // A count of zero or less skips the whole body.
            if (count <= 0) {
               next = match[pc] + 1;
               break;
            }
            // The constant holds count, start and step. With (3, 5, 2) the body runs three times,
            // with the counter at 5, 7 and 9.
            loops.push_back({pc, count - 1, (int32_t)v[1], (int32_t)v[2], op == 27});
            break;
         }
         case 28:  // ret
            write = false;
            if (calls.empty()) {
               return;  // the main program's end
            }
            loops.resize(calls.back().second);
            next = calls.back().first;
            calls.pop_back();
            break;
         case 29: case 39:  // endloop, endrep
            write = false;
            if (loops.empty()) {
               Fail("loop end outside a loop");
               return;
            }
            if (loops.back().left > 0) {
               loops.back().left--;
               loops.back().aL += loops.back().step;
               // Goes back to the instruction after the opener; running the opener itself again
               // would push a second entry for the same loop.
               next = loops.back().start + 1;
            } else {
               loops.pop_back();
            }
            break;
         case 30:  // label: the main program ends where the first subroutine begins
            if (calls.empty()) {
               return;
            }
            write = false;
            break;
         case 33: { D3D9RefVec x = s(0), y = s(1); out = {x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0], 0}; break; }
         case 34: { D3D9RefVec x = s(0); for (int k = 0; k < 4; k++) out[k] = x[k] > 0 ? 1.f : x[k] < 0 ? -1.f : 0.f; break; }
         case 35: { D3D9RefVec x = s(0); for (int k = 0; k < 4; k++) out[k] = std::fabs(x[k]); break; }
         case 36: {
            D3D9RefVec x = s(0);
            // The length comes from x, y and z, but w is divided by it too: (3, 0, 4, 10) becomes
            // (0.6, 0, 0.8, 2).
            float len = std::sqrt(Dot(x, x, 3));
            for (int k = 0; k < 4; k++) out[k] = x[k] / len;
            break;
         }
         case 37: { float a = scalar(0); out = {std::cos(a), std::sin(a), 0, 0}; break; }
         case 40: case 41: {  // if, ifc
            bool taken;
            if (op == 40) {
               taken = Cond(inst.src[0].token);
            } else {
               // The comparison code sits in bits 16 to 18 of the opcode token.
               taken = Compare((inst.opcode >> 16) & 7, s(0)[0], s(1)[0]);
            }
            write = false;
            if (!taken) {
               // For the if at 2 with its else at 5, execution goes on at 6. The else itself is
               // therefore reached only by running out of the taken branch.
               size_t m = match[pc];
               next = m + 1;  // after the else, or after the endif
            }
            break;
         }
         case 42:  // else reached from the taken branch
            next = match[pc] + 1;
            write = false;
            break;
         case 43: write = false; break;
         case 44: case 45: case 96: {  // break, breakc, breakp
            bool taken = op == 44 ? true : op == 45 ? Compare((inst.opcode >> 16) & 7, s(0)[0], s(1)[0]) : Cond(inst.src[0].token);
            write = false;
            if (taken) {
               if (loops.empty()) {
                  Fail("break outside a loop");
                  return;
               }
               next = BreakOut();
            }
            break;
         }
         case 65: {  // texkill
            bool okk = true;
            // texkill names its register in the destination field, so it is read from there
            // without a swizzle, and the write mask selects the components to test. A kill is only
            // noted; the run goes on and later outputs are still computed.
            D3D9RefVec x = Read(inst.dst, 0, &okk);
            uint32_t mask = (inst.dst >> 16) & 0xF;
            for (uint32_t k = 0; k < 4; k++) {
               if ((mask >> k & 1) && x[k] < 0) {
                  res.killed = true;
               }
            }
            write = false;
            break;
         }
         case 66: case 93: case 95: {  // texld(p, b), texldd, texldl
            D3D9RefVec coord = s(0);
            uint32_t ctrl = (inst.opcode >> 16) & 3;
            float lod = 0;
            if (op == 66 && ctrl == 1) {
               // Projection divides the first three components by the fourth, which stays as it
               // is: (2, 4, 6, 2) becomes (1, 2, 3, 2).
               for (int k = 0; k < 3; k++) coord[k] /= coord[3];
            } else if ((op == 66 && ctrl == 2) || op == 95) {
               // Both a bias and an explicit level arrive in w; the callback also receives the
               // opcode.
               lod = coord[3];
            }
            if (!in->sample) {
               Fail("no sampler");
               return;
            }
            uint32_t sampler = Num(inst.src[1].token);
            D3D9RefVec texel = in->sample(sampler, coord, op, lod);
            // The swizzle on the sampler token rearranges the fetched texel, not the coordinate.
            for (int k = 0; k < 4; k++) out[k] = texel[Swz(inst.src[1].token, k)];
            break;
         }
         // Chosen per component. Negative zero counts as at least 0 and picks y, while NaN picks
         // z.
         case 88: { D3D9RefVec x = s(0), y = s(1), z = s(2); for (int k = 0; k < 4; k++) out[k] = x[k] >= 0 ? y[k] : z[k]; break; }
         case 90: { D3D9RefVec x = s(0), y = s(1), z = s(2); out = All(x[0] * y[0] + x[1] * y[1] + z[0]); break; }
         // A single pixel runs without neighbours, so its screen-space derivatives are taken as
         // zero.
         case 91: case 92: out = {}; break;
         case 94: {  // setp
            D3D9RefVec x = s(0), y = s(1);
            for (int k = 0; k < 4; k++) out[k] = Compare((inst.opcode >> 16) & 7, x[k], y[k]) ? 1.f : 0.f;
            break;
         }
         case 32: { float x = std::fabs(scalar(0)); float y = scalar(1); out = All(std::pow(x, y)); break; }
         case 78: {  // expp: before vs_2_0 (2^floor, fraction, 2^x, 1), then 2^x
            float x = scalar(0);
            // For x = 2.5 the old form gives (4, 0.5, about 5.66, 1).
            out = version < 0x200 && !pixel ? D3D9RefVec{std::exp2(std::floor(x)), x - std::floor(x), std::exp2(x), 1.0f}
                                            : All(std::exp2(x));
            break;
         }
         case 79: {  // logp: before vs_2_0 (exponent, mantissa, log2 |x|, 1), then log2 |x|
            float x = std::fabs(scalar(0));
            float l = x == 0.0f ? -kInf : std::log2(x);
            if (version < 0x200 && !pixel) {
               float e = std::floor(l);
               // For 10 the logarithm is about 3.32, so the exponent is 3 and the mantissa 10 / 8
               // = 1.25. Zero needs its own case, since its exponent is negative infinity and the
               // division would be 0 / 0.
               out = {e, x == 0.0f ? 0.0f : x / std::exp2(e), l, 1.0f};
            } else {
               out = All(l);
            }
            break;
         }
         default: Fail("opcode " + std::to_string(op)); return;
         }
         if (!ok) {
            return;
         }
         if (write && !Write(inst, out)) {
            return;
         }
         pc = next;
      }
   }
};

}  // namespace

// The result holds an empty error string when nothing failed. Run is skipped if Decode refuses the
// stream, as it relies on the block pairs and labels set up there.
D3D9RefResult D3D9Ref_Run(const std::vector<uint32_t> &tokens, const D3D9RefInputs &in)
{
   // The register files and the label table make the Machine large, so it is placed on the heap.
   auto m = std::make_unique<Machine>();
   m->in = &in;
   if (m->Decode(tokens)) {
      m->Run();
   }
   // The temporaries are copied out even after a failure, so a test can inspect how far the run
   // got.
   m->res.r = m->r;
   return m->res;
}
