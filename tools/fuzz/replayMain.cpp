// Replays fuzz inputs without libFuzzer: every file named on the command line
// (or found in a directory named there) is fed once to LLVMFuzzerTestOneInput.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

int RunFile(const std::filesystem::path &path)
{
   std::ifstream in(path, std::ios::binary);
   if (!in) {
      std::fprintf(stderr, "replay: cannot open %s\n", path.c_str());
      return 1;
   }
   std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
   // A heap copy of exactly the input's size lets ASan see any read past it.
   std::vector<uint8_t> exact(bytes);
   LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
   return 0;
}

}  // namespace

int main(int argc, char **argv)
{
   int failures = 0;
   size_t ran = 0;
   for (int i = 1; i < argc; i++) {
      std::filesystem::path p(argv[i]);
      if (std::filesystem::is_directory(p)) {
         std::vector<std::filesystem::path> files;
         for (const auto &e : std::filesystem::recursive_directory_iterator(p)) {
            if (e.is_regular_file()) {
               files.push_back(e.path());
            }
         }
         std::sort(files.begin(), files.end());
         for (const auto &f : files) {
            failures += RunFile(f);
            ran++;
         }
      } else {
         failures += RunFile(p);
         ran++;
      }
   }
   // An empty input is always worth one run.
   LLVMFuzzerTestOneInput(nullptr, 0);
   std::printf("replay: %zu inputs\n", ran + 1);
   return failures == 0 ? 0 : 1;
}
