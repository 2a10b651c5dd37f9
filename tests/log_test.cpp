// The log's formatter: the conversions it knows (%s, %u, %e) and what it
// does with every other %, a table of formats and the line each writes.
#include "../installer/log.h"

#include "../platform/frame.h"
#include "check.h"

namespace {

struct Case {
  const char* written;  // the line, without its CR LF
  void (*log)();
};

// The log's one line, read back; "<no log>" when it was not written.
std::string LoggedLine(void (*log)()) {
  Text path = FreshTestFolder() + WIDE("\\test.log");
  StartServices();
  OpenLog(path.c_str());
  log();
  CloseLog();
  std::string bytes;
  if (!ReadWholeFile(path, &bytes)) return "<no log>";
  if (bytes.size() < 2 || bytes.compare(bytes.size() - 2, 2, "\r\n") != 0) return "<unended> " + bytes;
  return bytes.substr(0, bytes.size() - 2);
}

}  // namespace

TEST(TheFormatterWritesItsConversionsAndEveryOtherPercentAsItIs) {
  const Case cases[] = {
      {"plain text", [] { Log("plain text"); }},
      {"a text: C:\\x", [] { Log("a text: %s", WIDE("C:\\x")); }},
      {"[]", [] { Log("[%s]", static_cast<const WCHAR*>(nullptr)); }},
      {"0 and 4294967295", [] { Log("%u and %u", 0u, 4294967295u); }},
      {"C:\\a (12 bytes)", [] { Log("%s%s (%u bytes)", WIDE("C:"), WIDE("\\a"), 12u); }},
      // A % at the very end is written as it is; nothing is read after it.
      {"100%", [] { Log("100%"); }},
      {"%", [] { Log("%"); }},
      // Any other conversion is no conversion: written as it is, taking no
      // argument, so the arguments still go to the conversions that follow.
      {"50% off, %d and %x: text", [] { Log("50% off, %d and %x: %s", WIDE("text")); }},
      {"%text", [] { Log("%%s", WIDE("text")); }},
      // An error code of 0 tells no reason: nothing is written for it.
      {"missing: C:\\x", [] { Log("missing: %s%e", WIDE("C:\\x"), 0u); }},
#ifndef _WIN32
      // (Under Wine and Windows the system's own texts.)
      {"missing: C:\\x (error 5: Access is denied.) 7",
       [] { Log("missing: %s%e %u", WIDE("C:\\x"), 5u, 7u); }},
      {"missing (error 4000000000)", [] { Log("missing%e", 4000000000u); }},
#endif
  };
  for (const Case& c : cases) CHECK_EQ(LoggedLine(c.log), std::string(c.written));
}
