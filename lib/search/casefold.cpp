/*
 * Computes at compile time the byte table that folds a to z into capitals, leaving other bytes
 * unchanged.
 */
#include "search.h"

static constexpr std::array<unsigned char, CASE_FOLD_TABLE_SIZE> fold_letters()
{
    std::array<unsigned char, CASE_FOLD_TABLE_SIZE> table{};
    // In ASCII, 'c' gives 99 - 97 + 65 = 67, 'C'.
    for (int b = 0; b < CASE_FOLD_TABLE_SIZE; b++)
        table[b] = static_cast<unsigned char>(b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b);
    return table;
}

constexpr std::array<unsigned char, CASE_FOLD_TABLE_SIZE> case_fold_table = fold_letters();
