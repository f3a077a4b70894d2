// The first-run page at rest (the chooser, and the states that wait for the
// user): without a GPU every new frame is painted afresh, so what moves there
// for ever may change what is shown only a few times a second.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch, open_page } from "./harness.mjs";

const INFO = { version: "18.0.0", local_available: true, safe_mode: false };
const MOST_CHANGES_PER_SECOND = 5;

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

// Every endless animation running on the page, with how often it changes what
// is shown: n times over an interval eased by steps(n), at every frame
// (Infinity) under any other easing.
function endless_animations() {
  return document.getAnimations()
    .filter((a) => a.playState === "running" && a.effect.getComputedTiming().iterations === Infinity)
    .map((a) => {
      const target = a.effect.target;
      const name = String(target.className?.baseVal ?? target.className);
      const duration = a.effect.getComputedTiming().duration;
      const frames = a.effect.getKeyframes();
      let rate = a.effect.getTiming().easing === "linear" ? 0 : Infinity;
      for (let i = 0; i + 1 < frames.length; i++) {
        const span = (frames[i + 1].computedOffset - frames[i].computedOffset) * duration;
        const steps = /^steps\((\d+)/.exec(frames[i].easing);
        rate = Math.max(rate, steps ? (Number(steps[1]) * 1000) / span : Infinity);
      }
      return { name, rate };
    });
}

const rest_states = [
  { state: "choose", answers: { get_mode: { value: null }, shell_info: { value: INFO } },
    moving: ["glow glow-a", "glow glow-b", "mark"] },
  { state: "error", answers: { get_mode: { value: "local" }, shell_info: { value: INFO }, start_local: { error: "no" } },
    moving: ["glow glow-a", "glow glow-b"] },
  { state: "offline", answers: { get_mode: { value: "account" }, shell_info: { value: INFO } }, offline: true,
    moving: ["glow glow-a", "glow glow-b"] },
];

describe("first-run page at rest", () => {
  for (const c of rest_states) {
    test(`in the state ${c.state} the glow still moves, at most ${MOST_CHANGES_PER_SECOND} times a second`, async () => {
      const t = await open_page(browser, "index.html", { bridge: { answers: c.answers }, offline: c.offline });
      try {
        await t.page.waitForFunction((s) => document.body.dataset.state === s, c.state, { timeout: 10000 });
        const running = await t.page.evaluate(endless_animations);
        assert.deepEqual(running.map((a) => a.name).sort(), c.moving.slice().sort());
        for (const a of running) {
          assert.ok(a.rate <= MOST_CHANGES_PER_SECOND, `${a.name} changes ${a.rate} times a second`);
        }
      } finally {
        await t.close();
      }
    });
  }
});
