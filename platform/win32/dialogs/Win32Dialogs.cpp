#include "platform/win32/dialogs/Win32Dialogs.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The module this code is linked into (the plug-in DLL or a program).
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace platform {
namespace {

constexpr int kFirstItemId = 100;
// Window class atoms of the predefined controls in a dialog template.
constexpr uint16_t kButtonAtom = 0x0080;
constexpr uint16_t kEditAtom = 0x0081;
constexpr uint16_t kStaticAtom = 0x0082;
// Dialog base units of an 8-point "MS Sans Serif", for the template's first
// guess of the layout; WM_INITDIALOG places every control in pixels.
constexpr int kBaseUnitX = 6, kBaseUnitY = 13;

std::wstring Widen(std::string_view text, UINT codePage) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view text, UINT codePage) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::wstring WindowText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return {};
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<size_t>(std::max(got, 0)));
  return text;
}

// An extended dialog template (DLGTEMPLATEEX and DLGITEMTEMPLATEEX records)
// written into WORD-aligned memory.
class TemplateWriter {
 public:
  void Word(uint16_t w) { words_.push_back(w); }
  void Dword(uint32_t d) {
    Word(static_cast<uint16_t>(d & 0xFFFF));
    Word(static_cast<uint16_t>(d >> 16));
  }
  void Short(int v) { Word(static_cast<uint16_t>(static_cast<int16_t>(std::clamp(v, -32768, 32767)))); }
  void String(const std::wstring& text) {
    for (wchar_t c : text) Word(static_cast<uint16_t>(c));
    Word(0);
  }
  void AlignDword() {
    if (words_.size() % 2 != 0) Word(0);
  }
  size_t Size() const { return words_.size(); }
  void Patch(size_t at, uint16_t w) { words_[at] = w; }
  // Words come from operator new, aligned for DWORDs as the template needs.
  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  std::vector<uint16_t> words_;
};

int ToDluX(int pixels) { return MulDiv(pixels, 4, kBaseUnitX); }
int ToDluY(int pixels) { return MulDiv(pixels, 8, kBaseUnitY); }

struct Item {
  const ControlDesc* Control;
  int Id;
};

// The controls in the order of the template: tab stops by tab order first,
// then the rest in the order of the description. The dialog manager moves
// the focus in this order.
std::vector<Item> TemplateOrder(const FormDesc& form) {
  std::vector<Item> items;
  for (size_t i = 0; i < form.Controls.size(); ++i)
    items.push_back({&form.Controls[i], Win32ControlId(form, i)});
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    const int ka = a.Control->TabOrder < 0 ? 1 << 20 : a.Control->TabOrder;
    const int kb = b.Control->TabOrder < 0 ? 1 << 20 : b.Control->TabOrder;
    return ka < kb;
  });
  return items;
}

DWORD DialogStyle(const FormDesc& form) {
  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT | DS_MODALFRAME;
  if (!form.FixedBorder) style |= WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
  if (form.Centered) style |= DS_CENTER;
  return style;
}

void WriteItem(TemplateWriter& t, const Item& item) {
  const ControlDesc& c = *item.Control;
  DWORD style = WS_CHILD | (c.Visible ? WS_VISIBLE : 0) | (c.TabOrder >= 0 ? WS_TABSTOP : 0);
  DWORD exStyle = 0;
  uint16_t atom = kStaticAtom;
  std::wstring caption = Widen(c.Caption, CP_UTF8);
  int height = c.Height;
  switch (c.Kind) {
    case ControlKind::Label:
      style |= SS_LEFTNOWORDWRAP | SS_NOPREFIX;
      break;
    case ControlKind::Edit:
      atom = kEditAtom;
      style |= ES_LEFT | ES_AUTOHSCROLL | (c.Masked ? ES_PASSWORD : 0);
      exStyle |= WS_EX_CLIENTEDGE;
      caption.clear();  // the contents come from the form's values
      break;
    case ControlKind::CheckBox:
      atom = kButtonAtom;
      style |= BS_AUTOCHECKBOX;
      break;
    case ControlKind::Bevel:
      style |= SS_ETCHEDHORZ;
      caption.clear();
      if (height <= 0) height = 2;
      break;
    case ControlKind::OkButton:
    case ControlKind::CancelButton:
      atom = kButtonAtom;
      style |= c.Default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
      break;
  }
  t.AlignDword();
  t.Dword(0);  // help id
  t.Dword(exStyle);
  t.Dword(style);
  t.Short(ToDluX(c.Left));
  t.Short(ToDluY(c.Top));
  t.Short(ToDluX(c.Width));
  t.Short(ToDluY(height));
  t.Dword(static_cast<DWORD>(item.Id));
  t.Word(0xFFFF);
  t.Word(atom);
  t.String(caption);
  t.Word(0);  // no creation data
}

TemplateWriter BuildTemplate(const FormDesc& form, const std::vector<Item>& items) {
  TemplateWriter t;
  t.Word(1);       // version
  t.Word(0xFFFF);  // extended template
  t.Dword(0);      // help id
  t.Dword(0);      // extended style
  t.Dword(DialogStyle(form));
  t.Word(static_cast<uint16_t>(items.size()));
  t.Short(0);
  t.Short(0);
  t.Short(ToDluX(form.ClientWidth));
  t.Short(ToDluY(form.ClientHeight));
  t.Word(0);  // no menu
  t.Word(0);  // the standard dialog class
  t.String(Widen(form.Caption, CP_UTF8));
  const int pixels = form.FontHeight < 0 ? -form.FontHeight : (form.FontHeight > 0 ? form.FontHeight : 11);
  t.Word(static_cast<uint16_t>(MulDiv(pixels, 72, 96)));  // points at 96 pixels per inch
  t.Word(FW_NORMAL);
  t.Word(static_cast<uint16_t>(RUSSIAN_CHARSET << 8));  // italic 0, then the character set
  t.String(Widen(form.FontName.empty() ? std::string("MS Sans Serif") : form.FontName, CP_UTF8));
  for (const Item& item : items) WriteItem(t, item);
  return t;
}

// What one open dialog works on; the dialog procedure reaches it through
// DWLP_USER.
struct Session {
  const FormDesc* Form;
  FormValues* Values;
  std::vector<Item> Items;
  // The UTF-16 text each edit box opened with, to tell an untouched box.
  std::map<int, std::wstring> Opened;
  HFONT Font = nullptr;
  HBRUSH Brush = nullptr;
  std::exception_ptr Error;

  ~Session() {
    if (Font) DeleteObject(Font);
    if (Brush) DeleteObject(Brush);
  }
};

HFONT MakeFont(const FormDesc& form) {
  LOGFONTW font = {};
  font.lfHeight = form.FontHeight != 0 ? form.FontHeight : -11;
  font.lfWeight = FW_NORMAL;
  font.lfCharSet = RUSSIAN_CHARSET;
  font.lfOutPrecision = OUT_DEFAULT_PRECIS;
  font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  font.lfQuality = DEFAULT_QUALITY;
  font.lfPitchAndFamily = DEFAULT_PITCH | FF_SWISS;
  const std::wstring face =
      Widen(form.FontName.empty() ? std::string("MS Sans Serif") : form.FontName, CP_UTF8);
  lstrcpynW(font.lfFaceName, face.c_str(), LF_FACESIZE);
  return CreateFontIndirectW(&font);
}

// The size a label needs for its caption in the dialog's font: the measured
// text and one average character more, as drawing can run a few pixels
// wider than the measurement (hinted outline fonts).
SIZE CaptionSize(HWND control, HFONT font, const std::wstring& caption) {
  SIZE size = {0, 13};
  HDC dc = GetDC(control);
  if (dc == nullptr) return size;
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW metrics = {};
  GetTextMetricsW(dc, &metrics);
  size.cy = metrics.tmHeight;
  if (!caption.empty()) {
    RECT r = {0, 0, 0, 0};
    DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &r,
              DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    size.cx = r.right - r.left + metrics.tmAveCharWidth;
  }
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return size;
}

void Initialise(HWND dialog, Session& s) {
  const FormDesc& form = *s.Form;
  s.Font = MakeFont(form);
  if (form.Color != kButtonFaceColor)
    s.Brush = CreateSolidBrush(RGB((form.Color >> 16) & 0xFF, (form.Color >> 8) & 0xFF, form.Color & 0xFF));
  if (s.Font) SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(s.Font), FALSE);

  for (const Item& item : s.Items) {
    const ControlDesc& c = *item.Control;
    HWND control = GetDlgItem(dialog, item.Id);
    if (control == nullptr) continue;
    if (s.Font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(s.Font), FALSE);
    int width = c.Width, height = c.Height;
    if (c.Kind == ControlKind::Label && (width <= 0 || height <= 0)) {
      const SIZE fit = CaptionSize(control, s.Font, Widen(c.Caption, CP_UTF8));
      if (width <= 0) width = fit.cx;
      if (height <= 0) height = fit.cy;
    } else if (c.Kind == ControlKind::Bevel && height <= 0) {
      height = 2;
    }
    SetWindowPos(control, nullptr, c.Left, c.Top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    if (c.Kind == ControlKind::Edit) {
      SendMessageW(control, EM_SETLIMITTEXT, 0, 0);  // as long as the host's text
      const auto found = s.Values->Texts.find(c.Name);
      const std::wstring text = Widen(found != s.Values->Texts.end() ? found->second : std::string(), CP_ACP);
      SetWindowTextW(control, text.c_str());
      s.Opened[item.Id] = text;
    } else if (c.Kind == ControlKind::CheckBox) {
      const auto found = s.Values->Checked.find(c.Name);
      const bool checked = found != s.Values->Checked.end() && found->second;
      SendMessageW(control, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    } else if ((c.Kind == ControlKind::OkButton || c.Kind == ControlKind::CancelButton) && c.Default) {
      SendMessageW(dialog, DM_SETDEFID, static_cast<WPARAM>(item.Id), 0);
    }
  }

  // The client area as described; centred on the screen the dialog is on.
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_STYLE));
  const DWORD exStyle = static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_EXSTYLE));
  RECT frame = {0, 0, form.ClientWidth, form.ClientHeight};
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  RECT at = {};
  GetWindowRect(dialog, &at);
  int left = at.left, top = at.top;
  if (form.Centered) {
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromWindow(dialog, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
      left = monitor.rcMonitor.left + (monitor.rcMonitor.right - monitor.rcMonitor.left - width) / 2;
      top = monitor.rcMonitor.top + (monitor.rcMonitor.bottom - monitor.rcMonitor.top - height) / 2;
    }
  }
  SetWindowPos(dialog, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Copies what the user left in the form into its values.
void Collect(HWND dialog, Session& s) {
  for (const Item& item : s.Items) {
    const ControlDesc& c = *item.Control;
    HWND control = GetDlgItem(dialog, item.Id);
    if (control == nullptr) continue;
    if (c.Kind == ControlKind::Edit) {
      const std::wstring text = WindowText(control);
      if (text == s.Opened[item.Id] && s.Values->Texts.count(c.Name) != 0)
        continue;  // untouched: the same bytes
      s.Values->Texts[c.Name] = Narrow(text, CP_ACP);
    } else if (c.Kind == ControlKind::CheckBox) {
      s.Values->Checked[c.Name] = SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
    }
  }
}

const ControlDesc* ControlOf(const Session& s, int id) {
  for (const Item& item : s.Items)
    if (item.Id == id) return item.Control;
  return nullptr;
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* s = reinterpret_cast<Session*>(GetWindowLongPtrW(dialog, DWLP_USER));
  try {
    switch (message) {
      case WM_INITDIALOG:
        s = reinterpret_cast<Session*>(lParam);
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        Initialise(dialog, *s);
        return TRUE;  // the first tab stop gets the focus
      case WM_COMMAND: {
        if (s == nullptr || HIWORD(wParam) != BN_CLICKED) break;
        const int id = LOWORD(wParam);
        const ControlDesc* control = ControlOf(*s, id);
        if (control != nullptr && control->Kind == ControlKind::OkButton) {
          Collect(dialog, *s);
          EndDialog(dialog, IDOK);
          return TRUE;
        }
        // Esc and the close box send IDCANCEL whether or not a control has it.
        if ((control != nullptr && control->Kind == ControlKind::CancelButton) || id == IDCANCEL) {
          EndDialog(dialog, IDCANCEL);
          return TRUE;
        }
        break;
      }
      case WM_CTLCOLORDLG:
      case WM_CTLCOLORSTATIC:
      case WM_CTLCOLORBTN:
        if (s == nullptr || s->Brush == nullptr) break;
        SetBkColor(reinterpret_cast<HDC>(wParam),
                   RGB((s->Form->Color >> 16) & 0xFF, (s->Form->Color >> 8) & 0xFF, s->Form->Color & 0xFF));
        return reinterpret_cast<INT_PTR>(s->Brush);
      default:
        break;
    }
  } catch (...) {
    // Nothing may unwind through the window manager: close as cancelled and
    // let ShowModal report it.
    if (s != nullptr) s->Error = std::current_exception();
    EndDialog(dialog, IDABORT);
    return TRUE;
  }
  return FALSE;
}

std::string AnsiToUtf8(std::string_view text) { return Narrow(Widen(text, CP_ACP), CP_UTF8); }

class Win32Backend final : public IDialogs {
 public:
  bool ShowModal(const FormDesc& form, FormValues& values) override {
    // Item ids and the template's item count are 16-bit.
    if (form.Controls.size() > 0xFFFF - kFirstItemId) return false;
    Session s;
    s.Form = &form;
    FormValues edited = values;  // values change only on OK
    s.Values = &edited;
    s.Items = TemplateOrder(form);
    const TemplateWriter t = BuildTemplate(form, s.Items);
    const INT_PTR result =
        DialogBoxIndirectParamW(reinterpret_cast<HINSTANCE>(&__ImageBase), t.Get(), GetActiveWindow(),
                                DialogProc, reinterpret_cast<LPARAM>(&s));
    if (s.Error) std::rethrow_exception(s.Error);
    if (result != IDOK) return false;
    values = std::move(edited);
    return true;
  }

  bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) override {
    return RunInputQuery(*this, AnsiToUtf8(caption), AnsiToUtf8(prompt), value);
  }
};

// Registers the Win32 backend as the program's default at start-up.
[[maybe_unused]] const bool registered = (SetDefaultDialogs(&Win32Dialogs()), true);

}  // namespace

IDialogs& Win32Dialogs() {
  static Win32Backend backend;
  return backend;
}

int Win32ControlId(const FormDesc& form, std::size_t index) {
  const ControlKind kind = form.Controls.at(index).Kind;
  if (kind == ControlKind::OkButton || kind == ControlKind::CancelButton) {
    size_t first = 0;
    while (form.Controls[first].Kind != kind) ++first;
    if (first == index) return kind == ControlKind::OkButton ? IDOK : IDCANCEL;
  }
  return kFirstItemId + static_cast<int>(index);
}

}  // namespace platform
