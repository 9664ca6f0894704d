#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

class SecretStore;

//! The Quorvel login token in one secret-store item (service AppEnvironment::secretServiceApi,
//! account "desktop-login-session"), stored as its UTF-8 bytes and nothing else.
namespace SessionStore {

inline constexpr const char* account = "desktop-login-session";

enum class Prompt {
    allowed, //!< the operator asked: the desktop may ask to unlock the keyring
    never, //!< the launch: a locked keyring holds no saved login
};

//! The saved token; empty when there is none or it cannot be read (no Secret Service, refused, not UTF-8,
//! locked while no prompt is allowed).
QCoro::Task<QString> load(std::shared_ptr<SecretStore> secrets, Prompt prompt);

//! Deletes the item, then adds `token` unless it is empty, as one job of the store (jobs run in the order
//! they were asked for). True when the item now holds exactly the token, or for the empty token once the
//! delete was attempted; false when the add failed (no item is left) or the store did not answer in time.
QCoro::Task<bool> save(std::shared_ptr<SecretStore> secrets, QString token);

} // namespace SessionStore
