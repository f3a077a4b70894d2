// The operator overlay page: its texts, and Stop asking the shell to stop the agent.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { launch, open_page } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(() => browser?.close());

for (const overlay_stop of [{ value: null }, { error: "the local backend didn't answer" }]) {
  test(`the overlay shows its texts and Stop calls overlay_stop (${"error" in overlay_stop ? "refused" : "ok"})`,
    async () => {
      const t = await open_page(browser, "overlay.html", {
        bridge: { answers: { overlay_stop } }, viewport: { width: 460, height: 44 },
      });
      try {
        assert.equal(await t.page.title(), "Tavo is in control");
        assert.equal(await t.page.getAttribute("html", "lang"), "en");
        assert.equal(await t.page.getByRole("status").textContent(), "Tavo is in control of this computer");
        assert.equal(await t.page.getAttribute(".dot", "aria-hidden"), "true");
        const stop = t.page.locator("#stop");
        assert.equal(await stop.textContent(), "Stop");
        await stop.click();
        await t.wait_for_call("invoke", "overlay_stop");
        assert.deepEqual(await t.invoked(), [{ kind: "invoke", name: "overlay_stop", args: {} }]);
        assert.equal(await t.page.getByRole("status").textContent(), "Tavo is in control of this computer");
        assert.deepEqual(await t.faults(), [], "a refusal is ignored, not thrown");
      } finally {
        await t.close();
      }
    });
}
