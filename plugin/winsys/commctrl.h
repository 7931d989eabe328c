// The common controls' declarations live with the rest of the subset in windows.h.
#pragma once

#include "windows.h"
