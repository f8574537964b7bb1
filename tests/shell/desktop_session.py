"""A private desktop for one app test: Xvfb, openbox, a fake default handler for web, mail and
telephone addresses, fresh XDG folders, and helpers to observe and act on windows.

Runs inside the test's own `dbus-run-session`, so the instance guard of one test never sees
another test's copy of the program.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time

HANDED_SCHEMES = ("http", "https", "mailto", "tel")
# Set by the program for its own rendering; never meant for the programs it starts.
RENDERING_VARIABLES = ("GSK_RENDERER", "GDK_DEBUG", "WEBKIT_DISABLE_COMPOSITING_MODE")


def wait_for(predicate, timeout, interval=0.1, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


class DesktopSession:
    def __init__(self, work_dir):
        shutil.rmtree(work_dir, ignore_errors=True)
        os.makedirs(work_dir)
        self.work = work_dir
        self.processes = []
        self.home = os.path.join(work_dir, "home")
        self.data = os.path.join(work_dir, "data")
        self.cache = os.path.join(work_dir, "cache")
        self.config = os.path.join(work_dir, "config")
        self.state = os.path.join(work_dir, "state")
        self.runtime = tempfile.mkdtemp(prefix="tamsel-shell-run-")
        for folder in (self.home, self.data, self.cache, self.config, self.state):
            os.makedirs(folder)
        os.chmod(self.runtime, 0o700)
        self.handoff_record = os.path.join(work_dir, "handed-off.txt")
        self.handoff_env = os.path.join(work_dir, "handed-off-env.txt")
        self._install_fake_handler()
        self.display = self._start_xvfb()
        self._start_window_manager()

    # --- environment -------------------------------------------------------------------------

    def env(self, **extra):
        env = dict(os.environ)
        env.update(
            DISPLAY=self.display,
            HOME=self.home,
            XDG_DATA_HOME=self.data,
            XDG_CACHE_HOME=self.cache,
            XDG_CONFIG_HOME=self.config,
            XDG_STATE_HOME=self.state,
            XDG_RUNTIME_DIR=self.runtime,
        )
        env.pop("WAYLAND_DISPLAY", None)
        env.update(extra)
        return env

    def _install_fake_handler(self):
        """Registers a .desktop handler for the four hand-off schemes that appends each address
        it receives to handed-off.txt."""
        script = os.path.join(self.work, "record-handoff")
        with open(script, "w") as out:
            out.write(
                f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{self.handoff_record}'\n"
                # What the handler inherited of the variables the program sets for itself.
                + "".join(f"printf '{name}=%s\\n' \"${{{name}-<unset>}}\" >> '{self.handoff_env}'\n"
                          for name in RENDERING_VARIABLES))
        os.chmod(script, 0o755)
        applications = os.path.join(self.data, "applications")
        os.makedirs(applications)
        mime_types = "".join(f"x-scheme-handler/{scheme};" for scheme in HANDED_SCHEMES)
        with open(os.path.join(applications, "tamsel-test-handler.desktop"), "w") as out:
            out.write(
                "[Desktop Entry]\nType=Application\nName=Hand-off recorder\n"
                f"Exec={script} %u\nMimeType={mime_types}\nNoDisplay=true\n"
            )
        defaults = "".join(
            f"x-scheme-handler/{scheme}=tamsel-test-handler.desktop\n" for scheme in HANDED_SCHEMES
        )
        with open(os.path.join(self.config, "mimeapps.list"), "w") as out:
            out.write("[Default Applications]\n" + defaults)

    def handed_off_environment(self):
        """The rendering variables each hand-off's handler saw, as a set of "NAME=value"."""
        if not os.path.exists(self.handoff_env):
            return set()
        with open(self.handoff_env) as record:
            return {line.rstrip("\n") for line in record if line.strip()}

    def handed_off(self):
        if not os.path.exists(self.handoff_record):
            return []
        with open(self.handoff_record) as record:
            return [line.rstrip("\n") for line in record if line.strip()]

    # --- X server and window manager ----------------------------------------------------------

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten",
             "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.processes.append(xvfb)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not report a display")
        return ":" + number

    def _start_window_manager(self):
        # Now and then openbox does not come up on a fresh display (seen on a loaded machine);
        # a second one then does. What it said goes to openbox.log in the work folder.
        log_path = os.path.join(self.work, "openbox.log")
        for attempt in range(3):
            with open(log_path, "a") as log:
                openbox = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(),
                                           stdout=log, stderr=log)
            self.processes.append(openbox)
            try:
                wait_for(lambda: "window id" in self.x(["xprop", "-root",
                                                        "_NET_SUPPORTING_WM_CHECK"]),
                         20, what="the window manager")
                return
            except AssertionError:
                if attempt == 2:
                    raise
                openbox.kill()
                openbox.wait()

    def x(self, command):
        done = subprocess.run(command, env=self.env(), capture_output=True, text=True)
        return done.stdout

    def app_windows(self):
        """Visible top-level windows of the program (by its fixed title)."""
        out = self.x(["xdotool", "search", "--onlyvisible", "--name", "^Tamsel$"])
        return [int(line) for line in out.split()]

    def window_property(self, window, name):
        return self.x(["xprop", "-id", str(window), name])

    def window_state(self, window):
        return self.window_property(window, "_NET_WM_STATE")

    def window_size(self, window):
        out = self.x(["xwininfo", "-id", str(window)])
        fields = dict(
            line.strip().split(":", 1) for line in out.splitlines() if ":" in line)
        return int(fields["Width"]), int(fields["Height"]), fields["Map State"].strip()

    def active_window(self):
        out = self.x(["xprop", "-root", "_NET_ACTIVE_WINDOW"])
        return int(out.rsplit(" ", 1)[-1].strip(), 16) if "0x" in out else 0

    def title(self, window):
        return self.x(["xdotool", "getwindowname", str(window)]).strip()

    def screenshot(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run(["import", "-window", "root", path], env=self.env(), check=True)

    # --- the program ------------------------------------------------------------------------

    def start_app(self, app, log_name="app"):
        log = open(os.path.join(self.work, log_name + ".log"), "w")
        process = subprocess.Popen([app], env=self.env(), stdout=log, stderr=log)
        process.log_path = log.name
        self.processes.append(process)
        return process

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(self.runtime, ignore_errors=True)
