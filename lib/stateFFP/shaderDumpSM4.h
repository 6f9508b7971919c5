// SM4/5 disassembler: the text form of a parsed program (signatures, the
// version line, one line per instruction), for logs and diagnosis.
//
// It prints any program that the parser produced, including the partial
// one that the parser's dump hook passes after a rejection (whose last
// record may be half filled): every value is range-checked before it
// names anything.
#pragma once

#include "public/qelBuild.h"
#include "public/shaderSM4.h"

// A newly allocated NUL-terminated text; the caller frees it with free.
char *ShaderDumpSM4_Program(const SM4Program *program);

// Renders the program into the log (line by line when it is long).
// Its signature fits ShaderParse_SetDumpHookSM4.
void ShaderDumpSM4_Log(const SM4Program *program);

#if QEL_BUILD_DEBUG
// The debug build's dump hook: "PROGRAM DUMP FOLLOWS ---", the listing, "---".
void ShaderParseSM4_DumpOnError(const SM4Program *program);
#endif
