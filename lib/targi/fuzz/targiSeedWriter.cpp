// Writes the seed corpora of the TARGI fuzz targets: the round-trip programs
// as words (reader) and as their printed text (text parser).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/targi/targiDump.h"
#include "lib/targi/tests/targiSamplePrograms.h"

// Saves every sample program twice under the same base name, as raw words in the first directory
// and as printed text in the second; both directories must exist already, because fopen creates
// only the file, and a failed open ends the program with status 1.
static void Write(const std::string &path, const void *data, size_t size)
{
   FILE *f = std::fopen(path.c_str(), "wb");
   if (f == nullptr) {
      std::perror(path.c_str());
      std::exit(1);
   }
   std::fwrite(data, 1, size, f);
   std::fclose(f);
}

int main(int argc, char **argv)
{
   if (argc != 3) {
      std::fprintf(stderr, "usage: %s reader-dir text-dir\n", argv[0]);
      return 2;
   }
   std::vector<SampleProgram> samples = TARGISamples_RoundTrip();
   // Fixed seeds 1 to 8 give the same file names on each run, so a new run overwrites the old
   // files.
   for (uint32_t seed = 1; seed <= 8; seed++) {
      samples.push_back({"random-" + std::to_string(seed), TARGISamples_Random(seed, 24)});
   }
   for (const SampleProgram &s : samples) {
      std::string name;
      for (char c : s.name) {
         name += (c == ' ') ? '-' : c;
      }
      Write(std::string(argv[1]) + "/" + name + ".bin", s.words.data(), s.words.size() * 4);
      char *text = TARGIDump_ToStringPlain(s.words.data());
      Write(std::string(argv[2]) + "/" + name + ".txt", text, std::strlen(text));
      std::free(text);
   }
   return 0;
}
