#!/usr/bin/env python3
"""Runs Tavo's benchmarks and their baselines side by side and prints one table.

Desktop figures (start, memory, idle CPU) come from real programs on the
current X display; throughput figures from the Google Benchmark programs in
bench/ and from the curl tool. Every figure is the median of several runs, and
every process started here is ended here, also when a run fails.

Usage: run_bench.py BUILD_DIR [--runs N] [--idle SECONDS] [--settle SECONDS]
                    [--only desktop|throughput] [--tavo-before EXE] [--dmabuf] [--programs LIST]
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

PAGE_WAIT_S = 60.0

# ---------------------------------------------------------------- processes

STARTED = []  # every Popen of ours, for the final clean-up


def children_map():
    kids = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The name field may hold spaces and parentheses: split after its end.
        fields = stat[stat.rfind(")") + 2:].split()
        kids.setdefault(int(fields[1]), []).append(int(name))
    return kids


def process_tree(pid):
    """pid and all its descendants that are alive now."""
    kids = children_map()
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        if os.path.exists(f"/proc/{p}"):
            out.append(p)
        todo.extend(kids.get(p, []))
    return out


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def start(argv, env, cwd=None, stdout=subprocess.DEVNULL):
    p = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout,
                         stderr=subprocess.DEVNULL, start_new_session=True)
    STARTED.append(p)
    return p


def stop(p, timeout=5.0):
    """Ends p and everything it started; returns the pids still alive after."""
    tree = process_tree(p.pid)
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in tree:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        try:
            os.killpg(p.pid, sig)
        except (ProcessLookupError, PermissionError):
            pass
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            p.poll()
            if not any(alive(pid) for pid in tree):
                break
            time.sleep(0.05)
        if not any(alive(pid) for pid in tree):
            break
    try:
        p.wait(timeout=1)
    except subprocess.TimeoutExpired:
        pass
    return [pid for pid in tree if alive(pid)]


def stop_all():
    for p in STARTED:
        if p.poll() is None or process_tree(p.pid)[1:]:
            stop(p, timeout=2)


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    return total


def cpu_ns(pids):
    """CPU time of each thread of pids, in nanoseconds. The scheduler's figures
    are exact where utime/stime count whole clock ticks, which an idle program
    rarely fills in 30 s."""
    out = {}
    for pid in pids:
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    out[(pid, int(tid))] = int(f.read().split()[0])
            except (OSError, IndexError, ValueError):
                pass
    return out


# ---------------------------------------------------------------- the test backend

def read_log(path):
    entries = []
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                try:
                    entries.append(json.loads(line))
                except ValueError:
                    pass
    except OSError:
        pass
    return entries


def is_page_request(entry):
    path = entry.get("path", "")
    return (entry.get("kind") == "request" and entry.get("method") == "GET" and
            (path == "/" or path.startswith("/?") or path.startswith("/index.html")))


def wait_first_page(log, proc, deadline_s=PAGE_WAIT_S):
    """The wall-clock time of the backend's first page request, in seconds."""
    deadline = time.monotonic() + deadline_s
    while time.monotonic() < deadline:
        for e in read_log(log):
            if is_page_request(e):
                return e["time_us"] / 1e6
        if proc.poll() is not None:
            raise RuntimeError(f"{proc.args[0]} ended with {proc.returncode} before the page was asked for")
        time.sleep(0.01)
    raise RuntimeError(f"no page request within {deadline_s:.0f} s")


def backend_pid(log):
    for e in read_log(log):
        if e.get("kind") == "start":
            return e.get("pid")
    return None


def start_backend(exe, home, log):
    """A standalone test backend for the baselines: (process, url)."""
    token = os.urandom(32).hex()
    env = dict(os.environ, TAVO_LOCAL_TOKEN=token, TAVO_PARENT_PID=str(os.getpid()))
    env.pop("TAVO_TEST_BACKEND_LOG", None)
    if log:  # logging costs a file append per request: off for throughput
        env["TAVO_TEST_BACKEND_LOG"] = log
    p = start([exe], env, cwd=home, stdout=subprocess.PIPE)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        line = p.stdout.readline()
        if not line:
            break
        text = line.decode("utf-8", "replace").strip()
        if text.startswith("TAVO_LOCAL_READY "):
            p.stdout.close()
            port = int(text.split()[1])
            return p, f"http://127.0.0.1:{port}/?local={token}", port, token
    stop(p)
    raise RuntimeError("the test backend did not get ready")


# ---------------------------------------------------------------- desktop runs

def user_env(home):
    """A fresh user: its own HOME and XDG folders (the runtime one too), nothing remembered."""
    env = dict(os.environ)
    env["HOME"] = home
    for var, sub in (("XDG_CONFIG_HOME", ".config"), ("XDG_DATA_HOME", ".local/share"),
                     ("XDG_CACHE_HOME", ".cache"), ("XDG_STATE_HOME", ".local/state")):
        env[var] = os.path.join(home, sub)
        os.makedirs(env[var], exist_ok=True)
    # A runtime folder of its own: in the shared one, a Tavo already running
    # for this user would take the start and the run would measure nothing.
    env["XDG_RUNTIME_DIR"] = os.path.join(home, "run")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    env.pop("TAVO_LOCAL_TOKEN", None)
    return env


def chromium_argv(url, home):
    argv = ["chromium", f"--app={url}", f"--user-data-dir={home}/chromium",
            "--no-first-run", "--no-default-browser-check", "--password-store=basic",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--disable-quic", "--disable-gpu"]
    if os.geteuid() == 0:
        argv.append("--no-sandbox")  # Chromium refuses to start as root otherwise
    return argv


def desktop_run(variant, tools, settle_s, idle_s):
    """One start of one program: start time, PSS after settling, idle CPU."""
    kind = variant["kind"]
    home = tempfile.mkdtemp(prefix=f"tavo-bench-{kind}-")
    log = os.path.join(home, "backend.log")
    backend = None
    prog = None
    try:
        env = user_env(home)
        for name, value in variant.get("env", {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        if kind == "tavo":
            env["TAVO_LOCAL_BACKEND"] = tools["backend"]
            env["TAVO_TEST_BACKEND_LOG"] = log
            argv = [variant.get("exe", tools["tavo"]), "--local"]
        elif kind in ("floor-b", "floor-c"):
            # Starts the backend itself, as Tavo does; the log comes through the environment.
            env["TAVO_TEST_BACKEND_LOG"] = log
            argv = [tools["two_views"], "--backend", tools["backend"]] + (["--poll"] if kind == "floor-c" else [])
        elif kind == "floor-a":
            backend, url, _, _ = start_backend(tools["backend"], home, log)
            argv = [tools["two_views"], url]
        else:
            backend, url, _, _ = start_backend(tools["backend"], home, log)
            argv = [tools["minimal"], url] if kind == "minimal" else chromium_argv(url, home)
        t0 = time.time()
        prog = start(argv, env, cwd=home)
        started = wait_first_page(log, prog) - t0

        time.sleep(settle_s)
        # A backend the program started itself is counted apart.
        skip = {backend_pid(log)} if kind in ("tavo", "floor-b", "floor-c") else set()
        pids = [p for p in process_tree(prog.pid) if p not in skip]
        memory = pss_kib(pids)
        backend_memory = pss_kib([p for p in skip if p])

        before = cpu_ns(process_tree(prog.pid))
        time.sleep(idle_s)
        after = cpu_ns(process_tree(prog.pid))
        used = sum(t - before.get(k, 0) for k, t in after.items() if k[0] not in skip)
        backend_used = sum(t - before.get(k, 0) for k, t in after.items() if k[0] in skip)
        # Where the idle time goes: the program's main thread, its other threads, its child processes.
        parts = {"main": 0, "threads": 0, "children": 0}
        for (pid, tid), t in after.items():
            if pid not in skip:
                part = "children" if pid != prog.pid else "main" if tid == pid else "threads"
                parts[part] += t - before.get((pid, tid), 0)
        if prog.poll() is not None:
            raise RuntimeError(f"{argv[0]} ended with {prog.returncode} during the run")
        return {
            "start_s": started,
            "pss_mib": memory / 1024,
            "processes": len(pids),
            "cpu_pct": 100.0 * used / 1e9 / idle_s,
            "backend_pss_mib": backend_memory / 1024,
            "backend_cpu_pct": 100.0 * backend_used / 1e9 / idle_s,
            **{f"{part}_ms_s": ns / 1e6 / idle_s for part, ns in parts.items()},
        }
    finally:
        left = []
        if prog:
            left += stop(prog)
        if backend:
            left += stop(backend)
        shutil.rmtree(home, ignore_errors=True)
        if left:
            raise RuntimeError(f"{kind}: processes left running: {left}")


def main_window_shown(pid):
    """Whether the process shows a window titled "Tavo" (the main window)."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^Tavo$"],
                         capture_output=True, text=True, timeout=10)
    return out.returncode == 0 and out.stdout.strip() != ""


def chooser_run(variant, tools, settle_s, idle_s):
    """A first start with no mode remembered, so the first-run page shows its
    chooser and stays on it: CPU of every process of Tavo over the idle window."""
    home = tempfile.mkdtemp(prefix="tavo-bench-chooser-")
    prog = None
    try:
        env = user_env(home)
        env["TAVO_LOCAL_BACKEND"] = tools["backend"]  # the Local card enabled, nothing started
        prog = start([variant.get("exe", tools["tavo"])], env, cwd=home)
        deadline = time.monotonic() + PAGE_WAIT_S
        while not main_window_shown(prog.pid):
            if prog.poll() is not None:
                raise RuntimeError(f"tavo ended with {prog.returncode} before its window showed")
            if time.monotonic() > deadline:
                raise RuntimeError(f"no main window within {PAGE_WAIT_S:.0f} s")
            time.sleep(0.1)
        time.sleep(settle_s)  # the page, its script and the chooser's first frames
        pids = process_tree(prog.pid)
        before = cpu_ns(pids)
        time.sleep(idle_s)
        after = cpu_ns(process_tree(prog.pid))
        if prog.poll() is not None:
            raise RuntimeError(f"tavo ended with {prog.returncode} during the run")
        used = sum(t - before.get(k, 0) for k, t in after.items())
        return {"cpu_pct": 100.0 * used / 1e9 / idle_s, "processes": len(pids)}
    finally:
        left = stop(prog) if prog else []
        shutil.rmtree(home, ignore_errors=True)
        if left:
            raise RuntimeError(f"chooser: processes left running: {left}")


# ---------------------------------------------------------------- throughput

def google_benchmark(exe, reps, env=None):
    """Median items_per_second of each benchmark in exe."""
    out = subprocess.run([exe, f"--benchmark_repetitions={reps}", "--benchmark_report_aggregates_only=true",
                          "--benchmark_format=json", "--benchmark_min_time=0.5"],
                         check=True, capture_output=True, text=True, env=env, timeout=600)
    rates = {}
    for b in json.loads(out.stdout)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            rates[b["run_name"].split("/")[0]] = b["items_per_second"]
    return rates


def curl_rate(backend_exe, reps, requests=2000):
    """Requests per second of one curl process fetching `requests` URLs in turn,
    each on a fresh connection with the same headers as local_http."""
    home = tempfile.mkdtemp(prefix="tavo-bench-curl-")
    backend = None
    try:
        backend, _, port, token = start_backend(backend_exe, home, None)
        config = os.path.join(home, "urls.conf")
        with open(config, "w") as f:
            for _ in range(requests):
                f.write(f'url = "http://127.0.0.1:{port}/api/operator/desktop/overlay"\noutput = "/dev/null"\n')
        argv = ["curl", "--silent", "--fail", "--noproxy", "*", "--no-keepalive",
                "-H", f"X-Tavo-Shell: {token}", "-H", "X-Requested-With: tavo", "-H", "Accept:",
                "--config", config]
        rates = []
        for _ in range(reps):
            t0 = time.perf_counter()
            subprocess.run(argv, check=True, timeout=300)
            rates.append(requests / (time.perf_counter() - t0))
        return statistics.median(rates)
    finally:
        if backend:
            stop(backend)
        shutil.rmtree(home, ignore_errors=True)


# ---------------------------------------------------------------- table

def fmt(value, unit):
    if value is None:
        return "n/a"
    if unit == "/s":
        return f"{value:,.0f}/s"
    if unit == "s":
        return f"{value:.3f} s"
    if unit == "MiB":
        return f"{value:.1f} MiB"
    if unit == "%":
        return f"{value:.3f} %"
    return f"{value}"


def print_table(rows):
    head = ("figure", "Tavo", "baseline", "baseline value", "Tavo ÷ baseline", "better")
    cells = [head]
    for figure, ours, base_name, base, unit, better in rows:
        ratio = f"{ours / base:.2f}" if ours is not None and base else "n/a"
        cells.append((figure, fmt(ours, unit), base_name, fmt(base, unit), ratio, better))
    widths = [max(len(r[i]) for r in cells) for i in range(len(head))]
    for n, r in enumerate(cells):
        print("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())
        if n == 0:
            print("  ".join("-" * w for w in widths))


def median_of(runs, key):
    values = [r[key] for r in runs]
    return statistics.median(values) if values else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--idle", type=float, default=30.0, help="idle CPU window, seconds")
    ap.add_argument("--settle", type=float, default=5.0, help="wait after the page request before PSS")
    ap.add_argument("--only", choices=["desktop", "throughput"], help="run one half only")
    ap.add_argument("--tavo-before", metavar="EXE", help="another tavo build, run beside this one")
    ap.add_argument("--dmabuf", action="store_true",
                    help="also run Tavo with WEBKIT_DISABLE_DMABUF_RENDERER=0 and =1 set explicitly")
    ap.add_argument("--programs", metavar="LIST",
                    help="desktop programs to run, comma-separated: tavo,minimal,floor-a,floor-b,floor-c,"
                         "chromium,chooser"
                         " (default all; --tavo-before and --dmabuf add theirs)")
    args = ap.parse_args()

    build = os.path.abspath(args.build)
    tools = {
        "backend": os.path.join(build, "tests/fixtures/tavo-test-backend"),
        "minimal": os.path.join(build, "bench/minimal-webkit"),
        "tavo": os.path.join(build, "src/tavo"),
        "two_views": os.path.join(build, "bench/two-views"),
    }
    for name in ("backend", "minimal", "two_views"):
        if not os.access(tools[name], os.X_OK):
            sys.exit(f"bench: {tools[name]} is not built")
    have_tavo = os.access(tools["tavo"], os.X_OK)
    have_chromium = shutil.which("chromium") is not None

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    rows = []
    notes = []
    try:
        if args.only != "desktop":
            print(f"bench: throughput ({args.runs} repetitions each)", file=sys.stderr, flush=True)
            http = google_benchmark(os.path.join(build, "bench/bench_local_http"), args.runs,
                                    env=dict(os.environ, TAVO_LOCAL_BACKEND=tools["backend"]))
            curl = curl_rate(tools["backend"], args.runs)
            rows.append(("local_http requests", http["BM_LocalHttp"], "libcurl, same process", http["BM_BaselineLibcurl"],
                         "/s", "higher"))
            rows.append(("local_http requests", http["BM_LocalHttp"], "curl --config, 2000 URLs", curl, "/s", "higher"))
            rows.append(("local_http requests", http["BM_LocalHttp"], "plain blocking socket, same process",
                         http["BM_BaselinePlainSocket"], "/s", "higher"))
            pages = google_benchmark(os.path.join(build, "bench/bench_page_store"), args.runs)
            rows.append(("first-run page served", pages["BM_ServeFirstRunPage"], "read page file from disk",
                         pages["BM_BaselineReadPageFile"], "/s", "higher"))
            setup = google_benchmark(os.path.join(build, "bench/bench_setup"), args.runs)
            rows.append(("setup: installer fingerprint (42.5 MB)", setup["BM_SetupFingerprint"], "sha256sum",
                         setup["BM_BaselineSha256sum"], "/s", "higher"))
            rows.append(("setup: installer extraction (42.5 MB)", setup["BM_SetupExtraction"], "cp + sha256sum",
                         setup["BM_BaselineCpSha256sum"], "/s", "higher"))

        if args.only != "throughput":
            variants = {}
            if have_tavo:
                variants["tavo"] = {"kind": "tavo", "name": "Tavo"}
            if args.tavo_before:
                variants["before"] = {"kind": "tavo", "exe": os.path.abspath(args.tavo_before),
                                      "name": "Tavo before"}
            if args.dmabuf and have_tavo:
                # Unset lets Tavo choose by itself from what the display offers.
                for v in ("0", "1", None):
                    variants[f"dmabuf{v}"] = {"kind": "tavo", "name": f"Tavo, DISABLE_DMABUF={v or '(unset)'}",
                                              "env": {"WEBKIT_DISABLE_DMABUF_RENDERER": v}}
            variants["minimal"] = {"kind": "minimal", "name": "minimal WebKitGTK"}
            variants["floor-a"] = {"kind": "floor-a", "name": "floor (a): two views"}
            variants["floor-b"] = {"kind": "floor-b", "name": "floor (b): two views + backend"}
            variants["floor-c"] = {"kind": "floor-c", "name": "floor (c): (b) + the pollers' requests"}
            if have_chromium:
                variants["chromium"] = {"kind": "chromium", "name": "Chromium --app"}
            if have_tavo:
                variants["chooser"] = {"kind": "chooser", "name": "Tavo, first-run chooser"}
            if args.tavo_before:
                variants["chooser-before"] = {"kind": "chooser", "exe": os.path.abspath(args.tavo_before),
                                              "name": "Tavo before, first-run chooser"}
            if args.programs:
                chosen = set(args.programs.split(","))
                fixed = {"tavo", "minimal", "floor-a", "floor-b", "floor-c", "chromium", "chooser"}
                variants = {k: v for k, v in variants.items()
                            if k in chosen or (k not in fixed and (k != "chooser-before" or "chooser" in chosen))}
            results = {k: [] for k in variants}
            for n in range(args.runs):
                # Interleaved, so that a slow phase of the machine hits every program alike.
                for key, variant in variants.items():
                    print(f"bench: {variant['name']} run {n + 1}/{args.runs}", file=sys.stderr, flush=True)
                    try:
                        run = chooser_run if variant["kind"] == "chooser" else desktop_run
                        results[key].append(run(variant, tools, args.settle, args.idle))
                    except RuntimeError as e:
                        # One failed start must not cost the figures of the others.
                        print(f"bench: {variant['name']} run {n + 1} failed: {e}", file=sys.stderr, flush=True)
                        notes.append(f"{variant['name']} run {n + 1} failed: {e}")
                        stop_all()
            pairs = [("tavo", base) for base in ("minimal", "floor-a", "floor-b", "floor-c", "chromium")]
            pairs += [("tavo", "before"), ("dmabuf0", "dmabuf1"), ("dmabufNone", "dmabuf1")]
            for key, figure, unit in (("start_s", "start to first page request", "s"),
                                      ("pss_mib", f"PSS {args.settle:.0f} s after the page", "MiB"),
                                      ("cpu_pct", f"idle CPU over {args.idle:.0f} s (of one core)", "%")):
                for ours, base in pairs:
                    if ours in results and base in results and results[ours]:
                        figure_name = figure if ours == "tavo" else f"{figure} [{variants[ours]['name']}]"
                        rows.append((figure_name, median_of(results[ours], key), variants[base]["name"],
                                     median_of(results[base], key), unit, "lower"))
            # The first-run page at rest, against the goal of a tenth of one core.
            if results.get("chooser"):
                figure = f"first-run chooser CPU over {args.idle:.0f} s (of one core)"
                ours = median_of(results["chooser"], "cpu_pct")
                rows.append((figure, ours, "goal", 10.0, "%", "lower"))
                if results.get("chooser-before"):
                    rows.append((figure, ours, "Tavo before", median_of(results["chooser-before"], "cpu_pct"),
                                 "%", "lower"))
            for key, variant in variants.items():
                if results[key]:
                    notes.append(f"{variant['name']}: {statistics.median(r['processes'] for r in results[key]):.0f}"
                                 f" processes counted, {len(results[key])} good runs")
            for key, variant in variants.items():
                if results[key] and "main_ms_s" in results[key][0]:
                    notes.append(f"{variant['name']}, idle CPU in ms a second: main thread "
                                 f"{median_of(results[key], 'main_ms_s'):.2f}, its other threads "
                                 f"{median_of(results[key], 'threads_ms_s'):.2f}, its child processes "
                                 f"{median_of(results[key], 'children_ms_s'):.2f}")
            for key in ("tavo", "before", "floor-b", "floor-c"):
                if results.get(key):
                    notes.append(f"test backend started by {variants[key]['name']} (not counted above): PSS "
                                 f"{median_of(results[key], 'backend_pss_mib'):.1f} MiB, idle CPU "
                                 f"{median_of(results[key], 'backend_cpu_pct'):.3f} %")
            if not have_tavo:
                notes.append("tavo is not built: its columns are n/a")
    finally:
        stop_all()

    print()
    print_table(rows)
    print()
    print(f"medians of {args.runs} runs; WEBKIT_DISABLE_DMABUF_RENDERER="
          f"{os.environ.get('WEBKIT_DISABLE_DMABUF_RENDERER', '(unset)')}")
    for n in notes:
        print(n)


if __name__ == "__main__":
    main()
