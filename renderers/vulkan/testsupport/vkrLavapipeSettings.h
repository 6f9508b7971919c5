// The settings a test or a benchmark starts a renderer with: the defaults
// (the record an empty dictionary makes, written once) with lavapipe as the
// forced device.
#pragma once

#include <cstdint>
#include <vector>

#include "public/qelConfig.h"

inline void VKRTest_LavapipeSettings(void)
{
   static QELConfigBlock defaults;
   static bool made;
   if (!made) {
      std::vector<uint8_t> blob;
      QELConfig_WriteRecord({}, &defaults, &blob);
      made = true;
   }
   QELConfig = defaults;
   QELConfig.qel_vk_forceDevice = const_cast<char *>("llvmpipe");
}
