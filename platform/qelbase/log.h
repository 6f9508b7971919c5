// Logging of the base layer.
//
// Every line carries a routing value: group << 5 | level. Lower levels are more
// urgent; `Warning` is level 3, `Log` level 5.
#pragma once

#include <cstdarg>
#include <cstdint>

extern "C" {
void Log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Warning(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void LogV(uint32_t routing, const char *fmt, va_list args) __attribute__((format(printf, 2, 0)));
}
