#pragma once
// Cables on the canvas: see cable_editing.h.
#include "gui/cable_editing.h"
