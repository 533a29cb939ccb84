// The Win32 dialog backend in real windows. The test thread shows a dialog;
// a driver thread finds it, checks what it shows (caption, pixel layout, tab
// order, focus, masking, contents) and answers it with keys, clicks and
// typed characters through the dialog's own message loop, as a user would.
// Needs a window station (under Wine: an X display).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/win32/dialogs/Win32Dialogs.h"

namespace {

using platform::ControlDesc;
using platform::ControlKind;
using platform::FormDesc;
using platform::FormValues;

std::wstring Ansi(const std::string& text) {
  std::wstring out(text.size() + 1, L'\0');
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                    static_cast<int>(out.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string ToAnsi(const std::wstring& text) {
  std::string out(text.size() * 2 + 1, '\0');
  const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                    static_cast<int>(out.size()), nullptr, nullptr);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::wstring Text(HWND window) {
  wchar_t buffer[512] = {};
  SendMessageW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buffer));
  return buffer;
}

// The rectangle of `control` in the client coordinates of `dialog`.
RECT ClientRect(HWND dialog, HWND control) {
  RECT r = {};
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

HWND Focus(DWORD thread) {
  GUITHREADINFO info = {};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

void Key(DWORD thread, WPARAM key) {
  HWND focus = Focus(thread);
  PostMessageW(focus, WM_KEYDOWN, key, 1);
  PostMessageW(focus, WM_KEYUP, key, 0xC0000001);
}

// Polls `done` for up to five seconds.
bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 100; ++i) {
    if (done()) return true;
    Sleep(50);
  }
  return done();
}

BOOL CALLBACK FindDialog(HWND window, LPARAM param) {
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  if (lstrcmpW(name, L"#32770") != 0 || !IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<HWND*>(param) = window;
  return FALSE;
}

// The visible dialog of `thread`, waiting up to ten seconds for it.
HWND WaitForDialog(DWORD thread) {
  for (int i = 0; i < 200; ++i) {
    HWND found = nullptr;
    EnumThreadWindows(thread, FindDialog, reinterpret_cast<LPARAM>(&found));
    if (found != nullptr) return found;
    Sleep(50);
  }
  return nullptr;
}

// Runs `show` on this thread while `drive` works the dialog from another.
// A dialog the driver leaves open is closed (and the test fails).
template <class Show>
auto Driven(Show show, const std::function<void(HWND dialog, DWORD thread)>& drive) {
  const DWORD me = GetCurrentThreadId();
  std::thread driver([&] {
    HWND dialog = WaitForDialog(me);
    if (dialog == nullptr) {
      ADD_FAILURE() << "no dialog appeared";
      return;
    }
    drive(dialog, me);
    if (!WaitFor([&] { return !IsWindow(dialog); })) {
      ADD_FAILURE() << "the dialog stayed open";
      PostMessageW(dialog, WM_CLOSE, 0, 0);
    }
  });
  auto result = show();
  driver.join();
  return result;
}

// A form shaped like the parameter forms: a label with a code page 1251
// caption that sizes itself, two edit boxes (one masked), a check box, a
// hidden edit box, a line, OK and Cancel.
FormDesc TestForm() {
  FormDesc form;
  form.Name = "TTestDialog";
  form.Caption = platform::Cp1251ToUtf8("veVazevid \xD1\xE2\xEE\xE9\xF1\xF2\xE2\xE0");
  form.ClientWidth = 232;
  form.ClientHeight = 146;
  form.FontName = "MS Sans Serif";
  form.FontHeight = -11;
  auto add = [&](ControlKind kind, const char* name, const std::string& caption, int left, int top, int width,
                 int height, int tab) {
    ControlDesc c;
    c.Kind = kind;
    c.Name = name;
    c.Caption = caption;
    c.Left = left, c.Top = top, c.Width = width, c.Height = height;
    c.TabOrder = tab;
    form.Controls.push_back(c);
    return &form.Controls.back();
  };
  add(ControlKind::Label, "Label1", platform::Cp1251ToUtf8("\xCF\xF3\xF2\xFC \xEA \xF4\xE0\xE9\xEB\xF3:"), 4,
      6, 0, 0, -1);
  add(ControlKind::Edit, "Edit1", "", 2, 22, 200, 21, 2);
  add(ControlKind::Edit, "Secret", "", 2, 50, 150, 21, 3)->Masked = true;
  add(ControlKind::CheckBox, "Compression", platform::Cp1251ToUtf8("\xD1\xE6\xE0\xF2\xFB\xE9"), 160, 52, 61,
      17, 4);
  add(ControlKind::Edit, "Hidden", "", 2, 80, 100, 21, 5)->Visible = false;
  add(ControlKind::Bevel, "Bevel1", "", 0, 110, 230, 0, -1);
  add(ControlKind::OkButton, "OK", "OK", 60, 116, 80, 25, 0)->Default = true;
  add(ControlKind::CancelButton, "Cancel", "Cancel", 145, 116, 80, 25, 1)->Cancel = true;
  return form;
}

// A host text whose bytes do not all survive the way through UTF-16 in this
// ANSI code page (a byte without a character, a lone lead byte), when the
// code page has such bytes; else a text with bytes above 0x7F.
std::string LossyText() {
  for (int b = 0x80; b < 0x100; ++b) {
    const std::string text = "store" + std::string(1, static_cast<char>(b));
    if (ToAnsi(Ansi(text)) != text) return text;
  }
  return "store\x81\xE9.vv";
}

FormValues TestValues() {
  FormValues values;
  // An untouched box gives back the host's bytes, even those that have no
  // character in the code page.
  values.Texts["Edit1"] = LossyText();
  values.Texts["Secret"] = "pw";
  values.Texts["Hidden"] = "h";
  values.Checked["Compression"] = true;
  return values;
}

HWND Item(HWND dialog, const FormDesc& form, const char* name) {
  for (size_t i = 0; i < form.Controls.size(); ++i)
    if (form.Controls[i].Name == name) return GetDlgItem(dialog, platform::Win32ControlId(form, i));
  return nullptr;
}

// The run is in the ANSI code page it was started for (the script sets
// VV_ANSI_CODE_PAGE with the locale), so the cases below really meet its
// host strings.
TEST(Win32DialogsWindow, RunsInTheIntendedCodePage) {
  const char* wanted = std::getenv("VV_ANSI_CODE_PAGE");
  if (wanted == nullptr) GTEST_SKIP() << "the environment's code page: " << GetACP();
  EXPECT_EQ(GetACP(), static_cast<UINT>(std::strtoul(wanted, nullptr, 10)));
}

TEST(Win32DialogsWindow, FormShowsAsDescribedAndOkWritesBack) {
  const FormDesc form = TestForm();
  FormValues values = TestValues();
  const bool ok = Driven(
      [&] { return platform::Win32Dialogs().ShowModal(form, values); },
      [&](HWND dialog, DWORD thread) {
        wchar_t caption[64] = {};
        GetWindowTextW(dialog, caption, 64);
        EXPECT_STREQ(caption, L"veVazevid Свойства");
        RECT client = {};
        GetClientRect(dialog, &client);
        EXPECT_EQ(client.right, form.ClientWidth);
        EXPECT_EQ(client.bottom, form.ClientHeight);
        RECT frame = {};
        GetWindowRect(dialog, &frame);
        const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
        EXPECT_LE(std::abs(frame.left + frame.right - screenWidth), 1) << "centred across";
        EXPECT_LE(std::abs(frame.top + frame.bottom - screenHeight), 1) << "centred down";
        EXPECT_EQ(GetWindowLongW(dialog, GWL_STYLE) & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0);

        for (size_t i = 0; i < form.Controls.size(); ++i) {
          const ControlDesc& c = form.Controls[i];
          SCOPED_TRACE(c.Name);
          HWND control = GetDlgItem(dialog, platform::Win32ControlId(form, i));
          ASSERT_NE(control, nullptr);
          EXPECT_EQ(IsWindowVisible(control) != 0, c.Visible);
          const RECT r = ClientRect(dialog, control);
          EXPECT_EQ(r.left, c.Left);
          EXPECT_EQ(r.top, c.Top);
          if (c.Width > 0) {
            EXPECT_EQ(r.right - r.left, c.Width);
          }
          if (c.Height > 0) {
            EXPECT_EQ(r.bottom - r.top, c.Height);
          }
          const bool password = (GetWindowLongW(control, GWL_STYLE) & ES_PASSWORD) != 0;
          if (c.Kind == ControlKind::Edit) {
            EXPECT_EQ(password, c.Masked);
            EXPECT_EQ(SendMessageW(control, EM_GETPASSWORDCHAR, 0, 0) != 0, c.Masked);
            EXPECT_EQ(Text(control), Ansi(values.Texts.at(c.Name)));
          }
        }
        // The label fits its caption: wide enough for the text, one line high.
        HWND label = Item(dialog, form, "Label1");
        EXPECT_EQ(Text(label), L"Путь к файлу:");
        const RECT labelRect = ClientRect(dialog, label);
        HDC dc = GetDC(label);
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
        SIZE text = {};
        GetTextExtentPoint32W(dc, L"Путь к файлу:", 13, &text);
        TEXTMETRICW metrics = {};
        GetTextMetricsW(dc, &metrics);
        SelectObject(dc, old);
        ReleaseDC(label, dc);
        EXPECT_GE(labelRect.right - labelRect.left, text.cx);
        EXPECT_EQ(labelRect.bottom - labelRect.top, metrics.tmHeight);
        EXPECT_EQ(metrics.tmHeight - metrics.tmInternalLeading, 11)
            << "characters of the form's pixel height";
        EXPECT_EQ(Text(Item(dialog, form, "Compression")), L"Сжатый");
        EXPECT_EQ(SendMessageW(Item(dialog, form, "Compression"), BM_GETCHECK, 0, 0), BST_CHECKED);

        // Focus starts on the first tab stop; Tab walks the visible tab
        // stops in tab order, skipping the hidden box.
        EXPECT_EQ(Focus(thread), Item(dialog, form, "OK"));
        std::vector<HWND> order;
        HWND at = Item(dialog, form, "OK");
        for (int i = 0; i < 8; ++i) {
          order.push_back(at);
          at = GetNextDlgTabItem(dialog, at, FALSE);
          if (at == order.front()) break;
        }
        const std::vector<HWND> expected = {Item(dialog, form, "OK"), Item(dialog, form, "Cancel"),
                                            Item(dialog, form, "Edit1"), Item(dialog, form, "Secret"),
                                            Item(dialog, form, "Compression")};
        EXPECT_EQ(order, expected);

        // The user: Tab to Secret, types over it, clears the check box and
        // presses Enter in the edit box (the default button answers).
        Key(thread, VK_TAB);
        Key(thread, VK_TAB);
        Key(thread, VK_TAB);
        EXPECT_TRUE(WaitFor([&] { return Focus(thread) == Item(dialog, form, "Secret"); }));
        SendMessageW(Item(dialog, form, "Secret"), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"n\u00e9w"));
        PostMessageW(Item(dialog, form, "Compression"), BM_CLICK, 0, 0);
        EXPECT_TRUE(WaitFor([&] {
          return SendMessageW(Item(dialog, form, "Compression"), BM_GETCHECK, 0, 0) == BST_UNCHECKED;
        }));
        Key(thread, VK_RETURN);
      });
  EXPECT_TRUE(ok);
  EXPECT_EQ(values.Texts.at("Edit1"), LossyText()) << "an untouched box keeps its bytes";
  EXPECT_EQ(values.Texts.at("Secret"), ToAnsi(L"n\u00e9w"));
  EXPECT_EQ(values.Texts.at("Hidden"), "h");
  EXPECT_FALSE(values.Checked.at("Compression"));
}

// Esc, the close box and the Cancel button all cancel; the values stay as
// they were even after editing.
TEST(Win32DialogsWindow, EveryOtherCloseCancels) {
  const FormDesc form = TestForm();
  const std::vector<std::pair<const char*, std::function<void(HWND, DWORD)>>> closes = {
      {"Esc", [](HWND, DWORD thread) { Key(thread, VK_ESCAPE); }},
      {"close box", [](HWND dialog, DWORD) { PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0); }},
      {"Cancel", [&](HWND dialog, DWORD) { PostMessageW(Item(dialog, form, "Cancel"), BM_CLICK, 0, 0); }},
  };
  for (const auto& [how, close] : closes) {
    SCOPED_TRACE(how);
    FormValues values = TestValues();
    const bool ok = Driven([&] { return platform::Win32Dialogs().ShowModal(form, values); },
                           [&](HWND dialog, DWORD thread) {
                             SendMessageW(Item(dialog, form, "Edit1"), WM_SETTEXT, 0,
                                          reinterpret_cast<LPARAM>(L"changed"));
                             PostMessageW(Item(dialog, form, "Compression"), BM_CLICK, 0, 0);
                             close(dialog, thread);
                           });
    EXPECT_FALSE(ok);
    const FormValues before = TestValues();
    EXPECT_EQ(values.Texts, before.Texts);
    EXPECT_EQ(values.Checked, before.Checked);
  }
}

// The password box: the host's ANSI caption, the prompt, a masked edit box
// that opens with the current value selected; typed characters replace it.
TEST(Win32DialogsWindow, InputBoxMasksTypingAndReturnsIt) {
  const std::string caption = "Password for \"\xE9t\xE9.txt\"";
  for (const bool confirm : {true, false}) {
    SCOPED_TRACE(confirm ? "Enter" : "Esc");
    std::string value = "old";
    const bool ok =
        Driven([&] { return platform::Win32Dialogs().InputQuery(caption, "Enter password: ", value); },
               [&](HWND dialog, DWORD thread) {
                 wchar_t text[64] = {};
                 GetWindowTextW(dialog, text, 64);
                 EXPECT_EQ(std::wstring(text), Ansi(caption));
                 HWND edit = Focus(thread);
                 ASSERT_NE(edit, nullptr);
                 EXPECT_NE(GetWindowLongW(edit, GWL_STYLE) & ES_PASSWORD, 0);
                 EXPECT_NE(SendMessageW(edit, EM_GETPASSWORDCHAR, 0, 0), 0);
                 EXPECT_EQ(Text(edit), L"old");
                 for (wchar_t c : std::wstring(L"s3cr\u00e9t")) PostMessageW(edit, WM_CHAR, c, 1);
                 EXPECT_TRUE(WaitFor([&] { return Text(edit) == L"s3cr\u00e9t"; }))
                     << "typing replaces the selection";
                 Key(thread, confirm ? VK_RETURN : VK_ESCAPE);
               });
    EXPECT_EQ(ok, confirm);
    EXPECT_EQ(value, confirm ? ToAnsi(L"s3cr\u00e9t") : "old");
  }
}

}  // namespace
