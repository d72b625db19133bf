// The desktop program and the program's display path, run as built against
// a virtual X server that each test starts itself: deskpaint makes an image
// the root window's background and keeps it in the published root pixmap;
// lumitrek describes the server, probes it, and fails cleanly without one.
// The clients that runs leave retained are counted with the X-Resource
// extension's client list; a relay on a loopback port cuts the desktop
// program's connection after any one of its requests.
#include "namespace.h"
#include "run.h"
#include "xvfb.h"

#include "core/wren.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/extensions/XResproto.h>
#undef min
#undef max

namespace {

namespace fs = std::filesystem;

// A small image whose every pixel differs from its neighbours.
RgbImage test_image(int width, int height, int seed) {
    RgbImage image;
    image.width = width;
    image.height = height;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            image.rgb.push_back(static_cast<uint8_t>(x * 23 + seed));
            image.rgb.push_back(static_cast<uint8_t>(y * 41 + seed * 3));
            image.rgb.push_back(static_cast<uint8_t>((x ^ y) * 9 + 7));
        }
    }
    image.ok = true;
    return image;
}

bool same_pixels(const RgbImage &a, const RgbImage &b) {
    return a.ok && b.ok && a.width == b.width && a.height == b.height && a.rgb == b.rgb;
}

RunOptions on_display(const Xvfb &server) {
    RunOptions options;
    options.env = {{"DISPLAY", server.display()}};
    return options;
}

// The test configuration with "$path.bin$" naming the built programs.
void write_display_config(const Sandbox &box, int seed = 1000) {
    box.write_config({{"lumitrek.file.paths", "$path.bin$", program_bin_dir()},
                      {"lumitrek.runtime.random-seeds", "seed.rand", std::to_string(seed)}});
}

// The server's clients other than its own and the asking one, retained ones
// included, by the base of their resource ids, as the X-Resource extension
// lists them (one request, sent through Xlib's request layer), and the mask
// that takes a resource id to its client's base.
struct Clients {
    std::set<unsigned long> bases;
    unsigned long mask = 0;
    bool ok = false;
};

Clients other_clients(Display *dpy) {
    Clients clients;
    int opcode, event, error;
    if (!XQueryExtension(dpy, XRES_NAME, &opcode, &event, &error)) return clients;
    LockDisplay(dpy);
    auto *request =
        static_cast<xXResQueryClientsReq *>(_XGetRequest(dpy, X_XResQueryClients, sz_xXResQueryClientsReq));
    request->reqType = static_cast<CARD8>(opcode);
    request->XResReqType = X_XResQueryClients;
    xXResQueryClientsReply reply;
    if (_XReply(dpy, reinterpret_cast<xReply *>(&reply), 0, xFalse)) {
        std::vector<xXResClient> list(reply.num_clients);
        _XRead(dpy, reinterpret_cast<char *>(list.data()), long(list.size()) * sz_xXResClient);
        for (const xXResClient &client : list) {
            if (client.resource_base != 0 && client.resource_base != dpy->resource_base)
                clients.bases.insert(client.resource_base);
            clients.mask = client.resource_mask;
        }
        clients.ok = true;
    }
    UnlockDisplay(dpy);
    SyncHandle();
    return clients;
}

// The server's other clients whose resources no root property names: the
// background's owner and the runs' listed tokens are named, any other
// retained client is one that nothing will ever free.
Clients unnamed_clients(const Xvfb &server) {
    Display *display = XOpenDisplay(server.display().c_str());
    if (!display) return {};
    Clients clients = other_clients(display);
    std::vector<unsigned long> named = root_ids(display, "_LUMITREK_VIDEO_ID");
    for (const char *property : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"})
        named.push_back(root_pixmap_id(display, property));
    XCloseDisplay(display);
    for (const unsigned long id : named)
        if (id) clients.bases.erase(id & ~clients.mask);
    return clients;
}

// Publishes the id in both root properties through which a background's
// owner hands it over.
void publish_background(Display *display, unsigned long id) {
    for (const char *name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"})
        XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, name, False), XA_PIXMAP, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char *>(&id), 1);
    XSync(display, False);
}

// A listening socket on a free loopback port that the display name
// "127.0.0.1:N" reaches (port 6000 + N), and that N.
int listen_for_display(int *number) {
    for (int n = 150; n < 450; n++) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(6000 + n));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 && listen(fd, 1) == 0) {
            *number = n;
            return fd;
        }
        close(fd);
    }
    return -1;
}

bool write_all(int fd, const char *data, size_t size) {
    while (size) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The length of the connection setup or request at the start of the bytes a
// client sent, 0 while it is incomplete.
size_t x_unit_size(const std::string &bytes, bool setup, bool big_endian) {
    const auto byte = [&](size_t i) { return uint32_t(uint8_t(bytes[i])); };
    const auto card16 = [&](size_t i) {
        return big_endian ? byte(i) << 8 | byte(i + 1) : byte(i) | byte(i + 1) << 8;
    };
    const auto pad4 = [](size_t n) { return (n + 3) & ~size_t(3); };
    if (setup) return bytes.size() < 12 ? 0 : 12 + pad4(card16(6)) + pad4(card16(8));
    if (bytes.size() < 4) return 0;
    if (card16(2) != 0) return size_t(card16(2)) * 4;
    // A big request: the length follows in 32 bits.
    if (bytes.size() < 8) return 0;
    const uint32_t words = big_endian ? card16(4) << 16 | card16(6) : card16(4) | card16(6) << 16;
    return std::max<size_t>(size_t(words) * 4, 8);
}

// Relays one client connection from the listener to the server and counts
// what the client sends after the connection setup: its requests, or its
// writes (what it sends at once, which an interrupt cannot split: the
// client always waits for a reply before it writes again). With cut above
// 0 the relay ends the connection after that many, as the client's end
// would: the server carries out what it got and closes the client, and then
// the client loses its connection. Returns the count passed on, -1 when no
// client came.
enum class Unit { request, write };

int relay_connection(int listener, const std::string &server_display, int cut, Unit unit) {
    pollfd waiting = {listener, POLLIN, 0};
    if (poll(&waiting, 1, 30000) != 1) return -1;
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return -1;
    const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "/tmp/.X11-unix/X%s", server_display.c_str() + 1);
    if (connect(server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(server);
        close(client);
        return -1;
    }
    std::string pending;
    bool setup = true, big_endian = false, cut_off = false;
    int passed = 0;
    char buffer[65536];
    for (;;) {
        pollfd fds[2] = {{server, POLLIN, 0}, {client, short(cut_off ? 0 : POLLIN), 0}};
        if (poll(fds, 2, 30000) <= 0) break;
        if (fds[0].revents) {
            const ssize_t n = read(server, buffer, sizeof buffer);
            if (n <= 0) break; // the server closed the client
            if (!cut_off) write_all(client, buffer, size_t(n));
        }
        if (fds[1].revents) {
            const ssize_t n = read(client, buffer, sizeof buffer);
            if (n <= 0) break;
            pending.append(buffer, size_t(n));
            if (setup) big_endian = pending[0] == 'B';
            while (!cut_off) {
                const size_t size = x_unit_size(pending, setup, big_endian);
                if (!size || size > pending.size()) break;
                write_all(server, pending.data(), size);
                pending.erase(0, size);
                const bool counts = !setup && (unit == Unit::request || pending.empty());
                setup = false;
                if (counts && ++passed == cut) {
                    shutdown(server, SHUT_WR);
                    cut_off = true;
                }
            }
        }
    }
    close(server);
    close(client);
    return passed;
}

// A relay on a loopback display between the runs given to it and the
// server: each run through it has its connection cut after its `cut`-th
// unit (0: never), and gives the count of units passed on.
class Relay {
  public:
    explicit Relay(const Xvfb &server) : server_(server.display()) {
        int number = 0;
        listener_ = listen_for_display(&number);
        options_.env = {{"DISPLAY", "127.0.0.1:" + std::to_string(number)}};
    }
    ~Relay() {
        if (listener_ >= 0) close(listener_);
    }
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;
    bool listening() const { return listener_ >= 0; }
    // Calls `run` with the options that make a run connect through the relay.
    template <typename Run> int pass(int cut, Unit unit, Run run) {
        auto relay = std::async(std::launch::async, relay_connection, listener_, server_, cut, unit);
        run(options_);
        return relay.get();
    }

  private:
    std::string server_;
    int listener_ = -1;
    RunOptions options_;
};

} // namespace

TEST(Deskpaint, MakesTheImageTheRootBackgroundAndKeepsIt) {
    Xvfb server(160, 120, 24);
    ASSERT_TRUE(server.running());
    Sandbox box;
    const RgbImage image = test_image(21, 13, 5);
    ASSERT_TRUE(bmp_write24(box.path("picture.bmp"), image));

    RunResult r = box.run_program(deskpaint_binary(), {box.path("picture.bmp")}, on_display(server));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(same_pixels(image, read_root_window(server.display(), 21, 13)));
    // The background tiles the root window.
    const RgbImage tiled = read_root_window(server.display(), 42, 13);
    ASSERT_TRUE(tiled.ok);
    EXPECT_TRUE(std::equal(image.rgb.begin(), image.rgb.begin() + 21 * 3, tiled.rgb.begin() + 21 * 3));
    // The published pixmap outlives the program.
    const unsigned long pixmap = root_pixmap_id(server.display());
    ASSERT_NE(pixmap, 0u);
    EXPECT_TRUE(same_pixels(image, read_pixmap(server.display(), pixmap, 21, 13)));
}

// Run by hand, the program opens its argument once and reads only that
// descriptor: standard input for "-" (and through /dev/stdin), another
// user's picture where the user may read it; a FIFO is refused at once,
// never waited on, and so is another user's link where others may write.
TEST(Deskpaint, OpensItsArgumentOnceAndNeverWaitsOnIt) {
    Other other;
    if (!other_user(&other)) GTEST_SKIP() << "needs root and the user nobody";
    Xvfb server(64, 48, 24);
    ASSERT_TRUE(server.running());
    Sandbox box;
    ASSERT_EQ(chmod(box.dir().c_str(), 0755), 0);
    const std::string shared = box.path("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const RgbImage mine = test_image(12, 10, 3), theirs = test_image(12, 10, 61);
    ASSERT_TRUE(bmp_write24(box.path("mine.bmp"), mine));
    ASSERT_EQ(mkfifo(box.path("fifo.bmp").c_str(), 0600), 0);
    ASSERT_TRUE(in_child_as(other.uid, other.gid, {}, [&] {
        return bmp_write24(shared + "/theirs.bmp", theirs) &&
               chmod((shared + "/theirs.bmp").c_str(), 0644) == 0 &&
               mkfifo((shared + "/fifo.bmp").c_str(), 0666) == 0 &&
               symlink(box.path("mine.bmp").c_str(), (shared + "/link.bmp").c_str()) == 0;
    }));

    struct Case {
        const char *what;
        std::string argument;
        std::string input; // standard input redirected from this file
        const RgbImage *shows;
        const char *message;
    };
    const Case cases[] = {
        {"standard input as -", "-", "mine.bmp", &mine, ""},
        {"standard input as /dev/stdin", "/dev/stdin", "mine.bmp", &mine, ""},
        {"another user's picture in a 1777 folder", "shared/theirs.bmp", "", &theirs, ""},
        {"the user's own FIFO", "fifo.bmp", "", nullptr,
         "deskpaint: cannot read image file 'fifo.bmp': not a regular file\n"},
        {"another user's FIFO in a 1777 folder", "shared/fifo.bmp", "", nullptr,
         "deskpaint: cannot read image file 'shared/fifo.bmp': a FIFO of another user (nobody) in a shared "
         "sticky directory\n"},
        {"another user's link in a 1777 folder", "shared/link.bmp", "", nullptr,
         "deskpaint: cannot read image file 'shared/link.bmp': a link of another user (nobody) in a shared "
         "sticky directory\n"},
        {"a FIFO on standard input", "-", "fifo.bmp", nullptr,
         "deskpaint: cannot read image file '-': not a regular file\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const RgbImage background = test_image(12, 10, 99);
        ASSERT_TRUE(bmp_write24(box.path("background.bmp"), background));
        ASSERT_EQ(box.run_program(deskpaint_binary(), {"background.bmp"}, on_display(server)).status, 0);
        RunOptions options = on_display(server);
        options.timeout_seconds = 20;
        // A FIFO on standard input gets a writer, which never writes.
        const std::string input = c.input.empty()         ? ""
                                  : c.input == "fifo.bmp" ? " 3<> fifo.bmp < fifo.bmp"
                                                          : " < " + c.input;
        const RunResult r = box.run_program(
            "/bin/sh", {"-c", "exec \"$0\" \"$1\"" + input, deskpaint_binary(), c.argument}, options);
        EXPECT_EQ(r.status, c.shows ? 0 : 1) << r.err;
        EXPECT_EQ(r.err, c.message);
        EXPECT_TRUE(same_pixels(c.shows ? *c.shows : background, read_root_window(server.display(), 12, 10)));
    }
}

// Each run replaces the background; the pixmap of the run before is freed,
// so repeated flushes do not fill the server.
TEST(Deskpaint, ANewBackgroundFreesTheOldPixmap) {
    Xvfb server(160, 120, 24);
    ASSERT_TRUE(server.running());
    Sandbox box;
    const RgbImage first = test_image(16, 8, 1);
    const RgbImage second = test_image(16, 8, 77);
    ASSERT_TRUE(bmp_write24(box.path("first.bmp"), first));
    ASSERT_TRUE(bmp_write24(box.path("second.bmp"), second));

    ASSERT_EQ(box.run_program(deskpaint_binary(), {"first.bmp"}, on_display(server)).status, 0);
    const unsigned long old_pixmap = root_pixmap_id(server.display());
    ASSERT_TRUE(read_pixmap(server.display(), old_pixmap, 16, 8).ok);
    ASSERT_EQ(box.run_program(deskpaint_binary(), {"second.bmp"}, on_display(server)).status, 0);
    const unsigned long new_pixmap = root_pixmap_id(server.display());

    EXPECT_NE(new_pixmap, old_pixmap);
    EXPECT_FALSE(read_pixmap(server.display(), old_pixmap, 16, 8).ok);
    EXPECT_TRUE(same_pixels(second, read_pixmap(server.display(), new_pixmap, 16, 8)));
    EXPECT_TRUE(same_pixels(second, read_root_window(server.display(), 16, 8)));
}

TEST(Deskpaint, FailuresEndWithAMessageAndStatusOne) {
    Xvfb server(64, 48, 24);
    ASSERT_TRUE(server.running());
    Sandbox box;
    ASSERT_TRUE(bmp_write24(box.path("good.bmp"), test_image(8, 8, 0)));
    box.write("empty.bmp", "");
    // The signature and header chunk of a PNG, a format no driver reads.
    box.write("im.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0", 29));
    NoDisplay no_display;

    struct Case {
        const char *what;
        std::vector<std::string> args;
        bool display;
        const char *message;
    };
    const Case cases[] = {
        {"missing file",
         {"missing.bmp"},
         true,
         "deskpaint: cannot read image file 'missing.bmp': No such file or directory\n"},
        {"missing targa",
         {"missing.tga"},
         true,
         "deskpaint: cannot read image file 'missing.tga': No such file or directory\n"},
        {"directory", {"."}, true, "deskpaint: cannot read image file '.': Is a directory\n"},
        {"empty file", {"empty.bmp"}, true, "deskpaint: cannot read image file 'empty.bmp'\n"},
        {"a format it does not read",
         {"im.png"},
         true,
         "deskpaint: cannot read image file 'im.png': no file driver reads png files\n"},
        // An option is answered before the display is opened.
        {"an option", {"--help"}, false, "usage: deskpaint <image file>\n"},
        {"no display", {"good.bmp"}, false, "deskpaint: cannot open display (DISPLAY is not set)\n"},
        {"no argument", {}, true, "usage: deskpaint <image file>\n"},
        {"two arguments", {"good.bmp", "good.bmp"}, true, "usage: deskpaint <image file>\n"},
    };
    for (const Case &c : cases) {
        RunResult r =
            box.run_program(deskpaint_binary(), c.args, c.display ? on_display(server) : RunOptions{});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, c.message) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
    }
    // Nothing was set as the background.
    EXPECT_EQ(root_pixmap_id(server.display()), 0u);
}

// However the program ends, the root properties never name a pixmap that
// went with it: its connection is cut after each of its requests in turn,
// and each time both properties name a pixmap that still exists. A run
// after all of them shows its image.
TEST(Deskpaint, ACutConnectionNeverLeavesTheBackgroundNamingAGonePixmap) {
    Xvfb server(32, 24, 24);
    ASSERT_TRUE(server.running());
    Sandbox box;
    const RgbImage first = test_image(8, 8, 2);
    const RgbImage last = test_image(8, 8, 9);
    ASSERT_TRUE(bmp_write24(box.path("first.bmp"), first));
    ASSERT_TRUE(bmp_write24(box.path("last.bmp"), last));
    Relay relay(server);
    ASSERT_TRUE(relay.listening());
    const auto paint_first = [&box](const RunOptions &options) {
        return box.run_program(deskpaint_binary(), {"first.bmp"}, options);
    };

    // A whole run through the relay counts the requests.
    ASSERT_EQ(paint_first(on_display(server)).status, 0);
    const int requests = relay.pass(
        0, Unit::request, [&](const RunOptions &relayed) { EXPECT_EQ(paint_first(relayed).status, 0); });
    ASSERT_GT(requests, 0);

    for (int cut = 1; cut <= requests; cut++) {
        SCOPED_TRACE("cut after request " + std::to_string(cut));
        // A run that finds the properties apart (one cut between them) has
        // no owner to free and ends sooner.
        ASSERT_GT(relay.pass(cut, Unit::request, paint_first), 0);
        for (const char *property : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
            const unsigned long id = root_pixmap_id(server.display(), property);
            EXPECT_NE(id, 0u) << property;
            EXPECT_TRUE(same_pixels(first, read_pixmap(server.display(), id, 8, 8))) << property;
        }
    }

    ASSERT_EQ(box.run_program(deskpaint_binary(), {"last.bmp"}, on_display(server)).status, 0);
    EXPECT_TRUE(same_pixels(last, read_pixmap(server.display(), root_pixmap_id(server.display()), 8, 8)));
    EXPECT_TRUE(same_pixels(last, read_root_window(server.display(), 8, 8)));
}

// The desktop program frees the background's previous owner in the same
// batch as it publishes its own pixmap: ended at any moment (its connection
// cut after each of its writes in turn), it leaves nothing that the next
// whole run does not free, so that the server then holds only the
// background's owner.
TEST(Deskpaint, EndedAtAnyMomentItLeavesNoClientThatNoPropertyNames) {
    Xvfb server(32, 24, 24);
    ASSERT_TRUE(server.running());
    Sandbox box;
    ASSERT_TRUE(bmp_write24(box.path("first.bmp"), test_image(8, 8, 3)));
    ASSERT_TRUE(bmp_write24(box.path("second.bmp"), test_image(8, 8, 8)));
    Relay relay(server);
    ASSERT_TRUE(relay.listening());
    const auto paint_second = [&box](const RunOptions &options) {
        return box.run_program(deskpaint_binary(), {"second.bmp"}, options);
    };

    ASSERT_EQ(box.run_program(deskpaint_binary(), {"first.bmp"}, on_display(server)).status, 0);
    const int writes = relay.pass(
        0, Unit::write, [&](const RunOptions &relayed) { EXPECT_EQ(paint_second(relayed).status, 0); });
    ASSERT_GT(writes, 0);

    for (int cut = 1; cut <= writes; cut++) {
        SCOPED_TRACE("cut after write " + std::to_string(cut) + " of " + std::to_string(writes));
        ASSERT_GT(relay.pass(cut, Unit::write, paint_second), 0);
        ASSERT_EQ(box.run_program(deskpaint_binary(), {"first.bmp"}, on_display(server)).status, 0);
        const Clients left = unnamed_clients(server);
        ASSERT_TRUE(left.ok);
        EXPECT_EQ(left.bases, std::set<unsigned long>{});
    }
}

// Another program may publish its own pixmap in both properties and end
// without keeping it: they name a gone pixmap, whose id the next client in
// the same slot creates again. The desktop program that gets that id for
// its own pixmap keeps it, so the run after it, given the slot before, is
// not taken for the background's owner; a run that gets the id for its
// token is not taken for it either.
TEST(Deskpaint, TakesOverABackgroundThatWentWithItsOwner) {
    Xvfb server(32, 24, 24);
    ASSERT_TRUE(server.running());
    Sandbox box;
    write_display_config(box);
    const RgbImage image = test_image(8, 8, 4);
    ASSERT_TRUE(bmp_write24(box.path("picture.bmp"), image));
    // Each round starts the program and the desktop program twice: fewer
    // rounds where the sanitizers make starting slow.
    const int rounds = WREN_DEVELOPMENT ? 3 : 6;
    for (int round = 0; round < rounds; round++) {
        SCOPED_TRACE(round);
        Display *careless = XOpenDisplay(server.display().c_str());
        ASSERT_NE(careless, nullptr);
        publish_background(careless, XCreatePixmap(careless, DefaultRootWindow(careless), 4, 4, 24));
        XCloseDisplay(careless);

        const RunResult painted = box.run_program(deskpaint_binary(), {"picture.bmp"}, on_display(server));
        EXPECT_EQ(painted.status, 0) << painted.err;
        EXPECT_TRUE(
            same_pixels(image, read_pixmap(server.display(), root_pixmap_id(server.display()), 8, 8)));
        const RunResult r = box.run({"-m", "1", "-p", "-x", "32", "-y", "24"}, on_display(server));
        ASSERT_EQ(r.status, 0) << r.err;

        // Met first by a run, the gone pixmap's id is the run's token: its
        // desktop program replaces the background and leaves the run alone.
        careless = XOpenDisplay(server.display().c_str());
        ASSERT_NE(careless, nullptr);
        publish_background(careless, XCreatePixmap(careless, DefaultRootWindow(careless), 4, 4, 24));
        XCloseDisplay(careless);
        const RunResult second = box.run({"-m", "2", "-p", "-x", "32", "-y", "24"}, on_display(server));
        ASSERT_EQ(second.status, 0) << second.err;
    }
}

// Only the owner of a pixmap named by both properties is freed: a window
// named there is replaced, and its client lives on.
TEST(Deskpaint, AWindowNamedAsTheBackgroundKeepsItsClient) {
    Xvfb server(32, 24, 24);
    ASSERT_TRUE(server.running());
    Sandbox box;
    ASSERT_TRUE(bmp_write24(box.path("picture.bmp"), test_image(8, 8, 6)));
    Display *client = XOpenDisplay(server.display().c_str());
    ASSERT_NE(client, nullptr);
    const Window window = XCreateSimpleWindow(client, DefaultRootWindow(client), 0, 0, 4, 4, 0, 0, 0);
    publish_background(client, window);

    const RunResult r = box.run_program(deskpaint_binary(), {"picture.bmp"}, on_display(server));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(root_pixmap_id(server.display()), window);
    ASSERT_TRUE(resource_exists(server.display(), window)) << "the window's client was killed";
    XCloseDisplay(client);
}

// ---- The program's display path ----------------------------------------------

TEST(Display, ListVideoModesDescribesTheServer) {
    Xvfb server(320, 240, 16);
    ASSERT_TRUE(server.running());
    Sandbox box;
    write_display_config(box);
    RunResult r = box.run({"-9", "-q"}, on_display(server));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_matches(r.out, "(^|\n)[^\n]+ version [0-9]+ of the X Window System, X11 R0 \\(with MIT's "
                                   "shm extensions\\) connection #[0-9]+\ndefault depth is 16 bpp, 1 "
                                   "screen\\(s\\) available\n"),
              1)
        << r.out;
}

TEST(Display, WithoutAServer) {
    NoDisplay no_display;
    Sandbox box;
    write_display_config(box);

    // The listing prints nothing and still ends the run.
    RunResult listed = box.run({"-9"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_FALSE(contains(listed.out, "X Window System"));

    // The probe only warns; opening the display is fatal.
    RunResult probed = box.run({"-e", "-q"});
    EXPECT_EQ(probed.status, 0) << probed.err;
    EXPECT_TRUE(contains(box.read("warning.logfile"),
                         "video probing failed for video device, can't get properties\n"));

    // It names the display it tried, or that none is set, and -d.
    const struct {
        const char *display; // DISPLAY, or null for none
        const char *said;
    } displays[] = {
        {nullptr, "DISPLAY is not set"}, {":4093", "DISPLAY is ':4093'"}, // no server answers there
    };
    for (const auto &d : displays) {
        RunOptions options;
        if (d.display) options.env = {{"DISPLAY", d.display}};
        RunResult shown = box.run({"-m", "0"}, options);
        EXPECT_EQ(shown.status, 1);
        EXPECT_EQ(
            count_matches(shown.err, "/handler\\.error/Lumitrek \\[.*\\]: failed to set 320x200 \\(24 bpp\\) "
                                     "video mode \\(failed to connect to X server\\); " +
                                         std::string(d.said) + "; -d renders without a display\n"),
            1)
            << shown.err;
    }
    EXPECT_TRUE(contains(box.read("warning.logfile"), "video probing failed for video device\n"));
}

TEST(Display, ProbeTakesTheScreenSize) {
    Xvfb server(400, 300, 24);
    ASSERT_TRUE(server.running());
    Sandbox box;
    write_display_config(box);
    RunResult r = box.run({"-x", "64", "-e", "-m", "0"}, on_display(server));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string notes = box.read("verbose.logfile");
    for (const char *note :
         {"video probe: setting x-resolution to 400\n", "video probe: setting y-resolution to 300\n",
          "video probe: xsize = 400 (-1 for unknown)\n", "video probe: bpp   = 24 (-1 for unknown)\n",
          "video probe: linear addressing allowed\n", "video probe: windowed environment\n",
          "video probe: sync disallowed\n"})
        EXPECT_TRUE(contains(notes, note)) << note;
    EXPECT_TRUE(contains(box.read("warning.logfile"),
                         "video probe: not displaying progress bar (sync is not allowed)\n"));
}

// A bare headless server resets when its last client leaves, and the reset
// frees whatever its clients left behind. The program keeps one connection
// for the whole run and leaves it so that the server does not reset: every
// run succeeds, and the root window keeps the run's last image.
TEST(Display, RunsOnAServerThatResetsKeepTheirLastImage) {
    Xvfb server(48, 32, 24, Xvfb::Idle::reset);
    ASSERT_TRUE(server.running());
    Sandbox box;
    // Each run starts the program and twice the desktop program: fewer runs
    // where the sanitizers make starting slow.
    const int runs = WREN_DEVELOPMENT ? 6 : 20;
    for (int run = 0; run < runs; run++) {
        SCOPED_TRACE(run);
        box.write_config({{"lumitrek.file.paths", "$path.bin$", program_bin_dir()},
                          {"lumitrek.runtime.random-seeds", "seed.rand", std::to_string(2000 + run)}});
        RunResult r =
            box.run({"-p", "-x", "48", "-y", "32", "-m", "2", "-s", "img%d.bmp"}, on_display(server));
        ASSERT_EQ(r.status, 0) << r.err;
        const RgbImage last = bmp_read(box.path("img1.bmp"));
        ASSERT_TRUE(last.ok);
        const RgbImage shown = read_root_window_retained(server.display(), 48, 32);
        ASSERT_TRUE(shown.ok);
        ASSERT_EQ(shown.rgb, last.rgb);
    }
}

// A server that goes away in the middle of a run ends it with the system's
// own fatal error, not with the X library's exit or a broken pipe.
TEST(Display, AServerThatGoesAwayEndsTheRunWithItsMessage) {
    Xvfb server(48, 32, 24);
    ASSERT_TRUE(server.running());
    Sandbox box;
    write_display_config(box);
    // The command of the first image stops the server and waits until it
    // has gone; the second image's flush finds it gone.
    const std::string socket = "/tmp/.X11-unix/X" + server.display().substr(1);
    const std::string stop =
        "kill " + std::to_string(server.pid()) + "; while [ -e " + socket + " ]; do sleep 0.05; done; :";
    RunResult r = box.run({"-p", "-x", "48", "-y", "32", "-m", "3", "-E", stop}, on_display(server));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(count_matches(r.err,
                            "\nLumitrek/handler\\.error/platform::video \\[[^\\]]*\\]: failed to communicate "
                            "with X server \\(server died\\)\n"),
              1)
        << r.err;
    EXPECT_TRUE(box.exists("shot0000.tga"));
    EXPECT_FALSE(box.exists("shot0001.tga"));
}

// Runs side by side on one server that resets: each frees only what runs
// before it left behind, so none loses its connection, and afterwards the
// server holds one retained client of each program: the desktop program's
// that owns the background and the one the last run left.
TEST(Display, RunsSideBySideLeaveOneRetainedClientOfEachProgram) {
    Xvfb server(64, 48, 24, Xvfb::Idle::reset);
    ASSERT_TRUE(server.running());
    std::array<Sandbox, 8> boxes;
    for (const Sandbox &box : boxes)
        write_display_config(box);
    // Each run starts the program and the desktop program, which costs about
    // a second of processor time with the sanitizers and a quarter without.
    const int rounds = WREN_DEVELOPMENT ? 4 : 16;
    for (int round = 0; round < rounds; round++) {
        std::vector<std::future<RunResult>> runs;
        for (const Sandbox &box : boxes)
            runs.push_back(std::async(std::launch::async, [&box, &server] {
                return box.run({"-m", "1", "-p", "-x", "64", "-y", "48"}, on_display(server));
            }));
        for (auto &run : runs) {
            const RunResult r = run.get();
            ASSERT_EQ(r.status, 0) << "round " << round << "\n" << r.err;
        }
    }

    Display *display = XOpenDisplay(server.display().c_str());
    ASSERT_NE(display, nullptr);
    const unsigned long background = root_pixmap_id(display);
    const std::vector<unsigned long> tokens = root_ids(display, "_LUMITREK_VIDEO_ID");
    const Clients clients = other_clients(display);
    XCloseDisplay(display);
    ASSERT_TRUE(clients.ok);
    ASSERT_NE(background, 0u);
    ASSERT_EQ(tokens.size(), 1u);
    const unsigned long token = tokens[0];
    EXPECT_EQ(clients.bases, (std::set<unsigned long>{background & ~clients.mask, token & ~clients.mask}));
}

// The program frees only a client whose id in its root property names one
// of its own tokens: another program's id written there, or a stale id
// whose client was killed from outside and whose slot a new client took
// (its first resource gets the token's very id), is dropped from the list
// and its client lives on.
TEST(Display, ForeignIdsInTheTokenPropertyAreNeverKilled) {
    struct Foreign {
        Display *client = nullptr;
        unsigned long id = 0;
    };
    using Make = unsigned long (*)(Display *);
    static const Make one_pixel_pixmap = [](Display *client) {
        return XCreatePixmap(client, DefaultRootWindow(client), 1, 1, 24);
    };
    static const Make one_pixel_window = [](Display *client) {
        XSetWindowAttributes attributes = {};
        attributes.override_redirect = True;
        return XCreateWindow(client, DefaultRootWindow(client), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent,
                             CWOverrideRedirect, &attributes);
    };
    static const Make simple_window = [](Display *client) {
        return XCreateSimpleWindow(client, DefaultRootWindow(client), 0, 0, 1, 1, 0, 0, 0);
    };
    struct Case {
        const char *what;
        Make make;
        bool stale; // in the slot of a token killed from outside, else written into the list
    };
    const Case cases[] = {
        {"a window in the list", simple_window, false},
        {"a one-pixel pixmap in the list", one_pixel_pixmap, false},
        {"a one-pixel pixmap in a stale token's slot", one_pixel_pixmap, true},
        {"a one-pixel window in a stale token's slot", one_pixel_window, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Xvfb server(32, 24, 24);
        ASSERT_TRUE(server.running());
        Sandbox box;
        write_display_config(box);
        Display *killer = nullptr;
        unsigned long token = 0;
        if (c.stale) {
            ASSERT_EQ(box.run({"-e", "-m", "0"}, on_display(server)).status, 0);
            killer = XOpenDisplay(server.display().c_str());
            ASSERT_NE(killer, nullptr);
            const std::vector<unsigned long> tokens = root_ids(killer, "_LUMITREK_VIDEO_ID");
            ASSERT_EQ(tokens.size(), 1u);
            token = tokens[0];
            XKillClient(killer, token);
            XSync(killer, False);
        }
        Foreign foreign{XOpenDisplay(server.display().c_str())};
        ASSERT_NE(foreign.client, nullptr);
        foreign.id = c.make(foreign.client);
        if (c.stale) {
            ASSERT_EQ(foreign.id, token) << "the foreign client did not get the token's id";
        } else {
            const Atom property = XInternAtom(foreign.client, "_LUMITREK_VIDEO_ID", False);
            XChangeProperty(foreign.client, DefaultRootWindow(foreign.client), property, XA_PIXMAP, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char *>(&foreign.id), 1);
        }
        XSync(foreign.client, False);

        const RunResult r = box.run({"-m", "1", "-p", "-x", "32", "-y", "24"}, on_display(server));
        EXPECT_EQ(r.status, 0) << r.err;
        if (killer) XCloseDisplay(killer);
        // A killed client's connection is not touched again.
        if (!resource_exists(server.display(), foreign.id)) {
            ADD_FAILURE() << "the foreign client was killed";
            continue;
        }
        Display *display = XOpenDisplay(server.display().c_str());
        ASSERT_NE(display, nullptr);
        const std::vector<unsigned long> tokens = root_ids(display, "_LUMITREK_VIDEO_ID");
        XCloseDisplay(display);
        EXPECT_EQ(std::count(tokens.begin(), tokens.end(), foreign.id), 0) << "the foreign id stays listed";
        XCloseDisplay(foreign.client);
    }
}

// The program's connection is retained from its first use: a run ended by a
// signal, handled or not, leaves a server that resets when its last client
// leaves showing the run's last image, as a run that ends by itself does.
TEST(Display, AnInterruptedRunLeavesItsLastImageOnAServerThatResets) {
    Xvfb server(48, 32, 24, Xvfb::Idle::reset);
    ASSERT_TRUE(server.running());
    Sandbox box;
    int seed = 3000;
    // The command of the first image, shown and saved by then, ends the run:
    // it signals the program, or (a Ctrl-C, which the program ignores while
    // the command runs) the program and then itself.
    const struct {
        const char *command;
        int signal;
    } cases[] = {
        {"kill -TERM $PPID #", SIGTERM},
        {"kill -HUP $PPID #", SIGHUP},
        {"kill -KILL $PPID #", SIGKILL},
        {"kill -INT $PPID; kill -INT $$ #", SIGINT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        write_display_config(box, seed++);
        const RunResult r =
            box.run({"-p", "-x", "48", "-y", "32", "-m", "3", "-s", "img%d.bmp", "-E", c.command},
                    on_display(server));
        EXPECT_EQ(r.status, -1) << r.err;
        EXPECT_EQ(r.signal, c.signal);
        const RgbImage shown = bmp_read(box.path("img0.bmp"));
        ASSERT_TRUE(shown.ok);
        const RgbImage root = read_root_window_retained(server.display(), 48, 32);
        ASSERT_TRUE(root.ok);
        EXPECT_EQ(root.rgb, shown.rgb);
    }
}

// A run's connection is retained only once the root property lists its
// token, and a listed token whose connection is gone is dropped: a run
// ended at any moment of its time on the server (its connection cut after
// each of its writes in turn) leaves nothing that the next whole run does
// not free, so that the server then holds only that run's connection.
TEST(Display, ARunEndedAtAnyMomentLeavesNoClientThatNoPropertyNames) {
    Xvfb server(32, 24, 24);
    ASSERT_TRUE(server.running());
    Sandbox box;
    write_display_config(box);
    Relay relay(server);
    ASSERT_TRUE(relay.listening());
    const auto probe = [&box](const RunOptions &options) { return box.run({"-p", "-m", "0"}, options); };

    const int writes =
        relay.pass(0, Unit::write, [&](const RunOptions &relayed) { EXPECT_EQ(probe(relayed).status, 0); });
    ASSERT_GT(writes, 0);

    for (int cut = 1; cut <= writes; cut++) {
        SCOPED_TRACE("cut after write " + std::to_string(cut) + " of " + std::to_string(writes));
        ASSERT_GT(relay.pass(cut, Unit::write, probe), 0);
        const RunResult r = probe(on_display(server));
        ASSERT_EQ(r.status, 0) << r.err;
        const Clients left = unnamed_clients(server);
        ASSERT_TRUE(left.ok);
        EXPECT_EQ(left.bases, std::set<unsigned long>{});
    }
}

namespace {

using Member = TestUser;
const Member &root_user = test_users::root;
using test_users::alice;
using test_users::bob;
using test_users::team;

// The command line that runs the program as `user` with umask 002, as a
// team's members work ("$@" after it).
std::string as_member(const Member &user) {
    std::string groups = "--clear-groups";
    for (size_t i = 0; i < user.groups.size(); i++)
        groups = (i ? groups + "," : "--groups=") + std::to_string(user.groups[i]);
    return "umask 002; exec setpriv --reuid=" + std::to_string(user.uid) +
           " --regid=" + std::to_string(user.gid) + " " + groups + " -- \"$@\"";
}

std::string file_bytes(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// What another user puts under the desktop image's name in `tmp` at the
// first entry a run makes there: a FIFO, his link to the user's private
// picture, a hard link of a third user's file, or his own picture.
enum class Act { nothing, fifo, link, hard_link, plain_file };

bool act_on(Act act, const std::string &tmp, const std::string &victim, const std::string &third) {
    const std::string image = tmp + "/lumitrek-desktop.bmp", made = tmp + "/.other";
    bool ok = false;
    switch (act) {
    case Act::nothing:
        return true;
    case Act::fifo:
        ok = mkfifo(made.c_str(), 0666) == 0;
        break;
    case Act::link:
        ok = symlink(victim.c_str(), made.c_str()) == 0;
        break;
    case Act::hard_link:
        ok = link(third.c_str(), made.c_str()) == 0;
        break;
    case Act::plain_file:
        ok = bmp_write24(made, test_image(32, 24, 51));
        break;
    }
    return ok && rename(made.c_str(), image.c_str()) == 0;
}

// Another user who watches `tmp` (inotify) and acts the moment the run makes
// an entry there: the name made anew, a file beside it, whatever the build
// makes. The watch is in place once watching() is true.
class Watcher {
  public:
    Watcher(const Member &user, const std::string &tmp, Act act, const std::string &victim,
            const std::string &third) {
        if (pipe2(ready_, O_CLOEXEC) != 0 || pipe2(stop_, O_CLOEXEC) != 0) return;
        done_ = std::async(std::launch::async, [=, this] {
            return in_child_as(user.uid, user.gid, user.groups, [=, this] {
                close(ready_[0]);
                close(stop_[1]);
                const int events = inotify_init1(IN_CLOEXEC);
                if (events < 0 || inotify_add_watch(events, tmp.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
                    return false;
                if (write(ready_[1], "r", 1) != 1) return false;
                bool acted = false, fine = true;
                for (;;) {
                    pollfd fds[2] = {{events, POLLIN, 0}, {stop_[0], POLLIN, 0}};
                    if (poll(fds, 2, -1) < 0 || (fds[1].revents && !(fds[0].revents & POLLIN))) break;
                    alignas(inotify_event) char buffer[4096];
                    const ssize_t n = read(events, buffer, sizeof buffer);
                    for (ssize_t at = 0; !acted && at < n;) {
                        const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                        at += ssize_t(sizeof *event + event->len);
                        if (!event->len || std::string(event->name).rfind(".other", 0) == 0) continue;
                        acted = true;
                        fine = act_on(act, tmp, victim, third);
                    }
                }
                return fine;
            });
        });
        pollfd ready = {ready_[0], POLLIN, 0};
        char byte;
        watching_ = poll(&ready, 1, 30000) == 1 && read(ready_[0], &byte, 1) == 1;
    }
    ~Watcher() { stop(); }
    Watcher(const Watcher &) = delete;
    Watcher &operator=(const Watcher &) = delete;
    bool watching() const { return watching_; }
    // Lets the watcher go once it has read what is queued: true when it did
    // all it was to do.
    bool stop() {
        if (stop_[1] >= 0) close(stop_[1]);
        stop_[1] = -1;
        const bool fine = done_.valid() && done_.get();
        for (int &fd : {std::ref(ready_[0]), std::ref(ready_[1]), std::ref(stop_[0])})
            if (fd >= 0) close(fd), fd = -1;
        return fine;
    }

  private:
    int ready_[2] = {-1, -1};
    int stop_[2] = {-1, -1};
    bool watching_ = false;
    std::future<bool> done_;
};

// Where the runs of the desktop tests work: the folder, its tmp/ and its
// owner, with the desktop program a wrapper of root's that notes each
// argument it is given.
enum class Folder { own, team, sticky_tmp };

struct Place {
    Sandbox folder, bin, notes;
    std::string tmp, image, arguments;
    bool ready = false;

    Place(Folder kind, const Member &maker) {
        tmp = folder.path("tmp");
        image = tmp + "/lumitrek-desktop.bmp";
        arguments = notes.path("arguments");
        const std::string program = bin.path("linux/deskpaint/deskpaint");
        fs::create_directories(fs::path(program).parent_path());
        bin.write("linux/deskpaint/deskpaint", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + arguments +
                                                   "'\nexec '" + deskpaint_binary() + "' \"$@\"\n");
        const bool team_folder = kind != Folder::own;
        ready = chmod(program.c_str(), 0755) == 0 && chmod(bin.dir().c_str(), 0755) == 0 &&
                chmod(bin.path("linux").c_str(), 0755) == 0 &&
                chmod(bin.path("linux/deskpaint").c_str(), 0755) == 0 &&
                chmod(notes.dir().c_str(), 0777) == 0 &&
                chown(folder.dir().c_str(), team_folder ? 0 : maker.uid,
                      team_folder ? test_users::team : maker.gid) == 0 &&
                chmod(folder.dir().c_str(), team_folder ? 02775 : 0755) == 0;
        ready = ready && (kind == Folder::sticky_tmp
                              ? mkdir(tmp.c_str(), 0777) == 0 && chmod(tmp.c_str(), 01777) == 0
                              : in_child_as(
                                    maker.uid, maker.gid, maker.groups,
                                    [&] { return mkdir(tmp.c_str(), 0777) == 0; }, team_folder ? 002 : 022));
    }
    std::string noted() const {
        std::ifstream file(arguments);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
};

// Runs the program in `folder` as `runner` (umask 002, own configuration in
// `home`), with extra environment; root runs as it is.
RunResult run_member(const Sandbox &folder, const Member &runner, const Sandbox &home, const Sandbox &bin,
                     const Xvfb &server, const std::vector<std::string> &args, bool without_proc = false,
                     std::vector<std::pair<std::string, std::string>> env = {}, long size_limit = 0) {
    home.write_config({{"lumitrek.file.paths", "$path.bin$", bin.dir()},
                       {"lumitrek.file.paths", "$path.tmp$", "./tmp"},
                       {"lumitrek.runtime.random-seeds", "seed.rand", std::to_string(1000 + runner.uid)}});
    // Trusted whatever the runner's umask: writable by its owner alone.
    bool given = chmod(home.dir().c_str(), 0755) == 0 && chmod(home.path("lumitrek").c_str(), 0644) == 0;
    for (const auto &entry : fs::recursive_directory_iterator(home.dir()))
        given = lchown(entry.path().c_str(), runner.uid, runner.gid) == 0 && given;
    if (!given || chown(home.dir().c_str(), runner.uid, runner.gid) != 0) return {};
    RunOptions options;
    options.env = {{"DISPLAY", server.display()}, {"Lumitrek_ini", home.path("lumitrek")}};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.timeout_seconds = 60;
    options.file_size_limit = size_limit;
    if (runner.uid == 0 && !without_proc) return folder.run(args, options);
    std::vector<std::string> command = {"-c", as_member(runner), "sh", lumitrek_binary()};
    command.insert(command.end(), args.begin(), args.end());
    if (!without_proc) return folder.run_program("/bin/sh", command, options);
    const NamespaceCommand isolated = without_proc_command("/bin/sh", command);
    return folder.run_program(isolated.program, isolated.args, options);
}

uid_t owner_of(const std::string &path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 ? status.st_uid : uid_t(-1);
}

// Whether an entry of `dir` that belongs to `user` bears the desktop
// image's name, whole or within a name made beside it.
bool holds_image_of(const std::string &dir, uid_t user) {
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir, ec))
        if (owner_of(entry.path()) == user &&
            entry.path().filename().string().find("lumitrek-desktop") != std::string::npos)
            return true;
    return false;
}

} // namespace

// The desktop picture has a name only in the user's private tmp/ (hers, in
// her own clone): it is renamed there over whatever the name held and the
// desktop program (here a wrapper) is given that path. Anywhere else (a
// team folder, a shared sticky tmp/, root's run in her clone) it has no
// name: the program gets /dev/stdin ("-" without /proc), and what another
// user put under the name (at the run's first entry in tmp/, or before the
// run) is never read, removed or followed. The root window shows the run's
// own picture, or, for a failure of the user's own (a read-only tmp/, a
// full disk), none, said once; the run ends with status 0 either way.
TEST(Display, TheDesktopShowsTheRunsOwnPictureOrNone) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
    Xvfb server(64, 48, 24);
    ASSERT_TRUE(server.running());
    const std::string no_proc = without_proc_unavailable();

    struct Row {
        const char *what;
        const Member *runner;
        Folder folder;
        const Member *leftover; // whose picture is under the name before the run
        Act act;
        bool without_proc;
        mode_t tmp_mode;   // set on tmp/ before the run, 0 for none
        long size_limit;   // a full disk: the largest file the run may write
        const char *given; // the desktop program's argument, "" for no run of it
        const char *said;  // the one refusal said, "" for none
    };
    const char *const named = "./tmp/lumitrek-desktop.bmp";
    const Row rows[] = {
        {"a teammate's FIFO put under the name", &alice, Folder::team, nullptr, Act::fifo, false, 0, 0,
         "/dev/stdin", ""},
        {"a teammate's link to the user's private picture", &alice, Folder::team, nullptr, Act::link, false,
         0, 0, "/dev/stdin", ""},
        {"a teammate's hard link of a third user's file", &alice, Folder::team, nullptr, Act::hard_link,
         false, 0, 0, "/dev/stdin", ""},
        {"a teammate's own picture put under the name", &alice, Folder::team, nullptr, Act::plain_file, false,
         0, 0, "/dev/stdin", ""},
        {"the same without /proc", &alice, Folder::team, nullptr, Act::plain_file, true, 0, 0, "-", ""},
        {"another user's leftover in a shared sticky tmp/", &alice, Folder::sticky_tmp, &bob, Act::nothing,
         false, 0, 0, "/dev/stdin", ""},
        {"root's run beside the user's leftover in her clone", &root_user, Folder::own, &alice, Act::nothing,
         false, 0, 0, "/dev/stdin", ""},
        {"root's leftover in the user's own tmp/", &alice, Folder::own, &root_user, Act::nothing, false, 0, 0,
         named, ""},
        {"the user's own tmp/, read-only", &alice, Folder::own, nullptr, Act::nothing, false, 0555, 0, "",
         "\\(Permission denied\\)"},
        {"a full disk", &alice, Folder::own, nullptr, Act::nothing, false, 0, 4000, "",
         "\\(File too large\\)"},
    };
    const RgbImage before = test_image(48, 32, 9);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        if (row.without_proc && !no_proc.empty()) {
            std::printf("skipped row: %s\n", no_proc.c_str());
            continue;
        }
        const Member &runner = *row.runner;
        Place place(row.folder, alice);
        ASSERT_TRUE(place.ready);
        Sandbox home, mine;
        ASSERT_EQ(chmod(mine.dir().c_str(), 0755), 0);
        // The user's private picture, and a third user's file anyone may write.
        const std::string victim = mine.path("private.bmp"), third = mine.path("third.bmp");
        ASSERT_TRUE(bmp_write24(victim, test_image(32, 24, 77)));
        ASSERT_EQ(chown(victim.c_str(), alice.uid, alice.gid), 0);
        ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
        ASSERT_TRUE(bmp_write24(third, test_image(32, 24, 5)));
        ASSERT_EQ(chown(third.c_str(), test_users::carol.uid, test_users::carol.gid), 0);
        ASSERT_EQ(chmod(third.c_str(), 0666), 0);
        const std::string victim_bytes = file_bytes(victim), third_bytes = file_bytes(third);
        std::string left;
        if (row.leftover) {
            ASSERT_TRUE(in_child_as(
                row.leftover->uid, row.leftover->gid, row.leftover->groups,
                [&] { return bmp_write24(place.image, test_image(48, 32, 33)); }, 022));
            left = file_bytes(place.image);
        }
        if (row.tmp_mode) {
            ASSERT_EQ(chmod(place.tmp.c_str(), row.tmp_mode), 0);
        }
        ASSERT_TRUE(bmp_write24(mine.path("before.bmp"), before));
        ASSERT_EQ(mine.run_program(deskpaint_binary(), {mine.path("before.bmp")}, on_display(server)).status,
                  0);

        std::unique_ptr<Watcher> watcher;
        if (row.act != Act::nothing) {
            watcher = std::make_unique<Watcher>(bob, place.tmp, row.act, victim, third);
            ASSERT_TRUE(watcher->watching());
        }
        // The way without unnamed files makes a name the watcher sees.
        std::vector<std::pair<std::string, std::string>> env;
        if (WREN_DEVELOPMENT && row.act != Act::nothing) env.push_back({"WREN_TEST_NO_TMPFILE", "1"});
        // A full disk would fail the save of -s too, which ends a run.
        std::vector<std::string> args = {"-p", "-x", "48", "-y", "32", "-m", "1"};
        if (!row.size_limit) args.insert(args.end(), {"-s", "img%d.bmp"});
        const RunResult r = run_member(place.folder, runner, home, place.bin, server, args, row.without_proc,
                                       env, row.size_limit);
        if (watcher) {
            EXPECT_TRUE(watcher->stop());
        }
        EXPECT_EQ(r.status, 0) << r.err;

        const RgbImage shown = read_root_window(server.display(), 48, 32);
        const std::string argument = row.given;
        if (!argument.empty()) {
            const RgbImage own = bmp_read(place.folder.path("img0.bmp"));
            EXPECT_TRUE(same_pixels(own, shown));
        } else {
            EXPECT_TRUE(same_pixels(before, shown));
        }
        EXPECT_EQ(place.noted(), argument.empty() ? "" : argument + "\n");
        const std::string said = row.said;
        EXPECT_EQ(count_matches(r.err, "refusing to"), said.empty() ? 0 : 1) << r.err;
        if (!said.empty()) {
            EXPECT_EQ(count_matches(r.err, "refusing to show '\\./tmp/lumitrek-desktop\\.bmp' " + said), 1)
                << r.err;
        }
        // Under the name: the run's own picture where it is named, else what
        // was there, untouched; nothing else of the run's is left in tmp/.
        if (argument == named) {
            EXPECT_EQ(owner_of(place.image), runner.uid);
            EXPECT_TRUE(same_pixels(bmp_read(place.image), shown));
        } else {
            EXPECT_FALSE(holds_image_of(place.tmp, runner.uid));
            if (row.leftover) {
                EXPECT_TRUE(file_bytes(place.image) == left) << "the leftover changed";
            }
            if (!row.leftover && row.act == Act::nothing) {
                EXPECT_FALSE(fs::exists(fs::symlink_status(place.image)));
            }
        }
        EXPECT_TRUE(file_bytes(victim) == victim_bytes);
        EXPECT_TRUE(file_bytes(third) == third_bytes);
    }
}

// Runs at the same time never end or blank each other through the desktop
// picture: the user's own second run in her clone (her private tmp/, where
// either of her pictures may be shown) and in a 2775 folder, a teammate's
// run in a 2775 folder
// and root's run in her clone, each beside hers. Both end with status 0,
// neither refuses to show its picture, and the root window shows a picture
// of one of them.
TEST(Display, RunsAtOnceNeverEndOrBlankEachOther) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
    Xvfb server(64, 48, 24);
    ASSERT_TRUE(server.running());
    struct Row {
        const char *what;
        const Member *other;
        Folder folder;
        bool named; // the picture keeps its name in tmp/
    };
    const Row rows[] = {
        {"the user's own second run", &alice, Folder::own, true},
        {"the user's own second run in a 2775 folder", &alice, Folder::team, false},
        {"a teammate's run in a 2775 folder", &bob, Folder::team, false},
        {"root's run in her clone", &root_user, Folder::own, true},
    };
    constexpr int frames = 4;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Place place(row.folder, alice);
        ASSERT_TRUE(place.ready);
        Sandbox home_a, home_b;
        const auto run = [&](const Member &who, const Sandbox &home, const char *pattern) {
            return run_member(place.folder, who, home, place.bin, server,
                              {"-p", "-x", "48", "-y", "32", "-m", std::to_string(frames), "-s", pattern});
        };
        auto other = std::async(std::launch::async, [&] { return run(*row.other, home_b, "b%d.bmp"); });
        const RunResult hers = run(alice, home_a, "a%d.bmp");
        const RunResult theirs = other.get();
        for (const RunResult *r : {&hers, &theirs}) {
            EXPECT_EQ(r->status, 0) << r->err;
            EXPECT_EQ(count_matches(r->err, "refusing to show"), 0) << r->err;
        }
        const RgbImage shown = read_root_window(server.display(), 48, 32);
        bool one_of_theirs = false;
        for (const char *side : {"a", "b"})
            for (int frame = 0; frame < frames; frame++)
                one_of_theirs =
                    one_of_theirs ||
                    same_pixels(bmp_read(place.folder.path(side + std::to_string(frame) + ".bmp")), shown);
        EXPECT_TRUE(one_of_theirs);
        EXPECT_EQ(fs::exists(fs::symlink_status(place.image)), row.named);
        if (row.named) {
            EXPECT_EQ(owner_of(place.image), alice.uid);
        }
    }
}

namespace {

// A desktop program of root's that notes each argument it is given, says
// its run's process id on a FIFO and waits for the test's answer on another
// before it shows the picture: the run stands still between two flushes for
// as long as the test acts.
struct Conversation {
    Sandbox bin, notes;
    std::string arguments;
    int asked = -1, answer = -1;
    bool ready = false;

    Conversation() {
        arguments = notes.path("arguments");
        const std::string program = bin.path("linux/deskpaint/deskpaint");
        const std::string asked_path = notes.path("asked"), answer_path = notes.path("answer");
        fs::create_directories(fs::path(program).parent_path());
        bin.write("linux/deskpaint/deskpaint", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + arguments +
                                                   "'\nprintf '%s\\n' \"$PPID\" > '" + asked_path +
                                                   "'\nread answer < '" + answer_path + "'\nexec '" +
                                                   deskpaint_binary() + "' \"$@\"\n");
        ready = chmod(program.c_str(), 0755) == 0 && chmod(bin.dir().c_str(), 0755) == 0 &&
                chmod(bin.path("linux").c_str(), 0755) == 0 &&
                chmod(bin.path("linux/deskpaint").c_str(), 0755) == 0 &&
                chmod(notes.dir().c_str(), 0777) == 0 && mkfifo(asked_path.c_str(), 0600) == 0 &&
                chmod(asked_path.c_str(), 0666) == 0 && mkfifo(answer_path.c_str(), 0600) == 0 &&
                chmod(answer_path.c_str(), 0666) == 0;
        // Both ends held by the test: no open of the program's ever waits.
        asked = open(asked_path.c_str(), O_RDWR | O_CLOEXEC);
        answer = open(answer_path.c_str(), O_RDWR | O_CLOEXEC);
        ready = ready && asked >= 0 && answer >= 0;
    }
    ~Conversation() {
        if (asked >= 0) close(asked);
        if (answer >= 0) close(answer);
    }
    Conversation(const Conversation &) = delete;
    Conversation &operator=(const Conversation &) = delete;

    // The run's process id at the program's next question, 0 once the run
    // has ended without one.
    pid_t next(std::future<RunResult> &run) const {
        std::string line;
        for (;;) {
            pollfd fds = {asked, POLLIN, 0};
            if (poll(&fds, 1, 100) == 1) {
                char c;
                while (read(asked, &c, 1) == 1 && c != '\n')
                    line += c;
                return pid_t(std::atol(line.c_str()));
            }
            if (run.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return 0;
        }
    }
    bool reply() const { return write(answer, "go\n", 3) == 3; }
    std::vector<std::string> noted() const {
        std::ifstream file(arguments);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }
};

// Starts the program in `folder` as `runner` (umask 002) with the desktop
// program of `bin` and `$path.tmp$` = `tmp`; in a PID namespace of its own
// where asked (its process id is then 1).
std::future<RunResult> start_run(const Sandbox &folder, const Member &runner, const Sandbox &home,
                                 const Sandbox &bin, const Xvfb &server, const std::string &tmp,
                                 const std::vector<std::string> &args, bool own_pids = false) {
    home.write_config({{"lumitrek.file.paths", "$path.bin$", bin.dir()},
                       {"lumitrek.file.paths", "$path.tmp$", tmp},
                       {"lumitrek.runtime.random-seeds", "seed.rand", std::to_string(1000 + runner.uid)}});
    bool given = chmod(home.dir().c_str(), 0755) == 0 && chmod(home.path("lumitrek").c_str(), 0644) == 0 &&
                 lchown(home.path("lumitrek").c_str(), runner.uid, runner.gid) == 0 &&
                 chown(home.dir().c_str(), runner.uid, runner.gid) == 0;
    RunOptions options;
    options.env = {{"DISPLAY", server.display()}, {"Lumitrek_ini", home.path("lumitrek")}};
    options.timeout_seconds = 120;
    std::vector<std::string> command = {"-c", as_member(runner), "sh", lumitrek_binary()};
    command.insert(command.end(), args.begin(), args.end());
    std::string program = "/bin/sh";
    if (own_pids) {
        command.insert(command.begin(), {"-p", "-f", "/bin/sh"});
        program = "/usr/bin/unshare";
    }
    return std::async(std::launch::async, [=, &folder] {
        return given ? folder.run_program(program, command, options) : RunResult{};
    });
}

// Puts `user`'s own picture under the desktop image's name in `tmp`, by a
// rename, as a teammate who may write there does.
bool rename_his_picture(const Member &user, const std::string &tmp, int seed) {
    return in_child_as(
        user.uid, user.gid, user.groups,
        [&] {
            const std::string made = tmp + "/.his";
            return bmp_write24(made, test_image(48, 32, seed)) &&
                   rename(made.c_str(), (tmp + "/lumitrek-desktop.bmp").c_str()) == 0;
        },
        002);
}

bool run_command(const std::vector<std::string> &args) {
    Sandbox box;
    return box.run_program(args[0], {args.begin() + 1, args.end()}).status == 0;
}

} // namespace

// The desktop picture follows its folder, and no name that another user
// can foresee keeps it off the desktop. The user's private tmp/ made a
// team's 2775 folder, or given a teammate's ACL entry,
// between two flushes while the teammate renames his picture over the name
// before each flush: from then on the program gets the run's own picture
// as /dev/stdin, never the name, and his entry stays. A teammate's links or
// FIFOs under every name a run of the old design would have made beside the
// picture (its process id 1 in a PID namespace of its own) in 2775, 3775
// and 1777 folders: every picture is shown. A tmp/ whose name starts with
// "-" is handed over as "./-tmp/...", and shown.
TEST(Display, TheDesktopPictureFollowsItsFolderAndNoForeseeableNameFoilsIt) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0 || access("/usr/bin/unshare", X_OK) != 0 ||
        access("/usr/bin/setfacl", X_OK) != 0)
        GTEST_SKIP() << "needs root, setpriv, unshare and setfacl";
    Xvfb server(64, 48, 24);
    ASSERT_TRUE(server.running());
    enum class Change { none, team_folder, acl_entry };
    enum class Plant { none, fifo, link };
    struct Row {
        const char *what;
        Folder folder;
        mode_t tmp_mode; // set on tmp/ before the run, 0 to leave it
        const char *tmp;
        Change change; // made at the first flush
        Plant plant;   // the teammate's entries under the old design's names
        const char *given[3];
    };
    const char *const named = "./tmp/lumitrek-desktop.bmp", *const in = "/dev/stdin";
    const Row rows[] = {
        {"tmp/ made a 2775 team folder",
         Folder::own,
         0,
         "tmp",
         Change::team_folder,
         Plant::none,
         {named, in, in}},
        {"a teammate's ACL entry on tmp/",
         Folder::own,
         0,
         "tmp",
         Change::acl_entry,
         Plant::none,
         {named, in, in}},
        {"FIFOs in a 2775 folder", Folder::team, 0, "tmp", Change::none, Plant::fifo, {in, in, in}},
        {"links in a 2775 folder", Folder::team, 0, "tmp", Change::none, Plant::link, {in, in, in}},
        {"FIFOs in a 3775 folder", Folder::team, 03775, "tmp", Change::none, Plant::fifo, {in, in, in}},
        {"links in a 3775 folder", Folder::team, 03775, "tmp", Change::none, Plant::link, {in, in, in}},
        {"FIFOs in a 1777 tmp/", Folder::sticky_tmp, 0, "tmp", Change::none, Plant::fifo, {in, in, in}},
        {"links in a 1777 tmp/", Folder::sticky_tmp, 0, "tmp", Change::none, Plant::link, {in, in, in}},
        {"$path.tmp$ = -tmp",
         Folder::own,
         0,
         "-tmp",
         Change::none,
         Plant::none,
         {"./-tmp/lumitrek-desktop.bmp", "./-tmp/lumitrek-desktop.bmp", "./-tmp/lumitrek-desktop.bmp"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Place place(row.folder, alice);
        ASSERT_TRUE(place.ready);
        std::string tmp = place.tmp;
        if (std::string(row.tmp) != "tmp") {
            tmp = place.folder.path(row.tmp);
            ASSERT_EQ(rename(place.tmp.c_str(), tmp.c_str()), 0);
        }
        if (row.tmp_mode) {
            ASSERT_EQ(chmod(tmp.c_str(), row.tmp_mode), 0);
        }
        if (row.plant != Plant::none) {
            ASSERT_TRUE(in_child_as(bob.uid, bob.gid, bob.groups, [&] {
                bool planted = true;
                for (int pid = 1; pid <= 8; pid++)
                    for (int n = 0; n < 64; n++) {
                        const std::string name = tmp + "/.lumitrek-desktop.bmp." + std::to_string(pid) + "." +
                                                 std::to_string(n) + ".new";
                        planted =
                            planted && (row.plant == Plant::fifo ? mkfifo(name.c_str(), 0666)
                                                                 : symlink("/dev/null", name.c_str())) == 0;
                    }
                return planted;
            }));
        }
        Conversation desk;
        ASSERT_TRUE(desk.ready);
        Sandbox home;
        auto run =
            start_run(place.folder, alice, home, desk.bin, server,
                      row.tmp[0] == '-' ? row.tmp : std::string("./") + row.tmp,
                      {"-p", "-x", "48", "-y", "32", "-m", "3", "-s", "img%d.bmp"}, row.plant != Plant::none);
        int flushes = 0, seed = 60;
        while (desk.next(run) > 0) {
            if (flushes++ == 0 && row.change == Change::team_folder) {
                EXPECT_EQ(chown(tmp.c_str(), alice.uid, test_users::team), 0);
                EXPECT_EQ(chmod(tmp.c_str(), 02775), 0);
            }
            if (flushes == 1 && row.change == Change::acl_entry) {
                EXPECT_TRUE(
                    run_command({"/usr/bin/setfacl", "-m", "u:" + std::to_string(bob.uid) + ":rwx", tmp}));
            }
            if (row.change != Change::none) {
                EXPECT_TRUE(rename_his_picture(bob, tmp, seed++));
            }
            ASSERT_TRUE(desk.reply());
        }
        const RunResult r = run.get();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(count_matches(r.err, "refusing to"), 0) << r.err;
        EXPECT_EQ(desk.noted(), std::vector<std::string>(std::begin(row.given), std::end(row.given)));
        const RgbImage shown = read_root_window(server.display(), 48, 32);
        EXPECT_TRUE(same_pixels(bmp_read(place.folder.path("img2.bmp")), shown));
        if (row.change != Change::none) {
            EXPECT_EQ(owner_of(tmp + "/lumitrek-desktop.bmp"), bob.uid) << "his entry was replaced";
            EXPECT_TRUE(same_pixels(bmp_read(tmp + "/lumitrek-desktop.bmp"), test_image(48, 32, seed - 1)));
        }
    }
}

namespace {

// The run's descriptors that lead into `tmp` (not `tmp` itself): the
// picture being made, with the status of each.
std::vector<struct stat> held_in(pid_t pid, const std::string &tmp) {
    std::vector<struct stat> held;
    std::error_code ec;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto &entry : fs::directory_iterator(fds, ec)) {
        std::error_code unread;
        const std::string target = fs::read_symlink(entry.path(), unread).string();
        struct stat status {};
        if (!unread && target.rfind(tmp + "/", 0) == 0 && stat(entry.path().c_str(), &status) == 0)
            held.push_back(status);
    }
    return held;
}

// The entries of `dir` but `keep`.
std::vector<std::string> entries_but(const std::string &dir, const std::string &keep) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir, ec))
        if (entry.path().filename() != keep) names.push_back(entry.path().filename().string());
    return names;
}

// The program's process: `pid`, or the shell between it and the desktop
// program, whose parent it then is.
pid_t the_run(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    if (pid <= 0 || name == "lumitrek") return pid;
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), {});
    const size_t close_paren = text.rfind(')');
    return close_paren == std::string::npos ? 0 : pid_t(std::atol(text.c_str() + close_paren + 4));
}

bool stopped(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), {});
    const size_t close_paren = text.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < text.size() && text[close_paren + 2] == 'T';
}

} // namespace

// A run killed at any moment of the private route leaves nothing in tmp/
// but the picture under its name. Each of 20 runs in the user's private
// tmp/ is stopped at moments drawn from a seeded generator until it is
// stopped there (it holds a file of tmp/ open), and killed. The one moment
// that may leave a file, between the link of the whole picture under its
// fresh name and the rename over the picture's name, is told apart (that
// name's inode is the file held, as large as the picture) and the run let
// go on to another moment.
TEST(Display, KillsInThePrivateRouteLeaveNothingBehind) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0 || access("/proc/self/fd", R_OK) != 0)
        GTEST_SKIP() << "needs root, setpriv and /proc";
    Xvfb server(64, 48, 24);
    ASSERT_TRUE(server.running());
    std::mt19937 draw(20261217);
    std::uniform_int_distribution<int> pause_us(0, 4000);
    const std::string leaf = "lumitrek-desktop.bmp";
    for (int kill_number = 0; kill_number < 20; kill_number++) {
        SCOPED_TRACE("kill " + std::to_string(kill_number));
        Place place(Folder::own, alice);
        ASSERT_TRUE(place.ready);
        Conversation desk;
        ASSERT_TRUE(desk.ready);
        Sandbox home;
        // A large picture takes a while to write; the job has no end.
        auto run = start_run(place.folder, alice, home, desk.bin, server, "./tmp",
                             {"-p", "-x", "320", "-y", "240", "-m", "100000"});
        const pid_t pid = the_run(desk.next(run));
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(desk.reply());
        bool killed = false;
        while (!killed) {
            // Another flush's question: answered, and the moments go on.
            pollfd question = {desk.asked, POLLIN, 0};
            if (poll(&question, 1, 0) == 1) {
                ASSERT_GT(desk.next(run), 0);
                ASSERT_TRUE(desk.reply());
            }
            const timespec pause = {0, long(pause_us(draw)) * 1000};
            nanosleep(&pause, nullptr);
            ASSERT_EQ(kill(pid, SIGSTOP), 0);
            while (!stopped(pid))
                sched_yield();
            const std::vector<struct stat> held = held_in(pid, place.tmp);
            const std::vector<std::string> extra = entries_but(place.tmp, leaf);
            struct stat picture {
            }, fresh{};
            const bool between_link_and_rename =
                extra.size() == 1 && held.size() == 1 && stat(place.image.c_str(), &picture) == 0 &&
                lstat((place.tmp + "/" + extra[0]).c_str(), &fresh) == 0 && fresh.st_ino == held[0].st_ino &&
                fresh.st_size == picture.st_size;
            if (!held.empty() && !between_link_and_rename) {
                ASSERT_EQ(kill(pid, SIGKILL), 0);
                killed = true;
            }
            kill(pid, SIGCONT);
        }
        const RunResult r = run.get();
        EXPECT_EQ(r.signal, SIGKILL) << r.err;
        EXPECT_EQ(entries_but(place.tmp, leaf), std::vector<std::string>{});
    }
}
