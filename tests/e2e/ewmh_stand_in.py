#!/usr/bin/env python3
"""Stands in for a window manager's announcement on the X display: the root window says an
EWMH manager runs (_NET_SUPPORTING_WM_CHECK naming a window of ours that says the same)
and which window states it supports (_NET_SUPPORTED), so a window library puts the states
a window asks for into its _NET_WM_STATE before mapping it. Nothing is managed: no window
is moved, framed or resized. Prints "ready" once the properties are set and stays until
it is ended (at most SECONDS, 3600 by default).
Usage: ewmh_stand_in.py [SECONDS]"""
import ctypes
import sys
import time

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XCreateSimpleWindow.restype = ctypes.c_ulong
x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                    ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
x11.XFlush.argtypes = [ctypes.c_void_p]

XA_ATOM, XA_WINDOW, PROP_MODE_REPLACE = 4, 33, 0
display = x11.XOpenDisplay(None)
if not display:
    sys.exit("no X display")
root = x11.XDefaultRootWindow(display)
checker = x11.XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0)
check = x11.XInternAtom(display, b"_NET_SUPPORTING_WM_CHECK", 0)
for window in (root, checker):
    value = (ctypes.c_ulong * 1)(checker)  # format 32 items are longs in Xlib
    x11.XChangeProperty(display, window, check, XA_WINDOW, 32, PROP_MODE_REPLACE, value, 1)
names = [b"_NET_WM_STATE", b"_NET_WM_STATE_ABOVE", b"_NET_WM_STATE_MAXIMIZED_VERT", b"_NET_WM_STATE_MAXIMIZED_HORZ"]
atoms = (ctypes.c_ulong * len(names))(*[x11.XInternAtom(display, n, 0) for n in names])
x11.XChangeProperty(display, root, x11.XInternAtom(display, b"_NET_SUPPORTED", 0), XA_ATOM, 32, PROP_MODE_REPLACE,
                    atoms, len(names))
x11.XFlush(display)
print("ready", flush=True)
time.sleep(float(sys.argv[1]) if len(sys.argv) > 1 else 3600)
