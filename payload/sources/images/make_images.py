#!/usr/bin/env python3
"""Draws the four reference images that the benchmark folder carries.

Each is a 768 x 1024 (width x height) progressive JPEG, 8 bits, three
components, JFIF 1.02, with an Exif and an XMP segment: drawn by ImageMagick,
then given its metadata by tools/jpeg_segments.py. The pictures are abstract
stand-ins for renders of the benchmark scenes: a gradient "sky", a floor and
a few shapes whose colours tell the four apart.

Usage: make_images.py <TrainSSS image> <Absolute image> <Bottles image> <Bottles GPU image>
  the four files to write, in this order (the build names them as the
  manifest does)
"""
import os
import subprocess
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tools"))
import jpeg_segments  # noqa: E402

WIDTH, HEIGHT = 768, 1024
WHEN = "2009:12:02 19:42:21"
WHEN_XMP = "2009-12-02T19:42:21Z"
SOFTWARE = "Brevmark payload recipe"

# scene, sky gradient, floor colour, shapes (ImageMagick -draw primitives)
IMAGES = [
    ("TrainSSS", "#1d2b4f-#9fb8d9", "#6b4a2f",
     ["fill #b03a2e roundrectangle 120,520 650,700 30,30",
      "fill #222222 circle 220,720 220,780", "fill #222222 circle 550,720 550,780",
      "fill #f4d03f rectangle 500,440 600,520"]),
    ("Absolute", "#0b0b0b-#5a5a5a", "#d5d0c4",
     ["fill #e8e8f0 polygon 384,230 520,420 520,780 248,780 248,420",
      "fill #c0392b rectangle 290,520 478,640"]),
    ("Bottles", "#20331f-#a9c5a0", "#8a7f70",
     ["fill #145a32 roundrectangle 150,420 260,800 20,20", "fill #145a32 rectangle 185,330 225,420",
      "fill #1f618d roundrectangle 330,380 450,800 20,20", "fill #1f618d rectangle 370,290 410,380",
      "fill #7d3c98 roundrectangle 520,460 620,800 20,20", "fill #7d3c98 rectangle 552,380 588,460"]),
    ("Bottles (GPU)", "#2b1f33-#c5a0b9", "#706a8a",
     ["fill #145a32 roundrectangle 150,420 260,800 20,20", "fill #145a32 rectangle 185,330 225,420",
      "fill #1f618d roundrectangle 330,380 450,800 20,20", "fill #1f618d rectangle 370,290 410,380",
      "fill #7d3c98 roundrectangle 520,460 620,800 20,20", "fill #7d3c98 rectangle 552,380 588,460"]),
]


def draw(path, sky, floor, shapes, seed):
    command = ["convert", "-size", f"{WIDTH}x{HEIGHT}", f"gradient:{sky}",
               "-fill", floor, "-draw", f"rectangle 0,800 {WIDTH - 1},{HEIGHT - 1}"]
    for shape in shapes:
        command += ["-draw", shape]
    # A little seeded grain, as a one-minute render shows.
    command += ["-seed", str(seed), "-attenuate", "0.4", "+noise", "Gaussian",
                "-strip", "-colorspace", "sRGB", "-type", "TrueColor", "-depth", "8",
                "-interlace", "Plane", "-sampling-factor", "2x2,1x1,1x1", "-quality", "85",
                f"jpeg:{path}"]
    subprocess.run(command, check=True)


def main():
    paths = sys.argv[1:]
    if len(paths) != len(IMAGES):
        sys.exit(__doc__)
    for seed, ((scene, sky, floor, shapes), path) in enumerate(zip(IMAGES, paths), 1):
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        draw(path, sky, floor, shapes, seed)
        with open(path, "rb") as f:
            jpeg = f.read()
        title = f"{scene}, one minute"
        jpeg = jpeg_segments.insert_after_jfif(jpeg, [
            jpeg_segments.exif_segment(WIDTH, HEIGHT, title, SOFTWARE, WHEN),
            jpeg_segments.xmp_segment(title, SOFTWARE, WHEN_XMP)])
        with open(path, "wb") as f:
            f.write(jpeg)


if __name__ == "__main__":
    main()
