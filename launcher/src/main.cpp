// q7_run: runs one command script without a console window, with the
// caller's standard handles, and passes its exit code back.
#include "launcher.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return static_cast<int>(q7::run::run(GetCommandLineW()));
}
