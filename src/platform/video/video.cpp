// Video layer of the Linux desktop: the screen is a bitmap in memory, and a
// flush saves it as a windows bitmap and runs the desktop program on it,
// which makes it the desktop background; the program runs only from a place
// that no other user can change. In the user's private temporary directory
// (judged again whenever it or a folder above it changes) the picture is
// renamed into place under its name, which the program is given, from a
// name no one can foresee (an unnamed file linked there, through
// /proc/self/fd only where the kernel links no descriptor, and without /proc
// a file created under that name); anywhere else it has no name at all, and
// no name in the directory is looked at (an unnamed file, or one whose
// unforeseeable name goes once it is written) and is handed over open as
// the program's standard input (named /dev/stdin where /proc shows it, "-"
// where there is no /proc). Either way it is written only through the
// descriptor it was made with. Of the X server only the default screen's
// properties are read, through one connection that the layer opens at its
// first need, has the server retain from then on and keeps until it is
// closed: a server that resets when its last client leaves must never see
// the layer leave, however the run ends.
#include "platform/video/video.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "file/config.h"
#include "file/path.h"
#include "file/streamio/streamio.h"
#include "file/streamio/walk_internal.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapio.h"
#include "platform/system.h"
#include "platform/trust.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static const char *source_ident = "platform::video";

// The desktop image and the desktop program, as placeholder texts that the
// configuration expands.
static const char *savename = "$path.tmp$/lumitrek-desktop.bmp";
static const char *deskpaint = "$path.bin$/linux/deskpaint/deskpaint";

static constexpr const char *no_server = "failed to connect to X server";
static constexpr const char *server_died = "failed to communicate with X server (server died)";

// The screen, owned by the layer from video_setmode to video_close.
static bitmap *screen;
// Set while a flush runs: a progress report from inside the save must not
// start another flush.
static int flushing;

// The layer's connection to the default display, NULL while none is open.
static Display *display;
// Set once Xlib has reported the connection lost: it is not touched again.
static int connection_lost;
static XIOErrorHandler previous_io_handler;

// The root property listing the tokens of the layer's connections (see
// join), and the most entries read from it (as many as a server can have
// clients).
static constexpr const char *tokens_property = "_LUMITREK_VIDEO_ID";
static constexpr long tokens_max = 2048;
// The property that each token carries: its own id. A new window has no
// properties, so a window that carries it was made by a connection of the
// layer, and no other client is ever taken for one.
static constexpr const char *token_mark = "_LUMITREK_VIDEO_TOKEN";
// This connection's token, an unmapped input-only window.
static Window token;

// Xlib calls this when the server goes away under an open connection; left
// to itself it would end the process without the system's abort report.
static int connection_broken(Display *) {
    connection_lost = 1;
    XERROR("%s", server_died);
    return 0; // not reached: the fatal error ends the run
}

// Ids of gone clients and resources are expected while the tokens are
// checked, and a server may refuse a client the grab or the retaining: such
// errors are of no interest.
static int ignore_error(Display *, XErrorEvent *) {
    return 0;
}

// The selection that a connection of the layer owns while it is open. The
// server drops a client's selections when its connection closes, retained
// or not: it tells a run in progress from a connection left behind.
static std::string open_mark(Window id) {
    char name[64];
    snprintf(name, sizeof name, "_LUMITREK_VIDEO_OPEN_%lX", id);
    return name;
}

// Whether the id names a token of the layer: a window that carries the mark
// naming itself. A listed id whose connection was killed from outside names
// nothing, or a resource of whichever client got the slot since (a pixmap,
// a window of its own): that client is never taken for a run's.
static bool names_token(Display *server, Window id) {
    const Atom mark = XInternAtom(server, token_mark, True);
    if (id == None || mark == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    bool names = false;
    if (XGetWindowProperty(server, id, mark, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
            Success &&
        type == XA_WINDOW && format == 32 && count == 1 && data)
        // Xlib hands 32-bit items over as longs.
        names = *reinterpret_cast<const unsigned long *>(data) == id;
    if (data) XFree(data);
    return names;
}

static bool still_open(Display *server, Window id) {
    const Atom mark = XInternAtom(server, open_mark(id).c_str(), True);
    return mark != None && XGetSelectionOwner(server, mark) != None;
}

// Rewrites the token list, which the caller holds the server grabbed for:
// the tokens of connections still open stay, the clients of those left
// behind are killed (each leaving or joining connection frees the ones
// before it), and ids that name no token (stale entries, somebody else's
// ids) are dropped without a kill; this connection's token ends the list.
static void publish_tokens(Display *server) {
    DEBFUNC_ENTER();
    const Window root = DefaultRootWindow(server);
    const Atom property = XInternAtom(server, tokens_property, False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    std::vector<Window> listed;
    if (XGetWindowProperty(server, root, property, 0, tokens_max, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        format == 32 && data) {
        const unsigned long *ids = reinterpret_cast<const unsigned long *>(data);
        listed.assign(ids, ids + count);
    }
    if (data) XFree(data);

    std::vector<Window> kept;
    for (const Window id : listed) {
        if (id == token || std::find(kept.begin(), kept.end(), id) != kept.end() || !names_token(server, id))
            continue;
        if (still_open(server, id))
            kept.push_back(id);
        else
            XKillClient(server, id);
    }
    kept.push_back(token);
    XChangeProperty(server, root, property, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(kept.data()), static_cast<int>(kept.size()));
}

// A server started without -noreset resets when its last ordinary client
// leaves, and the reset takes the desktop background with it (the desktop
// program leaves its pixmap retained, which does not count as a client).
// So the layer's connection is retained from its first use on: a run that
// ends by a signal leaves it as one that ends normally. Each connection owns
// a token, listed in a root property, through which later connections free
// it once it is closed; the list is read and rewritten under a server grab,
// so that runs side by side neither kill each other nor lose a token. The
// connection is retained only after the list names its token, in the same
// batch: a run that ends before leaves nothing, and its entry, naming a gone
// window, is dropped by the next connection.
static void join(Display *server) {
    DEBFUNC_ENTER();
    XErrorHandler handler = XSetErrorHandler(ignore_error);
    XGrabServer(server);
    const Window root = DefaultRootWindow(server);
    XSetWindowAttributes attributes = {};
    attributes.override_redirect = True;
    token = XCreateWindow(server, root, -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, CWOverrideRedirect,
                          &attributes);
    XChangeProperty(server, token, XInternAtom(server, token_mark, False), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&token), 1);
    XSetSelectionOwner(server, XInternAtom(server, open_mark(token).c_str(), False), root, CurrentTime);
    publish_tokens(server);
    XSetCloseDownMode(server, RetainPermanent);
    XUngrabServer(server);
    XSync(server, False);
    XSetErrorHandler(handler);
}

// The last word of the connection: the list is tidied once more and the
// connection closes while it holds the grab (the server ends a grab with its
// client), so the next one to look finds it closed.
static void leave(Display *server) {
    DEBFUNC_ENTER();
    XErrorHandler handler = XSetErrorHandler(ignore_error);
    XGrabServer(server);
    publish_tokens(server);
    XCloseDisplay(server);
    XSetErrorHandler(handler);
}

// The layer's connection, opened at the first need; NULL when the default
// display does not open.
static Display *connection() {
    DEBFUNC_ENTER();
    if (!display) {
        display = XOpenDisplay(nullptr);
        if (display) {
            connection_lost = 0;
            previous_io_handler = XSetIOErrorHandler(connection_broken);
            join(display);
        }
    }
    return display;
}

// The server must answer: a round trip finds a server that went away since
// the last call, and the I/O error handler ends the run.
static void require_display() {
    DEBFUNC_ENTER();
    Display *server = connection();
    if (!server) XERROR("%s", server_died);
    XSync(server, False);
}

static void disconnect() {
    DEBFUNC_ENTER();
    if (!display) return;
    if (!connection_lost) leave(display);
    display = nullptr;
    token = None;
    XSetIOErrorHandler(previous_io_handler);
    previous_io_handler = nullptr;
}

static const bitmap *require_screen(const char *operation) {
    DEBFUNC_ENTER();
    if (!screen) XERROR("%s() called before a video mode was set", operation);
    return screen;
}

int video_probe(video_probe_info *info) {
    DEBFUNC_ENTER();
    xassert(info);
    info->xsize = info->ysize = info->bpp = -1;
    info->flags = 0;
    Display *server = connection();
    if (!server) return 0;
    const int number = DefaultScreen(server);
    info->xsize = DisplayWidth(server, number);
    info->ysize = DisplayHeight(server, number);
    info->bpp = DefaultDepth(server, number);
    info->flags = VIDEO_LINEAR_ALLOWED | VIDEO_WINDOWED;
    return 1;
}

void video_print_info() {
    DEBFUNC_ENTER();
    Display *server = connection();
    if (!server) return;
    printf("%s version %d of the X Window System, X%d R%d (with MIT's shm extensions) connection #%d\n",
           ServerVendor(server), VendorRelease(server), ProtocolVersion(server), ProtocolRevision(server),
           ConnectionNumber(server));
    printf("default depth is %d bpp, %d screen(s) available\n", DefaultDepth(server, DefaultScreen(server)),
           ScreenCount(server));
    fflush(stdout);
}

const char *video_setmode(int xsize, int ysize, int bpp) {
    DEBFUNC_ENTER();
    if (!connection()) return no_server;
    if (screen) bitmap_kill(screen);
    screen = nullptr;
    screen = bitmap_alloc2(xsize, ysize, bpp);
    return nullptr;
}

void video_close() {
    DEBFUNC_ENTER();
    if (screen) bitmap_kill(screen);
    screen = nullptr;
    disconnect();
}

void video_deinit() {
    DEBFUNC_ENTER();
    disconnect();
}

int video_xsize() {
    DEBFUNC_ENTER();
    return bitmap_xsize(require_screen("video_xsize"));
}

int video_ysize() {
    DEBFUNC_ENTER();
    return bitmap_ysize(require_screen("video_ysize"));
}

int video_bpp() {
    DEBFUNC_ENTER();
    return bitmap_bpp(require_screen("video_bpp"));
}

uint8_t *video_linear() {
    DEBFUNC_ENTER();
    require_display();
    return bitmap_bits(require_screen("video_linear"));
}

int video_get_mask(color_mask_t *mask) {
    DEBFUNC_ENTER();
    const char *name = nullptr;
    switch (bitmap_bpp(require_screen("video_get_mask"))) {
    case 15:
        name = "rgb555";
        break;
    case 16:
        name = "rgb565";
        break;
    case 24:
        name = "bgr24";
        break;
    case 32:
        name = "abgr32";
        break;
    default:
        return 0;
    }
    return color_getmask(name, mask) ? 1 : 0;
}

int video_setpal(const colormap *) {
    DEBFUNC_ENTER();
    return 0;
}

int video_getpal(colormap *) {
    DEBFUNC_ENTER();
    return 0;
}

int video_is_text() {
    return 1;
}

void video_force_text() {}

// The windows bitmap driver writes 8 and 24 bits only: a screen of another
// depth is saved as a 24-bit copy, so the desktop image is always a valid
// file. The screen's pixels are in its native channel layout.
static bitmap *truecolor_copy(const bitmap *source) {
    DEBFUNC_ENTER();
    const int bpp = bitmap_bpp(source);
    bitmap *copy = bitmap_alloc2(bitmap_xsize(source), bitmap_ysize(source), 24);
    const size_t pixels = size_t(bitmap_xsize(source)) * size_t(bitmap_ysize(source));
    const uint8_t *from = bitmap_bits(source);
    uint8_t *to = bitmap_bits(copy);
    for (size_t i = 0; i < pixels; i++) {
        int word;
        if (bpp == 32) {
            word = int(uint32_t(from[0]) | uint32_t(from[1]) << 8 | uint32_t(from[2]) << 16 |
                       uint32_t(from[3]) << 24);
            from += 4;
        } else {
            word = from[0] | from[1] << 8;
            from += 2;
        }
        int r, g, b;
        color_unpack(nullptr, word, &r, &g, &b, nullptr, bpp);
        to[0] = uint8_t(r);
        to[1] = uint8_t(g);
        to[2] = uint8_t(b);
        to += 3;
    }
    return copy;
}

// Saves the screen through the descriptor `fd`, with the windows bitmap
// driver named (a name without ".bmp" would pick a saver by depth). 0, or
// why it failed: the system's reason, or else the save's own.
static std::string save_screen(int fd) {
    DEBFUNC_ENTER();
    const char *name = streamio_descriptor_begin(fd);
    const int bpp = bitmap_bpp(screen);
    int saved;
    if (bpp == 8 || bpp == 24) {
        saved = bitmap_filesave(screen, name, "windows bitmap");
    } else {
        bitmap *copy = truecolor_copy(screen);
        saved = bitmap_filesave(copy, name, "windows bitmap");
        bitmap_kill(copy);
    }
    const int error = streamio_descriptor_end();
    if (error) return strerror(error);
    if (saved) return "";
    const char *failure = bitmap_filesave_failure();
    return failure ? failure : strerror(EIO);
}

// The image is not shown: said once in the run, naming the file and why.
static void not_shown(const char *filename, const char *why) {
    DEBFUNC_ENTER();
    walk_say_refusal("show", filename, why ? why : strerror(errno ? errno : EIO));
}

// Holds every catchable signal that ends the run while a named file of the
// run's own is in the temporary directory, so that none is left there: a
// signal that comes meanwhile ends the run once it is let through.
namespace {
struct held_signals_t {
    sigset_t kept;
    held_signals_t() {
        sigset_t all;
        sigfillset(&all);
        for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
            sigdelset(&all, sig);
        sigprocmask(SIG_BLOCK, &all, &kept);
    }
    ~held_signals_t() { sigprocmask(SIG_SETMASK, &kept, nullptr); }
    held_signals_t(const held_signals_t &) = delete;
    held_signals_t &operator=(const held_signals_t &) = delete;
};
} // namespace

// Whether the directory of the desktop image, open at `dir` and named
// `path`, is the user's private one (trust_private_directory). The verdict
// holds while the name leads to the same directory and that directory and
// every one above it keep the status and ACL they were judged with; any
// change (made a team's 2775 folder, given a teammate's ACL entry) judges
// again.
static bool private_directory(const std::string &path, int dir) {
    DEBFUNC_ENTER();
    static std::string judged_path;
    static struct stat judged {};
    static std::vector<trust_folder_t> folders;
    static bool judged_private = false, known = false;
    struct stat here {};
    if (fstat(dir, &here) != 0) return false;
    if (known && judged_path == path && walk_same_inode(here, judged) && trust_folders_unchanged(folders))
        return judged_private;
    struct stat info {};
    judged_private = trust_private_directory(path, &info, &folders).empty() && walk_same_inode(info, here);
    judged = here;
    judged_path = path;
    known = true;
    return judged_private;
}

// The development build's tests take the way of a file system without
// unnamed files, which would otherwise never run.
static bool unnamed_files_refused() {
    static const bool refused = system_test_switch("WREN_TEST_NO_TMPFILE");
    return refused;
}

// A name beside `leaf` that no one can foresee.
static std::string unforeseen_name(const std::string &leaf) {
    uint64_t draw = 0;
    if (getrandom(&draw, sizeof draw, 0) != ssize_t(sizeof draw)) return "";
    char kind[24];
    snprintf(kind, sizeof kind, "%016llx", static_cast<unsigned long long>(draw));
    return walk_sibling_name(leaf, kind);
}

// The picture without a name, in a directory that others may change (open
// at `dir`): an unnamed file of the run's, or, where the file system makes
// none, one created under a name no one can foresee and removed once
// written. The descriptor, read from its start, or -1 (said once).
static int save_unnamed(const char *filename, int dir, const std::string &leaf) {
    DEBFUNC_ENTER();
    int fd = unnamed_files_refused() ? (errno = EOPNOTSUPP, -1)
                                     : openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const std::string why = save_screen(fd);
        if (why.empty()) return fd;
        close(fd);
        not_shown(filename, why.c_str());
        return -1;
    }
    // Older kernels take O_TMPFILE for a directory (EISDIR).
    if (errno != EOPNOTSUPP && errno != EISDIR) {
        not_shown(filename, strerror(errno));
        return -1;
    }
    held_signals_t held;
    std::string named;
    for (int attempt = 0; fd < 0 && attempt < 8; attempt++) {
        named = unforeseen_name(leaf);
        if (named.empty()) break;
        fd = openat(dir, named.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        not_shown(filename, strerror(errno ? errno : EEXIST));
        return -1;
    }
    std::string why = save_screen(fd);
    // Removed only while the name still leads to the run's own file.
    struct stat own {
    }, entry{};
    if (fstat(fd, &own) == 0 && fstatat(dir, named.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        walk_same_inode(own, entry))
        unlinkat(dir, named.c_str(), 0);
    if (why.empty() && (fstat(fd, &own) != 0 || own.st_nlink != 0))
        why = "the picture could not be made without a name";
    if (why.empty()) return fd;
    close(fd);
    not_shown(filename, why.c_str());
    return -1;
}

// How an unnamed file is given a name in the private directory: through
// linkat's AT_EMPTY_PATH (which the kernel may keep for a capability), else
// through the process file system's link to the descriptor (where /proc is
// mounted); what the kernel refused once is not asked again in the run.
static bool empty_path_refused, proc_link_refused;

// Links the unnamed file open at `fd` as `name` in `dir`: 0, or the errno
// of the last way tried (ENOENT or EPERM where none works here).
static int link_unnamed(int fd, int dir, const std::string &name) {
    DEBFUNC_ENTER();
    if (!empty_path_refused) {
        if (linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT && errno != EPERM && errno != EINVAL) return errno;
        empty_path_refused = true;
    }
    if (!proc_link_refused) {
        char own[40];
        snprintf(own, sizeof own, "/proc/self/fd/%d", fd);
        if (linkat(AT_FDCWD, own, dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
        if (errno != ENOENT && errno != EPERM && errno != EXDEV && errno != ENOTDIR) return errno;
        proc_link_refused = true;
    }
    return ENOENT;
}

// The picture made under a name no one can foresee beside `leaf` and
// renamed over it: where `fd` is given, the unnamed file that holds it is
// linked under that name (a name taken is drawn again), else a new file is
// created there exclusively and the picture saved into it. Catchable signals
// are held from the name's making to the rename, so that only a kill can
// leave the file. "" when in place, else why not; `unlinkable` is set where
// the unnamed file could not be linked here at all.
static std::string put_in_place(int dir, const std::string &leaf, int fd, bool *unlinkable) {
    DEBFUNC_ENTER();
    held_signals_t held;
    std::string named, why;
    int made = -1, error = EEXIST;
    for (int attempt = 0; attempt < 8 && error == EEXIST; attempt++) {
        named = unforeseen_name(leaf);
        if (named.empty()) {
            error = errno ? errno : EIO;
            break;
        }
        if (fd >= 0) {
            error = link_unnamed(fd, dir, named);
        } else {
            made = openat(dir, named.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            error = made < 0 ? errno : 0;
        }
    }
    if (error != 0) {
        *unlinkable = fd >= 0 && empty_path_refused && proc_link_refused;
        return strerror(error);
    }
    if (made >= 0) {
        why = save_screen(made);
        if (close(made) != 0 && why.empty()) why = strerror(errno);
    }
    if (why.empty() && renameat(dir, named.c_str(), dir, leaf.c_str()) != 0) why = strerror(errno);
    if (!why.empty()) unlinkat(dir, named.c_str(), 0);
    return why;
}

// The picture under its name, in the user's private directory (open at
// `dir`): saved into an unnamed file, which gets a name no one can foresee
// only once it is whole and is renamed over whatever the name held at
// once, so that the name always leads to a whole picture and no two runs
// share a name of their making. Where the file system makes no unnamed file
// or none can be linked, a file created under such a name takes its place.
// True when it is in place; else said once.
static bool save_named(const char *filename, int dir, const std::string &leaf) {
    DEBFUNC_ENTER();
    std::string why;
    bool unlinkable = false;
    if (!unnamed_files_refused() && !(empty_path_refused && proc_link_refused)) {
        // Without O_EXCL, so that it may be linked.
        const int fd = openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            why = save_screen(fd);
            if (why.empty()) why = put_in_place(dir, leaf, fd, &unlinkable);
            close(fd);
            if (why.empty()) return true;
            if (!unlinkable) {
                not_shown(filename, why.c_str());
                return false;
            }
        } else if (errno != EOPNOTSUPP && errno != EISDIR) {
            // Older kernels take O_TMPFILE for a directory (EISDIR).
            not_shown(filename, strerror(errno));
            return false;
        }
    }
    why = put_in_place(dir, leaf, -1, &unlinkable);
    if (why.empty()) return true;
    not_shown(filename, why.c_str());
    return false;
}

// The argument that leads the desktop program to its standard input
// (`fd` there): /dev/stdin, where /proc shows this run's descriptors as the
// kernel's links, and "-" where it does not (/dev/stdin then leads
// nowhere). /proc is only looked at, never required.
static const char *input_argument(int fd) {
    DEBFUNC_ENTER();
    char own[40];
    snprintf(own, sizeof own, "/proc/self/fd/%d", fd);
    struct stat through {
    }, opened{}, link{};
    const bool linked = stat(own, &through) == 0 && fstat(fd, &opened) == 0 &&
                        walk_same_inode(through, opened) && lstat("/dev/stdin", &link) == 0;
    return linked ? "/dev/stdin" : "-";
}

// Runs the desktop program on the image open at `fd`, as its standard
// input: the program reads what the run saved and checked, never a name
// that another user could change in between. The run's own standard input
// is set aside for the time the program runs, and a failing program does
// not stop the run.
static void run_program(const std::string &program, int fd) {
    DEBFUNC_ENTER();
    if (lseek(fd, 0, SEEK_SET) != 0) return;
    const std::string line = system_shell_word(program.c_str()) + ' ' + input_argument(fd);
    const int kept = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    if (dup2(fd, STDIN_FILENO) < 0) {
        if (kept >= 0) close(kept);
        return;
    }
    system_run(line.c_str());
    if (kept >= 0) {
        dup2(kept, STDIN_FILENO);
        close(kept);
    } else {
        close(STDIN_FILENO);
    }
}

// Runs the desktop program on the image's path, its only argument. A
// relative path starts with "./", so that no program takes one that starts
// with "-" for an option.
static void run_program_on(const std::string &program, const char *filename) {
    DEBFUNC_ENTER();
    std::string path = filename;
    if (path[0] != '/' && path.compare(0, 2, "./") != 0) path = "./" + path;
    const std::string line = system_shell_word(program.c_str()) + ' ' + system_shell_word(path.c_str());
    system_run(line.c_str());
}

// The desktop program as configured: a relative path is read from the
// directory of the configuration file that names it (the working directory
// when there is none), so that no run takes whatever program lies at that
// place relative to wherever it was started.
static std::string configured_program() {
    DEBFUNC_ENTER();
    char *expanded = config_alias(deskpaint);
    xverify(expanded);
    std::string program = path_unix(expanded);
    xfree(expanded);
    if (!program.empty() && program[0] != '/') {
        std::string directory = ".";
        if (const char *file = config_filename()) {
            std::string name = file;
            std::replace(name.begin(), name.end(), '\\', '/');
            const size_t slash = name.find_last_of('/');
            if (slash != std::string::npos) directory = slash == 0 ? "/" : name.substr(0, slash);
        }
        program = directory + "/" + program;
    }
    return program;
}

// The desktop program's canonical path, run in its place so that nothing
// can change what the checked name leads to; fatal when it is not trusted.
// The name is checked as configured, before its links are resolved: a
// directory or link of another user's on the way could choose the program
// even where the file it leads to is one of root's.
static std::string trusted_program() {
    DEBFUNC_ENTER();
    const std::string program = configured_program();
    std::string canonical;
    std::string why = trust_given_path(program, &canonical);
    if (!why.empty()) XERROR("refusing to run the desktop program '%s': %s", program.c_str(), why.c_str());
    why = trust_path(canonical);
    if (!why.empty()) XERROR("refusing to run the desktop program '%s': %s", canonical.c_str(), why.c_str());
    return canonical;
}

void video_check_program() {
    DEBFUNC_ENTER();
    trusted_program();
}

// Shows the picture: in the user's private directory under its name, which
// the desktop program is given; anywhere else without a name, handed over
// open as the program's standard input. Another user's entry under the
// name is never read, removed or followed there, and a failure of the
// user's own (a read-only directory, a full disk) leaves the picture
// unshown, said once: the run goes on.
static void show(const std::string &program, const char *filename) {
    DEBFUNC_ENTER();
    const char *slash = strrchr(filename, '/');
    const std::string directory = !slash ? "." : slash == filename ? "/" : std::string(filename, slash);
    const std::string leaf = slash ? slash + 1 : filename;
    // The walk ends on the directory itself: the route is chosen, and the
    // unnamed one taken, without a look at any name inside it.
    walked_t walked;
    walk_reset();
    if (leaf.empty() || !walk_folder(directory.c_str(), &walked)) {
        not_shown(filename, leaf.empty() ? strerror(EISDIR) : walk_refusal());
        walk_reset();
        return;
    }
    walk_reset();
    if (private_directory(directory, walked.dir)) {
        const bool saved = save_named(filename, walked.dir, leaf);
        close(walked.dir);
        if (saved) run_program_on(program, filename);
        return;
    }
    const int fd = save_unnamed(filename, walked.dir, leaf);
    close(walked.dir);
    if (fd < 0) return;
    run_program(program, fd);
    close(fd);
}

int video_flush() {
    DEBFUNC_ENTER();
    if (flushing) return 0;
    require_display();
    require_screen("video_flush");
    const std::string program = trusted_program();
    char *filename = streamio_map_name(savename);
    flushing = 1;
    show(program, filename);
    flushing = 0;
    xfree(filename);
    return 1;
}
