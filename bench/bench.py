#!/usr/bin/env python3
"""The benchmark: kestrova-split against cp -r and tar, and the window against the command line.
Also its peak memory per collected path and how fast a stop ends a copy, all on the same disk.
Started by bench/run.sh, which builds first.

Every run of kestrova-split and of the window takes the program's own default options (no
--jobs) unless --jobs J is given: what a user gets. Per tree (A: many small files, B: mixed
sizes, C: a few large files) it first splits once and checks the result with
scripts/check-split.py, then runs kestrova-split, cp -r and tar | tar in turn (the order rotates
each round; --compare-jobs adds kestrova-split --jobs N), removes each target and syncs between
runs (neither timed), and prints the median wall time of each and the median of the ratios taken
within each round; then the same rounds again while --load processes keep the cores busy. A split
of tree B inside a copy-on-write file system (btrfs and XFS with reflink, each in an image file
through a loop device) is set against cp -r there, which clones. The window run drives the real
dialog offscreen over tree A, paired with kestrova-split. The plan, link and verify steps pair
kestrova-split --dry-run with find -printf, --link with cp -r (tree A) and --verify TARGET
SOURCE with cat of both trees (trees A and B), the same way.
"""
import argparse
import glob
import json
import os
import re
import shlex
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
    """The name of a split run on `jobs` threads; None: the program's default (no --jobs)."""
    return "split (default)" if jobs is None else f"split --jobs {jobs}"


def jobs_argv(jobs):
    return [] if jobs is None else ["--jobs", str(jobs)]


class Busy:
    """`count` processes that keep the cores busy while the block runs (sha256sum of /dev/zero,
    each on one core, at the same priority as the runs), ended by their own ids afterwards.
    With `own_session` each starts a session of its own, as a program started elsewhere (another
    terminal, another user) does: where the kernel groups the scheduling by session (autogroup),
    the runs then share the cores with them group against group, not thread against thread."""

    def __init__(self, count, own_session=True):
        self.count = count
        self.own_session = own_session
        self.children = []

    def __enter__(self):
        for _ in range(self.count):
            self.children.append(subprocess.Popen(["sha256sum", "/dev/zero"],
                                                  stdout=subprocess.DEVNULL,
                                                  start_new_session=self.own_session))
        return self

    def __exit__(self, *exc):
        for child in self.children:
            child.kill()
            child.wait()
        self.children = []
        return False


def load_text():
    one, five, _ = os.getloadavg()
    return f"load average {one:.2f} (1 min), {five:.2f} (5 min)"


class Tools:
    def __init__(self, build, jobs, compare=()):
        self.split = os.path.join(build, "kestrova-split")
        self.bench = os.path.join(build, "bench", "kestrova-bench")
        # Built only with the window (KESTROVA_BUILD_GUI) and Qt Test; the window run needs it.
        self.window = os.path.join(build, "bench", "kestrova-bench-window")
        self.check = os.path.join(ROOT, "scripts", "check-split.py")
        self.jobs = jobs
        # Splits on other numbers of threads timed alongside the main one.
        self.compare = [j for j in compare if j != jobs]
        for path in (self.split, self.bench):
            if not os.access(path, os.X_OK):
                raise SystemExit(f"{path} is missing; run bench/run.sh, which builds it")

    def split_argv(self, jobs, source, target):
        return [self.split] + jobs_argv(jobs) + [source, target]

    def default_threads(self, source, target):
        """kestrova-split's own number of copy threads from source into target, and whether it
        takes either folder for one on a rotating disk: (threads, source rotating, target
        rotating), as the program's own DefaultCopyThreads() and OnRotatingDisk() answer."""
        done = subprocess.run([self.bench, "threads", source, target], capture_output=True,
                              text=True, check=True)
        m = re.search(r"threads (\d+) source_rotating (\d) target_rotating (\d)", done.stdout)
        return int(m.group(1)), m.group(2) == "1", m.group(3) == "1"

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
        for jobs in self.compare:
            commands[split_name(jobs)] = (True, self.split_argv(jobs, source, target), False)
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


def bench_tree(tools, kind, source, out, runs, also=(), settle=1.0, check=True, busy=0,
               cold=False, synced=False):
    """Times the split of tree `kind` against cp -r and tar | tar in paired rounds. `cold`: the
    page cache, dentries and inodes are dropped before every run (untimed), so that each reads the
    disk as it would last year's files. `synced`: each timed run ends with a sync of its writes,
    so that it counts the time to get the copies onto the disk, not only into the page cache."""
    files, folders, size = tree_figures(source)
    log(f"tree {kind}: {files} files, {folders} folders, {size / MiB:.1f} MiB"
        + (f", under load ({busy} busy processes)" if busy else "")
        + (", caches dropped before each run" if cold else "")
        + (", sync inside the timing" if synced else "") + f"; {load_text()}")
    target = os.path.join(out, f"{kind}-target")
    # Every split that is timed is checked once first, on each number of threads.
    if check:
        for jobs in [tools.jobs] + tools.compare:
            remove(target)
            os.makedirs(target)
            run_timed(tools.split_argv(jobs, source, target))
            check_split(tools, f"tree {kind}, {split_name(jobs)}", source, target)
    remove(target)
    os.sync()

    commands = tools.commands(source, target, also)
    if synced:
        commands = {name: (make, with_sync(argv, shell), True)
                    for name, (make, argv, shell) in commands.items()}
    names = list(commands)
    times = {name: [] for name in names}
    for round_ in range(runs):
        order = names[round_ % len(names):] + names[:round_ % len(names)]
        for name in order:
            make_target, argv, shell = commands[name]
            if make_target:
                os.makedirs(target)
            if cold:
                drop_caches()
            else:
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
    log(f"  after the rounds: {load_text()}")
    return ratios


def with_sync(argv, shell):
    """The command as a shell line that runs it and then sync, both inside the timing."""
    line = argv if shell else " ".join(shlex.quote(a) for a in argv)
    return f"{line} && sync"


def window_run(tools, jobs, source, target, env):
    """One run of the dialog over source into target (an empty folder): the seconds from the click
    on Start to the run's end, as kestrova-bench-window measured them. `jobs` None: the window's
    own default, which must be kestrova-split's default here. A run that did not copy every file
    on that many threads, or failed anywhere, ends the benchmark."""
    done = subprocess.run([tools.window, "--jobs", str(jobs or 0), source, target], env=env,
                          capture_output=True, text=True)
    m = re.search(r"window_s ([\d.]+) threads (\d+) files_copied (\d+) failures (\d+) "
                  r"finished (\d)", done.stdout)
    if done.returncode != 0 or not m:
        raise SystemExit(f"window run failed ({done.returncode}):\n{done.stdout}{done.stderr}")
    seconds, threads, _, failures, finished = m.groups()
    if jobs is None:
        jobs = tools.default_threads(source, target)[0]
    if int(threads) != jobs or int(failures) != 0 or finished != "1":
        raise SystemExit(f"window run: {done.stdout.strip()} (wanted threads {jobs}, "
                         "no failures, finished 1)")
    return float(seconds)


def bench_window(tools, trees, out, scale, seed, runs, settle=1.0):
    """The window against the command line on tree A: the real dialog offscreen, SOURCE and TARGET
    typed in, Start clicked, timed from the click until the worker has ended and the start button
    is enabled again; paired with kestrova-split, the order alternating each round. Both take the
    program's default number of threads; with --jobs J the dialog copies on J threads through the
    job's test seam (it always uses the default) and the command line gets --jobs J."""
    if not os.access(tools.window, os.X_OK):
        log(f"window run skipped: {tools.window} is not built (it needs the window, "
            "KESTROVA_BUILD_GUI=ON, and Qt 6 Test)")
        return None
    source = ensure_tree(trees, "A", scale, seed)
    files, folders, size = tree_figures(source)
    threads = tools.jobs or tools.default_threads(source, out)[0]
    log(f"window against command line, tree A: {files} files, {folders} folders, "
        f"{size / MiB:.1f} MiB, both on {threads} copy threads; {load_text()}")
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
    log(f"memory: {files} empty files, {split_name(jobs)}")
    empty = os.path.join(out, "empty-source")
    target = os.path.join(out, "M-target")
    for path in (empty, target):
        remove(path)
        os.makedirs(path)
    split = [tools.split] + jobs_argv(jobs)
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
    log(f"stop latency: one file of {size / MiB:.0f} MiB, {split_name(jobs)}")
    target = os.path.join(out, "X-target")
    remove(target)
    os.makedirs(target)
    os.sync()
    result = subprocess.run([tools.bench, "cancel", source, target, str(runs), str(jobs or 0)],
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
        child = subprocess.Popen(tools.split_argv(jobs, source, target),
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


def rounds_into(target, commands, runs, settle):
    """paired_rounds of commands that each write `target`: the split's target folder is made
    before each run (cp -r makes its own), and the target is removed after it, with the disk
    synced and settled, so that no run finds another's files or pays for their write-back."""

    def before(name):
        if name != "cp -r":
            os.makedirs(target)
        os.sync()

    def after(name):
        remove(target)
        os.sync()
        time.sleep(settle)

    return paired_rounds(commands, runs, before, after)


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
    for jobs in [tools.jobs] + [j for j in [1] if j != tools.jobs]:
        name = "split --link" + (" (default)" if jobs is None else f" --jobs {jobs}")
        linked[name] = [tools.split, "--link"] + jobs_argv(jobs) + [source, target]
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

    times, ratios = rounds_into(target, commands, runs, settle)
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


COW_FILE_SYSTEMS = {
    # name: (the command that makes it on an image file, what says how it copies)
    "btrfs": (["mkfs.btrfs", "-q", "-f"], "btrfs"),
    "xfs": (["mkfs.xfs", "-q", "-f", "-m", "reflink=1"], "XFS with reflink"),
}


def used_bytes(path):
    st = os.statvfs(path)
    return (st.f_blocks - st.f_bfree) * st.f_frsize


def shared_share(folder, sample=50):
    """Of up to `sample` files under folder, the share whose extents the file system marks shared
    (filefrag -v says "shared"): a copy made by a clone shares every extent with its source. None
    when filefrag cannot tell."""
    files = sorted(os.path.join(b, n) for b, _, ns in os.walk(folder) for n in ns
                   if n != "file.txt" and os.path.getsize(os.path.join(b, n)) > 0)[:sample]
    if not files or not shutil.which("filefrag"):
        return None
    shared = 0
    for path in files:
        done = subprocess.run(["filefrag", "-v", path], capture_output=True, text=True)
        if done.returncode != 0:
            return None
        extents = [line for line in done.stdout.splitlines() if re.match(r"\s*\d+:", line)]
        if extents and all("shared" in line for line in extents):
            shared += 1
    return shared / len(files)


def bench_cow(tools, kind, source, out, fs_name, runs, settle=1.0, profile=False):
    """A split of tree `kind` inside a copy-on-write file system against cp -r there (which clones
    with FICLONE): the file system is made in an image file under `out` and mounted through a loop
    device, the tree copied into it (untimed, real blocks), a split made once and checked, and both
    timed in paired rounds. Reports the space each one's target takes (a clone takes almost none)
    and the share of copied files whose extents are shared with their source. Gives the median of
    the paired ratios split / cp -r, or None when the file system cannot be made or mounted here
    (the step says why)."""
    mkfs, title = COW_FILE_SYSTEMS[fs_name]
    log(f"copy-on-write file system: {title}, tree {kind}; {load_text()}")
    if os.geteuid() != 0:
        log("  skipped: mounting an image through a loop device needs root")
        return None
    if not shutil.which(mkfs[0]):
        log(f"  skipped: {mkfs[0]} is not installed (bench/run.sh installs it)")
        return None
    files, folders, size = tree_figures(source)
    image = os.path.join(out, f"cow-{fs_name}.img")
    mount = os.path.join(out, f"cow-{fs_name}")
    os.makedirs(mount, exist_ok=True)
    if os.path.ismount(mount):
        subprocess.run(["umount", mount], check=True)
    if os.path.exists(image):
        os.unlink(image)
    # The tree, one copy made by a plain copy and room for another (the clones take nearly none).
    with open(image, "wb") as f:
        f.truncate(max(4 << 30, 3 * size + (1 << 30)))
    try:
        made = subprocess.run(mkfs + [image], capture_output=True, text=True)
        if made.returncode != 0:
            log(f"  skipped: {' '.join(mkfs)} failed: {made.stderr.strip()}")
            return None
        mounted = subprocess.run(["mount", "-o", "loop", image, mount], capture_output=True,
                                 text=True)
        if mounted.returncode != 0:
            log(f"  skipped: mount -o loop failed: {mounted.stderr.strip()}")
            return None
        try:
            inside = os.path.join(mount, kind)
            subprocess.run(["cp", "-r", "--reflink=never", source, inside], check=True)
            os.sync()
            target = os.path.join(mount, "target")
            threads, on_source, on_target = tools.default_threads(inside, mount)
            log(f"  {files} files, {folders} folders, {size / MiB:.1f} MiB, copied in; "
                f"kestrova-split's default here: {threads} thread{'s' if threads != 1 else ''}"
                f" (rotating: source {int(on_source)}, target {int(on_target)})")
            split = tools.split_argv(tools.jobs, inside, target)
            # Checked once, with the space each way takes.
            space = {}
            for name, argv, make in ((split_name(tools.jobs), split, True),
                                     ("cp -r", ["cp", "-r", inside, target], False)):
                remove(target)
                os.sync()
                before = used_bytes(mount)
                if make:
                    os.makedirs(target)
                run_timed(argv)
                os.sync()
                space[name] = used_bytes(mount) - before
                share = shared_share(target)
                shared = "unknown" if share is None else f"{share * 100:.0f} %"
                log(f"  {name}: its target takes {space[name] / MiB:.1f} MiB of new space "
                    f"(the tree is {size / MiB:.1f} MiB); files whose extents are shared: "
                    f"{shared}")
                if make:
                    check_split(tools, f"tree {kind} in {fs_name}", inside, target)
            if profile:
                remove(target)
                os.makedirs(target)
                counts = strace_counts(split, files)
                log("  system calls per file of the split there: " + ", ".join(
                    f"{call} {n:.2f}" for call, n in sorted(counts.items(), key=lambda c: -c[1])
                    if n >= 0.01))
            remove(target)
            os.sync()
            commands = {split_name(tools.jobs): (split, False),
                        "cp -r": (["cp", "-r", inside, target], False)}
            return rounds_into(target, commands, runs, settle)[1]["cp -r"]
        finally:
            subprocess.run(["umount", mount], check=False)
    finally:
        if os.path.exists(image):
            os.unlink(image)
        if os.path.isdir(mount) and not os.path.ismount(mount):
            os.rmdir(mount)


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


# The goals the figures are held against: (what, limit); a ratio or figure at most the limit
# meets it.
TREE_GOALS = {"A": 0.75, "B": 0.85, "C": 1.0}
# Tree C is timed with the sync of its writes inside: without it the figure follows the kernel's
# write-back, not the program.
SYNCED_TREES = "C"
COLD_GOALS = {"A": 0.65, "B": 0.75}
# Tree A on a busy machine has a goal of its own (and must stay below tar there); the other trees
# may lose at most this much of their quiet ratio.
LOAD_GOALS = {"A": 0.85}
LOAD_MARGIN = 0.10
COW_GOAL = 1.4
MEMORY_GOAL = 150.0
STOP_GOAL_MS = 100.0
WINDOW_GOAL = 1.05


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
    parser.add_argument("--jobs", type=int, default=None, metavar="J",
                        help="pass kestrova-split --jobs J (and give the window J threads) "
                             "instead of the program's own default, which every run takes "
                             "otherwise")
    parser.add_argument("--compare-jobs", default="", metavar="N,N...",
                        help="also time kestrova-split --jobs N on each tree, paired like the "
                             "others (e.g. 1,2)")
    parser.add_argument("--load", type=int, default=2, metavar="N",
                        help="time each tree again while N processes keep the cores busy "
                             "(sha256sum /dev/zero) for the whole of its rounds (default 2; 0 "
                             "skips)")
    parser.add_argument("--load-session", choices=("own", "shared"), default="own",
                        help="whether the --load processes start sessions of their own, as "
                             "programs started elsewhere do (default), or share the benchmark's; "
                             "matters where the kernel schedules by session (autogroup)")
    parser.add_argument("--cow", default="btrfs,xfs", metavar="FS,FS",
                        help="copy-on-write file systems to split tree B inside, each in an "
                             "image through a loop device, against cp -r there (default "
                             "btrfs,xfs; empty skips; needs root and mkfs.btrfs / mkfs.xfs)")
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
                             "cp -r (unless --trees is given too), no load, copy-on-write, "
                             "window, clash, memory or stop steps")
    parser.add_argument("--no-cold", action="store_true",
                        help="skip the runs with the page cache, dentries and inodes dropped "
                             "before each (trees A and B, and the verify step); they need root "
                             "(writing /proc/sys/vm/drop_caches) and are skipped with the reason "
                             "otherwise")
    parser.add_argument("--also", action="append", default=[], metavar="NAME=BINARY",
                        help="time another kestrova-split binary alongside (e.g. an earlier "
                             "build), paired like the others")
    parser.add_argument("--profile", action="store_true",
                        help="also count system calls per file with strace on each tree (and of "
                             "the split inside each copy-on-write file system)")
    args = parser.parse_args()
    if args.jobs is not None and not 1 <= args.jobs <= 16:
        parser.error("--jobs takes a number of threads from 1 to 16")
    try:
        compare = [int(j) for j in args.compare_jobs.split(",") if j.strip()]
    except ValueError:
        parser.error("--compare-jobs takes numbers of threads separated by commas")
    if any(not 1 <= j <= 16 for j in compare):
        parser.error("--compare-jobs takes numbers of threads from 1 to 16")
    cows = [fs for fs in args.cow.split(",") if fs.strip()]
    if any(fs not in COW_FILE_SYSTEMS for fs in cows):
        parser.error(f"--cow takes {', '.join(COW_FILE_SYSTEMS)}")
    if args.load < 0:
        parser.error("--load takes a number of processes, 0 or more")
    if args.only_modes and args.no_modes:
        parser.error("--only-modes and --no-modes exclude each other")
    if args.trees is None:
        args.trees = "" if args.only_modes else "ABC"
    if args.only_modes:
        args.no_window = args.no_clash = args.no_memory = args.no_cancel = True
        args.load = 0
        cows = []
    cold = not args.no_cold and os.access("/proc/sys/vm/drop_caches", os.W_OK)

    tools = Tools(args.build, args.jobs, compare)
    trees = os.path.join(args.dir, "trees")
    out = os.path.join(args.dir, "out")
    os.makedirs(trees, exist_ok=True)
    os.makedirs(out, exist_ok=True)
    st = os.statvfs(args.dir)
    fs = subprocess.run(["stat", "-f", "-c", "%T", args.dir], capture_output=True, text=True).stdout.strip()
    log(f"bench folder {args.dir} ({fs}, {st.f_bavail * st.f_frsize / (1 << 30):.0f} GiB free), "
        f"{os.cpu_count()} cores, scale {args.scale}, {args.runs} rounds; {load_text()}")
    # kestrova-split's own choice when no --jobs is given, as the program makes it.
    threads, on_source, on_target = tools.default_threads(trees, out)
    try:
        with open("/proc/sys/kernel/sched_autogroup_enabled") as f:
            autogroup = f.read().strip() == "1"
    except OSError:
        autogroup = False
    log(f"scheduling grouped by session (autogroup): {'yes' if autogroup else 'no'}"
        + (f"; --load processes in {args.load_session} sessions" if args.load else ""))
    log(f"kestrova-split's default here: {threads} copy thread{'s' if threads != 1 else ''} "
        f"(on a rotating disk: trees {int(on_source)}, targets {int(on_target)}); "
        + ("every run takes it (no --jobs)" if args.jobs is None
           else f"the runs are given --jobs {args.jobs}"))

    summary = []
    goals = []  # (what, measured text, met)

    def goal(what, value, limit, text=None):
        goals.append((what, text or f"{value:.3f}", value <= limit, f"<= {round(limit, 3):g}"))

    main_split = split_name(args.jobs)
    if not args.no_cold and not cold and any(kind in COLD_GOALS for kind in args.trees):
        log("cold runs skipped: dropping the page cache needs root "
            "(writing /proc/sys/vm/drop_caches)")
    for kind in args.trees:
        source = ensure_tree(trees, kind, args.scale, args.seed)
        also = [tuple(item.split("=", 1)) for item in args.also]
        synced = kind in SYNCED_TREES
        ratios = bench_tree(tools, kind, source, out, args.runs, also, args.settle,
                            synced=synced)
        line = (f"tree {kind}{' (sync timed)' if synced else ''}: {main_split} / cp -r "
                f"{ratios['cp -r']:.3f}, / tar {ratios['tar | tar']:.3f}")
        for jobs in tools.compare:
            line += f", / --jobs {jobs} {ratios[split_name(jobs)]:.3f}"
        summary.append(line)
        if kind in TREE_GOALS:
            goal(f"tree {kind} / cp -r" + (" (sync timed)" if synced else ""), ratios["cp -r"],
                 TREE_GOALS[kind])
        if kind == "A":
            goal("tree A / tar | tar", ratios["tar | tar"], 1.0)
        if cold and kind in COLD_GOALS:
            chilled = bench_tree(tools, kind, source, out, args.runs, also, args.settle,
                                 check=False, cold=True)
            summary.append(f"tree {kind} from a cold cache: {main_split} / cp -r "
                           f"{chilled['cp -r']:.3f}, / tar {chilled['tar | tar']:.3f}")
            goal(f"tree {kind} from a cold cache / cp -r", chilled["cp -r"], COLD_GOALS[kind])
        if args.load:
            with Busy(args.load, args.load_session == "own"):
                loaded = bench_tree(tools, kind, source, out, args.runs, also, args.settle,
                                    check=False, busy=args.load, synced=synced)
            summary.append(f"tree {kind} under load ({args.load} busy): {main_split} / cp -r "
                           f"{loaded['cp -r']:.3f} (quiet {ratios['cp -r']:.3f}), / tar "
                           f"{loaded['tar | tar']:.3f}")
            if kind in LOAD_GOALS:
                goal(f"tree {kind} under load / cp -r", loaded["cp -r"], LOAD_GOALS[kind])
                goal(f"tree {kind} under load / tar | tar", loaded["tar | tar"], 1.0)
            else:
                goal(f"tree {kind} under load / cp -r, against quiet + {LOAD_MARGIN:g}",
                     loaded["cp -r"], ratios["cp -r"] + LOAD_MARGIN,
                     f"{loaded['cp -r']:.3f} (quiet {ratios['cp -r']:.3f})")
        if args.profile:
            bench_profile(tools, kind, source, out)
    for fs_name in cows:
        source = ensure_tree(trees, "B", args.scale, args.seed)
        ratio = bench_cow(tools, "B", source, out, fs_name, args.runs, args.settle, args.profile)
        if ratio is None:
            summary.append(f"{fs_name}: not timed (the step says why above)")
        else:
            summary.append(f"{fs_name}, tree B: {main_split} / cp -r (which clones) {ratio:.3f}")
            goal(f"tree B in {fs_name} / cp -r", ratio, COW_GOAL)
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
            warm, chilled = bench_verify(tools, kind, source, out, args.runs, cold)
            line = f"verify (tree {kind}): split --verify / cat, warm {warm:.3f}"
            if chilled is not None:
                line += f", cold {chilled:.3f}"
            summary.append(line)
    if not args.no_window:
        ratio = bench_window(tools, trees, out, args.scale, args.seed, args.runs, args.settle)
        if ratio is not None:
            summary.append(f"window / {main_split} (tree A): {ratio:.3f}")
            goal("window / command line, tree A", ratio, WINDOW_GOAL)
    if not args.no_clash:
        ratio = bench_clash(tools, trees, out, args.scale, args.seed, args.runs)
        summary.append(f"clash names: 40,000 of one name / 40,000 names {ratio:.3f}")
    if not args.no_memory:
        per_path = bench_memory(tools, trees, out, args.scale, args.seed, args.jobs)
        summary.append(f"memory: {per_path:.1f} bytes per collected path (whole run)")
        goal("bytes per collected path, 1,000,000 files", per_path, MEMORY_GOAL, f"{per_path:.1f}")
    if not args.no_cancel:
        w_med, w_max, s_med, s_max = bench_cancel(tools, trees, out, args.scale, args.seed,
                                                  max(args.runs, 5), args.jobs)
        summary.append(f"stop: worker {w_med:.2f} ms median, {w_max:.2f} ms max; "
                       f"SIGINT {s_med:.2f} ms median, {s_max:.2f} ms max")
        goal("stop, worker (max ms)", w_max, STOP_GOAL_MS, f"{w_max:.1f} (median {w_med:.1f})")
        goal("stop, SIGINT to exit (max ms)", s_max, STOP_GOAL_MS,
             f"{s_max:.1f} (median {s_med:.1f})")
    log()
    log(f"summary (medians of paired runs); {load_text()}")
    for line in summary:
        log("  " + line)
    if goals:
        log()
        log("goals")
        for what, measured, met, limit in goals:
            log(f"  {what:58} {measured:28} {limit:10} {'met' if met else 'NOT MET'}")


if __name__ == "__main__":
    main()
