"""The option table: every option is documented where it is defined, owned by a family, and read
by the code that implements it."""

import ast
import os
import unittest

from . import options

PACKAGE = os.path.dirname(os.path.abspath(__file__))
# Options whose meaning became another's: accepted, for the schemas that name them, and not read.
KEPT = {"unparsed-checked"}


class OptionTable(unittest.TestCase):
    def test_every_option_has_its_documentation_above_it(self):
        with open(os.path.join(PACKAGE, "options.py"), encoding="utf-8") as f:
            lines = f.read().split("\n")
        for name in options.FAMILY_OPTIONS:
            with self.subTest(option=name):
                at = next(i for i, line in enumerate(lines) if line.strip().startswith('"%s":' % name))
                self.assertTrue(lines[at - 1].strip().startswith("#"), lines[at - 1])

    def test_every_option_belongs_to_a_family(self):
        families = {options.SIGNALLING, options.PORTAL, options.CONFIG, options.CONFERENCE}
        self.assertEqual({n: f for n, f in options.FAMILY_OPTIONS.items() if f not in families}, {})

    def test_every_option_is_read_outside_the_table(self):
        read = set()
        for name in os.listdir(PACKAGE):
            if name.endswith(".py") and name != "options.py" and not name.startswith("test"):
                with open(os.path.join(PACKAGE, name), encoding="utf-8") as f:
                    read |= {n.value for n in ast.walk(ast.parse(f.read())) if isinstance(n, ast.Constant)}
        self.assertEqual(sorted(set(options.FAMILY_OPTIONS) - read - KEPT), [])


if __name__ == "__main__":
    unittest.main()
