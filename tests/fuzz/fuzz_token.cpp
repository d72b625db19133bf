// Fuzzing harness of the token reader. The first line of the input chooses
// the readers' formats, one character each (its value modulo the table); the
// rest is the text file they read, format after format, as the readers of
// configuration, colour-map, pigment and preset files do.
#include "fuzz.h"

#include "file/parse.h"
#include "file/streamio/streamio.h"

#include <array>

namespace {

// The argument lists the formats take; each selects one parse_read call in read_one.
enum args_t { NONE, TEXT, INT, UINT, LONG, ULONG, DOUBLE, HEADER, PAIR, PIGMENT };

struct format_t {
    const char *format;
    args_t args;
};

// Thirteen formats, so a choice byte b picks formats[b % 13]. For example, '0' (48) gives 48 % 13
// = 9, which is the "%s = %s" pair.
constexpr std::array<format_t, 13> formats = {{
    {"%s", TEXT},
    {"%d", INT},
    {"%x", INT},
    {"%u", UINT},
    {"%ld", LONG},
    {"%lx", LONG},
    {"%lu", ULONG},
    {"%lf", DOUBLE},
    {"[%s] (%d %s)", HEADER},
    {"%s = %s", PAIR},
    {"{ index %lf color < %lf , %lf , %lf > }", PIGMENT},
    {"<eof>", NONE},
    {"index[%d] = { %xh, %xh, %xh }", NONE},
}};

// Reads one format's tokens into local targets and drops the values, so only the reading itself is
// exercised.
void read_one(const format_t &entry) {
    char text[STRING_MAX], other[STRING_MAX];
    int i[4] = {};
    unsigned u = 0;
    int32_t l = 0;
    uint32_t ul = 0;
    double d[4] = {};
    switch (entry.args) {
    case NONE:
        // NONE covers two formats. "<eof>" takes no arguments. The index line's index and three
        // hex values go into the four ints.
        if (entry.format[0] == '<')
            parse_read(entry.format);
        else
            parse_read(entry.format, &i[0], &i[1], &i[2], &i[3]);
        break;
    case TEXT:
        parse_read(entry.format, text);
        break;
    case INT:
        parse_read(entry.format, &i[0]);
        break;
    case UINT:
        parse_read(entry.format, &u);
        break;
    case LONG:
        parse_read(entry.format, &l);
        break;
    case ULONG:
        parse_read(entry.format, &ul);
        break;
    case DOUBLE:
        parse_read(entry.format, &d[0]);
        break;
    case HEADER:
        parse_read(entry.format, text, &i[0], other);
        break;
    case PAIR:
        parse_read(entry.format, text, other);
        break;
    case PIGMENT:
        parse_read(entry.format, &d[0], &d[1], &d[2], &d[3]);
        break;
    }
}

// Splits at the first newline. The line before it chooses the formats, and the rest becomes
// in.txt. With no newline, the whole input is the file and the choice is empty.
void run(std::string_view input) {
    const size_t end = input.find('\n');
    const std::string_view choice = end == std::string_view::npos ? input.substr(0, 0) : input.substr(0, end);
    fuzz_write_file("in.txt", end == std::string_view::npos ? input : input.substr(end + 1));
    xfile_t *stream = xfopen("in.txt", "r");
    if (!stream) return;
    parse_init(stream);
    // An empty choice, from no newline or an empty first line, reads every format once in table
    // order.
    if (choice.empty()) {
        for (const format_t &entry : formats)
            read_one(entry);
    } else {
        // One read per choice character, capped at 256 reads.
        for (size_t k = 0; k < choice.size() && k < 256; k++)
            read_one(formats[static_cast<unsigned char>(choice[k]) % formats.size()]);
    }
    // The parser is taken down before the stream it was given is closed.
    parse_deinit(stream);
    xfclose(stream);
}

} // namespace

const fuzz_target_t fuzz_target = {"token", 1, 1, run};
