/* Added to the toolchain's default linker script (INSERT): the payload's
   section (.payload) after every other section, the base relocations (.reloc)
   and the resources (.rsrc) included, so that it is the last in the file and
   any truncation of the file cuts into the payload, which the installer
   checks before it writes anything. The payload has no base relocations, so
   .reloc, which must follow every section that has some, can precede it.
   tools/image_layout.py then puts its bytes on a page boundary in the file. */
SECTIONS
{
  .payload BLOCK(__section_alignment__) (READONLY) :
  {
    KEEP (*(.payload))
  }
}
INSERT AFTER .reloc;

/* The uninstaller's image that the installer carries (cmake/Payload.cmake):
   read-only data of a section of its own, so that the image's layout shows
   its bytes apart from the installer's, before the resources. */
SECTIONS
{
  .uninst BLOCK(__section_alignment__) (READONLY) :
  {
    KEEP (*(.uninst))
  }
}
INSERT BEFORE .rsrc;

/* The image has no C runtime start-up that would run static constructors:
   an object that brings one stops the link rather than have it silently not
   run. The default script's list is its two markers of 8 bytes each. */
ASSERT(__DTOR_LIST__ - __CTOR_LIST__ == 16, "static constructors in the image: nothing runs them");
