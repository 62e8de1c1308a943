#!/usr/bin/env python3
"""Checks every include and link of the tree against the allowed arrows.

The tree is divided into rooms: a top-level folder is a room, and the arrows file
may declare deeper folders as rooms of their own (`room portsentry/common`). A file
below a folder named tests, testing, bench or fuzz is its room's test code,
`<room>.test`, and so is every file of a room declared `test-room <folder>`. An arrow `a -> b c` lets room a's code include and link rooms b and
c; `a.test -> d` lets a's test code reach d as well. Test code reaches what its
room's code reaches, its own room, and the test code of every room it reaches.

The facts come from the build (cmake/QvArrows.cmake): each target with its folder,
its sources, its include path and the targets it links. An include is resolved as
the compiler resolves it: beside the including file for a quoted one, then along
the target's include path; the headers it reaches are followed in turn. What lies
outside the source tree (the system, the build folder) is no arrow.

Exit status 0 when every arrow is allowed, 1 with one line per wrong arrow.
"""

import argparse
import os
import re
import sys

TEST_FOLDERS = {"tests", "testing", "bench", "fuzz"}
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.MULTILINE)


class Arrows:
    """The rooms and allowed arrows of an arrows file."""

    def __init__(self, text):
        self.rooms = []
        self.test_rooms = set()
        self.allowed = {}
        for number, raw in enumerate(text.splitlines(), 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            if line.startswith("room ") or line.startswith("test-room "):
                kind, folder = line.split(None, 1)
                self.rooms.append(folder.strip().strip("/"))
                if kind == "test-room":
                    self.test_rooms.add(self.rooms[-1])
                continue
            if "->" not in line:
                raise ValueError(f"arrows file line {number}: neither a room nor an arrow: {raw}")
            source, targets = line.split("->", 1)
            self.allowed.setdefault(source.strip(), set()).update(targets.split())
        self.rooms.sort(key=len, reverse=True)

    def room_of(self, relative):
        """(room, is_test) of a path relative to the source tree."""
        parts = relative.replace(os.sep, "/").split("/")
        room = parts[0]
        for candidate in self.rooms:
            if relative == candidate or relative.startswith(candidate + "/"):
                room = candidate
                break
        below = parts[len(room.split("/")):]
        return room, room in self.test_rooms or any(p in TEST_FOLDERS for p in below[:-1])

    def allows(self, source, target):
        """Whether code at `source` (room, is_test) may reach `target` (room, is_test)."""
        (room_a, test_a), (room_b, test_b) = source, target
        if room_a == room_b:
            return test_a or not test_b
        reach = set(self.allowed.get(room_a, ()))
        if test_a:
            reach |= self.allowed.get(room_a + ".test", set())
            return room_b in reach or (room_b + ".test") in reach
        return (room_b + ".test" if test_b else room_b) in reach


def name_of(side):
    room, test = side
    return room + ".test" if test else room


def read_facts(path):
    """Targets of the facts file: name -> {dir, sources, includes, links}."""
    targets = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("\t")
            if key == "target":
                name, _, folder = value.partition("\t")
                current = targets[name] = {"dir": folder, "sources": [], "includes": [], "links": []}
            elif current is not None and key in ("sources", "includes"):
                current[key] = [v for v in value.split(";") if v]
            elif current is not None and key == "links":
                current["links"] = [tuple(v.split("=", 1)) for v in value.split(";") if "=" in v]
    return targets


class Checker:
    def __init__(self, source_dir, arrows):
        self.root = os.path.realpath(source_dir)
        self.arrows = arrows
        self.parsed = {}

    def relative(self, path):
        """The path relative to the source tree, None outside it or in a build folder."""
        real = os.path.realpath(path)
        if real != self.root and not real.startswith(self.root + os.sep):
            return None
        rel = os.path.relpath(real, self.root).replace(os.sep, "/")
        if rel.split("/")[0].startswith("build"):
            return None
        return rel

    def includes_of(self, path):
        if path not in self.parsed:
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    self.parsed[path] = INCLUDE_RE.findall(f.read())
            except OSError:
                self.parsed[path] = []
        return self.parsed[path]

    def side_of_target(self, target):
        """A target's room; its test side when its folder is test code or all its sources are."""
        rel = self.relative(target["dir"])
        if rel is None:
            return None
        room, test = self.arrows.room_of(rel + "/x")
        sources = [self.relative(s) for s in target["sources"]]
        sources = [s for s in sources if s is not None]
        if sources and all(self.arrows.room_of(s)[1] for s in sources):
            test = True
        return room, test

    def check_target(self, name, target, wrong):
        side = self.side_of_target(target)
        if side is None:
            return
        for linked, folder in target["links"]:
            linked_rel = self.relative(folder)
            if linked_rel is None:
                continue
            linked_side = self.arrows.room_of(linked_rel + "/x")
            if not self.arrows.allows(side, linked_side):
                wrong.add(f"{name_of(side)} -> {name_of(linked_side)}: target {name} links {linked} ({linked_rel})")
        search = [d for d in target["includes"] if os.path.isdir(d)]
        seen = set()
        pending = [s for s in target["sources"] if self.relative(s) is not None and os.path.isfile(s)]
        while pending:
            path = pending.pop()
            if path in seen:
                continue
            seen.add(path)
            rel = self.relative(path)
            for kind, text in self.includes_of(path):
                dirs = ([os.path.dirname(path)] if kind == '"' else []) + search
                found = next((os.path.join(d, text) for d in dirs if os.path.isfile(os.path.join(d, text))), None)
                if found is None:
                    continue
                found_rel = self.relative(found)
                if found_rel is None:
                    continue
                pending.append(os.path.realpath(found))
                if not self.arrows.allows(self.arrows.room_of(rel), self.arrows.room_of(found_rel)):
                    wrong.add(f"{name_of(self.arrows.room_of(rel))} -> {name_of(self.arrows.room_of(found_rel))}: "
                              f"{rel} includes \"{text}\" ({found_rel})")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--arrows", required=True)
    parser.add_argument("--facts", required=True)
    args = parser.parse_args(argv)
    with open(args.arrows, encoding="utf-8") as f:
        arrows = Arrows(f.read())
    checker = Checker(args.source_dir, arrows)
    wrong = set()
    for name, target in sorted(read_facts(args.facts).items()):
        checker.check_target(name, target, wrong)
    for line in sorted(wrong):
        print("wrong arrow " + line)
    if wrong:
        print(f"{len(wrong)} wrong arrow(s); the allowed ones are listed in {os.path.relpath(args.arrows)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
