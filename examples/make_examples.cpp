// Writes the demo's sample tables into the directory given as argument.
#include "fixture.h"

#include <cstdio>
#include <string>

// Builds five small tables in memory, each from a field list, a date, rows of text values and a
// one-byte trailer, and then writes them as .dbf files. The values of a row follow the order of
// the table's fields, and numbers and dates are given as text too. No file is written until all
// five tables have been built.
int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_examples directory\n");
        return 1;
    }
    std::string dir = argv[1];

    TableLayout people = table_of({{"NAME", 'C', 20}, {"FIRST", 'C', 12}, {"CITY", 'C', 15},
                                 {"AGE", 'N', 3}, {"BORN", 'D', 8}, {"MEMBER", 'L', 1}});
    people.year = 124, people.month = 3, people.day = 5;
    // The names mix upper and lower case, and SMITH and Smithers share their first five letters
    // only when case is ignored.
    people.add({"SMITH", "JOHN", "Leeds", "42", "19820114", "T"})
        .add({"Jones", "Mary", "York", "37", "19870602", "F"})
        .add({"BROWN", "Alan", "Hull", "58", "19660930", "T"})
        .add({"Smithers", "Ann", "Bath", "29", "19950311", "T"})
        .add({"O_NEIL", "Sean", "Cork", "71", "19530727", "F"})
        .add({"ABBOT", "Clare", "Ayr", "8", "20160101", "F"});
    people.trailer = "\x1a";

    TableLayout orders = table_of({{"ORDERNO", 'N', 6}, {"CUSTOMER", 'C', 20}, {"ITEM", 'C', 16},
                                 {"QTY", 'N', 4}, {"PRICE", 'N', 8, 2}, {"ORDERED", 'D', 8}});
    orders.year = 124, orders.month = 6, orders.day = 30;
    // Each CUSTOMER is spelled exactly like a NAME in people, case included, so the two tables can
    // be matched; O_NEIL and ABBOT have no order. One ITEM contains a comma.
    orders.add({"1001", "SMITH", "Widget", "3", "4.50", "20240102"})
        .add({"1002", "Jones", "Sprocket, large", "12", "0.75", "20240115"})
        .add({"1003", "BROWN", "Widget", "1", "4.50", "20240203"})
        .add({"1004", "SMITH", "Gear 40T", "2", "12.00", "20240311"})
        .add({"1005", "Smithers", "Chain", "7", "3.25", "20240419"});
    orders.trailer = "\x1a";

    TableLayout staff = table_of({{"NAME", 'C', 16}, {"DEPT", 'C', 10}, {"SALARY", 'N', 9, 2}});
    staff.year = 123, staff.month = 11, staff.day = 2;
    // Dawson and Fisher are added as deleted, which leaves three live records out of five.
    staff.add({"Carter", "Sales", "31000.00"})
        .add_deleted({"Dawson", "Sales", "29500.00"})
        .add({"Evans", "Stores", "24000.00"})
        .add_deleted({"Fisher", "Accounts", "35250.50"})
        .add({"Green", "Accounts", "33100.00"});
    staff.trailer = "\x1a";

    TableLayout ledger = table_of({{"BOOKED", 'D', 8}, {"TEXT", 'C', 20}, {"AMOUNT", 'N', 10, 2},
                                 {"NOTE", 'C', 16}});
    ledger.year = 124, ledger.month = 1, ledger.day = 31;
    // This table has negative amounts and, in its first and last rows, an empty NOTE.
    ledger.add({"20240102", "Opening balance", "1250.00", ""})
        .add({"20240105", "Rent", "-650.00", "January"})
        .add({"20240111", "Groceries", "-112.40", "Market"})
        .add({"20240125", "Salary", "2100.00", "ACME Ltd"})
        .add({"20240130", "Refund", "15.99", "Order 1002"})
        .add({"20240131", "Bank charges", "-1.50", ""});
    ledger.trailer = "\x1a";

    // No rows are added, so this table has fields but no records.
    TableLayout empty = table_of({{"CODE", 'C', 4}, {"LABEL", 'C', 30}});
    empty.year = 124, empty.month = 1, empty.day = 1;
    empty.trailer = "\x1a";

    write_file(dir + "/people.dbf", people.bytes());
    write_file(dir + "/orders.dbf", orders.bytes());
    write_file(dir + "/staff.dbf", staff.bytes());
    write_file(dir + "/ledger.dbf", ledger.bytes());
    write_file(dir + "/empty.dbf", empty.bytes());
    return 0;
}
