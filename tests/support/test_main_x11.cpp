// The test main for folders whose tests need a real X display: a private
// headless desktop and the xcb platform.
#define Q7_TEST_GUI 1
#define Q7_TEST_X11 1
#include "test_main.cpp"
