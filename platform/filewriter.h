// The buffered file writer through which every payload file is written. Each
// writer holds one buffer of FileWriterCapacity bytes: small writes are only
// copied, and at most FileWriterCapacity - 1 bytes ever wait in it; a write of
// a buffer's worth or more goes to the file in one call, straight from the
// caller's memory, after the waiting bytes.
#pragma once

#include "win32.h"

// Not used by the installer, there for the service's full interface (tests
// use them): OpenFileForReading, OpenFileForUpdate, OpenFileWriter.

const int32_t FileWriterCapacity = 4096;

void FileWriterStartup();  // start-up: the file-writer table
// A new, empty file (an existing one is emptied) open for writing. Non-zero on
// success: the new writer's id for NewObjectId, else the file's handle (the
// caller goes on naming the writer by its number).
intptr_t CreateFileWriter(intptr_t id, const WCHAR* path);
// The number of bytes accepted; 0 when nothing was written.
intptr_t WriteFileBytes(intptr_t id, const void* data, int32_t length);
// Writes what waits and closes the file (every writer for NewObjectId).
// Non-zero when every byte handed to the writer reached the file.
intptr_t CloseFileWriter(intptr_t id);
void CloseAllFileWriters();

// The other ways to open a file into a writer, with the same buffer.
intptr_t OpenFileForReading(intptr_t id, const WCHAR* path);  // every write refused
intptr_t OpenFileForUpdate(intptr_t id, const WCHAR* path);   // read and write, made when missing
// The general form: a mode and option bits.
const int FileModeRead = 1;       // as OpenFileForReading
const int FileModeReadWrite = 2;  // as OpenFileForUpdate
const int FileModeCreate = 3;     // as CreateFileWriter
const uint32_t ShareForReading = 0x20000;
const uint32_t ShareForEveryone = 0x40000;  // reading, writing and deleting
const uint32_t NoBuffer = 0x80000;
// With FileModeReadWrite: start at the end of the file, whatever its size; an
// open whose move to the end fails gives 0 and leaves no writer.
const uint32_t AppendToEnd = 0x100000;
intptr_t OpenFileWriter(intptr_t id, const WCHAR* path, int mode, uint32_t options);
