"""The dialog plug-in's message dialogs on a real display, through its host program: several
dialogs open at once, each with the icon theme's image of its kind and answered on its own; every answer runs once, on a thread of its own;
a dialog asked for after the loop has ended is never shown."""
import json
import re
import unittest

from harness import App, Display, Home, program, wait_until


def press(display, title, *keys):
    dialog = display.wait_window("^%s$" % title)
    display.run("xdotool", "windowactivate", "--sync", str(dialog))
    display.run("xdotool", "key", "--clearmodifiers", *keys)


class MessageDialogs(unittest.TestCase):
    def test_open_dialogs_answered_each_on_its_own_and_none_after_the_loop(self):
        with Display() as display, Home() as home, App(program("transom_dialog_host"), home.env(display.env)) as app:
            for i, kind, icon in [(1, "info", "dialog-information"), (2, "warning", "dialog-warning"),
                                  (3, "error", "dialog-error")]:
                line = app.err.wait_for(r'^dialog shown .*"title":"Offer %d"' % i)
                shown = json.loads(line[len("dialog shown "):])
                self.assertEqual(shown["kind"], kind)
                # The theme's icon of the kind at dialog size (without the theme, GTK finds only its
                # own 16 px icon of that name).
                self.assertEqual(shown["image"], {"icon": icon, "size": 48, "visible": True,
                                                  "pixbuf": {"width": 48, "height": 48, "blank": False}})
                display.wait_window("^Offer %d$" % i)
            answers = {}
            # Each way of answering, one dialog at a time; the others stay open and unanswered.
            for offer, keys, answer in [("2", ["Escape"], "no"), ("3", ["Tab", "space"], "no"), ("1", ["Return"], "yes")]:
                press(display, "Offer " + offer, *keys)
                line = app.err.wait_for(r"^answer %s " % offer)
                answers[offer] = line
                self.assertRegex(line, r"^answer %s %s count=1 thread=own tid=\d+$" % (offer, answer))
                app.err.wait_for(r"^released %s$" % offer)
                # A search while a window goes away may miss windows: wait until the answered one is
                # gone, then for each other one (a closed dialog never comes back).
                wait_until(lambda: not display.find_windows("^Offer %s$" % offer), 30, "Offer %s to close" % offer)
                for other in {"1", "2", "3"} - answers.keys():
                    display.wait_window("^Offer %s$" % other, timeout=10)
                    self.assertEqual(app.err.matching(r"^answer %s " % other), [])
            self.assertEqual(app.wait(), 0, app.err.lines[-20:])
            app.err.close()
            # Three answers, three threads, none of them the loop's or the asker's; each ran once.
            self.assertEqual(len({re.search(r"tid=(\d+)", l).group(1) for l in answers.values()}), 3)
            self.assertEqual(len(app.err.matching(r"^answer ")), 3)
            self.assertEqual(len(app.err.matching(r"^dialog answered ")), 3)
            # The loop had ended: asked for, never shown, never answered.
            self.assertEqual(app.err.matching(r"^late offer requested$"), ["late offer requested"])
            self.assertEqual(app.err.matching(r"Offer late|^answer late"), [])


if __name__ == "__main__":
    unittest.main()
