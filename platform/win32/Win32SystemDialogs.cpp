// The dialogs of the Windows build. Until the Win32 dialog backend exists
// (modal dialogs built from the form descriptions in memory), every dialog
// is cancelled, as on a system without windows; this function is where the
// Windows build hands out that backend.
#include "platform/Dialogs.h"

namespace platform {

IDialogs& SystemDialogs() { return CancellingDialogs(); }

}  // namespace platform
