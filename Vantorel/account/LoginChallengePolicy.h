#pragma once

#include <optional>

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include "account/AccountServiceSettings.h"
#include "account/WebLoginProof.h"

// What the security-verification window lets its web view load and which page messages it
// takes, apart from the web engine: the main frame shows the verification page and nothing
// else; frames inside it come only from the bot-check service over https on port 443.
namespace LoginChallengePolicy {

constexpr qsizetype kMaxTokenBytes = 2048;

// The verification page with its "language" item; nothing when the service address is not
// usable (then the window is never shown). Only a build's https origin or the loopback test
// address yields a page.
std::optional<QUrl> pageURL(const AccountServiceSettings& settings, const QString& language);

// `url` is the page itself: equal to it, same scheme, no user or password.
bool isChallengePage(const QUrl& url, const QUrl& pageURL);
// A frame may show about:blank, about:srcdoc, or an https address on the bot-check host at
// the default port without user or password.
bool isAllowedFrameURL(const QUrl& url, const QString& botCheckHost);

// What one page message asks for.
struct Message {
    enum class Kind { token, ready, failed };
    Kind kind;
    QString token;  // for `token`
};
// A message body of exactly one text entry: "token" (1 to 2,048 UTF-8 bytes) or "status"
// ("ready", "error", "expired"); anything else gives nothing and is ignored.
std::optional<Message> parseMessage(const QVariantMap& body);

}  // namespace LoginChallengePolicy
