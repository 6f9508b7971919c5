// CPU evaluator of TARGI programs (test support).
#include "lib/stateFFP/tests/targiEval.h"

#include <cmath>
#include <cstring>
#include <map>

#include "lib/targi/targiOpcodes.h"
#include "lib/targi/targiParse.h"
#include "public/qel3dContext.h"

namespace {

using Bits4 = std::array<uint32_t, 4>;

// One decoded register reference, used for destinations and sources alike. DecodeDst fills the
// mask and leaves swizzle and modifiers at their neutral defaults; DecodeSrc does the reverse.
struct Operand {
   uint32_t file = 0;
   int32_t index = 0;
   bool twoD = false;
   int32_t outer = 0;
   // Marks an address the evaluator does not follow: Fetch and Store fail on it instead of using
   // the plain index. DecodeSrc also sets it for vertex addressing it cannot resolve.
   bool relative = false;
   // A vertex index relative to a TEMP component (geometry inputs).
   bool outerRelative = false;
   // Names the TEMP register and component whose integer value Fetch adds to outer. Both count
   // only when outerRelative is set.
   int32_t outerAddrIndex = 0;
   uint32_t outerAddrComp = 0;
   uint32_t mask = 0xF;
   uint32_t swizzle = TARGI_SWIZZLE_XYZW;
   bool negate = false;
   bool absolute = false;
};

// A decoded instruction with its operands in token order. condNonZero selects which outcome of
// Test makes DISCARDC, IF, UIF and BREAKC act.
struct Instr {
   uint32_t opcode = 0;
   bool saturate = false;
   bool condNonZero = false;
   std::vector<Operand> dst, src;
};

// Copies the bit pattern without converting the value, so 1.0f becomes 0x3F800000. memcpy does
// this without breaking the aliasing rules.
uint32_t FBits(float f)
{
   uint32_t u;
   std::memcpy(&u, &f, 4);
   return u;
}

// The inverse of FBits: 0x3F800000 gives 1.0f again, not the integer's numeric value.
float BFloat(uint32_t u)
{
   float f;
   std::memcpy(&f, &u, 4);
   return f;
}

// The interpreter state. Registers hold raw 32-bit patterns, and each opcode decides whether to
// read them as floats or integers. The inputs and the result are held by reference and must
// outlive the machine; shaderType, code and imms must be filled before Run.
struct Machine {
   Machine(const TARGIEvalInputs &inputs, TARGIEvalResult &result) : in(inputs), res(result) {}
   const TARGIEvalInputs &in;
   TARGIEvalResult &res;
   uint32_t shaderType = 0;
   std::vector<Instr> code;
   // The position in this list is the register index, so immediates must be added in program
   // order.
   std::vector<Bits4> imms;
   // operator[] creates a missing entry filled with zeros, so a TEMP that was never written reads
   // as 0 and needs no declaration.
   std::map<int32_t, Bits4> temps;
   bool failed = false;

   // Keeps the first message, since later failures are often just consequences of it. The current
   // instruction still runs to its end; Run sees the flag before starting the next one.
   void Fail(const std::string &why)
   {
      if (!failed) {
         failed = true;
         res.error = why;
      }
   }

   // Reads a whole register as raw bits, before swizzle and modifiers. A failing read reports
   // through Fail and returns zeros, so callers can go on without checking.
   Bits4 Fetch(const Operand &op)
   {
      Bits4 v{};
      if (op.relative) {
         Fail("relative index");
         return v;
      }
      const int32_t i = op.index;
      // Fragment programs read the pixel constants, and any other shader type reads the vertex
      // constants. The lambda dereferences in.guest, so the null check has to come before the
      // call.
      auto guestFloat = [&](int32_t r) {
         const float *f = shaderType == TARGI_SHADER_FRAG ? in.guest->psConsts.f[r] : in.guest->vsConsts.f[r];
         return Bits4{FBits(f[0]), FBits(f[1]), FBits(f[2]), FBits(f[3])};
      };
      switch (op.file) {
      case TARGI_FILE_TEMP:
         return temps[i];
      case TARGI_FILE_IN:
         if (op.twoD) {
            int32_t outer = op.outer;
            if (op.outerRelative) {
               // The TEMP holds integer bits, not a float. With outer 1 and a component of
               // 0xFFFFFFFF, which is -1, the vertex read is 0.
               outer += static_cast<int32_t>(temps[op.outerAddrIndex][op.outerAddrComp]);
            }
            // The test for a negative vertex comes before the cast to size_t, which would turn it
            // into a huge number.
            if (outer < 0 || static_cast<size_t>(outer) >= in.vertices.size() || i < 0 || i >= 32) {
               Fail("geometry input outside the given vertices");
               return v;
            }
            for (int c = 0; c < 4; c++) {
               v[c] = FBits(in.vertices[outer][i][c]);
            }
            return v;
         }
         if (i < 0 || i >= 32) {
            Fail("input register out of range");
            return v;
         }
         for (int c = 0; c < 4; c++) {
            v[c] = FBits(in.in[i][c]);
         }
         return v;
      case TARGI_FILE_OUT:
         if (i < 0 || i >= 32) {
            Fail("output register out of range");
            return v;
         }
         // Outputs can be read back and give what the program has stored so far.
         return res.out[i];
      case TARGI_FILE_IMM:
         if (i < 0 || static_cast<size_t>(i) >= imms.size()) {
            Fail("immediate out of range");
            return v;
         }
         return imms[i];
      case TARGI_FILE_CONSTSCRATCH:
         if (in.constScratch == nullptr || i < 0 || static_cast<uint32_t>(i) >= in.numConstScratch) {
            Fail("CONSTSCRATCH slot without a value");
            return v;
         }
         for (int c = 0; c < 4; c++) {
            v[c] = FBits(in.constScratch[i][c]);
         }
         return v;
      case TARGI_FILE_CONST:
         if (in.guest == nullptr || i < 0 || i >= 256) {
            Fail("guest float constant without a context");
            return v;
         }
         return guestFloat(i);
      case TARGI_FILE_CONSTINT: {
         if (in.guest == nullptr || i < 0 || i >= 16) {
            Fail("guest int constant without a context");
            return v;
         }
         const int32_t *p = shaderType == TARGI_SHADER_FRAG ? in.guest->psConsts.i[i] : in.guest->vsConsts.i[i];
         for (int c = 0; c < 4; c++) {
            // The cast keeps the bits, so a constant of -1 arrives as 0xFFFFFFFF and I2F turns it
            // back into -1.0.
            v[c] = static_cast<uint32_t>(p[c]);
         }
         return v;
      }
      case TARGI_FILE_CONSTBOOL: {
         if (in.guest == nullptr || i < 0 || i >= 16) {
            Fail("guest bool constant without a context");
            return v;
         }
         const uint32_t b = shaderType == TARGI_SHADER_FRAG ? in.guest->psConsts.b[i] : in.guest->vsConsts.b[i];
         // True is all ones in all four components, the same form that the comparison opcodes
         // write, so AND, OR and Test treat both alike.
         v.fill(b != 0 ? 0xFFFFFFFFu : 0);
         return v;
      }
      default:
         Fail("register file " + std::to_string(op.file) + " not evaluated");
         return v;
      }
   }

   // Applies the swizzle, which holds two bits per component with x lowest. A swizzle of 0x1B
   // selects 3, 2, 1, 0 and so reverses the vector. The negate and absolute flags are left to
   // SrcFloat, as they act on float values.
   Bits4 SrcBits(const Operand &op)
   {
      const Bits4 raw = Fetch(op);
      Bits4 v;
      for (int c = 0; c < 4; c++) {
         v[c] = raw[(op.swizzle >> (2 * c)) & 3];
      }
      return v;
   }

   TARGIEvalVec SrcFloat(const Operand &op)
   {
      const Bits4 b = SrcBits(op);
      TARGIEvalVec f;
      for (int c = 0; c < 4; c++) {
         float x = BFloat(b[c]);
         // Absolute comes before negate, so both together give -|x|: 3 and -3 each become -3. In
         // the other order the negation would be lost.
         if (op.absolute) {
            x = std::fabs(x);
         }
         if (op.negate) {
            x = -x;
         }
         f[c] = x;
      }
      return f;
   }

   // Writes the components chosen by the mask and leaves the others as they were. isFloat tells
   // whether saturate may apply, because clamping an integer or a comparison mask as a float would
   // destroy its bits.
   void Store(const Instr &ins, const Operand &dst, const Bits4 &value, bool isFloat)
   {
      Bits4 *target;
      if (dst.relative) {
         Fail("relative destination");
         return;
      }
      if (dst.file == TARGI_FILE_TEMP) {
         target = &temps[dst.index];
      } else if (dst.file == TARGI_FILE_OUT && dst.index >= 0 && dst.index < 32) {
         target = &res.out[dst.index];
         // Collects the masks of separate writes: 0x3 followed by 0x4 leaves 0x7. The bits are set
         // even if the value stored is 0.
         res.written[dst.index] |= dst.mask;
      } else if (dst.file == TARGI_FILE_NULL) {
         // Writes to the null file are dropped without an error, so an instruction can discard a
         // result.
         return;
      } else {
         Fail("destination file " + std::to_string(dst.file) + " not evaluated");
         return;
      }
      for (int c = 0; c < 4; c++) {
         if ((dst.mask & (1u << c)) == 0) {
            continue;
         }
         uint32_t v = value[c];
         if (ins.saturate && isFloat) {
            const float f = BFloat(v);
            // Clamps to 0..1: -0.5 gives 0, 1.5 gives 1, and a NaN gives 0.
            v = FBits(std::isnan(f) ? 0.0f : std::fmin(1.0f, std::fmax(0.0f, f)));
         }
         (*target)[c] = v;
      }
   }

   // Stores to the first destination, so the instruction must have one. The value is passed as
   // float, which lets saturate take effect.
   void StoreFloat(const Instr &ins, const TARGIEvalVec &f)
   {
      Store(ins, ins.dst[0], Bits4{FBits(f[0]), FBits(f[1]), FBits(f[2]), FBits(f[3])}, true);
   }

   // Tests bits, not a float value: -0.0 is 0x80000000 and so counts as non-zero.
   static bool Test(uint32_t bits, bool nonZero) { return nonZero ? bits != 0 : bits == 0; }

   // Index of the matching ELSE/ENDIF (or ENDLOOP) of the block opened at pc.
   size_t Match(size_t pc, uint32_t open, uint32_t close, uint32_t middle, bool stopAtMiddle)
   {
      // Counts the blocks opened after pc, so that the close or ELSE of a nested block is not
      // taken for the one wanted.
      int depth = 0;
      for (size_t j = pc + 1; j < code.size(); j++) {
         const uint32_t op = code[j].opcode;
         // UIF also ends with ENDIF. If it were not counted, the ENDIF of an inner UIF would end
         // the outer block too early.
         if (op == open || (open == TARGI_OP_IF && op == TARGI_OP_UIF)) {
            depth++;
         } else if (op == close) {
            if (depth == 0) {
               return j;
            }
            depth--;
         } else if (stopAtMiddle && op == middle && depth == 0) {
            return j;
         }
      }
      Fail("unbalanced block");
      // One past the last instruction, which also ends the loop in Run when used as the new pc.
      return code.size();
   }

   // Executes from the first instruction until END, RET, a discard, a failure or the end of the
   // code. Jumps set pc to the target instruction itself, and the pc++ of the loop then steps past
   // it. Results are computed in full before they are stored, so a destination may also be a
   // source.
   void Run()
   {
      std::vector<size_t> loops;  // pc of each open BGNLOOP
      size_t steps = 0;
      for (size_t pc = 0; pc < code.size() && !failed; pc++) {
         // Ends a program whose loop never breaks, so a test fails with a message instead of
         // hanging.
         if (++steps > 1000000) {
            Fail("step limit");
            return;
         }
         const Instr &ins = code[pc];
         auto f = [&](size_t k) { return SrcFloat(ins.src[k]); };
         auto map1 = [&](auto fn) {
            const TARGIEvalVec a = f(0);
            TARGIEvalVec r;
            for (int c = 0; c < 4; c++) {
               r[c] = fn(a[c]);
            }
            StoreFloat(ins, r);
         };
         auto map2 = [&](auto fn) {
            const TARGIEvalVec a = f(0), b = f(1);
            TARGIEvalVec r;
            for (int c = 0; c < 4; c++) {
               r[c] = fn(a[c], b[c]);
            }
            StoreFloat(ins, r);
         };
         // Uses the x component after the swizzle and copies the result to all four; the
         // destination mask then picks where it lands.
         auto scalar = [&](auto fn) {
            const float x = fn(f(0)[0]);
            StoreFloat(ins, {x, x, x, x});
         };
         // Writes all ones or 0 per component. The mask is stored as non-float because 0xFFFFFFFF
         // is a NaN pattern, which saturate would turn into 0.
         auto compare = [&](auto fn) {
            const TARGIEvalVec a = f(0), b = f(1);
            Bits4 r;
            for (int c = 0; c < 4; c++) {
               r[c] = fn(a[c], b[c]) ? 0xFFFFFFFFu : 0;
            }
            Store(ins, ins.dst[0], r, false);
         };
         auto bitwise = [&](auto fn) {
            const Bits4 a = SrcBits(ins.src[0]), b = SrcBits(ins.src[1]);
            Bits4 r;
            for (int c = 0; c < 4; c++) {
               r[c] = fn(a[c], b[c]);
            }
            Store(ins, ins.dst[0], r, false);
         };
         switch (ins.opcode) {
         case TARGI_OP_MOV:
            // A plain move copies bits, so integers and masks pass unchanged. Modifiers and
            // saturate have a meaning for floats only and therefore take the float path.
            if (ins.src[0].absolute || ins.src[0].negate || ins.saturate) {
               StoreFloat(ins, f(0));
            } else {
               Store(ins, ins.dst[0], SrcBits(ins.src[0]), false);
            }
            break;
         case TARGI_OP_RCP: scalar([](float x) { return 1.0f / x; }); break;
         case TARGI_OP_RSQ: scalar([](float x) { return 1.0f / std::sqrt(x); }); break;
         case TARGI_OP_EX2: scalar([](float x) { return std::exp2(x); }); break;
         case TARGI_OP_LG2: scalar([](float x) { return std::log2(x); }); break;
         case TARGI_OP_MUL: map2([](float a, float b) { return a * b; }); break;
         case TARGI_OP_ADD: map2([](float a, float b) { return a + b; }); break;
         case TARGI_OP_DIV: map2([](float a, float b) { return a / b; }); break;
         case TARGI_OP_MIN: map2([](float a, float b) { return std::fmin(a, b); }); break;
         case TARGI_OP_MAX: map2([](float a, float b) { return std::fmax(a, b); }); break;
         case TARGI_OP_POW: map2([](float a, float b) { return std::pow(a, b); }); break;
         // Subtracting the floor keeps the result non-negative for negative input: -0.25 gives
         // 0.75, where cutting off the integer part would give -0.25.
         case TARGI_OP_FRC: map1([](float a) { return a - std::floor(a); }); break;
         case TARGI_OP_FLR: map1([](float a) { return std::floor(a); }); break;
         case TARGI_OP_CEIL: map1([](float a) { return std::ceil(a); }); break;
         case TARGI_OP_TRUNC: map1([](float a) { return std::trunc(a); }); break;
         // nearbyint follows the current rounding mode; in the default mode halves go to the even
         // neighbour, so 2.5 gives 2 and 3.5 gives 4.
         case TARGI_OP_ROUND: map1([](float a) { return std::nearbyint(a); }); break;
         // Both comparisons are false for a NaN, which therefore gives 0.
         case TARGI_OP_SSG: map1([](float a) { return a > 0 ? 1.0f : a < 0 ? -1.0f : 0.0f; }); break;
         case TARGI_OP_DP3:
         case TARGI_OP_DP4: {
            const TARGIEvalVec a = f(0), b = f(1);
            float s = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
            if (ins.opcode == TARGI_OP_DP4) {
               s += a[3] * b[3];
            }
            StoreFloat(ins, {s, s, s, s});
            break;
         }
         case TARGI_OP_MAD: {
            const TARGIEvalVec a = f(0), b = f(1), c = f(2);
            StoreFloat(ins, {a[0] * b[0] + c[0], a[1] * b[1] + c[1], a[2] * b[2] + c[2], a[3] * b[3] + c[3]});
            break;
         }
         case TARGI_OP_LRP: {
            const TARGIEvalVec a = f(0), b = f(1), c = f(2);
            TARGIEvalVec r;
            for (int k = 0; k < 4; k++) {
               // The first source is the weight of the second: weight 0.25 with 8 and 4 gives 2 +
               // 3 = 5.
               r[k] = a[k] * b[k] + (1.0f - a[k]) * c[k];
            }
            StoreFloat(ins, r);
            break;
         }
         case TARGI_OP_EQ: compare([](float a, float b) { return a == b; }); break;
         case TARGI_OP_NE: compare([](float a, float b) { return a != b; }); break;
         case TARGI_OP_LT: compare([](float a, float b) { return a < b; }); break;
         case TARGI_OP_GE: compare([](float a, float b) { return a >= b; }); break;
         case TARGI_OP_AND: bitwise([](uint32_t a, uint32_t b) { return a & b; }); break;
         case TARGI_OP_OR: bitwise([](uint32_t a, uint32_t b) { return a | b; }); break;
         case TARGI_OP_XOR: bitwise([](uint32_t a, uint32_t b) { return a ^ b; }); break;
         // Unsigned addition wraps, so adding 0xFFFFFFFF subtracts 1 and signed values work as
         // well.
         case TARGI_OP_UADD: bitwise([](uint32_t a, uint32_t b) { return a + b; }); break;
         case TARGI_OP_I2F: {
            const Bits4 a = SrcBits(ins.src[0]);
            StoreFloat(ins, {float(int32_t(a[0])), float(int32_t(a[1])), float(int32_t(a[2])), float(int32_t(a[3]))});
            break;
         }
         case TARGI_OP_F2I: {
            const TARGIEvalVec a = f(0);
            Bits4 r;
            for (int c = 0; c < 4; c++) {
               const float x = std::trunc(a[c]);
               // Converting an out-of-range float to int32_t is undefined in C++, so NaN becomes 0
               // and large values are clamped first. 2147483647.0f rounds to 2147483648.0f, which
               // makes the upper test exact. In range, -2.7 gives -2.
               r[c] = std::isnan(x) ? 0
                      : x >= 2147483647.0f ? 0x7FFFFFFFu
                      : x <= -2147483648.0f ? 0x80000000u
                                            : static_cast<uint32_t>(static_cast<int32_t>(x));
            }
            Store(ins, ins.dst[0], r, false);
            break;
         }
         case TARGI_OP_MOVC: {
            const Bits4 a = SrcBits(ins.src[0]);
            const TARGIEvalVec b = f(1), c = f(2);
            TARGIEvalVec r;
            for (int k = 0; k < 4; k++) {
               // The condition is tested as bits, which suits the masks of the comparison opcodes;
               // it is chosen separately for each component.
               r[k] = a[k] != 0 ? b[k] : c[k];
            }
            StoreFloat(ins, r);
            break;
         }
         case TARGI_OP_SINCOS: {
            // The angle is read once, before either store, so the first destination may overwrite
            // the source register.
            const float x = f(0)[0];
            if (ins.dst.size() == 2) {
               Store(ins, ins.dst[0], Bits4{FBits(std::sin(x)), FBits(std::sin(x)), FBits(std::sin(x)), FBits(std::sin(x))}, true);
               Store(ins, ins.dst[1], Bits4{FBits(std::cos(x)), FBits(std::cos(x)), FBits(std::cos(x)), FBits(std::cos(x))}, true);
            } else {
               Fail("SINCOS without two destinations");
            }
            break;
         }
         case TARGI_OP_DISCARDC:
            // A discard ends the run at once. Outputs stored before it stay in the result, and it
            // does not count as a failure.
            if (Test(SrcBits(ins.src[0])[0], ins.condNonZero)) {
               res.discarded = true;
               return;
            }
            break;
         case TARGI_OP_SAMPLE: {
            if (!in.sample || ins.src.size() < 3) {
               Fail("SAMPLE without a sampling callback");
               return;
            }
            // Sources 1 and 2 only supply their register indices to the callback and are never
            // fetched; source 0 supplies the coordinates.
            const TARGIEvalVec t = in.sample(static_cast<uint32_t>(ins.src[1].index),
                                             static_cast<uint32_t>(ins.src[2].index), f(0));
            StoreFloat(ins, t);
            break;
         }
         case TARGI_OP_IF:
         case TARGI_OP_UIF:
            // With IF at 2, ELSE at 5 and ENDIF at 8, a false condition sets pc to 5 and execution
            // goes on at 6. A true one runs 3 and 4, then the ELSE case jumps to 8.
            if (!Test(SrcBits(ins.src[0])[0], ins.condNonZero)) {
               const size_t j = Match(pc, TARGI_OP_IF, TARGI_OP_ENDIF, TARGI_OP_ELSE, true);
               pc = j;  // ELSE or ENDIF: continue after it
            }
            break;
         case TARGI_OP_ELSE:
            // ELSE is executed only at the end of a taken branch, since a false IF continues
            // behind it. The rest up to ENDIF must be skipped.
            pc = Match(pc, TARGI_OP_IF, TARGI_OP_ENDIF, 0, false);
            break;
         case TARGI_OP_ENDIF:
            break;
         case TARGI_OP_BGNLOOP:
            loops.push_back(pc);
            break;
         case TARGI_OP_ENDLOOP:
            if (loops.empty()) {
               Fail("ENDLOOP without BGNLOOP");
               return;
            }
            pc = loops.back();  // BGNLOOP is pushed again
            loops.pop_back();
            // Makes up for the pc++ of the loop. For a BGNLOOP at 0 the unsigned value wraps
            // around and the increment brings it back to 0.
            pc--;
            break;
         case TARGI_OP_BRK:
         case TARGI_OP_BREAKC:
            if (ins.opcode == TARGI_OP_BRK || Test(SrcBits(ins.src[0])[0], ins.condNonZero)) {
               if (loops.empty()) {
                  Fail("break outside a loop");
                  return;
               }
               // Searches from the start of the innermost open loop, and nested loops are skipped
               // by depth. Execution goes on after ENDLOOP, which is thus not executed, so the
               // loop has to be popped here.
               pc = Match(loops.back(), TARGI_OP_BGNLOOP, TARGI_OP_ENDLOOP, 0, false);
               loops.pop_back();
            }
            break;
         case TARGI_OP_EMIT_STREAM:
         case TARGI_OP_CUT_STREAM: {
            TARGIEvalVertex v;
            v.cut = ins.opcode == TARGI_OP_CUT_STREAM;
            v.stream = ins.src.empty() ? 0 : static_cast<uint32_t>(ins.src[0].index);
            // An emit saves a copy of the current outputs and does not clear them, so a register
            // not written again keeps its value for the next vertex. A cut goes into the same
            // list, which keeps the order of emits and cuts.
            if (!v.cut) {
               v.out = res.out;
            }
            res.vertices.push_back(v);
            break;
         }
         case TARGI_OP_END:
         case TARGI_OP_RET:
            // No call stack is kept, so RET ends the whole run just as END does.
            return;
         default: {
            // An opcode without a table entry is reported by its number.
            const TARGIOpcodeInfo *info = TARGIOpcodes_GetInfo(ins.opcode);
            Fail(std::string("opcode ") + (info != nullptr ? info->name : std::to_string(ins.opcode)) +
                 " not evaluated");
            return;
         }
         }
      }
   }
};

Operand DecodeDst(const uint32_t *rec)
{
   const TARGIDstWord d = TARGIFormat_DecodeDst(rec[TARGI_DST_D0]);
   Operand op;
   op.file = d.file;
   op.index = d.index;
   op.mask = d.mask;
   op.relative = d.relative;
   op.twoD = d.hasIndex1;
   if (d.hasIndex1) {
      op.outer = TARGIFormat_Index1Value(rec[TARGI_DST_INDEX1]);
   }
   return op;
}

// Decodes one source record. The index-1 and address words are read only when the flags ask for
// them.
Operand DecodeSrc(const uint32_t *rec)
{
   const TARGISrcWords s = TARGIFormat_DecodeSrc(rec[TARGI_SRC_S0], rec[TARGI_SRC_S1]);
   Operand op;
   op.file = s.file;
   op.index = s.index;
   op.swizzle = s.swizzle;
   op.negate = s.negate;
   op.absolute = s.absolute;
   op.relative = s.relative;
   op.twoD = s.hasIndex1;
   if (s.hasIndex1) {
      op.outer = TARGIFormat_Index1Value(rec[TARGI_SRC_INDEX1]);
      // A relative vertex index has its own flag in the index-1 word; the
      // evaluator follows it through a TEMP component only.
      if (TARGIFormat_Index1Relative(rec[TARGI_SRC_INDEX1])) {
         const TARGIAddrWord a = TARGIFormat_DecodeAddr(rec[TARGI_SRC_ADDR1]);
         // Vertex addressing is followed for IN registers with a single TEMP address. Any other
         // form is marked relative, so that Fetch reports it instead of reading the wrong vertex.
         if (a.file == TARGI_FILE_TEMP && !a.hasSecond && s.file == TARGI_FILE_IN) {
            op.outerRelative = true;
            op.outerAddrIndex = a.index;
            op.outerAddrComp = a.comp;
         } else {
            op.relative = true;
         }
      }
   }
   return op;
}

}  // namespace

// Reinterprets the stored bits as floats; for an output that holds integers, read out directly.
// reg must be a valid output index.
TARGIEvalVec TARGIEvalResult::OutFloat(uint32_t reg) const
{
   TARGIEvalVec f{};
   for (int c = 0; c < 4; c++) {
      f[c] = BFloat(out[reg][c]);
   }
   return f;
}

// Decodes the whole program first and then runs it, because jumps search the finished instruction
// list. A malformed token returns its error before anything has executed.
TARGIEvalResult TARGIEval_RunWords(const uint32_t *words, uint32_t count, const TARGIEvalInputs &inputs)
{
   TARGIEvalResult res;
   Machine m(inputs, res);
   TARGIReader r;
   if (!TARGIParse_InitBounded(&r, words, count)) {
      res.error = "not a program";
      return res;
   }
   m.shaderType = TARGIParse_GetShaderType(&r);
   while (!TARGIParse_AtEnd(&r)) {
      if (!TARGIParse_Next(&r)) {
         res.error = "malformed token";
         return res;
      }
      const TARGIToken &t = r.token;
      switch (TARGIToken_Kind(t)) {
      case TARGI_TOKEN_INSTR: {
         const TARGIInstrWord iw = TARGIFormat_DecodeInstr(t.first);
         Instr in;
         in.opcode = iw.opcode;
         in.saturate = iw.saturate;
         in.condNonZero = iw.condNonZero;
         for (uint32_t i = 0; i < TARGIToken_NumDst(t); i++) {
            in.dst.push_back(DecodeDst(t.dst[i]));
         }
         for (uint32_t i = 0; i < TARGIToken_NumSrc(t); i++) {
            in.src.push_back(DecodeSrc(t.src[i]));
         }
         m.code.push_back(in);
         break;
      }
      case TARGI_TOKEN_IMM: {
         // Missing components stay 0: an immediate with the values 5 and 7 reads as 5, 7, 0, 0.
         Bits4 v{};
         for (uint32_t c = 0; c < 4 && c < t.immCount; c++) {
            v[c] = t.immValues[c];
         }
         m.imms.push_back(v);
         break;
      }
      // Other tokens, such as declarations, have no effect on the evaluation.
      default:
         break;
      }
   }
   m.Run();
   res.ok = !m.failed;
   return res;
}

// Takes the word count from the program itself; use TARGIEval_RunWords to bound it separately.
TARGIEvalResult TARGIEval_Run(const TARGIProgram *program, const TARGIEvalInputs &inputs)
{
   return TARGIEval_RunWords(program, TARGIFormat_ProgramLength(program), inputs);
}
