// The operations of the stream drivers over the C library's buffered streams
// ("stdio", "safeio", "saferio", "secureio"), written once as templates over
// a driver's policy record: what each call's failure result does (passed on,
// a warning or the end of the run, under the driver's own identity), the open
// rule, the access test and the few slot rules that set the drivers apart.
#pragma once

#include "core/message.h"
#include "file/streamio/locks_internal.h"
#include "file/streamio/replace_internal.h"
#include "file/streamio/streamio.h"

#include <cerrno>
#include <cstring>

enum cstream_reaction_t : unsigned char {
    CSTREAM_PASS,  // the result goes back unchanged
    CSTREAM_WARN,  // "<call>() IO failure on file %s(%s)" as a warning, then the result
    CSTREAM_FATAL, // the same text ends the run
};

// A driver's reaction to each call's failure result: EOF from fclose, fflush,
// fgetc, fputc, fputs, ungetc and vfscanf; non-zero from feof, ferror and
// fseek; -1 from ftell; NULL from fgets; fewer items than asked from fread
// and fwrite; a negative count from vfprintf.
struct cstream_reactions_t {
    cstream_reaction_t fclose = CSTREAM_PASS, feof = CSTREAM_PASS, ferror = CSTREAM_PASS,
                       fflush = CSTREAM_PASS, fseek = CSTREAM_PASS, ftell = CSTREAM_PASS,
                       fgets = CSTREAM_PASS, fputs = CSTREAM_PASS, fread = CSTREAM_PASS,
                       fwrite = CSTREAM_PASS, fgetc = CSTREAM_PASS, fputc = CSTREAM_PASS,
                       ungetc = CSTREAM_PASS, vfscanf = CSTREAM_PASS, vfprintf = CSTREAM_PASS;
};

// The reactions of "safeio" and of the drivers built on it: a failing
// close, seek, tell, write or read is a warning.
inline constexpr cstream_reactions_t cstream_safe_reactions = {
    .fclose = CSTREAM_WARN,
    .fseek = CSTREAM_WARN,
    .ftell = CSTREAM_WARN,
    .fputs = CSTREAM_WARN,
    .fread = CSTREAM_WARN,
    .fwrite = CSTREAM_WARN,
    .fputc = CSTREAM_WARN,
    .vfprintf = CSTREAM_WARN,
};

enum cstream_open_t {
    CSTREAM_OPEN_PASS,         // a failed open returns NULL
    CSTREAM_OPEN_FATAL_WRITES, // ends the run for a write or append mode, NULL for reading
    CSTREAM_OPEN_FATAL,        // ends the run for every mode
};

// One driver: its record's own fields, its identity and how it reacts.
// Every one of these drivers has the version "1.0 alpha" and serves "rwa".
struct cstream_policy_t {
    const char *ident;    // module identity of the driver's messages
    const char *name;     // the driver's name, also shown by its overwrite question
    const char *file;     // the record's source path
    const char *comments; // the record's description
    int buffering;        // the switch may install a stdio buffer (b= attribute)
    // The access test: with `guarded`, writes over an existing file ask the
    // overwrite question, whose remembered answers are `answers`; without
    // it, only files that exist and can be read are taken, in every mode.
    bool guarded;
    streamio_overwrite_t *answers;
    const char *prefix;     // before the call's name in the failure messages
    cstream_open_t open;    // what a failed open does
    bool rewind_by_seek;    // rewind is the driver's own fseek to the start, with its reaction
    bool ungetc_reads_only; // ungetc on a stream not opened "r" or "rb" ends the run
    bool separate_counts;   // development checks "size > 0", "nitem > 0" (else "size * n > 0")
    cstream_reactions_t on;
};

template <const cstream_policy_t &P> struct cstream_driver {
    // The name the message macros and the development checks report under.
    static constexpr const char *source_ident = P.ident;

    static FILE *stream(xfile_t *xfile) {
        STREAMIO_VERIFY(xfile, "xfile");
        STREAMIO_VERIFY(xfile->fp, "xfile -> fp");
        // Taken just before each call: what it leaves in errno is its own.
        errno = 0;
        return static_cast<FILE *>(xfile->fp);
    }

    // Each message names the system's reason when the call left one in
    // errno (every call starts with errno cleared).
    static void failed(cstream_reaction_t reaction, const char *call, const xfile_t *xfile) {
        const int error = errno;
        DEBFUNC_ENTER();
        char reason[160] = "";
        if (error) snprintf(reason, sizeof reason, " (%s)", strerror(error));
        if (reaction == CSTREAM_WARN) {
            XWARNING("%s%s() IO failure on file %s(%s)%s", P.prefix, call, xfile->fname, xfile->fmode,
                     reason);
        } else if (reaction == CSTREAM_FATAL) {
            // A write that cannot be completed leaves the old file as it was.
            streamio_replace_discard(xfile);
            XERROR("%s%s() IO failure on file %s(%s)%s", P.prefix, call, xfile->fname, xfile->fmode, reason);
        }
    }

    // Passes `result` on after the driver's reaction when `failure` holds.
    template <typename T>
    static T checked(T result, bool failure, cstream_reaction_t reaction, const char *call,
                     const xfile_t *xfile) {
        if (failure) failed(reaction, call, xfile);
        return result;
    }

    static void verify_counts(size_t size, size_t n) {
        DEBFUNC_ENTER();
        if (P.separate_counts) {
            STREAMIO_VERIFY(size > 0, "size > 0");
            STREAMIO_VERIFY(n > 0, "nitem > 0");
        } else {
            STREAMIO_VERIFY(size * n > 0, "size * n > 0");
        }
    }

    static int iof_faccess(const char *name, const char *mode) {
        DEBFUNC_ENTER();
        STREAMIO_VERIFY(name, "filename");
        STREAMIO_VERIFY(mode, "mode");
        if (!P.guarded) return streamio_access(name);
        return streamio_guarded_access(P.answers, P.name, name, mode, P.ident);
    }

    static xfile_t *freturn(xfile_t *xfile) {
        DEBFUNC_ENTER();
        return xfile;
    }

    static void *iof_fopen(const char *name, const char *mode, xfile_t *xfile) {
        DEBFUNC_ENTER();
        STREAMIO_VERIFY(name, "filename");
        STREAMIO_VERIFY(mode, "mode");
        STREAMIO_VERIFY(xfile, "xfile");
        FILE *fp = streamio_replace_open(name, mode, xfile);
        if (fp) return fp;
        const int error = errno;
        // A rewrite of the configuration that another's lock holds off ends
        // nothing: the lock's warning says that the old file is intact.
        if (locks_configuration_held_off()) return nullptr;
        // Nor does one that the system refuses (a file the user may not
        // write, a read-only file system): a refusal of the walk's rules,
        // which names its own reason, still ends the run.
        if (strcmp(streamio_replace_failure(), strerror(error)) == 0 &&
            locks_configuration_refused(name, error))
            return nullptr;
        const bool fatal = P.open == CSTREAM_OPEN_FATAL ||
                           (P.open == CSTREAM_OPEN_FATAL_WRITES && (mode[0] == 'w' || mode[0] == 'a'));
        // The abort report that follows gives the reason too.
        if (fatal) xerror_abort_message(streamio_replace_failure());
        if (P.open == CSTREAM_OPEN_FATAL)
            XERROR("%sfopen() failed on file '%s' (%s)", P.prefix, name, streamio_replace_failure());
        if (P.open == CSTREAM_OPEN_FATAL_WRITES && (mode[0] == 'w' || mode[0] == 'a'))
            XERROR("%sfopen() IO failure on file %s(%s) (%s)", P.prefix, name, mode,
                   streamio_replace_failure());
        return nullptr;
    }

    // A driver that reacts to a failed close reports success after it.
    static int iof_fclose(xfile_t *xfile) {
        DEBFUNC_ENTER();
        const int result = streamio_replace_close(xfile, stream(xfile));
        // Nor does a rewrite of the configuration whose new file the system
        // refuses to put in place (an append-only file's rename).
        if (result == EOF && locks_configuration_refused(xfile->fname, errno))
            return P.on.fclose == CSTREAM_PASS ? result : 0;
        if (result == EOF) failed(P.on.fclose, "fclose", xfile);
        return P.on.fclose == CSTREAM_PASS ? result : 0;
    }

    static int iof_feof(xfile_t *xfile) {
        DEBFUNC_ENTER();
        const int result = feof(stream(xfile));
        return checked(result, result != 0, P.on.feof, "feof", xfile);
    }

    static int iof_ferror(xfile_t *xfile) {
        DEBFUNC_ENTER();
        const int result = ferror(stream(xfile));
        return checked(result, result != 0, P.on.ferror, "ferror", xfile);
    }

    static int iof_fflush(xfile_t *xfile) {
        DEBFUNC_ENTER();
        const int result = fflush(stream(xfile));
        return checked(result, result == EOF, P.on.fflush, "fflush", xfile);
    }

    static long iof_ftell(xfile_t *xfile) {
        DEBFUNC_ENTER();
        const long result = ftell(stream(xfile));
        return checked(result, result == -1, P.on.ftell, "ftell", xfile);
    }

    static int iof_fseek(xfile_t *xfile, long offset, int whence) {
        DEBFUNC_ENTER();
        const int result = fseek(stream(xfile), offset, whence);
        return checked(result, result != 0, P.on.fseek, "fseek", xfile);
    }

    static void iof_rewind(xfile_t *xfile) {
        DEBFUNC_ENTER();
        if (P.rewind_by_seek)
            iof_fseek(xfile, 0, SEEK_SET);
        else
            rewind(stream(xfile));
    }

    static int iof_fgetc(xfile_t *xfile) {
        DEBFUNC_ENTER();
        const int result = fgetc(stream(xfile));
        return checked(result, result == EOF, P.on.fgetc, "fgetc", xfile);
    }

    static char *iof_fgets(char *buffer, int size, xfile_t *xfile) {
        DEBFUNC_ENTER();
        STREAMIO_VERIFY(size > 0, "n > 0");
        char *result = fgets(buffer, size, stream(xfile));
        return checked(result, result == nullptr, P.on.fgets, "fgets", xfile);
    }

    static int iof_fputs(const char *text, xfile_t *xfile) {
        DEBFUNC_ENTER();
        const int result = fputs(text, stream(xfile));
        return checked(result, result == EOF, P.on.fputs, "fputs", xfile);
    }

    static size_t iof_fread(void *ptr, size_t size, size_t n, xfile_t *xfile) {
        DEBFUNC_ENTER();
        verify_counts(size, n);
        const size_t result = fread(ptr, size, n, stream(xfile));
        return checked(result, result < n, P.on.fread, "fread", xfile);
    }

    static size_t iof_fwrite(const void *ptr, size_t size, size_t n, xfile_t *xfile) {
        DEBFUNC_ENTER();
        verify_counts(size, n);
        const size_t result = fwrite(ptr, size, n, stream(xfile));
        return checked(result, result < n, P.on.fwrite, "fwrite", xfile);
    }

    static int iof_fputc(int c, xfile_t *xfile) {
        DEBFUNC_ENTER();
        const int result = fputc(c, stream(xfile));
        return checked(result, result == EOF, P.on.fputc, "fputc", xfile);
    }

    static int iof_ungetc(int c, xfile_t *xfile) {
        DEBFUNC_ENTER();
        FILE *fp = stream(xfile);
        if (P.ungetc_reads_only) {
            STREAMIO_VERIFY(xfile->fmode, "xfile -> fmode");
            if (!streamio_is_read(xfile->fmode)) XERROR("ungetc() called on invalid stream");
        }
        const int result = ungetc(c, fp);
        return checked(result, result == EOF, P.on.ungetc, "ungetc", xfile);
    }

    static int iof_vfscanf(xfile_t *xfile, const char *format, va_list args) {
        DEBFUNC_ENTER();
        STREAMIO_VERIFY(format, "format");
        const int result = vfscanf(stream(xfile), format, args);
        return checked(result, result == EOF, P.on.vfscanf, "vfscanf", xfile);
    }

    static int iof_vfprintf(xfile_t *xfile, const char *format, va_list args) {
        DEBFUNC_ENTER();
        STREAMIO_VERIFY(format, "format");
        const int result = vfprintf(stream(xfile), format, args);
        return checked(result, result < 0, P.on.vfprintf, "vfprintf", xfile);
    }

    // The driver's record.
    static constexpr streamio_driver_t record() {
        return {
            .next = nullptr,
            .hash = 0,
            .name = P.name,
            .version = "1.0 alpha",
            .file = P.file,
            .comments = P.comments,
            .supported_modes = "rwa",
            .buffering = P.buffering,
            .iof_init = nullptr,
            .iof_faccess = iof_faccess,
            .freturn = freturn,
            .iof_fopen = iof_fopen,
            .iof_fclose = iof_fclose,
            .iof_feof = iof_feof,
            .iof_ferror = iof_ferror,
            .iof_fflush = iof_fflush,
            .iof_ftell = iof_ftell,
            .iof_rewind = iof_rewind,
            .iof_fgetc = iof_fgetc,
            .iof_fseek = iof_fseek,
            .iof_fgets = iof_fgets,
            .iof_fputs = iof_fputs,
            .iof_fread = iof_fread,
            .iof_fwrite = iof_fwrite,
            .iof_fputc = iof_fputc,
            .iof_ungetc = iof_ungetc,
            .iof_vfscanf = iof_vfscanf,
            .iof_vfprintf = iof_vfprintf,
        };
    }
};
