"""The arrow check on small trees: the house's own arrows file and hand-written ones."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import check_arrows  # noqa: E402

HOUSE_ARROWS = os.path.join(HERE, "..", "..", "cmake", "arrows.txt")


class Tree:
    """A source tree in a temporary folder with a facts file written as the build writes it."""

    def __init__(self, case):
        self.tmp = tempfile.TemporaryDirectory()
        case.addCleanup(self.tmp.cleanup)
        self.root = self.tmp.name
        self.targets = []

    def file(self, relative, text=""):
        path = os.path.join(self.root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def target(self, name, folder, sources=(), includes=(), links=()):
        """`links`: (target, folder) pairs; folders relative to the tree."""
        self.targets.append((name, folder, sources, includes, links))

    def run(self, arrows_path):
        facts = os.path.join(self.root, "facts.txt")
        with open(facts, "w", encoding="utf-8") as f:
            for name, folder, sources, includes, links in self.targets:
                j = lambda rels: ";".join(os.path.join(self.root, r) for r in rels)  # noqa: E731
                linked = ";".join(f"{t}={os.path.join(self.root, d)}" for t, d in links)
                f.write(f"target\t{name}\t{os.path.join(self.root, folder)}\nsources\t{j(sources)}\n"
                        f"includes\t{j(includes)}\nlinks\t{linked}\n")
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = check_arrows.main(["--source-dir", self.root, "--arrows", arrows_path, "--facts", facts])
        return status, out.getvalue()

    def run_with(self, arrows_text):
        return self.run(self.file("arrows.txt", arrows_text))


class HouseArrowsTest(unittest.TestCase):
    """Wrong arrows of the kinds the house had, against the house's own list."""

    def engine_tree(self):
        t = Tree(self)
        t.file("app/settings/common_helpers.h", "#pragma once\n")
        t.file("shared/include/shared/byte_order.h", "#pragma once\n")
        return t

    def test_engine_on_shared_records_passes(self):
        t = self.engine_tree()
        t.file("dginit_k641/src/pia.cc", '#include "shared/byte_order.h"\n')
        t.target("dginit_k641", "dginit_k641", ["dginit_k641/src/pia.cc"], ["shared/include"],
                 [("qv_shared", "shared")])
        self.assertEqual(t.run(HOUSE_ARROWS), (0, ""))

    def test_engine_including_the_station_helpers_fails(self):
        t = self.engine_tree()
        t.file("dginit_k641/src/pia.cc", '#include "shared/byte_order.h"\n#include "settings/common_helpers.h"\n')
        t.target("dginit_k641", "dginit_k641", ["dginit_k641/src/pia.cc"], ["shared/include", "app"])
        status, out = t.run(HOUSE_ARROWS)
        self.assertEqual(status, 1)
        self.assertIn('wrong arrow dginit_k641 -> app: dginit_k641/src/pia.cc includes "settings/common_helpers.h" '
                      "(app/settings/common_helpers.h)", out)
        self.assertIn("1 wrong arrow(s)", out)

    def test_engine_linking_a_station_library_fails(self):
        t = self.engine_tree()
        t.file("dginit_k641/src/pia.cc")
        t.target("dginit_k641", "dginit_k641", ["dginit_k641/src/pia.cc"], links=[("qv_common", "app/settings")])
        status, out = t.run(HOUSE_ARROWS)
        self.assertEqual(status, 1)
        self.assertIn("wrong arrow dginit_k641 -> app: target dginit_k641 links qv_common (app/settings)", out)

    def test_a_header_reached_through_another_header_counts(self):
        t = self.engine_tree()
        t.file("dginit_k641/include/dginit_k641/engine.h", '#include "settings/common_helpers.h"\n')
        t.file("dginit_k641/src/engine.cc", '#include "dginit_k641/engine.h"\n')
        t.target("dginit_k641", "dginit_k641", ["dginit_k641/src/engine.cc"], ["dginit_k641/include", "app"])
        status, out = t.run(HOUSE_ARROWS)
        self.assertEqual(status, 1)
        self.assertIn("dginit_k641/include/dginit_k641/engine.h includes", out)

    def test_the_notifier_on_the_shared_toolkit_passes_and_on_the_station_fails(self):
        for toolkit, status in [("ui", 0), ("app/ui", 1)]:
            with self.subTest(toolkit=toolkit):
                t = Tree(self)
                t.file(toolkit + "/include/ui/controls.h")
                t.file("devnotifier/main.cc", '#include "ui/controls.h"\n')
                t.target("devnotifier", "devnotifier", ["devnotifier/main.cc"], [toolkit + "/include"],
                         [("qv_ui", toolkit)])
                result, out = t.run(HOUSE_ARROWS)
                self.assertEqual(result, status, out)
                if status:
                    self.assertIn("wrong arrow devnotifier -> app: target devnotifier links qv_ui (app/ui)", out)
                    self.assertIn('wrong arrow devnotifier -> app: devnotifier/main.cc includes "ui/controls.h"', out)

    def test_the_simulator_on_the_stations_settings_record_fails(self):
        t = Tree(self)
        t.file("app/settings/didero_setting.h")
        t.file("app/device/tests/card_mode_table_fixture.h")
        t.file("sim/station/first_mp_pieces.h", '#include "settings/didero_setting.h"\n')
        t.file("sim/station/first_mp_pieces.cc", '#include "first_mp_pieces.h"\n#include "card_mode_table_fixture.h"\n')
        t.target("qv_sim_station", "sim/station", ["sim/station/first_mp_pieces.cc"], ["app", "app/device/tests"],
                 [("qv_settings", "app/settings")])
        status, out = t.run(HOUSE_ARROWS)
        self.assertEqual(status, 1)
        self.assertIn('wrong arrow sim -> app: sim/station/first_mp_pieces.h includes "settings/didero_setting.h"', out)
        self.assertIn('wrong arrow sim -> app.test: sim/station/first_mp_pieces.cc includes "card_mode_table_fixture.h"',
                      out)
        self.assertIn("wrong arrow sim -> app: target qv_sim_station links qv_settings (app/settings)", out)
        self.assertIn("3 wrong arrow(s)", out)


class RulesTest(unittest.TestCase):
    """The room and side rules on a hand-written list."""

    ARROWS = "room lib/common\ntest-room fuzz\nlib -> lib/common\nlib.test -> sim\nsim -> lib/common\n"

    def test_cases(self):
        # (file, its text, the headers the tree holds, expected wrong arrow or None)
        cases = [
            ("lib/a.cc", '#include "lib/common/c.h"', None),
            ("lib/a.cc", '#include "other/o.h"', "lib -> other"),
            ("lib/a.cc", '#include "lib/tests/support.h"', "lib -> lib.test"),
            ("lib/tests/a_test.cc", '#include "lib/tests/support.h"', None),
            ("lib/tests/a_test.cc", '#include "lib/a.h"', None),
            ("lib/tests/a_test.cc", '#include "sim/s.h"', None),
            ("lib/tests/a_test.cc", '#include "sim/tests/fake.h"', None),
            ("lib/tests/a_test.cc", '#include "lib/common/tests/fake.h"', None),
            ("lib/tests/a_test.cc", '#include "other/o.h"', "lib.test -> other"),
            ("lib/common/c.cc", '#include "lib/a.h"', "lib/common -> lib"),
            ("sim/s.cc", '#include "fuzz/f.h"', "sim -> fuzz.test"),
            ("fuzz/f.cc", '#include "fuzz/f.h"', None),
            ("lib/a.cc", "#include <other/o.h>", "lib -> other"),
            ("lib/a.cc", '#include "system_only.h"', None),
        ]
        for source, text, expected in cases:
            with self.subTest(source=source, text=text):
                t = Tree(self)
                for header in ["lib/a.h", "lib/tests/support.h", "lib/common/c.h", "lib/common/tests/fake.h",
                               "sim/s.h", "sim/tests/fake.h", "other/o.h", "fuzz/f.h"]:
                    t.file(header)
                t.file(source, text + "\n")
                t.target("t", os.path.dirname(source), [source], ["."])
                status, out = t.run_with(self.ARROWS)
                if expected is None:
                    self.assertEqual((status, out), (0, ""))
                else:
                    self.assertEqual(status, 1)
                    self.assertIn("wrong arrow " + expected + ":", out)

    def test_a_quoted_include_beside_the_file_comes_first(self):
        t = Tree(self)
        t.file("lib/o.h")
        t.file("other/o.h")
        t.file("lib/a.cc", '#include "o.h"\n')
        t.target("t", "lib", ["lib/a.cc"], ["other"])
        self.assertEqual(t.run_with(self.ARROWS), (0, ""))

    def test_a_test_program_defined_beside_its_library_is_test_code(self):
        t = Tree(self)
        t.file("lib/tests/a_test.cc")
        t.target("lib_tests", "lib", ["lib/tests/a_test.cc"], links=[("sim_drive", "sim")])
        t.target("lib", "lib", [], links=[("sim_drive", "sim")])
        status, out = t.run_with(self.ARROWS)
        self.assertEqual(status, 1)
        self.assertIn("wrong arrow lib -> sim: target lib links sim_drive (sim)", out)
        self.assertNotIn("lib_tests", out)

    def test_outside_the_tree_and_build_folders_are_no_arrows(self):
        t = Tree(self)
        t.file("build-asan/gen/g.h")
        t.file("lib/a.cc", '#include "gen/g.h"\n')
        t.target("t", "lib", ["lib/a.cc"], ["build-asan"], links=[("gtest", "/usr/src/googletest")])
        self.assertEqual(t.run_with(self.ARROWS), (0, ""))

    def test_a_line_that_is_no_arrow_is_refused(self):
        with self.assertRaises(ValueError):
            check_arrows.Arrows("lib => other\n")


if __name__ == "__main__":
    unittest.main()
