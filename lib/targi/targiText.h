// TARGI assembly text parser: reads the printer's text back into a program
// through the emitter.
//
// Errors are logged as "TARGI text parser error #%d at %d" (number, character
// offset); the first failing statement ends parsing, error 1925 follows at
// the position where parsing stopped, and no program is returned. Error 1001:
// a number lies outside its field (for example INT32 below -2^31, a source
// index outside -16384..16383, a DCL register above 65535, an offset outside
// -8..7, a label of 2^24 or more).
#pragma once

#include <cstdint>

#include "public/targiEmit.h"
#include "public/targiScan.h"

enum TARGITextError : int32_t {
   TARGI_TEXT_ERR_IDENT_START = 235,
   TARGI_TEXT_ERR_IDENT_LONG = 244,
   TARGI_TEXT_ERR_WORD_START = 288,
   TARGI_TEXT_ERR_WORD_LONG = 297,
   TARGI_TEXT_ERR_DIGIT = 338,
   TARGI_TEXT_ERR_NAME = 399,
   TARGI_TEXT_ERR_PUNCT = 442,
   TARGI_TEXT_ERR_FLOAT = 542,
   TARGI_TEXT_ERR_DOUBLE = 557,
   TARGI_TEXT_ERR_MASK = 611,
   TARGI_TEXT_ERR_SWIZZLE_LETTER = 657,
   TARGI_TEXT_ERR_SWIZZLE_COUNT = 661,
   TARGI_TEXT_ERR_SECOND_BRACKET = 977,
   TARGI_TEXT_ERR_NUMBER_RANGE = 1001,
   TARGI_TEXT_ERR_EMPTY_MNEMONIC = 1667,
   TARGI_TEXT_ERR_SIGNATURE_FULL = 1849,
   TARGI_TEXT_ERR_STATEMENT = 1925,
};

// The program (free with TARGIEmit_FreeProgram) or null. The output
// signature is filled as by TARGIEmit_Finish; the linkage record receives
// the SIG statements. Both may be null.
TARGIProgram *TARGIText_ParseEx(const char *text, TARGIOutputSignature *outputSignature,
                                TARGILinkageSignature *linkage);
TARGIProgram *TARGIText_Parse(const char *text);
