#include "fixture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/xattr.h>
#include <tuple>
#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>

static void put16(std::string &s, size_t at, unsigned v)
{
    s[at] = static_cast<char>(v & 0xff);
    s[at + 1] = static_cast<char>(v >> 8 & 0xff);
}

static void put32(std::string &s, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s[at + i] = static_cast<char>(v >> (8 * i) & 0xff);
}

TableLayout &TableLayout::add(const std::vector<std::string> &values, char flag)
{
    std::string rec(1, flag);
    for (size_t i = 0; i < fields.size(); i++) {
        std::string v = i < values.size() ? values[i] : "";
        size_t width = static_cast<size_t>(fields[i].length);
        if (v.size() > width)
            v.resize(width);
        bool right = fields[i].type == 'N' || fields[i].type == 'F';
        std::string pad(width - v.size(), ' ');
        rec += right ? pad + v : v + pad;
    }
    records.push_back(rec);
    return *this;
}

uint16_t TableLayout::default_record_len() const
{
    int len = 1;
    for (const FieldLayout &f : fields)
        len += f.length;
    return static_cast<uint16_t>(len);
}

static const size_t BACKLINK_SIZE = 263;

uint16_t TableLayout::default_header_len() const
{
    return static_cast<uint16_t>(32 + 32 * fields.size() + 1 + (backlink ? BACKLINK_SIZE : 0));
}

std::string TableLayout::bytes() const
{
    uint16_t hlen = header_len.value_or(default_header_len());
    std::string s(32, '\0');
    s[0] = static_cast<char>(version);
    s[1] = static_cast<char>(year);
    s[2] = static_cast<char>(month);
    s[3] = static_cast<char>(day);
    put32(s, 4, static_cast<uint32_t>(record_count.value_or(static_cast<int32_t>(records.size()))));
    put16(s, 8, hlen);
    put16(s, 10, record_len.value_or(default_record_len()));
    s.replace(12, std::min<size_t>(reserved.size(), 20), reserved.substr(0, 20));
    for (const FieldLayout &f : fields) {
        std::string d(32, '\0');
        d.replace(0, std::min<size_t>(f.name.size(), 11), f.name.substr(0, 11));
        d[11] = f.type;
        d[16] = static_cast<char>(f.length);
        d[17] = static_cast<char>(f.decimals);
        s += d;
    }
    std::string gap = after_descriptors;
    if (backlink) {
        std::string link = backlink->substr(0, BACKLINK_SIZE);
        link.resize(BACKLINK_SIZE, '\0');
        gap += link;
    }
    if (s.size() + gap.size() < hlen)
        gap.resize(hlen - s.size(), '\0');
    else if (s.size() < hlen)
        gap.resize(hlen - s.size());
    else
        gap.clear();
    s += gap;
    for (const std::string &r : records)
        s += r;
    s += trailer;
    if (cut_at && *cut_at < s.size())
        s.resize(*cut_at);
    return s;
}

TableLayout rewritten_as(TableLayout layout, std::vector<std::string> records, const struct tm *day)
{
    layout.records = std::move(records);
    layout.record_count.reset();
    layout.trailer.clear();
    layout.cut_at.reset();
    if (day) {
        layout.year = static_cast<unsigned char>(day->tm_year);
        layout.month = static_cast<unsigned char>(day->tm_mon + 1);
        layout.day = static_cast<unsigned char>(day->tm_mday);
    }
    return layout;
}

std::vector<std::string> undeleted(const std::vector<std::string> &records)
{
    std::vector<std::string> kept;
    for (const std::string &r : records)
        if (r.empty() || r[0] != '*')
            kept.push_back(r);
    return kept;
}

struct tm local_today()
{
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    return local;
}

std::set<std::string> dir_entries(const std::string &path)
{
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(path))
        names.insert(e.path().filename().string());
    return names;
}

TableLayout table_of(std::vector<FieldLayout> fields)
{
    TableLayout t;
    t.fields = std::move(fields);
    return t;
}

TableLayout people_table()
{
    TableLayout t = table_of({{"NAME", 'C', 10}, {"CITY", 'C', 8}, {"AGE", 'N', 3}});
    t.add({"SMITH", "LEEDS", "42"}).add_deleted({"JONES", "YORK", "7"}).add({"BROWN", "HULL", "100"});
    return t;
}

std::map<std::string, std::string> attributes_of(const std::string &path)
{
    std::map<std::string, std::string> found;
    char names[4096];
    ssize_t n = listxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(strlen(names + at)) + 1) {
        char value[4096];
        ssize_t v = getxattr(path.c_str(), names + at, value, sizeof value);
        found[names + at] = v < 0 ? "?" : std::string(value, static_cast<size_t>(v));
    }
    return found;
}

std::string access_list_for(uint32_t uid)
{
    constexpr uint16_t USER_OBJ = 0x01, USER = 0x02, GROUP_OBJ = 0x04, MASK = 0x10, OTHER = 0x20;
    constexpr uint16_t READ_WRITE = 6, READ = 4, NONE = 0;
    constexpr uint32_t NO_ID = 0xFFFFFFFF, ACL_VERSION = 2;
    std::string acl(4, '\0');
    put32(acl, 0, ACL_VERSION);
    for (auto [tag, perm, id] : {std::tuple{USER_OBJ, READ_WRITE, NO_ID}, {USER, READ_WRITE, uid},
                                 {GROUP_OBJ, READ, NO_ID}, {MASK, READ_WRITE, NO_ID}, {OTHER, NONE, NO_ID}}) {
        std::string entry(8, '\0');
        put16(entry, 0, tag);
        put16(entry, 2, perm);
        put32(entry, 4, id);
        acl += entry;
    }
    return acl;
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool file_exists(const std::string &path)
{
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "dbtools-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
}

// With DBTOOLS_CORPUS_DIR set, every table a test writes is also kept
// there, named by its contents: the seed corpus of the table fuzzer.
static void keep_for_corpus(const std::string &bytes)
{
    const char *dir = getenv("DBTOOLS_CORPUS_DIR");
    if (!dir)
        return;
    char name[32];
    snprintf(name, sizeof name, "%016zx", std::hash<std::string>{}(bytes));
    write_file(std::string(dir) + "/" + name, bytes);
}

std::string TempDir::put(const std::string &name, const TableLayout &layout) const
{
    std::string bytes = layout.bytes();
    write_file(file(name), bytes);
    keep_for_corpus(bytes);
    return file(name);
}

// A directory where not even root may create a file, or "" when there is none.
std::string unwritable_directory(int *error)
{
    for (const char *candidate : {"/sys", "/proc"}) {
        std::string probe = std::string(candidate) + "/TMP1.$$$";
        int fd = open(probe.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            close(fd);
            unlink(probe.c_str());
            continue;
        }
        *error = errno;
        return candidate;
    }
    return "";
}

MountedDir::MountedDir(size_t size) : path(base.file("fs"))
{
    std::filesystem::create_directory(path);
    std::string options = "size=" + std::to_string(size) + ",mode=0700";
    mounted = mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

MountedDir::~MountedDir()
{
    if (mounted)
        umount2(path.c_str(), MNT_DETACH);
}
