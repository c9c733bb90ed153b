// The native host: it only hands control to the app library.
#include "app/app_main.h"

int main(int argc, char **argv) { return q7AppMain(argc, argv); }
