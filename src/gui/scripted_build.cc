#include "gui/scripted_build.h"

#include <QLineEdit>
#include <QPushButton>
#include <cstdio>

#include "gui/panel_bar.h"
#include "gui/tform1.h"

ScriptedBuild scriptedBuildFromEnvironment() {
  const QString value = qEnvironmentVariable("WEBUP_SCRIPTED_BUILD");
  // The folder comes last, so it may hold colons itself.
  const qsizetype first = value.indexOf(':');
  const qsizetype second = first < 0 ? -1 : value.indexOf(':', first + 1);
  if (second < 0) return {};
  return {value.left(first), value.mid(first + 1, second - first - 1), value.mid(second + 1)};
}

int runScriptedBuild(TForm1 &form, const ScriptedBuild &build) {
  form.edtStartAddr->setText(build.start);
  form.edtMaxSize->setText(build.max);
  form.btn1->click();  // the build runs to its end inside the click
  const QString status = form.stat1->panelText(0);
  std::printf("%s\n%s\n", status.toUtf8().constData(),
              form.stat1->panelToolTip(0).toUtf8().constData());
  return status == form.LangList.GetLang(QStringLiteral("lang_SaveOk")) ? 0 : 1;
}
