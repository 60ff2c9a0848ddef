"""Tables written by python3-dbf, read and rewritten by the suite, and read
back by python3-dbf and dbfread.

Usage: dbf_peer.py read|search|rewrite|foxpro|clipper BINDIR

  read     dbstruct and dbtally on the peer's tables
  search   dbfind and dbregex on them (each when built)
  rewrite  dbpack and dbzap -s on them (each when built), then both peers
           read the result
  foxpro   dbstruct, dbtally, dbregex and dbpack (each when built) on the
           peer's FoxPro and Visual FoxPro tables, one of them naming a
           database container after its field list
  clipper  every program (each when built) on the peer's Clipper table
           with character fields longer than 255 bytes; both peers read
           it after dbpack and dbzap -s

Exits 77 (skipped) when a peer library or every program of the group is
missing.
"""

import datetime
import os
import subprocess
import sys
import tempfile

SKIP = 77

try:
    import dbf
    import dbfread
except ImportError as missing:
    print(f"peer not installed: {missing}")
    sys.exit(SKIP)

FIELD_SPECS = "NAME C(12); CITY C(10); AGE N(3,0); PRICE N(7,2); BORN D; MEMBER L"
FIELD_NAMES = ["NAME", "CITY", "AGE", "PRICE", "BORN", "MEMBER"]
ROWS = [
    ("SMITH", "Leeds", 42, 3.5, datetime.date(1982, 1, 14), True),
    ("Jones", "York", 7, 12.25, datetime.date(2001, 12, 1), False),
    ("BROWN", "", 99, 0, datetime.date(1999, 1, 2), True),
    ("O'Neil", "Cork", 71, 100.5, datetime.date(1953, 7, 27), False),
    ("smithers", "Leeds", 29, 1, datetime.date(1995, 3, 11), True),
]
DELETED = (2, 4)  # record numbers, from 1, deleted through the library
KEPT = [row for number, row in enumerate(ROWS, 1) if number not in DELETED]
# The records as the search programs list them: trailing blanks removed,
# numbers right-aligned in their width, dates as YYYYMMDD.
LISTED = [
    "SMITH:Leeds: 42:   3.50:19820114:T",
    "Jones:York:  7:  12.25:20011201:F",
    "BROWN:: 99:   0.00:19990102:T",
    "O'Neil:Cork: 71: 100.50:19530727:F",
    "smithers:Leeds: 29:   1.00:19950311:T",
]


def write_people(path):
    table = dbf.Table(path, FIELD_SPECS, dbf_type="db3")
    table.open(mode=dbf.READ_WRITE)
    for row in ROWS:
        table.append(row)
    for number in DELETED:
        with table[number - 1] as record:
            dbf.delete(record)
    table.close()


def write_empty(path):
    table = dbf.Table(path, "CODE C(4); LABEL C(30)", dbf_type="db3")
    table.open(mode=dbf.READ_WRITE)
    table.close()


class Checks:
    def __init__(self, bindir, workdir):
        self.bindir = bindir
        self.workdir = workdir
        self.failures = 0

    def built(self, prog):
        return os.access(os.path.join(self.bindir, prog), os.X_OK)

    def run(self, prog, *args, stdin=b""):
        done = subprocess.run([os.path.join(self.bindir, prog), *args], cwd=self.workdir,
                              input=stdin, capture_output=True, timeout=60)
        return done.stdout.decode("latin-1"), done.stderr.decode("latin-1"), done.returncode

    def check(self, ok, what):
        if not ok:
            print(f"FAIL: {what}")
            self.failures += 1

    def expect(self, prog, args, stdout, status=0, stderr=""):
        out, err, code = self.run(prog, *args)
        self.check((out, err, code) == (stdout, stderr, status),
                   f"{prog} {' '.join(args)}:\n  got    {(out, err, code)!r}\n"
                   f"  wanted {(stdout, stderr, status)!r}")

    def path(self, name):
        return os.path.join(self.workdir, name)

    def no_temporary_files(self, after):
        left = [n for n in os.listdir(self.workdir) if n.startswith("TMP") and n.endswith(".$$$")]
        self.check(not left, f"{after} left temporary files {left}")


def listing(name, numbers):
    return "".join(f"{name}({n})= {LISTED[n - 1]}\n" for n in numbers)


def check_read(c):
    write_people(c.path("people.dbf"))
    write_empty(c.path("empty.dbf"))
    c.expect("dbstruct", ["-v", "people.dbf"],
             "Field       Type  Width  Decimals\n"
             "NAME        C        12         0\n"
             "CITY        C        10         0\n"
             "AGE         N         3         0\n"
             "PRICE       N         7         2\n"
             "BORN        D         8         0\n"
             "MEMBER      L         1         0\n")
    c.expect("dbstruct", ["empty.dbf", "people.dbf"],
             "empty.dbf:\n"
             "CODE        C         4         0\n"
             "LABEL       C        30         0\n"
             "people.dbf:\n"
             "NAME        C        12         0\n"
             "CITY        C        10         0\n"
             "AGE         N         3         0\n"
             "PRICE       N         7         2\n"
             "BORN        D         8         0\n"
             "MEMBER      L         1         0\n")
    c.expect("dbtally", ["people.dbf", "empty.dbf"],
             "people.dbf:        5  (    3)\n"
             "empty.dbf:         0  (    0)\n")


def check_search(c):
    write_people(c.path("people.dbf"))
    write_empty(c.path("empty.dbf"))
    if c.built("dbfind"):
        c.expect("dbfind", ["SMITH", "people.dbf"], listing("people.dbf", [1]))
        c.expect("dbfind", ["-i", "smith", "people.dbf"], listing("people.dbf", [1, 5]))
        # Deleted records are searched and listed under their own numbers.
        c.expect("dbfind", ["York", "people.dbf"], listing("people.dbf", [2]))
        c.expect("dbfind", ["", "people.dbf"], listing("people.dbf", [1, 2, 3, 4, 5]))
        c.expect("dbfind", ["-c", "1995", "people.dbf", "empty.dbf"],
                 "people.dbf: 1\nempty.dbf: 0\n")
        c.expect("dbfind", ["-vc", "Leeds", "people.dbf"], "people.dbf: 3\n")
        # Fields are searched at full width: trailing and leading blanks count.
        c.expect("dbfind", ["-c", "BROWN ", "people.dbf"], "people.dbf: 1\n")
        c.expect("dbfind", ["-c", "  7", "people.dbf"], "people.dbf: 1\n")
        # The deletion flag is no field.
        c.expect("dbfind", ["*", "people.dbf", "empty.dbf"], "", status=2)
    if c.built("dbregex"):
        c.expect("dbregex", ["^Jones$", "people.dbf"], listing("people.dbf", [2]))
        c.expect("dbregex", ["-i", "^smith", "people.dbf"], listing("people.dbf", [1, 5]))
        c.expect("dbregex", ["^$", "people.dbf"], listing("people.dbf", [3]))
        c.expect("dbregex", ["-l", "^19[89][0-9]", "empty.dbf", "people.dbf"], "people.dbf\n")
        c.expect("dbregex", ["-c", "^ *7$", "people.dbf"], "people.dbf: 1\n")
        c.expect("dbregex", ["-c", "^F$", "people.dbf"], "people.dbf: 2\n")
        c.expect("dbregex", ["-F", "|", "O'N", "people.dbf"],
                 "people.dbf(4)= " + LISTED[3].replace(":", "|") + "\n")


def record_bytes(path):
    """The records of a table file as stored, deletion flags included."""
    with open(path, "rb") as f:
        data = f.read()
    count = int.from_bytes(data[4:8], "little")
    header_len = int.from_bytes(data[8:10], "little")
    record_len = int.from_bytes(data[10:12], "little")
    return [data[header_len + i * record_len:header_len + (i + 1) * record_len]
            for i in range(count)]


def peers_see(c, path, rows, what):
    """Both peers read the table and see exactly rows, none of them deleted,
    and today's date in its header."""
    today = datetime.date.today()
    reader = dbfread.DBF(path, load=True)
    c.check(reader.field_names == FIELD_NAMES, f"{what}: dbfread sees fields {reader.field_names}")
    seen = [tuple(r.values()) for r in reader.records]
    c.check(seen == [tuple(r) for r in rows], f"{what}: dbfread sees {seen}")
    c.check(reader.deleted == [], f"{what}: dbfread sees deleted records {reader.deleted}")
    c.check(reader.date == today, f"{what}: dbfread sees the date {reader.date}, not {today}")

    table = dbf.Table(path)
    table.open(mode=dbf.READ_ONLY)
    try:
        c.check([n.upper() for n in table.field_names] == FIELD_NAMES,
                f"{what}: python3-dbf sees fields {table.field_names}")
        seen = [(r.name.rstrip(), r.city.rstrip(), r.age, float(r.price), r.born, r.member)
                for r in table]
        c.check(seen == [tuple(r) for r in rows], f"{what}: python3-dbf sees {seen}")
        c.check(not any(dbf.is_deleted(r) for r in table), f"{what}: python3-dbf sees a deleted record")
        c.check(table.last_update == today,
                f"{what}: python3-dbf sees the date {table.last_update}, not {today}")
    finally:
        table.close()


def peer_appends(c, path, what):
    """python3-dbf adds a record to the rewritten table; the suite counts it."""
    table = dbf.Table(path)
    table.open(mode=dbf.READ_WRITE)
    table.append(("ADDED", "Hull", 1, 2.5, datetime.date(2020, 2, 29), True))
    count = len(table)
    table.close()
    name = os.path.basename(path)
    c.expect("dbtally", [name], f"{name + ':':<13}  {count:5}  ({count:5})\n")
    c.check(dbfread.DBF(path, load=True).records[-1]["NAME"] == "ADDED",
            f"{what}: dbfread does not see the record python3-dbf added")


def check_rewrite(c):
    if c.built("dbpack"):
        path = c.path("people.dbf")
        write_people(path)
        before = record_bytes(path)
        c.expect("dbpack", ["-v", "people.dbf"], "people.dbf:  \t5 -> 3\n")
        c.no_temporary_files("dbpack")
        c.check(record_bytes(path) == [r for n, r in enumerate(before, 1) if n not in DELETED],
                "dbpack did not keep the undeleted records byte for byte")
        c.expect("dbtally", ["people.dbf"], "people.dbf:        3  (    3)\n")
        peers_see(c, path, KEPT, "after dbpack")
        peer_appends(c, path, "after dbpack")
        # A table without deleted records packs to itself.
        write_empty(c.path("empty.dbf"))
        c.expect("dbpack", ["-v", "empty.dbf"], "empty.dbf:   \t0 -> 0\n")
        c.check(len(dbfread.DBF(c.path("empty.dbf"), load=True).records) == 0,
                "dbfread sees records in the packed empty table")
    if c.built("dbzap"):
        path = c.path("zapped.dbf")
        write_people(path)
        c.expect("dbzap", ["-s", "zapped.dbf"], "")
        c.no_temporary_files("dbzap")
        c.expect("dbtally", ["zapped.dbf"], "zapped.dbf:        0  (    0)\n")
        c.expect("dbstruct", ["zapped.dbf"],
                 "NAME        C        12         0\n"
                 "CITY        C        10         0\n"
                 "AGE         N         3         0\n"
                 "PRICE       N         7         2\n"
                 "BORN        D         8         0\n"
                 "MEMBER      L         1         0\n")
        peers_see(c, path, [], "after dbzap -s")
        peer_appends(c, path, "after dbzap -s")


# FoxPro and Visual FoxPro tables: the field list ends at the terminator and
# 263 bytes follow it, where Visual FoxPro names the table's database container.
FOXPRO_TABLES = {
    "fp": ("NAME C(12); AGE N(3,0); BORN D; MEMBER L; NOTE M; PRICE F(7,2)", [
        ("Jones", 7, datetime.date(2001, 12, 1), True, "first memo", 3.5),
        ("", 42, datetime.date(1982, 1, 14), False, "second memo", 12.25),
        ("SMITH", 99, datetime.date(1999, 1, 2), True, "third memo", 100.5),
    ]),
    "vfp": ("NAME C(12); AGE N(3,0); BORN D; MEMBER L; NOTE M; AMT Y; COUNT I; RATE B; STAMP T", [
        ("Jones", 7, datetime.date(2001, 12, 1), True, "first memo", 3.5, 1000, 1.1,
         datetime.datetime(2020, 2, 29, 12, 30, 0)),
        ("", 42, datetime.date(1982, 1, 14), False, "second memo", 12.25, -5, 2.75,
         datetime.datetime(1999, 1, 2, 0, 0, 1)),
        ("SMITH", 99, datetime.date(1999, 1, 2), True, "third memo", 100.5, 77, 3.3,
         datetime.datetime(2001, 7, 27, 8, 0, 0)),
    ]),
}
CONTAINER = b"..\\..\\data\\sales.dbc"


def write_foxpro(path, kind):
    field_specs, rows = FOXPRO_TABLES[kind]
    table = dbf.Table(path, field_specs, dbf_type=kind)
    table.open(mode=dbf.READ_WRITE)
    for row in rows:
        table.append(row)
    fields = [(name.upper(),) + tuple(table.field_info(name)[:3]) for name in table.field_names]
    table.close()
    return fields


def listed_value(raw):
    """A field as the programs list it: up to its first NUL, or without its
    trailing blanks where it holds none."""
    nul = raw.find(b"\0")
    return raw[:nul] if nul >= 0 else raw.rstrip(b" ")


def field_values(path, fields):
    """Per record, the listed values of the fields the peer wrote."""
    with open(path, "rb") as f:
        data = f.read()
    count = int.from_bytes(data[4:8], "little")
    header_len = int.from_bytes(data[8:10], "little")
    record_len = int.from_bytes(data[10:12], "little")
    records = []
    for r in range(count):
        at = header_len + r * record_len + 1
        values = []
        for _, _, length, _ in fields:
            values.append(listed_value(data[at:at + length]))
            at += length
        records.append(values)
    return records


def check_foxpro(c):
    for kind in FOXPRO_TABLES:
        name = kind + ".dbf"
        fields = write_foxpro(c.path(name), kind)
        with open(c.path(name), "rb") as f:
            data = f.read()
        terminator = 32 + 32 * len(fields)
        header_len = int.from_bytes(data[8:10], "little")
        c.check(data[terminator] == 0x0D and header_len - terminator == 264,
                f"{kind}: the peer wrote no FoxPro header")
        # The same table naming its database container after the terminator.
        linked = kind + "_dbc.dbf"
        with open(c.path(linked), "wb") as f:
            f.write(data[:terminator + 1] + CONTAINER + data[terminator + 1 + len(CONTAINER):])

        structure = "".join(f"{n:<10}  {chr(t)}     {length:5}  {dec:8}\n" for n, t, length, dec in fields)
        records = field_values(c.path(name), fields)
        jones = "(1)= " + ":".join(v.decode("latin-1") for v in records[0]) + "\n"
        with_empty = sum(1 for values in records if b"" in values)
        c.check(0 < with_empty < len(records), f"{kind}: the rows do not tell an empty field from none")
        for table in (name, linked):
            c.expect("dbstruct", ["-v", table], "Field       Type  Width  Decimals\n" + structure)
            c.expect("dbtally", [table], f"{table + ':':<13}  {3:5}  ({3:5})\n")
            if c.built("dbregex"):
                c.expect("dbregex", ["^Jones$", table], table + jones)
                c.expect("dbregex", ["-c", "^$", table], f"{table}: {with_empty}\n")
        if c.built("dbpack"):
            table = dbf.Table(c.path(name))
            table.open(mode=dbf.READ_WRITE)
            with table[1] as record:
                dbf.delete(record)
            table.close()
            with open(c.path(name), "rb") as f:
                before = f.read()
            c.expect("dbpack", ["-v", name], f"{name + ':':<13}\t3 -> 2\n")
            with open(c.path(name), "rb") as f:
                after = f.read()
            c.check(after[12:header_len] == before[12:header_len] and after[:1] == before[:1],
                    f"dbpack changed the {kind} header past its count and date")
            table = dbf.Table(c.path(name))
            table.open(mode=dbf.READ_ONLY)
            try:
                kept = [r.name.rstrip() for r in table]
            finally:
                table.close()
            c.check(kept == ["Jones", "SMITH"], f"after dbpack python3-dbf sees {kept} in {name}")


# Clipper tables: a character field longer than 255 bytes holds the high
# byte of its length where the decimal count stands.
CLIPPER_SPECS = "NAME C(10); NOTE C(300); AGE N(3,0); STORY C(1000); CITY C(8)"
CLIPPER_NAMES = ["NAME", "NOTE", "AGE", "STORY", "CITY"]
CLIPPER_ROWS = [
    ("SMITH", "-" * 270 + " WALKER", 42, "once upon a time", "Leeds"),
    ("Jones", "short", 7, "x" * 990 + "THE END", "York"),
    ("BROWN", "", 99, "", "Hull"),
]
CLIPPER_LISTED = [f"{name}:{note}:{age:3}:{story}:{city}" for name, note, age, story, city in CLIPPER_ROWS]


def write_clipper(path):
    table = dbf.Table(path, CLIPPER_SPECS, dbf_type="clp")
    table.open(mode=dbf.READ_WRITE)
    for row in CLIPPER_ROWS:
        table.append(row)
    table.close()


def header_of(path):
    with open(path, "rb") as f:
        data = f.read()
    return data[:int.from_bytes(data[8:10], "little")]


def peers_see_clipper(c, path, rows, what):
    """Both peers read the long fields whole, and no record deleted."""
    reader = dbfread.DBF(path, load=True)
    lengths = [(f.name, f.length) for f in reader.fields]
    c.check(lengths == [("NAME", 10), ("NOTE", 300), ("AGE", 3), ("STORY", 1000), ("CITY", 8)],
            f"{what}: dbfread sees the fields {lengths}")
    seen = [tuple(r.values()) for r in reader.records]
    c.check(seen == [tuple(r) for r in rows], f"{what}: dbfread sees {seen}")
    c.check(reader.deleted == [], f"{what}: dbfread sees deleted records")
    table = dbf.Table(path, dbf_type="clp")
    table.open(mode=dbf.READ_ONLY)
    try:
        seen = [(r.name.rstrip(), r.note.rstrip(), r.age, r.story.rstrip(), r.city.rstrip()) for r in table]
        c.check(seen == [tuple(r) for r in rows], f"{what}: python3-dbf sees {seen}")
    finally:
        table.close()


def check_clipper(c):
    name = "clp.dbf"
    path = c.path(name)
    write_clipper(path)
    header = header_of(path)
    note = header[32 + 32:32 + 64]
    c.check(note[11:12] == b"C" and (note[16], note[17]) == (300 % 256, 300 // 256),
            "the peer wrote no long character field")
    c.expect("dbstruct", ["-v", name],
             "Field       Type  Width  Decimals\n"
             "NAME        C        10         0\n"
             "NOTE        C       300         0\n"
             "AGE         N         3         0\n"
             "STORY       C      1000         0\n"
             "CITY        C         8         0\n")
    c.expect("dbtally", [name], f"{name + ':':<13}  {3:5}  ({3:5})\n")
    if c.built("dbfind"):
        c.expect("dbfind", ["WALKER", name], f"{name}(1)= {CLIPPER_LISTED[0]}\n")
        c.expect("dbfind", ["-c", "THE END", name], f"{name}: 1\n")
        c.expect("dbfind", ["-c", "  7", name], f"{name}: 1\n")
        c.expect("dbfind", ["-l", "Hull", name], f"{name}\n")
    if c.built("dbregex"):
        c.expect("dbregex", ["WALKER$", name], f"{name}(1)= {CLIPPER_LISTED[0]}\n")
        c.expect("dbregex", ["-c", "^x*THE END$", name], f"{name}: 1\n")
        c.expect("dbregex", ["-c", "^$", name], f"{name}: 1\n")
        c.expect("dbregex", ["^ *99$", name], f"{name}(3)= {CLIPPER_LISTED[2]}\n")
    if c.built("dbpack"):
        table = dbf.Table(path, dbf_type="clp")
        table.open(mode=dbf.READ_WRITE)
        with table[1] as record:
            dbf.delete(record)
        table.close()
        before = header_of(path)
        c.expect("dbpack", ["-v", name], f"{name + ':':<13}\t3 -> 2\n")
        after = header_of(path)
        c.check(after[:1] == before[:1] and after[8:] == before[8:] and after[4:8] == (2).to_bytes(4, "little"),
                "dbpack changed the Clipper header past its count and date")
        peers_see_clipper(c, path, [CLIPPER_ROWS[0], CLIPPER_ROWS[2]], "after dbpack")
    if c.built("dbzap"):
        write_clipper(path)
        before = header_of(path)
        c.expect("dbzap", ["-s", name], "")
        after = header_of(path)
        c.check(after[:1] == before[:1] and after[8:] == before[8:] and after[4:8] == bytes(4),
                "dbzap changed the Clipper header past its count and date")
        peers_see_clipper(c, path, [], "after dbzap -s")
        table = dbf.Table(path, dbf_type="clp")
        table.open(mode=dbf.READ_WRITE)
        table.append(CLIPPER_ROWS[1])
        table.close()
        c.expect("dbtally", [name], f"{name + ':':<13}  {1:5}  ({1:5})\n")
        if c.built("dbfind"):
            c.expect("dbfind", ["-c", "THE END", name], f"{name}: 1\n")


GROUPS = {
    "read": (["dbstruct", "dbtally"], check_read),
    "search": (["dbfind", "dbregex"], check_search),
    "rewrite": (["dbpack", "dbzap"], check_rewrite),
    "foxpro": (["dbregex", "dbpack"], check_foxpro),
    "clipper": (["dbfind", "dbregex", "dbpack", "dbzap"], check_clipper),
}


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in GROUPS:
        print(__doc__)
        return 2
    programs, run_checks = GROUPS[sys.argv[1]]
    bindir = os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory() as workdir:
        c = Checks(bindir, workdir)
        if not any(c.built(p) for p in programs):
            print(f"none of {programs} is built")
            return SKIP
        for prog in ["dbtally", "dbstruct"]:
            if not c.built(prog):
                print(f"{prog} is not built")
                return SKIP
        for prog in programs:
            if not c.built(prog):
                print(f"{prog} is not built: its checks are left out")
        run_checks(c)
        if c.failures:
            print(f"{c.failures} failure(s)")
            return 1
    print(f"python3-dbf and dbfread, {sys.argv[1]}: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
