/*
 * Tells which upgrade targets already serve a given manifest. readSkipCurrent turns the
 * --skip-current pattern into one server URL per target, in target order. checkCurrent then
 * fetches /webimg.json from each server and compares it with the image's manifest. The checks come
 * back in the order of the servers, so check i belongs to target i.
 */
#include "cli/commands/net/current_devices.h"

#include <algorithm>

#include "cli/commands/net/verify_live.h"
#include "net/page_fetch.h"

namespace {
const QByteArray kManifestPath = "/webimg.json";

// A device counts as current only on a 200 whose body is whole, not content-encoded and equal byte
// for byte to the manifest. The timeout is tested before the status so that a late answer is
// reported as late.
CurrentCheck verdict(const ServedAnswer &answer, const QByteArray &manifest, int timeoutMs) {
  // An encoded body cannot be compared byte for byte, so it is never taken as current.
  if (answer.status == 200 && !answer.cutOff && answer.contentEncoding.isEmpty() &&
      answer.body == manifest)
    return {{}, true, "serves this image's " + kManifestPath};
  if (answer.timedOut)
    return {{}, false, QStringLiteral("no whole answer within %1 ms").arg(timeoutMs)};
  if (answer.status == 0) return {{}, false, "no answer: " + answer.error};
  if (answer.status != 200)
    return {{}, false, QStringLiteral("answers %1 for %2").arg(answer.status).arg(kManifestPath)};
  return {{}, false, "serves another " + kManifestPath};
}
}  // namespace

std::optional<QList<QUrl>> readSkipCurrent(OptionReader &read, const QList<Target> &targets) {
  if (!read.isSet("skip-current")) return std::nullopt;
  const QString pattern = read.text("skip-current");
  // Without {host}, one address would stand for every device that names no web server.
  const bool anyWithout = std::any_of(targets.begin(), targets.end(),
                                      [](const Target &t) { return t.webUrl.isEmpty(); });
  // The refusal needs all three: no {host} in the pattern, some target without its own web URL,
  // and more than one target or a hosts file.
  if (!pattern.contains("{host}") && anyWithout && (targets.size() > 1 || read.isSet("hosts"))) {
    read.refuse("--skip-current: '" + pattern +
                "' names no {host}: every device would be asked at one address; give "
                "http://{host}/ or the like");
    return std::nullopt;
  }
  QList<QUrl> servers;
  for (const Target &target : targets) {
    // The first target whose URL does not read refuses the whole option, so no partial list is
    // returned.
    const Parsed<QUrl> url = serverUrlFrom(webServerFor(pattern, target));
    if (!url) {
      read.refuse("--skip-current: " + url.reason());
      return std::nullopt;
    }
    servers << *url.value();
  }
  return servers;
}

QList<CurrentCheck> checkCurrent(const QList<QUrl> &servers, const QByteArray &manifest,
                                 int concurrency, int timeoutMs) {
  PageRequest request;
  request.path = kManifestPath;
  // An answer longer than the manifest is cut off, and the cut-off test in verdict then fails it.
  request.bodyLimit = manifest.size();  // a longer answer is another manifest
  PageFetchOptions options;
  // A concurrency of zero or below is raised to 1, so the fetches always run.
  options.concurrency = std::max(concurrency, 1);
  options.timeoutMs = timeoutMs;
  const QList<ServedAnswer> answers = fetchFromEach(servers, request, options);
  QList<CurrentCheck> checks;
  for (qsizetype i = 0; i < servers.size(); ++i) {
    CurrentCheck check = verdict(answers[i], manifest, timeoutMs);
    // When no page URL can be built from a server, the bare server URL is reported instead.
    check.url = pageUrl(servers[i], kManifestPath).value_or(servers[i]).toString();
    checks << check;
  }
  return checks;
}
