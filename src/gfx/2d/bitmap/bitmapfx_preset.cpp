// Preset files and meta commands of the effect framework. A preset is a text
// file of the token format describing one driver and every parameter with
// its current value; loading checks that the file still describes the
// registered driver and applies the values of the writable parameters by
// their text form. Meta commands run an effect on an image file or set one
// parameter from text; their words are taken into bounded buffers.
#include "gfx/2d/bitmap/bitmapfx_internal.h"

#include "core/memio/memio.h"
#include "core/message.h"
#include "core/xstring.h"
#include "file/parse.h"
#include "file/streamio/streamio.h"
#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/bitmap/bitmapio.h"
#include "platform/system.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

static const char *source_ident = "bitmapfx";

// ---------------------------------------------------------------------------
// Saving

static const char *save_one(bitmapfx_driver_t *driver, const char *filename) {
    DEBFUNC_ENTER();
    xfile_t *stream = xfopen(filename, "w");
    if (!stream) return "failed to open file";
    parse_init(stream);
    bitmapfx_install_types();
    const char *comment = parse_comment_start();
    const char *comment_end = parse_comment_end();
    // ctime_r writes its text with a closing newline; the fallback text ends the same way, so the
    // second header line has the same shape either way.
    const time_t now = time(nullptr);
    char date[64];
    if (!ctime_r(&now, date)) snprintf(date, sizeof date, "%s", "(unknown)\n");
    // The header lines are written as comments of the token format, so the first entry load_one
    // reads is the "name" line.
    parse_write(1, "%s preset file for %s driver %s", comment, driver->name, comment_end);
    parse_write(1, "%s written on %s %s", comment, date, comment_end);
    parse_write(2, "%s written on host '%s'", comment, system_hostname());
    // These entries and the parameter blocks are written in the exact order that load_one and
    // load_parameter read them back, so a change of order or wording here must be made there as
    // well.
    parse_write(1, "name     = \"%s\" ", driver->name);
    parse_write(1, "file     = \"%s\" ", driver->file);
    parse_write(1, "preset   = \"%s\" ", driver->preset);
    parse_write(1, "comments = \"%s\" ", driver->comments ? driver->comments : "");
    // The hash is written in hex because load_one reads it back with a hex format and refuses the
    // file when it differs from the registered driver's hash.
    parse_write(2, "hash     = 0x%08" PRIx32, driver->hash);
    // load_one refuses the file unless this number equals count_parameters of the registered
    // driver.
    parse_write(1, "parameters = %d", count_parameters(driver));
    int number = 0;
    // Blocks are numbered from 0 in table order, and load_parameter requires block i to carry
    // number i and to describe row i.
    for (const bitmapfx_param_t *parameter = driver->param_list; parameter && parameter->key;
         parameter++, number++) {
        parse_write(1, "%s", "");
        parse_write(1, "\tparameter (%d) = {", number);
        parse_write(1, "\t\tflags       = %" PRIu32, parameter->flags);
        parse_write(1, "\t\tkey         = \"%s\"", parameter->key);
        // A NULL help is written as "none"; load_parameter compares help only when the row has
        // one, so such a row accepts whatever help text the file holds.
        parse_write(1, "\t\thelp        = \"%s\"", parameter->help ? parameter->help : "none");
        parse_write(1, "\t\ttype string = \"%s\"", dtype_name(parameter->type));
        parse_write(1, "\t\ttype int    = %d", parameter->type);
        // The text is new memory and is freed right after writing. Held bitmaps and colour maps
        // write only a placeholder, which loading never applies because their write_flag is 0.
        char *value = bitmapfx_value_text(parameter);
        parse_write(1, "\t\tvalue       = \"%s\"", value);
        xfree(value);
        parse_write(1, "\t\tsize        = %" PRIu32, parameter->size);
        parse_write(1, "\t\twrite_flag  = %s", xstring_putbool(parameter->write_flag ? 1 : 0));
        parse_write(1, "} %s %s %s", comment, parameter->key, comment_end);
    }
    parse_deinit(stream);
    if (xfclose(stream) == -1) return "failed to close";
    return nullptr;
}

static const char *save_all() {
    DEBFUNC_ENTER();
    // Drivers are saved newest first, and the first failure stops the walk, so earlier files stay
    // written and later drivers are not saved.
    bitmapfx_driver_t *driver = bitmapfx_first_driver();
    xverify(driver);
    for (; driver; driver = driver->next) {
        XVERBOSE("saving '%s' driver's preset '%s'", driver->name, driver->preset);
        if (const char *error = save_one(driver, driver->preset)) return error;
    }
    return nullptr;
}

const char *bitmapfx_save_preset(bitmapfx_driver_t *driver, const char *filename) {
    DEBFUNC_ENTER();
    if (!driver) return save_all();
    return save_one(driver, filename ? filename : driver->preset);
}

// ---------------------------------------------------------------------------
// Loading

static void check_text(const bitmapfx_driver_t *driver, const char *what, const char *filename,
                       const char *read, const char *own) {
    DEBFUNC_ENTER();
    // A differing source file, preset path or comment only warns. A NULL field of the driver is
    // compared as the empty text.
    if (!xstring_compare(read, own ? own : ""))
        XWARNING("driver '%s' '%s' mismatch in preset file '%s' between '%s' and '%s'", driver->name, what,
                 filename, read, own ? own : "");
}

// One parameter block of the file against row `index` of the driver.
static void load_parameter(const bitmapfx_driver_t *driver, const char *name, int index, char *key,
                           char *value, char *text) {
    DEBFUNC_ENTER();
    // index stays inside the table because load_one loops only up to a count it has already
    // matched against count_parameters.
    const bitmapfx_param_t *row = &driver->param_list[index];
    int number = -1;
    parse_read("parameter (%d) = {", &number);
    // Blocks must appear in the order save_one wrote them; a block that is out of place is fatal
    // rather than being matched to another row.
    if (number != index) XERROR("driver '%s' parameter %d is out of sequence", driver->name, index);
    if (!row->key) XERROR("driver '%s' parameter %d is out of sequence (missing key)", driver->name, index);
    uint32_t flags = 0;
    parse_read("flags = %lu", &flags);
    // Flags, key, type, size and write_flag must all equal the registered row; any difference is
    // fatal, since the stored value would otherwise be applied to a parameter of another shape.
    if (flags != row->flags)
        XERROR("driver '%s' parameter flags '%08" PRIx32 "' mismatch (should be '%08" PRIx32 "')",
               driver->name, flags, row->flags);
    parse_read("key = %s", key);
    if (!xstring_compare(key, row->key))
        XERROR("driver '%s' parameter key '%s' mismatch (should be '%s')", driver->name, key, row->key);
    parse_read("help = %s", text);
    if (row->help && !xstring_compare(text, row->help))
        XERROR("driver '%s' parameter help '%s' mismatch (should be '%s')", driver->name, text, row->help);
    // The type name is read but not compared; the numeric type alone decides.
    parse_read("type string = %s", text);
    int type = 0;
    parse_read("type int = %d", &type);
    if (type != row->type)
        XERROR("driver '%s' parameter type '%d' mismatch (should be '%d')", driver->name, type, row->type);
    // The value text is kept and applied only after the size and write_flag checks below have
    // passed.
    parse_read("value = %s", value);
    uint32_t size = 0;
    parse_read("size = %lu", &size);
    if (size != row->size)
        XERROR("driver '%s' parameter size '%lu' mismatch (should be '%lu')", driver->name,
               static_cast<unsigned long>(size), static_cast<unsigned long>(row->size));
    parse_read("write_flag = %s", text);
    if (static_cast<uint32_t>(xstring_getbool(text)) != (row->write_flag ? 1u : 0u))
        XERROR("driver '%s' parameter write_flag '%s' mismatch (should be '%s')", driver->name, text,
               xstring_putbool(row->write_flag ? 1 : 0));
    // Only writable, non-internal rows are applied, through bitmapfx_shout by driver name and key,
    // which checks the text before scanning and storing it. For example, a bitmap row has
    // write_flag 0, so its placeholder text is never scanned.
    if (row->write_flag && !(row->flags & BITMAPFX_INTERNAL)) bitmapfx_shout(name, key, value);
    parse_read("}");
}

static const char *load_one(const char *filename) {
    DEBFUNC_ENTER();
    xverify(filename);
    xfile_t *stream = xfopen(filename, "r");
    if (!stream) return "failed to open file for reading";
    // Four text buffers of the token reader's size: the driver's name, a
    // parameter's key and value, and one for every other text.
    char *name = static_cast<char *>(xmalloc(STRING_MAX));
    char *key = static_cast<char *>(xmalloc(STRING_MAX));
    char *value = static_cast<char *>(xmalloc(STRING_MAX));
    char *text = static_cast<char *>(xmalloc(STRING_MAX));
    // Every buffer starts as an empty string, so each holds a valid text before its first read.
    name[0] = key[0] = value[0] = text[0] = '\0';
    parse_init(stream);
    parse_read("name = %s", name);
    // bitmapfx_find_driver searches newest first, so when two drivers share a name, the values go
    // to the newest one.
    bitmapfx_driver_t *driver = bitmapfx_find_driver(name);
    if (!driver) XERROR("unknown driver '%s' in preset file '%s'", name, filename);
    parse_read("file = %s", text);
    check_text(driver, "source file", filename, text, driver->file);
    parse_read("preset = %s", text);
    check_text(driver, "preset", filename, text, driver->preset);
    parse_read("comments = %s", text);
    check_text(driver, "comments", filename, text, driver->comments);
    int32_t hash = 0;
    parse_read("hash = %lx", &hash);
    // The hash is compared by its 32 bits, as an unsigned value.
    if (static_cast<uint32_t>(hash) != driver->hash)
        XERROR("driver '%s' 'hash' mismatch in preset file '%s' between 0x%08" PRIx32 " and 0x%08" PRIx32,
               driver->name, filename, static_cast<uint32_t>(hash), driver->hash);
    int count = -1;
    parse_read("parameters = %d", &count);
    const int rows = count_parameters(driver);
    if (count != rows)
        XERROR("driver '%s' parameter count mismatch in preset file '%s' between %d and %d", driver->name,
               filename, count, rows);
    // The parameters are applied one by one, so when a later block fails fatally, the blocks
    // before it have already been stored.
    for (int index = 0; index < count; index++)
        load_parameter(driver, name, index, key, value, text);
    parse_deinit(stream);
    xfree(text);
    xfree(value);
    xfree(key);
    xfree(name);
    if (xfclose(stream) == -1) return "failed to close file";
    return nullptr;
}

static const char *load_all() {
    DEBFUNC_ENTER();
    bitmapfx_driver_t *driver = bitmapfx_first_driver();
    xverify(driver);
    for (; driver; driver = driver->next) {
        XVERBOSE("loading '%s' driver's preset '%s'", driver->name, driver->preset);
        // The first failing preset stops the walk; the presets of older drivers are then not
        // loaded.
        if (const char *error = load_one(driver->preset)) return error;
    }
    return nullptr;
}

const char *bitmapfx_load_preset(const char *filename) {
    DEBFUNC_ENTER();
    if (!filename) return load_all();
    return load_one(filename);
}

// ---------------------------------------------------------------------------
// Setting one parameter from text

void *bitmapfx_shout(const char *driver_name, const char *key, const char *value) {
    DEBFUNC_ENTER();
    xverify(driver_name);
    xverify(key);
    // The NULL checks repeat the verifications, so a NULL name or key that xverify lets through
    // still ends in a named fatal error instead of a lookup.
    bitmapfx_driver_t *driver = driver_name ? bitmapfx_find_driver(driver_name) : nullptr;
    if (!driver) XERROR("no such fx driver '%s'", driver_name ? driver_name : "(null)");
    const bitmapfx_param_t *parameter = key ? find_parameter(driver, key) : nullptr;
    if (!parameter) XERROR("no such parameter '%s' for driver '%s'", key ? key : "(null)", driver->name);
    bitmapfx_install_types();
    void *scanned = nullptr;
    if (value) {
        // Held pointers (write_flag 0) have no text form, so only reading is allowed for them.
        if (!parameter->write_flag)
            XERROR("trying to write to unwritable parameter '%s' in driver '%s'", key, driver->name);
        // The text is refused fatally before scanning, so dtype_scan only sees text that its
        // scanner reads back whole and within range.
        bitmapfx_check_text(driver, parameter, value);
        scanned = dtype_scan(parameter->type, value);
    }
    // With a scanned value, bitmapfx_talk stores it and the scanned copy is freed afterwards. With
    // NULL, it returns the stored value and is fatal when there is none.
    void *result = bitmapfx_talk(driver, key, scanned);
    if (scanned) xfree(scanned);
    return result;
}

// ---------------------------------------------------------------------------
// Meta commands

// Words of a meta command hold at most STRING_MAX - 1 characters: one that is
// longer does not make the command's form.
static bool word_fits(const char *command, int end) {
    // %4095s stops after 4095 characters, so a longer word leaves a non-space character at its end
    // offset. For example, a 5000-character driver name leaves a letter at command[end1], and the
    // command is not taken.
    return command[end] == '\0' || command[end] == ' ' || command[end] == '\t' || command[end] == '\n' ||
           command[end] == '\r' || command[end] == '\v' || command[end] == '\f';
}

int bitmapfx_meta_command(const char *command) {
    DEBFUNC_ENTER();
    xverify(command);
    if (!command) return 0;
    // The widths 4095 written in the formats below hold only while STRING_MAX is 4096.
    static_assert(STRING_MAX == 4096, "the meta-command formats bound their words to STRING_MAX - 1");
    char *word1 = static_cast<char *>(xmalloc(STRING_MAX));
    char *word2 = static_cast<char *>(xmalloc(STRING_MAX));
    char *word3 = static_cast<char *>(xmalloc(STRING_MAX));
    int end1 = 0, end2 = 0, end3 = 0;
    int done = 0;
    // sscanf does not count %n in its result, so 3 means that all three words were read and every
    // end offset was recorded. Text after the third word's whitespace is not read.
    if (sscanf(command, "run fxdriver %4095s%n on bitmap %4095s%n and save as %4095s%n", word1, &end1, word2,
               &end2, word3, &end3) == 3 &&
        word_fits(command, end1) && word_fits(command, end2) && word_fits(command, end3)) {
        bitmap *image = bitmap_fileload(word2);
        // A file that was not read (refused by the checked walk, another
        // process's lock, or the system; a folder, an empty file, a format no
        // driver reads) or is not there: the error and its abort report give
        // the reason.
        if (!image && bitmap_fileload_refusal()) {
            xerror_abort_message(bitmap_fileload_refusal());
            // A refusal for a file that is not there gives "no such bitmap"; every other refusal
            // gives "failed to load".
            if (bitmap_fileload_missing())
                XERROR("no such bitmap '%s' (%s)", word2, bitmap_fileload_refusal());
            XERROR("failed to load bitmap '%s' (%s)", word2, bitmap_fileload_refusal());
        }
        // There is no image and no refusal reason from the loader.
        if (!image) XERROR("no such bitmap '%s'", word2);
        bitmapfx_driver_t *driver = bitmapfx_get_driver(word1);
        // bitmapfx_simple2 consumes the loaded image and puts the result in its place, so `image`
        // is the result that is saved and killed below.
        bitmapfx_simple2(driver, &image);
        if (!bitmap_filesave(image, word3, nullptr)) {
            xerror_abort_message(bitmap_filesave_failure());
            XERROR("failed to save bitmap '%s'", word3);
        }
        bitmap_kill(image);
        done = 1;
    } else if (sscanf(command, "set fxdriver %4095s%n parameter %4095s%n to %4095s%n", word1, &end1, word2,
                      &end2, word3, &end3) == 3 &&
               word_fits(command, end1) && word_fits(command, end2) && word_fits(command, end3)) {
        // The third word is the value text, so it goes through every check of bitmapfx_shout; a
        // value that contains whitespace cannot be given this way.
        bitmapfx_shout(word1, word2, word3);
        done = 1;
    }
    xfree(word3);
    xfree(word2);
    xfree(word1);
    // The result is 1 only when one of the two forms matched and was carried out; any failure
    // inside either form is fatal rather than giving 0.
    return done;
}
