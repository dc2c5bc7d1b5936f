// Marks what the library exports; everything else is hidden.
#pragma once

#if defined(_WIN32)
#define AMBREL_API __declspec(dllexport)
#else
#define AMBREL_API __attribute__((visibility("default")))
#endif
