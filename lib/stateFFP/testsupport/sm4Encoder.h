// A small encoder of SM4/5 token streams for tests.
//
// It writes the token format field by field, independently of the parser
// and of any production emitter:
//  - opcode token: opcode in bits 0-10, controls in bits 11-23, length in
//    bits 24-30, bit 31 when an extended opcode token follows;
//  - extended opcode token: type in bits 0-5 (the same field width as the
//    extended operand token; an assumption, the format only needs the low
//    bits), bit 31 when another one follows;
//  - operand token: components in bits 0-1, selection mode in 2-3, mask or
//    swizzle in 4-11, type in 12-19, index dimension in 20-21, index
//    representations in 22-24 and 25-27, bit 31 for a modifier token
//    (type 1, modifier in bits 6-13).
// Sm4EncoderSelfTest checks it against two known encodings.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "public/shaderSM4.h"

namespace sm4enc {

using Words = std::vector<uint32_t>;

enum : uint32_t {
   kPixel = 0, kVertex = 1, kGeometry = 2, kHull = 3, kDomain = 4, kCompute = 5,  // token field
};

inline void Append(Words &to, const Words &from)
{
   to.insert(to.end(), from.begin(), from.end());
}

struct Op {
   uint32_t type = 0;
   uint32_t components = 2;  // 0 none, 1 one, 2 four
   uint32_t selection = 0;   // 0 mask, 1 swizzle, 2 select-1
   uint32_t bits4to11 = 0;
   uint32_t dims = 0;
   uint32_t rep[2] = {0, 0};
   uint32_t index[2] = {0, 0};
   Words relative[2];
   uint32_t modifier = 0;
   Words immediate;
   uint32_t rawOr = 0;  // extra bits or-ed into the token (for bad input)

   Words Encode() const
   {
      uint32_t tok = (components & 3) | (selection & 3) << 2 | (bits4to11 & 0xFF) << 4 |
                     (type & 0xFF) << 12 | (dims & 3) << 20;
      if (dims >= 1) {
         tok |= (rep[0] & 7) << 22;
      }
      if (dims >= 2) {
         tok |= (rep[1] & 7) << 25;
      }
      if (modifier != 0) {
         tok |= 1u << 31;
      }
      Words w{tok | rawOr};
      if (modifier != 0) {
         w.push_back(1u | modifier << 6);
      }
      for (uint32_t d = 0; d < dims; d++) {
         if (rep[d] != SM4_INDEX_RELATIVE) {
            w.push_back(index[d]);
         }
         if (rep[d] != SM4_INDEX_IMMEDIATE) {
            Append(w, relative[d]);
         }
      }
      Append(w, immediate);
      return w;
   }
   operator Words() const { return Encode(); }
};

inline uint32_t Swz(const char *s)
{
   uint32_t v = 0;
   for (int k = 0; k < 4; k++) {
      char ch = s[k < (int)std::strlen(s) ? k : (int)std::strlen(s) - 1];
      uint32_t c = ch == 'x' ? 0 : ch == 'y' ? 1 : ch == 'z' ? 2 : 3;
      v |= c << (2 * k);
   }
   return v;
}

inline uint32_t Mask(const char *s)
{
   uint32_t m = 0;
   for (; *s; s++) {
      m |= *s == 'x' ? 1 : *s == 'y' ? 2 : *s == 'z' ? 4 : 8;
   }
   return m;
}

// Destination with a write mask, one index.
inline Op Dst(uint32_t type, uint32_t index, const char *mask = "xyzw")
{
   Op o;
   o.type = type;
   o.bits4to11 = Mask(mask);
   o.dims = 1;
   o.index[0] = index;
   return o;
}

inline Op Dst2(uint32_t type, uint32_t i0, uint32_t i1, const char *mask = "xyzw")
{
   Op o = Dst(type, i0, mask);
   o.dims = 2;
   o.index[1] = i1;
   return o;
}

// Zero-dimensional register with `components` (0 or 1) and no mask, or four
// with a mask.
inline Op Dst0(uint32_t type, uint32_t components, const char *mask = "")
{
   Op o;
   o.type = type;
   o.components = components;
   o.bits4to11 = components == 2 ? Mask(mask) : 0;
   return o;
}

// Source with a swizzle, one index.
inline Op Src(uint32_t type, uint32_t index, const char *swz = "xyzw")
{
   Op o;
   o.type = type;
   o.selection = 1;
   o.bits4to11 = Swz(swz);
   o.dims = 1;
   o.index[0] = index;
   return o;
}

// Source selecting one component.
inline Op Sel(uint32_t type, uint32_t index, char comp)
{
   Op o = Src(type, index);
   o.selection = 2;
   o.bits4to11 = comp == 'x' ? 0 : comp == 'y' ? 1 : comp == 'z' ? 2 : 3;
   return o;
}

inline Op Src2(uint32_t type, uint32_t i0, uint32_t i1, const char *swz = "xyzw")
{
   Op o = Src(type, i0, swz);
   o.dims = 2;
   o.index[1] = i1;
   return o;
}

// A register without components (resources in declarations, samplers).
inline Op Bare(uint32_t type, uint32_t index)
{
   Op o;
   o.type = type;
   o.components = 0;
   o.dims = 1;
   o.index[0] = index;
   return o;
}

inline Op Imm(uint32_t value)
{
   Op o;
   o.type = SM4_OPERAND_IMMEDIATE32;
   o.components = 1;
   o.immediate = {value};
   return o;
}

inline uint32_t F(float f)
{
   uint32_t u;
   std::memcpy(&u, &f, 4);
   return u;
}

inline Op Imm4(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
   Op o;
   o.type = SM4_OPERAND_IMMEDIATE32;
   o.components = 2;
   o.immediate = {a, b, c, d};
   return o;
}

// The relative register of an index: r<n>.<comp>.
inline Words RelR(uint32_t n, char comp = 'x')
{
   return Sel(SM4_OPERAND_TEMP, n, comp).Encode();
}

inline Op WithRelative(Op o, uint32_t dim, uint32_t rep, Words rel)
{
   o.rep[dim] = rep;
   o.relative[dim] = std::move(rel);
   return o;
}

struct Inst {
   explicit Inst(uint32_t op) : opcode(op) {}
   uint32_t opcode;
   uint32_t controls = 0;  // bits 11-23
   std::vector<Words> operands;
   Words pre;   // words between the opcode (and extended) tokens and the operands
   Words post;  // words after the operands
   Words ext;   // extended opcode tokens, in order
   int lengthDelta = 0;
   bool forceExtBit = false;

   Words Encode() const
   {
      Words body;
      for (size_t i = 0; i < ext.size(); i++) {
         body.push_back(ext[i] | (i + 1 < ext.size() ? 1u << 31 : 0));
      }
      Append(body, pre);
      for (const Words &o : operands) {
         Append(body, o);
      }
      Append(body, post);
      uint32_t length = static_cast<uint32_t>(body.size() + 1 + lengthDelta);
      uint32_t tok = (opcode & 0x7FF) | (controls & 0x1FFF) << 11 | (length & 0x7F) << 24;
      if (!ext.empty() || forceExtBit) {
         tok |= 1u << 31;
      }
      Words w{tok};
      Append(w, body);
      return w;
   }
   operator Words() const { return Encode(); }
};

inline Words I(uint32_t opcode, std::initializer_list<Words> operands = {}, uint32_t controls = 0)
{
   Inst in(opcode);
   in.controls = controls;
   in.operands = operands;
   return in.Encode();
}

// An instruction with data words before (pre) or after (post) its operands.
inline Words IW(uint32_t opcode, Words pre, std::initializer_list<Words> operands = {},
                Words post = {}, uint32_t controls = 0)
{
   Inst in(opcode);
   in.controls = controls;
   in.operands = operands;
   in.pre = std::move(pre);
   in.post = std::move(post);
   return in.Encode();
}

inline Words CustomData(uint32_t cls, const Words &body)
{
   Words w{53u | cls << 11, static_cast<uint32_t>(body.size() + 2)};
   Append(w, body);
   return w;
}

struct Signature {
   std::vector<SM4SignatureEntry> in, out, pc;
};

// version: 0x40, 0x41 or 0x50.
inline Words Program(uint32_t tokenType, uint32_t version, std::initializer_list<Words> code,
                     const Signature *sig = nullptr)
{
   Words w{version | tokenType << 16, 0};
   for (const Words &i : code) {
      Append(w, i);
   }
   w[1] = static_cast<uint32_t>(w.size());
   if (sig != nullptr) {
      w.push_back(kSM4SignatureMagic);
      w.push_back(static_cast<uint32_t>(sig->in.size()));
      w.push_back(static_cast<uint32_t>(sig->out.size()));
      w.push_back(static_cast<uint32_t>(sig->pc.size()));
      for (const auto *list : {&sig->in, &sig->out, &sig->pc}) {
         for (const SM4SignatureEntry &e : *list) {
            w.insert(w.end(), {e.registerIndex, e.semanticName, e.mask, e.componentType, e.minPrecision});
         }
      }
   }
   return w;
}

// Opcode numbers used by the tests.
enum : uint32_t {
   kAdd = 0, kBreak = 2, kBreakc = 3, kCall = 4, kCallc = 5, kCase = 6, kDefault = 10,
   kElse = 18, kEndif = 21, kEndloop = 22, kEndswitch = 23, kIf = 31, kLabel = 44, kLd = 45,
   kLoop = 48, kMov = 54, kNop = 58, kRet = 62, kSample = 69, kSwitch = 76,
   kDclResource = 88, kDclConstantBuffer = 89, kDclSampler = 90, kDclIndexRange = 91,
   kDclOutputTopology = 92, kDclInputPrimitive = 93, kDclMaxOutputVertexCount = 94,
   kDclInput = 95, kDclInputSgv = 96, kDclInputSiv = 97, kDclInputPs = 98, kDclOutput = 101,
   kDclOutputSiv = 103, kDclTemps = 104, kDclIndexableTemp = 105, kDclGlobalFlags = 106,
   kEmitStream = 117, kHsDecls = 113, kHsControlPointPhase = 114, kHsForkPhase = 115,
   kHsJoinPhase = 116, kDclStream = 143, kDclFunctionBody = 144, kDclFunctionTable = 145,
   kDclInterface = 146, kDclInputControlPointCount = 147, kDclOutputControlPointCount = 148,
   kDclTessDomain = 149, kDclTessPartitioning = 150, kDclTessOutputPrimitive = 151,
   kDclThreadGroup = 155, kDclUavTyped = 156, kDclUavRaw = 157, kDclUavStructured = 158,
   kDclTgsmRaw = 159, kDclTgsmStructured = 160, kDclResourceRaw = 161,
   kDclResourceStructured = 162, kLdRaw = 165, kStoreRaw = 166, kAtomicIadd = 173,
   kSync = 190, kDmovc = 200, kDclGsInstanceCount = 206,
};

inline Words Ret()
{
   return I(kRet);
}

}  // namespace sm4enc
