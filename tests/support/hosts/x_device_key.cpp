// Presses and releases one key through a named X input device with
// XTestFakeDeviceKeyEvent, so the server reports that device as the
// source (the way a real keyboard's input arrives), unlike xdotool, whose
// input comes from the XTest device.
//   x_device_key <device name> <keycode>

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  Display *display = XOpenDisplay(nullptr);
  if (!display) return 3;
  int count = 0;
  XDeviceInfo *devices = XListInputDevices(display, &count);
  XID id = 0;
  bool found = false;
  for (int i = 0; i < count; ++i)
    if (std::strcmp(devices[i].name, argv[1]) == 0) {
      id = devices[i].id;
      found = true;
    }
  XFreeDeviceList(devices);
  if (!found) return 4;
  XDevice *device = XOpenDevice(display, id);
  if (!device) return 5;
  const unsigned keycode = static_cast<unsigned>(std::atoi(argv[2]));
  XTestFakeDeviceKeyEvent(display, device, keycode, True, nullptr, 0, CurrentTime);
  XTestFakeDeviceKeyEvent(display, device, keycode, False, nullptr, 0, CurrentTime);
  XSync(display, False);
  XCloseDevice(display, device);
  XCloseDisplay(display);
  return 0;
}
