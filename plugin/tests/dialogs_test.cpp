// The parameter dialogs of actions 1 to 5 through nbEditAction, answered by
// the scripted dialog backend: which slot each control shows, the flag, what
// OK writes back and that Cancel leaves the host's blocks alone.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "platform/ScriptedDialogs.h"
#include "plugin/PlugInUtils.h"
#include "plugin/UniEditDialog1.h"
#include "plugin/UniEditDialog2.h"
#include "plugin/UniEditDialog3.h"
#include "plugin/veVazevidApi.h"

namespace {

using platform::ControlKind;
using platform::FindControl;
using vvtest::CountingMemory;

class ParamDialogs : public vvtest::PlugInFixture {
 protected:
  void SetUp() override {
    PlugInFixture::SetUp();
    previousMemory_ = platform::SetHostMemory(&memory);
    previousDialogs_ = platform::SetDialogs(&dialogs);
  }
  void TearDown() override {
    // The streamed front() runs only when the expectation fails, that is, when Errors() is
    // non-empty. Any error the scripted backend recorded therefore fails the test. Tests that
    // expect an error reset the backend before they end.
    EXPECT_TRUE(dialogs.Errors().empty()) << dialogs.Errors().front();
    // Services are restored in the reverse order of SetUp, before the base fixture tears down.
    platform::SetDialogs(previousDialogs_);
    platform::SetHostMemory(previousMemory_);
    PlugInFixture::TearDown();
  }
  // Fills slots 1..n with host blocks holding `texts`.
  void Fill(const std::vector<std::string>& texts) {
    // Text i goes into slots[i], so callers pass at most six texts. Entries past the texts keep
    // their old pointer, which is why the tests free every slot before they call this.
    for (size_t i = 0; i < texts.size(); ++i) slots[i] = memory.Make(texts[i]);
  }
  // Maps a null pointer to "<null>" so that an expectation can tell a slot that was never written
  // from one holding an empty string.
  std::string Slot(int i) const { return slots[i] ? slots[i] : "<null>"; }

  CountingMemory memory;
  platform::ScriptedDialogs dialogs;
  // Six entries, one more than the five slots actions 2 and 3 use. This lets a test check that the
  // entry after an action's last slot stays null.
  char* slots[6] = {};

 private:
  platform::IHostMemory* previousMemory_ = nullptr;
  platform::IDialogs* previousDialogs_ = nullptr;
};

// In every row the flag slot directly follows the last edit box, so FlagSlot equals Edits.size().
// For example, action 1 has edits in slots 0..2 and its flag in 3.
struct MappingCase {
  int Id;
  const char* Form;
  std::vector<std::string> Edits;  // edit box for slot 1, 2, ...
  int FlagSlot;                    // 0-based
};

// Each edit box shows its slot's text unchanged (code page 1251 bytes
// included) and OK writes every slot and the flag back.
TEST_F(ParamDialogs, EachControlShowsAndWritesItsSlot) {
  const std::vector<MappingCase> cases = {
      {1, "TDSDialog1", {"Edit1", "Edit2", "Edit3"}, 3},
      {2, "TDSDialog1", {"Edit1", "Edit2", "Edit3", "Edit4"}, 4},
      {3, "TDSDialog2", {"Edit1", "Edit2", "Edit3", "Edit4"}, 4},
      {4, "TDSDialog3", {"Edit1", "Edit2"}, 2},
      {5, "TDSDialog3", {"Edit1", "Edit2"}, 2},
  };
  for (const MappingCase& c : cases) {
    SCOPED_TRACE(c.Id);
    // FreeHostString nulls each slot, so Fill starts from an empty array. Blocks left over from
    // the previous case are released before the allocation count is reset.
    for (int i = 0; i < 6; ++i) FreeHostString(&slots[i]);
    std::vector<std::string> texts;
    std::vector<std::pair<std::string, std::string>> typed;
    for (size_t i = 0; i < c.Edits.size(); ++i) {
      // Inputs carry high bytes to show they reach the edit boxes unconverted. The typed answers
      // differ from the inputs, so a write-back is visible.
      texts.push_back("in" + std::to_string(i + 1) + "\xCF\xE0");
      typed.push_back({c.Edits[i], "out" + std::to_string(i + 1) + "\xD1"});
    }
    // The flag text "1" makes the box start checked. The queued answer unchecks it, so OK must
    // write "0" into the flag slot.
    texts.push_back("1");
    Fill(texts);
    dialogs.QueueOk(typed, {{"Compression", false}});
    // Counting starts after Fill, so only the blocks the action allocates are counted: one per
    // slot written. For action 2 that is four edits plus the flag, 5 = FlagSlot + 1.
    memory.allocs = 0;
    EXPECT_EQ(nbEditAction(c.Id, slots), 1);

    ASSERT_EQ(dialogs.History().size(), 1u);
    const platform::ScriptedDialogs::Shown shown = dialogs.History().back();
    EXPECT_EQ(shown.Form.Name, c.Form);
    for (size_t i = 0; i < c.Edits.size(); ++i) {
      // at() throws if the form bound no text to that edit box, which fails the case.
      EXPECT_EQ(shown.Values.Texts.at(c.Edits[i]), texts[i]) << c.Edits[i];
      EXPECT_EQ(Slot(static_cast<int>(i)), "out" + std::to_string(i + 1) + "\xD1");
    }
    // Checked holds the state when the dialog was shown, before the scripted answer. This proves
    // the "1" in the flag slot checked the box.
    EXPECT_TRUE(shown.Values.Checked.at("Compression"));
    EXPECT_EQ(Slot(c.FlagSlot), "0");
    EXPECT_EQ(memory.allocs, c.FlagSlot + 1) << "writes exactly the action's slots";
    EXPECT_EQ(slots[c.FlagSlot + 1], nullptr) << "the slot after the action's is never written";
    // A fresh backend per case keeps History at one entry and drops any queued answer or error
    // before the next action.
    dialogs = platform::ScriptedDialogs();
  }
}

// The line-reading action takes storage, password, stored file, line: the
// password box is the second slot, the stored-file box the third.
TEST_F(ParamDialogs, LineReadingDialogPutsPasswordSecondAndFileThird) {
  // Slot order is storage, password, stored file, line, flag.
  Fill({"store.vv", "secret", "notes.txt", "7", "0"});
  // OK with nothing typed, so every slot is written back with the text it showed.
  dialogs.QueueOk();
  EXPECT_EQ(nbEditAction(3, slots), 1);
  const auto& shown = dialogs.History().at(0);
  // The expected caption, converted from code page 1251 bytes to UTF-8 the way the forms store
  // captions.
  const std::string password = platform::Cp1251ToUtf8("\xCF\xE0\xF0\xEE\xEB\xFC:");
  // The box under the "Password:" label holds slot 2.
  const platform::ControlDesc* label = FindControl(shown.Form, "Label3");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->Caption, password);
  const platform::ControlDesc* edit2 = FindControl(shown.Form, "Edit2");
  // Top 60 places Edit2 right under Label3 at 46 in the second form's control table checked
  // further down.
  EXPECT_EQ(edit2->Top, 60);
  EXPECT_EQ(shown.Values.Texts.at("Edit2"), "secret");
  EXPECT_EQ(shown.Values.Texts.at("Edit3"), "notes.txt");
  EXPECT_EQ(Slot(1), "secret");
  EXPECT_EQ(Slot(2), "notes.txt");
  EXPECT_EQ(Slot(3), "7");
}

// Only the exact text "1" checks the box. A null slot, empty, padded, "01" or "true" all leave it
// unchecked. OK with no change writes the box state back, so "01" comes back as "0".
TEST_F(ParamDialogs, OnlyTheTextOneChecksTheBoxAndConfirmingWritesZero) {
  const std::vector<std::pair<const char*, bool>> flags = {{"1", true},     {"0", false},  {"", false},
                                                           {"01", false},   {"1 ", false}, {"true", false},
                                                           {nullptr, false}};
  for (const auto& [flag, checked] : flags) {
    SCOPED_TRACE(flag ? flag : "<null>");
    for (int i = 0; i < 6; ++i) FreeHostString(&slots[i]);
    Fill({"s", "p"});
    // With a null flag, slot 2 stays null because Fill set only two slots.
    if (flag) slots[2] = memory.Make(flag);
    dialogs = platform::ScriptedDialogs();
    dialogs.QueueOk();
    EXPECT_EQ(nbEditAction(4, slots), 1);
    // A fresh backend each round makes History().at(0) this round's dialog.
    EXPECT_EQ(dialogs.History().at(0).Values.Checked.at("Compression"), checked);
    EXPECT_EQ(Slot(2), checked ? "1" : "0");
  }
}

TEST_F(ParamDialogs, CheckingTheBoxWritesOne) {
  Fill({"s", "p", "0"});
  // The answer checks the box, so the "0" in the flag slot must become "1".
  dialogs.QueueOk({}, {{"Compression", true}});
  EXPECT_EQ(nbEditAction(5, slots), 1);
  EXPECT_EQ(Slot(2), "1");
}

// Nothing is filled, so every slot is null. Action 2 shows four empty edits, and OK allocates a
// block for each of its five slots: "" for the edits and "0" for the flag.
TEST_F(ParamDialogs, NullSlotsShowEmptyTextsAndGetBlocksOnOk) {
  dialogs.QueueOk();
  EXPECT_EQ(nbEditAction(2, slots), 1);
  for (const char* edit : {"Edit1", "Edit2", "Edit3", "Edit4"})
    EXPECT_EQ(dialogs.History().at(0).Values.Texts.at(edit), "") << edit;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Slot(i), "");
  EXPECT_EQ(Slot(4), "0");
  // slots[5] lies past action 2's five slots and must stay unallocated.
  EXPECT_EQ(slots[5], nullptr);
}

// Cancel after typing: the same blocks with the same bytes, nothing
// allocated or freed, result false.
TEST_F(ParamDialogs, CancelAfterEditingLeavesTheSlotsByteIdentical) {
  for (int id = 1; id <= 5; ++id) {
    SCOPED_TRACE(id);
    for (int i = 0; i < 6; ++i) FreeHostString(&slots[i]);
    // Five slots are filled for every id, even actions that use fewer, so the check below covers
    // unused slots too.
    Fill({"a\xE0", "b", "c", "d", "1"});
    char* before[6];
    // A copy of the pointers, so the test proves the very same blocks remain and not merely equal
    // text.
    std::copy(std::begin(slots), std::end(slots), before);
    memory.allocs = memory.frees = 0;
    dialogs = platform::ScriptedDialogs();
    // The trailing false makes this answer a cancel, given after typing into two boxes and
    // unchecking the flag.
    dialogs.Queue({{{"Edit1", "changed"}, {"Edit2", "changed"}}, {{"Compression", false}}, false});
    EXPECT_EQ(nbEditAction(id, slots), 0);
    EXPECT_EQ(memory.allocs, 0);
    EXPECT_EQ(memory.frees, 0);
    const std::vector<std::string> texts = {"a\xE0", "b", "c", "d", "1"};
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(slots[i], before[i]);
      EXPECT_EQ(Slot(i), texts[i]);
    }
  }
}

TEST_F(ParamDialogs, NoWindowSystemActsAsCancel) {
  // The cancelling backend stands in for a missing window system. The scripted backend is
  // reinstalled at the end, before TearDown restores the previous one.
  platform::SetDialogs(&platform::CancellingDialogs());
  Fill({"a", "b", "c", "1"});
  EXPECT_EQ(nbEditAction(1, slots), 0);
  EXPECT_EQ(Slot(0), "a");
  EXPECT_EQ(memory.allocs, 0);
  platform::SetDialogs(&dialogs);
}

// The put dialog hides the folder row; the extract dialog shows it.
TEST_F(ParamDialogs, PutDialogHidesTheFolderRow) {
  // Edit4 is hidden on the put form, so the backend records an error instead of typing into it. OK
  // still returns 1.
  dialogs.QueueOk({{"Edit4", "x"}});
  EXPECT_EQ(nbEditAction(1, slots), 1);
  ASSERT_EQ(dialogs.Errors().size(), 1u) << "the hidden box cannot be typed into";
  EXPECT_NE(dialogs.Errors()[0].find("Edit4 is hidden"), std::string::npos);
  // Resetting clears the expected error so TearDown's check passes. Freeing the slots lets the
  // next two actions start from null.
  dialogs = platform::ScriptedDialogs();
  for (int i = 0; i < 6; ++i) FreeHostString(&slots[i]);

  // Both actions use TDSDialog1. History entry 0 is the put form (action 1) and entry 1 the
  // extract form (action 2).
  dialogs.QueueOk();
  ASSERT_EQ(nbEditAction(1, slots), 1);
  dialogs.QueueOk();
  ASSERT_EQ(nbEditAction(2, slots), 1);
  const auto& put = dialogs.History().at(0).Form;
  const auto& extract = dialogs.History().at(1).Form;
  for (const platform::ControlDesc& control : put.Controls) {
    const bool folderRow = control.Name == "Label4" || control.Name == "Edit4" || control.Name == "l3";
    EXPECT_EQ(control.Visible, !folderRow) << control.Name;
  }
  for (const platform::ControlDesc& control : extract.Controls) EXPECT_TRUE(control.Visible) << control.Name;
  EXPECT_EQ(dialogs.History().at(0).Values.Texts.count("Edit4"), 0u)
      << "the put dialog binds no slot to Edit4";
}

// Kind is printed as a number. In the tables below, 0 goes with labels, 1 with edits, 2 with the
// check box, 3 with the bevel, 4 with OK and 5 with Cancel.
std::string ControlSummary(const platform::ControlDesc& c) {
  return c.Name + " " + std::to_string(static_cast<int>(c.Kind)) + " " + std::to_string(c.Left) + "," +
         std::to_string(c.Top) + "," + std::to_string(c.Width) + "," + std::to_string(c.Height) + " tab " +
         std::to_string(c.TabOrder);
}

// The forms as the library stores them: border, font, colour, captions
// turned into UTF-8, and the control table.
TEST(ParamForms, FormsMatchTheirControlTables) {
  // Builds the three forms directly, without a fixture or dialog backend.
  const platform::FormDesc d1 = DSDialog1Form(), d2 = DSDialog2Form(), d3 = DSDialog3Form();
  for (const platform::FormDesc* form : {&d1, &d2, &d3}) {
    SCOPED_TRACE(form->Name);
    EXPECT_TRUE(form->FixedBorder);
    EXPECT_TRUE(form->Centered);
    EXPECT_EQ(form->FontName, "MS Sans Serif");
    EXPECT_EQ(form->FontHeight, -11);
    EXPECT_EQ(form->Color, platform::kButtonFaceColor);
    const platform::ControlDesc* ok = FindControl(*form, "BitBtn1");
    const platform::ControlDesc* cancel = FindControl(*form, "BitBtn2");
    ASSERT_TRUE(ok && cancel);
    EXPECT_TRUE(ok->Default && !ok->Cancel && ok->Kind == ControlKind::OkButton);
    EXPECT_TRUE(cancel->Cancel && !cancel->Default && cancel->Kind == ControlKind::CancelButton);
    // The parameter forms show every text as it is, the password included.
    for (const platform::ControlDesc& control : form->Controls) EXPECT_FALSE(control.Masked) << control.Name;
  }
  EXPECT_EQ(d1.Caption, "veVazevid Свойства");
  EXPECT_EQ(d2.Caption, "veVazevid Свойства");
  EXPECT_EQ(d3.Caption, "Свойства");
  // Each form's size is compared as one pair, so a failure shows both width and height.
  EXPECT_EQ(std::make_pair(d1.ClientWidth, d1.ClientHeight), std::make_pair(346, 219));
  EXPECT_EQ(std::make_pair(d2.ClientWidth, d2.ClientHeight), std::make_pair(311, 171));
  EXPECT_EQ(std::make_pair(d3.ClientWidth, d3.ClientHeight), std::make_pair(311, 122));

  EXPECT_EQ(FindControl(d1, "Label1")->Caption, "Путь к файлу Хранилища или переменная:");
  EXPECT_EQ(FindControl(d1, "Label2")->Caption, "Путь к файлу который нужно добавить или извлечь:");
  EXPECT_EQ(FindControl(d1, "Label3")->Caption, "Пароль:");
  EXPECT_EQ(FindControl(d1, "Label4")->Caption, "Путь к папке в которую извлечь файл:");
  EXPECT_EQ(FindControl(d1, "Compression")->Caption, "Сжатый");
  EXPECT_EQ(FindControl(d2, "Label2")->Caption, "Текстовый файл внутри хранилища:");
  EXPECT_EQ(FindControl(d2, "Label4")->Caption, "№ строки:");
  EXPECT_EQ(FindControl(d2, "Compression")->Caption, "Сжатый");
  EXPECT_EQ(FindControl(d3, "Compression")->Caption, "Сжать");

  std::vector<std::string> got;
  for (const auto& c : d1.Controls) got.push_back(ControlSummary(c));
  // Controls that take no focus have tab -1. OK and Cancel come first in tab order, at 0 and 1.
  // Edit4 is listed after Compression but tabs before it, 5 against 6.
  const std::vector<std::string> want1 = {"Label1 0 4,6,0,0 tab -1",
                                          "Edit1 1 2,22,339,21 tab 2",
                                          "Label2 0 4,48,0,0 tab -1",
                                          "Edit2 1 2,64,339,21 tab 3",
                                          "Label3 0 4,90,0,0 tab -1",
                                          "Edit3 1 2,106,270,21 tab 4",
                                          "Compression 2 280,108,61,17 tab 6",
                                          "Label4 0 4,132,0,0 tab -1",
                                          "Edit4 1 4,148,337,21 tab 5",
                                          "Bevel1 3 0,176,341,0 tab -1",
                                          "l1 0 2,180,0,0 tab -1",
                                          "l2 0 0,196,0,0 tab -1",
                                          "l3 0 2,212,0,0 tab -1",
                                          "BitBtn1 4 155,183,91,29 tab 0",
                                          "BitBtn2 5 247,183,94,29 tab 1"};
  EXPECT_EQ(got, want1);
  got.clear();
  for (const auto& c : d2.Controls) got.push_back(ControlSummary(c));
  // The password row (Label3, Edit2) comes before the stored-file row (Label2, Edit3), matching
  // slot order rather than label numbering.
  const std::vector<std::string> want2 = {
      "Label1 0 4,6,0,0 tab -1",       "Edit1 1 2,22,306,21 tab 2",        "Label3 0 4,46,0,0 tab -1",
      "Edit2 1 4,60,231,21 tab 4",     "Compression 2 244,62,64,17 tab 6", "Label2 0 4,86,0,0 tab -1",
      "Edit3 1 4,102,230,21 tab 3",    "Label4 0 244,86,0,0 tab -1",       "Edit4 1 244,102,64,21 tab 5",
      "BitBtn1 4 117,138,94,29 tab 0", "BitBtn2 5 214,138,94,29 tab 1"};
  EXPECT_EQ(got, want2);
  got.clear();
  for (const auto& c : d3.Controls) got.push_back(ControlSummary(c));
  // The third form has only the storage and password rows plus the check box.
  const std::vector<std::string> want3 = {"Label1 0 4,6,0,0 tab -1",          "Edit1 1 2,22,305,21 tab 2",
                                          "Label3 0 4,46,0,0 tab -1",         "Edit2 1 2,60,241,21 tab 3",
                                          "Compression 2 252,62,55,17 tab 4", "BitBtn1 4 116,88,94,29 tab 0",
                                          "BitBtn2 5 213,88,94,29 tab 1"};
  EXPECT_EQ(got, want3);
}

}  // namespace
