#!/usr/bin/env python3
"""Benchmarks of velmora_tui, each measured side by side with the tool a user would
otherwise run, in one run on this machine. Prints figures and ratios; passes or fails
nothing. Started by bench/run-all (which prepares the user, the scratch directory and the
fake detection programs).

  1. time to the first drawn menu in a pseudo-terminal, against `dialog --menu` and
     against a bare ncursesw menu (bare_menu), with a breakdown of where the time goes;
  2. a full install of a large generated checkout through the engine (bench_install),
     against a shell script doing the same copies with `cp -a`; the same install with the
     install manifest against one without it (bench_install --no-manifest); and the undo of
     such an install from its journal, against the install itself;
  3. 100,000 lines of child output streamed into the progress screen's log, against
     `dialog --programbox`; and the delay before a key press shows while it streams;
  4. the program's peak RSS through a full install of the large checkout;
  5. the program's peak RSS while a child prints 200 MiB without a line feed.

Screens are recognised in the raw terminal output by marker texts that differ from
everything drawn beneath them in every column, so the terminal library must send them
whole (it skips only runs of unchanged cells).

--only NAME[,NAME...] runs a selection: startup (first frame and Esc), install, write-once
(install into an empty home and upgrade against cp -a and rsync -a, with bytes written), streaming,
rss."""

import argparse
import fcntl
import json
import os
import platform
import pty
import random
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import termios
import time

COLS, ROWS = 100, 30
ENTER, BTAB, SPACE, ESC = b"\r", b"\x1b[Z", b" ", b"\x1b"
PHASES = ["fastfetch", "kitty", "rofi", "swaync", "waybar", "btop", "cava", "hypr",
          "Kvantum", "qt5ct", "qt6ct", "swappy", "wallust", "wlogout"]
END_MARKER = "ZZ-END-OF-STREAM-ZZ"
GROUPS = ["startup", "install", "write-once", "streaming", "rss", "long-line", "base"]
# The marks velmora_tui and bare_menu write to $VELMORA_STARTUP_TRACE, in order.
TRACE_MARKS = ["init", "main", "setup_done", "first_frame"]
# time.perf_counter() and CLOCK_MONOTONIC (the programs' marks) differ by a fixed offset.
MONO_OFFSET = time.clock_gettime(time.CLOCK_MONOTONIC) - time.perf_counter()


def peak_rss_kb(pid):
    """VmHWM of a running process: its peak RSS since it was exec'd (ru_maxrss would also
    count the Python process it was forked from)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Pty:
    """A program on a pseudo-terminal of COLS x ROWS; its output is read as it comes."""

    def __init__(self, argv, env, cwd):
        self.start = time.perf_counter()
        pid, fd = pty.fork()
        if pid == 0:
            try:
                os.chdir(cwd)
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
                os.execve(argv[0], argv, env)
            finally:
                os._exit(127)
        self.pid, self.fd = pid, fd
        self.tail = b""        # the end of what was read, for markers split across reads
        self.total = 0
        self.rusage = None

    def send(self, data):
        os.write(self.fd, data)

    def _read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return b""
        try:
            data = os.read(self.fd, 1 << 16)
        except OSError:
            data = b""
        if not data:
            raise EOFError("the program closed its terminal")
        self.total += len(data)
        return data

    def wait_for(self, *markers, timeout=120.0):
        """Reads until one of the markers shows in output not matched before; returns
        (time it showed, the marker). Output after the match stays for the next call."""
        wanted = [m.encode() for m in markers]
        keep = max(len(m) for m in wanted)
        deadline = time.perf_counter() + timeout
        data = b""
        while True:
            window = self.tail + data
            hits = [(window.index(m), m) for m in wanted if m in window]
            if hits:
                i, m = min(hits)
                self.tail = window[i + len(m):]
                return time.perf_counter(), m.decode()
            self.tail = window[-keep:]
            if time.perf_counter() > deadline:
                raise TimeoutError("no %s within %ss" % (" or ".join(markers), timeout))
            data = self._read(0.05)

    def drain(self, seconds):
        """Reads (and drops) output for a while; stops early when the program has closed
        its terminal."""
        end = time.perf_counter() + seconds
        while time.perf_counter() < end:
            try:
                self.tail = (self.tail + self._read(0.02))[-4096:]
            except EOFError:
                return

    def finish(self, sig=None, timeout=20.0):
        """Waits for the program (after sending sig), draining its output; returns the
        peak RSS in KiB."""
        if sig is not None:
            try:
                os.kill(self.pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.perf_counter() + timeout
        while True:
            pid, status, usage = os.wait4(self.pid, os.WNOHANG)
            if pid:
                self.rusage = usage
                break
            try:
                self._read(0.02)
            except EOFError:
                time.sleep(0.01)
            if time.perf_counter() > deadline:
                os.kill(self.pid, signal.SIGKILL)
                deadline += 5
        os.close(self.fd)
        return self.rusage.ru_maxrss


def median(xs):
    return statistics.median(xs)


def fmt_ms(s):
    return "%.1f ms" % (s * 1000)


class Bench:
    def __init__(self, args):
        self.args = args
        self.scratch = args.scratch
        self.binary = args.binary
        self.bench_install = args.bench_install
        self.sample = args.sample
        self.rows = []     # (benchmark, ours, theirs, ratio text)
        self.breakdowns = []  # (program, [phase medians])
        self.base_env = {
            "PATH": "%s:/usr/local/bin:/usr/bin:/bin" % args.fakes,
            "TERM": "xterm-256color",
            "LANG": "C.UTF-8",
            "USER": os.environ.get("USER", "bench"),
            "LOGNAME": os.environ.get("USER", "bench"),
            "SHELL": "/bin/sh",
        }

    # --- homes and checkouts ---------------------------------------------------------------

    def env_for(self, home, **extra):
        env = dict(self.base_env, HOME=home, TMPDIR=os.path.join(self.scratch, "tmp"))
        env.update(extra)
        return env

    def new_home(self, name, checkout=None):
        home = os.path.join(self.scratch, "home-" + name)
        shutil.rmtree(home, ignore_errors=True)
        os.makedirs(home)
        if checkout is None:
            shutil.copytree(self.sample, os.path.join(home, "Velmora"), symlinks=True)
        return home

    def generate_checkout(self, files, wallpaper_mb):
        """The sample checkout plus `files` configuration files spread over the phase
        directories (two levels deep, 0.3-4 KiB of text each) and `wallpaper_mb` MiB of
        wallpapers (2.5 MiB images of random bytes)."""
        repo = os.path.join(self.scratch, "large", "Velmora")
        if os.path.isdir(repo):
            return repo
        shutil.copytree(self.sample, repo, symlinks=True)
        rnd = random.Random(1)
        line = "setting_%04d = value %s  # generated for the install benchmark\n"
        for i in range(files):
            name = PHASES[i % len(PHASES)]
            d = os.path.join(repo, "config", name, "bulk", "g%02d" % (i % 23))
            os.makedirs(d, exist_ok=True)
            n = rnd.randint(5, 60)
            with open(os.path.join(d, "conf-%05d.conf" % i), "w") as f:
                f.write("".join(line % (k, rnd.random()) for k in range(n)))
        walls = os.path.join(repo, "wallpapers")
        size = int(2.5 * 1024 * 1024)
        for i in range(int(wallpaper_mb / 2.5)):
            with open(os.path.join(walls, "generated-%03d.png" % i), "wb") as f:
                f.write(os.urandom(size))
        return repo

    # --- driving the program ---------------------------------------------------------------

    def spawn_ours(self, home, *args, cwd=None, env=None):
        return Pty([self.binary, *args], env or self.env_for(home),
                   cwd or os.path.join(home, "Velmora"))

    def menu_to_run(self, p):
        """Menu → Install → the form (ticking the distribution confirmation when this
        machine is Debian or Ubuntu) → Next → confirm the layout."""
        p.wait_for("Quit")
        p.send(ENTER)
        p.wait_for("Configuration (install)")
        try:
            p.wait_for("Continue anyway", timeout=3)
            p.send(BTAB + SPACE + BTAB + BTAB + ENTER)
        except TimeoutError:
            p.send(BTAB + BTAB + ENTER)
        p.wait_for("Current keyboard layout")
        p.send(ENTER)

    def run_to_end(self, p, timeout=600.0):
        """Answers the run's questions (sudo skipped, everything else its default) until
        the Back button shows; then leaves with q (back to the menu) and q (quit)."""
        deadline = time.perf_counter() + timeout
        while True:
            _, m = p.wait_for("Enter sudo password", "Replace it?", "Back to Menu",
                              timeout=max(1.0, deadline - time.perf_counter()))
            if m == "Enter sudo password":
                p.send(ESC)
            elif m == "Replace it?":
                p.send(ENTER)
            else:
                break
        p.drain(0.2)
        p.peak_kb = peak_rss_kb(p.pid)
        for _ in range(50):
            try:
                p.send(b"q")
            except OSError:
                pass
            pid, _, usage = os.wait4(p.pid, os.WNOHANG)
            if pid:
                p.rusage = usage
                os.close(p.fd)
                return usage.ru_maxrss
            p.drain(0.2)
        return p.finish(signal.SIGTERM)

    def verify_install(self, home, repo):
        """The run really installed: the configuration and every wallpaper are in place
        and its log has no error (a run that failed also ends with its Back button)."""
        walls = sorted(os.listdir(os.path.join(repo, "wallpapers")))
        got = os.listdir(os.path.join(home, "Pictures", "wallpapers"))
        missing = [w for w in walls if w not in got]
        if missing or not os.path.isfile(os.path.join(home, ".config", "hypr", "hyprland.conf")):
            raise RuntimeError("the install in %s is incomplete (%d wallpapers missing)" % (home, len(missing)))
        logs = sorted((os.path.join(repo, "Copy-Logs", f) for f in os.listdir(os.path.join(repo, "Copy-Logs"))),
                      key=os.path.getmtime)
        with open(logs[-1]) as f:
            errors = [line for line in f if line.startswith("[ERROR]")]
        if errors:
            raise RuntimeError("the install logged errors: " + "".join(errors))

    # --- 1. first frame --------------------------------------------------------------------

    def read_trace(self, path):
        """The start-up marks a program wrote (perf_counter seconds), or None."""
        try:
            with open(path) as f:
                marks = dict(line.split() for line in f if line.strip())
            os.unlink(path)
            return [float(marks[m]) - MONO_OFFSET for m in TRACE_MARKS]
        except (OSError, KeyError, ValueError):
            return None

    def timed_start(self, argv, home, cwd, trace):
        """Starts a program on a pty; returns (seconds until "Quit" shows, its phases or
        None). Phases: process start (fork, exec, loader, up to the first constructor),
        static initialisers (up to main), set-up (up to the first frame's rendering), the
        first frame (rendering and doupdate), and the pty until the driver has read it."""
        env = self.env_for(home, VELMORA_STARTUP_TRACE=trace) if trace else self.env_for(home)
        p = Pty(argv, env, cwd)
        t, _ = p.wait_for("Quit", timeout=30)
        # The marks are written just after the frame is out: wait for the file.
        phases = None
        if trace:
            deadline = time.perf_counter() + 5
            while not os.path.exists(trace) and time.perf_counter() < deadline:
                p.drain(0.005)
            marks = self.read_trace(trace)
            if marks:
                points = [p.start] + marks + [t]
                phases = [b - a for a, b in zip(points, points[1:])]
        p.finish(signal.SIGTERM)
        return t - p.start, phases

    def first_frame(self, reps):
        home = self.new_home("frame")
        dialog = shutil.which("dialog")
        bare = self.args.bare_menu
        trace = os.path.join(self.scratch, "startup-trace")
        ours, theirs, bares, floor = [], [], [], []
        our_phases, bare_phases = [], []
        dialog_argv = [dialog, "--menu", "Velmora Installer", "15", "50", "5", "1", "Install",
                       "2", "Upgrade", "3", "Express", "4", "Update Repo", "5", "Quit"]
        for _ in range(reps):
            t, ph = self.timed_start([self.binary], home, os.path.join(home, "Velmora"), trace)
            ours.append(t)
            if ph:
                our_phases.append(ph)
            if dialog:
                theirs.append(self.timed_start(dialog_argv, home, home, None)[0])
            if bare:
                t, ph = self.timed_start([bare], home, home, trace)
                bares.append(t)
                if ph:
                    bare_phases.append(ph)
            # The floor: starting a program on a pty from this driver and reading its first
            # output (printf prints the marker at once).
            p = Pty(["/usr/bin/printf", "Quit"], self.env_for(home), home)
            t, _ = p.wait_for("Quit", timeout=30)
            floor.append(t - p.start)
            p.finish()
        a, f = median(ours), median(floor)
        if theirs:
            b = median(theirs)
            self.report("first drawn menu (pty, median of %d)" % reps, fmt_ms(a),
                        "dialog --menu " + fmt_ms(b), a / b)
            self.report("the same, less the %s it takes to start printf on the pty" % fmt_ms(f),
                        fmt_ms(a - f), "dialog --menu " + fmt_ms(b - f), (a - f) / (b - f))
        else:
            self.report("first drawn menu (pty)", fmt_ms(a), "dialog not installed", None)
        if bares:
            c = median(bares)
            self.report("first drawn menu (pty, median of %d)" % reps, fmt_ms(a),
                        "bare ncursesw menu " + fmt_ms(c), a / c)
            self.report("the same, less the %s it takes to start printf on the pty" % fmt_ms(f),
                        fmt_ms(a - f), "bare ncursesw menu " + fmt_ms(c - f), (a - f) / (c - f))
        if our_phases and bare_phases:
            # Each program less its own process start (fork, exec, loader): what it does
            # itself. printf above is linked dynamically, so a static program can start
            # sooner than it, and the row above can go below zero.
            mine = median([sum(ph[1:]) for ph in our_phases])
            theirs_own = median([sum(ph[1:]) for ph in bare_phases])
            self.report("the same, each less its own process start (breakdown)", fmt_ms(mine),
                        "bare ncursesw menu " + fmt_ms(theirs_own), mine / theirs_own)
        self.breakdown("velmora_tui", our_phases)
        self.breakdown("bare ncursesw menu", bare_phases)

    def breakdown(self, who, phases):
        if not phases:
            return
        names = ["process start", "before main", "set-up", "first doupdate", "pty to driver"]
        cols = list(zip(*phases))
        parts = ", ".join("%s %s" % (n, fmt_ms(median(c))) for n, c in zip(names, cols))
        print("         breakdown, %s (medians of %d): %s" % (who, len(phases), parts), flush=True)
        self.breakdowns.append((who, [median(c) for c in cols]))

    def escape_quits(self, reps):
        """Esc on the menu ends the program (the menu binds it to quit; dialog --menu
        cancels): the time from the key to the process's end."""
        home = self.new_home("escape")
        dialog = shutil.which("dialog")

        def one(p):
            p.wait_for("Quit", timeout=30)
            p.drain(0.3)
            t = time.perf_counter()
            p.send(ESC)
            while True:
                pid, _, _ = os.wait4(p.pid, os.WNOHANG)
                if pid:
                    os.close(p.fd)
                    return time.perf_counter() - t
                try:
                    p._read(0.002)
                except EOFError:
                    time.sleep(0.001)
                if time.perf_counter() - t > 10:
                    p.finish(signal.SIGKILL)
                    return 10.0

        ours, theirs = [], []
        for _ in range(reps):
            ours.append(one(self.spawn_ours(home)))
            if dialog:
                theirs.append(one(Pty([dialog, "--menu", "Velmora Installer", "15", "50", "5",
                                       "1", "Install", "2", "Upgrade", "3", "Express", "4",
                                       "Update Repo", "5", "Quit"], self.env_for(home), home)))
        a = median(ours)
        self.report("Esc on the menu until the program has ended (median of %d)" % reps, fmt_ms(a),
                    ("dialog --menu " + fmt_ms(median(theirs))) if theirs else "target 50 ms",
                    a / median(theirs) if theirs else a / 0.050)

    # --- 2. full install through the engine vs cp -a ---------------------------------------

    def install(self, repo, reps, files, mb):
        def engine(home):
            out = subprocess.run([self.bench_install, repo], env=self.env_for(home),
                                 cwd=repo, capture_output=True, text=True, check=True)
            fields = dict(kv.split("=") for kv in out.stdout.split())
            return float(fields["seconds"]), int(fields["maxrss_kb"])

        def cp_script(home):
            t = time.perf_counter()
            subprocess.run(["bash", os.path.join(os.path.dirname(__file__), "cp-install.sh"), repo],
                           env=self.env_for(home), check=True)
            return time.perf_counter() - t

        home_e, home_c = self.new_home("engine", repo), self.new_home("cp", repo)
        # Each timed run replaces an existing install, so backups are made as well.
        engine(home_e)
        self.verify_install(home_e, repo)
        cp_script(home_c)
        ours, theirs, rss = [], [], []
        for _ in range(reps):
            s, kb = engine(home_e)
            ours.append(s)
            rss.append(kb)
            theirs.append(cp_script(home_c))
        a, b = median(ours), median(theirs)
        self.report("install of %d config files + %d MiB wallpapers over an existing install "
                    "(median of %d)" % (files, mb, reps),
                    "%.2f s" % a, "cp -a script %.2f s" % b, a / b)
        self.engine_rss = max(rss)
        self.manifest_cost(home_e, repo, engine, max(reps, 8))

    # --- 2b. what the install manifest costs ------------------------------------------------

    def manifest_cost(self, home, repo, engine, reps):
        def without(home):
            out = subprocess.run([self.bench_install, repo, "--no-manifest"],
                                 env=self.env_for(home), cwd=repo, capture_output=True,
                                 text=True, check=True)
            return float(dict(kv.split("=") for kv in out.stdout.split())["seconds"])

        # Alternating, over the same existing install, so both see the same caches; each run
        # leaves one more backup behind, which makes the next a little slower, so the pairs
        # take turns at going first.
        on, off = [], []
        for i in range(reps):
            if i % 2 == 0:
                off.append(without(home))
                on.append(engine(home)[0])
            else:
                on.append(engine(home)[0])
                off.append(without(home))
        a, b = median(on), median(off)
        self.report("install with the manifest vs without (median of %d; target <= 1.05x)" % reps,
                    "%.2f s" % a, "no manifest %.2f s" % b, a / b)

    # --- 2c. undo of that install, from its journal ------------------------------------------

    def undo(self, repo, reps):
        home = self.new_home("undo", repo)
        env = self.env_for(home)
        subprocess.run([self.bench_install, repo], env=env, cwd=repo, capture_output=True, check=True)
        installs, undos = [], []
        for _ in range(reps):
            # Install over the existing install, then take that run back: the undo puts every
            # backup back and moves what the run installed aside into the state directory.
            out = subprocess.run([self.bench_install, repo, "--then-undo"], env=env, cwd=repo,
                                 capture_output=True, text=True, check=True)
            fields = dict(kv.split("=") for kv in out.stdout.split())
            installs.append(float(fields["seconds"]))
            undos.append(float(fields["undo_seconds"]))
        self.verify_install(home, repo)
        a, b = median(undos), median(installs)
        self.report("undo of that install from its journal (median of %d)" % reps,
                    "%.2f s" % a, "the install itself %.2f s" % b, a / b)

    # --- 2d. every byte once: install into an empty home and upgrade, against cp and rsync ---

    def measured(self, argv, home, cwd=None):
        """Runs argv for `home`; returns (seconds, bytes written by it and its children,
        its standard output). The bytes are /proc/<pid>/io's write_bytes of a shell that
        has reaped the command: a parent's count includes its reaped children's."""
        io = os.path.join(self.scratch, "io-count")
        script = '"$@" > "$OUT" || exit 1; grep ^write_bytes: /proc/$$/io > "$IO"'
        out = os.path.join(self.scratch, "io-out")
        env = self.env_for(home, IO=io, OUT=out)
        t = time.perf_counter()
        subprocess.run(["bash", "-c", script, "bash", *argv], env=env, cwd=cwd or home, check=True)
        seconds = time.perf_counter() - t
        with open(io) as f:
            written = int(f.read().split()[1])
        with open(out) as f:
            return seconds, written, f.read()

    def write_once(self, repo, reps, files, mb):
        # The installed tree's size, and what its files take on disk (a small file takes a
        # whole block, and the kernel counts a whole page for each file written).
        tree = tree_disk = 0
        for sub in ("config", "wallpapers"):
            for d, _, names in os.walk(os.path.join(repo, sub)):
                for n in names:
                    p = os.path.join(d, n)
                    if os.path.isfile(p) and not os.path.islink(p):
                        st = os.lstat(p)
                        tree += st.st_size
                        tree_disk += st.st_blocks * 512
        cp = ["bash", os.path.join(os.path.dirname(__file__), "cp-install.sh"), repo]
        rsync_script = ('mkdir -p "$HOME/.config" "$HOME/Pictures/wallpapers" && '
                        'rsync -a "$0/config/" "$HOME/.config/" && '
                        'rsync -a "$0/wallpapers/" "$HOME/Pictures/wallpapers/"')
        rsync = ["bash", "-c", rsync_script, repo]
        engine = [self.bench_install, repo]
        have_rsync = shutil.which("rsync") is not None
        who = [("engine", engine), ("cp", cp)] + ([("rsync", rsync)] if have_rsync else [])

        def row(what, results):
            t = {k: median([r[0] for r in v]) for k, v in results.items()}
            w = {k: median([r[1] for r in v]) for k, v in results.items()}
            rss = max(int(dict(kv.split("=") for kv in r[2].split())["maxrss_kb"])
                      for r in results["engine"])
            self.report(what + " vs the cp -a script (median of %d)" % reps,
                        "%.2f s" % t["engine"], "cp -a script %.2f s" % t["cp"],
                        t["engine"] / t["cp"])
            if have_rsync:
                self.report(what + " vs rsync -a", "%.2f s" % t["engine"],
                            "rsync -a %.2f s" % t["rsync"], t["engine"] / t["rsync"])
            self.report(what + ": bytes written vs the installed tree (%.0f MiB)" % (tree / 2**20),
                        "%.0f MiB" % (w["engine"] / 2**20),
                        "cp %.0f MiB, rsync %s" % (w["cp"] / 2**20,
                                                   "%.0f MiB" % (w["rsync"] / 2**20)
                                                   if have_rsync else "-"),
                        w["engine"] / tree)
            self.report(what + ": bytes written vs the tree's files on disk (%.0f MiB)"
                        % (tree_disk / 2**20), "%.0f MiB" % (w["engine"] / 2**20),
                        "rsync %s" % ("%.2fx" % (w["rsync"] / tree_disk) if have_rsync else "-"),
                        w["engine"] / tree_disk)
            self.report(what + ": peak RSS divided by the %d files (base not subtracted)" % files,
                        "%.0f B" % (rss * 1024 / files), "peak %.1f MiB" % (rss / 1024), None)

        empty = {k: [] for k, _ in who}
        for i in range(reps):
            for k, argv in (who if i % 2 == 0 else list(reversed(who))):
                home = self.new_home("once-" + k, repo)
                empty[k].append(self.measured(argv, home, cwd=repo))
        row("install of %d files + %d MiB into an empty home" % (files, mb), empty)

        over = {k: [] for k, _ in who}
        homes = {}
        for k, argv in who:
            homes[k] = self.new_home("over-" + k, repo)
            self.measured(argv, homes[k], cwd=repo)
        for i in range(reps):
            for k, argv in (who if i % 2 == 0 else list(reversed(who))):
                args = [self.bench_install, repo, "--upgrade"] if k == "engine" else argv
                over[k].append(self.measured(args, homes[k], cwd=repo))
        row("upgrade over an install of %d files + %d MiB" % (files, mb), over)

        # The dry run's preview over that install against diff -rq of the same trees.
        home = homes["engine"]
        dry, diffs = [], []
        diff = ["bash", "-c", 'diff -rq "$0/config" "$HOME/.config" > /dev/null; [ $? -le 1 ]', repo]
        for i in range(max(reps, 5)):
            pair = [(dry, [self.bench_install, repo, "--dry-run"]), (diffs, diff)]
            for out, argv in (pair if i % 2 == 0 else list(reversed(pair))):
                out.append(self.measured(argv, home, cwd=repo)[0])
        a, b = median(dry), median(diffs)
        self.report("dry run (plan and preview) over that install (median of %d)" % len(dry),
                    "%.3f s" % a, "diff -rq %.3f s" % b, a / b)

    # --- 2d. the base store after ten runs with small changes --------------------------------

    def base_store(self, repo, label):
        """Bytes on disk of the base store (state/base) after an install and ten more runs,
        each after a one-line change in one configuration file, against one copy of the
        installed configuration files (the current manifest's)."""
        work = os.path.join(self.scratch, "base-" + label, "Velmora")
        shutil.rmtree(os.path.dirname(work), ignore_errors=True)
        # The wallpapers do not reach the store: the copy leaves them out.
        shutil.copytree(repo, work, symlinks=True,
                        ignore=lambda d, names: names if os.path.basename(d) == "wallpapers" else [])
        home = self.new_home("base-" + label, work)
        env = self.env_for(home)
        changed = os.path.join(work, "config", "kitty", "kitty.conf")
        for i in range(11):
            if i > 0:
                with open(changed, "a") as f:
                    f.write("# small change %d\n" % i)
            subprocess.run([self.bench_install, work], env=env, cwd=work, capture_output=True,
                           check=True)
        state = os.path.join(home, ".local", "state", "velmora_tui")
        base = os.path.join(state, "base")
        stored = sum(os.lstat(os.path.join(base, n)).st_blocks * 512 for n in os.listdir(base))
        with open(os.path.join(state, "manifest.json")) as f:
            files = json.load(f)["files"]
        config = os.path.join(home, ".config")
        installed = 0
        for rel, e in files.items():
            path = os.path.join(config, rel) if "path_hex" not in e else None
            if path and os.path.isfile(path):
                installed += os.lstat(path).st_blocks * 512
        self.report("base store after an install and ten runs with small changes, %s" % label,
                    "%.1f MiB" % (stored / 2**20), "one installed copy %.1f MiB" % (installed / 2**20),
                    stored / installed if installed else None)

    # --- 3. streaming 100,000 lines ---------------------------------------------------------

    def streaming(self, lines, reps):
        # The child: xdg-user-dirs-update, which the install runs first, prints the lines.
        fake_dir = os.path.join(self.scratch, "stream-fakes")
        os.makedirs(fake_dir, exist_ok=True)
        with open(os.path.join(fake_dir, "xdg-user-dirs-update"), "w") as f:
            f.write("#!/bin/sh\nseq -f 'child output line %%06g' 1 %d\necho %s\n" % (lines, END_MARKER))
        os.chmod(os.path.join(fake_dir, "xdg-user-dirs-update"), 0o755)
        totals, delays, peaks = [], [], []
        for _ in range(reps):
            home = self.new_home("stream")
            env = self.env_for(home, PATH=fake_dir + ":" + self.base_env["PATH"])
            p = self.spawn_ours(home, env=env)
            self.menu_to_run(p)
            t0 = time.perf_counter()
            _, m = p.wait_for("Enter sudo password", "child output line")
            if m == "Enter sudo password":
                # Skipped at once (an account with passwordless sudo is not asked).
                t0 = time.perf_counter()
                p.send(ESC)
                p.wait_for("child output line")
            # q while the run is going only shows a notice: its first word is the marker.
            p.drain(0.3)
            tq = time.perf_counter()
            p.send(b"q")
            t, m = p.wait_for("still", END_MARKER)
            if m == "still":
                delays.append(t - tq)
                t_end, _ = p.wait_for(END_MARKER)
            else:
                t_end = t
            totals.append(t_end - t0)
            self.run_to_end(p)
            peaks.append(p.peak_kb)
            self.verify_install(home, os.path.join(home, "Velmora"))
        ours = median(totals)
        theirs = None
        if shutil.which("dialog"):
            home = self.new_home("stream-dialog")
            cmd = "(seq -f 'child output line %%06g' 1 %d; echo %s) | dialog --programbox %d %d" % (
                lines, END_MARKER, ROWS - 2, COLS - 2)
            p = Pty(["/bin/sh", "-c", cmd], self.env_for(home), home)
            t, _ = p.wait_for(END_MARKER, timeout=300)
            theirs = t - p.start
            p.finish(signal.SIGKILL)
        self.report("%d lines of child output into the log (median of %d)" % (lines, reps),
                    "%.2f s" % ours,
                    ("dialog --programbox %.2f s" % theirs) if theirs else "dialog not installed",
                    ours / theirs if theirs else None)
        if delays:
            d = median(delays)
            self.report("key press shown while %d lines stream (median of %d)" % (lines, len(delays)),
                        fmt_ms(d), "target 50 ms", d / 0.050)
        else:
            self.report("key press shown while streaming", "stream ended first", "target 50 ms", None)
        self.report("peak RSS of velmora_tui after streaming %d lines (log view keeps 5000)" % lines,
                    "%.1f MiB" % (max(peaks) / 1024), "target 20 MiB", max(peaks) / 1024 / 20)

    # --- 4. peak RSS of the program through a full install -----------------------------------

    def peak_rss(self, repo):
        home = self.new_home("rss", repo)
        p = self.spawn_ours(home, cwd=repo)
        self.menu_to_run(p)
        t0 = time.perf_counter()
        self.run_to_end(p)
        took = time.perf_counter() - t0
        self.verify_install(home, repo)
        ours = p.peak_kb
        theirs = None
        if shutil.which("dialog"):
            q = Pty([shutil.which("dialog"), "--menu", "Velmora Installer", "15", "50", "5",
                     "1", "Install", "2", "Upgrade", "3", "Express", "4", "Update Repo", "5", "Quit"],
                    self.env_for(home), home)
            q.wait_for("Quit")
            q.drain(0.2)
            theirs = peak_rss_kb(q.pid)
            q.finish(signal.SIGTERM)
        self.report("peak RSS of velmora_tui through a full install of the large checkout "
                    "(UI run %.1f s)" % took,
                    "%.1f MiB" % (ours / 1024), "target 20 MiB", ours / 1024 / 20)
        if theirs:
            self.report("peak RSS, for scale: the full install against dialog --menu showing five items",
                        "%.1f MiB" % (ours / 1024),
                        "dialog %.1f MiB" % (theirs / 1024), ours / theirs)
        self.report("peak RSS of the engine alone (bench_install)", "%.1f MiB" % (self.engine_rss / 1024),
                    "target 20 MiB", self.engine_rss / 1024 / 20)

    # --- 5. one endless line ----------------------------------------------------------------

    def long_line(self, mib):
        """The child that the install runs first (xdg-user-dirs-update) prints `mib` MiB
        without a line feed: the program keeps one cut line of it, whatever its length."""
        fake_dir = os.path.join(self.scratch, "long-line-fakes")
        os.makedirs(fake_dir, exist_ok=True)
        child = os.path.join(fake_dir, "xdg-user-dirs-update")
        with open(child, "w") as f:
            f.write("#!/bin/sh\nhead -c %d /dev/zero | tr '\\0' x\necho\n" % (mib * 1024 * 1024))
        os.chmod(child, 0o755)
        home = self.new_home("long-line")
        env = self.env_for(home, PATH=fake_dir + ":" + self.base_env["PATH"])
        p = self.spawn_ours(home, env=env)
        self.menu_to_run(p)
        t0 = time.perf_counter()
        self.run_to_end(p)
        took = time.perf_counter() - t0
        self.verify_install(home, os.path.join(home, "Velmora"))
        self.report("peak RSS of velmora_tui while a child prints %d MiB without a line feed "
                    "(UI run %.1f s)" % (mib, took),
                    "%.1f MiB" % (p.peak_kb / 1024), "target 100 MiB", p.peak_kb / 1024 / 100)

    # --- output ----------------------------------------------------------------------------

    def report(self, what, ours, theirs, ratio):
        r = "%.2fx" % ratio if ratio is not None else "-"
        self.rows.append((what, ours, theirs, r))
        print("  %-6s %s: velmora_tui %s | %s" % (r, what, ours, theirs), flush=True)

    def summary(self):
        print()
        print("| benchmark | velmora_tui | baseline | ratio |")
        print("|---|---|---|---|")
        for what, ours, theirs, r in self.rows:
            print("| %s | %s | %s | %s |" % (what, ours, theirs, r))
        if self.breakdowns:
            print()
            print("| start-up of | process start | before main | set-up | first doupdate | pty to driver |")
            print("|---|---|---|---|---|---|")
            for who, meds in self.breakdowns:
                print("| %s | %s |" % (who, " | ".join(fmt_ms(m) for m in meds)))


def machine():
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    mem = ""
    try:
        with open("/proc/meminfo") as f:
            mem = "%.0f GiB RAM" % (int(f.readline().split()[1]) / 1024 / 1024)
    except OSError:
        pass
    return "%s, %d cores, %s, %s %s" % (cpu, os.cpu_count() or 0, mem, platform.system(), platform.release())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--bench-install", required=True)
    ap.add_argument("--sample", required=True)
    ap.add_argument("--fakes", required=True)
    ap.add_argument("--scratch", required=True)
    ap.add_argument("--files", type=int, default=3000)
    ap.add_argument("--wallpaper-mb", type=int, default=150)
    ap.add_argument("--lines", type=int, default=100000)
    ap.add_argument("--long-line-mib", type=int, default=200)
    ap.add_argument("--bare-menu", help="the bare ncursesw menu program (second baseline)")
    ap.add_argument("--quick", action="store_true", help="fewer repetitions")
    ap.add_argument("--only", default=",".join(GROUPS),
                    help="comma-separated selection of: " + ", ".join(GROUPS))
    args = ap.parse_args()
    only = set(args.only.split(","))
    unknown = only - set(GROUPS)
    if unknown:
        ap.error("unknown benchmark group(s): " + ", ".join(sorted(unknown)))
    os.makedirs(os.path.join(args.scratch, "tmp"), exist_ok=True)
    b = Bench(args)
    print("machine: " + machine())
    reps = 1 if args.quick else 3
    repo = None
    print("ratio  benchmark (lower is better for velmora_tui)", flush=True)
    if "startup" in only:
        # First, on a quiet machine: generating the large checkout leaves ~170 MB for the
        # kernel to write back meanwhile. A first frame takes milliseconds and its medians
        # move with the machine: many runs.
        b.first_frame(5 if args.quick else 41)
        b.escape_quits(3 if args.quick else 9)
    if only & {"install", "rss", "base"}:
        print("generating the large checkout (%d files, %d MiB wallpapers)..." % (args.files, args.wallpaper_mb),
              flush=True)
        repo = b.generate_checkout(args.files, args.wallpaper_mb)
    if "install" in only or "rss" in only:
        # The rss group reads the engine's peak from the install runs.
        b.install(repo, reps, args.files, args.wallpaper_mb)
    if "install" in only:
        b.undo(repo, reps)
    if "write-once" in only:
        if repo is None:
            print("generating the large checkout (%d files, %d MiB wallpapers)..." % (args.files, args.wallpaper_mb),
                  flush=True)
            repo = b.generate_checkout(args.files, args.wallpaper_mb)
        b.write_once(repo, reps, args.files, args.wallpaper_mb)
    if "base" in only:
        b.base_store(args.sample, "sample checkout")
        b.base_store(repo, "%d-file checkout" % args.files)
    if "streaming" in only:
        b.streaming(args.lines, 1 if args.quick else 3)
    if "rss" in only:
        b.peak_rss(repo)
    if "long-line" in only:
        b.long_line(args.long_line_mib)
    b.summary()
    return 0


if __name__ == "__main__":
    sys.exit(main())
