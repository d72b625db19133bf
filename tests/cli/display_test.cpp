// The desktop program and the program's display path, run as built against
// a virtual X server that each test starts itself: deskpaint makes an image
// the root window's background and keeps it in the published root pixmap;
// lumitrek describes the server, probes it, and fails cleanly without one.
// The clients that runs leave retained are counted with the X-Resource
// extension's client list.
#include "run.h"
#include "xvfb.h"

#include "core/wren.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <future>
#include <set>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/extensions/XResproto.h>
#undef min
#undef max

namespace {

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

int ignore_errors(Display *, XErrorEvent *) {
    return 0;
}

// Whether a resource of any client still exists.
bool resource_exists(const Xvfb &server, unsigned long id) {
    Display *display = XOpenDisplay(server.display().c_str());
    if (!display) return false;
    XErrorHandler old = XSetErrorHandler(ignore_errors);
    Window root;
    int x, y;
    unsigned width, height, border, depth;
    const bool exists = XGetGeometry(display, id, &root, &x, &y, &width, &height, &border, &depth);
    XSetErrorHandler(old);
    XCloseDisplay(display);
    return exists;
}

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
        {"directory", {"."}, true, "deskpaint: cannot read image file '.'\n"},
        {"empty file", {"empty.bmp"}, true, "deskpaint: cannot read image file 'empty.bmp'\n"},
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

    RunResult shown = box.run({"-m", "0"});
    EXPECT_EQ(shown.status, 1);
    EXPECT_EQ(count_matches(shown.err,
                            "/handler\\.error/Lumitrek \\[.*\\]: failed to set 320x200 \\(24 bpp\\) "
                            "video mode \\(failed to connect to X server\\)"),
              1)
        << shown.err;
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
    // Each run starts the program and the desktop program: fewer rounds
    // where the sanitizers make starting slow.
    const int rounds = WREN_DEVELOPMENT ? 20 : 40;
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
    const unsigned long token = root_pixmap_id(display, "_LUMITREK_VIDEO_ID");
    const Clients clients = other_clients(display);
    XCloseDisplay(display);
    ASSERT_TRUE(clients.ok);
    ASSERT_NE(background, 0u);
    ASSERT_NE(token, 0u);
    EXPECT_EQ(clients.bases, (std::set<unsigned long>{background & ~clients.mask, token & ~clients.mask}));
}

// The program frees only a client whose id in its root property names a
// one-pixel pixmap, its own token: another program's id written there, or a
// stale id whose client's slot a new client took, is replaced and its client
// lives on.
TEST(Display, ForeignIdsInTheTokenPropertyAreNeverKilled) {
    struct Foreign {
        Display *client = nullptr;
        unsigned long id = 0;
    };
    // Each sets up the foreign client on a fresh server.
    struct Case {
        const char *what;
        Foreign (*make)(const Xvfb &, const Sandbox &);
    };
    static const auto publish = [](Foreign foreign) {
        const Atom property = XInternAtom(foreign.client, "_LUMITREK_VIDEO_ID", False);
        XChangeProperty(foreign.client, DefaultRootWindow(foreign.client), property, XA_PIXMAP, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char *>(&foreign.id), 1);
        XSync(foreign.client, False);
        return foreign;
    };
    const Case cases[] = {
        {"a window",
         [](const Xvfb &server, const Sandbox &) {
             Foreign foreign{XOpenDisplay(server.display().c_str())};
             foreign.id =
                 XCreateSimpleWindow(foreign.client, DefaultRootWindow(foreign.client), 0, 0, 1, 1, 0, 0, 0);
             return publish(foreign);
         }},
        {"a larger pixmap",
         [](const Xvfb &server, const Sandbox &) {
             Foreign foreign{XOpenDisplay(server.display().c_str())};
             foreign.id = XCreatePixmap(foreign.client, DefaultRootWindow(foreign.client), 2, 1, 24);
             return publish(foreign);
         }},
        // A run leaves its token; its client is killed from outside, and a
        // new client takes the slot and, with it, the token's id.
        {"a stale token",
         [](const Xvfb &server, const Sandbox &box) {
             Foreign foreign;
             if (box.run({"-e", "-m", "0"}, on_display(server)).status != 0) return foreign;
             Display *killer = XOpenDisplay(server.display().c_str());
             const unsigned long token = root_pixmap_id(killer, "_LUMITREK_VIDEO_ID");
             XKillClient(killer, token);
             XSync(killer, False);
             foreign.client = XOpenDisplay(server.display().c_str());
             foreign.id = XCreatePixmap(foreign.client, DefaultRootWindow(foreign.client), 2, 1, 24);
             XSync(foreign.client, False);
             if (foreign.id != token) foreign.id = 0;
             return foreign;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Xvfb server(32, 24, 24);
        ASSERT_TRUE(server.running());
        Sandbox box;
        write_display_config(box);
        const Foreign foreign = c.make(server, box);
        ASSERT_NE(foreign.client, nullptr);
        ASSERT_NE(foreign.id, 0u) << "the foreign client did not get the id";

        const RunResult r = box.run({"-m", "1", "-p", "-x", "32", "-y", "24"}, on_display(server));
        EXPECT_EQ(r.status, 0) << r.err;
        // A killed client's connection is not touched again.
        if (!resource_exists(server, foreign.id)) {
            ADD_FAILURE() << "the foreign client was killed";
            continue;
        }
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
