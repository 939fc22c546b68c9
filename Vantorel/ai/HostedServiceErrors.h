#pragma once

#include <exception>

#include <QByteArray>
#include <QString>

// The messages of the maker's hosted AI service.
namespace HostedServiceErrors {

// The user-facing message for an error reply of the hosted service: chosen by the reply's
// error code ({"error":{"code":"…"}}, compared exactly), else by the status (429 is "busy"),
// already looked up in the launch interface language. Never fails.
QString hostedErrorMessage(const QByteArray& body, qint64 status);

// The error code of a hosted error body; empty when the body has none.
QString errorCode(const QByteArray& body);

// The message of a hosted request made while no account is signed in (no session token is
// stored): the request is refused before anything is sent.
QString signInRequiredMessage();

// Whether `failure` ended a request because the user must sign in first: no session token was
// stored, or the hosted service refused the one sent (HostedSessionRejected).
bool requiresSignIn(const std::exception_ptr& failure);

}  // namespace HostedServiceErrors

using HostedServiceErrors::hostedErrorMessage;
