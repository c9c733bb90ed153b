#pragma once

// The entry the host program calls once it has loaded app.
#if defined(_WIN32)
#define Q7_APP_EXPORT __declspec(dllexport)
#else
#define Q7_APP_EXPORT __attribute__((visibility("default")))
#endif

extern "C" Q7_APP_EXPORT int q7AppMain(int argc, char **argv);
