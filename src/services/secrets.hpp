// The AI providers' keys in the desktop's credential store (the
// freedesktop.org Secret Service, through libsecret). One credential per
// provider id, bound to the service address it was given for: a key is only
// ever found again for that same address. Keys are never written anywhere
// else and never kept in memory between uses; every use asks the store.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/identity.hpp"

namespace secrets {

// The service name of every credential: the application identifier.
inline constexpr std::string_view SERVICE = identity::APP_ID;

// "System keychain unavailable: ..." in the current language; every failure
// of the store is reported with it.
std::string keychain_message();

// One credential: service SERVICE, account "ai-" followed by the provider id,
// and the service address the key belongs to.
struct Entry {
    std::string account;
    std::string address;
};

// Opens the handle of one credential: fails with `keychain_message` when no
// credential store can be reached.
std::expected<Entry, std::string> entry(std::string_view provider_id, std::string_view address);

// The key stored for the provider and that address, trimmed of white space;
// nothing when there is none, when it is blank or when the store fails.
std::optional<std::string> get(std::string_view provider_id, std::string_view address);

// Stores the key, trimmed, for the provider and that address, replacing what
// the provider had (for any address); a blank key deletes the provider's
// credentials, and deleting none is no failure. Any failure of the store
// gives `keychain_message`.
std::expected<void, std::string> set(std::string_view provider_id, std::string_view address,
                                     std::string_view key);

// The masked form shown for a key: "••••" and its last four characters when
// it has more than eight characters, else "••••" alone.
std::string hint(std::string_view key);

}  // namespace secrets
