#!/usr/bin/env python3
"""Writes the user manual, Brevmark_Maxwell_PC.pdf, by hand: eleven pages of
PDF 1.5 in the standard Helvetica and Courier fonts.

The file is a hybrid-reference one: a classic cross-reference table that any
PDF reader follows, whose trailer also names a cross-reference stream (XRefStm)
for the one object that only PDF 1.5 readers see, the viewer preferences kept
in an object stream. Readers of either kind get the whole document.

Usage: make_manual.py <output.pdf>
"""
import sys
import textwrap
import zlib

TITLE = "Brevmark_Maxwell for PC: user manual"
WHEN = "D:20091202194221Z"

# Each page: a list of (kind, text); kind is "title", "h" (heading), "p"
# (paragraph), "code" (one line in Courier) or "item" (a bulleted paragraph).
PAGES = [
    [("title", "Brevmark_Maxwell"), ("p", "A benchmark and scene checker for Maxwell Render"),
     ("p", ""), ("p", "User manual for the Windows PC installer"), ("p", ""),
     ("p", "This manual describes what the installer does, the question that it asks and the messages "
           "that it shows, how to install silently with a log, what its exit codes mean, where it puts "
           "every file, what the benchmark folder holds once the installation is over, and how to "
           "remove the installation by hand.")],
    [("h", "Contents"),
     ("item", "1. Before you install (page 3)"), ("item", "2. What the installer does (page 4)"),
     ("item", "3. The messages the installer shows (page 5)"),
     ("item", "4. Silent installation and the log (page 6)"), ("item", "5. Exit codes (page 7)"),
     ("item", "6. Where every file goes (page 8)"),
     ("item", "7. The benchmark folder and the desktop shortcut (page 9)"),
     ("item", "8. Starting the tool; the camera-listing scripts (page 10)"),
     ("item", "9. Removing the installation by hand (page 11)")],
    [("h", "1. Before you install"),
     ("p", "The installer is one program file. It needs no network connection: everything that it "
           "puts on disk travels inside it. It reads no settings; its only command-line options are the "
           "two of section 4, for a silent installation and a log."),
     ("p", "You need Windows on a 64-bit (x86-64) PC, write access to drive C:, and Maxwell Render "
           "version 2.7.0 or newer for the benchmark scenes. About 5 MB of free space is enough."),
     ("p", "The installation folder is always C:\\Brevmark_Maxwell. It cannot be changed. If the folder "
           "exists already, for example from an earlier installation, the files in it are replaced "
           "without a question; files of your own that have other names are left alone."),
     ("p", "Close the tool if it is running from an earlier installation, so that its file can be "
           "replaced."),
     ("p", "If the installer tells you that it is damaged (section 3), download it again: a download "
           "that stopped early leaves an incomplete file, and such a file installs nothing.")],
    [("h", "2. What the installer does"),
     ("p", "In one run, without any window of its own, the installer:"),
     ("item", "checks that its own contents are whole; a damaged installer installs nothing and ends "
              "with exit code 2 (sections 3 and 5);"),
     ("item", "creates the folder C:\\Brevmark_Maxwell and its empty subfolder archive, if they are missing;"),
     ("item", "asks whether you use Maxwell Render 2.7.0 or newer (section 3);"),
     ("item", "after Yes, writes the tool, the archiver 7za.exe and the desktop shortcut;"),
     ("item", "creates the subfolder benchmark and writes the two scene archives, four reference "
              "images, this manual and four camera-listing scripts;"),
     ("item", "unpacks both scene archives into benchmark with 7za.exe, waiting for each, and then "
              "deletes the archives it unpacked (one that could not be unpacked is kept);"),
     ("item", "tells you that the installation is complete, or, when something could not be written or "
              "unpacked, shows the box Brevmark error with the full path of each missing item;"),
     ("item", "opens an Explorer window on C:\\Brevmark_Maxwell and starts the tool."),
     ("p", "Explorer and the tool are started by their full paths: Explorer from the Windows folder, "
           "the tool as C:\\Brevmark_Maxwell\\Brevmark_Maxwell.exe. A program of the same name that "
           "lies beside the installer, for example in your download folder, is never started."),
     ("p", "When a step fails the installer goes on with the next one and undoes nothing: what was "
           "written stays. It then reports every item that is missing and ends with exit code 1. "
           "Once the cause is gone (the tool closed, disk space freed), run the installer again; it "
           "writes everything anew.")],
    [("h", "3. The messages the installer shows"),
     ("p", "Before it writes any product file the installer asks, in a box titled Warning:"),
     ("code", "Are you using a Maxwell Render version >= 2.7.0?"),
     ("p", "Answer Yes to go on with the installation. Answer No if you use an older version: a box "
           "titled Brevmark error then says that this version of Brevmark requires Maxwell Render "
           "2.7.0 or newer and will not be installed, and the installer ends with exit code 0. Only "
           "the empty folders C:\\Brevmark_Maxwell and C:\\Brevmark_Maxwell\\archive may have been "
           "created by then."),
     ("p", "After a complete installation a box titled Brevmark for Maxwell Render installation says "
           "that the installation is complete and that a Brevmark_Maxwell icon has been placed on the "
           "desktop. Press OK; Explorer opens on the installation folder and the tool starts."),
     ("p", "When something could not be written or unpacked, a box titled Brevmark error takes the "
           "place of that message. It says that Brevmark for Maxwell Render could not be completely "
           "installed in C:\\Brevmark_Maxwell and lists the items that could not be written or "
           "unpacked, one full path a line, for example:"),
     ("code", "C:\\Brevmark_Maxwell\\benchmark\\TrainSSS.vum (could not be unpacked)"),
     ("p", "for a scene whose archive was written but could not be unpacked; a file that could not be "
           "written is named by its path alone. The installer then ends with exit code 1."),
     ("p", "A damaged installer installs nothing and shows:"),
     ("p", "This installer is damaged (for example by an incomplete download) and installed nothing. "
           "Please download it again."),
     ("p", "It then ends with exit code 2. In a silent installation (section 4) no box is shown at all.")],
    [("h", "4. Silent installation and the log"),
     ("p", "Two options can follow the program name on the command line, in any order and in any "
           "letter case (/s works as /S does):"),
     ("code", "BrevmarkForMaxwell.exe /S /LOG=C:\\Temp\\brevmark.log"),
     ("p", "/S installs silently: the installer shows no message box at all, and the question counts "
           "as answered Yes. The archiver runs hidden, without a console window, and at the end "
           "neither Explorer nor the tool is started. Whether everything was installed shows in the "
           "exit code (section 5), and with /LOG in the log."),
     ("p", "/LOG=<path> writes a log to the file at path, as UTF-8 text with one line for each "
           "step of the installation, so that you can see afterwards what was done and what failed. "
           "The log is written in a silent installation and in a normal one alike."),
     ("p", "For an installation on many PCs, run the installer silently and wait for it, then read "
           "its exit code, for example in a batch file:"),
     ("code", "start /wait BrevmarkForMaxwell.exe /S /LOG=C:\\Temp\\brevmark.log"),
     ("code", "if errorlevel 1 echo Brevmark was not completely installed")],
    [("h", "5. Exit codes"),
     ("p", "The installer ends with one of three exit codes, in a silent installation and in a normal "
           "one alike:"),
     ("code", "0   everything was installed, or you answered No to the question"),
     ("code", "1   something could not be written or unpacked"),
     ("code", "2   the installer is damaged; nothing was installed"),
     ("p", "Exit code 1: the installation is incomplete, and the files that were written stay. The "
           "box Brevmark error, or the log, names every missing item. Remove the cause, for example "
           "close the tool or free disk space, and run the installer again."),
     ("p", "Exit code 2: the installer checks its contents before it writes anything, so a damaged "
           "installer leaves nothing behind. Download it again."),
     ("p", "After the answer No the exit code is 0: you chose not to install, and nothing failed.")],
    [("h", "6. Where every file goes"),
     ("p", "In C:\\Brevmark_Maxwell:"),
     ("code", "Brevmark_Maxwell.exe       the tool"),
     ("code", "7za.exe                    7-Zip standalone console archiver"),
     ("code", "Brevmark_Maxwell_PC.pdf    this manual"),
     ("code", "archive\\                   an empty folder for your results"),
     ("code", "benchmark\\                 scenes, images and scripts (section 7)"),
     ("p", "On your desktop:"),
     ("code", "Brevmark_Maxwell.lnk       the shortcut to the tool (section 7)"),
     ("p", "Nothing is written to the registry, to the Start menu or to any other folder. The "
           "installer itself is not copied anywhere; you may delete it after the installation.")],
    [("h", "7. The benchmark folder and the desktop shortcut"),
     ("p", "After a complete installation C:\\Brevmark_Maxwell\\benchmark holds seventeen files:"),
     ("p", "Four reference images, renders of the benchmark scenes after one minute:"),
     ("code", "TrainSSS_Quarl_1mn.jpg  Absolute_Quarl_1mn.jpg"),
     ("code", "Bottles_Quarl_1mn.jpg   Bottles_Quarl_1mn_gpu.jpg"),
     ("p", "Four camera-listing scripts: GetCamerasM2.py, GetCamerasM3.py, GetCamerasM4.py and "
           "GetCamerasM5.py (section 8)."),
     ("p", "The scene TrainSSS: TrainSSS.mxs with its textures wood-40_b.jpg, wood-40_d.jpg, "
           "wood-40_r.jpg and wood-40_joint.png. The scene Absolute: Absolute.mxs with its textures "
           "bump greek1.jpg (with a blank in its name), etiquette.jpg and greek3.jpg."),
     ("p", "The scenes arrive as the archives TrainSSS.vum and Absolute.vum, which the installer "
           "unpacks and then deletes; you will not find them after the installation."),
     ("p", "The shortcut Brevmark_Maxwell.lnk on your desktop starts"),
     ("code", "C:\\Brevmark_Maxwell\\Brevmark_Maxwell.exe"),
     ("p", "in the working folder C:\\Brevmark_Maxwell, in a normal window, with no arguments and no "
           "hot key. Its icon is the tool's own icon."),
     ("p", "If Windows cannot tell the installer where your desktop is, no shortcut is written, and "
           "never one in the root folder of a drive; the box Brevmark error lists it as missing "
           "(Brevmark_Maxwell.lnk on the desktop). You can always start the tool from "
           "C:\\Brevmark_Maxwell directly.")],
    [("h", "8. Starting the tool; the camera-listing scripts"),
     ("p", "The installer starts the tool once, at its end, with C:\\Brevmark_Maxwell as the current "
           "folder (not in a silent installation). Later, start it from the desktop shortcut or by a "
           "double click on Brevmark_Maxwell.exe."),
     ("p", "The tool opens one window, titled Brevmark_Maxwell. It shows the command line it was "
           "started with, its current folder, and the scene files (.mxs) and reference images (.jpg) "
           "that it finds in the benchmark folder beside it. If a scene is missing there, the "
           "installer has told you so (section 3); run it again."),
     ("p", "The scripts run in the Python interface of Maxwell Render; pick the one for your "
           "version: GetCamerasM3.py for version 3 (module pymaxwell), GetCamerasM4.py for version 4 "
           "(pymaxwell4) and GetCamerasM5.py for version 5 (pymaxwell5). GetCamerasM2.py only "
           "defines the routine, for use from your own scripts."),
     ("p", "Each takes two arguments, a scene file and a text file:"),
     ("code", "GetCamerasM4.py TrainSSS.mxs cameras.txt"),
     ("p", "It empties the text file and writes one line per camera of the scene: the camera's "
           "name, a semicolon, the width, the letter x and the height, for example"),
     ("code", "Camera01;800x600")],
    [("h", "9. Removing the installation by hand"),
     ("p", "The installer adds no uninstaller and no entry to the list of installed programs. To "
           "remove the installation:"),
     ("item", "close the tool if it is running;"),
     ("item", "delete the shortcut Brevmark_Maxwell.lnk from your desktop;"),
     ("item", "delete the folder C:\\Brevmark_Maxwell with everything in it: the tool, 7za.exe, this "
              "manual, and the folders archive and benchmark. Move any results that you want to keep "
              "out of the archive folder first."),
     ("p", "Nothing else needs to be removed: the installer writes nothing to the registry or to "
           "any other folder. A log that you asked for with /LOG stays where you put it."),
     ("p", "7-Zip is copyright Igor Pavlov and is distributed under the GNU LGPL; see www.7-zip.org.")],
]

PAGE_W, PAGE_H = 612, 792
LEFT, TOP, BOTTOM = 72, 720, 60


def escape(text):
    return text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")


def page_content(page, number):
    out = ["BT"]
    y = TOP

    def line(font, size, text, x=LEFT):
        nonlocal y
        out.append(f"/{font} {size} Tf 1 0 0 1 {x} {y} Tm ({escape(text)}) Tj")
        y -= size * 1.45

    for kind, text in page:
        if kind == "title":
            y -= 120
            line("F2", 28, text)
            y -= 10
        elif kind == "h":
            line("F2", 16, text)
            y -= 6
        elif kind == "code":
            line("F3", 10, text, LEFT + 18)
            y -= 2
        elif kind == "item":
            for i, part in enumerate(textwrap.wrap(text, 80) or [""]):
                line("F1", 11, ("- " if i == 0 else "  ") + part, LEFT + 12)
            y -= 4
        else:
            for part in textwrap.wrap(text, 88) or [""]:
                line("F1", 11, part)
            y -= 6
    if y < BOTTOM:
        raise SystemExit(f"make_manual: page {number} runs past its foot; move text to another page")
    out.append(f"/F1 9 Tf 1 0 0 1 {PAGE_W // 2 - 20} 40 Tm (Page {number} of {len(PAGES)}) Tj")
    out.append("ET")
    return "\n".join(out).encode("latin-1")


def main():
    objects = {}  # number -> bytes of the object body
    catalog, pages, info = 1, 2, 3
    fonts = {"F1": 4, "F2": 5, "F3": 6}
    preferences, object_stream, xref_stream = 7, 8, 9
    first_page = 10
    page_numbers = []
    for index, page in enumerate(PAGES):
        page_obj, content_obj = first_page + 2 * index, first_page + 2 * index + 1
        page_numbers.append(page_obj)
        data = zlib.compress(page_content(page, index + 1), 9)
        objects[content_obj] = (b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(data)
                                + data + b"\nendstream")
        objects[page_obj] = (f"<< /Type /Page /Parent {pages} 0 R /MediaBox [0 0 {PAGE_W} {PAGE_H}] "
                             f"/Resources << /Font << /F1 {fonts['F1']} 0 R /F2 {fonts['F2']} 0 R "
                             f"/F3 {fonts['F3']} 0 R >> >> /Contents {content_obj} 0 R >>").encode()
    size = first_page + 2 * len(PAGES)
    objects[catalog] = (f"<< /Type /Catalog /Pages {pages} 0 R /ViewerPreferences {preferences} 0 R "
                        "/PageMode /UseNone >>").encode()
    kids = " ".join(f"{n} 0 R" for n in page_numbers)
    objects[pages] = f"<< /Type /Pages /Kids [{kids}] /Count {len(PAGES)} >>".encode()
    objects[info] = (f"<< /Title ({escape(TITLE)}) /Producer (Brevmark payload recipe) "
                     f"/CreationDate ({WHEN}) /ModDate ({WHEN}) >>").encode()
    for name, base in (("F1", "Helvetica"), ("F2", "Helvetica-Bold"), ("F3", "Courier")):
        objects[fonts[name]] = (f"<< /Type /Font /Subtype /Type1 /BaseFont /{base} "
                                "/Encoding /WinAnsiEncoding >>").encode()
    # The viewer preferences live in an object stream, which only the
    # cross-reference stream locates.
    inner = b"<< /DisplayDocTitle true >>"
    header = b"%d 0 " % preferences
    stream = header + inner
    objects[object_stream] = (b"<< /Type /ObjStm /N 1 /First %d /Length %d >>\nstream\n" % (len(header), len(stream))
                              + stream + b"\nendstream")

    out = bytearray(b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(out)
        out += b"%d 0 obj\n" % number + objects[number] + b"\nendobj\n"
    # Cross-reference stream: one type-2 entry for the compressed object.
    rows = bytes([2]) + object_stream.to_bytes(4, "big") + (0).to_bytes(2, "big")
    offsets[xref_stream] = len(out)
    out += (b"%d 0 obj\n<< /Type /XRef /Size %d /Index [%d 1] /W [1 4 2] /Length %d >>\nstream\n"
            % (xref_stream, size, preferences, len(rows)) + rows + b"\nendstream\nendobj\n")
    # Classic table: two subsections around the compressed object, which
    # only the cross-reference stream lists; a classic reader finds no such
    # object and takes the catalog's reference to it as null.
    table_at = len(out)
    out += b"xref\n0 %d\n" % preferences
    out += b"0000000000 65535 f\r\n"
    for number in range(1, preferences):
        out += b"%010d 00000 n\r\n" % offsets[number]
    out += b"%d %d\n" % (preferences + 1, size - preferences - 1)
    for number in range(preferences + 1, size):
        out += b"%010d 00000 n\r\n" % offsets[number]
    out += (b"trailer\n<< /Size %d /Root %d 0 R /Info %d 0 R /XRefStm %d >>\nstartxref\n%d\n%%%%EOF\n"
            % (size, catalog, info, offsets[xref_stream], table_at))
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
