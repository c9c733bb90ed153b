#pragma once

// xcb's XKB header, which names a member "explicit", a word C++ reserves.
#include <xcb/xcb.h>

#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#pragma clang diagnostic pop
