// Lookup of DXBC cache files by the CityHash64 of the blob.
#include "lib/dxbc/dxbcToDxilCached.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "platform/qelbase/cityhash.h"
#include "platform/qelbase/str.h"

// Hashes the blob's bytes into a file name and reads that file whole into a malloc buffer. The
// outputs are written only after the last byte has arrived, so a miss leaves the caller's
// variables as they were.
bool DXBCToDxilCached_MakePath(const void *blob, uint32_t byteLength, const char *prefix,
                               char *out, size_t outSize)
{
   const uint64_t hash = CityHash64(blob, byteLength);
   const int n = std::snprintf(out, outSize, "%sdxbc/%016" PRIx64 ".bc", prefix, hash);
   // snprintf returns the length the whole path needs without its terminator, so n equal to
   // outSize already means a cut path.
   return n >= 0 && static_cast<size_t>(n) < outSize;
}

bool DXBCToDxilCached_Lookup(const void *blob, uint32_t byteLength, const char *prefix,
                             void **contents, uint32_t *size)
{
   char path[kDXBCCachePathSize];
   if (!DXBCToDxilCached_MakePath(blob, byteLength, prefix, path, sizeof(path))) {
      return false;
   }
   const int fd = open(path, O_RDONLY | O_CLOEXEC);
   if (fd < 0) {
      return false;
   }
   struct stat st;
   // Asking the open descriptor, not the path, ties the size and type to the very file that is
   // read below.
   if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
       static_cast<uint64_t>(st.st_size) > UINT32_MAX) {
      close(fd);
      return false;
   }
   const uint32_t length = static_cast<uint32_t>(st.st_size);
   auto *buffer = static_cast<uint8_t *>(std::malloc(length));
   uint32_t done = 0;
   while (buffer != nullptr && done < length) {
      const ssize_t n = read(fd, buffer + done, length - done);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      // 0 means the file ended early: done stays below length and the buffer is dropped.
      if (n <= 0) {
         break;
      }
      done += static_cast<uint32_t>(n);
   }
   close(fd);
   if (buffer == nullptr || done != length) {
      std::free(buffer);
      return false;
   }
   *contents = buffer;
   *size = length;
   return true;
}
