#include "filewriter.h"

#include "frame.h"

namespace {

// One open file, an object of the file-writer table.
struct FileWriter {
  HANDLE handle;      // non-zero while the writer is open
  char* buffer;       // none: every write goes straight to the file
  int32_t capacity;   // FileWriterCapacity
  int32_t freeCount;  // in write mode: bytes still free; capacity - freeCount wait
  bool writeMode;     // from the first write on
  bool readOnly;      // refuses every write
  bool lost;          // some byte did not reach the file
};

// Made at start-up; each start-up makes a new one.
ObjectTable* writers;
bool closedIncomplete;  // set by ReleaseWriter when a writer lost bytes

FileWriter* WriterOf(intptr_t id) { return static_cast<FileWriter*>(FindObject(writers, id)); }

void ReleaseWriter(intptr_t id) {
  if (!CloseFileWriter(id)) closedIncomplete = true;
}

// WriteFile, remembering when it did not take every byte.
DWORD WriteThrough(FileWriter* writer, const void* data, DWORD length) {
  DWORD written = 0;
  if (!WriteFile(writer->handle, data, length, &written, nullptr)) {
    NoteServiceError();
    writer->lost = true;
  } else if (written != length) {
    writer->lost = true;  // no error code tells why
  }
  return written;
}

// Writes the waiting bytes, possibly none; the buffer is empty afterwards
// whatever WriteFile reported. The result is the count that WriteFile
// reported written.
DWORD FlushFileWriter(FileWriter* writer) {
  if (!writer->writeMode) return 0;
  DWORD waiting = static_cast<DWORD>(writer->capacity - writer->freeCount);
  writer->freeCount = writer->capacity;
  return WriteThrough(writer, writer->buffer, waiting);
}

struct OpenRequest {
  DWORD access;
  DWORD share;
  DWORD disposition;
  bool truncateOnRefusal;  // a file that CREATE_ALWAYS refuses is emptied in place
  bool readOnly;
  bool buffered;
  bool append;
};

intptr_t Open(intptr_t id, const WCHAR* path, const OpenRequest& request) {
  if (!writers) return 0;
  intptr_t asked = id;
  FileWriter* writer = static_cast<FileWriter*>(ObtainObject(writers, &id));
  if (!writer) return 0;
  HANDLE handle = CreateFileW(path, request.access, request.share, nullptr, request.disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) NoteServiceError();
  // A hidden or system file refuses CREATE_ALWAYS with FILE_ATTRIBUTE_NORMAL:
  // empty it in place instead, keeping its attributes. When there is no file
  // to empty, the first refusal tells why.
  if (handle == INVALID_HANDLE_VALUE && request.truncateOnRefusal) {
    handle = CreateFileW(path, GENERIC_WRITE, request.share, nullptr, TRUNCATE_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND) NoteServiceError();
  }
  if (handle == INVALID_HANDLE_VALUE || !handle) {
    ReleaseObject(writers, id);
    return 0;
  }
  // To the end with the high part given, so that a file of any size can be
  // appended to: without it, a file over 4 GiB refuses the move and the bytes
  // would land at the start. With the high part, a low part of all ones is a
  // failure only when the error code says so (the call clears it on success).
  // A move that fails refuses the open.
  if (request.append) {
    LONG high = 0;
    if (SetFilePointer(handle, 0, &high, FILE_END) == INVALID_SET_FILE_POINTER &&
        GetLastError() != ERROR_SUCCESS) {
      NoteServiceError();
      CloseHandle(handle);
      ReleaseObject(writers, id);
      return 0;
    }
  }
  writer->handle = handle;
  writer->buffer = request.buffered ? static_cast<char*>(AllocateMemory(FileWriterCapacity)) : nullptr;
  writer->capacity = FileWriterCapacity;
  writer->freeCount = 0;
  writer->writeMode = false;
  writer->readOnly = request.readOnly;
  writer->lost = false;
  return asked == NewObjectId ? id : reinterpret_cast<intptr_t>(handle);
}

}  // namespace

void FileWriterStartup() { writers = CreateObjectTable(sizeof(FileWriter), 16, 16, ReleaseWriter); }

intptr_t CreateFileWriter(intptr_t id, const WCHAR* path) {
  return OpenFileWriter(id, path, FileModeCreate, 0);
}

intptr_t OpenFileForReading(intptr_t id, const WCHAR* path) {
  return OpenFileWriter(id, path, FileModeRead, 0);
}

intptr_t OpenFileForUpdate(intptr_t id, const WCHAR* path) {
  return OpenFileWriter(id, path, FileModeReadWrite, 0);
}

intptr_t OpenFileWriter(intptr_t id, const WCHAR* path, int mode, uint32_t options) {
  OpenRequest request;
  request.share = options & ShareForEveryone  ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
                  : options & ShareForReading ? FILE_SHARE_READ
                                              : 0;
  request.truncateOnRefusal = false;
  request.readOnly = false;
  request.buffered = !(options & NoBuffer);
  request.append = false;
  if (mode == FileModeRead) {
    request.access = GENERIC_READ;
    request.disposition = OPEN_EXISTING;
    request.readOnly = true;
  } else if (mode == FileModeReadWrite) {
    request.access = GENERIC_READ | GENERIC_WRITE;
    request.disposition = OPEN_ALWAYS;
    request.append = (options & AppendToEnd) != 0;
  } else if (mode == FileModeCreate) {
    request.access = GENERIC_READ | GENERIC_WRITE;
    request.disposition = CREATE_ALWAYS;
    request.truncateOnRefusal = true;
  } else {
    return 0;
  }
  return Open(id, path, request);
}

intptr_t WriteFileBytes(intptr_t id, const void* data, int32_t length) {
  if (!data || length <= 0) return 0;
  FileWriter* writer = WriterOf(id);
  if (!writer || writer->readOnly) return 0;
  if (!writer->buffer) return WriteThrough(writer, data, static_cast<DWORD>(length));
  if (!writer->writeMode) {
    // Outside write mode the free count holds what was read ahead and not
    // handed out: the file position goes back over it, so that the bytes land
    // where the reader stood. The buffer then starts empty.
    SetFilePointer(writer->handle, -writer->freeCount, nullptr, FILE_CURRENT);
    writer->writeMode = true;
    writer->freeCount = writer->capacity;
  }
  if (writer->freeCount > length) {
    CopyBytes(writer->buffer + (writer->capacity - writer->freeCount), data, length);
    writer->freeCount -= length;
    return length;
  }
  // The bytes do not fit with room to spare: what waits goes first.
  FlushFileWriter(writer);
  if (length >= writer->capacity) return WriteThrough(writer, data, static_cast<DWORD>(length));
  CopyBytes(writer->buffer, data, length);
  writer->freeCount = writer->capacity - length;
  return length;
}

intptr_t CloseFileWriter(intptr_t id) {
  if (id == NewObjectId) {
    closedIncomplete = false;
    CloseAllFileWriters();
    return closedIncomplete ? 0 : 1;
  }
  FileWriter* writer = WriterOf(id);
  if (!writer) return 0;
  if (writer->buffer) {
    FlushFileWriter(writer);
    FreeMemory(writer->buffer);
  }
  CloseHandle(writer->handle);
  bool complete = !writer->lost;
  ReleaseObject(writers, id);
  return complete ? 1 : 0;
}

void CloseAllFileWriters() { ReleaseAllObjects(writers); }
