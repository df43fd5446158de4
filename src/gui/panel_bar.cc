/*
 * Fixed-width labels placed side by side, each as tall as the bar; writing a text also makes it
 * the tooltip and emits the signal. Every accessor indexes through at(), so a panel outside 0 to
 * kPanels-1 throws std::out_of_range.
 */
#include "gui/panel_bar.h"

#include <QLabel>

PanelBar::PanelBar(QWidget *parent) : QWidget(parent) {
  for (int i = 0; i < kPanels; ++i) {
    QLabel *panel = new QLabel(this);
    panel->setObjectName(QStringLiteral("panel%1").arg(i));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setIndent(3);
    // A text longer than its panel is cut at the panel's edge; the tooltip still gives all of it.
    panel->setTextFormat(Qt::PlainText);
    panels_[i] = panel;
  }
}

void PanelBar::resizeEvent(QResizeEvent *) {
  // Panel i starts at i * 200, so panel 1 sits at x = 200 and a bar wider than 400 pixels shows
  // empty space after it.
  for (int i = 0; i < kPanels; ++i)
    panels_[i]->setGeometry(i * kPanelWidth, 0, kPanelWidth, height());
}

void PanelBar::setPanelText(int panel, const QString &text) {
  QLabel *label = panels_.at(panel);
  label->setText(text);
  label->setToolTip(text);
  emit panelTextChanged(panel, text);
}

QString PanelBar::panelText(int panel) const { return panels_.at(panel)->text(); }

void PanelBar::setPanelToolTip(int panel, const QString &toolTip) {
  panels_.at(panel)->setToolTip(toolTip);
}

QString PanelBar::panelToolTip(int panel) const { return panels_.at(panel)->toolTip(); }
