// SPIR-V tools bridge and shader dumps.
#include "public/spirvDebug.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spirv-tools/libspirv.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "platform/qelbase/file.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "platform/qelbase/str.h"
#include "public/diagText.h"
#include "public/qelConfig.h"

namespace {

// The library's own numbers, as this bridge passes them.
static_assert(SPV_ENV_VULKAN_1_0 == 1 && SPV_ENV_UNIVERSAL_1_1 == 2 && SPV_ENV_UNIVERSAL_1_2 == 10 &&
              SPV_ENV_VULKAN_1_1 == 18);
// Friendly names replace numeric ids with readable ones where possible, so this text is for
// reading in a log, not for matching ids against the binary.
constexpr uint32_t kToTextOptions = SPV_BINARY_TO_TEXT_OPTION_INDENT |
                                    SPV_BINARY_TO_TEXT_OPTION_NO_HEADER |
                                    SPV_BINARY_TO_TEXT_OPTION_FRIENDLY_NAMES;
static_assert(kToTextOptions == 0x68);
// Numeric ids in the text keep their values: %5 in the source stays id 5 instead of being
// renumbered by the assembler.
constexpr uint32_t kToBinaryOptions = SPV_TEXT_TO_BINARY_OPTION_PRESERVE_NUMERIC_IDS;
static_assert(kToBinaryOptions == 2);
static_assert(SPV_WARNING == 3 && SPV_ERROR_INVALID_DATA == -14);
constexpr int kDlopenFlags = RTLD_LAZY | RTLD_GLOBAL;
static_assert(kDlopenFlags == 0x101);

// The entry points, in the order they are resolved.
#define SPIRV_DEBUG_ENTRY_POINTS(X)                                                                \
   X(spvContextCreate)                                                                             \
   X(spvContextDestroy)                                                                            \
   X(spvBinaryToText)                                                                              \
   X(spvTextToBinaryWithOptions)                                                                   \
   X(spvValidateBinary)                                                                            \
   X(spvTextDestroy)                                                                               \
   X(spvBinaryDestroy)                                                                             \
   X(spvDiagnosticDestroy)

// Each entry point's pointer takes its type from the header's declaration, so a signature change
// in the header shows up at compile time in the calls made through this table.
struct Tools {
   void *handle;
#define SPIRV_DEBUG_FIELD(name) decltype(&::name) name;
   SPIRV_DEBUG_ENTRY_POINTS(SPIRV_DEBUG_FIELD)
#undef SPIRV_DEBUG_FIELD
   spv_context context;  // set once loaded
};

// Created on first use, never released; all callers run on one thread.
Tools gTools;

// The version is the SPIR-V header word, with major in bits 16-23 and minor in bits 8-15:
// 0x00010300 is 1.3 and selects Vulkan 1.1. Versions 1.1 and 1.2 map to universal environments, so
// they are checked without Vulkan's own rules.
spv_target_env Environment(uint32_t version)
{
   switch (version) {
   case 0x00010000: return SPV_ENV_VULKAN_1_0;
   case 0x00010100: return SPV_ENV_UNIVERSAL_1_1;
   case 0x00010200: return SPV_ENV_UNIVERSAL_1_2;
   case 0x00010300: return SPV_ENV_VULKAN_1_1;
   default: NOT_IMPLEMENTED();
   }
}

// A non-null context marks the table as loaded. The version counts only on the call that loads;
// later calls get the context created then, whatever version they pass.
const Tools &Loaded(uint32_t version)
{
   if (gTools.context == nullptr) {
      SPIRVDebug_LoadTools(version);
   }
   return gTools;
}

// Gives "" for a missing diagnostic or message, so %s never receives null. The text belongs to the
// diagnostic and must be used before that is destroyed.
const char *ErrorText(spv_diagnostic diagnostic)
{
   return diagnostic != nullptr && diagnostic->error != nullptr ? diagnostic->error : "";
}

// Indexed by the stage number: 0 gives .vert.spv and 5 gives .comp.spv. The array's size is also
// the limit DumpShader checks.
constexpr const char *kStageExtensions[] = {".vert.spv", ".frag.spv", ".geom.spv",
                                            ".hull.spv", ".domn.spv", ".comp.spv"};

}  // namespace

void SPIRVDebug_LoadTools(uint32_t spirvVersion)
{
   const char *path = QELConfig.qel_spirv_libSPIRVTools;
   // An unset path is a missing library; dlopen(NULL) would bind whatever
   // copy the program itself carries.
   if (path == nullptr || path[0] == '\0') {
      Warning("Failed to open %s library: %s\n", "(unset)", "qel.spirv.libSPIRVTools is not set");
      VERIFY(false);
   }
   // Filled in as a local and copied to gTools at the end, so Loaded never sees a context beside
   // unresolved pointers.
   Tools t{};
   t.handle = Posix_Dlopen(path, kDlopenFlags);
   if (t.handle == nullptr) {
      // dlerror clears its message once read and may return null, hence one call and the fallback.
      const char *error = dlerror();
      Warning("Failed to open %s library: %s\n", path, error != nullptr ? error : "");
      VERIFY(false);
   }
#define SPIRV_DEBUG_RESOLVE(name)                                                                  \
   t.name = reinterpret_cast<decltype(&::name)>(dlsym(t.handle, #name));                          \
   VERIFY(t.name != nullptr);
   SPIRV_DEBUG_ENTRY_POINTS(SPIRV_DEBUG_RESOLVE)
#undef SPIRV_DEBUG_RESOLVE
   const spv_target_env env = Environment(spirvVersion);
   t.context = t.spvContextCreate(env);
   VERIFY(t.context != nullptr);
   gTools = t;
}

// Returns true on success, and also on a plain warning, which is logged first. Other results are
// logged and rejected.
bool SPIRVDebug_Validate(const uint32_t *words, uint32_t wordCount, uint32_t spirvVersion)
{
   const Tools &t = Loaded(spirvVersion);
   spv_diagnostic diagnostic = nullptr;
   const spv_result_t result = t.spvValidateBinary(t.context, words, wordCount, &diagnostic);
   if (result == SPV_SUCCESS) {
      t.spvDiagnosticDestroy(diagnostic);
      return true;
   }
   Warning("Invalid SPIR-V: %s\n", ErrorText(diagnostic));
   t.spvDiagnosticDestroy(diagnostic);
   // Only a warning passes: the validator reports most rule violations
   // (types, decorations, image operands) as invalid data.
   return result == SPV_WARNING;
}

// Logs the text and reports nothing to the caller; a binary that can't be disassembled just
// produces no lines.
void SPIRVDebug_Disassemble(const uint32_t *words, uint32_t wordCount, uint32_t spirvVersion)
{
   const Tools &t = Loaded(spirvVersion);
   spv_text text = nullptr;
   const spv_result_t result =
      t.spvBinaryToText(t.context, words, wordCount, kToTextOptions, &text, nullptr);
   if (result == SPV_SUCCESS && text != nullptr && text->str != nullptr) {
      DiagText_LogLinesN(text->str, text->length);
   }
   t.spvTextDestroy(text);
}

// On failure returns null and leaves *wordCount unwritten. On success the words are a copy in the
// caller's pool, so they outlive the library's binary, which is destroyed here.
uint32_t *SPIRVDebug_TextToBinary(const char *text, uint32_t length, QELMMPoolId pool,
                                  uint32_t *wordCount, uint32_t spirvVersion)
{
   const Tools &t = Loaded(spirvVersion);
   spv_binary binary = nullptr;
   spv_diagnostic diagnostic = nullptr;
   const spv_result_t result = t.spvTextToBinaryWithOptions(t.context, text, length,
                                                            kToBinaryOptions, &binary, &diagnostic);
   if (result != SPV_SUCCESS || binary == nullptr) {
      Warning("%s:: Invalid SPIR-V: %s\n", "SPIRVDebug_TextToBinary", ErrorText(diagnostic));
      t.spvDiagnosticDestroy(diagnostic);
      t.spvBinaryDestroy(binary);
      return nullptr;
   }
   t.spvDiagnosticDestroy(diagnostic);
   // Keeps the byte size, count * 4, within 32 bits and makes the narrowing on the next line
   // lossless.
   VERIFY(binary->wordCount <= UINT32_MAX / 4);
   const uint32_t count = static_cast<uint32_t>(binary->wordCount);
   auto *words = static_cast<uint32_t *>(QELMM_SafeMalloc(pool, size_t{count} * 4));
   if (count != 0) {
      std::memcpy(words, binary->code, size_t{count} * 4);
   }
   t.spvBinaryDestroy(binary);
   *wordCount = count;
   return words;
}

void SPIRVDebug_DumpShader(const void *bytes, uint32_t byteLength, uint64_t hash1, uint64_t hash2,
                           uint32_t shaderId, uint32_t stage)
{
   VERIFY(stage < std::size(kStageExtensions));
   char name[80];
   // At most 16 + 1 + 16 + 4 + 10 + 9 = 56 characters plus the terminator, so 80 bytes suffice.
   // Hashes 1 and 2, id 7, stage 1 give 0000000000000001_0000000000000002_ID_7.frag.spv, in the
   // current directory.
   Str_Snprintf(name, sizeof(name), "%016" PRIx64 "_%016" PRIx64 "_ID_%u%s", hash1, hash2, shaderId,
                kStageExtensions[stage]);
   // Created only when the name is free: an existing file or symlink is
   // neither overwritten nor followed.
   const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
   if (fd < 0 && errno == EEXIST) {
      Warning("File [%s] already exists.\n", name);
      return;
   }
   VERIFY(fd >= 0);
   Warning("Dumping shader %s\n", name);
   const uint8_t *p = static_cast<const uint8_t *>(bytes);
   uint32_t done = 0;
   int error = 0;
   // write may accept part of the data, so the loop continues from `done`; an interrupted call is
   // simply repeated.
   while (done < byteLength) {
      const ssize_t n = write(fd, p + done, byteLength - done);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      // A zero return sets no errno and would loop forever if retried, so it ends the dump as EIO.
      if (n <= 0) {
         error = n < 0 ? errno : EIO;
         break;
      }
      done += static_cast<uint32_t>(n);
   }
   // close can report a delayed write error; it is kept only if no earlier error was seen.
   if (close(fd) != 0 && error == 0) {
      error = errno;
   }
   // A partial file is removed, since its name would make the next dump of this shader stop at
   // "already exists".
   if (done != byteLength || error != 0) {
      Warning("Failed to write %s: %s\n", name, std::strerror(error != 0 ? error : EIO));
      unlink(name);
   }
}
