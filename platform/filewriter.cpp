// Placeholder until the file writer lands: each gives its failure value.
#include "filewriter.h"

void FileWriterStartup() {}
intptr_t CreateFileWriter(intptr_t, const WCHAR*) { return 0; }
intptr_t WriteFileBytes(intptr_t, const void*, int32_t) { return 0; }
intptr_t CloseFileWriter(intptr_t) { return 0; }
void CloseAllFileWriters() {}
