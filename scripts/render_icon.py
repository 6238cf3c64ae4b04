#!/usr/bin/env python3
"""Renders the shipped icon, desktop/braidwell.svg, as the PNG the program embeds for its
window (desktop/braidwell.png, 256 x 256), through librsvg and cairo.
Run again after editing the SVG:  python3 scripts/render_icon.py [SIZE]"""
import ctypes
import pathlib
import sys

root = pathlib.Path(__file__).resolve().parent.parent
source = root / "desktop" / "braidwell.svg"
target = root / "desktop" / "braidwell.png"
size = int(sys.argv[1]) if len(sys.argv) > 1 else 256

rsvg = ctypes.CDLL("librsvg-2.so.2")
cairo = ctypes.CDLL("libcairo.so.2")
gobject = ctypes.CDLL("libgobject-2.0.so.0")
rsvg.rsvg_handle_new_from_file.restype = ctypes.c_void_p
rsvg.rsvg_handle_new_from_file.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
rsvg.rsvg_handle_render_cairo.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
cairo.cairo_image_surface_create.restype = ctypes.c_void_p
cairo.cairo_image_surface_create.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int]
cairo.cairo_create.restype = ctypes.c_void_p
cairo.cairo_create.argtypes = [ctypes.c_void_p]
cairo.cairo_scale.argtypes = [ctypes.c_void_p, ctypes.c_double, ctypes.c_double]
cairo.cairo_surface_write_to_png.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
cairo.cairo_destroy.argtypes = [ctypes.c_void_p]
cairo.cairo_surface_destroy.argtypes = [ctypes.c_void_p]
gobject.g_object_unref.argtypes = [ctypes.c_void_p]

handle = rsvg.rsvg_handle_new_from_file(str(source).encode(), None)
if not handle:
    sys.exit(f"cannot read {source}")
surface = cairo.cairo_image_surface_create(0, size, size)  # 0: ARGB32
context = cairo.cairo_create(surface)
cairo.cairo_scale(context, size / 256.0, size / 256.0)  # the SVG's view box is 256 wide
if not rsvg.rsvg_handle_render_cairo(handle, context):
    sys.exit(f"cannot render {source}")
if cairo.cairo_surface_write_to_png(surface, str(target).encode()) != 0:
    sys.exit(f"cannot write {target}")
cairo.cairo_destroy(context)
cairo.cairo_surface_destroy(surface)
gobject.g_object_unref(handle)
print(f"wrote {target} ({size} x {size})")
