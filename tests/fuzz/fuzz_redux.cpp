// Fuzzing harness of the colour reducer's table files: read the input as the
// tables and map a small image through them. A table file holds two sections
// of 262144 cells, over a megabyte of text: the input gives the first cells
// of each, and the harness completes each section with zero cells ("0" and
// "0h") before the next heading, so that a short input reads to its end.
#include "fuzz.h"

#include "gfx/2d/bitmap/bitmap.h"
#include "gfx/2d/redux/redux.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr auto npos = std::string_view::npos;

// The blank-separated words of text.
size_t words(std::string_view text) {
    size_t count = 0;
    bool in_word = false;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (!blank && !in_word) count++;
        in_word = !blank;
    }
    return count;
}

// The zero cells of a whole section, each of the same width, 1024 to a line
// (fewer and longer lines read faster): the cells from k on are the text from
// k times the width on. Made once, not for every input.
struct zero_cells {
    std::string text;
    size_t width;
    explicit zero_cells(const char *zero) : width(strlen(zero) + 1) {
        text.reserve(size_t(HIST_CELLS) * width);
        for (size_t cell = 0; cell < size_t(HIST_CELLS); cell++) {
            text += zero;
            text += cell % 1024 == 1023 ? '\n' : ' ';
        }
    }
};

// The file is written as pieces: views of the input and of the zero cells,
// so that no run copies the megabyte of zeros.
using pieces_t = std::vector<std::string_view>;

// Appends the cells of a section that holds the words of text, and the zero
// cells that complete it.
void complete_section(pieces_t &file, std::string_view text, const zero_cells &zeros) {
    file.push_back(text);
    file.push_back("\n");
    const size_t given = words(text);
    if (given < size_t(HIST_CELLS)) file.push_back(std::string_view(zeros.text).substr(given * zeros.width));
}

// The input with both sections completed; as it is when a heading is missing.
pieces_t complete(std::string_view input) {
    const size_t histogram = input.find("histogram");
    const size_t first = histogram == npos ? npos : input.find('=', histogram);
    const size_t invcmap = first == npos ? npos : input.find("invcmap_table", first);
    const size_t second = invcmap == npos ? npos : input.find('=', invcmap);
    const size_t colormap = second == npos ? npos : input.find("colormap", second);
    if (colormap == npos) return {input};
    static const zero_cells counts("0"), indexes("0h");
    pieces_t file;
    file.push_back(input.substr(0, first + 1));
    complete_section(file, input.substr(first + 1, invcmap - first - 1), counts);
    file.push_back(input.substr(invcmap, second + 1 - invcmap));
    complete_section(file, input.substr(second + 1, colormap - second - 1), indexes);
    file.push_back(input.substr(colormap));
    return file;
}

void run(std::string_view input) {
    fuzz_write_file("in.redux", complete(input));
    if (!redux_read("in.redux")) return;
    bitmap *image = bitmap_alloc2(4, 4, 24);
    if (bitmap *mapped = redux_quant_bitmap(image)) bitmap_kill(mapped);
    bitmap_kill(image);
    redux_deinit();
}

} // namespace

const fuzz_target_t fuzz_target = {"redux", 1, 1, run};
