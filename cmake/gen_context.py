#!/usr/bin/env python3
"""Turns Tavo's static configuration and permission sets into compiled-in data.

Reads the configuration file, the capabilities it names (in its order) and the
window shell's module permission manifests; resolves every capability into the
grants of each command key; and writes one C++ source holding the result as a
JSON text that build_context reads. The "${name}" references to build settings
stay in the text: build_context fills them in from the one settings header,
so every reader of a host takes it from the same place. They are checked here.

Anything that does not resolve (an unknown permission, a set that names
itself, a label pattern with an open bracket, a malformed build setting)
fails the build here rather than at start.
"""
import argparse
import base64
import json
import os
import re
import sys

APP_MANIFEST = "__app-acl__"
HOST_RE = re.compile(r"^(?=.{1,253}$)([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?)(\.[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?)+$")
PUBKEY_RE = re.compile(r"[A-Za-z0-9+/]{150}==|[A-Za-z0-9+/]{151}=|[A-Za-z0-9+/]{152}")
RAW_DELIM = "tavo_ctx"


def fail(msg):
    sys.stderr.write("gen_context: " + msg + "\n")
    sys.exit(1)


def load_json(path):
    try:
        with open(path, "rb") as f:
            return json.loads(f.read().decode("utf-8"))
    except (OSError, ValueError) as e:
        fail("%s: %s" % (path, e))


def check_settings(settings):
    for key in ("serviceHost", "gatewayDomain", "makerDomain"):
        if not HOST_RE.match(settings[key]):
            fail("%s %r is not a lower-case host name" % (key, settings[key]))
    bad = "updatePubkey must be the 152-character base64 form of a minisign public-key file"
    if not PUBKEY_RE.fullmatch(settings["updatePubkey"]):
        fail(bad)
    lines = base64.b64decode(settings["updatePubkey"]).split(b"\n")
    if len(lines) != 3 or lines[2] != b"" or not lines[0].startswith(b"untrusted comment: "):
        fail(bad)
    try:
        key = base64.b64decode(lines[1], validate=True)
    except ValueError:
        fail(bad)
    if len(key) != 42 or key[:2] != b"Ed":
        fail(bad)


def check_references(value, settings):
    if isinstance(value, str):
        for name in re.findall(r"\$\{(\w+)\}", value):
            if name not in settings:
                fail("unknown build setting ${%s}" % name)
    elif isinstance(value, list):
        for v in value:
            check_references(v, settings)
    elif isinstance(value, dict):
        for v in value.values():
            check_references(v, settings)


class Manifest:
    def __init__(self, key, module, commands, extra, default):
        self.key = key
        self.module = module
        self.default = default
        self.permissions = {}
        for c in commands:
            name = c.replace("_", "-")
            self.permissions["allow-" + name] = {"allow": [c], "deny": []}
            self.permissions["deny-" + name] = {"allow": [], "deny": [c]}
        for pid, p in (extra or {}).items():
            self.permissions[pid] = {"allow": p.get("allow", []), "deny": p.get("deny", [])}
            for c in self.permissions[pid]["allow"] + self.permissions[pid]["deny"]:
                if c not in commands:
                    fail("manifest %s: permission %s names unknown command %s" % (key, pid, c))

    def command_key(self, command):
        if self.key == APP_MANIFEST:
            return command
        return "plugin:%s|%s" % (self.module, command)


def load_manifests(folder, app_commands):
    manifests = {}
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".json"):
            continue
        d = load_json(os.path.join(folder, name))
        key = d["key"]
        if key in manifests:
            fail("two manifests for %s" % key)
        manifests[key] = Manifest(key, d.get("module", key), d.get("commands", []), d.get("permissions"),
                                  d.get("default"))
    manifests[APP_MANIFEST] = Manifest(APP_MANIFEST, APP_MANIFEST, app_commands, None, None)
    return manifests


def split_ref(ref, home):
    """"core:window:allow-close" -> ("core:window", "allow-close"); a bare id is home's."""
    if ":" not in ref:
        return home, ref
    prefix, ident = ref.rsplit(":", 1)
    return prefix, ident


def expand(ref, home, manifests, stack):
    """Yields (command key, allowed?) for every command the reference names, in order."""
    key, ident = split_ref(ref, home)
    m = manifests.get(key)
    if m is None:
        fail("permission %s: no manifest %s" % (ref, key))
    if ident == "default":
        if m.default is None:
            fail("manifest %s has no default set" % key)
        if key in stack:
            fail("default set of %s includes itself" % key)
        for entry in m.default:
            yield from expand(entry, key, manifests, stack + [key])
        return
    p = m.permissions.get(ident)
    if p is None:
        fail("manifest %s has no permission %s" % (key, ident))
    for c in p["allow"]:
        yield m.command_key(c), True
    for c in p["deny"]:
        yield m.command_key(c), False


def check_label_pattern(pattern):
    if not pattern:
        fail("empty label pattern")
    i = 0
    while i < len(pattern):
        if pattern[i] == "[":
            j = pattern.find("]", i + 2)
            if j < 0:
                fail("label pattern %r has an open bracket" % pattern)
            i = j
        i += 1


def resolve(conf, cap_dir, manifests):
    grants = []
    allowed = {}
    denied = {}
    for ident in conf["capabilities"]:
        cap = load_json(os.path.join(cap_dir, ident + ".json"))
        if cap.get("identifier") != ident:
            fail("capabilities/%s.json names itself %r" % (ident, cap.get("identifier")))
        for p in cap.get("windows", []) + cap.get("webviews", []):
            check_label_pattern(p)
        grant = {
            "local": bool(cap.get("local", True)),
            "remote": cap.get("remote", []),
            "windows": cap.get("windows", []),
            "webviews": cap.get("webviews", []),
        }
        index = len(grants)
        grants.append(grant)
        for ref in cap["permissions"]:
            for key, allow in expand(ref, APP_MANIFEST, manifests, []):
                (allowed if allow else denied).setdefault(key, []).append(index)
    return {"grants": grants, "allowed": allowed, "denied": denied}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--conf", required=True)
    ap.add_argument("--capabilities", required=True)
    ap.add_argument("--manifests", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--set", action="append", default=[], help="name=value")
    args = ap.parse_args()

    settings = {}
    for s in args.set:
        if "=" not in s:
            fail("--set wants name=value, got %r" % s)
        k, v = s.split("=", 1)
        settings[k] = v
    for k in ("serviceHost", "gatewayDomain", "makerDomain", "updatePubkey"):
        if k not in settings:
            fail("missing --set %s=…" % k)
    check_settings(settings)

    conf = load_json(args.conf)
    check_references(conf, settings)
    manifests = load_manifests(args.manifests, conf["commands"])
    conf["acl"] = resolve(conf, args.capabilities, manifests)
    del conf["capabilities"]

    text = json.dumps(conf, ensure_ascii=False, sort_keys=True, separators=(",", ":"))
    if (")" + RAW_DELIM) in text:
        fail("configuration text holds the raw-string delimiter")
    out = "\n".join([
        "// Generated by cmake/gen_context.py from tavo.conf.json and capabilities/. Do not edit.",
        "#include \"src/lib/context_data.hpp\"",
        "",
        "namespace tavo {",
        "const std::string_view CONTEXT_DATA = R\"%s(%s)%s\";" % (RAW_DELIM, text, RAW_DELIM),
        "}  // namespace tavo",
        "",
    ])
    try:
        with open(args.out, "r", encoding="utf-8") as f:
            if f.read() == out:
                return
    except OSError:
        pass
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(out)


if __name__ == "__main__":
    main()
