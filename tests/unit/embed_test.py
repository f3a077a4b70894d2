#!/usr/bin/env python3
"""cmake/embed.py on small pages: what packing keeps and drops, and the page
limits that fail the build."""
import base64
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import unittest

EMBED = sys.argv.pop(1)

PAGE = b"""<!doctype html>
<html>
<head>
<style nonce="__SHELL_STYLE_NONCE__">
/* a comment for the reader */
body {
  margin: 0;
  font: 12px "Segoe UI", sans-serif;
}
a :hover { color: red; }
q::before { content: "/* kept */ one; two: three , four"; background: url(x/*y.png); }
</style>
</head>
<body>
  <p>Some   text</p>
<script>
(() => {
  // a comment line
  const url = "https://example.test/a"; // kept: not a whole line
  const at = `${url}  // kept: in a string`;
  document.title = url;
})();
</script>
</body>
</html>
"""


def run(folder, *extra):
    out = os.path.join(folder, "out.cpp")
    done = subprocess.run([sys.executable, EMBED, "--out", out, "--namespace", "t", "--brotli", "stored",
                           "--inline-scripts", *extra, "--pages", "PAGES", folder, "page.html"],
                          capture_output=True, text=True)
    if done.returncode != 0:
        return done, ""
    with open(out) as f:
        return done, f.read()


def stored_page(cpp):
    """The page's bytes from the generated table (a stored brotli stream)."""
    data = bytes(int(h, 16) for h in re.findall(r"0x([0-9a-f]{2})", cpp.split("const shell::PageTable")[0]))
    # One uncompressed meta-block: a 3-byte header, the bytes, the last-block byte.
    return data[3:-1]


class EmbedTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        with open(os.path.join(self.dir.name, "page.html"), "wb") as f:
            f.write(PAGE)

    def tearDown(self):
        self.dir.cleanup()

    def test_packing_drops_what_only_a_reader_needs(self):
        done, cpp = run(self.dir.name, "--pack")
        self.assertEqual(done.returncode, 0, done.stderr)
        page = stored_page(cpp)
        self.assertNotIn(b"a comment", page)
        self.assertNotIn(b"\n  ", page)
        self.assertIn(b"body{margin:0;font:12px \"Segoe UI\",sans-serif}", page)
        self.assertIn(b"a :hover{color:red}", page, "a selector keeps its space")
        self.assertIn(b'const url = "https://example.test/a"; // kept: not a whole line', page)
        self.assertIn(b"const at = `${url}  // kept: in a string`;", page)
        self.assertIn(b'q::before{content:"/* kept */ one; two: three , four";background:url(x/*y.png)}', page,
                      "a style's strings and url()s are kept as written")
        self.assertIn(b"<p>Some   text</p>", page)
        script = re.search(rb"<script>(.*?)</script>", page, re.S).group(1)
        digest = base64.b64encode(hashlib.sha256(script).digest()).decode()
        self.assertIn("'sha256-%s'" % digest, cpp, "the hash is of the script as stored")

    def test_a_page_that_packing_would_change_fails_the_build(self):
        cases = [
            (b"const s = `one\n  two`;", "a script's text runs over lines"),
            (b'const s = "one\\\n  two";', "a script's text runs over lines"),
        ]
        markup = [b"<pre>\n  a\n</pre>", b"<textarea>\n  a\n</textarea>"]
        pages = [PAGE.replace(b'document.title = url;', script) for script, _ in cases]
        pages += [PAGE.replace(b"<p>Some   text</p>", m) for m in markup]
        refusals = [r for _, r in cases] + ["a <pre> or <textarea> shows its spacing"] * len(markup)
        for page, refusal in zip(pages, refusals):
            with self.subTest(page=page):
                self.assertNotEqual(page, PAGE)
                with open(os.path.join(self.dir.name, "page.html"), "wb") as f:
                    f.write(page)
                done, _ = run(self.dir.name, "--pack")
                self.assertEqual(done.returncode, 1)
                self.assertIn("cannot be packed: " + refusal, done.stderr)
                # Stored as written, the page is taken.
                self.assertEqual(run(self.dir.name)[0].returncode, 0)

    def test_limits(self):
        size = len(stored_page(run(self.dir.name, "--pack")[1]))
        cases = [
            (["--max-page-bytes", str(size + 1)], None),
            (["--max-page-bytes", str(size)], "the stored page takes %d bytes, the limit is under %d" % (size, size)),
            (["--max-compressed-total", str(size + 5)], None),
            (["--max-compressed-total", str(size + 4)], "take %d bytes compressed, the limit is under %d"
             % (size + 4, size + 4)),
        ]
        for extra, refusal in cases:
            with self.subTest(extra=extra):
                done, _ = run(self.dir.name, "--pack", *extra)
                if refusal is None:
                    self.assertEqual(done.returncode, 0, done.stderr)
                else:
                    self.assertEqual(done.returncode, 1)
                    self.assertIn(refusal, done.stderr)


if __name__ == "__main__":
    unittest.main()
