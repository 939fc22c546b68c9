#pragma once

#include "ai/AIError.h"

// The hosted AI service refused a request's session token (HTTP 401): the token signs no one
// in any more. Its text is the sign-in text, so that the user is led to sign in again rather
// than told to try later.
class HostedSessionRejected : public AIError {
public:
    HostedSessionRejected();
};
