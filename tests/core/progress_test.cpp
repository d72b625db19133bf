// Tests of the progress indicator: the exact text of the bar, its phases and
// its closing time line on standard error; a callback that takes every
// percentage instead; NULL indicators; the development range checks; a
// message written while a bar is drawn.
#include "core/progress.h"

#include "core/message.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

// Checks the progress indicator by capturing standard error and comparing it with the exact
// expected bar text. Each bar shows the name right-aligned in twelve columns with its phase, the
// percentage to two decimals, and one '#' per whole three percent. progress_init opens an
// indicator and progress_add reports current over max. progress_reset closes a phase at 100% and
// opens the next at 0%, and progress_deinit closes the last phase and prints the elapsed time. A
// hook set with progress_hook receives the percentages in place of the printed bar.
static const char *source_ident = "test::progress";

namespace {

// A carriage return and 79 spaces, which the expected output shows after each phase reaches 100%.
const std::string blank_line = "\r" + std::string(79, ' ');

TEST(Progress, BarShowsNamePhasePercentageAndOneMarkPerThreePercent) {
    testing::internal::CaptureStderr();
    progress_t *p = progress_init("targa", "loading picture.tga");
    ASSERT_NE(p, nullptr);
    progress_add(p, 50, 200);
    progress_add(p, 2, 3);
    progress_deinit(p);
    const std::string err = testing::internal::GetCapturedStderr();
    // 50/200 is 25%, and 25/3 truncates to 8 marks; 2/3 is 66.67%, which gives 22 marks.
    const std::string expected = "progress: targa (loading picture.tga)\n"
                                 "\r       targa(phase 0) :  25.00% ########"
                                 "\r       targa(phase 0) :  66.67% " +
                                 std::string(22, '#');
    EXPECT_EQ(err.substr(0, expected.size()), expected);
}

TEST(Progress, PhasesRestartTheBarAndTheEndPrintsTheTime) {
    testing::internal::CaptureStderr();
    progress_t *p = progress_init(nullptr, nullptr);
    progress_add(p, 1, 4);
    progress_reset(p);
    progress_add(p, 3, 100);
    progress_deinit(p);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string hundred = " 100.00% " + std::string(33, '#');
    // A null name and info print as "no name" and "no info". Reset draws phase 0 at 100% (33
    // marks), clears the line, and draws phase 1 at 0% with no marks; 3/100 gives one mark.
    const std::string expected_start = "progress: no name (no info)\n"
                                       "\r     no name(phase 0) :  25.00% ########"
                                       "\r     no name(phase 0) :" +
                                       hundred + blank_line +
                                       "\r     no name(phase 1) :   0.00% "
                                       "\r     no name(phase 1) :   3.00% #"
                                       "\r     no name(phase 1) :" +
                                       hundred + blank_line;
    ASSERT_EQ(err.substr(0, expected_start.size()), expected_start);
    // The time line follows the last cleared bar and gives the duration both as hours, minutes and
    // seconds and as seconds with two decimals.
    EXPECT_TRUE(std::regex_match(err.substr(expected_start.size()),
                                 std::regex("\rno name took h00:m00:s00 \\([0-9]\\.[0-9]{2} seconds\\)\n")))
        << err.substr(expected_start.size());
}

TEST(Progress, ReportsWithinOneWholePercentWriteOnlyTheFirst) {
    testing::internal::CaptureStderr();
    progress_t *p = progress_init("rows", "many");
    for (int row = 0; row < 3000; row++) // one report per row: 100 lines drawn, not 3000
        progress_add(p, row, 3000);
    progress_deinit(p);
    const std::string err = testing::internal::GetCapturedStderr();
    // Counts how many times the bar prefix appears, which is how many bars were drawn.
    size_t lines = 0;
    for (size_t at = err.find("\r        rows(phase 0)"); at != std::string::npos;
         at = err.find("\r        rows(phase 0)", at + 1))
        lines++;
    EXPECT_EQ(lines, 101u); // 0 to 99 percent, then the end's 100 percent
    // At 1% and 2% no '#' is drawn, because 1/3 and 2/3 truncate to zero marks, so the next bar
    // follows directly.
    EXPECT_NE(err.find("\r        rows(phase 0) :   1.00% \r        rows(phase 0) :   2.00% "), std::string::npos);
    EXPECT_NE(err.find(" 100.00% " + std::string(33, '#')), std::string::npos);
}

TEST(Progress, NullIndicatorIsIgnored) {
    testing::internal::CaptureStderr();
    // A null indicator writes nothing, and progress_add returns 0 for it.
    EXPECT_EQ(progress_add(nullptr, 1, 2), 0);
    progress_reset(nullptr);
    progress_deinit(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

#if WREN_DEVELOPMENT
// Development builds check the report and exit with code 1: a max of 0 fails its own check before
// any percentage, while 3/2 (150%) and -1/2 (-50%) fail the range check.
TEST(Progress, ReportsOutsideTheRangeAreFatal) {
    const struct {
        double current, max;
        const char *regex;
    } cases[] = {
        {1, 0, "xverify\\(max > 0\\.0\\) failed"},
        {3, 2, "xverify\\(percentage >= 0\\.0 && percentage <= 100\\.0\\) failed"},
        {-1, 2, "xverify\\(percentage >= 0\\.0 && percentage <= 100\\.0\\) failed"},
    };
    for (const auto &c : cases)
        EXPECT_EXIT(progress_add(progress_init("bad", "range"), c.current, c.max),
                    ::testing::ExitedWithCode(1), c.regex)
            << c.current << "/" << c.max;
}
#else
// Release draws the bar of any sensible percentage, also past 100; values
// that could overflow the mark count draw no bar.
TEST(Progress, ReportsOutsideTheRangeStillDrawTheirBar) {
    const struct {
        double current, max;
        const char *shown;
        size_t marks;
    } cases[] = {
        {3, 2, " 150.00% ", 50}, {-1, 2, " -50.00% ", 0}, {1, 0, "inf% ", 0},
        {0, 0, "nan% ", 0},      {1e300, 1, "", 0},
    };
    for (const auto &c : cases) {
        progress_t *p = progress_init("wide", "range");
        testing::internal::CaptureStderr();
        progress_add(p, c.current, c.max);
        const std::string err = testing::internal::GetCapturedStderr();
        // Counts the trailing '#' characters: the characters after the last non-'#'. 150% gives
        // 150/3 = 50.
        EXPECT_EQ(err.size() - err.find_last_not_of('#') - 1, c.marks) << c.current << "/" << c.max;
        EXPECT_NE(err.find(c.shown), std::string::npos) << err;
        // Captures and discards the closing output so that it does not reach the next case.
        testing::internal::CaptureStderr();
        progress_deinit(p);
        testing::internal::GetCapturedStderr();
    }
}
#endif

int preselected = 1;
// The single answer for XQUESTION, followed by an all-null entry that ends the list.
const question_t answer[] = {{"yes", &preselected, 'y'}, {nullptr, nullptr, 0}};

// A message written on standard error while a bar is drawn starts a line of
// its own, whichever writer puts it there, and the next report draws the
// bar again below it, even at the same percentage.
TEST(Progress, AMessageWhileABarIsDrawnStartsALineOfItsOwn) {
    const struct {
        const char *what;
        std::function<void()> write;
        const char *starts; // the message's first characters
    } writers[] = {
        {"a warning said straight on standard error",
         [] { message_warn_stderr("test::progress", __FILE__, __LINE__, "waiting"); },
         "Lumitrek/handler.warning/test::progress ["},
        {"the console warning handler",
         [] {
             xwarning_override("con");
             XWARNING("waiting");
         },
         "Lumitrek/handler.warning/test::progress ["},
        {"the signal path's warning line",
         [] {
             xwarning_override("con");
             // 14 is the length of "shutting down\n", counting its newline.
             xwarning_write_async("shutting down\n", 14);
         },
         "shutting down\n"},
        {"a console question",
         [] {
             xquestion_override("con");
             XQUESTION(answer, "overwrite?");
         },
         "Lumitrek/handler.question/test::progress ["},
    };
    // 50% gives 16 marks (50/3 truncated).
    const std::string bar = "\r         bar(phase 0) :  50.00% " + std::string(16, '#');
    for (const auto &w : writers) {
        SCOPED_TRACE(w.what);
        testing::internal::CaptureStderr();
        progress_t *p = progress_init("bar", "test");
        progress_add(p, 50, 100);
        w.write();
        progress_add(p, 50, 100);
        const std::string err = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        progress_deinit(p);
        testing::internal::GetCapturedStderr();
        // Puts the handlers back to the log so the next writer and later tests do not inherit the
        // console.
        xwarning_override("log");
        xquestion_override("log");
        // The first bar must be followed directly by a newline and the start of the message.
        EXPECT_EQ(err.find(bar + "\n" + w.starts), err.find(bar)) << err;
        // The output must end with the bar drawn again, although the percentage repeats.
        EXPECT_EQ(err.size() - err.rfind(bar), bar.size()) << err;
    }
    // An error written on the console ends the process with code 1, and its line starts after a
    // newline that follows the bar's marks.
    EXPECT_EXIT(
        {
            xerror_override("con");
            progress_add(progress_init("bar", "test"), 50, 100);
            XERROR("failed");
        },
        testing::ExitedWithCode(1), "#\nLumitrek/handler\\.error/test::progress \\[");
}

std::vector<double> seen;
// Returns 7 so the test can see progress_add pass the hook's result back.
int record(double percentage) {
    seen.push_back(percentage);
    return 7;
}

TEST(Progress, CallbackTakesEveryPercentageAndNothingIsPrinted) {
    progress_hook(record);
    testing::internal::CaptureStderr();
    progress_t *p = progress_init("quiet", "callback");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(progress_add(p, 1, 8), 7);
    progress_reset(p);
    progress_deinit(p);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // 1/8 is 12.5%. Reset closes phase 0 at 100 and opens phase 1 at 0, and deinit closes phase 1
    // at 100.
    EXPECT_EQ(seen, (std::vector<double>{12.5, 100, 0, 100}));
    progress_hook(nullptr); // back to the text bar for the other tests
}

} // namespace
