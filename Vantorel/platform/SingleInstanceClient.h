#pragma once

#include <string>
#include <string_view>

// The launching side of the one-instance rule, in plain C++ and socket calls with no Qt: the
// launcher (launcher/) links this alone, so `vantorel --capture` reaches a running instance
// without loading the program's libraries, and SingleInstance uses it for the same requests
// and the same socket path. A request is one line ("reopen", or "action NAME"); the instance
// answers "ok" once it has taken it.
namespace SingleInstanceClient {

enum class HandOver {
    // A running instance took the request.
    handedOver,
    // No instance listens (or only a stale socket of one that ended is left).
    noInstance,
    // An instance holds the socket but did not answer in time.
    unresponsive,
};

inline constexpr int kHandOverTimeoutMs = 3000;
// An action name is 1 to this many lower-case letters.
inline constexpr std::size_t kLongestActionName = 32;
// A request or an answer is one short line; a peer that sends more is dropped.
inline constexpr std::size_t kLongestLineBytes = 64;
inline constexpr std::string_view kReopenRequest = "reopen\n";
inline constexpr std::string_view kActionRequestPrefix = "action ";
inline constexpr std::string_view kTakenAnswer = "ok\n";
inline constexpr std::string_view kSocketName = "vantorel.instance";
// What a launch prints when it ends because the instance did not answer.
inline constexpr const char* kUnresponsiveMessage = "vantorel: another instance is running but does not answer\n";

// The folder the socket lives in: $XDG_RUNTIME_DIR when `runtimeDir` names an absolute path of
// a folder that `uid` owns and nobody else may enter; otherwise `fallbackParent`/vantorel-UID
// (the listening side makes it, private to the user). Another user's folder, or one open to
// others, would let them take the socket and the launches sent to it.
std::string runtimeFolder(const char* runtimeDir, unsigned uid, std::string_view fallbackParent = "/tmp");
// runtimeFolder() of this process's environment and user, with the socket's name.
std::string defaultSocketPath();
// True when `folder` is a folder `uid` owns that no one else may read, write or enter.
bool isPrivateFolder(const std::string& folder, unsigned uid);

// True for a name handOverAction sends and the listening side accepts.
bool isValidActionName(std::string_view action);

// Asks the instance listening on `socketPath` to reopen, waiting at most `timeoutMs` for its
// answer. Blocks.
HandOver handOverReopen(const std::string& socketPath, int timeoutMs = kHandOverTimeoutMs);
// Asks it to run `action`; a name isValidActionName refuses is not sent (unresponsive).
HandOver handOverAction(const std::string& socketPath, std::string_view action, int timeoutMs = kHandOverTimeoutMs);

}  // namespace SingleInstanceClient
