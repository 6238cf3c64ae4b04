#pragma once
// Cables on the canvas: see cable_editing.h.
#include "gui/canvas/cable_editing.h"
