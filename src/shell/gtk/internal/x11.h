// Xlib for the files that talk to the X server, each including this first:
// its Status macro would hide the program's own Status type, so it is undone
// here once, after every X header (a unity build joins these files).
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#undef Status
