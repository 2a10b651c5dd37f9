#include "payload.h"

#include "../platform/directory.h"
#include "../platform/filewriter.h"
#include "../platform/frame.h"

const unsigned char* const PayloadMarks[PayloadEntryCount + 1] = {PAYLOAD_MARKS};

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
