// The storm's streams: a test peer scene's guest command stream, changed a
// little for each run from the run's seed. The same seed always gives the
// same stream, so every run can be played again from its seed alone.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "tools/testpeer/scenes/testPeerSceneStream.h"

enum StormMutation : uint32_t {
   STORM_BIT_FLIP = 0,    // one to three bits of a body
   STORM_BOUNDARY,        // a body word set to 0, 1, ~0, near 4096, 65535 or 0x4000
   STORM_DROP,            // a command left out
   STORM_DUPLICATE,       // a command sent twice in a row
   STORM_SWAP,            // two commands change places
   STORM_REPEAT,          // a run of commands sent again, up to 40 times
   STORM_REDEFINE,        // an object defined, destroyed or defined again after its define
   STORM_HUGE,            // a size, count or limit set huge, or a list grown past its limit
   STORM_FOREIGN,         // a command the scenes never send, built from its body record
   STORM_MUTATION_COUNT,
};
inline constexpr uint32_t kStormAllMutations = (1u << STORM_MUTATION_COUNT) - 1;

const char *Storm_MutationName(StormMutation m);
// The mask of a comma-separated list of names ("all" for every class); false
// on an unknown name.
bool Storm_ParseMutations(const std::string &list, uint32_t *mask);

// A small deterministic generator (splitmix64).
struct StormRng {
   uint64_t state;
   uint64_t Next();
   uint32_t Below(uint32_t n);  // 0..n-1 (0 when n is 0)
   bool Chance(uint32_t percent) { return Below(100) < percent; }
};

struct StormRun {
   uint64_t seed = 0;
   TestPeerSceneKind scene = TESTPEER_SCENE_TRIANGLE;
   bool validate = false;  // the run turns the validation layer on
   std::vector<StormMutation> applied;
   std::vector<std::string> notes;  // one line per mutation: what changed where
   std::vector<TestPeerCommand> commands;
};

// The run of a seed: its scene, one to three mutations from the classes in
// `mask`, and whether it runs under the validation layer (one seed in
// `validateEvery`; 0: never). `downloadHandle` is the data buffer the scene
// downloads its target into; foreign commands that take a handle use it too.
StormRun Storm_Build(uint64_t seed, uint64_t downloadHandle, uint32_t mask, uint32_t validateEvery);

// Applies one mutation of class `m` to `commands`; a line saying what changed
// goes to `note`. Returns false when the stream offers nothing to change.
bool Storm_Mutate(StormRng *rng, StormMutation m, uint64_t downloadHandle,
                  std::vector<TestPeerCommand> *commands, std::string *note);

// A command as the ring carries it: the 8-byte header, then the body.
std::vector<uint8_t> Storm_CommandBytes(const TestPeerCommand &c);

// The repro file: the commands as the ring carries them, back to back, after
// a line of text that names the scene and the seed.
std::vector<uint8_t> Storm_Serialize(const StormRun &run);
bool Storm_Parse(std::span<const uint8_t> bytes, StormRun *run);
// One line per command: index, id (or control index and name) and the words.
std::string Storm_Describe(const std::vector<TestPeerCommand> &commands);

// Cuts a stream down while `fails` holds. `fails` is given a batch of
// candidates and returns the index of one that still fails, or -1: a batch
// lets the caller run its candidates in parallel. Removes chunks of commands
// (halves, quarters, ... single commands) until no single command can go.
std::vector<TestPeerCommand> Storm_Reduce(
   std::vector<TestPeerCommand> commands,
   const std::function<int(const std::vector<std::vector<TestPeerCommand>> &)> &fails);
