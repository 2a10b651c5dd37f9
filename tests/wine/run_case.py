#!/usr/bin/env python3
"""Runs the Windows image end to end under Wine, as a user would, and checks
what it did.

Each case gets a Wine prefix of its own, copied from a template that is made
once (wineboot) per test run, and, unless it runs without a display, an Xvfb
of its own. The installer is copied into the prefix's Downloads folder and
started from there. Every message box that it shows is found by its X window,
read from the inside (probe.exe asks the box for its caption, text and
buttons), photographed and answered from the keyboard. When the installer has
ended, the harness checks its exit code, drive C: and the desktop against the
payload, what the installer asked Wine to start (Wine's process trace) and
what is running (each started program's own command line and current folder,
read by probe.exe).

    run_case.py --image build/windows/BrevmarkForMaxwell.exe fresh refused
    run_case.py --image ... --make-template      (the template alone)
    run_case.py --demo                           (fresh, for a newcomer)

The uninstall_* cases install silently, then run the uninstaller (from Wine's
Apps & features, the installed Uninstall.exe, or a copy) and check what it
removed and kept, its entry and its log.

Everything a case leaves is in <work>/<case>/: wine.log (Wine's stderr, with
the process trace), boxes/ (one PNG per message box), result.json, and the
prefix itself when the case failed or --keep was given.
"""
import argparse
import fcntl
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(HERE, "..", "image"))
sys.path.insert(0, os.path.join(SOURCE_ROOT, "tools"))
import damage  # noqa: E402
import manifest  # noqa: E402

# ---------------------------------------------------------------------------
# What a user should see. Everything that a case expects is derived from the
# two tables below and from the payload the image was built with.
# ---------------------------------------------------------------------------

INSTALL_DIR = "C:\\Brevmark_Maxwell"

QUESTION = {"caption": "Warning",
            "text": "Are you using a Maxwell Render version >= 2.7.0?",
            "buttons": ["&Yes", "&No"]}
REFUSAL = {"caption": "Brevmark error",
           "text": "This version of Brevmark requires Maxwell Render 2.7.0 (or newer). "
                   "It will NOT be installed.",
           "buttons": ["OK"]}
SUCCESS = {"caption": "Brevmark for Maxwell Render installation",
           "text": "Brevmark for Maxwell Render has been succesfully installed in "
                   + INSTALL_DIR + ".\nA Brevmark_Maxwell icon has been placed on the desktop.",
           "buttons": ["OK"]}
# A damaged image's only box.
DAMAGED = {"caption": "Brevmark error",
           "text": "This installer is damaged (for example by an incomplete download) and installed "
                   "nothing. Please download it again.",
           "buttons": ["OK"]}
# The uninstaller's boxes.
UNINSTALL_CAPTION = "Brevmark for Maxwell Render uninstall"
UNINSTALL_QUESTION = {"caption": UNINSTALL_CAPTION,
                      "text": "Remove Brevmark for Maxwell Render and its benchmark files from this computer?",
                      "buttons": ["&Yes", "&No"]}
REMOVED = {"caption": UNINSTALL_CAPTION, "text": "Brevmark for Maxwell Render has been removed from this computer.",
           "buttons": ["OK"]}
# followed by the kept files, one a line
REMOVED_KEPT = "\nThese files were not installed by it and have been kept:\n"
NOT_INSTALLED = {"caption": UNINSTALL_CAPTION,
                 "text": "Brevmark for Maxwell Render is not installed on this computer: nothing was removed.",
                 "buttons": ["OK"]}
NOT_REMOVED = {"caption": UNINSTALL_CAPTION, "text": None, "mentions": "could not be completely removed",
               "buttons": ["OK"]}
# A failed installation's report: its text lists what failed, so only the
# caption and the button are fixed, and the text must name the folder.
FAILURE = {"caption": "Brevmark error", "text": None, "mentions": "Brevmark_Maxwell",
           "buttons": ["OK"]}

# Explorer's and the tool's command lines, as the started programs see them,
# and the Explorer that runs: both are started by full path.
EXPLORER_COMMAND = '"C:\\windows\\explorer.exe" ' + INSTALL_DIR
EXPLORER_IMAGE = "C:\\windows\\explorer.exe"
TOOL_COMMAND = '"' + INSTALL_DIR + '\\Brevmark_Maxwell.exe" ' + INSTALL_DIR

# The cases. answer: the key for the question; display: whether the case has
# an X display (without one no box can be shown and MessageBoxW returns 0);
# before: what is done to the prefix before the run; outcome: "installed",
# "refused", "blocked" (the folder cannot be made) or "damaged" (the image is
# refused). Optional: switches, the installer's arguments after its name
# (<log> stands for a log path with blanks in a folder made beforehand); image,
# what is done to a copy of the image before it is placed: "first" or "last"
# (one byte of the first or the last blob changed) or "signed" (Authenticode,
# by a throwaway certificate); archiver_blocked: the archiver cannot be
# written, so neither scene is unpacked; failure_mentions: what the error box
# must name.
ARCHIVER_NAME = "7za.exe"
TOOL_NAME = "Brevmark_Maxwell.exe"
# What an installation that wrote anything adds last: the uninstaller, and
# its entry in Apps & features (the user's), which Wine's own clients read.
UNINSTALLER = INSTALL_DIR + "\\Uninstall.exe"
UNINSTALL_KEY = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Brevmark_Maxwell"
ENTRY = {"DisplayName": ("REG_SZ", "Brevmark for Maxwell Render"),
         "DisplayVersion": ("REG_SZ", "1.0.0"),
         "Publisher": ("REG_SZ", "Brevmark"),
         "DisplayIcon": ("REG_SZ", INSTALL_DIR + "\\Brevmark_Maxwell.exe"),
         "InstallLocation": ("REG_SZ", INSTALL_DIR),
         "UninstallString": ("REG_SZ", '"%s"' % UNINSTALLER),
         "QuietUninstallString": ("REG_SZ", '"%s" /S' % UNINSTALLER),
         "NoModify": ("REG_DWORD", "0x1"),
         "NoRepair": ("REG_DWORD", "0x1"),
         # Filled in by the case: KiB on disk, and the day of the run.
         "EstimatedSize": ("REG_DWORD", None),
         "InstallDate": ("REG_SZ", None)}
# How Wine's uninstaller lists the entry: key|||DisplayName.
LISTED = "Brevmark_Maxwell|||Brevmark for Maxwell Render"
CASES = {
    "fresh": {"answer": "y", "display": True, "before": None, "outcome": "installed"},
    "second": {"answer": "y", "display": True, "before": "install_and_spoil", "outcome": "installed"},
    "refused": {"answer": "n", "display": True, "before": None, "outcome": "refused"},
    "plain_file": {"answer": "y", "display": True, "before": "plant_plain_file", "outcome": "blocked"},
    "no_display": {"answer": None, "display": False, "before": None, "outcome": "installed"},
    "planted": {"answer": "y", "display": True, "before": "plant_programs_beside_installer",
                "outcome": "installed"},
    # Deployment: nobody answers, yet a display is there for any window to show.
    "silent": {"answer": None, "display": True, "before": None, "outcome": "installed",
               "switches": ["/S", "/LOG=<log>"]},
    "silent_plain_file": {"answer": None, "display": True, "before": "plant_plain_file",
                          "outcome": "blocked", "switches": ["/LOG=<log>", "/s"]},
    "damaged_first": {"answer": None, "display": True, "before": None, "outcome": "damaged",
                      "image": "first"},
    "damaged_last": {"answer": None, "display": True, "before": None, "outcome": "damaged",
                     "image": "last", "switches": ["/LOG=<log>"]},
    "damaged_silent": {"answer": None, "display": True, "before": None, "outcome": "damaged",
                       "image": "first", "switches": ["/S", "/LOG=<log>"]},
    # A download cut short: the payload is the last in the file, so the cut
    # takes payload bytes, which the payload's check finds.
    "damaged_cut": {"answer": None, "display": True, "before": None, "outcome": "damaged",
                    "image": "cut", "switches": ["/LOG=<log>"]},
    # Downloads cut short at many points, run one after another in one prefix,
    # silently with a log (tests/image/damage.py: cut_points): each must be
    # refused, by the installer (exit code 2, nothing written but the log) or
    # by the loader, never installed. The payload's section is last and ends
    # with its end mark, so any cut that the loader lets through loses some
    # of the mark.
    "damaged_cuts_payload": {"answer": None, "display": False, "before": None, "outcome": "damaged",
                             "cuts": "payload", "switches": ["/S", "/LOG=<log>"]},
    "damaged_cuts_sections": {"answer": None, "display": False, "before": None, "outcome": "damaged",
                              "cuts": "sections", "switches": ["/S", "/LOG=<log>"]},
    "signed": {"answer": "y", "display": True, "before": None, "outcome": "installed", "image": "signed"},
    # A folder named 7za.exe where the archiver belongs: the archiver cannot be
    # written, so it is not run, and the folder is never opened in its place
    # (Explorer on the folder, waited for without end). Both scenes are
    # reported missing.
    "archiver_folder": {"answer": "y", "display": True, "before": "plant_archiver_folder",
                        "outcome": "installed", "archiver_blocked": True, "never_started": [ARCHIVER_NAME],
                        "failure_mentions": ["TrainSSS.vum", "Absolute.vum"]},
    # A read-only 7za.exe already there that the installer cannot replace: the
    # project's child_helper, which ends with 0 without unpacking anything.
    # It is never started; both scenes are reported, their archives kept.
    "archiver_unreplaceable": {"answer": "y", "display": True, "before": "plant_readonly_archiver",
                               "outcome": "installed", "archiver_blocked": True, "never_started": [ARCHIVER_NAME],
                               "failure_mentions": [ARCHIVER_NAME, "TrainSSS.vum", "Absolute.vum"]},
    # The same for the tool: reported missing, never started; Explorer is.
    "tool_unreplaceable": {"answer": "y", "display": True, "before": "plant_readonly_tool",
                           "outcome": "installed", "tool_blocked": True, "never_started": [TOOL_NAME],
                           "failure_mentions": [TOOL_NAME]},
    # Uninstalling, after a silent installation. uninstall: the runs in turn,
    # each started from "apps" (Wine's uninstaller --remove, which runs the
    # entry's UninstallString), "installed" (C:\Brevmark_Maxwell\Uninstall.exe)
    # or "copy" (a copy of the uninstaller among the user's temporary files),
    # the last two through cmd /c start /wait, which gives the exit code; with
    # answer (the key for its question), switches, and outcome: "removed"
    # (all that the installation made is gone, but for the folders that hold
    # what the user added), "kept" (nothing removed), "nothing" (nothing was
    # installed, so nothing changes) or "held" (a file could not be removed:
    # the uninstaller is put back and the entry stays). before: what is done
    # to the installation first; between: before each later run.
    "uninstall_apps": {"display": True, "before": "add_user_file", "uninstall": [
        {"from": "apps", "answer": "y", "outcome": "removed"}]},
    "uninstall_silent": {"display": True, "before": None, "uninstall": [
        {"from": "installed", "switches": ["/S", "/LOG=<log>"], "outcome": "removed"}]},
    "uninstall_refused": {"display": True, "before": None, "uninstall": [
        {"from": "installed", "answer": "n", "switches": ["/LOG=<log>"], "outcome": "kept"}]},
    "uninstall_partial": {"display": True, "before": "delete_some_installed", "uninstall": [
        {"from": "installed", "switches": ["/S", "/LOG=<log>"], "outcome": "removed"}]},
    # The installed uninstaller removed itself: a copy run afterwards finds
    # nothing, silently and then asking.
    "uninstall_twice": {"display": True, "before": None, "uninstall": [
        {"from": "installed", "switches": ["/S", "/LOG=<log>"], "outcome": "removed"},
        {"from": "copy", "switches": ["/S", "/LOG=<log>"], "outcome": "nothing"},
        {"from": "copy", "answer": "y", "switches": ["/LOG=<log>"], "outcome": "nothing"}]},
    # The installed tool runs, so its file cannot be deleted; once it has
    # ended, the second run finishes.
    "uninstall_tool_running": {"display": True, "before": "start_tool", "between": "stop_tool", "uninstall": [
        {"from": "installed", "switches": ["/S", "/LOG=<log>"], "outcome": "held"},
        {"from": "installed", "switches": ["/S", "/LOG=<log>"], "outcome": "removed"}]},
}

# The uninstaller's place on drive C:, relative to its root.
UNINSTALLER_PATH = "Brevmark_Maxwell/Uninstall.exe"

# Where LOG in a case's switches points: a folder with blanks in its name,
# made before the run, as an administrator's shell would pass it.
LOG_FOLDER = "deployment logs"
LOG_PATH = "C:\\" + LOG_FOLDER + "\\brevmark install.log"

# Programs of the names the installer starts, put beside it in the download
# folder; they must never run.
PLANTED = ["explorer.exe", "Brevmark_Maxwell.exe"]

# Payload entries and where the installer puts them (relative to the drive's
# root, or None for the shortcut on the desktop), from the manifest.
MANIFEST = manifest.read_manifest()
PAYLOAD = [(entry.file,
            None if entry.folder == "desktop" else "Brevmark_Maxwell" + entry.destination.replace("\\", "/"))
           for entry in MANIFEST]
ARCHIVES = [entry.file for entry in MANIFEST if entry.format == "7z archive"]
SHORTCUT = manifest.by_name("Shortcut").file
TOOL = manifest.by_name("Tool").file
ARCHIVER = manifest.by_name("Archiver").file

BOX_TIMEOUT = 60       # seconds for the next box (unpacking the scenes comes before the success)
RUN_TIMEOUT = 180      # seconds for a whole run of the installer
LAUNCH_TIMEOUT = 20    # seconds for Explorer and the tool to show up after the run

WINE_ENV = {"WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d"}

# Parts of drive C: that Wine itself keeps changing; the rest must change only
# as the case expects.
WINE_OWN = re.compile(r"^(windows|ProgramData|Program Files[^/]*|users/Public"
                      r"|users/[^/]+/(AppData|Temp))(/|$)")

# The big folders of a prefix are hard-linked from the template (nothing in a
# run writes into them); the rest, where the registry, the users' folders and
# drive C:'s root live, is copied.
LINKED = {"drive_c/windows/system32", "drive_c/windows/syswow64", "drive_c/windows/winsxs"}


class Failed(Exception):
    pass


def log(message):
    print(message, flush=True)


# ---------------------------------------------------------------------------
# Wine prefixes
# ---------------------------------------------------------------------------

class Wine:
    def __init__(self, prefix, home, display):
        self.prefix, self.home, self.display = prefix, home, display

    def env(self, debug="-all"):
        env = dict(os.environ)
        env.update(WINE_ENV)
        env.update({"WINEPREFIX": self.prefix, "WINEDEBUG": debug, "HOME": self.home,
                    "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
                    "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
                    "XDG_DATA_HOME": os.path.join(self.home, ".local/share")})
        env.pop("WAYLAND_DISPLAY", None)
        if self.display:
            env["DISPLAY"] = self.display
        else:
            env.pop("DISPLAY", None)
        return env

    def run(self, *args, stderr=subprocess.DEVNULL, timeout=120, cwd=None):
        return subprocess.run(["wine", *args], env=self.env(), stdout=subprocess.DEVNULL,
                              stderr=stderr, timeout=timeout, cwd=cwd).returncode

    def server(self, option):
        subprocess.run(["wineserver", option], env=self.env(), timeout=60)

    def c(self, *parts):
        return os.path.join(self.prefix, "drive_c", *parts)

    def user(self):
        users = [u for u in os.listdir(self.c("users")) if u != "Public"]
        if len(users) != 1:
            raise Failed("expected one user folder in the prefix, found %s" % users)
        return users[0]

    def desktop(self):
        return self.c("users", self.user(), "Desktop")


def make_template(work):
    """A fresh prefix whose user folders are its own and whose windows carry
    Wine's own frame (no window manager runs on the virtual display)."""
    template = os.path.join(work, "template")
    building = template + ".new"
    home = os.path.join(work, "home")
    os.makedirs(home, exist_ok=True)
    shutil.rmtree(building, ignore_errors=True)
    wine = Wine(building, home, None)
    started = time.time()
    subprocess.run(["wineboot", "-i"], env=wine.env(), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300)
    wine.server("-w")
    # Wine links Desktop, Documents and the like to the user's home; a case
    # must neither read nor write the host's, so each becomes a real folder.
    profile = wine.c("users", wine.user())
    for name in os.listdir(profile):
        path = os.path.join(profile, name)
        if os.path.islink(path):
            os.unlink(path)
            os.mkdir(path)
    for key, value, data in [("HKCU\\Software\\Wine\\X11 Driver", "Decorated", "N"),
                             ("HKCU\\Software\\Wine\\WineDbg", "ShowCrashDialog", "0")]:
        kind = "REG_DWORD" if data.isdigit() else "REG_SZ"
        if wine.run("reg", "add", key, "/v", value, "/t", kind, "/d", data, "/f") != 0:
            raise Failed("could not set %s\\%s in the template" % (key, value))
    wine.server("-w")
    shutil.rmtree(template, ignore_errors=True)
    os.rename(building, template)
    log("template prefix made in %.0f s: %s" % (time.time() - started, template))
    return template


def ensure_template(work):
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(work, "template.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        template = os.path.join(work, "template")
        if not os.path.isfile(os.path.join(template, "system.reg")):
            make_template(work)
        return template


def copy_prefix(template, prefix):
    def copy(relative):
        source = os.path.join(template, relative)
        target = os.path.join(prefix, relative)
        if relative in LINKED:
            subprocess.run(["cp", "-al", source, target], check=True)
        elif os.path.isdir(source) and not os.path.islink(source) and any(
                l.startswith(relative + "/") for l in LINKED):
            os.mkdir(target)
            shutil.copystat(source, target)
            for name in os.listdir(source):
                copy(os.path.join(relative, name) if relative else name)
        else:
            subprocess.run(["cp", "-a", source, target], check=True)
    os.makedirs(prefix)
    for name in os.listdir(template):
        copy(name)


# ---------------------------------------------------------------------------
# The virtual display and the message boxes
# ---------------------------------------------------------------------------

def start_xvfb(folder):
    """An Xvfb of the case's own that answers; returns (process, display).

    The display number is drawn at random from a high range rather than left
    to Xvfb (-displayfd alone takes the lowest free one, :0): the low numbers
    are the ones that other servers on a shared machine contend for, and a
    server whose lock file lives in another /tmp can take the same socket
    path away. Xvfb reports on the pipe once it accepts connections; a client
    then confirms that the display answers before the case relies on it.
    A number taken or a server that does not answer costs one more try."""
    errors = os.path.join(folder, "xvfb.log")
    tried = []
    for _ in range(8):
        number = random.randrange(200, 30000)
        read, write = os.pipe()
        with open(errors, "ab") as err:
            xvfb = subprocess.Popen(["Xvfb", ":%d" % number, "-displayfd", str(write), "-screen", "0",
                                     "1024x768x24", "-nolisten", "tcp"], pass_fds=(write,),
                                    stdout=subprocess.DEVNULL, stderr=err)
        os.close(write)
        reported = b""
        with os.fdopen(read, "rb") as pipe:
            while not reported.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    break
                reported += chunk
        display = ":%d" % number
        if reported.strip() == str(number).encode():
            for _ in range(20):
                answer = subprocess.run(["xprop", "-display", display, "-root", "-len", "0", "_XKB_RULES_NAMES"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
                if answer.returncode == 0:
                    return xvfb, display
                if xvfb.poll() is not None:
                    break
                time.sleep(0.25)
        tried.append("%s (%s)" % (display, "exited %s" % xvfb.poll() if xvfb.poll() is not None
                                  else "did not answer"))
        xvfb.terminate()
        xvfb.wait()
    with open(errors, errors="replace") as f:
        raise Failed("no Xvfb started that answers: tried %s; Xvfb wrote %r" % (", ".join(tried), f.read()[-500:]))


def xdotool(display, *args):
    result = subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display),
                            capture_output=True, text=True, timeout=30)
    return result.returncode, result.stdout.strip()


def installer_windows(display, image_name):
    # Wine names each X window's class after the program that owns it.
    _, out = xdotool(display, "search", "--onlyvisible", "--classname", image_name.lower())
    return [w for w in out.split()]


def probe(wine, probe_exe, what, folder):
    out = os.path.join(folder, "probe-%s.json" % what)
    with open(os.path.join(folder, "probe.log"), "ab") as err:
        subprocess.run(["wine", probe_exe, what, out], env=wine.env(), stdout=err, stderr=err,
                       timeout=60)
    with open(out, encoding="ascii") as f:
        return [json.loads(line) for line in f if line.strip()]


def read_box(wine, probe_exe, folder, caption):
    for _ in range(20):
        for window in probe(wine, probe_exe, "windows", folder):
            if window["class"] == "#32770" and window["caption"] == caption:
                statics = [c["text"] for c in window["children"]
                           if c["class"] == "Static" and c["text"]]
                buttons = [c["text"] for c in window["children"]
                           if c["class"] == "Button" and c["visible"]]
                return {"caption": caption, "text": "\n".join(statics), "buttons": buttons}
        time.sleep(0.2)
    raise Failed("an X window titled %r showed, but no dialog of that caption" % caption)


def answer_box(display, window, key):
    for _ in range(3):
        xdotool(display, "windowfocus", "--sync", window)  # returns once the box has the focus
        xdotool(display, "key", key)
        deadline = time.time() + 5
        while time.time() < deadline:
            if xdotool(display, "getwindowname", window)[0] != 0 or \
                    "IsViewable" not in subprocess.run(
                        ["xwininfo", "-id", window], env=dict(os.environ, DISPLAY=display),
                        capture_output=True, text=True).stdout:
                return
            time.sleep(0.2)
    raise Failed("the box %s did not go away after the key %r" % (window, key))


def slug(text):
    return re.sub(r"[^A-Za-z0-9]+", "-", text).strip("-").lower()


# ---------------------------------------------------------------------------
# The payload, and what the installed tree should be
# ---------------------------------------------------------------------------

def linux_7za(scratch):
    for name in ("7za", "7z"):
        if shutil.which(name):
            return shutil.which(name)
    # The one that the payload's archiver package pins (it may have lost its
    # execute bit on the way).
    bundled = os.path.join(SOURCE_ROOT, "payload/sources/archiver/node_modules/7zip-bin/linux/x64/7za")
    if not os.path.exists(bundled):
        return None
    runnable = os.path.join(scratch, "7za")
    shutil.copyfile(bundled, runnable)
    os.chmod(runnable, 0o755)
    return runnable


def unpack_members(payload, scratch):
    """Each archive's members, extracted by a Linux 7-Zip: {archive: {name: path}},
    or None for an archive that 7-Zip cannot read (the fixture's random bytes)."""
    members = {}
    tool = linux_7za(scratch)
    for archive in ARCHIVES:
        out = os.path.join(scratch, "members", archive)
        os.makedirs(out, exist_ok=True)
        if tool is None:
            raise Failed("no Linux 7-Zip (7za, 7z) to unpack %s with" % archive)
        result = subprocess.run([tool, "e", "-y", "-o" + out, os.path.join(payload, archive)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        names = sorted(os.listdir(out))
        members[archive] = {n: os.path.join(out, n) for n in names} if result.returncode == 0 else None
    return members


def is_program(path):
    with open(path, "rb") as f:
        return f.read(2) == b"MZ"


def sha(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def snapshot(wine):
    """Every file and folder of drive C: outside Wine's own areas, with each
    file's digest."""
    root = wine.c()
    found = {}
    for folder, dirs, files in os.walk(root):
        relative = os.path.relpath(folder, root).replace(os.sep, "/")
        relative = "" if relative == "." else relative
        for d in list(dirs):
            path = (relative + "/" + d).lstrip("/")
            if WINE_OWN.match(path):
                dirs.remove(d)
            else:
                found[path + "/"] = "dir"
        for f in files:
            path = (relative + "/" + f).lstrip("/")
            if not WINE_OWN.match(path):
                full = os.path.join(folder, f)
                found[path] = "link" if os.path.islink(full) else sha(full)
    return found


def expected_tree(case, payload, members, desktop, uninstaller):
    """{path on C: relative to its root: source file, or None for a folder}
    that the run must add to drive C:, and whether the run reports a failure."""
    outcome = case["outcome"]
    if outcome == "damaged":
        return {}, False
    if outcome == "refused":
        return {"Brevmark_Maxwell/": None, "Brevmark_Maxwell/archive/": None}, False
    tree = {desktop + "/" + SHORTCUT: os.path.join(payload, SHORTCUT)}
    if outcome == "blocked":
        return tree, True
    tree.update({"Brevmark_Maxwell/": None, "Brevmark_Maxwell/archive/": None,
                 "Brevmark_Maxwell/benchmark/": None})
    failed = False
    blocked = case.get("archiver_blocked", False)
    if case.get("tool_blocked"):
        failed = True  # the tool is listed as missing
    for name, destination in PAYLOAD:
        if destination and name not in ARCHIVES and not (blocked and name == ARCHIVER) and \
                not (case.get("tool_blocked") and name == TOOL):
            tree[destination] = os.path.join(payload, name)
    tree[UNINSTALLER_PATH] = uninstaller
    unpacks = is_program(os.path.join(payload, ARCHIVER)) and not blocked
    for archive in ARCHIVES:
        if unpacks and members[archive] is not None:
            for member, source in members[archive].items():
                tree["Brevmark_Maxwell/benchmark/" + member] = source
        else:
            failed = True  # the archive stays, so that nothing of the scene is lost
            tree["Brevmark_Maxwell/benchmark/" + archive] = os.path.join(payload, archive)
    return tree, failed


def installed_kib(uninstaller, payload, members):
    """What a whole installation puts on disk in KiB, rounded up: the
    uninstaller, the payload's files but the scenes' archives, their members;
    None when an archive's members are not known."""
    if any(members[a] is None for a in ARCHIVES):
        return None
    sizes = [os.path.getsize(uninstaller)] + [os.path.getsize(os.path.join(payload, entry.file))
                                               for entry in MANIFEST if entry.file not in ARCHIVES]
    sizes += [os.path.getsize(path) for archive in ARCHIVES for path in members[archive].values()]
    return (sum(sizes) + 1023) // 1024


# ---------------------------------------------------------------------------
# The uninstall entry, as Wine's own clients see it
# ---------------------------------------------------------------------------

def read_entry(wine):
    """The entry's values as Wine's reg reads them, {name: (type, data)}, or
    None when there is no entry."""
    done = subprocess.run(["wine", "reg", "query", UNINSTALL_KEY], env=wine.env(), capture_output=True,
                          timeout=120)
    text = (done.stdout + done.stderr).decode("utf-8", "replace")
    if done.returncode != 0:
        if "Unable to find the specified registry key" in text:
            return None
        raise Failed("reg query %s failed (%d): %s" % (UNINSTALL_KEY, done.returncode, text[-300:]))
    return {m.group(1): (m.group(2), m.group(3) or "")
            for m in re.finditer(r"^    (\S.*?)    (REG_\w+)(?:    (.*?))?\r?$", text, re.M)}


def check_entry(entry, kib, days, problems):
    """The entry's values as documented: the fixed ones, the installation's
    size when the test knows it, and the day of the run."""
    if entry is None:
        problems.append("no uninstall entry at %s" % UNINSTALL_KEY)
        return
    wanted = dict(ENTRY)
    if kib is not None:
        wanted["EstimatedSize"] = ("REG_DWORD", "0x%x" % kib)
    for name in sorted(set(wanted) | set(entry)):
        if name not in entry:
            problems.append("the uninstall entry lacks %s" % name)
        elif name not in wanted:
            problems.append("the uninstall entry has an unexpected value %s = %s" % (name, entry[name]))
        elif name == "InstallDate" and (entry[name][0] != "REG_SZ" or entry[name][1] not in days):
            problems.append("the uninstall entry's InstallDate is %s, expected one of %s" % (entry[name], days))
        elif name == "EstimatedSize" and wanted[name][1] is None and not (
                entry[name][0] == "REG_DWORD" and int(entry[name][1], 16) > 0):
            problems.append("the uninstall entry's EstimatedSize is %s" % (entry[name],))
        elif wanted[name][1] is not None and entry[name] != wanted[name]:
            problems.append("the uninstall entry's %s is %s, expected %s" % (name, entry[name], wanted[name]))


def today():
    return time.strftime("%Y%m%d")


# ---------------------------------------------------------------------------
# One case
# ---------------------------------------------------------------------------

def place_image(wine, image):
    """The installer as a user has it: downloaded, and started from there."""
    downloads = wine.c("users", wine.user(), "Downloads")
    os.makedirs(downloads, exist_ok=True)
    target = os.path.join(downloads, os.path.basename(image))
    if not os.path.exists(target):
        shutil.copyfile(image, target)
    return downloads, target


class Run:
    """One run of the installer in a prefix: the boxes it showed, its exit code."""

    def __init__(self, wine, image, probe_exe, folder, answer, tag, switches=()):
        self.wine, self.image, self.probe_exe, self.folder = wine, image, probe_exe, folder
        self.answer, self.tag, self.switches = answer, tag, list(switches)
        self.boxes, self.exit_code = [], None

    def start(self, stderr):
        downloads, image = place_image(self.wine, self.image)
        self.start_folder = "C:\\users\\%s\\Downloads\\" % self.wine.user()
        return subprocess.Popen(["wine", image, *self.switches], cwd=downloads, stdout=stderr,
                                stderr=stderr, env=self.wine.env("fixme-all,+process"))

    def go(self):
        shots = os.path.join(self.folder, "boxes")
        os.makedirs(shots, exist_ok=True)
        with open(os.path.join(self.folder, "wine%s.log" % self.tag), "wb") as stderr:
            process = self.start(stderr)
            try:
                self.handle_boxes(process, shots)
                self.exit_code = process.wait(timeout=RUN_TIMEOUT)
            finally:
                if process.poll() is None:
                    process.kill()
        with open(os.path.join(self.folder, "wine%s.log" % self.tag), "rb") as f:
            self.trace = f.read().decode("utf-8", "replace")

    def handle_boxes(self, process, shots):
        display = self.wine.display
        handled = set()
        started = last = time.time()
        name = os.path.basename(self.image)
        while process.poll() is None:
            if time.time() - started > RUN_TIMEOUT:
                raise Failed("the installer still runs after %d s" % RUN_TIMEOUT)
            if not display:
                time.sleep(0.2)
                continue
            fresh = [w for w in installer_windows(display, name) if w not in handled]
            if not fresh:
                if time.time() - last > BOX_TIMEOUT:
                    raise Failed("no box and no end for %d s" % BOX_TIMEOUT)
                time.sleep(0.2)
                continue
            window = fresh[0]
            handled.add(window)
            _, caption = xdotool(display, "getwindowname", window)
            # The box is photographed once it has the focus and its controls
            # answer with their texts: by then it has been painted.
            xdotool(display, "windowfocus", "--sync", window)
            box = read_box(self.wine, self.probe_exe, self.folder, caption)
            index = len(self.boxes) + 1
            shot = os.path.join(shots, "%d%s-%s.png" % (index, self.tag, slug(caption)))
            subprocess.run(["import", "-window", window, shot],
                           env=dict(os.environ, DISPLAY=display), check=True, timeout=30)
            box["screenshot"] = shot
            key = self.answer if "&Yes" in box["buttons"] else "Return"
            box["key"] = key
            self.boxes.append(box)
            answer_box(display, window, key)
            last = time.time()

    def installer_thread(self):
        """The installer's (only) thread's id, as Wine's trace names it."""
        name = re.escape(os.path.basename(self.image))
        main = re.search(r'NtCreateUserProcess L"[^"]*\\\\%s" pid (\w+) tid (\w+)' % name, self.trace)
        if not main:
            raise Failed("the process trace does not show the installer starting")
        return main.group(2)

    def requested(self):
        """Command lines that the installer passed to CreateProcessW, in order."""
        tid = self.installer_thread()
        lines = re.findall(r"^%s:trace:process:CreateProcessInternalW app .*? cmdline L\"(.*)\"$" % tid,
                           self.trace, re.M)
        return [unescape(line) for line in lines]


def unescape(text):
    return re.sub(r'\\(["\\nrt])', lambda m: {"n": "\n", "r": "\r", "t": "\t"}.get(m.group(1), m.group(1)),
                  text)


def check_box(seen, expected, problems):
    if seen["caption"] != expected["caption"]:
        problems.append("box caption %r, expected %r" % (seen["caption"], expected["caption"]))
    if expected["text"] is not None and seen["text"] != expected["text"]:
        problems.append("box %r says %r, expected %r" % (seen["caption"], seen["text"], expected["text"]))
    if expected.get("mentions") and (expected["mentions"] not in seen["text"]
                                     or seen["text"] in (REFUSAL["text"], SUCCESS["text"])):
        problems.append("box %r says %r, expected a report of what failed" % (seen["caption"], seen["text"]))
    if seen["buttons"] != expected["buttons"]:
        problems.append("box %r has buttons %s, expected %s" % (seen["caption"], seen["buttons"],
                                                               expected["buttons"]))


def install_and_spoil(wine, image, probe_exe, folder):
    """A complete first run, then every file it wrote changed and dated back,
    so that the second run must write each one again."""
    first = Run(wine, image, probe_exe, folder, "y", "-first")
    first.go()
    wine.server("-k")
    if first.exit_code is None:
        raise Failed("the first run did not end")
    spoiled = []
    for path in [os.path.join(wine.desktop(), SHORTCUT)] + sorted(
            os.path.join(d, f) for d, _, fs in os.walk(wine.c("Brevmark_Maxwell")) for f in fs):
        if not os.path.isfile(path):
            continue
        with open(path, "wb") as f:
            f.write(b"left by an older installation\n")
        os.utime(path, (978307200, 978307200))
        spoiled.append(path)
    if len(spoiled) < 2:
        raise Failed("the first run left nothing to spoil")
    return "spoiled %d files of the first run" % len(spoiled)


def plant_plain_file(wine, image, probe_exe, folder):
    with open(wine.c("Brevmark_Maxwell"), "wb") as f:
        f.write(b"a plain file where the installation folder belongs\n")
    return "C:\\Brevmark_Maxwell is a plain file"


def plant_archiver_folder(wine, image, probe_exe, folder):
    os.makedirs(wine.c("Brevmark_Maxwell", "7za.exe"))
    return "C:\\Brevmark_Maxwell\\7za.exe is a folder"


IMMUTABLE = []  # files made immutable for a case, unlocked when it ends


def plant_readonly(wine, image, name):
    """The project's child_helper (built beside the image's tests) as a
    read-only C:\\Brevmark_Maxwell\\<name>, which the installer cannot
    replace; as the archiver it would end with 0 without unpacking."""
    helper = os.path.join(os.path.dirname(image), "tests", "child_helper.exe")
    if not is_program(helper):
        helper = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(image))), "tests",
                              "child_helper.exe")
    if not is_program(helper):
        raise Failed("no child_helper.exe beside the image to plant")
    os.makedirs(wine.c("Brevmark_Maxwell"), exist_ok=True)
    target = wine.c("Brevmark_Maxwell", name)
    shutil.copyfile(helper, target)
    os.chmod(target, 0o444)
    if os.geteuid() == 0:
        # Root writes a read-only file all the same (and so does Wine run by
        # root): the file is made immutable, and unlocked after the run.
        subprocess.run(["chattr", "+i", target], check=True)
        IMMUTABLE.append(target)
    return "a read-only child_helper as C:\\Brevmark_Maxwell\\%s" % name


def plant_readonly_archiver(wine, image, probe_exe, folder):
    return plant_readonly(wine, image, ARCHIVER_NAME)


def plant_readonly_tool(wine, image, probe_exe, folder):
    return plant_readonly(wine, image, TOOL_NAME)


def plant_programs_beside_installer(wine, image, probe_exe, folder):
    """The download folder holds programs named as the ones the installer
    starts (real programs: the payload's tool under both names)."""
    downloads, _ = place_image(wine, image)
    source = os.path.join(payload_of(image), TOOL)
    if not is_program(source):
        raise Failed("no program to plant: %s" % source)
    for name in PLANTED:
        shutil.copyfile(source, os.path.join(downloads, name))
    return "planted %s in the download folder" % ", ".join(PLANTED)


def prepare_image(kind, image, payload, folder):
    """A copy of the image under the same name, damaged or signed as the case
    asks, in the case's folder. Returns its path and what was done."""
    target_folder = os.path.join(folder, "image")
    os.makedirs(target_folder, exist_ok=True)
    target = os.path.join(target_folder, os.path.basename(image))
    if kind in damage.DAMAGES:
        offset = damage.damaged_copy(image, payload, kind, target)
        return target, "byte %d (the %s blob's %s byte) inverted" % (
            offset, kind, "first" if kind == "first" else "last")
    if kind == "cut":
        length = damage.cut_copy(image, payload, target)
        return target, "cut short to %d of %d bytes (from the last blob's last byte on)" % (
            length, os.path.getsize(image))
    if kind == "signed":
        return target, sign_image(image, target, target_folder)
    raise Failed("unknown image kind %r" % kind)


def sign_image(image, target, work):
    """Signs a copy of the image with Authenticode as a vendor would, by a
    throwaway self-signed certificate made here, and checks the signature."""
    key, cert = os.path.join(work, "key.pem"), os.path.join(work, "cert.pem")
    steps = [
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
         "-days", "2", "-subj", "/CN=Brevmark test signer"],
        ["osslsigncode", "sign", "-certs", cert, "-key", key, "-h", "sha256",
         "-n", "Brevmark for Maxwell Render", "-in", image, "-out", target],
        ["osslsigncode", "verify", "-CAfile", cert, "-in", target],
    ]
    for step in steps:
        done = subprocess.run(step, capture_output=True, text=True, timeout=120)
        if done.returncode != 0:
            raise Failed("%s failed: %s" % (" ".join(step[:2]), (done.stdout + done.stderr)[-600:]))
    with open(image, "rb") as f:
        unsigned = f.read()
    with open(target, "rb") as f:
        signed = f.read()
    # The signature goes after everything else; inside the old length only the
    # header's checksum and its entry for the certificate table may change.
    changed = sum(a != b for a, b in zip(unsigned, signed))
    if len(signed) <= len(unsigned) or changed > 12:
        raise Failed("signing changed %d bytes of the image and added %d" % (changed, len(signed) - len(unsigned)))
    return "signed and verified: %d bytes appended, %d header bytes changed" % (
        len(signed) - len(unsigned), changed)


class WindowWatcher:
    """Every top-level window mapped on the display while it watches (xev on
    the root window), so that a window that shows only for a moment counts."""

    def __init__(self, display, folder):
        self.out = open(os.path.join(folder, "xev.log"), "w+")
        self.process = subprocess.Popen(["xev", "-display", display, "-root", "-event", "substructure",
                                         "-event", "property"], stdout=self.out, stderr=subprocess.STDOUT)
        # Watching once xev reports a change of a property of the root window
        # that is made for the purpose, again until it does.
        # A loaded machine may take a while to start it: the deadline is
        # generous, and the wait ends as soon as xev reports.
        deadline = time.time() + 60
        ping = 0
        while "_BREVMARK_WATCHING" not in self.text():
            if time.time() > deadline or self.process.poll() is not None:
                raise Failed("xev did not start watching the display (it wrote %r)" % self.text()[-500:])
            ping += 1
            subprocess.run(["xprop", "-display", display, "-root", "-f", "_BREVMARK_WATCHING", "8s",
                            "-set", "_BREVMARK_WATCHING", str(ping)], check=True, timeout=30)
            time.sleep(0.1)

    def text(self):
        self.out.flush()
        with open(self.out.name) as f:
            return f.read()

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.out.seek(0)
        text = self.out.read()
        self.out.close()
        return re.findall(r"MapNotify event.*\n.*?window (0x[0-9a-f]+)", text)


def check_log(path, case, tree, exit_code, problems):
    """The log: UTF-8, one line per step, CR LF; its lines against the case."""
    if not os.path.isfile(path):
        problems.append("no log at %s" % path)
        return
    with open(path, "rb") as f:
        data = f.read()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        problems.append("the log is not UTF-8")
        return
    if not text.endswith("\r\n") or "\n" in text.replace("\r\n", ""):
        problems.append("the log's lines do not all end with CR LF")
    lines = text.split("\r\n")[:-1]
    if not lines or lines[-1] != "exit code: %d" % exit_code:
        problems.append("the log does not end with the exit code %d: %s" % (exit_code, lines[-3:]))
    outcome = case["outcome"]
    wanted = []
    if outcome == "damaged":
        wanted = ["image damaged: the payload does not match its checksum"]
        if len(lines) != 2:
            problems.append("a damaged image's log has more than its two lines: %s" % lines)
    elif outcome == "blocked":
        wanted = ["missing: " + INSTALL_DIR, "missing: " + INSTALL_DIR + "\\archive",
                  "missing: " + INSTALL_DIR + "\\Brevmark_Maxwell.exe", "missing: " + INSTALL_DIR + "\\benchmark",
                  # The shortcut was written, so the uninstaller is tried, and
                  # with it not written no entry may name it.
                  "missing: " + UNINSTALLER, NO_ENTRY, MISSING_ENTRY]
    elif outcome == "installed":
        wanted = ["folder made: " + INSTALL_DIR, "folder made: " + INSTALL_DIR + "\\benchmark"]
        for name, destination in PAYLOAD:
            if destination:
                wanted.append("file written: C:\\%s (" % destination.replace("/", "\\"))
        for archive in ARCHIVES:
            wanted.append("scene unpacked: %s\\benchmark\\%s (archiver exit code 0)" % (INSTALL_DIR, archive))
        wanted += ["file written: %s (" % UNINSTALLER, "uninstall entry written: " + UNINSTALL_KEY]
        # The uninstaller and then its entry come after every other step.
        last = [i for i, l in enumerate(lines) if l.startswith(("file written: ", "scene ", "missing: "))
                and not l.startswith("file written: %s (" % UNINSTALLER)]
        first = [i for i, l in enumerate(lines) if l.startswith(("file written: %s (" % UNINSTALLER,
                                                                  "uninstall entry written: "))]
        if last and first and (min(first) < max(last) or first != sorted(first) or
                               not lines[first[-1]].startswith("uninstall entry written: ")):
            problems.append("the uninstaller and its entry are not written last: %s" % lines)
    for line in wanted:
        if not any(l == line or (line.endswith("(") and l.startswith(line) and l.endswith(" bytes)"))
                   or (line.startswith("missing: ") and re.fullmatch(re.escape(line) + r" \(error \d+(: [^\r\n]+)?\)", l))
                   for l in lines):
            problems.append("the log lacks %r" % line)
    # Every item missing by a Windows call's failure says why.
    for l in lines:
        if (l.startswith("missing: ") and outcome == "blocked" and " (error " not in l
                and not l.endswith("(could not be unpacked)")
                and not (l == MISSING_ENTRY and lines[lines.index(l) - 1] == NO_ENTRY)):
            problems.append("the log does not say why: %r" % l)


# An entry that is not written since its uninstaller was not, in the log.
NO_ENTRY = "no uninstall entry: the uninstaller was not written"
MISSING_ENTRY = "missing: Brevmark for Maxwell Render in Apps & features (its uninstall entry)"


# How Wine's loader refuses an image whose sections' raw data the file does
# not hold: the installer's process is never made (the trace shows no pid for
# it), wine ends with exit code 1 and says on its stderr "Bad EXE format", and
# the loader's error names the section it could not map.
LOADER_REFUSAL_EXIT = 1
LOADER_REFUSAL = re.compile(r"^ShellExecuteEx failed: Bad EXE format for [^\r\n]*", re.M)
UNMAPPED = re.compile(r":err:module:map_image_into_view Could not map L\"[^\"]*\" section (\S+), "
                      r"file probably truncated")


def finish_case(name, folder, result, problems, started, keep):
    """Writes the case's result.json, drops its prefix when it passed (unless
    keep), prints its outcome and gives the result back."""
    result["problems"] = problems
    result["seconds"] = round(time.time() - started, 1)
    with open(os.path.join(folder, "result.json"), "w") as f:
        json.dump(result, f, indent=2)
    if not problems and not keep:
        shutil.rmtree(os.path.join(folder, "prefix"), ignore_errors=True)
    log("%s: %s in %.0f s (%s)" % (name, "FAILED" if problems else "passed", result["seconds"], folder))
    for problem in problems:
        log("  - " + problem)
    return result


def run_cuts(name, args, template, probe_exe):
    """A case of cut_points: every cut of the image run in turn in one prefix,
    the drive checked after each. Cuts that leave the file within 511 bytes
    of its end leave the loader nothing to refuse (it reads what is missing
    of the last 512 bytes as zeros): those must reach the installer."""
    case = CASES[name]
    folder = os.path.join(args.work, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    started = time.time()
    problems, result = [], {"case": name, "cuts": []}
    wine = None
    try:
        prefix = os.path.join(folder, "prefix")
        copy_prefix(template, prefix)
        wine = Wine(prefix, os.path.join(args.work, "home"), None)
        os.makedirs(wine.c(LOG_FOLDER), exist_ok=True)
        log_file = os.path.join(LOG_FOLDER, os.path.basename(LOG_PATH.replace("\\", "/")))
        switches = [a.replace("<log>", LOG_PATH) for a in case["switches"]]
        image_name = os.path.basename(args.image)
        for what, lost in damage.cut_points(args.image, args.payload, case["cuts"]):
            cut_folder = os.path.join(folder, "image")
            os.makedirs(cut_folder, exist_ok=True)
            cut_image = os.path.join(cut_folder, image_name)
            damage.cut_to(args.image, lost, cut_image)
            downloads, target = place_image(wine, args.image)
            shutil.copyfile(cut_image, target)
            if os.path.exists(wine.c(log_file)):
                os.remove(wine.c(log_file))
            before = snapshot(wine)
            tag = "-cut%d" % lost
            run = Run(wine, target, probe_exe, folder, None, tag, switches)
            run.go()
            after = snapshot(wine)
            changed = sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p))
            cut_problems = []
            refusal = LOADER_REFUSAL.search(run.trace)
            if run.exit_code == 2:
                outcome = "refused by the installer (exit code 2)"
                if changed != [log_file]:
                    cut_problems.append("drive C: changed at %s, expected only the log" % changed)
                check_log(wine.c(log_file), case, {}, 2, cut_problems)
                if run.requested():
                    cut_problems.append("it started %s" % run.requested())
                if re.search(r"^%s:err:winediag:nodrv_CreateWindow" % run.installer_thread(), run.trace, re.M):
                    cut_problems.append("the silent installer tried to open a window")
            elif run.exit_code == LOADER_REFUSAL_EXIT and refusal:
                unmapped = UNMAPPED.search(run.trace)
                outcome = "refused by the loader (exit code %d, \"Bad EXE format\", could not map %s)" % (
                    run.exit_code, unmapped.group(1) if unmapped else "?")
                if re.search(r'NtCreateUserProcess L"[^"]*\\\\%s" pid' % re.escape(image_name), run.trace):
                    cut_problems.append("the trace shows the installer's process made")
                if not unmapped:
                    cut_problems.append("the trace does not name the section the loader could not map")
                if changed:
                    cut_problems.append("drive C: changed at %s" % changed)
                if lost < 512:
                    cut_problems.append("the loader refused a cut within the last 512 bytes, so the "
                                        "installer's check was not reached")
            else:
                outcome = "exit code %s" % run.exit_code
                cut_problems.append("neither refused by the installer nor by the loader; drive C: changed at %s"
                                    % changed)
            result["cuts"].append({"cut": what, "bytes lost": lost, "length": os.path.getsize(cut_image),
                                   "outcome": outcome, "problems": cut_problems})
            log("  %s: cut by %s (%d bytes lost): %s%s" % (name, what, lost, outcome,
                                                          "".join("\n    - " + p for p in cut_problems)))
            problems += ["cut by %s: %s" % (what, p) for p in cut_problems]
            # What a wrong outcome added goes, so that the next cut is seen on
            # the drive as it was.
            for path in sorted((p for p in changed if p not in before), reverse=True):
                full = wine.c(path.rstrip("/"))
                shutil.rmtree(full) if path.endswith("/") else os.remove(full)
    except Failed as failure:
        problems.append(str(failure))
    except subprocess.TimeoutExpired as timeout:
        problems.append("timed out: %s" % timeout)
    finally:
        if wine:
            wine.server("-k")
    return finish_case(name, folder, result, problems, started, args.keep)


# ---------------------------------------------------------------------------
# Uninstalling
# ---------------------------------------------------------------------------

UNINSTALL_LOG = "C:\\" + LOG_FOLDER + "\\brevmark uninstall.log"
UNINSTALL_EXIT = {"removed": 0, "kept": 1, "nothing": 0, "held": 1}
USER_FILE = "Brevmark_Maxwell/benchmark/my-result.txt"
PENDING_KEY = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager"


def windows_path(relative):
    return "C:\\" + relative.rstrip("/").replace("/", "\\")


class Uninstall(Run):
    """One run of the uninstaller, by the command that starts it; its boxes
    are found by its program's name, as the installer's are."""

    def __init__(self, wine, probe_exe, folder, answer, tag, command):
        Run.__init__(self, wine, "Uninstall.exe", probe_exe, folder, answer, tag)
        self.command = command

    def start(self, stderr):
        self.start_folder = "C:\\"
        return subprocess.Popen(["wine", *self.command], cwd=self.wine.c(), stdout=stderr, stderr=stderr,
                                env=self.wine.env("fixme-all,+process"))


def uninstaller_command(wine, args, step):
    switches = [a.replace("<log>", UNINSTALL_LOG) for a in step.get("switches", [])]
    if step["from"] == "apps":
        return ["uninstaller", "--remove", "Brevmark_Maxwell"]
    if step["from"] == "copy":
        copy = wine.c("users", wine.user(), "Temp", "copy")
        os.makedirs(copy, exist_ok=True)
        shutil.copyfile(args.uninstaller, os.path.join(copy, "Uninstall.exe"))
        program = "C:\\users\\%s\\Temp\\copy\\Uninstall.exe" % wine.user()
    else:
        program = UNINSTALLER
    return ["cmd", "/c", "start", "/wait", program, *switches]


def listed(wine):
    done = subprocess.run(["wine", "uninstaller", "--list"], env=wine.env(), capture_output=True, timeout=120)
    return [l.strip() for l in done.stdout.decode("utf-8", "replace").splitlines() if l.strip()]


def pending_deletions(wine):
    """What Windows is to delete when it starts, as Wine's reg reads it."""
    done = subprocess.run(["wine", "reg", "query", PENDING_KEY, "/v", "PendingFileRenameOperations"],
                          env=wine.env(), capture_output=True, timeout=120)
    return done.stdout.decode("utf-8", "replace")


def add_user_file(wine, args, state):
    with open(wine.c(*USER_FILE.split("/")), "w") as f:
        f.write("a benchmark result of the user's own\n")
    return "added %s" % windows_path(USER_FILE)


def delete_some_installed(wine, args, state):
    """A partial installation: the tool, the shortcut, a reference image and
    a scene's member deleted."""
    tree = state["tree"]
    doomed = ["Brevmark_Maxwell/" + TOOL, state["desktop"] + "/" + SHORTCUT,
              sorted(p for p in tree if p.endswith(".jpg"))[0],
              sorted(p for p in tree if p.startswith("Brevmark_Maxwell/benchmark/") and tree[p]
                     and not p.endswith((".jpg", ".py")))[0]]
    for path in doomed:
        os.remove(wine.c(*path.split("/")))
    return "deleted %s" % ", ".join(doomed)


def start_tool(wine, args, state):
    """The installed tool, started as its shortcut does and left running: its
    program file cannot be deleted while it runs."""
    if not is_program(wine.c("Brevmark_Maxwell", TOOL_NAME)):
        raise Failed("the installed %s is no program to run" % TOOL_NAME)
    state["tool"] = subprocess.Popen(["wine", INSTALL_DIR + "\\" + TOOL_NAME, INSTALL_DIR],
                                     cwd=wine.c("Brevmark_Maxwell"), env=wine.env(),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + LAUNCH_TIMEOUT
    while not installer_windows(wine.display, TOOL_NAME):
        if time.time() > deadline or state["tool"].poll() is not None:
            raise Failed("the tool shows no window %d s after its start" % LAUNCH_TIMEOUT)
        time.sleep(0.2)
    state["held"] = ["Brevmark_Maxwell/" + TOOL_NAME]
    return "started %s\\%s" % (INSTALL_DIR, TOOL_NAME)


def stop_tool(wine, args, state):
    """The tool's window closed as a user closes it, by Alt+F4. (Wine's
    taskkill /im Brevmark_Maxwell.exe says here that it finds no such
    process.)"""
    windows = installer_windows(wine.display, TOOL_NAME)
    if not windows:
        raise Failed("the tool's window has gone before it was closed")
    xdotool(wine.display, "windowfocus", "--sync", windows[0])
    xdotool(wine.display, "key", "alt+F4")
    try:
        state["tool"].wait(timeout=30)
    except subprocess.TimeoutExpired:
        raise Failed("the tool did not end when its window was closed")
    state["held"] = []
    return "closed the tool's window"


def run_uninstall(name, args, template, probe_exe, members):
    """A case of uninstall runs, after a silent installation, each judged from
    outside: exit code, boxes, drive C:, the entry, the log."""
    case = CASES[name]
    folder = os.path.join(args.work, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    started = time.time()
    problems, result = [], {"case": name, "runs": []}
    wine, xvfb, state = None, None, {"held": []}
    try:
        xvfb, display = start_xvfb(folder) if not args.display else (None, args.display)
        prefix = os.path.join(folder, "prefix")
        copy_prefix(template, prefix)
        wine = Wine(prefix, os.path.join(args.work, "home"), display)
        install = Run(wine, args.image, probe_exe, folder, None, "-install", ["/S"])
        install.go()
        if install.exit_code != 0:
            raise Failed("the silent installation ended with %s" % install.exit_code)
        state["desktop"] = os.path.relpath(wine.desktop(), wine.c()).replace(os.sep, "/")
        state["tree"], _ = expected_tree({"outcome": "installed"}, args.payload, members, state["desktop"],
                                         args.uninstaller)
        os.makedirs(wine.c(LOG_FOLDER), exist_ok=True)
        log_file = os.path.join(LOG_FOLDER, os.path.basename(UNINSTALL_LOG.replace("\\", "/")))
        if case["before"]:
            result["before"] = globals()[case["before"]](wine, args, state)
        for index, step in enumerate(case["uninstall"]):
            if index and case.get("between"):
                result["between %d" % index] = globals()[case["between"]](wine, args, state)
            if os.path.exists(wine.c(log_file)):
                os.remove(wine.c(log_file))
            before, entry_before = snapshot(wine), read_entry(wine)
            if step["from"] == "apps" and (LISTED in listed(wine)) != (entry_before is not None):
                problems.append("run %d: Wine's uninstaller --list %s %s" % (
                    index + 1, "lacks" if entry_before else "shows", LISTED))
            run = Uninstall(wine, probe_exe, folder, step.get("answer"), "-uninstall%d" % (index + 1),
                            uninstaller_command(wine, args, step))
            run.go()
            after, entry_after = snapshot(wine), read_entry(wine)
            before.pop(log_file, None)
            run_problems = []
            lines = read_log_lines(wine.c(log_file), run_problems) if any(
                a.startswith("/LOG=") for a in step.get("switches", [])) else None
            after.pop(log_file, None)
            check_uninstall(wine, args, step, state, before, after, entry_before, entry_after, run, lines,
                            run_problems)
            if step["from"] == "apps" and (LISTED in listed(wine)) != (step["outcome"] != "removed"):
                run_problems.append("Wine's uninstaller --list %s %s afterwards" % (
                    "shows" if step["outcome"] == "removed" else "lacks", LISTED))
            result["runs"].append({"step": step, "exit_code": run.exit_code, "boxes": run.boxes,
                                   "entry": entry_after, "log": lines, "problems": run_problems})
            log("  %s: run %d (%s, %s): exit code %s%s" % (
                name, index + 1, step["from"], " ".join(step.get("switches", [])) or "no switches",
                run.exit_code, "".join("\n    - " + p for p in run_problems)))
            problems += ["run %d: %s" % (index + 1, p) for p in run_problems]
    except Failed as failure:
        problems.append(str(failure))
    except subprocess.TimeoutExpired as timeout:
        problems.append("timed out: %s" % timeout)
    finally:
        if state.get("tool") and state["tool"].poll() is None:
            state["tool"].kill()
        if wine:
            wine.server("-k")
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
    return finish_case(name, folder, result, problems, started, args.keep)


def read_log_lines(path, problems):
    if not os.path.isfile(path):
        problems.append("no log at %s" % path)
        return []
    with open(path, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    if not text.endswith("\r\n") or "\n" in text.replace("\r\n", ""):
        problems.append("the log's lines do not all end with CR LF")
    return text.split("\r\n")[:-1]


def check_uninstall(wine, args, step, state, before, after, entry_before, entry_after, run, lines, problems):
    outcome = step["outcome"]
    tree = state["tree"]
    silent = any(a.lower() == "/s" for a in step.get("switches", []))
    # Drive C: and the desktop: what the installation made is gone, but for
    # what a run cannot remove; the rest is as it was.
    expected = dict(before)
    if outcome == "removed":
        extras = [p for p in before if p.startswith("Brevmark_Maxwell/") and p not in tree]
        for path in tree:
            if not (path.endswith("/") and any(e.startswith(path) for e in extras)):
                expected.pop(path, None)
    elif outcome == "held":
        for path in tree:
            if not path.endswith("/") and path not in state["held"] and path != UNINSTALLER_PATH:
                expected.pop(path, None)
    for path in sorted(set(expected) | set(after)):
        if path in expected and path not in after:
            problems.append("C:/%s has gone" % path)
        elif path not in expected and path in before:
            problems.append("C:/%s was not removed" % path)
        elif path not in expected:
            problems.append("C:/%s was not expected" % path)
        elif expected[path] != after[path]:
            problems.append("C:/%s changed" % path)
    if outcome == "held" and after.get(UNINSTALLER_PATH) != sha(args.uninstaller):
        problems.append("%s is not back" % UNINSTALLER)

    # The entry goes with a complete removal only.
    if outcome == "removed" and entry_after is not None:
        problems.append("the uninstall entry is still there: %s" % entry_after)
    if outcome != "removed" and entry_after != entry_before:
        problems.append("the uninstall entry changed: %s, before %s" % (entry_after, entry_before))

    # The exit code (Wine's uninstaller does not give its child's) and the boxes.
    if step["from"] != "apps" and run.exit_code != UNINSTALL_EXIT[outcome]:
        problems.append("exit code %s, expected %d" % (run.exit_code, UNINSTALL_EXIT[outcome]))
    kept = sorted(windows_path(p) for p in after if p not in tree and p in before and
                  p.startswith("Brevmark_Maxwell/") and not p.endswith("/"))
    done = dict(REMOVED, text=REMOVED["text"] + REMOVED_KEPT + "\n".join(kept)) if kept else REMOVED
    boxes = [] if silent else [UNINSTALL_QUESTION] + {
        "removed": [done], "kept": [], "nothing": [NOT_INSTALLED], "held": [NOT_REMOVED]}[outcome]
    if len(run.boxes) != len(boxes):
        problems.append("boxes shown: %s, expected: %s" % ([(b["caption"], b["text"]) for b in run.boxes],
                                                           [b["caption"] for b in boxes]))
    for seen, wanted in zip(run.boxes, boxes):
        check_box(seen, wanted, problems)
    if outcome == "held" and run.boxes:
        for path in state["held"]:
            if windows_path(path) not in run.boxes[-1]["text"]:
                problems.append("the box does not name %s: %r" % (windows_path(path), run.boxes[-1]["text"]))

    # The log: a line per thing removed, none for what was not there.
    aside = None
    if lines is not None:
        if not lines or lines[-1] != "exit code: %d" % UNINSTALL_EXIT[outcome]:
            problems.append("the log does not end with the exit code %d: %s" % (UNINSTALL_EXIT[outcome],
                                                                                lines[-3:]))
        removed = [l for l in lines if l.startswith("removed: ")]
        wanted = []
        if outcome == "kept":
            wanted = ["answer No: nothing removed"]
        elif outcome == "held":
            wanted = ["put back: " + UNINSTALLER]
            for path in state["held"]:
                if not any(l.startswith("not removed: %s (error " % windows_path(path)) for l in lines):
                    problems.append("the log does not list %s as not removed: %s" % (windows_path(path), lines))
            if "removed: " + UNINSTALL_KEY in lines:
                problems.append("the log says the entry was removed")
        elif outcome == "removed":
            wanted = ["removed: " + UNINSTALL_KEY]
            for path in sorted(p for p in tree if not p.endswith("/") and p in before):
                if path == UNINSTALLER_PATH and step["from"] != "copy":
                    moved = [re.fullmatch(re.escape("removed: %s (moved to " % UNINSTALLER) + r"(.*)\\Uninstall\.exe"
                                          r" while it runs\)", l) for l in lines]
                    moved = [m.group(1) for m in moved if m]
                    if not moved:
                        problems.append("the log does not say where the running uninstaller went: %s" % lines)
                    else:
                        aside = moved[0]
                        wanted.append("to be deleted when Windows starts: " + aside)
                else:
                    wanted.append("removed: " + windows_path(path))
            gone = [windows_path(p) for p in tree if not p.endswith("/") and p not in before]
            for line in removed:
                if any(line == "removed: " + g for g in gone):
                    problems.append("the log says it removed what was not there: %r" % line)
        if outcome in ("kept", "nothing") and removed:
            problems.append("the log says it removed %s" % removed)
        if any(l.startswith("not removed: ") for l in lines) != (outcome == "held"):
            problems.append("the log's not removed lines: %s" % [l for l in lines if l.startswith("not removed")])
        for line in wanted:
            if line not in lines:
                problems.append("the log lacks %r" % line)

    # The running uninstaller's file, moved aside: Windows is to delete it and
    # its folder at the next start, and until then it waits there.
    if outcome == "removed" and step["from"] != "copy":
        pending = pending_deletions(wine)
        found = re.findall(r"\\\?\?\\(C:\\[^\r\n]*?\\Brevmark uninstall [0-9]+-[0-9a-f]+)\\Uninstall\.exe", pending)
        folders = [f for f in found if aside is None or f.lower() == aside.lower()]
        if not folders:
            problems.append("PendingFileRenameOperations does not name the uninstaller's aside copy%s: %r" % (
                "" if aside is None else " in " + aside, pending[-600:]))
        else:
            where = folders[-1]
            if not re.search(re.escape("\\??\\" + where) + r"(\\0|$)", pending, re.I | re.M):
                problems.append("PendingFileRenameOperations does not name the folder %s: %r" % (where, pending[-600:]))
            copy = wine.c(*where[3:].split("\\"), "Uninstall.exe")
            if not os.path.isfile(copy) or sha(copy) != sha(args.uninstaller):
                problems.append("the aside copy is not in %s" % where)


def run_case(name, args, template, probe_exe, members):
    case = CASES[name]
    if case.get("cuts"):
        return run_cuts(name, args, template, probe_exe)
    if case.get("uninstall"):
        return run_uninstall(name, args, template, probe_exe, members)
    folder = os.path.join(args.work, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    started = time.time()
    xvfb, display = (None, None)
    problems, result = [], {"case": name}
    wine = None
    try:
        if case["display"]:
            if args.display:
                display = args.display
            else:
                xvfb, display = start_xvfb(folder)
        prefix = os.path.join(folder, "prefix")
        copy_prefix(template, prefix)
        wine = Wine(prefix, os.path.join(args.work, "home"), display)
        image = args.image
        if case.get("image"):
            image, result["image"] = prepare_image(case["image"], args.image, args.payload, folder)
        place_image(wine, image)
        if case["before"]:
            result["before"] = globals()[case["before"]](wine, image, probe_exe, folder)
        switches = [a.replace("<log>", LOG_PATH) for a in case.get("switches", [])]
        silent = any(a.lower() == "/s" for a in switches)
        log_path = LOG_PATH if any(a.startswith("/LOG=") for a in switches) else None
        if log_path:
            os.makedirs(wine.c(LOG_FOLDER), exist_ok=True)
        before = snapshot(wine)
        desktop = os.path.relpath(wine.desktop(), wine.c()).replace(os.sep, "/")

        result["phases"] = {"prepared": round(time.time() - started, 1)}
        day = today()
        run = Run(wine, image, probe_exe, folder, case["answer"], "", switches)
        watcher = WindowWatcher(display, folder) if silent else None
        try:
            run.go()
        finally:
            if watcher:
                time.sleep(3)  # a window of a program started at the very end
                result["windows mapped"] = watcher.stop()
        if watcher and result["windows mapped"]:
            problems.append("windows appeared on the display of a silent run: %s" % result["windows mapped"])
        result["phases"]["installer ended"] = round(time.time() - started, 1)
        result["exit_code"] = run.exit_code
        result["boxes"] = run.boxes

        tree, failed = expected_tree(case, args.payload, members, desktop, args.uninstaller)
        reported = failed
        # Boxes and exit code.
        if not case["display"] or silent:
            boxes = []
        elif case["outcome"] == "damaged":
            boxes = [DAMAGED]
        elif case["outcome"] == "refused":
            boxes = [QUESTION, REFUSAL]
        else:
            boxes = [QUESTION, FAILURE if reported else SUCCESS]
        if not case["display"] and not re.search(
                r"^%s:err:winediag:nodrv_CreateWindow" % run.installer_thread(), run.trace, re.M):
            # Without a display no box can be seen; Wine's trace shows that
            # the installer tried to make one and had no driver for it.
            problems.append("the trace shows no attempt to open a box without a display")
        if len(run.boxes) != len(boxes):
            problems.append("boxes shown: %s, expected: %s" % (
                [b["caption"] for b in run.boxes], [b["caption"] for b in boxes]))
        for seen, expected in zip(run.boxes, boxes):
            check_box(seen, expected, problems)
        if reported and run.boxes:
            for mention in case.get("failure_mentions", []):
                if mention not in run.boxes[-1]["text"]:
                    problems.append("the error box does not name %s: %r" % (mention, run.boxes[-1]["text"]))
        exit_code = 2 if case["outcome"] == "damaged" else 1 if reported else 0
        if run.exit_code != exit_code:
            problems.append("exit code %s, expected %d" % (run.exit_code, exit_code))

        # Drive C: and the desktop: exactly the expected paths added, each
        # file byte-identical to its source; everything else as it was.
        after = snapshot(wine)
        if log_path:
            log_file = os.path.join(LOG_FOLDER, os.path.basename(log_path.replace("\\", "/")))
            tree[log_file] = "log"
            check_log(wine.c(log_file), case, tree, exit_code, problems)
        result["drive_c"] = sorted(p for p in after if p not in before or before[p] != after[p])
        for path in sorted(set(before) | set(after)):
            if path in tree:
                continue
            if path not in after:
                problems.append("C:/%s has gone" % path)
            elif path not in before:
                problems.append("C:/%s was not expected" % path)
            elif before[path] != after[path]:
                problems.append("C:/%s changed" % path)
        for path, source in sorted(tree.items()):
            if path not in after:
                problems.append("C:/%s is missing" % path)
            elif source is None and after[path] != "dir":
                problems.append("C:/%s is not a folder" % path)
            elif source not in (None, "log") and after[path] != sha(source):
                problems.append("C:/%s differs from %s" % (path, source))
        if case["before"] == "install_and_spoil":
            rewritten = [p for p, s in tree.items() if s and after.get(p) == before.get(p)]
            if rewritten:
                problems.append("not written again: %s" % rewritten)

        # The entry in Apps & features: after an installation, as documented
        # (over the first run's, for a second one); after nothing written, none.
        entry = read_entry(wine)
        result["entry"] = entry
        if case["outcome"] == "installed":
            check_entry(entry, installed_kib(args.uninstaller, args.payload, members), {day, today()},
                        problems)
        elif entry is not None:
            problems.append("a %s run left an uninstall entry: %s" % (case["outcome"], entry))

        # What was started. The 7-Zip command lines can only be read from the
        # trace; Explorer's and the tool's also from the running programs.
        requested = run.requested()
        result["requested"] = requested
        launches = []
        if case["outcome"] not in ("refused", "damaged") and not reported and not silent:
            launches = [("explorer", EXPLORER_COMMAND, run.start_folder, EXPLORER_IMAGE),
                        ("tool", TOOL_COMMAND, INSTALL_DIR + "\\",
                         INSTALL_DIR + "\\Brevmark_Maxwell.exe")]
        # An archiver that this run could not write is never started.
        if case["outcome"] == "installed" and not case.get("archiver_blocked"):
            for archive in ARCHIVES:
                wanted = '"%s\\7za.exe"  e -y %s\\benchmark\\%s -o%s\\benchmark' % (
                    INSTALL_DIR, INSTALL_DIR, archive, INSTALL_DIR)
                if wanted not in requested:
                    problems.append("7-Zip was not started as %s" % wanted)
        for what, command, _, _ in launches:
            if command not in requested:
                problems.append("%s was not started as %s" % (what, command))
        if case["outcome"] in ("refused", "damaged") and requested:
            problems.append("a %s run started %s" % (case["outcome"], requested))
        if silent and any("7za.exe" not in r for r in requested):
            problems.append("a silent run started more than the archiver: %s" % requested)
        firsts = [requested.index(l[1]) for l in launches if l[1] in requested]
        if firsts != sorted(firsts):
            problems.append("Explorer and the tool were started in the wrong order: %s" % requested)

        # The running programs: only where they can run (a display for their
        # windows, and a tool that is a program at all).
        running = {}
        tool_runs = is_program(os.path.join(args.payload, TOOL)) and \
            case["outcome"] == "installed"
        watch = [l for l in launches if case["display"] and (l[0] == "explorer" or tool_runs)]
        deadline = time.time() + LAUNCH_TIMEOUT
        while watch and time.time() < deadline:
            processes = probe(wine, probe_exe, "processes", folder)
            running = {l[0]: p for l in watch for p in processes if p.get("command_line") == l[1]}
            if len(running) == len(watch):
                break
            time.sleep(0.5)
        result["running"] = running
        result["phases"]["launches seen"] = round(time.time() - started, 1)
        if case["outcome"] == "blocked" and case["display"]:
            # Nothing was installed, so no tool can have been found to start.
            strays = [p for p in probe(wine, probe_exe, "processes", folder)
                      if p["exe"].lower() == "brevmark_maxwell.exe"]
            if strays:
                problems.append("a tool runs although none was installed: %s" % strays)
        for what, command, current, image in watch:
            process = running.get(what)
            if not process:
                problems.append("%s is not running with the command line %s" % (what, command))
                continue
            if process["current_folder"] != current:
                problems.append("%s runs in %s, expected %s" % (what, process["current_folder"], current))
            if image and process["image_path"].lower() != image.lower():
                problems.append("%s runs from %s, expected %s" % (what, process["image_path"], image))
        if case.get("never_started"):
            # Neither started nor running: the installer did not write it.
            started_apps = [unescape(a).lower() for a in re.findall(
                r"(?:CreateProcessInternalW app|NtCreateUserProcess L\"[^\"]*\" image) L\"([^\"]*)\"",
                run.trace)]
            for program in case["never_started"]:
                path = (INSTALL_DIR + "\\" + program).lower()
                if any(a == path or a.endswith("\\" + program.lower()) for a in started_apps) or \
                        any(program.lower() in r.lower() for r in requested):
                    problems.append("the planted %s was started" % path)
                for process in probe(wine, probe_exe, "processes", folder):
                    if process.get("image_path", "").lower() == path:
                        problems.append("the planted %s runs" % path)
            if not silent and EXPLORER_COMMAND not in requested:
                problems.append("Explorer was not started as %s" % EXPLORER_COMMAND)
        if case["before"] == "plant_programs_beside_installer":
            planted = ["%s%s" % (run.start_folder, n) for n in PLANTED]
            # Every program that Wine was asked to start, or started, by its path.
            started_apps = [unescape(a).lower() for a in re.findall(
                r"(?:CreateProcessInternalW app|NtCreateUserProcess L\"[^\"]*\" image) L\"([^\"]*)\"",
                run.trace)]
            if not any(a.endswith("\\7za.exe") for a in started_apps):
                problems.append("the trace shows no program starts to look through")
            for path in planted:
                if path.lower() in started_apps:
                    problems.append("the planted %s was started" % path)
            for process in probe(wine, probe_exe, "processes", folder):
                if process.get("image_path", "").lower() in [p.lower() for p in planted]:
                    problems.append("the planted %s runs" % process["image_path"])
    except Failed as failure:
        problems.append(str(failure))
    except subprocess.TimeoutExpired as timeout:
        problems.append("timed out: %s" % timeout)
    finally:
        while IMMUTABLE:
            subprocess.run(["chattr", "-i", IMMUTABLE.pop()], check=False)
        if wine:
            wine.server("-k")
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
    return finish_case(name, folder, result, problems, started, args.keep)


def build_probe(work):
    source = os.path.join(HERE, "probe.c")
    target = os.path.join(work, "probe.exe")
    if not os.path.exists(target) or os.path.getmtime(target) < os.path.getmtime(source):
        subprocess.run(["x86_64-w64-mingw32-gcc", "-municode", "-O2", "-Wall", "-Wextra", "-Werror",
                        "-o", target + ".new", source, "-lntdll"], check=True)
        os.replace(target + ".new", target)
    return target


def payload_of(image):
    """The payload folder that the image was built from, by its build's cache."""
    cache = os.path.join(os.path.dirname(os.path.abspath(image)), "CMakeCache.txt")
    if os.path.exists(cache):
        with open(cache) as f:
            for line in f:
                if line.startswith("BREVMARK_PAYLOAD_DIR:"):
                    return line.split("=", 1)[1].strip()
    return os.path.join(SOURCE_ROOT, "build", "windows", "payload")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("cases", nargs="*", help="cases to run: %s (default: all)" % ", ".join(CASES))
    parser.add_argument("--image", default=os.path.join(SOURCE_ROOT, "build/windows/BrevmarkForMaxwell.exe"))
    parser.add_argument("--uninstaller", help="the uninstaller that the image carries "
                                              "(default: BrevmarkUninstall.exe beside the image)")
    parser.add_argument("--payload", help="the folder the image's payload came from "
                                          "(default: the image's build's BREVMARK_PAYLOAD_DIR)")
    parser.add_argument("--work", help="where prefixes, logs and screenshots go "
                                       "(default: wine-e2e beside the image)")
    parser.add_argument("--display", help="an X display to use instead of an Xvfb of the case's own")
    parser.add_argument("--make-template", action="store_true", help="make the template prefix anew")
    parser.add_argument("--keep", action="store_true", help="keep every case's prefix")
    parser.add_argument("--demo", action="store_true",
                        help="run the fresh installation, keep it, and say where to look")
    parser.add_argument("--docs", help="copy the question, refusal and success boxes' pictures here")
    args = parser.parse_args()
    args.image = os.path.abspath(args.image)
    if not os.path.exists(args.image):
        sys.exit("no image at %s; build it first (cmake --build --preset windows)" % args.image)
    args.uninstaller = os.path.abspath(args.uninstaller or os.path.join(os.path.dirname(args.image),
                                                                         "BrevmarkUninstall.exe"))
    if not is_program(args.uninstaller):
        sys.exit("no uninstaller at %s; build it first (cmake --build --preset windows)" % args.uninstaller)
    args.payload = os.path.abspath(args.payload or payload_of(args.image))
    args.work = os.path.abspath(args.work or os.path.join(os.path.dirname(args.image), "wine-e2e"))
    if args.demo:
        args.cases, args.keep = ["fresh"], True
    unknown = [c for c in args.cases if c not in CASES]
    if unknown:
        parser.error("unknown case(s): %s" % ", ".join(unknown))
    os.makedirs(args.work, exist_ok=True)

    if args.make_template:
        with open(os.path.join(args.work, "template.lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            make_template(args.work)
        if not args.cases:
            return 0
    cases = args.cases or list(CASES)
    try:
        probe_exe = build_probe(args.work)
        template = ensure_template(args.work)
        with tempfile.TemporaryDirectory() as scratch:
            members = unpack_members(args.payload, scratch)
            results = [run_case(name, args, template, probe_exe, members) for name in cases]
    except Failed as failure:
        log("cannot run the cases: %s" % failure)
        return 1
    if args.docs:
        pictures = {"question.png": ("fresh", QUESTION), "success.png": ("fresh", SUCCESS),
                    "refusal.png": ("refused", REFUSAL)}
        for picture, (case, box) in pictures.items():
            shots = [b["screenshot"] for r in results if r["case"] == case and not r["problems"]
                     for b in r.get("boxes", []) if b["caption"] == box["caption"] and b["text"] == box["text"]]
            if shots:
                os.makedirs(args.docs, exist_ok=True)
                shutil.copyfile(shots[0], os.path.join(args.docs, picture))
                log("picture: %s" % os.path.join(args.docs, picture))
    if args.demo:
        result = results[0]
        log("\nThe installer ran in a Wine prefix of its own, answered Yes.")
        log("Message boxes, as the user saw them:")
        for box in result.get("boxes", []):
            log("  %s" % box["screenshot"])
        log("The installed tree: %s" % os.path.join(args.work, "fresh/prefix/drive_c/Brevmark_Maxwell"))
        prefix = os.path.join(args.work, "fresh/prefix")
        if os.path.isdir(prefix):
            log("The desktop:        %s" % Wine(prefix, None, None).desktop())
        log("Wine's log:         %s" % os.path.join(args.work, "fresh/wine.log"))
    return 1 if any(r["problems"] for r in results) else 0


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
