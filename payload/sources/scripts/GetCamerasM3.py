# Lists the cameras of a Maxwell Render scene (.mxs) into a text file, one
# line per camera: its name, ";", its width, "x", its height.
# Usage: this script <scene.mxs> <cameras.txt>
import sys
from pymaxwell import *


def GetCameras(scenePath, outputPath):
    scene = Cmaxwell(mwcallback)
    scene.readMXS(scenePath)
    output = open(outputPath, "w")
    output.close()
    it = CmaxwellCameraIterator()
    camera = it.first(scene)
    while not camera.isNull():
        resolution = camera.getResolution()
        output = open(outputPath, "a")
        output.write(camera.getName() + ";" + str(resolution[0]) + "x" + str(resolution[1]) + "\n")
        output.close()
        camera = it.next()


GetCameras(sys.argv[1], sys.argv[2])
