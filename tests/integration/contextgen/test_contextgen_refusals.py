"""contextgen refuses bad build settings, configurations and capabilities: exit code 1 and one
line that names what it refused; it grants only the capabilities that the configuration names.
Each case runs the real generator on files of its own."""
import base64
import json
import os
import shutil
import subprocess
import tempfile
import unittest

CONTEXTGEN = os.environ["CONTEXTGEN"]
PERMISSIONS = os.environ["TRANSOM_PERMISSIONS_DIR"]


def public_key_file(comment_length=37):
    """A minisign public-key file in base64: 152 characters for the default comment length."""
    key_line = base64.b64encode(b"Ed" + bytes(range(40))).decode()
    text = "untrusted comment: " + "k" * comment_length + "\n" + key_line + "\n"
    return base64.b64encode(text.encode()).decode()


GOOD_CONFIG = {"productName": "Probe", "version": "1.0.0", "identifier": "example.probe",
               "app": {"windows": [{"label": "main", "url": "${BRIMVALE_SERVICE_ORIGIN}/"}],
                       "security": {"capabilities": ["default"]}},
               "bundle": {"icon": ["icon.ico"]}}
GOOD_CAPABILITY = {"identifier": "default", "windows": ["main"], "permissions": ["core:default", "updater:default"]}


class Refusals(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="contextgen-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.write("page.html", "<!doctype html><title>p</title>")
        self.write("icon.ico", "\0\0\1\0\0\0")

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        return path

    def run_generator(self, config=None, config_text=None, origin="https://app.example", pubkey=None,
                      capability=None, extra=()):
        """(exit code, error stream) of one run."""
        path = self.write("conf.json", config_text if config_text is not None else json.dumps(config or GOOD_CONFIG))
        caps = os.path.join(self.dir, "capabilities")
        self.write("capabilities/default.json", json.dumps(capability or GOOD_CAPABILITY))
        args = [CONTEXTGEN, "--config", path, "--page", os.path.join(self.dir, "page.html"), "--origin", origin,
                "--pubkey", pubkey if pubkey is not None else public_key_file(), "--out", os.path.join(self.dir, "out"),
                "--permissions", PERMISSIONS, "--capabilities", caps, *extra]
        done = subprocess.run(args, capture_output=True, text=True, timeout=60)
        return done.returncode, done.stderr

    def assertRefused(self, outcome, *named):
        code, err = outcome
        self.assertEqual(code, 1, err)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertTrue(err.startswith("contextgen: "), err)
        for text in named:
            self.assertIn(text, err)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "out", "context.cpp")), "nothing is written")

    def test_the_good_files_pass(self):
        code, err = self.run_generator()
        self.assertEqual((code, err), (0, ""))
        for name in ("context.cpp", "assets.cpp", "catalog.cpp", "icon.cpp"):
            self.assertTrue(os.path.isfile(os.path.join(self.dir, "out", name)), name)

    def test_bad_service_origins(self):
        for origin, why in [("http://app.example", "must use the scheme https"),
                            ("https://app.example/", "must have no path and no trailing \"/\""),
                            ("https://app.example/path", "must have no path"),
                            ("https://user@app.example", "must not carry user info"),
                            ("https://app.example?x=1", "must not carry a query or a fragment"),
                            ("app.example", "is not an absolute URL")]:
            with self.subTest(origin=origin):
                self.assertRefused(self.run_generator(origin=origin), 'BRIMVALE_SERVICE_ORIGIN "%s"' % origin, why)

    def test_bad_public_keys(self):
        for key, why in [(public_key_file()[:-4], "must be 152 characters of base64, not 148"),
                         ("!" * 152, "is not valid base64"),
                         (base64.b64encode(b"x" * 114).decode(), "untrusted-comment line and a key line"),
                         (base64.b64encode(b"untrusted comment: " + b"k" * 37 + b"\n" + base64.b64encode(b"Xd" + bytes(40)) +
                                           b"\n").decode(), "the key line must be the base64 of 42 bytes")]:
            with self.subTest(key=key):
                self.assertRefused(self.run_generator(pubkey=key), "BRIMVALE_UPDATE_PUBLIC_KEY", why)

    def test_unknown_and_doubled_keys_of_the_configuration(self):
        unknown = dict(GOOD_CONFIG, productNmae="Probe")
        self.assertRefused(self.run_generator(config=unknown), "productNmae: unknown key")
        window_unknown = json.loads(json.dumps(GOOD_CONFIG))
        window_unknown["app"]["windows"][0]["colour"] = "red"
        self.assertRefused(self.run_generator(config=window_unknown), "app.windows[0].colour: unknown key")
        doubled = '{"productName": "Probe", "identifier": "example.probe", "identifier": "example.other"}'
        self.assertRefused(self.run_generator(config_text=doubled), 'duplicate key "identifier"')
        two_forms = json.loads(json.dumps(GOOD_CONFIG))
        two_forms["app"]["windows"][0].update({"minWidth": 10, "min-width": 20})
        self.assertRefused(self.run_generator(config=two_forms), "given twice", '"min-width"', '"minWidth"')
        self.assertRefused(self.run_generator(extra=("--set", "colour=red")), "--set: colour cannot be overridden")

    def test_a_missing_bundle_icon(self):
        config = dict(GOOD_CONFIG, bundle={"icon": ["icon.ico", "icons/none.png"]})
        self.assertRefused(self.run_generator(config=config), "bundle.icon[1]:", "none.png is not a file")

    def generated(self, name):
        with open(os.path.join(self.dir, "out", name)) as f:
            return f.read()

    def test_only_the_named_capabilities_grant(self):
        # A stray file grants nothing, and is not resolved: its dangling reference refuses nothing.
        self.write("capabilities/stray.json", json.dumps(
            {"identifier": "stray", "windows": ["*"], "permissions": ["core:window:allow-set-title", "core:nowhere:default"]}))
        self.assertEqual(self.run_generator(), (0, ""))
        catalog = self.generated("catalog.cpp")
        self.assertIn('"plugin:window|title"', catalog)
        self.assertNotIn('"plugin:window|set_title"', catalog)
        self.assertNotIn('"*"', catalog)
        # Named, the same file grants (and is checked) too.
        self.write("capabilities/stray.json", json.dumps(
            {"identifier": "stray", "windows": ["*"], "permissions": ["core:window:allow-set-title"]}))
        config = json.loads(json.dumps(GOOD_CONFIG))
        config["app"]["security"]["capabilities"] = ["default", "stray"]
        self.assertEqual(self.run_generator(config=config), (0, ""))
        self.assertIn('"plugin:window|set_title"', self.generated("catalog.cpp"))
        # Named by none: nothing is granted.
        config["app"]["security"] = {}
        self.assertEqual(self.run_generator(config=config), (0, ""))
        self.assertNotIn('"plugin:window|title"', self.generated("catalog.cpp"))

    def test_a_named_capability_without_a_file(self):
        config = json.loads(json.dumps(GOOD_CONFIG))
        config["app"]["security"]["capabilities"] = ["default", "absent-one"]
        self.assertRefused(self.run_generator(config=config), 'the capability "absent-one"', "defined by no file")
        config["app"]["security"]["capabilities"] = ["default", "default"]
        self.assertRefused(self.run_generator(config=config), "app.security.capabilities", '"default" is named twice')

    def test_plugin_entries_are_built_from_constants(self):
        entry = {"endpoints": ["${BRIMVALE_SERVICE_ORIGIN}/feed"], "pubkey": "k", "windows": {"installMode": "passive"},
                 "odd": [None, True, -9223372036854775808, 18446744073709551615, 1.5, "a\u0000\"b\\", {"x": []}]}
        config = dict(GOOD_CONFIG, plugins={"updater": entry})
        self.assertEqual(self.run_generator(config=config), (0, ""))
        context = self.generated("context.cpp")
        self.assertNotIn("parse(", context.replace("parse_url(", "").replace("parse_version(", ""))
        self.assertIn('plugins.insert_or_assign(std::string("updater", 7)', context)
        self.assertIn('"https://app.example/feed"', context)

    def test_dangling_permission_references(self):
        for permission, named in [("updater:nope", '"updater:nope"'), ("core:nowhere:default", '"core:nowhere:default"'),
                                  ("nothing", '"nothing"')]:
            with self.subTest(permission=permission):
                capability = dict(GOOD_CAPABILITY, permissions=["core:default", permission])
                self.assertRefused(self.run_generator(capability=capability), 'capability "default"', named)


if __name__ == "__main__":
    unittest.main()
