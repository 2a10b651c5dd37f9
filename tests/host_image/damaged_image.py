#!/usr/bin/env python3
"""The host image refuses a damaged copy of itself: with one byte of the
first blob, of the last blob or of the payload's end mark changed it ends
with exit code 2, in normal mode (the damage box answered OK) and with /S,
and makes nothing on drive C: (no installation folder, nothing on the
desktop, no program started). The
intact image, run the same way, gets past the check and makes the folder.

Usage: damaged_image.py <brevmark-host> <payload folder>
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "image"))
import damage  # noqa: E402

host_image, payload = sys.argv[1:3]
problems = []


def run(image, drive_c, switches, answers):
    # No Wine: what this proves (the check refuses or lets through) needs no
    # Windows program to run, and a run that found wine would start the
    # archiver, Explorer and the tool in whatever prefix the environment names,
    # shared with other tests. With an empty PATH the layer finds no wine, so
    # each start fails at once; WINEPREFIX points into the case's own folder
    # all the same.
    env = dict(os.environ, W32LAYER_DRIVE_C=drive_c, W32LAYER_ANSWERS=answers, USER="tester",
               PATH=no_programs, WINEPREFIX=os.path.join(drive_c, "no-wine-prefix"))
    env.pop("DISPLAY", None)
    result = subprocess.run([image, *switches, "/LOG=C:\\install.log"], env=env, stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=300)
    return result.returncode


def made(drive_c):
    """What the run put on drive C: besides the log and the desktop folder itself."""
    found = []
    for folder, dirs, files in os.walk(drive_c):
        for name in dirs + files:
            path = os.path.relpath(os.path.join(folder, name), drive_c)
            # the layer makes the profile's folders that Windows would have
            if path not in ("install.log", "users", "users/tester", "users/tester/Desktop", "users/tester/Temp"):
                found.append(path)
    return sorted(found)


with tempfile.TemporaryDirectory() as work:
    no_programs = os.path.join(work, "no-programs")
    os.mkdir(no_programs)
    for damage_name in ("first", "last", "mark", None):
        image = host_image
        if damage_name:
            image = os.path.join(work, "damaged-%s" % damage_name)
            damage.damaged_copy(host_image, payload, damage_name, image)
        for switches, answers in (([], "1"), (["/S"], "")):
            case = "%s, %s" % ("damaged %s byte" % damage_name if damage_name else "intact",
                               " ".join(switches) or "normal mode")
            drive_c = tempfile.mkdtemp(dir=work)
            code = run(image, drive_c, switches, answers)
            with open(os.path.join(drive_c, "install.log"), encoding="utf-8") as f:
                log = f.read().splitlines()
            if damage_name:
                if code != 2:
                    problems.append("%s: exit code %s, expected 2" % (case, code))
                if made(drive_c):
                    problems.append("%s: made %s" % (case, made(drive_c)))
                if log != ["image damaged: the payload does not match its checksum", "exit code: 2"]:
                    problems.append("%s: log %s" % (case, log))
            elif code == 2 or "Brevmark_Maxwell" not in made(drive_c):
                problems.append("%s: exit code %s, made %s; the check refused an intact image"
                                % (case, code, made(drive_c)))
            elif not any(line.startswith("scene not unpacked:") and "(archiver exit code none)" in line
                         and "(error 193:" in line for line in log):  # ERROR_BAD_EXE_FORMAT: no wine
                problems.append("%s: log %s; an archiver was started, so Wine was found" % (case, log))
            print("%s: exit code %s" % (case, code))

for problem in problems:
    print("FAIL:", problem)
sys.exit(1 if problems else 0)
