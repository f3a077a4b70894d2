// The setup wizard's flow: which screen the start shows, the one-click path,
// the options and checks, the progress poll, cancelling, removing a partial
// install, and every failure a user can meet on the way.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch } from "./harness.mjs";
import {
  click, DOWNGRADE, FAILING, FRESH, MACHINE_DIR, open_setup, PASSING, REPAIR, report, screen, UPGRADE,
  wait_for_heading,
} from "./setup.mjs";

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

const names = async (t) => (await t.invoked()).map((c) => c.name);
const args_of = async (t, name) => (await t.invoked()).filter((c) => c.name === name).map((c) => c.args);
const start = (defaults, express = "choose") => ({ defaults: { value: defaults }, express: { value: express } });
const tick = (t, ms = 600) => t.page.clock.runFor(ms);

// Drives the wizard from its welcome screen to a running install.
async function to_progress(t, defaults) {
  await t.wait_for_call("invoke", "express");
  if (defaults.existing) {
    await click(t, "See what changes");
  } else {
    await click(t, "Install options");
    await click(t, "Continue");
  }
  await t.wait_for_call("invoke", "prereqs");
  await t.page.locator("#actions .btn-primary:not(:disabled)").click();
  await t.wait_for_call("invoke", "install");
}

// The program's word about a simulated Windows that has no description.
const NOTICE = "There is no description of a simulated Windows beside TavoSetup (setup-standin.json). " +
  "Put one there to try the wizard on this system; the README says how.";
const DOWNGRADE_NOTE =
  "Older versions may not open data saved by newer ones. Keep the newer version unless you were asked to roll back.";

describe("setup wizard start", () => {
  const cases = [
    { name: "a fresh install", defaults: FRESH, express: "choose",
      want: { heading: "Tavo", notes: [], meta: ["Version 18.0.0", "Installs just for you", "No admin needed"],
        link: "Install options", buttons: ["Cancel", "Install"], step: null } },
    { name: "an older version installed", defaults: UPGRADE, express: "choose",
      want: { heading: "Update Tavo",
        lede: "You have 17.2.0. This updates it to 18.0.0. Your chats, settings and sign-in stay as they are.",
        notes: [], meta: ["Version 18.0.0", "43 MB"], link: "See what changes", buttons: ["Cancel", "Update"] } },
    { name: "the same version installed", defaults: REPAIR, express: "choose",
      want: { heading: "Repair Tavo",
        lede: "Tavo 18.0.0 is already installed. Repairing puts its program files back; your chats and settings stay.",
        link: "See what changes", buttons: ["Cancel", "Repair"] } },
    { name: "a newer version installed and --quick", defaults: DOWNGRADE, express: "quick",
      want: { heading: "Install an older Tavo?",
        lede: "Tavo 19.1.0 is installed. Continuing replaces it with the older 18.0.0.",
        notes: ["Older versions may not open data saved by newer ones. Keep the newer version unless you were asked to roll back."],
        link: null, buttons: ["Cancel", "Continue"] } },
    { name: "--options with an existing install", defaults: UPGRADE, express: "wizard",
      want: { heading: "Update Tavo", buttons: ["Cancel", "Update"] } },
    { name: "--options on a fresh install", defaults: FRESH, express: "wizard",
      want: { heading: "Install options", step: "Step 1 of 2", buttons: ["Back", "Continue"] } },
    { name: "a rejected express", defaults: FRESH, express: { error: "refused" },
      want: { heading: "Tavo", buttons: ["Cancel", "Install"] } },
    { name: "no payload size", defaults: { ...UPGRADE, payloadBytes: 0 }, express: "choose",
      want: { heading: "Update Tavo", meta: ["Version 18.0.0"] } },
    { name: "a simulated Windows without its description", defaults: { ...FRESH, notice: NOTICE }, express: "choose",
      want: { heading: "Tavo", notes: [NOTICE], buttons: ["Cancel", "Install"] } },
    { name: "a downgrade on a simulated Windows without its description",
      defaults: { ...DOWNGRADE, notice: NOTICE }, express: "choose",
      want: { heading: "Install an older Tavo?", notes: [DOWNGRADE_NOTE, NOTICE] } },
  ];
  for (const c of cases) {
    test(`shows the right first screen for ${c.name}`, async () => {
      const express = typeof c.express === "string" ? { value: c.express } : c.express;
      await with_setup({ defaults: { value: c.defaults }, express }, async (t) => {
        await wait_for_heading(t, c.want.heading);
        const seen = await screen(t);
        for (const [key, value] of Object.entries(c.want)) assert.deepEqual(seen[key], value, key);
        assert.deepEqual(await names(t), ["defaults", "express"], "nothing runs before the user acts");
      });
    });
  }

  test("shows nothing until both answers are in, then focuses the primary button", async () => {
    await with_setup({ defaults: { value: FRESH }, express: { hold: true } }, async (t) => {
      await t.wait_for_held("express");
      assert.equal(await t.page.locator("#stage *, #actions *, #footerLeft *").count(), 0);
      await t.settle("express", { value: "choose" });
      await wait_for_heading(t, "Tavo");
      await tick(t, 50);
      assert.equal(await t.page.evaluate(() => document.activeElement.textContent), "Install");
    });
  });

  test("a rejected defaults shows the failure screen; Try again asks again", async () => {
    await with_setup({ defaults: { error: "no bridge permission" }, express: { value: "choose" } }, async (t) => {
      await wait_for_heading(t, "Tavo couldn’t be installed");
      assert.equal((await screen(t)).lede, "no bridge permission");
      await t.page.evaluate((d) => window.__TEST_BRIDGE__.answer("defaults", { value: d }), FRESH);
      await click(t, "Try again");
      await wait_for_heading(t, "Tavo");
      assert.deepEqual(await names(t), ["defaults", "express", "defaults", "express"]);
    });
  });
});

describe("setup wizard one-click path", () => {
  test("--quick on a fresh install: checks on an empty stage, install, then launch after 1.2 s", async () => {
    const answers = { ...start(FRESH, "quick"), prereqs: { hold: true }, install: { value: { started: true, version: "18.0.0" } },
      progress: { value: report("starting", 10, null, "Starting the Tavo installer…") } };
    await with_setup(answers, async (t) => {
      await t.wait_for_held("prereqs");
      assert.equal(await t.page.locator("#stage *, #actions *, #footerLeft *").count(), 0);
      assert.deepEqual(await args_of(t, "prereqs"), [{ scope: "currentUser" }]);
      await t.settle("prereqs", { value: PASSING });
      await wait_for_heading(t, "Installing Tavo");
      assert.equal((await screen(t)).lede, "You can keep working. Tavo opens when it’s done.");
      await t.wait_for_call("invoke", "install");
      assert.deepEqual(await args_of(t, "install"), [{ scope: "currentUser", desktopShortcut: true }]);

      await tick(t);
      await t.wait_for_text("#status", "Starting the Tavo installer…");
      await t.page.evaluate((r) => window.__TEST_BRIDGE__.answer("progress", { value: r }),
        report("done", 100, true, "Tavo 18.0.0 is installed."));
      await tick(t);
      await wait_for_heading(t, "Tavo is installed");
      const seen = await screen(t);
      assert.equal(seen.lede, "Opening Tavo…");
      assert.deepEqual(seen.buttons, []);
      await tick(t, 1100);
      assert.ok(!(await names(t)).includes("launch"), "launch waits 1.2 s");
      await tick(t, 200);
      await t.wait_for_call("invoke", "launch");
      assert.equal((await names(t)).filter((n) => n === "progress").length, 2, "polling stops on success");
    });
  });

  test("the verb button of an upgrade checks with the installed scope and installs at once", async () => {
    const upgrade = { ...UPGRADE, scope: "allUsers", existing: { ...UPGRADE.existing, scope: "allUsers" } };
    const answers = { ...start(upgrade), prereqs: { value: PASSING }, install: { hold: true } };
    await with_setup(answers, async (t) => {
      await wait_for_heading(t, "Update Tavo");
      await click(t, "Update");
      await t.wait_for_held("install");
      assert.deepEqual(await args_of(t, "prereqs"), [{ scope: "allUsers" }]);
      assert.deepEqual(await args_of(t, "install"), [{ scope: "allUsers", desktopShortcut: true }]);
      assert.equal((await screen(t)).heading, "Updating Tavo");
    });
  });

  test("a failing check stops the one-click path on the ready screen", async () => {
    await with_setup({ ...start(FRESH, "quick"), prereqs: { value: FAILING } }, async (t) => {
      await wait_for_heading(t, "One thing to fix first");
      const seen = await screen(t);
      assert.equal(seen.step, "Step 2 of 2");
      assert.deepEqual(seen.buttons, ["Back", "Install"]);
      assert.equal(await t.page.locator("#actions .btn-primary").isDisabled(), true);
      const icons = await t.page.locator(".checks li").evaluateAll((items) => items.map((li) =>
        [li.querySelector(".check-name").textContent, li.querySelector("svg").classList[1]]));
      assert.deepEqual(icons, [["This PC", "pass"], ["Disk space", "fail"], ["Tavo is open", "warn"],
        ["Odd warning", "fail"], ["Existing install", "pass"]]);
      assert.ok(!(await names(t)).includes("install"));
      await click(t, "Back");
      await wait_for_heading(t, "Install options");
    });
  });

  test("a failing check on an upgrade: no step header, Back to the welcome screen", async () => {
    await with_setup({ ...start(UPGRADE), prereqs: { value: FAILING } }, async (t) => {
      await wait_for_heading(t, "Update Tavo");
      await click(t, "See what changes");
      await wait_for_heading(t, "One thing to fix first");
      assert.equal((await screen(t)).step, null);
      await click(t, "Back");
      await wait_for_heading(t, "Update Tavo");
    });
  });
});

describe("setup wizard options and checks", () => {
  test("options: scope, location and shortcut reach prereqs and install", async () => {
    const answers = { ...start(FRESH), prereqs: { hold: true }, install: { hold: true } };
    await with_setup(answers, async (t) => {
      await wait_for_heading(t, "Tavo");
      await click(t, "Install options");
      await wait_for_heading(t, "Install options");
      const radios = t.page.getByRole("radio");
      assert.deepEqual(await radios.evaluateAll((rs) => rs.map((r) => r.getAttribute("aria-checked"))), ["true", "false"]);
      assert.equal(await t.text(".path"), FRESH.destinations.currentUser);

      await t.page.getByRole("radio", { name: /Everyone on this PC/ }).click();
      assert.deepEqual(await radios.evaluateAll((rs) => rs.map((r) => r.getAttribute("aria-checked"))), ["false", "true"]);
      assert.equal(await t.text(".path"), MACHINE_DIR);
      await tick(t, 50);
      assert.match(await t.page.evaluate(() => document.activeElement.textContent), /^Everyone on this PC/);
      await t.page.getByRole("checkbox", { name: "Create a desktop shortcut" }).uncheck();

      await click(t, "Continue");
      await t.wait_for_held("prereqs");
      assert.deepEqual(await screen(t), { heading: "Checking this PC…", lede: "This takes a second.", notes: [],
        meta: [], link: null, buttons: [], step: null });
      assert.deepEqual(await args_of(t, "prereqs"), [{ scope: "allUsers" }]);
      await t.settle("prereqs", { value: PASSING });
      await wait_for_heading(t, "Ready to install");
      assert.equal((await screen(t)).step, "Step 2 of 2");

      await click(t, "Back");
      await wait_for_heading(t, "Install options");
      assert.equal(await t.page.getByRole("checkbox").isChecked(), false, "the choices are kept");
      await click(t, "Continue");
      await t.settle("prereqs", { value: PASSING });
      await wait_for_heading(t, "Ready to install");
      await click(t, "Install");
      await t.wait_for_held("install");
      assert.deepEqual(await args_of(t, "install"), [{ scope: "allUsers", desktopShortcut: false }]);
      assert.equal((await screen(t)).lede, "This takes about a minute. You can keep working.");
    });
  });

  test("arrow keys move the scope choice", async () => {
    await with_setup(start(FRESH, "wizard"), async (t) => {
      await wait_for_heading(t, "Install options");
      await t.page.getByRole("radio", { name: /Just for me/ }).focus();
      await t.page.keyboard.press("ArrowDown");
      assert.equal(await t.text(".path"), MACHINE_DIR);
      await tick(t, 50);
      await t.page.keyboard.press("ArrowDown");
      assert.equal(await t.text(".path"), FRESH.destinations.currentUser);
    });
  });
});

describe("setup wizard progress", () => {
  test("the bar starts at 4 %, follows each report in place and never shows empty", async () => {
    const answers = { ...start(FRESH), prereqs: { value: PASSING }, install: { value: { started: true } },
      progress: { hold: true } };
    await with_setup(answers, async (t) => {
      await to_progress(t, FRESH);
      const bar = async () => t.page.evaluate(() => ({
        width: document.querySelector(".bar-fill").style.width,
        now: document.querySelector(".bar").getAttribute("aria-valuenow"),
        status: document.querySelector("#status").textContent,
      }));
      assert.deepEqual(await bar(), { width: "4%", now: "4", status: "Preparing…" });
      const fill = await t.page.locator(".bar-fill").elementHandle();
      const steps = [
        [report("idle", 0, null, "Not started."), { width: "4%", now: "4", status: "Not started." }],
        [report("starting", 10, null, "Starting the Tavo installer…"), { width: "10%", now: "10", status: "Starting the Tavo installer…" }],
        [{ phase: "copying" }, { width: "4%", now: "4", status: "" }],
        [report("copying", 160, null, "Copying Tavo’s files…"), { width: "100%", now: "100", status: "Copying Tavo’s files…" }],
      ];
      for (const [i, [r, want]] of steps.entries()) {
        await tick(t);
        await t.wait_for_call("invoke", "progress", i + 1);
        await t.settle("progress", { value: r });
        await t.page.waitForFunction((w) => document.querySelector("#status").textContent === w, want.status);
        assert.deepEqual(await bar(), want);
      }
      assert.equal(await fill.evaluate((el) => el.isConnected), true, "the bar is updated, not redrawn");
    });
  });

  test("ticks come every 600 ms without waiting for the last answer", async () => {
    const answers = { ...start(FRESH), prereqs: { value: PASSING }, install: { value: { started: true } },
      progress: { hold: true } };
    await with_setup(answers, async (t) => {
      await to_progress(t, FRESH);
      await tick(t, 599);
      assert.ok(!(await names(t)).includes("progress"));
      await tick(t, 1);
      await tick(t, 1200);
      await t.wait_for_call("invoke", "progress", 3);
    });
  });

  const endings = [
    { name: "a failure report", progress: { value: report("fail", 100, false, "Windows permission was declined, so nothing was installed.") },
      lede: "Windows permission was declined, so nothing was installed." },
    { name: "a rejected progress", progress: { error: "the shell went away" }, lede: "the shell went away" },
    { name: "a rejection that is no text", progress: { error: { code: 5 } }, lede: "Something went wrong." },
    { name: "a rejection with a message", progress: { error: { message: "lost the window" } }, lede: "lost the window" },
  ];
  for (const e of endings) {
    test(`${e.name} ends on the failure screen and stops the poll`, async () => {
      const answers = { ...start(FRESH), prereqs: { value: PASSING }, install: { value: { started: true } },
        progress: e.progress };
      await with_setup(answers, async (t) => {
        await to_progress(t, FRESH);
        await tick(t);
        await wait_for_heading(t, "Tavo couldn’t be installed");
        const seen = await screen(t);
        assert.equal(seen.lede, e.lede);
        assert.deepEqual(seen.buttons, ["Close", "Try again"]);
        await tick(t, 1800);
        assert.equal((await names(t)).filter((n) => n === "progress").length, 1);
      });
    });
  }

  test("a rejected install ends on the failure screen with its text, without polling", async () => {
    const answers = { ...start(FRESH), prereqs: { value: PASSING },
      install: { error: "Windows didn't give permission to install for everyone. Choose \"Just for me\", or try again." } };
    await with_setup(answers, async (t) => {
      await to_progress(t, FRESH);
      await wait_for_heading(t, "Tavo couldn’t be installed");
      assert.equal((await screen(t)).lede,
        "Windows didn't give permission to install for everyone. Choose \"Just for me\", or try again.");
      await tick(t, 1200);
      assert.ok(!(await names(t)).includes("progress"));
      await click(t, "Try again");
      await wait_for_heading(t, "Tavo");
      assert.equal((await names(t)).filter((n) => n === "defaults").length, 1, "the defaults are not asked again");
    });
  });

  test("a rejected prereqs ends on the failure screen", async () => {
    await with_setup({ ...start(UPGRADE), prereqs: { error: "invalid args `scope`" } }, async (t) => {
      await wait_for_heading(t, "Update Tavo");
      await click(t, "See what changes");
      await wait_for_heading(t, "Tavo couldn’t be installed");
      const seen = await screen(t);
      assert.equal(seen.lede, "invalid args `scope`");
      assert.deepEqual(seen.notes, ["Your current Tavo 17.2.0 is still installed."]);
    });
  });
});

describe("setup wizard success", () => {
  const cases = [
    { name: "a fresh install with a shortcut", defaults: FRESH, heading: "Tavo is installed",
      lede: "Find Tavo in the Start menu and on your desktop. You can remove it any time from Settings → Apps." },
    { name: "an update", defaults: UPGRADE, heading: "Updated to 18.0.0",
      lede: "Find Tavo in the Start menu. You can remove it any time from Settings → Apps." },
    { name: "a repair", defaults: REPAIR, heading: "Tavo is repaired",
      lede: "Find Tavo in the Start menu. You can remove it any time from Settings → Apps." },
    { name: "a downgrade", defaults: DOWNGRADE, heading: "Tavo is installed",
      lede: "Find Tavo in the Start menu. You can remove it any time from Settings → Apps." },
  ];
  for (const c of cases) {
    test(`the success screen of ${c.name}`, async () => {
      const answers = { ...start(c.defaults), prereqs: { value: PASSING }, install: { value: { started: true } },
        progress: { value: report("done", 100, true, "Tavo 18.0.0 is installed.") }, launch: { hold: true } };
      await with_setup(answers, async (t) => {
        await t.wait_for_call("invoke", "express");
        if (c.defaults.mode === "downgrade") await click(t, "Continue");
        else if (c.defaults.existing) await click(t, "See what changes");
        else { await click(t, "Install options"); await click(t, "Continue"); }
        await t.page.locator("#actions .btn-primary:not(:disabled)").click();
        await t.wait_for_call("invoke", "install");
        await tick(t);
        await wait_for_heading(t, c.heading);
        const seen = await screen(t);
        assert.equal(seen.lede, c.lede);
        assert.deepEqual(seen.buttons, ["Close", "Open Tavo"]);
        await tick(t, 2000);
        assert.ok(!(await names(t)).includes("launch"), "only the one-click path opens Tavo by itself");
        await click(t, "Open Tavo");
        await t.wait_for_held("launch");
        assert.equal(await t.page.locator("#actions .btn-primary").isDisabled(), true);
      });
    });
  }

  for (const [name, error] of [["Open Tavo", "Tavo isn’t installed yet."], ["the one-click launch", "Couldn't open Tavo: Access is denied. (os error 5)"]]) {
    test(`a rejected launch from ${name} shows the failure screen`, async () => {
      const quick = name !== "Open Tavo";
      const answers = { ...start(FRESH, quick ? "quick" : "choose"), prereqs: { value: PASSING },
        install: { value: { started: true } }, progress: { value: report("done", 100, true, "Tavo 18.0.0 is installed.") },
        launch: { error } };
      await with_setup(answers, async (t) => {
        if (!quick) await to_progress(t, FRESH);
        else await t.wait_for_call("invoke", "install");
        await tick(t);
        await wait_for_heading(t, "Tavo is installed");
        if (quick) await tick(t, 1200);
        else await click(t, "Open Tavo");
        await wait_for_heading(t, "Tavo couldn’t be installed");
        assert.equal((await screen(t)).lede, error);
      });
    });
  }
});

describe("setup wizard cancelling", () => {
  const installing = (defaults, cancel) => ({ ...start(defaults), prereqs: { value: PASSING },
    install: { value: { started: true } }, progress: { value: report("installing", 30, null, "Installing Tavo…") }, cancel });

  test("Close during progress cancels instead of closing", async () => {
    await with_setup(installing(FRESH, { value: { canceled: true, partial: false } }), async (t) => {
      await to_progress(t, FRESH);
      await tick(t);
      await t.page.click("#tbClose");
      await wait_for_heading(t, "Setup was canceled");
      const seen = await screen(t);
      assert.equal(seen.lede, "Nothing else was changed.");
      assert.equal(seen.link, null);
      assert.deepEqual(seen.notes, []);
      const calls = await t.calls();
      assert.ok(!calls.some((c) => c.name === "quit" || c.name === "close"), "the window stays open");
      await tick(t, 1800);
      assert.equal((await names(t)).filter((n) => n === "progress").length, 1, "polling stopped");
    });
  });

  test("a poll answer that arrives after Cancel does not undo it", async () => {
    const answers = { ...installing(FRESH, { hold: true }), progress: { hold: true } };
    await with_setup(answers, async (t) => {
      await to_progress(t, FRESH);
      await tick(t);
      await t.wait_for_held("progress");
      await click(t, "Cancel");
      await t.page.click("#tbClose");
      await t.wait_for_held("cancel");
      await t.settle("progress", { value: report("done", 100, true, "Tavo 18.0.0 is installed.") });
      await t.settle("cancel", { value: { canceled: true, partial: true } });
      await wait_for_heading(t, "Setup was canceled");
      assert.equal((await names(t)).filter((n) => n === "cancel").length, 1, "one cancel for two clicks");
      assert.equal((await screen(t)).link, "Remove it");
    });
  });

  const cleanups = [
    { name: "removed", cleanup: { value: { removed: true } }, lede: "What was installed has been removed. You can try again." },
    { name: "a reason", cleanup: { value: { reason: "Nothing was installed.", removed: false } }, lede: "Nothing was installed." },
    { name: "not removed, no reason", cleanup: { value: { removed: false } }, lede: "Nothing to remove." },
    { name: "a rejection", cleanup: { error: "Couldn't run Tavo’s uninstaller: The file is gone. (os error 2)" },
      lede: "Couldn't run Tavo’s uninstaller: The file is gone. (os error 2)" },
  ];
  for (const c of cleanups) {
    test(`Remove it after a partial first install, cleanup answering ${c.name}`, async () => {
      const answers = { ...installing(FRESH, { value: { canceled: true, partial: true } }), cleanup: c.cleanup };
      await with_setup(answers, async (t) => {
        await to_progress(t, FRESH);
        await click(t, "Cancel");
        await wait_for_heading(t, "Setup was canceled");
        assert.deepEqual((await screen(t)).notes,
          ["Part of Tavo may already be on this PC. “Remove it” runs Tavo’s own uninstaller."]);
        await click(t, "Remove it");
        await wait_for_heading(t, "Tavo couldn’t be installed");
        const seen = await screen(t);
        assert.equal(seen.lede, c.lede);
        assert.equal(seen.link, null);
        assert.deepEqual(seen.notes, []);
        assert.equal((await names(t)).filter((n) => n === "cleanup").length, 1);
      });
    });
  }

  test("Cancel during an upgrade keeps the old install and offers no removal", async () => {
    await with_setup(installing(UPGRADE, { value: { canceled: true, partial: true } }), async (t) => {
      await to_progress(t, UPGRADE);
      await click(t, "Cancel");
      await wait_for_heading(t, "Setup was canceled");
      const seen = await screen(t);
      assert.equal(seen.link, null);
      assert.deepEqual(seen.notes, ["Your current Tavo 17.2.0 is still installed."]);
    });
  });

  const ended = [
    { name: "installed", progress: report("done", 100, true, "Tavo 18.0.0 is installed."), heading: "Tavo is installed" },
    { name: "failed", progress: report("fail", 100, false, "The installer stopped with code 5. Nothing else was changed; you can try again."),
      heading: "Tavo couldn’t be installed", lede: "The installer stopped with code 5. Nothing else was changed; you can try again." },
  ];
  for (const c of ended) {
    test(`Cancel after the installer ended shows what it did: ${c.name}`, async () => {
      await with_setup(installing(FRESH, { hold: true }), async (t) => {
        await to_progress(t, FRESH);
        await tick(t);
        await click(t, "Cancel");
        await t.wait_for_held("cancel");
        await t.page.evaluate((p) => window.__TEST_BRIDGE__.answer("progress", { value: p }), c.progress);
        await t.settle("cancel", { value: { canceled: false, partial: false } });
        await wait_for_heading(t, c.heading);
        const seen = await screen(t);
        if (c.lede) assert.equal(seen.lede, c.lede);
        assert.equal(seen.link, null);
      });
    });
  }

  test("a rejected cancel still shows the cancelled screen", async () => {
    await with_setup(installing(FRESH, { error: "gone" }), async (t) => {
      await to_progress(t, FRESH);
      await click(t, "Cancel");
      await wait_for_heading(t, "Setup was canceled");
      assert.equal((await screen(t)).link, null);
    });
  });
});

describe("setup wizard window and text", () => {
  test("Cancel and Close outside progress call quit; a refused quit closes the page", async () => {
    await with_setup({ ...start(FRESH), quit: { error: "not allowed" } }, async (t) => {
      await wait_for_heading(t, "Tavo");
      await t.page.evaluate(() => { window.close = () => { window.__closed = true; }; });
      await click(t, "Cancel");
      await t.page.waitForFunction(() => window.__closed === true, null, { timeout: 5000 });
      assert.deepEqual((await t.calls()).filter((c) => c.kind === "window"), [], "the shell's close is never asked");
    });
    await with_setup({ ...start(UPGRADE), quit: { hold: true } }, async (t) => {
      await wait_for_heading(t, "Update Tavo");
      await t.page.click("#tbClose");
      await t.wait_for_held("quit");
      assert.deepEqual((await t.calls()).filter((c) => c.kind === "window"), [], "the shell's close is never asked");
    });
  });

  test("Escape does what the screen's Cancel does, and nothing where there is none", async () => {
    // The welcome screen's Cancel leaves the wizard.
    await with_setup(start(FRESH), async (t) => {
      await wait_for_heading(t, "Tavo");
      await t.page.keyboard.press("Escape");
      await t.wait_for_call("invoke", "quit");
    });
    // The options and ready screens have none: Escape changes nothing.
    await with_setup({ ...start(FRESH), prereqs: { value: PASSING } }, async (t) => {
      await wait_for_heading(t, "Tavo");
      await click(t, "Install options");
      await wait_for_heading(t, "Install options");
      await t.page.keyboard.press("Escape");
      await click(t, "Continue");
      await wait_for_heading(t, "Ready to install");
      await t.page.keyboard.press("Escape");
      assert.equal((await screen(t)).heading, "Ready to install");
      assert.deepEqual(await names(t), ["defaults", "express", "prereqs"]);
    });
    // During the install Cancel stops the installer and the window stays.
    const answers = { ...start(FRESH), prereqs: { value: PASSING }, install: { value: { started: true } },
      progress: { value: report("installing", 30, null, "Installing Tavo…") },
      cancel: { value: { canceled: true, partial: false } } };
    await with_setup(answers, async (t) => {
      await to_progress(t, FRESH);
      await t.page.keyboard.press("Escape");
      await wait_for_heading(t, "Setup was canceled");
      assert.ok(!(await names(t)).includes("quit"), "the wizard stays open");
      assert.equal((await names(t)).filter((n) => n === "cancel").length, 1);
    });
  });

  test("title bar: drag regions, controls outside them, Minimize through the bridge", async () => {
    await with_setup(start(FRESH), async (t) => {
      await wait_for_heading(t, "Tavo");
      const regions = await t.page.evaluate(() =>
        [".titlebar", ".titlebar-mark", ".titlebar-title", "#tbMin", "#tbClose"].map((s) =>
          document.querySelector(s).hasAttribute("data-shell-drag-region")));
      assert.deepEqual(regions, [true, true, true, false, false]);
      assert.equal(await t.page.getAttribute("#tbMin", "title"), "Minimize");
      assert.equal(await t.page.getAttribute("#tbClose", "aria-label"), "Close");
      await t.page.evaluate(() => window.__TEST_BRIDGE__.answer("window.minimize", { error: "refused" }));
      await t.page.click("#tbMin");
      await t.wait_for_call("window", "minimize");
      assert.equal(await t.page.title(), "Tavo Setup");
      assert.equal(await t.page.getAttribute("html", "lang"), "en");
    });
  });

  test("texts from the commands are shown as text, never as markup", async () => {
    const hostile = `<img id="injected" src="x">&amp; "q" 'a'`;
    const defaults = { ...UPGRADE, existing: { ...UPGRADE.existing, version: hostile } };
    const failing = { checks: [{ detail: hostile, id: `<b id="bold">x</b>`, pass: false, severity: "error" }], ok: false };
    await with_setup({ ...start(defaults), prereqs: { value: failing } }, async (t) => {
      await wait_for_heading(t, "Update Tavo");
      assert.equal((await screen(t)).lede,
        `You have ${hostile}. This updates it to 18.0.0. Your chats, settings and sign-in stay as they are.`);
      await click(t, "See what changes");
      await wait_for_heading(t, "One thing to fix first");
      assert.equal(await t.text(".check-name"), `<b id="bold">x</b>`);
      assert.equal(await t.text(".check-detail"), hostile);
      assert.equal(await t.page.locator("#injected, #bold").count(), 0);
    });
    await with_setup({ defaults: { error: hostile }, express: { value: "choose" } }, async (t) => {
      await wait_for_heading(t, "Tavo couldn’t be installed");
      assert.equal((await screen(t)).lede, hostile);
      assert.equal(await t.page.locator("#injected").count(), 0);
    });
  });
});
