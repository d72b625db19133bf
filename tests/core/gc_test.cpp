// Tests of the garbage-collection list and of garbage lists: rundown order,
// reuse of freed entries, destruction by pattern and by pointer, duplicate
// registrations, locking of registered blocks and the list operations.
// The run-long list is process state, so its tests run in child processes.
#include "core/memio/gc.h"

#include "core/memio/memio.h"
#include "core/xmain.h"

#include "core/message.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "files.h"

namespace {

// Every test block comes from here, 24 bytes from xmalloc. The development check in the first
// rundown test searches the warning log for this variable's name as an allocation expression, so
// the size must stay in a named variable.
size_t gc_block_size = 24;
// Each call returns a new live allocation, so no two calls return the same pointer while the
// blocks are held; the duplicate-pointer cases depend on that.
void *gc_block() {
    return xmalloc(gc_block_size);
}

// Identities of the blocks that the run-long list freed, in rundown order
// (only the identities these tests use, which start with "gc.").
std::vector<std::string> rundown_order() {
    // Each match gives its first capture group, in log order. Only "(auto)" notes are taken, and
    // only identities starting "gc.", so entries the test process registered for itself never
    // enter the list.
    return captures(read_file("verbose.logfile"), R"(\(auto\) garbage collecting '(gc\.[^']*)' )");
}

class GarbageCollection : public ::testing::Test {
  protected:
    // Starting each test with fresh logs means the parent reads back only the notes its own child
    // wrote.
    void SetUp() override { use_fresh_logs(); }
};

// Runs body in a child with an empty run-long list, then ends it with xexit.
void in_child_then_xexit(const std::function<void()> &body) {
    // The leading gc_rundown empties the run-long list the child inherited, so the body's entries
    // are the only ones logged. xexit then runs the rundown, and the parent reads its notes from
    // verbose.logfile after the child has ended.
    EXPECT_EXIT(
        {
            gc_rundown();
            body();
            xexit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(GarbageCollection, RundownFreesFromTheLastEntryToTheFirst) {
    // A, B and C fill entries 0, 1 and 2. Rundown walks from entry 2 down to entry 0, which gives
    // C, B, A.
    in_child_then_xexit([] {
        void *a = gc_block(), *b = gc_block(), *c = gc_block();
        EXPECT_EQ(gc_add("gc.A", a), a);
        gc_add("gc.B", b);
        gc_add("gc.C", c);
    });
    EXPECT_EQ(rundown_order(), (std::vector<std::string>{"gc.C", "gc.B", "gc.A"}));
    std::string notes = read_file("verbose.logfile");
    // The note shows the expression text of the pointer argument ('c') and the count 0, because no
    // other entry has the identity gc.C.
    EXPECT_NE(notes.find("(auto) garbage collecting 'gc.C' (pointer 'c') (0)"), std::string::npos);
#if WREN_DEVELOPMENT
    // Neither the blocks nor the list's own array outlive the rundown.
    std::string warnings = read_file("warning.logfile");
    // A block or list array left unfreed would show up as a warning naming its allocation
    // expression, so finding neither name means both were released.
    EXPECT_EQ(warnings.find("in expression 'gc_block_size'"), std::string::npos);
    EXPECT_EQ(warnings.find("in expression 'gc_list'"), std::string::npos);
#endif
}

TEST_F(GarbageCollection, DestroyedEntriesAreReusedAndRundownFollowsEntries) {
    // A, B and C take entries 0 to 2. Destroying b frees entry 1, and D fills it, so rundown gives
    // C, D, A rather than the order in which the blocks were added.
    in_child_then_xexit([] {
        void *a = gc_block(), *b = gc_block(), *c = gc_block(), *d = gc_block();
        gc_add("gc.A", a);
        gc_add("gc.B", b);
        gc_add("gc.C", c);
        gc_destroy(nullptr, b);
        gc_add("gc.D", d);
    });
    EXPECT_EQ(rundown_order(), (std::vector<std::string>{"gc.C", "gc.D", "gc.A"}));
}

TEST_F(GarbageCollection, DestroyByPatternFreesEveryMatchingIdentity) {
    // The pattern frees gc.sqrt and both gc.sqrt.table entries but keeps gc.xsqrt, so the text
    // before '*' must match from the start of the identity. The expected order puts the two new
    // entries in the freed entries 4 and 2, and entry 0 stays free.
    in_child_then_xexit([] {
        void *t1 = gc_block(), *t2 = gc_block(), *t3 = gc_block(), *o = gc_block(), *x = gc_block();
        gc_add("gc.sqrt.table", t1);
        gc_add("gc.other", o);
        gc_add("gc.sqrt.table", t2);
        gc_add("gc.xsqrt", x);
        gc_add("gc.sqrt", t3);
        gc_destroy("gc.sqrt*", nullptr);
        void *later = gc_block(), *again = gc_block();
        gc_add("gc.later", later);
        gc_add("gc.later", again);
    });
    EXPECT_EQ(rundown_order(), (std::vector<std::string>{"gc.later", "gc.xsqrt", "gc.later", "gc.other"}));
    // The count is the number of live entries under the same identity.
    std::string notes = read_file("verbose.logfile");
    EXPECT_NE(notes.find("'gc.later' (pointer 'again') (1)"), std::string::npos);
    EXPECT_NE(notes.find("'gc.later' (pointer 'later') (0)"), std::string::npos);
}

TEST_F(GarbageCollection, CountStopsAtTheFirstFreeEntry) {
    // Destroying middle frees entry 1 and again fills it, so the entries end as first, again, last
    // in entries 0 to 2.
    in_child_then_xexit([] {
        void *first = gc_block(), *middle = gc_block(), *last = gc_block(), *again = gc_block();
        gc_add("gc.x", first);
        gc_add("gc.x", middle);
        gc_add("gc.x", last);
        gc_destroy(nullptr, middle);
        gc_add("gc.x", again); // takes middle's entry: only 'last' lies before it
    });
    std::string notes = read_file("verbose.logfile");
    for (const char *note :
         {"'gc.x' (pointer 'last') (2)", "'gc.x' (pointer 'again') (1)", "'gc.x' (pointer 'first') (0)"})
        EXPECT_NE(notes.find(std::string("(auto) garbage collecting ") + note), std::string::npos) << note;
}

TEST_F(GarbageCollection, RegisteringABlockTwiceEndsTheRun) {
    // Each case runs in its own child, and the regex must match the fatal message it prints.
    const struct {
        const char *name;
        std::function<void()> call;
        const char *regex;
    } cases[] = {
        {"plain",
         [] {
             void *p = gc_block();
             gc_add("gc.first", p);
             gc_add("gc.second", p);
         },
         "trying to add duplicate pointer \\(gc\\.second\\) to garbage collection"},
        {"behind a free entry",
         [] {
             // Emptying the inherited list puts p, q and r in entries 0 to 2. Freeing r leaves the
             // earlier entry holding p in front of a free entry, and that earlier entry must still
             // be found. A null identity prints as <unknown>.
             gc_rundown();
             void *p = gc_block(), *q = gc_block(), *r = gc_block();
             gc_add("gc.p", p);
             gc_add("gc.q", q);
             gc_add("gc.r", r);
             gc_destroy(nullptr, r);
             gc_add(nullptr, p);
         },
         "trying to add duplicate pointer \\(<unknown>\\) to garbage collection"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // SCOPED_TRACE labels any failure with the case name.
        EXPECT_EXIT(c.call(), ::testing::ExitedWithCode(1), c.regex);
    }
}

TEST_F(GarbageCollection, RegisteredBlocksAreLocked) {
#if WREN_DEVELOPMENT
    // In development builds a registered block is locked, and freeing it directly ends the run
    // with status 1.
    EXPECT_EXIT(
        {
            void *p = gc_add("gc.locked", gc_block());
            xfree(p);
        },
        ::testing::ExitedWithCode(1), "trying to free locked memory");
#else
    // Without locking, adding and destroying only write warnings. _exit skips the rundown. The
    // parent then needs at least one lock and one unlock warning that points into gc.cpp or
    // glist.cpp.
    EXPECT_EXIT(
        {
            void *p = gc_add("gc.locked", gc_block());
            gc_destroy(nullptr, p);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::string warnings = read_file("warning.logfile");
    EXPECT_GE(captures(warnings,
                       R"((trying to lock data at \S*g(c|list)\.cpp line [0-9]+ - locking not available))")
                  .size(),
              1u);
    EXPECT_GE(captures(warnings,
                       R"((trying to unlock data at \S*g(c|list)\.cpp line [0-9]+ - locking not available))")
                  .size(),
              1u);
#endif
}

// The subclass only reuses the fresh-log SetUp under a separate test-suite name.
class GarbageList : public GarbageCollection {};

#if WREN_DEVELOPMENT
// memio_track writes the current usage to verbose.logfile, and the last such line is the figure
// returned. The result is 0 when no line is found.
unsigned long bytes_in_use() {
    memio_track();
    auto found = captures(read_file("verbose.logfile"), R"(memio: ([0-9]+) bytes \( *[0-9.]+ MB\) in use)");
    return found.empty() ? 0 : std::stoul(found.back());
}
#endif

// Runs checks in a child process, so that the lock warnings of the release
// configuration stay out of this process's warning log; a failed expectation
// ends the child with status 1.
void in_child(const std::function<void()> &checks) {
    // Expectations that fail inside a death-test child do not reach the parent, so the child turns
    // them into exit status 1, which fails the EXPECT_EXIT.
    EXPECT_EXIT(
        {
            checks();
            _exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

void find_destroy_rundown_and_kill() {
#if WREN_DEVELOPMENT
    // This baseline is taken before the list exists. The check at the end shows that the list, its
    // array and every block were released.
    unsigned long in_use = bytes_in_use();
#endif
    glist_t *list = glist_init("textures");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->magic, GLIST_MAGIC);
    EXPECT_STREQ(list->name, "textures");
    void *wood = gc_block(), *rock = gc_block(), *sky = gc_block(), *rock2 = gc_block(), *late = gc_block();
    EXPECT_EQ(glist_add(list, "tex.wood", wood), wood);
    glist_add(list, "tex.rock", rock);
    glist_add(list, "sky", sky);
    glist_add(list, "tex.rock", rock2);
    // pos counts the entries in use, four after four adds.
    EXPECT_EQ(list->pos, 4);

    // The search runs from the newest entry back, so "tex.*" finds rock2 in entry 3 before rock in
    // entry 1 or wood in entry 0.
    EXPECT_EQ(glist_find(list, "tex.*"), rock2);
    EXPECT_EQ(glist_find(list, "tex.wood"), wood);
    EXPECT_EQ(glist_find(list, "none"), nullptr);

    // Destroying by pointer frees only entry 3. The next search under the same pattern falls back
    // to rock.
    glist_destroy(list, nullptr, rock2);
    EXPECT_EQ(glist_find(list, "tex.*"), rock);
    // The notes show the pattern followed by the identity it matched, freeing rock before wood, so
    // pattern destruction also runs from the newest entry to the oldest.
    glist_destroy(list, "tex.*", nullptr);
    EXPECT_EQ(glist_find(list, "tex.*"), nullptr);
    EXPECT_EQ(glist_find(list, "sky"), sky);

    // pos stays at 4 because the freed entry 3 is reused rather than a new one appended.
    glist_add(list, "late", late); // takes the newest free entry, rock2's
    EXPECT_EQ(list->pos, 4);
    EXPECT_EQ(list->list[3].p, late);
    // Rundown frees late in entry 3 and then sky in entry 2, sets pos back to 0 and releases the
    // array. glist_kill then disposes of the list itself.
    glist_rundown(list);
    EXPECT_EQ(list->pos, 0);
    EXPECT_EQ(list->list, nullptr);
    glist_kill(list);

    std::string notes = read_file("verbose.logfile");
    const char *expected[] = {
        "garbage collecting 'tex.rock' (pointer 'rock2') (1) from list 'textures'",
        "garbage collecting 'tex.*' -> 'tex.rock' (pointer 'rock') (0) from list 'textures'",
        "garbage collecting 'tex.*' -> 'tex.wood' (pointer 'wood') (0) from list 'textures'",
        "(auto) garbage collecting 'late' (pointer 'late') (0) from list 'textures'",
        "(auto) garbage collecting 'sky' (pointer 'sky') (0) from list 'textures'",
    };
    // Each search starts where the previous note was found, so the notes must appear in exactly
    // this order.
    size_t at = 0;
    for (const char *note : expected) {
        size_t found = notes.find(note, at);
        ASSERT_NE(found, std::string::npos) << note;
        at = found;
    }
#if WREN_DEVELOPMENT
    EXPECT_EQ(bytes_in_use(), in_use);
#endif
}

TEST_F(GarbageList, FindDestroyRundownAndKill) {
    in_child(find_destroy_rundown_and_kill);
}

TEST_F(GarbageList, DuplicatesAndDamagedListsEndTheRun) {
    // p sits in entry 0 and q in entry 1. After q is freed, adding p again must still be caught as
    // a duplicate.
    auto duplicate_behind_free_entry = [] {
        glist_t *list = glist_init("textures");
        void *p = gc_block(), *q = gc_block();
        glist_add(list, "tex", p);
        glist_add(list, "other", q);
        glist_destroy(list, nullptr, q);
        glist_add(list, "tex", p);
    };
    EXPECT_EXIT(duplicate_behind_free_entry(), ::testing::ExitedWithCode(1),
                "trying to add duplicate pointer \\(tex\\) to garbage list 'textures'");
#if WREN_DEVELOPMENT
    // Zeroing magic makes the list look damaged, so the verification inside glist_find ends the
    // run.
    EXPECT_EXIT(
        {
            glist_t *list = glist_init("textures");
            list->magic = 0;
            glist_find(list, "*");
        },
        ::testing::ExitedWithCode(1), "xverify\\(garbage_list -> magic == magic\\) failed");
#endif
}

} // namespace
