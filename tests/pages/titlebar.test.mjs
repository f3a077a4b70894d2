// The title-bar page: update pill, menus and their rules, window buttons and
// the status text.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch, open_page } from "./harness.mjs";

let browser;
before(async () => { browser = await launch(); });
after(() => browser?.close());

async function with_bar(bridge, body, width = 1200) {
  const t = await open_page(browser, "titlebar.html", { bridge, viewport: { width, height: 600 } });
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
  [...document.querySelectorAll(".mb[aria-expanded=true]")].map((b) => b.getAttribute("aria-label") || b.textContent));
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

  // The entries of a menu as it shows them: "-" for a separator, else the
  // label and the shortcut text.
  function read_menu(m) {
    return [...m.children].map((el) => el.getAttribute("role") === "separator"
      ? "-"
      : [el.firstChild.textContent, el.querySelector(".key")?.textContent || ""]);
  }

  for (const [name, entries] of Object.entries(MENUS)) {
    test(`the ${name} menu shows its items below the bar, and each item sends its action`, async () => {
      await with_bar({}, async (t) => {
        const button = t.page.getByRole("menuitem", { name, exact: true });
        await button.click();
        const menu = t.page.getByRole("menu", { name });
        const shown = await menu.evaluate(read_menu);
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
  // Where the bar's controls are at the current width; a hidden one is null.
  const layout = (t) => t.page.evaluate(() => {
    const box = (el) => {
      const r = el.getBoundingClientRect();
      return r.width ? { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width } : null;
    };
    const named = (selector) => Object.fromEntries([...document.querySelectorAll(selector)]
      .map((b) => [b.getAttribute("aria-label") || b.textContent, box(b)]));
    return {
      width: innerWidth, nav: named(".icon"), menus: named(".mb"), windows: named(".win"),
      drag: box(document.querySelector(".drag")), pill: box(document.getElementById("update")),
    };
  });
  const shown = (group) => Object.keys(group).filter((k) => group[k]);

  const BARS = [
    { name: "plain", answers: {} },
    { name: "with the update pill", answers: { update_ready: { value: "18.1.0" } } },
  ];
  for (const b of BARS) {
    for (const width of [380, 420, 460, 1200]) {
      test(`at ${width} px ${b.name} the window buttons are whole inside the bar`, async () => {
        await with_bar({ answers: b.answers }, async (t) => {
          if (b.answers.update_ready) await t.page.waitForSelector("#update:not([hidden])");
          await t.send("tavo://page", { signingIn: true });
          const m = await layout(t);
          const [min, max, close] = ["Minimize", "Maximize", "Close"].map((n) => m.windows[n]);
          for (const [name, r] of Object.entries({ min, max, close })) {
            assert.ok(r, `${name} is shown`);
            assert.equal(r.width, 46, `${name} is whole`);
            assert.ok(r.left >= 0 && r.right <= width && r.top === 0 && r.bottom >= 35, `${name}: ${JSON.stringify(r)}`);
          }
          assert.ok(min.right <= max.left && max.right <= close.left, "in order");
          assert.equal(close.right, width, "at the right edge");
          assert.ok(m.drag.width >= 24, `room to drag: ${m.drag.width}`);
          // Nothing else is cut or covered either.
          const rest = [...Object.values(m.nav), ...Object.values(m.menus), m.pill].filter(Boolean);
          for (const r of rest) assert.ok(r.left >= 0 && r.right <= min.left, JSON.stringify(r));
          const row = [...rest, m.drag].sort((a, c) => a.left - c.left);
          for (let i = 1; i < row.length; i++) assert.ok(row[i - 1].right <= row[i].left + 0.5, "no overlap");
          if (width === 1200) {
            assert.deepEqual(shown(m.menus), ["File", "Edit", "View", "Help"]);
            assert.deepEqual(shown(m.nav), ["Back", "Forward", "Toggle sidebar"]);
          }
        }, width);
      });
    }
  }

  test("as the bar narrows the menus fold first, then navigation buttons go", async () => {
    for (const b of BARS) {
      await with_bar({ answers: b.answers }, async (t) => {
        if (b.answers.update_ready) await t.page.waitForSelector("#update:not([hidden])");
        let before = null;
        for (let width = 1200; width >= 380; width -= 10) {
          await t.page.setViewportSize({ width, height: 600 });
          // The page hears of the new size before the next frame is drawn.
          await t.page.evaluate(() => new Promise((done) => requestAnimationFrame(done)));
          const m = await layout(t);
          const folded = !!m.menus.Menu;
          const nav = shown(m.nav).length;
          const at = `${b.name} at ${width} px`;
          assert.ok(m.windows.Close && m.windows.Close.right <= width, `Close on screen ${at}`);
          assert.equal(shown(m.menus).length, folded ? 1 : 4, `all menus or the one button ${at}`);
          assert.ok(nav === 3 || folded, `navigation goes only after the menus folded ${at}`);
          assert.ok(m.nav.Back, `Back stays ${at}`);
          if (before) assert.ok(folded >= before.folded && nav <= before.nav, `nothing comes back while narrowing ${at}`);
          before = { folded, nav };
        }
        assert.ok(before.folded, `${b.name}: folded at the minimum width`);
        await t.page.setViewportSize({ width: 1200, height: 600 });
        await t.page.evaluate(() => new Promise((done) => requestAnimationFrame(done)));
        assert.deepEqual(shown((await layout(t)).menus), ["File", "Edit", "View", "Help"], "and back when wide");
      }, 1200);
    }
  });

  test("the folded menu holds every menu's items, each sending its action", async () => {
    await with_bar({}, async (t) => {
      const button = t.page.getByRole("menuitem", { name: "Menu", exact: true });
      await button.click();
      const menu = t.page.getByRole("menu", { name: "Menu" });
      const entries = Object.values(MENUS).flatMap((m, i) => (i ? ["-", ...m] : m));
      assert.deepEqual(await menu.evaluate(read_menu), entries.map((e) => (e === "-" ? "-" : [e[0], e[1]])));
      const box = await menu.boundingBox();
      assert.ok(box.x >= 8 && box.x + box.width <= 380, `the menu is on screen: ${JSON.stringify(box)}`);
      await menu.getByRole("menuitem", { name: "Tasks" }).click();
      assert.deepEqual(await actions_sent(t), ["tasks"]);
      assert.deepEqual(await open_menus(t), []);
    }, 380);
  });

  const focused = (t) => t.page.evaluate(() => {
    const e = document.activeElement;
    for (const a of e.getAnimations()) a.finish();
    return {
      text: e.firstChild ? e.firstChild.textContent : e.getAttribute("aria-label"),
      visible: e.matches(":focus-visible") && getComputedStyle(e).backgroundColor !== "rgba(0, 0, 0, 0)",
    };
  });

  for (const [name, entries] of Object.entries(MENUS)) {
    test(`the ${name} menu by keyboard: the focus on its first item, Tab and Shift+Tab within, Escape back`, async () => {
      await with_bar({}, async (t) => {
        const labels = entries.filter((e) => e !== "-").map((e) => e[0]);
        const button = t.page.getByRole("menuitem", { name, exact: true });
        await button.focus();
        await t.page.keyboard.press("Enter");
        assert.deepEqual(await open_menus(t), [name]);
        const seen = [await focused(t)];
        for (let i = 0; i < labels.length; i++) {
          await t.page.keyboard.press("Tab");
          seen.push(await focused(t));
        }
        assert.deepEqual(seen.map((f) => f.text), [...labels, labels[0]], "Tab goes round the items");
        assert.ok(seen.every((f) => f.visible), "each item shows that it has the focus");
        await t.page.keyboard.press("Shift+Tab");
        assert.equal((await focused(t)).text, labels.at(-1), "Shift+Tab goes back round");
        await t.page.keyboard.press("Escape");
        assert.deepEqual(await open_menus(t), []);
        assert.equal(await button.evaluate((b) => b === document.activeElement), true, "Escape returns to the button");

        await t.page.keyboard.press("Space");
        assert.equal((await focused(t)).text, labels[0]);
        await t.page.keyboard.press("Enter");
        const first = entries[0][2];
        if (first) assert.deepEqual(await actions_sent(t), [first]);
        assert.deepEqual(await open_menus(t), []);
        assert.equal(await button.evaluate((b) => b === document.activeElement), true, "choosing returns to the button");
      });
    });
  }

  test("a menu opened by the mouse has the focus on its first item", async () => {
    await with_bar({}, async (t) => {
      await t.page.getByRole("menuitem", { name: "View", exact: true }).click();
      assert.equal((await focused(t)).text, "Show or hide sidebar");
      await t.page.keyboard.press("Tab");
      assert.equal((await focused(t)).text, "Browser sidecar");
    });
  });
});
