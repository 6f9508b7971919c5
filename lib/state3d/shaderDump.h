// SM1-3 disassembler: the assembly text of a Direct3D 9 shader token
// stream (vs_1_1 .. vs_3_0, ps_1_x .. ps_3_0), one instruction per line
// with nesting indentation. It reads the raw tokens itself (every read is
// checked against the end; a missing token reads as 0) and takes only the
// opcode names, counts and nesting kinds from the SM1-3 opcode table.
#pragma once

#include <cstdint>

// A newly allocated NUL-terminated text; the caller frees it with free.
char *ShaderDumpSM3_Program(const uint32_t *tokens, uint32_t tokenCount);

// Renders the shader into the log (line by line when it is long).
void ShaderDumpSM3_Log(const uint32_t *tokens, uint32_t tokenCount);
