#include "gui/run_window.h"

#include <QApplication>

#include "gui/deferred_icon_style.h"
#include "gui/probes.h"
#include "gui/tform1.h"

int runWindow(int &argc, char **argv, const WindowOptions &options) {
  // Before the application object, which may start threads that read the environment.
  Probes probes = Probes::take();
  QApplication app(argc, argv);
  QApplication::setStyle(new DeferredIconStyle);  // the application owns it
  TForm1 form(probes.dialogs());
  applyWindowOptions(options, form);
  return probes.run(form);
}
