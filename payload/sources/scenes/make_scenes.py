#!/usr/bin/env python3
"""Makes the two benchmark scene archives, TrainSSS.vum and Absolute.vum.

Each is a 7z archive (LZMA, solid, one block, not encrypted) of a stand-in
scene file and the texture images it names, every member at the top level.
The scene files are stand-ins of our own in a small text form that our
stand-in renderer modules read (see README.md here):

    BREVMARK STAND-IN SCENE 1
    scene <name>
    camera <name>;<width>x<height>     one line per camera
    texture <member name>              one line per image
    vertex <x> <y> <z>                 the geometry, to give the file some bulk

The textures are drawn by ImageMagick. Members get fixed times and modes so
that the archives do not depend on when they were made.

Usage: make_scenes.py <7za for this machine> <work folder> <TrainSSS archive> <Absolute archive>
  the archives to write, in this order (the build names them as the manifest
  does)
"""
import os
import random
import shutil
import subprocess
import sys

FIXED_TIME = 1259783018  # 2009-12-02 19:43:38 UTC

SCENES = [
    ("TrainSSS", [("Camera01", 800, 600), ("Closeup", 1024, 768), ("Top view", 640, 480)], 16000, [
        ("wood-40_b.jpg", ["-size", "1024x1024", "plasma:#6b4a2f-#2e1d10", "-colorspace", "Gray",
                           "+noise", "Gaussian", "-motion-blur", "0x24+90"]),
        ("wood-40_d.jpg", ["-size", "1024x1024", "plasma:#a0703c-#5b3a1a", "+noise", "Gaussian", "-motion-blur", "0x24+90"]),
        ("wood-40_r.jpg", ["-size", "1024x1024", "plasma:#404040-#c0c0c0", "-colorspace", "Gray",
                           "-motion-blur", "0x12+90"]),
        ("wood-40_joint.png", ["-size", "256x256", "xc:#808080", "-fill", "#202020",
                               "-draw", "rectangle 0,120 255,135", "-draw", "rectangle 120,0 135,255"]),
    ]),
    ("Absolute", [("Camera", 768, 1024), ("Detail", 512, 512)], 12000, [
        ("bump greek1.jpg", ["-size", "512x512", "pattern:checkerboard", "-colorspace", "Gray",
                             "-blur", "0x2"]),
        ("etiquette.jpg", ["-size", "384x256", "gradient:#f2e6c9-#c9a86a", "-fill", "#7b1e1e",
                           "-draw", "roundrectangle 24,24 360,232 16,16"]),
        ("greek3.jpg", ["-size", "1024x1024", "plasma:#e0e0e0-#909090", "-blur", "0x1"]),
    ]),
]


def write_scene(path, name, cameras, vertices, textures):
    rng = random.Random(name)
    lines = ["BREVMARK STAND-IN SCENE 1", f"scene {name}"]
    lines += [f"camera {camera};{width}x{height}" for camera, width, height in cameras]
    lines += [f"texture {texture}" for texture, _ in textures]
    for _ in range(vertices):
        lines.append("vertex %.4f %.4f %.4f" % (rng.uniform(-50, 50), rng.uniform(0, 30), rng.uniform(-50, 50)))
    with open(path, "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


def make_members(folder, name, cameras, vertices, textures, seed):
    os.makedirs(folder)
    members = []
    for texture, drawing in textures:
        seed += 1
        path = os.path.join(folder, texture)
        fmt = "png" if texture.endswith(".png") else "jpeg"
        subprocess.run(["convert", "-seed", str(seed)] + drawing
                       + ["-strip", "-quality", "90", f"{fmt}:{path}"], check=True)
        members.append(texture)
    write_scene(os.path.join(folder, name + ".mxs"), name, cameras, vertices, textures)
    members.append(name + ".mxs")
    for member in members:
        path = os.path.join(folder, member)
        os.chmod(path, 0o644)
        os.utime(path, (FIXED_TIME, FIXED_TIME))
    return members


def main():
    if len(sys.argv) != 3 + len(SCENES):
        sys.exit(__doc__)
    sevenzip, work, archives = sys.argv[1], sys.argv[2], sys.argv[3:]
    for index, ((name, cameras, vertices, textures), archive) in enumerate(zip(SCENES, archives)):
        folder = os.path.join(work, name)
        shutil.rmtree(folder, ignore_errors=True)
        members = make_members(folder, name, cameras, vertices, textures, 40 * (index + 1))
        archive = os.path.abspath(archive)
        os.makedirs(os.path.dirname(archive), exist_ok=True)
        if os.path.exists(archive):
            os.remove(archive)
        # LZMA (not the default LZMA2), one solid block, one thread, no
        # creation or access times; members named without a folder.
        subprocess.run([os.path.abspath(sevenzip), "a", "-t7z", "-m0=LZMA", "-mx=9", "-ms=on", "-mmt=1",
                        "-mtc=off", "-mta=off", "-bd", archive, "--"] + members,
                       cwd=folder, check=True, stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
