// Lumitrek, the application: its identity record, its option table and its
// entry xmain, which brings the runtime up (configuration, message handlers,
// timer, keyboard), acts on the command-line options in their order and ends
// the run through xexit. Options whose subsystems come later are parsed and
// checked already; each acts through a small function of its own.
#include "core/debug.h"
#include "core/exithand.h"
#include "core/getopt.h"
#include "core/memio/memio.h"
#include "core/memio/xcache.h"
#include "core/message.h"
#include "core/progress.h"
#include "core/timer.h"
#include "core/xmain.h"
#include "core/xstring.h"
#include "file/config.h"
#include "file/cookie.h"
#include "file/streamio/streamio.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapfx.h"
#include "gfx/2d/bitmap/bitmapio.h"
#include "gfx/2d/bitmap/draw.h"
#include "gfx/3d/particle/partsys.h"
#include "platform/system.h"
#include "platform/video/video.h"
#include "xmath/xrand.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

static const char *source_ident = "Lumitrek";

const identity_t application = {"Lumitrek", "(c) the Lumitrek developers, all rights reserved", "alpha",
                                2.05f};

static constexpr getopt_option coptions[] = {
    {"h", nullptr, "help", "display simple help", nullptr},
    {"H", nullptr, "more_help", "display advanced help", nullptr},
    {"S:s", "<driver>", "streamio_driver", "use driver as default streamio", nullptr},
    {"x:d", "<value>", "xres", "set video's x-resolution", nullptr},
    {"y:d", "<value>", "yres", "set video's y-resolution", nullptr},
    {"A", nullptr, "alpha", "render alpha channel", nullptr},
    {"a:d", "<value>", "alloc_alignment", "set allocation alignment", nullptr},
    {"s:s", "<template>", "save", "save pictures to disk", nullptr},
    {"M:s", "<string>", "meta", "run bitmapfx meta command", nullptr},
    {"W:s", "<filename|*>", "write_presets", "save bitmapfx driver preset(s)", nullptr},
    {"R:s", "<filename|*>", "read_presets", "load bitmapfx driver preset(s)", nullptr},
    {"q", nullptr, "quit", "quit application", nullptr},
    {"d", nullptr, "no_display", "don't display images", nullptr},
    {"E:s", "<command>", "exec", "exec command on image", nullptr},
    {"m:d", "<value>", "max_image", "number of images to generate", nullptr},
    {"p", nullptr, "no_progress", "don't display progress bar", nullptr},
    {"e", nullptr, "auto_probe", "probe and use display properties", nullptr},
    {"c", nullptr, "cookie", "render cookies", nullptr},
    {"X:d", nullptr, "cookie_xpos", "cookie's x position", nullptr},
    {"Y:d", nullptr, "cookie_ypos", "cookie's y position", nullptr},
    {"0", nullptr, "list_streamio_drivers", "list streamio drivers", nullptr},
    {"1", nullptr, "list_bitmapio_drivers", "list bitmap io drivers", nullptr},
    {"2", nullptr, "list_bitmapfx_drivers", "list bitmapfx drivers", nullptr},
    {"3", nullptr, "show_bitmapfx_drivers", "list bitmapfx drivers (long)", nullptr},
    {"8", nullptr, "list_particle_drivers", "list 3d particle drivers", nullptr},
    {"9", nullptr, "list_video_modes", "list all available video modes", nullptr},
#if WREN_DEVELOPMENT
    {"D:s", "<i|x><filter>", "func_debug_log", "function debug in/exclude filter", nullptr},
    {"P", nullptr, "func_debug_stack", "activate function debugging stack", nullptr},
#endif
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Size and depth of the images and of the video mode, and whether the images
// go to the screen.
static int xres = 320;
static int yres = 200;
static int bpp = 24;
static int display = 1;
static const char *config_file = "lumitrek";

#if WREN_DEVELOPMENT
// The latest include and exclude pattern of the function trace.
static char funcdeb_in[STRING_MAX];
static char funcdeb_ex[STRING_MAX];
#endif

// State of one run of xmain.
struct run_state_t {
    int quit = 0;
    int exec = 0;
    int progress = 1;
    int save = 0;
    int32_t max = 2147483647;
    char save_template[STRING_MAX] = "shot%04d.tga";
    char command[STRING_MAX] = "";
    int cookie = 0;
    int cookie_x = 0;
    int cookie_y = 0;
};

static run_state_t run;

// Option texts are kept in 4096-byte buffers; a longer one is refused.
static void store_text(char *buffer, const char *text, int letter) {
    DEBFUNC_ENTER();
    if (strlen(text) >= static_cast<size_t>(STRING_MAX))
        XERROR("argument of option '-%c' is too long (maximum is %d characters)", letter, STRING_MAX - 1);
    snprintf(buffer, STRING_MAX, "%s", text);
}

// The parser has already checked that the text is an integer.
static int32_t integer_argument(const char *text) {
    return xatoi(text, nullptr);
}

// A side of the images: the sizes a bitmap may have.
static int side_argument(const char *text, const char *which) {
    DEBFUNC_ENTER();
    const int32_t value = integer_argument(text);
    if (value < BITMAP_SIDE_MIN || value > BITMAP_SIDE_MAX)
        XERROR("%s-resolution %d out of range (%d to %d)", which, int(value), BITMAP_SIDE_MIN,
               BITMAP_SIDE_MAX);
    return int(value);
}

[[noreturn]] static void name_too_long(const char *save_template) {
    XERROR("image name of template '%s' is too long (maximum is %d characters)", save_template,
           STRING_MAX - 1);
}

// The template formatted with the image number.
static void image_name(char *name, const char *save_template, int number) {
    DEBFUNC_ENTER();
    const int length = snprintf(name, STRING_MAX, save_template, number);
    if (length < 0 || length >= STRING_MAX) name_too_long(save_template);
}

// The save template is formatted with the image number: it may hold one
// integer conversion (flags, width and precision allowed) and "%%", nothing
// else, so that no text of the user's reaches the formatting as a format.
static void check_save_template(const char *text) {
    DEBFUNC_ENTER();
    if (!xstring_int_pattern(text))
        XERROR("invalid save template '%s' (one integer conversion and %%%% at most)", text);
}

// A template that makes no name short enough, not even for image 0 (the
// shortest), is refused before any image. A field as wide as the name buffer
// is refused without formatting it: snprintf would count out every padding
// character of a field two billion wide, which takes seconds.
static void check_save_names(const char *save_template) {
    DEBFUNC_ENTER();
    int widest = 0;
    if (!xstring_int_pattern(save_template, &widest) || widest >= STRING_MAX) name_too_long(save_template);
    char name[STRING_MAX];
    image_name(name, save_template, 0);
}

static void select_streamio_driver(const char *name) {
    DEBFUNC_ENTER();
    streamio_driver_t *driver = streamio_find_driver(name);
    if (!driver) XERROR("no such streamio driver '%s'", name);
    streamio_set_defio(driver);
}

static void run_meta_command(const char *command) {
    DEBFUNC_ENTER();
    if (!bitmapfx_meta_command(command)) XERROR("meta command '%s' failed execution", command);
}

// "*" writes every effect's preset; otherwise the argument names the effect.
static void write_presets(const char *which) {
    DEBFUNC_ENTER();
    if (xstring_compare(which, "*")) {
        if (const char *error = bitmapfx_save_preset(nullptr, nullptr))
            XERROR("failed to save presets (error=%s)", error);
        return;
    }
    bitmapfx_driver_t *driver = bitmapfx_find_driver(which);
    if (!driver) XERROR("unknown preset '%s'", which);
    if (const char *error = bitmapfx_save_preset(driver, nullptr))
        XERROR("failed to save preset '%s' (error=%s)", which, error);
}

// "*" loads every effect's own preset; otherwise the argument is a preset file.
static void read_presets(const char *which) {
    DEBFUNC_ENTER();
    if (xstring_compare(which, "*")) {
        if (const char *error = bitmapfx_load_preset(nullptr))
            XERROR("failed to load presets (error=%s)", error);
        return;
    }
    if (const char *error = bitmapfx_load_preset(which))
        XERROR("failed to load preset '%s' (error=%s)", which, error);
}

// The screen as a bitmap record over the video layer's memory, its channel
// layout, the progress pixel's byte counter and the ESC flag.
static bitmap vscreen;
static color_mask_t color_mask;
static uint8_t flip;
static int exiting;

// Option "e": the display's size replaces the image size; the depth stays.
static void probe_display() {
    DEBFUNC_ENTER();
    video_probe_info info;
    if (!video_probe(&info)) {
        XWARNING("video probing failed for video device, can't get properties");
        return;
    }
    if (info.xsize > 0) {
        xres = info.xsize;
        XVERBOSE("video probe: setting x-resolution to %d", xres);
    }
    if (info.ysize > 0) {
        yres = info.ysize;
        XVERBOSE("video probe: setting y-resolution to %d", yres);
    }
}

// Sets the video mode and describes the screen in vscreen.
static void open_display() {
    DEBFUNC_ENTER();
    // Named with the display the connection tried, and the way to run
    // without one.
    if (const char *error = video_setmode(xres, yres, bpp)) {
        const char *name = getenv("DISPLAY");
        if (name && *name)
            XERROR("failed to set %dx%d (%d bpp) video mode (%s); DISPLAY is '%s'; -d renders without a "
                   "display",
                   xres, yres, bpp, error, name);
        XERROR("failed to set %dx%d (%d bpp) video mode (%s); DISPLAY is not set; -d renders without a "
               "display",
               xres, yres, bpp, error);
    }
    xassert(video_linear());
    if (!video_get_mask(&color_mask))
        XERROR("failed to get colormask for %dx%d (%d bpp) video mode", xres, yres, bpp);
    bitmap_validate(&vscreen);
    vscreen.xsize = video_xsize();
    vscreen.ysize = video_ysize();
    vscreen.bpp = video_bpp();
    vscreen.bits = video_linear();
    vscreen.cmap = nullptr;
}

// The progress callback: ESC ends the run after the image in progress, the
// bar's pixel flickers as it grows (left out where it would leave the
// screen), and every report flushes the screen.
static int progress_func(double percentage) {
    DEBFUNC_ENTER();
    if (keyb_kbhit()) {
        const int key = keyb_getch();
        if (key == ' ') {
            debug_shell(__FILE__, __LINE__);
        } else if (key == 27 || exiting) {
            bitfont_printf(&vscreen, 0, bitfont_charhgt(), -1, "finishing trace...");
            exiting = 1;
        }
    }
    xverify(percentage >= 0 && percentage <= 100);
    const int x = 2 * static_cast<int>(percentage);
    const int y = vscreen.ysize - 8;
    if (x >= 0 && x < vscreen.xsize && y >= 0 && y < vscreen.ysize) {
        uint8_t *pixel = bitmap_boffset(&vscreen, x, y);
        for (int i = bitmap_channels(&vscreen) - 1; i >= 0; i--)
            pixel[i] = flip++;
    }
    return video_flush();
}

// The display steps after the options: probe (notes only), font, video mode,
// and the progress callback when the display allows it.
static void start_display() {
    DEBFUNC_ENTER();
    video_probe_info info;
    if (!video_probe(&info)) {
        XWARNING("video probing failed for video device");
    } else {
        XVERBOSE("video probe: xsize = %d (-1 for unknown)", info.xsize);
        XVERBOSE("video probe: ysize = %d (-1 for unknown)", info.ysize);
        XVERBOSE("video probe: bpp   = %d (-1 for unknown)", info.bpp);
        XVERBOSE("%s", info.flags & VIDEO_LINEAR_ALLOWED ? "video probe: linear addressing allowed"
                                                         : "video probe: linear not addressing allowed");
        XVERBOSE("%s", info.flags & VIDEO_WINDOWED ? "video probe: windowed environment"
                                                   : "video probe: non windowed environment");
        if (info.flags & VIDEO_SYNC_ALLOWED) {
            XVERBOSE("video probe: sync allowed");
        } else {
            XVERBOSE("video probe: sync disallowed");
            if (run.progress) {
                XWARNING("video probe: not displaying progress bar (sync is not allowed)");
                run.progress = 0;
            }
        }
    }
    if (!bitfont_load("$default.font$"))
        XWARNING("failed to load font '%s', will try to use standard font", "$default.font$");
    open_display();
    // A desktop program that another user could have placed or changed ends
    // the run before its first image.
    video_check_program();
    if (run.progress) progress_hook(progress_func);
}

static void list_streamio_drivers() {
    DEBFUNC_ENTER();
    streamio_list_drivers();
}

static void list_bitmapio_drivers() {
    DEBFUNC_ENTER();
    bitmapio_list_drivers();
}

static void list_bitmapfx_drivers(int extended) {
    DEBFUNC_ENTER();
    bitmapfx_list_drivers(extended);
}

static void list_particle_drivers() {
    DEBFUNC_ENTER();
    partsys_list_drivers();
}

static void list_video_modes() {
    DEBFUNC_ENTER();
    video_print_info();
}

#if WREN_DEVELOPMENT
// "i<pattern>" sets the include pattern, "x<pattern>" the exclude pattern of
// the function trace, which the option also switches on.
static void set_function_filter(const char *argument) {
    DEBFUNC_ENTER();
    debug_func(1);
    if (argument[0] == 'i' || argument[0] == 'I')
        store_text(funcdeb_in, argument + 1, 'D');
    else if (argument[0] == 'x' || argument[0] == 'X')
        store_text(funcdeb_ex, argument + 1, 'D');
    else
        XERROR("must either use 'i' (include) or 'x' (exclude) format");
    debug_func_filter(funcdeb_in, funcdeb_ex);
}
#endif

static void apply_option(int letter, const char *argument) {
    DEBFUNC_ENTER();
    switch (letter) {
    case 'h':
        getopt_show(coptions, 0);
        run.quit = 1;
        break;
    case 'H':
        getopt_show(coptions, 1);
        run.quit = 1;
        break;
    case 'S':
        select_streamio_driver(argument);
        break;
    case 'x':
        xres = side_argument(argument, "x");
        break;
    case 'y':
        yres = side_argument(argument, "y");
        break;
    case 'A':
        bpp = 32;
        break;
    case 'a': {
        const int32_t alignment = integer_argument(argument);
        if (alignment < 0) XERROR("allocation alignment %d is negative", int(alignment));
        if (alignment > int32_t(MEMIO_ALIGNMENT_MAX))
            XERROR("allocation alignment %d is too large (maximum is %d bytes)", int(alignment),
                   int(MEMIO_ALIGNMENT_MAX));
        memio_set_alignment(static_cast<unsigned>(alignment));
        break;
    }
    case 's':
        check_save_template(argument);
        store_text(run.save_template, argument, letter);
        check_save_names(run.save_template);
        run.save = 1;
        break;
    case 'M':
        run_meta_command(argument);
        break;
    case 'W':
        write_presets(argument);
        break;
    case 'R':
        read_presets(argument);
        break;
    case 'q':
        run.quit = 1;
        break;
    case 'd':
        display = 0;
        break;
    case 'E':
        store_text(run.command, argument, letter);
        run.exec = 1;
        break;
    case 'm':
        run.max = integer_argument(argument);
        break;
    case 'p':
        run.progress = 0;
        break;
    case 'e':
        probe_display();
        break;
    case 'c':
        run.cookie = 1;
        break;
    case 'X':
        run.cookie_x = integer_argument(argument);
        break;
    case 'Y':
        run.cookie_y = integer_argument(argument);
        break;
    case '0':
        list_streamio_drivers();
        xexit(0);
    case '1':
        list_bitmapio_drivers();
        xexit(0);
    case '2':
        list_bitmapfx_drivers(0);
        xexit(0);
    case '3':
        list_bitmapfx_drivers(1);
        xexit(0);
    case '8':
        list_particle_drivers();
        xexit(0);
    case '9':
        list_video_modes();
        xexit(0);
#if WREN_DEVELOPMENT
    case 'D':
        set_function_filter(argument);
        break;
    case 'P':
        debug_func_stack(1);
        break;
#endif
    default:
        break;
    }
}

[[noreturn]] static void save_failed(const char *name, const char *reason) {
    xerror_abort_message(reason);
    XERROR("failed to save image '%s' (%s)", name, reason);
}

// A save the run asked for that fails ends the run, naming the file and why.
static void save_image(bitmap *image, const char *name) {
    DEBFUNC_ENTER();
    if (!bitmap_filesave(image, name, nullptr)) {
        const char *reason = bitmap_filesave_failure();
        save_failed(name, reason ? reason : "unknown reason");
    }
}

// The format of the first image's name (by its extension, or the type of a
// file of that name) and the depth are known once the options are read: a
// format that writes no files or cannot hold the depth is refused before any
// image is made.
static void check_save_format() {
    DEBFUNC_ENTER();
    if (!run.save && !run.exec) return;
    char name[STRING_MAX];
    image_name(name, run.save_template, 0);
    if (const char *reason = bitmap_filesave_refusal(name, bpp)) save_failed(name, reason);
}

// One pass of the frame loop: trace an image (into the screen's layout and
// onto the screen when the display is on), then save it and hand it to the
// command as asked.
static void render_image(int32_t number) {
    DEBFUNC_ENTER();
    bitmapfx_driver_t *raytrace = bitmapfx_find_driver("raytrace");
    xverify(raytrace);
    if (!raytrace) XERROR("unknown bitmapfx driver '%s'", "raytrace");
    bitmap *result;
    if (display) {
        if (number == 0) bitfont_printf(&vscreen, 0, 0, -1, "hit [ESC] to stop tracing...");
        result = bitmapfx_simple(raytrace, &vscreen);
        color_bitmap_mask(nullptr, &color_mask, result);
        memcpy(vscreen.bits, result->bits, bitmap_bytesize(&vscreen));
        if (run.cookie)
            if (const char *text = cookie_get(-1))
                bitfont_printf(&vscreen, run.cookie_x, run.cookie_y, -1, "%s", text);
        if (!run.progress) video_flush();
    } else {
        bitmap *fresh = bitmap_alloc2(xres, yres, bpp);
        result = bitmapfx_simple(raytrace, fresh);
        bitmap_kill(fresh);
    }
    char name[STRING_MAX];
    if (run.save) {
        image_name(name, run.save_template, int(number));
        save_image(result, name);
    }
    if (run.exec) {
        image_name(name, run.save_template, int(number));
        save_image(result, name);
        // The command gets the file that was written: the name completed with
        // the format's extension, placeholders expanded.
        const char *written = bitmap_filesave_written();
        xverify(written);
        if (!written) written = name;
        char line[STRING_MAX];
        const int length =
            snprintf(line, sizeof line, "%s %s", run.command, system_shell_word(written).c_str());
        if (length < 0 || length >= STRING_MAX)
            XERROR("command line for image '%s' is too long (maximum is %d characters)", written,
                   STRING_MAX - 1);
        // A failing command does not stop the run.
        system_run(line);
    }
    bitmap_kill(result);
}

static void read_options(int argc, char **argv) {
    DEBFUNC_ENTER();
    getopt_state state = {};
    int letter;
    while ((letter = getopt_get(argc, argv, coptions, &state)) != -1)
        apply_option(letter, state.optarg);
}

// A run without a configuration file says so once on standard error, with
// the names it looked for, before anything that fails for want of one: its
// warning log is not where a user looks.
static void say_no_configuration() {
    DEBFUNC_ENTER();
    char folder[STRING_MAX];
    char text[2 * STRING_MAX];
    if (getcwd(folder, sizeof folder))
        snprintf(text, sizeof text, "no configuration file found (tried %s; working directory '%s')",
                 config_searched(), folder);
    else
        snprintf(text, sizeof text, "no configuration file found (tried %s)", config_searched());
    message_warn_stderr(source_ident, __FILE__, __LINE__, text);
}

void xmain(int argc, char **argv) {
    DEBFUNC_ENTER();
    streamio_register_application_drivers();
    if (!config_load(config_file)) {
        say_no_configuration();
        XWARNING("failed to load configuration file");
    }

    xwarning_override(nullptr);
    xquestion_override(nullptr);
    xverbose_override(nullptr);
    xerror_override(nullptr);
    // Checked now, so that a bad size ends every run, not only one that
    // happens to need the cache.
    mcache_check_config();

    if (const char *error = timer_init()) XERROR("failed to initialize timer, errorcode = '%s'", error);
    if (const char *error = keyb_init()) XERROR("failed to initialize keyboard, errorcode = '%s'", error);
    exithand_add(timer_deinit, "timer de-initialization");
    xrand_init();
    bitmapio_register_application_drivers();
    bitmapfx_register_application_effects();

    read_options(argc, argv);

    exithand_add(keyb_deinit, "keyboard de-initialization");
    if (run.quit) xexit(0);
    if (run.max > 0) check_save_format();
    if (display) start_display();
    [[maybe_unused]] const int32_t max = run.max;
    xverify(max > -1);
    for (int32_t number = 0; number < run.max && !exiting; number++)
        render_image(number);
    if (display) {
        video_close();
        bitfont_unload();
    }
    xexit(0);
}
