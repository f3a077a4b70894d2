// The first-run page at every size the main window allows: in each state all
// of the column is on screen and clear of the footer, and nothing is cut off.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch, open_page } from "./harness.mjs";

const INFO = { version: "18.0.0", local_available: true };

// The main window's minimum is 380×560; the title bar takes 36 px of it.
const SIZES = [
  { width: 380, height: 524 },
  { width: 380, height: 1000 },
  { width: 1600, height: 524 },
  { width: 1600, height: 1000 },
  { width: 560, height: 640 },
  { width: 380, height: 720 },
  { width: 420, height: 800 },
];

const STATES = [
  { name: "choose", answers: { get_mode: { value: null }, shell_info: { value: INFO } }, ready: "choose" },
  { name: "choose without Local Mode",
    answers: { get_mode: { value: null }, shell_info: { value: { ...INFO, local_available: false } } }, ready: "choose" },
  { name: "starting", answers: { get_mode: { value: "local" }, shell_info: { value: INFO }, start_local: { hold: true } },
    ready: "starting" },
  { name: "error", answers: { get_mode: { value: "local" }, shell_info: { value: INFO },
    start_local: { error: "The local backend took too long to start." } }, ready: "error" },
  { name: "offline", answers: { get_mode: { value: "account" }, shell_info: { value: INFO } }, offline: true,
    ready: "offline" },
];

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

// Rectangles of every visible element in the column, the footer's, and how
// the column scrolls.
function measure() {
  const column = document.getElementById("column");
  const footer = document.getElementById("footer").getBoundingClientRect();
  const parts = [];
  for (const el of column.querySelectorAll(".mark-wrap, .name, .by, .title, .detail, .card, .note, .actions button")) {
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0 || getComputedStyle(el).visibility === "hidden") continue;
    parts.push({ what: el.id || el.className, top: r.top, bottom: r.bottom, left: r.left, right: r.right });
  }
  return {
    parts,
    footer: { top: footer.top, bottom: footer.bottom },
    view: { width: innerWidth, height: innerHeight },
    page: { width: document.documentElement.scrollWidth, height: document.documentElement.scrollHeight },
  };
}

describe("first-run page sizes", () => {
  for (const s of STATES) {
    for (const size of SIZES) {
      test(`${s.name} fits ${size.width}×${size.height}`, async () => {
        const t = await open_page(browser, "index.html",
          { viewport: size, reducedMotion: "reduce", offline: s.offline, bridge: { answers: s.answers } });
        try {
          await t.page.waitForFunction((want) => document.body.dataset.state === want, s.ready);
          const m = await t.page.evaluate(measure);
          assert.ok(m.parts.length >= 5, "the column shows its parts");
          assert.ok(m.page.width <= m.view.width, `nothing sticks out sideways (${m.page.width} > ${m.view.width})`);
          for (const p of m.parts) {
            assert.ok(p.top >= 0 && p.left >= 0 && p.right <= m.view.width,
              `${p.what} is on screen: ${JSON.stringify(p)}`);
            assert.ok(p.bottom <= m.footer.top,
              `${p.what} ends above the footer (${p.bottom} > ${m.footer.top})`);
          }
          assert.ok(m.footer.bottom <= m.view.height, "the footer is on screen");
          assert.deepEqual(await t.faults(), []);
        } finally {
          await t.close();
        }
      });
    }
  }

  // The full layout wherever it fits: at the default window (1200×800, so
  // 764 px of content) and larger; a tighter one only where it would not, as
  // for the chooser's stacked cards in the smallest window.
  const chooser = (s) => s.ready === "choose";
  const LOOKS = [
    { size: { width: 1200, height: 764 }, full: () => true },
    { size: { width: 1600, height: 1000 }, full: () => true },
    { size: { width: 380, height: 524 }, full: (s) => !chooser(s) },
  ];
  const look = () => {
    const px = (el, p) => parseFloat(getComputedStyle(document.querySelector(el))[p]);
    return { mark: px(".mark", "width"), ring: px(".ring", "top"), name: px(".name", "fontSize"),
      nameGap: px(".name", "marginTop"), title: px(".title", "fontSize"), titleGap: px(".title", "marginTop") };
  };
  const FULL = { mark: 64, ring: -14, name: 22, nameGap: 28, title: 17, titleGap: 32 };
  for (const { size, full } of LOOKS) {
    for (const s of STATES) {
      test(`${s.name} at ${size.width}×${size.height} has the ${full(s) ? "full" : "tighter"} layout`, async () => {
        const t = await open_page(browser, "index.html",
          { viewport: size, reducedMotion: "reduce", offline: s.offline, bridge: { answers: s.answers } });
        try {
          await t.page.waitForFunction((want) => document.body.dataset.state === want, s.ready);
          const got = await t.page.evaluate(look);
          if (full(s)) assert.deepEqual(got, FULL);
          else assert.ok(got.mark < FULL.mark && got.title < FULL.title, JSON.stringify(got));
        } finally {
          await t.close();
        }
      });
    }
  }

  test("a text too long for the window scrolls instead of being cut off", async () => {
    const long = "The local backend wrote: " + "an unexpectedly long explanation of what went wrong. ".repeat(40);
    const t = await open_page(browser, "index.html", {
      viewport: { width: 380, height: 524 }, reducedMotion: "reduce",
      bridge: { answers: { get_mode: { value: "local" }, shell_info: { value: INFO }, start_local: { error: long } } },
    });
    try {
      await t.page.waitForFunction(() => document.body.dataset.state === "error");
      // The user scrolls down as far as it goes: the buttons come into view above the footer.
      await t.page.mouse.move(190, 300);
      for (let i = 0; i < 40; i++) await t.page.mouse.wheel(0, 400);
      await t.page.waitForTimeout(200);
      const m = await t.page.evaluate(measure);
      const again = m.parts.find((p) => p.what === "again");
      assert.ok(again, "the Choose again button is there");
      assert.ok(again.bottom <= m.footer.top && again.top >= 0, `Choose again is reachable: ${JSON.stringify(again)}`);
      const mark = m.parts.find((p) => p.what === "mark-wrap");
      assert.ok(!mark || mark.bottom <= 0 || mark.top >= 0, "scrolled content moves as a whole");
    } finally {
      await t.close();
    }
  });
});
