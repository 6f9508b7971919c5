// Call log of the stand-ins for the Shim3D parts that are not built yet
// (stubs/): each stand-in records its name here, so that tests can see which
// of them a start or a stop reached.
#pragma once

#include <cstdint>

inline constexpr uint32_t SHIM_STANDIN_LOG_SIZE = 256;

void ShimStandin_Log(const char *name);
uint32_t ShimStandin_Count(const char *name);
uint32_t ShimStandin_Total(void);
const char *ShimStandin_At(uint32_t index); // NULL past the end
void ShimStandin_ClearLog(void);
