#!/usr/bin/env python3
"""A flood of page calls into one window of the test host: 400,000 answers, 48 in flight, for
at most 60 s (some 10 s here). Passes when the host lives to the end and every answer is the
text sent. Each answer is a reply value WebKit serializes on the display thread; a value made in
a JavaScript context other than the one of the message's own value kills the process in
WebKit's string table within seconds of such a flood."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import e2e_test  # noqa: E402
from e2e_test import DevServer, Program, VirtualDisplay, wait_until  # noqa: E402

ARGS = None
# The page's own bound is 60 s; the rest is for a slow start of WebKit's processes.
FLOOD_LIMIT = 60 + e2e_test.WAIT
# Fewer answers in 60 s would mean the host answers far slower than it does (some 50,000 a
# second here): then the flood would not test much.
MIN_ANSWERS = 50000


class ReplyFlood(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = VirtualDisplay()
        cls.server = DevServer()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.display.stop()

    def test_a_flood_of_page_calls_is_answered_to_the_end(self):
        address = "%s/e2e/case/flood/run1/page" % self.server.base
        host = Program(self.display, [ARGS.view_host, address])
        self.addCleanup(host.stop)
        with e2e_test.EndToEnd.screenshot_on_failure(self, host):
            started = time.monotonic()

            def finished():
                if host.process.poll() is not None:
                    progress = self.server.report("run1-progress")
                    raise AssertionError(
                        "the host ended with %d after %.0f s of the flood (%s answers seen)"
                        % (host.process.returncode, time.monotonic() - started,
                           progress and progress["answered"]))
                return self.server.report("run1-flood")
            result = wait_until("the end of the flood", finished, timeout=FLOOD_LIMIT,
                                interval=0.5)
            sys.stderr.write("\n%d answers in %.1f s\n" % (result.get("answered", 0),
                                                           result.get("seconds", 0)))
            self.assertNotIn("error", result)
            self.assertEqual(result["wrong"], [])
            self.assertGreaterEqual(result["answered"], MIN_ANSWERS)
            self.assertIsNone(host.process.poll(), "the host ended after the flood")


def main():
    global ARGS
    ARGS, rest = e2e_test.parse_options({"--view-host": "the built e2e_view_host"})
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
