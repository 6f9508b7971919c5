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

// The SVGA 3D command ids used by name: X(id, name), the one source of the
// enum (SVGA_3D_CMD_<name>), the rows and the names. The command table checks
// its named slots against it.
#define REPLAY_SVGA3D_CMDS(X) \
   X(1040, SURFACE_DEFINE) \
   X(1041, SURFACE_DESTROY) \
   X(1042, SURFACE_COPY) \
   X(1043, SURFACE_STRETCHBLT) \
   X(1045, CONTEXT_DEFINE) \
   X(1046, CONTEXT_DESTROY) \
   X(1047, SETTRANSFORM) \
   X(1048, SETZRANGE) \
   X(1049, SETRENDERSTATE) \
   X(1050, SETRENDERTARGET) \
   X(1051, SETTEXTURESTATE) \
   X(1052, SETMATERIAL) \
   X(1053, SETLIGHTDATA) \
   X(1054, SETLIGHTENABLED) \
   X(1055, SETVIEWPORT) \
   X(1056, SETCLIPPLANE) \
   X(1057, CLEAR) \
   X(1059, SHADER_DEFINE) \
   X(1060, SHADER_DESTROY) \
   X(1061, SET_SHADER) \
   X(1062, SET_SHADER_CONST) \
   X(1063, DRAW_PRIMITIVES) \
   X(1064, SETSCISSORRECT) \
   X(1068, PRESENT_READBACK) \
   X(1070, SURFACE_DEFINE_V2) \
   X(1071, GENERATE_MIPMAPS) \
   X(1085, DEAD12) \
   X(1086, DEAD13) \
   X(1087, DEAD14) \
   X(1088, DEAD15) \
   X(1089, DEAD16) \
   X(1090, DEAD17) \
   X(1134, DEFINE_GB_SURFACE_V2) \
   X(1143, DX_DEFINE_CONTEXT) \
   X(1144, DX_DESTROY_CONTEXT) \
   X(1148, DX_SET_SINGLE_CONSTANT_BUFFER) \
   X(1149, DX_SET_SHADER_RESOURCES) \
   X(1150, DX_SET_SHADER) \
   X(1151, DX_SET_SAMPLERS) \
   X(1152, DX_DRAW) \
   X(1153, DX_DRAW_INDEXED) \
   X(1154, DX_DRAW_INSTANCED) \
   X(1155, DX_DRAW_INDEXED_INSTANCED) \
   X(1156, DX_DRAW_AUTO) \
   X(1157, DX_SET_INPUT_LAYOUT) \
   X(1158, DX_SET_VERTEX_BUFFERS) \
   X(1159, DX_SET_INDEX_BUFFER) \
   X(1160, DX_SET_TOPOLOGY) \
   X(1161, DX_SET_RENDERTARGETS) \
   X(1162, DX_SET_BLEND_STATE) \
   X(1163, DX_SET_DEPTHSTENCIL_STATE) \
   X(1164, DX_SET_RASTERIZER_STATE) \
   X(1169, DX_BEGIN_QUERY) \
   X(1170, DX_END_QUERY) \
   X(1172, DX_SET_PREDICATION) \
   X(1174, DX_SET_VIEWPORTS) \
   X(1175, DX_SET_SCISSORRECTS) \
   X(1176, DX_CLEAR_RENDERTARGET_VIEW) \
   X(1177, DX_CLEAR_DEPTHSTENCIL_VIEW) \
   X(1178, DX_PRED_COPY_REGION) \
   X(1179, DX_PRED_COPY) \
   X(1180, DX_PRESENTBLT) \
   X(1181, DX_GENMIPS) \
   X(1185, DX_DEFINE_SHADERRESOURCE_VIEW) \
   X(1186, DX_DESTROY_SHADERRESOURCE_VIEW) \
   X(1187, DX_DEFINE_RENDERTARGET_VIEW) \
   X(1188, DX_DESTROY_RENDERTARGET_VIEW) \
   X(1189, DX_DEFINE_DEPTHSTENCIL_VIEW) \
   X(1190, DX_DESTROY_DEPTHSTENCIL_VIEW) \
   X(1191, DX_DEFINE_ELEMENTLAYOUT) \
   X(1192, DX_DESTROY_ELEMENTLAYOUT) \
   X(1193, DX_DEFINE_BLEND_STATE) \
   X(1194, DX_DESTROY_BLEND_STATE) \
   X(1195, DX_DEFINE_DEPTHSTENCIL_STATE) \
   X(1196, DX_DESTROY_DEPTHSTENCIL_STATE) \
   X(1197, DX_DEFINE_RASTERIZER_STATE) \
   X(1198, DX_DESTROY_RASTERIZER_STATE) \
   X(1199, DX_DEFINE_SAMPLER_STATE) \
   X(1200, DX_DESTROY_SAMPLER_STATE) \
   X(1204, DX_DEFINE_STREAMOUTPUT) \
   X(1205, DX_DESTROY_STREAMOUTPUT) \
   X(1206, DX_SET_STREAMOUTPUT) \
   X(1210, DX_TRANSFER_FROM_BUFFER) \
   X(1215, DX_PRED_TRANSFER_FROM_BUFFER) \
   X(1220, DX_SET_VS_CONSTANT_BUFFER_OFFSET) \
   X(1221, DX_SET_PS_CONSTANT_BUFFER_OFFSET) \
   X(1222, DX_SET_GS_CONSTANT_BUFFER_OFFSET) \
   X(1223, DX_SET_HS_CONSTANT_BUFFER_OFFSET) \
   X(1224, DX_SET_DS_CONSTANT_BUFFER_OFFSET) \
   X(1225, DX_SET_CS_CONSTANT_BUFFER_OFFSET) \
   X(1239, DEFINE_GB_SURFACE_V3) \
   X(1240, DX_RESOLVE_COPY) \
   X(1241, DX_PRED_RESOLVE_COPY) \
   X(1242, DX_PRED_CONVERT_REGION) \
   X(1243, DX_PRED_CONVERT) \
   X(1245, DX_DEFINE_UA_VIEW) \
   X(1246, DX_DESTROY_UA_VIEW) \
   X(1247, DX_CLEAR_UA_VIEW_UINT) \
   X(1248, DX_CLEAR_UA_VIEW_FLOAT) \
   X(1249, DX_COPY_STRUCTURE_COUNT) \
   X(1250, DX_SET_UA_VIEWS) \
   X(1251, DX_DRAW_INDEXED_INSTANCED_INDIRECT) \
   X(1252, DX_DRAW_INSTANCED_INDIRECT) \
   X(1253, DX_DISPATCH) \
   X(1254, DX_DISPATCH_INDIRECT) \
   X(1255, WRITE_ZERO_SURFACE) \
   X(1258, DX_SET_STRUCTURE_COUNT) \
   X(1259, LOGICOPS_BITBLT) \
   X(1260, LOGICOPS_TRANSBLT) \
   X(1261, LOGICOPS_STRETCHBLT) \
   X(1262, LOGICOPS_COLORFILL) \
   X(1263, LOGICOPS_ALPHABLEND) \
   X(1264, LOGICOPS_CLEARTYPEBLEND) \
   X(1267, DEFINE_GB_SURFACE_V4) \
   X(1268, DX_SET_CS_UA_VIEWS) \
   X(1269, DX_SET_MIN_LOD) \
   X(1270, DX_CLEAR_RENDERTARGET_VIEW_BOX) \
   X(1271, DX_CLEAR_UA_VIEW_BOX) \
   X(1272, DX_DEFINE_DEPTHSTENCIL_VIEW_V2) \
   X(1274, DX_SET_SHADER_IFACE) \
   X(1288, DX_DEFINE_RASTERIZER_STATE_V2) \
   X(1294, CLEAR_VIDEO_BOX) \
   X(1295, VIDEO_BLT) \
   X(1298, ML_DEFINE_TENSOR_VIEW) \
   X(1299, ML_DESTROY_TENSOR_VIEW) \
   X(1301, ML_DESTROY_GRAPH) \
   X(1302, ML_RUN_GRAPH)

enum ReplaySVGA3dCmdId : uint32_t {
#define REPLAY_SVGA3D_CMD_ENUM(id, name) SVGA_3D_CMD_##name = id,
   REPLAY_SVGA3D_CMDS(REPLAY_SVGA3D_CMD_ENUM)
#undef REPLAY_SVGA3D_CMD_ENUM
};

struct ReplaySVGA3dCmdRow {
   uint32_t id;
   const char *name;
};
inline constexpr ReplaySVGA3dCmdRow kReplaySVGA3dCmds[] = {
#define REPLAY_SVGA3D_CMD_ROW(id, name) {id, "SVGA_3D_CMD_" #name},
   REPLAY_SVGA3D_CMDS(REPLAY_SVGA3D_CMD_ROW)
#undef REPLAY_SVGA3D_CMD_ROW
};
inline constexpr uint32_t kReplaySVGA3dCmdCount = 127;
static_assert(sizeof(kReplaySVGA3dCmds) / sizeof(kReplaySVGA3dCmds[0]) == kReplaySVGA3dCmdCount);
static_assert([] {
   for (uint32_t i = 1; i < kReplaySVGA3dCmdCount; i++) {
      if (kReplaySVGA3dCmds[i - 1].id >= kReplaySVGA3dCmds[i].id) {
         return false;
      }
   }
   return true;
}(), "one row per id, in order");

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
