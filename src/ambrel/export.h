// Marks what the library exports; everything else is hidden.
#pragma once

#if defined(_WIN32)
// Ambrel.def names the exports, under the platform compiler's own names.
#define AMBREL_API
#else
#define AMBREL_API __attribute__((visibility("default")))
#endif
