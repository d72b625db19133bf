// Fixtures shared by the in-process tests of files and streams: whole files
// read and written directly with the C++ library (never through the stream
// switch under test), texts quoted for a regular expression, byte patterns,
// a stream read to its end, and a test fixture that registers the stream
// drivers first. Header only: every test program may include it.
#pragma once

#include "file/streamio/streamio.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "support.h"

inline std::string read_file(const std::string &name) {
    std::ifstream file(name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline void write_file(const std::string &name, const std::string &content) {
    std::ofstream(name, std::ios::binary) << content;
}

// The text with every regular-expression special character escaped.
inline std::string regex_quote(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

// `length` bytes (i * step + seed) & 0xff: zeros and high bytes included.
inline std::string byte_pattern(size_t length, size_t step, int seed = 0) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; i++)
        bytes[i] = static_cast<char>((i * step + static_cast<size_t>(seed)) & 0xff);
    return bytes;
}

// The rest of the stream, byte by byte (the cache drivers' xfgets drops
// line feeds).
inline std::string read_stream(xfile_t *file) {
    std::string text;
    for (int c; (c = xfgetc(file)) != EOF;)
        text += static_cast<char>(c);
    return text;
}

// Tests that open files through the stream switch.
class StreamTest : public ::testing::Test {
  protected:
    void SetUp() override { support_register_stream_drivers(); }
};
