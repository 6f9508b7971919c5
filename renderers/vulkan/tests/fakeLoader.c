/* A library named like the Vulkan loader that lacks vkGetInstanceProcAddr. */
int vkFakeLoaderMarker(void)
{
   return 1;
}
