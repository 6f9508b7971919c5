// Test support: corvel started by the test peer, the peer played in a loop.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/testpeer/testPeer.h"

struct Session {
   TestPeer *peer = nullptr;
   std::vector<TestPeerLogLine> log;
   int status = -1;
   std::string err;
   // Every non-zero signal word the peer took from the header, in order.
   std::vector<uint32_t> signals;

   ~Session() { TestPeer_Destroy(peer); }

   size_t Count(const std::string &needle) const
   {
      size_t n = 0;
      for (const TestPeerLogLine &l : log) {
         n += l.text.find(needle) != std::string::npos;
      }
      return n + (err.find(needle) != std::string::npos ? 1 : 0);
   }
   bool Has(const std::string &needle) const { return Count(needle) != 0; }
   std::string Dump() const
   {
      std::string s;
      for (const TestPeerLogLine &l : log) {
         s += l.text;
      }
      return s + "--- stderr ---\n" + err;
   }
};

// Starts corvel and plays the peer until `until` says stop (or the process
// ends), then sends Exit unless told not to.
inline void RunSession(const char *program, Session &s, TestPeerOptions o, const std::function<bool(Session &)> &until = nullptr,
         bool sendExit = true, int timeoutMs = 20000)
{
   o.corvelPath = program;
   s.peer = TestPeer_Create(o);
   ASSERT_NE(s.peer, nullptr);
   ASSERT_TRUE(TestPeer_Spawn(s.peer));
   auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
   bool stage2 = false;
   bool exitSent = false;
   while (std::chrono::steady_clock::now() < deadline) {
      auto lines = TestPeer_DrainLog(s.peer);
      s.log.insert(s.log.end(), lines.begin(), lines.end());
      if (uint32_t word = TestPeer_WaitSignal(s.peer, 5); word != 0) {
         s.signals.push_back(word);
      }
      if (!stage2 && QELSandbox_Load(TestPeer_Header(s.peer)->sandboxStage) >= 1) {
         TestPeer_SetStage(s.peer, 2);
         stage2 = true;
      }
      s.status = TestPeer_WaitExit(s.peer, 0);
      if (s.status >= 0) {
         break;
      }
      if (!exitSent && (until == nullptr || until(s))) {
         if (!sendExit) {
            continue;
         }
         TestPeer_Signal(s.peer, QELSANDBOX_PEER_EXIT);
         exitSent = true;
      }
   }
   auto lines = TestPeer_DrainLog(s.peer);
   s.log.insert(s.log.end(), lines.begin(), lines.end());
   s.err = TestPeer_Stderr(s.peer);
}

inline bool Stage2(Session &s) { return QELSandbox_Load(TestPeer_Header(s.peer)->sandboxStage) >= 2; }

