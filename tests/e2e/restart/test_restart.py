"""A restart asked for from a worker thread ends the loop, runs the end-of-loop work, starts the
program again with its arguments after the first, and the first process ends with exit code 0."""
import os
import re
import unittest

from harness import App, Display, Home, program


class Restart(unittest.TestCase):
    def test_restart_goes_through_the_end_of_the_loop(self):
        with Home() as home, Display(wm=False) as display:
            marker = os.path.join(home.root, "restarted-once")
            with App(program("transom_plugin_host"), home.env(display.env), ["--restart-once", marker]) as app:
                self.assertEqual(app.wait(), 0, app.err.lines)
                app.err.wait_for(r"^loop end \d+$", count=2)
                lines = [l for l in app.err.lines if re.match(r"^(run|restart|loop end)", l)]
                first, second = (int(re.match(r"^run (\d+) ", l).group(1)) for l in lines if l.startswith("run "))
                self.assertEqual(lines, [
                    "run %d --restart-once %s" % (first, marker), "restarting", "loop end %d" % first,
                    "run %d --restart-once %s" % (second, marker), "restarted", "loop end %d" % second])
                self.assertNotEqual(first, second)


if __name__ == "__main__":
    unittest.main()
