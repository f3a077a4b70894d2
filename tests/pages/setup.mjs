// The setup wizard served as the setup program's page server answers it:
// index.html with its script, style sheet and mark from the same origin, with
// a scripted bridge for its commands.
import { join } from "node:path";
import { HERE, open_page } from "./harness.mjs";

export const SETUP_UI = join(HERE, "..", "..", "tavo-setup", "ui");

const USER_DIR = "C:\\Users\\ada\\AppData\\Local\\Programs\\Tavo";
const MACHINE_DIR = "C:\\Program Files\\Tavo";

// Answers of `defaults` for each kind of computer the wizard meets.
export function defaults_for(mode, existing_version = null, scope = "currentUser") {
  const existing = mode === "install" ? null : {
    version: existing_version,
    location: scope === "allUsers" ? MACHINE_DIR : USER_DIR,
    uninstall: `"${scope === "allUsers" ? MACHINE_DIR : USER_DIR}\\uninstall.exe"`,
    scope,
  };
  return {
    version: "18.0.0",
    destination: existing ? existing.location : USER_DIR,
    destinations: { allUsers: MACHINE_DIR, currentUser: USER_DIR },
    scope,
    desktopShortcut: true,
    existing,
    mode,
    payloadBytes: 42509183,
  };
}
export const FRESH = defaults_for("install");
export const UPGRADE = defaults_for("upgrade", "17.2.0");
export const REPAIR = defaults_for("reinstall", "18.0.0");
export const DOWNGRADE = defaults_for("downgrade", "19.1.0");
export { MACHINE_DIR, USER_DIR };

const check = (id, pass, severity, detail) => ({ detail, id, pass, severity });
export const PASSING = {
  checks: [
    check("This PC", true, "error", "64-bit Windows"),
    check("Disk space", true, "error", "12.3 GB free on the install drive, about 0.5 GB needed"),
    check("Installer integrity", true, "error", "Tavo 18.0.0 installer, SHA-256 0123456789abcdef…"),
  ],
  ok: true,
};
export const FAILING = {
  checks: [
    check("This PC", true, "error", "64-bit Windows"),
    check("Disk space", false, "error", "0.2 GB free on the install drive, about 0.5 GB needed"),
    check("Tavo is open", true, "warn", "Tavo will be closed during the install. Your chats are saved."),
    check("Odd warning", false, "warn", "a failing check of severity warn"),
    check("Existing install", true, "info", "Tavo 17.2.0 is installed: it will be upgraded to 18.0.0."),
  ],
  ok: false,
};

export const report = (phase, percent, ok, message) =>
  ({ phase, message, percent, ok, exePath: ok ? `${USER_DIR}\\Tavo.exe` : null, seconds: 4 });

// Opens the wizard with `answers` for the bridge; the page's timers run on the
// manual clock unless `clock` is false.
export function open_setup(browser, answers, options = {}) {
  return open_page(browser, "index.html", {
    dir: SETUP_UI,
    assets: true,
    clock: options.clock !== false,
    viewport: { width: 680, height: 460 },
    ...options,
    bridge: { answers },
  });
}

// What a person sees: the current heading, lead, buttons and footer link.
export function screen(t) {
  return t.page.evaluate(() => {
    const texts = (sel) => [...document.querySelectorAll(sel)].map((e) => e.textContent);
    return {
      heading: document.querySelector("#stage h1")?.textContent ?? null,
      lede: document.querySelector("#stage .lede")?.textContent ?? null,
      notes: texts("#stage .note"),
      meta: texts("#stage .meta > span"),
      link: texts("#footerLeft button")[0] ?? null,
      buttons: texts("#actions button"),
      step: document.querySelector("#stage .step-label")?.textContent ?? null,
    };
  });
}

export function wait_for_heading(t, heading) {
  return t.wait_for_text("#stage h1", heading);
}

export async function click(t, name) {
  await t.page.locator("footer").getByRole("button", { name, exact: true }).click();
}
