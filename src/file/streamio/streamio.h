// The stream switch: every file of the program opens through internal_xfopen
// and is read and written through the xf* calls, which forward to the driver
// that serves the stream.
#pragma once

#include "core/wren.h"

#include <cstdarg>
#include <cstdio>

struct streamio_driver_t;

struct xfile_t {
    char *fname;  // expanded name, owned
    char *fmode;  // mode without attributes, owned
    void *fp;     // the driver's handle
    void *info;   // driver-private state
    char *buffer; // optional stdio buffer
    size_t bufsize;
    const char *sfile; // opener's source file and line
    int sline;
    const streamio_driver_t *driver;
};

xfile_t *internal_xfopen(const char *sfile, int sline, const char *name, const char *mode);
#define xfopen(name, mode) internal_xfopen(__FILE__, __LINE__, (name), (mode))
int xfclose(xfile_t *xfile);

size_t xfread(void *ptr, size_t size, size_t n, xfile_t *xfile);
size_t xfwrite(const void *ptr, size_t size, size_t n, xfile_t *xfile);
int xfgetc(xfile_t *xfile);
int xfputc(int c, xfile_t *xfile);
int xungetc(int c, xfile_t *xfile);
char *xfgets(char *buffer, int size, xfile_t *xfile);
int xfputs(const char *text, xfile_t *xfile);
int xfprintf(xfile_t *xfile, const char *format, ...) WREN_PRINTF(2, 3);
int xvfprintf(xfile_t *xfile, const char *format, va_list args);
int xfseek(xfile_t *xfile, long offset, int whence);
long xftell(xfile_t *xfile);
void xrewind(xfile_t *xfile);
int xfeof(xfile_t *xfile);
int xferror(xfile_t *xfile);
int xfflush(xfile_t *xfile);
