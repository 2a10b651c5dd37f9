"""A stand-in for the renderer's Python interface, for tests only. It plays
the part that the camera-listing scripts use: a scene read from an .mxs file
(our own stand-in scene files, whose "camera <name>;<w>x<h>" lines name the
cameras), and a camera iterator over it. Each module hands out its own
callback object and its scene refuses any other, so a script that names the
wrong one fails as it would with the renderer."""


def make_module(callback_name):
    callback = object()

    class Camera:
        def __init__(self, entry):
            self._entry = entry

        def isNull(self):
            return self._entry is None

        def getName(self):
            return self._entry[0]

        def getResolution(self):
            # The renderer gives more than the two values the scripts use.
            return (self._entry[1], self._entry[2], 0)

    class Cmaxwell:
        def __init__(self, cb):
            if cb is not callback:
                raise TypeError(f"Cmaxwell wants the module's {callback_name}")
            self.cameras = []

        def readMXS(self, path):
            with open(path, encoding="ascii") as f:
                if f.readline().strip() != "BREVMARK STAND-IN SCENE 1":
                    return 0
                for line in f:
                    if line.startswith("camera "):
                        name, size = line[len("camera "):].rstrip("\n").rsplit(";", 1)
                        width, height = size.split("x")
                        self.cameras.append((name, int(width), int(height)))
            return 1

    class CmaxwellCameraIterator:
        def first(self, scene):
            self._cameras, self._at = scene.cameras, 0
            return self._current()

        def next(self):
            self._at += 1
            return self._current()

        def _current(self):
            return Camera(self._cameras[self._at] if self._at < len(self._cameras) else None)

    return {"Cmaxwell": Cmaxwell, "CmaxwellCameraIterator": CmaxwellCameraIterator, callback_name: callback}
