// deskpaint: makes an image file the background of the default screen's root
// window. The file is opened once through the library's checked walk (a FIFO
// or device is refused, never waited on; "-" is standard input) and read
// from that descriptor alone, through the library's image drivers; it is
// copied into a pixmap of the root window's depth and set as the root background; the
// pixmap is kept after exit (RetainPermanent) and then published in the root
// properties that desktop tools read, and the one that an earlier run left
// behind is freed in the same batch, all under a server grab, so that runs
// side by side neither free each other's pixmaps nor leave any behind.
#include "core/message.h"
#include "core/progress.h"
#include "file/streamio/locks_internal.h"
#include "file/streamio/streamio.h"
#include "file/streamio/walk_internal.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapio.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>

#include <array>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

[[maybe_unused]] static const char *source_ident = "deskpaint";

const identity_t application = {"deskpaint", "(c) the Lumitrek developers, all rights reserved", "alpha",
                                1.00f};

// The largest width or height of a pixmap in the X protocol.
static constexpr int PIXMAP_MAX = 32767;

// Where a true-colour visual keeps one channel: its lowest bit and its width.
struct channel_t {
    int shift;
    int width;
    unsigned long mask;
};

static channel_t channel_of(unsigned long mask) {
    DEBFUNC_ENTER();
    if (!mask) return {0, 0, 0};
    const int shift = std::countr_zero(mask);
    return {shift, std::popcount(mask >> shift), mask};
}

static unsigned long place(int value, const channel_t &channel) {
    if (!channel.width) return 0;
    const unsigned long v = channel.width >= 8 ? static_cast<unsigned long>(value) << (channel.width - 8)
                                               : static_cast<unsigned long>(value) >> (8 - channel.width);
    return (v << channel.shift) & channel.mask;
}

// Colours of a visual with a colour map: allocated once per 3-3-3 cell; when
// the map is full the nearer of black and white stands in.
struct palette_t {
    Display *display;
    Colormap colormap;
    int screen;
    std::array<long, 512> cells;
};

static unsigned long palette_pixel(palette_t &palette, int r, int g, int b) {
    const int key = (r >> 5) << 6 | (g >> 5) << 3 | (b >> 5);
    long &cell = palette.cells[key];
    if (cell < 0) {
        XColor color = {};
        color.red = static_cast<unsigned short>(((r & 0xe0) | 0x10) * 257);
        color.green = static_cast<unsigned short>(((g & 0xe0) | 0x10) * 257);
        color.blue = static_cast<unsigned short>(((b & 0xe0) | 0x10) * 257);
        color.flags = DoRed | DoGreen | DoBlue;
        if (XAllocColor(palette.display, palette.colormap, &color))
            cell = static_cast<long>(color.pixel);
        else if (r * 30 + g * 59 + b * 11 >= 12750)
            cell = static_cast<long>(WhitePixel(palette.display, palette.screen));
        else
            cell = static_cast<long>(BlackPixel(palette.display, palette.screen));
    }
    return static_cast<unsigned long>(cell);
}

// The r, g, b of one pixel of the image at any depth (native channel layouts).
static void pixel_rgb(const bitmap *image, const uint8_t *pixel, int *r, int *g, int *b) {
    switch (image->bpp) {
    case 8:
        bitmap_index_rgb(image, pixel[0], r, g, b);
        break;
    case 15:
    case 16:
        color_unpack(nullptr, pixel[0] | pixel[1] << 8, r, g, b, nullptr, image->bpp);
        break;
    case 24:
        *r = pixel[0];
        *g = pixel[1];
        *b = pixel[2];
        break;
    default:
        color_unpack(nullptr,
                     static_cast<int>(uint32_t(pixel[0]) | uint32_t(pixel[1]) << 8 |
                                      uint32_t(pixel[2]) << 16 | uint32_t(pixel[3]) << 24),
                     r, g, b, nullptr, image->bpp);
        break;
    }
}

// A pixmap of the root window's depth holding the image.
static Pixmap make_pixmap(Display *display, int screen, const bitmap *image) {
    DEBFUNC_ENTER();
    const Window root = RootWindow(display, screen);
    const int depth = DefaultDepth(display, screen);
    Visual *visual = DefaultVisual(display, screen);
    const int width = bitmap_xsize(image);
    const int height = bitmap_ysize(image);

    XImage *ximage =
        XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                     static_cast<unsigned>(width), static_cast<unsigned>(height), BitmapPad(display), 0);
    if (!ximage) return None;
    std::vector<char> data(size_t(ximage->bytes_per_line) * size_t(height));
    ximage->data = data.data();

    const bool truecolor = visual->c_class == TrueColor || visual->c_class == DirectColor;
    const channel_t red = channel_of(visual->red_mask);
    const channel_t green = channel_of(visual->green_mask);
    const channel_t blue = channel_of(visual->blue_mask);
    palette_t palette = {display, DefaultColormap(display, screen), screen, {}};
    palette.cells.fill(-1);

    const int channels = bitmap_channels(image);
    const uint8_t *pixel = bitmap_bits(image);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++, pixel += channels) {
            int r, g, b;
            pixel_rgb(image, pixel, &r, &g, &b);
            const unsigned long value = truecolor ? place(r, red) | place(g, green) | place(b, blue)
                                                  : palette_pixel(palette, r, g, b);
            XPutPixel(ximage, x, y, value);
        }
    }

    const Pixmap pixmap = XCreatePixmap(display, root, static_cast<unsigned>(width),
                                        static_cast<unsigned>(height), static_cast<unsigned>(depth));
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, gc, ximage, 0, 0, 0, 0, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
    XFreeGC(display, gc);
    ximage->data = nullptr; // the vector owns the pixels
    XDestroyImage(ximage);
    return pixmap;
}

static Pixmap read_pixmap_property(Display *display, Window root, Atom property) {
    DEBFUNC_ENTER();
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    Pixmap pixmap = None;
    if (XGetWindowProperty(display, root, property, 0, 1, False, XA_PIXMAP, &type, &format, &count, &after,
                           &data) == Success &&
        type == XA_PIXMAP && format == 32 && count == 1 && data)
        pixmap = *reinterpret_cast<Pixmap *>(data);
    if (data) XFree(data);
    return pixmap;
}

static int ignore_error(Display *, XErrorEvent *) {
    return 0;
}

// The handler in force before the background is set: errors other than
// that of the kill reach it as before.
static XErrorHandler outer_handler;

static int ignore_kill_error(Display *display, XErrorEvent *error) {
    if (error->request_code == X_KillClient || !outer_handler) return 0;
    return outer_handler(display, error);
}

// Whether the id names a pixmap: a drawable that is not a window. Any other
// id, or one that names nothing, draws an error that is of no interest.
static bool names_pixmap(Display *display, XID id) {
    DEBFUNC_ENTER();
    XErrorHandler handler = XSetErrorHandler(ignore_error);
    Window root;
    int x, y;
    unsigned width, height, border, depth;
    XWindowAttributes attributes;
    const bool pixmap = XGetGeometry(display, id, &root, &x, &y, &width, &height, &border, &depth) &&
                        !XGetWindowAttributes(display, id, &attributes);
    XSetErrorHandler(handler);
    return pixmap;
}

// Sets the pixmap as the root background and publishes it in _XROOTPMAP_ID
// and ESETROOT_PMAP_ID. The connection is retained before the properties
// name the pixmap, so that however the program ends they never name a
// pixmap that died with it (a later client given the same id would be taken
// for the background's owner). A pixmap that an earlier run retained is
// named by both properties: its owner's retained resources are freed, but
// only when the id names a pixmap other than this run's (a run of the
// program keeps only a window, and a window, or an id that names nothing,
// is simply replaced). The kill goes in the same batch as the new
// properties, with one round trip for all: a program ended at any moment
// leaves the old background named and alive, or the new one named and the
// old one freed, never a retained client that no property names. The
// server stays grabbed from the reading of the properties until the
// connection closes (the server ends a grab with its client), so the next
// run finds this one's pixmap published and its connection closed.
static void set_background(Display *display, int screen, Pixmap pixmap) {
    DEBFUNC_ENTER();
    const Window root = RootWindow(display, screen);
    const Atom rootpmap = XInternAtom(display, "_XROOTPMAP_ID", False);
    const Atom esetroot = XInternAtom(display, "ESETROOT_PMAP_ID", False);
    XGrabServer(display);
    const Pixmap previous = read_pixmap_property(display, root, rootpmap);
    const Pixmap retained = read_pixmap_property(display, root, esetroot);
    const bool free_previous =
        previous != None && previous == retained && previous != pixmap && names_pixmap(display, previous);

    // The owner may be gone already: its error is of no interest.
    outer_handler = XSetErrorHandler(ignore_kill_error);
    XSetCloseDownMode(display, RetainPermanent);
    XSetWindowBackgroundPixmap(display, root, pixmap);
    XClearWindow(display, root);
    XChangeProperty(display, root, rootpmap, XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&pixmap), 1);
    XChangeProperty(display, root, esetroot, XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&pixmap), 1);
    if (free_previous) XKillClient(display, previous);
    XSync(display, False);
    XSetErrorHandler(outer_handler);
}

// The image drivers report progress; a desktop tool shows none.
static int quiet_progress(double) {
    return 0;
}

// The image, open once: every stream the image drivers open reads it
// through a duplicate of this descriptor, from its start.
static int image_fd = -1;
// The name the drivers load it under: a path that never exists (nothing
// is below a device), so that no look at the name reaches the file system
// again, with the suffix of the type its first bytes mark (standard input
// and /dev/stdin have no suffix of their own), else of the file's own
// name, by which a format without a signature is known.
static std::string load_name;

static std::string name_to_load(const char *filename) {
    unsigned char head[16];
    const ssize_t got = pread(image_fd, head, sizeof head, 0);
    if (const char *marked = got > 0 ? bitmap_filetype_extension(head, size_t(got)) : nullptr)
        return std::string("/dev/null/image") + marked;
    const char *base = strrchr(filename, '/');
    const char *dot = strrchr(base ? base + 1 : filename, '.');
    std::string suffix;
    if (dot && dot[1] && strlen(dot) <= 8) {
        suffix = dot;
        for (size_t i = 1; i < suffix.size(); i++)
            if (!isalnum(static_cast<unsigned char>(suffix[i]))) suffix.clear();
    }
    return "/dev/null/image" + suffix;
}

static int image_access(const char *name, const char *mode) {
    return streamio_is_read(mode) && load_name == name;
}

static void *image_open(const char *, const char *mode, xfile_t *) {
    if (!streamio_is_read(mode)) return nullptr;
    const int fd = fcntl(image_fd, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return nullptr;
    if (lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return nullptr;
    }
    FILE *fp = fdopen(fd, "rb");
    if (!fp) close(fd);
    return fp;
}

// The image's stream driver: "saferio" reading a duplicate of the image's
// descriptor, and taking no other name.
static streamio_driver_t image_driver;

static void register_image_driver() {
    image_driver = *streamio_drv_safer;
    image_driver.next = nullptr;
    image_driver.hash = 0;
    image_driver.name = "deskpaint-image";
    image_driver.comments = "the image opened once, read through its descriptor";
    image_driver.supported_modes = "r";
    image_driver.iof_faccess = image_access;
    image_driver.iof_fopen = image_open;
    streamio_register_driver(&image_driver);
}

// Opens the image once: standard input for "-", else the name through the
// checked walk, which follows no other user's link where another user may
// write and opens only a regular file (also one a kernel link such as
// /dev/stdin leads to). A load waits for another run's write in place as
// the program's loads do. -1 after saying why.
static int open_image(const char *filename) {
    DEBFUNC_ENTER();
    int fd;
    const char *why = nullptr;
    if (strcmp(filename, "-") == 0) {
        fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
        struct stat status {};
        if (fd >= 0 && fstat(fd, &status) == 0 && !S_ISREG(status.st_mode)) {
            close(fd);
            fd = -1;
            errno = EINVAL;
        }
    } else {
        walk_reset();
        fd = walk_open_regular(filename);
        why = walk_refusal();
    }
    if (fd >= 0 && !locks_take_shared(fd, filename)) {
        locks_close(fd);
        fd = -1;
        why = "locked by another process";
    }
    if (fd < 0) {
        if (!why) why = errno == EINVAL ? "not a regular file" : strerror(errno);
        fprintf(stderr, "deskpaint: cannot read image file '%s': %s\n", filename, why);
    }
    return fd;
}

int main(int argc, char **argv) {
    DEBFUNC_ENTER();
    // An option ("--help") is answered before the display is opened; "-"
    // alone is a file name: standard input.
    if (argc != 2 || (argv[1][0] == '-' && argv[1][1] != '\0')) {
        fprintf(stderr, "usage: deskpaint <image file>\n");
        return 1;
    }
    const char *filename = argv[1];

    // Without a configuration the library's notes would go to log files in
    // the caller's directory: this program keeps to its own messages.
    xwarning_override("nil");
    xverbose_override("nil");
    xquestion_override("nil");
    progress_hook(quiet_progress);

    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        const char *name = XDisplayName(nullptr);
        if (name && *name)
            fprintf(stderr, "deskpaint: cannot open display '%s'\n", name);
        else
            fprintf(stderr, "deskpaint: cannot open display (DISPLAY is not set)\n");
        return 1;
    }

    streamio_register_driver(streamio_drv_safer);
    streamio_set_defio(streamio_drv_safer);
    image_fd = open_image(filename);
    if (image_fd < 0) {
        XCloseDisplay(display);
        return 1;
    }
    register_image_driver();
    load_name = name_to_load(filename);
    bitmapio_register_application_drivers();
    bitmap *image = bitmap_fileload(load_name.c_str());
    if (!image) {
        if (const char *why = bitmap_fileload_refusal())
            fprintf(stderr, "deskpaint: cannot read image file '%s': %s\n", filename, why);
        else
            fprintf(stderr, "deskpaint: cannot read image file '%s'\n", filename);
        XCloseDisplay(display);
        return 1;
    }
    if (bitmap_xsize(image) > PIXMAP_MAX || bitmap_ysize(image) > PIXMAP_MAX) {
        fprintf(stderr, "deskpaint: image '%s' is too large (%dx%d)\n", filename, bitmap_xsize(image),
                bitmap_ysize(image));
        bitmap_kill(image);
        XCloseDisplay(display);
        return 1;
    }

    const int screen = DefaultScreen(display);
    const Pixmap pixmap = make_pixmap(display, screen, image);
    bitmap_kill(image);
    if (pixmap == None) {
        fprintf(stderr, "deskpaint: cannot build the background for '%s'\n", filename);
        XCloseDisplay(display);
        return 1;
    }
    set_background(display, screen, pixmap);
    XCloseDisplay(display);
    return 0;
}
