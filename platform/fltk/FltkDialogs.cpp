/*
 * Shows a described form as a modal FLTK window and copies the edited values back only when an OK
 * button closes it. ShowModal opens the X display on demand, maps the form's font, size and
 * colour, creates one widget per control in tab order, then runs the FLTK loop until a button, Esc
 * or the close box hides the window. Button callbacks reach the local `ok` flag and the window
 * through Close records kept in `closers`, which must outlive that loop. One static backend is
 * registered as the default dialogs at start-up.
 */
#include "platform/fltk/FltkDialogs.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Secret_Input.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {
namespace {

// The closest FLTK face to a Windows font name.
Fl_Font FontFor(const std::string& name) {
  if (name.find("Courier") != std::string::npos) return FL_COURIER;
  // "Serif" counts only at the start, so "MS Sans Serif" (where "Serif" is at position 8) still
  // falls through to Helvetica.
  if (name.find("Times") != std::string::npos || name.find("Serif") == 0) return FL_TIMES;
  return FL_HELVETICA;  // "MS Sans Serif" and the other sans faces
}

bool OpenDisplay() {
  // Without a non-empty DISPLAY, or when the server cannot be reached, this returns false and
  // ShowModal returns false without showing anything.
  if (fl_display != nullptr) return true;
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return false;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  fl_open_display(display);
  return true;
}

class FltkBackend final : public IDialogs {
 public:
  bool ShowModal(const FormDesc& form, FormValues& values) override {
    if (!OpenDisplay()) return false;
    const Fl_Font font = FontFor(form.FontName);
    // A negative height is taken as its magnitude and zero means 11; for example, -13 and 13 both
    // give size 13.
    const Fl_Fontsize size =
        form.FontHeight < 0 ? -form.FontHeight : (form.FontHeight > 0 ? form.FontHeight : 11);
    // Color holds 0xRRGGBB: shifting by 16 and 8 and casting to uchar keeps one byte each for red,
    // green and blue.
    const Fl_Color face = fl_rgb_color(static_cast<uchar>(form.Color >> 16),
                                       static_cast<uchar>(form.Color >> 8), static_cast<uchar>(form.Color));

    auto window = std::make_unique<Fl_Double_Window>(form.ClientWidth, form.ClientHeight);
    window->copy_label(form.Caption.c_str());
    window->color(face);
    window->labelfont(font);
    window->labelsize(size);
    bool ok = false;
    // The close box and Esc only hide the window, so `ok` stays false and `values` is left
    // untouched.
    window->callback([](Fl_Widget* w, void*) { w->hide(); });  // Esc or close: cancel

    // Navigation follows child order, so tab stops come first in tab order.
    std::vector<const ControlDesc*> order;
    for (const ControlDesc& c : form.Controls) order.push_back(&c);
    std::stable_sort(order.begin(), order.end(), [](const ControlDesc* a, const ControlDesc* b) {
      // A negative TabOrder sorts after every real tab stop, and stable_sort keeps form order
      // among equal keys.
      const int ka = a->TabOrder < 0 ? 1 << 20 : a->TabOrder;
      const int kb = b->TabOrder < 0 ? 1 << 20 : b->TabOrder;
      return ka < kb;
    });
    std::map<std::string, Fl_Input*> edits;
    std::map<std::string, Fl_Check_Button*> checks;
    struct Close {
      bool* Ok;
      Fl_Window* Window;
      bool Value;
    };
    // Each Close is held by unique_ptr, so the address given to a button callback stays valid when
    // the vector grows.
    std::vector<std::unique_ptr<Close>> closers;
    // Sets the current font so fl_width below measures label captions in the form's face and size.
    fl_font(font, size);
    for (const ControlDesc* c : order) {
      Fl_Widget* widget = nullptr;
      switch (c->Kind) {
        case ControlKind::Label: {
          const int w =
              c->Width > 0 ? c->Width : std::max(1, static_cast<int>(fl_width(c->Caption.c_str())) + 2);
          const int h = c->Height > 0 ? c->Height : size + 2;
          widget = new Fl_Box(c->Left, c->Top, w, h);
          widget->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
          break;
        }
        case ControlKind::Edit: {
          auto* input = c->Masked ? new Fl_Secret_Input(c->Left, c->Top, c->Width, c->Height)
                                  : new Fl_Input(c->Left, c->Top, c->Width, c->Height);
          const std::string& text = values.Texts[c->Name];
          input->value(text.data(), static_cast<int>(text.size()));
          input->textfont(font);
          input->textsize(size);
          // Keyed by name, so controls that share a name leave only the last widget to be read
          // back.
          edits[c->Name] = input;
          widget = input;
          break;
        }
        case ControlKind::CheckBox: {
          auto* check = new Fl_Check_Button(c->Left, c->Top, c->Width, c->Height);
          check->value(values.Checked[c->Name] ? 1 : 0);
          check->color(face);
          checks[c->Name] = check;
          widget = check;
          break;
        }
        case ControlKind::Bevel:
          widget = new Fl_Box(FL_ENGRAVED_FRAME, c->Left, c->Top, c->Width, c->Height > 0 ? c->Height : 2,
                              nullptr);
          break;
        case ControlKind::OkButton:
        case ControlKind::CancelButton: {
          Fl_Button* button = c->Default ? new Fl_Return_Button(c->Left, c->Top, c->Width, c->Height)
                                         : new Fl_Button(c->Left, c->Top, c->Width, c->Height);
          if (c->Cancel) button->shortcut(FL_Escape);
          button->color(face);
          closers.push_back(
              std::make_unique<Close>(Close{&ok, window.get(), c->Kind == ControlKind::OkButton}));
          button->callback(
              [](Fl_Widget*, void* data) {
                auto* close = static_cast<Close*>(data);
                *close->Ok = close->Value;
                close->Window->hide();
              },
              closers.back().get());
          widget = button;
          break;
        }
      }
      if (c->Kind != ControlKind::Bevel)
        widget->copy_label(c->Caption.empty() ? nullptr : c->Caption.c_str());
      widget->labelfont(font);
      widget->labelsize(size);
      // Hidden controls are still created, and their values are still read back on OK.
      if (!c->Visible) widget->hide();
    }
    window->end();
    // Equal minimum and maximum sizes keep the user from resizing the window.
    if (form.FixedBorder)
      window->size_range(form.ClientWidth, form.ClientHeight, form.ClientWidth, form.ClientHeight);
    if (form.Centered) window->position((Fl::w() - form.ClientWidth) / 2, (Fl::h() - form.ClientHeight) / 2);
    window->set_modal();
    window->show();
    while (window->shown()) Fl::wait();
    // Values are written back only after OK, and only for the names collected in `edits` and
    // `checks`.
    if (ok) {
      for (const auto& [name, input] : edits) values.Texts[name] = std::string(input->value(), input->size());
      for (const auto& [name, check] : checks) values.Checked[name] = check->value() != 0;
    }
    // Deleting the window also deletes every child widget created with new above; Fl::flush then
    // pushes out the pending display changes.
    window.reset();
    Fl::flush();
    return ok;
  }

  bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) override {
    return RunInputQuery(*this, caption, prompt, value);
  }
};

// Registers the window backend as the program's default at start-up.
[[maybe_unused]] const bool registered = (SetDefaultDialogs(&FltkDialogs()), true);

}  // namespace

// A function-local static, so the one backend is built on first use, including the call from the
// start-up registration.
IDialogs& FltkDialogs() {
  static FltkBackend backend;
  return backend;
}

}  // namespace platform
