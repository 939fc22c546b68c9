#pragma once

#include <stdexcept>

#include <QCoro/QCoroTask>

#include "platform/CancellationToken.h"
#include "usage/ProductUsageReporter.h"

// The usage reporter's own HTTP transport. Each request gets a network access manager of its
// own, with no cookie jar that keeps anything, no cache and redirects refused (a 3xx answer
// is the final answer), so no connection, cookie or cached response outlives a request.
// Only the status code is kept: the response body is read and dropped as it arrives.
namespace UsageTransport {

// A request that ended without an HTTP status: no connection, a time-out, no address.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Limits {
    // The longest time without any progress of the exchange.
    int idleMs = 8'000;
    // The longest time for the whole exchange.
    int totalMs = 10'000;
};

// Sends `request` and answers its HTTP status code (0 for a response that is not HTTP), or
// throws `Error`. Cancelling `token` aborts the exchange at once and throws `TaskCancelled`, so
// no request (nor the network thread behind it) outlives the one who asked for it.
QCoro::Task<int> send(ProductUsageReporter::Request request, CancellationToken token, Limits limits = {});

}  // namespace UsageTransport
