#include "gui/tform1.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include "core/protocol.h"
#include "gui/dialogs.h"
#include "gui/panel_bar.h"
#include "gui/upgrade_client.h"

namespace {
// The design is laid out in pixels for an 11-pixel sans font; a pixel size keeps texts and the
// absolute geometry in proportion whatever the screen's DPI. WenQuanYi Micro Hei carries both the
// Latin and the Chinese glyphs, so both languages look alike and fit the same boxes.
QFont windowFont() {
  QFont font;
  font.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Sans Serif")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  return font;
}

template <class W>
W *place(QWidget *parent, const char *name, int left, int top, int width, int height) {
  W *widget = new W(parent);
  widget->setObjectName(QLatin1String(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

QLabel *label(QWidget *parent, const char *name, int left, int top) {
  QLabel *l = place<QLabel>(parent, name, left, top, 85, 13);
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return l;
}
}  // namespace

TForm1::TForm1(Dialogs *dialogs, QWidget *parent) : QMainWindow(parent), dialogs_(dialogs) {
  if (!dialogs_) {
    ownDialogs_ = std::make_unique<QtDialogs>(this);
    dialogs_ = ownDialogs_.get();
  }
  setObjectName(QStringLiteral("Form1"));
  // A single border: minimise and close, no maximise; the fixed size below forbids resizing.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFont(windowFont());
  createControls();
  FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::createControls() {
  mm1 = new QMenuBar(this);
  mm1->setObjectName(QStringLiteral("mm1"));
  // The one item stands alone on the bar and acts on a click; it opens no menu.
  CN1 = new QAction(this);
  CN1->setObjectName(QStringLiteral("CN1"));
  mm1->addAction(CN1);
  setMenuBar(mm1);

  QWidget *client = new QWidget(this);
  client->setObjectName(QStringLiteral("client"));
  client->setFixedSize(kClientWidth, kClientHeight);
  setCentralWidget(client);
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  // Labels first: a label's box reaches under the box beside it, and the later sibling is drawn
  // on top, so a label never covers the edit box it names.
  lbl2 = label(client, "lbl2", 42, 42);
  Label3 = label(client, "Label3", 210, 41);
  Label1 = label(client, "Label1", 42, 79);
  Label2 = label(client, "Label2", 42, 116);
  lbl1 = label(client, "lbl1", 42, 153);

  edt_Ip = place<QLineEdit>(client, "edt_Ip", 114, 38, 87, 21);
  edt_Ip->setText(QStringLiteral("192.168.0.1"));

  cbbPort = place<QComboBox>(client, "cbbPort", 240, 38, 113, 21);
  cbbPort->setEditable(true);
  cbbPort->addItems({QString::number(protocol::kDefaultPort), QStringLiteral("1902")});
  cbbPort->setCurrentIndex(0);
  // Typing a port must not add it to the list; the two design ports stay the only items.
  cbbPort->setInsertPolicy(QComboBox::NoInsert);
  // What is typed is the port: an editable box would otherwise complete "1" to "1501".
  cbbPort->setCompleter(nullptr);

  edtStartAddr = place<QLineEdit>(client, "edtStartAddr", 114, 74, 239, 21);
  edtMaxSize = place<QLineEdit>(client, "edtMaxSize", 114, 111, 239, 21);

  edt_Path = place<QLineEdit>(client, "edt_Path", 114, 149, 181, 21);
  edt_Path->setReadOnly(true);

  btn1 = place<QPushButton>(client, "btn1", 304, 149, 49, 21);
  btn1->setText(QStringLiteral("......"));
  btn_Up = place<QPushButton>(client, "btn_Up", 40, 191, 353, 40);
  for (QPushButton *button : {btn1, btn_Up}) button->setAutoDefault(false);

  pb_WebUp = place<QProgressBar>(client, "pb_WebUp", 40, 254, 351, 17);
  pb_WebUp->setRange(0, 100);
  pb_WebUp->setValue(0);
  pb_WebUp->setTextVisible(false);
  pb_WebUp->setFocusPolicy(Qt::NoFocus);

  stat1 = place<PanelBar>(client, "stat1", 0, 293, kClientWidth, 19);

  setTabOrder(edt_Ip, edt_Path);
  setTabOrder(edt_Path, btn1);
  setTabOrder(btn1, btn_Up);
  setTabOrder(btn_Up, edtStartAddr);
  setTabOrder(edtStartAddr, edtMaxSize);
  setTabOrder(edtMaxSize, cbbPort);
  setTabOrder(cbbPort, edt_Ip);

  // The first box of the tab order has the focus when the window opens.
  edt_Ip->setFocus();

  connect(btn1, &QPushButton::clicked, this, &TForm1::btn1Click);
  connect(btn_Up, &QPushButton::clicked, this, &TForm1::btn_UpClick);
  connect(CN1, &QAction::triggered, this, &TForm1::CN1Click);

  CPClnt1 = new UpgradeClient(this);
  CPClnt1->setObjectName(QStringLiteral("CPClnt1"));
  connectUpgrade();

  // The design's place on the screen, where the screen is large enough; otherwise the window
  // manager places the window, so it never opens out of reach.
  const QRect design(753, 331, kClientWidth, kClientHeight);
  if (QScreen *screen = QGuiApplication::primaryScreen();
      screen && screen->availableGeometry().contains(design))
    move(design.topLeft());
}

void TForm1::FormCreate() {
  InitLang();
  stat1->setPanelText(1, LangList.GetLang(QStringLiteral("lang_NoConn")));
}

void TForm1::closeEvent(QCloseEvent *event) {
  FormClose();
  event->accept();
}

void TForm1::FormClose() {
  closed_ = true;
  FreeLang();
  // The user has asked the program to end: a transfer under way stops here, unfinished, rather
  // than going on unseen while the events still waiting are handled.
  CPClnt1->abandon();
}

void TForm1::CN1Click() {
  LangList.ChineseMode = !LangList.ChineseMode;
  ApplyLang();
}

void TForm1::ShowStatus(const QString &text) { stat1->setPanelText(0, text); }
