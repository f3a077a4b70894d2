// The title-bar page: update pill, menus and their rules, window buttons and
// the status text.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch, open_page } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(() => browser?.close());

async function with_bar(bridge, body) {
  const t = await open_page(browser, "titlebar.html", { bridge, viewport: { width: 1200, height: 400 } });
  try {
    await t.wait_for_call("window", "isMaximized");
    await body(t);
    assert.deepEqual(await t.faults(), []);
  } finally {
    await t.close();
  }
}

const pill_texts = (t) => t.page.evaluate(() => {
  const p = document.getElementById("update");
  return { shown: !p.hidden, title: p.title, label: p.getAttribute("aria-label") };
});
const pill_for = (version) => ({
  shown: true,
  title: `Tavo ${version} is ready. Restart now to update (or it installs when you close Tavo).`,
  label: `Restart to update to Tavo ${version}`,
});
const open_menus = (t) => t.page.evaluate(() =>
  [...document.querySelectorAll(".menu:not([hidden])")].map((m) => m.getAttribute("aria-label")));
const expanded = (t) => t.page.evaluate(() =>
  [...document.querySelectorAll(".menu-button[aria-expanded=true]")].map((b) => b.textContent));
const menu_heights = async (t) =>
  (await t.calls()).filter((c) => c.kind === "emit" && c.name === "tavo://titlebar-menu").map((c) => c.args.height);
const actions_sent = async (t) =>
  (await t.invoked()).filter((c) => c.name === "content_action").map((c) => c.args.action);

// A 2×2 grey PNG.
const PICTURE = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAAAAABX3VL4AAAADklEQVR4AWO4ffs2AxgAE1QE/TCY8Q8AAAAASUVORK5CYII=";
const menu_asks = async (t) =>
  (await t.calls()).filter((c) => c.kind === "emit" && c.name === "tavo://titlebar-menu").map((c) => c.args);
const backdrop_image = (t) => t.page.evaluate(() => document.getElementById("backdrop").style.backgroundImage);

describe("title-bar page", () => {
  test("an open menu takes the content's picture as its backdrop before the view grows over it", async () => {
    await with_bar({}, async (t) => {
      const file = t.page.getByRole("menuitem", { name: "File", exact: true });
      await file.click();
      const [first] = await menu_asks(t);
      assert.equal(first.backdrop, undefined, "no picture yet: only the menu's own height");

      // Anything but a PNG picture in a data: URL is no backdrop.
      for (const image of ["https://example.org/x.png", "javascript:alert(1)", 42, "data:image/svg+xml,<svg/>"]) {
        await t.send("tavo://titlebar-backdrop", { image });
      }
      await t.page.waitForTimeout(100);
      assert.equal((await menu_asks(t)).length, 1);
      assert.equal(await backdrop_image(t), "");

      await t.send("tavo://titlebar-backdrop", { image: PICTURE });
      await t.page.waitForFunction(() => document.getElementById("backdrop").classList.contains("picture"));
      assert.deepEqual((await menu_asks(t)).at(-1), { height: first.height, backdrop: true });
      assert.ok((await backdrop_image(t)).includes(PICTURE));

      // Another menu keeps the picture; closing drops it.
      await t.page.getByRole("menuitem", { name: "Edit", exact: true }).click();
      assert.equal((await menu_asks(t)).at(-1).backdrop, true);
      await t.page.keyboard.press("Escape");
      assert.deepEqual((await menu_asks(t)).at(-1), { height: 36 });
      assert.equal(await backdrop_image(t), "");

      // A picture that arrives after the menu closed is dropped.
      await t.send("tavo://titlebar-backdrop", { image: PICTURE });
      await t.page.waitForTimeout(100);
      assert.deepEqual((await menu_asks(t)).at(-1), { height: 36 });
    });
  });

  test("the pill appears from update_ready at load, and a later event replaces its texts", async () => {
    await with_bar({ answers: { update_ready: { value: "18.1.0" } } }, async (t) => {
      await t.page.waitForSelector("#update:not([hidden])", { timeout: 5000 });
      assert.deepEqual(await pill_texts(t), pill_for("18.1.0"));
      await t.send("tavo://update-ready", { version: "18.2.0" });
      assert.deepEqual(await pill_texts(t), pill_for("18.2.0"));
      assert.equal(await t.text("#update"), "Update");
      assert.equal(await t.page.title(), "Tavo title bar");
    });
  });

  for (const update_ready of [{ value: null }, { error: "not allowed" }]) {
    test(`with update_ready ${"error" in update_ready ? "failing" : "null"} the pill waits for the event`, async () => {
      await with_bar({ answers: { update_ready } }, async (t) => {
        await t.wait_for_call("invoke", "update_ready");
        assert.equal((await pill_texts(t)).shown, false);
        assert.equal(await t.page.textContent("#status"), "", "a load-time failure is not shown");
        await t.send("tavo://update-ready", { version: "" });
        assert.equal((await pill_texts(t)).shown, false, "an empty version shows nothing");
        await t.send("tavo://update-ready", { version: "18.3.0" });
        assert.deepEqual(await pill_texts(t), pill_for("18.3.0"));
      });
    });
  }

  test("the pill is disabled while apply_update runs and usable again after false", async () => {
    const answers = { update_ready: { value: "18.1.0" }, apply_update: { hold: true } };
    await with_bar({ answers }, async (t) => {
      await t.page.click("#update");
      await t.wait_for_held("apply_update");
      assert.equal(await t.page.isDisabled("#update"), true);
      await t.page.click("#update", { force: true });
      await t.settle("apply_update", { value: false });
      await t.page.waitForSelector("#update:not([disabled])", { timeout: 5000 });
      assert.equal((await t.invoked()).filter((c) => c.name === "apply_update").length, 1);
    });
  });

  const MENUS = {
    File: [["New chat", "Ctrl+Shift+O", "new-chat"], ["Settings…", "", "settings"], "-",
      ["Switch mode…", "", "switch-mode"], "-", ["Quit Tavo", "", null]],
    Edit: [["Command palette…", "Ctrl+K", "palette"], ["Keyboard shortcuts…", "", "shortcuts"]],
    View: [["Show or hide sidebar", "Ctrl+B", "sidebar"], ["Browser sidecar", "Ctrl+Shift+B", "browser"], "-",
      ["Tasks", "", "tasks"], ["Arena", "", "arena"], ["System monitor", "", "monitor"]],
    Help: [["What’s new", "", "whats-new"], ["Shortcuts", "", "shortcuts"]],
  };

  for (const [name, entries] of Object.entries(MENUS)) {
    test(`the ${name} menu shows its items below the bar, and each item sends its action`, async () => {
      await with_bar({}, async (t) => {
        const button = t.page.getByRole("menuitem", { name, exact: true });
        await button.click();
        const menu = t.page.getByRole("menu", { name });
        const shown = await menu.evaluate((m) => [...m.children].map((el) =>
          el.getAttribute("role") === "separator"
            ? "-"
            : [el.children[0].textContent, el.children[1] ? el.children[1].textContent : ""]));
        assert.deepEqual(shown, entries.map((e) => (e === "-" ? "-" : [e[0], e[1]])));

        const box = await menu.boundingBox();
        const bar = await button.boundingBox();
        assert.equal(box.y, bar.y + bar.height + 2, "2 px below its button");
        assert.ok(box.x >= 8);
        const heights = await menu_heights(t);
        assert.ok(heights.at(-1) >= box.y + box.height, "the view is asked to fit the whole menu");

        const items = entries.filter((e) => e !== "-" && e[2] !== null);
        for (const [label, , action] of items) {
          if (!(await menu.isVisible())) await button.click();
          await menu.getByRole("menuitem", { name: label }).click();
          assert.equal((await actions_sent(t)).at(-1), action);
          assert.deepEqual(await open_menus(t), []);
        }
        assert.deepEqual(await actions_sent(t), items.map((e) => e[2]));
        assert.equal((await menu_heights(t)).at(-1), 36);
      });
    });
  }

  test("at most one menu is open; a second click, a click elsewhere or Escape closes it", async () => {
    await with_bar({}, async (t) => {
      const file = t.page.getByRole("menuitem", { name: "File", exact: true });
      const edit = t.page.getByRole("menuitem", { name: "Edit", exact: true });

      await file.click();
      assert.deepEqual(await open_menus(t), ["File"]);
      assert.deepEqual(await expanded(t), ["File"]);
      await file.click();
      assert.deepEqual(await open_menus(t), []);
      assert.deepEqual(await expanded(t), []);

      await file.click();
      await edit.click();
      assert.deepEqual(await open_menus(t), ["Edit"]);
      assert.deepEqual(await expanded(t), ["Edit"]);

      const heights = await menu_heights(t);
      assert.equal(heights[0] > 36, true);
      assert.deepEqual(heights.slice(1, 2), [36], "closing File gives the height back");
      assert.equal(heights.length, 4, "switching File to Edit asks once, without shrinking first");
      assert.ok(heights[3] > 36);

      // Beneath the open menu: the backdrop, which closes it.
      await t.page.mouse.click(600, 300);
      assert.deepEqual(await open_menus(t), []);
      assert.equal((await menu_heights(t)).at(-1), 36);

      await edit.click();
      await t.page.click(".drag");
      assert.deepEqual(await open_menus(t), []);

      await edit.click();
      await t.page.keyboard.press("Escape");
      assert.deepEqual(await open_menus(t), []);
      assert.deepEqual(await expanded(t), []);
      assert.deepEqual(await actions_sent(t), [], "closing a menu sends nothing");
    });
  });

  for (const how of ["the File menu's Quit Tavo", "the Close button"]) {
    test(`${how} closes the window without a command`, async () => {
      await with_bar({}, async (t) => {
        if (how.startsWith("the File")) {
          await t.page.getByRole("menuitem", { name: "File", exact: true }).click();
          await t.page.getByRole("menuitem", { name: "Quit Tavo" }).click();
        } else {
          await t.page.getByRole("button", { name: "Close" }).click();
        }
        await t.wait_for_call("window", "close");
        assert.deepEqual((await t.invoked()).map((c) => c.name), ["update_ready"]);
      });
    });
  }

  test("Maximize and Restore follow the window", async () => {
    await with_bar({ maximized: false }, async (t) => {
      const state = () => t.page.evaluate(() => {
        const b = document.getElementById("max");
        return [b.getAttribute("aria-label"), b.title, getComputedStyle(b.querySelector(".restore")).display];
      });
      await t.page.waitForFunction(() => document.getElementById("max").title === "Maximize");
      assert.deepEqual(await state(), ["Maximize", "Maximize", "none"]);

      await t.page.getByRole("button", { name: "Maximize" }).click();
      await t.wait_for_call("window", "toggleMaximize");
      await t.page.evaluate(() => window.__TEST_BRIDGE__.set_maximized(true));
      await t.page.waitForFunction(() => document.getElementById("max").title === "Restore");
      assert.deepEqual(await state(), ["Restore", "Restore", "block"]);

      await t.page.evaluate(() => window.__TEST_BRIDGE__.set_maximized(false));
      await t.page.waitForFunction(() => document.getElementById("max").title === "Maximize");
      assert.deepEqual((await t.invoked()).map((c) => c.name), ["update_ready"], "window buttons send no command");
    });
  });

  test("a failed action's text stays in the status until the next page event", async () => {
    const long = "Content surface unavailable. " + "x".repeat(31) + "TAIL";
    await with_bar({ answers: { content_action: { error: long } } }, async (t) => {
      await t.page.getByRole("button", { name: "Back" }).click();
      await t.wait_for_text("#status", long.slice(0, 60));
      assert.deepEqual(await actions_sent(t), ["back"]);

      await t.send("tavo://page", { signingIn: true });
      assert.equal(await t.page.textContent("#status"), "Sign in");
      await t.page.getByRole("button", { name: "Forward" }).click();
      await t.wait_for_text("#status", long.slice(0, 60));
      await t.send("tavo://page", { signingIn: false });
      assert.equal(await t.page.textContent("#status"), "");
    });
  });
});
