#!/usr/bin/env python3
"""scripts/check-layers on scratch trees: a clean one passes, each planted upward or peer link fails
naming its line."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../scripts/check-layers")

CLEAN = {
    "src/support/CMakeLists.txt": "merivane_area(support DEPS fmt::fmt)\n",
    "src/support/a.hpp": "#pragma once\n",
    "src/commands/CMakeLists.txt": "merivane_area(commands DEPS merivane_support\n  SOURCES x.cpp)\n",
    "src/commands/c.hpp": '#include "support/a.hpp"\n',
    "src/plugins/db/CMakeLists.txt": (
        "add_library(merivane_db_runners STATIC r.cpp)\n"
        "target_link_libraries(merivane_db_runners PRIVATE merivane_commands)\n"
        "target_link_libraries(merivane_commands INTERFACE merivane_db_runners)\n"
        "merivane_area(db DEPS merivane_support merivane_commands)\n"),
    "src/plugins/db/d.hpp": '#include "commands/c.hpp"\n',
    "src/plugins/keychain/CMakeLists.txt": "# merivane_area(keychain DEPS merivane_db) in a comment\n"
                                           "merivane_area(keychain DEPS merivane_commands)\n",
    "src/app/CMakeLists.txt": "merivane_area(app DEPS merivane_db merivane_keychain ${areas})\n",
}


def run(tree):
    with tempfile.TemporaryDirectory() as root:
        for rel, text in tree.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return done.returncode, done.stdout


class CheckLayersLinks(unittest.TestCase):
    def test_clean_tree_passes(self):
        code, out = run(CLEAN)
        self.assertEqual(code, 0, out)
        self.assertIn("no include or library link points up", out)

    def test_planted_links_fail_naming_the_line(self):
        cases = [
            ("src/support/CMakeLists.txt", "merivane_area(support DEPS fmt::fmt merivane_commands)\n",
             "src/support/CMakeLists.txt:1: merivane_support links merivane_commands  (support links commands, a higher layer)"),
            ("src/commands/CMakeLists.txt", "merivane_area(commands DEPS merivane_support)\n\n"
             "target_link_libraries(merivane_commands PUBLIC\n  merivane_db)\n",
             "src/commands/CMakeLists.txt:3: merivane_commands links merivane_db  (commands links plugins/db, a higher layer)"),
            ("src/plugins/keychain/CMakeLists.txt", "merivane_area(keychain DEPS merivane_commands merivane_db)\n",
             "src/plugins/keychain/CMakeLists.txt:1: merivane_keychain links merivane_db  (plugins/keychain links plugins/db, a peer on its layer)"),
        ]
        for rel, text, expected in cases:
            with self.subTest(rel=rel):
                tree = dict(CLEAN)
                tree[rel] = text
                code, out = run(tree)
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)
                self.assertIn("1 library link(s) against the layering", out)

    def test_planted_include_still_fails(self):
        tree = dict(CLEAN)
        tree["src/support/b.hpp"] = '#include "commands/c.hpp"\n'
        code, out = run(tree)
        self.assertEqual(code, 1, out)
        self.assertIn("src/support/b.hpp:1:", out)
        self.assertIn("1 include(s) and 0 library link(s)", out)


if __name__ == "__main__":
    unittest.main()
