// The installer's switches: the split of a command line into arguments (the
// system's CommandLineToArgvW under Wine and Windows, our layer's on the host;
// the same table for both) and the switches read from it.
#include "../installer/options.h"

#include "check.h"

namespace {

struct SplitCase {
  const char* line;
  std::vector<std::string> arguments;
};

// Texts as the test writes them: ASCII, with "\\" for one backslash.
const SplitCase splitCases[] = {
    // The program's name: quoted, everything up to the next quote, blanks and
    // backslashes included; the next argument may follow the quote at once.
    {R"("C:\Program Files\Brevmark\BrevmarkForMaxwell.exe" /S)",
     {R"(C:\Program Files\Brevmark\BrevmarkForMaxwell.exe)", "/S"}},
    {R"("C:\some folder\x.exe"/S)", {R"(C:\some folder\x.exe)", "/S"}},
    {R"("C:\folder\" /S)", {R"(C:\folder\)", "/S"}},
    {R"("C:\it's a "quoted" name.exe" /S)", {R"(C:\it's a )", "quoted name.exe", "/S"}},
    // Unquoted: up to the first blank, quotes and backslashes as they are.
    {R"(C:\a"b c"\x.exe /S)", {R"(C:\a"b)", R"(c\x.exe /S)"}},
    {"x.exe\t/S\t", {"x.exe", "/S"}},
    {" /S", {"", "/S"}},
    {"x.exe", {"x.exe"}},
    // The arguments: quotes group, backslashes count only before a quote.
    {R"(x.exe "/LOG=C:\some folder\x.log" /S)", {"x.exe", R"(/LOG=C:\some folder\x.log)", "/S"}},
    {R"(x.exe "/LOG=C:\some folder\\" /S)", {"x.exe", R"(/LOG=C:\some folder\)", "/S"}},
    {R"(x.exe a\\\"b)", {"x.exe", R"(a\"b)"}},
    {R"(x.exe a\\"b c" d)", {"x.exe", R"(a\b c)", "d"}},
    {R"(x.exe a\b\\ c\)", {"x.exe", R"(a\b\\)", R"(c\)"}},
    {R"(x.exe \\\\"a b")", {"x.exe", R"(\\a b)"}},
    // Two quotes inside a quoted part give one and close the part.
    {R"(x.exe "a""b" c)", {"x.exe", R"(a"b c)"}},
    {R"(x.exe "a"""b" c)", {"x.exe", R"(a"b)", "c"}},
    {R"(x.exe a""b c)", {"x.exe", "ab", "c"}},
    {R"(x.exe """" x)", {"x.exe", R"(" x)"}},
    {R"(x.exe "" x "")", {"x.exe", "", "x", ""}},
    {R"(x.exe "unterminated /S)", {"x.exe", "unterminated /S"}},
    {"x.exe   /S   /LOG=a  ", {"x.exe", "/S", "/LOG=a"}},
};

std::vector<std::string> Split(const std::string& line) {
  Text text = ToText(line);
  int count = -1;
  WCHAR** arguments = CommandLineToArgvW(text.c_str(), &count);
  std::vector<std::string> out;
  for (int i = 0; arguments && i < count; ++i) out.push_back(FromText(arguments[i]));
#ifdef _WIN32
  LocalFree(arguments);
#endif
  return out;
}

// The same split by the installer's own NextArgument.
std::vector<std::string> SplitOurselves(const std::string& line) {
  Text text = ToText(line);
  const WCHAR* at = text.c_str();
  std::vector<std::string> out;
  WCHAR argument[256];
  for (bool program = true; NextArgument(&at, program, argument, 256); program = false)
    out.push_back(FromText(argument));
  return out;
}

struct OptionsCase {
  const char* line;
  bool silent;
  const char* log;  // nullptr: no /LOG=
};

const OptionsCase optionsCases[] = {
    {"x.exe", false, nullptr},
    {"x.exe /S", true, nullptr},
    {"x.exe /s", true, nullptr},
    {"x.exe one /S two", true, nullptr},
    {R"(x.exe "/S")", true, nullptr},
    {"x.exe /SS", false, nullptr},
    {"x.exe /S/LOG=a.log", false, nullptr},
    {"x.exe S", false, nullptr},
    {"x.exe -S", false, nullptr},
    {"x.exe \\S", false, nullptr},
    {"/S", false, nullptr},  // the program's own name
    {R"("C:\x\/S" setup)", false, nullptr},
    {R"(x.exe /LOG=C:\a.log)", false, R"(C:\a.log)"},
    {R"(x.exe /log=C:\a.log /s)", true, R"(C:\a.log)"},
    {R"(x.exe /S "/LOG=C:\some folder\x.log")", true, R"(C:\some folder\x.log)"},
    {R"(x.exe /LOG="C:\some folder\x.log")", false, R"(C:\some folder\x.log)"},
    {"x.exe /LOG=a /LOG=b", false, "b"},
    {"x.exe /LOG=", false, ""},
    {"x.exe /LOGFILE=a LOG=b /LOG", false, nullptr},
};

}  // namespace

TEST(CommandLinesSplitAsWindowsSplitsThem) {
  for (const SplitCase& c : splitCases)
    CHECK_EQ(std::string(c.line) + " -> " + Show(Split(c.line)),
             std::string(c.line) + " -> " + Show(c.arguments));
}

TEST(OurSplitIsTheSystems) {
  for (const SplitCase& c : splitCases)
    CHECK_EQ(std::string(c.line) + " -> " + Show(SplitOurselves(c.line)),
             std::string(c.line) + " -> " + Show(c.arguments));
  // An argument longer than the room is cut, and the next one still found.
  Text text = ToText("x.exe abcdefgh /S");
  const WCHAR* at = text.c_str();
  WCHAR small[4];
  CHECK(NextArgument(&at, true, small, 4) && FromText(small) == "x.e");
  CHECK(NextArgument(&at, false, small, 4) && FromText(small) == "abc");
  CHECK(NextArgument(&at, false, small, 4) && FromText(small) == "/S");
  CHECK(!NextArgument(&at, false, small, 4));
}

TEST(SwitchesAreWholeArgumentsInAnyCaseAfterTheName) {
  for (const OptionsCase& c : optionsCases) {
    Text line = ToText(c.line);
    ReadOptions(line.c_str());
    std::string log = Options.LogPath ? "\"" + FromText(Options.LogPath) + "\"" : "none";
    CHECK_EQ(std::string(c.line) + ": silent " + Show(Options.Silent) + ", log " + log,
             std::string(c.line) + ": silent " + Show(c.silent) + ", log " +
                 (c.log ? "\"" + std::string(c.log) + "\"" : "none"));
  }
  ReadOptions(nullptr);  // no command line at all: no switches
  CHECK(!Options.Silent && !Options.LogPath);
}

#ifndef _WIN32
#include "w32control.h"

TEST(SwitchesAreReadWithoutMemory) {
  // Neither a split by the system nor a heap that could fail: an unattended
  // installation stays silent and keeps its log when memory is short.
  W32ClearFaults();
  W32FailCall("CommandLineToArgvW", 1, ERROR_NOT_ENOUGH_MEMORY, true);
  W32FailCall("HeapAlloc", 1, ERROR_NOT_ENOUGH_MEMORY, true);
  Text line = ToText(R"("C:\Downloads\BrevmarkForMaxwell.exe" /S "/LOG=C:\some folder\x.log")");
  ReadOptions(line.c_str());
  W32ClearFaults();
  CHECK(Options.Silent);
  CHECK(Options.LogPath && FromText(Options.LogPath) == R"(C:\some folder\x.log)");
}

TEST(TheHostImagesArgumentsComeBackFromItsCommandLine) {
  // brevmark-host makes its command line from its arguments; split again,
  // they are the same arguments.
  const std::vector<std::vector<std::string>> cases = {
      {"/opt/brevmark host/brevmark-host", "/S", R"(/LOG=C:\some folder\x.log)"},
      {"brevmark-host", "", "a b", R"(back\slash\)", R"(quote"inside)", R"(\\"both\\)", "tab\there",
       R"(end\\)"},
      {"brevmark-host"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    std::u16string line = W32QuoteCommandLine(arguments);
    CHECK_EQ(Split(W32Utf8(line)), arguments);
  }
}
#endif
