// A virtual X server for the display tests: Xvfb started on a free display
// number (the server picks it and reports it through -displayfd) and stopped
// again when the object goes. Helpers read the root window and its published
// background pixmap back through libX11, write and read windows bitmap files
// on their own, and name the built desktop program.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

struct _XDisplay;

class Xvfb {
  public:
    // How the server behaves when its last client leaves: a desktop always
    // has clients, so the tests usually keep the server as it is; a bare
    // headless server resets, which frees everything its clients left.
    enum class Idle { keep, reset };

    // Starts a server with one screen of the given size and depth.
    Xvfb(int width, int height, int depth, Idle idle = Idle::keep);
    ~Xvfb();
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;

    bool running() const { return pid_ > 0 && !display_.empty(); }
    int pid() const { return pid_; }
    // ":N"
    const std::string &display() const { return display_; }
    // Makes the server the process's DISPLAY until the object goes.
    void make_default();

  private:
    int pid_ = -1;
    int owner_ = -1;
    std::string display_;
    bool had_display_ = false;
    std::string old_display_;
    bool made_default_ = false;
};

// An area of a drawable read back as 8-bit r, g, b per pixel.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb; // r, g, b per pixel, rows from the top
    bool ok = false;
};

// The top-left width x height pixels of the root window of the display.
RgbImage read_root_window(const std::string &display, int width, int height);
// The same for a server that resets when its last client leaves: the reading
// connection leaves retained, so that it does not reset the server when it
// is the last one; the reader retained by the call before is freed first.
RgbImage read_root_window_retained(const std::string &display, int width, int height);
// The pixmap named by the root window's _XROOTPMAP_ID (or the property
// given), or 0 when unset.
unsigned long root_pixmap_id(const std::string &display, const char *property = "_XROOTPMAP_ID");
// The same through a connection of the caller's (on a server that resets,
// a connection of its own would reset the server as it closes).
unsigned long root_pixmap_id(_XDisplay *display, const char *property = "_XROOTPMAP_ID");
// The ids that a root property of 32-bit items lists, whatever its type
// (the tokens of the program's connections, for example).
std::vector<unsigned long> root_ids(_XDisplay *display, const char *property);
// Whether a resource of any client (a window or a pixmap) exists.
bool resource_exists(const std::string &display, unsigned long id);
// The top-left width x height pixels of a pixmap; ok is false when the
// pixmap no longer exists.
RgbImage read_pixmap(const std::string &display, unsigned long pixmap, int width, int height);

// Windows bitmap files written and read here, independently of the
// library's drivers: bmp_write24 writes a 24-bit file with rows stored bottom
// first; bmp_read reads 8-bit (with its colour map) and 24-bit files in either
// row order. ok is false for anything else.
bool bmp_write24(const std::string &path, const RgbImage &image);
RgbImage bmp_read(const std::string &path);

// The built desktop program and the directory that "$path.bin$" names for it.
std::string deskpaint_binary();
std::string program_bin_dir();

// Leaves DISPLAY unset for the scope (restored afterwards).
class NoDisplay {
  public:
    NoDisplay() {
        if (const char *old = getenv("DISPLAY")) old_ = old, had_ = true;
        unsetenv("DISPLAY");
    }
    ~NoDisplay() {
        if (had_) setenv("DISPLAY", old_.c_str(), 1);
    }
    NoDisplay(const NoDisplay &) = delete;
    NoDisplay &operator=(const NoDisplay &) = delete;

  private:
    std::string old_;
    bool had_ = false;
};
