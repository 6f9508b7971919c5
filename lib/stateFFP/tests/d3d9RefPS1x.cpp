// Test support: the ps_1_x reference interpreter (see d3d9RefPS1x.h).
#include "lib/stateFFP/tests/d3d9RefPS1x.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/svga/shaderSM3.h"

namespace {

using Vec = D3D9RefVec;

// The type is split in the token: bits 28 to 30 give its low three bits, and bits 11 and 12,
// shifted down by 8, become bits 3 and 4.
uint32_t RegType(uint32_t token) { return ((token >> 28) & 7) | ((token >> 8) & 0x18); }
uint32_t RegNum(uint32_t token) { return token & 0x7FF; }

float Clamp(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }
float Sat(float v) { return Clamp(v, 0.0f, 1.0f); }
float Dot3(const Vec &a, const Vec &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Holds the registers of one pixel while it runs. Step computes an instruction's result but leaves
// the register write to the caller, so that two co-issued instructions can both read the old
// values before either is written.
struct Machine {
   const D3D9RefPS1xInputs *in;
   bool ps14 = false;
   std::array<Vec, 6> r{};
   std::array<Vec, 6> t{};
   std::array<Vec, 8> def{};
   std::array<bool, 8> defined{};
   std::string error;
   bool killed = false;
   float depth = 0.0f;
   bool depthWritten = false;
   // Mutable because the const Register also sets it when r0 is only read.
   mutable bool r0Touched = false;  // read or written: an untouched r0 gives (1, 1, 1, 1)
   // The open matrix sequence: the rows so far.
   Vec rows{};
   // Index of the next row to fill. The instruction that ends a sequence puts it back to 0, so
   // that the next pad starts afresh.
   uint32_t rowCount = 0;

   Vec Coord(uint32_t n) const { return in->t[n]; }

   Vec Register(uint32_t type, uint32_t n) const
   {
      switch (type) {
      case 0:
         r0Touched |= n == 0;
         return n < 6 ? r[n] : Vec{};
      // Before ps_1_4 this reads the machine's own t, which earlier instructions may have
      // overwritten; in ps_1_4 it reads the input coordinate, which Target never lets a shader
      // write.
      case 3: return n < 6 ? (ps14 ? in->t[n] : t[n]) : Vec{};
      case 1: return n < 2 ? in->v[n] : Vec{};
      case 2: {
         if (n >= 8) {
            return Vec{};
         }
         Vec c = defined[n] ? def[n] : in->c[n];
         // Constants are clamped on reading, whether set by def or by the caller: a defined 3.0
         // reads as 1.0.
         for (float &x : c) {
            x = Clamp(x, -1.0f, 1.0f);
         }
         return c;
      }
      default: return Vec{};
      }
   }

   // The source as the instruction reads it: swizzle and modifier (the
   // divides of _dz and _dw are the reading instruction's).
   Vec Source(uint32_t token) const
   {
      Vec raw = Register(RegType(token), RegNum(token));
      Vec v;
      for (int i = 0; i < 4; i++) {
         // Each result component has a two-bit selector from bit 16 up. Selector bits 0xE4 keep x,
         // y, z, w in order, and 0xFF repeats w.
         v[i] = raw[(token >> (16 + 2 * i)) & 3];
      }
      for (float &x : v) {
         // Modifiers work on the swizzled value; code 4, for example, maps 0.75 to 0.5. Codes 9
         // and 10 pass through unchanged here, and Step does their divide.
         switch ((token >> 24) & 0xF) {
         case 1: x = -x; break;
         case 2: x = x - 0.5f; break;
         case 3: x = -(x - 0.5f); break;
         case 4: x = 2.0f * x - 1.0f; break;
         case 5: x = -(2.0f * x - 1.0f); break;
         case 6: x = 1.0f - x; break;
         case 7: x = 2.0f * x; break;
         case 8: x = -2.0f * x; break;
         default: break;
         }
      }
      return v;
   }

   // Gives null for a register that can't be written, and Write then drops the value.
   Vec *Target(uint32_t token)
   {
      uint32_t n = RegNum(token);
      switch (RegType(token)) {
      case 0:
         r0Touched |= n == 0;
         return n < 6 ? &r[n] : nullptr;
      case 3: return n < 6 && !ps14 ? &t[n] : nullptr;
      default: return nullptr;
      }
   }

   // The result shift and saturate of the destination, then the masked write.
   void Write(uint32_t token, Vec v)
   {
      // The shift field is a signed four-bit number: 1 to 3 multiply by 2, 4 and 8, while 13 to 15
      // stand for -3 to -1 and divide by 8, 4 and 2.
      static constexpr float kScale[16] = {1, 2, 4, 8, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.125f, 0.25f, 0.5f};
      const float scale = kScale[(token >> 24) & 0xF];
      uint32_t mask = (token >> 16) & 0xF;
      if (mask == 0) {
         mask = 1;
      }
      Vec *to = Target(token);
      for (int i = 0; i < 4; i++) {
         float x = v[i] * scale;
         // Saturation comes after the scale, so 0.75 with a shift of 1 becomes 1.5 and is stored
         // as 1.
         if ((token >> 20) & 1) {
            x = Sat(x);
         }
         if (to != nullptr && ((mask >> i) & 1)) {
            (*to)[i] = x;
         }
      }
   }

   Vec Sample(uint32_t n, Vec coord, bool projected) const
   {
      if (projected) {
         for (int i = 0; i < 3; i++) {
            coord[i] /= coord[3];
         }
      }
      return in->sample ? in->sample(n, coord) : Vec{};
   }

   bool Projected(uint32_t n) const { return ((in->projected >> n) & 1) != 0; }

   // Adds b.xy, turned by the stage's 2x2 matrix, to a.xy. With a = (0.5, 0.5), b = (0.1, 0.2) and
   // m = {1, 2, 3, 4} the result is (1.2, 1.5).
   Vec Bump(uint32_t n, const Vec &a, const Vec &b) const
   {
      const Vec &m = in->bumpMat[n];
      return {a[0] + m[0] * b[0] + m[2] * b[1], a[1] + m[1] * b[0] + m[3] * b[1], 0.0f, 1.0f};
   }

   // Dividing by n·n means that n need not have unit length. For n = (0, 0, 2) and e = (1, 0, 1),
   // k is 1 and the result is (-1, 0, 1).
   static Vec Reflect(const Vec &n, const Vec &e)
   {
      const float k = 2.0f * Dot3(n, e) / Dot3(n, n);
      return {k * n[0] - e[0], k * n[1] - e[1], k * n[2] - e[2], 1.0f};
   }

   // One instruction; false when the run cannot go on.
   bool Step(const ShaderInstructionSM3 &inst, Vec *pendingValue, uint32_t *pendingToken);
};

// Runs in two switches: arithmetic and def first, then the instructions whose destination number
// is also a texture stage. An outToken left at 0 tells the caller that there is nothing to write;
// kills, depth, matrix rows and definitions go straight into the machine.
bool Machine::Step(const ShaderInstructionSM3 &inst, Vec *outValue, uint32_t *outToken)
{
   const uint32_t op = inst.opcode & 0xFFFF;
   const uint32_t n = RegNum(inst.dst);
   auto src = [&](int i) { return Source(inst.src[i].token); };
   Vec v{};
   *outToken = 0;
   auto result = [&](Vec value) {
      *outValue = value;
      *outToken = inst.dst;
      return true;
   };
   switch (op) {
   case 0: case 0xFFFD: case 0xFFFE: case 0xFFFF: return true;
   case 1: return result(src(0));
   case 2: case 3: case 5: {
      Vec a = src(0), b = src(1);
      for (int i = 0; i < 4; i++) {
         v[i] = op == 2 ? a[i] + b[i] : op == 3 ? a[i] - b[i] : a[i] * b[i];
      }
      return result(v);
   }
   case 4: {
      Vec a = src(0), b = src(1), c = src(2);
      for (int i = 0; i < 4; i++) {
         v[i] = a[i] * b[i] + c[i];
      }
      return result(v);
   }
   case 8: case 9: {
      Vec a = src(0), b = src(1);
      float d = Dot3(a, b) + (op == 9 ? a[3] * b[3] : 0.0f);
      return result({d, d, d, d});
   }
   case 18: {
      Vec a = src(0), b = src(1), c = src(2);
      for (int i = 0; i < 4; i++) {
         v[i] = a[i] * (b[i] - c[i]) + c[i];
      }
      return result(v);
   }
   case 80: case 88: {
      Vec a = src(0), b = src(1), c = src(2);
      for (int i = 0; i < 4; i++) {
         // Chosen per component. The limits differ: 0.5 under opcode 80 takes c, while 0 under
         // opcode 88 takes b.
         v[i] = (op == 80 ? a[i] > 0.5f : a[i] >= 0.0f) ? b[i] : c[i];
      }
      return result(v);
   }
   case 81: {
      if (n >= 8) {
         error = "def past c7";
         return false;
      }
      // The four literal words are taken as raw bits from these fields, so 0x3F800000 becomes 1.0
      // without any integer conversion.
      const uint32_t bits[4] = {inst.dstRel, inst.src[0].token, inst.src[0].rel, inst.src[1].token};
      for (int i = 0; i < 4; i++) {
         float f;
         std::memcpy(&f, &bits[i], 4);
         def[n][i] = std::isnan(f) ? 1.0f : f;
      }
      defined[n] = true;
      return true;
   }
   default: break;
   }
   // From here n indexes the per-stage inputs, so it must be in range before the second switch.
   if (n > 5) {
      error = "stage past 5";
      return false;
   }
   const uint32_t mod0 = (inst.src[0].token >> 24) & 0xF;
   switch (op) {
   case 64:
      if (!ps14) {
         Vec c = Coord(n);
         return result({Sat(c[0]), Sat(c[1]), Sat(c[2]), 1.0f});
      }
      v = src(0);
      if (mod0 == 9) {
         // Divides by z: (2, 4, 4) gives (0.5, 1, 1, 1).
         return result({v[0] / v[2], v[1] / v[2], 1.0f, 1.0f});
      }
      if (mod0 == 10) {
         return result({v[0] / v[3], v[1] / v[3], v[2] / v[3], 1.0f});
      }
      return result(v);
   case 65: {
      Vec c = ps14 ? Register(RegType(inst.dst), n) : Coord(n);
      const uint32_t mask = (inst.dst >> 16) & 7;
      for (int i = 0; i < 3; i++) {
         // Only the masked x, y and z count, and zero survives. A kill is just recorded; the run
         // goes on and still yields a colour.
         killed |= ((mask >> i) & 1) && c[i] < 0.0f;
      }
      return true;
   }
   case 66:
      if (!ps14) {
         return result(Sample(n, Coord(n), Projected(n)));
      }
      v = src(0);
      if (mod0 == 9) {
         // Copying z to w lets Sample's divide by w serve as a divide by z.
         v[3] = v[2];
      }
      return result(Sample(n, v, mod0 == 9 || mod0 == 10));
   case 67: case 68: {
      Vec b = src(0);
      Vec s = Sample(n, Bump(n, Coord(n), b), Projected(n));
      if (op == 68) {
         // The luminance factor is b.z times the stage's scale plus its offset: 0.5 with {1, 0.25}
         // gives 0.75.
         const float l = Sat(b[2] * in->bumpLum[n][0] + in->bumpLum[n][1]);
         for (float &x : s) {
            x *= l;
         }
      }
      return result(s);
   }
   case 69: { Vec a = src(0); return result(Sample(n, {a[3], a[0], a[2], a[3]}, Projected(n))); }
   case 70: { Vec a = src(0); return result(Sample(n, {a[1], a[2], a[2], a[3]}, Projected(n))); }
   case 82: return result(Sample(n, src(0), Projected(n)));
   case 71: case 73:
      // Opcode 71 always starts a new matrix; 73 starts one only when none is open, otherwise it
      // adds the next row.
      if (op == 71 || rowCount == 0) {
         rows = {0.0f, 0.0f, 0.0f, 1.0f};
         rowCount = 0;
      }
      rows[rowCount++] = Dot3(Coord(n), src(0));
      return true;
   case 72: case 74: case 76: case 77: case 86: {
      // A two-row matrix ends in row 1 and a three-row one in row 2. After two rows z keeps the 0
      // set by the pad.
      const uint32_t row = op == 72 ? 1 : 2;
      rows[row] = Dot3(Coord(n), src(0));
      rowCount = 0;
      Vec nv = rows;
      if (op == 86) {
         nv[3] = 1.0f;
         return result(nv);
      }
      if (op == 76) {
         return result(Sample(n, Reflect(nv, src(1)), Projected(n)));
      }
      if (op == 77) {
         // The eye vector is spread over the w of three stages: when n is 3, it is t1.w, t2.w,
         // t3.w.
         const Vec eye{Coord(n - 2)[3], Coord(n - 1)[3], Coord(n)[3], 0.0f};
         return result(Sample(n, Reflect(nv, eye), Projected(n)));
      }
      return result(Sample(n, nv, Projected(n)));
   }
   case 84: {
      rows[1] = Dot3(Coord(n), src(0));
      rowCount = 0;
      // Depth is the first row over the second, so 0.5 over 2 gives 0.25; a zero divisor gives 1
      // instead of a division.
      depth = rows[1] == 0.0f ? 1.0f : Sat(rows[0] / rows[1]);
      depthWritten = true;
      return true;
   }
   case 83: return result(Sample(n, {Dot3(Coord(n), src(0)), 0.0f, 0.0f, 1.0f}, Projected(n)));
   case 85: { float d = Dot3(Coord(n), src(0)); return result({d, d, d, d}); }
   case 87:
      if (RegType(inst.dst) == 0 && n == 5) {
         depth = r[5][1] == 0.0f ? 1.0f : Sat(r[5][0] / r[5][1]);
         depthWritten = true;
      }
      return true;
   case 89: return result(Bump(n, src(0), src(1)));
   default: break;
   }
   error = "opcode " + std::to_string(op) + " not known";
   return false;
}

}  // namespace

// Runs the stream one instruction at a time and applies the writes that Step returns. On an error
// it returns early, with the other result fields at their defaults.
D3D9RefPS1xResult D3D9Ref_RunPS1x(const std::vector<uint32_t> &tokens, const D3D9RefPS1xInputs &in)
{
   D3D9RefPS1xResult res;
   ShaderReaderSM3 reader;
   if (tokens.empty() || tokens[0] < 0xFFFF0100u || tokens[0] > 0xFFFF0104u ||
       !ShaderParse_InitSM3(tokens.data(), tokens.size() * 4, true, &reader)) {
      res.error = "not a ps_1_x stream";
      return res;
   }
   Machine m;
   m.in = &in;
   m.ps14 = tokens[0] == 0xFFFF0104u;
   for (uint32_t s = 0; s < 6; s++) {
      // Seeds t with the coordinates; later writes change only this copy, and Coord still sees the
      // input.
      m.t[s] = in.t[s];
   }
   ShaderInstructionSM3 inst;
   ShaderOpcodeInfoSM3 info;
   // A result waits one instruction when the next is co-issued, so that
   // the pair reads the registers as they were before it.
   Vec held{};
   uint32_t heldToken = 0;
   while (ShaderParse_NextInstructionSM3(&reader, &inst, &info)) {
      Vec value{};
      uint32_t token = 0;
      if (!m.Step(inst, &value, &token)) {
         res.error = m.error;
         return res;
      }
      const bool coissued = (inst.opcode >> 30) & 1;
      if (!coissued && heldToken != 0) {
         m.Write(heldToken, held);
         heldToken = 0;
      }
      // Peek: hold this result when the next instruction is co-issued.
      ShaderReaderSM3 peek = reader;
      ShaderInstructionSM3 next;
      ShaderOpcodeInfoSM3 nextInfo;
      // Parsing through a copy of the reader leaves the real one in place for the next turn of the
      // loop.
      const bool nextCoissued = ShaderParse_NextInstructionSM3(&peek, &next, &nextInfo) && ((next.opcode >> 30) & 1);
      if (token != 0) {
         if (nextCoissued && !coissued) {
            held = value;
            heldToken = token;
         } else {
            m.Write(token, value);
         }
      }
      // The second of the pair is written first and the held result after it, so if both write the
      // same component, the held one stays.
      if (coissued && heldToken != 0) {
         m.Write(heldToken, held);
         heldToken = 0;
      }
   }
   // The loop ends alike at the end of the stream and on a parse failure; this flag tells them
   // apart.
   if (reader.flags & SHADER_READER_SM3_ERROR) {
      res.error = "reader error";
      return res;
   }
   if (heldToken != 0) {
      m.Write(heldToken, held);
   }
   res.killed = m.killed;
   for (int i = 0; i < 4; i++) {
      res.color[i] = m.r0Touched ? Sat(m.r[0][i]) : 1.0f;
   }
   res.depth = m.depth;
   res.depthWritten = m.depthWritten;
   return res;
}
