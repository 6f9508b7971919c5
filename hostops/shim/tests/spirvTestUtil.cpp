/*
 * Wraps a test's instructions in a small SPIR-V compute module, then validates, parses or takes
 * apart the finished word stream. SpirvTest_BeginModule leaves main's first block open, the test
 * emits its body through the same context, and SpirvTest_EndModule closes main and returns the
 * words. The context carries the type ids and the open-block flag between these calls, so the
 * frame must come first. SpirvTest_Check then chains the validator, the parser and the optional
 * seed file, and the instruction readers walk the same length-prefixed encoding.
 */
#include "hostops/shim/tests/spirvTestUtil.h"

#include <spirv/unified1/spirv.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

uint32_t SpirvTest_BeginModule(SPIRVEmitContext *ctx, const SpirvFrameOptions &options)
{
   SPIRVEmit_Init(ctx, true);
   // The version word holds major and minor in its middle bytes, here 1.3, which the vulkan1.1
   // target environment used by SpirvTest_Validate accepts.
   SPIRVEmit_WriteHeader(ctx, 0x00010300, 0x1234);
   SPIRVEmit_Op1(ctx, SPIRV_SECTION_HEADER, spv::OpCapability, spv::CapabilityShader);
   if (options.declare64) {
      SPIRVEmit_Op1(ctx, SPIRV_SECTION_HEADER, spv::OpCapability, spv::CapabilityFloat64);
      SPIRVEmit_Op1(ctx, SPIRV_SECTION_HEADER, spv::OpCapability, spv::CapabilityInt64);
   }
   for (uint32_t cap : options.capabilities) {
      SPIRVEmit_Op1(ctx, SPIRV_SECTION_HEADER, spv::OpCapability, cap);
   }
   ctx->glslStd450Id = SPIRVEmit_ExtInstImport(ctx, "GLSL.std.450", false);
   if (options.privateSet) {
      ctx->privateSetId = SPIRVEmit_ExtInstImport(ctx, "TSN.001", true);
   }
   SPIRVEmit_Op2(ctx, SPIRV_SECTION_HEADER, spv::OpMemoryModel, spv::AddressingModelLogical,
                 spv::MemoryModelGLSL450);
   // A count of 3 lists ids 1000, 1001 and 1002. Nothing here declares them.
   std::vector<uint32_t> iface(options.entryInterfaceCount);
   for (uint32_t i = 0; i < options.entryInterfaceCount; i++) {
      iface[i] = 1000 + i;
   }
   SPIRVEmit_EntryPoint(ctx, spv::ExecutionModelGLCompute, options.entryInterfaceCount, iface.data());
   {
      // The append returns the operand slots, which are filled as target function, mode, then the
      // x, y and z sizes.
      uint32_t *w = SPIRVEmit_AppendInstruction(ctx, SPIRV_SECTION_EXECUTION_MODE,
                                                spv::OpExecutionMode, 5);
      const uint32_t mode[5] = {ctx->entryFunctionId, spv::ExecutionModeLocalSize, 1, 1, 1};
      std::memcpy(w, mode, sizeof mode);
   }
   ctx->voidTypeId = SPIRVEmit_NewId(ctx);
   SPIRVEmit_Op1(ctx, SPIRV_SECTION_BASE_TYPES, spv::OpTypeVoid, ctx->voidTypeId);
   if (options.declare64) {
      // The translator declares the 64-bit scalars itself, then the rest.
      ctx->typeIds[SPIRV_CLASS_DOUBLE] = SPIRVEmit_NewId(ctx);
      SPIRVEmit_Op2(ctx, SPIRV_SECTION_BASE_TYPES, spv::OpTypeFloat, ctx->typeIds[SPIRV_CLASS_DOUBLE], 64);
      // Ids recorded in typeIds are what SpirvTest_Check looks up later, so the 64-bit scalars get
      // the same kind check as the other classes.
      ctx->typeIds[SPIRV_CLASS_UINT64] = SPIRVEmit_NewId(ctx);
      SPIRVEmit_Op3(ctx, SPIRV_SECTION_BASE_TYPES, spv::OpTypeInt, ctx->typeIds[SPIRV_CLASS_UINT64], 64, 0);
   }
   SPIRVEmit_DeclareBaseTypes(ctx, false, nullptr);
   uint32_t fnType = SPIRVEmit_NewId(ctx);
   SPIRVEmit_Op2(ctx, SPIRV_SECTION_GLOBALS, spv::OpTypeFunction, fnType, ctx->voidTypeId);
   // Uses the id that the execution mode names, so main's body belongs to the declared entry
   // point.
   SPIRVEmit_Op4(ctx, SPIRV_SECTION_CODE, spv::OpFunction, ctx->voidTypeId, ctx->entryFunctionId,
                 spv::FunctionControlMaskNone, fnType);
   SPIRVEmit_Label(ctx, SPIRVEmit_NewId(ctx));
   return fnType;
}

std::vector<uint32_t> SpirvTest_Build(SPIRVEmitContext *ctx, bool omitPrivateImports)
{
   SPIRVModule m = SPIRVEmit_BuildModule(ctx, omitPrivateImports);
   std::vector<uint32_t> words(m.words, m.words + m.sizeBytes / 4);
   // The built words are a heap block owned by the caller, so they are copied first and then
   // released.
   std::free(m.words);
   return words;
}

std::vector<uint32_t> SpirvTest_EndModule(SPIRVEmitContext *ctx, bool omitPrivateImports)
{
   // A body that ended in its own terminator leaves no open block, and OpReturn must stand inside
   // one, so a fresh label is written first.
   if (!ctx->blockOpen) {
      SPIRVEmit_Label(ctx, SPIRVEmit_NewId(ctx));
   }
   SPIRVEmit_AppendInstruction(ctx, SPIRV_SECTION_CODE, spv::OpReturn, 0);
   ctx->blockOpen = 0;
   SPIRVEmit_AppendInstruction(ctx, SPIRV_SECTION_CODE, spv::OpFunctionEnd, 0);
   return SpirvTest_Build(ctx, omitPrivateImports);
}

uint32_t SpirvTest_True(SPIRVEmitContext *ctx)
{
   uint32_t id = SPIRVEmit_NewId(ctx);
   // Needs the bool type id, so the frame must have been begun. Each call emits another constant
   // with a new id.
   SPIRVEmit_Op2(ctx, SPIRV_SECTION_CONSTANTS, spv::OpConstantTrue, ctx->typeIds[SPIRV_CLASS_BOOL], id);
   return id;
}

void SpirvTest_Function(SPIRVEmitContext *ctx, uint32_t functionId, uint32_t functionTypeId)
{
   // SPIR-V functions cannot nest, so the previous function must already be closed with
   // OpFunctionEnd.
   SPIRVEmit_Op4(ctx, SPIRV_SECTION_CODE, spv::OpFunction, ctx->voidTypeId, functionId,
                 spv::FunctionControlMaskNone, functionTypeId);
   SPIRVEmit_Label(ctx, SPIRVEmit_NewId(ctx));
   SPIRVEmit_AppendInstruction(ctx, SPIRV_SECTION_CODE, spv::OpReturn, 0);
   ctx->blockOpen = 0;
   SPIRVEmit_AppendInstruction(ctx, SPIRV_SECTION_CODE, spv::OpFunctionEnd, 0);
}

std::vector<uint32_t> SpirvTest_WithoutPrivateSet(const std::vector<uint32_t> &words)
{
   // Too short to hold the five-word header, so there are no instructions to strip.
   if (words.size() < 5) {
      return words;
   }
   std::vector<uint32_t> stripped(words.begin(), words.begin() + 5);
   uint32_t privateSet = 0;
   for (size_t i = 5; i < words.size();) {
      const uint32_t n = words[i] >> 16;
      // A zero length would never advance the loop, and a length past the end would read outside
      // the vector.
      if (n == 0 || i + n > words.size()) {
         break;
      }
      const uint32_t op = words[i] & 0xFFFF;
      // The seven characters and their terminating NUL fill exactly two words, hence 8 bytes and
      // at least 4 words in the instruction.
      const bool privateImport = op == spv::OpExtInstImport && n >= 4 &&
                                 std::memcmp(&words[i + 2], "TSN.001", 8) == 0;
      if (privateImport) {
         privateSet = words[i + 1];
      } else if (op == spv::OpExtInst && n >= 5 && privateSet != 0 && words[i + 3] == privateSet) {
         // Type and result id are kept so later uses still resolve. A 6-word OpExtInst shrinks to
         // 3 words: head, type, id.
         stripped.insert(stripped.end(), {3u << 16 | spv::OpUndef, words[i + 1], words[i + 2]});
      } else {
         stripped.insert(stripped.end(), words.begin() + long(i), words.begin() + long(i + n));
      }
      i += n;
   }
   return stripped;
}

std::string SpirvTest_Validate(const std::vector<uint32_t> &words)
{
   char path[] = "/tmp/spirvtest-XXXXXX";
   int fd = mkstemp(path);
   if (fd < 0) {
      return "cannot create a temporary file";
   }
   size_t bytes = words.size() * 4;
   // A short write counts as failure, since a truncated module would be judged instead of the real
   // one.
   bool written = write(fd, words.data(), bytes) == static_cast<ssize_t>(bytes);
   close(fd);
   if (!written) {
      unlink(path);
      return "cannot write the temporary file";
   }
   // popen captures standard output alone, so the error stream is merged into it to collect the
   // diagnostics.
   std::string cmd = std::string(SPIRV_VAL_PATH) + " --target-env vulkan1.1 " + path + " 2>&1";
   std::string out;
   FILE *p = popen(cmd.c_str(), "r");
   if (p == nullptr) {
      unlink(path);
      return "cannot run spirv-val";
   }
   char buf[512];
   while (fgets(buf, sizeof buf, p) != nullptr) {
      out += buf;
   }
   // Output is drained to its end before waiting, so the child cannot block on a full pipe.
   int status = pclose(p);
   unlink(path);
   if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      return "";
   }
   // An empty string means valid, so a silent failure still needs some text.
   return out.empty() ? "spirv-val failed" : out;
}

std::string SpirvTest_Check(const SPIRVEmitContext *ctx, const std::vector<uint32_t> &words,
                            const char *seedName)
{
   std::string err = SpirvTest_Validate(words);
   if (!err.empty()) {
      return "spirv-val: " + err;
   }
   SPIRVParseContext parse;
   if (!SPIRVParse_Init(&parse, words.data(), static_cast<uint32_t>(words.size()))) {
      return "SPIRVParse_Init refused the module";
   }
   // Classes with id 0 were not declared and are skipped; the loop stops at the first mismatch.
   for (uint32_t c = 0; c < SPIRV_CLASS_COUNT && err.empty(); c++) {
      if (ctx->typeIds[c] == 0) {
         continue;
      }
      SPIRVParseLookup l = SPIRVParse_LookupId(&parse, ctx->typeIds[c]);
      if (l.record == nullptr || l.record->kind != c) {
         err = "type class " + std::to_string(c) + " parsed as kind " +
               (l.record ? std::to_string(l.record->kind) : std::string("none"));
      }
   }
   // The error text is already a separate string, so nothing reads the parser's records after
   // this.
   SPIRVParse_Destroy(&parse);
   if (err.empty() && seedName != nullptr) {
      SpirvTest_WriteSeed(seedName, words);
   }
   return err;
}

void SpirvTest_WriteSeed(const char *name, const std::vector<uint32_t> &words)
{
   const char *dir = std::getenv("SPIRV_SEED_DIR");
   if (dir != nullptr) {
      std::string file = name;
      for (char &ch : file) {
         // Keeps the name a single path component: "a, b/c" becomes "a--b-c".
         ch = (ch == ' ' || ch == ',' || ch == '/') ? '-' : ch;
      }
      std::ofstream f(std::string(dir) + "/" + file + ".spv", std::ios::binary);
      f.write(reinterpret_cast<const char *>(words.data()), std::streamsize(words.size() * 4));
   }
}

std::vector<SpirvInst> SpirvTest_Instructions(const std::vector<uint32_t> &words)
{
   std::vector<SpirvInst> out;
   for (size_t i = 5; i < words.size();) {
      uint32_t n = words[i] >> 16;
      if (n == 0 || i + n > words.size()) {
         break;
      }
      // The operands leave out the head word, so a one-word instruction such as OpReturn gets an
      // empty list.
      out.push_back({words[i] & 0xFFFF, std::vector<uint32_t>(words.begin() + i + 1, words.begin() + i + n)});
      i += n;
   }
   return out;
}

std::vector<SpirvInst> SpirvTest_SectionInstructions(const SPIRVEmitContext *ctx, uint32_t section)
{
   const DynBuf &b = ctx->sections[section];
   // A section has no header, so five zero words stand in for the ones SpirvTest_Instructions
   // skips. The buffer size is in bytes, hence the division by 4.
   std::vector<uint32_t> words(5, 0);
   const uint32_t *w = reinterpret_cast<const uint32_t *>(b.data);
   words.insert(words.end(), w, w + b.size / 4);
   return SpirvTest_Instructions(words);
}

uint32_t FloatBits(float f)
{
   uint32_t u;
   // Copying the bytes keeps the exact bit pattern, so 1.0f gives 0x3F800000.
   std::memcpy(&u, &f, 4);
   return u;
}
