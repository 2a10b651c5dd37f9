// The buffered file writer through which every payload file is written.
#pragma once

#include "win32.h"

void FileWriterStartup();  // start-up: the file-writer table
intptr_t CreateFileWriter(intptr_t id, const WCHAR* path);
intptr_t WriteFileBytes(intptr_t id, const void* data, int32_t length);
// Non-zero when every byte handed to the writer reached the file.
intptr_t CloseFileWriter(intptr_t id);
void CloseAllFileWriters();
