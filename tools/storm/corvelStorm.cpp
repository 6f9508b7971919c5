// corvel-storm: hostile command streams through the real program.
//
//   corvel-storm --corvel PATH [--count N] [--seed S] [--jobs J]
//                [--validate-every K] [--mutations LIST] [--keep DIR]
//   corvel-storm --corvel PATH --one S [--validate-every K] [--mutations LIST]
//   corvel-storm --corvel PATH --reduce S [--out FILE] [--jobs J] ...
//   corvel-storm --corvel PATH --replay FILE
//
// A storm plays N runs, seeds S .. S+N-1, J at a time: each run takes a test
// peer scene, changes it from its seed (the mutation classes of LIST, a
// comma-separated list of bitflip, boundary, drop, duplicate, swap, repeat,
// redefine, huge, foreign, or all) and sends it to a fresh process on
// lavapipe; one seed in K runs under the validation layer (seeds divisible by
// K; 0: none). A run passes when the program ends in order after Exit or
// stops with a named Panic. Failing runs are printed one line each, with the
// known fault they look like; with --keep their logs and streams go to DIR.
// Returns 0 when every run passed.
//
// --one plays a single seed and prints its stream and log. --reduce cuts the
// stream of a failing seed down to the fewest commands that still fail the
// same way and writes it to FILE (default storm-S.repro) with its listing
// beside it (FILE.txt); --replay plays such a file.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tools/storm/stormRun.h"
#include "tools/storm/stormStream.h"

namespace {

struct Args {
   std::string corvel;
   uint64_t count = 100, seed = 1;
   uint32_t jobs = 4, validateEvery = 4, mask = kStormAllMutations;
   std::string keep, out, replay;
   bool one = false, reduce = false;
};

int Usage()
{
   fprintf(stderr, "usage: corvel-storm --corvel PATH [--count N] [--seed S] [--jobs J] [--validate-every K]\n"
                   "                    [--mutations LIST] [--keep DIR]\n"
                   "       corvel-storm --corvel PATH --one S | --reduce S [--out FILE] | --replay FILE\n");
   return 2;
}

// A verdict through a pipe from the process that played it.
std::string Encode(const StormVerdict &v)
{
   std::string d = v.detail + "\x1f" + v.known;
   for (char &c : d) {
      if (c == '\n') {
         c = ' ';
      }
   }
   return std::to_string(v.outcome) + " " + std::to_string(v.status) + " " + std::to_string(v.seconds) + " " + d;
}

StormVerdict Decode(const std::string &s)
{
   StormVerdict v;
   std::istringstream in(s);
   uint32_t outcome = STORM_NOT_STARTED;
   if (!(in >> outcome >> v.status >> v.seconds)) {
      v.detail = "the run's process gave no verdict";
      return v;
   }
   v.outcome = static_cast<StormOutcome>(outcome);
   std::string rest;
   std::getline(in, rest);
   if (!rest.empty() && rest[0] == ' ') {
      rest.erase(0, 1);
   }
   const size_t sep = rest.find('\x1f');
   v.detail = rest.substr(0, sep);
   v.known = sep == std::string::npos ? "" : rest.substr(sep + 1);
   return v;
}

// Plays the runs, `jobs` at a time, each in a process of its own (the run
// sets the environment of the program it starts).
std::vector<StormVerdict> PlayAll(const std::vector<StormRun> &runs, const StormPlayOptions &o, uint32_t jobs,
                                  const std::function<void(size_t, const StormVerdict &)> &done = nullptr)
{
   std::vector<StormVerdict> out(runs.size());
   std::map<pid_t, std::pair<size_t, int>> active;  // pid -> run, pipe
   size_t next = 0;
   fflush(stdout);
   while (next < runs.size() || !active.empty()) {
      while (next < runs.size() && active.size() < jobs) {
         int fds[2];
         if (pipe(fds) != 0) {
            perror("corvel-storm: pipe");
            exit(1);
         }
         const pid_t pid = fork();
         if (pid < 0) {
            perror("corvel-storm: fork");
            exit(1);
         }
         if (pid == 0) {
            close(fds[0]);
            const std::string line = Encode(Storm_Play(runs[next], o));
            if (write(fds[1], line.data(), line.size()) < 0) {
               _exit(1);
            }
            _exit(0);
         }
         close(fds[1]);
         active[pid] = {next++, fds[0]};
      }
      int status = 0;
      const pid_t pid = waitpid(-1, &status, 0);
      auto it = active.find(pid);
      if (it == active.end()) {
         continue;
      }
      std::string line;
      char buf[4096];
      ssize_t n;
      while ((n = read(it->second.second, buf, sizeof buf)) > 0) {
         line.append(buf, size_t(n));
      }
      close(it->second.second);
      out[it->second.first] = Decode(line);
      if (done) {
         done(it->second.first, out[it->second.first]);
      }
      active.erase(it);
   }
   return out;
}

bool ReadFile(const std::string &path, std::vector<uint8_t> *bytes)
{
   std::ifstream in(path, std::ios::binary);
   if (!in) {
      return false;
   }
   bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
   return true;
}

int Storm(const Args &a, const StormPlayOptions &o, uint64_t handle)
{
   std::vector<StormRun> runs;
   for (uint64_t i = 0; i < a.count; i++) {
      runs.push_back(Storm_Build(a.seed + i, handle, a.mask, a.validateEvery));
   }
   std::map<std::string, uint64_t> byOutcome, byKnown;
   uint64_t validated = 0, failed = 0, finished = 0;
   std::map<uint32_t, std::pair<uint64_t, uint64_t>> byMutation;  // class -> runs, failed
   PlayAll(runs, o, a.jobs, [&](size_t i, const StormVerdict &v) {
      const StormRun &r = runs[i];
      finished++;
      validated += r.validate;
      byOutcome[Storm_OutcomeName(v.outcome)]++;
      for (StormMutation m : r.applied) {
         byMutation[m].first++;
         byMutation[m].second += !Storm_Passed(v.outcome);
      }
      if (!Storm_Passed(v.outcome)) {
         failed++;
         byKnown[v.known.empty() ? "not known" : v.known]++;
         printf("storm: FAIL %s\n", Storm_VerdictLine(r, v).c_str());
         fflush(stdout);
      } else if (finished % 100 == 0) {
         printf("storm: %lu of %lu runs done, %lu failed\n", (unsigned long)finished, (unsigned long)runs.size(),
                (unsigned long)failed);
         fflush(stdout);
      }
   });
   printf("storm: %lu runs (seeds %lu..%lu, %lu under validation): %lu passed, %lu failed\n",
          (unsigned long)runs.size(), (unsigned long)a.seed, (unsigned long)(a.seed + a.count - 1),
          (unsigned long)validated, (unsigned long)(runs.size() - failed), (unsigned long)failed);
   for (const auto &[name, n] : byOutcome) {
      printf("storm:   %-15s %lu\n", name.c_str(), (unsigned long)n);
   }
   for (const auto &[m, counts] : byMutation) {
      printf("storm:   mutation %-10s in %lu runs, %lu failed\n", Storm_MutationName(StormMutation(m)),
             (unsigned long)counts.first, (unsigned long)counts.second);
   }
   for (const auto &[k, n] : byKnown) {
      printf("storm:   failures %s: %lu\n", k.c_str(), (unsigned long)n);
   }
   return failed == 0 ? 0 : 1;
}

int One(const StormRun &run, StormPlayOptions o)
{
   printf("%s", Storm_Describe(run.commands).c_str());
   for (const std::string &n : run.notes) {
      printf("mutation: %s\n", n.c_str());
   }
   if (o.keepDir.empty()) {
      o.keepDir = ".";
   }
   o.keepAll = true;
   const StormVerdict v = PlayAll({run}, o, 1)[0];
   printf("storm: %s %s\n", Storm_Passed(v.outcome) ? "PASS" : "FAIL", Storm_VerdictLine(run, v).c_str());
   printf("storm: log in %s/seed-%lu.log\n", o.keepDir.c_str(), (unsigned long)run.seed);
   return Storm_Passed(v.outcome) ? 0 : 1;
}

int Reduce(const StormRun &run, const Args &a, StormPlayOptions o)
{
   const StormVerdict first = PlayAll({run}, o, 1)[0];
   if (Storm_Passed(first.outcome)) {
      printf("storm: seed %lu passes (%s); nothing to reduce\n", (unsigned long)run.seed,
             Storm_OutcomeName(first.outcome));
      return 1;
   }
   printf("storm: seed %lu fails: %s; reducing %zu commands\n", (unsigned long)run.seed,
          Storm_VerdictLine(run, first).c_str(), run.commands.size());
   fflush(stdout);
   o.keepDir.clear();
   const std::vector<TestPeerCommand> cut =
      Storm_Reduce(run.commands, [&](const std::vector<std::vector<TestPeerCommand>> &candidates) {
         std::vector<StormRun> runs;
         for (const auto &c : candidates) {
            StormRun r = run;
            r.commands = c;
            runs.push_back(std::move(r));
         }
         const std::vector<StormVerdict> v = PlayAll(runs, o, a.jobs);
         for (size_t i = 0; i < v.size(); i++) {
            if (v[i].outcome == first.outcome) {
               printf("storm:   %zu commands still fail\n", candidates[i].size());
               fflush(stdout);
               return int(i);
            }
         }
         return -1;
      });
   StormRun reduced = run;
   reduced.commands = cut;
   const std::string out = a.out.empty() ? "storm-" + std::to_string(run.seed) + ".repro" : a.out;
   const std::vector<uint8_t> bytes = Storm_Serialize(reduced);
   std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
   std::ofstream(out + ".txt") << Storm_Describe(cut);
   printf("storm: %zu commands left; written to %s (listing in %s.txt)\n%s", cut.size(), out.c_str(), out.c_str(),
          Storm_Describe(cut).c_str());
   return 0;
}

}  // namespace

int main(int argc, char **argv)
{
   Args a;
   uint64_t single = 0;
   for (int i = 1; i < argc; i++) {
      const std::string k = argv[i];
      if (i + 1 >= argc) {
         return Usage();
      }
      const char *v = argv[++i];
      if (k == "--corvel") {
         a.corvel = v;
      } else if (k == "--count") {
         a.count = strtoull(v, nullptr, 0);
      } else if (k == "--seed") {
         a.seed = strtoull(v, nullptr, 0);
      } else if (k == "--jobs") {
         a.jobs = std::max(1u, uint32_t(strtoul(v, nullptr, 0)));
      } else if (k == "--validate-every") {
         a.validateEvery = uint32_t(strtoul(v, nullptr, 0));
      } else if (k == "--mutations") {
         if (!Storm_ParseMutations(v, &a.mask)) {
            return Usage();
         }
      } else if (k == "--keep") {
         a.keep = v;
      } else if (k == "--out") {
         a.out = v;
      } else if (k == "--one" || k == "--reduce") {
         single = strtoull(v, nullptr, 0);
         (k == "--one" ? a.one : a.reduce) = true;
      } else if (k == "--replay") {
         a.replay = v;
      } else {
         return Usage();
      }
   }
   if (a.corvel.empty()) {
      return Usage();
   }
   StormPlayOptions o;
   // The peer starts the program from a work directory of its own.
   o.corvel = std::filesystem::absolute(a.corvel).string();
   o.keepDir = a.keep;
   if (!a.keep.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(a.keep, ec);
   }
   const uint64_t handle = Storm_DownloadHandle();
   if (handle == 0) {
      fprintf(stderr, "corvel-storm: the peer cannot reserve the scene's data buffer\n");
      return 1;
   }
   if (!a.replay.empty()) {
      std::vector<uint8_t> bytes;
      StormRun run;
      if (!ReadFile(a.replay, &bytes) || !Storm_Parse(bytes, &run)) {
         fprintf(stderr, "corvel-storm: %s is not a storm repro\n", a.replay.c_str());
         return 1;
      }
      return One(run, o);
   }
   if (a.one || a.reduce) {
      const StormRun run = Storm_Build(single, handle, a.mask, a.validateEvery);
      return a.one ? One(run, o) : Reduce(run, a, o);
   }
   return Storm(a, o, handle);
}
