// Cookies, short texts drawn from a numbered collection of files, and the
// swap-space check, which proves that the temporary directory holds a file
// of a given size by writing and removing one.
#pragma once

#include <cstdint>

// The text of cookie `index` (a negative index picks one at random), in a
// buffer of the module that the next call overwrites; NULL after a warning.
const char *cookie_get(int index);
void swapfile_check(uint32_t kbytes);
