// The layer itself: Chromium starts, a page runs under the policy with its
// script admitted by hash and its style by nonce, and the scripted bridge answers.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { HERE, launch, open_page } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(() => browser?.close());

test("a page's script and style run under the served policy and reach the bridge", async () => {
  const t = await open_page(browser, "smoke.html", {
    dir: join(HERE, "fixtures"),
    bridge: { answers: { echo: { value: "pong" } } },
  });
  try {
    await t.wait_for_text("#out", "10:pong");
    assert.equal(await t.page.locator("#out").evaluate((el) => getComputedStyle(el).color), "rgb(1, 2, 3)");
    assert.deepEqual(await t.invoked(), [{ kind: "invoke", name: "echo", args: { sum: 10 } }]);
    assert.deepEqual(await t.faults(), []);
  } finally {
    await t.close();
  }
});
