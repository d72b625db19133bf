// The three Encapsulated PostScript writers of 24-bit bitmaps: the picture is
// fitted and centred on a 540 x 720 point page inside 36-point margins (turned
// for landscape) and drawn with colorimage from one row buffer per colour,
// its samples written as hexadecimal digits ("ascii-postscript"), raw bytes
// ("binary-postscript") or 6-bit codes in runs that a procedure in the file
// expands again ("compressed-postscript"). One common writer serves all three.
#include "gfx/2d/bitmap/bitmapio.h"
#include "gfx/2d/bitmap/loaders/loader_internal.h"

#include "core/message.h"
#include "core/progress.h"
#include "file/streamio/streamio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

static const char *source_ident = "bitmapio::postscript";

static int savea(const char *filename, bitmap *bitmap);
static int saveb(const char *filename, bitmap *bitmap);
static int savec(const char *filename, bitmap *bitmap);

static const char *const supported[] = {"w24", nullptr};

static bitmapio_driver_t drivera = {
    nullptr,
    0,
    "ascii-postscript",
    "standard ASCII adobe postscript saver",
    ".ps",
    "./src/gfx/2d/bitmap/loaders/ps",
    supported,
    nullptr,
    savea,
    nullptr,
};
static bitmapio_driver_t driverb = {
    nullptr,
    0,
    "binary-postscript",
    "standard binary adobe postscript saver",
    ".ps",
    "./src/gfx/2d/bitmap/loaders/ps",
    supported,
    nullptr,
    saveb,
    nullptr,
};
static bitmapio_driver_t driverc = {
    nullptr,
    0,
    "compressed-postscript",
    "compressed ASCII adobe postscript saver",
    ".ps",
    "./src/gfx/2d/bitmap/loaders/ps",
    supported,
    nullptr,
    savec,
    nullptr,
};

bitmapio_driver_t *bitmapio_drv_psa = &drivera;
bitmapio_driver_t *bitmapio_drv_psb = &driverb;
bitmapio_driver_t *bitmapio_drv_psc = &driverc;

// The height of a pixel relative to its width.
static const double pixaspect = 1.0;
// The 6-bit code v is the character at position v.
static const char code[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ@+";
static const char digits[] = "0123456789ABCDEF";
constexpr int LINE_LIMIT = 71;
constexpr int RUN_MAX = 97;
constexpr int RUN_BIAS = 29;

// One colour component (0, 1 or 2) of one row, in the chosen sample form.
using put_primary_t = void (*)(loader_writer_t &out, const uint8_t *row, int width, int component);
static put_primary_t put_primary = nullptr;
// Output columns of the hexadecimal and compressed forms; each file starts
// at column 0, so a file's bytes do not depend on the files before it.
static int hex_column = 0, run_column = 0;

static void aputprim(loader_writer_t &out, const uint8_t *row, int width, int component) {
    for (int x = 0; x < width; x++) {
        const int c = row[3 * x + component];
        out.put(digits[c >> 4]);
        out.put(digits[c & 15]);
        hex_column += 2;
        if (hex_column > LINE_LIMIT) {
            out.put('\n');
            hex_column = 0;
        }
    }
}

static void bputprim(loader_writer_t &out, const uint8_t *row, int width, int component) {
    for (int x = 0; x < width; x++)
        out.put(row[3 * x + component]);
}

static void put_run(loader_writer_t &out, char symbol, int run) {
    if (run < 4) {
        for (int i = 0; i < run; i++)
            out.put(symbol);
        run_column += run;
    } else {
        out.put('*');
        out.put(run + RUN_BIAS);
        out.put(symbol);
        run_column += 3;
    }
    if (run_column > LINE_LIMIT) {
        out.put('\n');
        run_column = 0;
    }
}

static void cputprim(loader_writer_t &out, const uint8_t *row, int width, int component) {
    char symbol = 0;
    int run = 0;
    for (int x = 0; x < width; x++) {
        const int c = row[3 * x + component];
        const char next = code[c + 2 >= 256 ? 63 : (c + 2) >> 2];
        if (run && (next != symbol || run == RUN_MAX)) {
            put_run(out, symbol, run);
            run = 0;
        }
        symbol = next;
        run++;
    }
    if (run) put_run(out, symbol, run);
}

// The most bytes the chosen sample form writes for `samples` samples: a
// line feed comes after at least 72 characters of a line. Hexadecimal: two
// digits a sample; binary: one byte; compressed: at most one character a
// sample, as a run of 4 or more takes 3.
static int64_t sample_bytes(int64_t samples) {
    const int64_t characters = put_primary == aputprim ? 2 * samples : samples;
    return put_primary == bputprim ? samples : characters + characters / (LINE_LIMIT + 1) + 1;
}

// The procedure "read6bitRLE" that expands the compressed samples, with its
// table from code characters to sample values.
static void psprocdef(loader_writer_t &out, int width) {
    int table[128];
    for (int &entry : table)
        entry = -1;
    for (int v = 1; v <= 62; v++)
        table[int(code[v])] = int(256.0 * std::pow((v + 0.5) / 64.0, 1.47));
    table[int('0')] = 0;
    table[int('+')] = 255;
    out.print("/codetab [\n");
    for (int i = 0; i < 128; i++) {
        if (i % 16 == 0) out.print("\n");
        out.print(" %3d", table[i]);
    }
    out.print("\n] def\n");
    out.print("/nrept 0 def\n");
    out.print("/readbyte { currentfile read not {stop} if } bind def\n");
    out.print("/decode { codetab exch get } bind def\n");
    out.print("/%s {\t%% scanbuffer\n", "read6bitRLE");
    out.print("\t/scanline exch def\n");
    out.print("\t{ 0 1 %d { scanline exch\n", width - 1);
    out.print("\t\tnrept 0 le\n");
    out.print("\t\t\t{ { readbyte dup %d eq\n", 42);
    out.print("\t\t\t\t\t{ pop /nrept readbyte %d sub def\n", 30);
    out.print("\t\t\t\t\t\t/reptv readbyte decode def\n");
    out.print("\t\t\t\t\t\treptv exit }\n");
    out.print("\t\t\t\t\t{ decode dup 0 lt {pop} {exit} ifelse }\n");
    out.print("\t\t\t\tifelse } loop }\n");
    out.print("\t\t\t{ /nrept nrept 1 sub def reptv }\n");
    out.print("\t\tifelse put\n");
    out.print("\t\t} for\n");
    out.print("\t} stopped {pop pop 0 string} {scanline} ifelse\n");
    out.print("} bind def\n");
}

// The page fitting: picture size W x H and offset tx, ty inside the area,
// and the bounding box.
struct ps_page_t {
    bool landscape;
    double w, h, tx, ty;
    double box[4];
};

static ps_page_t fit_page(int width, int height) {
    ps_page_t page{};
    page.landscape = height * pixaspect < width;
    const double a = page.landscape ? 720 : 540, b = page.landscape ? 540 : 720;
    if (pixaspect * height / width < b / a) {
        page.w = a;
        page.h = a * pixaspect * height / width;
    } else {
        page.h = b;
        page.w = b * width / (pixaspect * height);
    }
    page.tx = (a - page.w) / 2;
    page.ty = (b - page.h) / 2;
    if (page.landscape) {
        const double box[4] = {page.ty + 36, page.tx + 36, page.ty + 36 + page.h, page.tx + 36 + page.w};
        std::copy(box, box + 4, page.box);
    } else {
        const double box[4] = {page.tx + 36, page.ty + 36, page.tx + 36 + page.w, page.ty + 36 + page.h};
        std::copy(box, box + 4, page.box);
    }
    return page;
}

static void psheader(loader_writer_t &out, const bitmap *bitmap, const ps_page_t &page) {
    const int width = bitmap->xsize, height = bitmap->ysize;
    out.print("%%!PS-Adobe-2.0 EPSF-2.0\n");
    out.print("%%%%Title: %s\n", bitmap_get_name(bitmap));
    out.print("%%%%Creator: %s = %s\n", application.name, bitmap_get_info(bitmap));
    out.print("%%%%Pages: %d\n", 1);
    out.print("%s", page.landscape ? "%%Orientation: Landscape\n" : "%%Orientation: Portrait\n");
    out.print("%%%%BoundingBox: %.0f %.0f %.0f %.0f\n", page.box[0], page.box[1], page.box[2], page.box[3]);
    out.print("%%%%EndComments\n");
    out.print("gsave save\n");
    out.print("17 dict begin\n");
    out.print("/redline %d string def\n", width);
    out.print("/grnline %d string def\n", width);
    out.print("/bluline %d string def\n", width);
    if (put_primary == cputprim) psprocdef(out, width);
    out.print("%f %f translate\n", 36.0, 36.0);
    if (page.landscape) {
        out.print("%f 0 translate\n", 540.0);
        out.print("90 rotate\n");
    }
    out.print("%f %f translate\n", page.tx, page.ty);
    out.print("%f %f scale\n", page.w, page.h);
    out.print("%%%%EndProlog\n");
    out.print("%d %d 8 [%d 0 0 %d 0 %d]\n", width, height, width, -height, height);
    if (put_primary == cputprim) {
        out.print("{redline read6bitRLE}\n");
        out.print("{grnline read6bitRLE}\n");
        out.print("{bluline read6bitRLE}\n");
    } else {
        const char *reader = put_primary == aputprim ? "readhexstring" : "readstring";
        out.print("{currentfile redline %s pop}\n", reader);
        out.print("{currentfile grnline %s pop}\n", reader);
        out.print("{currentfile bluline %s pop}\n", reader);
    }
    out.print("true 3 colorimage\n");
}

static int save_it(const char *filename, bitmap *bitmap) {
    DEBFUNC_ENTER();
    progress_t *progress = progress_init("postscript", "adobe postscript saver");
    BITMAP_VERIFY(filename, "filename");
    BITMAP_VERIFY(put_primary, "put_primary");
    BITMAP_VERIFY(application.name, "application.name");
    bitmap_verify(bitmap);
    if (bitmap->bpp != 24) {
        LOADER_FINISH(nullptr, progress);
        return 0;
    }
    xfile_t *stream = xfopen(filename, "w");
    if (!stream) {
        LOADER_FINISH(nullptr, progress);
        return 0;
    }
    hex_column = 0;
    run_column = 0;
    xfreserve(stream, 8192 + sample_bytes(int64_t(bitmap->xsize) * bitmap->ysize * 3));
    loader_writer_t out(stream);
    psheader(out, bitmap, fit_page(bitmap->xsize, bitmap->ysize));
    for (int y = 0; y < bitmap->ysize; y++) {
        progress_add(progress, y, bitmap->ysize);
        const uint8_t *row = bitmap_boffset(bitmap, 0, y);
        for (int c = 0; c < 3; c++)
            put_primary(out, row, bitmap->xsize, c);
    }
    out.print("\n");
    out.print("%%%%Trailer\n");
    out.print("showpage\n");
    out.print("end\n");
    out.print("restore grestore\n");
    out.print("%%%%EOF\n");
    out.flush();
    progress_deinit(progress);
    return xfclose(stream) == EOF ? 0 : 1;
}

static int savea(const char *filename, bitmap *bitmap) {
    put_primary = aputprim;
    return save_it(filename, bitmap);
}

static int saveb(const char *filename, bitmap *bitmap) {
    put_primary = bputprim;
    return save_it(filename, bitmap);
}

static int savec(const char *filename, bitmap *bitmap) {
    put_primary = cputprim;
    return save_it(filename, bitmap);
}
