/*
 * Forms the attributes service, account and address for a provider's key and passes them to
 * libsecret's blocking calls. Both `get` and `set` go through `entry` first, which checks that a
 * store answers and builds the account name. `set` then works in two stages: it writes the new
 * key, then searches without the address and clears what it finds under other ones. Nothing but
 * the constant schema and service name is shared between calls, while `hint` works on text alone.
 */
#include "services/secrets.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <vector>

#include "shell/i18n.hpp"
#include "shell/text.hpp"

namespace secrets {

namespace {

// The attributes of our credentials. The address is part of what a lookup
// matches, so a key saved for one address is never sent to another. Lookups
// match these attributes alone, not the schema's name, which our own stores
// add: a key stored by another client (secret-tool, a keyring manager) with
// the same service, account and address is found too.
const SecretSchema* schema() {
    // Built once and kept for the life of the process, so the returned pointer stays valid. The
    // attribute with a null name ends the list.
    static const SecretSchema s = {"com.vontrel.desktop.ApiKey",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"address", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

// `unique_ptr` skips its deleter for a null pointer, so a call that reported no error needs no
// special case.
struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

// `secret_password_free` wipes the text before releasing it, which a plain `g_free` would not do.
struct PasswordFree {
    void operator()(gchar* p) const { secret_password_free(p); }
};

// A copy, because libsecret takes null-terminated strings and a `string_view` does not promise
// one.
const std::string service_name(SERVICE);

}  // namespace

std::string keychain_message() {
    return i18n::tr(
        "Trousseau du système indisponible : la clé n'a pas pu être enregistrée. Sous Linux, "
        "installez un trousseau (GNOME Keyring ou KWallet).",
        "System keychain unavailable: the key could not be saved. On Linux, install a keyring "
        "(GNOME Keyring or KWallet).");
}

std::expected<Entry, std::string> entry(std::string_view provider_id, std::string_view address) {
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw);
    Error error(raw);
    if (!service) return std::unexpected(keychain_message());
    // Only the connection was being tested: the `Entry` holds names, so our reference is given
    // back at once.
    g_object_unref(service);
    return Entry{"ai-" + std::string(provider_id), std::string(address)};
}

std::optional<std::string> get(std::string_view provider_id, std::string_view address) {
    auto e = entry(provider_id, address);
    if (!e) return std::nullopt;
    GError* raw = nullptr;
    std::unique_ptr<gchar, PasswordFree> secret(secret_password_lookup_sync(
        schema(), nullptr, &raw, "service", service_name.c_str(), "account", e->account.c_str(),
        "address", e->address.c_str(), nullptr));
    Error error(raw);
    // A key that was not found comes back as null with no error set; both cases give the same
    // answer.
    if (error || !secret) return std::nullopt;
    // `key` points into the buffer owned by `secret`, hence the copy returned below.
    std::string_view key = text::trim_space(secret.get());
    if (key.empty()) return std::nullopt;
    return std::string(key);
}

std::expected<void, std::string> set(std::string_view provider_id, std::string_view address,
                                     std::string_view key) {
    auto e = entry(provider_id, address);
    if (!e) return std::unexpected(e.error());
    std::string trimmed(text::trim_space(key));

    if (!trimmed.empty()) {
        // The new key first: a store that fails leaves the old one in place.
        std::string label = "Vontrel: " + e->account;
        GError* raw = nullptr;
        gboolean stored = secret_password_store_sync(
            schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), trimmed.c_str(), nullptr, &raw,
            "service", service_name.c_str(), "account", e->account.c_str(), "address",
            e->address.c_str(), nullptr);
        Error failed(raw);
        if (!stored || failed) return std::unexpected(keychain_message());
    }

    // One key per provider: what it had for other addresses goes, and a
    // blank key means none at all.
    GError* raw = nullptr;
    // The address is left out so that the provider's credentials match whatever their address;
    // without `SECRET_SEARCH_ALL` only the first match would come back.
    GList* found =
        secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &raw, "service",
                                    service_name.c_str(), "account", e->account.c_str(), nullptr);
    Error searched(raw);
    if (searched) return std::unexpected(keychain_message());
    std::vector<std::string> stale;
    for (GList* l = found; l; l = l->next) {
        GHashTable* attrs = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(l->data));
        auto* at = static_cast<const char*>(g_hash_table_lookup(attrs, "address"));
        std::string other = at ? at : "";
        // With a key just stored for B and an older one for A, the search finds both and only A
        // becomes stale; with a blank key both do.
        if (trimmed.empty() || other != e->address) stale.push_back(std::move(other));
        g_hash_table_unref(attrs);
    }
    g_list_free_full(found, g_object_unref);
    for (const auto& other : stale) {
        // GLib expects a null error pointer on entry, and the previous error already belongs to
        // its own `Error`.
        raw = nullptr;
        secret_password_clear_sync(schema(), nullptr, &raw, "service", service_name.c_str(),
                                   "account", e->account.c_str(), "address", other.c_str(),
                                   nullptr);
        Error cleared(raw);
        // The error decides, not the call's result, which is also false when nothing matched.
        if (cleared) return std::unexpected(keychain_message());
    }
    return {};
}

std::string hint(std::string_view key) {
    const std::string bullets = "\u2022\u2022\u2022\u2022";
    std::string valid = text::lossy_utf8(key);
    // Nine characters "abcdefghi" show "fghi" after the bullets; eight show none, as four would
    // reveal half the key.
    if (text::char_count(valid) > 8) return bullets + std::string(text::last_chars(valid, 4));
    return bullets;
}

}  // namespace secrets
