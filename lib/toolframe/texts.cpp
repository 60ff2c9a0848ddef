#include "toolframe.h"

const TOOL TOOL_DBREGEX = {
    "ivclF:h", 2, "1.0a", "April 1991",
    "usage: %s [-ivclh] [-F c] regex file [files...]\n",
    "\n"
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
    // The help abbreviates "special characters"; the literal is split inside it.
    "\\digit (match text like the one in nth open par.)  \\ (override sp" "ec. chars)\n"
    "() (alter precedence)\n",
    "option unknown", 4, EXIT_SEARCH_OPEN_FAILED,
};

const TOOL TOOL_DBFIND = {
    "ivclF:h", 2, "1.2", "April 1991",
    "usage: %s [-ivclh] [-F c] str file [files...]\n",
    "\n"
    "fgrep into dBase III archives.\n"
    "\n"
    "    -i    ignore case\n"
    "    -v    print only lines that do not match `str'\n"
    "    -c    print only a count of lines matched for each file\n"
    "    -l    print only names of files that have matches\n"
    "    -h    gives this help\n"
    "    -F c  use `c' as output field separator\n",
    "option unknown", 4, EXIT_SEARCH_OPEN_FAILED,
};

const TOOL TOOL_DBZAP = {
    "sh", 1, "1.0", "June 1991",
    "usage: %s [-sh] file [files...]\n",
    "\n"
    "Zap dbase III archives (USE WITH CAUTION).\n"
    "\n"
    "    -h  gives this help\n"
    "    -s  be silent (don't ask confirmation)\n",
    "unknown option", 2, 3,
};

const TOOL TOOL_DBPACK = {
    "vh", 1, "1.1a", "march 1991",
    "usage: %s [-vh] file [files...]\n",
    "\n"
    "Pack dBase III archives.\n"
    "\n"
    "    -v  be verbose; output is in the form\n"
    "            file: n -> m\n"
    "        where `n' is the old record count and `m' is the new count.\n"
    "    -h  gives this help\n",
    "option unknown", 2, 3,
};

const TOOL TOOL_DBTALLY = {
    "h", 1, "1.1a", "May 1991",
    "usage: %s [-h] file [files...]\n",
    "\n"
    "dbtally counts undeleted records from dbase III archives.  Output is in the\n"
    "form:\n"
    "        filename:  n  (m)\n"
    "where `n' is the total number of records in the file and `m' is the number\n"
    "of undeleted records.\n"
    "\n"
    "    -h  gives this help\n",
    "option unknown", 3, 2,
};

const TOOL TOOL_DBSTRUCT = {
    "vh", 1, "1.1a", "May 1991",
    "usage: %s [-vh] file [files...]\n",
    "\n"
    "Print structure of dbase III archives.\n"
    "\n"
    "    -h  gives this help\n"
    "    -v  be verbose\n",
    "unknown option", 2, 3,
};
