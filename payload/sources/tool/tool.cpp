// A stand-in for the installed tool: one window that shows what the tool would
// work from (its command line, its current folder) and the benchmark scenes and
// reference images that the installer put beside it. It writes nothing.
#include <windows.h>

namespace {

const wchar_t WindowClass[] = L"BrevmarkMaxwellWindow";
const wchar_t WindowTitle[] = L"Brevmark_Maxwell";
const int TextCapacity = 32768;

wchar_t Text[TextCapacity];
int TextLength;

void Append(const wchar_t* text) {
  while (*text && TextLength < TextCapacity - 1) Text[TextLength++] = *text++;
  Text[TextLength] = 0;
}

bool EndsWith(const wchar_t* name, const wchar_t* suffix) {
  int n = lstrlenW(name), s = lstrlenW(suffix);
  return n >= s && lstrcmpiW(name + n - s, suffix) == 0;
}

// Lists the files of folder whose names end with suffix, one a line.
void ListFiles(const wchar_t* folder, const wchar_t* heading, const wchar_t* suffix) {
  Append(heading);
  Append(L"\r\n");
  wchar_t pattern[MAX_PATH + 8];
  lstrcpynW(pattern, folder, MAX_PATH);
  lstrcatW(pattern, L"\\*");
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern, &found);
  int count = 0;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && EndsWith(found.cFileName, suffix)) {
        Append(L"    ");
        Append(found.cFileName);
        Append(L"\r\n");
        ++count;
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  if (count == 0) Append(L"    (none)\r\n");
}

void Describe() {
  Append(L"Command line:\r\n    ");
  Append(GetCommandLineW());
  Append(L"\r\n\r\nCurrent folder:\r\n    ");
  wchar_t folder[MAX_PATH];
  if (!GetCurrentDirectoryW(MAX_PATH, folder)) folder[0] = 0;
  Append(folder);

  // The "benchmark" folder beside this program's own file.
  wchar_t benchmark[MAX_PATH + 16];
  DWORD length = GetModuleFileNameW(nullptr, benchmark, MAX_PATH);
  while (length > 0 && benchmark[length - 1] != L'\\') --length;
  benchmark[length] = 0;
  lstrcatW(benchmark, L"benchmark");
  Append(L"\r\n\r\nBenchmark folder:\r\n    ");
  Append(benchmark);
  Append(L"\r\n\r\n");
  ListFiles(benchmark, L"Scenes (.mxs):", L".mxs");
  Append(L"\r\n");
  ListFiles(benchmark, L"Reference images (.jpg):", L".jpg");
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", Text,
                                  WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE |
                                      ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL,
                                  0, 0, 0, 0, window, reinterpret_cast<HMENU>(1), nullptr, nullptr);
      SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(ANSI_FIXED_FONT)), TRUE);
      return 0;
    }
    case WM_SIZE:
      MoveWindow(GetDlgItem(window, 1), 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int show) {
  Describe();
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = WindowProcedure;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  windowClass.hIconSm = windowClass.hIcon;
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = WindowClass;
  RegisterClassExW(&windowClass);
  HWND window = CreateWindowExW(0, WindowClass, WindowTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, 640, 480, nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  ShowWindow(window, show);
  UpdateWindow(window);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}
