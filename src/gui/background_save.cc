#include "gui/background_save.h"

#include <QEventLoop>
#include <exception>

#include "core/save_image.h"

BackgroundSave::BackgroundSave() {
  worker_.setMaxThreadCount(1);
  worker_.setExpiryTimeout(-1);  // one thread for the window's life, not one per build
}

BackgroundSave::~BackgroundSave() { worker_.waitForDone(); }

void BackgroundSave::save(const QString &path, const QByteArray &image) {
  QEventLoop waiting;
  std::exception_ptr failure;
  bool done = false;
  // The image is shared, never copied: a build that replaces the window's image meanwhile
  // leaves this one alive until its save has ended.
  worker_.start([&waiting, &failure, &done, path, image] {
    try {
      saveImage(path, image);
    } catch (...) {
      failure = std::current_exception();
    }
    // Through the window's own queue: what the worker wrote is seen once this runs.
    QMetaObject::invokeMethod(
        &waiting,
        [&waiting, &done] {
          done = true;
          waiting.quit();
        },
        Qt::QueuedConnection);
  });
  waiting.exec();
  // The program quitting ends every event loop at once: the save is then waited for here.
  if (!done) worker_.waitForDone();
  if (failure) std::rethrow_exception(failure);
}
