/*
 * Finds URLs in HTML, CSS and JavaScript bytes that would load from off the device.
 * onlineReferences picks a reader by extension. readHtml blanks comments and takes src and link
 * href attributes, then hands inline style and script bodies to readCss and readJavaScript with
 * their offset in the whole file. Every reader blanks comments with spaces but keeps newlines and
 * length, so an offset in the blanked text is an offset in the original and lines count as stored.
 * Only what needsInternet accepts is kept.
 */
#include "core/online_references.h"

#include <QRegularExpression>

#include "core/exclude.h"
#include "core/file_read.h"

namespace {
bool endsWithAny(const QByteArray &name, std::initializer_list<const char *> extensions) {
  const QByteArray lower = name.toLower();
  for (const char *extension : extensions)
    if (lower.endsWith(extension)) return true;
  return false;
}

int lineAt(const QByteArray &bytes, qsizetype offset) {
  return 1 + int(bytes.left(offset).count('\n'));
}

// `bytes` with every comment made blank but its newlines, so offsets and lines stay true.
// `lineComments` adds `//` comments (JavaScript); strings are skipped whole so that a "//" or a
// "/*" inside one is no comment.
QByteArray withoutComments(QByteArray bytes, bool lineComments) {
  const auto blank = [&bytes](qsizetype from, qsizetype to) {
    for (qsizetype i = from; i < to && i < bytes.size(); ++i)
      if (bytes[i] != '\n') bytes[i] = ' ';
  };
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    // A string in any of the three quotes is skipped to its matching quote; a backslash skips the
    // character after it, and an unclosed string runs to the end.
    if (c == '"' || c == '\'' || c == '`') {
      for (++i; i < bytes.size() && bytes[i] != c; ++i)
        if (bytes[i] == '\\') ++i;
    } else if (c == '/' && i + 1 < bytes.size() && bytes[i + 1] == '*') {
      // An unclosed block comment is blanked to the end; i is set one short of stop because the
      // loop's ++i follows.
      const qsizetype end = bytes.indexOf("*/", i + 2);
      const qsizetype stop = end < 0 ? bytes.size() : end + 2;
      blank(i, stop);
      i = stop - 1;
    } else if (lineComments && c == '/' && i + 1 < bytes.size() && bytes[i + 1] == '/') {
      qsizetype end = bytes.indexOf('\n', i);
      if (end < 0) end = bytes.size();
      blank(i, end);
      i = end - 1;
    }
  }
  return bytes;
}

// Where the URL a match found lies: quoted ("url") or bare ("bare").
std::pair<qsizetype, qsizetype> urlSpan(const QRegularExpressionMatch &match) {
  // When neither group matched, the span is empty; needsInternet refuses the empty URL, so nothing
  // is added.
  for (const char *group : {"url", "bare"})
    if (match.capturedStart(QLatin1String(group)) >= 0)
      return {match.capturedStart(QLatin1String(group)),
              match.capturedLength(QLatin1String(group))};
  return {0, 0};
}

void addMatches(QList<OnlineReference> &found, const QByteArray &text, const QByteArray &all,
                qsizetype base, const QRegularExpression &pattern) {
  const QString unicode = QString::fromLatin1(text);  // offsets stay byte offsets
  for (auto it = pattern.globalMatch(unicode); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    const auto [start, length] = urlSpan(match);
    // The URL is decoded as UTF-8 from the bytes at those offsets, not from the Latin-1 text the
    // pattern saw.
    const QString url = QString::fromUtf8(text.mid(start, length)).trimmed();
    // The line is counted in `all` at base + start, since `text` may be an inline body that starts
    // at base in the whole file.
    if (needsInternet(url)) found.append({lineAt(all, base + start), url});
  }
}

void readCss(QList<OnlineReference> &found, const QByteArray &css, const QByteArray &all,
             qsizetype base) {
  // Either a quoted URL closed by the same quote, or a bare one up to a parenthesis, quote or
  // blank; @import url(...) is caught here, since the @import pattern needs a quote.
  static const QRegularExpression url(
      R"re(url\(\s*(?:(["'])(?<url>(?:(?!\1).)*)\1|(?<bare>[^)"'\s]*))\s*\))re",
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression import(R"re(@import\s+(["'])(?<url>(?:(?!\1).)*)\1)re",
                                         QRegularExpression::CaseInsensitiveOption);
  const QByteArray text = withoutComments(css, false);
  addMatches(found, text, all, base, url);
  addMatches(found, text, all, base, import);
}

void readJavaScript(QList<OnlineReference> &found, const QByteArray &script, const QByteArray &all,
                    qsizetype base) {
  // The unquoted run before `from` stops at a semicolon or quote, so a match cannot reach into
  // another statement's string.
  static const QRegularExpression from(
      R"re(\b(?:import|export)\b[^;"'`]*?\bfrom\s*(["'])(?<url>(?:(?!\1).)*)\1)re");
  static const QRegularExpression bare(R"re(\bimport\s*(["'])(?<url>(?:(?!\1).)*)\1)re");
  // A $ in the string stops the match, so a template literal with ${...} is not taken as a fixed
  // URL.
  static const QRegularExpression dynamic(
      R"re(\bimport\s*\(\s*(["'`])(?<url>(?:(?!\1)[^$])*)\1\s*\))re");
  const QByteArray text = withoutComments(script, true);
  addMatches(found, text, all, base, from);
  addMatches(found, text, all, base, bare);
  addMatches(found, text, all, base, dynamic);
}

void readHtml(QList<OnlineReference> &found, const QByteArray &html) {
  // Comments blanked first; the inline blocks are read in their own tongue.
  QByteArray text = html;
  // Each <!-- ... --> is blanked but its newlines; an unclosed one runs to the end, and the search
  // resumes after it.
  for (qsizetype at = text.indexOf("<!--"); at >= 0; at = text.indexOf("<!--", at)) {
    qsizetype end = text.indexOf("-->", at + 4);
    end = end < 0 ? text.size() : end + 3;
    for (qsizetype i = at; i < end; ++i)
      if (text[i] != '\n') text[i] = ' ';
    at = end;
  }
  static const QRegularExpression tag(
      R"re(<(?<name>[a-zA-Z][a-zA-Z0-9-]*)(?<attributes>[^>]*)>)re");
  static const QRegularExpression src(
      R"re(\s(?<attr>src|href)\s*=\s*(?:(["'])(?<url>(?:(?!\2).)*)\2|(?<bare>[^\s>"']+)))re",
      QRegularExpression::CaseInsensitiveOption);
  const QString unicode = QString::fromLatin1(text);
  for (auto it = tag.globalMatch(unicode); it.hasNext();) {
    const QRegularExpressionMatch element = it.next();
    const QString name = element.captured("name").toLower();
    const QString attributes = element.captured("attributes");
    for (auto at = src.globalMatch(attributes); at.hasNext();) {
      const QRegularExpressionMatch attribute = at.next();
      // Any src loads its target, and href only on <link>, so an <a href> to elsewhere is not
      // reported.
      const bool loads = attribute.captured("attr").toLower() == "src" || name == "link";
      const auto [start, length] = urlSpan(attribute);
      // The URL's offset in the whole file is the attributes' start plus its place in them, read
      // from html at offsets blanking left unchanged.
      const qsizetype offset = element.capturedStart("attributes") + start;
      const QString url = QString::fromUtf8(html.mid(offset, length)).trimmed();
      if (loads && needsInternet(url)) found.append({lineAt(html, offset), url});
    }
    // Only <style> and <script> have inline bodies to read, and a script with a src attribute is
    // not read inline.
    if (name != "style" && name != "script") continue;
    if (name == "script" && attributes.contains(QRegularExpression(
                                R"(\ssrc\s*=)", QRegularExpression::CaseInsensitiveOption)))
      continue;
    const qsizetype bodyStart = element.capturedEnd();
    const qsizetype close = unicode.indexOf("</" + name, bodyStart, Qt::CaseInsensitive);
    const qsizetype bodyEnd = close < 0 ? text.size() : close;
    const QByteArray body = text.mid(bodyStart, bodyEnd - bodyStart);
    if (name == "style")
      readCss(found, body, html, bodyStart);
    else
      readJavaScript(found, body, html, bodyStart);
  }
}
}  // namespace

bool needsInternet(QStringView url) {
  return url.startsWith(u"//") || url.startsWith(u"http:", Qt::CaseInsensitive) ||
         url.startsWith(u"https:", Qt::CaseInsensitive);
}

QList<OnlineReference> onlineReferences(const QByteArray &name, const QByteArray &bytes) {
  QList<OnlineReference> found;
  // The extension is compared in lower case; any other file gives an empty list.
  if (endsWithAny(name, {".htm", ".html"}))
    readHtml(found, bytes);
  else if (endsWithAny(name, {".css"}))
    readCss(found, bytes, bytes, 0);
  else if (endsWithAny(name, {".js", ".mjs", ".cjs"}))
    readJavaScript(found, bytes, bytes, 0);
  // Readers append pattern by pattern, so the list is put in line order; the stable sort keeps
  // same-line matches in that order.
  std::stable_sort(
      found.begin(), found.end(),
      [](const OnlineReference &a, const OnlineReference &b) { return a.line < b.line; });
  return found;
}

QList<FileReference> onlineReferencesIn(const QByteArray &pickedFolder, const TFileListInfo &info) {
  QList<FileReference> found;
  for (const QByteArray &path : info.FileList) {
    if (!endsWithAny(path, {".htm", ".html", ".css", ".js", ".mjs", ".cjs"})) continue;
    const std::optional<QByteArray> bytes = readWhole(path, nullptr);
    if (!bytes) continue;  // changed under us: the pack says so
    const QByteArray name = excludeName(pickedFolder, path);
    for (const OnlineReference &reference : onlineReferences(name, *bytes))
      found.append({name, reference});
  }
  return found;
}
