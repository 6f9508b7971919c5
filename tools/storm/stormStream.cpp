/*
 * Turns a seed into a storm run: a scene's command list with up to three mutations applied, plus
 * the code that saves, reloads, prints and shrinks such lists. Storm_Build makes one StormRng and
 * hands it down through Storm_Mutate to the helpers, so the draws form a single sequence; the same
 * seed, handle, mask, tables and scene stream rebuild the same commands. Adding or reordering
 * draws, or changing a table's length, therefore changes what existing seeds produce. Mutations
 * edit the list in place, later ones working on what earlier ones left. A saved run carries its
 * commands in full, so Storm_Parse needs neither the generator nor its tables.
 */
#include "tools/storm/stormStream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "lib/svga/svga3dFormatTable.h"
#include "public/replayWire.h"

namespace {

// Indexed by StormMutation, so the order must follow the enum. Storm_ParseMutations also takes the
// position as the mask bit. A name left out would leave a null pointer at the end of the array.
constexpr const char *kMutationNames[STORM_MUTATION_COUNT] = {
   "bitflip", "boundary", "drop", "duplicate", "swap", "repeat", "redefine", "huge", "foreign",
};

// Values at and next to powers of two and at the ends of the signed and unsigned ranges. The
// boundary mutation redraws from here until the word changes, so the table must hold at least two
// different values or that loop would not end.
constexpr uint32_t kBoundaryWords[] = {
   0,      1,      2,      0xFFFFFFFFu, 0xFFFFFFFEu, 0x7FFFFFFFu, 0x80000000u, 4095,   4096,
   4097,   65534,  65535,  65536,       0x3FFF,      0x4000,      0x4001,      0x8000,
};
constexpr uint32_t kHugeWords[] = {
   0x4000, 0x4001, 0x8000, 0x10000, 0x100000, 0x1000000, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu,
};

// Scene ids the foreign commands aim at: the context, the surfaces, a
// surface no scene defines, the views and objects.
constexpr uint32_t kSurfaces[] = {kTestPeerSceneTarget, kTestPeerSceneVertices, kTestPeerSceneTexture, 13};
// Shared by the V and O fields, so views and objects are aimed at with the same ids.
constexpr uint32_t kObjects[] = {1, 2, 3};
constexpr uint32_t kSmall[] = {0, 1, 2, 3, 4, 8, 16, 64, 256};
// Surface formats: the scenes' own, planar and packed video, depth, index,
// block-compressed and an unknown one.
constexpr uint32_t kFormats[] = {SVGA3D_A8R8G8B8, SVGA3D_BUFFER, SVGA3D_YUY2, SVGA3D_NV12, SVGA3D_YV12,
                                 SVGA3D_R8G8B8A8_UNORM, SVGA3D_R32_UINT, SVGA3D_R16_UINT, SVGA3D_R8_UNORM,
                                 SVGA3D_R32G32B32A32_FLOAT, SVGA3D_BC1_UNORM, SVGA3D_B8G8R8A8_UNORM, 250};

// The index counts 32-bit words, not bytes: i = 3 reads bytes 12 to 15. There is no bounds check,
// so callers keep 4 * i + 4 within the body. The memcpy avoids an aliasing or misaligned read of
// the byte buffer.
uint32_t Word(const std::vector<uint8_t> &b, size_t i)
{
   uint32_t w;
   memcpy(&w, b.data() + 4 * i, 4);
   return w;
}
void SetWord(std::vector<uint8_t> *b, size_t i, uint32_t w) { memcpy(b->data() + 4 * i, &w, 4); }

// The table's length comes from its type, so a table can grow without touching its callers, though
// the same draw then lands on another entry.
template <size_t N> uint32_t Pick(StormRng *rng, const uint32_t (&table)[N]) { return table[rng->Below(N)]; }

uint32_t FloatBits(float f)
{
   uint32_t u;
   memcpy(&u, &f, 4);
   return u;
}

std::string Hex(uint32_t v)
{
   char s[16];
   snprintf(s, sizeof s, "0x%x", v);
   return s;
}

std::string Name(const TestPeerCommand &c)
{
   // Id 0 marks a replay control. The range check keeps an index changed by a mutation or read
   // from a file from reaching past the control table; such a control is shown by number instead.
   if (c.id == 0) {
      return c.control < kReplayControlCount ? std::string(kReplayControlTable[c.control].name)
                                             : "control " + std::to_string(c.control);
   }
   return std::to_string(c.id);
}

// ---------------------------------------------------------------------------
// Commands the scenes never send, built from their body records. Each char of
// a shape is one field: C context, S surface, V view, O object, N small number
// or boundary word, B any word, F float, H the data handle (two words), Z a
// zero word, P a surface format, G surface flags, b one byte. Trailing: the last word is the size of the data that
// follows the fixed body.

struct ForeignRecord {
   uint32_t id;       // 0: control
   uint32_t control;  // its index
   const char *shape;
   bool trailing;
};

// The foreign mutation draws one record from the whole table with equal chance. The shape string
// alone decides the body's layout and length, so a wrong letter count gives a body of the wrong
// size.
constexpr ForeignRecord kForeign[] = {
   {SVGA_3D_CMD_DX_DRAW_INDEXED, 0, "NNN", false},
   {SVGA_3D_CMD_DX_DRAW_INSTANCED, 0, "NNNN", false},
   {SVGA_3D_CMD_DX_DRAW_INDEXED_INSTANCED, 0, "NNNNN", false},
   {SVGA_3D_CMD_DX_DRAW_AUTO, 0, "", false},
   {SVGA_3D_CMD_DX_SET_INDEX_BUFFER, 0, "SNN", false},
   {SVGA_3D_CMD_DX_DRAW_INDEXED_INSTANCED_INDIRECT, 0, "SN", false},
   {SVGA_3D_CMD_DX_DRAW_INSTANCED_INDIRECT, 0, "SN", false},
   {SVGA_3D_CMD_DX_DISPATCH, 0, "NNN", false},
   {SVGA_3D_CMD_DX_DISPATCH_INDIRECT, 0, "SN", false},
   {SVGA_3D_CMD_DX_SET_SINGLE_CONSTANT_BUFFER, 0, "NNSNN", false},
   {SVGA_3D_CMD_DX_PRED_COPY, 0, "SS", false},
   {SVGA_3D_CMD_DX_PRED_COPY_REGION, 0, "SNSNNNNNNNNNN", false},
   {SVGA_3D_CMD_DX_RESOLVE_COPY, 0, "SNSNN", false},
   {SVGA_3D_CMD_DX_PRED_RESOLVE_COPY, 0, "SNSNN", false},
   {SVGA_3D_CMD_DX_PRED_CONVERT_REGION, 0, "SNNNNNNNSNNNNNNN", false},
   {SVGA_3D_CMD_DX_PRED_CONVERT, 0, "SS", false},
   {SVGA_3D_CMD_DX_TRANSFER_FROM_BUFFER, 0, "SNNNSNNNNNNN", false},
   {SVGA_3D_CMD_DX_PRED_TRANSFER_FROM_BUFFER, 0, "SNNNSNNNNNNN", false},
   {SVGA_3D_CMD_DX_SET_SCISSORRECTS, 0, "NNNN", false},
   {SVGA_3D_CMD_DX_SET_MIN_LOD, 0, "SF", false},
   {SVGA_3D_CMD_DX_SET_SHADER_IFACE, 0, "NNNNN", false},
   {SVGA_3D_CMD_DX_SET_STREAMOUTPUT, 0, "O", false},
   {SVGA_3D_CMD_DX_SET_VS_CONSTANT_BUFFER_OFFSET, 0, "NN", false},
   {SVGA_3D_CMD_DX_SET_CS_CONSTANT_BUFFER_OFFSET, 0, "NN", false},
   {SVGA_3D_CMD_DX_DESTROY_CONTEXT, 0, "C", false},
   {SVGA_3D_CMD_DX_SET_SHADER, 0, "ON", false},
   {SVGA_3D_CMD_DX_SET_SHADER_RESOURCES, 0, "NNVV", false},
   {SVGA_3D_CMD_DX_SET_SAMPLERS, 0, "NNOO", false},
   {SVGA_3D_CMD_DX_SET_VERTEX_BUFFERS, 0, "NSNN", false},
   {SVGA_3D_CMD_DX_SET_RENDERTARGETS, 0, "VVV", false},
   {SVGA_3D_CMD_DX_DEFINE_RASTERIZER_STATE_V2, 0, "OBBBBBFBB", false},
   {SVGA_3D_CMD_SURFACE_DESTROY, 0, "S", false},
   {SVGA_3D_CMD_DEFINE_GB_SURFACE_V2, 0, "SGPNNNNNNN", false},
   {SVGA_3D_CMD_DEFINE_GB_SURFACE_V3, 0, "SGZPNNNNNNNNN", false},
   {SVGA_3D_CMD_DEFINE_GB_SURFACE_V4, 0, "SGZPNNNNNNNNNN", false},
   {SVGA_3D_CMD_WRITE_ZERO_SURFACE, 0, "SNN", false},
   {SVGA_3D_CMD_SURFACE_COPY, 0, "SNNSNNNNNNNNNNN", false},
   {SVGA_3D_CMD_GENERATE_MIPMAPS, 0, "SN", false},
   {SVGA_3D_CMD_CONTEXT_DEFINE, 0, "C", false},
   {SVGA_3D_CMD_CONTEXT_DESTROY, 0, "C", false},
   {SVGA_3D_CMD_SETZRANGE, 0, "CFF", false},
   {SVGA_3D_CMD_SETRENDERTARGET, 0, "CNSNN", false},
   {SVGA_3D_CMD_SETLIGHTENABLED, 0, "CNN", false},
   {SVGA_3D_CMD_SETSCISSORRECT, 0, "CNNNN", false},
   {SVGA_3D_CMD_CLEAR, 0, "CNBFNNNNN", false},
   {SVGA_3D_CMD_SET_SHADER, 0, "CNO", false},
   {SVGA_3D_CMD_SHADER_DESTROY, 0, "CON", false},
   {SVGA_3D_CMD_SET_SHADER_CONST, 0, "CNNNFFFF", false},
   {1176, 0, "VFFFF", false},  // clear a render-target view
   {1188, 0, "V", false},      // destroy a render-target view
   {1186, 0, "V", false},      // destroy a shader-resource view
   {1135, 0, "S", false},      // destroy a GB surface
   {0, REPLAY_CONTROL_UPLOAD_ENTIRE_IMAGE, "SNNN", true},
   {0, REPLAY_CONTROL_SANDBOX_DOWNLOAD_ENTIRE_IMAGE, "SNNHN", false},
   {0, REPLAY_CONTROL_UPLOAD_IMAGE, "SNNNNNNNNNNNNNN", true},
   {0, REPLAY_CONTROL_UPLOAD_IMAGE2, "SNNbbbbNNNNNNNN", true},
   {0, REPLAY_CONTROL_UPLOAD_IMAGE3, "SNNbNNNNNNNNN", true},
   {0, REPLAY_CONTROL_UPLOAD_IMAGE_MS, "SNNNN", true},
   {0, REPLAY_CONTROL_SYNC_FENCE, "N", false},
   {0, REPLAY_CONTROL_DESTROY_DX_SHADER, "O", false},
   {0, REPLAY_CONTROL_DESTROY_DX_QUERY, "O", false},
   {0, REPLAY_CONTROL_SET_SO_STATE, "SNNNN", false},
   {0, REPLAY_CONTROL_PALETTE_BLT, "SNNSNNSNNNNNNNN", false},
   {0, REPLAY_CONTROL_DX_SET_SO_TARGETS, "SSSS", false},
   {0, REPLAY_CONTROL_DOWNLOAD_IMAGE_MS, "SNN", false},
   {0, REPLAY_CONTROL_BASIC_COLOR_FILL, "SNNBNNNN", false},
   {0, REPLAY_CONTROL_BASIC_BIT_BLT, "SNNSNNNNNNNNNNNN", false},
   {0, REPLAY_CONTROL_BASIC_ALPHA_BLEND, "SNNSNNNNNNNNNNNNNNN", false},
   {0, REPLAY_CONTROL_APPLY_COLOR_KEY, "SNNSNNSNNBNNNNNN", false},
   {0, REPLAY_CONTROL_DX_READBACK_STRUCTURE_COUNT, "ON", false},
   {0, REPLAY_CONTROL_BASIC_STRETCH_BLT, "SNNSNNNNNNNNNNN", false},
   {0, REPLAY_CONTROL_WINDOW_SCALE, "SNNSNNNNNNNNNNNNNNNNNN", false},
   {0, REPLAY_CONTROL_DEFINE_ASYNC_BUFFER, "NSN", false},
   {0, REPLAY_CONTROL_DESTROY_ASYNC_BUFFER, "N", false},
   {0, REPLAY_CONTROL_INVALIDATE_ASYNC_BUFFER, "N", false},
   {0, REPLAY_CONTROL_DX_COPY_REGION, "SNSNNNNNNNNNN", false},
   {0, REPLAY_CONTROL_INIT_SURFACE_CONTENT, "S", false},
   {0, REPLAY_CONTROL_APPLY_CHANGE_MAP, "SNNSNNNNNNNNN", false},
   {0, REPLAY_CONTROL_DEBUG_FILL, "SNN", false},
   {0, REPLAY_CONTROL_SANDBOX_GET_QEL_CAPS, "HNZ", false},
   {0, REPLAY_CONTROL_SANDBOX_DX_GET_SO_STATE, "SHNZ", false},
   {0, REPLAY_CONTROL_SANDBOX_DOWNLOAD_IMAGE_MS, "SNNHZ", false},
   {0, REPLAY_CONTROL_SANDBOX_INSERT_FENCE64, "NZNZ", false},
   {0, REPLAY_CONTROL_SANDBOX_SYNC_FENCE64, "NZNZ", false},
   {0, REPLAY_CONTROL_SANDBOX_BLIT_SURFACE_TO_SHARED_SURFACE, "SN", false},
   {0, REPLAY_CONTROL_SANDBOX_BLIT_SHARED_SURFACE_TO_SURFACE, "SN", false},
   {0, REPLAY_CONTROL_SANDBOX_UPLOAD_PARTIAL_IMAGE, "SNNbNNNNNNNNNNH", false},
   {0, REPLAY_CONTROL_SANDBOX_DX_READBACK_STRUCTURE_COUNT, "OHNZ", false},
   {0, REPLAY_CONTROL_SANDBOX_DOWNLOAD_PARTIAL_IMAGE, "SNNHNNNNNNNN", false},
   {0, REPLAY_CONTROL_SANDBOX_MANAGE_SCREEN, "NNNNNb", false},
   {0, REPLAY_CONTROL_SANDBOX_UPDATE_SCREEN, "NSNNNN", false},
   {0, REPLAY_CONTROL_SANDBOX_END_FRAME, "b", false},
   {0, REPLAY_CONTROL_SANDBOX_ASYNC_READBACK, "NSHN", false},
};

// A field value: mostly one the scene could send, sometimes a boundary word.
uint32_t FieldValue(StormRng *rng, char kind)
{
   // Drawn before the switch, so even a Z field, which comes out as 0 regardless, goes through
   // this call. Moving it into the cases would shift the sequence for existing seeds.
   const bool wild = rng->Chance(25);
   switch (kind) {
   case 'C': return wild ? Pick(rng, kBoundaryWords) : kTestPeerSceneContext;
   case 'S': return wild ? Pick(rng, kBoundaryWords) : Pick(rng, kSurfaces);
   case 'V':
   case 'O': return wild ? Pick(rng, kBoundaryWords) : Pick(rng, kObjects);
   case 'N': return wild ? Pick(rng, kBoundaryWords) : Pick(rng, kSmall);
   case 'F': {
      const float f[] = {0.0f, 1.0f, 0.5f, -1.0f, 64.0f, 1e30f, -1e30f};
      return wild ? Pick(rng, kBoundaryWords) : FloatBits(f[rng->Below(7)]);
   }
   case 'Z': return 0;
   case 'P': return wild ? Pick(rng, kBoundaryWords) : Pick(rng, kFormats);
   case 'G': {
      // Bind flags: a few of the surface flag bits the scenes use and their neighbours.
      uint32_t g = 0;
      // Bits 16 to 27 are decided one by one, so several or none may be set: bits 16 and 18
      // together give 0x50000.
      for (uint32_t bit = 16; bit < 28; bit++) {
         g |= rng->Chance(20) ? 1u << bit : 0;
      }
      return wild ? static_cast<uint32_t>(rng->Next()) : g;
   }
   // B lands here, as does a letter without a case of its own. The b and H fields never arrive,
   // since BuildForeign handles them first.
   default: return rng->Chance(50) ? Pick(rng, kBoundaryWords) : static_cast<uint32_t>(rng->Next());
   }
}

// Walks the shape and appends each field's bytes with no padding between them, so "SNNb" gives 4 +
// 4 + 4 + 1 = 13 bytes and the fields after a b are unaligned.
TestPeerCommand BuildForeign(StormRng *rng, const ForeignRecord &r, uint64_t handle)
{
   std::vector<uint8_t> b;
   auto put = [&](const void *p, size_t n) {
      const auto *u = static_cast<const uint8_t *>(p);
      b.insert(b.end(), u, u + n);
   };
   for (const char *s = r.shape; *s != '\0'; s++) {
      if (*s == 'b') {
         // Mostly zero, otherwise the low byte of a fresh draw.
         const uint8_t v = rng->Chance(70) ? 0 : uint8_t(rng->Next());
         put(&v, 1);
      } else if (*s == 'H') {
         // The scene's buffer, an offset into it, or a word the peer never writes.
         uint64_t h = handle;
         // The offset is a multiple of 16384, from 0 to 63 * 16384; a draw of 3 adds 49152. The
         // second chance is only tried when this one fails, and the word it picks fills the low
         // half of the handle with the high half zero.
         if (rng->Chance(20)) {
            h += uint64_t(rng->Below(64)) << 14;
         } else if (rng->Chance(10)) {
            h = Pick(rng, kBoundaryWords);
         }
         put(&h, 8);
      } else {
         const uint32_t v = FieldValue(rng, *s);
         put(&v, 4);
      }
   }
   if (r.trailing) {
      const uint32_t sizes[] = {0, 4, 16, 64, 256, 4096, 16384};
      const uint32_t n = Pick(rng, sizes);
      // Overwrites the last field the shape produced with the real payload size, so a trailing
      // record's shape must end in a four-byte field. The value drawn for that field is discarded,
      // but its draws have been used.
      memcpy(b.data() + b.size() - 4, &n, 4);
      for (uint32_t i = 0; i < n; i++) {
         // A fixed pattern, 3, 10, 17 and so on modulo 256, that takes no draws, so the payload's
         // size does not move the random sequence.
         b.push_back(uint8_t(i * 7 + 3));
      }
   }
   // Storm_CommandBytes gives an id command's length in whole words, so its body must be a
   // multiple of four: 13 bytes would become 16, zero filled. Controls keep their exact size,
   // since their header carries no length.
   if (r.id != 0 && b.size() % 4 != 0) {
      b.resize((b.size() + 3) & ~size_t(3));
   }
   return {r.id, r.control, std::move(b)};
}

// ---------------------------------------------------------------------------
// Define and destroy pairs for the redefine mutation.

struct DefineKind {
   // Either the id or the control of a pair is in use, never both; the control being kNoControl
   // says that the id counts. The destroy half follows the same rule on its own.
   uint32_t id, control;        // the define (control 0xFFFFFFFF: an SVGA 3D id)
   uint32_t destroyId, destroyControl;
   uint32_t destroyWords;       // how many leading words of the define the destroy takes
};
// Zero cannot mean "no control" because it is itself within the range of control indexes.
constexpr uint32_t kNoControl = 0xFFFFFFFFu;
constexpr DefineKind kDefines[] = {
   {SVGA_3D_CMD_DX_DEFINE_BLEND_STATE, kNoControl, SVGA_3D_CMD_DX_DESTROY_BLEND_STATE, kNoControl, 1},
   {SVGA_3D_CMD_DX_DEFINE_DEPTHSTENCIL_STATE, kNoControl, SVGA_3D_CMD_DX_DESTROY_DEPTHSTENCIL_STATE, kNoControl, 1},
   {SVGA_3D_CMD_DX_DEFINE_RASTERIZER_STATE, kNoControl, SVGA_3D_CMD_DX_DESTROY_RASTERIZER_STATE, kNoControl, 1},
   {SVGA_3D_CMD_DX_DEFINE_SAMPLER_STATE, kNoControl, SVGA_3D_CMD_DX_DESTROY_SAMPLER_STATE, kNoControl, 1},
   {SVGA_3D_CMD_DX_DEFINE_ELEMENTLAYOUT, kNoControl, SVGA_3D_CMD_DX_DESTROY_ELEMENTLAYOUT, kNoControl, 1},
   {1185, kNoControl, 1186, kNoControl, 1},  // shader-resource view
   {1187, kNoControl, 1188, kNoControl, 1},  // render-target view
   {SVGA_3D_CMD_DEFINE_GB_SURFACE_V4, kNoControl, 1135, kNoControl, 1},
   {SVGA_3D_CMD_DX_DEFINE_CONTEXT, kNoControl, SVGA_3D_CMD_DX_DESTROY_CONTEXT, kNoControl, 1},
   {SVGA_3D_CMD_CONTEXT_DEFINE, kNoControl, SVGA_3D_CMD_CONTEXT_DESTROY, kNoControl, 1},
   {SVGA_3D_CMD_SHADER_DEFINE, kNoControl, SVGA_3D_CMD_SHADER_DESTROY, kNoControl, 3},
   {0, REPLAY_CONTROL_DEFINE_DX_SHADER, 0, REPLAY_CONTROL_DESTROY_DX_SHADER, 1},
};

// Finds the pair whose define matches the command, or null when the command defines nothing
// listed. The id == 0 test matters for controls: without it, an id command whose unused control
// field happened to match would be taken for one. The result points into the constant table, so it
// stays valid when the command list changes.
const DefineKind *DefineOf(const TestPeerCommand &c)
{
   for (const DefineKind &k : kDefines) {
      if (k.control == kNoControl ? c.id == k.id : (c.id == 0 && c.control == k.control)) {
         return &k;
      }
   }
   return nullptr;
}

// Builds the matching destroy from the leading words of the define, so both name the same object.
// The minimum covers a body shorter than that: with three words wanted, a 40-byte define gives 12
// bytes and an 8-byte one gives 8.
TestPeerCommand DestroyOf(const DefineKind &k, const TestPeerCommand &define)
{
   TestPeerCommand d{k.destroyControl == kNoControl ? k.destroyId : 0,
                     k.destroyControl == kNoControl ? 0 : k.destroyControl, {}};
   d.body.assign(define.body.begin(),
                 define.body.begin() + std::min<size_t>(define.body.size(), 4 * k.destroyWords));
   return d;
}

// ---------------------------------------------------------------------------
// Huge values: (command, word) pairs that carry a size, count or limit.

struct SizeField {
   uint32_t id;
   uint32_t word;  // index into the body; 0xFFFF: the last primitive range's count
   const char *what;
};
// Word indexes count from the start of the body, without the command header. They go by the layout
// of the unmutated command; a body too short for an index is passed over in MutateHuge.
constexpr SizeField kSizeFields[] = {
   {SVGA_3D_CMD_DEFINE_GB_SURFACE_V4, 9, "width"},
   {SVGA_3D_CMD_DEFINE_GB_SURFACE_V4, 10, "height"},
   {SVGA_3D_CMD_DEFINE_GB_SURFACE_V4, 11, "depth"},
   {SVGA_3D_CMD_DEFINE_GB_SURFACE_V4, 12, "array size"},
   {SVGA_3D_CMD_DEFINE_GB_SURFACE_V4, 4, "mip levels"},
   {SVGA_3D_CMD_DEFINE_GB_SURFACE_V4, 5, "sample count"},
   {SVGA_3D_CMD_DEFINE_GB_SURFACE_V4, 13, "buffer stride"},
   {SVGA_3D_CMD_DX_DRAW, 0, "vertex count"},
   {SVGA_3D_CMD_DX_DRAW, 1, "start vertex"},
   {SVGA_3D_CMD_DX_SET_VERTEX_BUFFERS, 0, "start slot"},
   {SVGA_3D_CMD_DX_SET_VERTEX_BUFFERS, 2, "stride"},
   {SVGA_3D_CMD_DX_SET_VERTEX_BUFFERS, 3, "offset"},
   {SVGA_3D_CMD_DX_SET_SHADER_RESOURCES, 0, "start slot"},
   {SVGA_3D_CMD_DX_SET_SAMPLERS, 0, "start slot"},
   {SVGA_3D_CMD_DX_SET_VIEWPORTS, 3, "width"},
   {SVGA_3D_CMD_DX_SET_VIEWPORTS, 4, "height"},
   {SVGA_3D_CMD_DX_DEFINE_ELEMENTLAYOUT, 1, "input slot"},
   {SVGA_3D_CMD_DX_DEFINE_ELEMENTLAYOUT, 2, "offset"},
   {1187, 5, "first slice"},
   {1187, 6, "slice count"},
   {1185, 5, "mip count"},
   {SVGA_3D_CMD_DRAW_PRIMITIVES, 1, "declaration count"},
   {SVGA_3D_CMD_DRAW_PRIMITIVES, 2, "range count"},
   {SVGA_3D_CMD_DRAW_PRIMITIVES, 0xFFFF, "primitive count"},
   {SVGA_3D_CMD_SETVIEWPORT, 3, "width"},
   {SVGA_3D_CMD_CLEAR, 7, "rect width"},
};

// Lists whose length follows the command's size: grown past their limits.
struct ListField {
   // Both measures are in 32-bit words. The list has no count of its own in the body, so adding
   // entries to the end is enough to lengthen it.
   uint32_t id;
   uint32_t head;   // words before the list
   uint32_t entry;  // words per entry
};
constexpr ListField kLists[] = {
   {SVGA_3D_CMD_DX_SET_VERTEX_BUFFERS, 1, 3},  {SVGA_3D_CMD_DX_SET_RENDERTARGETS, 1, 1},
   {SVGA_3D_CMD_DX_DEFINE_ELEMENTLAYOUT, 1, 6}, {SVGA_3D_CMD_DX_SET_SHADER_RESOURCES, 2, 1},
   {SVGA_3D_CMD_DX_SET_SAMPLERS, 2, 1},        {SVGA_3D_CMD_DX_SET_VIEWPORTS, 0, 6},
   {SVGA_3D_CMD_SETRENDERSTATE, 1, 2},         {SVGA_3D_CMD_SETTEXTURESTATE, 1, 3},
};

// Collects every size field and growable list in the whole command list, then draws one, so a
// command with many listed fields is hit more often than one with few. Returns false, with nothing
// changed or drawn, when there are no targets.
bool MutateHuge(StormRng *rng, std::vector<TestPeerCommand> *cmds, std::string *note)
{
   struct Target {
      size_t index;
      uint32_t word;
      const char *what;
      const ListField *list;
   };
   std::vector<Target> targets;
   for (size_t i = 0; i < cmds->size(); i++) {
      const TestPeerCommand &c = (*cmds)[i];
      const size_t words = c.body.size() / 4;
      for (const SizeField &f : kSizeFields) {
         if (c.id == f.id && c.id != 0) {
            // The last range's count lies six words from the end: a 20-word body gives word 14.
            // Under seven words the subtraction is skipped and the index becomes 0xFFFFFFFF, which
            // the check below rejects.
            const uint32_t w = f.word == 0xFFFF ? (words >= 7 ? uint32_t(words - 6) : 0xFFFFFFFFu) : f.word;
            if (w < words) {
               targets.push_back({i, w, f.what, nullptr});
            }
         }
      }
      for (const ListField &l : kLists) {
         // At least one full entry must be present, because growing the list repeats the last one.
         if (c.id == l.id && words >= l.head + l.entry) {
            targets.push_back({i, 0, "list", &l});
         }
      }
   }
   if (targets.empty()) {
      return false;
   }
   const Target &t = targets[rng->Below(uint32_t(targets.size()))];
   TestPeerCommand &c = (*cmds)[t.index];
   if (t.list != nullptr) {
      // Repeat the last entry until the list holds 9 to 128 entries more.
      const uint32_t extra = 9 + rng->Below(120);
      // Copied out first, since inserting into a vector from its own range is not allowed and
      // growth may move the storage.
      std::vector<uint8_t> last(c.body.end() - 4 * t.list->entry, c.body.end());
      // Growth stops before the body would pass kReplayMaxBodyBytes, even if fewer entries than
      // drawn have been added.
      for (uint32_t k = 0; k < extra && c.body.size() + last.size() <= kReplayMaxBodyBytes; k++) {
         c.body.insert(c.body.end(), last.begin(), last.end());
      }
      *note = "huge: command " + std::to_string(t.index) + " (" + Name(c) + ") list grown by " +
              std::to_string(extra) + " entries";
      return true;
   }
   const uint32_t v = Pick(rng, kHugeWords);
   SetWord(&c.body, t.word, v);
   *note = "huge: command " + std::to_string(t.index) + " (" + Name(c) + ") " + t.what + " (word " +
           std::to_string(t.word) + ") = " + Hex(v);
   return true;
}

// A command worth changing: one with a body.
bool PickWithBody(StormRng *rng, const std::vector<TestPeerCommand> &cmds, size_t minBytes, size_t *index)
{
   // Gathering the candidates first gives each the same chance with a single draw, and leaves no
   // retry loop that could run forever when no body is long enough. On false, *index is not
   // written.
   std::vector<size_t> with;
   for (size_t i = 0; i < cmds.size(); i++) {
      if (cmds[i].body.size() >= minBytes) {
         with.push_back(i);
      }
   }
   if (with.empty()) {
      return false;
   }
   *index = with[rng->Below(uint32_t(with.size()))];
   return true;
}

}  // namespace

const char *Storm_MutationName(StormMutation m)
{
   return m < STORM_MUTATION_COUNT ? kMutationNames[m] : "unknown";
}

// Reads a comma-separated list without trimming spaces. "bitflip,drop" sets bits 0 and 2, giving
// 0x5. One unknown name, including the empty one in "drop,,swap", fails the whole list, and an
// empty list fails too. In the unknown-name case *mask keeps its old value.
bool Storm_ParseMutations(const std::string &list, uint32_t *mask)
{
   uint32_t m = 0;
   std::stringstream ss(list);
   std::string name;
   while (std::getline(ss, name, ',')) {
      if (name == "all") {
         m |= kStormAllMutations;
         continue;
      }
      bool found = false;
      for (uint32_t i = 0; i < STORM_MUTATION_COUNT; i++) {
         if (name == kMutationNames[i]) {
            m |= 1u << i;
            found = true;
         }
      }
      if (!found) {
         return false;
      }
   }
   *mask = m;
   return m != 0;
}

// The splitmix64 step: the state moves on by a fixed odd constant and the mixing works on a copy,
// so zero is a usable state. The constants and shifts are part of what a seed means.
uint64_t StormRng::Next()
{
   uint64_t z = (state += 0x9E3779B97F4A7C15ull);
   z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
   z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
   return z ^ (z >> 31);
}

// Gives 0 to n - 1. For n == 0 it returns 0 without dividing and without using a draw.
uint32_t StormRng::Below(uint32_t n) { return n == 0 ? 0 : uint32_t(Next() % n); }

// Applies one mutation to the list and describes it in *note. False means the list offered nothing
// to change; the commands, the note and the random state are then as they were, so the caller can
// simply go on.
bool Storm_Mutate(StormRng *rng, StormMutation m, uint64_t handle, std::vector<TestPeerCommand> *cmds,
                  std::string *note)
{
   const std::string name = Storm_MutationName(m);
   size_t i = 0;
   switch (m) {
   case STORM_BIT_FLIP: {
      if (!PickWithBody(rng, *cmds, 1, &i)) {
         return false;
      }
      TestPeerCommand &c = (*cmds)[i];
      const uint32_t flips = 1 + rng->Below(3);
      *note = name + ": command " + std::to_string(i) + " (" + Name(c) + ") bits";
      for (uint32_t k = 0; k < flips; k++) {
         // Counts bits across the whole body, lowest bit of each byte first: bit 37 is byte 4,
         // mask 0x20.
         const uint32_t bit = rng->Below(uint32_t(c.body.size() * 8));
         c.body[bit / 8] ^= uint8_t(1u << (bit % 8));
         *note += " " + std::to_string(bit);
      }
      return true;
   }
   case STORM_BOUNDARY: {
      if (!PickWithBody(rng, *cmds, 4, &i)) {
         return false;
      }
      TestPeerCommand &c = (*cmds)[i];
      // Only whole words are eligible: a 14-byte body offers words 0 to 2, and its last two bytes
      // stay as they are. The 4-byte minimum above keeps the bound from being zero.
      const uint32_t w = rng->Below(uint32_t(c.body.size() / 4));
      uint32_t v = Pick(rng, kBoundaryWords);
      // Redraws until the value differs, so a boundary mutation always changes the word.
      while (v == Word(c.body, w)) {
         v = Pick(rng, kBoundaryWords);
      }
      *note = name + ": command " + std::to_string(i) + " (" + Name(c) + ") word " + std::to_string(w) +
              " " + Hex(Word(c.body, w)) + " -> " + Hex(v);
      // Has to follow the note, which still reads the old value from the body.
      SetWord(&c.body, w, v);
      return true;
   }
   case STORM_DROP:
   case STORM_DUPLICATE: {
      if (cmds->empty()) {
         return false;
      }
      i = rng->Below(uint32_t(cmds->size()));
      *note = name + ": command " + std::to_string(i) + " (" + Name((*cmds)[i]) + ")";
      if (m == STORM_DROP) {
         cmds->erase(cmds->begin() + i);
      } else {
         // The copy lands right beside the original. The inserted element lives in the same
         // vector, which the single-element insert must handle; the range insert used by the
         // repeat case gives no such promise.
         cmds->insert(cmds->begin() + i, (*cmds)[i]);
      }
      return true;
   }
   case STORM_SWAP: {
      if (cmds->size() < 2) {
         return false;
      }
      i = rng->Below(uint32_t(cmds->size()));
      // Mostly neighbours; sometimes any two.
      size_t j = rng->Chance(70) ? (i + 1) % cmds->size() : rng->Below(uint32_t(cmds->size()));
      // Both indexes may have been drawn alike. Moving on to the next command, wrapping at the
      // end, gives two different positions because the list holds at least two.
      if (j == i) {
         j = (i + 1) % cmds->size();
      }
      std::swap((*cmds)[i], (*cmds)[j]);
      *note = name + ": commands " + std::to_string(i) + " and " + std::to_string(j);
      return true;
   }
   case STORM_REPEAT: {
      if (cmds->empty()) {
         return false;
      }
      i = rng->Below(uint32_t(cmds->size()));
      // The run is one to four commands and never passes the end: with 10 commands and i = 8 the
      // limit is min(4, 2), so n is 1 or 2.
      const size_t n = 1 + rng->Below(std::min<uint32_t>(4, uint32_t(cmds->size() - i)));
      const uint32_t times = 2 + rng->Below(39);
      std::vector<TestPeerCommand> run(cmds->begin() + i, cmds->begin() + i + n);
      // The original counts as the first time, so three times means two insertions. They go in
      // right after the original run, which gives A B A B A B.
      for (uint32_t t = 1; t < times; t++) {
         cmds->insert(cmds->begin() + i + n, run.begin(), run.end());
      }
      *note = name + ": commands " + std::to_string(i) + ".." + std::to_string(i + n - 1) + " " +
              std::to_string(times) + " times";
      return true;
   }
   // Repeats, destroys or replaces an object after its define. The position runs from just behind
   // the define to the end of the list: with 10 commands and the define at 6, it is 7 to 10, where
   // 10 appends.
   case STORM_REDEFINE: {
      std::vector<size_t> defines;
      for (size_t k = 0; k < cmds->size(); k++) {
         // A define emptied of its body is left out, as its destroy would have no words to copy.
         if (DefineOf((*cmds)[k]) != nullptr && !(*cmds)[k].body.empty()) {
            defines.push_back(k);
         }
      }
      if (defines.empty()) {
         return false;
      }
      i = defines[rng->Below(uint32_t(defines.size()))];
      // A copy, not a reference: the insert below may move the vector's storage, and the note
      // still names this command afterwards.
      const TestPeerCommand define = (*cmds)[i];
      const DefineKind &k = *DefineOf(define);
      const TestPeerCommand destroy = DestroyOf(k, define);
      // Somewhere after the define: between its bind and the draw, or later.
      const size_t at = i + 1 + rng->Below(uint32_t(cmds->size() - i));
      TestPeerCommand again = define;
      const char *how = "defined again";
      std::vector<TestPeerCommand> insert;
      switch (rng->Below(5)) {
      case 0: insert = {again}; break;
      case 1: insert = {destroy}; how = "destroyed"; break;
      case 2: insert = {destroy, again}; how = "destroyed and defined again"; break;
      case 3:
         // Defined again with other contents (one word of the body changed).
         if (again.body.size() >= 8) {
            // Starts at word 1 so that the first word, which the destroy copies, stays the same. A
            // 20-byte body offers words 1 to 4; the 8-byte minimum keeps the bound above zero.
            // Flipping one bit guarantees a different word.
            const uint32_t w = 1 + rng->Below(uint32_t(again.body.size() / 4 - 1));
            SetWord(&again.body, w, Word(again.body, w) ^ (1u << rng->Below(32)));
         }
         insert = {destroy, again};
         how = "destroyed and defined again with other contents";
         break;
      default: insert = {destroy, destroy}; how = "destroyed twice"; break;
      }
      cmds->insert(cmds->begin() + at, insert.begin(), insert.end());
      *note = name + ": " + Name(define) + " of command " + std::to_string(i) + " " + how + " before command " +
              std::to_string(at);
      return true;
   }
   case STORM_HUGE: return MutateHuge(rng, cmds, note);
   // Inserts a command built from kForeign. With 10 commands the drawn position is 2 to 12 and is
   // capped at 10, so 10, 11 and 12 all append and the end is the likeliest place. A list shorter
   // than two commands also gets it at the end.
   case STORM_FOREIGN: {
      const ForeignRecord &r = kForeign[rng->Below(uint32_t(std::size(kForeign)))];
      TestPeerCommand c = BuildForeign(rng, r, handle);
      // After the context exists: past the first two commands.
      const size_t at = std::min<size_t>(cmds->size(), 2 + rng->Below(uint32_t(cmds->size() + 1)));
      *note = name + ": " + Name(c) + " before command " + std::to_string(at) + ":";
      // Lists at most the first 16 words, which keeps an upload's payload from flooding the note.
      for (size_t w = 0; w + 4 <= c.body.size() && w < 64; w += 4) {
         *note += " " + Hex(Word(c.body, w / 4));
      }
      // Moves the body away, so it comes after the note has been written from it.
      cmds->insert(cmds->begin() + at, std::move(c));
      return true;
   }
   default: return false;
   }
}

// Builds the run for a seed. The scene is drawn before the mask is looked at, so a seed keeps its
// scene under a different mask. The handle goes to both the scene and the foreign commands, and
// must be the one in force when the run is played.
StormRun Storm_Build(uint64_t seed, uint64_t handle, uint32_t mask, uint32_t validateEvery)
{
   StormRun run;
   run.seed = seed;
   // The multiplier is odd, so different seeds always start from different states; seed 0 starts
   // from 0x5707.
   StormRng rng{seed * 0x2545F4914F6CDD1Dull + 0x5707};
   run.scene = static_cast<TestPeerSceneKind>(rng.Below(4));
   // Depends on the seed alone and takes no draw, so changing validateEvery leaves the commands
   // alone. With 8, seeds 0, 8 and 16 are validated; 0 turns it off and avoids the division.
   run.validate = validateEvery != 0 && seed % validateEvery == 0;
   run.commands = TestPeerScene_Stream(run.scene, handle);
   std::vector<StormMutation> classes;
   for (uint32_t m = 0; m < STORM_MUTATION_COUNT; m++) {
      if (mask & (1u << m)) {
         classes.push_back(static_cast<StormMutation>(m));
      }
   }
   // With no mutation selected the run is the plain scene.
   if (classes.empty()) {
      return run;
   }
   // One to three attempts, and the same class may come up more than once. Command numbers in a
   // later note refer to the list as the earlier mutations left it, not to the original scene.
   const uint32_t count = 1 + rng.Below(3);
   for (uint32_t k = 0; k < count; k++) {
      const StormMutation m = classes[rng.Below(uint32_t(classes.size()))];
      std::string note;
      // An attempt that found nothing to change is not retried, so a run can end up with fewer
      // mutations than drawn, or none.
      if (Storm_Mutate(&rng, m, handle, &run.commands, &note)) {
         run.applied.push_back(m);
         run.notes.push_back(note);
      }
   }
   return run;
}

// Lays a command out with its two-word header. An id command carries its body length in words, so
// 20 bytes are sent as 5; a control has id 0 and its index in the second word, with no length at
// all.
std::vector<uint8_t> Storm_CommandBytes(const TestPeerCommand &c)
{
   std::vector<uint8_t> bytes(8);
   const uint32_t header[2] = {c.id, c.id == 0 ? c.control : static_cast<uint32_t>(c.body.size() / 4)};
   memcpy(bytes.data(), header, sizeof header);
   bytes.insert(bytes.end(), c.body.begin(), c.body.end());
   return bytes;
}

namespace {
// Storm_Parse requires this exact prefix, so changing it makes already saved runs unreadable.
constexpr char kReproMagic[] = "corvel-storm repro";
}

// The applied mutations and their notes are not saved, so a parsed run does not get them back.
std::vector<uint8_t> Storm_Serialize(const StormRun &run)
{
   // A text line, then per command {id, control, body bytes} and the body.
   std::string head = std::string(kReproMagic) + " scene " + std::to_string(run.scene) + " seed " +
                      std::to_string(run.seed) + " validate " + (run.validate ? "1" : "0") + "\n";
   std::vector<uint8_t> out(head.begin(), head.end());
   for (const TestPeerCommand &c : run.commands) {
      // The length is in bytes, not words as in Storm_CommandBytes, so a control body of odd size
      // comes back exactly. The words are written in the host's byte order.
      const uint32_t h[3] = {c.id, c.control, uint32_t(c.body.size())};
      const auto *p = reinterpret_cast<const uint8_t *>(h);
      out.insert(out.end(), p, p + sizeof h);
      out.insert(out.end(), c.body.begin(), c.body.end());
   }
   return out;
}

// Reads back what Storm_Serialize wrote. A bad first line returns false with *run untouched, but a
// truncated command returns false after the header fields and the commands before it are already
// stored, so *run is only meaningful on true.
bool Storm_Parse(std::span<const uint8_t> bytes, StormRun *run)
{
   // The first newline ends the text line; later bytes of the same value belong to binary command
   // data and are never searched.
   const auto nl = std::find(bytes.begin(), bytes.end(), uint8_t('\n'));
   if (nl == bytes.end()) {
      return false;
   }
   const std::string head(bytes.begin(), nl);
   unsigned scene = 0, validate = 0;
   unsigned long long seed = 0;
   // A search limited to position 0 is a prefix test. The scene number is checked here because it
   // is cast to the enum below.
   if (head.rfind(kReproMagic, 0) != 0 ||
       sscanf(head.c_str() + strlen(kReproMagic), " scene %u seed %llu validate %u", &scene, &seed, &validate) != 3 ||
       scene > TESTPEER_SCENE_LEGACY_TEXTURED) {
      return false;
   }
   run->scene = static_cast<TestPeerSceneKind>(scene);
   run->seed = seed;
   run->validate = validate != 0;
   run->commands.clear();
   size_t at = size_t(nl - bytes.begin()) + 1;
   while (at < bytes.size()) {
      uint32_t h[3];
      if (bytes.size() - at < sizeof h) {
         return false;
      }
      memcpy(h, bytes.data() + at, sizeof h);
      at += sizeof h;
      // Compares against what is left instead of adding to the position, so a huge length in the
      // file cannot wrap around, and it is refused before the body is allocated.
      if (bytes.size() - at < h[2]) {
         return false;
      }
      run->commands.push_back({h[0], h[1], std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + h[2])});
      at += h[2];
   }
   return true;
}

// One line per command with its index, size and first 24 words. One to three bytes after the last
// whole word show up only in the byte count.
std::string Storm_Describe(const std::vector<TestPeerCommand> &commands)
{
   std::string s;
   for (size_t i = 0; i < commands.size(); i++) {
      const TestPeerCommand &c = commands[i];
      s += std::to_string(i) + ": " + (c.id == 0 ? "control " + std::to_string(c.control) + " " : std::string("id ")) +
           Name(c) + " [" + std::to_string(c.body.size()) + " bytes]";
      for (size_t w = 0; w + 4 <= c.body.size() && w < 4 * 24; w += 4) {
         s += " " + Hex(Word(c.body, w / 4));
      }
      if (c.body.size() > 4 * 24) {
         s += " ...";
      }
      s += "\n";
   }
   return s;
}

// Shrinks a failing list by leaving out one piece at a time, keeping the order of the rest. The
// callback gets all candidates of a round and returns the index of one that still fails, or a
// negative number. The input is taken to fail and is not tried itself; if no candidate fails it
// comes back unchanged. A non-empty list never shrinks below one command.
std::vector<TestPeerCommand> Storm_Reduce(
   std::vector<TestPeerCommand> commands,
   const std::function<int(const std::vector<std::vector<TestPeerCommand>> &)> &fails)
{
   size_t chunks = 2;
   while (commands.size() >= 2) {
      chunks = std::min(chunks, commands.size());
      // Rounded up so the pieces cover the whole list: 10 commands in 4 chunks give steps of 3 and
      // pieces of 3, 3, 3 and 1. Since chunks is at least 2, a step is always shorter than the
      // list and no candidate is empty.
      const size_t step = (commands.size() + chunks - 1) / chunks;
      std::vector<std::vector<TestPeerCommand>> candidates;
      for (size_t from = 0; from < commands.size(); from += step) {
         std::vector<TestPeerCommand> c(commands.begin(), commands.begin() + from);
         // The minimum keeps the start of the remainder inside the list when the last piece is
         // short.
         c.insert(c.end(), commands.begin() + std::min(commands.size(), from + step), commands.end());
         candidates.push_back(std::move(c));
      }
      const int hit = fails(candidates);
      if (hit >= 0) {
         commands = candidates[size_t(hit)];
         // One piece is gone, so one chunk fewer keeps the piece size: 8 commands in 4 pieces of 2
         // become 6 in 3 pieces of 2.
         chunks = std::max<size_t>(chunks - 1, 2);
         continue;
      }
      if (step == 1) {
         break;  // no single command can go
      }
      // No piece of this size could go, so try smaller ones. The cap at one command per chunk
      // makes the step reach 1, where the loop ends.
      chunks = std::min(commands.size(), chunks * 2);
   }
   return commands;
}
