// The sandbox device as the process sees it: four requests on the handle
// given with -a, chunk mapping and close.
//
// A character device gets the real ioctl, mmap and close. A Unix socket is an
// emulated device (see sbxdevHost.h for its host side): the first message on
// the socket brings, as SCM_RIGHTS, a memfd holding the region and one eventfd
// per direction, with the region size and chunk list. Any other handle fails
// with ENOTTY. Functions return what the system calls return (-1 and errno on
// failure).
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

inline constexpr unsigned long SBXDEV_IOCTL_GET_SIZE = 0x8008B20Aul;    // out: u64 bytes
inline constexpr unsigned long SBXDEV_IOCTL_GET_CHUNKS = 0xC018B20Eul;  // in/out: SbxDevChunkQuery
inline constexpr unsigned long SBXDEV_IOCTL_SIGNAL = 0xB20Bul;          // arg 0
inline constexpr unsigned long SBXDEV_IOCTL_WAIT = 0xB20Cul;            // arg: time-out

// The chunk query record: entry i is the device offset of chunk i in units of
// 64 MB; the count written back is the device's true count, which can exceed
// the capacity (only capacity entries are written).
struct SbxDevChunkQuery {
   uint64_t chunks;    // pointer to u64[capacity]
   uint64_t capacity;
   uint64_t countPtr;  // pointer to u64
};
static_assert(sizeof(SbxDevChunkQuery) == 24);

int SbxDev_Ioctl(int fd, unsigned long request, uintptr_t arg);
void *SbxDev_Mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset);
int SbxDev_Close(int fd);
