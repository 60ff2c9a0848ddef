"""What a Python user would write with dbfread instead of the suite.

    dbfread_peer.py count TABLE               prints: undeleted deleted
    dbfread_peer.py search TABLE FIELD TEXT   prints: undeleted records whose FIELD holds TEXT
"""
import sys

from dbfread import DBF


def main(argv):
    if len(argv) == 3 and argv[1] == "count":
        table = DBF(argv[2])
        print(len(table), len(table.deleted))
        return 0
    if len(argv) == 5 and argv[1] == "search":
        table = DBF(argv[2])
        field, text = argv[3], argv[4]
        print(sum(1 for record in table if text in record[field]))
        return 0
    print(__doc__.strip(), file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
