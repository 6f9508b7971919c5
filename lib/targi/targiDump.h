// TARGI printer: a program as the assembly text that the text parser reads,
// one line per token, instructions numbered and indented by their nesting.
#pragma once

#include <cstdint>

#include "lib/targi/targiParse.h"
#include "platform/qelbase/dynbuf.h"
#include "public/targiScan.h"

struct TARGIPrinter {
   DynBuf text;
   uint32_t shaderType;
   uint32_t instrCount;
   uint32_t level;
   const TARGILinkageSignature *signature;
};

// The whole program as a heap text (release with free); null for a null program.
char *TARGIDump_ToString(const TARGIProgram *program, const TARGILinkageSignature *signature);
char *TARGIDump_ToStringPlain(const TARGIProgram *program);
void TARGIDump_Log(const TARGIProgram *program);
void TARGIDump_LogWithSignature(const TARGIProgram *program, const TARGILinkageSignature *signature);

TARGIPrinter *TARGIDump_CreatePrinter(uint32_t shaderType);
void TARGIDump_DestroyPrinter(TARGIPrinter *printer);
// One decoded token; the text stays valid until the next call on the printer.
const char *TARGIDump_DclToString(TARGIPrinter *printer, const TARGIToken *token);
const char *TARGIDump_PropertyToString(TARGIPrinter *printer, const TARGIToken *token);
const char *TARGIDump_ImmToString(TARGIPrinter *printer, const TARGIToken *token);
const char *TARGIDump_InstructionToString(TARGIPrinter *printer, const TARGIToken *token);
const char *TARGIDump_SectionToString(TARGIPrinter *printer, const TARGIToken *token);

// Locale-independent number formatting shared with the parser's tests.
void TARGIDump_FormatFloat(char *buf, uint32_t size, double value, int precision);
