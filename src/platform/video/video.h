// The video layer: the screen is an in-memory bitmap of the chosen size and
// depth that the application draws into; a flush shows it as the desktop
// background by saving it as an image file and running the desktop program
// on it. The X server is only asked whether it answers and what its default
// screen looks like, over one connection kept from the first question to
// video_close and retained by the server from the first question on.
// Text-mode queries serve the console handlers.
#pragma once

#include "core/wren.h"

#include <cstdint>

struct color_mask_t;
struct colormap;

// Display synchronisation is possible (the application shows its progress
// bar only then), the pixel memory is directly addressable, the display is a
// windowed environment.
constexpr int VIDEO_SYNC_ALLOWED = 0x2;
constexpr int VIDEO_LINEAR_ALLOWED = 0x4;
constexpr int VIDEO_WINDOWED = 0x8;

// What video_probe finds; -1 stands for unknown.
struct video_probe_info {
    int xsize;
    int ysize;
    int bpp;
    int flags;
};

// 1 with the default screen's width, height and root depth and the flags of
// this platform; 0 (and every field unknown) when the display does not open.
int video_probe(video_probe_info *info);
// Two lines about the X server on standard output; nothing without a display.
void video_print_info();
// Allocates the screen bitmap (freeing an earlier one) and returns NULL, or
// returns the reason why the mode cannot be set.
const char *video_setmode(int xsize, int ysize, int bpp);
// Frees the screen bitmap and leaves the X server.
void video_close();
// Leaves the X server, keeping the screen (the platform's shut-down).
void video_deinit();
// The screen bitmap's width, height, depth and pixel memory; fatal before
// video_setmode.
int video_xsize();
int video_ysize();
int video_bpp();
uint8_t *video_linear();
// The screen depth's channel layout: 1, or 0 for a depth without one (8 bpp).
int video_get_mask(color_mask_t *mask);
// This platform has no hardware palette: nothing happens, 0.
int video_setpal(const colormap *colormap);
int video_getpal(colormap *colormap);
// Shows the screen: saves it as the desktop image and runs the desktop
// program on that file, once video_check_program accepts it. A picture that
// cannot be saved is not shown, said once, and the run goes on. Returns 1
// (0 for a flush started during a flush).
int video_flush();
// The desktop program runs only when it is trusted: its canonical path, it
// and every directory above it, belongs to the user or root and no one else
// can write any of them (a group with no member but the owner counts as the
// owner; a directory others can write counts only when it is sticky). A
// relative "$path.bin$" is read from the configuration file's directory.
// Anything else is fatal, naming the file and why; the application checks
// before its first image, and every flush checks again.
void video_check_program();

// 1: the console shows text, so messages may be printed.
int video_is_text();
// Returns the display to text mode; nothing to do on this platform.
void video_force_text();
