// The replay command stream: one definition for the process and the test peer.
//
// A command is an 8-byte header {id, size} followed by its body, back to back
// in the ring with no padding. id 0 is a control command of the replay
// protocol: size is its control index and the body has the fixed length of
// that index (some handlers then read trailing data of variable length). Any
// other id is an SVGA 3D command whose body is size 32-bit words.
//
// Bodies are little-endian and not aligned; handlers copy them into the packed
// records below with memcpy.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

static_assert(std::endian::native == std::endian::little, "the command stream is little-endian");

struct ReplayCmdHeader {
   uint32_t id;
   uint32_t size;
};
static_assert(sizeof(ReplayCmdHeader) == 8);

inline constexpr uint32_t kReplayControlCmdId = 0;
inline constexpr uint32_t kReplayControlCount = 83;    // indices 0..82
inline constexpr uint32_t kReplaySVGA3dFirstId = 1040;  // slot 83
inline constexpr uint32_t kReplaySVGA3dLastId = 1304;   // slot 347
inline constexpr uint32_t kReplaySlotBase = 957;        // slot = id - 957
inline constexpr uint32_t kReplaySlotCount = 348;
inline constexpr uint32_t kReplayMaxBodyBytes = 0xFFFF;

// What the process does with a control command.
enum class ReplayControlKind : uint8_t {
   Handled,      // a handler of its own
   Stops,        // must never arrive: the process stops
   Unsupported,  // dead, reserved and invalid indices: consumed
};

struct ReplayControlInfo {
   std::string_view name;
   uint32_t length;  // fixed body length in bytes
   bool trailing;    // the handler reads more data from the ring
   ReplayControlKind kind;
};

// Control commands by index; the row index is the control index.
inline constexpr ReplayControlInfo kReplayControlTable[kReplayControlCount] = {
#define H ReplayControlKind::Handled
#define S ReplayControlKind::Stops
#define U ReplayControlKind::Unsupported
   /*  0 */ {"DefineScreens", 4, false, S},
   /*  1 */ {"UploadEntireImage", 16, true, H},
   /*  2 */ {"Present", 40, false, S},
   /*  3 */ {"LoadCaps", 4, true, H},
   /*  4 */ {"UploadImage", 60, true, H},
   /*  5 */ {"Timestamp", 8, false, S},
   /*  6 */ {"Dead1", 0, false, U},
   /*  7 */ {"Dead2", 0, false, U},
   /*  8 */ {"DefineGMR", 8, false, S},
   /*  9 */ {"WriteGMR", 12, false, S},
   /* 10 */ {"GMRSurfaceDMA", 36, false, S},
   /* 11 */ {"InsertFence", 4, false, H},
   /* 12 */ {"SyncFence", 4, false, H},
   /* 13 */ {"DefineDXShader", 14, true, H},
   /* 14 */ {"DestroyDXShader", 4, false, H},
   /* 15 */ {"SetGlobalDXContext", 4, false, H},
   /* 16 */ {"DefineDXQuery", 16, true, H},
   /* 17 */ {"DestroyDXQuery", 4, false, H},
   /* 18 */ {"SetSOState", 20, false, H},
   /* 19 */ {"DebugMarker", 4, true, H},
   /* 20 */ {"DownloadPartialImage", 36, false, S},
   /* 21 */ {"PaletteBlt", 60, false, H},
   /* 22 */ {"DXSetSOTargets", 16, false, H},
   /* 23 */ {"UploadImageMS", 20, true, H},
   /* 24 */ {"DownloadImageMS", 12, false, H},
   /* 25 */ {"Dead3", 0, false, U},
   /* 26 */ {"BasicColorFill", 32, false, H},
   /* 27 */ {"BasicBitBlt", 64, false, H},
   /* 28 */ {"BasicAlphaBlend", 76, false, H},
   /* 29 */ {"ApplyColorKey", 64, false, H},
   /* 30 */ {"DXDefineStreamOutputWithMob", 8224, false, H},
   /* 31 */ {"DXReadbackStructureCount", 8, false, H},
   /* 32 */ {"BasicStretchBlt", 60, false, H},
   /* 33 */ {"DXGetQueryResult", 4, false, S},
   /* 34 */ {"UploadImage2", 48, true, H},
   /* 35 */ {"WindowScale", 88, false, H},
   /* 36 */ {"UploadImage3", 49, true, H},
   /* 37 */ {"DefineAsyncBuffer", 12, false, H},
   /* 38 */ {"DestroyAsyncBuffer", 4, false, H},
   /* 39 */ {"AsyncReadback", 8, false, S},
   /* 40 */ {"InvalidateAsyncBuffer", 4, false, H},
   /* 41 */ {"MapAsyncBuffer", 12, false, S},
   /* 42 */ {"Reserved9", 0, false, U},
   /* 43 */ {"Reserved10", 0, false, U},
   /* 44 */ {"Reserved11", 0, false, U},
   /* 45 */ {"Reserved12", 0, false, U},
   /* 46 */ {"Reserved13", 0, false, U},
   /* 47 */ {"Reserved14", 0, false, U},
   /* 48 */ {"DXCopyRegion", 52, false, H},
   /* 49 */ {"Reserved15", 0, false, U},
   /* 50 */ {"InitSurfaceContent", 4, false, H},
   /* 51 */ {"Reserved16", 0, false, U},
   /* 52 */ {"Reserved17", 0, false, U},
   /* 53 */ {"ApplyChangeMap", 52, false, H},
   /* 54 */ {"Reserved18", 0, false, U},
   /* 55 */ {"DebugFill", 12, false, H},
   /* 56 */ {"MLDefineGraph", 20, false, S},
   /* 57 */ {"Invalid1", 0, false, U},
   /* 58 */ {"Invalid2", 0, false, U},
   /* 59 */ {"Invalid3", 0, false, U},
   /* 60 */ {"Invalid4", 0, false, U},
   /* 61 */ {"Invalid5", 0, false, U},
   /* 62 */ {"Invalid6", 0, false, U},
   /* 63 */ {"Invalid7", 0, false, U},
   /* 64 */ {"SandboxGetQELCaps", 16, false, H},
   /* 65 */ {"SandboxDownloadEntireImage", 24, false, H},
   /* 66 */ {"SandboxDXGetSOState", 20, false, H},
   /* 67 */ {"SandboxDownloadImageMS", 24, false, H},
   /* 68 */ {"SandboxInsertFence64", 16, false, H},
   /* 69 */ {"SandboxSyncFence64", 16, false, H},
   /* 70 */ {"SandboxDefineSharedSurfaceHandle", 40, false, H},
   /* 71 */ {"SandboxDestroySharedSurfaceHandle", 4, false, H},
   /* 72 */ {"SandboxBlitSurfaceToSharedSurface", 8, false, H},
   /* 73 */ {"SandboxUploadPartialImage", 61, false, H},
   /* 74 */ {"SandboxUploadImageMS", 28, false, H},
   /* 75 */ {"SandboxDXReadbackStructureCount", 20, false, H},
   /* 76 */ {"SandboxDownloadPartialImage", 52, false, H},
   /* 77 */ {"SandboxManageScreen", 21, false, H},
   /* 78 */ {"SandboxUpdateScreen", 24, false, H},
   /* 79 */ {"SandboxEndFrame", 1, false, H},
   /* 80 */ {"SandboxBlitSharedSurfaceToSurface", 8, false, H},
   /* 81 */ {"SandboxAsyncReadback", 20, false, H},
   /* 82 */ {"SandboxMemcopyData", 24, false, H},
#undef H
#undef S
#undef U
};

// Control indices used by name.
enum ReplayControlIndex : uint32_t {
   REPLAY_CONTROL_DEFINE_SCREENS = 0,
   REPLAY_CONTROL_UPLOAD_ENTIRE_IMAGE = 1,
   REPLAY_CONTROL_PRESENT = 2,
   REPLAY_CONTROL_LOAD_CAPS = 3,
   REPLAY_CONTROL_UPLOAD_IMAGE = 4,
   REPLAY_CONTROL_TIMESTAMP = 5,
   REPLAY_CONTROL_DEAD1 = 6,
   REPLAY_CONTROL_DEAD2 = 7,
   REPLAY_CONTROL_DEFINE_GMR = 8,
   REPLAY_CONTROL_WRITE_GMR = 9,
   REPLAY_CONTROL_GMR_SURFACE_DMA = 10,
   REPLAY_CONTROL_INSERT_FENCE = 11,
   REPLAY_CONTROL_SYNC_FENCE = 12,
   REPLAY_CONTROL_DEFINE_DX_SHADER = 13,
   REPLAY_CONTROL_DESTROY_DX_SHADER = 14,
   REPLAY_CONTROL_SET_GLOBAL_DX_CONTEXT = 15,
   REPLAY_CONTROL_DEFINE_DX_QUERY = 16,
   REPLAY_CONTROL_DESTROY_DX_QUERY = 17,
   REPLAY_CONTROL_SET_SO_STATE = 18,
   REPLAY_CONTROL_DEBUG_MARKER = 19,
   REPLAY_CONTROL_DOWNLOAD_PARTIAL_IMAGE = 20,
   REPLAY_CONTROL_PALETTE_BLT = 21,
   REPLAY_CONTROL_DX_SET_SO_TARGETS = 22,
   REPLAY_CONTROL_UPLOAD_IMAGE_MS = 23,
   REPLAY_CONTROL_DOWNLOAD_IMAGE_MS = 24,
   REPLAY_CONTROL_DEAD3 = 25,
   REPLAY_CONTROL_BASIC_COLOR_FILL = 26,
   REPLAY_CONTROL_BASIC_BIT_BLT = 27,
   REPLAY_CONTROL_BASIC_ALPHA_BLEND = 28,
   REPLAY_CONTROL_APPLY_COLOR_KEY = 29,
   REPLAY_CONTROL_DX_DEFINE_STREAM_OUTPUT_WITH_MOB = 30,
   REPLAY_CONTROL_DX_READBACK_STRUCTURE_COUNT = 31,
   REPLAY_CONTROL_BASIC_STRETCH_BLT = 32,
   REPLAY_CONTROL_DX_GET_QUERY_RESULT = 33,
   REPLAY_CONTROL_UPLOAD_IMAGE2 = 34,
   REPLAY_CONTROL_WINDOW_SCALE = 35,
   REPLAY_CONTROL_UPLOAD_IMAGE3 = 36,
   REPLAY_CONTROL_DEFINE_ASYNC_BUFFER = 37,
   REPLAY_CONTROL_DESTROY_ASYNC_BUFFER = 38,
   REPLAY_CONTROL_ASYNC_READBACK = 39,
   REPLAY_CONTROL_INVALIDATE_ASYNC_BUFFER = 40,
   REPLAY_CONTROL_MAP_ASYNC_BUFFER = 41,
   REPLAY_CONTROL_DX_COPY_REGION = 48,
   REPLAY_CONTROL_INIT_SURFACE_CONTENT = 50,
   REPLAY_CONTROL_APPLY_CHANGE_MAP = 53,
   REPLAY_CONTROL_DEBUG_FILL = 55,
   REPLAY_CONTROL_ML_DEFINE_GRAPH = 56,
   REPLAY_CONTROL_SANDBOX_GET_QEL_CAPS = 64,
   REPLAY_CONTROL_SANDBOX_DOWNLOAD_ENTIRE_IMAGE = 65,
   REPLAY_CONTROL_SANDBOX_DX_GET_SO_STATE = 66,
   REPLAY_CONTROL_SANDBOX_DOWNLOAD_IMAGE_MS = 67,
   REPLAY_CONTROL_SANDBOX_INSERT_FENCE64 = 68,
   REPLAY_CONTROL_SANDBOX_SYNC_FENCE64 = 69,
   REPLAY_CONTROL_SANDBOX_DEFINE_SHARED_SURFACE_HANDLE = 70,
   REPLAY_CONTROL_SANDBOX_DESTROY_SHARED_SURFACE_HANDLE = 71,
   REPLAY_CONTROL_SANDBOX_BLIT_SURFACE_TO_SHARED_SURFACE = 72,
   REPLAY_CONTROL_SANDBOX_UPLOAD_PARTIAL_IMAGE = 73,
   REPLAY_CONTROL_SANDBOX_UPLOAD_IMAGE_MS = 74,
   REPLAY_CONTROL_SANDBOX_DX_READBACK_STRUCTURE_COUNT = 75,
   REPLAY_CONTROL_SANDBOX_DOWNLOAD_PARTIAL_IMAGE = 76,
   REPLAY_CONTROL_SANDBOX_MANAGE_SCREEN = 77,
   REPLAY_CONTROL_SANDBOX_UPDATE_SCREEN = 78,
   REPLAY_CONTROL_SANDBOX_END_FRAME = 79,
   REPLAY_CONTROL_SANDBOX_BLIT_SHARED_SURFACE_TO_SURFACE = 80,
   REPLAY_CONTROL_SANDBOX_ASYNC_READBACK = 81,
   REPLAY_CONTROL_SANDBOX_MEMCOPY_DATA = 82,
};

// SVGA 3D command ids used by name.
enum ReplaySVGA3dCmdId : uint32_t {
   SVGA_3D_CMD_SURFACE_DEFINE = 1040,
   SVGA_3D_CMD_SURFACE_DESTROY = 1041,
   SVGA_3D_CMD_PRESENT_READBACK = 1068,
   SVGA_3D_CMD_DX_DEFINE_CONTEXT = 1143,
   SVGA_3D_CMD_DX_DRAW = 1152,
   SVGA_3D_CMD_ML_DEFINE_TENSOR_VIEW = 1298,
   SVGA_3D_CMD_ML_DESTROY_TENSOR_VIEW = 1299,
   SVGA_3D_CMD_ML_DESTROY_GRAPH = 1301,
   SVGA_3D_CMD_ML_RUN_GRAPH = 1302,
};

inline constexpr uint32_t ReplayWire_SlotOfId(uint32_t id) { return id - kReplaySlotBase; }

// ---------------------------------------------------------------------------
// Control bodies, at the offsets the handlers read. Data-buffer handles are
// u64 {low 8 bits kind, upper 56 bits byte offset}.

#pragma pack(push, 1)

struct ReplayImage {  // a guest image: surface id, face, mip
   uint32_t sid, face, mip;
};
struct ReplayCopyBox {  // destination origin, extent, source origin
   uint32_t x, y, z, w, h, d, srcx, srcy, srcz;
};
struct ReplayBox {
   uint32_t x, y, z, w, h, d;
};
struct ReplayRect {
   uint32_t x, y, w, h;
};
struct ReplaySignedRect {
   int32_t left, top, right, bottom;
};

struct ReplayUploadEntireImage {
   uint32_t sid, face, mip, sizeInBytes;  // then sizeInBytes bytes of data
};
struct ReplayLoadCaps {
   uint32_t numCaps;  // then numCaps {u32 index, u32 value} pairs
};
struct ReplayUploadImage {
   uint32_t sid, face, mip, flags;  // flags: bit 0 discard, bit 1 unsynchronized
   ReplayCopyBox box;
   uint32_t pitch, sizeInBytes;  // then sizeInBytes bytes of data
};
struct ReplayFenceBody {
   uint32_t fenceId;
};
struct ReplayDefineDXShader {
   uint32_t shid, type;
   uint16_t unused;
   uint32_t sizeInBytes;  // then the byte code
};
struct ReplayId {  // DestroyDXShader, SetGlobalDXContext, DestroyDXQuery, InitSurfaceContent, ...
   uint32_t id;
};
struct ReplayDefineDXQuery {
   uint32_t cid, queryId, type, flags;  // then the initial result
};
struct ReplaySetSOState {
   uint32_t sid;
   uint32_t state[4];
};
struct ReplayDebugMarker {
   uint32_t length;  // then length bytes of text
};
struct ReplayPaletteBlt {
   ReplayImage src, palette, dst;
   uint8_t area[24];
};
struct ReplayDXSetSOTargets {
   int32_t sid[4];
};
struct ReplayUploadImageMS {
   uint32_t sid, face, mip, pitch, sizeInBytes;  // then the data
};
struct ReplayDownloadImageMS {
   uint32_t sid, face, mip;
};
struct ReplayBasicColorFill {
   ReplayImage dst;
   uint32_t color;
   ReplayRect rect;
};
struct ReplayBasicBitBlt {
   ReplayImage src, dst;
   uint32_t logicOp;
   ReplayCopyBox box;
};
struct ReplayBasicAlphaBlend {
   ReplayImage src, dst;
   uint32_t flags;
   ReplayBox srcBox, dstBox;
};
struct ReplayApplyColorKey {
   ReplayImage a, b, c;
   uint32_t value;
   uint8_t field40[8];
   uint8_t field48[16];
};
struct ReplayStreamOutputDecl {
   uint8_t bytes[16];
};
struct ReplayDXDefineStreamOutputWithMob {
   uint32_t soId, numEntries, numStrides;
   uint32_t stride[4];
   uint32_t rasterizedStream;
   ReplayStreamOutputDecl decl[512];
};
struct ReplayDXReadbackStructureCount {
   uint32_t uavId, structureCount;
};
struct ReplayBasicStretchBlt {
   ReplayImage src, dst;
   ReplayRect srcRect, dstRect;
   uint32_t mode;
};
struct ReplayUploadImage2 {
   uint32_t sid, face, mip;
   uint8_t flags;
   uint8_t pad[3];
   ReplayBox box;
   uint32_t pitch, sizeInBytes;  // then the data
};
struct ReplayWindowScale {
   ReplayImage src, dst;
   ReplayBox srcBox, dstBox;
   ReplaySignedRect scissor;
};
struct ReplayUploadImage3 {
   uint32_t sid, face, mip;
   uint8_t unsynchronized;
   ReplayBox box;
   uint32_t srcFormat, pitch, sizeInBytes;  // then the data
};
struct ReplayDefineAsyncBuffer {
   uint32_t abid, sid, unused;
};
struct ReplayAsyncReadback {
   uint32_t abid, sid;
};
struct ReplayDXCopyRegion {  // fields belong to the DX copy handlers
   uint8_t bytes[52];
};
struct ReplayApplyChangeMap {
   ReplayImage ref, cur;
   ReplayRect rect;
   uint32_t cmFormat, cmSize, pitch;
};
struct ReplayDebugFill {
   uint32_t sid, mipmap, face;
};
struct ReplayDataHandleAndSize {  // SandboxGetQELCaps
   uint64_t handle, dataSize;
};
struct ReplaySandboxDownloadEntireImage {
   uint32_t sid, face, mip;
   uint64_t handle;
   uint32_t sizeInBytes;
};
struct ReplaySandboxDXGetSOState {
   uint32_t sid;
   uint64_t handle, dataSize;
};
struct ReplaySandboxDownloadImageMS {
   uint32_t sid, face, mip;
   uint64_t handle;
   uint32_t reserved;
};
struct ReplaySandboxFence64 {
   uint32_t domain, pad;
   uint64_t fenceId;
};
struct ReplaySandboxDefineSharedSurfaceHandle {
   uint32_t format;
   uint32_t width, height, depth;
   uint64_t serializedHandle, handle, dataSize;
};
struct ReplaySandboxBlitShared {
   uint32_t sid, sharedId;
};
struct ReplaySandboxUploadPartialImage {
   uint32_t sid, face, mip;
   uint8_t unsynchronized;
   ReplayBox box;
   uint32_t srcFormat, pitch, slicePitch, sizeInBytes;
   uint64_t handle;
};
struct ReplaySandboxUploadImageMS {
   uint32_t sid, face, mip, pitch, sizeInBytes;
   uint64_t handle;
};
struct ReplaySandboxDXReadbackStructureCount {
   uint32_t uaViewId;
   uint64_t handle, dataSize;
};
struct ReplaySandboxDownloadPartialImage {
   uint32_t sid, face, mip;
   uint64_t handle;
   uint32_t sizeInBytes;
   ReplayBox box;
   uint32_t pitch;
};
struct ReplaySandboxManageScreen {
   uint32_t screenId, width, height;
   int32_t xRoot, yRoot;
   uint8_t destroy;
};
struct ReplaySandboxUpdateScreen {
   uint32_t screenId, sid;
   ReplaySignedRect dirty;
};
struct ReplaySandboxEndFrame {
   uint8_t mustBeZero;
};
struct ReplaySandboxAsyncReadback {
   uint32_t abid, sid;
   uint64_t handle;
   uint32_t sizeInBytes;
};
struct ReplaySandboxMemcopyData {
   uint64_t dstHandle, srcHandle, sizeInBytes;
};

#pragma pack(pop)

#define REPLAY_WIRE_CHECK_(index, type) \
   static_assert(sizeof(type) == kReplayControlTable[index].length, #type " has the wrong size")
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_UPLOAD_ENTIRE_IMAGE, ReplayUploadEntireImage);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_LOAD_CAPS, ReplayLoadCaps);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_UPLOAD_IMAGE, ReplayUploadImage);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_INSERT_FENCE, ReplayFenceBody);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_SYNC_FENCE, ReplayFenceBody);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_DEFINE_DX_SHADER, ReplayDefineDXShader);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_DESTROY_DX_SHADER, ReplayId);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_SET_GLOBAL_DX_CONTEXT, ReplayId);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_DEFINE_DX_QUERY, ReplayDefineDXQuery);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_DESTROY_DX_QUERY, ReplayId);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_SET_SO_STATE, ReplaySetSOState);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_DEBUG_MARKER, ReplayDebugMarker);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_PALETTE_BLT, ReplayPaletteBlt);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_DX_SET_SO_TARGETS, ReplayDXSetSOTargets);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_UPLOAD_IMAGE_MS, ReplayUploadImageMS);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_DOWNLOAD_IMAGE_MS, ReplayDownloadImageMS);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_BASIC_COLOR_FILL, ReplayBasicColorFill);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_BASIC_BIT_BLT, ReplayBasicBitBlt);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_BASIC_ALPHA_BLEND, ReplayBasicAlphaBlend);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_APPLY_COLOR_KEY, ReplayApplyColorKey);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_DX_DEFINE_STREAM_OUTPUT_WITH_MOB, ReplayDXDefineStreamOutputWithMob);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_DX_READBACK_STRUCTURE_COUNT, ReplayDXReadbackStructureCount);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_BASIC_STRETCH_BLT, ReplayBasicStretchBlt);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_UPLOAD_IMAGE2, ReplayUploadImage2);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_WINDOW_SCALE, ReplayWindowScale);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_UPLOAD_IMAGE3, ReplayUploadImage3);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_DEFINE_ASYNC_BUFFER, ReplayDefineAsyncBuffer);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_DESTROY_ASYNC_BUFFER, ReplayId);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_ASYNC_READBACK, ReplayAsyncReadback);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_INVALIDATE_ASYNC_BUFFER, ReplayId);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_DX_COPY_REGION, ReplayDXCopyRegion);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_INIT_SURFACE_CONTENT, ReplayId);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_APPLY_CHANGE_MAP, ReplayApplyChangeMap);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_DEBUG_FILL, ReplayDebugFill);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_SANDBOX_GET_QEL_CAPS, ReplayDataHandleAndSize);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_SANDBOX_DOWNLOAD_ENTIRE_IMAGE, ReplaySandboxDownloadEntireImage);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_SANDBOX_DX_GET_SO_STATE, ReplaySandboxDXGetSOState);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_SANDBOX_DOWNLOAD_IMAGE_MS, ReplaySandboxDownloadImageMS);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_SANDBOX_INSERT_FENCE64, ReplaySandboxFence64);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_SANDBOX_SYNC_FENCE64, ReplaySandboxFence64);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_SANDBOX_DEFINE_SHARED_SURFACE_HANDLE, ReplaySandboxDefineSharedSurfaceHandle);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_SANDBOX_DESTROY_SHARED_SURFACE_HANDLE, ReplayId);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_SANDBOX_BLIT_SURFACE_TO_SHARED_SURFACE, ReplaySandboxBlitShared);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_SANDBOX_UPLOAD_PARTIAL_IMAGE, ReplaySandboxUploadPartialImage);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_SANDBOX_UPLOAD_IMAGE_MS, ReplaySandboxUploadImageMS);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_SANDBOX_DX_READBACK_STRUCTURE_COUNT, ReplaySandboxDXReadbackStructureCount);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_SANDBOX_DOWNLOAD_PARTIAL_IMAGE, ReplaySandboxDownloadPartialImage);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_SANDBOX_MANAGE_SCREEN, ReplaySandboxManageScreen);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_SANDBOX_UPDATE_SCREEN, ReplaySandboxUpdateScreen);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_SANDBOX_END_FRAME, ReplaySandboxEndFrame);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_SANDBOX_BLIT_SHARED_SURFACE_TO_SURFACE, ReplaySandboxBlitShared);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_SANDBOX_ASYNC_READBACK, ReplaySandboxAsyncReadback);
REPLAY_WIRE_CHECK_(REPLAY_CONTROL_SANDBOX_MEMCOPY_DATA, ReplaySandboxMemcopyData);
#undef REPLAY_WIRE_CHECK_

// ---------------------------------------------------------------------------
// SVGA 3D command bodies are added here with their handlers: fields in the
// order the handlers name them, naturally aligned. Where only "the published
// structure" of a command is known, the layout here is our assumption and is
// marked as such.

enum ReplaySVGA3dDeviceCmdId : uint32_t {
   SVGA_3D_CMD_SURFACE_DEFINE_V2 = 1070,
   SVGA_3D_CMD_DEFINE_GB_SURFACE_V2 = 1134,
   SVGA_3D_CMD_DX_DESTROY_CONTEXT = 1144,
   SVGA_3D_CMD_DX_SET_SINGLE_CONSTANT_BUFFER = 1148,
   SVGA_3D_CMD_DX_SET_SHADER_RESOURCES = 1149,
   SVGA_3D_CMD_DX_SET_SHADER = 1150,
   SVGA_3D_CMD_DX_SET_SAMPLERS = 1151,
   SVGA_3D_CMD_DX_DRAW_INDEXED = 1153,
   SVGA_3D_CMD_DX_DRAW_INSTANCED = 1154,
   SVGA_3D_CMD_DX_DRAW_INDEXED_INSTANCED = 1155,
   SVGA_3D_CMD_DX_DRAW_AUTO = 1156,
   SVGA_3D_CMD_DX_SET_INPUT_LAYOUT = 1157,
   SVGA_3D_CMD_DX_SET_VERTEX_BUFFERS = 1158,
   SVGA_3D_CMD_DX_SET_INDEX_BUFFER = 1159,
   SVGA_3D_CMD_DX_SET_TOPOLOGY = 1160,
   SVGA_3D_CMD_DX_SET_RENDERTARGETS = 1161,
   SVGA_3D_CMD_DX_SET_BLEND_STATE = 1162,
   SVGA_3D_CMD_DX_SET_DEPTHSTENCIL_STATE = 1163,
   SVGA_3D_CMD_DX_SET_RASTERIZER_STATE = 1164,
   SVGA_3D_CMD_DX_SET_VIEWPORTS = 1174,
   SVGA_3D_CMD_DX_SET_SCISSORRECTS = 1175,
   SVGA_3D_CMD_DX_PRED_COPY_REGION = 1178,
   SVGA_3D_CMD_DX_PRED_COPY = 1179,
   SVGA_3D_CMD_DX_DEFINE_ELEMENTLAYOUT = 1191,
   SVGA_3D_CMD_DX_DESTROY_ELEMENTLAYOUT = 1192,
   SVGA_3D_CMD_DX_DEFINE_BLEND_STATE = 1193,
   SVGA_3D_CMD_DX_DESTROY_BLEND_STATE = 1194,
   SVGA_3D_CMD_DX_DEFINE_DEPTHSTENCIL_STATE = 1195,
   SVGA_3D_CMD_DX_DESTROY_DEPTHSTENCIL_STATE = 1196,
   SVGA_3D_CMD_DX_DEFINE_RASTERIZER_STATE = 1197,
   SVGA_3D_CMD_DX_DESTROY_RASTERIZER_STATE = 1198,
   SVGA_3D_CMD_DX_DEFINE_SAMPLER_STATE = 1199,
   SVGA_3D_CMD_DX_DESTROY_SAMPLER_STATE = 1200,
   SVGA_3D_CMD_DX_DEFINE_STREAMOUTPUT = 1204,
   SVGA_3D_CMD_DX_DESTROY_STREAMOUTPUT = 1205,
   SVGA_3D_CMD_DX_SET_STREAMOUTPUT = 1206,
   SVGA_3D_CMD_DX_TRANSFER_FROM_BUFFER = 1210,
   SVGA_3D_CMD_DX_PRED_TRANSFER_FROM_BUFFER = 1215,
   SVGA_3D_CMD_DX_SET_VS_CONSTANT_BUFFER_OFFSET = 1220,
   SVGA_3D_CMD_DX_SET_CS_CONSTANT_BUFFER_OFFSET = 1225,
   SVGA_3D_CMD_DEFINE_GB_SURFACE_V3 = 1239,
   SVGA_3D_CMD_DX_RESOLVE_COPY = 1240,
   SVGA_3D_CMD_DX_PRED_RESOLVE_COPY = 1241,
   SVGA_3D_CMD_DX_PRED_CONVERT_REGION = 1242,
   SVGA_3D_CMD_DX_PRED_CONVERT = 1243,
   SVGA_3D_CMD_DX_DRAW_INDEXED_INSTANCED_INDIRECT = 1251,
   SVGA_3D_CMD_DX_DRAW_INSTANCED_INDIRECT = 1252,
   SVGA_3D_CMD_DX_DISPATCH = 1253,
   SVGA_3D_CMD_DX_DISPATCH_INDIRECT = 1254,
   SVGA_3D_CMD_WRITE_ZERO_SURFACE = 1255,
   SVGA_3D_CMD_DEFINE_GB_SURFACE_V4 = 1267,
   SVGA_3D_CMD_DX_SET_MIN_LOD = 1269,
   SVGA_3D_CMD_DX_SET_SHADER_IFACE = 1274,
   SVGA_3D_CMD_DX_DEFINE_RASTERIZER_STATE_V2 = 1288,
};

#pragma pack(push, 1)

// ---- surface definitions (the sid is the first word of every form) ----
struct ReplaySurfaceDefineV2 { // 1070; mip sizes follow, the first is the size
   uint32_t sid, flags, format;
   uint32_t faceMipLevels[6];
   uint32_t multisampleCount, autogenFilter;
   uint32_t width, height, depth;  // the first mip size
};
struct ReplayGBSurfaceV2 { // 1134
   uint32_t sid, flags, format, numMipLevels, multisampleCount, autogenFilter;
   uint32_t width, height, depth, arraySize;
};
// 1239 and 1267: the 64-bit flags at offset 4 are carried as two words, so
// every field stays naturally aligned. V4 adds the u32 buffer stride at 52
// (an assumption: the only field V4 adds that the handler reads).
struct ReplayGBSurfaceV3 {
   uint32_t sid, flagsLow, flagsHigh, format, numMipLevels, multisampleCount, multisamplePattern,
      qualityLevel, autogenFilter;
   uint32_t width, height, depth, arraySize;
};
struct ReplayGBSurfaceV4 {
   ReplayGBSurfaceV3 v3;
   uint32_t bufferByteStride;
};

// ---- DX objects and state ----
struct ReplayDXSetSingleConstantBuffer { // 1148
   uint32_t slot, type, sid, offsetInBytes, sizeInBytes;
};
struct ReplayDXSetSlots { // 1149, 1151: then the ids
   uint32_t start, type;
};
struct ReplayDXSetShader { // 1150
   uint32_t shaderId, type;
};
struct ReplayDXDraw { uint32_t vertexCount, startVertex; };
struct ReplayDXDrawIndexed { uint32_t indexCount, startIndex; int32_t baseVertex; };
struct ReplayDXDrawInstanced { uint32_t vertexCountPerInstance, instanceCount, startVertex, startInstance; };
struct ReplayDXDrawIndexedInstanced {
   uint32_t indexCountPerInstance, instanceCount, startIndex;
   int32_t baseVertex;
   uint32_t startInstance;
};
struct ReplayDXIndirect { uint32_t argsSid, byteOffset; }; // 1251, 1252, 1254
struct ReplayDXDispatch { uint32_t x, y, z; };
struct ReplayDXVertexBuffer { uint32_t sid, stride, offset; }; // 1158: u32 start, then these
struct ReplayDXSetIndexBuffer { uint32_t sid, format, offset; };
struct ReplayDXSetBlendState {
   uint32_t blendId;
   float blendFactor[4];
   uint32_t sampleMask;
};
struct ReplayDXSetDepthStencilState { uint32_t depthStencilId, stencilRef; };
struct ReplayDXSetConstantBufferOffset { uint32_t slot, offsetInBytes; }; // 1220..1225
// 1274 (assumed layout): stage, interface index, class-instance count, then
// the interface and its first data word.
struct ReplayDXSetShaderIface { uint32_t type, index, count, interfaceType, data; };
struct ReplayDXViewport { float x, y, width, height, minDepth, maxDepth; };
struct ReplayDXSetMinLOD { uint32_t sid; float minLOD; };
// 1204 (assumed layout): the plain form carries at most 64 declarations and
// the four strides after them; it has no rasterized stream.
struct ReplayDXDefineStreamOutput {
   uint32_t soid, numEntries;
   ReplayStreamOutputDecl decl[64];
   uint32_t stride[4];
};

// ---- clears, copies, transfers ----
struct ReplayDXPredCopy { uint32_t dstSid, srcSid; };
struct ReplayDXCopyRegionBody {
   uint32_t dstSid, dstSubResource, srcSid, srcSubResource;
   ReplayCopyBox box;
};
struct ReplayDXResolveCopy { uint32_t dstSid, dstSubResource, srcSid, srcSubResource, copyFormat; };
struct ReplayDXConvertRegion {
   uint32_t dstSid, dstSubResource;
   ReplayBox dstBox;
   uint32_t srcSid, srcSubResource;
   ReplayBox srcBox;
};
struct ReplayDXTransferFromBuffer {
   uint32_t srcSid, srcOffset, srcPitch, srcSlicePitch, destSid, destSubResource;
   ReplayBox box;
};

// ---- video commands ----
// The destination image of both video commands is {sid, mip level, first
// layer, layer count}; the word at 4 is not read. CLEAR_VIDEO_BOX (assumed
// layout): its 16-byte box at 20 is {x, y, w, h} of one slice (z 0, depth 1),
// then the packed colour word. VIDEO_BLT: the description's u64 at 12 is
// carried as two words (first layer low, layer count high), so every field
// stays naturally aligned; the 56-byte blit description at 24 and the 88-byte
// sub-blit entries from 80 are in public/svga3dVideoBlt.h.
struct ReplayVideoImage { uint32_t sid, unused, mipLevel, firstLayer, layerCount; };
struct ReplayClearVideoBox {
   ReplayVideoImage dst;
   ReplayRect box;
   uint32_t color;
};
struct ReplayVideoBltHead {
   ReplayVideoImage dst;
   uint32_t passOn;
   uint8_t desc[56];
};

#pragma pack(pop)

static_assert(sizeof(ReplaySurfaceDefineV2) == 56);
static_assert(sizeof(ReplayGBSurfaceV2) == 40);
static_assert(sizeof(ReplayGBSurfaceV3) == 52 && sizeof(ReplayGBSurfaceV4) == 56);
static_assert(sizeof(ReplayDXSetBlendState) == 24);
static_assert(sizeof(ReplayDXDefineStreamOutput) == 1048);
static_assert(sizeof(ReplayDXCopyRegionBody) == sizeof(ReplayDXCopyRegion));
static_assert(sizeof(ReplayDXConvertRegion) == 64 && sizeof(ReplayDXTransferFromBuffer) == 48);
static_assert(sizeof(ReplayClearVideoBox) == 40 && sizeof(ReplayVideoBltHead) == 80);

// ---------------------------------------------------------------------------
// Legacy (pre-DX) commands: surface copy, contexts, shaders, context state,
// logic operations and the pre-DX draw and clear. Fields in the order the
// handlers name them, naturally aligned. Assumptions are marked.

enum ReplaySVGA3dLegacyCmdId : uint32_t {
   SVGA_3D_CMD_SURFACE_COPY = 1042,
   SVGA_3D_CMD_SURFACE_STRETCHBLT = 1043,
   SVGA_3D_CMD_CONTEXT_DEFINE = 1045,
   SVGA_3D_CMD_CONTEXT_DESTROY = 1046,
   SVGA_3D_CMD_SETTRANSFORM = 1047,
   SVGA_3D_CMD_SETZRANGE = 1048,
   SVGA_3D_CMD_SETRENDERSTATE = 1049,
   SVGA_3D_CMD_SETRENDERTARGET = 1050,
   SVGA_3D_CMD_SETTEXTURESTATE = 1051,
   SVGA_3D_CMD_SETMATERIAL = 1052,
   SVGA_3D_CMD_SETLIGHTDATA = 1053,
   SVGA_3D_CMD_SETLIGHTENABLED = 1054,
   SVGA_3D_CMD_SETVIEWPORT = 1055,
   SVGA_3D_CMD_SETCLIPPLANE = 1056,
   SVGA_3D_CMD_CLEAR = 1057,
   SVGA_3D_CMD_SHADER_DEFINE = 1059,
   SVGA_3D_CMD_SHADER_DESTROY = 1060,
   SVGA_3D_CMD_SET_SHADER = 1061,
   SVGA_3D_CMD_SET_SHADER_CONST = 1062,
   SVGA_3D_CMD_DRAW_PRIMITIVES = 1063,
   SVGA_3D_CMD_SETSCISSORRECT = 1064,
   SVGA_3D_CMD_GENERATE_MIPMAPS = 1071,
   SVGA_3D_CMD_DEAD17 = 1090,
   SVGA_3D_CMD_DX_PRESENTBLT = 1180,
   SVGA_3D_CMD_LOGICOPS_BITBLT = 1259,
   SVGA_3D_CMD_LOGICOPS_TRANSBLT = 1260,
   SVGA_3D_CMD_LOGICOPS_STRETCHBLT = 1261,
   SVGA_3D_CMD_LOGICOPS_COLORFILL = 1262,
   SVGA_3D_CMD_LOGICOPS_ALPHABLEND = 1263,
   SVGA_3D_CMD_LOGICOPS_CLEARTYPEBLEND = 1264,
};

#pragma pack(push, 1)

// ---- surfaces, contexts, shaders ----
struct ReplaySurfaceCopy { // 1042: then ReplayCopyBox[(length - 24) / 36]
   ReplayImage src, dst;
};
struct ReplayContextId { // 1045, 1046
   uint32_t cid;
};
struct ReplayShaderDefine { // 1059: then the byte code
   uint32_t cid, shid, type;
};
struct ReplayShaderDestroy { // 1060
   uint32_t cid, shid, type;
};
struct ReplaySetShader { // 1061
   uint32_t cid, type, shid;
};

// ---- context state ----
struct ReplaySetRenderTarget { // 1050
   uint32_t cid, type;
   ReplayImage target;
};
struct ReplaySetTransform { // 1047
   uint32_t cid, type;
   float matrix[16];
};
struct ReplaySetZRange { // 1048
   uint32_t cid;
   float min, max;
};
struct ReplaySetMaterial { // 1052
   uint32_t cid, face;
   float diffuse[4], ambient[4], specular[4], emissive[4];
   float shininess;
};
struct ReplaySetLightData { // 1053: the 116-byte light data after the index
   uint32_t cid, index;
   uint8_t data[116];
};
struct ReplaySetLightEnabled { // 1054
   uint32_t cid, index, enabled;
};
struct ReplaySetRect { // 1055 viewport, 1064 scissor
   uint32_t cid;
   ReplayRect rect;
};
struct ReplaySetClipPlane { // 1056
   uint32_t cid, index;
   float plane[4];
};
struct ReplayRenderState { // 1049: u32 cid, then these
   uint32_t state, value;
};
struct ReplayTextureState { // 1051: u32 cid, then these
   uint32_t stage, name, value;
};
// 1062 (assumed order: context, first register, shader type, constant type),
// then 16-byte register values.
struct ReplaySetShaderConst {
   uint32_t cid, reg, type, ctype;
};

// ---- blits and logic operations ----
struct ReplaySurfaceStretchBlt { // 1043
   ReplayImage src, dst;
   ReplayBox srcBox, dstBox;
   uint32_t mode;
};
struct ReplayDXPresentBlt { // 1180
   uint32_t srcSid, srcSubResource, dstSid, dstSubResource;
   ReplayBox srcBox, dstBox;
   uint32_t mode;
};
struct ReplayGenerateMipmaps { // 1071
   uint32_t sid, filter;
};
// The logic-op word of the blits and the colour fill: a 16-bit logic op and
// a 16-bit ROP3 code (the fixed parts leave no other room).
struct ReplayLogicOpsBitBlt { // 1259: then ReplayCopyBox[(length - 28) / 36]
   ReplayImage src, dst;
   uint16_t logicOp, rop3;
};
struct ReplayLogicOpsTransBlt { // 1260
   ReplayImage src, dst;
   uint32_t color, flags;
   ReplayBox srcBox, dstBox;
};
// 1261 (assumed: the clip record is a box like the other two).
struct ReplayLogicOpsStretchBlt {
   ReplayImage src, dst;
   uint32_t mode;
   ReplayBox srcBox, dstBox, clip;
};
struct ReplayLogicOpsColorFill { // 1262: then ReplayRect[(length - 20) / 16]
   ReplayImage dst;
   uint16_t logicOp, rop3;
   uint32_t color;
};
// 1263 (assumed: the clip rectangle is a box after the two boxes).
struct ReplayLogicOpsAlphaBlend {
   ReplayImage src, dst;
   uint32_t alpha, flags;
   ReplayBox srcBox, dstBox, clip;
};
struct ReplayLogicOpsClearTypeBlend { // 1264 and 1090: then ReplayBox[(length - 68) / 24]
   ReplayImage tmp, dst, gammaSurf, alphaSurf;
   int32_t gamma;
   uint32_t color, color2;
   int32_t alphaOffsetX, alphaOffsetY;
};

// ---- pre-DX draw and clear ----
struct ReplayDrawPrimitives { // 1063: then declarations, ranges, optional divisors
   uint32_t cid, numVertexDecls, numRanges;
};
struct ReplayVertexDecl { // 36 bytes
   uint32_t type, method, usage, usageIndex;
   uint32_t sid, offset, stride;
   uint32_t rangeFirst, rangeLast;
};
struct ReplayPrimitiveRange { // 28 bytes
   uint32_t primType, primitiveCount;
   uint32_t indexSid, indexOffset, indexStride;
   uint32_t indexWidth;
   int32_t indexBias;
};
struct ReplayClear { // 1057: then ReplayRect[(length - 20) / 16]
   uint32_t cid, flags, color;
   float depth;
   uint32_t stencil;
};

#pragma pack(pop)

static_assert(sizeof(ReplaySurfaceCopy) == 24 && sizeof(ReplayShaderDefine) == 12);
static_assert(sizeof(ReplaySetRenderTarget) == 20 && sizeof(ReplaySetTransform) == 72);
static_assert(sizeof(ReplaySetMaterial) == 76 && sizeof(ReplaySetLightData) == 124);
static_assert(sizeof(ReplaySetShaderConst) == 16);
static_assert(sizeof(ReplaySurfaceStretchBlt) == 76 && sizeof(ReplayDXPresentBlt) == 68);
static_assert(sizeof(ReplayLogicOpsBitBlt) == 28 && sizeof(ReplayLogicOpsColorFill) == 20);
static_assert(sizeof(ReplayLogicOpsClearTypeBlend) == 68);
static_assert(sizeof(ReplayVertexDecl) == 36 && sizeof(ReplayPrimitiveRange) == 28);
static_assert(sizeof(ReplayDrawPrimitives) == 12 && sizeof(ReplayClear) == 20);
