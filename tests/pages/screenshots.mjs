// Pictures of the embedded pages for looking at by eye (not a test):
//   node screenshots.mjs [out-dir]     (default: the system's temporary folder)
// with TAVO_PAGE_RESPONSES naming the file page_responses wrote (a pages test
// run leaves it in build/<preset>/tests/page_responses.json).
import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch, open_page } from "./harness.mjs";

const out = process.argv[2] || join(tmpdir(), "tavo-page-shots");
mkdirSync(out, { recursive: true });
const browser = await launch();
const INFO = { version: "18.0.0", local_available: true };

async function shot(name, file, options, prepare) {
  const t = await open_page(browser, file, options);
  try {
    if (prepare) await prepare(t);
    await t.page.waitForTimeout(500);
    await t.page.screenshot({ path: join(out, `${name}.png`) });
    console.log(join(out, `${name}.png`));
  } finally {
    await t.close();
  }
}

const reduced = { reducedMotion: "reduce" };
await shot("index-choose", "index.html",
  { bridge: { answers: { get_mode: { value: null }, shell_info: { value: INFO } } } });
await shot("index-choose-narrow", "index.html",
  { viewport: { width: 480, height: 800 }, ...reduced,
    bridge: { answers: { get_mode: { value: null }, shell_info: { value: { ...INFO, local_available: false } } } } },
  (t) => t.page.focus("#card-account"));
await shot("index-starting", "index.html",
  { bridge: { answers: { get_mode: { value: "local" }, shell_info: { value: INFO }, start_local: { hold: true } } } });
await shot("index-error", "index.html",
  { bridge: { answers: { get_mode: { value: "local" }, shell_info: { value: INFO },
    start_local: { error: "The local backend took too long to start." } } } });
await shot("titlebar", "titlebar.html",
  { viewport: { width: 1200, height: 36 }, bridge: { answers: { update_ready: { value: "18.1.0" } } } });
await shot("titlebar-file-menu", "titlebar.html",
  { viewport: { width: 1200, height: 36 }, bridge: { answers: { update_ready: { value: "18.1.0" } } } },
  async (t) => {
    await t.page.getByRole("menuitem", { name: "File", exact: true }).click();
    const calls = await t.calls();
    const height = calls.filter((c) => c.kind === "emit").at(-1).args.height;
    await t.page.setViewportSize({ width: 1200, height });
    await t.page.getByRole("menuitem", { name: "Settings…" }).hover();
  });
await shot("overlay", "overlay.html", { viewport: { width: 460, height: 44 }, bridge: {} });
await browser.close();
