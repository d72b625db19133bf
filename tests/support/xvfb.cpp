// Xvfb for the display tests: the server is started with -displayfd, so it
// chooses a free display number itself and writes it to a pipe once it
// accepts connections; the destructor stops it (only in the process that
// started it: death tests fork). Pixels are read back with XGetImage.
#include "xvfb.h"

#include "run.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// The object is left without a server on any failure, and then running() is false: a failed pipe
// or fork leaves pid_ at -1. A server that reports no number leaves display_ empty, but its pid_
// is kept so that the destructor still stops it.
Xvfb::Xvfb(int width, int height, int depth, Idle idle) {
    int fds[2];
    if (pipe(fds) != 0) return;
    // Only the read end is closed on exec. The write end must stay open across execlp because the
    // server is told its number through -displayfd.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    const std::string fd_text = std::to_string(fds[1]);
    const std::string screen =
        std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    // The parent's pid is taken before the fork so that the child can tell afterwards whether the
    // process that started it still exists.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // The server goes with the test process, even when that is killed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the test process died between fork and prctl, the death signal would never come. The
        // child's parent id then differs, and the child quits instead of starting a server that
        // nothing would stop.
        if (getppid() != parent) _exit(127);
        // The server's standard streams go to /dev/null so that its messages do not mix into the
        // test's output. If the open fails, the inherited streams stay.
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        // -noreset: a desktop always has clients, so the server keeps the
        // retained background when the last test connection closes.
        if (idle == Idle::keep)
            execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
                   "tcp", "-noreset", static_cast<char *>(nullptr));
        else
            execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
                   "tcp", static_cast<char *>(nullptr));
        // Reached only when execlp fails, for example with no Xvfb on the PATH. _exit keeps the
        // forked copy from running the test process's exit handlers and static destructors.
        _exit(127);
    }
    // The parent must close its copy of the write end. Otherwise a server that dies before
    // reporting would never produce end of file, and the loop below would wait the full timeout.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return;
    }
    // owner_ is recorded so that a forked death-test child, which has a copy of this object,
    // leaves the server alone in its destructor.
    pid_ = pid;
    owner_ = getpid();

    // The number arrives followed by a line feed once the server is ready.
    std::string number;
    // One byte is read per poll, with up to 20 seconds of silence allowed per byte, until a line
    // feed, end of file or an error. Interrupted calls are retried. Example: the server writes
    // "3\n", number becomes "3", and display_ becomes ":3".
    for (;;) {
        pollfd p = {fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, 20000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char c;
        const ssize_t n = read(fds[0], &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
}

Xvfb::~Xvfb() {
    // Forked copies and objects that never started a server do nothing here. DISPLAY is restored
    // only when make_default changed it.
    if (pid_ <= 0 || getpid() != owner_) return;
    if (made_default_) {
        if (had_display_)
            setenv("DISPLAY", old_display_.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
    // A SIGTERM that reaches the server just before it goes to sleep can be
    // lost to it (it then sleeps until a client speaks), so it is sent
    // again until the server has gone, and a server that never goes is
    // killed: the teardown of a test never hangs it.
    int status;
    // There are 400 tries at 25 ms each, about ten seconds, before SIGKILL. waitpid with WNOHANG
    // returns 0 while the server still runs. Any error other than EINTR, such as a child already
    // reaped, also ends the loop.
    for (int tries = 0; tries < 400; tries++) {
        kill(pid_, SIGTERM);
        const pid_t gone = waitpid(pid_, &status, WNOHANG);
        if (gone == pid_ || (gone < 0 && errno != EINTR)) return;
        poll(nullptr, 0, 25);
    }
    kill(pid_, SIGKILL);
    // The blocking wait reaps the killed server, retrying after interruptions, so no zombie
    // remains.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

void Xvfb::make_default() {
    // The previous DISPLAY is captured only on the first call. Repeated calls therefore still
    // restore the value from before the first one.
    if (!made_default_) {
        const char *old = getenv("DISPLAY");
        had_display_ = old != nullptr;
        if (old) old_display_ = old;
        made_default_ = true;
    }
    setenv("DISPLAY", display_.c_str(), 1);
}

namespace {

// Scales the masked bits of one channel to 8 bits. Example: mask 0xf800 gives shift 11 and width
// 5, so a full channel of 31 becomes 31 << 3 = 248. Mask 0xff0000 gives width 8, so the value is
// unchanged. A zero mask gives 0.
int channel_value(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    const int shift = std::countr_zero(mask);
    const int width = std::popcount(mask >> shift);
    const unsigned long v = (pixel & mask) >> shift;
    return width >= 8 ? static_cast<int>(v >> (width - 8)) : static_cast<int>(v << (8 - width));
}

// Swallows every X error. It is installed around requests that may name a resource that is gone,
// so that Xlib's default handler does not end the test process.
int ignore_errors(Display *, XErrorEvent *) {
    return 0;
}

RgbImage read_drawable(Display *display, Drawable drawable, int width, int height) {
    RgbImage out;
    XErrorHandler old = XSetErrorHandler(ignore_errors);
    XImage *image = XGetImage(display, drawable, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    // XSync makes any error from XGetImage arrive while the silent handler is still installed. On
    // error XGetImage returns null, and out keeps ok false.
    XSync(display, False);
    XSetErrorHandler(old);
    if (!image) return out;
    const int screen = DefaultScreen(display);
    Visual *visual = DefaultVisual(display, screen);
    // Truecolor visuals are decoded from the default visual's masks. Any other class looks each
    // pixel up in the default colormap, one round trip per pixel.
    const bool truecolor = visual->c_class == TrueColor || visual->c_class == DirectColor;
    out.width = width;
    out.height = height;
    out.rgb.reserve(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            const unsigned long pixel = XGetPixel(image, x, y);
            if (truecolor) {
                out.rgb.push_back(static_cast<uint8_t>(channel_value(pixel, visual->red_mask)));
                out.rgb.push_back(static_cast<uint8_t>(channel_value(pixel, visual->green_mask)));
                out.rgb.push_back(static_cast<uint8_t>(channel_value(pixel, visual->blue_mask)));
            } else {
                XColor color = {};
                color.pixel = pixel;
                XQueryColor(display, DefaultColormap(display, screen), &color);
                // XColor channels are 16-bit, so only the high byte is kept: 0xffff becomes 255.
                out.rgb.push_back(static_cast<uint8_t>(color.red >> 8));
                out.rgb.push_back(static_cast<uint8_t>(color.green >> 8));
                out.rgb.push_back(static_cast<uint8_t>(color.blue >> 8));
            }
        }
    }
    XDestroyImage(image);
    out.ok = true;
    return out;
}

} // namespace

RgbImage read_root_window(const std::string &name, int width, int height) {
    Display *display = XOpenDisplay(name.c_str());
    if (!display) return {};
    RgbImage image = read_drawable(display, DefaultRootWindow(display), width, height);
    XCloseDisplay(display);
    return image;
}

RgbImage read_root_window_retained(const std::string &name, int width, int height) {
    Display *display = XOpenDisplay(name.c_str());
    if (!display) return {};
    // AllTemporary frees the resources of connections that closed in RetainTemporary mode, which
    // is the reader the previous call left behind. The close-down mode is set before XCloseDisplay
    // because it takes effect when the connection closes.
    XKillClient(display, AllTemporary);
    RgbImage image = read_drawable(display, DefaultRootWindow(display), width, height);
    XSetCloseDownMode(display, RetainTemporary);
    XCloseDisplay(display);
    return image;
}

unsigned long root_pixmap_id(Display *display, const char *property_name) {
    const Atom property = XInternAtom(display, property_name, False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    unsigned long id = 0;
    // One 32-bit item of type PIXMAP is requested. Xlib hands format-32 items back as longs, which
    // is why the item is read as unsigned long. A missing property, another type or another count
    // gives 0.
    if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False, XA_PIXMAP, &type,
                           &format, &count, &after, &data) == Success &&
        type == XA_PIXMAP && count == 1 && data)
        id = *reinterpret_cast<unsigned long *>(data);
    if (data) XFree(data);
    return id;
}

unsigned long root_pixmap_id(const std::string &name, const char *property_name) {
    Display *display = XOpenDisplay(name.c_str());
    if (!display) return 0;
    const unsigned long id = root_pixmap_id(display, property_name);
    XCloseDisplay(display);
    return id;
}

std::vector<unsigned long> root_ids(Display *display, const char *property_name) {
    const Atom property = XInternAtom(display, property_name, False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    std::vector<unsigned long> ids;
    // The length argument counts 32-bit units, so at most 4096 ids are read and any further items
    // are ignored. Only format-32 data is accepted; anything else, or no property, gives an empty
    // vector.
    if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 4096, False, AnyPropertyType,
                           &type, &format, &count, &after, &data) == Success &&
        format == 32 && data) {
        const unsigned long *items = reinterpret_cast<const unsigned long *>(data);
        ids.assign(items, items + count);
    }
    if (data) XFree(data);
    return ids;
}

bool resource_exists(const std::string &name, unsigned long id) {
    Display *display = XOpenDisplay(name.c_str());
    if (!display) return false;
    XErrorHandler old = XSetErrorHandler(ignore_errors);
    Window root;
    int x, y;
    unsigned width, height, border, depth;
    // XGetGeometry succeeds for any drawable, window or pixmap. For an unknown id it returns 0,
    // and the resulting error is swallowed.
    const bool exists = XGetGeometry(display, id, &root, &x, &y, &width, &height, &border, &depth);
    XSetErrorHandler(old);
    XCloseDisplay(display);
    return exists;
}

RgbImage read_pixmap(const std::string &name, unsigned long pixmap, int width, int height) {
    Display *display = XOpenDisplay(name.c_str());
    if (!display) return {};
    // A pixmap that no longer exists makes XGetImage fail inside read_drawable, so ok comes back
    // false.
    RgbImage image = read_drawable(display, pixmap, width, height);
    XCloseDisplay(display);
    return image;
}

std::string program_bin_dir() {
    const std::string program = lumitrek_binary();
    // Everything before the last slash: "/build/bin/lumitrek" gives "/build/bin". A path without a
    // slash gives npos, and substr then returns the whole string.
    return program.substr(0, program.find_last_of('/'));
}

std::string deskpaint_binary() {
    return program_bin_dir() + "/linux/deskpaint/deskpaint";
}

namespace {

void put_le(std::string &out, uint32_t value, int bytes) {
    // Lowest byte first: 54 with 4 bytes appends 36 00 00 00 in hex.
    for (int i = 0; i < bytes; i++)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// The caller must make sure that at + bytes lies within in.
uint32_t get_le(const std::string &in, size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; i++)
        value |= uint32_t(static_cast<uint8_t>(in[at + size_t(i)])) << (8 * i);
    return value;
}

} // namespace

bool bmp_write24(const std::string &path, const RgbImage &image) {
    // Each row is padded to a multiple of 4 bytes. Example: width 5 gives 15 bytes, rounded up to
    // 18. image.rgb must hold width × height × 3 bytes.
    const size_t row = (size_t(image.width) * 3 + 3) / 4 * 4;
    const uint32_t data = static_cast<uint32_t>(row * size_t(image.height));
    std::string out = "BM";
    put_le(out, 54 + data, 4);
    put_le(out, 0, 4);
    // Pixel data starts after the 14-byte file header and the 40-byte info header, which is 54
    // bytes in all. 2835 pixels per metre is about 72 dpi.
    put_le(out, 54, 4);
    put_le(out, 40, 4);
    put_le(out, static_cast<uint32_t>(image.width), 4);
    put_le(out, static_cast<uint32_t>(image.height), 4);
    put_le(out, 1, 2);
    put_le(out, 24, 2);
    put_le(out, 0, 4);
    put_le(out, data, 4);
    put_le(out, 2835, 4);
    put_le(out, 2835, 4);
    put_le(out, 0, 4);
    put_le(out, 0, 4);
    // A positive height means bottom-up storage, so the image's last row is written first. Within
    // each row the bytes are written blue, green, red.
    for (int y = image.height - 1; y >= 0; y--) {
        const size_t start = out.size();
        for (int x = 0; x < image.width; x++) {
            const uint8_t *p = &image.rgb[(size_t(y) * size_t(image.width) + size_t(x)) * 3];
            out += static_cast<char>(p[2]);
            out += static_cast<char>(p[1]);
            out += static_cast<char>(p[0]);
        }
        out.append(row - (out.size() - start), '\0');
    }
    FILE *file = fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = fwrite(out.data(), 1, out.size(), file) == out.size();
    // fclose's result counts too, because buffered data may fail to reach the file only when it is
    // closed.
    return fclose(file) == 0 && written;
}

RgbImage bmp_read(const std::string &path) {
    RgbImage image;
    FILE *file = fopen(path.c_str(), "rb");
    if (!file) return image;
    std::string in;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
        in.append(buffer, n);
    fclose(file);

    // The header fields are read at fixed offsets: 10 pixel offset, 14 info header size, 18 width,
    // 22 height, 28 bit count, 30 compression, 46 colours used.
    if (in.size() < 54 || in[0] != 'B' || in[1] != 'M') return image;
    const uint32_t offset = get_le(in, 10, 4);
    const uint32_t header = get_le(in, 14, 4);
    const int32_t width = static_cast<int32_t>(get_le(in, 18, 4));
    const int32_t height = static_cast<int32_t>(get_le(in, 22, 4));
    const uint32_t bits = get_le(in, 28, 2);
    const uint32_t compression = get_le(in, 30, 4);
    uint32_t colors = get_le(in, 46, 4);
    if (header < 40 || compression != 0 || width <= 0 || height == 0 || (bits != 8 && bits != 24))
        return image;
    // A negative height marks top-down rows.
    const int rows = height < 0 ? -height : height;
    // For 8-bit files, 0 colours used means a full 256-entry table.
    if (bits == 8 && colors == 0) colors = 256;
    // The colour map follows the 14-byte file header and the info header. Its entries are blue,
    // green, red, reserved.
    const size_t palette = 14 + size_t(header);
    if (bits == 8 && (colors > 256 || palette + size_t(colors) * 4 > in.size())) return image;
    const size_t row = (size_t(width) * (bits / 8) + 3) / 4 * 4;
    // Every pixel row is checked to lie within the file before the loop, so the loop never reads
    // past the end. Example: width 3 at 24 bits gives 9 bytes, padded to 12 per row.
    if (size_t(offset) + row * size_t(rows) > in.size()) return image;

    image.width = width;
    image.height = rows;
    image.rgb.resize(size_t(width) * size_t(rows) * 3);
    for (int y = 0; y < rows; y++) {
        // In bottom-up files the top image row is stored last: with rows 4, y 0 reads stored row
        // 3.
        const int stored = height < 0 ? y : rows - 1 - y;
        const size_t at = size_t(offset) + size_t(stored) * row;
        for (int x = 0; x < width; x++) {
            uint8_t *out = &image.rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            if (bits == 24) {
                out[0] = static_cast<uint8_t>(in[at + size_t(x) * 3 + 2]);
                out[1] = static_cast<uint8_t>(in[at + size_t(x) * 3 + 1]);
                out[2] = static_cast<uint8_t>(in[at + size_t(x) * 3]);
            } else {
                const uint32_t index = static_cast<uint8_t>(in[at + size_t(x)]);
                // An index beyond the colour map rejects the whole file, returning a fresh image
                // with ok false.
                if (index >= colors) return RgbImage{};
                const size_t entry = palette + size_t(index) * 4;
                out[0] = static_cast<uint8_t>(in[entry + 2]);
                out[1] = static_cast<uint8_t>(in[entry + 1]);
                out[2] = static_cast<uint8_t>(in[entry]);
            }
        }
    }
    image.ok = true;
    return image;
}
