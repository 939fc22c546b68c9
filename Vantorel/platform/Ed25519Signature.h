#pragma once

#include <QByteArray>

// Ed25519 detached signatures (libsodium): whether a 64-byte signature of a message was made
// with the private half of a 32-byte public key. Wrong sizes never verify.
namespace Ed25519Signature {

constexpr qsizetype kPublicKeyBytes = 32;
constexpr qsizetype kSignatureBytes = 64;

bool verify(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey);

}  // namespace Ed25519Signature
