// Diagnostic formatting of control commands (no caller in the replay loop).
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/qelbase/log.h"
#include "public/replayWire.h"
#include "role/replay/replayFifoCmdTable.h"

namespace {

// Turns one control command into a single readable log line. A constant table maps a command index
// to its scalar fields, and the type of a field decides both how many bytes are read from the body
// and how the value is printed. The logging function first checks index and length against the
// control table, then looks up the row, then reads the fields one by one and appends them to a
// stack buffer that is logged at the end. It keeps no state between calls, and the body is not
// read until its length has matched.
enum class FieldType : uint8_t { U32, I32, U8, Handle, U64 };

// One printable value of a body. The offset counts bytes from the start of the body and must match
// the packed wire layout by hand: nothing here ties it to the body structs.
struct Field {
   const char *name;
   uint16_t offset;
   FieldType type;
};

// The fields print in the order listed, which need not be offset order: the entire-image upload
// lists mip (offset 8) before face (offset 4).
struct ControlFields {
   uint32_t index;
   // Unused entries are zero-initialised, so a null name ends a shorter list. The partial-image
   // upload fills all eight and has no such end mark; a ninth field needs a larger array.
   Field fields[8];
};

// Scalar fields of the control bodies, by the names their handlers use.
constexpr ControlFields kFields[] = {
   {REPLAY_CONTROL_UPLOAD_ENTIRE_IMAGE,
    {{"sid", 0, FieldType::U32}, {"mip", 8, FieldType::U32}, {"face", 4, FieldType::U32},
     {"sizeInBytes", 12, FieldType::U32}}},
   {REPLAY_CONTROL_LOAD_CAPS, {{"numCaps", 0, FieldType::U32}}},
   {REPLAY_CONTROL_UPLOAD_IMAGE,
    {{"sid", 0, FieldType::U32}, {"face", 4, FieldType::U32}, {"mip", 8, FieldType::U32},
     {"flags", 12, FieldType::U32}, {"pitch", 52, FieldType::U32}, {"sizeInBytes", 56, FieldType::U32}}},
   {REPLAY_CONTROL_INSERT_FENCE, {{"fenceId", 0, FieldType::U32}}},
   {REPLAY_CONTROL_SYNC_FENCE, {{"fenceId", 0, FieldType::U32}}},
   {REPLAY_CONTROL_DEFINE_DX_SHADER,
    {{"shid", 0, FieldType::U32}, {"type", 4, FieldType::U32}, {"sizeInBytes", 10, FieldType::U32}}},
   {REPLAY_CONTROL_DESTROY_DX_SHADER, {{"shid", 0, FieldType::U32}}},
   {REPLAY_CONTROL_SET_GLOBAL_DX_CONTEXT, {{"cid", 0, FieldType::U32}}},
   {REPLAY_CONTROL_DEFINE_DX_QUERY,
    {{"cid", 0, FieldType::U32}, {"queryId", 4, FieldType::U32}, {"type", 8, FieldType::U32},
     {"flags", 12, FieldType::U32}}},
   {REPLAY_CONTROL_DESTROY_DX_QUERY, {{"queryId", 0, FieldType::U32}}},
   {REPLAY_CONTROL_SET_SO_STATE, {{"sid", 0, FieldType::U32}}},
   {REPLAY_CONTROL_DEBUG_MARKER, {{"length", 0, FieldType::U32}}},
   {REPLAY_CONTROL_DX_SET_SO_TARGETS,
    {{"sid0", 0, FieldType::I32}, {"sid1", 4, FieldType::I32}, {"sid2", 8, FieldType::I32},
     {"sid3", 12, FieldType::I32}}},
   {REPLAY_CONTROL_UPLOAD_IMAGE_MS,
    {{"sid", 0, FieldType::U32}, {"face", 4, FieldType::U32}, {"mip", 8, FieldType::U32},
     {"pitch", 12, FieldType::U32}, {"sizeInBytes", 16, FieldType::U32}}},
   {REPLAY_CONTROL_DOWNLOAD_IMAGE_MS,
    {{"sid", 0, FieldType::U32}, {"face", 4, FieldType::U32}, {"mip", 8, FieldType::U32}}},
   {REPLAY_CONTROL_DX_READBACK_STRUCTURE_COUNT,
    {{"uavId", 0, FieldType::U32}, {"structureCount", 4, FieldType::U32}}},
   {REPLAY_CONTROL_UPLOAD_IMAGE2,
    {{"sid", 0, FieldType::U32}, {"face", 4, FieldType::U32}, {"mip", 8, FieldType::U32},
     {"flags", 12, FieldType::U8}, {"pitch", 40, FieldType::U32}, {"sizeInBytes", 44, FieldType::U32}}},
   {REPLAY_CONTROL_UPLOAD_IMAGE3,
    {{"sid", 0, FieldType::U32}, {"face", 4, FieldType::U32}, {"mip", 8, FieldType::U32},
     {"unsynchronized", 12, FieldType::U8}, {"srcFormat", 37, FieldType::U32}, {"pitch", 41, FieldType::U32},
     {"sizeInBytes", 45, FieldType::U32}}},
   {REPLAY_CONTROL_DEFINE_ASYNC_BUFFER, {{"abid", 0, FieldType::U32}, {"sid", 4, FieldType::U32}}},
   {REPLAY_CONTROL_DESTROY_ASYNC_BUFFER, {{"abid", 0, FieldType::U32}}},
   {REPLAY_CONTROL_INVALIDATE_ASYNC_BUFFER, {{"abid", 0, FieldType::U32}}},
   {REPLAY_CONTROL_INIT_SURFACE_CONTENT, {{"sid", 0, FieldType::U32}}},
   {REPLAY_CONTROL_DEBUG_FILL, {{"sid", 0, FieldType::U32}, {"mipmap", 4, FieldType::U32}, {"face", 8, FieldType::U32}}},
   {REPLAY_CONTROL_SANDBOX_GET_QEL_CAPS, {{"handle", 0, FieldType::Handle}, {"dataSize", 8, FieldType::U64}}},
   {REPLAY_CONTROL_SANDBOX_DOWNLOAD_ENTIRE_IMAGE,
    {{"sid", 0, FieldType::U32}, {"face", 4, FieldType::U32}, {"mip", 8, FieldType::U32},
     {"handle", 12, FieldType::Handle}, {"sizeInBytes", 20, FieldType::U32}}},
   {REPLAY_CONTROL_SANDBOX_DX_GET_SO_STATE,
    {{"sid", 0, FieldType::U32}, {"handle", 4, FieldType::Handle}, {"dataSize", 12, FieldType::U64}}},
   {REPLAY_CONTROL_SANDBOX_DOWNLOAD_IMAGE_MS,
    {{"sid", 0, FieldType::U32}, {"face", 4, FieldType::U32}, {"mip", 8, FieldType::U32},
     {"handle", 12, FieldType::Handle}}},
   {REPLAY_CONTROL_SANDBOX_INSERT_FENCE64, {{"domain", 0, FieldType::U32}, {"fenceId", 8, FieldType::U64}}},
   {REPLAY_CONTROL_SANDBOX_SYNC_FENCE64, {{"domain", 0, FieldType::U32}, {"fenceId", 8, FieldType::U64}}},
   {REPLAY_CONTROL_SANDBOX_DEFINE_SHARED_SURFACE_HANDLE,
    {{"format", 0, FieldType::U32}, {"width", 4, FieldType::U32}, {"height", 8, FieldType::U32},
     {"depth", 12, FieldType::U32}, {"handle", 24, FieldType::Handle}, {"dataSize", 32, FieldType::U64}}},
   {REPLAY_CONTROL_SANDBOX_DESTROY_SHARED_SURFACE_HANDLE, {{"sharedid", 0, FieldType::U32}}},
   {REPLAY_CONTROL_SANDBOX_BLIT_SURFACE_TO_SHARED_SURFACE, {{"sid", 0, FieldType::U32}, {"sharedid", 4, FieldType::U32}}},
   {REPLAY_CONTROL_SANDBOX_UPLOAD_PARTIAL_IMAGE,
    {{"sid", 0, FieldType::U32}, {"face", 4, FieldType::U32}, {"mip", 8, FieldType::U32},
     {"srcFormat", 37, FieldType::U32}, {"pitch", 41, FieldType::U32}, {"slicePitch", 45, FieldType::U32},
     {"sizeInBytes", 49, FieldType::U32}, {"handle", 53, FieldType::Handle}}},
   {REPLAY_CONTROL_SANDBOX_UPLOAD_IMAGE_MS,
    {{"sid", 0, FieldType::U32}, {"face", 4, FieldType::U32}, {"mip", 8, FieldType::U32},
     {"pitch", 12, FieldType::U32}, {"sizeInBytes", 16, FieldType::U32}, {"handle", 20, FieldType::Handle}}},
   {REPLAY_CONTROL_SANDBOX_DX_READBACK_STRUCTURE_COUNT,
    {{"uaViewId", 0, FieldType::U32}, {"handle", 4, FieldType::Handle}, {"dataSize", 12, FieldType::U64}}},
   {REPLAY_CONTROL_SANDBOX_DOWNLOAD_PARTIAL_IMAGE,
    {{"sid", 0, FieldType::U32}, {"face", 4, FieldType::U32}, {"mip", 8, FieldType::U32},
     {"handle", 12, FieldType::Handle}, {"sizeInBytes", 20, FieldType::U32}, {"pitch", 48, FieldType::U32}}},
   {REPLAY_CONTROL_SANDBOX_MANAGE_SCREEN,
    {{"screenId", 0, FieldType::U32}, {"width", 4, FieldType::U32}, {"height", 8, FieldType::U32},
     {"xRoot", 12, FieldType::I32}, {"yRoot", 16, FieldType::I32}, {"destroy", 20, FieldType::U8}}},
   {REPLAY_CONTROL_SANDBOX_UPDATE_SCREEN, {{"screenId", 0, FieldType::U32}, {"sid", 4, FieldType::I32}}},
   {REPLAY_CONTROL_SANDBOX_END_FRAME, {{"mustBeZero", 0, FieldType::U8}}},
   {REPLAY_CONTROL_SANDBOX_BLIT_SHARED_SURFACE_TO_SURFACE, {{"sid", 0, FieldType::U32}, {"sharedid", 4, FieldType::U32}}},
   {REPLAY_CONTROL_SANDBOX_ASYNC_READBACK,
    {{"abid", 0, FieldType::U32}, {"sid", 4, FieldType::U32}, {"handle", 8, FieldType::Handle},
     {"sizeInBytes", 16, FieldType::U32}}},
   {REPLAY_CONTROL_SANDBOX_MEMCOPY_DATA,
    {{"dstHandle", 0, FieldType::Handle}, {"srcHandle", 8, FieldType::Handle}, {"sizeInBytes", 16, FieldType::U64}}},
};

// Does no bounds check: the caller must have matched the body length, and offset plus the size of
// T must lie within that length.
template <typename T>
T Read(const uint8_t *body, uint32_t offset)
{
   T v;
   // Copied rather than read through a cast pointer, because the packed bodies put fields at
   // unaligned offsets, such as srcFormat at 37.
   memcpy(&v, body + offset, sizeof v);
   return v;
}

}  // namespace

void ReplayFifo_LogControlCmd(uint32_t index, const uint8_t *body, uint32_t length)
{
   // Must come first, since the index is used below to subscript kReplayControlTable.
   if (index >= kReplayControlCount) {
      Log("ControlCmd: Unknown Control Cmd: %u\n", index);
      return;
   }
   const char *name = ReplayFifo_ControlCmdName(index);
   // An exact match is required, not a minimum. This check is what lets the fixed offsets in
   // kFields be read without testing each one.
   if (length != kReplayControlTable[index].length) {
      Log("ControlCmd: %s: Invalid size=%d\n", name, static_cast<int>(length));
      return;
   }
   const ControlFields *entry = nullptr;
   // Rows are matched by their index value, so their order in the table is free. The scan does not
   // stop at a match; if two rows had the same index, the later one would be used.
   for (const ControlFields &f : kFields) {
      if (f.index == index) {
         entry = &f;
      }
   }
   // A command without a row is still logged, by name and number, so adding a command does not
   // require a kFields entry.
   if (entry == nullptr) {
      Log("ControlCmd: %s (controlId=%d)\n", name, static_cast<int>(index));
      return;
   }
   char line[512];
   // From here n is the length the full text would have, not what was stored: snprintf returns the
   // untruncated count.
   int n = snprintf(line, sizeof line, "ControlCmd: %s (", name);
   // Both conditions are needed: the null name ends short rows, the size bound ends a row that
   // uses all eight entries.
   for (size_t i = 0; i < std::size(entry->fields) && entry->fields[i].name != nullptr; i++) {
      const Field &f = entry->fields[i];
      const char *sep = i == 0 ? "" : ", ";
      // Once n reaches 512 the room is 0, so snprintf stores nothing more and only n grows.
      // Without this test the unsigned subtraction would wrap to a huge size.
      size_t room = n < static_cast<int>(sizeof line) ? sizeof line - n : 0;
      // There is no default case, so a new FieldType needs its own case here or its fields are
      // left out of the line.
      switch (f.type) {
      case FieldType::U32:
         // Printed as signed, so an id of 0xFFFFFFFF shows as -1 and values from 0x80000000 up
         // show as negative.
         n += snprintf(line + n, room, "%s%s=%d", sep, f.name, static_cast<int>(Read<uint32_t>(body, f.offset)));
         break;
      case FieldType::I32:
         n += snprintf(line + n, room, "%s%s=%d", sep, f.name, Read<int32_t>(body, f.offset));
         break;
      case FieldType::U8:
         n += snprintf(line + n, room, "%s%s=%u", sep, f.name, Read<uint8_t>(body, f.offset));
         break;
      case FieldType::U64:
         n += snprintf(line + n, room, "%s%s=%" PRIu64, sep, f.name, Read<uint64_t>(body, f.offset));
         break;
      case FieldType::Handle: {
         // A handle packs a type in its low 8 bits and an offset in the 56 bits above: 0x1203
         // prints as type=3, offset=0x12.
         uint64_t h = Read<uint64_t>(body, f.offset);
         n += snprintf(line + n, room, "%s%s=(type=%u, offset=0x%" PRIx64 ")", sep, f.name,
                       static_cast<unsigned>(h & 0xFF), h >> 8);
         break;
      }
      }
   }
   // The closing parenthesis and newline come from this format, not from the buffer, so cutting
   // the text at 511 characters does not drop them.
   Log("%s)\n", line);
}
