// The effect framework: registration and its errors, parameters of every
// value type stored, read and set from text, the parameter checks of a
// procedure call, runs with depth negotiation, preset files written and read
// back (and damaged), meta commands, the listings and the effect "null".
#include "gfx/2d/bitmap/bitmapfx.h"

#include "core/dtype_stack.h"
#include "core/hash/hash.h"
#include "core/memio/memio.h"
#include "core/message.h"
#include "core/xstring.h"
#include "file/config.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapio.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

// The fast quantizer's driver, defined outside this file; use_effects registers it under
// "quant.fast" before any run, and EightBitsGoThroughTheQuantizer calls it directly on an 8-bit
// bitmap.
extern bitmapfx_driver_t *bitmapfx_drv_fquant;

namespace {

// ---------------------------------------------------------------------------
// Messages

std::vector<std::string> warnings, notes;

// Formats into a STRING_MAX buffer, so vsnprintf cuts a longer message short rather than
// overflowing; the captured text is then compared whole.
std::string format_text(const char *format, va_list args) {
    char text[STRING_MAX];
    vsnprintf(text, sizeof text, format, args);
    return text;
}

// Only the framework's own messages count: other modules (configuration,
// streams) have their say in the same handlers.
bool framework(const char *ident) {
    return strcmp(ident, "bitmapfx") == 0;
}

// Stands in for xwarning: a framework warning is formatted and appended to warnings, while
// warnings of any other ident are dropped without being logged; both paths return 1.
int capture_warning(const char *, int, const char *ident, const char *format, ...) {
    if (!framework(ident)) return 1;
    va_list args;
    va_start(args, format);
    warnings.push_back(format_text(format, args));
    va_end(args);
    return 1;
}

// Stands in for xverbose in the same way, collecting framework notes such as the "saving ..." and
// "loading ..." lines of the preset runs into notes.
int capture_note(const char *, int, const char *ident, const char *format, ...) {
    if (!framework(ident)) return 1;
    va_list args;
    va_start(args, format);
    notes.push_back(format_text(format, args));
    va_end(args);
    return 1;
}

// Collects the warnings and notes of a test instead of logging them.
struct Capture {
    // The handlers in place at construction are saved so the destructor can put them back, which
    // lets Capture objects nest and unwind in reverse order.
    xmessage_func_t old_warning = xwarning, old_note = xverbose;
    Capture() {
        // The vectors are global and shared, so a nested Capture (use_effects makes one) empties
        // whatever an outer one collected; tests therefore build their own Capture after calling
        // use_effects.
        warnings.clear();
        notes.clear();
        xwarning = capture_warning;
        xverbose = capture_note;
    }
    ~Capture() {
        xwarning = old_warning;
        xverbose = old_note;
    }
};

// A regular expression matching the text literally.
std::string quote(const std::string &text) {
    // Escapes each regular-expression metacharacter with a backslash so death-test patterns match
    // the message literally, e.g. "fxtest.all" becomes "fxtest\.all" and "xassert(" becomes
    // "xassert\(".
    std::string out;
    for (char c : text) {
        if (strchr(".[]()*+?{}|^$\\", c)) out += '\\';
        out += c;
    }
    return out;
}

std::string fatal(const std::string &text) {
    // The pattern of a fatal framework error: the handler's fixed prefix with the "bitmapfx"
    // ident, any bracketed text that holds no ']', then the quoted message.
    return "Lumitrek/handler\\.error/bitmapfx \\[[^]]*\\]: " + quote(text);
}

std::string read_file(const std::string &name) {
    // Binary mode keeps the bytes as written, so the saved preset compares exactly against
    // expected_preset, line endings included.
    std::ifstream file(name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Every file gets a new name: the stream layer's caches never stand in.
std::string fresh_name(const char *stem, const char *ext) {
    // One counter serves every stem, so two calls never return the same name, even with different
    // stems: e.g. "save1.preset" and then "load2.preset".
    static int counter = 0;
    return std::string(stem) + std::to_string(++counter) + ext;
}

std::string write_file(const char *stem, const std::string &content) {
    std::string name = fresh_name(stem, ".preset");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its name is returned and loaded.
    std::ofstream(name, std::ios::binary) << content;
    return name;
}

std::string hex8(uint32_t v) {
    char text[16];
    // Eight lower-case hex digits, zero-padded: a driver hash of 0x1f prints as "0000001f", the
    // form the preset file and the listing use.
    snprintf(text, sizeof text, "%08x", v);
    return text;
}

// ---------------------------------------------------------------------------
// Test effects

constexpr uint32_t BM = 36; // size of the bitmap type

// A bitmap row: key, help, access list, flags 0x12, type, size, value and write_flag. The flags
// appear as 18 in a preset file and are listed as "(required) (source)"; a null value gives
// write_flag 0.
#define SOURCE_ROW(access)                                                                                   \
    { "source_bitmap", nullptr, access, 0x12, DTYPE_BITMAP, BM, nullptr, 0 }
// Flags 0x28 appear as 40 in a preset file and are listed as "(cleaned up) (target)";
// bitmapfx_reset empties this row, and a run of "fx" dies if it is already filled.
#define TARGET_ROW(access)                                                                                   \
    { "target_bitmap", nullptr, access, 0x28, DTYPE_BITMAP, BM, nullptr, 0 }
// The end row: a null key closes the table, and count_parameters stops before it.
#define END_ROW                                                                                              \
    { nullptr, nullptr, nullptr, 0, 0, 0, nullptr, 0 }

const char *const any_depth[] = {"in*", "out*", nullptr};
// Only 24 and 32 bits in and out: a 15- or 16-bit source is converted to 32 bits for the run and
// back afterwards, with one warning each way.
const char *const rgb_depths[] = {"in24", "in32", "out24", "out32", nullptr};
// No input pattern at all, so no depth can be negotiated and a run dies reporting "resulting bpp =
// -1".
const char *const no_input[] = {"out24", nullptr};

// Appended to by the test procedures so a test can check which of init, fx, deinit, rand and load
// ran and in what order; tests clear it before the call they check.
std::string trace; // the procedures run, in order

// "fx" of most test effects: the target is a copy of the source.
int copy_fx(bitmapfx_driver_t *self) {
    // The result is a fresh duplicate stored as the target, so it never aliases the source; the
    // caller of a run receives it and must free it.
    trace += "fx;";
    auto *source = static_cast<bitmap *>(bitmapfx_talk(self, "source_bitmap", nullptr));
    bitmapfx_talk(self, "target_bitmap", bitmap_dup(source));
    return 1;
}
// The hooks only leave their name in trace; FxBringsInitAndDeinit shows that init and deinit run
// around "fx" only when it is called by its full name or by the default.
int note_init(bitmapfx_driver_t *) {
    trace += "init;";
    return 1;
}
int note_deinit(bitmapfx_driver_t *) {
    trace += "deinit;";
    return 1;
}
int note_rand(bitmapfx_driver_t *) {
    trace += "rand;";
    return 1;
}
int note_load(bitmapfx_driver_t *) {
    trace += "load;";
    return 1;
}
// Leaves target_bitmap empty, so reading the result after a run dies with "failed to retrieve
// parameter 'target_bitmap'".
int no_target_fx(bitmapfx_driver_t *) {
    return 1;
}
// "fx" of an effect that hands back its own input as the result.
int self_fx(bitmapfx_driver_t *self) {
    // Stores the source pointer itself as the target, the case where the result and the working
    // bitmap are the same object.
    bitmapfx_talk(self, "target_bitmap", bitmapfx_talk(self, "source_bitmap", nullptr));
    return 1;
}

// Procedure tables end with a row whose name is null; each entry pairs a name with its help text
// and function.
const bitmapfx_proc_t fx_only[] = {{"fx", "run the effect", copy_fx}, {nullptr, nullptr, nullptr}};
// Only "fx" and "rand" carry help text; init, deinit and load have none.
const bitmapfx_proc_t fx_with_hooks[] = {
    {"fx", "run the effect", copy_fx}, {"init", nullptr, note_init},
    {"deinit", nullptr, note_deinit},  {"rand", "randomize effect data", note_rand},
    {"load", nullptr, note_load},      {nullptr, nullptr, nullptr},
};
const bitmapfx_proc_t fx_without_target[] = {{"fx", "run the effect", no_target_fx},
                                             {nullptr, nullptr, nullptr}};
const bitmapfx_proc_t fx_self[] = {{"fx", "run the effect", self_fx}, {nullptr, nullptr, nullptr}};

// "fxtest.all": one writable parameter of every type with a text form.
struct {
    // Defaults of fxtest.all's writable parameters; registration prints and scans each one back,
    // and the tests overwrite them in place.
    int32_t count = 7;
    double scale = 1.5;
    rgbscalar_t color = {0.25, 0.5, 0.75};
    rgbascalar_t color4 = {0.0, 0.125, 1.0, 0.5};
    rgbint_t tint = {1, 2, 3};
    rgbaint_t tint4 = {4, 5, 6, 7};
    rgbpack_t pack = {8, 9, 10};
    rgbapack_t pack4 = {11, 12, 13, 14};
    uint32_t pixel = 0xdeadbeef;
    // Storage of the internal parameter "work": it has a value pointer, so its write_flag is 1,
    // but put_parameter, bitmapfx_talk_raw and bitmapfx_stack_push never store into it.
    int32_t work = 0;
} all_data;

// 13 rows before the end row. Each size must equal the type's dtype size (4, 8, 24, 32, 12, 16, 3,
// 4, 4 and a pointer's 8 for the colormap), which development builds verify at registration.
bitmapfx_param_t all_params[] = {
    SOURCE_ROW(nullptr),
    TARGET_ROW(nullptr),
    {"count", "number of things", nullptr, 0, DTYPE_INT, 4, &all_data.count, 0},
    {"scale", "scale factor", nullptr, 0, DTYPE_DOUBLE, 8, &all_data.scale, 0},
    {"color", nullptr, nullptr, 0, DTYPE_RGBSCALAR, 24, &all_data.color, 0},
    {"color4", nullptr, nullptr, 0, DTYPE_RGBASCALAR, 32, &all_data.color4, 0},
    {"tint", nullptr, nullptr, 0, DTYPE_RGBINT, 12, &all_data.tint, 0},
    {"tint4", nullptr, nullptr, 0, DTYPE_RGBAINT, 16, &all_data.tint4, 0},
    {"pack", nullptr, nullptr, 0, DTYPE_RGBPACK, 3, &all_data.pack, 0},
    {"pack4", nullptr, nullptr, 0, DTYPE_RGBAPACK, 4, &all_data.pack4, 0},
    {"pixel", nullptr, nullptr, 0, DTYPE_PIXEL, 4, &all_data.pixel, 0},
    {"palette", nullptr, nullptr, 0, DTYPE_CMAP, 8, nullptr, 0},
    {"work", nullptr, nullptr, BITMAPFX_INTERNAL, DTYPE_INT, 4, &all_data.work, 0},
    END_ROW,
};
// Positional fields: next and hash start as 0 and are filled in at registration, then name, source
// file, preset file name, comments, depth patterns, parameters and procedures.
bitmapfx_driver_t all_driver = {
    nullptr,     0,         "fxtest.all", "./tests/fxtest/all", "fxtest_all.preset",
    "all types", any_depth, all_params,   fx_with_hooks};

// "fxtest.rgb": 24 and 32 bits only, with init, deinit and other procedures.
struct {
    // runs keeps its default 3: a run never changes it, and loading the saved preset restores it
    // after save_and_load_all sets it to 77.
    int32_t runs = 3;
} rgb_data;
bitmapfx_param_t rgb_params[] = {
    SOURCE_ROW(nullptr),
    TARGET_ROW(nullptr),
    {"runs", nullptr, nullptr, 0, DTYPE_INT, 4, &rgb_data.runs, 0},
    END_ROW,
};
bitmapfx_driver_t rgb_driver = {
    nullptr,    0,          "fxtest.rgb", "./tests/fxtest/rgb", "fxtest_rgb.preset",
    "rgb only", rgb_depths, rgb_params,   fx_with_hooks};

// "fxtest.access": parameters that apply to some procedures only.
bitmapfx_param_t access_params[] = {
    SOURCE_ROW("fx"),
    TARGET_ROW("fx"),
    {"mask_bitmap", nullptr, "r*;ra*;load", BITMAPFX_SOURCE, DTYPE_BITMAP, BM, nullptr, 0},
    {"extra_bitmap", nullptr, nullptr, BITMAPFX_TARGET, DTYPE_BITMAP, BM, nullptr, 0},
    {"needed_bitmap", nullptr, "load", BITMAPFX_REQUIRED, DTYPE_BITMAP, BM, nullptr, 0},
    END_ROW,
};
bitmapfx_driver_t access_driver = {nullptr,
                                   0,
                                   "fxtest.access",
                                   "./tests/fxtest/access",
                                   "fxtest_access.preset",
                                   "access lists",
                                   any_depth,
                                   access_params,
                                   fx_with_hooks};

// "fxtest.preset": the preset file test's driver; row 2 is internal.
struct {
    // scratch is internal: it is written to the preset file with flags 4 and write_flag true, yet
    // loading never applies it.
    int32_t scratch = 11;
    double gain = 1.25;
    rgbscalar_t tone = {0.5, 0.25, 1.0};
} preset_data;
bitmapfx_param_t preset_params[] = {
    SOURCE_ROW(nullptr),
    TARGET_ROW(nullptr),
    {"scratch", "working field", nullptr, BITMAPFX_INTERNAL, DTYPE_INT, 4, &preset_data.scratch, 0},
    {"gain", "gain factor", nullptr, 0, DTYPE_DOUBLE, 8, &preset_data.gain, 0},
    {"tone", nullptr, nullptr, 0, DTYPE_RGBSCALAR, 24, &preset_data.tone, 0},
    END_ROW,
};
bitmapfx_driver_t preset_driver = {nullptr,
                                   0,
                                   "fxtest.preset",
                                   "./tests/fxtest/preset",
                                   "fxtest_preset.preset",
                                   "preset test effect",
                                   rgb_depths,
                                   preset_params,
                                   fx_only};

// nodepth_params, notarget_params and self_params are separate arrays even though their rows are
// equal, as with collide_params and collide_params2.
bitmapfx_param_t nodepth_params[] = {SOURCE_ROW(nullptr), TARGET_ROW(nullptr), END_ROW};
bitmapfx_driver_t nodepth_driver = {nullptr,
                                    0,
                                    "fxtest.nodepth",
                                    "./tests/fxtest/nodepth",
                                    "fxtest_nodepth.preset",
                                    "no input",
                                    no_input,
                                    nodepth_params,
                                    fx_only};

bitmapfx_param_t notarget_params[] = {SOURCE_ROW(nullptr), TARGET_ROW(nullptr), END_ROW};
bitmapfx_driver_t notarget_driver = {
    nullptr,     0,         "fxtest.notarget", "./tests/fxtest/notarget", "fxtest_notarget.preset",
    "no target", any_depth, notarget_params,   fx_without_target};

bitmapfx_param_t self_params[] = {SOURCE_ROW(nullptr), TARGET_ROW(nullptr), END_ROW};
bitmapfx_driver_t self_driver = {
    nullptr,    0,           "fxtest.self", "./tests/fxtest/self", "fxtest_self.preset", "own input",
    rgb_depths, self_params, fx_self};

void register_once(bitmapfx_driver_t *driver) {
    // Registering a driver that is already in the registry only warns of a duplicate, so each test
    // can call use_effects; comparing the pointer, rather than checking for a null result, also
    // leaves a different record with the same name to the duplicate check.
    if (bitmapfx_find_driver(driver->name) != driver) bitmapfx_register_driver(driver);
}

// The quantizer first (depth conversion looks it up on every call), then
// the test effects.
void use_effects() {
    // Stream drivers come first, as they are registered before any registration or preset access
    // in every test and in the fresh processes below.
    support_register_stream_drivers();
    // Silences registration messages such as the range warnings of defaults; the vectors are
    // cleared again by any Capture the test builds afterwards.
    Capture quiet;
    if (!bitmapfx_find_driver("quant.fast")) bitmapfx_register_driver(bitmapfx_drv_fquant);
    for (bitmapfx_driver_t *driver : {&all_driver, &rgb_driver, &access_driver, &preset_driver,
                                      &nodepth_driver, &notarget_driver, &self_driver})
        register_once(driver);
}

// A bitmap of some depth filled with a byte pattern (valid pixels at 15 and
// 16 bits only as far as their channels go; the tests compare bytes).
bitmap *pattern_bitmap(int bpp, const char *name = "picture") {
    // A 6 x 5 bitmap whose byte i holds (i * 37 + 11) mod 256, so neighbouring bytes differ and a
    // shuffled or lost byte shows in same_pixels.
    bitmap *b = bitmap_alloc2(6, 5, bpp);
    const size_t bytes = bitmap_bytesize(b);
    for (size_t i = 0; i < bytes; i++)
        b->bits[i] = uint8_t(i * 37 + 11);
    // The top bit of each odd byte is cleared so a 15-bit bitmap can come back byte for byte from
    // its trip through 32 bits: byte 5 holds 196 (0xc4), which becomes 0x44.
    if (bpp == 15)
        for (size_t i = 1; i < bytes; i += 2)
            b->bits[i] &= 0x7f;
    bitmap_set_name(b, name);
    return b;
}

bool same_pixels(const bitmap *a, const bitmap *b) {
    // Size and depth are compared before memcmp, so both bitmaps have the same byte size when it
    // runs; names and colormaps are not compared.
    return a->xsize == b->xsize && a->ysize == b->ysize && a->bpp == b->bpp &&
           memcmp(a->bits, b->bits, bitmap_bytesize(a)) == 0;
}

std::string printed(int type, const void *value) {
    // dtype_print hands back an allocated text; it is copied before xfree releases it.
    char *text = dtype_print(type, value);
    std::string result = text;
    xfree(text);
    return result;
}

// ---------------------------------------------------------------------------
// Registration

TEST(BitmapfxRegistry, RegistersNewestFirstAndFindsByPattern) {
    // The registry is shared by all tests in the process, so each test registers what it needs;
    // register_once skips drivers already present.
    use_effects();
    EXPECT_EQ(bitmapfx_find_driver("fxtest.all"), &all_driver);
    // Registration stores hash_string of the name in the record's hash field.
    EXPECT_EQ(all_driver.hash, hash_string("fxtest.all"));
    // Wildcard patterns: "fxtest.not*" fits fxtest.notarget but not fxtest.nodepth, and "?" stands
    // for one character, so "fxtest.?gb" finds fxtest.rgb.
    EXPECT_EQ(bitmapfx_find_driver("fxtest.not*"), &notarget_driver);
    EXPECT_EQ(bitmapfx_find_driver("fxtest.?gb"), &rgb_driver);
    EXPECT_EQ(bitmapfx_find_driver("fxtest.nothing"), nullptr);
    EXPECT_EQ(bitmapfx_get_driver("fxtest.rgb"), &rgb_driver);
    // All 13 rows before the end row are counted, the internal "work" included.
    EXPECT_EQ(count_parameters(&all_driver), 13);
    // write_flag follows the static value pointer.
    EXPECT_EQ(all_params[0].write_flag, 0u);
    // count has a value pointer, so its write_flag is 1; palette (row 11) has none and gets 0,
    // while work (row 12) is internal but still has a pointer and gets 1.
    EXPECT_EQ(all_params[2].write_flag, 1u);
    EXPECT_EQ(all_params[11].write_flag, 0u);
    EXPECT_EQ(all_params[12].write_flag, 1u);
    // Where bitmapfx_find_driver returns null, bitmapfx_get_driver ends the run with a fatal
    // error.
    EXPECT_DEATH(bitmapfx_get_driver("fxtest.nothing"), fatal("failed to find fx driver 'fxtest.nothing'"));
}

TEST(BitmapfxRegistry, DuplicateNameWarnsAndChangesNothing) {
    use_effects();
    Capture capture;
    bitmapfx_param_t params[] = {SOURCE_ROW(nullptr), TARGET_ROW(nullptr), END_ROW};
    bitmapfx_driver_t twin = {nullptr, 0,         "fxtest.all", "./other", "other.preset",
                              "twin",  any_depth, params,       fx_only};
    // A second record with a taken name is refused with a warning: the first stays found, and the
    // twin's hash and next are never set.
    bitmapfx_register_driver(&twin);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "trying to register duplicate driver 'fxtest.all'");
    EXPECT_EQ(bitmapfx_find_driver("fxtest.all"), &all_driver);
    EXPECT_EQ(twin.hash, 0u);
    EXPECT_EQ(twin.next, nullptr);
}

bitmapfx_param_t collide_params[] = {SOURCE_ROW(nullptr), END_ROW};
bitmapfx_param_t collide_params2[] = {SOURCE_ROW(nullptr), END_ROW};
bitmapfx_driver_t plumless = {nullptr,    0,         "plumless",     "./a",  "plumless.preset",
                              "crc pair", any_depth, collide_params, fx_only};
bitmapfx_driver_t buckeroo = {nullptr,    0,         "buckeroo",      "./b",  "buckeroo.preset",
                              "crc pair", any_depth, collide_params2, fx_only};
bitmapfx_driver_t same_preset = {nullptr,  0,         "fxtest.same",   "./c",  "fxtest_all.preset",
                                 "preset", any_depth, collide_params2, fx_only};

struct {
    int32_t flag = 5; // a boolean that is neither 0 nor 1 prints as "true" and comes back as 1
} odd_data;
bitmapfx_param_t odd_params[] = {{"flag", nullptr, nullptr, 0, DTYPE_BOOL, 4, &odd_data.flag, 0}, END_ROW};
bitmapfx_driver_t odd_driver = {nullptr, 0,         "fxtest.odd", "./d",  "odd.preset",
                                "odd",   any_depth, odd_params,   fx_only};

struct {
    int32_t shared = 1;
} linked_data;
bitmapfx_param_t linked_params[] = {
    {"first", nullptr, nullptr, 0, DTYPE_INT, 4, &linked_data.shared, 0},
    {"second", nullptr, nullptr, 0, DTYPE_INT, 4, &linked_data.shared, 0},
    END_ROW,
};
bitmapfx_driver_t linked_driver = {nullptr,  0,         "fxtest.linked", "./e",  "linked.preset",
                                   "linked", any_depth, linked_params,   fx_only};

TEST(BitmapfxRegistry, CollisionsAndBadDefaultsAreFatal) {
    use_effects();
    // The death test below depends on the two names sharing a hash; if they ever stopped doing so,
    // this assertion fails instead of the death test passing for the wrong reason.
    ASSERT_EQ(hash_string("plumless"), hash_string("buckeroo")); // a known CRC-32 pair
    // Both registrations sit in one death statement because it runs in a child process: the parent
    // registry never holds either driver, and the error names the newer driver first.
    EXPECT_DEATH(
        {
            bitmapfx_register_driver(&plumless);
            bitmapfx_register_driver(&buckeroo);
        },
        fatal("driver hash collision between 'buckeroo' and 'plumless'"));
    // Two drivers may not share a preset file name: fxtest.same names "fxtest_all.preset", which
    // fxtest.all already uses.
    EXPECT_DEATH(bitmapfx_register_driver(&same_preset),
                 fatal("driver preset collision between 'fxtest.same' and 'fxtest.all'"));
    // Registration prints each default and scans the text back: 5 prints as "true" and scans back
    // as 1, and since 1 differs from 5 the check fails although both print as "true".
    EXPECT_DEATH(bitmapfx_register_driver(&odd_driver),
                 fatal("read/write mismatch for parameter 'flag' ('true' != 'true') in driver 'fxtest.odd'"));
    // Two parameters whose value pointers are the same storage are refused, naming both keys.
    EXPECT_DEATH(
        bitmapfx_register_driver(&linked_driver),
        fatal("linked pointers in parameter 'first' and parameter 'second' in driver 'fxtest.linked'"));
}

#if WREN_DEVELOPMENT
// Storage for the development-only checks of a parameter table.
struct {
    int32_t v = 0;
    colormap *held = nullptr;
} dev_data;
// DTYPE_INT declared with size 2, where dtype_size gives 4.
bitmapfx_param_t wrong_size_params[] = {{"v", nullptr, nullptr, 0, DTYPE_INT, 2, &dev_data.v, 0}, END_ROW};
// A colormap parameter with a value pointer would be writable, which development builds refuse.
bitmapfx_param_t writable_cmap_params[] = {{"m", nullptr, nullptr, 0, DTYPE_CMAP, 8, &dev_data.held, 0},
                                           END_ROW};
bitmapfx_driver_t wrong_size = {nullptr, 0,         "fxtest.size",     "./f",  "size.preset",
                                "size",  any_depth, wrong_size_params, fx_only};
// The hash is preset to 1, while registration requires it to start at 0.
bitmapfx_driver_t prehashed = {nullptr,  1,         "fxtest.hashed", "./h",  "hashed.preset",
                               "hashed", any_depth, nodepth_params,  fx_only};
bitmapfx_driver_t writable_cmap = {nullptr, 0,         "fxtest.cmap",        "./g",  "cmap.preset",
                                   "cmap",  any_depth, writable_cmap_params, fx_only};

TEST(BitmapfxRegistry, DevelopmentChecksOfTheRecord) {
    use_effects();
    EXPECT_DEATH(bitmapfx_register_driver(&wrong_size),
                 "xverify\\(dtype_size\\(parameter1 -> type\\) == parameter1 -> size\\) failed");
    EXPECT_DEATH(bitmapfx_register_driver(&writable_cmap), "xverify\\(type != DTYPE_CMAP\\) failed");
    EXPECT_DEATH(bitmapfx_register_driver(&prehashed), "xverify\\(driver -> hash == 0x0\\) failed");
}
#endif

// A preset colour outside its range registers with a warning from printing
// and another from scanning the round trip.
struct {
    // A red of 1.15 is outside the 0 to 1 scalar range; registration still accepts it, so the
    // registration round trip only warns.
    rgbscalar_t bright = {1.15, 0.5, 0.5};
} bright_data;
bitmapfx_param_t bright_params[] = {
    {"bright", nullptr, nullptr, 0, DTYPE_RGBSCALAR, 24, &bright_data.bright, 0},
    END_ROW,
};
bitmapfx_driver_t bright_driver = {nullptr,  0,         "fxtest.bright", "./h",  "bright.preset",
                                   "bright", any_depth, bright_params,   fx_only};

TEST(BitmapfxRegistry, OutOfRangeScalarDefaultWarnsTwice) {
    use_effects();
    Capture capture;
    register_once(&bright_driver);
    // Exactly two identical warnings: one from printing the default and one from scanning that
    // text back.
    EXPECT_EQ(warnings, std::vector<std::string>(2, "illegal red component value (1.150000)"));
}

// ---------------------------------------------------------------------------
// Parameters

TEST(BitmapfxParameters, EveryTypeIsSetFromTextAndPrintedBack) {
    use_effects();
    struct Case {
        const char *key, *text, *printed;
    };
    const Case cases[] = {
        {"count", "42", "42"},
        {"scale", "-2.5", "-2.500000"},
        {"color", "r:0.1 g:0.2 b:0.3", "r:0.100000 g:0.200000 b:0.300000"},
        {"color4", "r:1 g:0 b:0.5 a:0.75", "r:1.000000 g:0.000000 b:0.500000 a:0.750000"},
        {"tint", "r:1 g:22 b:255", "r:  1 g: 22 b:255"},
        {"tint4", "r:0 g:10 b:200 a:255", "r:  0 g: 10 b:200 a:255"},
        {"pack", "r:255 g:0 b:7", "r:255 g:  0 b:  7"},
        {"pack4", "r:1 g:2 b:3 a:250", "r:  1 g:  2 b:  3 a:250"},
        {"pixel", "4294967295", "4294967295"},
    };
    bitmapfx_install_types();
    for (const Case &c : cases) {
        // bitmapfx_shout returns null once the text is scanned and stored, and with a null text
        // returns the stored value's address, which printed then formats.
        EXPECT_EQ(bitmapfx_shout("fxtest.all", c.key, c.text), nullptr) << c.key;
        void *value = bitmapfx_shout("fxtest.all", c.key, nullptr);
        bitmapfx_install_types();
        // Printing gives the canonical form, not the input: "-2.5" becomes "-2.500000", and
        // integer components are padded to width 3, so 22 prints as " 22".
        EXPECT_EQ(printed(find_parameter(&all_driver, c.key)->type, value), c.printed) << c.key;
    }
    // The values reached the driver's static storage, not a copy of it.
    EXPECT_EQ(all_data.count, 42);
    EXPECT_EQ(all_data.pack.r, 255);
    EXPECT_EQ(all_data.tint4.b, 200);
    EXPECT_EQ(all_data.pixel, 0xffffffffu);
    EXPECT_DOUBLE_EQ(all_data.color4.b, 0.5);
}

TEST(BitmapfxParameters, StorageIsCopiedAndHeldPointersAreKept) {
    use_effects();
    // A writable parameter copies the value in and hands out its storage.
    const int32_t fifty = 50;
    // Storing into a writable parameter copies the four bytes of fifty and returns null; a key
    // pattern such as "cou*" also selects the parameter.
    EXPECT_EQ(bitmapfx_talk(&all_driver, "cou*", &fifty), nullptr);
    // Reading a writable parameter returns the address of its own storage, so the caller can read
    // all_data.count through it.
    EXPECT_EQ(bitmapfx_talk(&all_driver, "count", nullptr), &all_data.count);
    EXPECT_EQ(all_data.count, 50);
    // Storing NULL clears the storage.
    clear_parameters(&all_driver, "count");
    EXPECT_EQ(all_data.count, 0);
    EXPECT_EQ(put_parameter(&all_driver, "count", &fifty), 1);
    // A held pointer keeps the caller's pointer; the framework copies nothing.
    colormap *map = colormap_alloc(4);
    // palette has no storage of its own, so the colormap pointer itself is held; the caller keeps
    // ownership and frees map after clearing the parameter.
    EXPECT_EQ(bitmapfx_talk(&all_driver, "palette", map), nullptr);
    EXPECT_EQ(bitmapfx_talk(&all_driver, "palette", nullptr), map);
    clear_parameters(&all_driver, "palette");
    EXPECT_EQ(bitmapfx_talk_raw(&all_driver, "palette", nullptr), nullptr);
    colormap_kill(map);
    // Unknown and internal keys.
    EXPECT_EQ(put_parameter(&all_driver, "nothing", &fifty), 0);
    EXPECT_EQ(put_parameter(&all_driver, "work", &fifty), 0);
    EXPECT_EQ(get_parameter(&all_driver, "work"), nullptr);
    // bitmapfx_talk_raw on an internal key also returns null without storing, so work stays 0; the
    // checked bitmapfx_talk dies both when storing and when reading it.
    EXPECT_EQ(bitmapfx_talk_raw(&all_driver, "work", &fifty), nullptr);
    EXPECT_EQ(all_data.work, 0);
    EXPECT_DEATH(bitmapfx_talk(&all_driver, "work", &fifty),
                 fatal("failed to store parameter 'work' in driver 'fxtest.all'"));
    EXPECT_DEATH(bitmapfx_talk(&all_driver, "work", nullptr),
                 fatal("failed to retrieve parameter 'work' in driver 'fxtest.all'"));
    EXPECT_DEATH(bitmapfx_talk(&all_driver, "palette", nullptr),
                 fatal("failed to retrieve parameter 'palette' in driver 'fxtest.all'"));
    // Storing a parameter's own storage back into it fails the "parameter -> value != value"
    // assertion rather than copying a region onto itself.
    EXPECT_DEATH(bitmapfx_talk(&all_driver, "count", &all_data.count), "parameter -> value != value");
}

TEST(BitmapfxParameters, ResetEmptiesOnlyCleanupParameters) {
    use_effects();
    bitmap *a = pattern_bitmap(24), *b = pattern_bitmap(24);
    bitmapfx_talk(&all_driver, "source_bitmap", a);
    bitmapfx_talk(&all_driver, "target_bitmap", b);
    // Reset empties only the target row, whose flags mark it as cleaned up; the source keeps its
    // pointer, and the test still kills both bitmaps itself.
    bitmapfx_reset(&all_driver);
    EXPECT_EQ(bitmapfx_talk_raw(&all_driver, "target_bitmap", nullptr), nullptr);
    EXPECT_EQ(bitmapfx_talk_raw(&all_driver, "source_bitmap", nullptr), a);
    clear_parameters(&all_driver, "source_bitmap");
    bitmap_kill(a);
    bitmap_kill(b);
}

TEST(BitmapfxParameters, RangeWarningsOfTheColourTypes) {
    use_effects();
    bitmapfx_install_types();
    Capture capture;
    // Printing out-of-range components still succeeds: 300 and -1 print padded to width 3, each
    // with one warning for its channel.
    const rgbint_t wide = {300, -1, 255};
    EXPECT_EQ(printed(DTYPE_RGBINT, &wide), "r:300 g: -1 b:255");
    const rgbaint_t wide4 = {0, 0, 256, -5};
    EXPECT_EQ(printed(DTYPE_RGBAINT, &wide4), "r:  0 g:  0 b:256 a: -5");
    const rgbascalar_t bright = {0.5, 2.0, 1.0, 1.5};
    EXPECT_EQ(printed(DTYPE_RGBASCALAR, &bright), "r:0.500000 g:2.000000 b:1.000000 a:1.500000");
    // Scanning warns as well: b:3 is outside 0 to 1, giving the last warning in the list below.
    void *scanned = dtype_scan(DTYPE_RGBSCALAR, "r:0 g:0 b:3");
    xfree(scanned);
    // The warnings come in order of printing and then of component (red, green, blue, alpha), and
    // only for components out of range.
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "illegal red component value (300)",
                            "illegal green component value (-1)",
                            "illegal blue component value (256)",
                            "illegal alpha component value (-5)",
                            "illegal green component value (2.000000)",
                            "illegal alpha component value (1.500000)",
                            "illegal blue component value (3.000000)",
                        }));
}

TEST(BitmapfxParameters, ScannersNeedEveryComponent) {
    use_effects();
    struct Case {
        int type;
        const char *text, *check;
    };
    // Each case lacks a component or its label: "0.1 0.2 0.3 0.4" has no "r:" prefix, so sscanf
    // matches none of the four values.
    const Case cases[] = {
        {DTYPE_RGBINT, "r:1 g:2", "3 == sscanf(string, \"r:%d g:%d b:%d\", &r, &g, &b)"},
        {DTYPE_RGBAPACK, "r:1 g:2 b:3", "4 == sscanf(string, \"r:%d g:%d b:%d a:%d\", &r, &g, &b, &a)"},
        {DTYPE_RGBSCALAR, "r:0.5", "3 == sscanf(string, \"r:%lf g:%lf b:%lf\", &r, &g, &b)"},
        {DTYPE_RGBASCALAR, "0.1 0.2 0.3 0.4",
         "4 == sscanf(string, \"r:%lf g:%lf b:%lf a:%lf\", &r, &g, &b, &a)"},
    };
    bitmapfx_install_types();
    for (const Case &c : cases)
        EXPECT_DEATH(dtype_scan(c.type, c.text), quote(std::string("xassert(") + c.check + ") failed"))
            << c.text;
#if WREN_DEVELOPMENT
    // Development builds also verify each component's range while scanning: 256 is too large for
    // an integer channel and -0.5 too small for a scalar one.
    EXPECT_DEATH(dtype_scan(DTYPE_RGBINT, "r:1 g:256 b:0"), quote("xverify(g > -1 && g < 256) failed"));
    EXPECT_DEATH(dtype_scan(DTYPE_RGBSCALAR, "r:0 g:0 b:-0.5"), quote("xverify(b >= 0.0) failed"));
#endif
}

// A text set from outside (a meta command, a preset file) must be a value of
// its parameter's type as the type's printer writes it and its scanner reads
// it back: anything that would be read as 0, wrap, be cut short or fail in
// one configuration only is refused in both, naming the value.
TEST(BitmapfxParameters, TextsOutsideTheTypeAreRefused) {
    use_effects();
    struct Case {
        const char *key, *text;
        bool taken;
    };
    // Accepted texts follow the scanners: "'A'" and "0x7fffffff" are integers, ".5" and "0x10" are
    // doubles. Refused are wrapping values, such as 2147483648 for an int, leading or trailing
    // blanks for plain numbers, exponents, nan and inf.
    const Case cases[] = {
        {"count", "-2147483648", true},
        {"count", "0x7fffffff", true},
        {"count", "'A'", true},
        {"count", "2147483648", false},
        {"count", "4294967338", false}, // 42 modulo 2^32
        {"count", "abc", false},
        {"count", "12abc", false},
        {"count", "1.5", false},
        {"count", "+", false},
        {"count", " 7", false},
        {"scale", "-0.000001", true},
        {"scale", "1.2.3", false},
        {"scale", "..5", false},
        {"scale", ".5", true},
        {"scale", "0x10", true},
        {"scale", "nan", false},
        {"scale", "-inf", false},
        {"scale", "1e5", false},
        {"scale", "2.5 ", false},
        {"scale", "-", false},
        {"pixel", "0", true},
        {"pixel", "4294967296", false},
        {"pixel", "-1", false},
        {"tint", "r:  0 g: 12 b:255", true}, // as the printer writes it
        {"tint", "r:0g:12b:255", true},
        {"tint", "r:1 g:2 b:3 ", true},
        {"tint", "r:1 g:2", false},
        {"tint", "r:1 g:2 b:3 x", false},
        {"tint", "r:1 g:256 b:0", false},
        {"tint", "r:-1 g:0 b:0", false},
        {"tint", "r:4294967297 g:0 b:0", false}, // 1 modulo 2^32
        {"tint", "r:0x1 g:0 b:0", false},
        {"tint4", "r:1 g:2 b:3", false},
        {"pack", "r:255 g:0 b:300", false},
        {"pack4", "r:1 g:2 b:3 a:4", true},
        {"color", "r:1.150000 g:0.000000 b:0.500000", true},
        {"color", "r:0 g:0 b:-0.5", false},
        {"color", "r:nan g:0 b:0", false},
        {"color", "r:0 g:inf b:0", false},
        {"color", "r:0.5", false},
        {"color", "r:0 g:0 b:0;", false},
        {"color4", "r:0 g:0 b:0 a:1", true},
        {"color4", "0.1 0.2 0.3 0.4", false},
    };
    bitmapfx_install_types();
    for (const Case &c : cases) {
        // The parameter's type gives dtype_name its part of the expected message, e.g. "rgbscalar"
        // for color.
        const bitmapfx_param_t *parameter = find_parameter(&all_driver, c.key);
        // Accepted cases run in this process and change all_data; refused ones die in a child, so
        // they never reach the parent's storage.
        if (c.taken) {
            EXPECT_EQ(bitmapfx_shout("fxtest.all", c.key, c.text), nullptr) << c.key << " " << c.text;
            continue;
        }
        EXPECT_DEATH(bitmapfx_shout("fxtest.all", c.key, c.text),
                     fatal(std::string("'") + c.text + "' is not a valid " + dtype_name(parameter->type) +
                           " value for parameter '" + c.key + "' in driver 'fxtest.all'"))
            << c.key << " " << c.text;
    }
    // The last accepted text of each key decides: "'A'" is read as 65 for count and "0x10" as 16.0
    // for scale.
    EXPECT_EQ(all_data.count, 65);
    EXPECT_DOUBLE_EQ(all_data.scale, 16.0);
}

TEST(BitmapfxParameters, ShoutErrors) {
    use_effects();
    // Each shout error names what is missing or refused, and palette cannot be set from text
    // because it holds a pointer.
    EXPECT_DEATH(bitmapfx_shout("fxtest.none", "count", "1"), fatal("no such fx driver 'fxtest.none'"));
    EXPECT_DEATH(bitmapfx_shout("fxtest.all", "none", "1"),
                 fatal("no such parameter 'none' for driver 'fxtest.all'"));
    EXPECT_DEATH(bitmapfx_shout("fxtest.all", "palette", "1"),
                 fatal("trying to write to unwritable parameter 'palette' in driver 'fxtest.all'"));
}

TEST(BitmapfxParameters, BitmapDepthMustMatchThePatterns) {
    use_effects();
    bitmap *b16 = pattern_bitmap(16);
    bitmap *b32 = pattern_bitmap(32);
    // Storing a bitmap checks its depth against the driver's patterns: fxtest.rgb takes 24 and 32
    // bits only.
    EXPECT_DEATH(bitmapfx_talk(&rgb_driver, "source_bitmap", b16),
                 fatal("fxdriver 'fxtest.rgb' does not support 16 bpp bitmaps for source_bitmap"));
    // Reading a REQUIRED source checks the depth of what it holds.
    EXPECT_DEATH(
        {
            rgb_params[0].value = b16;
            bitmapfx_talk(&rgb_driver, "source_bitmap", nullptr);
        },
        fatal("fxdriver 'fxtest.rgb' does not support 16 bpp bitmaps for source_bitmap"));
    // A 32-bit target matches "out32"; bitmapfx_reset then empties the cleaned-up target without
    // the test killing b32 until the end.
    bitmapfx_talk(&rgb_driver, "target_bitmap", b32);
    EXPECT_EQ(bitmapfx_talk(&rgb_driver, "target_bitmap", nullptr), b32);
    bitmapfx_reset(&rgb_driver);
    bitmapfx_talk(&all_driver, "source_bitmap", b16); // "in*" takes any depth
    clear_parameters(&all_driver, "source_bitmap");
    bitmap_kill(b16);
    bitmap_kill(b32);
}

// ---------------------------------------------------------------------------
// Procedures

TEST(BitmapfxProcedures, FxBringsInitAndDeinit) {
    use_effects();
    bitmap *b = pattern_bitmap(24);
    // bitmapfx_is_subproc matches a pattern against the procedure names: "ra*" finds "rand", and
    // no procedure is named "save".
    EXPECT_EQ(bitmapfx_is_subproc(&rgb_driver, "ra*"), 1);
    EXPECT_EQ(bitmapfx_is_subproc(&rgb_driver, "save"), 0);
    struct Case {
        const char *name, *trace;
    };
    const Case cases[] = {
        {nullptr, "init;fx;deinit;"}, {"fx", "init;fx;deinit;"}, {"f*", "fx;"}, {"rand", "rand;"}};
    for (const Case &c : cases) {
        // Each call starts with an empty target, because calling fx while the cleaned-up target is
        // filled is fatal.
        bitmapfx_reset(&rgb_driver);
        bitmapfx_talk(&rgb_driver, "source_bitmap", b);
        trace.clear();
        bitmapfx_call(&rgb_driver, c.name);
        EXPECT_EQ(trace, c.trace) << (c.name ? c.name : "NULL");
        // bitmapfx_talk_raw is used because "rand" leaves the target empty, where the checked read
        // would die; a result made by copy_fx is freed here.
        if (bitmap *t = static_cast<bitmap *>(bitmapfx_talk_raw(&rgb_driver, "target_bitmap", nullptr)))
            bitmap_kill(t);
    }
    bitmapfx_reset(&rgb_driver);
    clear_parameters(&rgb_driver, "source_bitmap");
    // An unknown procedure name ends the run with a fatal error.
    EXPECT_DEATH(bitmapfx_call(&rgb_driver, "save"),
                 fatal("unknown procedure 'save' for driver 'fxtest.rgb'"));
    bitmap_kill(b);
}

TEST(BitmapfxProcedures, ChecksFollowTheAccessLists) {
    use_effects();
    Capture capture;
    // "rand" matches two tokens of mask_bitmap's list: checked twice. The
    // source with access "fx" is not checked at all.
    trace.clear();
    bitmapfx_call(&access_driver, "rand");
    EXPECT_EQ(trace, "rand;");
    EXPECT_EQ(warnings, std::vector<std::string>(2, "source parameter 'mask_bitmap' is missing from driver "
                                                    "'fxtest.access'"));
    bitmap *b = pattern_bitmap(24);
    warnings.clear();
    // The same bitmap goes into both parameters; neither is freed by the driver, and
    // clear_parameters empties them before the test kills b.
    bitmapfx_talk(&access_driver, "extra_bitmap", b);
    bitmapfx_talk(&access_driver, "mask_bitmap", b);
    bitmapfx_call(&access_driver, "rand");
    EXPECT_EQ(warnings, std::vector<std::string>{
                            "target parameter 'extra_bitmap' is already present in driver 'fxtest.access'"});
    // needed_bitmap is REQUIRED for "load", so its absence is fatal there, while for "rand" only
    // the source and target flags matter.
    EXPECT_DEATH(bitmapfx_call(&access_driver, "load"),
                 fatal("required parameter 'needed_bitmap' is missing from driver 'fxtest.access'"));
    // With access "fx", the required source is checked only when fx is called, and missing it is
    // fatal.
    EXPECT_DEATH(bitmapfx_call(&access_driver, "fx"),
                 fatal("required parameter 'source_bitmap' is missing from driver 'fxtest.access'"));
    // A target flagged for cleanup must be empty when fx starts; filling it first is fatal.
    EXPECT_DEATH(
        {
            bitmapfx_talk(&access_driver, "source_bitmap", b);
            bitmapfx_talk(&access_driver, "target_bitmap", b);
            bitmapfx_call(&access_driver, "fx");
        },
        fatal("cleaning parameter 'target_bitmap' is already present in driver 'fxtest.access'"));
    // The key pattern "*_bitmap" empties every bitmap parameter of the driver at once.
    clear_parameters(&access_driver, "*_bitmap");
    bitmap_kill(b);
}

// ---------------------------------------------------------------------------
// Runs

TEST(BitmapfxRuns, SupportedDepthRunsOnACopy) {
    use_effects();
    Capture capture;
    bitmap *source = pattern_bitmap(24);
    bitmap *keep = bitmap_dup(source);
    for (int run = 0; run < 2; run++) {
        // A 24-bit source needs no conversion: the run works on a copy and returns a new bitmap,
        // leaving the caller's source untouched, as keep shows.
        bitmap *result = bitmapfx_simple(&rgb_driver, source);
        ASSERT_NE(result, source);
        EXPECT_TRUE(same_pixels(result, keep));
        // A second run gives the same result, which shows the first left no source or target
        // behind.
        EXPECT_TRUE(same_pixels(source, keep));
        bitmap_kill(result);
    }
    EXPECT_TRUE(warnings.empty());
    // The driver holds neither the working copy nor the result; settings stay.
    EXPECT_EQ(bitmapfx_talk_raw(&rgb_driver, "source_bitmap", nullptr), nullptr);
    EXPECT_EQ(bitmapfx_talk_raw(&rgb_driver, "target_bitmap", nullptr), nullptr);
    EXPECT_EQ(rgb_data.runs, 3);
    bitmap_kill(source);
    bitmap_kill(keep);
}

TEST(BitmapfxRuns, OtherDepthsAreConvertedThereAndBack) {
    use_effects();
    for (int bpp : {15, 16}) {
        Capture capture;
        bitmap *source = pattern_bitmap(bpp, "pic");
        // Depths outside the patterns are converted to 32 bits for the run and back to the source
        // depth afterwards, so the result has the source's depth and bytes.
        bitmap *result = bitmapfx_simple(&rgb_driver, source);
        ASSERT_EQ(result->bpp, bpp);
        EXPECT_TRUE(same_pixels(result, source)); // the channels survive 32 bits
        const std::string prefix = "doing auto-change of bitmap '";
        const std::string depths = std::to_string(bpp);
        EXPECT_EQ(warnings,
                  (std::vector<std::string>{
                      prefix + "pic' bits per pixel from " + depths + " to 32 bpp for driver 'fxtest.rgb'",
                      prefix + bitmap_get_name(result) + "' bits per pixel from 32 to " + depths +
                          " bpp for driver 'fxtest.rgb'",
                  }));
        bitmap_kill(result);
        bitmap_kill(source);
    }
}

// An effect whose result is its own input: with and without a conversion
// each run frees the working bitmap exactly once.
TEST(BitmapfxRuns, EffectReturningItsInput) {
    use_effects();
    for (int bpp : {24, 16, 15}) {
        Capture capture;
        bitmap *source = pattern_bitmap(bpp);
        // With self_fx the working bitmap is also the result; the returned bitmap is still a new
        // one, not the caller's source.
        bitmap *result = bitmapfx_simple(&self_driver, source);
        ASSERT_NE(result, source);
        EXPECT_TRUE(same_pixels(result, source)) << bpp;
        bitmap_kill(result);
        bitmap *image = bitmap_dup(source);
        // bitmapfx_simple2 puts the result into image and returns it; image is killed as the only
        // reference to that result.
        EXPECT_TRUE(same_pixels(bitmapfx_simple2(&self_driver, &image), source)) << bpp;
        bitmap_kill(image);
        bitmap_kill(source);
    }
}

TEST(BitmapfxRuns, Simple2ReplacesTheCallersBitmap) {
    use_effects();
    // Each case gives a driver, a depth and the number of warnings: rgb at 16 bits converts both
    // ways (2), while all at 8 and 15 bits takes any depth (0).
    for (auto [driver, bpp, warned] : {std::tuple{&rgb_driver, 24, 0}, std::tuple{&rgb_driver, 16, 2},
                                       std::tuple{&all_driver, 8, 0}, std::tuple{&all_driver, 15, 0}}) {
        Capture capture;
        bitmap *image = pattern_bitmap(bpp);
        // An 8-bit bitmap gets a colormap; same_pixels compares only its index bytes.
        if (bpp == 8) image->cmap = colormap_alloc(256);
        bitmap *keep = bitmap_dup(image);
        bitmap *result = bitmapfx_simple2(driver, &image);
        // The returned bitmap is the one now in the caller's variable, with the same bytes as
        // before, and the driver keeps no source.
        EXPECT_EQ(result, image);
        EXPECT_TRUE(same_pixels(image, keep)) << bpp;
        EXPECT_EQ(int(warnings.size()), warned) << bpp;
        EXPECT_EQ(bitmapfx_talk_raw(driver, "source_bitmap", nullptr), nullptr);
        bitmap_kill(image);
        bitmap_kill(keep);
    }
}

TEST(BitmapfxRuns, EightBitsGoThroughTheQuantizer) {
    use_effects();
    Capture capture;
    bitmap *image = pattern_bitmap(8);
    image->cmap = colormap_alloc(256);
    for (int i = 0; i < 256; i++)
        image->cmap->bits[i] = {i, 255 - i, i / 2};
    bitmap *result = bitmapfx_simple(bitmapfx_get_driver("quant.fast"), image);
    EXPECT_EQ(result->bpp, 8);
    // The quantizer also goes through conversion: first 8 to 32 bits, then from 8 to 8 bits for
    // the result, whose bitmap name the test does not fix, so only the tail of the second warning
    // is matched.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "doing auto-change of bitmap 'picture' bits per pixel from 8 to 32 bpp for driver "
                           "'quant.fast'");
    EXPECT_NE(warnings[1].find("bits per pixel from 8 to 8 bpp for driver 'quant.fast'"), std::string::npos);
    bitmap_kill(result);
    bitmap_kill(image);
}

TEST(BitmapfxRuns, Failures) {
    use_effects();
    bitmap *image = pattern_bitmap(24);
    // With no input pattern the depth negotiation yields -1; bitmapfx_simple reports it as a
    // re-upgrade and bitmapfx_simple2 as an upgrade.
    EXPECT_DEATH(bitmapfx_simple(&nodepth_driver, image),
                 fatal("failed to re-upgrade bitmap 'picture' to (resulting bpp = -1)"));
    EXPECT_DEATH(bitmapfx_simple2(&nodepth_driver, &image),
                 fatal("failed to upgrade bitmap 'picture' to (resulting bpp = -1)"));
    // An fx that stores no target makes reading the result fatal in both entry points.
    EXPECT_DEATH(bitmapfx_simple(&notarget_driver, image),
                 fatal("failed to retrieve parameter 'target_bitmap' in driver 'fxtest.notarget'"));
    EXPECT_DEATH(bitmapfx_simple2(&notarget_driver, &image),
                 fatal("failed to retrieve parameter 'target_bitmap' in driver 'fxtest.notarget'"));
    bitmap_kill(image);
}

// ---------------------------------------------------------------------------
// Presets

std::string expected_preset(const std::string &host) {
    // The expected file for preset_driver: a header, then the five rows with flags in decimal, and
    // "#DATE#" where the date line stands; it is used both to compare saved files and to build
    // damaged ones.
    const std::string hash = hex8(preset_driver.hash);
    std::string text = "# preset file for fxtest.preset driver \n"
                       "#DATE#\n"
                       "# written on host '" +
                       host +
                       "'\n\n"
                       "name     = \"fxtest.preset\" \n"
                       "file     = \"./tests/fxtest/preset\" \n"
                       "preset   = \"fxtest_preset.preset\" \n"
                       "comments = \"preset test effect\" \n"
                       "hash     = 0x" +
                       hash + "\n\nparameters = 5\n";
    // Each row holds the values of one parameter block, in the file's field order; the numeric
    // "type int" values are copied from the file as they stand.
    struct Row {
        const char *flags, *key, *help, *type, *id, *value, *size, *write;
    };
    const Row rows[] = {
        {"18", "source_bitmap", "none", "bitmap", "41103", "null", "36", "false"},
        {"40", "target_bitmap", "none", "bitmap", "41103", "null", "36", "false"},
        {"4", "scratch", "working field", "int", "5", "11", "4", "true"},
        {"0", "gain", "gain factor", "double", "10", "1.250000", "8", "true"},
        {"0", "tone", "none", "rgbscalar", "41071", "r:0.500000 g:0.250000 b:1.000000", "24", "true"},
    };
    int i = 0;
    for (const Row &r : rows) {
        // Parameter blocks are numbered from 0 and close with a "} # key" line ending in a blank.
        text += "\n\tparameter (" + std::to_string(i++) + ") = {\n";
        text += std::string("\t\tflags       = ") + r.flags + "\n";
        text += std::string("\t\tkey         = \"") + r.key + "\"\n";
        text += std::string("\t\thelp        = \"") + r.help + "\"\n";
        text += std::string("\t\ttype string = \"") + r.type + "\"\n";
        text += std::string("\t\ttype int    = ") + r.id + "\n";
        text += std::string("\t\tvalue       = \"") + r.value + "\"\n";
        text += std::string("\t\tsize        = ") + r.size + "\n";
        text += std::string("\t\twrite_flag  = ") + r.write + "\n";
        text += std::string("} # ") + r.key + " \n";
    }
    return text;
}

// The file with its date line (which the test cannot know) replaced.
std::string without_date(std::string text) {
    // The date is the second line: it must start with "# written on " and end in a blank, and is
    // replaced by "#DATE#" so the rest compares exactly.
    const size_t start = text.find('\n') + 1;
    const size_t end = text.find('\n', start);
    const std::string date = text.substr(start, end - start);
    EXPECT_EQ(date.rfind("# written on ", 0), 0u) << date;
    EXPECT_EQ(date.back(), ' ') << date;
    return text.replace(start, end - start, "#DATE#");
}

// The preset defaults are shared with other tests that change them, so each preset test sets them
// first.
void set_preset_data(int32_t scratch, double gain, rgbscalar_t tone) {
    preset_data.scratch = scratch;
    preset_data.gain = gain;
    preset_data.tone = tone;
}

TEST(BitmapfxPresets, SavedFileHasTheDocumentedLines) {
    use_effects();
    set_preset_data(11, 1.25, {0.5, 0.25, 1.0});
    const std::string name = fresh_name("save", ".preset");
    EXPECT_EQ(bitmapfx_save_preset(&preset_driver, name.c_str()), nullptr);
    EXPECT_EQ(without_date(read_file(name)), expected_preset(system_hostname()));
}

TEST(BitmapfxPresets, LoadAppliesOnlyWritableParameters) {
    use_effects();
    set_preset_data(11, 1.25, {0.5, 0.25, 1.0});
    const std::string name = fresh_name("load", ".preset");
    ASSERT_EQ(bitmapfx_save_preset(&preset_driver, name.c_str()), nullptr);
    set_preset_data(99, 7.0, {0.0, 0.0, 0.0});
    EXPECT_EQ(bitmapfx_load_preset(name.c_str()), nullptr);
    // scratch keeps 99 after the load: the internal parameter is written to the file but never
    // applied.
    EXPECT_EQ(preset_data.scratch, 99); // internal: written, never applied
    EXPECT_DOUBLE_EQ(preset_data.gain, 1.25);
    EXPECT_DOUBLE_EQ(preset_data.tone.g, 0.25);
    // A missing file yields an error message, not a fatal end.
    EXPECT_STREQ(bitmapfx_load_preset("no_such_file.preset"), "failed to open file for reading");
}

TEST(BitmapfxPresets, DescriptionDifferencesOnlyWarn) {
    use_effects();
    Capture capture;
    set_preset_data(11, 1.25, {0.5, 0.25, 1.0});
    std::string text = expected_preset(system_hostname());
    // The lengths are those of the replaced texts: 21 for "./tests/fxtest/preset", 22 for the
    // quoted preset name and 18 for "preset test effect".
    text.replace(text.find("./tests/fxtest/preset"), 21, "./moved");
    text.replace(text.find("\"fxtest_preset.preset\""), 22, "\"other.preset\"");
    text.replace(text.find("preset test effect"), 18, "new words");
    // "1.250000" first occurs in the gain line, so gain becomes 3.5; a loaded value applies
    // despite the warnings.
    text.replace(text.find("1.250000"), 8, "3.5");
    const std::string name = write_file("warn", text);
    EXPECT_EQ(bitmapfx_load_preset(name.c_str()), nullptr);
    EXPECT_DOUBLE_EQ(preset_data.gain, 3.5);
    const std::string tail = "' mismatch in preset file '" + name + "' between '";
    // Only the source file, preset name and comments differ, each with one warning that gives the
    // file's text before the driver's.
    EXPECT_EQ(warnings,
              (std::vector<std::string>{
                  "driver 'fxtest.preset' 'source file" + tail + "./moved' and './tests/fxtest/preset'",
                  "driver 'fxtest.preset' 'preset" + tail + "other.preset' and 'fxtest_preset.preset'",
                  "driver 'fxtest.preset' 'comments" + tail + "new words' and 'preset test effect'",
              }));
    // The load changed the shared gain, so it is set back for later tests.
    preset_data.gain = 1.25;
}

TEST(BitmapfxPresets, TableChangesAreFatal) {
    use_effects();
    const std::string good = expected_preset(system_hostname());
    const std::string hash = hex8(preset_driver.hash);
    struct Case {
        std::string from, to, message;
    };
    // Each case replaces the first match of its from text with a value that fails one check of the
    // record, from the driver name and hash down to each field of a parameter block.
    const Case cases[] = {
        {"name     = \"fxtest.preset\"", "name = \"fxtest.zzz\"",
         "unknown driver 'fxtest.zzz' in preset file '%s'"},
        {"0x" + hash, "0x00000001",
         "driver 'fxtest.preset' 'hash' mismatch in preset file '%s' between 0x00000001 and 0x" + hash},
        {"parameters = 5", "parameters = 4",
         "driver 'fxtest.preset' parameter count mismatch in preset file '%s' between 4 and 5"},
        {"parameter (1)", "parameter (7)", "driver 'fxtest.preset' parameter 1 is out of sequence"},
        {"flags       = 40", "flags       = 41",
         "driver 'fxtest.preset' parameter flags '00000029' mismatch (should be '00000028')"},
        {"\"gain\"", "\"gains\"", "driver 'fxtest.preset' parameter key 'gains' mismatch (should be 'gain')"},
        {"\"gain factor\"", "\"other\"",
         "driver 'fxtest.preset' parameter help 'other' mismatch (should be 'gain factor')"},
        {"type int    = 10", "type int    = 9",
         "driver 'fxtest.preset' parameter type '9' mismatch (should be '10')"},
        {"size        = 8", "size        = 4",
         "driver 'fxtest.preset' parameter size '4' mismatch (should be '8')"},
        {"write_flag  = true\n} # gain", "write_flag  = false\n} # gain",
         "driver 'fxtest.preset' parameter write_flag 'false' mismatch (should be 'true')"},
    };
    for (const Case &c : cases) {
        std::string text = good;
        const size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from;
        text.replace(at, c.from.size(), c.to);
        const std::string name = write_file("bad", text);
        std::string message = c.message;
        // The %s placeholder stands for the damaged file's name, which write_file chooses.
        if (const size_t p = message.find("%s"); p != std::string::npos) message.replace(p, 2, name);
        EXPECT_DEATH(bitmapfx_load_preset(name.c_str()), fatal(message)) << c.from;
    }
}

// Numbers past 32 bits, which would wrap around to the right value, are
// refused naming their line; the largest values are read (and then differ).
TEST(BitmapfxPresets, NumbersPast32BitsAreRefused) {
    use_effects();
    const std::string good = expected_preset(system_hostname());
    struct Case {
        std::string from, to, message; // %L: the line of the number
    };
    // Each refused number is an expected value plus 2^32: 4294967304 is 8 + 4294967296, 4294967336
    // is 40 + 4294967296 and 4294967301 is 5 + 4294967296, so wrapping would read the right value.
    const Case cases[] = {
        {"size        = 8", "size        = 4294967304",
         "'4294967304' is not a valid unsigned long integer (file %s, line %L)"},
        {"flags       = 40", "flags       = 4294967336",
         "'4294967336' is not a valid unsigned long integer (file %s, line %L)"},
        {"parameters = 5", "parameters = 4294967301",
         "'4294967301' is not a valid signed integer (file %s, line %L)"},
        {"size        = 8", "size        = 4294967295",
         "driver 'fxtest.preset' parameter size '4294967295' mismatch (should be '8')"},
        {"flags       = 40", "flags       = 0xffffffff",
         "driver 'fxtest.preset' parameter flags 'ffffffff' mismatch (should be '00000028')"},
        {"parameters = 5", "parameters = -2147483648",
         "driver 'fxtest.preset' parameter count mismatch in preset file '%s' between -2147483648 and 5"},
    };
    for (const Case &c : cases) {
        std::string text = good;
        const size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from;
        text.replace(at, c.from.size(), c.to);
        const std::string name = write_file("wide", text);
        // The line of the replaced number is the count of newlines before it plus one, as the
        // reader reports it.
        const std::string line = std::to_string(std::count(text.begin(), text.begin() + long(at), '\n') + 1);
        std::string message = c.message;
        if (const size_t p = message.find("%s"); p != std::string::npos) message.replace(p, 2, name);
        // Messages with %L come from the configuration reader under the "parse" ident, the others
        // from the framework under "bitmapfx".
        const bool by_reader = message.find("%L") != std::string::npos;
        if (by_reader) message.replace(message.find("%L"), 2, line);
        EXPECT_DEATH(bitmapfx_load_preset(name.c_str()),
                     by_reader ? "Lumitrek/handler\\.error/parse \\[[^]]*\\]: " + quote(message)
                               : fatal(message))
            << c.to;
    }
}

// Texts longer than the reader's buffers end the run with a message, never
// by writing past them.
TEST(BitmapfxPresets, OverlongTextsStayInTheirBuffers) {
    use_effects();
    std::string text = expected_preset(system_hostname());
    // 6000 characters replace the driver's name and, in the second case, the first "none"
    // (source_bitmap's help); either load must end with a handler error.
    const std::string long_word(6000, 'n');
    for (const char *from : {"\"fxtest.preset\" ", "\"none\"\n"}) {
        std::string bad = text;
        bad.replace(bad.find(from), strlen(from), "\"" + long_word + "\"\n");
        const std::string name = write_file("long", bad);
        EXPECT_DEATH(bitmapfx_load_preset(name.c_str()), "Lumitrek/handler\\.error/");
    }
}

// Saving and loading all presets runs newest registration first; it runs in
// a fresh process, where only the effects registered here exist.
[[noreturn]] void save_and_load_all() {
    // Runs in a freshly started process, so the registry holds only these two drivers, registered
    // rgb first and preset second.
    support_register_stream_drivers();
    Capture capture;
    register_once(&rgb_driver);
    register_once(&preset_driver);
    // Null driver and null file name save every registered driver's preset under its own name,
    // here in the working folder.
    bool ok = bitmapfx_save_preset(nullptr, nullptr) == nullptr;
    ok =
        ok && std::filesystem::exists("fxtest_rgb.preset") && std::filesystem::exists("fxtest_preset.preset");
    rgb_data.runs = 77;
    // A null name loads every registered driver's preset, restoring runs from 77 to the saved 3.
    ok = ok && bitmapfx_load_preset(nullptr) == nullptr && rgb_data.runs == 3;
    // The notes show the order: fxtest.preset, registered last, is saved and loaded first.
    const std::vector<std::string> expected = {
        "saving 'fxtest.preset' driver's preset 'fxtest_preset.preset'",
        "saving 'fxtest.rgb' driver's preset 'fxtest_rgb.preset'",
        "loading 'fxtest.preset' driver's preset 'fxtest_preset.preset'",
        "loading 'fxtest.rgb' driver's preset 'fxtest_rgb.preset'",
    };
    ok = ok && notes == expected;
    fflush(nullptr);
    // _exit after fflush ends the child without running destructors or exit handlers and carries
    // the result in the exit code: 0 for success, 3 for failure.
    _exit(ok ? 0 : 3);
}

TEST(BitmapfxPresets, SaveAndLoadAll) {
    // The threadsafe style starts the child by re-running the test binary for this test, so the
    // child begins with an empty registry.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(save_and_load_all(), ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// Meta commands

TEST(BitmapfxMeta, SetCommandAndMalformedTexts) {
    use_effects();
    // A handled command returns 1: count is set from the word after "to".
    EXPECT_EQ(bitmapfx_meta_command("set fxdriver fxtest.all parameter count to 40"), 1);
    EXPECT_EQ(all_data.count, 40);
    // Words after the value are ignored; only the value word is used.
    EXPECT_EQ(bitmapfx_meta_command("set fxdriver fxtest.all parameter count to 41 and more words"), 1);
    EXPECT_EQ(all_data.count, 41);
    const std::string long_word(5000, 'x');
    // Each text returns 0 and sets nothing: a missing "to", a run without an output name, overlong
    // words and an unknown command.
    for (const std::string &text :
         {std::string("set fxdriver fxtest.all parameter count"),
          std::string("run fxdriver null on bitmap a.tga and save as"),
          std::string("set fxdriver fxtest.all parameter count to ") + long_word,
          std::string("set fxdriver ") + long_word + " parameter count to 3", std::string("do something")})
        EXPECT_EQ(bitmapfx_meta_command(text.c_str()), 0) << text.substr(0, 60);
    EXPECT_EQ(all_data.count, 41);
    // A colour value is one word: only its red component reaches the parameter.
    EXPECT_DEATH(
        bitmapfx_meta_command("set fxdriver fxtest.all parameter color to r:0.5 g:0 b:0"),
        fatal("'r:0.5' is not a valid rgbscalar value for parameter 'color' in driver 'fxtest.all'"));
}

TEST(BitmapfxMeta, RunCommandLoadsRunsAndSaves) {
    use_effects();
    // The bitmap file drivers are registered once per process by a static initializer, silenced
    // like the other registrations.
    static const bool drivers = [] {
        Capture quiet;
        bitmapio_register_application_drivers();
        return true;
    }();
    (void)drivers;
    bitmap *image = pattern_bitmap(24);
    const std::string in = fresh_name("meta_in", ".tga"), out = fresh_name("meta_out", ".tga");
    ASSERT_EQ(bitmap_filesave(image, in.c_str(), nullptr), 1);
    // The command loads the input file, runs fxtest.rgb on it and saves the result; copy_fx makes
    // the saved bitmap equal to the input.
    const std::string command = "run fxdriver fxtest.rgb on bitmap " + in + " and save as " + out;
    EXPECT_EQ(bitmapfx_meta_command(command.c_str()), 1);
    bitmap *back = bitmap_fileload(out.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(same_pixels(back, image));
    bitmap_kill(back);
    bitmap_kill(image);
    // A missing input bitmap is fatal, naming the file.
    EXPECT_DEATH(bitmapfx_meta_command("run fxdriver fxtest.rgb on bitmap missing.bmp and save as x.tga"),
                 fatal("no such bitmap 'missing.bmp'"));
}

// ---------------------------------------------------------------------------
// Listings

std::string listing(int long_form) {
    // bitmapfx_list_drivers writes to stdout, which is captured and returned as text.
    testing::internal::CaptureStdout();
    bitmapfx_list_drivers(long_form);
    return testing::internal::GetCapturedStdout();
}

// The block of one driver in a listing, from its name line to the next driver.
std::string block_of(const std::string &text, const std::string &name) {
    // The block starts at the driver's name line and ends before the next "bitmap fx driver("
    // header, or at the end of the text; an empty string means the driver is not listed.
    const size_t start = text.find("\tname        = " + name + "\n");
    if (start == std::string::npos) return "";
    const size_t end = text.find("\nbitmap fx driver(", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(BitmapfxListing, ShortAndLongForms) {
    use_effects();
    set_preset_data(11, 1.25, {0.5, 0.25, 1.0});
    const std::string head = "\tname        = fxtest.preset\n"
                             "\tfile        = ./tests/fxtest/preset\n"
                             "\tpreset      = fxtest_preset.preset\n"
                             "\tcomments    = preset test effect\n"
                             "\tdriver hash = 0x" +
                             hex8(preset_driver.hash) + "\n";
    const std::string text = listing(0);
    // The listing opens with a blank line and the first driver's header, numbered from 1.
    EXPECT_EQ(text.rfind("\nbitmap fx driver(1)\n\tname        = ", 0), 0u);
    EXPECT_EQ(block_of(text, "fxtest.preset"), head);
    // The long form adds procedures and parameters but leaves out scratch, the internal row: the
    // numbers keep table positions, so parameter 2 is missing between 1 and 4.
    EXPECT_EQ(block_of(listing(1), "fxtest.preset"),
              head + "\n\t\tprocedure 0\n\t\tname = fx\n\t\thelp = run the effect\n"
                     "\n\t\tparameter 0\n\t\t\tkey        = source_bitmap (required) (source)\n"
                     "\t\t\thelp       = none\n\t\t\ttype       = bitmap\n\t\t\tsize       = 36\n"
                     "\t\t\twrite_flag = false\n\t\t\tvalue      = null\n"
                     "\n\t\tparameter 1\n\t\t\tkey        = target_bitmap (cleaned up) (target)\n"
                     "\t\t\thelp       = none\n\t\t\ttype       = bitmap\n\t\t\tsize       = 36\n"
                     "\t\t\twrite_flag = false\n\t\t\tvalue      = null\n"
                     "\n\t\tparameter 3\n\t\t\tkey        = gain\n"
                     "\t\t\thelp       = gain factor\n\t\t\ttype       = double\n\t\t\tsize       = 8\n"
                     "\t\t\twrite_flag = true\n\t\t\tvalue      = 1.250000\n"
                     "\n\t\tparameter 4\n\t\t\tkey        = tone\n"
                     "\t\t\thelp       = none\n\t\t\ttype       = rgbscalar\n\t\t\tsize       = 24\n"
                     "\t\t\twrite_flag = true\n\t\t\tvalue      = r:0.500000 g:0.250000 b:1.000000\n");
}

[[noreturn]] void list_empty_registry() {
    // Runs in a fresh process where nothing has been registered, so the long listing holds only
    // its empty-registry line.
    const std::string text = listing(1);
    fflush(nullptr);
    _exit(text == "\nno 2d bitmapfx drivers available\n" ? 0 : 3);
}

TEST(BitmapfxListing, EmptyRegistry) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(list_empty_registry(), ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// The application's effects and "null"

// In a fresh process the application's list alone makes the registry.
[[noreturn]] void run_application_effects() {
    Capture quiet;
    // In a fresh process the registry holds only the application's list; the loop counts the list
    // up to its null terminator.
    bitmapfx_register_application_effects();
    int count = 0;
    for (bitmapfx_driver_t *const *d = bitmapfx_application_effects; *d; d++)
        count++;
    // Pattern "*" finds the most recently registered driver, which is the null effect, the last
    // entry of the list.
    bool ok = bitmapfx_find_driver("*") == bitmapfx_drv_null &&
              bitmapfx_application_effects[count - 1] == bitmapfx_drv_null;
    for (int bpp : {24, 32}) {
        bitmap *source = pattern_bitmap(bpp);
        // The null effect returns a new bitmap with the source's bytes at 24 and 32 bits, which
        // must then be freed.
        bitmap *result = bitmapfx_simple(bitmapfx_drv_null, source);
        ok = ok && result != source && same_pixels(result, source);
        bitmap_kill(result);
        bitmap_kill(source);
    }
    // plasma.block's default "tblend" red of 1.15 warns from the printing
    // and the scanning of its round trip.
    const std::vector<std::string> range = {"illegal red component value (1.150000)",
                                            "illegal red component value (1.150000)"};
    ok = ok && warnings == range;
    fflush(nullptr);
    _exit(ok ? 0 : 3);
}

TEST(BitmapfxNull, ApplicationListEndsWithNullAndNullCopies) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_application_effects(), ::testing::ExitedWithCode(0), "");
    // The parent checks the null driver's record fields directly; they are set without any
    // registration.
    const bitmapfx_driver_t *null_driver = bitmapfx_drv_null;
    EXPECT_STREQ(null_driver->name, "null");
    EXPECT_STREQ(null_driver->file, "./src/gfx/2d/bitmap/effects/nullfx");
    EXPECT_STREQ(null_driver->preset, "$path.presets$/null.preset");
    EXPECT_STREQ(null_driver->comments, "null effect (template driver)");
}

// Every application effect's preset, at its own "$path.presets$" name, is
// written newest first and read back; in a fresh process with a configuration
// that names the folder.
[[noreturn]] void application_presets() {
    support_register_stream_drivers();
    Capture capture;
    // The preset folder and a configuration naming it are created so that "$path.presets$" in the
    // preset names resolves to ./presets.
    std::filesystem::create_directory("presets");
    std::ofstream("fxconf") << "<configuration file for fxconf, 1 header(s)>\n\n"
                               "[fxconf.file.paths] (1 entry)\n\n"
                               "$path.presets$ = ./presets\n\n"
                               "<eof>\n";
    bool ok = config_load("fxconf") == 1;
    bitmapfx_register_application_effects();
    ok = ok && bitmapfx_save_preset(nullptr, nullptr) == nullptr;
    // The null effect's preset is written with the usual header, and its note comes first because
    // it is registered last.
    ok = ok && read_file("presets/null.preset").rfind("# preset file for null driver \n", 0) == 0;
    ok =
        ok && !notes.empty() && notes.front() == "saving 'null' driver's preset '$path.presets$/null.preset'";
    int files = 0;
    for (bitmapfx_driver_t *const *d = bitmapfx_application_effects; *d; d++)
        files++;
    // One file per list entry: every application effect writes its own preset into the folder.
    ok = ok && std::distance(std::filesystem::directory_iterator("presets"), {}) == files;
    ok = ok && bitmapfx_load_preset(nullptr) == nullptr;
    fflush(nullptr);
    _exit(ok ? 0 : 3);
}

TEST(BitmapfxNull, ApplicationPresetsRoundTrip) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(application_presets(), ::testing::ExitedWithCode(0), "");
}

} // namespace

// ---------------------------------------------------------------------------
// Parameters from a type stack

TEST(BitmapfxStackPush, StoresTheNamedWritableParameters) {
    use_effects();
    // The shared storage is reset first, since earlier tests change count and might leave work
    // set.
    all_data.count = 7;
    all_data.work = 0;
    int32_t count = 12, work = 5, unused = 1;
    double scale = 0.75;
    // The stack holds four named values; "unused" names no parameter of fxtest.all.
    dtype_stack_t *stack = dtype_stack_fill("count=%d scale=%lf work=%d unused=%d", &count, &scale, &work, &unused);
    // Only count and scale are stored, so the count is 2: "work" is internal and skipped, and
    // "unused" matches no parameter.
    EXPECT_EQ(bitmapfx_stack_push(&all_driver, stack), 2);
    EXPECT_EQ(all_data.count, 12);
    EXPECT_EQ(all_data.scale, 0.75);
    EXPECT_EQ(all_data.work, 0); // internal: never stored
    dtype_stack_kill(stack);

    void *palette = nullptr;
    // palette holds a pointer and cannot be written, so pushing it ends the process with exit code
    // 1 and the unwritable-parameter message.
    dtype_stack_t *held = dtype_stack_fill("palette=%d", &palette);
    EXPECT_EXIT(bitmapfx_stack_push(&all_driver, held), ::testing::ExitedWithCode(1),
                "trying to write to unwritable parameter 'palette' in driver 'fxtest\\.all'");
    dtype_stack_kill(held);
}
