/*
 * Decides whether `serve --proxy` passes a request on. refusal() takes the Host from the
 * absolute-form target or from the Host fields, lets it through only via ours(), and then refuses
 * a cross-site request that is not a read. namesManifest() tells whether a path, once decoded and
 * normalised, is the manifest's.
 */
#include "net/proxy_guard.h"

#include <QUrl>

namespace {
ProxyAnswer refused(int status, const QByteArray &text) {
  ProxyAnswer answer;
  answer.status = status;
  answer.headers = {{"Content-Type", "text/plain"}, {"Cache-Control", "no-store"}};
  answer.body = text;
  return answer;
}

// The host of a Host field: "[::1]:8080" is "::1", "Example.COM.:80" is "example.com".
QByteArray hostOf(QByteArray field) {
  field = field.trimmed().toLower();
  // A bracketed IPv6 literal with no closing ']' gives an empty host, which ours() then refuses.
  if (field.startsWith('[')) {
    const qsizetype end = field.indexOf(']');
    return end < 0 ? QByteArray() : field.mid(1, end - 1);
  }
  const qsizetype colon = field.indexOf(':');
  if (colon >= 0) field.truncate(colon);
  // One trailing dot is dropped, so "localhost." counts as "localhost".
  if (field.endsWith('.')) field.chop(1);
  return field;
}
}  // namespace

bool ProxyGuard::ours(const QByteArray &field) const {
  const QByteArray host = hostOf(field);
  if (host == "localhost") return true;
  QHostAddress literal;
  // Only the canonical spellings a browser sends: "127.1" or "2130706433" as a name is not
  // an address to it.
  if (!literal.setAddress(QString::fromLatin1(host)) ||
      literal.toString().toLatin1().toLower() != host)
    return false;
  // When serve listens on every address, any canonical literal is taken as its own.
  if (listen_ == QHostAddress::Any || listen_ == QHostAddress::AnyIPv4 ||
      listen_ == QHostAddress::AnyIPv6)
    return true;  // a name cannot stand behind an address literal
  return literal.isEqual(listen_, QHostAddress::ConvertV4MappedToIPv4);
}

std::optional<ProxyAnswer> ProxyGuard::refusal(const QByteArray &method, const QByteArray &target,
                                               QList<QByteArray> host,
                                               const QList<QByteArray> &fetchSite) const {
  if (const qsizetype scheme = target.indexOf("://"); !target.startsWith('/') && scheme > 0) {
    const QByteArray authority = target.mid(scheme + 3);
    const qsizetype end = authority.indexOf('/');
    host = {end < 0 ? authority : authority.left(end)};
  }
  // More than one Host field is refused outright; no Host field at all passes this check.
  if (host.size() > 1 || (host.size() == 1 && !ours(host.first())))
    return refused(421,
                   "421 Misdirected Request: serve passes requests on to the device only when "
                   "their Host names the address serve listens on, or localhost; open the URL "
                   "serve printed.\n");
  const bool reads = method == "GET" || method == "HEAD";
  // Any one of several Sec-Fetch-Site fields saying cross-site is enough, but only for methods
  // other than GET and HEAD.
  for (const QByteArray &site : fetchSite)
    if (!reads && site.trimmed().compare("cross-site", Qt::CaseInsensitive) == 0)
      return refused(403, "403 Forbidden: serve does not pass on to the device a " + method +
                              " that a page of another site sent (Sec-Fetch-Site: cross-site).\n");
  return std::nullopt;
}

bool namesManifest(const QByteArray &path) {
  // Latin-1 keeps each decoded byte as one character. "//a/../%77ebimg.json" decodes to
  // "//a/../webimg.json", loses its leading slashes and normalises to "/webimg.json".
  QString decoded = QString::fromLatin1(QByteArray::fromPercentEncoding(path));
  while (decoded.startsWith('/')) decoded.remove(0, 1);
  QUrl url;
  url.setPath('/' + decoded, QUrl::DecodedMode);
  return url.adjusted(QUrl::NormalizePathSegments).path() == "/webimg.json";
}
