// The setup selector: runs the plug-in's settings dialog and returns its result.
#pragma once

#include "abi/hostrecords.h"

int32_t RunSettingsDialog(HostRecord **record);
