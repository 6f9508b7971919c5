// Small platform services: Unicode arguments, Base64, UUID text, product
// state, user ids, files and the services this process leaves unused.
#include "platform/qelbase/base64.h"
#include "platform/qelbase/file.h"
#include "platform/qelbase/id.h"
#include "platform/qelbase/panic.h"
#include "platform/qelbase/productState.h"
#include "platform/qelbase/services.h"
#include "platform/qelbase/str.h"
#include "platform/qelbase/unicode.h"
#include "platform/qelbase/util.h"
#include "platform/qelbase/uuid.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Unicode ---------------------------------------------------------------------

namespace {

// Length of the valid UTF-8 sequence at s (0 when it is not one).
size_t Utf8SequenceLength(const unsigned char *s, size_t left)
{
   // The caller guarantees at least one byte. For E2 82 AC, n is 2 and cp goes from 0x2 to 0x82 to
   // 0x20AC, which passes the range test, so the result is 3.
   unsigned char c = s[0];
   if (c < 0x80) {
      return 1;
   }
   // Number of continuation bytes after the first one.
   size_t n;
   uint32_t cp;
   if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
   } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
   } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
   } else {
      return 0;
   }
   // Checked before the loop so that a sequence cut off at the end is never read past its last
   // byte.
   if (left - 1 < n) {
      return 0;
   }
   for (size_t k = 1; k <= n; k++) {
      if ((s[k] & 0xC0) != 0x80) {
         return 0;
      }
      cp = cp << 6 | (s[k] & 0x3F);
   }
   // Smallest code point that needs each length. C0 80 decodes to 0, below 0x80, and is refused as
   // overlong; surrogates and values above 0x10FFFF are refused as well.
   static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
   if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return 0;
   }
   return n + 1;
}

// Each byte that starts no valid sequence becomes one U+FFFD and the scan moves on by a single
// byte, so valid text after it is kept. "a", FF, "b" comes out as five bytes.
char *CleanCopy(const char *s)
{
   std::string out;
   const auto *p = reinterpret_cast<const unsigned char *>(s);
   size_t left = strlen(s);
   while (left > 0) {
      size_t n = Utf8SequenceLength(p, left);
      if (n == 0) {
         out += "\xEF\xBF\xBD";
         n = 1;
      } else {
         out.append(reinterpret_cast<const char *>(p), n);
      }
      p += n;
      left -= n;
   }
   return UtilSafeStrdup0(out.c_str());
}

char **CleanVector(char **v, int count)
{
   // The extra slot stays null and ends the vector, as argv and envp require.
   char **copy =
       static_cast<char **>(UtilSafeCalloc0(static_cast<size_t>(count) + 1, sizeof(char *)));
   for (int i = 0; i < count; i++) {
      copy[i] = CleanCopy(v[i]);
   }
   return copy;
}

} // namespace

// Works by length, so a zero byte inside the range is valid and does not end the check. Length 0
// is valid.
extern "C" bool Unicode_IsValidUTF8(const char *s, unsigned long length)
{
   const auto *p = reinterpret_cast<const unsigned char *>(s);
   size_t left = length;
   while (left > 0) {
      size_t n = Utf8SequenceLength(p, left);
      if (n == 0) {
         return false;
      }
      p += n;
      left -= n;
   }
   return true;
}

// Points the caller's argv and envp at cleaned copies; the old vectors are not freed. The process
// environment that getenv reads is unchanged.
extern "C" void Unicode_Init(int argc, char ***argv, char ***envp)
{
   setlocale(LC_CTYPE, "");
   if (argv != nullptr && *argv != nullptr && argc >= 0) {
      *argv = CleanVector(*argv, argc);
   }
   if (envp != nullptr && *envp != nullptr) {
      int n = 0;
      while ((*envp)[n] != nullptr) {
         n++;
      }
      *envp = CleanVector(*envp, n);
   }
}

// Base64 ----------------------------------------------------------------------

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c)
{
   // strchr also finds the terminating zero, which would yield 64, so '\0' is excluded first.
   const char *p = c != '\0' ? strchr(kAlphabet, c) : nullptr;
   return p == nullptr ? -1 : static_cast<int>(p - kAlphabet);
}

} // namespace

extern "C" size_t Base64_DecodedLength(const char *in)
{
   size_t n = in != nullptr ? strlen(in) : 0;
   // An upper bound for sizing the buffer, since padding is not subtracted: "TQ==" gives 3
   // although it decodes to one byte.
   return n / 4 * 3;
}

// Accepts whole groups of four only, with no white space. On failure outLength is 0, but earlier
// groups may already have been written to out. An empty string succeeds with length 0.
extern "C" bool Base64_Decode(const char *in, uint8_t *out, size_t outSize, size_t *outLength)
{
   *outLength = 0;
   if (in == nullptr) {
      return false;
   }
   size_t n = strlen(in);
   if (n % 4 != 0) {
      return false;
   }
   size_t written = 0;
   for (size_t i = 0; i < n; i += 4) {
      bool last = i + 4 == n;
      int s[4];
      int pad = 0;
      for (int k = 0; k < 4; k++) {
         char c = in[i + static_cast<size_t>(k)];
         // Padding is allowed only in the last two places of the last group. It contributes zero
         // bits and takes one byte off the output.
         if (c == '=' && last && k >= 2) {
            s[k] = 0;
            pad++;
            continue;
         }
         if (pad != 0 || (s[k] = Sextet(c)) < 0) {
            return false; // bad character, or data after padding
         }
      }
      // "TWE=" gives 19, 22, 4 and 0, so v is 0x4D6100; with one pad two bytes are written, 'M'
      // and 'a'.
      uint32_t v = static_cast<uint32_t>(s[0]) << 18 | static_cast<uint32_t>(s[1]) << 12 |
                   static_cast<uint32_t>(s[2]) << 6 | static_cast<uint32_t>(s[3]);
      size_t bytes = 3 - static_cast<size_t>(pad);
      if (written + bytes > outSize) {
         return false;
      }
      for (size_t b = 0; b < bytes; b++) {
         out[written++] = static_cast<uint8_t>(v >> (16 - 8 * b));
      }
   }
   *outLength = written;
   return true;
}

extern "C" char *Base64_Encode(const uint8_t *data, size_t length)
{
   std::string out;
   for (size_t i = 0; i < length; i += 3) {
      // Missing bytes of the last group stay zero and their places are filled with '='. A lone 'M'
      // gives v = 0x4D0000 and the text "TQ==".
      uint32_t v = static_cast<uint32_t>(data[i]) << 16;
      if (i + 1 < length) {
         v |= static_cast<uint32_t>(data[i + 1]) << 8;
      }
      if (i + 2 < length) {
         v |= data[i + 2];
      }
      out += kAlphabet[v >> 18 & 63];
      out += kAlphabet[v >> 12 & 63];
      out += i + 1 < length ? kAlphabet[v >> 6 & 63] : '=';
      out += i + 2 < length ? kAlphabet[v & 63] : '=';
   }
   return UtilSafeStrdup0(out.c_str());
}

// UUID ------------------------------------------------------------------------

extern "C" char *UUID_ConvertToText(const uint8_t uuid[16])
{
   // 32 hex digits, 4 dashes and the terminator.
   char text[37];
   char *p = text;
   for (int i = 0; i < 16; i++) {
      if (i == 4 || i == 6 || i == 8 || i == 10) {
         *p++ = '-';
      }
      // The size of 3 includes a terminator, which the next character overwrites.
      snprintf(p, 3, "%02x", uuid[i]);
      p += 2;
   }
   *p = '\0';
   return UtilSafeStrdup0(text);
}

// Product state ---------------------------------------------------------------

extern "C" const char *ProductState_GetName(void)
{
   return "corvel";
}

extern "C" const char *ProductState_GetVersion(void)
{
   return "0.1.0";
}

extern "C" uint32_t ProductState_GetBuildNumber(void)
{
   return QEL_BUILD_NUMBER;
}

extern "C" const char *ProductState_GetBuildNumberString(void)
{
   // One buffer shared by all calls; the caller must not free it.
   static char text[32];
   snprintf(text, sizeof text, "build-%u", static_cast<unsigned>(QEL_BUILD_NUMBER));
   return text;
}

extern "C" const char *ProductState_GetCompilationOption(void)
{
#if QEL_BUILD_TYPE == 5
   return "debug";
#elif QEL_BUILD_TYPE == 3
   return "stats";
#else
   return "release";
#endif
}

// User ids --------------------------------------------------------------------

extern "C" void Id_EndSuperUser(uid_t uid)
{
   uid_t ruid, euid, suid;
   getresuid(&ruid, &euid, &suid);
   // Nothing to drop when real, effective and saved ids already match; the group ids are then left
   // as they are.
   if (ruid == uid && euid == uid && suid == uid) {
      return;
   }
   gid_t gid = getgid();
   // The group goes first, because the right to change it is lost with the user id. Setting the
   // saved ids too prevents a later switch back. Going on with the old rights is not an option, so
   // failure panics.
   if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) {
      Panic("Id_EndSuperUser: cannot drop to user %u (errno %d)\n", static_cast<unsigned>(uid),
            errno);
   }
}

// Files -----------------------------------------------------------------------

extern "C" bool File_IsDirectory(const char *path)
{
   struct stat st;
   return path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

extern "C" bool File_IsFile(const char *path)
{
   struct stat st;
   return path != nullptr && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// lstat does not follow links, so a dangling symbolic link exists here, while File_IsFile and
// File_IsDirectory, which follow links, say false.
extern "C" bool File_Exists(const char *path)
{
   struct stat st;
   return path != nullptr && lstat(path, &st) == 0;
}

extern "C" bool File_CreateDirectory(const char *path)
{
   if (path == nullptr || path[0] == '\0') {
      return false;
   }
   // Creating first and looking afterwards leaves no gap between a test and the mkdir. An existing
   // directory counts as success, an existing file does not. Parent directories are not created.
   return mkdir(path, 0700) == 0 || (errno == EEXIST && File_IsDirectory(path));
}

extern "C" bool File_UnlinkIfExists(const char *path)
{
   return unlink(path) == 0 || errno == ENOENT;
}

// -1 marks a failure, which keeps it apart from the 0 of an empty file.
extern "C" int64_t File_GetSize(const char *path)
{
   struct stat st;
   return path != nullptr && stat(path, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

extern "C" int Posix_Chdir(const char *path)
{
   return chdir(path);
}

extern "C" void *Posix_Dlopen(const char *path, int flags)
{
   return dlopen(path, flags);
}

extern "C" int Posix_Setenv(const char *name, const char *value, int overwrite)
{
   return setenv(name, value, overwrite);
}

extern "C" const char *Posix_Getenv(const char *name)
{
   return getenv(name);
}

extern "C" int Posix_Open(const char *path, int flags, int mode)
{
   // Close-on-exec is added to every open, so descriptors do not leak into programs started later.
   return open(path, flags | O_CLOEXEC, mode);
}

extern "C" int Posix_Unlink(const char *path)
{
   return unlink(path);
}

extern "C" int Posix_Mkdir(const char *path, int mode)
{
   return mkdir(path, static_cast<mode_t>(mode));
}

// Unused services -------------------------------------------------------------

namespace {
bool gSSLInitialized;
}

extern "C" bool SSL_Init(const char *, const char *)
{
   // There is no SSL library in this process; the call is refused honestly.
   gSSLInitialized = false;
   return false;
}

extern "C" void SSL_Exit(void)
{
   gSSLInitialized = false;
}

extern "C" bool SSL_IsInitialized(void)
{
   return gSSLInitialized;
}

extern "C" void URL_Destroy(void) {}

extern "C" void FeatureState_InitDeltaMode(void) {}

extern "C" bool FeatureState_IsEnabled(const char *)
{
   return false;
}
