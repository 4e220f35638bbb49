#!/usr/bin/python3
"""The checker's own test: a document written by hand as a readable merge of the fixture pages
must pass, each fault put into a copy of it must be found, and so must the faults of a plain
merge saved in another folder. Usage: checker_test.py WEAVELOT-MERGE"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing of the test is left in the tree
import readable_check  # noqa: E402

MERGER = None

# Each fault put into the hand-made document: (what, the text replaced, its replacement, a miss
# that must be told). The text replaced occurs once.
FAULTS = [
    ("an image left relative to its page",
     '<img src="../pages/docs/img/logo.png" alt="logo"> One folder down.',
     '<img src="../img/logo.png" alt="logo"> One folder down.',
     "page 2 (docs/guide/b.html): img 0 "),
    ("a video's poster left relative to its page",
     'poster="../pages/docs/img/poster.png"', 'poster="img/poster.png"',
     "page 0 (docs/index.html): video 2 "),
    ("an image button left relative to its page",
     'src="../pages/docs/img/go.png"', 'src="img/go.png"',
     "page 0 (docs/index.html): input 1 "),
    ("an SVG image left relative to its page",
     'href="../pages/docs/img/mark.svg"', 'href="img/mark.svg"',
     "page 0 (docs/index.html): image 3 "),
    ("an image that loads, but another one",
     '<img src="../pages/docs/img/logo.png" alt="logo"> Nothing',
     '<img src="../pages/docs/img/go.png" alt="logo"> Nothing',
     "page 10 (other/last.html): img 0 (file:"),
    ("a link to a merged page that leaves the document",
     '<a href="#w0">contents</a>', '<a href="../pages/docs/index.html">contents</a>',
     "page 2 (docs/guide/b.html): link 0 '../index.html': leaves the document"),
    ("a fragment that lands on the same id of another page",
     '<a href="#w4-intro">another page</a>', '<a href="#w1-intro">another page</a>',
     "link 2 '../other/e.html#intro': '#w1-intro' lands on h2 0 of page 1, not on h2 0 of page 4"),
    ("a fragment that lands on another element of its page",
     '<a href="#w1-intro">Skip', '<a href="#w1-name">Skip',
     "link 0 '#intro': '#w1-name' lands on input 0 of page 1, not on h2 0 of page 1"),
    ("a fragment that lands on another element of its tag",
     '<a href="#w1-intro">Skip to the introduction</a> or <a href="#w1-end">',
     '<a name="w1-top" href="#w1-intro">Skip to the introduction</a> or <a href="#w1-top">',
     "link 1 '#end': '#w1-top' lands on a 0 of page 1, not on a 3 of page 1"),
    ("a fragment left as the page had it",
     '<a href="#w2-setup">the set-up</a>', '<a href="#setup">the set-up</a>',
     "page 3 (other/c.html): link 0 'b.html#setup': '#setup' lands on no element"),
    ("a name left as the page had it",
     '<a name="w1-end">', '<a name="end">',
     "page 2 (docs/guide/b.html): link 1 '../a.html#end': '#w1-end' lands on no element"),
    ("a link to a merged page that lands on the document's top",
     '<a href="#w3">A page with a base</a>', '<a href="#">A page with a base</a>',
     "link 4 '../other/c.html': '#' lands on no element, not on page 3"),
    ("a link to a page that lands on another page's bookmark",
     '<a href="#a2">The guide</a>', '<a href="#a3">The guide</a>',
     "link 2 'guide/b.html': '#a3' lands on bookmark 3, not on page 2"),
    ("a link to a file not merged, left relative to its page",
     '<a href="../pages/docs/notes.txt">Plain notes</a>', '<a href="notes.txt">Plain notes</a>',
     "page 0 (docs/index.html): link 5 'notes.txt': leads to"),
    ("a fragment dropped from a link to a page not merged",
     'appendix.html#part"', 'appendix.html"',
     "page 0 (docs/index.html): link 6 'appendix.html#part': leads to"),
    ("a label that names the other page's control",
     '<label for="w4-name">', '<label for="w1-name">',
     "page 4 (other/e.html): label 0: names input 0 of page 1, not input 0 of page 4"),
    ("a page's text decoded as Latin-1",
     "Die Größe der Fußgängerzone", "Die GrÃ¶ÃŸe der FuÃŸgÃ¤ngerzone",
     "page 5 (docs/latin1.html): text differs"),
    ("a Shift_JIS page's text decoded as UTF-8",
     "日本語のページです。", "\ufffd\ufffd\ufffd\ufffdページです。",
     "page 6 (docs/guide/sjis.html): text differs"),
    ("a comment left open",
     "<p>This paragraph was commented out.</p>\n-->", "<p>This paragraph was commented out.</p>",
     "page 10 (other/last.html): not found in the document"),
    ("a text area left open",
     "Your answer\n</body>\n</html>\n</textarea>", "Your answer",
     "page 10 (other/last.html): not found in the document"),
    ("a page without its wrapper",
     '<div id="w7">', "<div>",
     "page 7 (other/utf8.html): no wrapper w7"),
    ("a wrapper that takes in the next page",
     "Another name</label> <input id=\"w4-name\" type=\"text\"></p>\n</div>",
     "Another name</label> <input id=\"w4-name\" type=\"text\"></p>\n",
     "page 4 (other/e.html): text differs"),
]


class CheckerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The pages are copied, so that documents can be written beside them in folders of
        # their own, as the hand-made one sits beside them in the tree. They are named from
        # their folder, as the misses name them.
        cls.work = tempfile.TemporaryDirectory(prefix="checker-test-")
        cls.root = Path(cls.work.name)
        shutil.copytree(HERE / "pages", cls.root / "pages")
        (cls.root / "checker").mkdir()
        cls.cwd = os.getcwd()
        os.chdir(cls.root / "pages")
        cls.pages = Path("pages.txt").read_text(encoding="utf-8").split()
        cls.readable = (HERE / "checker" / "readable.htm").read_text(encoding="utf-8")
        cls.browser = readable_check.Browser()
        cls.alone = {}

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        os.chdir(cls.cwd)
        cls.work.cleanup()

    def measure(self, html, name="document", pages=None):
        path = self.root / "checker" / f"{name}.htm"
        path.write_text(html, encoding="utf-8")
        return self.check(path, pages)

    def check(self, document, pages=None):
        pages = pages or self.pages
        key = tuple(pages)
        if key not in self.alone:
            self.alone[key] = readable_check.Alone(self.browser, pages, list(range(len(pages))))
        result = readable_check.check(self.browser, pages, str(document), alone=self.alone[key])
        return result

    def plain_merge(self, names, folder):
        out = self.root / folder
        out.mkdir()
        subprocess.run([MERGER, "-b", "-l", "-o", str(out / "all.htm")] + names,
                       check=True, stdout=subprocess.DEVNULL)
        return out / "all.htm"

    def test_the_hand_made_document_reads_as_its_pages(self):
        result = self.measure(self.readable)
        self.assertEqual(result.misses, [])
        self.assertTrue(result.passed())
        # Every kind of image and reference in the fixtures is counted: img, input, video and
        # SVG image in the contents and three more img; the one link to a missing page is not.
        self.assertEqual(result.images, [7, 7])
        self.assertEqual(result.links, [18, 18])
        self.assertEqual(result.broken_alone, 1)
        self.assertEqual(result.labels, [2, 2])
        self.assertEqual(result.texts, [11, 11])
        self.assertEqual(result.found["wrapper"], 11)

    def test_each_fault_put_into_it_is_found(self):
        for what, old, new, miss in FAULTS:
            with self.subTest(what):
                self.assertEqual(self.readable.count(old), 1, old)
                result = self.measure(self.readable.replace(old, new), "fault")
                self.assertFalse(result.passed())
                self.assertTrue(any(miss in m for m in result.misses),
                                f"{miss!r} not among\n" + "\n".join(result.misses))

    def test_ids_left_as_the_pages_had_them_repeat(self):
        html = (self.readable.replace('id="w4-intro"', 'id="intro"')
                .replace('id="w1-intro"', 'id="intro"'))
        result = self.measure(html, "ids")
        self.assertEqual(result.repeated, {"intro": 2})
        self.assertFalse(result.passed())

    def test_a_plain_merge_in_another_folder_loses_what_its_pages_had(self):
        result = self.check(self.plain_merge(self.pages, "plain"))
        self.assertFalse(result.passed())
        self.assertEqual(result.images[0], 0)
        misses = "\n".join(result.misses)
        self.assertIn("page 0 (docs/index.html): link 3 'guide/b.html#setup': leaves the document",
                      misses)
        self.assertIn("page 0 (docs/index.html): link 5 'notes.txt': leads to", misses)
        # A page's own fragments still work where its ids are the first of their kind...
        self.assertNotIn("page 1 (docs/a.html): link 0 ", misses)
        self.assertNotIn("page 1 (docs/a.html): label 0", misses)
        # ... but not where another page took them first.
        self.assertIn("page 4 (other/e.html): link 0 '#intro': '#intro' lands on h2 0 of page 1",
                      misses)
        self.assertIn("page 4 (other/e.html): label 0: names input 0 of page 1", misses)
        self.assertEqual(set(result.repeated), {"intro", "name"})
        # Everything after the open comment is lost in it.
        lost = {n for n, name in enumerate(self.pages)
                if any(m.startswith(f"page {n} ({name}): not found in the document")
                       for m in result.misses)}
        self.assertEqual(lost, {9, 10})
        # One document has one charset: of three pages in three encodings, two at least read
        # wrong, while the pages without other text read the same from their bookmark anchors.
        differ = {n for n in range(len(self.pages))
                  if any(m.startswith(f"page {n} (") and "text differs" in m
                         for m in result.misses)}
        self.assertGreaterEqual(len(differ & {5, 6, 7}), 2, result.misses)
        self.assertEqual(differ - {5, 6, 7}, set(), result.misses)

    def test_a_plain_merge_loses_the_pages_after_an_open_text_area(self):
        names = ["other/textarea.html", "other/last.html"]
        result = self.check(self.plain_merge(names, "textarea"), names)
        self.assertTrue(any(m.startswith("page 1 (other/last.html): not found in the document")
                            for m in result.misses), result.misses)
        self.assertEqual(result.images, [0, 1])

    def test_the_command_line_fails_a_plain_merge_and_writes_its_misses(self):
        plain = self.plain_merge(self.pages, "command-line")
        report = self.root / "report.txt"
        self.assertEqual(readable_check.main(
            ["--require", "--report", str(report), str(plain)] + self.pages), 1)
        misses = report.read_text(encoding="utf-8").splitlines()
        self.assertIn("text differs", "\n".join(misses))
        readable = self.root / "checker" / "readable.htm"
        readable.write_text(self.readable, encoding="utf-8")
        self.assertEqual(readable_check.main(
            ["--require", "--report", str(report), str(readable)] + self.pages), 0)
        self.assertEqual(report.read_text(encoding="utf-8"), "")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: checker_test.py WEAVELOT-MERGE [unittest options]")
    MERGER = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
