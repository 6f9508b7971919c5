// Messages for the user, queued from any thread and delivered in posting
// order on the main loop (or by QELMsg_Flush on the calling thread).
#pragma once

#include <cstdint>

void QELMsg_Init(void);
void QELMsg_Exit(void);
void QELMsg_Post(uint32_t type, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void QELMsg_Hint(uint8_t type, uint32_t value, const char *fmt, ...)
   __attribute__((format(printf, 3, 4)));
void QELMsg_Flush(void);

// Delivered messages go to the base library's message module (Msg_PostMsgList,
// Msg_HintMsgList), whose callbacks the role main driver installs.

// The English text of a message with a catalog marker (the text itself
// when there is none).
const char *QELMsg_EnglishText(const char *text);
