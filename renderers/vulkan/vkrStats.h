// Statistics wrappers of the Vulkan entry points (statistics build only):
// after the device exists the dispatch page is saved and overwritten with a
// page of timed wrappers, one per entry point (VKR_vkCreateImage times
// VK.CreateImage on the counter of the same name); at exit the saved page is
// written back. In the other builds both calls do nothing.
#pragma once

#include "renderers/vulkan/vkrVulkan.h"

void VKR_Stats_InstallWrappers(void);
void VKR_Stats_RestoreDispatch(void);
// The saved page (the driver's entry points while the wrappers are in).
const VKRDispatch *VKR_Stats_SavedPage(void);
bool VKR_Stats_Installed(void);
