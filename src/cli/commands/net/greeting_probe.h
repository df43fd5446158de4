#pragma once

// A peer that takes the connection and says nothing to the greeting may be a web server (the
// lwIP device's :80, `webup serve`, Python's http.server): it waits for the end of a request
// line that never comes. Asked again on a connection of its own, the greeting followed by the
// rest of a request line (" / HTTP/1.0"), it answers, and the answer tells what it is.

#include <QByteArray>
#include <QList>
#include <QString>

struct ProbedPeer {
  QString host;
  quint16 port = 0;
};

// What each peer sent back, at most its first 64 bytes, each within `waitMs` (all at once);
// empty for a peer that sent nothing or could not be reached.
QList<QByteArray> greetingAnswers(const QList<ProbedPeer> &peers, int waitMs);

// How long to wait for that answer: a web server answers a bad request line at once, so no
// longer than a second, and never longer than a device has for an answer.
inline int probeMs(int answerMs) { return answerMs < 1000 ? answerMs : 1000; }

// Text that a web server would send, such as "HTTP/1.1 400 Bad Request": its first line.
// Empty when the bytes are no such text.
QString webAnswerLine(const QByteArray &answer);
