#pragma once

#include <QByteArray>
#include <QString>
#include <QThreadPool>

// The window's save of "1.bin" on a worker thread, so that writing, syncing and renaming an image
// of any size never holds up the window: save() turns the window's event loop until the worker
// is done, as the scan gives way once per entry. Saves run one at a time, in the order asked, so
// a later build's image is the one left on disk.
class BackgroundSave {
 public:
  BackgroundSave();
  // Waits for a save still running: an image the user built is on disk whole before the
  // program ends.
  ~BackgroundSave();
  BackgroundSave(const BackgroundSave &) = delete;
  BackgroundSave &operator=(const BackgroundSave &) = delete;

  // saveImage() on the worker; returns once it has ended, and throws what it threw.
  void save(const QString &path, const QByteArray &image);

 private:
  QThreadPool worker_;
};
