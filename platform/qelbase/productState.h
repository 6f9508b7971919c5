// What this build is.
#pragma once

#include <cstdint>

extern "C" {
const char *ProductState_GetName(void);              // "corvel"
const char *ProductState_GetVersion(void);           // "0.1.0"
uint32_t ProductState_GetBuildNumber(void);          // the build's QEL_BUILD_NUMBER
const char *ProductState_GetBuildNumberString(void); // "build-<number>"
const char *ProductState_GetCompilationOption(void); // "release", "stats" or "debug"
}
