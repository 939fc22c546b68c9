/*
 * Builds the rejected-session error from the shared sign-in text, which requiresSignIn compares.
 */
#include "ai/HostedSessionRejected.h"

#include "ai/HostedServiceErrors.h"

HostedSessionRejected::HostedSessionRejected()
    : AIError(HostedServiceErrors::signInRequiredMessage())
{ }
