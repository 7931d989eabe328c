// Until the settings dialogs exist, the setup selector does nothing and returns 0.
#include "setup.h"

int32_t RunSettingsDialog(HostRecord **)
{
    return 0;
}
