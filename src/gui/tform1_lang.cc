#include <QAction>
#include <QLabel>
#include <QPushButton>

#include "core/lang_rows.h"
#include "core/version.h"
#include "gui/tform1.h"

// Fills the table with its rows and writes the English texts into the window. Runs once, while
// the window is being created.
void TForm1::InitLang() {
  LoadUpgradeLang(LangList);
  ApplyLang();
}

// Writes the texts of the current language into the window: the caption with the version, the
// application title, the language switch, the five labels and the upgrade button. Nothing else:
// status panels, "......", the edit boxes and the port list keep what they show.
void TForm1::ApplyLang() {
  auto text = [this](const char *key) { return LangList.GetLang(QLatin1String(key)); };
  setWindowTitle(captionWithVersion(text("lang_Main_Title"), GetAppVersion()));
  // The application title: the name the task bar shows for the window, and the caption of the
  // program's message boxes. Not Qt's application display name, which X11 and Wayland would append
  // to the caption in the title bar.
  setWindowIconText(text("lang_Main_AppTitle"));
  CN1->setText(text("lang_Menu_Lang"));
  lbl2->setText(text("lang_lbl2"));
  lbl1->setText(text("lang_lbl1"));
  btn_Up->setText(text("lang_Upgrade"));
  Label1->setText(text("lang_Label1"));
  Label2->setText(text("lang_Label2"));
  Label3->setText(text("lang_Label3"));
}

// Takes the table out of use when the window closes. The table is a member of the window, so it is
// released with the window and no handler can ever hold a dangling table. What must not happen is
// a handler asking it for a text after the close: an event already waiting (a socket notification,
// the time-out, a click) can still be handled before the event loop stops. So FreeLang cuts every
// connection from the window's components (all of them children of the window) into its handlers;
// from then on no handler runs. A handler already running further up the stack when the window
// closes (a build giving way inside the folder scan) still finds every row in place.
void TForm1::FreeLang() {
  for (QObject *component : findChildren<QObject *>())
    disconnect(component, nullptr, this, nullptr);
}
