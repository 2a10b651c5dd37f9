#include "payload.h"

#include "../platform/directory.h"
#include "../platform/filewriter.h"
#include "../platform/frame.h"

const PayloadBlob PayloadManifest[PayloadEntryCount] = {
    {"\\Brevmark_Maxwell.exe", PayloadMark00, PayloadMark01},
    {"\\7za.exe", PayloadMark01, PayloadMark02},
    {"\\Brevmark_Maxwell.lnk", PayloadMark02, PayloadMark03},
    {"\\benchmark\\TrainSSS.vum", PayloadMark03, PayloadMark04},
    {"\\benchmark\\Absolute.vum", PayloadMark04, PayloadMark05},
    {"\\benchmark\\TrainSSS_Quarl_1mn.jpg", PayloadMark05, PayloadMark06},
    {"\\benchmark\\Absolute_Quarl_1mn.jpg", PayloadMark06, PayloadMark07},
    {"\\benchmark\\Bottles_Quarl_1mn.jpg", PayloadMark07, PayloadMark08},
    {"\\benchmark\\Bottles_Quarl_1mn_gpu.jpg", PayloadMark08, PayloadMark09},
    {"\\Brevmark_Maxwell_PC.pdf", PayloadMark09, PayloadMark10},
    {"\\benchmark\\GetCamerasM2.py", PayloadMark10, PayloadMark11},
    {"\\benchmark\\GetCamerasM3.py", PayloadMark11, PayloadMark12},
    {"\\benchmark\\GetCamerasM4.py", PayloadMark12, PayloadMark13},
    {"\\benchmark\\GetCamerasM5.py", PayloadMark13, PayloadMark14},
};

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
