#!/usr/bin/env python3
"""Turns files into compiled-in C++ data, for Tavo and for TavoSetup.

  --pages NAME DIR FILE...  a `shell::PageTable NAME` of the files, each one a
                            brotli stream (quality 11, window 22; with
                            --brotli stored, uncompressed blocks)
  --inline-scripts          every HTML page of --pages carries exactly one
                            inline script, whose hash (SHA-256, base64) admits
                            that page's script alone
  --script-hash FILE        the hash of FILE (one of --pages) admits it in every
                            page of the table
  --pack                    HTML pages are stored without what only their reader
                            needs: indentation and blank lines, whole-line //
                            comments in inline scripts, comments and spacing
                            (outside strings) in inline styles
  --max-page-bytes N        every stored HTML page is under N bytes
  --max-compressed-total N  the table's streams together are under N bytes
  --source-digests NAME     the SHA-256 of each file as it was read, as
                            `NAME` (key, hex digest) pairs, for tests that tell
                            whether a build is older than its sources
  --subst KEY=VALUE         build-time placeholders, replaced in the HTML pages
                            before they are hashed
  --text NAME=FILE          a file as `std::string_view NAME`
  --payload FILE            a Windows program as PAYLOAD and its SHA-256 as
                            PAYLOAD_SHA256, both from the same bytes
                            (--any-payload: a program of another system)

An inline script that carries the script-nonce placeholder, a page with no
inline script or with two (under --inline-scripts), a line ending with a
carriage return in an HTML page, a page that packing would change (--pack: a
<pre> or <textarea>, a script's text over lines), or a page or table over its
limit fails the build.
"""
import argparse
import base64
import hashlib
import re
import subprocess
import sys

SCRIPT_RE = re.compile(rb"<script\b([^>]*)>(.*?)</script\s*>", re.S | re.I)
STYLE_RE = re.compile(rb"(<style\b[^>]*>)(.*?)(</style\s*>)", re.S | re.I)
INLINE_SCRIPT_RE = re.compile(rb"(<script>)(.*?)(</script\s*>)", re.S | re.I)
# What a style keeps as written: strings and unquoted url()s; and its comments.
CSS_KEPT_RE = re.compile(rb"""("(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*'|url\((?!\s*["'])[^)]*\))|/\*.*?\*/""", re.S | re.I)


def fail(msg):
    sys.stderr.write("embed: " + msg + "\n")
    sys.exit(1)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        fail("%s: %s" % (path, e.strerror))


def inline_scripts(html):
    return [m.group(2) for m in SCRIPT_RE.finditer(html) if not re.search(rb"\bsrc\s*=", m.group(1), re.I)]


def script_hash(data):
    return "'sha256-%s'" % base64.b64encode(hashlib.sha256(data).digest()).decode()


def pack_style(css):
    # Strings and unquoted url()s are set aside first, as numbered marks: a /*
    # or spacing in them is theirs.
    kept = []

    def aside(m):
        if not m.group(1):
            return b""  # a comment
        kept.append(m.group(1))
        return b"\0%d\0" % (len(kept) - 1)

    css = CSS_KEPT_RE.sub(aside, css)
    css = re.sub(rb"\s*([{};,])\s*", rb"\1", css)
    # "name: value" after a brace or a semicolon; a selector's colon keeps its space.
    css = re.sub(rb"([{;])([-a-z]+):\s+", rb"\1\2:", css)
    css = css.replace(b";}", b"}").strip()
    return re.sub(rb"\0(\d+)\0", lambda m: kept[int(m.group(1))], css)


def pack_script(js):
    # No text runs over lines (see unpackable), so a line that starts with //
    # is a comment.
    lines = (line.strip() for line in js.split(b"\n"))
    return b"\n" + b"\n".join(line for line in lines if line and not line.startswith(b"//")) + b"\n"


def unpackable(html):
    """Why packing would change what the page does or shows, if it would: every
    line loses its indentation, and lines that are empty or start with // go."""
    if re.search(rb"<(pre|textarea)\b", html, re.I):
        return "a <pre> or <textarea> shows its spacing"
    for m in SCRIPT_RE.finditer(html):
        for line in m.group(2).split(b"\n"):
            if line.count(b"`") % 2 or line.rstrip().endswith(b"\\"):
                return "a script's text runs over lines (a template literal or a continued string): %s" \
                    % line.strip().decode(errors="replace")
    return None


def pack(html):
    html = STYLE_RE.sub(lambda m: m.group(1) + pack_style(m.group(2)) + m.group(3), html)
    html = INLINE_SCRIPT_RE.sub(lambda m: m.group(1) + pack_script(m.group(2)) + m.group(3), html)
    lines = (line.strip() for line in html.split(b"\n"))
    return b"\n".join(line for line in lines if line) + b"\n"


def stored_stream(data):
    """The bytes as a brotli stream of uncompressed meta-blocks (RFC 7932), for
    a build whose runtime has no full brotli decoder. Bits are packed from the
    low end: the stream header (one 0 bit: window 2^16), then for each block
    ISLAST 0, MNIBBLES 0 (four nibbles), MLEN-1, ISUNCOMPRESSED 1, zero padding
    to the byte and the block's bytes; at the end ISLAST 1, ISLASTEMPTY 1."""
    out = bytearray()
    first = 1
    for i in range(0, len(data), 32768):
        chunk = data[i:i + 32768]
        out += (((len(chunk) - 1) << (3 + first)) | (1 << (19 + first))).to_bytes(3, "little")
        out += chunk
        first = 0
    out.append(0x06 if first else 0x03)
    return bytes(out)


def compress(data, brotli):
    if brotli == "stored":
        return stored_stream(data)
    try:
        return subprocess.run([brotli, "-c", "-q", "11", "-w", "22", "-"], input=data,
                              stdout=subprocess.PIPE, check=True).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        fail("brotli failed: %s" % e)


def c_bytes(data):
    # Hex in long lines keeps the generated file small enough to compile fast.
    out = []
    for i in range(0, len(data), 32):
        out.append("  " + ",".join("0x%02x" % b for b in data[i:i + 32]) + ",")
    return "\n".join(out) if out else "  0,"


def byte_array(name, data, note=None):
    out = ["namespace {"]
    if note:
        out.append("// " + note)
    out += ["const unsigned char %s[] = {" % name, c_bytes(data), "};", "}  // namespace"]
    return out


def view(name, array, length):
    # extern: a namespace-scope const would have internal linkage.
    return ["extern const std::string_view %s;" % name,
            "const std::string_view %s(reinterpret_cast<const char*>(%s), %d);" % (name, array, length)]


def page_table(args, substs):
    name, folder, files = args.pages[0], args.pages[1], args.pages[2:]
    if not files:
        fail("--pages names no file")
    out = []
    entries = []
    shared = []
    digests = []
    compressed_total = 0
    for i, file in enumerate(files):
        path = folder.rstrip("/") + "/" + file
        data = read(path)
        digests.append(("/" + file, hashlib.sha256(data).hexdigest()))
        own = []
        if file.endswith(".html"):
            if b"\r" in data:
                fail("%s: lines must end with a line feed alone" % path)
            for k, v in substs:
                data = data.replace(k, v)
            if args.pack:
                why = unpackable(data)
                if why:
                    fail("%s: cannot be packed: %s" % (path, why))
                data = pack(data)
            if args.max_page_bytes is not None and len(data) >= args.max_page_bytes:
                fail("%s: the stored page takes %d bytes, the limit is under %d" % (path, len(data), args.max_page_bytes))
            scripts = inline_scripts(data)
            if any(args.script_nonce_placeholder.encode() in s for s in scripts):
                fail("%s: an inline script carries the script-nonce placeholder" % path)
            if args.inline_scripts:
                if len(scripts) != 1:
                    fail("%s: a page needs exactly one inline script, found %d" % (path, len(scripts)))
                own.append(script_hash(scripts[0]))
        if file in args.script_hash:
            shared.append(script_hash(data))
        packed = compress(data, args.brotli)
        compressed_total += len(packed)
        out += byte_array("page_%d" % i, packed, "/" + file)
        entries.append(("/" + file, "page_%d" % i, len(packed), own))
    if args.max_compressed_total is not None and compressed_total >= args.max_compressed_total:
        fail("the pages of %s take %d bytes compressed, the limit is under %d"
             % (folder, compressed_total, args.max_compressed_total))
    missing = set(args.script_hash) - set(files)
    if missing:
        fail("--script-hash names a file that is not a page: %s" % ", ".join(sorted(missing)))

    def hashes(values):
        return "{%s}" % ", ".join('{shell::PageHash::Kind::Script, "%s"}' % h for h in values)

    out.append("extern const shell::PageTable %s;" % name)
    out.append("const shell::PageTable %s = {" % name)
    out.append("    {")
    for key, array, length, own in entries:
        out.append('        {"%s", std::string_view(reinterpret_cast<const char*>(%s), %d), %s},'
                   % (key, array, length, hashes(own)))
    out.append("    },")
    out.append("    %s," % hashes(shared))
    out.append("};")
    if args.source_digests:
        out.append("extern const std::array<std::pair<std::string_view, std::string_view>, %d> %s;"
                   % (len(digests), args.source_digests))
        out.append("const std::array<std::pair<std::string_view, std::string_view>, %d> %s = {{"
                   % (len(digests), args.source_digests))
        out += ['    {"%s", "%s"},' % d for d in digests]
        out.append("}};")
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--namespace", required=True)
    ap.add_argument("--brotli", default="brotli", help='the brotli program, or "stored"')
    ap.add_argument("--pages", nargs="+", metavar="NAME_DIR_FILES")
    ap.add_argument("--inline-scripts", action="store_true")
    ap.add_argument("--script-hash", action="append", default=[])
    ap.add_argument("--script-nonce-placeholder", default="__SHELL_SCRIPT_NONCE__")
    ap.add_argument("--pack", action="store_true")
    ap.add_argument("--max-page-bytes", type=int)
    ap.add_argument("--max-compressed-total", type=int)
    ap.add_argument("--source-digests", metavar="NAME")
    ap.add_argument("--subst", action="append", default=[], help="KEY=VALUE")
    ap.add_argument("--text", action="append", default=[], help="NAME=FILE")
    ap.add_argument("--payload")
    # Test builds on other systems carry a stand-in installer of that system.
    ap.add_argument("--any-payload", action="store_true")
    args = ap.parse_args()
    if args.pages is not None and len(args.pages) < 2:
        fail("--pages wants a name, a folder and its files")

    substs = []
    for s in args.subst:
        if "=" not in s:
            fail("--subst wants KEY=VALUE, got %r" % s)
        k, v = s.split("=", 1)
        substs.append((k.encode(), v.encode()))

    out = ["// Generated by cmake/embed.py. Do not edit.", "#include <string_view>"]
    if args.source_digests:
        out += ["#include <array>", "#include <utility>"]
    if args.pages is not None:
        out.append('#include "platform/window-shell/config.hpp"')
    out += ["", "namespace %s {" % args.namespace]

    for item in args.text:
        name, sep, path = item.partition("=")
        if not sep:
            fail("--text wants NAME=FILE, got %r" % item)
        data = read(path)
        out += byte_array(name.lower() + "_bytes", data) + view(name, name.lower() + "_bytes", len(data))

    if args.payload:
        data = read(args.payload)
        if not args.any_payload and not data.startswith(b"MZ"):
            fail("%s is not a Windows program" % args.payload)
        out += byte_array("payload_bytes", data) + view("PAYLOAD", "payload_bytes", len(data))
        out.append("extern const std::string_view PAYLOAD_SHA256;")
        out.append('const std::string_view PAYLOAD_SHA256 = "%s";' % hashlib.sha256(data).hexdigest())

    if args.pages is not None:
        out += page_table(args, substs)

    out.append("}  // namespace %s" % args.namespace)
    text = "\n".join(out) + "\n"
    try:
        with open(args.out) as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(args.out, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
