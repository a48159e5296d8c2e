// Stand-ins for the window's services: a file dialog that answers from a
// queue and records what it was asked, a message box and a help viewer that
// record what they were shown, and an end of the program that is counted.
#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>
#include <vector>

#include "Form1.h"
#include "Services.h"

namespace zerbilo::ui::testing {

class FakePicker final : public FilePicker {
 public:
  std::deque<std::optional<QString>> answers;  // nullopt: the user cancels
  std::vector<FileDialogRequest> requests;

  std::optional<QString> Pick(QWidget*, const FileDialogRequest& request) override {
    requests.push_back(request);
    if (answers.empty() || !answers.front().has_value()) {
      if (!answers.empty()) answers.pop_front();
      return std::nullopt;
    }
    const QString answer = *answers.front();
    answers.pop_front();
    return answer;
  }
};

class FakeMessages final : public MessageBoxService {
 public:
  QStringList texts;
  std::vector<bool> busyWhenShown;  // was the busy pointer on when the box came up

  void Show(QWidget*, const QString& text) override {
    texts << text;
    busyWhenShown.push_back(QApplication::overrideCursor() != nullptr);
  }
};

class FakeHelp final : public HelpViewer {
 public:
  QStringList shown;
  void Show(QWidget*, const QString& helpFile) override { shown << helpFile; }
};

// A Form1 wired to fakes; the fakes stay owned by the window.
struct FakeWorld {
  FakePicker* picker = nullptr;
  FakePicker* imagePicker = nullptr;  // the graph window's "画像として保存"
  FakeMessages* messages = nullptr;
  FakeHelp* help = nullptr;
  int ends = 0;

  Form1Services Services(const QString& exeDir = {}) {
    Form1Services s;
    auto p = std::make_unique<FakePicker>();
    auto i = std::make_unique<FakePicker>();
    auto m = std::make_unique<FakeMessages>();
    auto h = std::make_unique<FakeHelp>();
    picker = p.get();
    imagePicker = i.get();
    messages = m.get();
    help = h.get();
    s.filePicker = std::move(p);
    s.imagePicker = std::move(i);
    s.messages = std::move(m);
    s.helpViewer = std::move(h);
    s.endProgram = [this] { ++ends; };
    s.exeDir = exeDir;
    return s;
  }
};

}  // namespace zerbilo::ui::testing
