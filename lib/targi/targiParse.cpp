// Token reader. Every word is fetched through the reader's end, so neither a
// trusted nor an untrusted program is read past its stated length; bounded
// readers additionally refuse malformed tokens.
#include "lib/targi/targiParse.h"

#include <cstddef>
#include <cstring>

#include "platform/qelbase/panic.h"

namespace {

// A cursor over one token; `ok` drops to false at the first word past the end.
struct Cursor {
   // The cursor borrows the reader's words; pos and end both count words from the start of the
   // program, header included.
   const uint32_t *words;
   uint32_t pos;
   uint32_t end;
   bool ok;

   // Past the end this returns 0 and leaves pos where it is, so the decoders can take several
   // words in a row and leave the check of ok to TARGIParse_Next.
   uint32_t Take()
   {
      if (pos >= end) {
         ok = false;
         return 0;
      }
      return words[pos++];
   }
   // The result points into the program itself, so it stays valid only as long as the program's
   // words do.
   const uint32_t *Skip(uint32_t n)
   {
      // The sum is made in 64 bits because n can come straight from the program: pos 10 with n
      // 0xFFFFFFFF would wrap to 9 in 32 bits and pass.
      if ((uint64_t)pos + n > end) {
         ok = false;
         pos = end;
         return nullptr;
      }
      const uint32_t *p = words + pos;
      pos += n;
      return p;
   }
};

// A broken rule: refused by bounded readers, asserted on in debug builds
// for trusted programs.
// Returns whether decoding goes on.
bool Broken(const TARGIReader *r)
{
   ASSERT(r->bounded);
   return !r->bounded;
}

// Bit 7 of the address word announces a second word, whose low 16 bits must be zero; bit 6 must be
// clear. Without bit 7, *second is not written and keeps the 0 left by ClearPrevious.
bool ReadAddress(const TARGIReader *r, Cursor &c, uint32_t *addr, uint32_t *second)
{
   *addr = c.Take();
   if ((*addr >> 6) & 1) {
      if (!Broken(r)) {
         return false;
      }
   }
   if ((*addr >> 7) & 1) {
      *second = c.Take();
      if ((*second & 0xFFFF) != 0 && !Broken(r)) {
         return false;
      }
   }
   return true;
}

// The index and address words of an operand, driven by its relative and
// second-index flags.
bool ReadIndexWords(const TARGIReader *r, Cursor &c, bool relative, bool hasIndex1, uint32_t *rec)
{
   // rec starts after the operand's leading words: slots 0 and 1 take the first address, slot 2
   // the index-1 word, slots 3 and 4 its address. Both operand layouts keep this order.
   if (relative && !ReadAddress(r, c, &rec[0], &rec[1])) {
      return false;
   }
   if (hasIndex1) {
      // In the index-1 word, bit 0 means an address follows and bit 1 must be clear.
      rec[2] = c.Take();
      if ((rec[2] & 2) != 0 && !Broken(r)) {
         return false;
      }
      if ((rec[2] & 1) && !ReadAddress(r, c, &rec[3], &rec[4])) {
         return false;
      }
   }
   return true;
}

bool DecodeInstr(const TARGIReader *r, Cursor &c, TARGIToken &t)
{
   // The optional words follow in exactly this order, each present only when its flag is set, so
   // reordering these steps would put words into the wrong fields.
   uint32_t w = t.first;
   if (w & TARGI_INSTR_HAS_LABEL) {
      t.label = c.Take();
   }
   if (w & TARGI_INSTR_HAS_OFFSETS) {
      t.offsets = c.Take();
   }
   if (w & TARGI_INSTR_HAS_RESDIM) {
      t.resourceDim = c.Take();
   }
   if (w & TARGI_INSTR_HAS_RETTYPES) {
      t.returnTypes = c.Take();
   }
   if (w & TARGI_INSTR_HAS_EXTRA) {
      t.extra = c.Take();
   }
   uint32_t numDst = TARGIFormat_InstrNumDst(w);
   uint32_t numSrc = TARGIFormat_InstrNumSrc(w);
   if ((numDst > TARGI_TOKEN_MAX_DST || numSrc > TARGI_TOKEN_MAX_SRC) && !Broken(r)) {
      return false;
   }
   // Trusted programs get here even with too many operands; the clamp keeps the loops inside dst
   // and src, so six sources are decoded as five.
   numDst = numDst > TARGI_TOKEN_MAX_DST ? TARGI_TOKEN_MAX_DST : numDst;
   numSrc = numSrc > TARGI_TOKEN_MAX_SRC ? TARGI_TOKEN_MAX_SRC : numSrc;
   for (uint32_t i = 0; i < numDst && c.ok; i++) {
      uint32_t *rec = t.dst[i];
      rec[TARGI_DST_D0] = c.Take();
      uint32_t d0 = rec[TARGI_DST_D0];
      // Most operands have neither a relative index nor a second one.
      if (((d0 >> 10) & 3) != 0 && !ReadIndexWords(r, c, (d0 >> 10) & 1, (d0 >> 11) & 1, rec + 1)) {
         return false;
      }
   }
   for (uint32_t i = 0; i < numSrc && c.ok; i++) {
      uint32_t *rec = t.src[i];
      rec[TARGI_SRC_S0] = c.Take();
      rec[TARGI_SRC_S1] = c.Take();
      uint32_t s0 = rec[TARGI_SRC_S0];
      // A source leads with two words, S0 and S1, so its index words start at rec + 2, and its
      // flags sit in bits 6 and 7 rather than 10 and 11.
      if (((s0 >> 6) & 3) != 0 && !ReadIndexWords(r, c, (s0 >> 6) & 1, (s0 >> 7) & 1, rec + 2)) {
         return false;
      }
   }
   return true;
}

// Returning true here does not mean that all words were there: running out only clears c.ok, which
// TARGIParse_Next checks afterwards.
bool DecodeDcl(const TARGIReader *r, Cursor &c, TARGIToken &t)
{
   uint32_t w = t.first;
   t.dclRange = c.Take();
   if ((w >> 25) & 1) {
      t.dclWordA = c.Take();
   }
   if ((w >> 26) & 1) {
      t.dclSemantic = c.Take();
   }
   switch (TARGIFormat_DclFile(w)) {
   case TARGI_FILE_RES:
      t.dclResource = c.Take();
      t.dclValue0 = c.Take();
      break;
   case TARGI_FILE_UAV:
      t.dclView = c.Take();
      t.dclValue0 = c.Take();
      break;
   case TARGI_FILE_THREAD_GROUP_SHARED_MEMORY:
      t.dclTGSMKind = c.Take();
      // A kind read past the end is 0 as well, so ok is tested before that 0 can pass for a real
      // kind.
      if (!c.ok) {
         break;
      }
      if (t.dclTGSMKind == 0) {
         t.dclValue0 = c.Take();
      } else if (t.dclTGSMKind == 1) {
         t.dclValue0 = c.Take();
         t.dclValue1 = c.Take();
      } else if (r->bounded) {
         return false;
      } else {
         NOT_REACHED();
      }
      break;
   case TARGI_FILE_FUNCTION_TABLE:
      t.dclValue0 = c.Take();
      // The list length comes from the program; if it reaches past the end, Skip yields null and
      // clears ok.
      t.dclList = c.Skip(t.dclValue0);
      break;
   case TARGI_FILE_INTERFACE:
      t.dclIfaceDynamic = c.Take();
      t.dclIfaceCallSites = c.Take();
      t.dclValue0 = c.Take();
      t.dclIfaceArrayLength = c.Take();
      t.dclList = c.Skip(t.dclValue0);
      break;
   default:
      break;
   }
   return true;
}

}  // namespace

static bool InitCommon(TARGIReader *reader, const uint32_t *words, uint32_t limit, bool bounded)
{
   // Zeroing the whole reader matters beyond the header: ClearPrevious only wipes what the last
   // token wrote and relies on all else being 0. It also leaves position and end equal, so a
   // reader whose setup failed is already at its end.
   std::memset(reader, 0, sizeof *reader);
   reader->words = words;
   reader->bounded = bounded;
   if (words == nullptr || limit < 2) {
      return false;
   }
   reader->header0 = words[0];
   reader->header1 = words[1];
   // The low 8 bits of header0 give the header length and the upper 24 the body length: 0x0A02
   // means 2 header words, 10 body words and an end of 12.
   uint32_t headerLength = reader->header0 & 0xFF;
   if (headerLength < 2) {
      return false;
   }
   uint64_t end = (uint64_t)headerLength + (reader->header0 >> 8);
   if (end > limit) {
      if (bounded) {
         return false;
      }
      end = limit;
   }
   reader->end = (uint32_t)end;
   // A header longer than a clamped end starts the walk at the end, keeping position from
   // exceeding it.
   reader->position = headerLength > reader->end ? reader->end : headerLength;
   return true;
}

bool TARGIParse_Init(TARGIReader *reader, const TARGIProgram *program)
{
   // A trusted program is read up to the end its header states.
   if (program == nullptr) {
      std::memset(reader, 0, sizeof *reader);
      return false;
   }
   return InitCommon(reader, program, TARGIFormat_ProgramLength(program) < 2 ? 2 : TARGIFormat_ProgramLength(program),
                     false);
}

bool TARGIParse_InitBounded(TARGIReader *reader, const uint32_t *words, uint32_t count)
{
   return InitCommon(reader, words, count, true);
}

bool TARGIParse_AtEnd(const TARGIReader *reader)
{
   return reader->position >= reader->end;
}

uint32_t TARGIParse_EndPosition(const TARGIReader *reader)
{
   return reader->end;
}

uint32_t TARGIParse_GetShaderType(const TARGIReader *reader)
{
   return reader->header1 & 0xF;
}

void TARGIParse_Cleanup(TARGIReader *reader)
{
   (void)reader;
}

// Clears what the previous token wrote, so that every field the next token
// does not set reads 0: a decode writes only its kind's fields, and of an
// instruction only the operand records below its (clamped) counts.
static void ClearPrevious(TARGIToken &t)
{
   // The previous token's first word selects what to clear and gives the operand counts, so it
   // must still be intact here and is zeroed last.
   switch (t.first & 7) {
   case TARGI_TOKEN_DCL:
      // This clears by offset, from dclRange up to immValues. Every declaration field must stay
      // between those two members, or it will carry over into later tokens.
      std::memset(&t.dclRange, 0, offsetof(TARGIToken, immValues) - offsetof(TARGIToken, dclRange));
      break;
   case TARGI_TOKEN_IMM:
      t.immValues = nullptr;
      t.immCount = 0;
      break;
   case TARGI_TOKEN_INSTR: {
      t.label = t.offsets = t.resourceDim = t.returnTypes = t.extra = 0;
      // Record by record at a fixed size: short stores, no string op.
      const uint32_t numDst = TARGIToken_NumDst(t);
      const uint32_t numSrc = TARGIToken_NumSrc(t);
      for (uint32_t i = 0; i < numDst; i++) {
         std::memset(t.dst[i], 0, sizeof t.dst[i]);
      }
      for (uint32_t i = 0; i < numSrc; i++) {
         std::memset(t.src[i], 0, sizeof t.src[i]);
      }
      break;
   }
   case TARGI_TOKEN_PROPERTY:
      std::memset(t.propValues, 0, sizeof t.propValues);
      t.propCount = 0;
      break;
   default:
      break;
   }
   t.first = 0;
}

bool TARGIParse_Next(TARGIReader *reader)
{
   TARGIToken &t = reader->token;
   ClearPrevious(t);
   // Decoding moves this copy only; reader->position keeps the token's start until the end, where
   // tokenWords is taken from the difference.
   Cursor c{reader->words, reader->position, reader->end, true};
   reader->tokenStart = c.pos;
   t.first = c.Take();
   bool good = c.ok;
   if (good) {
      switch (t.first & 7) {
      case TARGI_TOKEN_DCL:
         good = DecodeDcl(reader, c, t);
         break;
      case TARGI_TOKEN_IMM: {
         uint32_t length = TARGIFormat_ImmLength(t.first);
         uint32_t type = TARGIFormat_ImmType(t.first);
         // The length counts the first word too, so bounded readers want exactly 5 for a vector,
         // giving an immCount of 4; the 32-bit array may have any length but 0.
         if (reader->bounded && (length == 0 || type > TARGI_IMM_DOUBLE ||
                                 (type != TARGI_IMM_ARRAY32 && length != 5))) {
            good = false;
            break;
         }
         t.immCount = length > 0 ? length - 1 : 0;
         t.immValues = c.Skip(t.immCount);
         break;
      }
      case TARGI_TOKEN_INSTR:
         good = DecodeInstr(reader, c, t);
         break;
      case TARGI_TOKEN_PROPERTY: {
         uint32_t length = TARGIFormat_PropertyLength(t.first);
         uint32_t count = length > 0 ? length - 1 : 0;
         if (reader->bounded && (length == 0 || count > TARGI_TOKEN_MAX_PROPERTY_VALUES)) {
            good = false;
            break;
         }
         // All values are taken, though only the first eight are stored, so that the cursor lands
         // on the next token: ten values move it by ten and give a propCount of 8.
         for (uint32_t i = 0; i < count; i++) {
            uint32_t v = c.Take();
            if (i < TARGI_TOKEN_MAX_PROPERTY_VALUES) {
               t.propValues[i] = v;
            }
         }
         t.propCount = count > TARGI_TOKEN_MAX_PROPERTY_VALUES ? TARGI_TOKEN_MAX_PROPERTY_VALUES : count;
         break;
      }
      case TARGI_TOKEN_SECTION:
         break;
      default:
         good = Broken(reader);
         break;
      }
   }
   // Running out of words refuses the token for a bounded reader; a trusted one asserts, and
   // otherwise keeps its result with the absent words read as 0.
   if (!c.ok) {
      ASSERT(reader->bounded);
      good = good && !reader->bounded;
   }
   // Every token consumes at least its first word, so a walk always ends.
   if (c.pos <= reader->position) {
      c.pos = reader->position + 1;
   }
   reader->tokenWords = c.pos - reader->position;
   reader->position = c.pos > reader->end ? reader->end : c.pos;
   return good;
}

// This checks only that tokens decode; register numbers are checked by the scan pass.
bool TARGIParse_Validate(const uint32_t *words, uint32_t count)
{
   TARGIReader r;
   if (!TARGIParse_InitBounded(&r, words, count)) {
      return false;
   }
   while (!TARGIParse_AtEnd(&r)) {
      if (!TARGIParse_Next(&r)) {
         return false;
      }
   }
   return true;
}
