// Must not compile: a fixed text one character longer than the buffer that it
// is widened into. The build refuses it rather than overrun the stack.
#include "../../platform/text.h"

void ShowTooLong() {
  WCHAR buffer[5];
  WidenText(buffer, "12345");  // five characters and the end: six
}
