// POSIX systems have no window system of their own: a program that shows
// windows links the FLTK backend (platform/fltk/), which registers itself
// as the default; otherwise every dialog is cancelled.
#include "platform/Dialogs.h"

namespace platform {

IDialogs& SystemDialogs() { return CancellingDialogs(); }

}  // namespace platform
