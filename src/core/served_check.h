#pragma once

// What a device's web server answered for each file of an image, held against the image: the
// comparison only, on values; fetching the answers is the network layer's part.

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "core/image_files.h"

// One file's answer as it came.
struct ServedAnswer {
  int status = 0;                         // the HTTP status; 0 when no answer came
  QByteArray reasonPhrase;                // "Not Found", as the server wrote it
  QByteArray location;                    // the Location header of a redirect
  std::optional<qint64> contentLength;    // the header, when the answer has one
  QByteArray contentEncoding;             // the header, as the server wrote it
  std::optional<QByteArray> contentType;  // the header, as the server wrote it, when it came
  QByteArray body;                        // what arrived, at most the length asked for
  bool cutOff = false;                    // more came (or was announced) than was asked for
  bool timedOut = false;                  // nothing arrived for the time allowed
  QString error;  // the network's reason when the answer did not end as it should
};

struct ServedFinding {
  enum Kind {
    Missing,   // any status other than 200
    Differs,   // a byte differs, or the lengths do
    Length,    // Content-Length disagrees with the body that came
    Encoding,  // Content-Encoding is not the stored form's: gzip for a gzip form, none else
    Type,      // Content-Type is not the one the device kit gives the name
    Failed,    // no answer, or one that stopped before its end
  };
  Kind kind = Missing;
  qsizetype file = 0;       // index into the image's files
  qint64 offset = 0;        // Differs: where the bytes first differ
  qint64 imageSize = 0;     // the file's size in the image
  qint64 servedSize = 0;    // the bytes that arrived
  bool servedMore = false;  // Differs: more were served than were read
  QByteArray expectedType;  // Type: what the kit's table gives the name asked for
  ServedAnswer answer;
};

// How a verify against a web server ended, for whoever tells it again (upgrade --events).
struct ServedVerdict {
  bool ok = false;
  qsizetype files = 0;     // the files asked for
  qsizetype problems = 0;  // those not served as the image holds them; all when none answered
  QString line;            // the verdict as printed
};

// The files a device can serve: the first of the chain with each name (the device's lookup
// finds that one), in chain order, as indexes into image.files.
QList<qsizetype> servableFiles(const ImageContents &image);

// The bytes a server may send for a file before the answer is cut off: enough to see that it is
// longer than the image's, never unbounded.
qint64 bodyLimitFor(const ImageEntry &file);

// Whether a Content-Encoding header says the body comes as it is stored: for a gzip form, gzip
// or x-gzip (the same coding, RFC 9110 8.4.1.3); for any other file, none or identity. A browser
// unpacks what the header says, whatever the bytes are.
bool encodingServesStoredForm(const QByteArray &contentEncoding, bool gzipForm);
// Whether a Content-Type header gives the media type `expected`; its parameters (a charset)
// and case do not change what a browser does with the file.
bool typeIs(const std::optional<QByteArray> &contentType, const QByteArray &expected);

// Nothing when the answer is the file, byte for byte, marked as the device kit marks it: the
// Content-Encoding of its stored form and the Content-Type that the kit's table gives the name
// asked for. A page stored gzip-compressed is asked for by its name without ".gz".
std::optional<ServedFinding> checkServed(const ImageFile &image, qsizetype file,
                                         const ServedAnswer &answer, bool gzipForm = false);
