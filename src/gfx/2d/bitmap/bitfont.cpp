// The bitmap font: one active set of 256 fixed-cell glyphs, 16 row bytes each
// with bit j of a row byte as pixel column j. It starts as the built-in 8 x 14
// table (font8x14.cpp); bitfont_load overwrites it from a 4096-byte font file,
// whose rows keep the leftmost pixel in the top bit, and makes the cell 8 x 16.
// Text is drawn glyph by glyph with tab, line feed and carriage return handled.
#include "gfx/2d/bitmap/draw.h"

#include "file/streamio/streamio.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

static const char *source_ident = "bitmap::font";

extern const uint8_t bitfont_builtin_8x14[FONT_FILESIZE];

constexpr int FONT_ROWS = 16; // row bytes per glyph

static uint8_t default_font[FONT_FILESIZE];
static bool font_ready = false; // default_font holds a glyph set
static int font_xsize = 8;
static int font_ysize = 14;
static bitmap_plot_func_t putpixel = bitmap_putpixel;

static const uint8_t *glyphs() {
    if (!font_ready) {
        std::memcpy(default_font, bitfont_builtin_8x14, FONT_FILESIZE);
        font_ready = true;
    }
    return default_font;
}

static uint8_t reverse_bits(uint8_t b) {
    b = static_cast<uint8_t>((b & 0xf0) >> 4 | (b & 0x0f) << 4);
    b = static_cast<uint8_t>((b & 0xcc) >> 2 | (b & 0x33) << 2);
    return static_cast<uint8_t>((b & 0xaa) >> 1 | (b & 0x55) << 1);
}

int bitfont_load(const char *filename) {
    DEBFUNC_ENTER();
    xverify(filename);
    if (!filename) {
        return 0;
    }
    xfile_t *fp = xfopen(filename, "rb");
    if (!fp) {
        return 0;
    }
    font_ready = true; // the file replaces the built-in glyphs from here on
    font_xsize = 8;
    font_ysize = 16;
    xassert(xfread(default_font, 1, FONT_FILESIZE, fp) == FONT_FILESIZE);
    for (uint8_t &row : default_font) {
        row = reverse_bits(row);
    }
    return xfclose(fp) != EOF ? 1 : 0;
}

void bitfont_unload() {
    DEBFUNC_ENTER();
}

void bitfont_set_spacing(int width) {
    DEBFUNC_ENTER();
    font_xsize = width;
}

int bitfont_charlen() {
    DEBFUNC_ENTER();
    return font_xsize;
}

int bitfont_charhgt() {
    DEBFUNC_ENTER();
    return font_ysize;
}

int bitfont_strlen(const char *text) {
    DEBFUNC_ENTER();
    if (!text) {
        return 0;
    }
    return font_xsize * static_cast<int>(std::strlen(text));
}

int bitfont_strhgt(const char *text) {
    DEBFUNC_ENTER();
    return text && *text ? font_ysize : 0;
}

// Draws glyph c with its top left corner at (x, y); clear bits leave the
// background, columns beyond the eighth are blank.
static void draw_glyph(bitmap *bitmap, int x, int y, int value, int c) {
    const uint8_t *glyph = glyphs() + c * FONT_ROWS;
    int columns = font_xsize < 8 ? font_xsize : 8;
    for (int i = 0; i < font_ysize && i < FONT_ROWS; i++) {
        uint8_t row = glyph[i];
        for (int j = 0; j < columns; j++) {
            if (row & (1u << j)) {
                putpixel(bitmap, x + j, y + i, value);
            }
        }
    }
}

int bitfont_putch(bitmap *bitmap, int x, int y, int value, int c) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    xverify(c > -1 && c < 256);
    if (c > -1 && c < 256) {
        draw_glyph(bitmap, x, y, value, c);
    }
    return c;
}

// Draws a text with the pen starting at (x, y); answers the characters seen.
static int draw_text(bitmap *bitmap, int x, int y, int value, const char *text) {
    int penx = x, peny = y, count = 0;
    for (const char *s = text; *s; s++, count++) {
        switch (*s) {
        case '\t':
            penx += 8 * font_xsize;
            break;
        case '\n':
            penx = x;
            peny += font_ysize;
            break;
        case '\r':
            break;
        default:
            draw_glyph(bitmap, penx, peny, value, static_cast<unsigned char>(*s));
            penx += font_xsize;
        }
    }
    return count;
}

int bitfont_puts(bitmap *bitmap, int x, int y, int value, const char *string) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    xverify(string);
    if (!string) {
        return 0;
    }
    return draw_text(bitmap, x, y, value, string);
}

// A formatted text longer than the buffer is drawn cut to its first 4095
// characters.
int bitfont_printf(bitmap *bitmap, int x, int y, int value, const char *format, ...) {
    DEBFUNC_ENTER();
    bitmap_verify(bitmap);
    xverify(format);
    if (!format) {
        return 0;
    }
    char text[STRING_MAX];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) {
        return 0;
    }
    return draw_text(bitmap, x, y, value, text);
}
