#pragma once

#include <QString>
#include <memory>

class Dialogs;
class TForm1;

// The two seams of the shipped window, for the tests and benchmarks that can only run the
// program (an installed package, the start-up benchmark); not for users:
//   WEBUP_SCRIPTED_BUILD=START:MAX:FOLDER  the window types START and MAX, clicks "......", takes
//     FOLDER as the picked folder, prints panel 0's text and its tooltip (the file saved) on
//     stdout and ends: 0 when the image was saved, 1 otherwise. Message boxes go to stderr.
//   WEBUP_EXIT_AFTER_PAINT=1  the program ends once the window has been painted for the first
//     time.
class Probes {
 public:
  // Reads both variables once and removes them from the environment, so that nothing the window
  // starts inherits them. Call before the application object starts any thread.
  static Probes take();
  Probes(Probes &&) noexcept;
  ~Probes();

  // The dialogs the window must use instead of the real ones, or nullptr.
  Dialogs *dialogs() const { return dialogs_.get(); }
  // Shows the form and runs it to its end; returns the exit code.
  int run(TForm1 &form);

 private:
  Probes();

  QString start_, max_, folder_;  // the scripted build; folder_ is empty without one
  bool exitAfterPaint_ = false;
  std::unique_ptr<Dialogs> dialogs_;
};
