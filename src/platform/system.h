// The Linux desktop platform layer: host facts, file-system helpers, the
// system log for the "aux" handlers, the fatal-signal handler, a keyboard on
// standard input, an empty mouse interface and 16.16 fixed point.
#pragma once

#include <string>

#include "core/wren.h"

#include <cstdint>

// Opens /dev/null on each of the standard descriptors 0, 1 and 2 that the
// run was started without, before anything else opens a file: otherwise the
// first files the run opens (a log, a walked folder, a save's new file) would
// land there, and what goes to standard output or error would reach them.
void system_standard_descriptors();
void system_init();
void system_deinit();
// Work every fatal-signal handler does first, before the run ends by the
// signal (the stream layer removes its unfinished new files). The hook runs
// in the middle of anything, so it must be async-signal-safe. One hook; a
// later registration replaces it, NULL removes it.
void system_set_signal_cleanup(void (*cleanup)());
void system_cpu_stable(const char *file, int line);
void system_fpu_stable(const char *file, int line);
// The process id, kept after the first call and asked again in the child
// of a fork; a signal handler calls getpid() instead.
int system_getpid();
const char *system_hostname();
const char *system_compiler();
const char *system_username();
int system_shell();
// Runs the command line with "/bin/sh -c" in the run's process group and
// returns the child's status as system() does: the wait status, an exit
// status of 127 when the shell cannot be run, or -1 (errno set) when no
// child could be made or its status not obtained. A SIGINT or SIGQUIT that
// reaches the run while the child lives, or that ends the child, ends the run
// by that same signal once the child has ended, through the fatal-signal
// handler; any other outcome is the caller's to look at or not.
int system_run(const char *line);
// The text as one word for the shell: in single quotes, each quote inside
// written as '\''.
std::string system_shell_word(const char *text);
// Whether the development build's tests asked, through the environment
// variable `name`, for a route that this machine would otherwise never take
// (a file system without some facility); always false in release.
bool system_test_switch(const char *name);
int system_mkdir(const char *path);
int system_faccess(const char *path);
int system_mkdir_recurse(const char *path);
int system_linear_text();
int system_erraux(const char *file, int line, const char *text);
int system_wrnaux(const char *file, int line, const char *text);
int system_veraux(const char *file, int line, const char *text);

const char *keyb_init();
void keyb_deinit();
int keyb_kbhit();
int keyb_getch();
void keyb_flush();
int keyb_wait(const char *text);

int sys_mouse_init();
void sys_mouse_deinit();
void sys_mouse_button_check();
void sys_mouse_move();

int32_t fixmul(int32_t a, int32_t b);
int32_t fixdiv(int32_t a, int32_t b);
