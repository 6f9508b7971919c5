/*
 * Turns a command slot into its handler, minimum body length, counter name and statistics timer. A
 * single macro list of slots and names feeds the own-slot table, the counter names and the timers,
 * and compile-time checks tie that list to the wire tables. ReplayFifo_BuildCmdTable fills a local
 * copy with defaults, then the built-in registrations, then the caller's, and copies it into a
 * page that is write-protected and compared with the copy. The lookups are plain array reads by
 * slot that take no lock, so the build has to finish before dispatch starts and must not overlap
 * it.
 */
#include "role/replay/replayFifoCmdTable.h"

#include <cstring>
#include <string_view>

#include "main/qelHost.h"
#include "main/qelStats.h"
#include "platform/qelbase/panic.h"
#include "public/replayWire.h"

// Slots with a handler of their own and the counters they count under.
#define REPLAY_FIFO_OWN_SLOTS(X) \
   X(  0, QELREPLAY_CONTROL_DEFINE_SCREENS) \
   X(  1, QELREPLAY_CONTROL_UPLOAD_ENTIRE_IMAGE) \
   X(  2, QELREPLAY_CONTROL_PRESENT) \
   X(  3, QELREPLAY_CONTROL_LOAD_CAPS) \
   X(  4, QELREPLAY_CONTROL_UPLOAD_IMAGE) \
   X(  5, QELREPLAY_CONTROL_TIMESTAMP) \
   X(  8, QELREPLAY_CONTROL_DEFINE_GMR) \
   X(  9, QELREPLAY_CONTROL_WRITE_GMR) \
   X( 10, QELREPLAY_CONTROL_GMR_SURFACE_DMA) \
   X( 11, QELREPLAY_CONTROL_INSERT_FENCE) \
   X( 12, QELREPLAY_CONTROL_SYNC_FENCE) \
   X( 13, QELREPLAY_CONTROL_DEFINE_DX_SHADER) \
   X( 14, QELREPLAY_CONTROL_DESTROY_DX_SHADER) \
   X( 15, QELREPLAY_CONTROL_SET_GLOBAL_DX_CONTEXT) \
   X( 16, QELREPLAY_CONTROL_DEFINE_DX_QUERY) \
   X( 17, QELREPLAY_CONTROL_DESTROY_DX_QUERY) \
   X( 18, QELREPLAY_CONTROL_SET_SO_STATE) \
   X( 19, QELREPLAY_CONTROL_DEBUG_MARKER) \
   X( 20, QELREPLAY_CONTROL_DOWNLOAD_PARTIAL_IMAGE) \
   X( 21, QELREPLAY_CONTROL_PALETTE_BLT) \
   X( 22, QELREPLAY_CONTROL_DX_SET_SO_TARGETS) \
   X( 23, QELREPLAY_CONTROL_UPLOAD_IMAGE_MS) \
   X( 24, QELREPLAY_CONTROL_DOWNLOAD_IMAGE_MS) \
   X( 26, QELREPLAY_CONTROL_BASIC_COLOR_FILL) \
   X( 27, QELREPLAY_CONTROL_BASIC_BIT_BLT) \
   X( 28, QELREPLAY_CONTROL_BASIC_ALPHA_BLEND) \
   X( 29, QELREPLAY_CONTROL_APPLY_COLOR_KEY) \
   X( 30, QELREPLAY_CONTROL_DX_DEFINE_STREAM_OUTPUT_WITH_MOB) \
   X( 31, QELREPLAY_CONTROL_DX_READBACK_STRUCTURE_COUNT) \
   X( 32, QELREPLAY_CONTROL_BASIC_STRETCH_BLT) \
   X( 33, QELREPLAY_CONTROL_DX_GET_QUERY_RESULT) \
   X( 34, QELREPLAY_CONTROL_UPLOAD_IMAGE2) \
   X( 35, QELREPLAY_CONTROL_WINDOW_SCALE) \
   X( 36, QELREPLAY_CONTROL_UPLOAD_IMAGE3) \
   X( 37, QELREPLAY_CONTROL_DEFINE_ASYNC_BUFFER) \
   X( 38, QELREPLAY_CONTROL_DESTROY_ASYNC_BUFFER) \
   X( 39, QELREPLAY_CONTROL_ASYNC_READBACK) \
   X( 40, QELREPLAY_CONTROL_INVALIDATE_ASYNC_BUFFER) \
   X( 41, QELREPLAY_CONTROL_MAP_ASYNC_BUFFER) \
   X( 48, QELREPLAY_CONTROL_DX_COPY_REGION) \
   X( 50, QELREPLAY_CONTROL_INIT_SURFACE_CONTENT) \
   X( 53, QELREPLAY_CONTROL_APPLY_CHANGE_MAP) \
   X( 55, QELREPLAY_CONTROL_DEBUG_FILL) \
   X( 56, QELREPLAY_CONTROL_ML_DEFINE_GRAPH) \
   X( 64, QELREPLAY_SANDBOX_GET_QEL_CAPS) \
   X( 65, QELREPLAY_SANDBOX_DOWNLOAD_ENTIRE_IMAGE) \
   X( 66, QELREPLAY_SANDBOX_DX_GET_SO_OFFSET) \
   X( 67, QELREPLAY_SANDBOX_DOWNLOAD_IMAGE_MS) \
   X( 68, QELREPLAY_SANDBOX_INSERT_FENCE64) \
   X( 69, QELREPLAY_SANDBOX_SYNC_FENCE64) \
   X( 70, QELREPLAY_SANDBOX_DEFINE_SHARED_SURFACE_HANDLE) \
   X( 71, QELREPLAY_SANDBOX_DESTROY_SHARED_SURFACE_HANDLE) \
   X( 72, QELREPLAY_SANDBOX_BLIT_SURFACE_TO_SHARED_SURFACE) \
   X( 73, QELREPLAY_SANDBOX_UPLOAD_PARTIAL_IMAGE) \
   X( 74, QELREPLAY_SANDBOX_UPLOAD_IMAGE_MS) \
   X( 75, QELREPLAY_SANDBOX_DX_READBACK_STRUCTURE_COUNT) \
   X( 76, QELREPLAY_SANDBOX_DOWNLOAD_PARTIAL_IMAGE) \
   X( 77, QELREPLAY_SANDBOX_MANAGE_SCREEN) \
   X( 78, QELREPLAY_SANDBOX_UPDATE_SCREEN) \
   X( 79, QELREPLAY_SANDBOX_END_FRAME) \
   X( 80, QELREPLAY_SANDBOX_BLIT_SHARED_SURFACE_TO_SURFACE) \
   X( 81, QELREPLAY_SANDBOX_ASYNC_READBACK) \
   X( 82, QELREPLAY_SANDBOX_MEMCOPY_DATA) \
   X( 84, SVGA_3D_CMD_SURFACE_DESTROY) \
   X( 85, SVGA_3D_CMD_SURFACE_COPY) \
   X( 86, SVGA_3D_CMD_SURFACE_STRETCHBLT) \
   X( 88, SVGA_3D_CMD_CONTEXT_DEFINE) \
   X( 89, SVGA_3D_CMD_CONTEXT_DESTROY) \
   X( 90, SVGA_3D_CMD_SETTRANSFORM) \
   X( 91, SVGA_3D_CMD_SETZRANGE) \
   X( 92, SVGA_3D_CMD_SETRENDERSTATE) \
   X( 93, SVGA_3D_CMD_SETRENDERTARGET) \
   X( 94, SVGA_3D_CMD_SETTEXTURESTATE) \
   X( 95, SVGA_3D_CMD_SETMATERIAL) \
   X( 96, SVGA_3D_CMD_SETLIGHTDATA) \
   X( 97, SVGA_3D_CMD_SETLIGHTENABLED) \
   X( 98, SVGA_3D_CMD_SETVIEWPORT) \
   X( 99, SVGA_3D_CMD_SETCLIPPLANE) \
   X(100, SVGA_3D_CMD_CLEAR) \
   X(102, SVGA_3D_CMD_SHADER_DEFINE) \
   X(103, SVGA_3D_CMD_SHADER_DESTROY) \
   X(104, SVGA_3D_CMD_SET_SHADER) \
   X(105, SVGA_3D_CMD_SET_SHADER_CONST) \
   X(106, SVGA_3D_CMD_DRAW_PRIMITIVES) \
   X(107, SVGA_3D_CMD_SETSCISSORRECT) \
   X(111, SVGA_3D_CMD_PRESENT_READBACK) \
   X(113, SVGA_3D_CMD_SURFACE_DEFINE_V2) \
   X(114, SVGA_3D_CMD_GENERATE_MIPMAPS) \
   X(128, SVGA_3D_CMD_DEAD12) \
   X(129, SVGA_3D_CMD_DEAD13) \
   X(130, SVGA_3D_CMD_DEAD14) \
   X(131, SVGA_3D_CMD_DEAD15) \
   X(132, SVGA_3D_CMD_DEAD16) \
   X(133, SVGA_3D_CMD_DEAD17) \
   X(177, SVGA_3D_CMD_DEFINE_GB_SURFACE_V2) \
   X(186, SVGA_3D_CMD_DX_DEFINE_CONTEXT) \
   X(187, SVGA_3D_CMD_DX_DESTROY_CONTEXT) \
   X(191, SVGA_3D_CMD_DX_SET_SINGLE_CONSTANT_BUFFER) \
   X(192, SVGA_3D_CMD_DX_SET_SHADER_RESOURCES) \
   X(193, SVGA_3D_CMD_DX_SET_SHADER) \
   X(194, SVGA_3D_CMD_DX_SET_SAMPLERS) \
   X(195, SVGA_3D_CMD_DX_DRAW) \
   X(196, SVGA_3D_CMD_DX_DRAW_INDEXED) \
   X(197, SVGA_3D_CMD_DX_DRAW_INSTANCED) \
   X(198, SVGA_3D_CMD_DX_DRAW_INDEXED_INSTANCED) \
   X(199, SVGA_3D_CMD_DX_DRAW_AUTO) \
   X(200, SVGA_3D_CMD_DX_SET_INPUT_LAYOUT) \
   X(201, SVGA_3D_CMD_DX_SET_VERTEX_BUFFERS) \
   X(202, SVGA_3D_CMD_DX_SET_INDEX_BUFFER) \
   X(203, SVGA_3D_CMD_DX_SET_TOPOLOGY) \
   X(204, SVGA_3D_CMD_DX_SET_RENDERTARGETS) \
   X(205, SVGA_3D_CMD_DX_SET_BLEND_STATE) \
   X(206, SVGA_3D_CMD_DX_SET_DEPTHSTENCIL_STATE) \
   X(207, SVGA_3D_CMD_DX_SET_RASTERIZER_STATE) \
   X(212, SVGA_3D_CMD_DX_BEGIN_QUERY) \
   X(213, SVGA_3D_CMD_DX_END_QUERY) \
   X(215, SVGA_3D_CMD_DX_SET_PREDICATION) \
   X(217, SVGA_3D_CMD_DX_SET_VIEWPORTS) \
   X(218, SVGA_3D_CMD_DX_SET_SCISSORRECTS) \
   X(219, SVGA_3D_CMD_DX_CLEAR_RENDERTARGET_VIEW) \
   X(220, SVGA_3D_CMD_DX_CLEAR_DEPTHSTENCIL_VIEW) \
   X(221, SVGA_3D_CMD_DX_PRED_COPY_REGION) \
   X(222, SVGA_3D_CMD_DX_PRED_COPY) \
   X(223, SVGA_3D_CMD_DX_PRESENTBLT) \
   X(224, SVGA_3D_CMD_DX_GENMIPS) \
   X(228, SVGA_3D_CMD_DX_DEFINE_SHADERRESOURCE_VIEW) \
   X(229, SVGA_3D_CMD_DX_DESTROY_SHADERRESOURCE_VIEW) \
   X(230, SVGA_3D_CMD_DX_DEFINE_RENDERTARGET_VIEW) \
   X(231, SVGA_3D_CMD_DX_DESTROY_RENDERTARGET_VIEW) \
   X(232, SVGA_3D_CMD_DX_DEFINE_DEPTHSTENCIL_VIEW) \
   X(233, SVGA_3D_CMD_DX_DESTROY_DEPTHSTENCIL_VIEW) \
   X(234, SVGA_3D_CMD_DX_DEFINE_ELEMENTLAYOUT) \
   X(235, SVGA_3D_CMD_DX_DESTROY_ELEMENTLAYOUT) \
   X(236, SVGA_3D_CMD_DX_DEFINE_BLEND_STATE) \
   X(237, SVGA_3D_CMD_DX_DESTROY_BLEND_STATE) \
   X(238, SVGA_3D_CMD_DX_DEFINE_DEPTHSTENCIL_STATE) \
   X(239, SVGA_3D_CMD_DX_DESTROY_DEPTHSTENCIL_STATE) \
   X(240, SVGA_3D_CMD_DX_DEFINE_RASTERIZER_STATE) \
   X(241, SVGA_3D_CMD_DX_DESTROY_RASTERIZER_STATE) \
   X(242, SVGA_3D_CMD_DX_DEFINE_SAMPLER_STATE) \
   X(243, SVGA_3D_CMD_DX_DESTROY_SAMPLER_STATE) \
   X(247, SVGA_3D_CMD_DX_DEFINE_STREAMOUTPUT) \
   X(248, SVGA_3D_CMD_DX_DESTROY_STREAMOUTPUT) \
   X(249, SVGA_3D_CMD_DX_SET_STREAMOUTPUT) \
   X(253, SVGA_3D_CMD_DX_TRANSFER_FROM_BUFFER) \
   X(258, SVGA_3D_CMD_DX_PRED_TRANSFER_FROM_BUFFER) \
   X(263, SVGA_3D_CMD_DX_SET_VS_CONSTANT_BUFFER_OFFSET) \
   X(264, SVGA_3D_CMD_DX_SET_PS_CONSTANT_BUFFER_OFFSET) \
   X(265, SVGA_3D_CMD_DX_SET_GS_CONSTANT_BUFFER_OFFSET) \
   X(266, SVGA_3D_CMD_DX_SET_HS_CONSTANT_BUFFER_OFFSET) \
   X(267, SVGA_3D_CMD_DX_SET_DS_CONSTANT_BUFFER_OFFSET) \
   X(268, SVGA_3D_CMD_DX_SET_CS_CONSTANT_BUFFER_OFFSET) \
   X(282, SVGA_3D_CMD_DEFINE_GB_SURFACE_V3) \
   X(283, SVGA_3D_CMD_DX_RESOLVE_COPY) \
   X(284, SVGA_3D_CMD_DX_PRED_RESOLVE_COPY) \
   X(285, SVGA_3D_CMD_DX_PRED_CONVERT_REGION) \
   X(286, SVGA_3D_CMD_DX_PRED_CONVERT) \
   X(288, SVGA_3D_CMD_DX_DEFINE_UA_VIEW) \
   X(289, SVGA_3D_CMD_DX_DESTROY_UA_VIEW) \
   X(290, SVGA_3D_CMD_DX_CLEAR_UA_VIEW_UINT) \
   X(291, SVGA_3D_CMD_DX_CLEAR_UA_VIEW_FLOAT) \
   X(292, SVGA_3D_CMD_DX_COPY_STRUCTURE_COUNT) \
   X(293, SVGA_3D_CMD_DX_SET_UA_VIEWS) \
   X(294, SVGA_3D_CMD_DX_DRAW_INDEXED_INSTANCED_INDIRECT) \
   X(295, SVGA_3D_CMD_DX_DRAW_INSTANCED_INDIRECT) \
   X(296, SVGA_3D_CMD_DX_DISPATCH) \
   X(297, SVGA_3D_CMD_DX_DISPATCH_INDIRECT) \
   X(298, SVGA_3D_CMD_WRITE_ZERO_SURFACE) \
   X(301, SVGA_3D_CMD_DX_SET_STRUCTURE_COUNT) \
   X(302, SVGA_3D_CMD_LOGICOPS_BITBLT) \
   X(303, SVGA_3D_CMD_LOGICOPS_TRANSBLT) \
   X(304, SVGA_3D_CMD_LOGICOPS_STRETCHBLT) \
   X(305, SVGA_3D_CMD_LOGICOPS_COLORFILL) \
   X(306, SVGA_3D_CMD_LOGICOPS_ALPHABLEND) \
   X(307, SVGA_3D_CMD_LOGICOPS_CLEARTYPEBLEND) \
   X(310, SVGA_3D_CMD_DEFINE_GB_SURFACE_V4) \
   X(311, SVGA_3D_CMD_DX_SET_CS_UA_VIEWS) \
   X(312, SVGA_3D_CMD_DX_SET_MIN_LOD) \
   X(313, SVGA_3D_CMD_DX_CLEAR_RENDERTARGET_VIEW_BOX) \
   X(314, SVGA_3D_CMD_DX_CLEAR_UA_VIEW_BOX) \
   X(315, SVGA_3D_CMD_DX_DEFINE_DEPTHSTENCIL_VIEW_V2) \
   X(317, SVGA_3D_CMD_DX_SET_SHADER_IFACE) \
   X(331, SVGA_3D_CMD_DX_DEFINE_RASTERIZER_STATE_V2) \
   X(337, SVGA_3D_CMD_CLEAR_VIDEO_BOX) \
   X(338, SVGA_3D_CMD_VIDEO_BLT) \
   X(341, SVGA_3D_CMD_ML_DEFINE_TENSOR_VIEW) \
   X(342, SVGA_3D_CMD_ML_DESTROY_TENSOR_VIEW) \
   X(344, SVGA_3D_CMD_ML_DESTROY_GRAPH) \
   X(345, SVGA_3D_CMD_ML_RUN_GRAPH)

namespace {

// 512 entries of 8 bytes fill exactly 4096 bytes, so changing the protection of the table touches
// no neighbouring variable. Entries 348 to 511 are padding and stay zero.
constexpr uint32_t kTableEntries = 512;  // 4096 bytes: 348 handlers, then zero

// One row of the macro list: the slot and the name it counts under once a handler is registered. A
// slot's position in kOwnSlots is also its position in kOwnTimers.
struct OwnSlot {
   uint32_t slot;
   const char *counterName;
};

// The macro joins the command's spelled name and the suffix at compile time, so slot 84 gets
// "SVGA_3D_CMD_SURFACE_DESTROY_ReplayFifo". The strings are literals, which lets the lookups hand
// out bare pointers without any ownership.
constexpr OwnSlot kOwnSlots[] = {
#define REPLAY_FIFO_OWN_ROW(slot, name) {slot, #name "_ReplayFifo"},
#define X REPLAY_FIFO_OWN_ROW
   REPLAY_FIFO_OWN_SLOTS(X)
#undef X
#undef REPLAY_FIFO_OWN_ROW
};
// Adding or removing a row in the list means changing the constant in the header too, or the build
// stops here.
static_assert(std::size(kOwnSlots) == kReplayFifoOwnHandlerSlots);

// Requires strictly rising slots below kReplaySlotCount. Because equal neighbours fail as well,
// this also proves that no slot is listed twice, so OwnIndexOf has at most one match.
constexpr bool OwnSlotsAreSortedAndInRange()
{
   for (size_t i = 0; i < std::size(kOwnSlots); i++) {
      // The i > 0 test comes first so that the first row is not compared with an element before
      // the array.
      if (kOwnSlots[i].slot >= kReplaySlotCount || (i > 0 && kOwnSlots[i - 1].slot >= kOwnSlots[i].slot)) {
         return false;
      }
   }
   return true;
}
static_assert(OwnSlotsAreSortedAndInRange());

// Every slot the list names after an SVGA 3D command is that command's slot.
constexpr bool SVGASlotsMatchTheirIds()
{
   // Expands the list a second time with the bare command names, since the counter names in
   // kOwnSlots already carry the suffix and would not match the wire table's names.
   struct Named {
      uint32_t slot;
      std::string_view name;
   };
   constexpr Named kNamed[] = {
#define REPLAY_FIFO_NAMED_ROW(slot, name) {slot, #name},
      REPLAY_FIFO_OWN_SLOTS(REPLAY_FIFO_NAMED_ROW)
#undef REPLAY_FIFO_NAMED_ROW
   };
   for (const Named &n : kNamed) {
      // The QELREPLAY_ rows are control or sandbox commands without an SVGA 3D id to compare;
      // their slots are checked against the control table further down.
      if (!n.name.starts_with("SVGA_3D_CMD_")) {
         continue;
      }
      bool found = false;
      for (const ReplaySVGA3dCmdRow &row : kReplaySVGA3dCmds) {
         if (n.name == row.name) {
            // The id is tested against the base before it is converted, so an id below the range
            // fails instead of being turned into a meaningless slot. With slot = id - 957, the row
            // for slot 84 has to carry id 1041.
            found = row.id >= kReplaySlotBase && ReplayWire_SlotOfId(row.id) == n.slot;
            break;
         }
      }
      // A name the wire table does not know fails the build too, so a misspelled row cannot slip
      // through unchecked.
      if (!found) {
         return false;
      }
   }
   return true;
}
static_assert(SVGASlotsMatchTheirIds(), "a named slot is its command id's slot");

// Checks both directions over the control indices: a listed slot must have a supported kind, and
// an unlisted one must be Unsupported. Index 6, for example, is not in the list, so its control
// table row has to say Unsupported. A control command is therefore added or retired in both tables
// together.
constexpr bool ControlKindsMatchOwnSlots()
{
   for (uint32_t index = 0; index < kReplayControlCount; index++) {
      bool own = false;
      for (const OwnSlot &s : kOwnSlots) {
         own = own || s.slot == index;
      }
      if (own != (kReplayControlTable[index].kind != ReplayControlKind::Unsupported)) {
         return false;
      }
   }
   return true;
}
static_assert(ControlKindsMatchOwnSlots());

// Finds a slot's row by linear search and returns its position, or -1 when the slot has no row.
// Position and slot differ as soon as the list has a gap: slot 8 is at position 6, because slots 6
// and 7 are absent.
constexpr int OwnIndexOf(uint32_t slot)
{
   for (size_t i = 0; i < std::size(kOwnSlots); i++) {
      if (kOwnSlots[i].slot == slot) {
         return static_cast<int>(i);
      }
   }
   return -1;
}

// The page the dispatch reads handlers from, holding their addresses as integers. It is zero until
// the first build, so a lookup before that yields a null handler.
alignas(4096) uint64_t gCmdTable[kTableEntries];
// This array and the ones for names and timers are indexed by slot like the page, but are written
// directly during a build and not through the local copy.
uint32_t gMinLength[kReplaySlotCount];
const char *gCounterName[kReplaySlotCount];

}  // namespace

#if QEL_BUILD_STATS
// The timer shared by the slots that have no registered handler.
QELSTAT_DEFINE_TIMER(ReplayFifoCmdInvalid);
#define REPLAY_FIFO_DEFINE_TIMER(slot, name) QELSTAT_DEFINE_TIMER(name##_ReplayFifo);
// Defines one timer per listed slot. This stands outside the unnamed namespace, and the pointers
// below refer to the variables by their pasted names.
REPLAY_FIFO_OWN_SLOTS(REPLAY_FIFO_DEFINE_TIMER)
#undef REPLAY_FIFO_DEFINE_TIMER
namespace {
// Expanded from the same list as kOwnSlots and so in the same order; Register relies on this when
// it uses one index for both arrays.
uint64_t *const kOwnTimers[] = {
#define REPLAY_FIFO_TIMER_PTR(slot, name) QELStatVar_##name##_ReplayFifo,
   REPLAY_FIFO_OWN_SLOTS(REPLAY_FIFO_TIMER_PTR)
#undef REPLAY_FIFO_TIMER_PTR
};
uint64_t *gSlotTimer[kReplaySlotCount];
}  // namespace
#endif

namespace {

// Commands this process must never receive.
#define REPLAY_FIFO_STOP_HANDLER(name)                                                            \
   uint32_t ReplayFifo_Stop##name(const uint8_t *, uint32_t)                                       \
   {                                                                                               \
      VERIFY(false);                                                                               \
      return REPLAY_STATUS_UNSUPPORTED;                                                            \
   }
// These handlers ignore their arguments and stop the process through VERIFY; the return only
// completes the signature. They are registered with minimum length 0, so a short or empty body is
// not refused beforehand and still reaches the stop.
REPLAY_FIFO_STOP_HANDLER(DefineScreens)
REPLAY_FIFO_STOP_HANDLER(Present)
REPLAY_FIFO_STOP_HANDLER(Timestamp)
REPLAY_FIFO_STOP_HANDLER(DefineGMR)
REPLAY_FIFO_STOP_HANDLER(WriteGMR)
REPLAY_FIFO_STOP_HANDLER(GMRSurfaceDMA)
REPLAY_FIFO_STOP_HANDLER(DownloadPartialImage)
REPLAY_FIFO_STOP_HANDLER(DXGetQueryResult)
REPLAY_FIFO_STOP_HANDLER(AsyncReadback)
REPLAY_FIFO_STOP_HANDLER(MapAsyncBuffer)
REPLAY_FIFO_STOP_HANDLER(MLDefineGraph)
REPLAY_FIFO_STOP_HANDLER(MLDefineTensorView)
REPLAY_FIFO_STOP_HANDLER(MLDestroyTensorView)
REPLAY_FIFO_STOP_HANDLER(MLDestroyGraph)
REPLAY_FIFO_STOP_HANDLER(MLRunGraph)
#undef REPLAY_FIFO_STOP_HANDLER

constexpr ReplayFifoCmdRegistration kBuiltin[] = {
   {REPLAY_CONTROL_DEFINE_SCREENS, ReplayFifo_StopDefineScreens, 0},
   {REPLAY_CONTROL_PRESENT, ReplayFifo_StopPresent, 0},
   {REPLAY_CONTROL_TIMESTAMP, ReplayFifo_StopTimestamp, 0},
   {REPLAY_CONTROL_DEFINE_GMR, ReplayFifo_StopDefineGMR, 0},
   {REPLAY_CONTROL_WRITE_GMR, ReplayFifo_StopWriteGMR, 0},
   {REPLAY_CONTROL_GMR_SURFACE_DMA, ReplayFifo_StopGMRSurfaceDMA, 0},
   {REPLAY_CONTROL_DOWNLOAD_PARTIAL_IMAGE, ReplayFifo_StopDownloadPartialImage, 0},
   {REPLAY_CONTROL_DX_GET_QUERY_RESULT, ReplayFifo_StopDXGetQueryResult, 0},
   {REPLAY_CONTROL_ASYNC_READBACK, ReplayFifo_StopAsyncReadback, 0},
   {REPLAY_CONTROL_MAP_ASYNC_BUFFER, ReplayFifo_StopMapAsyncBuffer, 0},
   {REPLAY_CONTROL_ML_DEFINE_GRAPH, ReplayFifo_StopMLDefineGraph, 0},
   {ReplayWire_SlotOfId(SVGA_3D_CMD_ML_DEFINE_TENSOR_VIEW), ReplayFifo_StopMLDefineTensorView, 0},
   {ReplayWire_SlotOfId(SVGA_3D_CMD_ML_DESTROY_TENSOR_VIEW), ReplayFifo_StopMLDestroyTensorView, 0},
   {ReplayWire_SlotOfId(SVGA_3D_CMD_ML_DESTROY_GRAPH), ReplayFifo_StopMLDestroyGraph, 0},
   {ReplayWire_SlotOfId(SVGA_3D_CMD_ML_RUN_GRAPH), ReplayFifo_StopMLRunGraph, 0},
   {ReplayWire_SlotOfId(SVGA_3D_CMD_PRESENT_READBACK), ReplayFifo_CmdIgnored, 0},
};

// Writes the handler into the table passed in, but the length, name and timer straight into the
// global arrays. All of them are overwritten, so when a slot is registered twice the last
// registration wins as a whole and nothing of the earlier one remains.
void Register(uint64_t *table, const ReplayFifoCmdRegistration &r)
{
   // Registrations come from this program, never from the guest: a slot
   // outside the own-handler set is a programming error.
   VERIFY(r.slot < kReplaySlotCount && OwnIndexOf(r.slot) >= 0 && r.handler != nullptr);
   table[r.slot] = reinterpret_cast<uint64_t>(r.handler);
   gMinLength[r.slot] = r.minLength;
   // The index cannot be -1 here, because the check above has already required the slot to have a
   // row.
   gCounterName[r.slot] = kOwnSlots[OwnIndexOf(r.slot)].counterName;
#if QEL_BUILD_STATS
   gSlotTimer[r.slot] = kOwnTimers[OwnIndexOf(r.slot)];
#endif
}

}  // namespace

// The default entry for slots nobody registered. It reads nothing from the body, and its distinct
// status lets the caller tell such a command from a handled one.
uint32_t ReplayFifo_CmdUnsupported(const uint8_t *, uint32_t) { return REPLAY_STATUS_UNSUPPORTED; }

// Reports success without looking at the body. The built-in list uses it for PRESENT_READBACK,
// which thus counts under its own name and not as an invalid command.
uint32_t ReplayFifo_CmdIgnored(const uint8_t *, uint32_t) { return REPLAY_STATUS_HANDLED; }

// The span views a constant array and stays valid for the whole run. The build applies these
// entries itself, so callers need not pass them in.
std::span<const ReplayFifoCmdRegistration> ReplayFifo_BuiltinRegistrations(void) { return kBuiltin; }

// Everything is assembled in the local copy first, so the page is writable only for the length of
// one copy. A registration that fails its check stops the process before the page is touched.
void ReplayFifo_BuildCmdTable(std::span<const ReplayFifoCmdRegistration> extra)
{
   uint64_t local[kTableEntries] = {};
   // Resetting each slot's entries in the side arrays keeps a second build from inheriting
   // lengths, names or timers of handlers that are no longer registered. A listed slot whose
   // module has not registered also keeps these defaults.
   for (uint32_t slot = 0; slot < kReplaySlotCount; slot++) {
      local[slot] = reinterpret_cast<uint64_t>(&ReplayFifo_CmdUnsupported);
      gMinLength[slot] = 0;
      gCounterName[slot] = "ReplayFifoCmdInvalid";
#if QEL_BUILD_STATS
      gSlotTimer[slot] = QELStatVar_ReplayFifoCmdInvalid;
#endif
   }
   for (const ReplayFifoCmdRegistration &r : kBuiltin) {
      Register(local, r);
   }
   // Applied after the built-ins, so a caller can replace one of them, for instance a stop
   // handler, by registering the same slot.
   for (const ReplayFifoCmdRegistration &r : extra) {
      Register(local, r);
   }
   // Lifts the write protection left by an earlier build; without this the copy of a second build
   // would hit a read-only page.
   QELHost_MemProtect(gCmdTable, sizeof gCmdTable, false);
   memcpy(gCmdTable, local, sizeof gCmdTable);
   QELHost_MemProtect(gCmdTable, sizeof gCmdTable, true);
   // Compares after protecting, so the check covers the contents as dispatch will see them.
   ReplayFifo_VerifyCmdTable(local);
}

// Compares all 4096 bytes, including the zero entries after the last slot, so the caller must
// supply a full 512-entry array and not just the 348 handlers.
void ReplayFifo_VerifyCmdTable(const uint64_t *expected)
{
   VERIFY(memcmp(gCmdTable, expected, sizeof gCmdTable) == 0);
}

// Does no range check: the caller must keep the slot below 348. A padding entry would come back as
// a null handler.
ReplayFifoCmdHandler ReplayFifo_SlotHandler(uint32_t slot)
{
   return reinterpret_cast<ReplayFifoCmdHandler>(gCmdTable[slot]);
}

uint32_t ReplayFifo_SlotMinLength(uint32_t slot) { return gMinLength[slot]; }

// Callers must cope with null, which is the result for every slot in a build without statistics.
uint64_t *ReplayFifo_SlotTimer(uint32_t slot)
{
#if QEL_BUILD_STATS
   return gSlotTimer[slot];
#else
   (void)slot;
   return nullptr;
#endif
}

// Unlike the dispatch lookups this accepts any slot and may be called before the first build, when
// the stored name is still null; both cases give the invalid name.
const char *ReplayFifo_SlotCounterName(uint32_t slot)
{
   return slot < kReplaySlotCount && gCounterName[slot] != nullptr ? gCounterName[slot] : "ReplayFifoCmdInvalid";
}

// Reads the constant list and not the built table, so the answer does not depend on whether a
// handler was registered. Slot 83, which has no row, gives null.
const char *ReplayFifo_OwnSlotCounterName(uint32_t slot)
{
   int i = slot < kReplaySlotCount ? OwnIndexOf(slot) : -1;
   return i < 0 ? nullptr : kOwnSlots[i].counterName;
}

// True for a slot that may be registered, even if its module has not done so and the command is
// still consumed as unsupported.
bool ReplayFifo_IsOwnHandlerSlot(uint32_t slot) { return slot < kReplaySlotCount && OwnIndexOf(slot) >= 0; }

const void *ReplayFifo_CmdTablePage(void) { return gCmdTable; }

const char *ReplayFifo_ControlCmdName(uint32_t index)
{
   // Only the pointer is returned, without the length, so the names in the control table have to
   // be null-terminated.
   return index < kReplayControlCount ? kReplayControlTable[index].name.data() : "ControlCmdUnknown";
}
