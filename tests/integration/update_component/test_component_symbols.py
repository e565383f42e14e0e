"""The update component against the programs that load it, read from their files: no program
links what only the component needs; the component defines nothing that the libraries the
programs link whole define (so there is one async runtime, one diagnostics sink, one set of the
shell's statics: the executable's); and every program exports all that the component takes from
those libraries."""
import os
import re
import subprocess
import unittest

# The libraries that only an update uses.
UPDATE_ONLY = re.compile(r"^lib(curl|curl-gnutls|zip|sodium)\.so")

# Definitions that make a second copy: code and data. Weak and unique definitions (inline
# functions, template statics) are merged with the executable's when the component is loaded.
STRONG = set("TDBR")


def symbols(path, *flags):
    """{name: type letter} of `path`'s symbols as nm lists them."""
    out = subprocess.run(["nm", "--format=posix", *flags, path], check=True, capture_output=True, text=True).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 2 and not parts[0].endswith(":") and not parts[0].endswith("]"):
            table[parts[0].split("@")[0]] = parts[1]
    return table


def needed(path):
    """The libraries that `path` names as needed (its dynamic section)."""
    out = subprocess.run(["readelf", "-d", path], check=True, capture_output=True, text=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


class ComponentSymbols(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.component = os.environ["COMPONENT"]
        cls.programs = os.environ["COMPONENT_PROGRAMS"].split(":")
        cls.linked = {}
        for archive in os.environ["COMPONENT_LIBRARIES"].split(":"):
            for name, kind in symbols(archive, "--defined-only").items():
                if kind.upper() in STRONG:
                    cls.linked[name] = os.path.basename(archive)

    def test_no_program_links_what_only_the_component_needs(self):
        self.assertTrue(any(UPDATE_ONLY.match(n) for n in needed(self.component)))
        for program in self.programs:
            with self.subTest(os.path.basename(program)):
                self.assertEqual([n for n in needed(program) if UPDATE_ONLY.match(n)], [])

    def test_the_component_defines_nothing_of_the_libraries_the_program_links(self):
        defined = symbols(self.component, "-D", "--defined-only")
        copies = sorted("%s (%s)" % (n, self.linked[n]) for n, kind in defined.items()
                        if kind.upper() in STRONG and n in self.linked)
        self.assertEqual(copies, [])

    def test_every_program_exports_what_the_component_takes_from_them(self):
        wanted = {n for n in symbols(self.component, "-D", "--undefined-only") if n in self.linked}
        # The component runs on the program's async runtime: it takes it, and does not make one.
        self.assertIn("_ZN7transom16runtime_executorEv", wanted)
        for program in self.programs:
            with self.subTest(os.path.basename(program)):
                exported = symbols(program, "-D", "--defined-only")
                self.assertEqual(sorted(wanted - exported.keys()), [])


if __name__ == "__main__":
    unittest.main()
