// What the sources of the bitmap record (creation, accessors, drawing) share
// among themselves: the bytes of one pixel of each depth and the checked byte
// count of a bitmap's pixels. Their refusals are reported under the calling
// module's own identity, at the caller's place.
#pragma once

#include "core/message.h"
#include "gfx/2d/bitmap/bitmap.h"

#include <climits>
#include <cstdint>

// The largest pixel byte count: the padded buffer size and every offset
// inside the buffer still fit an int.
constexpr int64_t BITMAP_BYTES_MAX = INT_MAX - 64;

// Bytes of one pixel, the bitmap's channels: 1 at 8 bits, 2 at 15 and 16, 3
// at 24 and 4 at 32. Any other depth fails as "xassert(0)" at the given place
// under the given identity; BITMAP_DEPTH_BYTES passes the caller's own (the
// calling source provides `source_ident`).
inline int bitmap_depth_bytes(int bpp, const char *file, int line, const char *ident) {
    switch (bpp) {
    case 8:
        return 1;
    case 15:
    case 16:
        return 2;
    case 24:
        return 3;
    case 32:
        return 4;
    default:
        xerror(file, line, ident, "xassert(%s) failed", "0");
    }
    return 0;
}
#define BITMAP_DEPTH_BYTES(bpp) bitmap_depth_bytes((bpp), __FILE__, __LINE__, source_ident)

// The bytes of the pixels of a bitmap of the given sizes and depth, computed
// in 64 bits. Fatal for a depth that bitmap_depth_bytes refuses, for a side
// that is not positive, and, as "xverify(<check>)", for a count above
// BITMAP_BYTES_MAX; BITMAP_BYTE_COUNT reports at the caller's place under its
// identity.
inline int64_t bitmap_byte_count(int xsize, int ysize, int bpp, const char *check, const char *file, int line,
                                 const char *ident) {
    DEBFUNC_ENTER();
    int channels = bitmap_depth_bytes(bpp, file, line, ident);
    if (xsize <= 0)
        xerror(file, line, ident, "xsize boundary error in %s(%d) (xsize = %d)", file, line, xsize);
    if (ysize <= 0)
        xerror(file, line, ident, "ysize boundary error in %s(%d) (ysize = %d)", file, line, ysize);
    int64_t bytes = int64_t(xsize) * ysize * channels;
    if (bytes > BITMAP_BYTES_MAX) xerror(file, line, ident, "xverify(%s) failed", check);
    return bytes;
}
#define BITMAP_BYTE_COUNT(xsize, ysize, bpp, check)                                                          \
    bitmap_byte_count((xsize), (ysize), (bpp), (check), __FILE__, __LINE__, source_ident)
