/*
 * Hands an address or local file to the desktop's default handler, writing a line to standard
 * error when the address is invalid or empty or the handler fails.
 */
#include "platform/ShellOpen.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <cstdio>

#include "platform/StderrLine.h"

namespace platform {

bool openUrl(const QUrl& url) {
  if (!url.isValid() || url.isEmpty()) {
    platform::stderrLine("open: not a valid address: %s", qPrintable(url.toString()));
    return false;
  }
  const bool ok = QDesktopServices::openUrl(url);
  if (!ok) platform::stderrLine("open %s: failed", qPrintable(url.toString()));
  return ok;
}

bool openFile(const QString& path) {
  // A relative path is resolved against the current working folder before it becomes a file
  // address.
  return openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

// Strict mode makes malformed text an invalid address, which openUrl then refuses.
bool openAddress(const QString& text) { return openUrl(QUrl(text.trimmed(), QUrl::StrictMode)); }

}  // namespace platform
