// What the tests of dbregex's shortcuts share: values drawn at random, a
// table's layout in memory with its records, and a pattern compiled as the
// program compiles it, tested with its shortcuts and by the library alone.
#ifndef REGEX_SUPPORT_H
#define REGEX_SUPPORT_H

#include "fixture.h"
#include "matcher.h"
#include "search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

inline std::string shown(const std::string &s)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        if (c == '\n')
            out += "\\n";
        else if (c < ' ' || c >= 0x7f)
            out += std::string("\\x") + hex[c >> 4] + hex[c & 15];
        else
            out += static_cast<char>(c);
    }
    return out;
}

// A field value of width bytes built at random from whole pieces, runs of 1
// to max_blanks blanks and single value bytes.
inline std::string random_value(std::mt19937 &random, int width, const std::vector<std::string> &pieces,
                                const std::string &value_bytes, int max_blanks)
{
    std::string f;
    while (static_cast<int>(f.size()) < width) {
        int pick = static_cast<int>(random() % 10);
        if (pick < 2)
            f += pieces[random() % pieces.size()];
        else if (pick < 4)
            f += std::string(1 + random() % max_blanks, ' ');
        else
            f += value_bytes[random() % value_bytes.size()];
    }
    f.resize(width);
    return f;
}

// A table of the given field widths in memory, and records of it.
struct Layout {
    DB db{};

    explicit Layout(const std::vector<int> &widths, int extra = 0)
    {
        TableLayout t;
        for (int w : widths)
            t.fields.push_back({"", 'C', w});
        t.record_len = static_cast<uint16_t>(t.default_record_len() + extra);
        db = memory_handle(t);
    }
    // The flag byte, each field's bytes as given (cut or blank-filled to
    // its width), then blanks up to the record length.
    std::string record(const std::vector<std::string> &fields) const
    {
        std::string r(1, ' ');
        for (std::size_t k = 0; k < db.fields.size(); k++) {
            std::string f = k < fields.size() ? fields[k] : "";
            f.resize(db.fields[k].length, ' ');
            r += f;
        }
        r.resize(db.record_len, ' ');
        return r;
    }
};

// A pattern compiled as dbregex compiles it.
struct Matcher {
    // Holds the longest field value and its NUL.
    static constexpr std::size_t VALUE_SIZE = 512;

    RX_MATCHER m{};
    // The library's own compile of the pattern, for the oracle: where the
    // DFA decides, the matcher compiles none.
    RX_PROGRAM library_program;
    re_pattern_buffer library{};
    char library_fastmap[RX_FASTMAP_SIZE];
    const char *library_error;
    Matcher(const std::string &pattern, bool ignore_case)
    {
        rx_prepare_matcher(&m, pattern.data(), pattern.size(), ignore_case);
        library_error = rx_compile(pattern.data(), pattern.size(), ignore_case ? case_fold_table.data() : nullptr,
                                   library_fastmap, &library, &library_program);
    }
    ~Matcher()
    {
        rx_release_matcher(&m);
        rx_release(&library);
    }
    // In a buffer of exactly the record's length, as the driver's, so that
    // the sanitizer sees a read past it; the layout readied first, as the
    // driver readies each table.
    int with_shortcuts(const Layout &t, const std::string &record)
    {
        std::vector<unsigned char> buffer(record.begin(), record.end());
        rx_matcher_table(&t.db, &m);
        return rx_record_matches(&t.db, buffer.data(), &m);
    }
    // The oracle: every field copied out as db_field_str gives it and searched by the library.
    int without(const Layout &t, const std::string &record)
    {
        EXPECT_EQ(library_error, nullptr) << "the library cannot compile the pattern";
        if (library_error)
            return -1;
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(record.data());
        char value[VALUE_SIZE];
        for (int k = 1; k <= db_field_count(&t.db); k++) {
            db_field_str(&t.db, value, bytes, static_cast<int16_t>(k));
            if (rx_matches(&library, value, strlen(value)))
                return 1;
        }
        return 0;
    }
};

// Whether the pattern compiles (a pattern that does not would end the test).
inline bool compiles(const std::string &pattern, bool ignore_case)
{
    RX_PROGRAM program;
    re_pattern_buffer buffer{};
    char fastmap[RX_FASTMAP_SIZE];
    const char *error = rx_compile(pattern.data(), pattern.size(), ignore_case ? case_fold_table.data() : nullptr,
                                   fastmap, &buffer, &program);
    rx_release(&buffer);
    return error == nullptr;
}

#endif
