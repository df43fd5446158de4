#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QLocale>

#include "core/build.h"
#include "core/hex.h"
#include "core/scan.h"
#include "gui/background_save.h"
#include "gui/bin_location.h"
#include "gui/dialogs.h"
#include "gui/guarded.h"
#include "gui/pack_status.h"
#include "gui/panel_bar.h"
#include "gui/tform1.h"
#include "gui/upgrade_client.h"

namespace {
// Thrown from the scan's hook once the window has been closed, to end the build at once. Not a
// std::exception, so that it passes the error box by and is caught in btn1Click itself.
struct BuildAbandoned {};
}  // namespace

void TForm1::setImage(QByteArray image) {
  WebBuf = std::move(image);
  WebSize = WebBuf.size();
  // The next connection sends it; a transfer already connected keeps the image it started with,
  // so the device never gets blocks of two images.
  CPClnt1->setImage(WebBuf);
}

QString TForm1::binPath() const {
  const QString folder = binFolder.isEmpty() ? defaultBinFolder() : binFolder;
  return QDir(folder).filePath(QStringLiteral("1.bin"));
}

// The build: reads the start address and the maximum size, lets the user pick the folder, packs it
// into the image held in memory and saves "1.bin".
//
// The scan lets the window handle its events once per entry, so anything can run in the middle:
// another build (it runs to its end first), an upgrade, the language switch, the window's close.
// Everything this build needs is therefore local to it, and the image held in memory changes only
// in one step, after the new one is complete, with no event handled between the packing and the
// save. Once the window has been closed the user has asked the program to end: the build stops
// quietly, shows nothing more and writes nothing.
void TForm1::btn1Click() {
  const auto text = [this](const char *key) { return LangList.GetLang(QLatin1String(key)); };
  try {
    guarded(dialogs(), [&] {
      const QString startText = edtStartAddr->text();
      const QString maxText = edtMaxSize->text();
      if (startText.isEmpty() || maxText.isEmpty()) {
        ShowStatus(text("lang_Input"));
        return;
      }
      // Both numbers are read before the picker opens; the start address first, so a bad one is
      // the one reported.
      const quint32 start = HexStrToInt(startText);
      const quint32 maxSize = HexStrToInt(maxText);

      const QString folder = dialogs().pickFolder(text("lang_TsSelectWeb"));
      if (folder.isEmpty()) {
        ShowStatus(text("lang_SelectPath"));
        return;
      }
      edt_Path->setText(folder);
      edt_Path->setToolTip(folder);

      ShowStatus(text("lang_Scanning"));
      TFileListInfo info;
      const QByteArray dir = QFile::encodeName(folder);
      // The scan and the packing give way to other events once per entry, so the window stays
      // responsive; they build into buffers of their own, so nothing that runs meanwhile (a
      // second build, an upgrade) sees a half-built image.
      const ScanHook giveWay = [this] {
        QCoreApplication::processEvents();
        if (closed_) throw BuildAbandoned{};
      };
      ScanFolder(normalizeFolder(dir), info, giveWay);  // the path field's trim
      leaveOut(info, QFile::encodeName(binPath()));     // the last build's own 1.bin, as pack does
      ShowStatus(text("lang_Init"));

      PackResult result = packImage(dir, info, start, maxSize, NameEncoding::Gbk, giveWay);
      if (result.outcome == PackOutcome::NoFiles) return;  // "lang_Init" stays
      if (result.outcome == PackOutcome::TooLarge) {       // the maximum typed, not the default's
        ShowStatus(
            LangList.GetLang("lang_SizeMax").arg(QLocale(QLocale::English).toString(maxSize)));
        return;
      }
      if (result.outcome != PackOutcome::Packed) {
        ShowStatus(LangList.GetLang(packStatusKey(result.outcome)) + result.detail);
        return;
      }

      ShowStatus(text("lang_Completed") + QString::number(result.length) + text("lang_CanUp"));
      setImage(std::move(result.image));
      // A failed save leaves the new image in memory and the completion text in the panel. The
      // window goes on answering while the worker saves; a window closed meanwhile still gets
      // its image saved whole, and shows nothing more.
      const QString bin = binPath();
      saver_.save(bin, WebBuf);
      if (closed_) return;
      ShowStatus(text("lang_SaveOk"));
      // Installed, the file is not beside the program: say where it went.
      stat1->setPanelToolTip(0, bin);
    });
  } catch (const BuildAbandoned &) {
  }
}
