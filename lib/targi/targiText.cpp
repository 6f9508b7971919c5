// The text parser. Numbers are accumulated in 64 bits and accepted only
// within their field; floats are read without regard to the locale.
#include "lib/targi/targiText.h"
#include "lib/targi/targiTextLex.h"

#include <charconv>
#include <cstring>

#include "lib/targi/targiOpcodes.h"
#include "main/qelMemMgr.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"

using namespace targi_text;

namespace {

// One index as written: a number or a relative address with its offset.
struct TextIndex {
   bool relative;
   int64_t value;  // the index, or the offset when relative
   // Text position reported if the value proves out of range. When an offset follows a relative
   // address, it points at the offset's digits.
   uint32_t at;
   TARGIRelAddr rel;
   // The inner index of the address register; addrSecond is the outer one and stays 0 unless two
   // brackets were written.
   int32_t addrIndex;
   int32_t addrSecond;
};

bool ParseIndex(Parser &ps, TextIndex *ix)
{
   *ix = TextIndex{};
   if (!ps.Expect('[')) {
      return false;
   }
   ps.SkipWs();
   ix->at = ps.pos;
   if (!IsLetter(ps.Cur())) {
      // The limits are deliberately wide here. The real range depends on whether this is the inner
      // or outer index and on source or destination, which only ParseRegister knows, so CheckRange
      // narrows it later.
      if (!ps.Number(-(1LL << 40), 1LL << 40, true, &ix->value)) {
         return false;
      }
      return ps.Expect(']');
   }
   uint32_t file;
   if (!ps.Name(TARGI_NAMES_FILE, &file)) {
      return false;
   }
   int32_t a = 0, b = 0;
   // The first number may turn out to be the outer index, so it gets the full 16-bit range. If no
   // second bracket follows, it is the inner index and the narrower range is checked below.
   if (!ps.Expect('[') || !ps.Signed(-32768, 32767, &a) || !ps.Expect(']')) {
      return false;
   }
   bool second = false;
   if (ps.Peek('[')) {
      second = true;
      if (!ps.Expect('[') || !ps.Signed(-16384, 16383, &b) || !ps.Expect(']')) {
         return false;
      }
   } else if (a < -16384 || a > 16383) {
      return ps.Error(TARGI_TEXT_ERR_NUMBER_RANGE, ix->at);
   }
   // Without a component suffix the address uses component 0.
   uint32_t comp = 0;
   if (ps.Accept('.')) {
      uint32_t at = ps.pos;
      Span s;
      if (!ps.Identifier(&s)) {
         return false;
      }
      if (s.n != 1) {
         return ps.Error(TARGI_TEXT_ERR_SWIZZLE_COUNT, at);
      }
      int k = Parser::Component(s.p[0]);
      if (k < 0) {
         return ps.Error(TARGI_TEXT_ERR_SWIZZLE_LETTER, at);
      }
      comp = (uint32_t)k;
   }
   ix->relative = true;
   ix->rel.relative = 1;
   ix->rel.file = file;
   ix->rel.comp = comp;
   ix->rel.indexCount = second ? 2 : 1;
   // The last bracket written is the inner index, so the two swap places: FILE[1][2] gives
   // addrIndex 2 and addrSecond 1.
   ix->addrIndex = second ? b : a;
   ix->addrSecond = second ? a : 0;
   ps.SkipWs();
   if (ps.Cur() == '+' || ps.Cur() == '-') {
      bool neg = ps.Cur() == '-';
      ps.pos++;
      ps.SkipWs();
      ix->at = ps.pos;
      int64_t off;
      if (!ps.Digits(&off)) {
         return false;
      }
      // The sign is read apart from the digits, so spaces may stand between them: + 5 gives 5 and
      // - 5 gives -5. Without an offset the value stays 0.
      ix->value = neg ? -off : off;
   }
   return ps.Expect(']');
}

bool CheckRange(Parser &ps, const TextIndex &ix, int64_t min, int64_t max)
{
   if (ix.value < min || ix.value > max) {
      return ps.Error(TARGI_TEXT_ERR_NUMBER_RANGE, ix.at);
   }
   return true;
}

// A register with one or two indices; the first of two is the outer index.
bool ParseRegister(Parser &ps, bool isDst, TARGIOperand *op)
{
   uint32_t file;
   if (!ps.Name(TARGI_NAMES_FILE, &file)) {
      return false;
   }
   TextIndex a, b;
   if (!ParseIndex(ps, &a)) {
      return false;
   }
   // Which bracket is the inner index is known only after looking for a second one. The test reads
   // the current character directly, without skipping whitespace first.
   bool two = ps.text[ps.pos] == '[';
   if (two && !ParseIndex(ps, &b)) {
      return false;
   }
   const TextIndex &i0 = two ? b : a;
   // Destinations allow a 16-bit signed inner index and sources a 15-bit one, so 20000 passes as a
   // destination but is rejected as a source. An outer index has the 16-bit range in both.
   int64_t lim = isDst ? 32768 : 16384;
   if (!CheckRange(ps, i0, -lim, lim - 1) || (two && !CheckRange(ps, a, -32768, 32767))) {
      return false;
   }
   *op = TARGIEmit_MakeOperand(file, two ? 2 : 1, (int32_t)i0.value);
   if (i0.relative) {
      op->rel0 = i0.rel;
      op->addrIndex0 = i0.addrIndex;
      op->addrSecond0 = i0.addrSecond;
   }
   if (two) {
      // For a register written as FILE[2][5], index1 is 2 and the main index is 5.
      op->index1 = (int32_t)a.value;
      if (a.relative) {
         op->rel1 = a.rel;
         op->addrIndex1 = a.addrIndex;
         op->addrSecond1 = a.addrSecond;
      }
   }
   return true;
}

// Reads a numbered instruction completely into local operands and emits it only at the end. A
// syntax error therefore leaves no half-written instruction in the emit context.
bool ParseInstruction(Parser &ps)
{
   uint32_t number;
   // The leading number must be present and fit 32 bits, but its value is not used; instructions
   // are emitted in text order.
   if (!ps.Unsigned(kUint32Max, &number) || !ps.Expect(':')) {
      return false;
   }
   Span m;
   ps.SkipWs();
   uint32_t at = ps.pos;
   if (!ps.Identifier(&m)) {
      return false;
   }
   bool saturate = false, cond = false;
   auto strip = [&](const char *suffix) {
      uint32_t n = (uint32_t)std::strlen(suffix);
      if (m.n >= n && std::memcmp(m.p + m.n - n, suffix, n) == 0) {
         m.n -= n;
         return true;
      }
      return false;
   };
   // Suffixes come off from the end, so _SAT must be last, after _Z or _NZ. cond becomes true only
   // for _NZ; _Z and no suffix both leave it false. A name ending in _NZ does not match _Z, since
   // its last two characters are NZ.
   saturate = strip("_SAT");
   if (!strip("_Z")) {
      cond = strip("_NZ");
   }
   // A word made only of suffixes, such as _SAT, has nothing left to look up.
   if (m.n == 0) {
      return ps.Error(TARGI_TEXT_ERR_EMPTY_MNEMONIC, at);
   }
   int32_t opcode = TARGIOpcodes_Lookup(m.p, m.n);
   if (opcode < 0) {
      return ps.Error(TARGI_TEXT_ERR_NAME, at);
   }
   const TARGIOpcodeInfo *info = TARGIOpcodes_GetInfo((uint32_t)opcode);
   // The opcode table decides how many operands are read, so a missing or extra operand shows up
   // as a syntax error.
   uint32_t numDst = TARGIOpcodes_NumDst(*info), numSrc = TARGIOpcodes_NumSrc(*info);
   TARGIOperand dst[2], src[5];
   for (uint32_t i = 0; i < numDst; i++) {
      if (i > 0 && !ps.Expect(',')) {
         return false;
      }
      if (!ParseRegister(ps, true, &dst[i])) {
         return false;
      }
      uint32_t mask;
      if (!ps.Mask(&mask)) {
         return false;
      }
      dst[i].mask = mask;
   }
   for (uint32_t i = 0; i < numSrc; i++) {
      // A comma precedes the first source only when a destination came before it.
      if ((i > 0 || numDst > 0) && !ps.Expect(',')) {
         return false;
      }
      // The minus stands outside the bars, as in -|reg|, and the closing bar comes after the
      // swizzle. Register and swizzle are thus read between the two tests of abs.
      bool neg = ps.Accept('-');
      bool abs = ps.Accept('|');
      if (!ParseRegister(ps, false, &src[i])) {
         return false;
      }
      uint32_t swizzle;
      bool single;
      if (!ps.Swizzle(&swizzle, &single)) {
         return false;
      }
      if (abs && !ps.Expect('|')) {
         return false;
      }
      src[i].swizzle = swizzle;
      src[i].singleComp = single;
      src[i].negate = neg;
      src[i].absolute = abs;
   }
   TARGIInstrExtras extras{};
   if (ps.Accept(',')) {
      // The comma just taken announces either an offset group or a dimension. After an offset
      // group a further comma is needed before a dimension is expected, so offsets may also stand
      // alone.
      bool more = true;
      if (ps.Accept('(')) {
         int32_t o[3];
         for (int k = 0; k < 3; k++) {
            if ((k > 0 && !ps.Expect(',')) || !ps.Signed(-8, 7, &o[k])) {
               return false;
            }
            extras.offsets[k] = (int8_t)o[k];
         }
         if (!ps.Expect(')')) {
            return false;
         }
         more = ps.Accept(',');
      }
      if (more) {
         uint32_t dim;
         if (!ps.Name(TARGI_NAMES_DIMENSION, &dim)) {
            return false;
         }
         extras.hasResourceDim = true;
         extras.resourceDim = (uint8_t)dim;
         // Return types are all or nothing: once the comma is there, four names must follow.
         if (ps.Accept(',')) {
            extras.hasReturnTypes = true;
            for (int k = 0; k < 4; k++) {
               uint32_t ret;
               if ((k > 0 && !ps.Expect(',')) || !ps.Name(TARGI_NAMES_RETURN_TYPE, &ret)) {
                  return false;
               }
               extras.returnTypes[k] = (uint8_t)ret;
            }
         }
      }
   }
   bool hasLabel = false;
   uint32_t label = 0;
   if (ps.Accept(':')) {
      // The label is limited to 24 bits, so the largest accepted value is 16777215.
      if (!ps.Unsigned((1LL << 24) - 1, &label)) {
         return false;
      }
      hasLabel = true;
   }
   TARGIEmitContext *ctx = ps.own.ctx;
   // The emit order is fixed: header, label if there is one, destinations, sources, then the end
   // call with the position returned here.
   uint32_t pos = TARGIEmit_BeginInstruction(ctx, (uint32_t)opcode, saturate, cond, numDst, numSrc, extras);
   if (hasLabel) {
      TARGIEmit_AppendLabel(ctx, pos, label);
   }
   for (uint32_t i = 0; i < numDst; i++) {
      TARGIEmit_DstOperand(ctx, dst[i]);
   }
   for (uint32_t i = 0; i < numSrc; i++) {
      TARGIEmit_SrcOperand(ctx, src[i]);
   }
   TARGIEmit_EndInstruction(ctx, pos);
   return true;
}

bool ParseSignature(Parser &ps)
{
   uint32_t kind;
   int32_t reg;
   uint32_t mask, sv = 0;
   // The register may be negative and is stored as unsigned, so -1 becomes 0xFFFFFFFF.
   if (!ps.Name(TARGI_NAMES_SIG_KIND, &kind) || !ps.Expect('[') || !ps.Signed(kInt32Min, kInt32Max, &reg) ||
       !ps.Expect(']') || !ps.Mask(&mask)) {
      return false;
   }
   if (ps.Accept(',') && !ps.Name(TARGI_NAMES_SYSVALUE, &sv)) {
      return false;
   }
   // Each signature kind has its own count and limit, checked before the entry is stored. Nothing
   // is emitted here; the entries collect in ps.sig, which TARGIText_ParseEx hands out at the end.
   if (ps.sig.count[kind] >= TARGI_SIG_MAX_ENTRIES) {
      return ps.Error(TARGI_TEXT_ERR_SIGNATURE_FULL, ps.pos);
   }
   ps.sig.entries[kind][ps.sig.count[kind]++] = {(uint32_t)reg, sv, mask};
   return true;
}

// Handles properties in two steps. The first switch finishes those that take names, several values
// or nothing; the rest break out, share one unsigned number read below and are dispatched by the
// second switch.
bool ParseProperty(Parser &ps)
{
   uint32_t id;
   if (!ps.Name(TARGI_NAMES_PROPERTY, &id)) {
      return false;
   }
   TARGIEmitContext *ctx = ps.own.ctx;
   uint32_t a = 0, b = 0, c = 0;
   switch (id) {
   case TARGI_PROP_GS_INPUT_PRIMITIVE:
      if (!ps.Name(TARGI_NAMES_INPUT_PRIMITIVE, &a)) return false;
      TARGIEmit_SetGSInputPrimitive(ctx, a);
      return true;
   case TARGI_PROP_GS_OUTPUT_PRIMITIVE:
      if (!ps.Name(TARGI_NAMES_OUTPUT_TOPOLOGY, &a) || !ps.Expect(',') || !ps.Name(TARGI_NAMES_STREAM, &b)) {
         return false;
      }
      TARGIEmit_SetGSOutputPrimitive(ctx, a, b);
      return true;
   case TARGI_PROP_INDEX_RANGE: {
      uint32_t file, first, last, mask;
      if (!ps.Name(TARGI_NAMES_FILE, &file) || !ps.Expect('[') || !ps.Unsigned(65535, &first)) {
         return false;
      }
      if (!ps.Expect('.') || !ps.Expect('.')) {
         return false;
      }
      ps.SkipWs();
      uint32_t at = ps.pos;
      if (!ps.Unsigned(65535, &last) || !ps.Expect(']') || !ps.Mask(&mask)) {
         return false;
      }
      if (last < first) {
         return ps.Error(TARGI_TEXT_ERR_NUMBER_RANGE, at);
      }
      // The written range includes both ends, while the emitter is given a count: 2..5 becomes
      // first 2, count 4.
      TARGIEmit_DeclareIndexRange(ctx, file, mask, first, last - first + 1);
      return true;
   }
   case TARGI_PROP_TESS_DOMAIN:
      if (!ps.Name(TARGI_NAMES_DOMAIN, &a)) return false;
      TARGIEmit_SetTessDomain(ctx, a);
      return true;
   case TARGI_PROP_TESS_PARTITIONING:
      if (!ps.Name(TARGI_NAMES_PARTITIONING, &a)) return false;
      TARGIEmit_SetTessPartitioning(ctx, a);
      return true;
   case TARGI_PROP_TESS_OUTPUT_PRIMITIVE:
      if (!ps.Name(TARGI_NAMES_TESS_OUTPUT, &a)) return false;
      TARGIEmit_SetTessOutputPrimitive(ctx, a);
      return true;
   case TARGI_PROP_REFACTORING_ALLOWED:
      TARGIEmit_PropertyRefactoringAllowed(ctx);
      return true;
   case TARGI_PROP_ENABLE_RAW_AND_STRUCTURED_BUFFERS:
      TARGIEmit_PropertyEnableRawAndStructuredBuffers(ctx);
      return true;
   case TARGI_PROP_ENABLE_DOUBLE_PRECISION_FLOAT_OPS:
      TARGIEmit_PropertyEnableDoublePrecisionFloatOps(ctx);
      return true;
   case TARGI_PROP_FORCE_EARLY_DEPTH_STENCIL:
      TARGIEmit_PropertyForceEarlyDepthStencil(ctx);
      return true;
   case TARGI_PROP_THREAD_GROUP_COUNT:
      if (!ps.Unsigned(kUint32Max, &a) || !ps.Expect(',') || !ps.Unsigned(kUint32Max, &b) || !ps.Expect(',') ||
          !ps.Unsigned(kUint32Max, &c)) {
         return false;
      }
      TARGIEmit_PropertyThreadGroupCount(ctx, a, b, c);
      return true;
   case TARGI_PROP_FS_KIND:
      NOT_IMPLEMENTED();
   default:
      break;
   }
   if (!ps.Unsigned(kUint32Max, &a)) {
      return false;
   }
   switch (id) {
   case TARGI_PROP_GS_MAX_OUTPUT_VERTICES: TARGIEmit_SetGSMaxOutputVertices(ctx, a); break;
   case TARGI_PROP_INPUT_CONTROL_POINT_COUNT: TARGIEmit_SetInputControlPointCount(ctx, a); break;
   case TARGI_PROP_OUTPUT_CONTROL_POINT_COUNT: TARGIEmit_SetOutputControlPointCount(ctx, a); break;
   // The factor is read as a whole number and only then converted to float.
   case TARGI_PROP_HS_MAX_TESS_FACTOR: TARGIEmit_SetHSMaxTessFactor(ctx, (float)a); break;
   case TARGI_PROP_HS_FORK_INSTANCE_COUNT: TARGIEmit_SetHSForkInstanceCount(ctx, a); break;
   case TARGI_PROP_HS_JOIN_INSTANCE_COUNT: TARGIEmit_SetHSJoinInstanceCount(ctx, a); break;
   case TARGI_PROP_GS_INSTANCE_COUNT: TARGIEmit_SetGSInstanceCount(ctx, a); break;
   default: NOT_REACHED();
   }
   return true;
}

bool ParseImmediate(Parser &ps)
{
   uint32_t type;
   if (!ps.Name(TARGI_NAMES_IMM_TYPE, &type) || !ps.Expect('{')) {
      return false;
   }
   TARGIEmitContext *ctx = ps.own.ctx;
   uint32_t v[4] = {};
   if (type == TARGI_IMM_ARRAY32) {
      uint32_t count = 0, capacity = 0;
      // Rows follow each other without commas, each in its own braces, until the outer brace
      // closes.
      while (ps.Accept('{')) {
         // Space for a whole row is secured before its first number is stored. Capacity counts
         // words, starting at 64, which is 16 rows, and doubling from there.
         if (count + 4 > capacity) {
            capacity = capacity == 0 ? 64 : capacity * 2;
            ps.own.rows = static_cast<uint32_t *>(
               QELMM_SafeRealloc(QELMM_POOL_SHIM3D, ps.own.rows, (size_t)capacity * sizeof(uint32_t)));
         }
         for (int k = 0; k < 4; k++) {
            if ((k > 0 && !ps.Expect(',')) || !ps.Unsigned(kUint32Max, &ps.own.rows[count + k])) {
               return false;
            }
         }
         count += 4;
         if (!ps.Expect('}')) {
            return false;
         }
      }
      if (!ps.Expect('}')) {
         return false;
      }
      TARGIEmit_SetImmediateArray(ctx, ps.own.rows, count);
      QELMM_Free(QELMM_POOL_SHIM3D, ps.own.rows);
      // A later array starts with capacity 0 and hands this pointer to the realloc, so it must not
      // still name the freed block.
      ps.own.rows = nullptr;
      return true;
   }
   uint32_t words = 4;
   // Doubles come in twos because each fills two of the four words; the other types take four
   // values.
   for (int k = 0; k < (type == TARGI_IMM_DOUBLE ? 2 : 4); k++) {
      if (k > 0 && !ps.Expect(',')) {
         return false;
      }
      switch (type) {
      case TARGI_IMM_FLT32: {
         float f;
         if (!ps.Float(&f, TARGI_TEXT_ERR_FLOAT)) return false;
         // The bits are copied, not converted, so v holds the float's raw pattern.
         std::memcpy(&v[k], &f, 4);
         break;
      }
      case TARGI_IMM_UINT32:
         if (!ps.Unsigned(kUint32Max, &v[k])) return false;
         break;
      case TARGI_IMM_INT32: {
         int32_t s;
         if (!ps.Signed(kInt32Min, kInt32Max, &s)) return false;
         v[k] = (uint32_t)s;
         break;
      }
      case TARGI_IMM_BOOL: {
         uint32_t b;
         if (!ps.Name(TARGI_NAMES_BOOL, &b)) return false;
         // Four names must be written, but only the first is kept, and the immediate is emitted as
         // one word.
         if (k == 0) {
            v[0] = b;
         }
         words = 1;
         break;
      }
      case TARGI_IMM_DOUBLE: {
         double d;
         if (!ps.Float(&d, TARGI_TEXT_ERR_DOUBLE)) return false;
         // The first double goes to words 0 and 1, the second to words 2 and 3.
         std::memcpy(&v[2 * k], &d, 8);
         break;
      }
      default:
         NOT_REACHED();
      }
   }
   if (!ps.Expect('}')) {
      return false;
   }
   TARGIEmit_Immediate(ctx, v, words, type);
   return true;
}

// Attributes of a declaration, matched in a fixed order.
struct DclAttributes {
   uint32_t semantic = TARGI_SEM_NONE;
   uint32_t semanticIndex = 0;
   bool raw = false;
   bool structured = false;
   uint32_t stride = 0;
   bool typed = false;
   uint32_t dim = 0;
   uint32_t samples = 0;
   // Remembered because the sample limit is checked only in ParseDcl, after all attributes are
   // read, and the error must still point at the number.
   uint32_t samplesAt = 0;
   uint32_t ret[4] = {TARGI_RET_FLOAT, TARGI_RET_FLOAT, TARGI_RET_FLOAT, TARGI_RET_FLOAT};
   bool glc = false;
   bool opc = false;
   uint32_t interpolation = TARGI_INTERP_LINEAR;
   uint32_t stream = 0;
};

bool IsNumberWord(const Span &w)
{
   for (uint32_t i = 0; i < w.n; i++) {
      if (!IsDigit(w.p[i])) {
         return false;
      }
   }
   // An empty word is not a number, although the loop finds no wrong character in it.
   return w.n > 0;
}

// Converts a word that the caller has already checked with IsNumberWord. The loop stops once the
// value passes max, so with a 32-bit limit the 64-bit total cannot overflow however many digits
// follow.
bool WordNumber(Parser &ps, const Span &w, uint32_t at, int64_t max, uint32_t *out)
{
   int64_t v = 0;
   for (uint32_t i = 0; i < w.n && v <= max; i++) {
      v = v * 10 + (w.p[i] - '0');
   }
   if (v > max) {
      return ps.Error(TARGI_TEXT_ERR_NUMBER_RANGE, at);
   }
   *out = (uint32_t)v;
   return true;
}

// Matches each comma-separated word against the stages from the current one onwards. Stages may be
// skipped but not revisited, so attributes must keep the order of the enum. A word that no
// remaining stage matches changes nothing and is passed over.
bool ParseAttributes(Parser &ps, DclAttributes *a)
{
   enum Stage { SEM, RAW, STRUCT, STRIDE, TYPED, DIM, SAMPLES, RET, GLC, OPC, INTERP, STREAM, DONE };
   int stage = SEM;
   uint32_t retCount = 0;
   while (ps.Accept(',')) {
      Span w;
      ps.SkipWs();
      uint32_t at = ps.pos;
      if (!ps.Word(&w)) {
         return false;
      }
      bool hasBracket = false;
      uint32_t bracket = 0;
      if (ps.text[ps.pos] == '[') {
         ps.pos++;
         if (!ps.Unsigned(65535, &bracket) || !ps.Expect(']')) {
            return false;
         }
         hasBracket = true;
      }
      int32_t code;
      for (int s = stage; s < DONE; s++) {
         bool match = false;
         switch (s) {
         case SEM:
            if ((code = TARGINames_Find(TARGI_NAMES_SEMANTIC, w.p, w.n)) >= 0) {
               a->semantic = (uint32_t)code;
               a->semanticIndex = hasBracket ? bracket : 0;
               match = true;
            }
            break;
         case RAW: match = a->raw = w.Is("RAW"); break;
         case STRUCT: match = a->structured = w.Is("STRUCTURED"); break;
         case STRIDE:
            // A number counts as a stride only after STRUCTURED. Otherwise it falls through to the
            // SAMPLES stage, so the same word can mean either, depending on what came before.
            if (a->structured && IsNumberWord(w)) {
               if (!WordNumber(ps, w, at, kUint32Max, &a->stride)) {
                  return false;
               }
               match = true;
            }
            break;
         case TYPED: match = a->typed = w.Is("TYPED"); break;
         case DIM:
            if ((code = TARGINames_Find(TARGI_NAMES_DIMENSION, w.p, w.n)) >= 0) {
               a->dim = (uint32_t)code;
               match = true;
            }
            break;
         case SAMPLES:
            if (IsNumberWord(w)) {
               if (!WordNumber(ps, w, at, kUint32Max, &a->samples)) {
                  return false;
               }
               a->samplesAt = at;
               match = true;
            }
            break;
         case RET:
            if ((code = TARGINames_Find(TARGI_NAMES_RETURN_TYPE, w.p, w.n)) >= 0) {
               // The first return type fills all four components and later ones replace them by
               // position: A alone gives A, A, A, A, and A, B gives A, B, A, A. The stage moves on
               // after the fourth, which keeps retCount within the array.
               if (retCount == 0) {
                  a->ret[0] = a->ret[1] = a->ret[2] = a->ret[3] = (uint32_t)code;
               } else {
                  a->ret[retCount] = (uint32_t)code;
               }
               retCount++;
               match = true;
            }
            break;
         case GLC: match = a->glc = w.Is("GLC"); break;
         case OPC: match = a->opc = w.Is("OPC"); break;
         case INTERP:
            if ((code = TARGINames_Find(TARGI_NAMES_INTERPOLATION, w.p, w.n)) >= 0) {
               a->interpolation = (uint32_t)code;
               match = true;
            }
            break;
         case STREAM:
            if ((code = TARGINames_Find(TARGI_NAMES_STREAM, w.p, w.n)) >= 0) {
               a->stream = (uint32_t)code;
               match = true;
            }
            break;
         }
         if (match) {
            // Up to four return types stay at their stage.
            stage = (s == RET && retCount < 4) ? RET : s + 1;
            break;
         }
      }
   }
   return true;
}

bool ParseDcl(Parser &ps)
{
   uint32_t file;
   if (!ps.Name(TARGI_NAMES_FILE, &file)) {
      return false;
   }
   TARGIEmitContext *ctx = ps.own.ctx;
   // Geometry shader inputs are written with an empty bracket pair before the register's own.
   if (file == TARGI_FILE_IN && ps.shaderType == TARGI_SHADER_GEOM) {
      if (!ps.Expect('[') || !ps.Expect(']')) {
         return false;
      }
   }
   uint32_t first, last, wordA = 0;
   bool dotted = false;
   // Reads [n] or [first..last] into the shared first and last, with last equal to first for a
   // single number. It is called again for a second bracket and then overwrites both.
   auto range = [&]() {
      if (!ps.Expect('[') || !ps.Unsigned(65535, &first)) {
         return false;
      }
      last = first;
      dotted = false;
      if (ps.Accept('.')) {
         if (!ps.Expect('.') || !ps.Unsigned(65535, &last)) {
            return false;
         }
         dotted = true;
      }
      return ps.Expect(']');
   };
   if (!range()) {
      return false;
   }
   if (ps.text[ps.pos] == '[') {
      // Only the last bracket may hold a range, since the earlier one is reduced to the single
      // number wordA.
      if (dotted) {
         return ps.Error(TARGI_TEXT_ERR_SECOND_BRACKET, ps.pos);
      }
      wordA = first;
      if (!range()) {
         return false;
      }
   }
   uint32_t mask;
   if (!ps.Mask(&mask)) {
      return false;
   }
   DclAttributes a;
   if (!ParseAttributes(ps, &a)) {
      return false;
   }
   switch (file) {
   case TARGI_FILE_CONST:
   case TARGI_FILE_CONSTINT:
   case TARGI_FILE_CONSTBOOL:
   case TARGI_FILE_CONSTSCRATCH:
      // These files are declared one register at a time, so a range is expanded. last is at most
      // 65535, so the counter cannot wrap.
      for (uint32_t r = first; r <= last; r++) {
         if (file == TARGI_FILE_CONST) TARGIEmit_ConstRegister(ctx, r);
         else if (file == TARGI_FILE_CONSTINT) TARGIEmit_ConstIntRegister(ctx, r);
         else if (file == TARGI_FILE_CONSTBOOL) TARGIEmit_ConstBoolRegister(ctx, r);
         else TARGIEmit_ConstScratchRegister(ctx, r);
      }
      break;
   case TARGI_FILE_IN:
      switch (ps.shaderType) {
      case TARGI_SHADER_FRAG:
         TARGIEmit_InputBySemanticAtRegister(ctx, a.semantic, a.semanticIndex, first, a.interpolation, mask);
         break;
      case TARGI_SHADER_GEOM:
      case TARGI_SHADER_HULL:
         // Only geometry and hull inputs pass on wordA, the number from the first of two brackets.
         TARGIEmit_DeclareInput(ctx, wordA, first, a.semantic, a.semanticIndex, mask);
         break;
      case TARGI_SHADER_VERT:
         TARGIEmit_InputRegister(ctx, first, a.semantic, a.semanticIndex, mask);
         break;
      default:
         break;
      }
      break;
   case TARGI_FILE_OUT:
      if (ps.shaderType == TARGI_SHADER_GEOM) {
         TARGIEmit_OutputAtRegisterStream(ctx, a.semantic, a.semanticIndex, first, mask, a.stream);
      } else {
         TARGIEmit_OutputAtRegister(ctx, a.semantic, a.semanticIndex, first, mask);
      }
      break;
   case TARGI_FILE_TEMP:
      // The emitter takes a count, not a last index, so 0..3 allocates 4 temps.
      TARGIEmit_AllocTemps(ctx, last + 1);
      break;
   case TARGI_FILE_SAMP:
      TARGIEmit_Sampler(ctx, first);
      break;
   // Parsed but nothing is emitted; the array contents come from the immediate statement through
   // TARGIEmit_SetImmediateArray.
   case TARGI_FILE_IMMX:
      break;
   case TARGI_FILE_TEMPX:
      TARGIEmit_DeclareIndexableTemp(ctx, wordA, last + 1, mask);
      break;
   case TARGI_FILE_RES:
      if (a.raw) {
         TARGIEmit_ResourceRaw(ctx, first);
      } else if (a.structured) {
         TARGIEmit_ResourceStructured(ctx, first, a.stride);
      } else {
         if (a.samples > 8) {  // the sample count field of a typed resource
            return ps.Error(TARGI_TEXT_ERR_NUMBER_RANGE, a.samplesAt);
         }
         TARGIEmit_ResourceTyped(ctx, first, a.dim, a.ret[0], a.ret[1], a.ret[2], a.ret[3], a.samples);
      }
      break;
   case TARGI_FILE_CB:
      // With two brackets, [2][0..15] declares buffer 2 with a size of 16.
      TARGIEmit_DeclareConstantBuffer(ctx, wordA, last + 1);
      break;
   case TARGI_FILE_PRIMID: TARGIEmit_PrimitiveId(ctx); break;
   case TARGI_FILE_OUTPUT_CONTROL_POINT_ID: TARGIEmit_OutputControlPointId(ctx); break;
   case TARGI_FILE_INPUT_FORK_INSTANCE_ID: TARGIEmit_ForkInstanceId(ctx); break;
   case TARGI_FILE_INPUT_JOIN_INSTANCE_ID: TARGIEmit_JoinInstanceId(ctx); break;
   case TARGI_FILE_INPUT_DOMAIN_POINT: TARGIEmit_DomainPoint(ctx, mask); break;
   case TARGI_FILE_INPUT_THREAD_ID: TARGIEmit_ThreadId(ctx, mask); break;
   case TARGI_FILE_OUTDEPTH:
   case TARGI_FILE_OUTPUT_DEPTH_GREATER_EQUAL:
   case TARGI_FILE_OUTPUT_DEPTH_LESS_EQUAL:
      TARGIEmit_SpecialOutput(ctx, file);
      break;
   case TARGI_FILE_INPUT_CONTROL_POINT:
      TARGIEmit_DeclareInputControlPoint(ctx, wordA, first, mask);
      break;
   case TARGI_FILE_INPUT_PATCH_CONSTANT:
      TARGIEmit_DeclarePatchConstant(ctx, first, a.semantic, a.semanticIndex, mask);
      break;
   case TARGI_FILE_UAV:
      // A resource falls back to typed when neither RAW nor STRUCTURED is given, but here TYPED
      // has to be written out. Only the first return type is passed on.
      if (a.raw) {
         TARGIEmit_UAVRaw(ctx, first, a.glc);
      } else if (a.structured) {
         TARGIEmit_UAVStructured(ctx, first, a.stride, a.glc, a.opc);
      } else if (a.typed) {
         TARGIEmit_UAVTyped(ctx, first, a.dim, a.ret[0], a.glc);
      } else {
         NOT_IMPLEMENTED();
      }
      break;
   default:
      NOT_IMPLEMENTED();
   }
   return true;
}

// The first character decides: a digit starts a numbered instruction, a letter starts a keyword.
// Unknown input returns false without its own error, and TARGIText_ParseEx then reports a
// statement error at the current position.
bool ParseStatement(Parser &ps)
{
   ps.SkipWs();
   char c = ps.Cur();
   if (IsDigit(c)) {
      return ParseInstruction(ps);
   }
   if (!IsLetter(c)) {
      return false;
   }
   Span w;
   if (!ps.Word(&w)) {
      return false;
   }
   if (w.Is("SECTION")) {
      uint32_t s;
      if (!ps.Name(TARGI_NAMES_SECTION, &s)) {
         return false;
      }
      TARGIEmit_BeginSection(ps.own.ctx, s);
      return true;
   }
   if (w.Is("SIG")) {
      return ParseSignature(ps);
   }
   if (w.Is("PROPERTY")) {
      return ParseProperty(ps);
   }
   if (w.Is("IMM")) {
      return ParseImmediate(ps);
   }
   if (w.Is("DCL")) {
      return ParseDcl(ps);
   }
   return false;
}

}  // namespace

// Reads the shader type, which must come first because it creates the emit context and steers how
// declarations are parsed, then reads statements until the terminating zero. Returns null for null
// text or after an error; in both cases neither output structure is filled.
TARGIProgram *TARGIText_ParseEx(const char *text, TARGIOutputSignature *outputSignature,
                                TARGILinkageSignature *linkage)
{
   if (text == nullptr) {
      return nullptr;
   }
   Parser ps{};
   ps.text = text;
   uint32_t type;
   bool ok = ps.Name(TARGI_NAMES_SHADER_TYPE, &type);
   if (ok) {
      ps.shaderType = type;
      ps.own.ctx = TARGIEmit_Create(type);
      while (ok) {
         ps.SkipWs();
         if (ps.Cur() == '\0') {
            break;
         }
         ok = ParseStatement(ps);
      }
   }
   // ps.failed is checked as well, so an error that was recorded while a statement still returned
   // true also stops the program from being finished.
   if (!ok || ps.failed) {
      ps.Error(TARGI_TEXT_ERR_STATEMENT, ps.pos);
      return nullptr;
   }
   TARGIEmitOutput out{};
   TARGIEmit_Finish(ps.own.ctx, &out, outputSignature);
   // Only the program is returned, so the constant references produced along with it are released
   // here.
   StateRef_FreeDefConstants(&out.constRefs);
   // Both signature pointers are optional. This one is tested here, while outputSignature goes to
   // TARGIEmit_Finish as it is, null included.
   if (linkage != nullptr) {
      *linkage = ps.sig;
   }
   return out.program;
}

TARGIProgram *TARGIText_Parse(const char *text)
{
   return TARGIText_ParseEx(text, nullptr, nullptr);
}
