#!/usr/bin/python3
"""The kestrova program on a real desktop, used as a user uses it.

A virtual X server (Xvfb) with a real window manager (openbox), a session bus with the screen
readers' bus on it, the real kestrova program, and only real input: pointer moves, clicks and
keys through the X server's test extension (xdotool without --window), which land wherever the
window system sends them, behind another window or on the wrong one as a user's would. The
outcome is read from outside: the target folder, and the window through the accessibility tree
as a screen reader reads it.

The Windows program has its twin case under Wine (wine_three_failures): the same three failures,
answered the same ways, in a Wine prefix of its own whose session starts on the virtual display.
Wine's windows are not managed by the window manager and not on the accessibility bus, so there
the window system alone says where a box is and which window holds the keyboard.

Usage: real_window_test.py --kestrova PATH [--sanitizer NAME] CASE   (CASE: one of --list)
       real_window_test.py --kestrova-exe Kestrova.exe --wine-prefix DIR wine_three_failures
Exit status 0 when the case passes, 1 when it fails, 77 when it cannot run here (the reason is
printed).
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77

DIALOG_TITLE = "Vanterel by:Orrisdale"
STATUS_PREFIX = "Spliting："
COPY_FAILED = "文件拆分失败"
ERROR = "错误"
LISTING_FAILED = "文件记录路径不存在"

# How long a step may take before the case fails. Only a failing case ever waits this long: every
# wait ends as soon as what it waits for is there.
PATIENCE_SECONDS = 60


class Skip(Exception):
    pass


class Failure(Exception):
    pass


def wait_for(what, condition, patience=PATIENCE_SECONDS):
    """Polls `condition` until it gives a true value, which it returns; fails after `patience`."""
    deadline = time.monotonic() + patience
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("waited in vain for " + what)
        time.sleep(0.05)


def check(condition, what):
    if not condition:
        raise Failure(what)


class Desktop:
    """A virtual X server, a session bus with accessibility on, and openbox managing windows.
    Everything it starts it ends again, each by its process id."""

    def __init__(self, scratch, window_manager=True):
        self.scratch = scratch
        self.processes = []
        self.env = dict(os.environ)
        self.window_manager = window_manager

    def __enter__(self):
        for tool in ("Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "dbus-daemon"):
            if not shutil.which(tool):
                raise Skip(tool + " is not installed (scripts/install-deps.sh installs it)")
        # A display number the server picks itself, so parallel tests never meet.
        read_end, write_end = os.pipe()
        self._start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                     "-nolisten", "tcp"], pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        self.env["DISPLAY"] = ":" + number
        for name in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "SESSION_MANAGER"):
            self.env.pop(name, None)
        self.env["LC_ALL"] = "C.UTF-8"
        self.env["XDG_RUNTIME_DIR"] = self._folder("runtime", 0o700)
        self.env["HOME"] = self._folder("home")
        self.env["XDG_CONFIG_HOME"] = self._folder("config")

        bus = self._start(["dbus-daemon", "--session", "--nofork", "--print-address"],
                          stdout=subprocess.PIPE)
        address = bus.stdout.readline().decode().strip()
        if not address:
            raise Failure("the session bus did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        # What a screen reader does as it starts: turns accessibility on for every program.
        self.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                  "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                  "string:org.a11y.Status", "string:IsEnabled", "variant:boolean:true"])

        if self.window_manager:
            ready = os.path.join(self.scratch, "openbox-ready")
            self._start(["openbox", "--sm-disable", "--startup", "touch " + ready])
            wait_for("openbox to manage the screen", lambda: os.path.exists(ready))
        os.environ.update({k: self.env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS")})
        return self

    def __exit__(self, kind, *exc):
        if kind is Failure and self.program_output():
            print("The program's output:\n" + self.program_output())
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        return False

    def _folder(self, name, mode=0o755):
        path = os.path.join(self.scratch, name)
        os.makedirs(path, mode=mode, exist_ok=True)
        return path

    def _start(self, command, **options):
        options.setdefault("stdout", subprocess.DEVNULL)
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   env=self.env, **options)
        self.processes.append(process)
        return process

    def launch(self, command):
        """Starts a program on the desktop, its output into a log that a failure shows; ended
        with the desktop if it is still running."""
        self.log = os.path.join(self.scratch, "program.log")
        with open(self.log, "wb") as log:
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, env=self.env,
                                       stdout=log, stderr=subprocess.STDOUT)
        self.processes.append(process)
        return process

    def program_output(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as log:
                return log.read()
        except (AttributeError, OSError):
            return ""

    def run(self, command):
        return subprocess.run(command, env=self.env, check=True, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True).stdout

    # ---- What the window system says ----

    def windows_named(self, title):
        """The ids of the mapped windows with exactly this title."""
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                 "^" + title + "$"], env=self.env, capture_output=True,
                                text=True)
        return [int(line) for line in result.stdout.split()]

    def root_property(self, name):
        text = self.run(["xprop", "-root", name])
        return [int(word.rstrip(","), 16) for word in text.split() if word.startswith("0x")]

    def focus_window(self):
        """The window that holds the keyboard, as the X server says."""
        result = subprocess.run(["xdotool", "getwindowfocus"], env=self.env,
                                capture_output=True, text=True)
        return int(result.stdout.strip() or 0)

    def geometry(self, window):
        """x, y, width, height of a window on the screen."""
        values = {}
        for line in self.run(["xdotool", "getwindowgeometry", "--shell", str(window)]).split():
            name, _, value = line.partition("=")
            values[name] = int(value)
        return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]

    def frame(self, window):
        """x, y, width, height of a window with the frame the window manager put around it."""
        values = {}
        for line in self.run(["xwininfo", "-id", str(window)]).splitlines():
            name, _, value = line.strip().partition(":")
            values[name] = value.strip()
        x, y = int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])
        width, height = int(values["Width"]), int(values["Height"])
        text = self.run(["xprop", "-id", str(window), "_NET_FRAME_EXTENTS"])
        left, right, top, bottom = (int(v) for v in text.partition("=")[2].split(","))
        return x - left, y - top, width + left + right, height + top + bottom

    def active_window(self):
        ids = self.root_property("_NET_ACTIVE_WINDOW")
        return ids[0] if ids else 0

    def stacking(self):
        """The managed windows from the bottom up, as the window manager stacks them."""
        return self.root_property("_NET_CLIENT_LIST_STACKING")

    # ---- Input, as a user gives it: through the X server to wherever it lands ----

    def click_at(self, x, y):
        self.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"])

    def key(self, name):
        self.run(["xdotool", "key", name])

    def type(self, text):
        self.run(["xdotool", "type", text])


class AccessibleApp:
    """The program as a screen reader sees it (AT-SPI)."""

    def __init__(self, pid):
        import pyatspi  # noqa: E402 (needs the session bus of the desktop, set by now)
        self.pyatspi = pyatspi
        self.pid = pid
        self.app = wait_for("the program on the accessibility bus", self._find)

    def _find(self):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            try:
                if app is not None and app.get_process_id() == self.pid:
                    return app
            except Exception:
                continue
        return None

    def _walk(self, node):
        yield node
        for index in range(node.childCount):
            child = node.getChildAtIndex(index)
            if child is not None:
                yield from self._walk(child)

    def nodes(self):
        """Every node of the program's tree, read afresh."""
        self.app.clearCache()
        return list(self._walk(self.app))

    def window_named(self, name):
        for index in range(self.app.childCount):
            child = self.app.getChildAtIndex(index)
            if child is not None and child.name == name:
                return child
        return None

    def texts(self, node):
        return [n.name for n in self._walk(node) if n.getRole() == self.pyatspi.ROLE_LABEL]

    def status(self):
        for node in self.nodes():
            if node.getRole() == self.pyatspi.ROLE_LABEL and node.name.startswith(STATUS_PREFIX):
                return node.name
        return None

    def centre(self, node):
        box = node.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
        return box.x + box.width // 2, box.y + box.height // 2

    def button(self, window, name):
        for node in self._walk(window):
            if node.getRole() == self.pyatspi.ROLE_PUSH_BUTTON and node.name == name:
                return node
        return None

    def focused(self, node):
        return node.getState().contains(self.pyatspi.STATE_FOCUSED)

    def edit(self, window, name):
        for node in self._walk(window):
            if node.getRole() == self.pyatspi.ROLE_TEXT and node.name == name:
                return node
        return None

    def controls(self, window):
        """The buttons, edit boxes, labels and bars of a window, with their extents on screen."""
        roles = (self.pyatspi.ROLE_PUSH_BUTTON, self.pyatspi.ROLE_TEXT, self.pyatspi.ROLE_LABEL,
                 self.pyatspi.ROLE_PROGRESS_BAR)
        found = []
        for node in self._walk(window):
            if node.getRole() in roles:
                box = node.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
                found.append((node.name, (box.x, box.y, box.width, box.height)))
        return found

    def label(self, window, text):
        for node in self._walk(window):
            if node.getRole() == self.pyatspi.ROLE_LABEL and node.name == text:
                return node
        return None

    def text(self, node):
        """What an edit box holds, read afresh."""
        node.clearCache()
        return node.queryText().getText(0, -1)


class Workspace:
    """The source folder, a target in which copies into data2 fail, and the settings that the
    window opens with. On a RAM file system where there is one: no disk there seeks with a moving
    head, so the window copies on the machine's cores."""

    def __init__(self, scratch, config, files_into_data2):
        self.root = scratch
        self.src = os.path.join(scratch, "source")
        self.out = os.path.join(scratch, "target")
        os.makedirs(self.src)
        os.makedirs(self.out)
        # Under the 5 MiB limit: two files of 2 MiB in data1, then `files_into_data2` files that
        # fill data2 (one of 3 MiB, or two of 2 MiB), then two of 3 MiB after it.
        mib = 1024 * 1024
        sizes = [2 * mib] * 2 + [(3 if files_into_data2 == 1 else 2) * mib] * files_into_data2
        sizes += [3 * mib] * 2
        self.names = []
        for index, size in enumerate(sizes):
            name = "f%d.bin" % index
            with open(os.path.join(self.src, name), "wb") as f:
                f.write(bytes([index]) * size)
            self.names.append(name)
        # A plain file where the second batch folder would go: as root, permissions cannot make a
        # copy fail, and this does, with the same boxes on every system.
        with open(os.path.join(self.out, "data2"), "wb"):
            pass
        self.failed = self.names[2:2 + files_into_data2]
        os.makedirs(os.path.join(config, "Kestrova"), exist_ok=True)
        with open(os.path.join(config, "Kestrova", "Kestrova.ini"), "w") as f:
            f.write("[Kestrova]\nsrcDirPath=%s\ndesDirPath=%s\n" % (self.src, self.out))

    def clear_target(self):
        """Takes away what a run made in the target, so that the next run meets the target the
        first one met: only the plain file at data2."""
        for name in os.listdir(self.out):
            path = os.path.join(self.out, name)
            if name == "data2" and not os.path.isdir(path):
                continue
            if os.path.isdir(path):
                shutil.rmtree(path)
            else:
                os.remove(path)

    def expected_boxes(self):
        return ([(COPY_FAILED, os.path.join(self.src, name)) for name in self.failed] +
                [(ERROR, LISTING_FAILED)])

    def manifest(self):
        path = os.path.join(self.out, "file.txt")
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            data = f.read()
        check(data.startswith(b"\xff\xfe"), "file.txt starts with the UTF-16LE mark")
        return data[2:].decode("utf-16-le")

    def copied(self):
        """name -> batch folder, for every copy under the target, checked byte for byte."""
        found = {}
        for folder in sorted(os.listdir(self.out)):
            path = os.path.join(self.out, folder)
            if not os.path.isdir(path):
                continue
            for name in os.listdir(path):
                with open(os.path.join(path, name), "rb") as a, \
                        open(os.path.join(self.src, name), "rb") as b:
                    check(a.read() == b.read(), "%s/%s is a whole copy" % (folder, name))
                found[name] = folder
        return found


def use_sanitizer(sanitizer):
    """Skips under ThreadSanitizer: a real desktop has the program load the X and D-Bus libraries
    (libX11, libXrender, libdbus and Qt's bridges to them), none built for it, whose inner locking
    it reports as races and wrong unlocks. The window's threads are checked under it by the
    dialog tests on Qt's offscreen platform."""
    if sanitizer == "thread":
        raise Skip("under ThreadSanitizer the desktop's X and D-Bus libraries, not built for it, "
                   "report their own locking; the dialog tests cover the window's threads there")


def copy_threads_here(path):
    """How many threads the window's default copies on for a run in `path`: one on a disk with a
    moving head, else one per core."""
    device = os.stat(path).st_dev
    flag = "/sys/dev/block/%d:%d/queue/rotational" % (os.major(device), os.minor(device))
    for candidate in (flag, flag.replace("/queue/", "/../queue/")):
        try:
            with open(candidate) as f:
                if f.read(1) == "1":
                    return 1
                break
        except OSError:
            continue
    return os.cpu_count() or 1


class Session:
    """The program running on the desktop with one workspace."""

    def __init__(self, desktop, kestrova, workspace):
        self.desktop = desktop
        self.ws = workspace
        self.process = desktop.launch([kestrova])
        self.dialog = wait_for("the dialog's window", lambda: self.alive() and (
            desktop.windows_named(DIALOG_TITLE) or [None])[0])
        self.a11y = AccessibleApp(self.process.pid)
        wait_for("the dialog on the accessibility bus",
                 lambda: self.a11y.window_named(DIALOG_TITLE))

    def alive(self):
        """True while the program runs; fails the case once it has ended."""
        code = self.process.poll()
        if code is not None:
            raise Failure("the program ended with status %d" % code)
        return True

    def click_button(self, window_name, button_name):
        window = self.a11y.window_named(window_name)
        check(window is not None, "the window " + window_name + " is there")
        button = self.a11y.button(window, button_name)
        check(button is not None, "the window %s has the button %s" % (window_name, button_name))
        self.desktop.click_at(*self.a11y.centre(button))

    def boxes(self):
        self.alive()
        return self.desktop.windows_named(COPY_FAILED) + self.desktop.windows_named(ERROR)

    def wait_for_one_box(self):
        """Waits for a box and checks it is the only one up; gives its window id."""
        boxes = wait_for("an error box", self.boxes)
        check(len(boxes) == 1, "one box at a time, not %d" % len(boxes))
        return boxes[0]

    def check_box(self, window, caption, text):
        check(window in self.desktop.windows_named(caption), "the box's caption is " + caption)
        node = wait_for("the box on the accessibility bus",
                        lambda: self.a11y.window_named(caption))
        check(text in self.a11y.texts(node),
              "the box %s says %r (it says %r)" % (caption, text, self.a11y.texts(node)))
        # Above the dialog and holding the keyboard, so that a click on it and a key reach it.
        stacking = self.desktop.stacking()
        check(window in stacking and self.dialog in stacking and
              stacking.index(window) > stacking.index(self.dialog), "the box is above the dialog")
        wait_for("the box to be the active window",
                 lambda: self.desktop.active_window() == window)
        ok = self.a11y.button(node, "OK")
        check(ok is not None, "the box has an OK button")
        wait_for("OK to hold the keyboard focus", lambda: self.a11y.focused(ok))
        return ok

    def answer(self, window, ok, how):
        if how == "click":
            self.desktop.click_at(*self.a11y.centre(ok))
        else:
            self.desktop.key(how)
        wait_for("the box to go after " + how, lambda: window not in self.boxes())

    def status(self):
        return self.a11y.status()

    def close(self):
        """Closes the dialog with Escape; the program must end by itself, with status 0."""
        wait_for("the dialog to be the active window",
                 lambda: self.desktop.active_window() == self.dialog)
        self.desktop.key("Escape")
        try:
            code = self.process.wait(PATIENCE_SECONDS)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end after Escape")
        check(code == 0, "the program ended with status 0, not %d" % code)


def answer_every_box(session, answers):
    """Starts the run, answers each box as `answers` says, in turn, and waits for the run's end;
    checks each box and that the run waits for it."""
    session.click_button(DIALOG_TITLE, "开始拆分")
    expected = session.ws.expected_boxes()
    check(len(expected) == len(answers), "one answer per box")
    for (caption, text), how in zip(expected, answers):
        print("a box %s, to be answered by %s" % (caption, how), flush=True)
        window = session.wait_for_one_box()
        ok = session.check_box(window, caption, text)
        # The run waits for the box: nothing is finished while it is up.
        check(session.ws.manifest() is None, "no file.txt while a box is up")
        session.answer(window, ok, how)
    check_run_end(session)


def check_run_end(session):
    """Waits for the run's end and checks what it left: every file but the failed ones copied,
    no box up, and file.txt listing the batch folders and their files."""
    wait_for("the status line to read Spliting：100%",
             lambda: session.status() == STATUS_PREFIX + "100%")
    check(not session.boxes(), "no box is left")
    copied = session.ws.copied()
    copied_expected = [n for n in session.ws.names if n not in session.ws.failed]
    check(sorted(copied) == sorted(copied_expected),
          "every file but the failed ones is copied: %r" % sorted(copied))
    manifest = wait_for("file.txt", session.ws.manifest)
    folders = sorted(set(copied.values()))
    for folder in folders:
        check(folder + "\r\n" in manifest, "file.txt lists " + folder)
    check("data2" not in manifest, "file.txt leaves out data2, which is no folder")
    for name in copied:
        check(name + "\r\n" in manifest, "file.txt lists " + name)


def case_box_answered_by_click_then_return(kestrova, scratch, sanitizer):
    """A failed copy and the failed listing after it: two boxes, OK clicked on the first and
    Return pressed on the second; the run goes on to the end."""
    use_sanitizer(sanitizer)
    with Desktop(scratch) as desktop:
        ws = Workspace(os.path.join(scratch, "work"), desktop.env["XDG_CONFIG_HOME"], 1)
        session = Session(desktop, kestrova, ws)
        answer_every_box(session, ["click", "Return"])
        session.close()


def case_three_failures_on_copy_threads(kestrova, scratch, sanitizer):
    """Three failures while the window copies on two threads or more: three boxes, one at a
    time, each answered with OK (a click, Return, Space)."""
    use_sanitizer(sanitizer)
    with Desktop(scratch) as desktop:
        ws = Workspace(os.path.join(scratch, "work"), desktop.env["XDG_CONFIG_HOME"], 2)
        threads = copy_threads_here(ws.out)
        if threads < 2:
            raise Skip("the window copies on %d thread here (one core, or a disk with a moving "
                       "head under %s): three boxes from several copy threads need two"
                       % (threads, ws.out))
        session = Session(desktop, kestrova, ws)
        answer_every_box(session, ["click", "Return", "space"])
        session.close()


def case_typing_into_dialog_while_box_up(kestrova, scratch, sanitizer):
    """With a box up, a click into the dialog's target folder box gives that box the keyboard and
    typed text reaches it, while the error box stays above the dialog; a click on the error box
    gives it the keyboard back, and once the boxes are answered the run goes on to its end."""
    use_sanitizer(sanitizer)
    with Desktop(scratch) as desktop:
        ws = Workspace(os.path.join(scratch, "work"), desktop.env["XDG_CONFIG_HOME"], 1)
        session = Session(desktop, kestrova, ws)
        a11y = session.a11y
        session.click_button(DIALOG_TITLE, "开始拆分")
        (caption, text), listing_box = ws.expected_boxes()
        window = session.wait_for_one_box()
        session.check_box(window, caption, text)

        dialog = a11y.window_named(DIALOG_TITLE)
        # Every control of the dialog is in reach: none is under the box, whose frame takes the
        # clicks that land on it.
        bx, by, bw, bh = desktop.frame(window)
        for name, (x, y, width, height) in a11y.controls(dialog):
            check(x + width <= bx or bx + bw <= x or y + height <= by or by + bh <= y,
                  "the box (%d,%d %dx%d) leaves the dialog's %r (%d,%d %dx%d) uncovered"
                  % (bx, by, bw, bh, name, x, y, width, height))
        target = a11y.edit(dialog, "Target file path")
        check(target is not None, "the dialog has the target folder box")
        check(a11y.text(target) == ws.out, "the target folder box holds the target folder")
        desktop.click_at(*a11y.centre(target))
        try:
            wait_for("the dialog to be the active window",
                     lambda: desktop.active_window() == session.dialog)
            wait_for("the target folder box to hold the keyboard focus",
                     lambda: a11y.focused(target))
        except Failure as failure:
            raise Failure("%s after a click into the target folder box; the active window is "
                          "%#x, the box is %#x" % (failure, desktop.active_window(), window))
        # Typed over the whole text: the run took its folders as it started, so this is for the
        # next start only.
        typed = os.path.join(ws.root, "typed-while-a-box-is-up")
        desktop.key("ctrl+a")
        desktop.type(typed)
        wait_for("the target folder box to hold the typed text %r" % typed,
                 lambda: a11y.text(target) == typed)
        check(session.boxes() == [window], "the box is still up")
        stacking = desktop.stacking()
        check(window in stacking and session.dialog in stacking and
              stacking.index(window) > stacking.index(session.dialog),
              "the box is still above the dialog")
        check(ws.manifest() is None, "no file.txt while a box is up")

        # A click on the box's message takes the keyboard back to it, onto its OK button.
        box = a11y.window_named(caption)
        message = a11y.label(box, text)
        check(message is not None, "the box shows its message")
        desktop.click_at(*a11y.centre(message))
        ok = session.check_box(window, caption, text)
        session.answer(window, ok, "Return")
        check(a11y.text(target) == typed, "the target folder box still holds the typed text")

        window = session.wait_for_one_box()
        ok = session.check_box(window, *listing_box)
        session.answer(window, ok, "click")
        check_run_end(session)
        session.close()


def case_cancel_while_box_up(kestrova, scratch, sanitizer):
    """With a box up the dialog stays usable: its cancel stops the run and takes the box down."""
    use_sanitizer(sanitizer)
    with Desktop(scratch) as desktop:
        ws = Workspace(os.path.join(scratch, "work"), desktop.env["XDG_CONFIG_HOME"], 1)
        session = Session(desktop, kestrova, ws)
        session.click_button(DIALOG_TITLE, "开始拆分")
        window = session.wait_for_one_box()
        session.check_box(window, COPY_FAILED, os.path.join(ws.src, ws.failed[0]))
        session.click_button(DIALOG_TITLE, "取消")
        wait_for("the box to go with the cancel", lambda: not session.boxes())
        wait_for("the status line to read Spliting：", lambda: session.status() == STATUS_PREFIX)
        start = session.a11y.button(session.a11y.window_named(DIALOG_TITLE), "开始拆分")
        wait_for("the start button to be usable again",
                 lambda: start.getState().contains(session.a11y.pyatspi.STATE_ENABLED))
        check(ws.manifest() is None, "a cancelled run writes no file.txt")
        session.close()


class WineSession:
    """Kestrova.exe under Wine on the desktop, in a prefix of its own whose wineserver starts
    here, on the virtual display (a server started without one draws nowhere)."""

    def __init__(self, desktop, exe, prefix, workspace):
        self.desktop = desktop
        self.ws = workspace
        if not shutil.which("wine") or not shutil.which("wineserver"):
            raise Skip("Wine is not installed (scripts/install-deps.sh --windows installs it)")
        env = desktop.env
        env.update({"WINEPREFIX": prefix, "WINEDEBUG": "-all", "WINEARCH": "win64",
                    "WINEDLLOVERRIDES": "mscoree,mshtml="})
        scripts = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")
        desktop.run([os.path.join(scripts, "wine-prefix.sh"), prefix])
        self.prefix = prefix
        # The remembered folders as an earlier start leaves them: UTF-16LE with its mark, CR LF.
        settings = os.path.join(prefix, "drive_c", "ProgramData", "Kestrova.ini")
        os.makedirs(os.path.dirname(settings), exist_ok=True)
        text = "[Kestrova]\r\nsrcDirPath=%s\r\ndesDirPath=%s\r\n" % (
            self.windows_path(workspace.src), self.windows_path(workspace.out))
        with open(settings, "wb") as f:
            f.write(b"\xff\xfe" + text.encode("utf-16-le"))
        # A server of this prefix left by an earlier run may draw nowhere: this one starts anew.
        # Now and then (about one start in 30 here) Wine shows no window at all; a second start
        # with a new server shows it.
        for attempt in range(2):
            self._end_server()
            self.process = desktop.launch(["wine", exe])
            try:
                self.dialog = wait_for("the dialog's window",
                                       lambda: (desktop.windows_named(DIALOG_TITLE) or [None])[0])
                break
            except Failure:
                if attempt == 1:
                    raise
                print("Wine showed no window: started again", flush=True)
                self.process.kill()
                self.process.wait()

    def _end_server(self):
        subprocess.run(["wineserver", "-k"], env=self.desktop.env, stdin=subprocess.DEVNULL,
                       capture_output=True)

    @staticmethod
    def windows_path(path):
        # Wine's Z: is the root of the Linux file system.
        return "Z:" + path.replace("/", "\\")

    def boxes(self):
        return self.desktop.windows_named(COPY_FAILED) + self.desktop.windows_named(ERROR)

    def end(self):
        self._end_server()
        try:
            self.process.wait(PATIENCE_SECONDS)
        except subprocess.TimeoutExpired:
            raise Failure("Kestrova.exe did not end with its wineserver")


# Runs of the Wine case in one window: a window that has run a while is where boxes lost the
# keyboard most often, and with three boxes a run, eight runs catch a rate of a few per cent.
WINE_RUNS = 8
WINE_ANSWERS = ["click", "Return", "space"]
# Wine's frame and caption around a dialog's client area, in pixels, as it draws them without a
# window manager.
WINE_FRAME = 4
WINE_CAPTION = 19


def click_start_under_wine(desktop, dialog):
    """Clicks 开始拆分 under Wine, where the dialog's controls are no windows of their own: the
    button's place in the dialog's template (209, 179, 50 by 14 of its 320 by 200 units), from the
    dialog's client area, which Wine draws below its caption inside the window it maps."""
    x, y, width, height = desktop.geometry(dialog)
    frame = WINE_FRAME
    client_width = width - 2 * frame
    client_height = height - 2 * frame - WINE_CAPTION
    desktop.click_at(x + frame + client_width * (209 + 25) // 320,
                     y + frame + WINE_CAPTION + client_height * (179 + 7) // 200)


def case_wine_three_failures(exe, prefix, scratch):
    """The Windows program under Wine with the three failures of the Linux case, run again and
    again in one window, started by Return and by a click in turn: three boxes a run, one at a
    time, each holding the keyboard as it opens, answered by a click on OK, Return, Space in turn;
    each run goes on to file.txt."""
    with Desktop(scratch, window_manager=False) as desktop:
        if (os.cpu_count() or 1) < 2:
            raise Skip("one core: the window copies on one thread here")
        ws = Workspace(os.path.join(scratch, "work"), desktop.env["XDG_CONFIG_HOME"], 2)
        session = WineSession(desktop, exe, prefix, ws)
        try:
            for run in range(WINE_RUNS):
                start = "Return" if run % 2 == 0 else "click"
                answers = WINE_ANSWERS[run % 3:] + WINE_ANSWERS[:run % 3]
                print("run %d, started by %s" % (run + 1, start), flush=True)
                ws.clear_target()
                wine_run(desktop, session, ws, start, answers)
        finally:
            session.end()


def wine_run(desktop, session, ws, start, answers):
    """One run of the Wine case in the window as it stands."""
    for attempt in range(2):
        if start == "Return":
            # The start button holds the keyboard as the dialog opens and after each run.
            wait_for("the dialog to hold the keyboard",
                     lambda: desktop.focus_window() == session.dialog)
            desktop.key("Return")
        else:
            click_start_under_wine(desktop, session.dialog)
        # The button comes back a moment after file.txt: a start that met it still disabled
        # starts nothing, and no box comes.
        try:
            boxes = wait_for("an error box", session.boxes, patience=15)
            break
        except Failure:
            if attempt == 1:
                raise
            print("no box after the start by %s: started again" % start, flush=True)
    for (caption, _), how in zip(ws.expected_boxes(), answers):
        print("a box %s, to be answered by %s" % (caption, how), flush=True)
        boxes = wait_for("an error box", session.boxes)
        check(len(boxes) == 1, "one box at a time, not %d" % len(boxes))
        window = boxes[0]
        check(window in desktop.windows_named(caption), "the box's caption is " + caption)
        try:
            wait_for("the box to hold the keyboard",
                     lambda: desktop.focus_window() == window, patience=10)
        except Failure as failure:
            raise Failure("%s; the keyboard is at %r" % (failure, desktop.run(
                ["xdotool", "getwindowfocus", "getwindowname"]).strip()))
        check(ws.manifest() is None, "no file.txt while a box is up")
        if how == "click":
            # A box with one button has it in the middle of its bottom row.
            x, y, width, height = desktop.geometry(window)
            desktop.click_at(x + width // 2, y + height - 22)
        else:
            desktop.key(how)
        wait_for("the box to go after " + how, lambda: window not in session.boxes())
    manifest = wait_for("file.txt", ws.manifest)
    copied = ws.copied()
    check(sorted(copied) == sorted(n for n in ws.names if n not in ws.failed),
          "every file but the failed ones is copied: %r" % sorted(copied))
    check("data2" not in manifest, "file.txt leaves out data2, which is no folder")
    for name in copied:
        check(name + "\r\n" in manifest, "file.txt lists " + name)
    check(not session.boxes(), "no box is left")


CASES = {
    "box_answered_by_click_then_return": case_box_answered_by_click_then_return,
    "three_failures_on_copy_threads": case_three_failures_on_copy_threads,
    "cancel_while_box_up": case_cancel_while_box_up,
    "typing_into_dialog_while_box_up": case_typing_into_dialog_while_box_up,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kestrova", help="the kestrova program to run")
    parser.add_argument("--kestrova-exe", help="Kestrova.exe, for the case under Wine")
    parser.add_argument("--wine-prefix", help="the Wine prefix of the case under Wine")
    parser.add_argument("--sanitizer", default="",
                        help="the sanitizer the program is built with, if any")
    parser.add_argument("--list", action="store_true", help="list the cases")
    parser.add_argument("case", nargs="?")
    args = parser.parse_args()
    if args.list:
        print("\n".join(list(CASES) + ["wine_three_failures"]))
        return 0
    wine = args.case == "wine_three_failures"
    if wine and not (args.kestrova_exe and args.wine_prefix):
        parser.error("give --kestrova-exe and --wine-prefix")
    if not wine and (args.case not in CASES or not args.kestrova):
        parser.error("give --kestrova and one case of --list")
    base = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    scratch = tempfile.mkdtemp(prefix="kestrova-window-", dir=base)
    try:
        if wine:
            case_wine_three_failures(os.path.abspath(args.kestrova_exe),
                                     os.path.abspath(args.wine_prefix), scratch)
        else:
            CASES[args.case](os.path.abspath(args.kestrova), scratch, args.sanitizer)
    except Skip as reason:
        print("SKIPPED: " + str(reason))
        return SKIP
    except Failure as failure:
        print("FAILED: " + str(failure))
        return 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("passed: " + args.case)
    return 0


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
