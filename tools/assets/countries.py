#!/usr/bin/env python3
"""Checks the country list (countries.txt) and writes the game's country table from it.

usage: countries.py OUT.cpp      prints "id flag-code" for every row, for the flag pictures
"""
import os
import sys
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
NO_COUNTRY = 197


def sort_key(name):
    """Alphabetical order in which an accented letter sorts with its plain letter."""
    plain = unicodedata.normalize("NFKD", name)
    return "".join(ch for ch in plain if not unicodedata.combining(ch)).casefold()


def read_rows():
    rows = []
    with open(os.path.join(HERE, "countries.txt"), encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                cid, code, name = line.split(None, 2)
                rows.append((int(cid), code, name.strip()))
    return rows


def check(rows):
    ids = [r[0] for r in rows]
    problems = []
    if len(rows) != 197:
        problems.append(f"{len(rows)} rows, not 197")
    if sorted(ids) != list(range(197)):
        problems.append("the ids are not 0..196, each once")
    names = [r[2] for r in rows]
    if names != sorted(names, key=sort_key):
        problems.append("the rows are not in alphabetical order")
    if rows and rows[-1][1:] != ("zw", "Zimbabwe"):
        problems.append("the last row is not Zimbabwe")
    if len({r[1] for r in rows}) != len(rows):
        problems.append("a flag code is used twice")
    if problems:
        sys.exit("countries.txt: " + "; ".join(problems))


def cpp_string(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_cpp(rows, path):
    lines = [
        "// The country list. Written by tools/assets/build.sh from tools/assets/countries.txt: change the",
        "// list there and rerun the build. Ids are frozen, the leaderboard server keeps them.",
        "",
        '#include "app/countries.h"',
        "",
        "#include <array>",
        "",
        "namespace mh",
        "{",
        "namespace",
        "{",
        "",
        f"constexpr std::array<Country, {len(rows)}> kCountries{{{{",
    ]
    lines += [f"    {{{cid}, {cpp_string(name)}}}," for cid, _, name in rows]
    lines += [
        "}};",
        "",
        "} // namespace",
        "",
        "std::span<const Country> countryTable()",
        "{",
        "    return kCountries;",
        "}",
        "",
        "std::string_view countryName(int id)",
        "{",
        "    for (const Country& c : kCountries)",
        "        if (c.id == id)",
        "            return c.name;",
        "    return {};",
        "}",
        "",
        "} // namespace mh",
        "",
    ]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


def main():
    rows = read_rows()
    check(rows)
    write_cpp(rows, sys.argv[1])
    for cid, code, _ in rows:
        print(cid, code)


if __name__ == "__main__":
    main()
