// The printer. Numbers are formatted without regard to the locale.
#include "lib/targi/targiDump.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "lib/targi/targiOpcodes.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "platform/qelbase/str.h"

// Turns a TARGI program into text by walking its tokens and appending each one to the buffer of a
// TARGIPrinter. TARGIDump_ToString sets up the callbacks, which find the printer through
// clientData and pass the token to the matching Print function. The printer also carries the
// shader type, the instruction number and the indent level from token to token, so tokens must be
// printed in program order. The single-token functions use the same Print functions but return a
// pointer into the printer's own buffer.
void TARGIDump_FormatFloat(char *buf, uint32_t size, double value, int precision)
{
   // One byte is held back for the terminator, so size must be at least 1. A value that does not
   // fit leaves an empty string.
   auto r = std::to_chars(buf, buf + size - 1, value, std::chars_format::general, precision);
   *(r.ec == std::errc() ? r.ptr : buf) = '\0';
}

namespace {

// One formatted piece of at most 255 characters.
void Printf(TARGIPrinter *p, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void Printf(TARGIPrinter *p, const char *fmt, ...)
{
   char piece[256];
   va_list args;
   va_start(args, fmt);
   Str_Vsnprintf(piece, sizeof piece, fmt, args);
   va_end(args);
   // The pieces go in without their terminators, so the buffer is no C string until one is added,
   // as Single does.
   DynBuf_SafeAppend(&p->text, piece, std::strlen(piece));
}

void Put(TARGIPrinter *p, const char *s)
{
   DynBuf_SafeAppend(&p->text, s, std::strlen(s));
}

void PrintName(TARGIPrinter *p, TARGINameTableId table, uint32_t code)
{
   // A code without a name is printed as its number, so unknown values still show up in the text.
   const char *name = TARGINames_Name(table, code);
   if (name != nullptr) {
      Put(p, name);
   } else {
      Printf(p, "%u", code);
   }
}

void PrintMask(TARGIPrinter *p, uint32_t mask)
{
   // A full mask is the default and prints nothing. Otherwise the letters follow the set bits, so
   // 0b0101 gives ".xz", and an empty mask gives a lone dot.
   if (mask == TARGI_MASK_XYZW) {
      return;
   }
   char s[6] = ".";
   int k = 1;
   for (uint32_t c = 0; c < 4; c++) {
      if (mask & (1u << c)) {
         s[k++] = "xyzw"[c];
      }
   }
   s[k] = '\0';
   Put(p, s);
}

void PrintFloatBits(TARGIPrinter *p, uint32_t bits)
{
   float f;
   std::memcpy(&f, &bits, 4);
   // NaN and infinity are written with their raw bits, which keep the sign and the NaN payload:
   // 0x7F800000 prints as Inf(2139095040u). For other values nine significant digits are enough to
   // get the same float back, so 0.1f prints as 0.100000001.
   if (std::isnan(f)) {
      Printf(p, "NaN(%uu)", bits);
   } else if (std::isinf(f)) {
      Printf(p, "Inf(%uu)", bits);
   } else {
      char buf[64];
      TARGIDump_FormatFloat(buf, sizeof buf, f, 9);
      Put(p, buf);
   }
}

// ------------------------------------------------------------ header

void PrintSignature(TARGIPrinter *p)
{
   static const char *const kKinds[TARGI_SIG_KINDS] = {"IN", "PC", "OUT"};
   for (uint32_t k = 0; k < TARGI_SIG_KINDS; k++) {
      // The stored count is capped, so that a larger value cannot lead the loop past the entries
      // array.
      uint32_t n = p->signature->count[k] > TARGI_SIG_MAX_ENTRIES ? TARGI_SIG_MAX_ENTRIES : p->signature->count[k];
      for (uint32_t i = 0; i < n; i++) {
         const TARGISignatureEntry &e = p->signature->entries[k][i];
         Printf(p, "SIG %s[%u]", kKinds[k], e.reg);
         PrintMask(p, e.mask & 0xF);
         if (e.sysValue != 0) {
            Put(p, ", ");
            PrintName(p, TARGI_NAMES_SYSVALUE, e.sysValue);
         }
         Put(p, "\n");
      }
   }
}

// ------------------------------------------------------------ tokens

void PrintSection(TARGIPrinter *p, const TARGIToken &t)
{
   Put(p, "SECTION ");
   PrintName(p, TARGI_NAMES_SECTION, TARGIFormat_SectionNumber(t.first));
   Put(p, "\n");
}

void PrintProperty(TARGIPrinter *p, const TARGIToken &t)
{
   uint32_t id = TARGIFormat_PropertyId(t.first);
   const uint32_t *v = t.propValues;
   uint32_t n = t.propCount;
   Put(p, "PROPERTY ");
   PrintName(p, TARGI_NAMES_PROPERTY, id);
   if (n > 0) {
      Put(p, " ");
      // Each named form also asks for its exact value count before it reads v. A known id with
      // another count falls through to the plain list of signed integers at the end.
      if (id == TARGI_PROP_GS_INPUT_PRIMITIVE && n == 1) {
         PrintName(p, TARGI_NAMES_INPUT_PRIMITIVE, v[0]);
      } else if (id == TARGI_PROP_GS_OUTPUT_PRIMITIVE && n == 2) {
         PrintName(p, TARGI_NAMES_OUTPUT_TOPOLOGY, v[0]);
         Put(p, ", ");
         PrintName(p, TARGI_NAMES_STREAM, v[1]);
      } else if (id == TARGI_PROP_TESS_DOMAIN && n == 1) {
         PrintName(p, TARGI_NAMES_DOMAIN, v[0]);
      } else if (id == TARGI_PROP_TESS_PARTITIONING && n == 1) {
         PrintName(p, TARGI_NAMES_PARTITIONING, v[0]);
      } else if (id == TARGI_PROP_TESS_OUTPUT_PRIMITIVE && n == 1) {
         PrintName(p, TARGI_NAMES_TESS_OUTPUT, v[0]);
      } else if (id == TARGI_PROP_HS_MAX_TESS_FACTOR && n == 1) {
         float f;
         std::memcpy(&f, &v[0], 4);
         char buf[64];
         TARGIDump_FormatFloat(buf, sizeof buf, f, 9);
         Put(p, buf);
      } else if (id == TARGI_PROP_INDEX_RANGE && n == 4) {
         PrintName(p, TARGI_NAMES_FILE, TARGIFormat_IndexRangeFile(v[0]));
         if (TARGIFormat_IndexRange2D(v[0])) {
            // The last value is a count, not an end: start 4 and count 3 print as [4..6]. The
            // one-dimensional form starts at v[1] and leaves v[2] out.
            Printf(p, "[%u][%u..%u]", v[1], v[2], v[2] + v[3] - 1);
         } else {
            Printf(p, "[%u..%u]", v[1], v[1] + v[3] - 1);
         }
         PrintMask(p, TARGIFormat_IndexRangeMask(v[0]));
      } else {
         for (uint32_t i = 0; i < n; i++) {
            Printf(p, i == 0 ? "%d" : ", %d", (int32_t)v[i]);
         }
      }
   }
   Put(p, "\n");
}

void PrintDcl(TARGIPrinter *p, const TARGIToken &t)
{
   TARGIDclWord w = TARGIFormat_DecodeDcl(t.first);
   uint32_t first = TARGIFormat_RangeFirst(t.dclRange), last = TARGIFormat_RangeLast(t.dclRange);
   Put(p, "DCL ");
   PrintName(p, TARGI_NAMES_FILE, w.file);
   if (w.file == TARGI_FILE_IN && p->shaderType == TARGI_SHADER_GEOM) {
      Put(p, "[]");
   }
   if (w.hasWordA) {
      Printf(p, "[%u]", t.dclWordA);
   }
   if (first != last) {
      Printf(p, "[%u..%u]", first, last);
   } else {
      Printf(p, "[%u]", first);
   }
   PrintMask(p, w.mask);
   if (w.hasSemantic) {
      uint32_t sem = TARGIFormat_SemanticName(t.dclSemantic), idx = TARGIFormat_SemanticIndex(t.dclSemantic);
      Put(p, ", ");
      PrintName(p, TARGI_NAMES_SEMANTIC, sem);
      // Index 0 is left out for the other semantics, but GENERIC shows its index even when it is
      // 0.
      if (idx != 0 || sem == TARGI_SEM_GENERIC) {
         Printf(p, "[%u]", idx);
      }
   }
   switch (w.file) {
   case TARGI_FILE_RES: {
      TARGIResWord r = TARGIFormat_DecodeRes(t.dclResource);
      if (r.kind == TARGI_RES_RAW) {
         Put(p, ", RAW");
      } else if (r.kind == TARGI_RES_STRUCTURED) {
         Printf(p, ", STRUCTURED, %u", t.dclValue0);
      } else {
         Put(p, ", TYPED");
      }
      Put(p, ", ");
      PrintName(p, TARGI_NAMES_DIMENSION, r.dim);
      if (r.dim == TARGI_DIM_2DMS || r.dim == TARGI_DIM_2DMSARRAY) {
         Printf(p, ", %u", r.samples);
      }
      // Four equal return types are printed once; as soon as one differs, all four are listed.
      if (r.ret[0] == r.ret[1] && r.ret[0] == r.ret[2] && r.ret[0] == r.ret[3]) {
         Put(p, ", ");
         PrintName(p, TARGI_NAMES_RETURN_TYPE, r.ret[0]);
      } else {
         for (uint32_t c = 0; c < 4; c++) {
            Put(p, ", ");
            PrintName(p, TARGI_NAMES_RETURN_TYPE, r.ret[c]);
         }
      }
      break;
   }
   case TARGI_FILE_UAV: {
      TARGIUAVWord u = TARGIFormat_DecodeUAV(t.dclView);
      Put(p, ", ");
      PrintName(p, TARGI_NAMES_UAV_KIND, u.kind);
      if (u.kind == TARGI_UAV_TYPED) {
         Put(p, ", ");
         PrintName(p, TARGI_NAMES_DIMENSION, u.dim);
         Put(p, ", ");
         PrintName(p, TARGI_NAMES_RETURN_TYPE, u.retType);
      } else if (u.kind == TARGI_UAV_STRUCTURED) {
         Printf(p, ", %u", t.dclValue0);
      }
      if (u.globallyCoherent) {
         Put(p, ", GLC");
      }
      if (u.orderPreservingCounter) {
         Put(p, ", OPC");
      }
      break;
   }
   case TARGI_FILE_THREAD_GROUP_SHARED_MEMORY:
      if (t.dclTGSMKind == 0) {
         Printf(p, ", %u", t.dclValue0);
      } else {
         Printf(p, ", %u, %u", t.dclValue0, t.dclValue1);
      }
      break;
   case TARGI_FILE_FUNCTION_TABLE:
   case TARGI_FILE_INTERFACE:
      if (w.file == TARGI_FILE_INTERFACE) {
         Printf(p, "[%u][%u]", t.dclIfaceCallSites, t.dclIfaceArrayLength);
         if (t.dclIfaceDynamic) {
            Put(p, "_DI");
         }
      }
      Put(p, " = {");
      // A missing list prints as empty braces, whatever its count says.
      for (uint32_t i = 0; t.dclList != nullptr && i < t.dclValue0; i++) {
         Printf(p, i == 0 ? "%u" : ", %u", t.dclList[i]);
      }
      Put(p, "}");
      break;
   default:
      break;
   }
   if (w.file == TARGI_FILE_IN && p->shaderType == TARGI_SHADER_FRAG) {
      Put(p, ", ");
      PrintName(p, TARGI_NAMES_INTERPOLATION, w.interpolation);
   }
   if (w.comparison) {
      Put(p, ", COMPARISON");
   }
   if (w.invariant) {
      Put(p, ", INVARIANT");
   }
   if (w.cylwrap != 0) {
      Put(p, ", CYLWRAP_");
      for (uint32_t c = 0; c < 4; c++) {
         if (w.cylwrap & (1u << c)) {
            Printf(p, "%c", "XYZW"[c]);
         }
      }
   }
   // Stream 0 is the default and is not printed.
   if (w.hasSemantic && TARGIFormat_SemanticStream(t.dclSemantic) != 0) {
      Put(p, ", ");
      PrintName(p, TARGI_NAMES_STREAM, TARGIFormat_SemanticStream(t.dclSemantic));
   }
   Put(p, "\n");
}

void PrintImm(TARGIPrinter *p, const TARGIToken &t)
{
   uint32_t type = TARGIFormat_ImmType(t.first);
   const uint32_t *v = t.immValues;
   uint32_t n = v != nullptr ? t.immCount : 0;
   Put(p, "IMM ");
   PrintName(p, TARGI_NAMES_IMM_TYPE, type);
   if (type == TARGI_IMM_ARRAY32) {
      Put(p, " {");
      // Rows of four; a last short row prints only the words present.
      for (uint32_t i = 0; i < n; i += 4) {
         Put(p, "\n {");
         // Ten words give rows that start at 0, 4 and 8, the last with two words.
         for (uint32_t k = i; k < i + 4 && k < n; k++) {
            Printf(p, k == i ? "%u" : ", %u", v[k]);
         }
         Put(p, "}");
      }
      Put(p, " }\n");
      return;
   }
   Put(p, " {");
   if (type == TARGI_IMM_DOUBLE) {
      // Two words make one double, copied in memory order, and at most two doubles are printed. A
      // single word left over is skipped. Finite values get 17 significant digits, enough to read
      // the same double back.
      for (uint32_t i = 0; i + 1 < n && i < 4; i += 2) {
         double d;
         uint32_t words[2] = {v[i], v[i + 1]};
         std::memcpy(&d, words, 8);
         char buf[64];
         if (std::isnan(d) || std::isinf(d)) {
            Str_Snprintf(buf, sizeof buf, "%s", std::isnan(d) ? "nan" : (d < 0 ? "-inf" : "inf"));
         } else {
            TARGIDump_FormatFloat(buf, sizeof buf, d, 17);
         }
         if (i > 0) {
            Put(p, ", ");
         }
         Put(p, buf);
      }
   } else {
      for (uint32_t i = 0; i < n; i++) {
         if (i > 0) {
            Put(p, ", ");
         }
         switch (type) {
         case TARGI_IMM_FLT32: PrintFloatBits(p, v[i]); break;
         case TARGI_IMM_INT32: Printf(p, "%d", (int32_t)v[i]); break;
         case TARGI_IMM_BOOL: Put(p, v[i] != 0 ? "true" : "false"); break;
         default: Printf(p, "%u", v[i]); break;
         }
      }
   }
   Put(p, "}\n");
}

void PrintAddress(TARGIPrinter *p, const uint32_t *addr, int32_t offset)
{
   TARGIAddrWord a = TARGIFormat_DecodeAddr(addr[0]);
   Put(p, "[");
   PrintName(p, TARGI_NAMES_FILE, a.file);
   if (a.hasSecond) {
      Printf(p, "[%d]", TARGIFormat_DecodeAddrSecond(addr[1]));
   }
   Printf(p, "[%d].%c", a.index, "xyzw"[a.comp]);
   // A zero offset is left out, and a negative one is negated so that the sign is written once.
   // Component 0 of register 0 with offset 4 ends in [0].x+4.
   if (offset > 0) {
      Printf(p, "+%d", offset);
   } else if (offset < 0) {
      Printf(p, "-%d", -offset);
   }
   Put(p, "]");
}

// The register with its indices; `rec` holds the words after D0 or S1.
void PrintRegister(TARGIPrinter *p, uint32_t file, bool relative, bool hasIndex1, int32_t index0, const uint32_t *rec)
{
   PrintName(p, TARGI_NAMES_FILE, file);
   // The places in the record are fixed: rec[0] and rec[1] belong to the address of the first
   // index, rec[2] is the second index, and its own address starts at rec[3]. The second index is
   // printed first. When an index is relative, its number becomes the offset inside the address
   // brackets.
   if (hasIndex1) {
      uint32_t w1 = rec[2];
      int32_t index1 = TARGIFormat_Index1Value(w1);
      if (TARGIFormat_Index1Relative(w1)) {
         PrintAddress(p, rec + 3, index1);
      } else {
         Printf(p, "[%d]", index1);
      }
   }
   if (relative) {
      PrintAddress(p, rec, index0);
   } else {
      Printf(p, "[%d]", index0);
   }
}

void PrintInstr(TARGIPrinter *p, const TARGIToken &t)
{
   uint32_t op = TARGIFormat_InstrOpcode(t.first);
   const TARGIOpcodeInfo *info = TARGIOpcodes_GetInfo(op);
   Printf(p, "%3u: ", p->instrCount++);
   if (info != nullptr) {
      // The level drops before the line is indented and rises only after it. An opcode that does
      // both, such as ELSE, therefore lines up with its IF while the body stays one step deeper.
      int dedent = TARGIOpcodes_Dedent(*info);
      p->level = (int)p->level > dedent ? p->level - dedent : 0;  // ELSE or ENDIF without IF stays at 0
   }
   // Only the spaces stop at 64 steps. The level itself goes on counting, so the closing opcodes
   // still match.
   for (uint32_t i = 0; i < p->level && i < 64; i++) {
      Put(p, "  ");
   }
   if (info != nullptr) {
      p->level += (uint32_t)TARGIOpcodes_Indent(*info);
      Put(p, info->name);
   } else {
      Printf(p, "%u", op);
   }
   bool nz = (t.first & TARGI_INSTR_COND_NZ) != 0;
   // These three opcodes show their condition both ways, as _NZ or _Z. The four in the next branch
   // show only _NZ.
   if (op == TARGI_OP_BREAKC || op == TARGI_OP_UIF || op == TARGI_OP_DISCARDC) {
      Put(p, nz ? "_NZ" : "_Z");
   } else if (nz && (op == TARGI_OP_IF || op == TARGI_OP_CALLC || op == TARGI_OP_RETC || op == TARGI_OP_CONTC)) {
      Put(p, "_NZ");  // no suffix reads back as a clear bit
   }
   if (t.first & TARGI_INSTR_SATURATE) {
      Put(p, "_SAT");
   }
   uint32_t numDst = TARGIToken_NumDst(t), numSrc = TARGIToken_NumSrc(t);
   bool any = false;
   for (uint32_t i = 0; i < numDst; i++) {
      const uint32_t *rec = t.dst[i];
      TARGIDstWord d = TARGIFormat_DecodeDst(rec[TARGI_DST_D0]);
      Put(p, any ? ", " : " ");
      any = true;
      PrintRegister(p, d.file, d.relative, d.hasIndex1, d.index, rec + 1);
      PrintMask(p, d.mask);
   }
   bool functionBody = op == TARGI_OP_BGNSUB && (t.extra & TARGI_EXTRA_FUNCTION_BODY);
   // The first source is printed here, right after the suffix, and numSrc is then cleared so that
   // the loop below does not print it again.
   if (functionBody && numSrc > 0) {
      const uint32_t *rec = t.src[0];
      TARGISrcWords s = TARGIFormat_DecodeSrc(rec[TARGI_SRC_S0], rec[TARGI_SRC_S1]);
      Put(p, "_FUNCTION_BODY ");
      PrintRegister(p, s.file, s.relative, s.hasIndex1, s.index, rec + 2);
      numSrc = 0;
   }
   for (uint32_t i = 0; i < numSrc; i++) {
      const uint32_t *rec = t.src[i];
      TARGISrcWords s = TARGIFormat_DecodeSrc(rec[TARGI_SRC_S0], rec[TARGI_SRC_S1]);
      Put(p, any ? ", " : " ");
      any = true;
      if (s.negate) {
         Put(p, "-");
      }
      if (s.absolute) {
         Put(p, "|");
      }
      PrintRegister(p, s.file, s.relative, s.hasIndex1, s.index, rec + 2);
      if (s.singleComp) {
         Printf(p, ".%c", "xyzw"[s.swizzle & 3]);
      } else if (s.swizzle != TARGI_SWIZZLE_XYZW) {
         // Each component takes two bits, starting from the lowest: 0x1B reads as 3, 2, 1, 0 and
         // prints as ".wzyx". The identity swizzle prints nothing.
         Printf(p, ".%c%c%c%c", "xyzw"[s.swizzle & 3], "xyzw"[(s.swizzle >> 2) & 3], "xyzw"[(s.swizzle >> 4) & 3],
                "xyzw"[(s.swizzle >> 6) & 3]);
      }
      if (s.absolute) {
         Put(p, "|");
      }
   }
   if ((t.first & TARGI_INSTR_HAS_OFFSETS) && t.offsets != 0) {
      Printf(p, ", (%d,%d,%d)", TARGIFormat_OffsetU(t.offsets), TARGIFormat_OffsetV(t.offsets),
             TARGIFormat_OffsetW(t.offsets));
   }
   if (t.first & TARGI_INSTR_HAS_RESDIM) {
      Put(p, ", ");
      PrintName(p, TARGI_NAMES_DIMENSION, t.resourceDim);
   }
   if (t.first & TARGI_INSTR_HAS_RETTYPES) {
      for (uint32_t c = 0; c < 4; c++) {
         Put(p, ", ");
         PrintName(p, TARGI_NAMES_RETURN_TYPE, TARGIFormat_ReturnType(t.returnTypes, c));
      }
   }
   if (op == TARGI_OP_SYNC) {
      static const char *const kSync[4] = {"_UGLOBAL", "_UGROUP", "_G", "_T"};
      for (uint32_t b = 0; b < 4; b++) {
         // The set bits add their suffixes in order, so 0b1010 gives "_UGROUP_T".
         if (t.extra & (1u << b)) {
            Put(p, kSync[b]);
         }
      }
   }
   if (op == TARGI_OP_CAL || op == TARGI_OP_CALLC) {
      Printf(p, " :%u", TARGIFormat_LabelValue(t.label));
   }
   Put(p, "\n");
}

// ------------------------------------------------------------ visitor callbacks

TARGIPrinter *PrinterOf(TARGIIterateOps *ops)
{
   return static_cast<TARGIPrinter *>(ops->clientData);
}

bool OnBegin(TARGIIterateOps *ops, const TARGIProgram *)
{
   TARGIPrinter *p = PrinterOf(ops);
   // The type is stored before any declaration arrives, because PrintDcl uses it to mark geometry
   // inputs and to print the interpolation of fragment inputs.
   p->shaderType = ops->shaderType;
   PrintName(p, TARGI_NAMES_SHADER_TYPE, ops->shaderType);
   Put(p, "\n");
   if (p->signature != nullptr) {
      PrintSignature(p);
   }
   return true;
}
bool OnDcl(TARGIIterateOps *ops, const TARGIToken *t)
{
   PrintDcl(PrinterOf(ops), *t);
   return true;
}
bool OnImm(TARGIIterateOps *ops, const TARGIToken *t)
{
   PrintImm(PrinterOf(ops), *t);
   return true;
}
bool OnInstr(TARGIIterateOps *ops, const TARGIToken *t)
{
   PrintInstr(PrinterOf(ops), *t);
   return true;
}
bool OnProperty(TARGIIterateOps *ops, const TARGIToken *t)
{
   PrintProperty(PrinterOf(ops), *t);
   return true;
}
bool OnSection(TARGIIterateOps *ops, const TARGIToken *t)
{
   PrintSection(PrinterOf(ops), *t);
   return true;
}

// Empties the text, prints one token and adds the terminator. The pointer is good only until the
// next call on the same printer or its destruction. The instruction number and indent level are
// not reset, so a run of instructions continues both.
const char *Single(TARGIPrinter *p, const TARGIToken *t, void (*print)(TARGIPrinter *, const TARGIToken &))
{
   DynBuf_SetSize(&p->text, 0);
   print(p, *t);
   DynBuf_SafeAppend(&p->text, "", 1);
   return static_cast<const char *>(DynBuf_Get(&p->text));
}

}  // namespace

TARGIPrinter *TARGIDump_CreatePrinter(uint32_t shaderType)
{
   // Zeroed memory gives the starting state: no signature, instruction number 0 and indent level
   // 0.
   auto *p = static_cast<TARGIPrinter *>(std::calloc(1, sizeof(TARGIPrinter)));
   VERIFY(p != nullptr);
   DynBuf_Init(&p->text);
   p->shaderType = shaderType;
   return p;
}

void TARGIDump_DestroyPrinter(TARGIPrinter *printer)
{
   if (printer != nullptr) {
      DynBuf_Destroy(&printer->text);
      std::free(printer);
   }
}

const char *TARGIDump_DclToString(TARGIPrinter *printer, const TARGIToken *token)
{
   return Single(printer, token, PrintDcl);
}
const char *TARGIDump_PropertyToString(TARGIPrinter *printer, const TARGIToken *token)
{
   return Single(printer, token, PrintProperty);
}
const char *TARGIDump_ImmToString(TARGIPrinter *printer, const TARGIToken *token)
{
   return Single(printer, token, PrintImm);
}
const char *TARGIDump_InstructionToString(TARGIPrinter *printer, const TARGIToken *token)
{
   return Single(printer, token, PrintInstr);
}
const char *TARGIDump_SectionToString(TARGIPrinter *printer, const TARGIToken *token)
{
   return Single(printer, token, PrintSection);
}

// The caller owns the returned text and releases it with free(). A null program gives null. The
// result of the walk is not looked at, so a walk that fails midway still returns what was printed.
char *TARGIDump_ToString(const TARGIProgram *program, const TARGILinkageSignature *signature)
{
   if (program == nullptr) {
      return nullptr;
   }
   TARGIPrinter *p = TARGIDump_CreatePrinter(TARGIFormat_ShaderType(program));
   p->signature = signature;
   TARGIIterateOps ops{};
   ops.begin = OnBegin;
   ops.declaration = OnDcl;
   ops.immediate = OnImm;
   ops.instruction = OnInstr;
   ops.property = OnProperty;
   ops.section = OnSection;
   ops.clientData = p;
   TARGIIterate_Walk(program, &ops);
   // The text has to leave the buffer before the printer is destroyed, since that also destroys
   // the buffer.
   char *text = DynBuf_DetachString(&p->text);
   TARGIDump_DestroyPrinter(p);
   return text;
}

char *TARGIDump_ToStringPlain(const TARGIProgram *program)
{
   return TARGIDump_ToString(program, nullptr);
}

void TARGIDump_LogWithSignature(const TARGIProgram *program, const TARGILinkageSignature *signature)
{
   char *text = TARGIDump_ToString(program, signature);
   if (text == nullptr) {
      return;
   }
   size_t length = std::strlen(text);
   // A text that fits the log's limit goes out in one call. A longer one is cut at its newlines,
   // each piece keeping its own newline, and a last piece without one is measured by strlen.
   if (length > Log_MaxLineLength()) {
      for (const char *line = text; *line != '\0';) {
         const char *nl = std::strchr(line, '\n');
         int n = nl != nullptr ? (int)(nl - line + 1) : (int)std::strlen(line);
         Log("%.*s", n, line);
         line += n;
      }
   } else {
      Log("%s", text);
   }
   std::free(text);
}

void TARGIDump_Log(const TARGIProgram *program)
{
   TARGIDump_LogWithSignature(program, nullptr);
}
