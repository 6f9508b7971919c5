// For tests that run the program: under AddressSanitizer the driver is
// preloaded into the child, so that it stays loaded to its exit and the leak
// check still sees what its globals hold (an unloaded driver's blocks would
// count as leaks of an unknown module). Layers are not preloaded: their
// exported entry points would shadow the loader's.
#pragma once

#include <cstdlib>
#include <string>

inline void VKRTest_PrepareChildEnvironment(void)
{
#if defined(__SANITIZE_ADDRESS__)
   setenv("LD_PRELOAD", "/usr/lib/x86_64-linux-gnu/libvulkan_lvp.so", 1);
   const char *old = getenv("ASAN_OPTIONS");
   std::string opts = old != nullptr ? std::string(old) + ":" : std::string();
   if (opts.find("verify_asan_link_order") == std::string::npos) {
      opts += "verify_asan_link_order=0";
      setenv("ASAN_OPTIONS", opts.c_str(), 1);
   }
#endif
}
