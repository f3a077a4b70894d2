// The first-run page: what it shows while the start decides, the chooser, the
// local and account steps, and the failures a user can meet on the way.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch, open_page, SERVICE_HOST, SERVICE_ROOT, start_stand_in } from "./harness.mjs";

const PROBE = `${SERVICE_ROOT}tavo-mark.svg`;
const LOCAL_URL = "http://127.0.0.1:4321/?local=tok3n";
const INFO = { version: "18.0.0", local_available: true, safe_mode: false };

let browser;
let stand_in;
before(async () => {
  stand_in = await start_stand_in();
  browser = await launch({ stand_in });
});
after(async () => {
  await browser?.close();
  await stand_in?.close();
});

const page_html = (res) => { res.writeHead(200, { "content-type": "text/html" }); res.end("<title>elsewhere</title>"); };

// The service and gateway stand-in answers the probe with `probe(req, res)`
// and serves a page anywhere else; the Local Mode address gets a stand-in page too.
function places(probe = (req, res) => { res.writeHead(200, { "content-type": "image/svg+xml" }); res.end("<svg/>"); }) {
  stand_in.requests.length = 0;
  stand_in.handle = (req, res) => (req.url === "/tavo-mark.svg" ? probe(req, res) : page_html(res));
  const probes = () => stand_in.requests.filter((r) => r.url === PROBE).map((r) => r.method);
  const routes = async (url, route) => {
    if (!url.startsWith("http://127.0.0.1:4321/")) return false;
    await route.fulfill({ status: 200, contentType: "text/html", body: "<title>local</title>" });
    return true;
  };
  return { probes, routes };
}

async function with_page(options, body) {
  const t = await open_page(browser, "index.html", options);
  try {
    await body(t);
  } finally {
    await t.close();
  }
}

const names = (calls) => calls.map((c) => c.name);
const state = (t) => t.page.evaluate(() => document.body.dataset.state);
const visible = (t, selector) => t.page.locator(selector).isVisible();

// Going back from where the page went must not return to it.
async function expect_left_by_replace(t, url) {
  await t.wait_for_url(url);
  await t.page.goBack({ timeout: 5000 });
  assert.ok(!t.page.url().endsWith("/index.html"), "the page must replace its location");
}

describe("first-run page", () => {
  test("shows a neutral waiting state until the mode is known", async () => {
    await with_page({ bridge: { answers: { get_mode: { hold: true } } } }, async (t) => {
      await t.wait_for_held("get_mode");
      assert.equal(await t.text("#title"), "Starting Tavo");
      assert.equal(await t.page.textContent("#detail"), "One moment");
      assert.equal(await visible(t, ".dots"), true);
      assert.equal(await t.page.getAttribute("#column", "aria-busy"), "true");
      assert.equal(await t.page.title(), "Tavo");
      assert.deepEqual(await t.faults(), []);
    });
  });

  const chooser_cases = [
    { name: "no stored mode", answers: { get_mode: { value: null }, shell_info: { value: INFO } },
      footer: "Tavo desktop 18.0.0 · Brevint" },
    { name: "get_mode and shell_info failing", answers: { get_mode: { error: "boom" }, shell_info: { error: "bang" } },
      footer: "Tavo desktop · Brevint" },
  ];
  for (const c of chooser_cases) {
    test(`shows the chooser with ${c.name}`, async () => {
      await with_page({ bridge: { answers: c.answers } }, async (t) => {
        await t.wait_for_text("#title", "How would you like to run Tavo?");
        assert.equal(await t.page.textContent("#detail"), "Choose once — you can change it later.");
        assert.equal(await state(t), "choose");
        assert.equal(await t.page.getAttribute("#column", "aria-busy"), "false");
        assert.equal(await visible(t, "#cards"), true);
        assert.equal(await visible(t, ".dots"), false);
        assert.equal(await visible(t, "#retry"), false);
        assert.equal(await t.text(".note"), "You can switch any time from the tray menu → Switch mode…");
        assert.equal(await t.page.textContent("#account-text"),
          `The hosted Tavo at ${SERVICE_HOST}: your chats on every device, shared models and tools.`);
        assert.equal(await t.page.getAttribute("#card-local", "aria-disabled"), null);
        assert.equal(await t.text("#footer"), c.footer);
        assert.deepEqual(names(await t.invoked()), ["get_mode", "shell_info"]);
        assert.deepEqual(await t.faults(), []);
      });
    });
  }

  for (const set_mode of [{ value: null }, { error: "could not write mode.json" }]) {
    test(`choosing Local stores it, starts it and opens its address (set_mode ${"error" in set_mode ? "failing" : "ok"})`,
      async () => {
        const { routes } = places();
        const answers = { get_mode: { value: null }, shell_info: { value: INFO }, set_mode, start_local: { hold: true } };
        await with_page({ bridge: { answers }, routes }, async (t) => {
          await t.wait_for_text("#title", "How would you like to run Tavo?");
          await t.page.click("#card-local", { force: true });
          await t.wait_for_held("start_local");
          assert.equal(await t.text("#title"), "Starting Tavo on this computer");
          assert.equal(await t.page.textContent("#detail"), "Your local backend is coming up");
          assert.equal(await t.page.getAttribute("#column", "aria-busy"), "true");
          const calls = await t.invoked();
          assert.deepEqual(names(calls), ["get_mode", "shell_info", "set_mode", "start_local"]);
          assert.deepEqual(calls[2].args, { mode: "local" });
          assert.deepEqual(await t.faults(), []);
          await t.settle("start_local", { value: LOCAL_URL });
          await expect_left_by_replace(t, LOCAL_URL);
        });
      });
  }

  test("a start_local rejection is shown as plain text; Try again and Choose again", async () => {
    const message = `<img id="injected" src="x"><b>not bold</b> & "quoted"`;
    const answers = { get_mode: { value: "local" }, shell_info: { value: INFO }, start_local: { error: message } };
    await with_page({ bridge: { answers } }, async (t) => {
      await t.wait_for_text("#title", "Local Mode couldn't start");
      assert.equal(await state(t), "error");
      assert.equal(await t.page.textContent("#detail"), message);
      assert.equal(await t.page.locator("#detail *").count(), 0);
      assert.equal(await t.page.locator("#injected").count(), 0);
      assert.equal(await visible(t, "#retry"), true);
      assert.equal(await visible(t, "#again"), true);
      assert.equal(await t.page.getAttribute("#column", "aria-busy"), "false");

      await t.page.click("#retry");
      await t.wait_for_call("invoke", "start_local", 2);
      await t.wait_for_text("#title", "Local Mode couldn't start");

      const before_again = (await t.calls()).length;
      await t.page.click("#again");
      await t.wait_for_text("#title", "How would you like to run Tavo?");
      assert.equal((await t.calls()).length, before_again, "Choose again calls nothing");
      assert.equal(await t.page.getAttribute("#card-local", "aria-disabled"), null);
      assert.deepEqual(await t.faults(), []);
    });
  });

  test("account while offline waits for the network, then opens the service", async () => {
    const { probes, routes } = places();
    const answers = { get_mode: { value: "account" }, shell_info: { value: INFO } };
    await with_page({ bridge: { answers }, routes, offline: true }, async (t) => {
      await t.wait_for_text("#title", "You're offline");
      assert.equal(await t.page.textContent("#detail"),
        "Connect to the internet and Tavo will open. Your chats are safe on the server.");
      assert.equal(await visible(t, "#retry"), true);
      assert.equal(probes().length, 0, "no probe while offline");
      assert.deepEqual(await t.faults(), []);
      await t.context.setOffline(false);
      await expect_left_by_replace(t, SERVICE_ROOT);
      assert.deepEqual(probes(), ["GET"]);
    });
  });

  const answer = (status, headers = {}) => (req, res) => { res.writeHead(status, headers); res.end(); };
  const probe_answers = [
    { name: "200", probe: answer(200) },
    { name: "404", probe: answer(404) },
    { name: "503", probe: answer(503) },
    { name: "a redirect to the gateway", probe: answer(302, { location: "https://login.gateway.test/sign-in" }),
      followed: "https://login.gateway.test/sign-in" },
  ];
  for (const c of probe_answers) {
    test(`a probe answered with ${c.name} opens the service root`, async () => {
      const { probes, routes } = places(c.probe);
      const answers = { get_mode: { value: "account" }, shell_info: { value: INFO } };
      await with_page({ bridge: { answers }, routes }, async (t) => {
        await expect_left_by_replace(t, SERVICE_ROOT);
        assert.deepEqual(probes(), ["GET"]);
        if (c.followed) assert.ok(stand_in.requests.some((r) => r.url === c.followed), "the redirect was followed");
      });
    });
  }

  test("a probe that fails on the network shows unreachable; Try again probes again", async () => {
    const { probes, routes } = places((req) => req.socket.destroy());
    const answers = { get_mode: { value: "account" }, shell_info: { value: INFO } };
    await with_page({ bridge: { answers }, routes }, async (t) => {
      await t.wait_for_text("#title", "Can't reach Tavo");
      assert.equal(await t.page.textContent("#detail"),
        `${SERVICE_HOST} did not respond. Check your connection, or try again in a moment.`);
      await t.page.click("#retry");
      await t.wait_for_text("#title", "Can't reach Tavo");
      assert.equal(probes().length, 2);
      assert.deepEqual(await t.faults(), []);
    });
  });

  test("a Local card reported unavailable ignores click, Enter and Space", async () => {
    const info = { ...INFO, local_available: false };
    const { routes } = places();
    // set_mode is held so that the page cannot leave before its calls are read.
    const answers = { get_mode: { value: null }, shell_info: { value: info }, set_mode: { hold: true } };
    await with_page({ bridge: { answers }, routes },
      async (t) => {
        await t.wait_for_text("#title", "How would you like to run Tavo?");
        assert.equal(await t.page.getAttribute("#card-local", "aria-disabled"), "true");
        assert.equal(await t.page.textContent("#local-text"), "This build of Tavo doesn't include Local Mode.");
        await t.page.click("#card-local", { force: true });
        await t.page.focus("#card-local");
        await t.page.keyboard.press("Enter");
        await t.page.keyboard.press("Space");
        assert.deepEqual(names(await t.invoked()), ["get_mode", "shell_info"]);
        assert.equal(await state(t), "choose");

        // The same keys on the Account card do choose it.
        await t.page.focus("#card-account");
        await t.page.keyboard.press("Space");
        await t.wait_for_held("set_mode");
        assert.deepEqual((await t.invoked())[2].args, { mode: "account" });
        assert.deepEqual(await t.faults(), []);
        await t.settle("set_mode", { value: null });
        await expect_left_by_replace(t, SERVICE_ROOT);
      });
  });

  test("Enter on a card chooses it", async () => {
    const answers = { get_mode: { value: null }, shell_info: { value: INFO }, start_local: { hold: true } };
    await with_page({ bridge: { answers } }, async (t) => {
      await t.wait_for_text("#title", "How would you like to run Tavo?");
      await t.page.focus("#card-local");
      await t.page.keyboard.press("Enter");
      await t.wait_for_held("start_local");
      assert.deepEqual(names(await t.invoked()), ["get_mode", "shell_info", "set_mode", "start_local"]);
    });
  });

  test("without a bridge the page runs the account step", async () => {
    let release;
    const gate = new Promise((r) => { release = r; });
    const { routes } = places(async (req, res) => { await gate; answer(200)(req, res); });
    await with_page({ bridge: false, routes }, async (t) => {
      await t.wait_for_text("#title", "Connecting to Tavo");
      assert.equal(await t.page.textContent("#detail"), `Reaching ${SERVICE_HOST}`);
      assert.equal(await t.text("#footer"), "Tavo desktop · Brevint");
      assert.deepEqual(await t.faults(), []);
      release();
      await expect_left_by_replace(t, SERVICE_ROOT);
    });
  });
});
