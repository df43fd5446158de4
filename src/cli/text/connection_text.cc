/*
 * Turns an upgrade event into a connection-panel text through statusText.
 */
#include "cli/text/connection_text.h"

#include "cli/text/status_text.h"

std::optional<QString> connectionText(const UpgradeEvent &event) {
  switch (event.kind) {
    case UpgradeEvent::Connecting:
      // Only these three kinds change the connection state and get a text.
      return statusText("lang_NowConn");
    case UpgradeEvent::Connected:
      return statusText("lang_YesConn");
    case UpgradeEvent::Closed:
      return statusText("lang_NoConn");
    case UpgradeEvent::Connect:
    case UpgradeEvent::Abandon:
    case UpgradeEvent::Send:
    case UpgradeEvent::BlockSent:
    case UpgradeEvent::Restart:
    case UpgradeEvent::TimedOut:
    case UpgradeEvent::Ended:
      return std::nullopt;
  }
  // Reached only for a value outside the listed kinds.
  return std::nullopt;
}
