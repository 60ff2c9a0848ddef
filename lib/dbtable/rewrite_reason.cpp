// Why the last rewrite failed: one reason, noted where the failure is known,
// in words a program puts after "cannot pack `name': ".
#include "dbtable_private.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

// Counts the terminating zero. It leaves room for a long path next to the fixed words and the
// system's error text; anything beyond is cut, not overrun.
constexpr size_t REASON_SIZE = PATH_MAX + 256;

static char reason[REASON_SIZE];
static int reason_errno;

// The words for a fault: %n stands for the name, %p for the place (with a
// blank before it, nothing without a place), %e for the system's error text.
static const char *words_for(REWRITE_FAULT fault)
{
    // There is no default label, so a compiler can warn when a new fault has no words here.
    switch (fault) {
    case RF_NONE: return "";
    case RF_NOT_A_TABLE: return "not a dBase table";
    case RF_LOCKED: return "table is locked by another process";
    case RF_OPEN_ELSEWHERE: return "table is open in another process";
    case RF_IMMUTABLE: return "table is immutable or append-only";
    case RF_CHANGED: return "table changed while it was being rewritten";
    case RF_HARD_LINKS: return "has other hard links";
    case RF_MOVED: return "its name now leads to another file";
    case RF_OWNER: return "cannot keep its owner";
    case RF_GROUP: return "cannot keep its group";
    case RF_FOLLOW: return "cannot follow its name: %e";
    case RF_EXAMINE: return "cannot examine the table: %e";
    case RF_LOCK: return "cannot lock the table: %e";
    case RF_LEASE: return "cannot take a lease on the table: %e";
    case RF_FLUSH: return "cannot write the table: %e";
    case RF_READ: return "cannot read the table: %e";
    case RF_READ_ATTRIBUTES: return "cannot read its extended attributes: %e";
    case RF_DIRECTORY: return "cannot open the table's directory: %e";
    case RF_MODE: return "cannot keep its mode: %e";
    case RF_ACL: return "cannot keep its access control list: %e";
    case RF_READ_FLAGS: return "cannot read its inode flags: %e";
    case RF_FLAGS: return "cannot keep its inode flags: %e";
    case RF_SET_ID: return "cannot keep its set-ID bits safely: %e";
    case RF_ATTRIBUTE: return "cannot keep its extended attribute %n: %e";
    case RF_CREATE: return "cannot create %n%p: %e";
    case RF_EXAMINE_NEW: return "cannot examine %n%p: %e";
    case RF_WRITE: return "cannot write %n%p: %e";
    case RF_READ_BACK: return "cannot read %n%p: %e";
    case RF_SYNC: return "cannot sync %n%p: %e";
    case RF_REPLACED: return "%n%p was replaced by another file";
    case RF_OPENED: return "%n%p was opened by another process";
    case RF_CHANGED_NEW: return "%n%p was changed by another process";
    case RF_RENAME: return "cannot rename %n%p to the table's name: %e";
    }
    return "";
}

// Appends text to the reason at *length, cutting what does not fit.
static void append(size_t *length, const char *text)
{
    // One byte is held back for the terminator, so *length stays at or below REASON_SIZE - 1 and
    // the subtraction cannot wrap. A full buffer gives room 0.
    size_t room = REASON_SIZE - 1 - *length;
    size_t n = std::min(strlen(text), room);
    memcpy(reason + *length, text, n);
    *length += n;
    reason[*length] = '\0';
}

// Returns false so that a check can return the call itself. errno must still hold the failure's
// error on entry.
bool db_rewrite_fail(REWRITE_FAULT fault, const char *name, const char *place)
{
    reason_errno = errno;
    size_t length = 0;
    reason[0] = '\0';
    for (const char *w = words_for(fault); *w; w++) {
        char plain[2] = {*w, '\0'};
        if (*w == '%' && w[1] == 'n') {
            append(&length, name ? name : "");
        } else if (*w == '%' && w[1] == 'p') {
            // The blank comes with the place: RF_REPLACED gives "TMP1.$$$ in the current directory
            // was replaced by another file", or "TMP1.$$$ was replaced by another file" without
            // one.
            if (place) {
                append(&length, " ");
                append(&length, place);
            }
        } else if (*w == '%' && w[1] == 'e') {
            append(&length, strerror(reason_errno));
        } else {
            append(&length, plain);
            continue;
        }
        // Steps onto the placeholder's letter, and the loop's own step then passes it; a plain
        // character skips this through continue.
        w++;
    }
    // strerror may have changed errno, and callers still read it.
    errno = reason_errno;
    return false;
}

// For a condition found by comparison, where no system call has set a fitting errno.
bool db_rewrite_refuse(REWRITE_FAULT fault, int error)
{
    errno = error;
    return db_rewrite_fail(fault);
}

// Also needed after success: a rename that failed with EXDEV can leave a reason behind although
// the copy then replaced the table.
void db_rewrite_clear()
{
    reason[0] = '\0';
    reason_errno = 0;
}

// rewrite_table sets errno from this last, since its clean-up calls may overwrite errno.
int db_rewrite_errno() { return reason_errno; }

// Points into the one static buffer, so the next failure or clear changes the text; empty when no
// failure is noted.
const char *db_rewrite_reason() { return reason; }
