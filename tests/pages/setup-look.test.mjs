// The setup wizard's files and look: what the policy admits, the window-coloured
// background, long paths, the dimmed disabled button, and reduced motion.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { inline_scripts, launch } from "./harness.mjs";
import { click, FAILING, FRESH, open_setup, PASSING, report, SETUP_UI, UPGRADE } from "./setup.mjs";

let browser;
before(async () => { browser = await launch(); });
after(() => browser?.close());

async function with_setup(answers, body, options) {
  const t = await open_setup(browser, answers, options);
  try {
    await body(t);
    assert.deepEqual(await t.faults(), []);
  } finally {
    await t.close();
  }
}
const start = (defaults, express = "choose") => ({ defaults: { value: defaults }, express: { value: express } });

describe("setup wizard files", () => {
  test("index.html leaves all code and style to its own files", () => {
    const html = readFileSync(join(SETUP_UI, "index.html"), "utf8");
    assert.deepEqual(inline_scripts(html).filter((s) => s.trim() !== ""), []);
    assert.doesNotMatch(html, /\son[a-z]+\s*=/i, "no inline handlers");
    assert.doesNotMatch(html, /\sstyle\s*=/i, "no style attributes");
    assert.doesNotMatch(html, /<style/i);
    assert.match(html, /<link rel="stylesheet" href="app.css">/);
    assert.match(html, /<script src="app.js"><\/script>\s*<\/body>/, "the script is the body's last element");
  });

  test("the mark is a 512 × 512 RGBA PNG and the page shows it from its own origin", async () => {
    const png = readFileSync(join(SETUP_UI, "tavo-mark.png"));
    assert.equal(png.subarray(1, 4).toString("latin1"), "PNG");
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]], [512, 512, 8, 6]);
    await with_setup(start(FRESH), async (t) => {
      await t.wait_for_text("#stage h1", "Tavo");
      const marks = await t.page.locator("img").evaluateAll((imgs) => imgs.map((i) =>
        [i.className, i.naturalWidth, i.offsetWidth, i.offsetHeight]));  // layout size: an entrance animation may still scale it
      assert.deepEqual(marks, [["titlebar-mark", 512, 16, 16], ["mark", 512, 52, 52]]);
    });
  });
});

describe("setup wizard look", () => {
  test("the page's background is the window's colour and nothing scrolls sideways", async () => {
    const long = "D:\\" + "VeryLongFolderNameWithoutAnyBreaks".repeat(6) + "\\Tavo";
    const defaults = { ...FRESH, destinations: { ...FRESH.destinations, currentUser: long } };
    await with_setup(start(defaults, "wizard"), async (t) => {
      await t.wait_for_text("#stage h1", "Install options");
      const seen = await t.page.evaluate(() => {
        const path = document.querySelector(".path");
        const stage = document.getElementById("stage");
        return {
          bg: getComputedStyle(document.body).backgroundColor,
          page: [document.documentElement.scrollWidth, stage.scrollWidth <= stage.clientWidth],
          path: [path.scrollWidth <= path.clientWidth, path.getBoundingClientRect().height > 30],
        };
      });
      assert.deepEqual(seen, { bg: "rgb(15, 14, 19)", page: [680, true], path: [true, true] });
    });
  });

  test("a disabled primary button is dimmed and does not react to hover or press", async () => {
    await with_setup({ ...start(FRESH, "quick"), prereqs: { value: FAILING } }, async (t) => {
      await t.wait_for_text("#stage h1", "One thing to fix first");
      const button = t.page.locator("#actions .btn-primary");
      const look = () => button.evaluate((b) => {
        const s = getComputedStyle(b);
        return [s.opacity, s.backgroundColor, s.transform];
      });
      const resting = await look();
      assert.equal(resting[0], "0.45");
      await button.hover({ force: true });
      await t.page.mouse.down();
      await t.page.waitForTimeout(250); // longer than the hover and press transitions
      assert.deepEqual(await look(), resting);
      await t.page.mouse.up();
    });
    await with_setup({ ...start(FRESH, "wizard") }, async (t) => {
      await t.wait_for_text("#stage h1", "Install options");
      const button = t.page.locator("#actions .btn-primary");
      const before_hover = await button.evaluate((b) => getComputedStyle(b).backgroundColor);
      await button.hover();
      await t.page.waitForFunction((bg) =>
        getComputedStyle(document.querySelector("#actions .btn-primary")).backgroundColor !== bg, before_hover);
    }, { clock: false });
  });

  for (const motion of ["reduce", "no-preference"]) {
    test(`with ${motion} motion: screens ${motion === "reduce" ? "appear still and the tick is drawn at once" : "slide in and the tick draws itself"}`, async () => {
      const answers = { ...start(UPGRADE), prereqs: { value: PASSING }, install: { value: { started: true } },
        progress: { hold: true } };
      await with_setup(answers, async (t) => {
        await t.wait_for_text("#stage h1", "Update Tavo");
        await click(t, "See what changes");
        await click(t, "Update");
        await t.wait_for_call("invoke", "install");
        assert.equal(await t.page.locator(".bar-fill").evaluate((f) => getComputedStyle(f).transitionDuration), "0.5s",
          "the bar keeps its transition");
        await t.page.clock.runFor(600);
        await t.wait_for_held("progress");
        await t.settle("progress", { value: report("done", 100, true, "Tavo 18.0.0 is installed.") });
        await t.wait_for_text("#stage h1", "Updated to 18.0.0");
        const seen = await t.page.evaluate(() => ({
          screen: getComputedStyle(document.querySelector(".screen")).animationName,
          tick: getComputedStyle(document.querySelector(".result-icon .tick")).strokeDashoffset,
        }));
        assert.deepEqual(seen, motion === "reduce"
          ? { screen: "none", tick: "0px" }
          : { screen: "enter", tick: "24px" });
      }, { reducedMotion: motion });
    });
  }
});
