// The window and control layer: everything a dialog needs.
#pragma once

#include "dui/arrange.h"
#include "dui/controls.h"
#include "dui/culture.h"
#include "dui/display.h"
#include "dui/dui_string.h"
#include "dui/layout.h"
#include "dui/paint_manager.h"
#include "dui/window.h"
