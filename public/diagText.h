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
inline void DiagText_LogLines(const char *text)
{
   const size_t length = std::strlen(text);
   if (length <= Log_MaxLineLength()) {
      Log("%s", text);
      return;
   }
   const char *p = text;
   while (*p != '\0') {
      const char *nl = std::strchr(p, '\n');
      const size_t n = nl != nullptr ? static_cast<size_t>(nl - p) + 1 : std::strlen(p);
      Log("%.*s", static_cast<int>(n), p);
      p += n;
   }
}
