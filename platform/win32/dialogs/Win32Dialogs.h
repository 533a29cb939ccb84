// The Win32 backend of the dialog runtime: each form description becomes an
// extended dialog template built in memory and shown with
// DialogBoxIndirectParamW, so no toolkit is needed on Windows.
//
// Texts: the form's captions are UTF-8 (the forms convert their code page
// 1251 captions when they are built) and reach the window as UTF-16, so the
// Cyrillic captions show correctly whatever the ANSI code page of the
// machine. The contents of edit boxes, and the caption, prompt and value of
// InputQuery, are host strings in the ANSI code page; OK writes an edit box
// that the user left unchanged back byte for byte.
//
// Layout: controls sit at the pixel positions of the description (the
// template's dialog units are only a first guess, corrected when the dialog
// initialises); labels without a size fit their caption; the tab order is
// the description's, tab stops first; Enter presses the default button, Esc
// and the close box cancel; masked edit boxes are password boxes. The font
// is the form's face at its pixel height, asked for with the Cyrillic
// character set so that the captions find their glyphs.
//
// Linking this unit into a program makes it the default dialog backend of
// that program (it registers itself at start-up).
#pragma once

#include <cstddef>

#include "platform/Dialogs.h"

namespace platform {

IDialogs& Win32Dialogs();

// The dialog item id of form.Controls[index]: IDOK for the first OK button,
// IDCANCEL for the first Cancel button, 100 + index for every other control.
int Win32ControlId(const FormDesc& form, std::size_t index);

}  // namespace platform
