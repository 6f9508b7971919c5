// The SM1-3 part of the shared shader corpus as tests read it: the manifest's
// d3dbc rows, each file read in place (never copied).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

struct SM3CorpusEntry {
   std::string file;     // relative to the corpus folder
   std::string stage;    // vs or ps
   std::string version;  // 1.1 ... 3.0
   std::string expect;   // valid, invalid or unknown
   std::vector<uint8_t> bytes;
};

// The corpus folder: CORVEL_CORPUS_DIR when set, else the build's default.
inline std::string SM3Corpus_Dir(const char *buildDefault)
{
   const char *env = std::getenv("CORVEL_CORPUS_DIR");
   return env != nullptr ? env : buildDefault;
}

// Calls fn for every d3dbc row (only those whose expect column equals expect,
// when given). False when the folder has no manifest: the caller skips.
inline bool SM3Corpus_ForEach(const std::string &dir, const char *expect,
                              const std::function<void(const SM3CorpusEntry &)> &fn)
{
   std::ifstream manifest(dir + "/manifest.tsv");
   if (!manifest) {
      return false;
   }
   std::string line;
   while (std::getline(manifest, line)) {
      std::vector<std::string> col;
      std::stringstream fields(line);
      for (std::string f; std::getline(fields, f, '\t');) {
         col.push_back(f);
      }
      if (col.size() < 11 || col[1] != "d3dbc" || (expect != nullptr && col[10] != expect)) {
         continue;
      }
      SM3CorpusEntry e{col[0], col[2], col[3], col[10], {}};
      std::ifstream in(dir + "/" + e.file, std::ios::binary);
      e.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      fn(e);
   }
   return true;
}
