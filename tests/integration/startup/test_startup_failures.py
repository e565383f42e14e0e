"""Start-up failures end with their fixed texts and exit code 101, before any window."""
import os
import unittest

from harness import App, Home, program


def run_without_display(variant, home):
    """Runs a variant to its end with no display; gives its exit code and its error lines."""
    env = home.env()
    env.pop("DISPLAY", None)
    with App(program(variant), env) as app:
        code = app.wait()
        app.err.close()
        return code, app.err.lines


ENDPOINT = "us.quorrindel.calderwisp-siw"


class StartupFailures(unittest.TestCase):
    def test_bad_compiled_in_version_ends_the_context_thread(self):
        with Home() as home:
            code, lines = run_without_display("brimvale-bad-version", home)
            self.assertEqual(code, 101)
            self.assertEqual(lines[-1], "the generated transom `Context` panicked during creation")
            self.assertIn("thread 'transom-context' failed at src/main:79:14:", lines)
            self.assertTrue(any("VersionParse" in l for l in lines), lines)
            # Nothing of the run happened: no instance lock, no data folder.
            self.assertFalse(os.path.exists(home.data))
            self.assertEqual(os.listdir(home.runtime), [])

    def test_no_display_fails_the_run(self):
        with Home() as home:
            code, lines = run_without_display("brimvale", home)
            self.assertEqual(code, 101)
            text = "\n".join(lines)
            self.assertIn("thread 'main' failed at src/main:80:10:", text)
            self.assertIn("error while running Brimvale: EventLoop(", text)
            self.assertFalse(os.path.exists(os.path.join(home.data, "us.quorrindel.calderwisp")))
            # The run had become the running instance; failing, it released its endpoint.
            self.assertNotIn(ENDPOINT, os.listdir(home.runtime))

    def test_refused_updater_entry_fails_the_run_before_the_display(self):
        with Home() as home:
            code, lines = run_without_display("brimvale-insecure-updater", home)
            self.assertEqual(code, 101)
            text = "\n".join(lines)
            self.assertIn("thread 'main' failed at src/main:80:10:", text)
            self.assertIn('error while running Brimvale: PluginInitialization("updater", "Error reading plugins.updater '
                          'of the transom configuration: The configured updater endpoint must use a secure protocol '
                          'like `https`.")', text)
            self.assertNotIn("EventLoop", text)
            self.assertNotIn(ENDPOINT, os.listdir(home.runtime))


if __name__ == "__main__":
    unittest.main()
