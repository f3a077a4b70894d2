// Pictures of every setup wizard screen for looking at by eye (not a test):
//   node setup-screenshots.mjs [out-dir]   (default: the system's temporary folder)
// with TAVO_PAGE_RESPONSES set as for screenshots.mjs.
import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch } from "./harness.mjs";
import { click, DOWNGRADE, FAILING, FRESH, open_setup, PASSING, report, UPGRADE } from "./setup.mjs";

const out = process.argv[2] || join(tmpdir(), "tavo-setup-shots");
mkdirSync(out, { recursive: true });
const browser = await launch();

const start = (defaults, express = "choose") => ({ defaults: { value: defaults }, express: { value: express } });
const LONG = { ...FRESH, destinations: { ...FRESH.destinations,
  allUsers: "D:\\Very\\Long\\Folder\\Names\\That\\Keep\\Going\\For\\A\\While\\Because\\Someone\\Likes\\Nesting\\Tavo" } };

async function shot(name, answers, prepare, options = {}) {
  const t = await open_setup(browser, answers, { clock: false, ...options });
  try {
    await t.wait_for_call("invoke", "express");
    if (prepare) await prepare(t);
    await t.page.waitForTimeout(700);
    await t.page.screenshot({ path: join(out, `${name}.png`) });
    console.log(join(out, `${name}.png`));
  } finally {
    await t.close();
  }
}

const installing = (defaults, progress, extra = {}) => ({ ...start(defaults), prereqs: { value: PASSING },
  install: { value: { started: true } }, progress, ...extra });
async function begin_install(t, existing) {
  if (existing) await click(t, "See what changes");
  else { await click(t, "Install options"); await click(t, "Continue"); }
  await t.page.locator("#actions .btn-primary:not(:disabled)").click();
  await t.wait_for_call("invoke", "install");
}

await shot("welcome-install", start(FRESH));
await shot("welcome-upgrade", start(UPGRADE));
await shot("welcome-downgrade", start(DOWNGRADE));
await shot("options", start(LONG, "wizard"), async (t) => {
  await t.page.getByRole("radio", { name: /Everyone/ }).click();
  await t.page.getByRole("radio", { name: /Everyone/ }).hover();
});
await shot("checking", { ...start(FRESH), prereqs: { hold: true } }, (t) => click(t, "Install options").then(() => click(t, "Continue")));
await shot("ready", { ...start(FRESH, "wizard"), prereqs: { value: PASSING } }, (t) => click(t, "Continue"));
await shot("ready-failing", { ...start(FRESH, "quick"), prereqs: { value: FAILING } },
  (t) => t.page.locator("#actions .btn-primary").hover({ force: true }));
await shot("progress", installing(FRESH, { value: report("copying", 60, null, "Copying Tavo’s files…") }),
  async (t) => { await begin_install(t, false); await t.wait_for_call("invoke", "progress", 2); });
await shot("success", installing(FRESH, { value: report("done", 100, true, "Tavo 18.0.0 is installed.") }),
  async (t) => { await begin_install(t, false); await t.page.waitForSelector(".result-icon.ok"); });
await shot("success-quick", installing(FRESH, { value: report("done", 100, true, "Tavo 18.0.0 is installed.") },
  { express: { value: "quick" }, launch: { hold: true } }), (t) => t.page.waitForSelector(".result-icon.ok"));
await shot("success-reduced-motion", installing(UPGRADE, { value: report("done", 100, true, "Tavo 18.0.0 is installed.") }),
  async (t) => { await begin_install(t, true); await t.page.waitForSelector(".result-icon.ok"); },
  { reducedMotion: "reduce" });
await shot("failure", installing(FRESH, { value: report("fail", 100, false,
  "The installer finished, but Tavo wasn’t found where Windows says it is. Try again, or run the classic installer.") }),
  async (t) => { await begin_install(t, false); await t.page.waitForSelector(".result-icon.fail"); });
await shot("canceled-partial", installing(FRESH, { value: report("installing", 30, null, "Installing Tavo…") },
  { cancel: { value: { canceled: true, partial: true } } }),
  async (t) => { await begin_install(t, false); await click(t, "Cancel"); await t.page.waitForSelector("#footerLeft button"); });
await shot("canceled-upgrade", installing(UPGRADE, { value: report("installing", 30, null, "Installing Tavo…") },
  { cancel: { value: { canceled: true, partial: false } } }),
  async (t) => { await begin_install(t, true); await t.page.click("#tbClose"); await t.page.waitForSelector(".note"); });
await browser.close();
