// A file's access ACL read and written as the raw value of its extended
// attribute, in the kernel's own layout: a little-endian version word, then
// tag, permission bits and id per entry. The writer sorts the entries and
// checks them as the kernel would, so a value it makes is never refused for
// its form; the entries without an id carry the undefined id, as the
// kernel itself gives them.
#include "platform/acl.h"

#include "core/wren.h"

#include <algorithm>
#include <cerrno>
#include <sys/xattr.h>

[[maybe_unused]] static const char *source_ident = "platform::acl";

namespace {

constexpr uint32_t acl_version = 2;
constexpr uint32_t undefined_id = 0xffffffffu;
constexpr size_t header_size = 4, entry_size = 8;

uint32_t get_le32(const unsigned char *at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

uint16_t get_le16(const unsigned char *at) {
    return uint16_t(at[0] | at[1] << 8);
}

void put_le32(std::string *raw, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        raw->push_back(static_cast<char>((value >> shift) & 0xff));
}

void put_le16(std::string *raw, uint16_t value) {
    raw->push_back(static_cast<char>(value & 0xff));
    raw->push_back(static_cast<char>(value >> 8));
}

bool named(uint16_t tag) {
    return tag == acl_user || tag == acl_group;
}

// Whether sorted entries make an ACL the kernel takes.
bool valid(const std::vector<acl_entry_t> &entries) {
    int user_obj = 0, group_obj = 0, other = 0, mask = 0, names = 0;
    for (size_t at = 0; at < entries.size(); at++) {
        const acl_entry_t &entry = entries[at];
        if (entry.perm & ~(acl_read | acl_write | acl_execute)) return false;
        switch (entry.tag) {
        case acl_user_obj:
            user_obj++;
            break;
        case acl_group_obj:
            group_obj++;
            break;
        case acl_other:
            other++;
            break;
        case acl_mask:
            mask++;
            break;
        case acl_user:
        case acl_group:
            names++;
            if (at > 0 && entries[at - 1].tag == entry.tag && entries[at - 1].id == entry.id) return false;
            break;
        default:
            return false;
        }
    }
    return user_obj == 1 && group_obj == 1 && other == 1 && mask <= 1 && (names == 0 || mask == 1);
}

} // namespace

bool acl_parse(const unsigned char *data, size_t length, std::vector<acl_entry_t> *entries) {
    DEBFUNC_ENTER();
    entries->clear();
    if (length < header_size || (length - header_size) % entry_size != 0 || get_le32(data) != acl_version)
        return false;
    for (size_t at = header_size; at < length; at += entry_size)
        entries->push_back({get_le16(data + at), get_le16(data + at + 2), get_le32(data + at + 4)});
    return true;
}

bool acl_encode(std::vector<acl_entry_t> entries, std::string *raw) {
    DEBFUNC_ENTER();
    for (acl_entry_t &entry : entries)
        if (!named(entry.tag)) entry.id = undefined_id;
    std::sort(entries.begin(), entries.end(), [](const acl_entry_t &a, const acl_entry_t &b) {
        return a.tag != b.tag ? a.tag < b.tag : a.id < b.id;
    });
    raw->clear();
    if (!valid(entries)) {
        errno = EINVAL;
        return false;
    }
    put_le32(raw, acl_version);
    for (const acl_entry_t &entry : entries) {
        put_le16(raw, entry.tag);
        put_le16(raw, entry.perm);
        put_le32(raw, entry.id);
    }
    return true;
}

int acl_get(int fd, std::vector<acl_entry_t> *entries) {
    DEBFUNC_ENTER();
    entries->clear();
    std::vector<unsigned char> data(256);
    for (;;) {
        const ssize_t size = fgetxattr(fd, acl_access_attribute, data.data(), data.size());
        if (size >= 0) {
            if (acl_parse(data.data(), static_cast<size_t>(size), entries)) return 1;
            errno = EINVAL;
            return -1;
        }
        if (errno == ENODATA || errno == ENOTSUP) return 0;
        if (errno != ERANGE || data.size() >= (size_t(1) << 20)) return -1;
        data.resize(data.size() * 4);
    }
}

int acl_set(int fd, const std::vector<acl_entry_t> &entries) {
    DEBFUNC_ENTER();
    std::string raw;
    if (!acl_encode(entries, &raw)) return -1;
    return fsetxattr(fd, acl_access_attribute, raw.data(), raw.size(), 0);
}
