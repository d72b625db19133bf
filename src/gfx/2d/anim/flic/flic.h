// A small player for FLI (magic 0xAF11) and FLC (0xAF12) animations: it opens
// a file, keeps it in memory or reads it frame by frame from its stream, and
// on every call draws the next frame into the caller's buffer of 8-bit pixel
// indexes, waiting the animation's frame delay. Colour maps are not applied.
#pragma once

#include "core/wren.h"

#include <cstdint>

struct xfile_t;

constexpr int FLIC_FLI_MAGIC = 0xAF11;
constexpr int FLIC_FLC_MAGIC = 0xAF12;
constexpr int FLIC_FLXFRAME_MAGIC = 0xF1FA;
constexpr int FLIC_PREFIX_MAGIC = 0xF100;

// Load modes.
constexpr int FLIC_MEMORY = 0;
constexpr int FLIC_STREAM = 1;
constexpr int FLIC_MEMORY_OR_STREAM = 2;

// A file whose frames take more bytes than this plays from its stream.
constexpr int64_t FLIC_MEMORY_MAX = int64_t(64) << 20;

// The player; owned by the caller from flic_load to flic_unload.
struct flic {
    int frames; // from the header
    int width;
    int height;
    int speed;       // delay between frames in 1/70 s
    int frame;       // frames played in the current cycle
    int offset;      // memory mode: position of the next frame in data
    uint8_t *data;   // memory mode: the file from its first frame on; NULL in stream mode
    xfile_t *stream; // stream mode: the open stream; NULL in memory mode
    int size;        // memory mode: bytes in data; stream mode: bytes from the first frame to the end
    int first;       // file offset of the first frame
    int position;    // stream mode: offset of the next frame from the first
    char *name;      // the file's name, for messages
};

flic *flic_load(const char *filename, int mode);
// Draws the next frame into target (width x height bytes); 1 after the frame
// that completes a cycle, else 0.
int flic_play(flic *flic, uint8_t *target);
void flic_unload(flic *flic);
