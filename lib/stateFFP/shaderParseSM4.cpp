// SM4/5 token parser and validator: header, signatures, the instruction
// loop with control flow and opcode data, and the end checks. Operands and
// declarations live in their own files.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>

#include "lib/stateFFP/shaderOpcodesSM4.h"
#include "lib/stateFFP/shaderParseSM4Int.h"
#include "main/qelMemMgr.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "public/qelBuild.h"

namespace {

// Program records, signature copies and kept parses are all allocated from this pool and must be
// freed to it. ShaderParse_FreeSM4 relies on that when it releases a program from either a fresh
// parse or the kept slot.
constexpr QELMMPoolId kPool = QELMM_POOL_SHIM3DPARSE;

// ParseSM4 copies this into the parse state when it starts, so the instruction checks of one parse
// all see the same value even if the setting changes meanwhile.
bool gShaderInterfaces = false;
ShaderParseDumpHookSM4 gDumpHook = nullptr;

// The program of the last stream a define-time check accepted with
// SM4_PARSE_KEEP, beside a copy of its words: the define's parse of the same
// words takes it instead of parsing them again. The parse depends on nothing
// but the words, flag bits 0 and 1 and the shader-interfaces setting, so the
// words are compared in full and the setting is kept with them. One entry;
// whoever looks at it takes it out first, so no two threads share it.
struct KeptParse {
   // Owns its instruction list, payloads and signature copies until TakeKept hands them over or
   // DropKept frees them.
   SM4Program program;
   uint32_t byteLength;
   uint8_t shaderInterfaces;
};
// A kept program is always the result of exactly these two flags, which is why KeptParse has no
// flags field. ShaderParse_ValidateSM4 keeps nothing unless both are set, and TakeKept refuses a
// request for anything else.
constexpr uint32_t kParseFlags = SM4_PARSE_ALLOW_SM5 | SM4_PARSE_EXTENSIONS;
// Larger streams are parsed twice rather than holding their records between
// the check and the define.
constexpr uint32_t kMaxKeptBytes = 1u << 16;
// Null when nothing is kept. Every access is an exchange, so whoever receives a non-null pointer
// is its sole owner and must either free it or hand it on.
std::atomic<KeptParse *> gKept{nullptr};

// The stream's words follow the struct in the same allocation, so freeing the struct frees them as
// well. The static_assert in Keep makes sure that this address is aligned for 32-bit words.
const uint32_t *KeptWords(const KeptParse *k)
{
   return reinterpret_cast<const uint32_t *>(k + 1);
}

// Frees the program's own allocations before the block that holds the program record. Null is
// accepted, so the result of an exchange can be passed straight in.
void DropKept(KeptParse *k)
{
   if (k != nullptr) {
      ShaderParse_FreeSM4(&k->program);
      QELMM_Free(kPool, k);
   }
}

// Keeps `program` (moved, left empty) for the parse of the same words.
void Keep(SM4Program *program, const uint32_t *tokens, uint32_t byteLength)
{
   static_assert(sizeof(KeptParse) % alignof(uint32_t) == 0);
   auto *k = static_cast<KeptParse *>(QELMM_Alloc(kPool, sizeof(KeptParse) + byteLength));
   if (k == nullptr) {
      return;  // the define parses again
   }
   k->program = *program;
   // Ownership has moved to the kept entry. Without this clear, the ShaderParse_FreeSM4 call that
   // ends ShaderParse_ValidateSM4 would free the same lists that the entry now points to.
   std::memset(program, 0, sizeof(*program));
   k->byteLength = byteLength;
   k->shaderInterfaces = ShaderParse_ShaderInterfacesSM4();
   std::memcpy(k + 1, tokens, byteLength);
   // The entry is complete before the exchange publishes it. If another thread kept a program in
   // the meantime, the exchange returns that one and it is freed here, so nothing leaks.
   DropKept(gKept.exchange(k));
}

// The kept program when it was parsed from these words with these flags.
bool TakeKept(const uint32_t *tokens, uint32_t byteLength, uint32_t flags, SM4Program *program)
{
   // The slot is emptied even if the entry turns out not to match. A mismatch therefore costs the
   // kept program, and the next parse of those words runs in full.
   KeptParse *k = gKept.exchange(nullptr);
   if (k == nullptr) {
      return false;
   }
   // The lengths are compared before the contents, so memcmp never reads past the words stored
   // behind the entry. A request with SM4_PARSE_SYNTHESISE fails on the flags, because the kept
   // parse was made without synthesised signatures.
   if (flags != kParseFlags || k->byteLength != byteLength ||
       bool(k->shaderInterfaces) != ShaderParse_ShaderInterfacesSM4() ||
       std::memcmp(KeptWords(k), tokens, byteLength) != 0) {
      DropKept(k);
      return false;
   }
   *program = k->program;
   // Frees the holder and its copy of the words, not the lists: those now belong to the caller's
   // program, so DropKept would be wrong here.
   QELMM_Free(kPool, k);
   return true;
}

// ---------------------------------------------------------------------------
// Header and signatures

struct StageInfo {
   uint32_t type;
   uint32_t stageBits;
};

// Derives version, program type and register limits from the first token. The low byte selects the
// version and the upper 16 bits the program type. This has to run before the signatures and
// instructions, whose checks use the type, version and stage bit set here.
bool ParseHeader(SM4ParseState &st, uint32_t token0)
{
   SM4Program *p = st.program;
   uint32_t versionBits;
   switch (token0 & 0xFF) {
   // versionBits marks the stage-mask bits that belong to this version: the low four for 4.0, the
   // next four for 4.1 and six higher ones for 5.0.
   case 0x40: p->version = 40; versionBits = 0x000F; break;
   case 0x41: p->version = 41; versionBits = 0x00F0; break;
   case 0x50:
      SM4_CHECK(st.allowSM5);
      p->version = 50;
      versionBits = 0x3F00;
      break;
   default: return SM4Parse_Reject(__func__, __LINE__);
   }
   uint32_t field = token0 >> 16;
   // Stored before the rewrite below, so the state still holds the field as it stood in the token
   // even when a 4.x hull or domain program goes on as compute.
   st.tokenProgramType = field;
   if ((field == SM4_TOKEN_HULL || field == SM4_TOKEN_DOMAIN) && p->version != 50) {
      field = SM4_TOKEN_COMPUTE;  // a 4.x hull or domain field reads as compute
   }
   uint32_t stageBits = 0;
   switch (field) {
   case SM4_TOKEN_PIXEL:
      p->type = SM4_PROGRAM_PIXEL;
      stageBits = 0x1044;
      st.maxInputs = 32;
      st.maxOutputs = 8;
      break;
   case SM4_TOKEN_VERTEX:
      p->type = SM4_PROGRAM_VERTEX;
      stageBits = 0x0111;
      st.maxInputs = st.maxOutputs = p->version == 40 ? 16 : 32;
      break;
   case SM4_TOKEN_GEOMETRY:
      p->type = SM4_PROGRAM_GEOMETRY;
      stageBits = 0x0822;
      st.maxInputs = p->version == 40 ? 16 : 32;
      st.maxOutputs = 32;
      st.maxStreams = p->version == 50 ? 4 : 0;
      break;
   case SM4_TOKEN_HULL:
   case SM4_TOKEN_DOMAIN:
      p->type = field == SM4_TOKEN_HULL ? SM4_PROGRAM_HULL : SM4_PROGRAM_DOMAIN;
      stageBits = field == SM4_TOKEN_HULL ? 0x0200 : 0x0400;
      st.maxInputs = st.maxOutputs = 32;
      st.maxPatchConstants = 32;
      break;
   case SM4_TOKEN_COMPUTE:
      SM4_CHECK(st.allowSM5);
      p->type = SM4_PROGRAM_COMPUTE;
      stageBits = 0x2088;
      break;
   default: return SM4Parse_Reject(__func__, __LINE__);
   }
   // Each stage constant has at most one bit per version, so the AND leaves a single bit for
   // CheckStage to test. A vertex program has 0x0111: version 40 gives 0x0001, 41 gives 0x0010 and
   // 50 gives 0x0100. Hull and domain have a 5.0 bit alone, and the rewrite above keeps them from
   // arriving here with a 4.x version.
   st.stageBit = stageBits & versionBits;
   VERIFY(st.stageBit != 0);
   return true;
}

// Accepts a signature if no component of a register is claimed twice. With register 3, masks 0x3
// and 0xC can stand side by side, but 0x3 and 0x6 share bit 1 and are rejected. Entries without a
// register are all held against one common mask.
bool CheckSignature(const SM4SignatureEntry *e, uint32_t count)
{
   uint8_t noRegisterMask = 0;
   uint8_t registerMask[32] = {};
   for (uint32_t i = 0; i < count; i++) {
      SM4_CHECK(e[i].semanticName <= 22);
      SM4_CHECK(e[i].mask != 0 && e[i].mask <= 0xF);
      SM4_CHECK(e[i].componentType == 0 && e[i].minPrecision == 0);
      if (e[i].registerIndex == kSM4NoRegister) {
         SM4_CHECK((noRegisterMask & e[i].mask) == 0);
         noRegisterMask |= e[i].mask;
      } else {
         SM4_CHECK(e[i].registerIndex < 32);
         SM4_CHECK((registerMask[e[i].registerIndex] & e[i].mask) == 0);
         registerMask[e[i].registerIndex] |= e[i].mask;
      }
   }
   return true;
}

// Gives the program its own copy, so it does not depend on the token buffer after the parse. An
// empty signature is a null pointer with a count of 0.
SM4SignatureEntry *CopySignature(const uint32_t *words, uint32_t count)
{
   if (count == 0) {
      return nullptr;
   }
   auto *copy = static_cast<SM4SignatureEntry *>(
      QELMM_SafeMalloc(kPool, sizeof(SM4SignatureEntry) * count));
   std::memcpy(copy, words, sizeof(SM4SignatureEntry) * count);
   return copy;
}

// The block after the code: magic, three counts, then the entries. Counts
// and sizes are compared as word counts, never as pointers.
bool ParseSignatures(SM4ParseState &st, const uint32_t *tokens, uint32_t codeEnd, uint32_t numTokens)
{
   uint32_t spare = numTokens - codeEnd;
   // Fewer than four words cannot hold the magic and the three counts. They are ignored rather
   // than rejected, and the program is left with no signatures.
   if (spare < 4) {
      return true;
   }
   const uint32_t *block = tokens + codeEnd;
   SM4_CHECK(block[0] == kSM4SignatureMagic);
   uint32_t counts[3] = {block[1], block[2], block[3]};
   for (uint32_t c : counts) {
      SM4_CHECK(c <= 256);
   }
   uint32_t entries = counts[0] + counts[1] + counts[2];  // at most 768
   // An entry is five words, so one input and two output entries need 15 words after the four-word
   // head. Words left over beyond the entries are accepted.
   SM4_CHECK(static_cast<uint64_t>(entries) * 5 <= spare - 4);
   SM4_CHECK(counts[2] == 0 || st.program->type == SM4_PROGRAM_HULL ||
             st.program->type == SM4_PROGRAM_DOMAIN);
   const uint32_t *words = block + 4;
   const auto *in = reinterpret_cast<const SM4SignatureEntry *>(words);
   const auto *out = in + counts[0];
   const auto *pc = out + counts[1];
   // All three signatures are checked before the first is copied, so a rejected block leaves
   // nothing allocated in the program.
   SM4_CHECK(CheckSignature(in, counts[0]));
   SM4_CHECK(CheckSignature(out, counts[1]));
   SM4_CHECK(CheckSignature(pc, counts[2]));
   SM4Program *p = st.program;
   p->inputSignature = CopySignature(words, counts[0]);
   p->numInputSignature = counts[0];
   p->outputSignature = CopySignature(words + 5 * counts[0], counts[1]);
   p->numOutputSignature = counts[1];
   p->patchConstantSignature = CopySignature(words + 5 * (counts[0] + counts[1]), counts[2]);
   p->numPatchConstantSignature = counts[2];
   return true;
}

// ---------------------------------------------------------------------------
// Instruction records

// A record is a kilobyte: the C library's memset clears it in wide stores,
// where the compiler, knowing the size, would inline a slower string store.
// Called through a pointer it cannot see into.
void (*volatile const gClearRecord)(void *, size_t) = [](void *record, size_t bytes) {
   std::memset(record, 0, bytes);
};

void ClearRecord(void *record, size_t bytes)
{
   gClearRecord(record, bytes);
}

// Appends one cleared record. Growing may move the whole array, so a pointer to an earlier record
// must not be held across this call. Within ParseInstruction the pointer stays good because a
// record is taken once, at the start.
bool NewInstruction(SM4ParseState &st, SM4Instruction **out)
{
   SM4Program *p = st.program;
   if (p->numInstructions == st.capacity) {
      SM4_CHECK(st.capacity < kSM4MaxInstructions);
      // The first block uses the estimate from ParseSM4, raised to at least 16, and later ones
      // double up to kSM4MaxInstructions. An estimate of 5 thus gives room for 16, then 32, then
      // 64 records.
      uint32_t capacity = st.capacity == 0 ? st.firstCapacity : st.capacity * 2;
      capacity = capacity < 16 ? 16 : capacity;
      capacity = capacity > kSM4MaxInstructions ? kSM4MaxInstructions : capacity;
      // Each record is cleared as it is taken: the first block comes from
      // QELMM_Alloc (the Safe allocators would clear it all), the later
      // ones from growing it.
      const size_t bytes = sizeof(SM4Instruction) * capacity;
      p->instructions = static_cast<SM4Instruction *>(
         p->instructions == nullptr ? QELMM_Alloc(kPool, bytes) : QELMM_SafeRealloc(kPool, p->instructions, bytes));
      if (p->instructions == nullptr) {
         Panic("ShaderParse: out of memory for %u instructions\n", capacity);
      }
      st.capacity = capacity;
   }
   // The record counts as part of the program from here on, even if its parsing fails. It is
   // cleared at once so that ShaderParse_FreeSM4 does not find stale pointers or opcode data in
   // it.
   SM4Instruction *inst = &p->instructions[p->numInstructions++];
   ClearRecord(inst, sizeof(*inst));
   *out = inst;
   return true;
}

// ---------------------------------------------------------------------------
// Opcode-token fields, extended opcode tokens and control flow

int8_t SignedNibble(uint32_t bits)
{
   return static_cast<int8_t>(static_cast<int32_t>((bits & 0xF) ^ 8) - 8);
}

bool ParseExtendedOpcodes(SM4ParseState &st, SM4InstCtx &c)
{
   SM4Instruction *inst = c.inst;
   const uint32_t opcode = inst->opcode;
   if (opcode == SM4_OP_DCL_FUNCTION_TABLE || opcode == SM4_OP_DCL_INTERFACE) {
      SM4_CHECK((c.opcodeToken >> 31) == 0);
      return true;
   }
   // For custom data the bits from 11 up form one value, which ReadCustomData takes whole, so bit
   // 31 is not a continuation mark there.
   if (opcode == SM4_OP_CUSTOMDATA || (c.opcodeToken >> 31) == 0) {
      return true;
   }
   uint32_t count = 0;
   uint32_t ext;
   do {
      SM4_CHECK(SM4_ReadWord(c, &ext));
      count++;
      // A 4.x instruction may carry one extended token; a longer chain needs version 5.0.
      SM4_CHECK(count == 1 || st.program->version == 50);
      switch (ext & 0x3F) {  // the type field is bits 0-5, as in operand tokens
      case SM4_EXTENDED_EMPTY: break;
      case SM4_EXTENDED_SAMPLE_CONTROLS:
         inst->texelOffset[0] = SignedNibble(ext >> 9);
         inst->texelOffset[1] = SignedNibble(ext >> 13);
         inst->texelOffset[2] = SignedNibble(ext >> 17);
         break;
      case SM4_EXTENDED_RESOURCE_DIM:
         SM4_CHECK(st.program->version == 50);
         inst->resourceDim = (ext >> 6) & 0x1F;
         SM4_CHECK(inst->resourceDim >= SM4_RESOURCE_BUFFER && inst->resourceDim <= SM4_RESOURCE_STRUCTURED_BUFFER);
         inst->hasResourceDim = 1;
         break;
      case SM4_EXTENDED_RESOURCE_RETURN_TYPE:
         SM4_CHECK(st.program->version == 50);
         for (uint32_t k = 0; k < 4; k++) {
            // Four 4-bit fields, one per component, start at bits 6, 10, 14 and 18.
            inst->returnType[k] = (ext >> (6 + 4 * k)) & 0xF;
            SM4_CHECK(inst->returnType[k] >= 1 && inst->returnType[k] <= 9);
         }
         inst->hasReturnType = 1;
         break;
      default: return SM4Parse_Reject(__func__, __LINE__);
      }
   } while (ext >> 31);
   return true;
}

// Opens a control-flow block. depth is raised before the entry is written, so entries start at
// index 1 and depth 0 means that no block is open.
bool PushNesting(SM4ParseState &st, uint32_t kind)
{
   SM4_CHECK(st.depth < kSM4MaxNesting);
   st.depth++;
   st.nesting[st.depth].kind = kind;
   st.nesting[st.depth].cases = nullptr;
   if (kind == SM4_NEST_SWITCH) {
      st.nesting[st.depth].cases =
         static_cast<SM4SwitchCases *>(QELMM_SafeCalloc(kPool, 1, sizeof(SM4SwitchCases)));
      st.switchDepth++;
   } else if (kind == SM4_NEST_LOOP) {
      st.loopDepth++;
   }
   return true;
}

uint32_t InnermostKind(const SM4ParseState &st)
{
   return st.depth == 0 ? kSM4NoNode : st.nesting[st.depth].kind;
}

// Closes the innermost block. Callers first check InnermostKind, which is kSM4NoNode at depth 0,
// so this never runs on an empty stack.
void PopNesting(SM4ParseState &st)
{
   SM4NestEntry &e = st.nesting[st.depth];
   if (e.kind == SM4_NEST_SWITCH) {
      QELMM_Free(kPool, e.cases);
      // Clearing the pointer means that a later look at this slot cannot find the freed list.
      e.cases = nullptr;
      st.switchDepth--;
   } else if (e.kind == SM4_NEST_LOOP) {
      st.loopDepth--;
   }
   st.depth--;
}

bool ParseOpcodeFields(SM4ParseState &st, SM4InstCtx &c)
{
   SM4Instruction *inst = c.inst;
   const uint32_t tok = c.opcodeToken;
   const uint32_t opcode = inst->opcode;
   const bool compute = st.program->type == SM4_PROGRAM_COMPUTE;

   switch (opcode) {
   case SM4_OP_BREAKC:
   case SM4_OP_CALLC:
   case SM4_OP_CONTINUEC:
   case SM4_OP_DISCARD:
   case SM4_OP_IF:
   case SM4_OP_RETC:
      inst->opData[0] = (tok >> 18) & 1;
      break;
   case kSM4OpcodeExtension:
      inst->opData[0] = (tok >> 11) & 0xF;
      SM4_CHECK(st.extensions && inst->opData[0] <= kSM4ExtDrsq);
      break;
   case SM4_OP_SYNC: {
      uint32_t tgsm = (tok >> 12) & 1, threads = (tok >> 11) & 1;
      uint32_t uavGlobal = (tok >> 14) & 1, uavGroup = (tok >> 13) & 1;
      // One flag per byte: tgsm in byte 0, threads in byte 1, uavGlobal in byte 2 and uavGroup in
      // byte 3. With tgsm and threads set the value is 0x00000101.
      inst->opData[0] = tgsm | threads << 8 | uavGlobal << 16 | uavGroup << 24;
      if (compute) {
         SM4_CHECK(!(uavGlobal && uavGroup));
         SM4_CHECK(tgsm || uavGlobal || uavGroup);
      } else {
         SM4_CHECK(uavGlobal && !tgsm && !threads && !uavGroup);
      }
      break;
   }
   default: break;
   }

   // Code between a switch and its first case would sit outside any case
   // block of the translated program.
   if (st.prevOpcode == SM4_OP_SWITCH) {
      SM4_CHECK(opcode == SM4_OP_CASE || opcode == SM4_OP_DEFAULT || opcode == SM4_OP_ENDSWITCH);
   }

   switch (opcode) {
   // The depth counters cover every enclosing block, so a break inside an if within a loop is
   // accepted. Looking at the innermost kind would find the if and reject it.
   case SM4_OP_BREAK: case SM4_OP_BREAKC: SM4_CHECK(st.loopDepth > 0 || st.switchDepth > 0); break;
   case SM4_OP_CONTINUE: case SM4_OP_CONTINUEC: SM4_CHECK(st.loopDepth > 0); break;
   case SM4_OP_ELSE:
      SM4_CHECK(InnermostKind(st) == SM4_NEST_IF);
      // The entry changes kind in place instead of being pushed again. A second else then finds
      // SM4_NEST_ELSE and is rejected, while one endif still closes the whole construct.
      st.nesting[st.depth].kind = SM4_NEST_ELSE;
      break;
   case SM4_OP_ENDIF:
      SM4_CHECK(InnermostKind(st) == SM4_NEST_IF || InnermostKind(st) == SM4_NEST_ELSE);
      PopNesting(st);
      break;
   case SM4_OP_ENDLOOP:
      SM4_CHECK(InnermostKind(st) == SM4_NEST_LOOP);
      PopNesting(st);
      break;
   case SM4_OP_ENDSWITCH:
      SM4_CHECK(InnermostKind(st) == SM4_NEST_SWITCH);
      PopNesting(st);
      break;
   case SM4_OP_IF: SM4_CHECK(PushNesting(st, SM4_NEST_IF)); break;
   case SM4_OP_LOOP: SM4_CHECK(PushNesting(st, SM4_NEST_LOOP)); break;
   case SM4_OP_SWITCH: SM4_CHECK(PushNesting(st, SM4_NEST_SWITCH)); break;
   case SM4_OP_CASE: SM4_CHECK(InnermostKind(st) == SM4_NEST_SWITCH); break;
   case SM4_OP_DEFAULT: {
      SM4_CHECK(InnermostKind(st) == SM4_NEST_SWITCH);
      SM4SwitchCases *cases = st.nesting[st.depth].cases;
      SM4_CHECK(!cases->sawDefault);
      cases->sawDefault = 1;
      break;
   }
   case SM4_OP_LABEL:
      SM4_CHECK(st.depth == 0 && c.index > 0);
      // A label must directly follow a ret that stood outside all blocks. If that ret is
      // instruction 11, the label has to be instruction 12. lastRetIndex is updated in
      // ParseInstruction after this check, so it describes earlier instructions.
      SM4_CHECK(st.lastRetIndex != kSM4NoNode && st.lastRetIndex + 1 == c.index);
      break;
   default: break;
   }
   return ParseExtendedOpcodes(st, c);
}

// ---------------------------------------------------------------------------
// Hull-shader phases

void StartHullPhase(SM4ParseState &st, uint32_t phase)
{
   std::memset(st.inputMask, 0, sizeof(st.inputMask));
   st.inputRangeMask = 0;
   std::memset(st.outputCpMask, 0, sizeof(st.outputCpMask));
   st.inputVertexCount = 0;
   st.outputCpVertexCount = 0;
   std::memset(st.outputMask, 0, sizeof(st.outputMask));
   std::memset(st.phaseOutputMask, 0, sizeof(st.phaseOutputMask));
   std::memset(st.outputRangeMask, 0, sizeof(st.outputRangeMask));
   // Drops just these three declarations; other bits of declaredRegisters carry over from phase to
   // phase.
   st.declaredRegisters &= ~((1ull << SM4_OPERAND_INPUT_PRIMITIVEID) |
                             (1ull << SM4_OPERAND_INPUT_FORK_INSTANCE_ID) |
                             (1ull << SM4_OPERAND_INPUT_JOIN_INSTANCE_ID));
   SM4_ResetTemps(&st.tempsPhase, st.indexableTempSizes[1]);
   st.currentTemps = &st.tempsPhase;
   // Patch-constant masks survive from one fork phase to the next and are cleared when a join
   // phase starts.
   if (phase == SM4_HS_JOIN) {
      std::memset(st.patchConstantMask, 0, sizeof(st.patchConstantMask));
   }
   st.hsPhase = phase;
}

// Drives the phase state machine: declarations first, then an optional control-point phase, then
// fork and join phases. A fork phase cannot directly follow a join phase unless a ret outside all
// blocks has moved the state to SM4_HS_AFTER_RET. The range comparisons depend on the numeric
// order of the SM4_HS_ constants.
bool ValidateHsOpcode(SM4ParseState &st, uint32_t opcode)
{
   const uint32_t phase = st.hsPhase;
   switch (opcode) {
   case SM4_OP_HS_DECLS:
      SM4_CHECK(phase == SM4_HS_NONE && !st.sawHsDecls);
      st.sawHsDecls = 1;
      st.hsPhase = SM4_HS_DECLS;
      return true;
   case SM4_OP_HS_CONTROL_POINT_PHASE:
      SM4_CHECK(phase == SM4_HS_DECLS && !st.sawControlPointPhase);
      st.sawControlPointPhase = 1;
      st.hsPhase = SM4_HS_CONTROL_POINT;
      return true;
   case SM4_OP_HS_FORK_PHASE:
      SM4_CHECK(phase == SM4_HS_DECLS || phase == SM4_HS_CONTROL_POINT || phase == SM4_HS_FORK ||
                phase == SM4_HS_AFTER_RET);
      StartHullPhase(st, SM4_HS_FORK);
      return true;
   case SM4_OP_HS_JOIN_PHASE:
      SM4_CHECK(phase >= SM4_HS_DECLS && phase <= SM4_HS_AFTER_RET);
      StartHullPhase(st, SM4_HS_JOIN);
      return true;
   case SM4_OP_DCL_HS_FORK_PHASE_INSTANCE_COUNT: SM4_CHECK(phase == SM4_HS_FORK); return true;
   case SM4_OP_DCL_HS_JOIN_PHASE_INSTANCE_COUNT: SM4_CHECK(phase == SM4_HS_JOIN); return true;
   case SM4_OP_DCL_RESOURCE:
   case SM4_OP_DCL_CONSTANT_BUFFER:
   case SM4_OP_DCL_SAMPLER:
   case SM4_OP_DCL_GLOBAL_FLAGS:
   case SM4_OP_DCL_FUNCTION_BODY:
   case SM4_OP_DCL_FUNCTION_TABLE:
   case SM4_OP_DCL_INTERFACE:
   case SM4_OP_DCL_INPUT_CONTROL_POINT_COUNT:
   case SM4_OP_DCL_OUTPUT_CONTROL_POINT_COUNT:
   case SM4_OP_DCL_TESS_DOMAIN:
   case SM4_OP_DCL_TESS_PARTITIONING:
   case SM4_OP_DCL_TESS_OUTPUT_PRIMITIVE:
   case SM4_OP_DCL_HS_MAX_TESSFACTOR:
   case SM4_OP_DCL_UAV_TYPED:
   case SM4_OP_DCL_UAV_RAW:
   case SM4_OP_DCL_UAV_STRUCTURED:
   case SM4_OP_DCL_RESOURCE_RAW:
   case SM4_OP_DCL_RESOURCE_STRUCTURED:
      // These declarations describe the whole shader, so they must come before the first phase
      // begins.
      SM4_CHECK(phase == SM4_HS_DECLS);
      return true;
   case SM4_OP_DCL_INDEX_RANGE:
   case SM4_OP_DCL_INPUT:
   case SM4_OP_DCL_INPUT_SIV:
   case SM4_OP_DCL_OUTPUT:
   case SM4_OP_DCL_OUTPUT_SIV:
   case SM4_OP_DCL_TEMPS:
   case SM4_OP_DCL_INDEXABLE_TEMP:
      SM4_CHECK(phase >= SM4_HS_CONTROL_POINT && phase <= SM4_HS_JOIN);
      return true;
   default:
      SM4_CHECK(phase >= SM4_HS_CONTROL_POINT && phase <= SM4_HS_AFTER_RET);
      return true;
   }
}

// ---------------------------------------------------------------------------
// Opcode data read before the operands

bool ReadCustomData(SM4ParseState &st, SM4InstCtx &c)
{
   SM4Instruction *inst = c.inst;
   inst->opData[0] = c.opcodeToken >> 11;
   if (inst->opData[0] == 3) {
      // c.pos already stands behind the opcode and length words, so this is the body alone. It
      // must consist of whole four-word rows: 4096 words, the upper limit, make an icbSize of
      // 1024.
      uint32_t words = c.end - c.pos;
      SM4_CHECK(words >= 1 && words <= 4096 && words % 4 == 0);
      SM4_CHECK(!st.sawIcb);
      st.sawIcb = 1;
      inst->payload = static_cast<uint32_t *>(QELMM_SafeMalloc(kPool, sizeof(uint32_t) * words));
      std::memcpy(inst->payload, c.tokens + c.pos, sizeof(uint32_t) * words);
      inst->opData[4] = words;
      st.icbSize = words / 4;
   }
   c.pos = c.end;  // the body is data, not operands
   return true;
}

bool ReadDclInterface(SM4ParseState &st, SM4InstCtx &c)
{
   // The table count is stored only once the table exists, so that a record
   // left half filled by a rejection never names words it does not hold.
   SM4Instruction *inst = c.inst;
   inst->opData[0] = (c.opcodeToken >> 11) & 1;
   uint32_t k;
   SM4_CHECK(SM4_ReadWord(c, &inst->opData[1]));
   SM4_CHECK(SM4_ReadWord(c, &inst->opData[2]));
   SM4_CHECK(SM4_ReadWord(c, &k));
   const uint32_t id = inst->opData[1];
   // k packs two counts. 0x00020003 means 3 tables and an array of 2; with id 4 the declaration
   // claims ids 4 and 5.
   const uint32_t tables = k & 0xFFFF;
   const uint32_t arrayLength = k >> 16;
   SM4_CHECK(tables <= 256);
   SM4_CHECK(tables <= c.end - c.pos);
   // The limit is tested by subtracting from kSM4MaxInterfaceIds, and id is bounded first, so the
   // subtraction cannot wrap and the loops below stay inside interfaceClaimed.
   SM4_CHECK(arrayLength >= 1 && id <= 252 && arrayLength <= kSM4MaxInterfaceIds - id);
   for (uint32_t i = id; i < id + arrayLength; i++) {
      SM4_CHECK(!st.interfaceClaimed[i]);
   }
   if (tables > 0) {
      inst->interfaceTable =
         static_cast<uint32_t *>(QELMM_SafeCalloc(kPool, tables, sizeof(uint32_t)));
   }
   inst->opData[3] = k;
   for (uint32_t t = 0; t < tables; t++) {
      // Read without a check per word, because the table count was compared with the words left in
      // the instruction above.
      uint32_t table = c.tokens[c.pos++];
      inst->interfaceTable[t] = table;
      // Each table must already have been declared, and its size must equal the one named in
      // opData[2]. A count of 0 in functionTableCount means not declared.
      SM4_CHECK(table < kSM4MaxFunctionIds && st.functionTableCount[table] != 0);
      SM4_CHECK(st.functionTableCount[table] == inst->opData[2]);
   }
   for (uint32_t i = id; i < id + arrayLength; i++) {
      st.interfaceClaimed[i] = 1;
   }
   // Marks the start of the array, while interfaceClaimed marks each of its ids.
   st.interfaceFirst[id] = 1;
   return true;
}

// Reads a table of function bodies, each of which must be declared earlier in the stream. Together
// with ReadDclInterface this forces the order bodies, tables, interfaces.
bool ReadDclFunctionTable(SM4ParseState &st, SM4InstCtx &c)
{
   SM4Instruction *inst = c.inst;
   uint32_t count;
   SM4_CHECK(SM4_ReadWord(c, &inst->opData[0]));
   SM4_CHECK(SM4_ReadWord(c, &count));
   const uint32_t id = inst->opData[0];
   // Zero is refused because functionTableCount uses 0 for an undeclared table. The upper limit
   // keeps the count within the 16 bits it is stored in.
   SM4_CHECK(count >= 1 && count <= 256 && count <= c.end - c.pos);
   SM4_CHECK(id < kSM4MaxFunctionIds && st.functionTableCount[id] == 0);
   // As for interfaces: the count only beside the array it counts.
   inst->payload = static_cast<uint32_t *>(QELMM_SafeCalloc(kPool, count, sizeof(uint32_t)));
   inst->opData[1] = count;
   for (uint32_t i = 0; i < count; i++) {
      uint32_t body = c.tokens[c.pos++];
      inst->payload[i] = body;
      SM4_CHECK(body < kSM4MaxFunctionIds && st.functionBodyDeclared[body]);
   }
   st.functionTableCount[id] = static_cast<uint16_t>(count);
   return true;
}

// Fills opData from the opcode token and from the words ahead of the operands, and checks the
// values against their legal ranges. Words must be consumed in stream order, since operand parsing
// continues from wherever c.pos is left.
bool ReadOpcodeData(SM4ParseState &st, SM4InstCtx &c)
{
   SM4Instruction *inst = c.inst;
   const uint32_t tok = c.opcodeToken;
   const uint32_t version = st.program->version;
   uint32_t *d = inst->opData;
   switch (inst->opcode) {
   case SM4_OP_CUSTOMDATA: return ReadCustomData(st, c);
   case SM4_OP_RESINFO:
      d[0] = (tok >> 11) & 3;
      SM4_CHECK(d[0] != 3);
      break;
   case SM4_OP_DCL_RESOURCE:
      d[0] = (tok >> 11) & 0x1F;
      d[1] = (tok >> 16) & 0x7F;
      break;
   case SM4_OP_DCL_SAMPLER: d[0] = (tok >> 11) & 0xF; break;
   case SM4_OP_DCL_OUTPUT_TOPOLOGY:
      d[0] = (tok >> 11) & 0x7F;
      SM4_CHECK(d[0] == 1 || d[0] == 3 || d[0] == 5);
      // A topology declared while streamMask is still 0 sets implicitStream, so the order of these
      // declarations in the stream matters.
      if (st.streamMask == 0) {
         st.implicitStream = 1;
      }
      break;
   case SM4_OP_DCL_INPUT_PRIMITIVE:
      d[0] = (tok >> 11) & 0x3F;
      SM4_CHECK((d[0] >= 1 && d[0] <= 3) || d[0] == 6 || d[0] == 7 ||
                (version == 50 && d[0] >= 8 && d[0] <= 39));
      break;
   case SM4_OP_DCL_MAX_OUTPUT_VERTEX_COUNT:
      SM4_CHECK(SM4_ReadWord(c, &d[0]));
      SM4_CHECK(d[0] != 0);  // no vertices is no valid execution mode
      break;
   case SM4_OP_INTERFACE_CALL:
   case SM4_OP_DCL_HS_MAX_TESSFACTOR:
   case SM4_OP_DCL_TEMPS:
      SM4_CHECK(SM4_ReadWord(c, &d[0]));
      break;
   case SM4_OP_DCL_INPUT_PS: case SM4_OP_DCL_INPUT_PS_SGV: case SM4_OP_DCL_INPUT_PS_SIV:
      d[0] = (tok >> 11) & 0xF;
      SM4_CHECK((d[0] >= 1 && d[0] <= 5) || (version >= 41 && d[0] >= 6 && d[0] <= 7));
      break;
   case SM4_OP_DCL_INDEXABLE_TEMP:
      for (uint32_t k = 0; k < 3; k++) {
         SM4_CHECK(SM4_ReadWord(c, &d[k]));
      }
      break;
   case SM4_OP_DCL_GLOBAL_FLAGS:
      d[0] = (tok >> 11) & 1;
      if (version == 50) {
         // As for sync, one flag per byte: token bits 11 and 13 give 0x00010001. A 4.x program
         // gets bit 11 alone and its other three bits are ignored.
         d[0] |= ((tok >> 12) & 1) << 8 | ((tok >> 13) & 1) << 16 | ((tok >> 14) & 1) << 24;
      }
      break;
   case SM4_OP_SAMPLEINFO:
      d[0] = (tok >> 11) & 3;
      SM4_CHECK((d[0] & 2) == 0);
      break;
   case SM4_OP_DCL_FUNCTION_BODY:
      SM4_CHECK(SM4_ReadWord(c, &d[0]));
      // The range test comes first, as it guards the array index behind it. A body id can be
      // declared once.
      SM4_CHECK(d[0] < kSM4MaxFunctionIds && !st.functionBodyDeclared[d[0]]);
      st.functionBodyDeclared[d[0]] = 1;
      break;
   case SM4_OP_DCL_FUNCTION_TABLE: return ReadDclFunctionTable(st, c);
   case SM4_OP_DCL_INTERFACE: return ReadDclInterface(st, c);
   case SM4_OP_DCL_INPUT_CONTROL_POINT_COUNT:
      d[0] = (tok >> 11) & 0x3F;
      st.inputControlPoints = static_cast<uint8_t>(d[0]);
      SM4_CHECK(st.inputControlPoints <= 32);  // as for output control points
      d[0] = st.inputControlPoints;
      break;
   case SM4_OP_DCL_OUTPUT_CONTROL_POINT_COUNT:
      d[0] = (tok >> 11) & 0x3F;
      st.outputControlPoints = static_cast<uint8_t>(d[0]);
      SM4_CHECK(st.outputControlPoints <= 32);
      d[0] = st.outputControlPoints;
      break;
   case SM4_OP_DCL_TESS_DOMAIN:
      d[0] = (tok >> 11) & 3;
      SM4_CHECK(d[0] != 0);
      break;
   case SM4_OP_DCL_TESS_PARTITIONING: case SM4_OP_DCL_TESS_OUTPUT_PRIMITIVE:
      d[0] = (tok >> 11) & 7;
      SM4_CHECK(d[0] >= 1 && d[0] <= 4);
      break;
   case SM4_OP_DCL_HS_FORK_PHASE_INSTANCE_COUNT: case SM4_OP_DCL_HS_JOIN_PHASE_INSTANCE_COUNT:
      SM4_CHECK(SM4_ReadWord(c, &d[0]));
      // Larger instance counts are lowered to 4096 instead of rejecting the shader.
      d[0] = d[0] > 4096 ? 4096 : d[0];
      break;
   case SM4_OP_DCL_THREAD_GROUP:
      SM4_CHECK(!st.threadGroupDeclared);
      for (uint32_t k = 0; k < 3; k++) {
         SM4_CHECK(SM4_ReadWord(c, &d[k]));
      }
      SM4_CHECK(d[0] >= 1 && d[0] <= 1024 && d[1] >= 1 && d[1] <= 1024 && d[2] >= 1 && d[2] <= 64);
      // Each dimension may be in range while the group is still too large: 32 x 32 x 1 is 1024 and
      // passes, 32 x 32 x 2 is 2048 and fails.
      SM4_CHECK(static_cast<uint64_t>(d[0]) * d[1] * d[2] <= 1024);
      st.threadGroupDeclared = 1;
      break;
   case SM4_OP_DCL_UAV_TYPED:
      d[0] = (tok >> 11) & 0x1F;
      d[1] = (tok >> 16) & 1;
      break;
   case SM4_OP_DCL_UAV_RAW: d[0] = (tok >> 16) & 1; break;
   case SM4_OP_DCL_UAV_STRUCTURED: d[0] = ((tok >> 16) & 1) | ((tok >> 23) & 1) << 8; break;
   case SM4_OP_DCL_RESOURCE_RAW: d[0] = (tok >> 11) & 0x1F; break;
   case SM4_OP_DCL_GS_INSTANCE_COUNT:
      SM4_CHECK(SM4_ReadWord(c, &d[0]));
      SM4_CHECK(d[0] >= 1 && d[0] <= 32);  // 0 instances is no valid execution mode
      break;
   default:
      // Bit 13 means saturate just for opcodes whose table row says so; for others reaching this
      // case it is ignored.
      if (c.row->flags & SM4_OPF_SATURATE) {
         inst->saturate = (tok >> 13) & 1;
      }
      break;
   }
   return true;
}

// Tests the opcode's table row against the single stage-and-version bit from ParseHeader. It needs
// c.row, so it runs after the lookup in ParseInstruction.
bool CheckStage(SM4ParseState &st, SM4InstCtx &c)
{
   const uint32_t opcode = c.inst->opcode;
   bool allowed = (c.row->stageMask & st.stageBit) != 0;
   // With the extensions on, these two sampling opcodes are accepted in every stage, whatever
   // their table row says.
   if (st.extensions && (opcode == SM4_OP_SAMPLE || opcode == SM4_OP_SAMPLE_C)) {
      allowed = true;
   }
   SM4_CHECK(allowed);
   if (opcode == SM4_OP_INTERFACE_CALL || (opcode >= 144 && opcode <= 146)) {
      SM4_CHECK(st.shaderInterfaces);
   }
   return true;
}

// Parses one instruction and moves *pos to the next. The order of the steps matters: fields, table
// row, hull phase, opcode data, stage, then operands, each using what the earlier ones stored.
bool ParseInstruction(SM4ParseState &st, const uint32_t *tokens, uint32_t *pos, uint32_t codeEnd)
{
   SM4Instruction *inst = nullptr;
   SM4_CHECK(NewInstruction(st, &inst));
   SM4InstCtx c{};
   c.inst = inst;
   c.tokens = tokens;
   c.index = st.program->numInstructions - 1;
   c.opcodeToken = tokens[*pos];
   inst->opcode = c.opcodeToken & 0x7FF;
   const uint32_t remaining = codeEnd - *pos;
   uint32_t length;
   if (inst->opcode == SM4_OP_CUSTOMDATA) {
      SM4_CHECK(remaining >= 2);
      // The 7-bit length field of an ordinary instruction ends at 127 words, so custom data has a
      // full length word instead. Both lengths include the opcode token, and this one also counts
      // itself.
      length = tokens[*pos + 1];
      SM4_CHECK(length >= 2 && length <= remaining);
      c.pos = *pos + 2;
   } else {
      length = (c.opcodeToken >> 24) & 0x7F;
      SM4_CHECK(length != 0 && length <= remaining);
      c.pos = *pos + 1;
   }
   // c.end is fixed from the declared length before anything is parsed. The next instruction
   // therefore starts there however many words this one consumes.
   c.end = *pos + length;
   *pos = c.end;

   SM4_CHECK(ParseOpcodeFields(st, c));
   // For kSM4OpcodeExtension the row depends on the sub-opcode, which ParseOpcodeFields has just
   // put in opData[0]. The lookup cannot move ahead of that call.
   c.row = ShaderOpcodes_GetInfoSM4(inst->opcode, inst->opData[0]);
   SM4_CHECK(c.row != nullptr);
   if (st.program->type == SM4_PROGRAM_HULL) {
      SM4_CHECK(ValidateHsOpcode(st, inst->opcode));
   }
   // A ret outside all blocks ends the main code or a hull phase, so temps go back to the main
   // table. This comes after ValidateHsOpcode, which must judge the ret by the phase it closes.
   if (inst->opcode == SM4_OP_RET && st.depth == 0) {
      st.currentTemps = &st.tempsMain;
      if (st.program->type == SM4_PROGRAM_HULL) {
         st.hsPhase = SM4_HS_AFTER_RET;
      }
      st.lastRetIndex = c.index;
   }
   SM4_CHECK(ReadOpcodeData(st, c));
   SM4_CHECK(CheckStage(st, c));
   SM4_CHECK(SM4Parse_Operands(st, c));
   SM4_CHECK(SM4Parse_AfterOperands(st, c));
   // Words left after the operands are tolerated as padding if they are zero; anything else
   // rejects the shader.
   while (c.pos < c.end) {
      SM4_CHECK(tokens[c.pos] == 0);
      c.pos++;
   }
   st.prevOpcode = inst->opcode;
   return true;
}

// Without a control-point phase the hull shader passes its control points through, so its outputs
// must match its inputs: the same number of points, unless no output count was given, and the same
// signature entry by entry. Semantic names are not compared.
bool ValidateHsParams(SM4ParseState &st)
{
   SM4_CHECK(st.sawHsDecls);
   if (st.sawControlPointPhase) {
      return true;
   }
   SM4_CHECK(st.outputControlPoints == 0 || st.outputControlPoints == st.inputControlPoints);
   // Synthesised entries are not the guest's: the pass-through comparison
   // is made on the signatures that came with the stream only.
   if (st.synthesiseSignatures) {
      return true;
   }
   const SM4Program *p = st.program;
   SM4_CHECK(p->numOutputSignature == p->numInputSignature);
   for (uint32_t i = 0; i < p->numInputSignature; i++) {
      const SM4SignatureEntry &in = p->inputSignature[i];
      const SM4SignatureEntry &out = p->outputSignature[i];
      SM4_CHECK(in.registerIndex == out.registerIndex && in.mask == out.mask &&
                in.componentType == out.componentType && in.minPrecision == out.minPrecision);
   }
   return true;
}

// The parser proper: true when the whole stream is valid.
bool ParseSM4(const uint32_t *tokens, uint32_t numTokens, bool allowSM5, bool extensions,
              bool synthesise, SM4Program *program, SM4ParseState &st)
{
   st.program = program;
   st.currentTemps = &st.tempsMain;
   st.lastRetIndex = kSM4NoNode;
   st.prevOpcode = kSM4NoNode;
   st.currentLabel = kSM4NoNode;
   st.allowSM5 = allowSM5;
   st.extensions = extensions;
   st.shaderInterfaces = ShaderParse_ShaderInterfacesSM4();

   SM4_CHECK(numTokens >= 1);
   SM4_CHECK(ParseHeader(st, tokens[0]));
   SM4_CHECK(numTokens >= 2);
   // The second token gives the end of the code in tokens counted from the start of the stream, so
   // it includes the two header tokens and is at least 2. Signatures may follow from there.
   const uint32_t codeEnd = tokens[1];
   SM4_CHECK(codeEnd >= 2 && codeEnd <= numTokens);
   // An instruction takes a few tokens: room for a quarter of the code's
   // tokens is most programs' whole list in one allocation (capped, since
   // the tokens are the guest's; the list still doubles from there).
   st.firstCapacity = std::min<uint32_t>((codeEnd - 2) / 4, 256);
   SM4_CHECK(ParseSignatures(st, tokens, codeEnd, numTokens));
   // Set when the caller asks for it and the stream brought no signature entry at all. One entry
   // in any of the three signatures turns it off, so ParseSignatures has to run first.
   st.synthesiseSignatures = synthesise && program->numInputSignature == 0 &&
                             program->numOutputSignature == 0 &&
                             program->numPatchConstantSignature == 0;

   uint32_t pos = 2;
   while (pos < codeEnd) {
      SM4_CHECK(ParseInstruction(st, tokens, &pos, codeEnd));
   }

   // Blocks still open at the end of the code reject the shader.
   SM4_CHECK(st.depth == 0);
   SM4_CHECK(SM4Parse_ValidateSubroutines(st));
   if (program->type == SM4_PROGRAM_HULL) {
      SM4_CHECK(ValidateHsParams(st));
   }
   // Works in both directions: a compute shader must declare its thread group, and no other type
   // may.
   SM4_CHECK(st.threadGroupDeclared == (program->type == SM4_PROGRAM_COMPUTE));
   return true;
}

// The parse state is large (two temp tables) and owns lists: it lives on
// the heap for one call and frees its lists on every return.
struct StateDeleter {
   void operator()(SM4ParseState *st) const
   {
      SM4Parse_FreeState(*st);
      QELMM_Free(kPool, st);
   }
};

// Runs one parse with a fresh state. The program is cleared first, so whatever the result, the
// caller can pass it to ShaderParse_FreeSM4; after a failure it may hold the records parsed so
// far.
bool RunParse(const uint32_t *tokens, uint32_t byteLength, uint32_t flags, SM4Program *program)
{
   std::memset(program, 0, sizeof(*program));
   // QELMM_Alloc rather than the Safe allocators, which clear what they
   // return: the temp-size tables at the end stay uncleared.
   std::unique_ptr<SM4ParseState, StateDeleter> st(
      static_cast<SM4ParseState *>(QELMM_Alloc(kPool, sizeof(SM4ParseState))));
   if (st == nullptr) {
      Panic("ShaderParse: out of memory for the parse state\n");
   }
   // Clears up to indexableTempSizes, so that member has to stay last in SM4ParseState: a field
   // added behind it would start with random contents. SM4_ResetTemps then prepares the two temp
   // tables.
   std::memset(st.get(), 0, offsetof(SM4ParseState, indexableTempSizes));
   SM4_ResetTemps(&st->tempsMain, st->indexableTempSizes[0]);
   SM4_ResetTemps(&st->tempsPhase, st->indexableTempSizes[1]);
   const uint32_t numTokens = byteLength / 4;
   const bool ok = ParseSM4(tokens, numTokens, (flags & SM4_PARSE_ALLOW_SM5) != 0,
                            (flags & SM4_PARSE_EXTENSIONS) != 0,
                            (flags & SM4_PARSE_SYNTHESISE) != 0, program, *st);
   // The hook sees the partly filled program, before the caller frees it.
   if (!ok && QEL_BUILD_DEBUG && gDumpHook != nullptr) {
      gDumpHook(program);
   }
   return ok;
}

}  // namespace

// Returns false in every build so that a failing check can return the call itself; debug builds
// also log where the check stands.
bool SM4Parse_Reject(const char *check, int line)
{
   if (QEL_BUILD_DEBUG) {
      Log("Shim3D: %s:%d Shader translation error.\n", check, line);
   }
   return false;
}

// On success the caller owns the program and releases it with ShaderParse_FreeSM4, whether it came
// from the kept entry or from a new parse. On failure the program is already freed and empty.
bool ShaderParse_ParseSM4(const uint32_t *tokens, uint32_t byteLength, uint32_t flags,
                          SM4Program *program)
{
   // The host passes 3, or 7 for synthesised signatures; the stream has
   // passed ShaderParse_ValidateSM4 with the same low bits at define time.
   ASSERT((flags & ~SM4_PARSE_SYNTHESISE) == (SM4_PARSE_ALLOW_SM5 | SM4_PARSE_EXTENSIONS));
   if (TakeKept(tokens, byteLength, flags, program)) {
      return true;
   }
   const bool ok = RunParse(tokens, byteLength, flags, program);
   ASSERT(ok);
   if (!ok) {
      ShaderParse_FreeSM4(program);
   }
   return ok;
}

bool ShaderParse_ValidateSM4(uint32_t expectedType, const uint32_t *tokens, uint32_t byteLength,
                             uint32_t flags)
{
   if ((flags & SM4_PARSE_KEEP) != 0) {
      // This runs before the length test, so even a stream rejected at once clears the slot.
      DropKept(gKept.exchange(nullptr));  // what an earlier check kept is stale now
   }
   if (byteLength % 4 != 0) {
      return false;
   }
   SM4Program program;
   // The mask removes SM4_PARSE_KEEP and SM4_PARSE_SYNTHESISE, so validation judges the stream by
   // the signatures it really carries.
   bool ok = RunParse(tokens, byteLength, flags & kParseFlags, &program);
   ok = ok && program.type == expectedType;
   if (ok && (flags & SM4_PARSE_KEEP) != 0 && (flags & kParseFlags) == kParseFlags &&
       byteLength <= kMaxKeptBytes) {
      Keep(&program, tokens, byteLength);
   }
   // Releases the program if it was rejected, not wanted or could not be kept. After a successful
   // Keep it is empty and there is nothing left to release.
   ShaderParse_FreeSM4(&program);
   return ok;
}

void ShaderParse_DropKeptSM4(void)
{
   DropKept(gKept.exchange(nullptr));
}

// Frees the payloads while the instruction array that points to them still exists, then the array
// and the signatures. The tests on opcode and opData mirror the places that allocate: a new opcode
// with its own payload needs a case here too. The final clear makes a second call harmless to the
// lists already freed.
void ShaderParse_FreeSM4(SM4Program *program)
{
   for (uint32_t i = 0; i < program->numInstructions; i++) {
      SM4Instruction &inst = program->instructions[i];
      if ((inst.opcode == SM4_OP_CUSTOMDATA && inst.opData[0] == 3) ||
          inst.opcode == SM4_OP_DCL_FUNCTION_TABLE) {
         QELMM_Free(kPool, inst.payload);
      } else if (inst.opcode == SM4_OP_DCL_INTERFACE) {
         QELMM_Free(kPool, inst.interfaceTable);
      }
   }
   QELMM_Free(kPool, program->instructions);
   QELMM_Free(kPool, program->inputSignature);
   QELMM_Free(kPool, program->outputSignature);
   QELMM_Free(kPool, program->patchConstantSignature);
   std::memset(program, 0, sizeof(*program));
}

bool ShaderParse_ShaderInterfacesSM4(void)
{
   return gShaderInterfaces;
}

void ShaderParse_SetShaderInterfacesSM4(bool enabled)
{
   gShaderInterfaces = enabled;
}

void ShaderParse_SetDumpHookSM4(ShaderParseDumpHookSM4 hook)
{
   gDumpHook = hook;
}
