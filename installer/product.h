// What Windows shows of the product: the Apps & features entry that the
// installer writes, and the uninstaller's version resource
// (resources/uninstaller.rc includes this header too, so it holds only
// definitions that the resource compiler understands).
#pragma once

#include "product_version.h"  // PRODUCT_VERSION, from the project's version in CMakeLists.txt

#define PRODUCT_NAME "Brevmark for Maxwell Render"
#define PRODUCT_PUBLISHER "Brevmark"
