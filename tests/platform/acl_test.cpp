// The access ACL's raw value: what the writer makes is byte for byte what
// setfacl makes for the same entries, given in any order; what the kernel
// would refuse is refused with EINVAL before the file is touched; the
// reader takes the kernel's values and rejects any other form.
#include "platform/acl.h"
#include "run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

std::string raw_value(const std::string &path) {
    std::string value(4096, '\0');
    const ssize_t size = getxattr(path.c_str(), acl_access_attribute, value.data(), value.size());
    value.resize(size < 0 ? 0 : static_cast<size_t>(size));
    return value;
}

} // namespace

// Entries given out of order, named users and groups among them, are
// written sorted as setfacl writes them, and read back as the kernel
// keeps them.
TEST(Acl, TheWriterMakesWhatSetfaclMakes) {
    if (access("/usr/bin/setfacl", X_OK) != 0) GTEST_SKIP() << "needs setfacl";
    Sandbox box;
    box.write("ours", "");
    box.write("theirs", "");
    const std::vector<acl_entry_t> entries = {
        {acl_other, acl_read, 0},
        {acl_user, acl_read | acl_write, 2003},
        {acl_mask, 7, 0},
        {acl_group, acl_read, 2100},
        {acl_user, acl_read | acl_write | acl_execute, 2001},
        {acl_group_obj, acl_read, 0},
        {acl_user_obj, acl_read | acl_write, 0},
        {acl_group, acl_execute, 12},
    };
    const int fd = open(box.path("ours").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const int set = acl_set(fd, entries);
    const int error = errno;
    if (set != 0 && error == ENOTSUP) {
        close(fd);
        GTEST_SKIP() << "the temporary folder's file system keeps no ACL";
    }
    ASSERT_EQ(set, 0) << strerror(error);
    std::vector<acl_entry_t> read_back;
    EXPECT_EQ(acl_get(fd, &read_back), 1);
    close(fd);
    const RunResult theirs_set = box.run_program(
        "/usr/bin/setfacl", {"--set", "u::rw-,u:2001:rwx,u:2003:rw-,g::r--,g:12:--x,g:2100:r--,m::rwx,o::r--",
                             box.path("theirs")});
    ASSERT_EQ(theirs_set.status, 0) << theirs_set.err;
    const std::string ours = raw_value(box.path("ours")), theirs = raw_value(box.path("theirs"));
    EXPECT_EQ(ours.size(), 4u + 8u * entries.size());
    EXPECT_EQ(ours, theirs);
    ASSERT_EQ(read_back.size(), entries.size());
    EXPECT_EQ(read_back[1].tag, acl_user);
    EXPECT_EQ(read_back[1].id, 2001u);
    EXPECT_EQ(read_back[2].id, 2003u);
    EXPECT_EQ(read_back[4].id, 12u);
}

// Whatever the kernel would refuse: no value is made, errno is EINVAL, the
// file keeps its ACL. Beside them the smallest valid forms.
TEST(Acl, TheWriterRefusesWhatTheKernelWouldNot) {
    const acl_entry_t user_obj{acl_user_obj, 6, 0}, group_obj{acl_group_obj, 4, 0}, other{acl_other, 4, 0},
        mask{acl_mask, 6, 0}, named{acl_user, 6, 2002};
    struct Row {
        const char *what;
        std::vector<acl_entry_t> entries;
        bool valid;
    };
    const Row rows[] = {
        {"the three base entries", {user_obj, group_obj, other}, true},
        {"the base entries with a mask alone", {user_obj, group_obj, other, mask}, true},
        {"a named user with a mask", {named, mask, other, group_obj, user_obj}, true},
        {"no user:: entry", {group_obj, other}, false},
        {"two group:: entries", {user_obj, group_obj, group_obj, other}, false},
        {"no other:: entry", {user_obj, group_obj}, false},
        {"a named user without a mask", {user_obj, named, group_obj, other}, false},
        {"two masks", {user_obj, group_obj, mask, mask, other}, false},
        {"one named user twice", {user_obj, named, named, group_obj, mask, other}, false},
        {"an unknown tag", {user_obj, group_obj, other, {0x40, 4, 0}}, false},
        {"a permission bit beyond rwx", {user_obj, group_obj, {acl_other, 8, 0}}, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::string raw = "left";
        errno = 0;
        EXPECT_EQ(acl_encode(row.entries, &raw), row.valid);
        if (row.valid) {
            std::vector<acl_entry_t> parsed;
            EXPECT_TRUE(acl_parse(reinterpret_cast<const unsigned char *>(raw.data()), raw.size(), &parsed));
            EXPECT_EQ(parsed.size(), row.entries.size());
        } else {
            EXPECT_EQ(errno, EINVAL);
            EXPECT_EQ(raw, "");
        }
    }
}

// The reader takes the version word and whole entries only.
TEST(Acl, TheReaderRejectsAnyOtherForm) {
    std::string raw;
    ASSERT_TRUE(acl_encode({{acl_user_obj, 6, 0}, {acl_group_obj, 4, 0}, {acl_other, 0, 0}}, &raw));
    const auto parses = [](const std::string &value) {
        std::vector<acl_entry_t> entries;
        return acl_parse(reinterpret_cast<const unsigned char *>(value.data()), value.size(), &entries);
    };
    EXPECT_TRUE(parses(raw));
    EXPECT_TRUE(parses(raw.substr(0, 4))); // a version word and no entry
    EXPECT_FALSE(parses(raw.substr(0, 3)));
    EXPECT_FALSE(parses(raw.substr(0, raw.size() - 1)));
    std::string other_version = raw;
    other_version[0] = 1;
    EXPECT_FALSE(parses(other_version));
}
