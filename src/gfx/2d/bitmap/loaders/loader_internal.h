// What the image file drivers share: the checked close of a stream, the end
// of a load or save (stream closed, progress indicator ended and cleared),
// and the check of the picture sizes a file header gives. Failures are
// reported at the calling driver's place under its own identity; the macros
// pass them (the calling source provides `source_ident`).
#pragma once

#include "core/message.h"
#include "core/progress.h"
#include "file/streamio/streamio.h"

#include <cstdint>
#include <cstdio>

// The largest side of a picture that a driver loads.
constexpr int LOADER_SIDE_MAX = 8096;

inline void loader_close(xfile_t *stream, const char *file, int line, const char *ident) {
    if (xfclose(stream) == EOF) xerror(file, line, ident, "xassert(%s) failed", "xfclose(stream) != EOF");
}

// Closes the stream when one is given, then ends the progress indicator and
// clears the driver's pointer to it.
inline void loader_finish(xfile_t *stream, progress_t *&progress, const char *file, int line,
                          const char *ident) {
    DEBFUNC_ENTER();
    if (stream) loader_close(stream, file, line, ident);
    progress_deinit(progress);
    progress = nullptr;
}

// Fatal unless both sides lie in 1..LOADER_SIDE_MAX.
inline void loader_check_sides(int64_t xsize, int64_t ysize, const char *file, int line, const char *ident) {
    DEBFUNC_ENTER();
    if (xsize < 1 || xsize > LOADER_SIDE_MAX)
        xerror(file, line, ident, "xsize boundary error in %s(%d) (xsize = %lld)", file, line,
               (long long)xsize);
    if (ysize < 1 || ysize > LOADER_SIDE_MAX)
        xerror(file, line, ident, "ysize boundary error in %s(%d) (ysize = %lld)", file, line,
               (long long)ysize);
}

// Bytes from the stream's position to its end, the position kept; -1 when
// the stream cannot tell. A driver compares the pixel bytes a header claims
// with it before allocating for them, so that a short file claiming a huge
// picture is refused at once instead of after the allocation.
inline int64_t loader_remaining(xfile_t *stream) {
    const long here = xftell(stream);
    if (here < 0 || xfseek(stream, 0, SEEK_END) != 0) return -1;
    const long end = xftell(stream);
    if (xfseek(stream, here, SEEK_SET) != 0) return -1;
    return end < here ? 0 : int64_t(end) - int64_t(here);
}

// True when the stream surely holds fewer than count bytes.
inline bool loader_short(xfile_t *stream, uint64_t count) {
    const int64_t left = loader_remaining(stream);
    return left >= 0 && uint64_t(left) < count;
}

#define LOADER_CLOSE(stream) loader_close((stream), __FILE__, __LINE__, source_ident)
#define LOADER_FINISH(stream, progress) loader_finish((stream), (progress), __FILE__, __LINE__, source_ident)
#define LOADER_CHECK_SIDES(xsize, ysize)                                                                     \
    loader_check_sides((xsize), (ysize), __FILE__, __LINE__, source_ident)
