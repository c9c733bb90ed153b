// The test main for folders whose tests paint (images, fonts, PDF).
#define Q7_TEST_GUI 1
#include "test_main.cpp"
