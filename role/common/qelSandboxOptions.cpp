/*
 * Turns the command line into settings held in gQELSandbox, gRoleMain and the config preferences,
 * and also creates and enters the working directory. One option table drives both the rewriting of
 * long options and the short option string given to getopt. Malformed input ends the process
 * through QELSandbox_Usage, while a preference outside the allowed list panics.
 */
#include "role/common/qelSandboxOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "main/qelConfigPrefs.h"
#include "main/qelMain.h"
#include "platform/qelbase/log.h"
#include "platform/qelbase/panic.h"
#include "role/common/qelRoleMain.h"

// A new row also needs a case in the switch of QELSandbox_ParseOptions, or it ends in the usage
// message, as -h does.
const QELSandboxOptionRow QELSandbox_Options[QELSANDBOX_NUM_OPTIONS] = {
   {'h', "--help", false, "Print this help message."},
   {'s', "--config", true, "Set a config variable (eg -s qel.noHostCursor=TRUE)"},
   {'L', "--logFile", true, "Filename to use for the log (or - for stdout)"},
   {'j', "--pipeInfo", true, "The pipe file info for the sandbox"},
   {'o', "--outputFeatures", false, "Output the renderer features to stdout"},
   {'r', "--region", true, "The region to use in the Voskel"},
   {'a', "--vskHandle", true, "The handle for the sbx device for Voskel"},
   {'V', "--pakleName", true, "The name of the Pakle used on the Orvane host for Voskel"},
};

QELSandboxState gQELSandbox = {0, 0xFFFFFFFFu, nullptr, false, -1, -1};

namespace {

// The only keys that -s may set; any other key panics.
const char *const kAllowedPrefs[] = {
   "qel.coverage.enabled",
   "qel.coverage.dataDir",
   "qel.enableSoftwareRenderer",
   "qel.vk.allowUnsupportedDevices",
   "qel.sandbox.debugLogFile",
};

// The whole argument must be a number (base 0): "3x", "" and "-" are refused.
bool ParseNumber(const char *arg, unsigned long *out)
{
   if (arg == nullptr || *arg == '\0') {
      return false;
   }
   // strtoul reports overflow only through errno, so an old value must be cleared first.
   errno = 0;
   char *end = nullptr;
   unsigned long v = strtoul(arg, &end, 0);
   if (errno != 0 || end == arg || *end != '\0') {
      return false;
   }
   *out = v;
   return true;
}

// Compares the whole key before the equals sign. For qel.coverage=1 the length is 12, which
// matches no entry, so a mere prefix of an allowed key is refused.
bool AllowedPref(const char *arg)
{
   size_t n = strcspn(arg, "=");
   for (const char *key : kAllowedPrefs) {
      if (strnlen(key, 1000) == n && strncmp(key, arg, n) == 0) {
         return true;
      }
   }
   return false;
}

}  // namespace

// Does not return. Callers rely on this: after a failed ParseNumber, v would otherwise be used
// without a value.
void QELSandbox_Usage(void)
{
   Warning("Usage: qelSandbox [options]\n");
   Warning("\n");
   exit(1);
}

void QELSandbox_ParseOptions(int argc, char **argv)
{
   QELRoleMain_SetRole(4);
   QELRoleMain_SetSkipSSL();
   gQELSandbox.pipeRead = -1;
   gQELSandbox.pipeWrite = -1;

   // The table above yields hs:L:j:or:a:V: where a colon marks an option that takes an argument.
   std::string shortOpts;
   for (const auto &row : QELSandbox_Options) {
      shortOpts += row.shortOption;
      if (row.takesArgument) {
         shortOpts += ':';
      }
   }

   // Long options stand alone and are rewritten to their short form.
   std::vector<std::string> storage(argv, argv + argc);
   // Only exact matches are rewritten: --region 5 becomes -r 5, but --region=5 is refused as
   // unknown.
   for (int i = 1; i < argc; i++) {
      bool matched = false;
      for (const auto &row : QELSandbox_Options) {
         if (strncmp(argv[i], row.longOption, 1024) == 0) {
            storage[i] = std::string("-") + row.shortOption;
            matched = true;
            break;
         }
      }
      if (!matched && strncmp(argv[i], "--", 2) == 0) {
         Warning("Unknown long option: %s\n", argv[i]);
         QELSandbox_Usage();
      }
   }
   // These pointers, and the optarg values getopt derives from them, point into storage, so
   // storage must not change while parsing runs.
   std::vector<char *> args;
   for (auto &s : storage) {
      args.push_back(s.data());
   }
   args.push_back(nullptr);

   // Scanning starts at the first real argument. With opterr at 0 getopt prints nothing itself,
   // and its '?' result for a bad option reaches the default case.
   optind = 1;
   opterr = 0;
   int c;
   unsigned long v;
   while ((c = getopt(argc, args.data(), shortOpts.c_str())) != -1) {
      switch (c) {
      case 'L':
         // Copied because optarg points into storage, which is destroyed when this function
         // returns.
         QELRoleMain_SetLogFileName(strdup(optarg));
         break;
      case 'V':
         gQELSandbox.pakleName = strdup(optarg);
         break;
      case 'a':
         if (!ParseNumber(optarg, &v)) {
            QELSandbox_Usage();
         }
         gQELSandbox.handle = (uint32_t)v;
         break;
      case 'r':
         if (!ParseNumber(optarg, &v)) {
            QELSandbox_Usage();
         }
         gQELSandbox.region = (uint16_t)v;
         break;
      case 'o':
         gQELSandbox.outputFeatures = true;
         QEL_SetOutputFeatures();
         break;
      case 's':
         if (strchr(optarg, '=') == nullptr) {
            QELSandbox_Usage();
         }
         if (!AllowedPref(optarg)) {
            Panic("Illegal command-line config option for qelSandbox: %s\n", optarg);
         }
         QELConfigPrefs_SetFromString(optarg);
         break;
      case 'j':
         // There is no pipe channel in this process.
      default:
         QELSandbox_Usage();
      }
   }
   // No plain operands are accepted, so anything left after the options is an error.
   if (optind < argc) {
      Warning("Unknown argument: %s\n", args[optind]);
      QELSandbox_Usage();
   }
}

// Best effort: on failure the process carries on in its current directory.
void QELSandbox_EnterSandboxDir(void)
{
   struct stat st;
   if (stat("./qelSandbox", &st) != 0 || !S_ISDIR(st.st_mode)) {
      // The result is not checked because the second stat decides, which also covers another
      // process creating the directory first. The umask narrows mode 0777.
      mkdir("./qelSandbox", 0777);
   }
   if (stat("./qelSandbox", &st) == 0 && S_ISDIR(st.st_mode)) {
      if (chdir("./qelSandbox") != 0) {
         Log("QELSandbox: Unable to enter ./qelSandbox\n");
      }
   }
}
