// The dialogs of the Windows build. A program that shows windows (the
// plug-in DLL) links the Win32 backend (platform/win32/dialogs/), which
// registers itself as the default; in every other program (the unit tests,
// the tools) each dialog is cancelled, as on a system without windows.
#include "platform/Dialogs.h"

namespace platform {

IDialogs& SystemDialogs() { return CancellingDialogs(); }

}  // namespace platform
