// The video layer (display probing, the screen bitmap and its flush). Only the
// text-mode queries exist so far: the console handlers ask whether they may
// print, and the fatal paths force text mode back.
#pragma once

#include "core/wren.h"

int video_is_text();
void video_force_text();
