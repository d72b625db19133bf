// The token reader and writer behind every text file: a reader states what it
// expects as a format ("[%s] (%d %s)"); literal tokens must match, conversion
// tokens convert, and any mismatch ends the run naming the file and line.
#pragma once

#include "core/wren.h"

struct xfile_t;

void parse_init(xfile_t *stream);
void parse_deinit(xfile_t *stream);
// Unbinds the reader from whatever stream a fatal error left it reading, for a
// caller that survives fatal errors (the fuzzing harnesses' persistent loop);
// closing that stream stays the caller's work.
void parse_release();
void parse_read(const char *format, ...);
// The line of the last token read: 1 for the first line of the file.
int parse_line();
// 1 when nothing but blanks or a comment follows the last token read on its
// line, else 0.
int parse_line_done();
int parse_write(int n, const char *format, ...) WREN_PRINTF(2, 3);
const char *parse_comment_start();
const char *parse_comment_end();
