// Each program's TOOL record: its option letters and minimum of arguments, its
// banner, usage, help and bad-option texts, and the exit statuses it has alone.
#include "toolframe.h"

// Constant data that sets the six programs apart while they run the same frame code; tool_begin
// picks one record, and the option, usage and status functions read it from there. The usage text
// is a printf format given progname alone, so it must hold exactly one %s and double any other
// percent sign, while the help text is written as it stands. A minimum of 2 covers the pattern and
// one table: after "-i SMITH" only one argument is left, and the run ends with the usage text.
const TOOL TOOL_DBREGEX = {
    .options = "ivclF:h",
    .min_args = 2,
    .version = "1.0a",
    .released = "April 1991",
    .usage = "usage: %s [-ivclh] [-F c] regex file [files...]\n",
    .help = "\n"
            "`egrep' into dBase III archives.\n"
            "\n"
            "    -i    ignore case\n"
            "    -v    print only lines that do not match `regex'\n"
            "    -c    print only a count of lines matched for each file\n"
            "    -l    print only names of files that have matches\n"
            "    -F c  use `c' as output field separator\n"
            "    -h    this help\n"
            "\n"
            "Regular expressions (regex):\n"
            ". (any char)  ? (0 or 1)  * (0 or more)  + (1 or more)  | (or)  ^ (beginning)\n"
            "$ (end)  [chars] (class)  [^chars] (neg. class)  \\< (beg. word)  \\> (end word)\n"
            "\\digit (match text like the one in nth open par.)  \\ (override spec. chars)\n"
            "() (alter precedence)\n",
    .bad_option = "option unknown",
    .bad_option_status = EXIT_SEARCH_BAD_OPTION,
    .none_opened_status = EXIT_SEARCH_OPEN_FAILED,
};

// The colon after F makes getopt demand a value, left in optarg. As the letters don't begin with a
// colon, a missing value comes back as '?' too and gets the bad-option message.
const TOOL TOOL_DBFIND = {
    .options = "ivclF:h",
    .min_args = 2,
    .version = "1.2",
    .released = "April 1991",
    .usage = "usage: %s [-ivclh] [-F c] str file [files...]\n",
    .help = "\n"
            "fgrep into dBase III archives.\n"
            "\n"
            "    -i    ignore case\n"
            "    -v    print only lines that do not match `str'\n"
            "    -c    print only a count of lines matched for each file\n"
            "    -l    print only names of files that have matches\n"
            "    -h    gives this help\n"
            "    -F c  use `c' as output field separator\n",
    .bad_option = "option unknown",
    .bad_option_status = EXIT_SEARCH_BAD_OPTION,
    .none_opened_status = EXIT_SEARCH_OPEN_FAILED,
};

// No pattern here, so one table argument is enough. Without -s each table gets its own question,
// and the end of the input counts as a no, which leaves the table as it was.
const TOOL TOOL_DBZAP = {
    .options = "sh",
    .min_args = 1,
    .version = "1.0",
    .released = "June 1991",
    .usage = "usage: %s [-sh] file [files...]\n",
    .help = "\n"
            "Zap dbase III archives (USE WITH CAUTION).\n"
            "\n"
            "    -h  gives this help\n"
            "    -s  be silent (don't ask confirmation)\n",
    .bad_option = "unknown option",
    .bad_option_status = EXIT_BAD_OPTION,
    .none_opened_status = EXIT_NONE_OPENED,
};

// The letter v means verbose here, not the inverted selection of the search programs. A table of
// 300 records with 100 deleted gives "300 -> 200"; a rewrite that fails shows -1 as the new count.
const TOOL TOOL_DBPACK = {
    .options = "vh",
    .min_args = 1,
    .version = "1.1a",
    .released = "march 1991",
    .usage = "usage: %s [-vh] file [files...]\n",
    .help = "\n"
            "Pack dBase III archives.\n"
            "\n"
            "    -v  be verbose; output is in the form\n"
            "            file: n -> m\n"
            "        where `n' is the old record count and `m' is the new count.\n"
            "    -h  gives this help\n",
    .bad_option = "option unknown",
    .bad_option_status = EXIT_BAD_OPTION,
    .none_opened_status = EXIT_NONE_OPENED,
};

// The two statuses are the reverse of those in the dbzap, dbpack and dbstruct records: 3 for a bad
// option and 2 when no table opened, against 2 and 3 there. A caller can't read them alike across
// the programs.
const TOOL TOOL_DBTALLY = {
    .options = "h",
    .min_args = 1,
    .version = "1.1a",
    .released = "May 1991",
    .usage = "usage: %s [-h] file [files...]\n",
    .help = "\n"
            "dbtally counts undeleted records from dbase III archives.  Output is in the\n"
            "form:\n"
            "        filename:  n  (m)\n"
            "where `n' is the total number of records in the file and `m' is the number\n"
            "of undeleted records.\n"
            "\n"
            "    -h  gives this help\n",
    .bad_option = "option unknown",
    .bad_option_status = EXIT_TALLY_BAD_OPTION,
    .none_opened_status = EXIT_TALLY_NONE_OPENED,
};

// h must stay among the letters of each record: tool_option shows the help only when getopt
// returns it, and otherwise -h would end as a bad option.
const TOOL TOOL_DBSTRUCT = {
    .options = "vh",
    .min_args = 1,
    .version = "1.1a",
    .released = "May 1991",
    .usage = "usage: %s [-vh] file [files...]\n",
    .help = "\n"
            "Print structure of dbase III archives.\n"
            "\n"
            "    -h  gives this help\n"
            "    -v  be verbose\n",
    .bad_option = "unknown option",
    .bad_option_status = EXIT_BAD_OPTION,
    .none_opened_status = EXIT_NONE_OPENED,
};
