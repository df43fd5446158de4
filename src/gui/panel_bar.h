#pragma once

#include <QString>
#include <QWidget>
#include <array>

class QLabel;

// A status bar of two fixed 200-pixel panels along the window's bottom edge. Panel 0 carries the
// texts of the actions, panel 1 the connection state; each keeps its text until it is written
// again, so a text stays in the language it was written in.
class PanelBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kPanels = 2;
  static constexpr int kPanelWidth = 200;

  explicit PanelBar(QWidget *parent = nullptr);

  void setPanelText(int panel, const QString &text);
  QString panelText(int panel) const;
  // Each text written is also its panel's tooltip; this replaces the tooltip alone, until the
  // next text.
  void setPanelToolTip(int panel, const QString &toolTip);
  QString panelToolTip(int panel) const;

 signals:
  // Every text written, also one equal to what the panel already shows: a text that is replaced
  // at once (the completion text before "1.bin" is saved) is still seen here.
  void panelTextChanged(int panel, const QString &text);

 protected:
  void resizeEvent(QResizeEvent *event) override;

 private:
  std::array<QLabel *, kPanels> panels_{};
};
