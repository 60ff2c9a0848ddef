// byte_tables: the case fold and the identity, each built once at compile
// time; every byte comparison of the search programs goes through one.
#include "scan.h"

static constexpr BYTE_TABLE fold_letters()
{
    BYTE_TABLE table{};
    for (int b = 0; b < BYTE_VALUES; b++)
        table[b] = static_cast<unsigned char>(b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b);
    return table;
}

static constexpr BYTE_TABLE every_byte_itself()
{
    BYTE_TABLE table{};
    for (int b = 0; b < BYTE_VALUES; b++)
        table[b] = static_cast<unsigned char>(b);
    return table;
}

constexpr BYTE_TABLE case_fold_table = fold_letters();
constexpr BYTE_TABLE identity_table = every_byte_itself();

const unsigned char *translate_for(bool ignore_case)
{
    return ignore_case ? case_fold_table.data() : identity_table.data();
}
