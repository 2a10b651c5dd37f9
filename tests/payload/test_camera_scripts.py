#!/usr/bin/env python3
"""The four camera-listing scripts, run against our stand-in renderer
modules (standin/) on scenes with several cameras and with none."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from common import by_name, files_of_format, payload_file, run_tests  # noqa: E402

SCRIPTS = files_of_format("script text")

SEVERAL = ("BREVMARK STAND-IN SCENE 1\nscene Test\ncamera Camera01;800x600\ncamera Top view;640x480\n"
           "camera Close-up;1920x1080\ntexture a.jpg\nvertex 0 0 0\n")
NONE = "BREVMARK STAND-IN SCENE 1\nscene Empty\nvertex 0 0 0\n"


def run(script, scene, output):
    env = dict(os.environ, PYTHONPATH=os.path.join(HERE, "standin"))
    return subprocess.run([sys.executable, payload_file(script), scene, output], env=env, capture_output=True,
                          text=True)


class CameraScripts(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.scenes = {}
        for name, text in (("several", SEVERAL), ("none", NONE)):
            self.scenes[name] = os.path.join(self.work.name, name + ".mxs")
            with open(self.scenes[name], "w") as f:
                f.write(text)
        self.output = os.path.join(self.work.name, "cameras.txt")

    def tearDown(self):
        self.work.cleanup()

    def test_ascii_with_lf(self):
        for script in SCRIPTS:
            with self.subTest(script=script):
                with open(payload_file(script), "rb") as f:
                    data = f.read()
                data.decode("ascii")
                self.assertNotIn(b"\r", data)
                self.assertTrue(data.endswith(b"\n"))

    def test_cameras_listed_over_a_stale_output(self):
        for script in SCRIPTS[1:]:
            for scene, expected in (("several", "Camera01;800x600\nTop view;640x480\nClose-up;1920x1080\n"),
                                    ("none", "")):
                with self.subTest(script=script, scene=scene):
                    with open(self.output, "w") as f:
                        f.write("left from an earlier run\n")
                    result = run(script, self.scenes[scene], self.output)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    with open(self.output, newline="") as f:
                        self.assertEqual(f.read(), expected)

    def test_first_script_only_defines_the_routine(self):
        result = run("GetCamerasM2.py", self.scenes["several"], self.output)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertFalse(os.path.exists(self.output))
        # The routine it defines does the same work when called.
        code = ("import runpy, sys; ns = runpy.run_path(sys.argv[1]); ns['GetCameras'](sys.argv[2], sys.argv[3])")
        env = dict(os.environ, PYTHONPATH=os.path.join(HERE, "standin"))
        subprocess.run([sys.executable, "-c", code, payload_file("GetCamerasM2.py"), self.scenes["several"],
                        self.output], env=env, check=True)
        with open(self.output) as f:
            self.assertEqual(f.read().splitlines(), ["Camera01;800x600", "Top view;640x480", "Close-up;1920x1080"])

    def test_modules(self):
        for script, module in ((by_name("CamerasM2Script").file, "pymaxwell"),
                               (by_name("CamerasM3Script").file, "pymaxwell"),
                               (by_name("CamerasM4Script").file, "pymaxwell4"),
                               (by_name("CamerasM5Script").file, "pymaxwell5")):
            with self.subTest(script=script):
                with open(payload_file(script)) as f:
                    imports = [line for line in f if line.startswith(("import ", "from "))]
                self.assertEqual(imports, ["import sys\n", f"from {module} import *\n"])

    def test_fifth_differs_from_fourth_in_module_and_callback_only(self):
        with open(payload_file("GetCamerasM4.py")) as a, open(payload_file("GetCamerasM5.py")) as b:
            m4, m5 = a.read().splitlines(), b.read().splitlines()
        self.assertEqual(len(m4), len(m5))
        differences = [(x, y) for x, y in zip(m4, m5) if x != y]
        self.assertEqual(differences, [("from pymaxwell4 import *", "from pymaxwell5 import *"),
                                       ("    scene = Cmaxwell(mwcallback)", "    scene = Cmaxwell(mwcallback_cb)")])


if __name__ == "__main__":
    run_tests()
