// Process text: arguments become UTF-8 the layer can trust.
#pragma once

extern "C" {
// Replaces *argv (and *envp when not NULL) by heap copies in which every byte
// sequence that is not valid UTF-8 is replaced by U+FFFD. The copies live for
// the whole process. Sets the character-type locale from the environment.
void Unicode_Init(int argc, char ***argv, char ***envp);
// True when the bytes are valid UTF-8 (shortest forms, no surrogates).
bool Unicode_IsValidUTF8(const char *s, unsigned long length);
}
