#pragma once

#include <QByteArray>
#include <QMainWindow>
#include <QString>
#include <memory>

#include "core/lang.h"
#include "gui/background_save.h"
#include "gui/upgrade_presenter.h"

class Dialogs;
class PanelBar;
class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenuBar;
class QProgressBar;
class QPushButton;
class UpgradeClient;

// The one window of the program: every control of the build and of the upgrade, the status bar
// through which results are reported, and the language switch. Controls keep their design names
// (also as object names) and absolute positions inside a 457 x 312 client area below the menu.
class TForm1 : public QMainWindow {
  Q_OBJECT
 public:
  static constexpr int kClientWidth = 457;
  static constexpr int kClientHeight = 312;

  // Without dialogs the window opens the real ones; tests hand in a fake. The dialogs must outlive
  // the window.
  explicit TForm1(Dialogs *dialogs = nullptr, QWidget *parent = nullptr);
  ~TForm1() override;

  // Sets status panel 0, the panel of the actions' texts.
  void ShowStatus(const QString &text);

  // The last image built, which the upgrade sends; empty until a build succeeds. Its length is
  // WebSize, always: both change together, only through setImage.
  const QByteArray &image() const { return WebBuf; }
  qint64 imageSize() const { return WebSize; }
  void setImage(QByteArray image);

  // Where the build saves "1.bin"; empty means defaultBinFolder(). Tests point it elsewhere.
  QString binFolder;

  // How long the upgrade waits for each answer of the device (tmr_TimeOut): 3000 ms by design.
  // Tests shorten it.
  void setAnswerTimeout(int milliseconds);

  // The text table. It is a member so that it lives exactly as long as every handler that reads
  // it; see FreeLang for how closing keeps handlers away from it.
  TLangList LangList;

  QLabel *lbl1 = nullptr;
  QLineEdit *edt_Path = nullptr;
  QPushButton *btn1 = nullptr;
  QPushButton *btn_Up = nullptr;
  QProgressBar *pb_WebUp = nullptr;
  QLabel *lbl2 = nullptr;
  QLineEdit *edt_Ip = nullptr;
  PanelBar *stat1 = nullptr;
  QMenuBar *mm1 = nullptr;
  QAction *CN1 = nullptr;
  QLabel *Label1 = nullptr;
  QLineEdit *edtStartAddr = nullptr;
  QLabel *Label2 = nullptr;
  QLineEdit *edtMaxSize = nullptr;
  QLabel *Label3 = nullptr;
  QComboBox *cbbPort = nullptr;
  // The connection to the device, with its answer timer tmr_TimeOut inside, carrying out the
  // upgrade session; a child of the window, so that closing the window cuts its events off.
  UpgradeClient *CPClnt1 = nullptr;

 public slots:
  void btn1Click();    // the build (tform1_build.cc)
  void btn_UpClick();  // the upgrade (tform1_upgrade.cc)
  void CN1Click();

 private slots:
  // The window's side of each event of the upgrade (tform1_upgrade.cc): the client and the
  // session have done the socket's and the timer's part; these show the rest.
  void CPClnt1Connecting(const UpgradeShownList &shown);
  void CPClnt1Connect(const UpgradeShownList &shown);
  void CPClnt1Disconnect(const UpgradeShownList &shown);
  void CPClnt1Read(const UpgradeShownList &shown);
  void CPClnt1Error(const UpgradeShownList &shown);
  void tmr_TimeOutTimer(const UpgradeShownList &shown);

 protected:
  void closeEvent(QCloseEvent *event) override;

 private:
  void createControls();
  void FormCreate();
  void FormClose();
  void connectUpgrade();
  void SendWebUpData(const UpgradeShownList &shown);
  void showUpgrade(const UpgradeShownList &shown);

  // The window's texts (tform1_lang.cc).
  void InitLang();
  void ApplyLang();
  void FreeLang();

  Dialogs &dialogs() { return *dialogs_; }
  QString binPath() const;

  QByteArray WebBuf;
  qint64 WebSize = 0;
  // Set once the window has been closed: a build still giving way inside its scan then stops.
  bool closed_ = false;
  BackgroundSave saver_;  // "1.bin" is written on its worker

  std::unique_ptr<Dialogs> ownDialogs_;
  Dialogs *dialogs_;
};
