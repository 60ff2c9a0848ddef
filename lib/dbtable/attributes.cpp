// What a table carries besides its bytes, carried over to the file that
// replaces it once that file is complete: owner and group first (a change of
// owner clears the set-ID bits and file capabilities), then the extended
// attributes, which hold the access control lists, then the mode. Whether
// they can be given at all is tried first on a file without a name, which no
// other process can open: a new file of the rewrite's own is handed to the
// table's owner only when its contents are written.
#include "dbtable_private.h"
#include "dbio.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

constexpr mode_t TABLE_MODE_BITS = 07777;
constexpr mode_t SET_ID_BITS = S_ISUID | S_ISGID;
static const char ACL_PREFIX[] = "system.posix_acl_";
static const char CAPABILITY_ATTRIBUTE[] = "security.capability";
// A list or value that grows between asking its size and reading it is read again.
constexpr int ATTRIBUTE_READ_TRIES = 4;

static bool is_acl(const std::string &name)
{
    return name.compare(0, sizeof ACL_PREFIX - 1, ACL_PREFIX) == 0;
}

static bool attribute_failed(const std::string &name)
{
    return is_acl(name) ? db_rewrite_fail(RF_ACL) : db_rewrite_fail(RF_ATTRIBUTE, name.c_str());
}

// The names of the file's extended attributes; none on a file system without them.
static bool list_names(int fd, std::vector<std::string> *names)
{
    for (int tries = 0; tries < ATTRIBUTE_READ_TRIES; tries++) {
        ssize_t size = io_flistxattr(fd, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP;
        std::string list(static_cast<size_t>(size), '\0');
        ssize_t got = size > 0 ? io_flistxattr(fd, list.data(), list.size()) : 0;
        if (got < 0 && errno == ERANGE)
            continue;
        if (got < 0)
            return false;
        names->clear();
        for (size_t at = 0; at < static_cast<size_t>(got); at += names->back().size() + 1)
            names->push_back(list.c_str() + at);
        return true;
    }
    errno = ERANGE;
    return false;
}

// The value of one attribute; false with ENODATA once it is gone.
static bool read_value(int fd, const std::string &name, std::string *value)
{
    for (int tries = 0; tries < ATTRIBUTE_READ_TRIES; tries++) {
        ssize_t size = io_fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0)
            return false;
        value->assign(static_cast<size_t>(size), '\0');
        ssize_t got = size > 0 ? io_fgetxattr(fd, name.c_str(), value->data(), value->size()) : 0;
        if (got < 0 && errno == ERANGE)
            continue;
        if (got < 0)
            return false;
        value->resize(static_cast<size_t>(got));
        return true;
    }
    errno = ERANGE;
    return false;
}

bool db_read_attributes(int fd, std::vector<DB_ATTRIBUTE> *attributes)
{
    try {
        std::vector<std::string> names;
        if (!list_names(fd, &names))
            return db_rewrite_fail(RF_READ_ATTRIBUTES);
        attributes->clear();
        for (const std::string &name : names) {
            DB_ATTRIBUTE a{name, ""};
            if (read_value(fd, name, &a.value))
                attributes->push_back(std::move(a));
            else if (errno != ENODATA)
                return db_rewrite_fail(RF_READ_ATTRIBUTES);
        }
        return true;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return db_rewrite_fail(RF_READ_ATTRIBUTES);
    }
}

static bool give_owner_and_group(int fd, const struct stat *table)
{
    if (io_fchown(fd, table->st_uid, static_cast<gid_t>(-1)) != 0)
        return db_rewrite_fail(RF_OWNER);
    if (io_fchown(fd, static_cast<uid_t>(-1), table->st_gid) != 0)
        return db_rewrite_fail(RF_GROUP);
    return true;
}

// Removes what the new file has of its own, such as an access control list
// inherited from its directory.
static bool remove_others(int fd, const std::vector<DB_ATTRIBUTE> &attributes)
{
    try {
        std::vector<std::string> names;
        if (!list_names(fd, &names))
            return db_rewrite_fail(RF_READ_ATTRIBUTES);
        for (const std::string &name : names) {
            bool kept = std::any_of(attributes.begin(), attributes.end(),
                                    [&](const DB_ATTRIBUTE &a) { return a.name == name; });
            if (!kept && io_fremovexattr(fd, name.c_str()) != 0 && errno != ENODATA)
                return attribute_failed(name);
        }
        return true;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return db_rewrite_fail(RF_READ_ATTRIBUTES);
    }
}

static bool give_attributes(int fd, const std::vector<DB_ATTRIBUTE> &attributes)
{
    for (const DB_ATTRIBUTE &a : attributes)
        if (io_fsetxattr(fd, a.name.c_str(), a.value.data(), a.value.size()) != 0)
            return attribute_failed(a.name);
    return true;
}

static bool give_mode(int fd, mode_t mode)
{
    return io_fchmod(fd, mode) == 0 || db_rewrite_fail(RF_MODE);
}

bool db_attributes_probe(int dir_fd, const struct stat *table, const std::vector<DB_ATTRIBUTE> &attributes)
{
    int fd = db_off_standard(io_open_unnamed(dir_fd));
    // Where the file system makes no such file, the rights show when they are used.
    if (fd < 0)
        return true;
    bool ok = give_owner_and_group(fd, table) && remove_others(fd, attributes) && give_attributes(fd, attributes) &&
              give_mode(fd, DB_PRIVATE_MODE);
    int error = errno;
    io_close_fd(fd);
    errno = error;
    return ok;
}

bool db_attributes_give(int fd, const struct stat *table, const std::vector<DB_ATTRIBUTE> &attributes,
                        bool only_these)
{
    return give_owner_and_group(fd, table) && (!only_these || remove_others(fd, attributes)) &&
           give_attributes(fd, attributes) && give_mode(fd, table->st_mode & TABLE_MODE_BITS);
}

bool db_attributes_privileged(const struct stat *table, const std::vector<DB_ATTRIBUTE> &attributes)
{
    return (table->st_mode & SET_ID_BITS) != 0 ||
           std::any_of(attributes.begin(), attributes.end(),
                       [](const DB_ATTRIBUTE &a) { return a.name == CAPABILITY_ATTRIBUTE; });
}

void db_attributes_withdraw(int fd)
{
    int saved_errno = errno;
    io_fchmod(fd, DB_PRIVATE_MODE);
    errno = saved_errno;
}
