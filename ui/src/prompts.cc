/*
 * Answers one set of prompts in three ways: with Qt's modal dialogs, from a queue of scripted
 * answers, or by printing a line and answering at once. A message gives back a button result; a
 * path or colour gives back an optional that is empty when cancelled, so callers treat all three
 * alike. The scripted variant sends every prompt through one matching step, which logs it and uses
 * up the front answer only when the kinds agree. Its queue and both logs share one mutex.
 */
#include "ui/prompts.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QMessageBox>

#include "platform/text.h"
#include "ui/qt_text.h"

namespace qv::ui {

int QtPrompts::MessageBox(QWidget* parent, std::u16string_view text, std::u16string_view caption,
                          Buttons buttons) {
  QMessageBox box(parent);
  box.setText(ToQ(text));
  box.setWindowTitle(ToQ(caption));
  switch (buttons) {
    case Buttons::kOk: box.setStandardButtons(QMessageBox::Ok); break;
    case Buttons::kOkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case Buttons::kYesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
  }
  // Qt treats a lone button, Cancel or No as the escape button, so Escape ends an Ok box with Ok
  // and a Yes/No box with No. The default case thus serves Cancel.
  switch (box.exec()) {
    case QMessageBox::Ok: return kResultOk;
    case QMessageBox::Yes: return kResultYes;
    case QMessageBox::No: return kResultNo;
    default: return kResultCancel;
  }
}

namespace {
// Qt's static file dialogs return an empty string on cancel; turning it into nullopt here means
// callers never receive an empty path.
std::optional<std::u16string> Chosen(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  return FromQ(path);
}
}  // namespace

std::optional<std::u16string> QtPrompts::OpenFile(QWidget* parent, std::u16string_view title,
                                                  std::u16string_view filter) {
  return Chosen(QFileDialog::getOpenFileName(parent, ToQ(title), {}, ToQ(filter)));
}
std::optional<std::u16string> QtPrompts::SaveFile(QWidget* parent, std::u16string_view title,
                                                  std::u16string_view filter) {
  // Qt itself asks before an existing file is chosen, and the path returned may name a file that
  // does not exist yet.
  return Chosen(QFileDialog::getSaveFileName(parent, ToQ(title), {}, ToQ(filter)));
}
std::optional<std::u16string> QtPrompts::Folder(QWidget* parent, std::u16string_view title) {
  return Chosen(QFileDialog::getExistingDirectory(parent, ToQ(title)));
}
std::optional<ColorRef> QtPrompts::Colour(QWidget* parent, ColorRef initial) {
  // The packed value is split into channels because its low byte is red: 0x00FFFF opens the dialog
  // on (255, 255, 0), yellow.
  QColor c = QColorDialog::getColor(QColor(RedOf(initial), GreenOf(initial), BlueOf(initial)),
                                    parent);
  // A cancelled dialog gives an invalid colour whose channels read 0; without this check a cancel
  // would look like a choice of black.
  if (!c.isValid()) return std::nullopt;
  return Rgb(c.red(), c.green(), c.blue());
}

namespace {
const char16_t* KindName(PromptKind kind) {
  switch (kind) {
    case PromptKind::kMessage: return u"message";
    case PromptKind::kOpenFile: return u"open file";
    case PromptKind::kSaveFile: return u"save file";
    case PromptKind::kFolder: return u"folder";
    case PromptKind::kColour: return u"colour";
  }
  return u"?";
}
}  // namespace

// Answers are used in the order they are added, and must be queued before their prompt is raised:
// a prompt never waits for one.
void ScriptedPrompts::Expect(Answer answer) {
  std::lock_guard<std::mutex> lock(mu_);
  script_.push_back(std::move(answer));
}
std::vector<Prompt> ScriptedPrompts::Shown() const {
  std::lock_guard<std::mutex> lock(mu_);
  return shown_;
}
std::vector<std::u16string> ScriptedPrompts::Unexpected() const {
  std::lock_guard<std::mutex> lock(mu_);
  return unexpected_;
}
// Counts the answers not yet used; zero at the end of a test means every scripted prompt was
// really raised.
std::size_t ScriptedPrompts::Pending() const {
  std::lock_guard<std::mutex> lock(mu_);
  return script_.size();
}

// Logs the prompt first, matched or not, so the shown list is complete. On a mismatch the front
// answer stays queued and can still meet a later prompt of its own kind, but it also holds back
// the answers behind it until then.
std::optional<ScriptedPrompts::Answer> ScriptedPrompts::Take(const Prompt& prompt) {
  std::lock_guard<std::mutex> lock(mu_);
  shown_.push_back(prompt);
  if (script_.empty() || script_.front().kind != prompt.kind) {
    unexpected_.push_back(std::u16string(KindName(prompt.kind)) + u": " + prompt.text);
    return std::nullopt;
  }
  Answer a = std::move(script_.front());
  script_.pop_front();
  return a;
}

int ScriptedPrompts::MessageBox(QWidget*, std::u16string_view text, std::u16string_view caption,
                                Buttons buttons) {
  auto a = Take({PromptKind::kMessage, std::u16string(text), std::u16string(caption), buttons});
  // The scripted button is returned as it is, without checking that the box offered it.
  return a ? a->button : kResultCancel;
}
std::optional<std::u16string> ScriptedPrompts::OpenFile(QWidget*, std::u16string_view title,
                                                        std::u16string_view filter) {
  auto a = Take({PromptKind::kOpenFile, std::u16string(title), std::u16string(filter)});
  // The answer's button is not looked at for paths: a script cancels by leaving the path empty.
  if (!a || a->path.empty()) return std::nullopt;
  return a->path;
}
std::optional<std::u16string> ScriptedPrompts::SaveFile(QWidget*, std::u16string_view title,
                                                        std::u16string_view filter) {
  auto a = Take({PromptKind::kSaveFile, std::u16string(title), std::u16string(filter)});
  if (!a || a->path.empty()) return std::nullopt;
  return a->path;
}
std::optional<std::u16string> ScriptedPrompts::Folder(QWidget*, std::u16string_view title) {
  auto a = Take({PromptKind::kFolder, std::u16string(title), {}});
  if (!a || a->path.empty()) return std::nullopt;
  return a->path;
}
std::optional<ColorRef> ScriptedPrompts::Colour(QWidget*, ColorRef) {
  auto a = Take({PromptKind::kColour, {}, {}});
  // Here the button decides, since the colour cannot: 0 is black, a valid choice.
  if (!a || a->button != kResultOk) return std::nullopt;
  return a->colour;
}

// The callable must not be empty, as each prompt calls it unchecked and an empty std::function
// throws.
ConsolePrompts::ConsolePrompts(std::function<void(const std::string&)> print)
    : print_(std::move(print)) {}

int ConsolePrompts::MessageBox(QWidget*, std::u16string_view text, std::u16string_view caption,
                               Buttons buttons) {
  // Takes the affirmative answer without waiting, so an Ok/Cancel question is accepted too, not
  // just acknowledged.
  int answer = buttons == Buttons::kYesNo ? kResultYes : kResultOk;
  print_("[prompt] " + platform::ToUtf8(caption) + ": " + platform::ToUtf8(text) + " -> " +
         (answer == kResultYes ? "Yes" : "OK") + "\n");
  return answer;
}
std::optional<std::u16string> ConsolePrompts::OpenFile(QWidget*, std::u16string_view title,
                                                       std::u16string_view) {
  // With nobody to name a path the prompt counts as cancelled, and the printed line is the only
  // trace of it.
  print_("[prompt] open file: " + platform::ToUtf8(title) + " -> Cancel\n");
  return std::nullopt;
}
std::optional<std::u16string> ConsolePrompts::SaveFile(QWidget*, std::u16string_view title,
                                                       std::u16string_view) {
  print_("[prompt] save file: " + platform::ToUtf8(title) + " -> Cancel\n");
  return std::nullopt;
}
std::optional<std::u16string> ConsolePrompts::Folder(QWidget*, std::u16string_view title) {
  print_("[prompt] folder: " + platform::ToUtf8(title) + " -> Cancel\n");
  return std::nullopt;
}
std::optional<ColorRef> ConsolePrompts::Colour(QWidget*, ColorRef) {
  print_("[prompt] colour -> Cancel\n");
  return std::nullopt;
}

}  // namespace qv::ui
