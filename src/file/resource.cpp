// Resource archives. Opening reads the header and the table and keeps each
// entry's hash, offset and size, after checking the count against the file's
// size and every entry against the file's end. Listing and extraction read
// the table again from the start of the file, each name cut at its field's
// end. Extraction writes only below the working directory: absolute names
// and ".." components are refused, and the directories an entry needs are
// made one component at a time, never through a link.
#include "file/resource.h"

#include "core/hash/hash.h"
#include "core/memio/memio.h"
#include "core/message.h"
#include "core/xstring.h"
#include "file/bytes.h"
#include "file/path.h"
#include "file/streamio/streamio.h"
#include "platform/system.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

static const char *source_ident = "resource";

const char resource_magic[24] = "<resource manager file>";

constexpr int HEADER_SIZE = 32;
constexpr int ENTRY_SIZE = RESOURCE_MAX_FILENAME + 12;
constexpr int MAGIC_LENGTH = 23;

static resource_t *local_resource = nullptr;

int resource_init() {
    DEBFUNC_ENTER();
    return 1;
}

void resource_deinit() {
    DEBFUNC_ENTER();
}

void resource_set_active(resource_t *resource) {
    DEBFUNC_ENTER();
    local_resource = resource;
}

resource_t *resource_get_active() {
    DEBFUNC_ENTER();
    return local_resource;
}

int resource_string_hash(const char *string) {
    DEBFUNC_ENTER();
    xverify(string);
    char *copy = xstrdup(string);
    const int hash = static_cast<int>(hash_string(xstrlwr(copy)));
    xfree(copy);
    return hash;
}

// The length of the stream's file, or -1.
static int64_t stream_length(xfile_t *stream) {
    DEBFUNC_ENTER();
    if (xfseek(stream, 0, SEEK_END) != 0) return -1;
    return xftell(stream);
}

// The header at `position`: answers its entry count, or -1 when the bytes
// there are no header of a table that fits in the file.
static int read_header(xfile_t *stream, int64_t position, int64_t length) {
    DEBFUNC_ENTER();
    unsigned char header[HEADER_SIZE];
    if (position < 0 || length - position < HEADER_SIZE || xfseek(stream, position, SEEK_SET) != 0 ||
        xfread(header, 1, sizeof header, stream) != sizeof header)
        return -1;
    if (memcmp(header, resource_magic, MAGIC_LENGTH) != 0 ||
        get_le32(header + 24) != uint32_t(resource_version))
        return -1;
    const int64_t total = static_cast<int32_t>(get_le32(header + 28));
    if (total < 0 || total > (length - position - HEADER_SIZE) / ENTRY_SIZE) return -1;
    return static_cast<int>(total);
}

// One table entry: its name (terminated within the field), hash, offset and size.
struct entry_t {
    char name[RESOURCE_MAX_FILENAME];
    int hash, offset, size;
};

static bool read_entry(xfile_t *stream, entry_t &entry) {
    DEBFUNC_ENTER();
    unsigned char bytes[ENTRY_SIZE];
    if (xfread(bytes, 1, sizeof bytes, stream) != sizeof bytes) return false;
    memcpy(entry.name, bytes, RESOURCE_MAX_FILENAME);
    entry.name[RESOURCE_MAX_FILENAME - 1] = '\0';
    entry.hash = static_cast<int32_t>(get_le32(bytes + RESOURCE_MAX_FILENAME));
    entry.offset = static_cast<int32_t>(get_le32(bytes + RESOURCE_MAX_FILENAME + 4));
    entry.size = static_cast<int32_t>(get_le32(bytes + RESOURCE_MAX_FILENAME + 8));
    return true;
}

// Whether the entry's bytes lie inside the file (a size of -1 has none).
static bool entry_fits(const entry_t &entry, int64_t length) {
    return entry.offset >= 0 && entry.size >= -1 &&
           int64_t(entry.offset) + (entry.size > 0 ? entry.size : 0) <= length;
}

static void free_record(resource_t *resource) {
    DEBFUNC_ENTER();
    if (resource->stream) xfclose(resource->stream);
    if (resource->filename) xfree(resource->filename);
    if (resource->hash_table) xfree(resource->hash_table);
    if (resource->offs_table) xfree(resource->offs_table);
    if (resource->size_table) xfree(resource->size_table);
    xfree(resource);
}

resource_t *resource_open(const char *filename, int search) {
    DEBFUNC_ENTER();
    xverify(filename);
    auto *resource = static_cast<resource_t *>(xcalloc(1, sizeof(resource_t)));
    resource->stream = xfopen(filename, "rb;d=saferio");
    if (!resource->stream) {
        xfree(resource);
        return nullptr;
    }
    const int64_t length = stream_length(resource->stream);
    int total = -1;
    if (!search) {
        total = read_header(resource->stream, 0, length);
    } else {
        for (int n = 1; total < 0; n++) {
            const long position = file_search(resource->stream, resource_magic, MAGIC_LENGTH, n);
            if (position < 0) break;
            total = read_header(resource->stream, position, length);
        }
    }
    if (total < 0) {
        free_record(resource);
        return nullptr;
    }
    resource->filename = xstrdup(filename);
    resource->total = total;
    const size_t cells = total > 0 ? size_t(total) : 1;
    resource->hash_table = static_cast<int *>(xcalloc(cells, sizeof(int)));
    resource->offs_table = static_cast<int *>(xcalloc(cells, sizeof(int)));
    resource->size_table = static_cast<int *>(xcalloc(cells, sizeof(int)));
    for (int i = 0; i < total; i++) {
        entry_t entry;
        if (!read_entry(resource->stream, entry) || !entry_fits(entry, length)) {
            XWARNING("damaged resource file '%s' (entry %d reaches beyond the end of the file)", filename, i);
            free_record(resource);
            return nullptr;
        }
        resource->hash_table[i] = entry.hash;
        resource->offs_table[i] = entry.offset;
        resource->size_table[i] = entry.size;
    }
    local_resource = resource;
    return resource;
}

void resource_close(resource_t *resource) {
    DEBFUNC_ENTER();
    xverify(resource);
    xverify(resource && resource->stream);
    if (!resource) return;
    if (resource == local_resource) local_resource = nullptr;
    free_record(resource);
}

// The table index of the first entry with the key, or -1.
static int find_entry(const resource_t *resource, int key) {
    DEBFUNC_ENTER();
    xverify_always(resource);
    for (int i = 0; i < resource->total; i++)
        if (resource->hash_table[i] == key) return i;
    return -1;
}

int resource_faccess(resource_t *resource, int key) {
    DEBFUNC_ENTER();
    return find_entry(resource, key) >= 0 ? 1 : 0;
}

void *resource_loadfile(resource_t *resource, int key) {
    DEBFUNC_ENTER();
    const int i = find_entry(resource, key);
    if (i < 0 || resource->size_table[i] < 0) return nullptr;
    const int size = resource->size_table[i];
    // An empty entry still gets a block of its own (the memory layer takes
    // no request of 0 bytes).
    void *block = xcalloc(1, size > 0 ? size : 1);
    if (xfseek(resource->stream, resource->offs_table[i], SEEK_SET) != 0 ||
        xfread(block, 1, static_cast<size_t>(size), resource->stream) != static_cast<size_t>(size)) {
        if (size > 0) XERROR("failed to read %d bytes of resource file '%s'", size, resource->filename);
    }
    return block;
}

int resource_setpos(resource_t *resource, int key) {
    DEBFUNC_ENTER();
    const int i = find_entry(resource, key);
    if (i < 0) return 0;
    xfseek(resource->stream, resource->offs_table[i], SEEK_SET);
    return 1;
}

int resource_getpos(resource_t *resource, int key) {
    DEBFUNC_ENTER();
    const int i = find_entry(resource, key);
    return i < 0 ? -1 : resource->offs_table[i];
}

int resource_getsize(resource_t *resource, int key) {
    DEBFUNC_ENTER();
    const int i = find_entry(resource, key);
    return i < 0 ? -1 : resource->size_table[i];
}

// Copies count bytes (count < 0: to the end of the input) from input to
// output; answers the number copied.
static int64_t copy_bytes(xfile_t *input, xfile_t *output, int64_t count) {
    DEBFUNC_ENTER();
    xverify(input);
    xverify(output);
    int64_t copied = 0;
    for (int c; (count < 0 || copied < count) && (c = xfgetc(input)) != EOF; copied++) {
        if (xferror(output) || xferror(input)) XERROR("stream error while copying");
        xfputc(c, output);
    }
    return copied;
}

int resource_extractfile(resource_t *resource, const char *filename) {
    DEBFUNC_ENTER();
    xverify(filename);
    const int i = find_entry(resource, resource_string_hash(filename));
    if (i < 0) return 0;
    xfile_t *output = xfopen(filename, "wb;d=saferio");
    if (!output) return 0;
    xfseek(resource->stream, resource->offs_table[i], SEEK_SET);
    // An entry without bytes of its own (size -1) gives an empty file.
    copy_bytes(resource->stream, output, resource->size_table[i] > 0 ? resource->size_table[i] : 0);
    xfclose(output);
    return 1;
}

// Seeks to the start, reads the header and prints its line; answers the
// entry count, or -1 when the file holds no archive at its start.
static int start_listing(resource_t *resource) {
    DEBFUNC_ENTER();
    const int64_t length = stream_length(resource->stream);
    const int total = read_header(resource->stream, 0, length);
    if (total < 0) {
        XWARNING("resource file '%s' holds no table at its start", resource->filename);
        return -1;
    }
    fprintf(stderr, "\r\nresource \"%s\", %d entries", resource->filename, total);
    return total;
}

void resource_list(resource_t *resource) {
    DEBFUNC_ENTER();
    xverify(resource);
    if (!resource || !resource->stream) return;
    const int total = start_listing(resource);
    for (int i = 0; i < total; i++) {
        entry_t entry;
        if (!read_entry(resource->stream, entry)) break;
        fprintf(stderr, "\r\n[%-2d] %-46s off=%08x size=%-8d", i, entry.name,
                static_cast<unsigned>(entry.offset), entry.size);
    }
}

// Whether an entry name stays below the working directory and names a file:
// not absolute, no drive, no ".." component, not empty, not a directory.
static bool name_is_safe(const std::string &name) {
    if (name.empty() || name[0] == '/' || name.back() == '/' || name.find(':') != std::string::npos)
        return false;
    size_t start = 0;
    for (;;) {
        const size_t end = name.find('/', start);
        if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0)
            return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// Makes every directory of the path below the working directory, as
// "mkdir -p" would; an existing component must be a real directory, not a
// link. Answers whether all of them are there.
static bool make_directories(const std::string &path) {
    DEBFUNC_ENTER();
    for (size_t end = path.find('/'); end != std::string::npos; end = path.find('/', end + 1)) {
        const std::string directory = path.substr(0, end);
        if (directory.empty() || directory.back() == '/') continue;
        struct stat status;
        if (lstat(directory.c_str(), &status) == 0) {
            if (!S_ISDIR(status.st_mode)) return false;
            continue;
        }
        if (system_mkdir(directory.c_str()) != 0 && errno != EEXIST) return false;
        fprintf(stderr, "\r\ncreating directory %s", directory.c_str());
    }
    return true;
}

void resource_extract(resource_t *resource, const char *wildcard) {
    DEBFUNC_ENTER();
    xverify(resource);
    xverify(wildcard);
    if (!resource || !resource->stream || !wildcard) return;
    const int total = start_listing(resource);
    const int64_t length = stream_length(resource->stream);
    for (int i = 0; i < total; i++) {
        entry_t entry;
        if (xfseek(resource->stream, HEADER_SIZE + int64_t(i) * ENTRY_SIZE, SEEK_SET) != 0 ||
            !read_entry(resource->stream, entry))
            break;
        path_unix(entry.name);
        const std::string name = entry.name;
        if (!name_is_safe(name)) {
            XWARNING("refusing to extract '%s' outside the working directory", entry.name);
            continue;
        }
        if (!entry_fits(entry, length)) {
            XWARNING("damaged resource file '%s' (entry %d reaches beyond the end of the file)",
                     resource->filename, i);
            continue;
        }
        struct stat status;
        if (lstat(name.c_str(), &status) == 0) {
            fprintf(stderr, "\r\n%s exists, will not overwrite", name.c_str());
            continue;
        }
        if (!xstring_match(wildcard, name.c_str())) continue;
        fprintf(stderr, "\r\nxtracting %-40s (%d bytes)", name.c_str(), entry.size);
        if (!make_directories(name)) {
            XWARNING("can't open output file(%s)", name.c_str());
            continue;
        }
        xfile_t *output = xfopen(name.c_str(), "wb;d=saferio");
        if (!output) {
            XWARNING("can't open output file(%s)", name.c_str());
            continue;
        }
        xfseek(resource->stream, entry.offset, SEEK_SET);
        copy_bytes(resource->stream, output, entry.size > 0 ? entry.size : 0);
        xfclose(output);
    }
}

int resource_build(const char *filename, char **list, int count) {
    DEBFUNC_ENTER();
    xverify(filename);
    xverify_always(list);
    xverify_always(count > 0);
    const int64_t table_end = HEADER_SIZE + int64_t(count) * ENTRY_SIZE;
    if (table_end > INT32_MAX) XERROR("too many files (%d) for resource file '%s'", count, filename);
    auto *table = static_cast<entry_t *>(xcalloc(static_cast<size_t>(count), sizeof(entry_t)));
    xfile_t *archive = xfopen(filename, "wb;d=saferio");
    if (!archive) XERROR("failed to open '%s' file", filename);

    unsigned char header[HEADER_SIZE] = {};
    memcpy(header, resource_magic, sizeof resource_magic);
    put_le32(header + 24, resource_version);
    put_le32(header + 28, static_cast<uint32_t>(count));
    xfwrite(header, 1, sizeof header, archive);

    xstring_sort(list, static_cast<unsigned>(count));
    int64_t offset = table_end;
    for (int i = 0; i < count; i++) {
        xverify_always(list[i]);
        if (strlen(list[i]) + 1 >= size_t(RESOURCE_MAX_FILENAME))
            XERROR("xverify(%s) failed", "xstrlen(filename) + 1 < RESOURCE_MAX_FILENAME");
        entry_t &entry = table[i];
        snprintf(entry.name, sizeof entry.name, "%s", list[i]);
        xstrlwr(path_unix(entry.name));
        entry.hash = static_cast<int>(hash_string(entry.name));
        entry.size = -1;
        if (xfile_t *input = xfopen(list[i], "rb;d=saferio")) {
            xfseek(input, 0, SEEK_END);
            entry.size = static_cast<int>(xftell(input));
            xfclose(input);
        }
        if (offset + (entry.size > 0 ? entry.size : 0) > INT32_MAX)
            XERROR("resource file '%s' would pass %d bytes", filename, INT32_MAX);
        entry.offset = static_cast<int>(offset);
        offset += entry.size > 0 ? entry.size : 0;

        unsigned char bytes[ENTRY_SIZE] = {};
        memcpy(bytes, entry.name, strlen(entry.name));
        put_le32(bytes + RESOURCE_MAX_FILENAME, static_cast<uint32_t>(entry.hash));
        put_le32(bytes + RESOURCE_MAX_FILENAME + 4, static_cast<uint32_t>(entry.offset));
        put_le32(bytes + RESOURCE_MAX_FILENAME + 8, static_cast<uint32_t>(entry.size));
        xfwrite(bytes, 1, sizeof bytes, archive);
    }
    for (int i = 0; i < count; i++)
        for (int j = i + 1; j < count; j++)
            if (table[i].hash == table[j].hash && strcmp(table[i].name, table[j].name) != 0)
                XERROR("string hash-table collision");

    // The files are read under their names as listed; the lower-cased name
    // is only the key.
    for (int i = 0; i < count; i++) {
        xfile_t *input = xfopen(list[i], "rb;d=saferio");
        fprintf(stderr, "\r\nadding %s", table[i].name);
        if (!input) XERROR("failed to open '%s' file", list[i]);
        if (copy_bytes(input, archive, table[i].size) != table[i].size)
            XERROR("file '%s' changed while resource file '%s' was built", list[i], filename);
        xfclose(input);
    }
    xfree(table);
    return xfclose(archive);
}
