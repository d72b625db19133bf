// The network stubs ("httpio", "ftpio", "telnetio"): drivers that refuse
// every name, except that a name which reaches their access test still
// beginning with their prefix ends the run with their message, and whose
// operations only answer failure. One template, one record per protocol.
#pragma once

#include "core/message.h"
#include "core/xstring.h"
#include "file/streamio/streamio.h"

#include <cstring>

struct netstub_policy_t {
    const char *ident;
    const char *name;
    const char *file;
    const char *comments;
    const char *prefix;  // "http://", "ftp://", "telnet://"
    const char *message; // the fatal text, with the name
};

template <const netstub_policy_t &P> struct netstub_driver {
    static constexpr const char *source_ident = P.ident;

    static int iof_faccess(const char *name, const char *) {
        DEBFUNC_ENTER();
        if (name && xstringn_compare(name, P.prefix, static_cast<int>(strlen(P.prefix))))
            XERROR(P.message, name);
        return 0;
    }
    static xfile_t *freturn(xfile_t *xfile) { return xfile; }
    static void *iof_fopen(const char *, const char *, xfile_t *) { return nullptr; }
    static int minus_one(xfile_t *) { return -1; }
    static int one(xfile_t *) { return 1; }
    static long tell(xfile_t *) { return -1; }
    static void rewind(xfile_t *) {}
    static int seek(xfile_t *, long, int) { return 1; }
    static char *no_line(char *, int, xfile_t *) { return nullptr; }
    static int puts(const char *, xfile_t *) { return -1; }
    static size_t read(void *, size_t, size_t, xfile_t *) { return 0; }
    static size_t write(const void *, size_t, size_t, xfile_t *) { return 0; }
    static int putc(int, xfile_t *) { return -1; }
    static int format(xfile_t *, const char *, va_list) { return -1; }

    static constexpr streamio_driver_t record() {
        return {
            .next = nullptr,
            .hash = 0,
            .name = P.name,
            .version = "1.0 alpha",
            .file = P.file,
            .comments = P.comments,
            .supported_modes = "rwa",
            .buffering = 0,
            .iof_init = nullptr,
            .iof_faccess = iof_faccess,
            .freturn = freturn,
            .iof_fopen = iof_fopen,
            .iof_fclose = minus_one,
            .iof_feof = minus_one,
            .iof_ferror = one,
            .iof_fflush = minus_one,
            .iof_ftell = tell,
            .iof_rewind = rewind,
            .iof_fgetc = minus_one,
            .iof_fseek = seek,
            .iof_fgets = no_line,
            .iof_fputs = puts,
            .iof_fread = read,
            .iof_fwrite = write,
            .iof_fputc = putc,
            .iof_ungetc = putc,
            .iof_vfscanf = format,
            .iof_vfprintf = format,
        };
    }
};
