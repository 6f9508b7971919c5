// Test helper: captures every log record while it lives.
//
//    LogCapture capture;                 // adds a custom output
//    Warning("Foo: bad %d\n", 3);
//    EXPECT_EQ(capture.Count("Foo: bad 3"), 1u);
//    EXPECT_EQ(capture.Lines()[0].level, 3u);
//
// Records of every thread are kept; Lines() returns a copy. A test that reads
// throttled or once-only lines restarts them first (Log_RestartThrottles,
// logOnce.h) so that what it reads does not depend on what ran before it.
#pragma once

#include "platform/qelbase/log.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class LogCapture {
 public:
   struct Line {
      uint32_t level;
      uint32_t group;
      std::string timeText;
      bool continuation;
      std::string threadName;
      std::string groupName;
      std::string text; // as logged, with its "\n"
   };

   explicit LogCapture(uint32_t options = LOG_OUTPUT_ALL)
   {
      output_ = Log_NewCustomOutputEx("capture", &LogCapture::Write, options, this);
      Log_AddOutput(output_);
   }
   ~LogCapture() { Log_FreeOutput(output_); }
   LogCapture(const LogCapture &) = delete;
   LogCapture &operator=(const LogCapture &) = delete;

   std::vector<Line> Lines() const
   {
      std::lock_guard<std::mutex> guard(lock_);
      return lines_;
   }
   // Number of records whose text contains needle.
   size_t Count(std::string_view needle) const
   {
      std::lock_guard<std::mutex> guard(lock_);
      size_t n = 0;
      for (const Line &l : lines_) {
         n += l.text.find(needle) != std::string::npos;
      }
      return n;
   }
   bool Contains(std::string_view needle) const { return Count(needle) != 0; }
   void Clear()
   {
      std::lock_guard<std::mutex> guard(lock_);
      lines_.clear();
   }

 private:
   static void Write(const LogRecord *r, const char *text, size_t length)
   {
      auto *self = static_cast<LogCapture *>(r->clientData);
      std::lock_guard<std::mutex> guard(self->lock_);
      self->lines_.push_back(Line{r->level, r->group, r->timeText, r->continuation, r->threadName,
                                  r->groupName, std::string(text, length)});
   }

   LogOutput *output_ = nullptr;
   mutable std::mutex lock_;
   std::vector<Line> lines_;
};
