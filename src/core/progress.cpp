// Progress indicators. Without a callback each report redraws one text line on
// standard error (name, phase, percentage and a bar of one '#' per three
// percent) and the end prints the time the operation took; once a callback is
// installed every percentage goes to it and nothing is printed. Indicators
// only exist in text mode or with a callback; a NULL indicator is accepted
// everywhere and ignored. A bar's line stays open between reports: every
// other writer to standard error ends it first (progress_end_line).
#include "core/progress.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "platform/system.h"
#include "platform/video/video.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

static const char *source_ident = "progress.indicator";

// Percentages from here on draw no bar.
static constexpr double MARKS_LIMIT = 1e6;

static progress_func_t callback = nullptr;

static bool active(const progress_t *p) {
    return p && (callback || video_is_text());
}

static char *copy_text(const char *text) {
    const size_t size = strlen(text) + 1;
    char *copy = static_cast<char *>(xmalloc(size));
    memcpy(copy, text, size);
    return copy;
}

// What the text bar last drew: the indicator, its phase and the whole
// percentage. A report that would change only the hundredths on the line
// writes nothing, so an operation reporting every row of a large image makes
// about a hundred writes per phase instead of one per row. Forgotten
// whenever anything else is written to the line.
struct shown_t {
    const progress_t *indicator;
    int phase;
    long long whole;
};
static shown_t shown = {nullptr, 0, 0};

static void forget_shown() {
    shown.indicator = nullptr;
}

// Set while the bar's line is drawn and not ended by a line feed; read and
// cleared by progress_end_line, also in a signal handler.
static volatile sig_atomic_t line_open = 0;

void progress_end_line() {
    if (!line_open) return;
    line_open = 0;
    const int error = errno;
    while (write(STDERR_FILENO, "\n", 1) < 0 && errno == EINTR) {
    }
    errno = error;
}

static void clear_line() {
    forget_shown();
    fprintf(stderr, "\r%79s", "");
    line_open = 1;
}

// Draws one update of the text bar with one write: the line, then one '#' per
// three percent. Only an absurdly long bar (a percentage far beyond 100) is
// written in several pieces.
static void draw_bar(const progress_t *p, double percentage) {
    // Release builds do not check the range: a percentage past 100 draws its
    // longer bar; NaN, negative and absurd values (which would overflow the
    // int or flood the terminal) draw none.
    const bool sensible = percentage >= 0.0 && percentage < MARKS_LIMIT;
    const long long whole = sensible ? static_cast<long long>(percentage) : -1;
    // A line ended by another writer is drawn again in full below it.
    if (sensible && line_open && shown.indicator == p && shown.phase == p->phase && shown.whole == whole)
        return;
    char line[160];
    int length = snprintf(line, sizeof line, "\r%12s(phase %d) : %6.02f%% ", p->name, p->phase, percentage);
    if (length < 0) return;
    size_t used = std::min(static_cast<size_t>(length), sizeof line - 1);
    size_t marks = sensible ? static_cast<size_t>(whole) / 3 : 0;
    const size_t inline_marks = std::min(marks, sizeof line - used);
    memset(line + used, '#', inline_marks);
    used += inline_marks;
    marks -= inline_marks;
    fwrite(line, 1, used, stderr);
    line_open = 1;
    shown = {p, p->phase, whole};
    if (!sensible) forget_shown();
    char hashes[4096];
    if (marks > 0) memset(hashes, '#', sizeof hashes);
    for (; marks > 0; marks -= std::min(marks, sizeof hashes))
        fwrite(hashes, 1, std::min(marks, sizeof hashes), stderr);
    fflush(stderr);
}

progress_t *progress_init_internal(const char *file, int line, const char *name, const char *info) {
    DEBFUNC_ENTER();
    if (!callback && !video_is_text()) return nullptr;
    progress_t *p = static_cast<progress_t *>(xcalloc(1, sizeof(progress_t)));
    p->name = copy_text(name ? name : "no name");
    p->info = copy_text(info ? info : "no info");
    p->file = file;
    p->start = timer_start();
    p->line = line;
    p->phase = 0;
    if (!callback) {
        forget_shown();
        progress_end_line();
        fprintf(stderr, "progress: %s (%s)\n", p->name, p->info);
    }
    memio_lock(p);
    return p;
}

int progress_add(progress_t *p, double current, double max) {
    DEBFUNC_ENTER();
    if (!active(p)) return 0;
    xverify(max > 0.0);
    const double percentage = current / max * 100.0;
    xverify(percentage >= 0.0 && percentage <= 100.0);
    if (callback) return callback(percentage);
    draw_bar(p, percentage);
    return 0;
}

void progress_reset(progress_t *p) {
    DEBFUNC_ENTER();
    if (!active(p)) return;
    progress_add(p, 100.0, 100.0);
    p->phase++;
    if (!callback) clear_line();
    progress_add(p, 0.0, 100.0);
}

void progress_deinit(progress_t *p) {
    DEBFUNC_ENTER();
    if (!active(p)) return;
    progress_add(p, 100.0, 100.0);
    const bool text = !callback;
    if (text) {
        const double seconds = timer_elapse(p->start, timer_end());
        const int whole = static_cast<int>(seconds);
        clear_line();
        fprintf(stderr, "\r%s took h%02d:m%02d:s%02d (%4.02f seconds)\n", p->name, whole / 3600,
                (whole % 3600) / 60, whole % 60, seconds);
        line_open = 0;
    }
    memio_unlock(p);
    xfree(p->name);
    xfree(p->info);
    xfree(p);
    if (text && keyb_kbhit() && keyb_getch() == 27) XERROR("user aborted");
}

void progress_hook(progress_func_t func) {
    DEBFUNC_ENTER();
    callback = func;
}
