// The console command line: the text console drawn over the frame collects
// the keys the host hands in; at Enter the first command whose name pattern
// matches the line runs. Commands show help and the camera, clear the
// console, end or abort the run, switch motion blur, shoot a flare, open the
// debug shell, save a screenshot and run a bitmap effect on the frame.
#include "ombra/ombra.h"

#include "console/console.h"
#include "core/debug.h"
#include "core/message.h"
#include "core/xstring.h"
#include "file/config.h"
#include "gfx/2d/bitmap/bitmapfx.h"
#include "gfx/2d/bitmap/bitmapio.h"
#include "platform/video/video.h"

#include <cstdio>
#include <cstring>

namespace ombra {

[[maybe_unused]] static const char *source_ident = "OmbraRender::command line";

// The line typed so far, kept NUL-terminated at cursor_pos. At most 1023 characters fit.
static char cursor_buffer[1024];
static size_t cursor_pos;
static bitmap console_bitmap; // the frame as the console's canvas
// The number given to the screenshot name pattern. It is reset in commandline_init and advanced
// once per name made.
static int shot_number;

struct command_t {
    const char *name; // a pattern
    const char *help; // or NULL
    int (*func)();
};

// Declared ahead because the table lists it and its body walks that table.
static int cmd_help();

// The frame described as a bitmap over its own pixels.
static void describe_frame(bitmap *record) {
    // The record is prepared first and then pointed at the frame's own pixels. A frame without
    // pixels ends the run.
    bitmap_validate(record);
    record->xsize = frame.xsize;
    record->ysize = frame.ysize;
    record->bpp = frame.bpp;
    record->bits = frame.bits;
    if (!record->bits) XERROR("xassert(%s) failed", "bitmap.bits");
    if (colormap) record->cmap = colormap;
}

static int cmd_show_pos() {
    con_set_attribute(con_make_attribute(11, 0));
    con_printf("\r\nposition is %2.0f,%2.0f,%2.0f", camera.loc[0], camera.loc[1], camera.loc[2]);
    // Angles are 16-bit fractions of a turn, so multiplying by 360/65536 gives degrees: 16384
    // prints as 90.
    con_printf("ang:<%2.0f,%2.0f,%2.0f>\r\n", camera.ang[0] * 360.0 / 65536, camera.ang[1] * 360.0 / 65536,
               camera.ang[2] * 360.0 / 65536);
    // The leaf number is the pointer offset of view_leaf in leaf_list, and both pointers must be
    // set.
    if (world.view_leaf && world.leaf_list)
        con_printf("leaf = %d", static_cast<int>(world.view_leaf - world.leaf_list));
    else
        con_printf("leaf = null");
    return 1;
}

static int cmd_cls() {
    con_clrscr();
    return 1;
}

static int cmd_abort() {
    XERROR("user forced abort");
    return 0;
}

static int cmd_exit() {
    user |= USER_EXIT;
    return 1;
}

static int cmd_mblur() {
    mblur_switch(-1);
    return 1;
}

static int cmd_flare() {
    // A null source makes dlight_add shoot a random flare from the camera position.
    dlight_add(nullptr);
    return 1;
}

static int cmd_debug() {
    debug_shell(__FILE__, __LINE__);
    return 1;
}

static int cmd_screenshot() {
    int32_t linear = 0;
    char pattern[STRING_MAX] = "shot%04d";
    char format[STRING_MAX] = "";
    // Defaults are the frame rather than the video surface, the name pattern "shot%04d", and an
    // empty format, which is passed on below as nullptr.
    config_get("ombra.screenshot", "linear", DTYPE_BOOL, sizeof linear, &linear);
    config_get("ombra.screenshot", "filename", DTYPE_STRING, sizeof pattern, pattern);
    config_get("ombra.screenshot", "format", DTYPE_STRING, sizeof format, format);
    // The pattern is used as a printf format with one int argument, so it must pass
    // xstring_int_pattern first.
    if (!xstring_int_pattern(pattern))
        XERROR("invalid screen shot name '%s' (one integer conversion and %%%% at most)", pattern);

    bitmap shot;
    bitmap_validate(&shot);
    if (linear) {
        shot.xsize = video_xsize();
        shot.ysize = video_ysize();
        shot.bpp = video_bpp();
        shot.bits = video_linear();
        if (!shot.bits) XERROR("xassert(%s) failed", "bitmap.bits");
        if (colormap) shot.cmap = colormap;
    } else {
        describe_frame(&shot);
    }
    color_bitmap_mask(&colormask, nullptr, &shot);

    char name[STRING_MAX];
    // With the default pattern, successive shots are named shot0000, shot0001, and so on. A name
    // that would not fit in STRING_MAX - 1 characters ends the run.
    const int length = snprintf(name, sizeof name, pattern, shot_number++);
    if (length < 0 || length >= static_cast<int>(sizeof name))
        XERROR("screen shot name of '%s' is too long (maximum is %d characters)", pattern,
               static_cast<int>(sizeof name) - 1);
    if (!bitmap_filesave(&shot, name, format[0] ? format : nullptr))
        XERROR("failed to write screen shot (%s)", name);
    con_set_attribute(con_make_attribute(11, 0));
    con_printf("\r\nwrote a %dx%d %d-bpp screen shot to '%s'", shot.xsize, shot.ysize, shot.bpp, name);
    return 1;
}

static int cmd_effect() {
    // The result is written into the motion-blur history, so without that buffer the command fails
    // at once.
    if (!frame.mblur) {
        con_set_attribute(con_make_attribute(12, 0));
        con_printf("\r\neffects can only run with motion blurring on");
        return 0;
    }
    bitmap picture;
    describe_frame(&picture);
    char name[sizeof cursor_buffer];
    // The effect name is the text after "fx:", up to the first whitespace and at most 1023
    // characters, the size of name.
    if (sscanf(cursor_buffer, "fx:%1023s", name) != 1) return 0;
    bitmapfx_driver_t *driver = bitmapfx_find_driver(name);
    if (!driver) return 0;
    // The effect runs on a duplicate, so the frame itself is untouched. The bitmap returned
    // through bitmapfx_simple2 is the one checked and freed.
    bitmap *result = bitmap_dup(&picture);
    result = bitmapfx_simple2(driver, &result);
    if (!result) XERROR("xassert(%s) failed", "new");
    if (!result->bits) XERROR("xassert(%s) failed", "new -> bits");
    // Only a picture of the frame's own size and depth may become the history.
    const bool fits = result->xsize == frame.xsize && result->ysize == frame.ysize &&
                      result->bpp == frame.bpp && bitmap_bytesize(result) == static_cast<size_t>(frame.tsize);
    if (fits) memcpy(frame.mblur, result->bits, static_cast<size_t>(frame.tsize));
    bitmap_kill(result);
    return fits ? 1 : 0;
}

static int cmd_done() {
    return 1;
}

// Searched in order up to the null row, and the first matching pattern wins. So "fx:*" takes any
// line beginning with fx:, while "pa" and "pb" do nothing and succeed.
static const command_t commands[] = {
    {"help", "show all commands", cmd_help},
    {"show_pos", "show camera position", cmd_show_pos},
    {"cls", "clear console screen", cmd_cls},
    {"abort", "abort application", cmd_abort},
    {"exit", "quit application", cmd_exit},
    {"mblur", "switch motion-blur on/off", cmd_mblur},
    {"flare", "shoot flare", cmd_flare},
    {"debug", "enter debug shell", cmd_debug},
    {"screenshot", "save screenshot", cmd_screenshot},
    {"fx:*", "run effect", cmd_effect},
    {"pa", "<p1>", cmd_done},
    {"pb", "<p2>", cmd_done},
    {nullptr, nullptr, nullptr},
};

static int cmd_help() {
    con_set_attribute(con_make_attribute(11, 0));
    for (const command_t *row = commands; row->name; row++)
        con_printf("\r\ncommand '%s' (%s)", row->name, row->help ? row->help : "no help");
    return 1;
}

void commandline_init() {
    DEBFUNC_ENTER();
    describe_frame(&console_bitmap);
    con_init(&console_bitmap, &colormask);
    con_clrscr();
    con_set_attribute(con_make_attribute(15, 0));
    cursor_pos = 0;
    cursor_buffer[0] = 0;
    shot_number = 0;
}

static void run_line() {
    // An empty line or one starting with '#' runs nothing and prints nothing.
    if (!cursor_buffer[0] || cursor_buffer[0] == '#') return;
    for (const command_t *row = commands; row->name; row++) {
        if (!xstring_match(cursor_buffer, row->name)) continue;
        xverify(row->func);
        // Attribute 12 is set before the call. It is kept for the failure message unless the
        // command changes the attribute itself.
        con_set_attribute(con_make_attribute(12, 0));
        if (!row->func()) con_printf("\r\ncommand '%s' failed execution", cursor_buffer);
        return;
    }
    con_set_attribute(con_make_attribute(12, 0));
    con_printf("\r\nno such command '%s'", cursor_buffer);
}

void commandline_add(int key) {
    DEBFUNC_ENTER();
    con_set_attribute(con_make_attribute(15, 0));
    // Key 13 ends the line. It runs, a line feed is shown, the buffer is emptied, and a carriage
    // return follows.
    if (key == 13) {
        run_line();
        con_putc(10);
        cursor_pos = 0;
        cursor_buffer[0] = 0;
        con_putc(13);
        return;
    }
#if WREN_DEVELOPMENT
    // In development builds a full line ends the run. Otherwise the check below quietly drops the
    // key.
    if (!(cursor_pos < sizeof cursor_buffer - 1))
        XERROR("xverify(%s) failed", "cursor_pos < sizeof cursor_buffer - 1");
#endif
    if (cursor_pos >= sizeof cursor_buffer - 1) return; // the line is full: the key is dropped
    // Any key other than 13 is stored and echoed as it is.
    cursor_buffer[cursor_pos++] = static_cast<char>(key);
    cursor_buffer[cursor_pos] = 0;
    con_putc(key);
}

void commandline_flush() {
    DEBFUNC_ENTER();
    con_flush();
}

} // namespace ombra
