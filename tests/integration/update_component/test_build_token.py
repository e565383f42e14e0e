"""The update component's build token, as copies of this source tree give it: each copy is
configured in a temporary folder and only the token is built. One set of files gives one token
wherever it and its build folder lie; a compile definition that a build file sets for either side (the root one
included) and a change of a header of the shell give another, since each changes how a side may
lay out what it passes the other; a comment in a .cpp keeps it (the sources decide no layout, and
a change of the token recompiles both sides and relinks every program)."""
import difflib
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.environ["BRIMVALE_SOURCE_DIR"]
TOKEN_HEADER = os.path.join("updater", "build_token", "build_token.hpp")
HASHED = os.path.join("updater", "build_token", "hashed.txt")
STEP_TIMEOUT = 120  # seconds for one configure or one build of the token, on a loaded machine
DEFINITION = "add_compile_definitions(_GLIBCXX_ASSERTIONS)\n"  # changes the standard containers' layout


def tracked_files(root):
    """The files of the tree at `root`, relative to it: git's list where it is a checkout, else
    all but the repository's folder and build folders."""
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached"], check=True,
                             capture_output=True).stdout.decode()
        return [p for p in out.split("\0") if p and os.path.lexists(os.path.join(root, p))]
    except (OSError, subprocess.CalledProcessError):
        files = []
        for folder, subfolders, names in os.walk(root):
            subfolders[:] = [d for d in subfolders if d != ".git"
                             and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt"))]
            files += [os.path.relpath(os.path.join(folder, n), root) for n in names]
        return files


def hashed(build):
    """The lines that the token of `build` was derived from, where the derivation writes them."""
    try:
        with open(os.path.join(build, HASHED)) as f:
            return f.readlines()
    except FileNotFoundError:
        return ["(not written)\n"]


def run(args):
    try:
        done = subprocess.run(args, capture_output=True, text=True, timeout=STEP_TIMEOUT)
    except subprocess.TimeoutExpired as e:
        raise AssertionError("%s did not end within %ss:\n%s\n%s" % (" ".join(args), STEP_TIMEOUT, e.stdout, e.stderr))
    if done.returncode != 0:
        raise AssertionError("%s ended with %d:\n%s\n%s" % (" ".join(args), done.returncode, done.stdout[-4000:],
                                                            done.stderr[-4000:]))


def append(name, text):
    def edit(src):
        path = os.path.join(src, name)
        assert os.path.isfile(path), "no " + path
        with open(path, "a") as f:
            f.write(text)
    return edit


def before_the_areas(src):
    """The definition in the root build file, where it reaches every target (the areas are added
    at its end: a definition after them reaches none)."""
    path = os.path.join(src, "CMakeLists.txt")
    with open(path) as f:
        text = f.read()
    text, n = re.subn(r"^(project\(.*\)\n)", lambda m: m.group(1) + DEFINITION, text, count=1, flags=re.M)
    assert n == 1, "no project() line in " + path
    with open(path, "w") as f:
        f.write(text)


def prepend(name, text):
    def edit(src):
        path = os.path.join(src, name)
        with open(path) as f:
            old = f.read()
        with open(path, "w") as f:
            f.write(text + old)
    return edit


# (what, folders between the temporary folder and the copy, the change, the file whose compile
#  command must show the definition, whether the token stays). The unchanged tree lies two
#  folders down: each change but the first is made at the same depth.
CASES = [
    ("the same files one folder deeper", 3, None, None, True),
    ("a comment in a source of the shell", 2, append("transom/core/async.cpp", "// A note.\n"), None, True),
    ("a comment in a source of the update client", 2, append("updater/src/feed.cpp", "// A note.\n"), None, True),
    ("a comment in a header of the shell", 2,
     append("transom/include/transom/platform/growing_bytes.hpp", "// A note.\n"), None, False),
    ("a compile definition in the root build file", 2, before_the_areas, "updater/src/component_entries.cpp", False),
    ("a compile definition in the program's build file", 2, prepend("desktop/CMakeLists.txt", DEFINITION),
     "desktop/src/main/update_task.cpp", False),
]


class BuildToken(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="brimvale-token-")
        cls.files = tracked_files(SOURCE)
        # The unchanged tree is built in a folder inside it, as the project's own habit is; the
        # others beside theirs.
        src = cls.copy("base", 2)
        cls.base = cls.token_of(src, os.path.join(src, "build"))

    @classmethod
    def tearDownClass(cls):
        cls.temp.cleanup()

    @classmethod
    def copy(cls, name, depth, edit=None):
        """A copy of the tree `depth` folders below the temporary folder, changed by `edit`."""
        src = os.path.join(cls.temp.name, name, *(["d"] * (depth - 1)), "src")
        for rel in cls.files:
            os.makedirs(os.path.dirname(os.path.join(src, rel)), exist_ok=True)
            shutil.copy2(os.path.join(SOURCE, rel), os.path.join(src, rel), follow_symlinks=False)
        if edit:
            edit(src)
        return src

    @classmethod
    def token_of(cls, src, build):
        """(token, build) of the tree at `src` configured in `build`, where only the token is built."""
        run([os.environ["CMAKE_COMMAND"], "-S", src, "-B", build, "-G", os.environ["CMAKE_GENERATOR"],
             "-DCMAKE_MAKE_PROGRAM=" + os.environ["CMAKE_MAKE_PROGRAM"],
             "-DCMAKE_C_COMPILER=" + os.environ["CMAKE_C_COMPILER"],
             "-DCMAKE_CXX_COMPILER=" + os.environ["CMAKE_CXX_COMPILER"],
             "-DCMAKE_BUILD_TYPE=" + os.environ["CMAKE_BUILD_TYPE"],
             "-DBRIMVALE_DEMO_DIR=" + os.environ["BRIMVALE_DEMO_DIR"],
             "-DBRIMVALE_BUILD_TESTS=OFF", "-DBRIMVALE_BUILD_BENCH=OFF"])
        run([os.environ["CMAKE_COMMAND"], "--build", build, "--target", "brimvale_update_build_token"])
        with open(os.path.join(build, TOKEN_HEADER)) as f:
            header = f.read()
        token = re.search(r'#define BRIMVALE_UPDATE_BUILD_TOKEN "([0-9a-f]{16})"', header)
        assert token, header
        assert "#define BRIMVALE_UPDATE_BUILD_SYMBOL brimvale_update_build_%s\n" % token.group(1) in header, header
        return token.group(1), build

    def test_the_token_of_each_change(self):
        for i, (what, depth, edit, compiled, stays) in enumerate(CASES):
            with self.subTest(what):
                src = self.copy(str(i), depth, edit)
                token, build = self.token_of(src, os.path.join(os.path.dirname(src), "build"))
                if compiled:
                    # The change is one the compiler sees: it is on the command line of that file.
                    with open(os.path.join(build, "compile_commands.json")) as f:
                        commands = [c["command"] for c in json.load(f) if c["file"].endswith("/" + compiled)]
                    self.assertTrue(commands, "no compile command of " + compiled)
                    self.assertTrue(all("-D_GLIBCXX_ASSERTIONS" in c for c in commands), commands)
                if stays != (token == self.base[0]):
                    self.fail("%s gives %s, the unchanged tree %s; what was hashed, the unchanged tree's first:\n%s" % (
                        what, token, self.base[0], "".join(difflib.unified_diff(hashed(self.base[1]), hashed(build)))))


if __name__ == "__main__":
    unittest.main()
