// The dialog runtime without a window system: the scripted backend, the
// input box of the password request as a form, the fallback that cancels,
// and the code page 1251 conversion of captions (checked against the
// system's own converter).
#include "platform/Dialogs.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/ScriptedDialogs.h"
#include "platform/Service.h"
#include "platform/testing/TestSupport.h"

namespace {

using platform::ScriptedDialogs;

TEST(InputBox, ConfirmTakesTheEditedTextCancelKeepsTheOld) {
  ScriptedDialogs dialogs;
  platform::ScopedService<platform::IDialogs> use(&platform::SetDialogs, dialogs);
  std::string password = "old";
  // QueueOk scripts the next dialog to be confirmed with Edit set to the given text. QueueCancel
  // scripts a cancel, so its text must not reach the password.
  dialogs.QueueOk({{"Edit", "n\xE5w"}});
  EXPECT_TRUE(platform::Dialogs().InputQuery("Password for \"a.txt\"", "Enter password: ", password));
  EXPECT_EQ(password, "n\xE5w");
  dialogs.QueueCancel({{"Edit", "typed"}});
  EXPECT_FALSE(platform::Dialogs().InputQuery("Password for \"a.txt\"", "Enter password: ", password));
  EXPECT_EQ(password, "n\xE5w");
  // Nothing is queued for this third call, so the scripted backend answers it as a cancel and
  // records the one error counted on the next line.
  EXPECT_FALSE(platform::Dialogs().InputQuery("c", "p", password)) << "no answer queued acts as Cancel";
  EXPECT_EQ(dialogs.Errors().size(), 1u);

  // Every InputQuery is recorded, the unanswered one included. Entry 0 holds the form and the
  // values as they stood when the box opened.
  ASSERT_EQ(dialogs.History().size(), 3u);
  const auto& shown = dialogs.History()[0];
  EXPECT_EQ(shown.Form.Caption, "Password for \"a.txt\"");
  EXPECT_EQ(platform::FindControl(shown.Form, "Prompt")->Caption, "Enter password: ");
  EXPECT_EQ(shown.Values.Texts.at("Edit"), "old") << "the box opens with the current password";
  EXPECT_TRUE(platform::FindControl(shown.Form, "Edit")->Masked) << "the password does not show as typed";
  EXPECT_TRUE(platform::FindControl(shown.Form, "OK")->Default);
  EXPECT_TRUE(platform::FindControl(shown.Form, "Cancel")->Cancel);
}

TEST(InputBox, WithoutAWindowSystemEveryDialogIsCancelled) {
  std::string value = "keep";
  // The values given to ShowModal are pre-filled so the check below can see that the cancelling
  // backend leaves them as they were.
  platform::FormValues values;
  values.Texts["Edit"] = "x";
  EXPECT_FALSE(platform::CancellingDialogs().InputQuery("c", "p", value));
  EXPECT_FALSE(platform::CancellingDialogs().ShowModal(platform::InputQueryForm("c", "p"), values));
  EXPECT_EQ(value, "keep");
  EXPECT_EQ(values.Texts["Edit"], "x");
}

TEST(ScriptedBackend, RefusesControlsTheFormDoesNotOffer) {
  ScriptedDialogs dialogs;
  platform::FormDesc form = platform::InputQueryForm("c", "p");
  // An extra control added to the stock input form; the test expects any value scripted for it to
  // be refused.
  form.Controls.push_back({platform::ControlKind::Edit, "Hidden", "", 0, 0, 10, 10, 3, false});
  platform::FormValues values;
  // Three text entries (for Hidden, the Prompt label and a name the form lacks) and one flag for
  // Edit make four entries. Each is refused and counted in Errors, yet ShowModal still reports OK.
  dialogs.QueueOk({{"Hidden", "a"}, {"Prompt", "b"}, {"Nope", "c"}}, {{"Edit", true}});
  EXPECT_TRUE(dialogs.ShowModal(form, values));
  EXPECT_EQ(dialogs.Errors().size(), 4u);
  EXPECT_TRUE(values.Texts.count("Hidden") == 0 && values.Texts.count("Prompt") == 0);
}

TEST(ScriptedBackend, DefaultBackendCanBeReplacedAndRestored) {
  ScriptedDialogs dialogs;
  platform::IDialogs* previous = platform::SetDefaultDialogs(&dialogs);
  EXPECT_EQ(&platform::DefaultDialogs(), &dialogs);
  platform::SetDefaultDialogs(previous);
  // When no backend was installed before, DefaultDialogs falls back to CancellingDialogs.
  EXPECT_EQ(&platform::DefaultDialogs(), previous ? previous : &platform::CancellingDialogs());
}

TEST(Cp1251, EveryByteConvertsAsTheSystemDoes) {
  // Byte 0 is skipped; every other byte is converted alone and compared with the system
  // converter's answer.
  for (int b = 1; b < 256; ++b) {
    if (b == 0x98) continue;  // unassigned in the code page
    const std::string byte(1, static_cast<char>(b));
    const std::string expected = platform::test::SystemCp1251ToUtf8(byte);
    // An empty answer from the system converter would make the comparison meaningless, so it stops
    // the test.
    ASSERT_FALSE(expected.empty()) << b;
    EXPECT_EQ(platform::Cp1251ToUtf8(byte), expected) << b;
  }
  // The unassigned byte passes through as the code point of the same number, encoded as two UTF-8
  // bytes.
  EXPECT_EQ(platform::Cp1251ToUtf8("\x98"), "\xC2\x98");
  EXPECT_EQ(platform::Cp1251ToUtf8("\xD1\xE6\xE0\xF2\xFC"), "Сжать");
}

}  // namespace
