// Command line of the sandbox role and its working directory.
#pragma once

#include <cstdint>

constexpr int QELSANDBOX_NUM_OPTIONS = 8;

struct QELSandboxOptionRow {
   char shortOption;
   const char *longOption;
   bool takesArgument;
   const char *help;
};
extern const QELSandboxOptionRow QELSandbox_Options[QELSANDBOX_NUM_OPTIONS];

struct QELSandboxState {
   uint16_t region;
   uint32_t handle;  // -1 until -a gives one
   const char *pakleName;
   bool outputFeatures;
   int pipeRead;
   int pipeWrite;
};
extern QELSandboxState gQELSandbox;

void QELSandbox_ParseOptions(int argc, char **argv);
[[noreturn]] void QELSandbox_Usage(void);
void QELSandbox_EnterSandboxDir(void);
