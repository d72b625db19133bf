// Fixtures shared by the in-process tests of files and streams: whole files
// read and written directly with the C++ library (never through the stream
// switch under test), fresh default log files, texts quoted for a regular
// expression, the matches and captured groups of a pattern in a text, byte
// patterns, a stream read to its end, and a test fixture that registers the
// stream drivers first. Header only: every test program may include it.
#pragma once

#include "core/message.h"
#include "file/streamio/streamio.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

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

// An uncompressed 24-bit Targa picture, rows from the top, whose sample k
// (0 blue, 1 green, 2 red) of the pixel at x, y is sample(x, y, k).
template <typename Sample> std::string targa24(int xsize, int ysize, Sample sample) {
    std::string file(18, '\0');
    file[2] = 2;
    file[12] = char(xsize & 0xff), file[13] = char(xsize >> 8);
    file[14] = char(ysize & 0xff), file[15] = char(ysize >> 8);
    file[16] = 24;
    file[17] = 0x20;
    file.reserve(file.size() + size_t(xsize) * size_t(ysize) * 3);
    for (int y = 0; y < ysize; y++)
        for (int x = 0; x < xsize; x++)
            for (int k = 0; k < 3; k++)
                file += char(sample(x, y, k));
    return file;
}

// For tests that read the default log files: notes and warnings go there,
// and both files start empty, as does the folder that xexit's leak report
// dumps into.
inline void use_fresh_logs() {
    xverbose_override("log");
    xwarning_override("log");
    std::filesystem::remove("warning.logfile");
    std::filesystem::remove("verbose.logfile");
    std::filesystem::remove_all("$path.tmp$");
    std::filesystem::create_directory("$path.tmp$");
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

// Every match of the pattern in the text, in order. The matches point into
// the text, which must outlive them when their groups are read.
inline std::vector<std::smatch> matches(const std::string &text, const std::string &pattern) {
    std::regex re(pattern);
    std::vector<std::smatch> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        found.push_back(*it);
    return found;
}

// The first captured group of every match, in order.
inline std::vector<std::string> captures(const std::string &text, const std::string &pattern) {
    std::vector<std::string> found;
    for (const std::smatch &match : matches(text, pattern))
        found.push_back(match[1]);
    return found;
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
