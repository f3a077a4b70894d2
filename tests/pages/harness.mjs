// Loads Tavo's embedded pages in headless Chromium as the window shell's page
// server answers them (the responses page_responses wrote: body, content
// security policy and all), with a scripted page bridge in place of the
// shell. Tests tell the bridge how to answer and read back what was called.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { delimiter, dirname, extname, join, relative, sep } from "node:path";
import { fileURLToPath } from "node:url";

let chromium;
try {
  ({ chromium } = await import("playwright-core"));
} catch {
  throw new Error("playwright-core is not installed: run `npm ci` in tests/pages");
}

export const HERE = dirname(fileURLToPath(import.meta.url));
const REPO = join(HERE, "..", "..");
export const SHELL_DIR = join(REPO, "shell");

function load_served() {
  const file = process.env.TAVO_PAGE_RESPONSES;
  if (!file) {
    throw new Error("TAVO_PAGE_RESPONSES is not set: run the pages tests through ctest (-L pages), " +
      "which has page_responses write the page server's answers first");
  }
  return JSON.parse(readFileSync(file, "utf8"));
}
const SERVED = load_served();

// The build settings the pages were built and served with.
export const SERVICE_HOST = SERVED.settings.serviceHost;
export const GATEWAY_DOMAIN = SERVED.settings.gatewayDomain;
export const PAGE_ORIGIN = "http://pages.test";
export const SERVICE_ROOT = `https://${SERVICE_HOST}/`;

const WAIT_MS = 5000;

function find_chromium() {
  for (const dir of (process.env.PATH || "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = join(dir, name);
      if (dir && existsSync(candidate)) return candidate;
    }
  }
  throw new Error("chromium is not on PATH (Debian package 'chromium')");
}

// Host names resolve only to a stand-in server of the test's own (when given):
// nothing a page asks for leaves this machine.
export async function launch({ stand_in } = {}) {
  const rules = [];
  if (stand_in) {
    rules.push(`MAP ${SERVICE_HOST} 127.0.0.1:${stand_in.port}`, `MAP *.${GATEWAY_DOMAIN} 127.0.0.1:${stand_in.port}`);
  }
  rules.push("MAP * ~NOTFOUND");
  return chromium.launch({
    executablePath: find_chromium(),
    headless: true,
    args: [
      `--host-resolver-rules=${rules.join(", ")}`,
      // The stand-in sits on the loopback address, which pages may not reach otherwise.
      "--disable-features=LocalNetworkAccessChecks,BlockInsecurePrivateNetworkRequests,PrivateNetworkAccessSendPreflights",
    ],
  });
}

// An https server for the service host and the gateway, with a throwaway
// self-signed certificate. `handle(req, res)` is swapped by each test.
export async function start_stand_in() {
  const dir = mkdtempSync(join(tmpdir(), "tavo-pages-"));
  try {
    execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
      "-keyout", join(dir, "key.pem"), "-out", join(dir, "cert.pem"), "-days", "1", "-subj", "/CN=stand-in"],
      { stdio: "ignore" });
    const stand_in = {
      requests: [],
      handle: (req, res) => { res.writeHead(404); res.end(); },
    };
    const server = createServer(
      { key: readFileSync(join(dir, "key.pem")), cert: readFileSync(join(dir, "cert.pem")) },
      (req, res) => {
        stand_in.requests.push({ method: req.method, url: `https://${req.headers.host}${req.url}` });
        stand_in.handle(req, res);
      });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    stand_in.port = server.address().port;
    stand_in.close = () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); });
    return stand_in;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export function read_page(file) {
  return readFileSync(join(SHELL_DIR, file), "utf8");
}

export function inline_scripts(html) {
  return [...html.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
}

const served_key = (path) => relative(REPO, path).split(sep).join("/");

// The page server's answer for the file at `path`. A file built before its
// source last changed would test old text: a packed page must come from the
// source as it is now, any other, but for the nonces' values, must still be
// the source.
function served_response(path) {
  const key = served_key(path);
  const served = SERVED.pages[key];
  if (!served) throw new Error(`page_responses has no answer for ${key}: add the page to its page store`);
  const headers = {};
  for (const [name, value] of served.headers) {
    if (name.toLowerCase() in headers) throw new Error(`${key} is served with two ${name} headers`);
    headers[name.toLowerCase()] = value;
  }
  const body = Buffer.from(served.body, "base64");
  const source = readFileSync(path);
  const page_text = (bytes) => bytes.toString("utf8").replace(/\bnonce="[^"]*"/g, 'nonce=""');
  const same = served.source_sha256
    ? createHash("sha256").update(source).digest("hex") === served.source_sha256
    : extname(path) === ".html"
      ? page_text(body) === page_text(source).replaceAll("__TAVO_SERVICE_HOST__", SERVICE_HOST)
      : body.equals(source);
  if (!same) throw new Error(`${key} changed since the build embedded it: build again (scripts/build)`);
  return { status: served.status, headers, body };
}

// Installed before the page's own script. `config.answers` maps a command
// (or "window.<operation>") to {value}, {error} or {hold: true}; held calls
// wait until the test settles them through window.__TEST_BRIDGE__.
function install_bridge(config) {
  const calls = [];
  const listeners = new Map();
  const held = new Map();
  const answers = Object.assign({}, config.answers);
  const win = { maximized: !!config.maximized, resized: [], focus: [] };

  const copy = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));
  function answer(key, fallback) {
    const a = Object.prototype.hasOwnProperty.call(answers, key) ? answers[key] : { value: fallback };
    if (a.hold) {
      return new Promise((resolve, reject) => {
        if (!held.has(key)) held.set(key, []);
        held.get(key).push({ resolve, reject });
      });
    }
    if ("error" in a) return Promise.reject(a.error);
    return Promise.resolve(a.value);
  }
  function op(name, fallback) {
    calls.push({ kind: "window", name, args: null });
    return answer("window." + name, fallback);
  }
  function subscribe(list, handler) {
    list.push(handler);
    return Promise.resolve(() => list.splice(list.indexOf(handler), 1));
  }

  window.__SHELL__ = {
    invoke(command, args = {}) {
      calls.push({ kind: "invoke", name: command, args: copy(args) });
      return answer(command, null);
    },
    listen(event, handler) {
      calls.push({ kind: "listen", name: event, args: null });
      if (!listeners.has(event)) listeners.set(event, []);
      return subscribe(listeners.get(event), handler);
    },
    emit(event, payload) {
      calls.push({ kind: "emit", name: event, args: copy(payload) });
      return Promise.resolve();
    },
    window: {
      close: () => op("close", null),
      minimize: () => op("minimize", null),
      toggleMaximize: () => op("toggleMaximize", null),
      internalToggleMaximize: () => op("internalToggleMaximize", null),
      startDragging: () => op("startDragging", null),
      isMaximized: () => op("isMaximized", win.maximized),
      onResized: (handler) => subscribe(win.resized, handler),
      onFocusChanged: (handler) => subscribe(win.focus, handler),
    },
  };

  Object.defineProperty(window, "__TEST_BRIDGE__", {
    value: {
      calls,
      answer(key, a) { answers[key] = a; },
      settle(key, outcome) {
        const waiting = held.get(key) || [];
        const first = waiting.shift();
        if (!first) throw new Error("no held call of " + key);
        if ("error" in outcome) first.reject(outcome.error);
        else first.resolve(outcome.value);
      },
      held(key) { return (held.get(key) || []).length; },
      send(event, payload) {
        for (const h of (listeners.get(event) || []).slice()) h({ event, payload });
      },
      set_maximized(value) {
        win.maximized = value;
        for (const h of win.resized.slice()) h({ width: 1200, height: 800 });
      },
      set_focused(value) {
        for (const h of win.focus.slice()) h(value);
      },
    },
  });
}

function collect_violations() {
  const seen = [];
  Object.defineProperty(window, "__CSP_VIOLATIONS__", { value: seen });
  document.addEventListener("securitypolicyviolation", (e) => {
    seen.push(`${e.violatedDirective}: ${e.blockedURI || "inline"} ${e.sample || ""}`.trim());
  });
}

// Opens `file` from shell/ in a fresh context. Options:
//   bridge: false for no bridge, else {answers, maximized}
//   routes: (url, route) => handled? for requests off the page origin (the
//           rest go to the network, that is to the stand-in or nowhere)
//   viewport, offline, reducedMotion, dir (folder of `file`; shell/ by default)
//   assets: true to serve the folder's other files on the page origin as well
//   clock: true to put the page's timers on a paused clock that the test runs (t.page.clock)
export async function open_page(browser, file, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport || { width: 1200, height: 800 },
    ignoreHTTPSErrors: true,
    reducedMotion: options.reducedMotion || "no-preference",
  });
  const errors = [];
  const response = served_response(join(options.dir || SHELL_DIR, file));
  const page_url = `${PAGE_ORIGIN}/${file}`;

  await context.route("**/*", async (route) => {
    const url = route.request().url();
    if (url === page_url) return route.fulfill(response);
    if (options.assets && url.startsWith(PAGE_ORIGIN + "/")) {
      const name = decodeURIComponent(new URL(url).pathname.slice(1));
      const path = join(options.dir || SHELL_DIR, name);
      if (!name.includes("/") && !name.startsWith(".") && served_key(path) in SERVED.pages) {
        return route.fulfill(served_response(path));
      }
      return route.fulfill({ status: 404, body: "" });
    }
    if (options.routes && (await options.routes(url, route))) return;
    return route.continue();
  });
  if (options.offline) await context.setOffline(true);
  if (options.clock) {
    // Paused: time moves only when the test runs it forward.
    await context.clock.install({ time: 0 });
    await context.clock.pauseAt(1000);
  }
  await context.addInitScript(collect_violations);
  if (options.bridge !== false) await context.addInitScript(install_bridge, options.bridge || {});

  const page = await context.newPage();
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(page_url);
  return new PageUnderTest(context, page, errors);
}

export class PageUnderTest {
  constructor(context, page, errors) {
    this.context = context;
    this.page = page;
    this.errors = errors;
  }

  calls() {
    return this.page.evaluate(() => window.__TEST_BRIDGE__.calls.slice());
  }

  async invoked() {
    return (await this.calls()).filter((c) => c.kind === "invoke");
  }

  wait_for_call(kind, name, count = 1) {
    return this.page.waitForFunction(
      ([k, n, c]) => window.__TEST_BRIDGE__.calls.filter((x) => x.kind === k && x.name === n).length >= c,
      [kind, name, count], { timeout: WAIT_MS });
  }

  wait_for_held(key) {
    return this.page.waitForFunction((k) => window.__TEST_BRIDGE__.held(k) > 0, key, { timeout: WAIT_MS });
  }

  settle(key, outcome) {
    return this.page.evaluate(([k, o]) => window.__TEST_BRIDGE__.settle(k, o), [key, outcome]);
  }

  send(event, payload) {
    return this.page.evaluate(([e, p]) => window.__TEST_BRIDGE__.send(e, p), [event, payload]);
  }

  text(selector) {
    return this.page.locator(selector).innerText({ timeout: WAIT_MS });
  }

  wait_for_text(selector, expected) {
    return this.page.waitForFunction(
      ([s, t]) => { const el = document.querySelector(s); return !!el && el.textContent === t; },
      [selector, expected], { timeout: WAIT_MS });
  }

  wait_for_url(url) {
    return this.page.waitForURL(url, { timeout: WAIT_MS });
  }

  // Problems the page caused on its own: script errors and policy refusals.
  async faults() {
    let violations = [];
    try {
      violations = await this.page.evaluate(() => (window.__CSP_VIOLATIONS__ || []).slice());
    } catch {
      // The page may have navigated away to a test stand-in.
    }
    return [...this.errors, ...violations];
  }

  close() {
    return this.context.close();
  }
}
