// The "array" image file driver: writes any bitmap as a C header that defines
// its sizes, depth and byte count as macros and its colour map and pixel
// bytes as static arrays, named after the file's base name made into a C
// identifier. It writes through the token writer and reads nothing.
#include "gfx/2d/bitmap/bitmapio.h"
#include "gfx/2d/bitmap/loaders/loader_internal.h"

#include "core/message.h"
#include "core/progress.h"
#include "core/xstring.h"
#include "file/parse.h"
#include "file/path.h"
#include "file/streamio/streamio.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

static const char *source_ident = "bitmapio::array";

static int array_save(const char *filename, bitmap *bitmap);

static const char *const supported[] = {"w*", nullptr};

static bitmapio_driver_t driver = {
    nullptr,    0,
    "array",    "ANSI/ISO-C array saver",
    ".ca",      "./src/gfx/2d/bitmap/loaders/array",
    supported,  nullptr,
    array_save, nullptr,
};

bitmapio_driver_t *bitmapio_drv_array = &driver;

// The longest text put into a comment line: the line stays below the token
// writer's limit.
constexpr size_t COMMENT_MAX = 4000;
constexpr int BYTES_PER_LINE = 12;

// The file's base name cut at its first dot, made into a C identifier.
static std::string identifier(const char *filename) {
    std::string name = path_get_basename(filename);
    name = name.substr(0, name.find('.'));
    for (size_t i = 0; i < name.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if ((i == 0 && isdigit(c)) || !(isalnum(c) || c == '_')) name[i] = '_';
    }
    return name;
}

// A text for a comment line: cut to length, and its closers broken up so
// that the comment ends only where the writer ends it.
static std::string comment_text(const char *text) {
    std::string safe(text, strnlen(text, COMMENT_MAX));
    for (size_t at = safe.find("*/"); at != std::string::npos; at = safe.find("*/", at + 2))
        safe.replace(at, 2, "*\\/");
    return safe;
}

static int array_save(const char *filename, bitmap *bitmap) {
    DEBFUNC_ENTER();
    progress_t *progress = progress_init(driver.name, driver.comments);
    xfile_t *stream = xfopen(filename, "w");
    if (!stream) {
        LOADER_FINISH(nullptr, progress);
        return 0;
    }
    BITMAP_VERIFY(filename, "filename");
    BITMAP_VERIFY(strlen(path_get_basename(filename)) < 4095, "strlen(path_get_basename(filename)) < 4095");
    bitmap_verify(bitmap);

    const std::string id = identifier(filename);
    std::string lower = id, upper = id;
    xstrlwr(lower.data());
    xstrupr(upper.data());
    const int channels = loader_depth_bytes(bitmap->bpp);
    const int64_t bytes = bitmap->bits ? int64_t(bitmap->xsize) * bitmap->ysize * channels : 0;
    const colormap *cmap = bitmap->bpp == 8 && bitmap->cmap && bitmap->cmap->bits ? bitmap->cmap : nullptr;

    // Six characters a byte, a line feed and its indent every twelve, the
    // colour map's lines and a few more for the declarations.
    xfreserve(stream, 4096 + bytes * 7 + (cmap ? int64_t(cmap->size) * 48 : 0));
    parse_init(stream);
    parse_write(1, "#ifndef _%s_BITMAP_HEADERFILE__", upper.c_str());
    parse_write(2, "#define _%s_BITMAP_HEADERFILE__", upper.c_str());
    parse_write(2, "#include <stdio.h>");
    parse_write(1, "/* filename    = %s */", comment_text(filename).c_str());
    parse_write(1, "/* bitmap name = %s */", comment_text(bitmap_get_name(bitmap)).c_str());
    parse_write(2, "/* bitmap info = %s */", comment_text(bitmap_get_info(bitmap)).c_str());
    parse_write(1, "#define %s_XSIZE  %d", upper.c_str(), bitmap->xsize);
    parse_write(1, "#define %s_YSIZE  %d", upper.c_str(), bitmap->ysize);
    parse_write(1, "#define %s_BPP    %d", upper.c_str(), bitmap->bpp);
    parse_write(2, "#define %s_BYTES  %d", upper.c_str(), int(bytes));
    if (cmap) {
        parse_write(1, "static unsigned char %s_colormap[%d * 3] = {", lower.c_str(), cmap->size);
        for (int i = 0; i < cmap->size; i++)
            parse_write(1, "/* %-3d */ 0x%02x, 0x%02x, 0x%02x,", i, cmap->bits[i].r & 0xff,
                        cmap->bits[i].g & 0xff, cmap->bits[i].b & 0xff);
        parse_write(2, "};");
    }
    parse_write(1, "static unsigned char %s_image[%s_BYTES] = {", lower.c_str(), upper.c_str());
    // A line feed follows every byte whose index is a multiple of 12, so the
    // first line holds one byte and the others twelve; a line is formatted
    // at a time.
    char line[BYTES_PER_LINE * 6 + 1];
    int used = 0;
    for (int64_t i = 0; i < bytes; i++) {
        snprintf(line + 6 * used, 7, "0x%02x, ", bitmap->bits[i]);
        used++;
        if (i % BYTES_PER_LINE == 0) {
            progress_add(progress, double(i), double(bytes));
            parse_write(1, "%s", line);
            used = 0;
        }
    }
    if (used) parse_write(0, "%s", line);
    parse_write(2, "};");
    parse_write(2, "#endif /* _%s_BITMAP_HEADERFILE__ */", upper.c_str());
    parse_deinit(stream);
    LOADER_FINISH(stream, progress);
    return 1;
}
