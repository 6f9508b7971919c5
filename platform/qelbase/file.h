// File-system and POSIX wrappers.
#pragma once

#include <cstdint>

extern "C" {
bool File_CreateDirectory(const char *path); // mode 0700; true when it exists now
bool File_IsDirectory(const char *path);
bool File_IsFile(const char *path);
bool File_Exists(const char *path);
bool File_UnlinkIfExists(const char *path); // true when nothing is left
int64_t File_GetSize(const char *path);     // -1 when unknown

int Posix_Chdir(const char *path); // 0 or -1 with errno
void *Posix_Dlopen(const char *path, int flags);
int Posix_Setenv(const char *name, const char *value, int overwrite);
const char *Posix_Getenv(const char *name);
int Posix_Open(const char *path, int flags, int mode); // O_CLOEXEC always added
int Posix_Unlink(const char *path);
int Posix_Mkdir(const char *path, int mode);
}
