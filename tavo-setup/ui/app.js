// The setup wizard: decides the order of the screens and drives the setup
// program through its commands. Everything that touches the computer happens
// in the program; this script only asks and shows.
(() => {
  "use strict";

  const bridge = window.__SHELL__;
  const $ = (id) => document.getElementById(id);
  const stage = $("stage");
  const footerLeft = $("footerLeft");
  const actions = $("actions");

  const CANCELED = "Installation canceled.";
  const FALLBACK = "Something went wrong.";
  const POLL_MS = 600;
  const LAUNCH_DELAY_MS = 1200;
  const SVG = "http://www.w3.org/2000/svg";

  const state = {
    step: "welcome",
    defaults: null,
    scope: "currentUser",
    desktopShortcut: true,
    prereqs: null,
    progress: null,
    error: null,
    partial: false,
    polling: null,
    express: false,
  };
  // Answers of a poll that has been stopped are dropped, so a late tick cannot
  // undo a cancel or report success twice.
  let pollRun = 0;
  let canceling = false;
  let drawn = null;

  // ---- commands ---------------------------------------------------------

  function reason(err) {
    if (typeof err === "string") return err;
    if (err && typeof err.message === "string") return err.message;
    return FALLBACK;
  }

  function call(command, args) {
    if (!bridge || typeof bridge.invoke !== "function") return Promise.reject(FALLBACK);
    return Promise.resolve()
      .then(() => bridge.invoke(command, args || {}))
      .catch((err) => { throw reason(err); });
  }

  function close() {
    call("quit").catch(() => window.close());
  }

  // ---- what the defaults say ---------------------------------------------

  const VERBS = { install: "Install", upgrade: "Update", reinstall: "Repair", downgrade: "Install" };

  function mode() {
    const m = state.defaults && state.defaults.mode;
    return typeof m === "string" && m !== "" ? m : "install";
  }
  function existing() {
    const e = state.defaults && state.defaults.existing;
    return e && typeof e === "object" ? e : null;
  }
  function existingVersion() {
    const e = existing();
    return e && typeof e.version === "string" ? e.version : "";
  }
  function version() {
    const v = state.defaults && state.defaults.version;
    return typeof v === "string" ? v : "";
  }
  function verb() {
    return VERBS[mode()] || "Install";
  }
  function size() {
    const bytes = state.defaults && state.defaults.payloadBytes;
    if (typeof bytes !== "number" || !bytes) return "";
    return Math.round(bytes / 1000000) + " MB";
  }
  // What the program says about the computer itself (a simulated one).
  function notice() {
    const n = state.defaults && state.defaults.notice;
    return typeof n === "string" ? n : "";
  }
  function destination() {
    const d = (state.defaults && state.defaults.destinations) || {};
    const path = state.scope === "allUsers" ? d.allUsers : d.currentUser;
    return typeof path === "string" ? path : "";
  }

  // ---- drawing ----------------------------------------------------------

  // Builds an element; strings among the children become text nodes, so
  // nothing that comes from a command is ever read as markup.
  function el(tag, props, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(props || {})) {
      if (value === null || value === undefined || value === false) continue;
      if (key === "class") node.className = value;
      else if (key === "text") node.textContent = value;
      else if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
      else node.setAttribute(key, value === true ? "" : String(value));
    }
    for (const child of children) {
      if (child === null || child === undefined || child === false) continue;
      node.append(typeof child === "string" ? document.createTextNode(child) : child);
    }
    return node;
  }

  function svg(cls, size, viewBox, paths) {
    const root = document.createElementNS(SVG, "svg");
    root.setAttribute("class", cls);
    root.setAttribute("width", String(size));
    root.setAttribute("height", String(size));
    root.setAttribute("viewBox", viewBox);
    root.setAttribute("aria-hidden", "true");
    for (const [shape, attrs] of paths) {
      const node = document.createElementNS(SVG, shape);
      for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
      root.append(node);
    }
    return root;
  }

  const mark = () => el("img", { class: "mark", src: "tavo-mark.png", width: 52, height: 52, alt: "", draggable: "false" });

  function resultIcon(ok) {
    const ring = ["circle", { class: "ring", cx: "22", cy: "22", r: "20" }];
    const sign = ok
      ? ["path", { class: "tick", d: "M14 22.5l5.5 5.5L30.5 17" }]
      : ["path", { class: "cross", d: "M16 16l12 12M28 16L16 28" }];
    return svg("result-icon " + (ok ? "ok" : "fail"), 44, "0 0 44 44", [ring, sign]);
  }

  const CHECK_ICONS = {
    pass: [["path", { d: "M3.5 8.5l3 3 6-7" }]],
    warn: [["path", { d: "M8 3.5v5.5" }], ["path", { d: "M8 12.5v0.01" }]],
    fail: [["path", { d: "M4.5 4.5l7 7M11.5 4.5l-7 7" }]],
  };
  const checkIcon = (kind) => svg("check-icon " + kind, 16, "0 0 16 16", CHECK_ICONS[kind]);

  function button(kind, label, onclick, disabled) {
    return el("button", { type: "button", class: "btn btn-" + kind, disabled: !!disabled, onclick }, label);
  }
  const link = (label, onclick) => el("button", { type: "button", class: "link", onclick }, label);

  // Replaces the stage and both footer areas, then hands the keyboard to the
  // screen's primary button (or to `focus`, when the screen names another).
  function draw(step, hero, content, left, buttons, focus) {
    const screen = el("div", { class: "screen" + (hero ? " hero" : "") }, ...content);
    // Only a new screen slides in; a redraw of the same one stays still.
    if (drawn !== step) screen.classList.add("enter");
    drawn = step;
    stage.replaceChildren(screen);
    footerLeft.replaceChildren(...(left ? [left] : []));
    actions.replaceChildren(...(buttons || []));
    requestAnimationFrame(() => {
      const target = focus ? focus() : actions.querySelector(".btn-primary:not(:disabled)");
      if (target) target.focus({ preventScroll: true });
    });
  }

  function emptyFooter() {
    footerLeft.replaceChildren();
    actions.replaceChildren();
  }

  // Only a fresh install has the two-step wizard of options, then checks.
  function stepHead(n) {
    if (existing()) return null;
    const label = "Step " + n + " of 2";
    return el("div", { class: "step-head" },
      el("div", { class: "step-bars", "aria-hidden": "true" },
        el("span", { class: n >= 1 ? "on" : null }),
        el("span", { class: n >= 2 ? "on" : null })),
      el("span", { class: "step-label", "aria-label": label }, label));
  }

  function setStep(step) {
    state.step = step;
    render();
  }

  function render() {
    switch (state.step) {
      case "destination": return drawDestination();
      case "prereqs": return drawReady();
      case "progress": return drawProgress();
      case "success": return drawSuccess();
      case "failure": return drawFailure();
      default: return drawWelcome();
    }
  }

  // ---- screens ----------------------------------------------------------

  const WELCOME = {
    install: () => ["Tavo",
      "A private AI assistant that runs models on your PC and works in your own folders, asking before it acts."],
    upgrade: () => ["Update Tavo",
      "You have " + existingVersion() + ". This updates it to " + version() +
      ". Your chats, settings and sign-in stay as they are."],
    reinstall: () => ["Repair Tavo",
      "Tavo " + version() + " is already installed. Repairing puts its program files back; your chats and settings stay."],
    downgrade: () => ["Install an older Tavo?",
      "Tavo " + existingVersion() + " is installed. Continuing replaces it with the older " + version() + "."],
  };

  function drawWelcome() {
    const m = mode();
    const e = existing();
    if (e && typeof e.scope === "string" && e.scope !== "") state.scope = e.scope;
    const [heading, lede] = (WELCOME[m] || WELCOME.install)();
    const meta = m === "install" || !WELCOME[m]
      ? ["Version " + version(), "Installs just for you", "No admin needed"]
      : ["Version " + version(), size()].filter((item) => item !== "");
    const content = [
      mark(),
      el("h1", { text: heading }),
      el("p", { class: "lede", text: lede }),
      m === "downgrade" ? el("p", { class: "note warn",
        text: "Older versions may not open data saved by newer ones. Keep the newer version unless you were asked to roll back." }) : null,
      notice() ? el("p", { class: "note warn", text: notice() }) : null,
      el("div", { class: "meta" }, ...meta.map((item) => el("span", { text: item }))),
    ];
    if (m === "downgrade") {
      draw("welcome", true, content, null,
        [button("secondary", "Cancel", close), button("primary", "Continue", runChecks)]);
      return;
    }
    const side = e
      ? link("See what changes", runChecks)
      : link("Install options", () => setStep("destination"));
    draw("welcome", true, content, side,
      [button("secondary", "Cancel", close), button("primary", verb(), runExpress)]);
  }

  const CHOICES = [
    { scope: "currentUser", title: "Just for me", hint: "Recommended. No administrator permission needed." },
    { scope: "allUsers", title: "Everyone on this PC", hint: "Windows will ask for administrator permission." },
  ];

  function drawDestination(focusScope) {
    const choose = (scope) => {
      state.scope = scope;
      drawDestination(scope);
    };
    const radios = CHOICES.map((c, i) => {
      const checked = state.scope === c.scope;
      return el("button", {
        type: "button", class: "radio", role: "radio", "aria-checked": checked ? "true" : "false",
        tabindex: checked || (i === 0 && !CHOICES.some((x) => x.scope === state.scope)) ? "0" : "-1",
        "data-scope": c.scope,
        onclick: () => choose(c.scope),
        onkeydown: (ev) => {
          const step = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 }[ev.key];
          if (!step) return;
          ev.preventDefault();
          choose(CHOICES[(i + step + CHOICES.length) % CHOICES.length].scope);
        },
      },
      el("span", { class: "dot", "aria-hidden": "true" }),
      el("span", { class: "radio-title", text: c.title }),
      el("span", { class: "radio-hint", text: c.hint }));
    });
    const shortcut = el("input", { type: "checkbox", id: "desktopShortcut", checked: state.desktopShortcut });
    shortcut.addEventListener("change", () => { state.desktopShortcut = shortcut.checked; });
    draw("destination", false, [
      stepHead(1),
      el("h1", { class: "compact", text: "Install options" }),
      el("div", { class: "radio-list", role: "radiogroup", "aria-label": "Who uses Tavo on this PC" }, ...radios),
      el("div", { class: "field" },
        el("div", { class: "field-label", id: "locationLabel", text: "Location" }),
        el("div", { class: "path", "aria-labelledby": "locationLabel", text: destination() })),
      el("label", { class: "check" }, shortcut, el("span", { text: "Create a desktop shortcut" })),
    ], null, [
      button("secondary", "Back", () => setStep("welcome")),
      button("primary", "Continue", runChecks),
    ], focusScope ? () => stage.querySelector(`.radio[data-scope="${focusScope}"]`) : null);
  }

  function drawChecking() {
    draw("checking", true, [
      mark(),
      el("h1", { text: "Checking this PC…" }),
      el("p", { class: "lede", text: "This takes a second." }),
    ], null, []);
  }

  function checkKind(check) {
    if (!check || check.pass === false) return "fail";
    return check.severity === "warn" ? "warn" : "pass";
  }
  const asText = (v) => (typeof v === "string" ? v : v === null || v === undefined ? "" : String(v));

  function drawReady() {
    const answer = state.prereqs || {};
    const ok = answer.ok === true;
    const checks = Array.isArray(answer.checks) ? answer.checks : [];
    const heading = ok ? "Ready to " + verb().toLowerCase() : "One thing to fix first";
    draw("prereqs", false, [
      stepHead(2),
      el("h1", { class: "compact", text: heading }),
      el("ul", { class: "checks" }, ...checks.map((c) => {
        const kind = checkKind(c);
        return el("li", { class: "check-item " + kind },
          checkIcon(kind),
          el("div", { class: "check-text" },
            el("div", { class: "check-name", text: asText(c && c.id) }),
            el("div", { class: "check-detail", text: asText(c && c.detail) })));
      })),
    ], null, [
      button("secondary", "Back", () => setStep(existing() ? "welcome" : "destination")),
      button("primary", verb(), startInstall, !ok),
    ]);
  }

  const PROGRESS_HEADINGS = { Install: "Installing Tavo", Update: "Updating Tavo", Repair: "Repairing Tavo" };

  function drawProgress() {
    const cancel = button("danger", "Cancel", cancelInstall);
    draw("progress", true, [
      mark(),
      el("h1", { text: PROGRESS_HEADINGS[verb()] }),
      el("p", { class: "lede", text: state.express
        ? "You can keep working. Tavo opens when it’s done."
        : "This takes about a minute. You can keep working." }),
      el("div", { class: "bar", id: "bar", role: "progressbar", "aria-label": "Install progress",
        "aria-valuemin": "0", "aria-valuemax": "100", "aria-valuenow": "4" },
        el("div", { class: "bar-fill", id: "barFill" })),
      el("p", { class: "status", id: "status", text: "Preparing…" }),
    ], null, [cancel]);
    $("barFill").style.width = "4%";
    updateBar();
  }

  // Changes the bar in place so that its width animates from the last value.
  function updateBar() {
    const bar = $("bar");
    if (state.step !== "progress" || !bar) return;
    const report = state.progress;
    let percent = 4;
    let message = "Preparing…";
    if (report) {
      percent = typeof report.percent === "number" && Number.isFinite(report.percent) ? report.percent : 0;
      message = typeof report.message === "string" ? report.message : "";
    }
    percent = Math.min(100, Math.max(4, percent));
    $("barFill").style.width = percent + "%";
    bar.setAttribute("aria-valuenow", String(percent));
    $("status").textContent = message;
  }

  function drawSuccess() {
    const heading = verb() === "Update" ? "Updated to " + version()
      : verb() === "Repair" ? "Tavo is repaired" : "Tavo is installed";
    const content = [resultIcon(true), el("h1", { text: heading })];
    if (state.express) {
      content.push(el("p", { class: "lede", text: "Opening Tavo…" }));
      draw("success", true, content, null, []);
      setTimeout(() => {
        call("launch").catch((err) => {
          state.express = false;
          state.error = err;
          setStep("failure");
        });
      }, LAUNCH_DELAY_MS);
      return;
    }
    const where = state.desktopShortcut && !existing() ? " and on your desktop" : "";
    content.push(el("p", { class: "lede",
      text: "Find Tavo in the Start menu" + where + ". You can remove it any time from Settings → Apps." }));
    const open = button("primary", "Open Tavo", () => {
      open.disabled = true;
      call("launch").catch((err) => {
        state.error = err;
        setStep("failure");
      });
    });
    draw("success", true, content, null, [button("secondary", "Close", close), open]);
  }

  function drawFailure() {
    state.express = false;
    const canceled = state.error === CANCELED;
    const e = existing();
    const content = canceled
      ? [mark(), el("h1", { text: "Setup was canceled" }), el("p", { class: "lede", text: "Nothing else was changed." })]
      : [resultIcon(false), el("h1", { text: "Tavo couldn’t be installed" }),
        el("p", { class: "lede", text: state.error || FALLBACK })];
    let side = null;
    if (state.partial && !e) {
      content.push(el("p", { class: "note warn",
        text: "Part of Tavo may already be on this PC. “Remove it” runs Tavo’s own uninstaller." }));
      side = link("Remove it", () => {
        side.disabled = true;
        call("cleanup").catch((err) => ({ reason: err })).then((answer) => {
          const a = answer && typeof answer === "object" ? answer : {};
          state.partial = false;
          state.error = a.removed === true ? "What was installed has been removed. You can try again."
            : typeof a.reason === "string" && a.reason !== "" ? a.reason : "Nothing to remove.";
          setStep("failure");
        });
      });
    }
    if (e) content.push(el("p", { class: "note", text: "Your current Tavo " + existingVersion() + " is still installed." }));
    draw("failure", true, content, side, [
      button("secondary", "Close", close),
      // Without the defaults there is nothing to show on the welcome screen, so ask for them again.
      button("primary", "Try again", () => (state.defaults ? setStep("welcome") : start())),
    ]);
  }

  // ---- flow -------------------------------------------------------------

  function fail(err) {
    state.error = err;
    setStep("failure");
  }

  function runChecks() {
    state.step = "checking";
    drawChecking();
    call("prereqs", { scope: state.scope }).then((answer) => {
      state.prereqs = answer;
      setStep("prereqs");
    }, fail);
  }

  function runExpress() {
    state.express = true;
    state.step = "checking";
    emptyFooter();
    // A fresh install's one click is the per-user install the welcome screen describes.
    const e = existing();
    state.scope = e && typeof e.scope === "string" && e.scope !== "" ? e.scope : "currentUser";
    call("prereqs", { scope: state.scope }).then((answer) => {
      state.prereqs = answer;
      if (!answer || answer.ok !== true) {
        state.express = false;
        setStep("prereqs");
        return;
      }
      startInstall();
    }, fail);
  }

  function startInstall() {
    state.progress = null;
    canceling = false;
    setStep("progress");
    call("install", { scope: state.scope, desktopShortcut: state.desktopShortcut }).then(() => {
      if (state.step === "progress" && !canceling) pollProgress();
    }, (err) => {
      if (state.step === "progress" && !canceling) fail(err);
    });
  }

  function stopPolling() {
    if (state.polling !== null) clearInterval(state.polling);
    state.polling = null;
    pollRun++;
  }

  function pollProgress() {
    stopPolling();
    const run = pollRun;
    state.polling = setInterval(() => {
      call("progress").then((report) => {
        if (run !== pollRun) return;
        const r = report && typeof report === "object" ? report : {};
        if (r.ok === true) {
          stopPolling();
          setStep("success");
        } else if (r.ok === false) {
          stopPolling();
          fail(typeof r.message === "string" ? r.message : "");
        } else {
          state.progress = r;
          updateBar();
        }
      }, (err) => {
        if (run !== pollRun) return;
        stopPolling();
        fail(err);
      });
    }, POLL_MS);
  }

  function cancelInstall() {
    if (canceling) return;
    canceling = true;
    stopPolling();
    for (const b of actions.querySelectorAll("button")) b.disabled = true;
    call("cancel").catch(() => ({})).then((answer) => {
      if (answer && answer.canceled === false) {
        // The installer had already ended: its own outcome is what happened.
        call("progress").then((r) => {
          canceling = false;
          const report = r && typeof r === "object" ? r : {};
          if (report.ok === true) setStep("success");
          else fail(typeof report.message === "string" && report.message !== "" ? report.message : CANCELED);
        }, () => {
          canceling = false;
          fail(CANCELED);
        });
        return;
      }
      canceling = false;
      state.partial = !!answer && answer.partial === true;
      fail(CANCELED);
    });
  }

  // ---- title bar and start -----------------------------------------------

  $("tbMin").addEventListener("click", () => {
    try {
      Promise.resolve(bridge.window.minimize()).catch(() => {});
    } catch {
      // No window to minimize: nothing to do.
    }
  });
  $("tbClose").addEventListener("click", () => {
    if (state.step === "progress") cancelInstall();
    else close();
  });
  // Escape does what the screen's Cancel does, on the screens that have one.
  document.addEventListener("keydown", (ev) => {
    if (ev.key !== "Escape" || ev.repeat) return;
    const cancel = [...actions.querySelectorAll("button")].find((b) => b.textContent === "Cancel" && !b.disabled);
    if (!cancel) return;
    ev.preventDefault();
    cancel.click();
  });

  function start() {
    const defaults = call("defaults").then((value) => ({ value }), (error) => ({ error }));
    const express = call("express").catch(() => "choose");
    Promise.all([defaults, express]).then(([d, how]) => {
      if ("error" in d) {
        fail(d.error);
        return;
      }
      const answer = d.value && typeof d.value === "object" ? d.value : {};
      state.defaults = answer;
      state.scope = typeof answer.scope === "string" && answer.scope !== "" ? answer.scope : "currentUser";
      state.desktopShortcut = answer.desktopShortcut !== false;
      if (how === "quick" && mode() !== "downgrade") runExpress();
      else if (how === "wizard" && !existing() && mode() !== "downgrade") setStep("destination");
      else setStep("welcome");
    });
  }

  start();
})();
