/*
 * Builds the page's policy and supplies the update settings: the host and key are macros the build
 * may define, empty otherwise, and the URL work is left to the updater.
 */
#include "webview/manifest.hpp"

#include "services/updater.hpp"

#ifndef VONTREL_UPDATE_HOST
#define VONTREL_UPDATE_HOST ""
#endif
#ifndef VONTREL_UPDATE_PUBKEY
#define VONTREL_UPDATE_PUBKEY ""
#endif

namespace webview {

// The space after "ipc:" and the ";" opening the next literal keep HTTP_IPC_ORIGIN a separate
// source, still inside connect-src.
std::string content_security_policy() {
    return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
           "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self' ipc: " +
           std::string(HTTP_IPC_ORIGIN) +
           "; object-src 'none'; base-uri 'none'; frame-src 'none'; form-action 'none'";
}

std::string update_endpoint() {
    return updater::endpoint_for(VONTREL_UPDATE_HOST);
}

std::string update_pubkey() {
    return VONTREL_UPDATE_PUBKEY;
}

std::string expand_update_url(std::string_view endpoint, std::string_view version,
                              std::string_view target, std::string_view arch,
                              std::string_view bundle_type) {
    return updater::expand_url(endpoint, version, target, arch, bundle_type);
}

}  // namespace webview
