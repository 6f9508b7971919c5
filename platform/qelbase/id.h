// User ids.
#pragma once

#include <sys/types.h>

extern "C" {
// Drops super-user rights for good: real, effective and saved ids (user and
// group) become uid and its real group. Nothing to do when already uid.
// Failing to drop them stops the process.
void Id_EndSuperUser(uid_t uid);
}
