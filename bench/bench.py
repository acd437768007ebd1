#!/usr/bin/env python3
"""The benchmark: kestrova-split against cp -r, tar and itself on one thread, and the window.
Also its peak memory per collected path and how fast a stop ends a copy, all on the same disk.
Started by bench/run.sh, which builds first.

Per tree (A: many small files, B: mixed sizes, C: a few large files) it first splits once on J
threads and once on one, checks each result with scripts/check-split.py, then runs
kestrova-split --jobs J, cp -r, tar | tar and kestrova-split --jobs 1 in turn (the order rotates
each round), removes each target and syncs between runs (neither timed), and prints the median
wall time of each and the median of the ratios taken within each round. The window run drives
the real dialog offscreen over tree A, on J threads too, paired with kestrova-split --jobs J.
The plan, link and verify steps pair kestrova-split --dry-run with find -printf, --link with
cp -r (tree A) and --verify TARGET SOURCE with cat of both trees (trees A and B), the same way.
"""
import argparse
import glob
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import make_tree  # noqa: E402

MiB = 1 << 20


def log(text=""):
    print(text, flush=True)


def ensure_tree(trees, kind, scale, seed):
    """The tree of this kind, made anew unless one from the same kind, scale and seed is there."""
    folder = os.path.join(trees, kind)
    stamp = folder + ".stamp"
    want = make_tree.stamp_text(kind, scale, seed)
    if os.path.isdir(folder) and os.path.exists(stamp) and open(stamp).read() == want:
        return folder
    remove(folder)
    if os.path.exists(stamp):
        os.unlink(stamp)
    log(f"  making tree {kind} (scale {scale}) ...")
    start = time.perf_counter()
    make_tree.make_tree(kind, folder, scale, seed)
    os.sync()
    log(f"  made in {time.perf_counter() - start:.1f} s")
    return folder


def tree_figures(folder):
    files = folders = size = 0
    for _, dirs, names in os.walk(folder):
        folders += len(dirs)
        files += len(names)
    for base, _, names in os.walk(folder):
        for name in names:
            size += os.lstat(os.path.join(base, name)).st_size
    return files, folders, size


def rotational(path):
    """1 when the disk that holds path reports itself rotating (queue/rotational), 0 when it does
    not, None when sysfs does not say: what kestrova-split's default number of threads looks at."""
    dev = os.stat(path).st_dev
    device = f"/sys/dev/block/{os.major(dev)}:{os.minor(dev)}"
    # A partition's folder lies in its disk's, which holds the queue.
    for queue in ("queue/rotational", "../queue/rotational"):
        try:
            with open(os.path.join(device, queue)) as f:
                return int(f.read().strip())
        except (OSError, ValueError):
            pass
    return None


def remove(path):
    if os.path.lexists(path):
        shutil.rmtree(path)


def run_timed(argv, shell=False):
    start = time.perf_counter()
    done = subprocess.run(argv, shell=shell, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          executable="/bin/bash" if shell else None)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        raise SystemExit(f"failed ({done.returncode}): {argv}\n{done.stderr.decode(errors='replace')}")
    return seconds


def run_peak_kib(argv):
    """Runs argv and gives its exit status and its own peak resident size in KiB, as GNU time
    reports it. Not taken from os.wait4 here: a child forked from this (large) Python process
    carries the parent's resident size into its own maximum until it executes the program."""
    with tempfile.NamedTemporaryFile("r", suffix=".rss") as out:
        status = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out.name] + argv,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        return status, int(out.read().split()[-1])


def split_name(jobs):
    return f"split --jobs {jobs}"


class Tools:
    def __init__(self, build, jobs):
        self.split = os.path.join(build, "kestrova-split")
        self.bench = os.path.join(build, "bench", "kestrova-bench")
        # Built only with the window (KESTROVA_BUILD_GUI) and Qt Test; the window run needs it.
        self.window = os.path.join(build, "bench", "kestrova-bench-window")
        self.check = os.path.join(ROOT, "scripts", "check-split.py")
        self.jobs = jobs
        for path in (self.split, self.bench):
            if not os.access(path, os.X_OK):
                raise SystemExit(f"{path} is missing; run bench/run.sh, which builds it")

    def split_argv(self, jobs, source, target):
        return [self.split, "--jobs", str(jobs), source, target]

    def commands(self, source, target, also=()):
        """name -> (prepare the target, the timed command, run through the shell). The first is
        the threaded split that every ratio is taken of."""
        q = lambda p: "'" + p.replace("'", "'\\''") + "'"  # noqa: E731
        commands = {
            split_name(self.jobs): (True, self.split_argv(self.jobs, source, target), False),
            "cp -r": (False, ["cp", "-r", source, target], False),
            "tar | tar": (True, f"set -o pipefail; tar -C {q(source)} -cf - . | tar -C {q(target)} -xf -",
                          True),
        }
        # On one thread as well, unless the threaded split is already that.
        if self.jobs != 1:
            commands[split_name(1)] = (True, self.split_argv(1, source, target), False)
        for name, binary in also:
            commands[name] = (True, [binary, source, target], False)
        return commands


def median(values):
    return statistics.median(values)


def check_split(tools, what, source, target):
    """Checks a finished split with scripts/check-split.py; a wrong one ends the benchmark."""
    check = subprocess.run([sys.executable, tools.check, source, target], capture_output=True,
                           text=True)
    log(f"  check-split ({what}): " + check.stdout.strip().replace("\n", "; "))
    if check.returncode != 0:
        raise SystemExit(f"{what}: the split is wrong, no figures reported\n{check.stderr}")


def bench_tree(tools, kind, source, out, runs, also=(), settle=1.0):
    files, folders, size = tree_figures(source)
    log(f"tree {kind}: {files} files, {folders} folders, {size / MiB:.1f} MiB")
    target = os.path.join(out, f"{kind}-target")
    # Every split that is timed is checked once first, on each number of threads.
    for jobs in sorted({tools.jobs, 1}, reverse=True):
        remove(target)
        os.makedirs(target)
        run_timed(tools.split_argv(jobs, source, target))
        check_split(tools, f"tree {kind}, {split_name(jobs)}", source, target)
    remove(target)
    os.sync()

    commands = tools.commands(source, target, also)
    names = list(commands)
    times = {name: [] for name in names}
    for round_ in range(runs):
        order = names[round_ % len(names):] + names[:round_ % len(names)]
        for name in order:
            make_target, argv, shell = commands[name]
            if make_target:
                os.makedirs(target)
            os.sync()
            times[name].append(run_timed(argv, shell))
            remove(target)
            os.sync()
            # The disk goes on with the removal (discards, journal) for a moment after sync;
            # without a pause the next run, whichever tool it is, pays for it.
            time.sleep(settle)
        log(f"  round {round_ + 1}: " + ", ".join(f"{n} {times[n][-1]:.3f} s" for n in names))
    for name in names:
        log(f"  {name:20} median {median(times[name]):8.3f} s   "
            f"({', '.join(f'{t:.3f}' for t in times[name])})")
    ratios = {}
    threaded = names[0]
    for other in names[1:]:
        paired = [s / o for s, o in zip(times[threaded], times[other])]
        ratios[other] = median(paired)
        log(f"  {threaded} / {other:14}: median of paired ratios {ratios[other]:.3f}  "
            f"({', '.join(f'{r:.2f}' for r in paired)})")
    return ratios


def window_run(tools, jobs, source, target, env):
    """One run of the dialog over source into target (an empty folder): the seconds from the click
    on Start to the run's end, as kestrova-bench-window measured them. A run that did not copy
    every file on `jobs` threads, or failed anywhere, ends the benchmark."""
    done = subprocess.run([tools.window, "--jobs", str(jobs), source, target], env=env,
                          capture_output=True, text=True)
    m = re.search(r"window_s ([\d.]+) threads (\d+) files_copied (\d+) failures (\d+) "
                  r"finished (\d)", done.stdout)
    if done.returncode != 0 or not m:
        raise SystemExit(f"window run failed ({done.returncode}):\n{done.stdout}{done.stderr}")
    seconds, threads, _, failures, finished = m.groups()
    if int(threads) != jobs or int(failures) != 0 or finished != "1":
        raise SystemExit(f"window run: {done.stdout.strip()} (wanted threads {jobs}, "
                         "no failures, finished 1)")
    return float(seconds)


def bench_window(tools, trees, out, scale, seed, runs, settle=1.0):
    """The window against the command line on tree A: the real dialog offscreen, SOURCE and TARGET
    typed in, Start clicked, timed from the click until the worker has ended and the start button
    is enabled again; paired with kestrova-split --jobs J, the order alternating each round. The
    dialog copies on J threads through the job's test seam, as it always uses the default."""
    if not os.access(tools.window, os.X_OK):
        log(f"window run skipped: {tools.window} is not built (it needs the window, "
            "KESTROVA_BUILD_GUI=ON, and Qt 6 Test)")
        return None
    source = ensure_tree(trees, "A", scale, seed)
    files, folders, size = tree_figures(source)
    log(f"window against command line, tree A: {files} files, {folders} folders, "
        f"{size / MiB:.1f} MiB, both on {tools.jobs} copy threads")
    target = os.path.join(out, "window-target")
    cli = split_name(tools.jobs)
    # The dialog remembers its folders in a settings file under the configuration folder: one of
    # the benchmark's own, so the user's stays as it is.
    config = tempfile.mkdtemp(prefix="kestrova-bench-config-")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=config)
    try:
        remove(target)
        os.makedirs(target)
        window_run(tools, tools.jobs, source, target, env)
        check_split(tools, "window", source, target)
        remove(target)
        os.sync()

        times = {"window": [], cli: []}
        for round_ in range(runs):
            order = ["window", cli] if round_ % 2 == 0 else [cli, "window"]
            for name in order:
                os.makedirs(target)
                os.sync()
                if name == "window":
                    times[name].append(window_run(tools, tools.jobs, source, target, env))
                else:
                    times[name].append(run_timed(tools.split_argv(tools.jobs, source, target)))
                remove(target)
                os.sync()
                time.sleep(settle)
            log(f"  round {round_ + 1}: window {times['window'][-1]:.3f} s, "
                f"{cli} {times[cli][-1]:.3f} s")
    finally:
        remove(config)
    for name in times:
        log(f"  {name:20} median {median(times[name]):8.3f} s   "
            f"({', '.join(f'{t:.3f}' for t in times[name])})")
    paired = [w / c for w, c in zip(times["window"], times[cli])]
    log(f"  window / {cli}: median of paired ratios {median(paired):.3f}  "
        f"({', '.join(f'{r:.2f}' for r in paired)})")
    return median(paired)


def bench_clash(tools, trees, out, scale, seed, runs):
    """kestrova-split on 40,000 files of one name (S) against 40,000 of different names (D), all in
    one batch folder: the clash names must not make the run slower by more than a little."""
    sources = {kind: ensure_tree(trees, kind, scale, seed) for kind in "SD"}
    target = os.path.join(out, "clash-target")
    times = {kind: [] for kind in sources}
    for round_ in range(runs):
        for kind in ("SD" if round_ % 2 == 0 else "DS"):
            remove(target)
            os.makedirs(target)
            os.sync()
            times[kind].append(run_timed([tools.split, sources[kind], target]))
    remove(target)
    paired = [s / d for s, d in zip(times["S"], times["D"])]
    log(f"clash names: one name {median(times['S']):.3f} s, different names "
        f"{median(times['D']):.3f} s, median of paired ratios {median(paired):.3f} "
        f"({', '.join(f'{r:.2f}' for r in paired)})")
    return median(paired)


def bench_memory(tools, trees, out, scale, seed, jobs):
    source = ensure_tree(trees, "M", scale, seed)
    files = sum(len(names) for _, _, names in os.walk(source))
    log(f"memory: {files} empty files, --jobs {jobs}")
    empty = os.path.join(out, "empty-source")
    target = os.path.join(out, "M-target")
    for path in (empty, target):
        remove(path)
        os.makedirs(path)
    split = [tools.split, "--jobs", str(jobs)]
    status, base = run_peak_kib(split + [empty, target])
    remove(target)
    os.makedirs(target)
    status, peak = run_peak_kib(split + [source, target])
    if status != 0:
        raise SystemExit(f"memory run failed with status {status}")
    per_path = (peak - base) * 1024 / files
    log(f"  peak RSS: empty source {base} KiB, {files} files {peak} KiB")
    log(f"  whole run: (peak - empty) / files = {per_path:.1f} bytes per collected path")
    listing = subprocess.run([tools.bench, "collect", source], capture_output=True, text=True,
                             check=True).stdout
    m = re.search(r"files (\d+) peak_before_kib (\d+) peak_after_kib (\d+)", listing)
    collected, before, after = (int(x) for x in m.groups())
    log(f"  collection alone: {before} -> {after} KiB, "
        f"{(after - before) * 1024 / collected:.1f} bytes per collected path")
    remove(target)
    remove(empty)
    return per_path


def bench_cancel(tools, trees, out, scale, seed, runs, jobs):
    source = ensure_tree(trees, "X", scale, seed)
    size = os.path.getsize(os.path.join(source, "big.bin"))
    log(f"stop latency: one file of {size / MiB:.0f} MiB, --jobs {jobs}")
    target = os.path.join(out, "X-target")
    remove(target)
    os.makedirs(target)
    os.sync()
    result = subprocess.run([tools.bench, "cancel", source, target, str(runs), str(jobs)],
                            capture_output=True, text=True)
    worker = [float(x) for x in re.findall(r"stop_ms ([\d.]+)", result.stdout)]
    if result.returncode != 0 or len(worker) != runs:
        raise SystemExit("\nstop run failed:\n" + result.stdout + result.stderr)
    log(f"  StopSplitWorker() to worker ended: median {median(worker):.2f} ms, "
        f"max {max(worker):.2f} ms  ({', '.join(f'{t:.2f}' for t in worker)})")

    signalled = []
    for run in range(runs):
        remove(target)
        os.makedirs(target)
        os.sync()
        stop_at = size * (0.1 + 0.7 * run / max(1, runs - 1))
        child = subprocess.Popen([tools.split, "--jobs", str(jobs), source, target],
                                 stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        while True:
            temps = glob.glob(os.path.join(target, "data1", ".kestrova-*.tmp"))
            try:
                if temps and os.path.getsize(temps[0]) >= stop_at:
                    break
            except OSError:
                pass
            if child.poll() is not None:
                raise SystemExit("the copy ended before the stop; use a larger file")
            time.sleep(0.0005)
        start = time.perf_counter()
        child.send_signal(signal.SIGINT)
        status = child.wait()
        signalled.append((time.perf_counter() - start) * 1000)
        # A stopped copy leaves nothing; a file whose copy had ended before the stop stays whole.
        left = [os.path.join(b, n) for b, _, ns in os.walk(target) for n in ns
                if n.startswith(".kestrova-") or os.path.getsize(os.path.join(b, n)) != size]
        if status != 130 or left:
            raise SystemExit(f"SIGINT run: status {status}, left behind {left}")
    log(f"  SIGINT to kestrova-split exit:   median {median(signalled):.2f} ms, "
        f"max {max(signalled):.2f} ms  ({', '.join(f'{t:.2f}' for t in signalled)})")
    remove(target)
    return median(worker), max(worker), median(signalled), max(signalled)


def split_json_summary(argv):
    """Runs a kestrova-split command line that has --json and gives its exit status and the last
    line of its standard output read as JSON: the summary object (None when it is not one)."""
    done = subprocess.run(argv, capture_output=True, text=True)
    lines = done.stdout.strip().splitlines()
    try:
        last = json.loads(lines[-1]) if lines else None
    except ValueError:
        last = None
    if not isinstance(last, dict) or last.get("event") != "summary":
        last = None
    return done.returncode, last, done.stderr


def drop_caches():
    """Writes back and drops the page cache, dentries and inodes, so the next run reads the disk."""
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def paired_rounds(commands, runs, before=None, after=None):
    """Times each command once per round, the order rotating each round as in bench_tree.
    commands: name -> (argv, run through the shell); before(name) and after(name), neither
    timed, run around each run. Prints each round, each median and the median of the ratios
    first / other taken within each round, and gives the times ({name: [seconds per round]})
    and {other: that median}."""
    names = list(commands)
    times = {name: [] for name in names}
    for round_ in range(runs):
        order = names[round_ % len(names):] + names[:round_ % len(names)]
        for name in order:
            argv, shell = commands[name]
            if before:
                before(name)
            times[name].append(run_timed(argv, shell))
            if after:
                after(name)
        log(f"  round {round_ + 1}: " + ", ".join(f"{n} {times[n][-1]:.3f} s" for n in names))
    for name in names:
        log(f"  {name:24} median {median(times[name]):8.3f} s   "
            f"({', '.join(f'{t:.3f}' for t in times[name])})")
    ratios = {}
    for other in names[1:]:
        paired = [s / o for s, o in zip(times[names[0]], times[other])]
        ratios[other] = median(paired)
        log(f"  {names[0]} / {other}: median of paired ratios {ratios[other]:.3f}  "
            f"({', '.join(f'{r:.2f}' for r in paired)})")
    return times, ratios


def bench_plan(tools, source, out, runs):
    """kestrova-split --dry-run (collect and plan, print the plan, write nothing) against a find
    that lists every entry with its size, both printing to /dev/null, warm."""
    files, folders, size = tree_figures(source)
    log(f"plan (--dry-run) against find -printf, tree A: {files} files, {folders} folders, "
        f"{size / MiB:.1f} MiB, warm")
    target = os.path.join(out, "plan-target")
    remove(target)
    os.makedirs(target)
    # Checked once: the plan covers every file and leaves the (existing, empty) target empty.
    status, summary, err = split_json_summary([tools.split, "--dry-run", "--json", source, target])
    if status != 0 or not summary or summary.get("files") != files or os.listdir(target):
        raise SystemExit(f"--dry-run: status {status}, summary {summary}, target holds "
                         f"{os.listdir(target)}\n{err}")
    log(f"  checked: {summary['files']} files planned into {summary['batch_folders']} batch "
        "folders, target left empty")
    commands = {
        "split --dry-run": ([tools.split, "--dry-run", source, target], False),
        "find -printf": (["find", source, "-printf", "%s %p\n"], False),
    }
    _, ratios = paired_rounds(commands, runs)
    if os.listdir(target):
        raise SystemExit(f"--dry-run wrote into {target}: {os.listdir(target)}")
    remove(target)
    return ratios["find -printf"]


def bench_link(tools, source, out, runs, settle=1.0):
    """kestrova-split --link (hard links, the target on the source's file system) against cp -r,
    on J threads and on one; the target is removed and synced between runs, untimed. Gives
    {name: ratio to cp -r}, or None when a run did not link every file."""
    files, folders, size = tree_figures(source)
    log(f"link (--link) against cp -r, tree A: {files} files, {folders} folders, "
        f"{size / MiB:.1f} MiB")
    target = os.path.join(out, "link-target")
    if os.stat(source).st_dev != os.stat(out).st_dev:
        log(f"  link step skipped: {source} and {out} are on different file systems")
        return None
    linked = {}
    for jobs in sorted({tools.jobs, 1}, reverse=True):
        name = f"split --link --jobs {jobs}"
        linked[name] = [tools.split, "--link", "--jobs", str(jobs), source, target]
        remove(target)
        os.makedirs(target)
        status, summary, err = split_json_summary(linked[name][:1] + ["--json"] + linked[name][1:])
        log(f"  {name} --json: status {status}, summary {json.dumps(summary)}")
        if status != 0 or not summary or summary.get("files_linked") != summary.get("files_total") \
                or summary.get("files_total") != files:
            log(f"  link step stopped: {name} did not link every file ({files} in the tree)"
                + (f"\n{err.strip()}" if err.strip() else ""))
            remove(target)
            return None
        check_split(tools, f"tree A, {name}", source, target)
    remove(target)
    os.sync()

    commands = {}
    names = list(linked)
    commands[names[0]] = (linked[names[0]], False)
    commands["cp -r"] = (["cp", "-r", source, target], False)
    for name in names[1:]:
        commands[name] = (linked[name], False)

    def before(name):
        if name != "cp -r":
            os.makedirs(target)
        os.sync()

    def after(name):
        remove(target)
        os.sync()
        time.sleep(settle)

    times, ratios = paired_rounds(commands, runs, before, after)
    result = {names[0]: ratios["cp -r"]}
    for name in names[1:]:
        # The link on one thread against cp -r, paired within the same rounds.
        paired = [s / c for s, c in zip(times[name], times["cp -r"])]
        result[name] = median(paired)
        log(f"  {name} / cp -r: median of paired ratios {result[name]:.3f}  "
            f"({', '.join(f'{r:.2f}' for r in paired)})")
    return result


def bench_verify(tools, kind, source, out, runs, cold):
    """kestrova-split --verify TARGET SOURCE on a finished split (a copy, made once untimed)
    against cat of every file of SOURCE and TARGET to /dev/null, warm; with cold, also with the
    page cache dropped before every run of either side. Gives (warm ratio, cold ratio or None)."""
    files, folders, size = tree_figures(source)
    log(f"verify against cat, tree {kind}: {files} files, {folders} folders, {size / MiB:.1f} MiB")
    target = os.path.join(out, f"{kind}-verify-target")
    remove(target)
    os.makedirs(target)
    run_timed(tools.split_argv(tools.jobs, source, target))
    check_split(tools, f"tree {kind}, to verify", source, target)
    status, summary, err = split_json_summary([tools.split, "--verify", "--json", target, source])
    log(f"  --verify --json: status {status}, summary {json.dumps(summary)}")
    problems = sum(summary.get(k, 1) for k in ("missing", "extra", "different", "unlisted",
                                               "skipped")) if summary else 1
    if status != 0 or problems or summary.get("source_files") != files:
        raise SystemExit(f"--verify of a finished split of tree {kind} failed\n{err}")
    os.sync()
    q = lambda p: "'" + p.replace("'", "'\\''") + "'"  # noqa: E731
    commands = {
        "split --verify": ([tools.split, "--verify", target, source], False),
        "cat": (f"set -o pipefail; find {q(source)} {q(target)} -type f -print0 | "
                "xargs -0 cat > /dev/null", True),
    }
    # Warm: both sides read the files the check and one cat left in the page cache.
    run_timed(commands["cat"][0], True)
    log("  warm (page cache):")
    warm = paired_rounds(commands, runs)[1]["cat"]
    cold_ratio = None
    if cold:
        log("  cold (page cache, dentries and inodes dropped before every run):")
        cold_ratio = paired_rounds(commands, runs, before=lambda name: drop_caches())[1]["cat"]
    remove(target)
    return warm, cold_ratio


def strace_counts(argv, files):
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as out:
        subprocess.run(["strace", "-c", "-f", "-o", out.name] + argv, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        counts = {}
        for line in out.read().splitlines():
            fields = line.split()
            if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
                counts[fields[-1]] = int(fields[3])
    return {name: n / files for name, n in counts.items()}


def bench_profile(tools, kind, source, out):
    files, _, _ = tree_figures(source)
    target = os.path.join(out, f"{kind}-target")
    log(f"system calls per file, tree {kind} ({files} files), strace -c -f:")
    table = {}
    for name, (make_target, argv, shell) in tools.commands(source, target).items():
        if shell:
            continue
        remove(target)
        if make_target:
            os.makedirs(target)
        table[name] = strace_counts(argv, files)
    remove(target)
    calls = sorted(set().union(*table.values()), key=lambda c: -max(t.get(c, 0) for t in table.values()))
    log(f"  {'call':20}" + "".join(f"{name:>16}" for name in table))
    for call in calls:
        row = [table[name].get(call, 0) for name in table]
        if max(row) >= 0.01:
            log(f"  {call:20}" + "".join(f"{v:16.2f}" for v in row))
    log(f"  {'all':20}" + "".join(f"{sum(table[name].values()):16.2f}" for name in table))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the Release build folder")
    parser.add_argument("--scale", type=float, default=1.0,
                        help="shrink every tree by this factor for a quick run (default 1)")
    parser.add_argument("--runs", type=int, default=5, help="timed rounds per tree (default 5)")
    parser.add_argument("--dir", default="/tmp/kestrova-bench",
                        help="bench folder for trees and targets, all on one disk")
    parser.add_argument("--trees", default=None,
                        help="which of the trees A, B, C to time against cp -r and tar (default "
                             "ABC; none with --only-modes)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--settle", type=float, default=1.0,
                        help="seconds to wait after removing a target and syncing (default 1)")
    parser.add_argument("--jobs", type=int, default=min(os.cpu_count() or 1, 4), metavar="J",
                        help="copy threads of the threaded split and of the window run, passed "
                             "as kestrova-split --jobs J whatever its own default would be here "
                             "(default: this machine's cores, at most 4)")
    parser.add_argument("--no-window", action="store_true",
                        help="skip the window against the command line on tree A")
    parser.add_argument("--no-memory", action="store_true", help="skip the 1,000,000-file run")
    parser.add_argument("--no-cancel", action="store_true", help="skip the stop latency runs")
    parser.add_argument("--no-clash", action="store_true",
                        help="skip the 40,000 same-named files against 40,000 different names")
    parser.add_argument("--no-modes", action="store_true",
                        help="skip the plan, link and verify steps (--dry-run against find, --link "
                             "against cp -r, --verify against cat)")
    parser.add_argument("--only-modes", action="store_true",
                        help="run only the plan, link and verify steps: no trees timed against "
                             "cp -r (unless --trees is given too), no window, clash, memory or "
                             "stop steps")
    parser.add_argument("--cold", action="store_true",
                        help="verify step: also time both sides with the page cache dropped "
                             "before every run (needs root: writes /proc/sys/vm/drop_caches)")
    parser.add_argument("--also", action="append", default=[], metavar="NAME=BINARY",
                        help="time another kestrova-split binary alongside (e.g. an earlier "
                             "build), paired like the others")
    parser.add_argument("--profile", action="store_true",
                        help="also count system calls per file with strace on each tree")
    args = parser.parse_args()
    if not 1 <= args.jobs <= 16:
        parser.error("--jobs takes a number of threads from 1 to 16")
    if args.only_modes and args.no_modes:
        parser.error("--only-modes and --no-modes exclude each other")
    if args.trees is None:
        args.trees = "" if args.only_modes else "ABC"
    if args.only_modes:
        args.no_window = args.no_clash = args.no_memory = args.no_cancel = True
    if args.cold and not os.access("/proc/sys/vm/drop_caches", os.W_OK):
        parser.error("--cold needs to write /proc/sys/vm/drop_caches (root)")

    tools = Tools(args.build, args.jobs)
    trees = os.path.join(args.dir, "trees")
    out = os.path.join(args.dir, "out")
    os.makedirs(trees, exist_ok=True)
    os.makedirs(out, exist_ok=True)
    st = os.statvfs(args.dir)
    fs = subprocess.run(["stat", "-f", "-c", "%T", args.dir], capture_output=True, text=True).stdout.strip()
    log(f"bench folder {args.dir} ({fs}, {st.f_bavail * st.f_frsize / (1 << 30):.0f} GiB free), "
        f"{os.cpu_count()} cores, scale {args.scale}, {args.runs} rounds")
    # kestrova-split's own choice when no --jobs is given: the cores, at most 4, and one thread
    # when the source or the target lies on a rotating disk. Every timed split here passes --jobs,
    # so the figures do not depend on it; the clash, memory and stop steps run with it.
    spinning = rotational(args.dir)
    own = 1 if spinning else min(os.cpu_count() or 1, 4)
    because = {1: " (the bench folder's disk reports queue/rotational=1)",
               None: " (sysfs does not say whether the disk rotates)"}.get(spinning, "")
    log(f"threaded runs: --jobs {args.jobs} given explicitly; kestrova-split's own default "
        f"here would be {own} thread{'s' if own != 1 else ''}{because}")

    summary = []
    for kind in args.trees:
        source = ensure_tree(trees, kind, args.scale, args.seed)
        also = [tuple(item.split("=", 1)) for item in args.also]
        ratios = bench_tree(tools, kind, source, out, args.runs, also, args.settle)
        line = (f"tree {kind}: {split_name(args.jobs)} / cp -r {ratios['cp -r']:.3f}, "
                f"/ tar {ratios['tar | tar']:.3f}")
        if split_name(1) in ratios:
            line += f", / --jobs 1 {ratios[split_name(1)]:.3f}"
        summary.append(line)
        if args.profile:
            bench_profile(tools, kind, source, out)
    if not args.no_modes:
        source = ensure_tree(trees, "A", args.scale, args.seed)
        ratio = bench_plan(tools, source, out, args.runs)
        summary.append(f"plan: split --dry-run / find -printf (tree A) {ratio:.3f}")
        link = bench_link(tools, source, out, args.runs, args.settle)
        if link is None:
            summary.append("link: not timed (the step says why above)")
        else:
            summary.append("link (tree A): " + ", ".join(f"{name} / cp -r {r:.3f}"
                                                          for name, r in link.items()))
        for kind in "AB":
            source = ensure_tree(trees, kind, args.scale, args.seed)
            warm, cold = bench_verify(tools, kind, source, out, args.runs, args.cold)
            line = f"verify (tree {kind}): split --verify / cat, warm {warm:.3f}"
            if cold is not None:
                line += f", cold {cold:.3f}"
            summary.append(line)
    if not args.no_window:
        ratio = bench_window(tools, trees, out, args.scale, args.seed, args.runs, args.settle)
        if ratio is not None:
            summary.append(f"window / {split_name(args.jobs)} (tree A, both on {args.jobs} "
                           f"threads): {ratio:.3f}")
    if not args.no_clash:
        ratio = bench_clash(tools, trees, out, args.scale, args.seed, args.runs)
        summary.append(f"clash names: 40,000 of one name / 40,000 names {ratio:.3f}")
    if not args.no_memory:
        per_path = bench_memory(tools, trees, out, args.scale, args.seed, args.jobs)
        summary.append(f"memory: {per_path:.1f} bytes per collected path (whole run)")
    if not args.no_cancel:
        w_med, w_max, s_med, s_max = bench_cancel(tools, trees, out, args.scale, args.seed,
                                                  max(args.runs, 5), args.jobs)
        summary.append(f"stop: worker {w_med:.2f} ms median, {w_max:.2f} ms max; "
                       f"SIGINT {s_med:.2f} ms median, {s_max:.2f} ms max")
    log()
    log("summary (medians of paired runs)")
    for line in summary:
        log("  " + line)


if __name__ == "__main__":
    main()
