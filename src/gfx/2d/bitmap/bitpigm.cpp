// Pigment maps: the program's one colour ramp, a list of (index, r, g, b)
// points in ascending index order that pigment_find interpolates between. The
// map is loaded from a text file through the token reader on first use (the
// file named by "$default.pigment$"), or built from a colour map, and can be
// written back in the same format. Unused entries hold -1.0 in every field.
#include "gfx/2d/bitmap/draw.h"

#include "file/parse.h"
#include "file/streamio/streamio.h"

#include <cstdio>
#include <cstring>

static const char *source_ident = "bitmap::pigment";

constexpr int MAX_SIZE = PIGMENTMAP_MAX_SIZE;
static const char *const default_pigment = "$default.pigment$";

static pigmentmap pmap;
static bool pmap_ready = false; // set up by a load, a create or the first find

static void set_unused(int first, int count) {
    for (int i = first; i < first + count && i < MAX_SIZE; i++) {
        pmap.entry[i] = pigment_entry_t{-1.0, -1.0, -1.0, -1.0};
    }
}

static void reset_map() {
    pmap.size = MAX_SIZE - 1;
    set_unused(0, MAX_SIZE - 1);
}

// A map holds at most MAX_SIZE - 1 entries; a larger count would run past
// the entry array, so it ends the run in both configurations.
static void check_size(int size) {
#if WREN_DEVELOPMENT
    xverify(size < MAX_SIZE);
#else
    xassert(size < MAX_SIZE);
#endif
}

int load_pmap(const char *filename) {
    DEBFUNC_ENTER();
    xfile_t *fp = xfopen(filename, "r");
    if (!fp) {
        return 0;
    }
    static char text[STRING_MAX];
    int size = 0;
    parse_init(fp);
    parse_read("pigmentmap.name = %s", text);
    parse_read("pigmentmap.file = %s", text);
    parse_read("pigmentmap.size = %d", &size);
    xverify(size > 0);
    check_size(size);
    if (size < 0) {
        size = 0;
    }
    pmap.size = size;
    set_unused(0, size);
    parse_read("pigmentmap.data = {");
    for (int i = 0; i < size; i++) {
        double index, rval, gval, bval;
        parse_read("{ index %lf color < %lf , %lf , %lf > }", &index, &rval, &gval, &bval);
        xverify(index >= 0.0 && index <= 1.0);
        xverify(rval >= 0.0 && rval <= 1.0);
        xverify(gval >= 0.0 && gval <= 1.0);
        xverify(bval >= 0.0 && bval <= 1.0);
        pmap.entry[i] = pigment_entry_t{index, rval, gval, bval};
    }
    parse_read("}");
    parse_deinit(fp);
    return xfclose(fp) != EOF ? 1 : 0;
}

int pigment_load(const char *filename) {
    DEBFUNC_ENTER();
    reset_map();
    pmap_ready = true;
    if (!filename) {
        return 1;
    }
    return load_pmap(filename);
}

int pigment_create(const colormap *colormap) {
    DEBFUNC_ENTER();
    reset_map();
    pmap_ready = true;
    int size = colormap ? colormap->size : 0;
    check_size(size);
    if (size < 0 || !colormap || !colormap->bits) {
        size = 0;
    }
    pmap.size = size;
    for (int j = 0; j < size; j++) {
        const rgb_t &c = colormap->bits[j];
        pmap.entry[j] = pigment_entry_t{static_cast<double>(j) / size, c.r / 256.0, c.g / 256.0, c.b / 256.0};
    }
    return 1;
}

// A text the token reader would not read back as one word (empty, or holding
// a separator or one of its single-character tokens) is written quoted.
static bool needs_quotes(const char *text) {
    return *text == '\0' || std::strpbrk(text, " \t\r\n#(),<=>[]{}\"") != nullptr;
}

int pigment_save(const char *filename, const char *name) {
    DEBFUNC_ENTER();
    const char *file = filename;
    int size = pmap.size;
    xverify(file);
    xverify(name);
    xverify(size > 0);
    xverify(size < MAX_SIZE);
    if (!file || !name) {
        return 0;
    }
    if (size < 0 || size >= MAX_SIZE) {
        size = 0;
    }
    xfile_t *fp = xfopen(file, "w");
    if (!fp) {
        return 0;
    }
    parse_init(fp);
    parse_write(1, needs_quotes(name) ? "pigmentmap.name  = \"%s\"" : "pigmentmap.name  = %s", name);
    parse_write(1, needs_quotes(file) ? "pigmentmap.file  = \"%s\"" : "pigmentmap.file  = %s", file);
    parse_write(2, "pigmentmap.size  = %d", size);
    parse_write(1, "pigmentmap.data = {");
    for (int i = 0; i < size; i++) {
        const pigment_entry_t &e = pmap.entry[i];
        parse_write(1, "\t{ index %lf color <%lf,%lf,%lf> }", e.index, e.r, e.g, e.b);
    }
    parse_write(1, "}");
    parse_deinit(fp);
    return xfclose(fp) != EOF ? 1 : 0;
}

int pigment_find(double value, double *color) {
    DEBFUNC_ENTER();
    xverify(color);
    if (!color) {
        return 0;
    }
    if (!pmap_ready) {
        reset_map();
        pmap_ready = true;
        if (!load_pmap(default_pigment)) {
            XWARNING("failed to load default pigment file '%s'", default_pigment);
        }
    }
    if (value < 0.0 || value > 1.0 || pmap.size <= 0) {
        return 0;
    }
    int size = pmap.size < MAX_SIZE ? pmap.size : MAX_SIZE;
    for (int i = size - 1; i >= 0; i--) {
        const pigment_entry_t &lower = pmap.entry[i];
        if (lower.index < 0.0) {
            return 0;
        }
        if (!(lower.index < value)) {
            continue;
        }
        for (int j = i + 1; j < size; j++) {
            const pigment_entry_t &upper = pmap.entry[j];
            if (upper.index > value) {
                double a = lower.index, b = upper.index;
                double wa = (b - value) / (b - a), wb = (value - a) / (b - a);
                color[0] = wa * lower.r + wb * upper.r;
                color[1] = wa * lower.g + wb * upper.g;
                color[2] = wa * lower.b + wb * upper.b;
                return 1;
            }
        }
    }
    return 0;
}
