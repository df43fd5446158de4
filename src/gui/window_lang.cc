#include "gui/window_lang.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>

#include "core/lang_rows.h"
#include "core/version.h"
#include "gui/panel_bar.h"
#include "gui/tform1.h"

void InitLang(TForm1 &form) {
  LoadUpgradeLang(form.LangList);
  ApplyLang(form);
}

void ApplyLang(TForm1 &form) {
  const TLangList &lang = form.LangList;
  auto text = [&lang](const char *key) { return lang.GetLang(QLatin1String(key)); };
  form.setWindowTitle(captionWithVersion(text("lang_Main_Title"), GetAppVersion()));
  // The application title: the name the task bar shows for the window, and the caption of the
  // program's message boxes. Not Qt's application display name, which X11 and Wayland would append
  // to the caption in the title bar.
  form.setWindowIconText(text("lang_Main_AppTitle"));
  form.CN1->setText(text("lang_Menu_Lang"));
  form.lbl2->setText(text("lang_lbl2"));
  form.lbl1->setText(text("lang_lbl1"));
  form.btn_Up->setText(text("lang_Upgrade"));
  form.Label1->setText(text("lang_Label1"));
  form.Label2->setText(text("lang_Label2"));
  form.Label3->setText(text("lang_Label3"));
}

void FreeLang(TForm1 &form) {
  for (QObject *component : form.findChildren<QObject *>())
    QObject::disconnect(component, nullptr, &form, nullptr);
}
