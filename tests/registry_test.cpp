// The per-user registry: the calls as Windows documents them (keys and their
// paths, values and their sizes in bytes, what a missing or deleted key
// gives), then the registry service of the uninstall entry on top of them.
// Both images: the host over our layer, Windows under Wine, where each test
// works in a key of its own under HKEY_CURRENT_USER\Software\BrevmarkTest and
// deletes it at the end. On the host also the layer's registry file and
// failed calls.
#include "../platform/registry.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#ifndef _WIN32
#include <unistd.h>

#include <fstream>
#include <sys/wait.h>

#include "w32control.h"
#endif

namespace {

const DWORD unset = 0xdeadbeef;
// The error codes as DWORD, which the calls' results are compared as (the
// system's headers make them long).
const DWORD success = ERROR_SUCCESS;
const DWORD notFound = ERROR_FILE_NOT_FOUND;
const WCHAR testParent[] = WIDE("Software\\BrevmarkTest");

// A fresh key for one test, under HKEY_CURRENT_USER, and an open handle to it
// with every right.
struct Scratch {
  Text path;
  HKEY key;
};

Scratch OpenScratch() {
  static int serial = 0;
#ifndef _WIN32
  W32ResetLayer();
#endif
  Scratch scratch;
  scratch.path = Text(testParent) + WIDE("\\") + ToText(std::to_string(GetCurrentProcessId())) + WIDE("-") +
                 ToText(std::to_string(++serial));
  RegDeleteTreeW(HKEY_CURRENT_USER, scratch.path.c_str());  // left by an earlier process of this id
  scratch.key = nullptr;
  DWORD status = RegCreateKeyExW(HKEY_CURRENT_USER, scratch.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_ALL_ACCESS, nullptr, &scratch.key, nullptr);
  if (status != ERROR_SUCCESS) {
    fprintf(stderr, "cannot make the test key %s: %lu\n", FromText(scratch.path).c_str(),
            static_cast<unsigned long>(status));
    abort();
  }
  return scratch;
}

// The key goes with everything under it, and the common parent once it is
// empty (RegDeleteKeyW leaves it while other runs' keys are in it).
void CloseScratch(const Scratch& scratch) {
  RegCloseKey(scratch.key);
  CHECK_EQ(static_cast<DWORD>(RegDeleteTreeW(HKEY_CURRENT_USER, scratch.path.c_str())), success);
  RegDeleteKeyW(HKEY_CURRENT_USER, testParent);
}

// The key's status when opened for reading: ERROR_SUCCESS when it is there.
DWORD Probe(HKEY parent, const Text& path) {
  HKEY key = nullptr;
  DWORD status = RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &key);
  if (status == ERROR_SUCCESS) RegCloseKey(key);
  return status;
}

std::string Outcome(const std::string& label, DWORD status, DWORD more = 0) {
  return label + ": " + std::to_string(status) + (more ? " / " + std::to_string(more) : "");
}

std::string Bytes(const void* data, size_t size) { return std::string(static_cast<const char*>(data), size); }

std::string TextBytes(const WCHAR* text, size_t characters) {
  return Bytes(text, characters * sizeof(WCHAR));
}

}  // namespace

TEST(KeysAreMadeAlongTheirPathAndFoundInAnyLetterCase) {
  Scratch scratch = OpenScratch();
  enum Operation { Create, Open };
  struct Case {
    Operation operation;
    const WCHAR* path;
    DWORD status;
    DWORD disposition;  // Create only
    bool wineDiffers = false;
  } cases[] = {
      {Open, WIDE("Uninstall"), ERROR_FILE_NOT_FOUND, 0},
      {Create, WIDE("Uninstall\\Brevmark\\Inner"), ERROR_SUCCESS, REG_CREATED_NEW_KEY},
      {Open, WIDE("Uninstall"), ERROR_SUCCESS, 0},  // made on the way
      {Open, WIDE("Uninstall\\Brevmark"), ERROR_SUCCESS, 0},
      {Create, WIDE("UNINSTALL\\brevmark\\iNNER"), ERROR_SUCCESS, REG_OPENED_EXISTING_KEY},
      {Create, WIDE("uninstall\\BREVMARK"), ERROR_SUCCESS, REG_OPENED_EXISTING_KEY},
      {Create, WIDE("Uninstall\\Other\\"), ERROR_SUCCESS, REG_CREATED_NEW_KEY},  // a trailing backslash
      {Open, WIDE("Uninstall\\Other"), ERROR_SUCCESS, 0},
      {Open, WIDE("Uninstall\\Missing"), ERROR_FILE_NOT_FOUND, 0},
      {Open, WIDE("Uninstall\\Missing\\Deeper"), ERROR_FILE_NOT_FOUND, 0},
      {Create, WIDE("\\Uninstall"), ERROR_BAD_PATHNAME, 0},              // no leading backslash
      {Create, WIDE("\x00c4rger"), ERROR_SUCCESS, REG_CREATED_NEW_KEY},  // beyond ASCII
      {Open, WIDE("\x00e4RGER"), ERROR_SUCCESS, 0},
      {Create, WIDE("\x00e4rger"), ERROR_SUCCESS, REG_OPENED_EXISTING_KEY},
      {Open, WIDE(""), ERROR_SUCCESS, 0},  // a new handle to the key itself
      // The key is there and is opened, which is what REG_OPENED_EXISTING_KEY
      // says; Wine answers REG_CREATED_NEW_KEY for an empty path.
      {Create, WIDE(""), ERROR_SUCCESS, REG_OPENED_EXISTING_KEY, true},
  };
  for (const Case& c : cases) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    DWORD status = c.operation == Create
                       ? RegCreateKeyExW(scratch.key, c.path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_ALL_ACCESS, nullptr, &key, &disposition)
                       : RegOpenKeyExW(scratch.key, c.path, 0, KEY_READ, &key);
    std::string label =
        std::string(c.operation == Create ? "create \"" : "open \"") + FromText(c.path) + "\"";
    if (c.wineDiffers)
      WINE_DIFFERENCE(Outcome(label, status, disposition) == Outcome(label, c.status, c.disposition));
    else
      CHECK_EQ(Outcome(label, status, disposition), Outcome(label, c.status, c.disposition));
    CHECK_EQ(label + (key ? " handle" : " none"), label + (c.status == ERROR_SUCCESS ? " handle" : " none"));
    if (key) RegCloseKey(key);
  }
  // A path from the root reaches the same keys.
  CHECK_EQ(Probe(HKEY_CURRENT_USER, scratch.path + WIDE("\\uninstall\\BREVMARK\\inner")), success);
  CloseScratch(scratch);
}

TEST(ValuesComeBackWithTheirTypeAndSizeInBytes) {
  Scratch scratch = OpenScratch();
  const WCHAR name[] = WIDE("Brevmark for Maxwell Render");  // 27 characters
  const WCHAR date[] = WIDE("20261213");
  const DWORD size = 0x1234;
  const BYTE raw[] = {0x00, 0xff, 0x10};
  const WCHAR dateAndMore[] = WIDE("20261213X");
  struct Case {
    const char* label;
    const WCHAR* name;
    DWORD type;
    std::string data;  // as stored: cbData is its size
    bool unended = false;
  } cases[] = {
      {"text with its terminator", WIDE("DisplayName"), REG_SZ, TextBytes(name, 28)},
      {"date text", WIDE("InstallDate"), REG_SZ, TextBytes(date, 9)},
      {"empty text", WIDE("Empty"), REG_SZ, TextBytes(WIDE(""), 1)},
      // Kept as given, without a terminator. The character after the counted
      // ones is not one either: where it is, Wine counts it in as well (so
      // reading beyond cbData), which Windows' documentation does not promise.
      {"text without its terminator", WIDE("Unended"), REG_SZ, TextBytes(dateAndMore, 8), true},
      {"number", WIDE("EstimatedSize"), REG_DWORD, Bytes(&size, 4)},
      {"bytes", WIDE("Raw"), REG_BINARY, Bytes(raw, 3)},
      {"default value", nullptr, REG_SZ, TextBytes(date, 9)},
  };
  for (const Case& c : cases) {
    const void* from = c.unended ? static_cast<const void*>(dateAndMore) : c.data.data();
    const BYTE* data = static_cast<const BYTE*>(from);
    DWORD status = RegSetValueExW(scratch.key, c.name, 0, c.type, data, static_cast<DWORD>(c.data.size()));
    CHECK_EQ(Outcome(c.label, status), Outcome(c.label, ERROR_SUCCESS));
  }
  for (const Case& c : cases) {
    const DWORD needed = static_cast<DWORD>(c.data.size());
    // The size alone (no buffer), an exact buffer, a larger one, a short one.
    // Every size that comes back is the stored value's own.
    struct Query {
      bool buffer;
      DWORD capacity;
      DWORD status;
    } queries[] = {
        {false, unset, ERROR_SUCCESS},
        {true, needed, ERROR_SUCCESS},
        {true, needed + 10, ERROR_SUCCESS},
        {true, needed - 1, ERROR_MORE_DATA},
    };
    for (const Query& q : queries) {
      BYTE buffer[128];
      memset(buffer, 0xcc, sizeof buffer);
      DWORD type = unset, bytes = q.capacity;
      DWORD status =
          RegQueryValueExW(scratch.key, c.name, nullptr, &type, q.buffer ? buffer : nullptr, &bytes);
      std::string label = std::string(c.label) + (q.buffer ? " into " + std::to_string(q.capacity) : " size");
      CHECK_EQ(Outcome(label, status, bytes), Outcome(label, q.status, needed));
      CHECK_EQ(Outcome(label, type), Outcome(label, c.type));
      if (!q.buffer || status != ERROR_SUCCESS) continue;
      CHECK_EQ(label + " " + Bytes(buffer, bytes), label + " " + c.data);
      // Nothing is written beyond the value. Wine ends a text stored without
      // its terminator with one in the caller's buffer when there is room;
      // Windows' documentation tells callers to see to that themselves.
      if (c.unended && q.capacity > needed)
        WINE_DIFFERENCE(buffer[bytes] == 0xcc);
      else
        CHECK_EQ(label + " " + Show(static_cast<int>(buffer[bytes])), label + " 204");
    }
  }
  // The default value has two names; value names are found in any case.
  DWORD bytes = 0;
  CHECK_EQ(static_cast<DWORD>(RegQueryValueExW(scratch.key, WIDE(""), nullptr, nullptr, nullptr, &bytes)),
           success);
  CHECK_EQ(bytes, 18u);
  CHECK_EQ(static_cast<DWORD>(
               RegQueryValueExW(scratch.key, WIDE("DISPLAYNAME"), nullptr, nullptr, nullptr, nullptr)),
           success);
  // Setting again replaces the data and the type.
  DWORD one = 1;
  CHECK_EQ(static_cast<DWORD>(RegSetValueExW(scratch.key, WIDE("displayname"), 0, REG_DWORD,
                                             reinterpret_cast<const BYTE*>(&one), 4)),
           success);
  DWORD type = unset, value = 0;
  bytes = sizeof value;
  CHECK_EQ(static_cast<DWORD>(RegQueryValueExW(scratch.key, WIDE("DisplayName"), nullptr, &type,
                                               reinterpret_cast<BYTE*>(&value), &bytes)),
           success);
  CHECK_EQ(Outcome("replaced", type, value), Outcome("replaced", REG_DWORD, 1));
  CloseScratch(scratch);
}

TEST(MissingThingsAndWrongArgumentsGiveTheirErrors) {
  Scratch scratch = OpenScratch();
  HKEY leaf = nullptr, readOnly = nullptr, writeOnly = nullptr;
  RegCreateKeyExW(scratch.key, WIDE("Leaf"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &leaf, nullptr);
  RegOpenKeyExW(scratch.key, WIDE("Leaf"), 0, KEY_READ, &readOnly);
  RegOpenKeyExW(scratch.key, WIDE("Leaf"), 0, KEY_SET_VALUE, &writeOnly);
  DWORD number = 7, bytes = 4;
  BYTE buffer[8];
  const BYTE* data = reinterpret_cast<const BYTE*>(&number);
  RegSetValueExW(leaf, WIDE("Present"), 0, REG_DWORD, data, 4);
  HKEY closed = nullptr;
  RegOpenKeyExW(scratch.key, WIDE("Leaf"), 0, KEY_READ, &closed);
  RegCloseKey(closed);
  struct Case {
    const char* label;
    DWORD status;
    DWORD expected;
  } cases[] = {
      {"query a missing value",
       static_cast<DWORD>(RegQueryValueExW(leaf, WIDE("Absent"), nullptr, nullptr, buffer, &bytes)),
       ERROR_FILE_NOT_FOUND},
      {"delete a missing value", static_cast<DWORD>(RegDeleteValueW(leaf, WIDE("Absent"))),
       ERROR_FILE_NOT_FOUND},
      {"delete a missing key", static_cast<DWORD>(RegDeleteKeyW(scratch.key, WIDE("Absent"))),
       ERROR_FILE_NOT_FOUND},
      {"delete a missing tree", static_cast<DWORD>(RegDeleteTreeW(scratch.key, WIDE("Absent"))),
       ERROR_FILE_NOT_FOUND},
      {"set through a key opened for reading",
       static_cast<DWORD>(RegSetValueExW(readOnly, WIDE("X"), 0, REG_DWORD, data, 4)), ERROR_ACCESS_DENIED},
      {"delete a value through a key opened for reading",
       static_cast<DWORD>(RegDeleteValueW(readOnly, WIDE("Present"))), ERROR_ACCESS_DENIED},
      {"query through a key opened for setting",
       static_cast<DWORD>(RegQueryValueExW(writeOnly, WIDE("Present"), nullptr, nullptr, nullptr, nullptr)),
       ERROR_ACCESS_DENIED},
      {"a buffer without its size",
       static_cast<DWORD>(RegQueryValueExW(leaf, WIDE("Present"), nullptr, nullptr, buffer, nullptr)),
       ERROR_INVALID_PARAMETER},
      {"no handle", static_cast<DWORD>(RegSetValueExW(nullptr, WIDE("X"), 0, REG_DWORD, data, 4)),
       ERROR_INVALID_HANDLE},
      {"close a closed handle", static_cast<DWORD>(RegCloseKey(closed)), ERROR_INVALID_HANDLE},
      {"delete the present value", static_cast<DWORD>(RegDeleteValueW(leaf, WIDE("PRESENT"))), ERROR_SUCCESS},
      {"query it after",
       static_cast<DWORD>(RegQueryValueExW(leaf, WIDE("Present"), nullptr, nullptr, nullptr, nullptr)),
       ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) CHECK_EQ(Outcome(c.label, c.status), Outcome(c.label, c.expected));
  // The calls give their error; the thread's own stays as it was.
  SetLastError(unset);
  RegOpenKeyExW(scratch.key, WIDE("Absent"), 0, KEY_READ, &closed);
  RegQueryValueExW(leaf, WIDE("Absent"), nullptr, nullptr, nullptr, nullptr);
  CHECK_EQ(GetLastError(), unset);
  RegCloseKey(writeOnly);
  RegCloseKey(readOnly);
  RegCloseKey(leaf);
  CloseScratch(scratch);
}

TEST(AKeyWithSubkeysGoesOnlyAsATree) {
  Scratch scratch = OpenScratch();
  HKEY key = nullptr;
  DWORD one = 1;
  for (const WCHAR* path : {WIDE("Entry\\Sub\\Deeper"), WIDE("Entry\\Other"), WIDE("Kept")}) {
    RegCreateKeyExW(scratch.key, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    RegSetValueExW(key, WIDE("Value"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    RegCloseKey(key);
  }
  struct Step {
    const char* label;
    DWORD status;
    DWORD expected;
  };
  Step first[] = {
      {"delete a key with subkeys", static_cast<DWORD>(RegDeleteKeyW(scratch.key, WIDE("Entry"))),
       ERROR_ACCESS_DENIED},
      {"it stays", Probe(scratch.key, WIDE("Entry\\Sub\\Deeper")), ERROR_SUCCESS},
      {"delete a key without", static_cast<DWORD>(RegDeleteKeyW(scratch.key, WIDE("entry\\OTHER"))),
       ERROR_SUCCESS},
      {"it is gone", Probe(scratch.key, WIDE("Entry\\Other")), ERROR_FILE_NOT_FOUND},
      {"delete the tree", static_cast<DWORD>(RegDeleteTreeW(scratch.key, WIDE("ENTRY"))), ERROR_SUCCESS},
      {"the tree is gone", Probe(scratch.key, WIDE("Entry")), ERROR_FILE_NOT_FOUND},
      {"its neighbour stays", Probe(scratch.key, WIDE("Kept")), ERROR_SUCCESS},
  };
  for (const Step& s : first) CHECK_EQ(Outcome(s.label, s.status), Outcome(s.label, s.expected));
  // Without a subkey, the tree below a key and its values go; the key stays.
  RegSetValueExW(scratch.key, WIDE("Own"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
  Step second[] = {
      {"empty the key", static_cast<DWORD>(RegDeleteTreeW(scratch.key, nullptr)), ERROR_SUCCESS},
      {"the key stays", Probe(HKEY_CURRENT_USER, scratch.path), ERROR_SUCCESS},
      {"its subkeys go", Probe(scratch.key, WIDE("Kept")), ERROR_FILE_NOT_FOUND},
      {"its values go",
       static_cast<DWORD>(RegQueryValueExW(scratch.key, WIDE("Own"), nullptr, nullptr, nullptr, nullptr)),
       ERROR_FILE_NOT_FOUND},
  };
  for (const Step& s : second) CHECK_EQ(Outcome(s.label, s.status), Outcome(s.label, s.expected));
  CloseScratch(scratch);
}

TEST(AHandleToADeletedKeyNamesNothingButCanBeClosed) {
  Scratch scratch = OpenScratch();
  HKEY inner = nullptr, outer = nullptr;
  RegCreateKeyExW(scratch.key, WIDE("Entry\\Inner"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &inner, nullptr);
  RegOpenKeyExW(scratch.key, WIDE("Entry"), 0, KEY_ALL_ACCESS, &outer);
  CHECK_EQ(static_cast<DWORD>(RegDeleteTreeW(scratch.key, WIDE("Entry"))), success);
  DWORD one = 1;
  HKEY made = nullptr;
  struct Case {
    const char* label;
    DWORD status;
  } cases[] = {
      {"set a value", static_cast<DWORD>(RegSetValueExW(inner, WIDE("V"), 0, REG_DWORD,
                                                        reinterpret_cast<const BYTE*>(&one), 4))},
      {"query a value",
       static_cast<DWORD>(RegQueryValueExW(inner, WIDE("V"), nullptr, nullptr, nullptr, nullptr))},
      {"delete a value", static_cast<DWORD>(RegDeleteValueW(outer, WIDE("V")))},
      {"make a subkey", static_cast<DWORD>(RegCreateKeyExW(outer, WIDE("New"), 0, nullptr, 0, KEY_ALL_ACCESS,
                                                           nullptr, &made, nullptr))},
  };
  for (const Case& c : cases) CHECK_EQ(Outcome(c.label, c.status), Outcome(c.label, ERROR_KEY_DELETED));
  CHECK_EQ(Probe(scratch.key, WIDE("Entry")), notFound);  // nothing came back
  CHECK_EQ(static_cast<DWORD>(RegCloseKey(inner)), success);
  CHECK_EQ(static_cast<DWORD>(RegCloseKey(outer)), success);
  CloseScratch(scratch);
}

// ---- the registry service

namespace {

const WCHAR* const textNames[] = {
    WIDE("DisplayName"),          WIDE("DisplayVersion"),  WIDE("Publisher"),
    WIDE("DisplayIcon"),          WIDE("InstallLocation"), WIDE("UninstallString"),
    WIDE("QuietUninstallString"), WIDE("InstallDate")};
const WCHAR* const textValues[] = {WIDE("Brevmark for Maxwell Render"),
                                   WIDE("1.0"),
                                   WIDE("Brevmark"),
                                   WIDE("C:\\Brevmark_Maxwell\\Brevmark_Maxwell.exe,0"),
                                   WIDE("C:\\Brevmark_Maxwell"),
                                   WIDE("\"C:\\Brevmark_Maxwell\\uninstall.exe\""),
                                   WIDE("\"C:\\Brevmark_Maxwell\\uninstall.exe\" /S"),
                                   WIDE("20261213")};
const WCHAR* const numberNames[] = {WIDE("NoModify"), WIDE("NoRepair"), WIDE("EstimatedSize")};
const uint32_t numberValues[] = {1, 1, 2275};

}  // namespace

TEST(TheServiceWritesReadsAndRemovesAnUninstallEntry) {
  Scratch scratch = OpenScratch();
  Text entry = scratch.path + WIDE("\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Brevmark_Maxwell");
  for (size_t i = 0; i < 8; ++i)
    CHECK_EQ(
        FromText(textNames[i]) + " " + Show(WriteRegistryText(entry.c_str(), textNames[i], textValues[i])),
        FromText(textNames[i]) + " 1");
  for (size_t i = 0; i < 3; ++i)
    CHECK_EQ(FromText(numberNames[i]) + " " +
                 Show(WriteRegistryNumber(entry.c_str(), numberNames[i], numberValues[i])),
             FromText(numberNames[i]) + " 1");
  // Read back through the calls themselves: the types and sizes Windows' own
  // uninstall list expects.
  HKEY key = nullptr;
  CHECK_EQ(static_cast<DWORD>(RegOpenKeyExW(HKEY_CURRENT_USER, entry.c_str(), 0, KEY_READ, &key)), success);
  for (size_t i = 0; i < 8; ++i) {
    WCHAR buffer[128];
    DWORD type = unset, bytes = sizeof buffer;
    RegQueryValueExW(key, textNames[i], nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    size_t length = Text(textValues[i]).size();
    CHECK_EQ(Outcome(FromText(textNames[i]), type, bytes),
             Outcome(FromText(textNames[i]), REG_SZ, static_cast<DWORD>((length + 1) * 2)));
    CHECK_EQ(Text(buffer), Text(textValues[i]));
  }
  for (size_t i = 0; i < 3; ++i) {
    DWORD type = unset, value = 0, bytes = 4;
    RegQueryValueExW(key, numberNames[i], nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes);
    CHECK_EQ(Outcome(FromText(numberNames[i]), type, value),
             Outcome(FromText(numberNames[i]), REG_DWORD, numberValues[i]));
  }
  RegCloseKey(key);
  // And through the service.
  WCHAR text[64];
  CHECK(ReadRegistryText(entry.c_str(), WIDE("installlocation"), text, 64));
  CHECK_EQ(Text(text), Text(WIDE("C:\\Brevmark_Maxwell")));
  uint32_t number = 0;
  CHECK(ReadRegistryNumber(entry.c_str(), WIDE("ESTIMATEDSIZE"), &number));
  CHECK_EQ(number, 2275u);
  // Removed with a key of its own below it; the key above stays.
  CHECK(WriteRegistryNumber((entry + WIDE("\\Extra")).c_str(), nullptr, 5));
  CHECK_EQ(RemoveRegistryKey(entry.c_str()), 1);
  CHECK_EQ(Probe(HKEY_CURRENT_USER, entry), notFound);
  CHECK_EQ(Probe(HKEY_CURRENT_USER, scratch.path + WIDE("\\Microsoft\\Windows\\CurrentVersion\\Uninstall")),
           success);
  CHECK_EQ(RemoveRegistryKey(entry.c_str()), 0);  // no longer there
  CHECK(!ReadRegistryText(entry.c_str(), WIDE("InstallLocation"), text, 64));
  CloseScratch(scratch);
}

TEST(TheServiceReadsOnlyWhatFitsAndIsOfItsType) {
  Scratch scratch = OpenScratch();
  const WCHAR* key = scratch.path.c_str();
  WriteRegistryText(key, WIDE("Text"), WIDE("abcd"));
  WriteRegistryText(key, WIDE("Empty"), nullptr);  // a missing text is empty
  WriteRegistryNumber(key, WIDE("Number"), 42);
  RegSetValueExW(scratch.key, WIDE("Unended"), 0, REG_SZ, reinterpret_cast<const BYTE*>(WIDE("abcd")), 8);
  RegSetValueExW(scratch.key, WIDE("Expandable"), 0, REG_EXPAND_SZ,
                 reinterpret_cast<const BYTE*>(WIDE("%x%")), 8);
  DWORD shortNumber = 42;
  RegSetValueExW(scratch.key, WIDE("Short"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&shortNumber), 2);
  struct TextCase {
    const WCHAR* name;
    size_t capacity;
    intptr_t result;
    const WCHAR* text;
  } texts[] = {
      {WIDE("Text"), 5, 1, WIDE("abcd")},  // the text and its end, exactly
      {WIDE("Text"), 4, 0, WIDE("")},      // no room for the end
      {WIDE("Text"), 2, 0, WIDE("")},      // a short buffer
      {WIDE("Empty"), 1, 1, WIDE("")},    {WIDE("Unended"), 5, 1, WIDE("abcd")},    // stored without its end
      {WIDE("Unended"), 4, 0, WIDE("")},  {WIDE("Expandable"), 8, 1, WIDE("%x%")},  // as stored, not expanded
      {WIDE("Number"), 8, 0, WIDE("")},                                             // not a text
      {WIDE("Absent"), 8, 0, WIDE("")},
  };
  for (const TextCase& c : texts) {
    WCHAR buffer[16];
    for (WCHAR& w : buffer) w = WIDE('#');
    intptr_t result = ReadRegistryText(key, c.name, buffer, c.capacity);
    std::string label = FromText(c.name) + " in " + std::to_string(c.capacity);
    CHECK_EQ(label + " " + Show(result) + " " + FromText(buffer),
             label + " " + Show(c.result) + " " + FromText(c.text));
    CHECK_EQ(label + " " + FromText(Text(buffer + c.capacity, 1)), label + " #");  // nothing beyond capacity
  }
  struct NumberCase {
    const WCHAR* name;
    intptr_t result;
    uint32_t number;
  } numbers[] = {
      {WIDE("Number"), 1, 42},
      {WIDE("Text"), 0, 99},   // not a number: left alone
      {WIDE("Short"), 0, 99},  // a REG_DWORD of two bytes
      {WIDE("Absent"), 0, 99},
  };
  for (const NumberCase& c : numbers) {
    uint32_t number = 99;
    intptr_t result = ReadRegistryNumber(key, c.name, &number);
    CHECK_EQ(FromText(c.name) + " " + Show(result) + " " + Show(number),
             FromText(c.name) + " " + Show(c.result) + " " + Show(c.number));
  }
  CHECK(!ReadRegistryText((scratch.path + WIDE("\\Absent")).c_str(), WIDE("Text"), nullptr, 0));
  CloseScratch(scratch);
}

#ifndef _WIN32
// ---- the layer's own: its record, failed calls and the registry file

TEST(AFailedRegistryCallFailsTheServiceAndLeavesNothingOpen) {
  struct Case {
    const char* failing;
    DWORD error;
    intptr_t (*operation)();
    std::vector<std::string> calls;  // the registry calls made, in order
  } cases[] = {
      {"RegCreateKeyExW",
       ERROR_ACCESS_DENIED,
       [] { return WriteRegistryText(WIDE("Software\\Present"), WIDE("V"), WIDE("t")); },
       {"RegCreateKeyExW"}},
      {"RegSetValueExW",
       ERROR_ACCESS_DENIED,
       [] { return WriteRegistryText(WIDE("Software\\Present"), WIDE("V"), WIDE("t")); },
       {"RegCreateKeyExW", "RegSetValueExW", "RegCloseKey"}},
      {"RegSetValueExW",
       ERROR_NOT_ENOUGH_MEMORY,
       [] { return WriteRegistryNumber(WIDE("Software\\Present"), WIDE("V"), 1); },
       {"RegCreateKeyExW", "RegSetValueExW", "RegCloseKey"}},
      {"RegOpenKeyExW",
       ERROR_ACCESS_DENIED,
       [] {
         WCHAR buffer[8];
         return ReadRegistryText(WIDE("Software\\Present"), WIDE("Text"), buffer, 8);
       },
       {"RegOpenKeyExW"}},
      {"RegQueryValueExW",
       ERROR_ACCESS_DENIED,
       [] {
         WCHAR buffer[8];
         return ReadRegistryText(WIDE("Software\\Present"), WIDE("Text"), buffer, 8);
       },
       {"RegOpenKeyExW", "RegQueryValueExW", "RegCloseKey"}},
      {"RegQueryValueExW",
       ERROR_ACCESS_DENIED,
       [] {
         uint32_t number = 0;
         return ReadRegistryNumber(WIDE("Software\\Present"), WIDE("Number"), &number);
       },
       {"RegOpenKeyExW", "RegQueryValueExW", "RegCloseKey"}},
      {"RegDeleteTreeW",
       ERROR_ACCESS_DENIED,
       [] { return RemoveRegistryKey(WIDE("Software\\Present")); },
       {"RegDeleteTreeW"}},
  };
  const std::vector<std::string> registryCalls = {"RegCreateKeyExW",  "RegOpenKeyExW",  "RegSetValueExW",
                                                  "RegQueryValueExW", "RegDeleteTreeW", "RegCloseKey"};
  for (const Case& c : cases) {
    W32ResetLayer();
    CHECK(WriteRegistryText(WIDE("Software\\Present"), WIDE("Text"), WIDE("kept")));
    CHECK(WriteRegistryNumber(WIDE("Software\\Present"), WIDE("Number"), 3));
    std::string before = W32RegistryText();
    W32ClearRecord();
    W32FailCall(c.failing, 1, c.error, false);
    SetLastError(unset);
    intptr_t result = c.operation();
    std::vector<std::string> names;
    for (const W32CallRecord& call : W32Record())
      for (const std::string& name : registryCalls)
        if (call.name == name) names.push_back(call.name + (call.failedByInjection ? " (failed)" : ""));
    std::vector<std::string> expected;
    for (const std::string& name : c.calls) expected.push_back(name + (name == c.failing ? " (failed)" : ""));
    CHECK_EQ(std::string(c.failing) + " " + Show(result), std::string(c.failing) + " 0");
    CHECK_EQ(names, expected);
    CHECK_EQ(GetLastError(), unset);
    std::vector<W32CallRecord> failed = W32CallsNamed(c.failing);
    CHECK_EQ(failed.empty() ? std::string("no call") : failed[0].result,
             std::to_string(c.error));    // its result
    CHECK_EQ(W32RegistryText(), before);  // nothing changed
  }
  // The record shows each call's arguments.
  W32ResetLayer();
  WriteRegistryNumber(WIDE("Software\\E"), WIDE("NoModify"), 1);
  std::vector<W32CallRecord> set = W32CallsNamed("RegSetValueExW");
  CHECK(set.size() == 1 && set[0].args.size() == 6);
  if (set.size() == 1 && set[0].args.size() == 6) {
    CHECK_EQ(set[0].args[1], std::string("\"NoModify\""));
    CHECK_EQ(set[0].args[3] + " " + set[0].args[5], std::string("0x4 0x4"));
    CHECK_EQ(set[0].result, std::string("0"));
  }
  std::vector<W32CallRecord> create = W32CallsNamed("RegCreateKeyExW");
  CHECK_EQ(create.empty() ? std::string("no call") : create[0].args[1], std::string("\"Software\\E\""));
}

TEST(TheRegistryFileKeepsTheRegistryForTheNextProcess) {
  W32ResetLayer();
  char pattern[] = "/tmp/brevmark-registry-XXXXXX";
  const char* folder = mkdtemp(pattern);
  CHECK(folder);
  if (!folder) return;
  std::string file = std::string(folder) + "/registry.txt";
  CHECK(W32UseRegistryFile(file));  // missing: an empty registry, written at the first change
  CHECK(WriteRegistryText(WIDE("Software\\Vendor\\App"), WIDE("DisplayName"), WIDE("Brevmark \"100%\"")));
  CHECK(WriteRegistryNumber(WIDE("Software\\Vendor\\App"), WIDE("EstimatedSize"), 4000000000u));
  CHECK(WriteRegistryNumber(WIDE("Software\\Vendor\\Empty Key"), nullptr, 0));
  HKEY key = nullptr;
  RegOpenKeyExW(HKEY_CURRENT_USER, WIDE("Software\\Vendor\\App"), 0, KEY_ALL_ACCESS, &key);
  const BYTE raw[] = {0x00, 0xff};
  RegSetValueExW(key, WIDE("Raw"), 0, REG_BINARY, raw, 2);
  RegSetValueExW(key, WIDE("\x00c4\tUnended"), 0, REG_SZ, reinterpret_cast<const BYTE*>(WIDE("ab")), 4);
  RegSetValueExW(key, WIDE("Path"), 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(WIDE("%P%\\x")), 12);
  RegDeleteValueW(HKEY_CURRENT_USER, WIDE("Absent"));  // no change
  HKEY bare = nullptr;                                 // a key made alone is a change too
  RegCreateKeyExW(HKEY_CURRENT_USER, WIDE("Software\\Vendor\\Bare"), 0, nullptr, 0, KEY_READ, nullptr, &bare,
                  nullptr);
  RegCloseKey(bare);
  std::string expected =
      "W32LAYER REGISTRY 1\n"
      "key \"HKEY_CURRENT_USER\"\n"
      "key \"HKEY_CURRENT_USER\\Software\"\n"
      "key \"HKEY_CURRENT_USER\\Software\\Vendor\"\n"
      "key \"HKEY_CURRENT_USER\\Software\\Vendor\\App\"\n"
      "value \"DisplayName\" REG_SZ \"Brevmark %0022100%0025%0022\"\n"
      "value \"EstimatedSize\" REG_DWORD 4000000000\n"
      "value \"Raw\" 3 hex \"00ff\"\n"
      "value \"\xc3\x84%0009Unended\" 1 hex \"61006200\"\n"
      "value \"Path\" REG_EXPAND_SZ \"%0025P%0025\\x\"\n"
      "key \"HKEY_CURRENT_USER\\Software\\Vendor\\Empty Key\"\n"
      "value \"\" REG_DWORD 0\n"
      "key \"HKEY_CURRENT_USER\\Software\\Vendor\\Bare\"\n";
  CHECK_EQ(W32RegistryText(), expected);
  std::ifstream in(file, std::ios::binary);
  std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CHECK_EQ(saved, expected);
  // The next process starts with a fresh layer, reads the file, and adds to it.
  pid_t child = fork();
  if (child == 0) {
    W32ResetLayer();
    bool empty = W32RegistryText() == "W32LAYER REGISTRY 1\nkey \"HKEY_CURRENT_USER\"\n";
    WCHAR text[32];
    bool read = W32UseRegistryFile(file) && W32RegistryText() == expected &&
                ReadRegistryText(WIDE("software\\VENDOR\\app"), WIDE("displayname"), text, 32) &&
                Text(text) == Text(WIDE("Brevmark \"100%\""));
    bool written = WriteRegistryText(WIDE("Software\\Vendor\\App"), WIDE("UninstallString"), WIDE("u /S"));
    _exit(empty && read && written ? 0 : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // And this one, as the process after it, sees what it added.
  W32ResetLayer();
  CHECK(W32UseRegistryFile(file));
  std::string added = expected;
  std::string path = "value \"Path\" REG_EXPAND_SZ \"%0025P%0025\\x\"\n";
  added.insert(added.find(path) + path.size(), "value \"UninstallString\" REG_SZ \"u /S\"\n");
  CHECK_EQ(W32RegistryText(), added);
  // It deletes the entry; the file follows.
  CHECK(RemoveRegistryKey(WIDE("Software\\Vendor")));
  std::ifstream again(file, std::ios::binary);
  std::string after((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  CHECK_EQ(
      after,
      std::string("W32LAYER REGISTRY 1\nkey \"HKEY_CURRENT_USER\"\nkey \"HKEY_CURRENT_USER\\Software\"\n"));
  // Texts and files that are not a registry change nothing.
  for (const char* bad :
       {"", "key \"HKEY_CURRENT_USER\"\n", "W32LAYER REGISTRY 1\nvalue \"v\" REG_DWORD 1\n",
        "W32LAYER REGISTRY 1\nkey \"HKEY_LOCAL_MACHINE\"\n",
        "W32LAYER REGISTRY 1\nkey \"HKEY_CURRENT_USER\"\nvalue \"v\" REG_DWORD 4294967296\n",
        "W32LAYER REGISTRY 1\nkey \"HKEY_CURRENT_USER\"\nvalue \"v\" 3 hex \"0\"\n",
        "W32LAYER REGISTRY 1\nkey \"HKEY_CURRENT_USER\"\nvalue \"v %00\" REG_SZ \"\"\n",
        "W32LAYER REGISTRY 1\nkey \"HKEY_CURRENT_USER\\Software\n"}) {
    CHECK_EQ(Show(bad) + " " + Show(W32SetRegistryText(bad)), Show(bad) + " false");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bad;
    W32ResetLayer();
    WriteRegistryNumber(WIDE("Software"), WIDE("Mark"), 1);
    std::string marked = W32RegistryText();
    CHECK_EQ(Show(bad) + " " + Show(W32UseRegistryFile(file)), Show(bad) + " false");
    CHECK_EQ(W32RegistryText(), marked);
  }
  // Clearing leaves the root alone, and handles name deleted keys.
  W32ResetLayer();
  CHECK(W32SetRegistryText(expected));
  RegOpenKeyExW(HKEY_CURRENT_USER, WIDE("Software\\Vendor\\App"), 0, KEY_ALL_ACCESS, &key);
  W32ClearRegistry();
  CHECK_EQ(W32RegistryText(), std::string("W32LAYER REGISTRY 1\nkey \"HKEY_CURRENT_USER\"\n"));
  CHECK_EQ(Outcome("deleted", RegDeleteValueW(key, WIDE("Raw"))), Outcome("deleted", ERROR_KEY_DELETED));
  RegCloseKey(key);
  unlink(file.c_str());
  rmdir(folder);
}

TEST(AnEmptyKeyNameNeverRemovesTheWholeUserRegistry) {
  W32ResetLayer();
  WriteRegistryNumber(WIDE("Software\\Vendor"), WIDE("Kept"), 1);
  std::string before = W32RegistryText();
  CHECK_EQ(RemoveRegistryKey(WIDE("")), 0);
  CHECK_EQ(RemoveRegistryKey(nullptr), 0);
  CHECK_EQ(W32RegistryText(), before);
  CHECK(W32CallsNamed("RegDeleteTreeW").empty());
}
#endif
