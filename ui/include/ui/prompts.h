// Every question or notice the windows put to the operator goes through one
// injectable interface: message boxes, file and folder choosers, the colour
// chooser. The Qt form shows real dialogs; the scripted form answers from a
// list and fails a test on a prompt it did not expect; the console form prints
// each prompt and answers it (a station without a display).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ui/colorref.h"

class QWidget;

namespace qv::ui {

// Button sets and results of a message box, as the system numbers them.
enum class Buttons { kOk = 0, kOkCancel = 1, kYesNo = 4 };
inline constexpr int kResultOk = 1;
inline constexpr int kResultCancel = 2;
inline constexpr int kResultYes = 6;
inline constexpr int kResultNo = 7;

enum class PromptKind { kMessage, kOpenFile, kSaveFile, kFolder, kColour };

struct Prompt {
  PromptKind kind = PromptKind::kMessage;
  std::u16string text;     // message text, or the chooser's title
  std::u16string caption;  // message caption, or the chooser's filter
  Buttons buttons = Buttons::kOk;
};

class Prompts {
 public:
  virtual ~Prompts() = default;
  // The pressed button (kResultOk ...).
  virtual int MessageBox(QWidget* parent, std::u16string_view text, std::u16string_view caption,
                         Buttons buttons = Buttons::kOk) = 0;
  // The chosen path; empty optional when cancelled.
  virtual std::optional<std::u16string> OpenFile(QWidget* parent, std::u16string_view title,
                                                 std::u16string_view filter) = 0;
  virtual std::optional<std::u16string> SaveFile(QWidget* parent, std::u16string_view title,
                                                 std::u16string_view filter) = 0;
  virtual std::optional<std::u16string> Folder(QWidget* parent, std::u16string_view title) = 0;
  virtual std::optional<ColorRef> Colour(QWidget* parent, ColorRef initial) = 0;
};

class QtPrompts : public Prompts {
 public:
  int MessageBox(QWidget* parent, std::u16string_view text, std::u16string_view caption,
                 Buttons buttons) override;
  std::optional<std::u16string> OpenFile(QWidget* parent, std::u16string_view title,
                                         std::u16string_view filter) override;
  std::optional<std::u16string> SaveFile(QWidget* parent, std::u16string_view title,
                                         std::u16string_view filter) override;
  std::optional<std::u16string> Folder(QWidget* parent, std::u16string_view title) override;
  std::optional<ColorRef> Colour(QWidget* parent, ColorRef initial) override;
};

// Answers prompts from a script, in order. A prompt of another kind than the
// next answer, or one past the end, is recorded in Unexpected() and answered
// with Cancel (no path, no colour). Any thread.
class ScriptedPrompts : public Prompts {
 public:
  struct Answer {
    PromptKind kind = PromptKind::kMessage;
    int button = kResultOk;
    std::u16string path;
    ColorRef colour = 0;
  };
  void Expect(Answer answer);
  void ExpectMessage(int button = kResultOk) { Expect({PromptKind::kMessage, button, {}, 0}); }
  // Every prompt shown so far.
  std::vector<Prompt> Shown() const;
  // Prompts that had no answer of their kind, as "kind: text".
  std::vector<std::u16string> Unexpected() const;
  std::size_t Pending() const;

  int MessageBox(QWidget* parent, std::u16string_view text, std::u16string_view caption,
                 Buttons buttons) override;
  std::optional<std::u16string> OpenFile(QWidget* parent, std::u16string_view title,
                                         std::u16string_view filter) override;
  std::optional<std::u16string> SaveFile(QWidget* parent, std::u16string_view title,
                                         std::u16string_view filter) override;
  std::optional<std::u16string> Folder(QWidget* parent, std::u16string_view title) override;
  std::optional<ColorRef> Colour(QWidget* parent, ColorRef initial) override;

 private:
  std::optional<Answer> Take(const Prompt& prompt);

  mutable std::mutex mu_;
  std::deque<Answer> script_;
  std::vector<Prompt> shown_;
  std::vector<std::u16string> unexpected_;
};

// Prints every prompt on a line of its own ("[prompt] caption: text") through
// `print` and answers OK (Yes for a yes/no box) or Cancel for the choosers.
class ConsolePrompts : public Prompts {
 public:
  explicit ConsolePrompts(std::function<void(const std::string&)> print);
  int MessageBox(QWidget* parent, std::u16string_view text, std::u16string_view caption,
                 Buttons buttons) override;
  std::optional<std::u16string> OpenFile(QWidget* parent, std::u16string_view title,
                                         std::u16string_view filter) override;
  std::optional<std::u16string> SaveFile(QWidget* parent, std::u16string_view title,
                                         std::u16string_view filter) override;
  std::optional<std::u16string> Folder(QWidget* parent, std::u16string_view title) override;
  std::optional<ColorRef> Colour(QWidget* parent, ColorRef initial) override;

 private:
  std::function<void(const std::string&)> print_;
};

}  // namespace qv::ui
