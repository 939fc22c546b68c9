#pragma once

class QNetworkAccessManager;
class QNetworkRequest;

// The program's HTTPS clients (the AI service, the membership service, usage statistics) talk
// to services that must not be able to follow the user: no cookie is sent or kept, nothing is
// cached, and a redirect is never followed (a reply that redirects is an error of its own).
namespace StatelessNetwork {

// Gives `network` a cookie jar that keeps nothing, no cache and manual redirects.
void prepare(QNetworkAccessManager& network);

// Makes `request` always reach the network, store nothing in a cache, carry and save no
// cookie, and follow no redirect.
void prepare(QNetworkRequest& request);

}  // namespace StatelessNetwork
