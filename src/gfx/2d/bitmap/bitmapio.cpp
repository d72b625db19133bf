// The registry of image file drivers: a singly linked list of the drivers'
// static records, newest registration first, filled once at start-up and
// read-only afterwards. Lookups go by name pattern, by file (its recognised
// type or its extension) or by a read/write mode such as "w24".
#include "gfx/2d/bitmap/bitmapio.h"

#include "core/hash/hash.h"
#include "core/message.h"
#include "core/xstring.h"

#include <cstdio>
#include <cstring>

static const char *source_ident = "bitmapio";

// Head of the registry. Registration links each new record in front, so every walk from here meets
// the newest driver first, and each lookup returns the newest driver that matches.
static bitmapio_driver_t *first_driver = nullptr;

// One row of the mode table: a mode name tested against a driver's supported patterns, and the
// text printed for it in a listing.
struct mode_row_t {
    const char *name;
    const char *description;
};

// The modes a driver may announce, as its supported patterns are listed.
static constexpr mode_row_t modes[] = {
    {"r1", "1-bpp reading"},
    {"r4", "4-bpp reading"},
    {"r8", "8-bpp reading"},
    {"r15", "15-bpp reading"},
    {"r16", "16-bpp reading"},
    {"r24", "24-bpp reading"},
    {"r32", "32-bpp reading"},
    {"w1", "1-bpp writing"},
    {"w4", "4-bpp writing"},
    {"w8", "8-bpp writing"},
    {"w15", "15-bpp writing"},
    {"w16", "16-bpp writing"},
    {"w24", "24-bpp writing"},
    {"w32", "32-bpp writing"},
    {"rw1", "1-bpp reading & writing"},
    {"rw4", "4-bpp reading & writing"},
    {"rw8", "8-bpp reading & writing"},
    {"rw15", "15-bpp reading & writing"},
    {"rw16", "16-bpp reading & writing"},
    {"rw24", "24-bpp reading & writing"},
    {"rw32", "32-bpp reading & writing"},
    {nullptr, nullptr},
};

// The record is linked in place rather than copied, so it must outlive the registry. Checks run in
// this order: a record without a name is dropped, then a duplicate name, then the hash.
void bitmapio_register_driver(bitmapio_driver_t *driver) {
    DEBFUNC_ENTER();
    BITMAP_VERIFY(driver, "driver");
    BITMAP_VERIFY(driver, "io");
    BITMAP_VERIFY(driver && driver->name, "io -> name");
    BITMAP_VERIFY(driver && driver->name, "driver -> name");
    // release: a record without a name cannot be found, so it is not listed
    if (!driver || !driver->name) return;
    // Names are compared before anything is linked, so a second record with an existing name
    // leaves the list unchanged and the first record stays findable.
    for (const bitmapio_driver_t *check = first_driver; check; check = check->next) {
        BITMAP_VERIFY(check->name, "check -> name");
        if (xstring_compare(check->name, driver->name)) {
            XWARNING("trying to register duplicate driver '%s'", driver->name);
            return;
        }
    }
    // The hash is written only further down, after linking, so a record must arrive with a zero
    // hash.
    BITMAP_VERIFY(driver->hash == 0, "driver -> hash == 0x0");
    bitmapio_driver_t *fresh = driver;
    BITMAP_VERIFY(fresh, "new");
    BITMAP_VERIFY(fresh->name, "new -> name");
    fresh->next = first_driver;
    first_driver = fresh;
    fresh->hash = hash_string(fresh->name);
    BITMAP_VERIFY(fresh->hash != 0, "new -> hash != 0x0");
    // The walk starts after the new record and covers every earlier driver. Their names are
    // already known to differ, so any equal hash is a collision between two distinct names.
    for (const bitmapio_driver_t *other = fresh->next; other; other = other->next) {
        BITMAP_VERIFY(other->hash != 0, "driver -> hash != 0x0");
        if (other->hash == fresh->hash)
            XERROR("driver hash collision between '%s' and '%s'", other->name, fresh->name);
    }
}

// A missing text of a record (release only) is listed as "(null)".
static const char *text_or_null(const char *text) {
    return text ? text : "(null)";
}

// Drivers are numbered from 1 in list order, newest first. A supported pattern prints one line for
// each mode name it matches, so it may print several lines or none.
void bitmapio_list_drivers() {
    DEBFUNC_ENTER();
    if (!first_driver) {
        printf("\nno bitmapio drivers available\n");
        fflush(stdout);
        return;
    }
    int number = 1;
    for (const bitmapio_driver_t *driver = first_driver; driver; driver = driver->next, number++) {
        BITMAP_VERIFY(driver->name, "driver -> name");
        BITMAP_VERIFY(driver->extension, "driver -> extension");
        BITMAP_VERIFY(driver->file, "driver -> file");
        BITMAP_VERIFY(driver->supported, "driver -> supported");
        printf("\nbitmap IO driver(%d)\n", number);
        printf("\tdriver name = %s\n", driver->name);
        printf("\tsource file = %s\n", text_or_null(driver->file));
        if (driver->comments) printf("\tcomments    = %s\n", driver->comments);
        printf("\textension   = %s\n", text_or_null(driver->extension));
        printf("\tdriver hash = 0x%08lx\n", static_cast<unsigned long>(driver->hash));
        printf("\n\t\t*supported modes*\n\n");
        for (int pattern = 0; driver->supported && driver->supported[pattern]; pattern++) {
            BITMAP_VERIFY(driver->supported[pattern], "supported");
            for (const mode_row_t *mode = modes; mode->name; mode++)
                if (xstring_match(mode->name, driver->supported[pattern]))
                    printf("\t\tmode(%d) %s\n", pattern, mode->description);
        }
        fflush(stdout);
    }
}

// A file type recognised from the file's contents or extension replaces the given name and turns
// off the suffix test. Otherwise each driver, in list order, is tried against the name pattern and
// then the suffix, and the first driver that passes either test wins.
bitmapio_driver_t *bitmapio_find_driver(const char *name, const char *filename) {
    DEBFUNC_ENTER();
    if (filename) {
        const char *type = bitmap_filetype(filename);
        if (type) {
            name = type;
            filename = nullptr;
        }
    }
    // The suffix keeps its dot: "photo.bmp" gives ".bmp", which is matched against each driver's
    // extension pattern. A name without a dot gives no suffix, so only the name can match.
    const char *suffix = filename ? strrchr(filename, '.') : nullptr;
    for (bitmapio_driver_t *driver = first_driver; driver; driver = driver->next) {
        if (name && xstring_match(driver->name, name)) return driver;
        if (suffix && driver->extension && xstring_match(suffix, driver->extension)) return driver;
    }
    return nullptr;
}

// Drivers without a supported list are skipped. For "w24", the newest driver with any pattern that
// matches "w24" is returned, otherwise NULL.
bitmapio_driver_t *bitmapio_find_mode(const char *rwmode) {
    DEBFUNC_ENTER();
    BITMAP_VERIFY(rwmode, "rwmode");
    if (!rwmode) return nullptr;
    for (bitmapio_driver_t *driver = first_driver; driver; driver = driver->next) {
        BITMAP_VERIFY(driver->supported, "supported");
        if (!driver->supported) continue;
        for (const char *const *pattern = driver->supported; *pattern; pattern++)
            if (xstring_match(rwmode, *pattern)) return driver;
    }
    return nullptr;
}
