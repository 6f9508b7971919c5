// Text dumps of a DX context's bound state (one JSON-like line) and of a
// word array.
#pragma once

#include <cstdint>

#include "public/qel3dContext.h"

// The caller frees the text with free.
char *QELContextDump_DXContext(const QEL3dDXContext *context);
char *QELContextDump_Binary(const uint32_t *words, uint32_t count);
