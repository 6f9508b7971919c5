// Mapping of the shared region and the check of the peer's header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "public/sandboxRegion.h"

// Maps `count` chunks of 64 MB (the last one shorter when `length` says so)
// contiguously: chunk i from descriptor fds[i] at device offset chunks[i] << 26.
// Returns the base, or NULL after unmapping whatever was mapped.
uint8_t *QELComm_MapChunks(const int *fds, const uint64_t *chunks, uint64_t count, uint64_t length,
                           bool locked);
bool QELComm_Unmap(void *base, uint64_t length, bool chunked);
// Maps a whole descriptor read/write shared (no caller in this program).
uint8_t *QELComm_MapFile(int fd, uint64_t length);
// Passes each descriptor through its own sendmsg/recvmsg; true when at least
// one transfer succeeded (no caller in this program).
bool QELComm_TransferHandles(bool send, int socket, int *fds, uint32_t count);

// Checks the peer's identity against this build's. Every mismatch is warned.
bool QELComm_ValidateHeader(const QELSandboxHeader *header, uint32_t expectedSettingsSize,
                            bool ignoreBuildNumber, bool ignoreBuildType, bool ignoreProtocol);
void QELComm_LogUUID(const uint8_t uuid[16]);
