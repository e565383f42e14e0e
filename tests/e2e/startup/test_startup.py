"""The window "main" on a real display: its size and limits, the demo service's page, the set-up
hook, the web view's data folder, the local asset protocol and the missing-runtime dialog."""
import os
import re
import unittest

from harness import App, DemoService, Display, Home, program, wait_until


class MainWindow(unittest.TestCase):
    def test_window_loads_the_service_page_and_runs_setup_once(self):
        with Display() as display, DemoService(47411) as service, Home() as home, \
                App(program("brimvale-e2e"), home.env(display.env)) as app:
            window = display.wait_window("^Brimvale$")
            app.err.wait_for(r"^page finished https://127\.0\.0\.1:47411/ \d+$")
            service.log.wait_for(r"^GET /$")

            geometry = wait_until(lambda: (g := display.geometry(window))["width"] == 1200 and g, 30, "1200 wide")
            self.assertEqual((geometry["width"], geometry["height"]), (1200, 820))
            hints = display.normal_hints(window)
            self.assertRegex(hints, r"minimum size: 380 by 560")
            self.assertNotRegex(hints, r"maximum size")

            # The set-up hook ran once, after the window existed.
            setup = app.err.wait_for(r"^setup hook: ")
            self.assertEqual(setup, "setup hook: window main exists")
            self.assertEqual(len(app.err.matching(r"^setup hook: ")), 1)

            # The web view keeps its data under the local application-data folder.
            self.assertTrue(os.path.isdir(os.path.join(home.data, "us.quorrindel.calderwisp")))
            self.assertIsNone(app.proc.poll())

    def test_closing_the_window_ends_the_program(self):
        with Display() as display, DemoService(47411), Home() as home, \
                App(program("brimvale-e2e"), home.env(display.env)) as app:
            window = display.wait_window("^Brimvale$")
            app.err.wait_for(r"^page finished ")
            display.run("wmctrl", "-i", "-c", hex(window))
            self.assertEqual(app.wait(), 0)


class LocalProtocol(unittest.TestCase):
    def test_every_path_serves_the_splash_page(self):
        # The splash page moves on to the service after 150 ms: seeing the service's page commit
        # after the local address proves the page was served and its script ran.
        with Display() as display, DemoService(47412) as service:
            for variant, address in [("brimvale-e2e-local-root", "transom://localhost/"),
                                     ("brimvale-e2e-local-index", "transom://localhost/index"),
                                     ("brimvale-e2e-local-ab", "transom://localhost/a/b/")]:
                with self.subTest(address=address), Home() as home, App(program(variant), home.env(display.env)) as app:
                    app.err.wait_for(r"^page committed " + re.escape(address) + r" \d+$")
                    app.err.wait_for(r"^page finished https://127\.0\.0\.1:47412/ \d+$")


class MissingRuntime(unittest.TestCase):
    def test_dialog_then_exit_101(self):
        with Display() as display, Home() as home, App(program("brimvale-e2e-no-runtime"), home.env(display.env)) as app:
            dialog = display.wait_window("^Error$")
            self.assertEqual(display.find_windows("^Brimvale$"), [])
            # The web view was prepared, its data folder made, before the missing runtime was met.
            self.assertTrue(os.path.isdir(os.path.join(home.data, "us.quorrindel.calderwisp")))
            display.run("wmctrl", "-i", "-c", hex(dialog))
            self.assertEqual(app.wait(), 101)
            app.err.close()
            self.assertTrue(any(l.endswith("Failed to setup app: the web view runtime is not installed")
                                for l in app.err.lines), app.err.lines)
            self.assertEqual(app.err.matching(r"^setup hook"), [])
            # The failed run had become the running instance; it released its endpoint.
            self.assertNotIn("us.quorrindel.calderwisp-siw", os.listdir(home.runtime))

    def test_a_data_folder_that_cannot_be_made_fails_before_the_dialog(self):
        with Display() as display, Home() as home:
            with open(home.data, "w"):
                pass  # the local application-data folder is a file: nothing can be made under it
            with App(program("brimvale-e2e-no-runtime"), home.env(display.env)) as app:
                self.assertEqual(app.wait(), 101, app.err.lines)
                app.err.close()
                self.assertTrue(any("Failed to setup app: failed to create the webview data directory" in l
                                    for l in app.err.lines), app.err.lines)
                self.assertEqual(display.find_windows("^Error$"), [])


if __name__ == "__main__":
    unittest.main()
