// Diagnostic text (disassemblies, state dumps): pieces formatted into a
// small stack buffer and appended to a DynBuf, and a log printer that
// splits long text into one log call per line.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstring>

#include "platform/qelbase/dynbuf.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/str.h"

// Formats at most size - 1 characters (longer pieces are cut) and appends
// them; a buffer that cannot grow stops the process.
template <size_t size>
inline void DiagText_VPrintf(DynBuf *out, const char *fmt, va_list args)
{
   char piece[size];
   Str_Vsnprintf(piece, sizeof(piece), fmt, args);
   DynBuf_SafeAppend(out, piece, std::strlen(piece));
}

// Text up to Log_MaxLineLength goes to the log whole; longer text goes one
// line (with its line feed) per call, the last piece running to the end.
inline void DiagText_LogLinesN(const char *text, size_t length)
{
   if (length <= Log_MaxLineLength()) {
      Log("%.*s", static_cast<int>(length), text);
      return;
   }
   size_t at = 0;
   while (at < length && text[at] != '\0') {
      const void *nl = std::memchr(text + at, '\n', length - at);
      const size_t n = nl != nullptr ? static_cast<size_t>(static_cast<const char *>(nl) - (text + at)) + 1
                                     : length - at;
      Log("%.*s", static_cast<int>(n), text + at);
      at += n;
   }
}

inline void DiagText_LogLines(const char *text)
{
   DiagText_LogLinesN(text, std::strlen(text));
}
