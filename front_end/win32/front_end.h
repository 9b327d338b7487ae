// The Windows window program's front-end (front_end.cpp): the real dialog.
#pragma once

#include "platform/window.h"

extern const window_backend win32_front_end;
