/* Looks into a running Wine prefix from the inside, for the end-to-end cases.
 *
 *   probe windows <out>    one line per visible top-level window: its process,
 *                          class and caption, and the class, id and text of
 *                          each child window (a message box's text and buttons)
 *   probe processes <out>  one line per process: its image, and the image path,
 *                          command line and current folder from its own process
 *                          parameters, so that what a started program was given
 *                          is read from the program itself
 *
 * Each line is a JSON object; texts are written with \uXXXX escapes, so a line
 * feed or a non-ASCII character in a caption arrives unchanged. The output goes
 * to a file, since Wine's own messages share the console streams.
 */
#include <windows.h>

#include <stdio.h>
#include <tlhelp32.h>
#include <winternl.h>

static FILE* Out;

static void PutText(const WCHAR* text, int length) {
  fputc('"', Out);
  for (int i = 0; i < length; ++i) {
    WCHAR c = text[i];
    if (c == '"' || c == '\\')
      fprintf(Out, "\\%c", (char)c);
    else if (c >= 0x20 && c < 0x7f)
      fputc((char)c, Out);
    else
      fprintf(Out, "\\u%04x", (unsigned)c);
  }
  fputc('"', Out);
}

static void PutZ(const WCHAR* text) { PutText(text, lstrlenW(text)); }

/* A window's text through WM_GETTEXT, which reaches into the owning process. */
static void PutWindowText(HWND window) {
  static WCHAR text[8192];
  DWORD_PTR length = 0;
  text[0] = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, sizeof text / sizeof text[0], (LPARAM)text, SMTO_ABORTIFHUNG,
                           2000, &length))
    length = 0;
  PutText(text, (int)length);
}

static BOOL CALLBACK OnChild(HWND child, LPARAM first) {
  WCHAR name[256];
  GetClassNameW(child, name, 256);
  fprintf(Out, "%s{\"class\":", *(int*)first ? "" : ",");
  *(int*)first = 0;
  PutZ(name);
  fprintf(Out, ",\"id\":%d,\"visible\":%d,\"text\":", GetDlgCtrlID(child), IsWindowVisible(child) ? 1 : 0);
  PutWindowText(child);
  fputc('}', Out);
  return TRUE;
}

static BOOL CALLBACK OnWindow(HWND window, LPARAM unused) {
  (void)unused;
  if (!IsWindowVisible(window)) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  WCHAR name[256];
  GetClassNameW(window, name, 256);
  fprintf(Out, "{\"hwnd\":%llu,\"pid\":%lu,\"class\":", (unsigned long long)(UINT_PTR)window,
          (unsigned long)pid);
  PutZ(name);
  fprintf(Out, ",\"caption\":");
  PutWindowText(window);
  fprintf(Out, ",\"children\":[");
  int first = 1;
  EnumChildWindows(window, OnChild, (LPARAM)&first);
  fprintf(Out, "]}\n");
  return TRUE;
}

/* Reads one UNICODE_STRING of another process's RTL_USER_PROCESS_PARAMETERS. */
static void PutRemoteString(HANDLE process, const BYTE* parameters, SIZE_T offset) {
  UNICODE_STRING string;
  static WCHAR text[32768];
  SIZE_T got = 0;
  if (!ReadProcessMemory(process, parameters + offset, &string, sizeof string, &got) ||
      got != sizeof string || !ReadProcessMemory(process, string.Buffer, text, string.Length, &got)) {
    fputs("null", Out);
    return;
  }
  PutText(text, (int)(got / sizeof(WCHAR)));
}

static void PutParameters(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
  if (!process) return;
  PROCESS_BASIC_INFORMATION basic;
  ULONG length;
  const BYTE* parameters = NULL;
  SIZE_T got = 0;
  if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, &length) == 0 &&
      ReadProcessMemory(process, (const BYTE*)basic.PebBaseAddress + 0x20, &parameters, sizeof parameters,
                        &got) &&
      parameters) {
    /* x64 RTL_USER_PROCESS_PARAMETERS: CurrentDirectory.DosPath at 0x38,
       ImagePathName at 0x60, CommandLine at 0x70. */
    fputs(",\"image_path\":", Out);
    PutRemoteString(process, parameters, 0x60);
    fputs(",\"command_line\":", Out);
    PutRemoteString(process, parameters, 0x70);
    fputs(",\"current_folder\":", Out);
    PutRemoteString(process, parameters, 0x38);
  }
  CloseHandle(process);
}

static int ListProcesses(void) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 1;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) continue;
    fprintf(Out, "{\"pid\":%lu,\"parent\":%lu,\"exe\":", (unsigned long)entry.th32ProcessID,
            (unsigned long)entry.th32ParentProcessID);
    PutZ(entry.szExeFile);
    PutParameters(entry.th32ProcessID);
    fputs("}\n", Out);
  }
  CloseHandle(snapshot);
  return 0;
}

int wmain(int argc, WCHAR** argv) {
  if (argc != 3) {
    fputs("usage: probe windows|processes <out>\n", stderr);
    return 2;
  }
  Out = _wfopen(argv[2], L"w");
  if (!Out) return 3;
  int status = 2;
  if (!lstrcmpW(argv[1], L"windows"))
    status = EnumWindows(OnWindow, 0) ? 0 : 1;
  else if (!lstrcmpW(argv[1], L"processes"))
    status = ListProcesses();
  fclose(Out);
  return status;
}
