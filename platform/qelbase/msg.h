// User messages: posts, hints, message lists and catalogue ids.
//
// A message text may start with a catalogue marker that names its id:
//    "@&!*@*@(msg.log.initFailed)Unable to proceed without a log file.\n"
// There is no catalogue: Msg_GetString answers the English text after the
// marker, and the id travels with the message to the callbacks.
//
// Without callbacks, posts go to the log as warnings ("Msg_Post: ...") and
// hints as log lines; questions answer their default and progress reports
// are logged.
#pragma once

#include <cstdarg>
#include <cstddef>

enum MsgSeverity : int {
   MSG_INFO = 0,
   MSG_INFO_TIMEOUT = 1,
   MSG_WARNING = 2,
   MSG_ERROR = 3,
   MSG_CONFIG_EDITOR = 4,
   MSG_WEB_LINK_GET_LICENSE_ERROR = 5,
};

enum MsgHintType : int {
   MSG_HINT_OK = 0,
   MSG_HINT_OKCANCEL = 1,
};

// One message of a list: its catalogue id ("" when it had no marker) and text.
struct MsgList {
   MsgList *next;
   char *id;
   char *text;
};

typedef void (*MsgPostFn)(MsgSeverity severity, const char *id, const char *text);
// Returns the answer (0 = OK).
typedef int (*MsgHintFn)(MsgHintType type, bool defaultShow, const char *id, const char *text);
typedef int (*MsgQuestionFn)(const char *const *buttons, int defaultAnswer, const char *id,
                             const char *text);
typedef void (*MsgProgressFn)(const char *id, const char *text, int percent, bool cancelButton);

struct MsgCallbacks {
   MsgPostFn post;
   MsgHintFn hint;
   MsgQuestionFn question;
   MsgProgressFn progress;
};

extern "C" {
void Msg_SetCallback(const MsgCallbacks *callbacks); // NULL restores the defaults
void Msg_GetCallback(MsgCallbacks *out);

// The English text of a (possibly marked) string: a pointer into it.
const char *Msg_GetString(const char *idAndText);
// Splits a marked string: true with the id copied into id (cut to idSize) and
// *text pointing after the marker; false (id "", *text = s) without a marker.
bool Msg_SplitMarker(const char *s, char *id, size_t idSize, const char **text);

// Appends a message to the calling thread's pending list; the next post or
// hint on this thread carries it before its own message.
void Msg_Append(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Msg_VAppend(const char *fmt, va_list args) __attribute__((format(printf, 1, 0)));
void Msg_Reset(bool log); // drops the pending list (logging it when asked)

void Msg_Post(MsgSeverity severity, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int Msg_Hint(bool defaultShow, MsgHintType type, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
int Msg_Question(const char *const *buttons, int defaultAnswer, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
void Msg_Progress(int percent, bool cancelButton, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Message lists: built from a (marked) format, handed over, freed by the caller.
MsgList *MsgList_VCreate(const char *fmt, va_list args) __attribute__((format(printf, 1, 0)));
MsgList *MsgList_Create(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void MsgList_Append(MsgList **list, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void MsgList_Free(MsgList *list);
// All texts of the list joined (free with free).
char *MsgList_ToString(const MsgList *list);
void Msg_PostMsgList(MsgSeverity severity, const MsgList *list);
int Msg_HintMsgList(bool defaultShow, MsgHintType type, const MsgList *list);

void Msg_SetLocale(const char *language, const char *domain);
const char *Msg_GetLocale(void); // "en" until set
void Msg_Exit(void);

// The user's language from LC_ALL, LC_MESSAGES or LANG ("en" for C/POSIX or
// none), as a heap string (free with free), e.g. "de" for "de_DE.UTF-8".
char *Locale_GetUserLanguage(void);
}
