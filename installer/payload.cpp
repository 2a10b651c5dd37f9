#include "payload.h"

#include "../platform/directory.h"
#include "../platform/filewriter.h"
#include "../platform/frame.h"

const unsigned char* const PayloadMarks[PayloadEntryCount + 1] = {
    PayloadMark00, PayloadMark01, PayloadMark02, PayloadMark03, PayloadMark04,
    PayloadMark05, PayloadMark06, PayloadMark07, PayloadMark08, PayloadMark09,
    PayloadMark10, PayloadMark11, PayloadMark12, PayloadMark13, PayloadMark14};

static const char PayloadDestinations[] =
    "\\Brevmark_Maxwell.exe\0"
    "\\7za.exe\0"
    "\\Brevmark_Maxwell.lnk\0"
    "\\benchmark\\TrainSSS.vum\0"
    "\\benchmark\\Absolute.vum\0"
    "\\benchmark\\TrainSSS_Quarl_1mn.jpg\0"
    "\\benchmark\\Absolute_Quarl_1mn.jpg\0"
    "\\benchmark\\Bottles_Quarl_1mn.jpg\0"
    "\\benchmark\\Bottles_Quarl_1mn_gpu.jpg\0"
    "\\Brevmark_Maxwell_PC.pdf\0"
    "\\benchmark\\GetCamerasM2.py\0"
    "\\benchmark\\GetCamerasM3.py\0"
    "\\benchmark\\GetCamerasM4.py\0"
    "\\benchmark\\GetCamerasM5.py\0";

const char* PayloadDestination(int entry) {
  const char* destination = PayloadDestinations;
  for (; entry > 0; --entry)
    while (*destination++) continue;
  return destination;
}

intptr_t WriteBlob(const WCHAR* path, const unsigned char* begin, const unsigned char* end) {
  intptr_t writer = CreateFileWriter(NewObjectId, path);
  if (!writer) return 0;
  int32_t length = static_cast<int32_t>(end - begin);
  intptr_t accepted = WriteFileBytes(writer, begin, length);
  if (CloseFileWriter(writer) && accepted == length) return 1;
  // Some bytes did not reach the file (a full disk): a half-written file
  // would pass for the real one, so it goes.
  RemoveFile(path);
  return 0;
}
