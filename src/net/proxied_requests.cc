/*
 * Carries each proxied request through its connection's life: append() gathers the body per
 * connection, the first step() forwards the whole request and suspends the connection, and the
 * step() after the library resumes it returns the answer. The proxy's thread writes that answer
 * into a mutex-guarded mailbox and calls poke_, so that the server's loop runs wake(), which
 * resumes each held connection whose answer is in or that endAll() marked ending. The forward
 * callback touches only the mailbox and poke_, never calls_.
 */
#include "net/proxied_requests.h"

#include <microhttpd.h>

namespace {
HeaderList requestHeaders(MHD_Connection *c) {
  HeaderList headers;
  MHD_get_connection_values(
      c, MHD_HEADER_KIND,
      [](void *cls, MHD_ValueKind, const char *name, const char *value) {
        static_cast<HeaderList *>(cls)->append(
            std::pair(QByteArray(name), QByteArray(value ? value : "")));
        return MHD_YES;
      },
      &headers);
  // Drops hop-by-hop fields, including any that a Connection field names, so that they are not
  // passed on to the device.
  const QList<QByteArray> named = connectionNames(headers);
  headers.removeIf([&named](const auto &header) { return isHopByHop(header.first, named); });
  return headers;
}

// The query as sent: the library keeps its arguments apart, still percent-encoded (see
// keepEscapes), in their order.
QByteArray query(MHD_Connection *c) {
  QByteArray text;
  MHD_get_connection_values(
      c, MHD_GET_ARGUMENT_KIND,
      [](void *cls, MHD_ValueKind, const char *name, const char *value) {
        QByteArray &text = *static_cast<QByteArray *>(cls);
        // Rebuilds the query from the library's arguments in order: "a=1" and a bare "b" become
        // "?a=1&b".
        text += (text.isEmpty() ? "?" : "&") + QByteArray(name);
        if (value) text += "=" + QByteArray(value);
        return MHD_YES;
      },
      &text);
  return text;
}
}  // namespace

void ProxiedRequests::append(MHD_Connection *c, const char *data, size_t size) {
  calls_[c].body.append(data, qsizetype(size));
}

std::optional<ProxyAnswer> ProxiedRequests::step(MHD_Connection *c, const char *method,
                                                 const char *url) {
  Call &call = calls_[c];
  // The first step of a whole request: it is sent exactly once, and a later step only collects.
  if (!call.sent) {
    call.sent = call.held = true;
    ProxyRequest request{method, QByteArray(url) + query(c), requestHeaders(c), call.body};
    // The callback holds its own shared_ptr to the mailbox, so the mailbox outlives a forget()
    // that erases the Call before the answer arrives.
    proxy_.forward(std::move(request), [mailbox = call.mailbox, this](ProxyAnswer answer) {
      {
        const std::lock_guard lock(mailbox->mutex);
        mailbox->answer = std::move(answer);
      }
      poke_();
    });
    MHD_suspend_connection(c);
    return std::nullopt;
  }
  // Resumed by wake(): either the answer is in, or endAll() let the connection go without one.
  const std::lock_guard lock(call.mailbox->mutex);
  if (call.mailbox->answer) return std::move(*call.mailbox->answer);
  ProxyAnswer stopped;
  stopped.headers = {{"Content-Type", "text/plain"}, {"Cache-Control", "no-store"}};
  stopped.body = "502 Bad Gateway: serve is stopping\n";
  return stopped;
}

void ProxiedRequests::wake() {
  for (auto &[c, call] : calls_) {
    if (!call.held) continue;
    // An ending call is let go whether or not its answer has come, so that no connection stays
    // suspended when the daemon stops.
    bool in = call.ending;
    if (!in) {
      const std::lock_guard lock(call.mailbox->mutex);
      in = call.mailbox->answer.has_value();
    }
    if (!in) continue;
    call.held = false;
    MHD_resume_connection(c);
  }
}

void ProxiedRequests::endAll() {
  for (auto &[c, call] : calls_) call.ending = true;
  wake();
}
