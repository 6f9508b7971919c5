// DXBC container writer, checksum and program-chunk reader.
#include "lib/dxbc/dxbcSerialize.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "lib/stateFFP/shaderDumpSM4.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "platform/qelbase/str.h"
#include "public/qelBuild.h"
#include "public/shaderSM4.h"

namespace {

// DXBCTag puts the first character in the low byte, as the asserts below pin down: "SFI0" gives
// 0x30494653, with 'S' (0x53) lowest. Written by Put32 on a little-endian host, a tag therefore
// appears in the file as its four characters in order.
constexpr uint32_t kTagDXBC = DXBCTag("DXBC");
constexpr uint32_t kTagISGN = DXBCTag("ISGN");
constexpr uint32_t kTagOSGN = DXBCTag("OSGN");
constexpr uint32_t kTagOSG5 = DXBCTag("OSG5");
constexpr uint32_t kTagPCSG = DXBCTag("PCSG");
constexpr uint32_t kTagIFCE = DXBCTag("IFCE");
constexpr uint32_t kTagSHDR = DXBCTag("SHDR");
constexpr uint32_t kTagSHEX = DXBCTag("SHEX");
constexpr uint32_t kTagSFI0 = DXBCTag("SFI0");
static_assert(kTagSFI0 == 0x30494653);
static_assert(kTagDXBC == 0x43425844);

// Limit on the chunk count that DXBCSerialize_FindShaderChunk accepts, which also bounds its loop
// over the offset table.
constexpr uint32_t kMaxChunks = 1000;

// How one semantic code is written to a signature element: its name, its index and its
// system-value number. `index` counts only when entryIndex is false, as for the tessellation
// factors, where several codes share one name and differ by a fixed index.
struct Semantic {
   const char *name;
   bool entryIndex;     // the entry's semantic index, else `index`
   uint32_t index;
   uint32_t systemValue;
};

// The semantic codes (low byte of an entry's semantic): X(code name, name,
// entry index or fixed index, index, system value), the one source of the
// enum and the rows.
#define DXBC_SEMANTICS(X) \
   X(POSITION, "SV_Position", true, 0, 1) \
   X(COLOR, "COLOR", true, 0, 0) \
   X(FOG, "FOG", true, 0, 0) \
   X(PSIZE, "PSIZE", true, 0, 0) \
   X(GENERIC, "GENERIC", true, 0, 0) \
   X(NORMAL, "NORMAL", true, 0, 0) \
   X(PRIMITIVE_ID, "SV_PrimitiveID", true, 0, 7) \
   X(INSTANCE_ID, "SV_InstanceID", true, 0, 8) \
   X(BLENDWEIGHT, "BLENDWEIGHT", true, 0, 0) \
   X(BLENDINDICES, "BLENDINDICES", true, 0, 0) \
   X(TANGENT, "TANGENT", true, 0, 0) \
   X(BINORMAL, "BINORMAL", true, 0, 0) \
   X(TESSFACTOR, "TESSFACTOR", true, 0, 0) \
   X(DEPTH, "DEPTH", true, 0, 0) \
   X(SAMPLE_INDEX, "SV_SampleIndex", false, 0, 10) \
   X(VIEWPORT_ARRAY_INDEX, "SV_ViewportArrayIndex", true, 0, 5) \
   X(VERTEX_ID, "SV_VertexID", true, 0, 6) \
   X(RENDER_TARGET_ARRAY_INDEX, "SV_RenderTargetArrayIndex", true, 0, 4) \
   X(CLIP_DISTANCE, "SV_ClipDistance", true, 0, 2) \
   X(CULL_DISTANCE, "SV_CullDistance", true, 0, 3) \
   X(IS_FRONT_FACE, "SV_IsFrontFace", true, 0, 9) \
   X(QUAD_EDGE_TESSFACTOR0, "SV_TessFactor", false, 0, 11) \
   X(QUAD_EDGE_TESSFACTOR1, "SV_TessFactor", false, 1, 11) \
   X(QUAD_EDGE_TESSFACTOR2, "SV_TessFactor", false, 2, 11) \
   X(QUAD_EDGE_TESSFACTOR3, "SV_TessFactor", false, 3, 11) \
   X(QUAD_INSIDE_TESSFACTOR0, "SV_InsideTessFactor", false, 0, 12) \
   X(QUAD_INSIDE_TESSFACTOR1, "SV_InsideTessFactor", false, 1, 12) \
   X(TRI_EDGE_TESSFACTOR0, "SV_TessFactor", false, 0, 13) \
   X(TRI_EDGE_TESSFACTOR1, "SV_TessFactor", false, 1, 13) \
   X(TRI_EDGE_TESSFACTOR2, "SV_TessFactor", false, 2, 13) \
   X(TRI_INSIDE_TESSFACTOR, "SV_InsideTessFactor", false, 0, 14) \
   X(LINE_DETAIL_TESSFACTOR, "SV_TessFactor", false, 1, 15) \
   X(LINE_DENSITY_TESSFACTOR, "SV_TessFactor", false, 0, 16)

// The codes are numbered from 0 in list order (POSITION is 0, COLOR is 1), and that number is also
// the row in kSemantics. Moving or inserting a row in the list changes the meaning of the semantic
// values that callers pass in.
enum : uint32_t {
#define DXBC_SEMANTIC_ENUM(code, name, entryIndex, index, systemValue) DXBC_SEMANTIC_##code,
   DXBC_SEMANTICS(DXBC_SEMANTIC_ENUM)
#undef DXBC_SEMANTIC_ENUM
};

constexpr Semantic kSemantics[] = {
#define DXBC_SEMANTIC_ROW(code, name, entryIndex, index, systemValue) {name, entryIndex, index, systemValue},
   DXBC_SEMANTICS(DXBC_SEMANTIC_ROW)
#undef DXBC_SEMANTIC_ROW
};
static_assert(std::size(kSemantics) == 33);

// Takes the whole packed semantic and looks at its low byte only. Bits 8 to 23 hold the entry's
// index and bits 24 and 25 its stream, so they must not take part in the lookup. A code past the
// table stops at the VERIFY.
const Semantic &SemanticOf(uint32_t semantic)
{
   const uint32_t code = semantic & 0xFF;
   VERIFY(code < std::size(kSemantics));
   return kSemantics[code];
}

// Rounds up to a multiple of 4: 18 becomes 20 and 20 stays 20. It keeps the chunk that follows a
// name pool aligned to a word.
uint32_t Pad4(uint32_t n)
{
   return (n + 3) & ~3u;
}

// Goes through memcpy because `out` is a byte pointer with no promised alignment. The word is
// stored in the host's byte order.
void Put32(uint8_t *out, uint32_t at, uint32_t v)
{
   std::memcpy(out + at, &v, 4);
}

// The position is 64 bits wide so that callers can add to a 32-bit offset read from a container
// without wrapping.
uint32_t Get32(const uint8_t *in, uint64_t at)
{
   uint32_t v;
   std::memcpy(&v, in + at, 4);
   return v;
}

bool IsVersion(uint32_t version)
{
   return version == 40 || version == 41 || version == 50;
}

// Major version in the high four bits, minor in the low four: 41 gives 0x41. Any value other than
// 40 and 41 comes out as 0x50, so the version must have passed IsVersion first.
uint32_t VersionByte(uint32_t version)
{
   return version == 40 ? 0x40 : version == 41 ? 0x41 : 0x50;
}

bool HasPatchConstants(uint32_t programType)
{
   return programType == DXBC_PROGRAM_HULL || programType == DXBC_PROGRAM_DOMAIN;
}

// Slots alone do not bring in the chunk: with numClasses 0 it is left out, whatever numSlots says.
bool HasInterfaces(const DXBCInterfaces *interfaces, uint32_t version)
{
   return version == 50 && interfaces->numClasses != 0;
}

// The geometry output of version 50 needs the tag whose elements carry a stream number; the other
// cases use the plain output signature.
uint32_t OutputTag(uint32_t programType, uint32_t version)
{
   return programType == DXBC_PROGRAM_GEOMETRY && version == 50 ? kTagOSG5 : kTagOSGN;
}

// Bytes of one signature chunk, header included.
uint32_t SignatureBytes(uint32_t programType, uint32_t tag, uint32_t count,
                        const DXBCSignatureEntry *entries, bool isOutput)
{
   // DXBCSerialize_WriteSignature calls this before it copies the entries into a fixed array of
   // this many elements, so this check also guards that copy.
   VERIFY(count <= kDXBCMaxSignatureEntries);
   const uint32_t elementSize = tag == kTagOSG5 ? 28 : 24;
   uint32_t pool = 0;
   for (uint32_t i = 0; i < count; i++) {
      uint32_t index;
      // Each entry gets its own copy of its name with the terminator, even when names repeat. The
      // names must come from the same call that the writer uses, since a pixel output's name
      // differs from the table's and would change the size.
      pool += static_cast<uint32_t>(
                 std::strlen(DXBCSerialize_SemanticName(entries[i].semantic, programType, isOutput,
                                                        &index))) + 1;
   }
   // 8 bytes of tag and size, 8 of count and element offset, then the elements and the padded
   // names. Two 24-byte elements named SV_Position and COLOR need 12 + 6 = 18 name bytes, padded
   // to 20, so the chunk takes 16 + 48 + 20 = 84 bytes.
   return 8 + 8 + elementSize * count + Pad4(pool);
}

struct InterfaceLayout {
   uint32_t classRecords, slotRecords, table16, table32, pool, end;  // offsets in the data
};

// Places the parts one after another behind a header of seven words (28 bytes). With 3 classes and
// 2 slots: class records at 28, slot records at 64, 16-bit table at 96, 32-bit table at 104, names
// at 116. The three names take 21 bytes, padded to 24, so the end is 140. Offsets count from
// behind the chunk's 8-byte tag and size.
InterfaceLayout LayoutInterfaces(const DXBCInterfaces *f)
{
   VERIFY(f->numClasses <= kDXBCMaxInterfaceEntries && f->numSlots <= kDXBCMaxInterfaceEntries);
   const uint32_t c = f->numClasses, s = f->numSlots;
   InterfaceLayout l;
   l.classRecords = 28;
   l.slotRecords = 28 + 12 * c;
   l.table16 = l.slotRecords + 16 * s;
   // The 16-bit table is rounded up to an even number of entries so that the 32-bit table after it
   // starts on a word boundary.
   l.table32 = l.table16 + 2 * ((c + 1) & ~1u);
   l.pool = l.table32 + 4 * c;
   uint32_t names = 0;
   for (uint32_t i = 0; i < c; i++) {
      // "Class", at most ten digits and the terminator are exactly 16 bytes, so no 32-bit number
      // is cut short. DXBCSerialize_WriteInterfaces must format the names the same way, or they
      // will not fit the layout.
      char name[16];
      names += static_cast<uint32_t>(std::snprintf(name, sizeof(name), "Class%u", i)) + 1;
   }
   l.end = l.pool + Pad4(names);
   return l;
}

// The 2 stands for the version token and the length token that precede the streams. The sum has 64
// bits because four 32-bit counts can exceed 32 bits.
uint64_t ProgramWords(const DXBCStreamSet *set)
{
   uint64_t words = 2;
   for (const DXBCTokenStream &s : set->streams) {
      words += s.count;
   }
   return words;
}

// The 3 are the input signature, the output signature and the program, which are always written.
// With the three optional chunks the maximum is 6, the size of the offset array in
// DXBCSerialize_GenerateBytecode; a new kind of chunk has to raise both.
uint32_t ChunkCount(const DXBCStreamSet *set, const DXBCInterfaces *interfaces, uint32_t version)
{
   return 3 + (HasPatchConstants(set->programType) ? 1 : 0) +
          (HasInterfaces(interfaces, version) ? 1 : 0) + (set->featureFlags != 0 ? 1 : 0);
}

// Writes the finished container to a numbered file in the working directory. It is a debugging
// aid, so a failure to open or write does not reach the caller and the generated bytecode is still
// returned.
void DumpContainer(const uint8_t *data, uint32_t size)
{
   static uint32_t counter = 0;
   char name[32];
   Str_Snprintf(name, sizeof(name), "dxbc-%08x.bin", counter++);
   // Never through a symlink: the working directory may be shared.
   const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
   if (fd < 0) {
      return;
   }
   Log("%s: Writing %s.\n", "DXBCSerialize_GenerateBytecode", name);
   uint32_t done = 0;
   // write may take only part of the data, so the loop goes on from `done`. An interrupted call is
   // retried; a result of 0 ends the loop too and is logged as EIO, because errno is not set in
   // that case.
   while (done < size) {
      const ssize_t n = write(fd, data + done, size - done);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n <= 0) {
         Log("%s: Error %d writing to file.\n", "DXBCSerialize_GenerateBytecode", n < 0 ? errno : EIO);
         break;
      }
      done += static_cast<uint32_t>(n);
   }
   close(fd);
}

// The token format and the parser number their program types differently, so the value must be
// translated before the parser sees it. Types not listed here are taken as compute.
uint32_t ParserType(uint32_t programType)
{
   switch (programType) {
   case DXBC_PROGRAM_PIXEL: return SM4_PROGRAM_PIXEL;
   case DXBC_PROGRAM_VERTEX: return SM4_PROGRAM_VERTEX;
   case DXBC_PROGRAM_GEOMETRY: return SM4_PROGRAM_GEOMETRY;
   case DXBC_PROGRAM_HULL: return SM4_PROGRAM_HULL;
   case DXBC_PROGRAM_DOMAIN: return SM4_PROGRAM_DOMAIN;
   default: return SM4_PROGRAM_COMPUTE;
   }
}

// Debug build: the program chunk's listing and validation.
void CheckProgram(const uint8_t *chunk, uint32_t bytes, uint32_t programType, bool verbose,
                  bool validate)
{
   // The chunk is copied into a vector of words because the parser takes words, while the output
   // buffer is only a byte pointer.
   std::vector<uint32_t> words(bytes / 4);
   std::memcpy(words.data(), chunk, words.size() * 4);
   const bool valid = ShaderParse_ValidateSM4(ParserType(programType), words.data(), bytes, 3);
   // The listing is made only for a program that passed validation, and the parsed program is
   // freed only when parsing succeeded. An invalid program is skipped silently here unless
   // `validate` is set, which turns it into a failed VERIFY.
   if (verbose && valid) {
      SM4Program program;
      if (ShaderParse_ParseSM4(words.data(), bytes, 3, &program)) {
         ShaderDumpSM4_Log(&program);
         ShaderParse_FreeSM4(&program);
      }
   }
   if (validate) {
      VERIFY(valid);
   }
}

}  // namespace

// Unpacks a semantic into the name and index to be written. 0x201 is code 1 (COLOR) with index 2:
// it becomes SV_Target 2 as a pixel shader output and COLOR 2 anywhere else.
const char *DXBCSerialize_SemanticName(uint32_t semantic, uint32_t programType, bool isOutput,
                                       uint32_t *semanticIndex)
{
   const Semantic &s = SemanticOf(semantic);
   const uint32_t code = semantic & 0xFF;
   const uint32_t entryIndex = (semantic >> 8) & 0xFFFF;
   // Pixel outputs do not use the table's names. Only these three codes are allowed for them, and
   // GENERIC stands for the coverage output, whose index is 0 whatever the entry says.
   if (isOutput && programType == DXBC_PROGRAM_PIXEL) {
      switch (code) {
      case DXBC_SEMANTIC_COLOR: *semanticIndex = entryIndex; return "SV_Target";
      case DXBC_SEMANTIC_GENERIC: *semanticIndex = 0; return "SV_Coverage";
      case DXBC_SEMANTIC_DEPTH: *semanticIndex = entryIndex; return "SV_Depth";
      default: NOT_REACHED();
      }
   }
   *semanticIndex = s.entryIndex ? entryIndex : s.index;
   return s.name;
}

// Orders by stream, then register, then mask value, so within one register mask 0x3 comes before
// 0xC. Entries equal in all three compare as neither less, which keeps it a valid strict ordering
// for the sort.
bool DXBCSerialize_CompareElements(const DXBCSignatureEntry &a, const DXBCSignatureEntry &b)
{
   const uint32_t sa = (a.semantic >> 24) & 3, sb = (b.semantic >> 24) & 3;
   if (sa != sb) {
      return sa < sb;
   }
   if (a.registerIndex != b.registerIndex) {
      return a.registerIndex < b.registerIndex;
   }
   return a.mask < b.mask;
}

// Writes one whole chunk and returns its length in words, not bytes, so callers multiply by 4.
// `out` must have room for SignatureBytes of the same arguments. The caller's entries stay as they
// are; a sorted copy is written.
uint32_t DXBCSerialize_WriteSignature(uint32_t programType, uint32_t tag, uint32_t count,
                                      const DXBCSignatureEntry *entries, bool isOutput,
                                      uint8_t *out)
{
   const uint32_t bytes = SignatureBytes(programType, tag, count, entries, isOutput);
   const bool osg5 = tag == kTagOSG5;
   const uint32_t elementSize = osg5 ? 28 : 24;
   DXBCSignatureEntry sorted[kDXBCMaxSignatureEntries];
   std::copy(entries, entries + count, sorted);
   // A stable sort keeps entries with the same stream, register and mask in the caller's order, so
   // the same input gives the same bytes and the same checksum.
   std::stable_sort(sorted, sorted + count, DXBCSerialize_CompareElements);

   // Clearing first gives zeros to the two unused bytes behind each element's masks and to the
   // padding after the names; nothing later writes them.
   std::memset(out, 0, bytes);
   Put32(out, 0, tag);
   Put32(out, 4, bytes - 8);
   uint8_t *data = out + 8;
   Put32(data, 0, count);
   // Offset of the first element, counted from `data`: it follows the count and this word. The
   // name offsets below count from the same place, not from the chunk's tag.
   Put32(data, 4, 8);
   const uint32_t poolStart = 8 + elementSize * count;
   uint32_t pool = 0;
   for (uint32_t i = 0; i < count; i++) {
      const DXBCSignatureEntry &e = sorted[i];
      uint32_t index;
      const char *name = DXBCSerialize_SemanticName(e.semantic, programType, isOutput, &index);
      const uint32_t code = e.semantic & 0xFF;
      uint32_t mask = e.mask & 0xF;
      // The second mask byte. For an output it holds the components that are not written: mask 0x3
      // gives 0xC. A domain shader's patch constants are passed as outputs but get 0 here. For
      // inputs it stays the entry's own mask.
      uint32_t rw = mask;
      if (isOutput) {
         rw = tag == kTagPCSG && programType == DXBC_PROGRAM_DOMAIN ? 0 : (~mask & 0xF);
      } else if (programType == DXBC_PROGRAM_PIXEL && code == 0) {
         // A pixel shader's position input is declared with all four components, while `rw`, taken
         // before this, still holds the entry's own mask.
         mask = 0xF;
      }
      uint32_t at = 8 + elementSize * i;
      // The stream number comes first in the longer element. Moving `at` past it lets both element
      // sizes share the offsets below.
      if (osg5) {
         Put32(data, at, (e.semantic >> 24) & 3);
         at += 4;
      }
      Put32(data, at, poolStart + pool);
      Put32(data, at + 4, index);
      // The system value comes from the table row even when a pixel output got another name, so
      // SV_Target, SV_Coverage and SV_Depth are written with the 0 of COLOR, GENERIC and DEPTH.
      Put32(data, at + 8, SemanticOf(e.semantic).systemValue);
      Put32(data, at + 12, e.componentType);
      Put32(data, at + 16, e.registerIndex);
      data[at + 20] = static_cast<uint8_t>(mask);
      data[at + 21] = static_cast<uint8_t>(rw);
      const size_t n = std::strlen(name) + 1;
      std::memcpy(data + poolStart + pool, name, n);
      pool += static_cast<uint32_t>(n);
   }
   return bytes / 4;
}

// Writes the chunk at the offsets that LayoutInterfaces computes and returns its length in words.
// Classes get generated names, Class0 upward, in the order of their numbers.
uint32_t DXBCSerialize_WriteInterfaces(const DXBCInterfaces *f, uint8_t *out)
{
   const InterfaceLayout l = LayoutInterfaces(f);
   const uint32_t c = f->numClasses, s = f->numSlots;
   std::memset(out, 0, 8 + l.end);
   Put32(out, 0, kTagIFCE);
   Put32(out, 4, l.end);
   uint8_t *data = out + 8;
   // The end of the last slot record's range, not a maximum over the records: a last record with
   // firstSlot 4 and slotCount 2 gives 6. Without slots it is 0, which also avoids reading
   // slots[-1].
   const uint32_t lastSlot =
      s == 0 ? 0 : uint32_t{f->slots[s - 1].firstSlot} + f->slots[s - 1].slotCount;
   const uint32_t header[7] = {0, c, s, lastSlot, l.table16, l.classRecords, l.slotRecords};
   for (uint32_t k = 0; k < 7; k++) {
      Put32(data, 4 * k, header[k]);
   }
   uint32_t pool = 0;
   for (uint32_t i = 0; i < c; i++) {
      Put32(data, l.classRecords + 12 * i, l.pool + pool);
      char name[16];
      const int n = std::snprintf(name, sizeof(name), "Class%u", i);
      std::memcpy(data + l.pool + pool, name, static_cast<size_t>(n) + 1);
      pool += static_cast<uint32_t>(n) + 1;
   }
   // Each slot record points at its own run in both tables, and the runs follow one another. With
   // slot counts 2 and 1, the second record points 4 bytes into the 16-bit table and 8 bytes into
   // the 32-bit one. The tables have one entry per class, so the runs stay inside them only while
   // the slot counts add up to at most numClasses.
   uint32_t earlier = 0;
   for (uint32_t i = 0; i < s; i++) {
      const uint32_t at = l.slotRecords + 16 * i;
      Put32(data, at, f->slots[i].firstSlot);
      Put32(data, at + 4, f->slots[i].slotCount);
      Put32(data, at + 8, l.table16 + 2 * earlier);
      Put32(data, at + 12, l.table32 + 4 * earlier);
      earlier += f->slots[i].slotCount;
   }
   // Both tables map entry i to class i. With an odd number of classes the spare 16-bit entry
   // keeps the zero from the memset.
   for (uint32_t i = 0; i < c; i++) {
      const uint16_t v = static_cast<uint16_t>(i);
      std::memcpy(data + l.table16 + 2 * i, &v, 2);
      Put32(data, l.table32 + 4 * i, i);
   }
   return (8 + l.end) / 4;
}

// Exact size in bytes of what DXBCSerialize_GenerateBytecode writes for the same arguments, or 0
// for an unsupported version. It must add up the same chunks under the same conditions as the
// writer. The sum has 64 bits so that the writer can detect a container too large for the format's
// 32-bit size field.
uint64_t DXBCSerialize_ContainerSize(const DXBCStreamSet *set, const DXBCInterfaces *interfaces,
                                     const DXBCSignatures *sig, uint32_t version)
{
   if (!IsVersion(version)) {
      return 0;
   }
   const uint32_t type = set->programType & 0xFFFF;
   // The fixed header is 32 bytes: tag (4), checksum (16), the constant 1, the total size and the
   // chunk count (4 each). One offset word per chunk follows.
   uint64_t size = 32 + 4 * uint64_t{ChunkCount(set, interfaces, version)};
   size += SignatureBytes(type, kTagISGN, sig->numInputs, sig->inputs, false);
   if (HasPatchConstants(type)) {
      size += SignatureBytes(type, kTagPCSG, sig->numPatchConstants, sig->patchConstants, true);
   }
   size += SignatureBytes(type, OutputTag(type, version), sig->numOutputs, sig->outputs, true);
   if (HasInterfaces(interfaces, version)) {
      size += 8 + uint64_t{LayoutInterfaces(interfaces).end};
   }
   size += 8 + 4 * ProgramWords(set);
   if (set->featureFlags != 0) {
      size += 16;
   }
   return size;
}

// Writes the container front to back and returns its size in bytes, or 0 when the version is
// unsupported, the buffer is too small or the size exceeds 32 bits. Nothing is written to `out` in
// those cases. The header and checksum come last because they depend on the finished chunks.
uint32_t DXBCSerialize_GenerateBytecode(const DXBCStreamSet *set, const DXBCInterfaces *interfaces,
                                        const DXBCSignatures *sig, uint32_t version, uint8_t *out,
                                        uint64_t outSize, bool verbose, bool validate, bool dump)
{
   if (QEL_BUILD_DEBUG && verbose) {
      Log("%s():\n", "DXBCSerialize_GenerateBytecode");
   }
   const uint64_t size = DXBCSerialize_ContainerSize(set, interfaces, sig, version);
   if (size == 0) {
      return 0;
   }
   ASSERT(size <= outSize);
   // Checked before the first write, since the chunk writers below get no buffer size of their
   // own.
   if (size > outSize || size > UINT32_MAX) {
      return 0;
   }
   const uint32_t type = set->programType & 0xFFFF;
   const uint32_t n = ChunkCount(set, interfaces, version);
   uint32_t offsets[6];
   uint32_t chunk = 0;
   uint32_t at = 32 + 4 * n;

   // A chunk's offset is recorded before the chunk is written, because `at` then moves to its end.
   // Offsets count from the start of the container.
   offsets[chunk++] = at;
   at += 4 * DXBCSerialize_WriteSignature(type, kTagISGN, sig->numInputs, sig->inputs, false, out + at);
   if (HasPatchConstants(type)) {
      offsets[chunk++] = at;
      at += 4 * DXBCSerialize_WriteSignature(type, kTagPCSG, sig->numPatchConstants,
                                             sig->patchConstants, true, out + at);
   }
   offsets[chunk++] = at;
   at += 4 * DXBCSerialize_WriteSignature(type, OutputTag(type, version), sig->numOutputs,
                                          sig->outputs, true, out + at);
   if (HasInterfaces(interfaces, version)) {
      offsets[chunk++] = at;
      at += 4 * DXBCSerialize_WriteInterfaces(interfaces, out + at);
   }

   offsets[chunk++] = at;
   const uint32_t programWords = static_cast<uint32_t>(ProgramWords(set));
   Put32(out, at, version == 50 ? kTagSHEX : kTagSHDR);
   Put32(out, at + 4, 4 * programWords);
   const uint32_t programAt = at + 8;
   // Version token: program type in the high 16 bits, version in the low byte. A vertex program of
   // version 50 gives 0x00010050. The length token after it counts words and includes both tokens,
   // unlike the chunk size above, which is in bytes.
   Put32(out, programAt, type << 16 | VersionByte(version));
   Put32(out, programAt + 4, programWords);
   uint32_t w = programAt + 8;
   for (const DXBCTokenStream &s : set->streams) {
      // memcpy must not be given a null pointer even for zero bytes, so an empty stream is
      // skipped.
      if (s.count != 0) {
         std::memcpy(out + w, s.words, 4 * size_t{s.count});
      }
      w += 4 * s.count;
   }
   at = w;
   // The program chunk is complete here, and programAt lies behind the chunk's tag and size, where
   // the parser expects the version token.
   if (QEL_BUILD_DEBUG && (verbose || validate)) {
      CheckProgram(out + programAt, 4 * programWords, type, verbose, validate);
   }

   if (set->featureFlags != 0) {
      offsets[chunk++] = at;
      Put32(out, at, kTagSFI0);
      Put32(out, at + 4, 8);
      // The chunk's payload is 64 bits wide, so the 32-bit flags are widened before the copy;
      // copying 8 bytes straight from the field would read past it.
      const uint64_t flags = set->featureFlags;
      std::memcpy(out + at + 8, &flags, 8);
      at += 16;
   }
   // Catches any disagreement between the size computed beforehand and the chunks really written,
   // for example when a new chunk is added in only one of the two functions.
   VERIFY(chunk == n && at == size);

   Put32(out, 0, kTagDXBC);
   std::memset(out + 4, 0, 16);
   Put32(out, 20, 1);
   Put32(out, 24, at);
   Put32(out, 28, n);
   for (uint32_t i = 0; i < n; i++) {
      Put32(out, 32 + 4 * i, offsets[i]);
   }
   uint32_t checksum[4];
   // The checksum starts at byte 20, behind the tag and its own 16 bytes, and covers the rest of
   // the header, the offset table and every chunk. All of these must have their final values by
   // now; a later change to them would make the checksum wrong.
   DXBCSerialize_Checksum(out + 20, at - 20, checksum);
   std::memcpy(out + 4, checksum, 16);
   if (QEL_BUILD_DEBUG && dump) {
      DumpContainer(out, at);
   }
   return at;
}

// ---- checksum ----------------------------------------------------------------

namespace {

// The additive constants of MD5, one for each of the 64 steps.
constexpr uint32_t kMD5Sines[64] = {
   0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
   0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
   0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
   0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
   0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
   0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
   0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
   0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};
// Rotation counts per step: each round of 16 steps repeats its own four values.
constexpr uint32_t kMD5Shifts[64] = {
   7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 5, 9, 14, 20, 5, 9, 14, 20,
   5, 9, 14, 20, 5, 9, 14, 20, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
   6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

// n must be from 1 to 31, since for 0 the right shift would be by 32, which is undefined. The
// values in kMD5Shifts run from 4 to 23.
uint32_t Rotl(uint32_t x, uint32_t n)
{
   return (x << n) | (x >> (32 - n));
}

}  // namespace

// The standard MD5 block step: four rounds of 16 steps, each with its own mixing function and its
// own order of message words. In step 17, for example, g is (5 * 17 + 1) % 16 = 6. The result is
// added to the state, which is how successive blocks chain.
void DXBCSerialize_MD5Transform(uint32_t state[4], const uint8_t block[64])
{
   uint32_t m[16];
   for (uint32_t i = 0; i < 16; i++) {
      m[i] = Get32(block, 4 * i);
   }
   uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
   for (uint32_t i = 0; i < 64; i++) {
      uint32_t f, g;
      if (i < 16) {
         f = (b & c) | (~b & d);
         g = i;
      } else if (i < 32) {
         f = (d & b) | (~d & c);
         g = (5 * i + 1) % 16;
      } else if (i < 48) {
         f = b ^ c ^ d;
         g = (3 * i + 5) % 16;
      } else {
         f = c ^ (b | ~d);
         g = (7 * i) % 16;
      }
      // The order matters: the old d is saved before it is overwritten, and `a` gets it only after
      // the sum for b has used the old a.
      const uint32_t t = d;
      d = c;
      c = b;
      b = b + Rotl(a + f + kMD5Sines[i] + m[g], kMD5Shifts[i]);
      a = t;
   }
   state[0] += a;
   state[1] += b;
   state[2] += c;
   state[3] += d;
}

// MD5 over the data, but with a different ending, so an ordinary MD5 routine gives other results.
// The last block starts with the length in bits and ends with 2 * byteCount + 1, where standard
// MD5 ends with a 64-bit length. For 100 bytes, one full block is followed by a block with 800 in
// its first word, the 36 remaining bytes, 0x80 at byte 40 and 201 in its last word.
void DXBCSerialize_Checksum(const uint8_t *data, uint32_t byteCount, uint32_t out[4])
{
   uint32_t state[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
   const uint32_t full = byteCount / 64;
   for (uint32_t i = 0; i < full; i++) {
      DXBCSerialize_MD5Transform(state, data + 64 * size_t{i});
   }
   const uint8_t *rest = data + 64 * size_t{full};
   const uint32_t r = byteCount % 64;
   const uint32_t bits = byteCount * 8;  // the length in bits, in 32 bits
   const uint32_t last = 2 * byteCount + 1;
   uint8_t block[64] = {};
   // Up to 55 remaining bytes fit in one block with both length words: 4 + 55 puts the 0x80 marker
   // at byte 59, just before the last word.
   if (r < 56) {
      Put32(block, 0, bits);
      std::memcpy(block + 4, rest, r);
      block[4 + r] = 0x80;
      Put32(block, 60, last);
      DXBCSerialize_MD5Transform(state, block);
   } else {
      // From 56 bytes on, the data and its marker take a block of their own without a length word
      // in front, and a second block carries only the two length words.
      std::memcpy(block, rest, r);
      block[r] = 0x80;
      DXBCSerialize_MD5Transform(state, block);
      // The block still holds the data's tail; it must be zero between the two length words.
      std::memset(block, 0, sizeof(block));
      Put32(block, 0, bits);
      Put32(block, 60, last);
      DXBCSerialize_MD5Transform(state, block);
   }
   std::memcpy(out, state, 16);
}

// Returns a pointer into the container at the first program chunk's version token and stores the
// chunk's size without its 8-byte header. On failure the result is null and *chunkSize is left
// unchanged. Nothing is copied, so the pointer is good only as long as the container's memory.
const uint8_t *DXBCSerialize_FindShaderChunk(const uint8_t *container, uint32_t byteSize,
                                             uint32_t *chunkSize)
{
   if (container == nullptr || byteSize < 32 || Get32(container, 0) != kTagDXBC ||
       Get32(container, 20) != 1 || Get32(container, 24) != byteSize) {
      return nullptr;
   }
   const uint32_t count = Get32(container, 28);
   // Done in 64 bits, and before any offset is read, so the whole offset table is known to lie
   // inside the container.
   if (count > kMaxChunks || 32 + 4 * uint64_t{count} > byteSize) {
      return nullptr;
   }
   for (uint32_t i = 0; i < count; i++) {
      // With a 64-bit `at`, the two range checks below cannot wrap, even for offsets and sizes
      // near 4 GB. Chunks ahead of the program are checked too, so a bad one makes the search
      // fail; chunks after it are not looked at.
      const uint64_t at = Get32(container, 32 + 4 * uint64_t{i});
      if (at + 8 > byteSize) {
         return nullptr;
      }
      const uint32_t size = Get32(container, at + 4);
      if (at + 8 + size > byteSize) {
         return nullptr;
      }
      const uint32_t tag = Get32(container, at);
      if (tag == kTagSHDR || tag == kTagSHEX) {
         *chunkSize = size;
         return container + at + 8;
      }
   }
   return nullptr;
}
