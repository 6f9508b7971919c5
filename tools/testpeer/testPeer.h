// The test peer: plays the virtual machine's side of the channel. It builds
// the region on an emulated sandbox device, writes the peer's header fields
// and buffers, starts corvel with -a/-r, follows the stage handshake, reads
// the log ring and statistics table, signals, and appends ring commands.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/sbxdev/sbxdevHost.h"
#include "public/sandboxRegion.h"

struct TestPeerOptions {
   uint64_t dataChannelBytes = 64ull << 20;  // region = fixed area + this
   SbxDevHostOptions device;                 // regionSize is filled from dataChannelBytes

   // The peer's header identity: by default that of the binary under test
   // (this build's type and number); every field can be overridden.
   uint32_t magic = kSbxMagic;
   uint32_t protocolVersion = kSbxProtocolVersion;
   uint32_t replayVersion = kSbxReplayVersion;
   uint32_t settingsSize = kSbxSettingsSize;
   uint32_t buildType = QEL_BUILD_TYPE;
   uint32_t buildNumber = QEL_BUILD_NUMBER;
   uint8_t ignoreBuildNumber = 0;
   uint8_t ignoreBuildType = 0;
   uint8_t ignoreProtocol = 0;
   uint8_t uuid[16] = {0x56, 0x4d, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc,
                       0xde, 0xf0, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab};

   // Settings: written by the settings writer from these keys (defaults for
   // every other key) unless a raw record or dictionary is given.
   std::map<std::string, std::string> settings;
   std::vector<uint8_t> settingsRecord;      // raw record bytes (any length) instead
   std::vector<uint8_t> settingsDictionary;  // raw dictionary blob instead
   uint64_t privateSize = 1 << 20;
   uint32_t initialPeerStage = 1;  // the stage the peer has reached when corvel starts

   // Process to start.
   std::string corvelPath;
   uint16_t region = 0;
   std::vector<std::string> extraArgs;
   std::string workDir;  // empty = a fresh temporary directory
};

struct TestPeerLogLine {
   uint8_t level = 0;
   std::string prefix;
   std::string text;
   enum Kind { Line, Dropped, Truncated } kind = Line;
};

struct TestPeerStat {
   std::string name;
   uint64_t kind = 0;
   uint64_t value[3] = {0, 0, 0};
};

struct TestPeer;

// Builds the region and writes the peer's side; nullptr on failure.
TestPeer *TestPeer_Create(const TestPeerOptions &options);
void TestPeer_Destroy(TestPeer *peer);  // kills a still running process

uint8_t *TestPeer_Region(const TestPeer *peer);
QELSandboxHeader *TestPeer_Header(const TestPeer *peer);
const TestPeerOptions &TestPeer_Options(const TestPeer *peer);
// Where the peer placed its buffers inside the data channel.
uint64_t TestPeer_SettingsOffset(const TestPeer *peer);
uint64_t TestPeer_DescriptionOffset(const TestPeer *peer);

// Reserves `bytes` of the data channel, from its end downwards (4 KiB
// aligned), for data buffers the peer hands to commands; returns the
// buffer's handle and its bytes in `cpu`, or 0 when the channel lacks room.
uint64_t TestPeer_ReserveData(TestPeer *peer, uint64_t bytes, uint8_t **cpu);

// Starts corvel ("-a <fd> -r <region>" then the extra arguments) in the work
// directory, standard error to "<workDir>/stderr.txt".
bool TestPeer_Spawn(TestPeer *peer);
// Starts corvel with exactly these arguments (no -a or -r).
bool TestPeer_SpawnRaw(TestPeer *peer, const std::vector<std::string> &args);
// The peer's end of the device goes away, as when the peer dies.
void TestPeer_CloseDevice(TestPeer *peer);
int TestPeer_Pid(const TestPeer *peer);
std::string TestPeer_WorkDir(const TestPeer *peer);
std::string TestPeer_Stderr(const TestPeer *peer);

// Stages: the peer's word and waiting for the sandbox's.
void TestPeer_SetStage(TestPeer *peer, uint32_t stage);
bool TestPeer_WaitSandboxStage(TestPeer *peer, uint32_t stage, int timeoutMs);

// Peer signals (bit of QELSandboxPeerSignal) and the sandbox's doorbells.
void TestPeer_Signal(TestPeer *peer, uint32_t bit);
// Waits for a doorbell; returns the signal word taken from the header (0 on time-out).
uint32_t TestPeer_WaitSignal(TestPeer *peer, int timeoutMs);
uint64_t TestPeer_Doorbells(const TestPeer *peer);
// Acknowledges a LostRenderer signal (the byte at 0x50) when the lost flag is set.
bool TestPeer_AckLostRenderer(TestPeer *peer);

// Log ring: parses the records written since the last call and advances the read index.
std::vector<TestPeerLogLine> TestPeer_DrainLog(TestPeer *peer);
// Statistics table as published.
std::vector<TestPeerStat> TestPeer_ReadStats(const TestPeer *peer);
uint64_t TestPeer_StatsGeneration(const TestPeer *peer);

// Command ring: appends an 8-byte header {id, size in words} and the body,
// wrapping at the ring end; false when the ring lacks room. Wakes the svga
// thread (Wakeup with a new sequence) when the asleep byte is set.
bool TestPeer_AppendCommand(TestPeer *peer, uint32_t id, const std::vector<uint32_t> &body);
bool TestPeer_AppendBytes(TestPeer *peer, const void *bytes, uint64_t length);
bool TestPeer_WaitRingDrained(TestPeer *peer, int timeoutMs);

// Waits for the process to end; returns its exit status, 128 + signal when
// killed, or -1 on time-out.
int TestPeer_WaitExit(TestPeer *peer, int timeoutMs);
bool TestPeer_WaitDeviceClosed(TestPeer *peer, int timeoutMs);

// The device handle before it is handed to a process (in-process tests).
int TestPeer_DeviceFd(const TestPeer *peer);
