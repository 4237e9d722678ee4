/*
 * Asks a server which release is current, decides whether it may replace this program, and
 * installs it. `check` fetches a JSON document, compares versions, vets the signature and keeps
 * the release under a number; `install` needs that number, vets the release again and downloads it
 * into a temporary file beside the program. The bytes are hashed as they are written, and the
 * signature is checked against that hash before the rename, so a refused file leaves the program
 * as it was. The kept release and its number share a mutex, and an atomic flag admits one download
 * at a time. Failures travel as translated or plain text in `std::expected`.
 */
#include "services/updater.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>

#include "shell/durable_writes.hpp"
#include "shell/file_io.hpp"
#include "shell/i18n.hpp"
#include "shell/json_read.hpp"
#include "shell/process.hpp"
#include "shell/store.hpp"
#include "shell/temporaries.hpp"
#include "shell/test_switches.hpp"
#include "shell/text.hpp"
#include "shell/units.hpp"

namespace updater {

namespace {

using i18n::tr;
using nlohmann::ordered_json;

// The double-brace names are filled in by `expand_url` just before a check; until then the address
// is a template.
constexpr std::string_view FEED_PATH =
    "/updates/latest.json?v={{current_version}}&os={{target}}&arch={{arch}}";
// 1 << 20 is 1,048,576 bytes. The answer is held whole in memory, so its size needs a bound.
constexpr size_t DOCUMENT_LIMIT = 1 << 20;
// Progress messages are sent at most once per this many bytes.
constexpr uint64_t PROGRESS_STEP = 256 * 1024;

// The search goes on after the inserted text, so a value that contains `what` is not expanded
// again and the loop ends. `what` must not be empty: an empty text is found at every position.
void replace_all(std::string& s, std::string_view what, std::string_view with) {
    size_t pos = 0;
    while ((pos = s.find(what, pos)) != std::string::npos) {
        s.replace(pos, what.size(), with);
        pos += with.size();
    }
}

// A template that has been through a URL encoder carries its braces as %7B and %7D, in either
// letter case, so those spellings are replaced as well as the plain one.
void replace_placeholder(std::string& s, std::string_view name, std::string_view value) {
    std::string n(name);
    replace_all(s, "{{" + n + "}}", value);
    replace_all(s, "%7B%7B" + n + "%7D%7D", value);
    replace_all(s, "%7b%7b" + n + "%7d%7d", value);
}

// Each entry point that needs curl or sodium calls this first, whichever comes first and on
// whichever thread. `call_once` makes later callers wait until the set-up is finished.
void libraries_ready() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        if (sodium_init() < 0) std::fputs("libsodium : initialisation impossible\n", stderr);
    });
}

std::string unreachable(std::string_view why) {
    return text::subst(tr("Impossible de joindre le serveur de mises à jour : {}",
                          "Could not reach the update server: {}"),
                       {why});
}

std::string bad_status(long status) {
    return text::subst(
        tr("Le serveur de mises à jour a répondu {}.", "The update server answered {}."),
        {std::to_string(status)});
}

std::string invalid_key() {
    return tr("La clé publique des mises à jour de ce programme est illisible.",
              "This program's update public key cannot be read.");
}

std::string invalid_signature() {
    return tr("La signature de la mise à jour est illisible : rien n'a été installé.",
              "The update's signature cannot be read: nothing was installed.");
}

std::string signature_mismatch() {
    return tr("La signature de la mise à jour ne correspond pas : rien n'a été installé.",
              "The update's signature does not verify: nothing was installed.");
}

std::string other_key() {
    return tr("La mise à jour est signée par une autre clé : rien n'a été installé.",
              "The update is signed with another key: nothing was installed.");
}

std::string legacy_signature() {
    return tr(
        "La mise à jour est signée sous l'ancienne forme de minisign, qui n'est plus "
        "acceptée : rien n'a été installé.",
        "The update is signed in minisign's legacy form, which is no longer accepted: "
        "nothing was installed.");
}

std::string unbound_signature() {
    return tr(
        "La signature de la mise à jour ne dit pas pour quelle version et quel système elle "
        "vaut : rien n'a été installé.",
        "The update's signature does not say which version and system it is for: nothing "
        "was installed.");
}

std::string too_large(uint64_t limit) {
    return text::subst(tr("La mise à jour dépasse {} : rien n'a été installé.",
                          "The update is larger than {}: nothing was installed."),
                       {units::human(limit)});
}

std::string stopped() {
    return tr("Téléchargement interrompu : rien n'a été installé.",
              "Download stopped: nothing was installed.");
}

// Whole minutes are shown as minutes and the rest as seconds rounded up: 600000 gives "10 min",
// 90000 gives "90 s", 1500 gives "2 s".
std::string took_too_long(int ms) {
    const std::string limit = ms % 60000 == 0 ? std::to_string(ms / 60000) + " min"
                                              : std::to_string((ms + 999) / 1000) + " s";
    return text::subst(tr("Le téléchargement de la mise à jour a dépassé {} : rien n'a été "
                          "installé.",
                          "The update download took longer than {}: nothing was installed."),
                       {limit});
}

// The bytes of a base64 text (standard alphabet), none when it is not one.
std::optional<std::string> unbase64(std::string_view text) {
    libraries_ready();
    std::string t(text::trim(text));
    // Decoded bytes are fewer than the characters they come from, so the text's own length is room
    // enough; the real length is set afterwards.
    std::string out(t.size(), '\0');
    size_t len = 0;
    // With no list of characters to ignore and no end pointer, sodium fails on a stray character
    // or on text left over after the padding, rather than returning the part it could read.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), t.data(),
                          t.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

// Copies exactly N bytes whatever the length of `from`, so callers check the size of the decoded
// data beforehand.
template <size_t N>
void copy_to(std::array<uint8_t, N>& to, std::string_view from) {
    std::memcpy(to.data(), from.data(), N);
}

// Ties the handle to its scope, so that the many early returns of a request need no cleanup of
// their own.
struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Curl = std::unique_ptr<CURL, CurlDeleter>;

// A handle with what every request of the updater shares: HTTP and HTTPS
// only, redirects only to HTTPS, no proxy for the loopback address.
Curl new_request(const std::string& url, char* errbuf) {
    libraries_ready();
    Curl c(curl_easy_init());
    if (!c) return c;
    CURL* h = c.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Plain HTTP is let through here because `check_address` accepts it for the loopback; that
    // function holds the narrower rule and runs before the request.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    // Keeps libcurl from using signals for its time-outs, which would not be sound in a program
    // with several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Vontrel/0.9.0");
    // libcurl keeps this pointer and does not copy the buffer. Callers declare the buffer before
    // the handle, so it is destroyed after it.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    // An empty first byte is how `curl_text` knows that libcurl left no detailed message.
    errbuf[0] = '\0';
    return c;
}

// Prefers the message of this very transfer, which can name the host or the cause, to the general
// text of the code.
std::string curl_text(CURLcode code, const char* errbuf) {
    return errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
}

// The body of a GET, at most `limit` bytes, with the final status.
struct Body {
    std::string text;
    size_t limit = DOCUMENT_LIMIT;
    // Tells a body over the limit apart from other failures: libcurl reports both as a write
    // error.
    bool too_big = false;
};

size_t body_write(char* data, size_t size, size_t n, void* user) {
    auto* b = static_cast<Body*>(user);
    size_t len = size * n;
    // Tested before the append, so the text never grows past the limit; a body of exactly `limit`
    // bytes is accepted.
    if (b->text.size() + len > b->limit) {
        b->too_big = true;
        // A count other than the one offered makes libcurl abandon the transfer.
        return 0;
    }
    b->text.append(data, len);
    return len;
}

std::expected<std::string, std::string> get_document(const std::string& url, int timeout_ms,
                                                     long* status) {
    // Any HTTP status counts as success here, and the caller judges it. `status` is written only
    // when the transfer worked.
    char errbuf[CURL_ERROR_SIZE];
    Curl c = new_request(url, errbuf);
    if (!c) return std::unexpected(unreachable("curl"));
    Body body;
    struct curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
    curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms));
    curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, body_write);
    curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &body);
    CURLcode code = curl_easy_perform(c.get());
    // libcurl uses the list without copying it, so it is freed only once the transfer is over.
    curl_slist_free_all(headers);
    // Looked at before the code, which would otherwise turn an answer that is too long into a
    // server that cannot be reached.
    if (body.too_big)
        return std::unexpected(tr("La réponse du serveur de mises à jour est trop longue.",
                                  "The update server's answer is too long."));
    if (code != CURLE_OK) return std::unexpected(unreachable(curl_text(code, errbuf)));
    curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, status);
    return std::move(body.text);
}

// The state of one download: the temporary file, the hash, the progress.
struct Download {
    // Borrowed from `put_in_place`, whose durable write opened it; nothing here closes it.
    int fd = -1;
    // BLAKE2b state fed with each chunk once it is on file, so at the end it stands for what was
    // written.
    crypto_generichash_state hash;
    // Stays at or below `limit`, which lets `download_write` subtract the two without wrapping
    // round.
    uint64_t received = 0;
    uint64_t limit = 0;
    bool too_big = false;
    // Bytes taken in since the last Progress message.
    uint64_t unsent = 0;
    bool started = false;
    // 0 until a response status has been read, which happens at the first body bytes or after the
    // transfer when no body came.
    long status = 0;
    // The errno of a failed write, kept because libcurl's own code says only that the callback
    // gave up.
    int write_error = 0;
    CURL* curl = nullptr;
    // This pointer and the two below refer to objects of the caller or the updater, which outlive
    // the transfer.
    const OnMessage* on_message = nullptr;
    const std::function<bool()>* live = nullptr;
    const std::atomic<bool>* stopped = nullptr;

    void send(ordered_json m) const {
        if (*on_message) (*on_message)(m);
    }
    // Called at the first body bytes and again after the transfer, so that an empty body is
    // announced too; the flag keeps the message single.
    void start() {
        if (started) return;
        started = true;
        // libcurl answers -1 when the server gave no length, and the message then carries null
        // instead of a number.
        curl_off_t length = -1;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        ordered_json data;
        data["contentLength"] =
            length >= 0 ? ordered_json(static_cast<uint64_t>(length)) : ordered_json(nullptr);
        send({{"event", "Started"}, {"data", data}});
    }
    // Messages carry the bytes since the previous one, not a running total: the receiver adds them
    // up, and the sum after the last flush is the size received.
    void flush() {
        if (unsent == 0) return;
        send({{"event", "Progress"}, {"data", {{"chunkLength", unsent}}}});
        unsent = 0;
    }
};

size_t download_write(char* data, size_t size, size_t n, void* user) {
    auto* d = static_cast<Download*>(user);
    size_t len = size * n;
    // Asked once, at the first body bytes. Bodies of followed redirects are not delivered, so this
    // is the status of the final answer.
    if (d->status == 0) curl_easy_getinfo(d->curl, CURLINFO_RESPONSE_CODE, &d->status);
    // Keeps an error page out of the file and the hash. `download` then sees the status and
    // reports it rather than the write error this return causes.
    if (d->status != 200) return 0;
    d->start();
    // Written as a subtraction so that a large sum cannot overflow. With a limit of 1000 and 900
    // received, a chunk of 100 passes and one of 101 is refused.
    if (len > d->limit - d->received) {
        d->too_big = true;
        return 0;
    }
    if (int err = file_io::write_all(d->fd, std::string_view(data, len)); err != 0) {
        d->write_error = err;
        return 0;
    }
    // Hashed after the write succeeded and in the same order, so hash and file cover the same
    // bytes.
    crypto_generichash_update(&d->hash, reinterpret_cast<const unsigned char*>(data), len);
    d->received += len;
    d->unsent += len;
    // The count is tested after each chunk: with chunks of 16384 bytes, one message leaves for
    // every sixteen.
    if (d->unsent >= PROGRESS_STEP) d->flush();
    return len;
}

// libcurl also calls this while no data arrives, so a stop takes effect on a silent connection. A
// non-zero return ends the transfer with CURLE_ABORTED_BY_CALLBACK, which `download` reports as
// stopped.
int download_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* d = static_cast<Download*>(user);
    if (d->stopped->load()) return 1;
    // An empty `live` function means there is no caller to ask, and the download goes on.
    if (*d->live && !(*d->live)()) return 1;
    return 0;
}

// This text is both the key looked up in the document's `platforms` and the value the signed
// comment must hold: "linux" and "x86_64" give "linux-x86_64".
std::string platform_key(const Config& c) {
    return c.target + "-" + c.arch;
}

// The download beside the program: the temporary file of a durable write
// named from ".vontrel-update" (hidden), locked while it is written.
constexpr std::string_view DOWNLOAD_NAME = ".vontrel-update";

// Built on the same base name that `is_download_name` tests; change both together or leftovers
// will no longer be recognised.
std::filesystem::path download_base(const std::filesystem::path& program) {
    return program.parent_path() / file_io::temporary_base(std::string(DOWNLOAD_NAME));
}

// A download file: of this updater, or of an earlier version, which named
// its own ".vontrel-update-" and six letters or digits.
bool is_download_name(std::string_view name) {
    if (file_io::is_temporary_of(name,
                                 file_io::temporary_base(std::string(DOWNLOAD_NAME)).native()))
        return true;
    const std::string prefix = std::string(DOWNLOAD_NAME) + "-";
    // The length and the characters are both tested so that a neighbour with a similar name is not
    // swept: ".vontrel-update-a1B2c3" matches, ".vontrel-update-notes" does not.
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) return false;
    return std::ranges::all_of(name.substr(prefix.size()), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

}  // namespace

std::string endpoint_for(std::string_view host) {
    std::string h(text::trim(host));
    // An empty host gives an empty endpoint, which `Updater::enabled` reads as updates being off.
    if (h.empty()) return {};
    while (!h.empty() && h.back() == '/') h.pop_back();
    // A scheme given with the host is kept as it is; whether it may be used is left to
    // `check_address`.
    std::string base = h.find("://") == std::string::npos ? "https://" + h : h;
    return base + std::string(FEED_PATH);
}

std::string expand_url(std::string_view endpoint, std::string_view version, std::string_view target,
                       std::string_view arch, std::string_view bundle_type) {
    // A placeholder missing from the template is simply not replaced, so an endpoint may use any
    // subset of the four.
    std::string s(endpoint);
    replace_placeholder(s, "current_version", version);
    replace_placeholder(s, "target", target);
    replace_placeholder(s, "arch", arch);
    replace_placeholder(s, "bundle_type", bundle_type);
    return s;
}

std::string unavailable_message() {
    return tr("La mise à jour automatique n'est pas encore disponible dans cette version.",
              "Automatic updates are not available in this version yet.");
}

std::expected<void, std::string> check_address(std::string_view url) {
    libraries_ready();
    auto refused = [&] {
        return std::unexpected(
            text::subst(tr("Adresse de mise à jour refusée (HTTPS obligatoire) : {}",
                           "Update address refused (HTTPS is required): {}"),
                        {url}));
    };
    CURLU* u = curl_url();
    if (!u) return refused();
    std::string scheme, host;
    std::string copy(url);
    // Parsed by libcurl, which also makes the request, so that the host judged here is the host
    // contacted. A text it cannot parse leaves scheme and host empty and is refused below.
    if (curl_url_set(u, CURLUPART_URL, copy.c_str(), 0) == CURLUE_OK) {
        char* part = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) scheme = part;
        // libcurl allocates each part and the caller frees it; freeing null after a failed get
        // does nothing.
        curl_free(part);
        part = nullptr;
        if (curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) host = part;
        curl_free(part);
    }
    curl_url_cleanup(u);
    scheme = text::lower_ascii(scheme);
    host = text::lower_ascii(host);
    if (scheme == "https" && !host.empty()) return {};
    if (scheme != "http") return refused();
    in_addr v4{};
    bool loopback = host == "localhost" || host == "[::1]" ||
                    (inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127);
    if (!loopback) return refused();
    return {};
}

// Reads three numbers with an optional "v" before and an optional pre-release after:
// "v1.4.0-beta.2+b7" gives 1, 4, 0 and "beta.2". Anything else gives nothing.
std::optional<Version> parse_version(std::string_view text) {
    std::string_view t = text::trim(text);
    if (!t.empty() && (t[0] == 'v' || t[0] == 'V')) t.remove_prefix(1);
    // Build data goes first because it may contain a dash: in "1.0.0+a-b" the "b" would otherwise
    // be taken for a pre-release.
    if (auto plus = t.find('+'); plus != std::string_view::npos) t = t.substr(0, plus);
    Version v;
    // Cut at the first dash, so "1.0.0-rc-1" has the pre-release "rc-1". A dash with nothing after
    // it is refused.
    if (auto dash = t.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(t.substr(dash + 1));
        if (v.pre.empty()) return std::nullopt;
        t = t.substr(0, dash);
    }
    uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (size_t i = 0; i < 3; ++i) {
        size_t end = i < 2 ? t.find('.') : t.size();
        // Eighteen digits at most keep the number below 10^18, well within 64 bits, so the sum
        // below cannot overflow.
        if (end == std::string_view::npos || end == 0 || end > 18) return std::nullopt;
        uint64_t n = 0;
        for (char c : t.substr(0, end)) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + static_cast<uint64_t>(c - '0');
        }
        *parts[i] = n;
        t = i < 2 ? t.substr(end + 1) : std::string_view();
    }
    return v;
}

// Negative, zero or positive as `a` is older than, equal to or newer than `b`. Build data plays no
// part, since `parse_version` dropped it.
int compare(const Version& a, const Version& b) {
    auto cmp = [](uint64_t x, uint64_t y) { return x < y ? -1 : x > y ? 1 : 0; };
    if (int c = cmp(a.major, b.major)) return c;
    if (int c = cmp(a.minor, b.minor)) return c;
    if (int c = cmp(a.patch, b.patch)) return c;
    if (a.pre == b.pre) return 0;
    if (a.pre.empty()) return 1;  // a release follows its pre-releases
    if (b.pre.empty()) return -1;
    // Dot-separated identifiers: numbers by value and before words.
    std::string_view x = a.pre, y = b.pre;
    // Each turn takes one identifier from both sides. "beta.2" against "beta.10": "beta" is equal,
    // then 2 has fewer digits than 10, so the first is older.
    for (;;) {
        auto cut = [](std::string_view& s) {
            auto dot = s.find('.');
            std::string_view head = s.substr(0, dot);
            s = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
            return head;
        };
        // Reached with one side used up when all identifiers so far were equal: the shorter list
        // comes first, so "beta" precedes "beta.1".
        if (x.empty() || y.empty()) return x.empty() == y.empty() ? 0 : (x.empty() ? -1 : 1);
        auto hx = cut(x), hy = cut(y);
        bool nx = hx.find_first_not_of("0123456789") == std::string_view::npos;
        bool ny = hy.find_first_not_of("0123456789") == std::string_view::npos;
        if (nx && ny) {
            // A longer number is larger, and numbers of equal length sort as text. No conversion
            // is made, so digits of any length work; it relies on numbers having no leading zeros.
            if (hx.size() != hy.size()) return hx.size() < hy.size() ? -1 : 1;
            if (int c = hx.compare(hy)) return c < 0 ? -1 : 1;
        } else if (nx != ny) {
            return nx ? -1 : 1;
        } else if (int c = hx.compare(hy)) {
            return c < 0 ? -1 : 1;
        }
    }
}

// Accepts two shapes: `url` and `signature` at the top of the document, or inside an entry of
// `platforms`. Version, notes and date are read from the top in both.
std::expected<Release, std::string> read_release(const nlohmann::json& doc,
                                                 std::string_view platform) {
    if (!doc.is_object())
        return std::unexpected(tr("La réponse du serveur de mises à jour est illisible.",
                                  "The update server's answer cannot be read."));
    // A field of the wrong type is treated like one that is absent.
    auto text_of = [](const nlohmann::json& obj, const char* key) -> std::optional<std::string> {
        auto it = obj.find(key);
        if (it == obj.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    Release r;
    // The whole document is kept because `check` hands it on as `rawJson`.
    r.raw = doc;
    auto version = text_of(doc, "version");
    if (!version) version = text_of(doc, "name");
    if (!version) return std::unexpected("the `version` field was not set on the updater response");
    r.version = *version;
    r.notes = text_of(doc, "notes").value_or("");
    r.date = text_of(doc, "pub_date");
    const nlohmann::json* entry = &doc;
    // Once `platforms` is an object, the entry for this platform is required: there is no falling
    // back to a `url` at the top, which could be for another system.
    if (auto p = doc.find("platforms"); p != doc.end() && p->is_object()) {
        auto it = p->find(platform);
        if (it == p->end() || !it->is_object())
            return std::unexpected(text::subst(
                "the platform `{}` was not found on the response `platforms` object", {platform}));
        entry = &*it;
    }
    auto url = text_of(*entry, "url");
    if (!url) return std::unexpected("the `url` field was not set on the updater response");
    auto signature = text_of(*entry, "signature");
    if (!signature)
        return std::unexpected("the `signature` field was not set on the updater response");
    r.url = *url;
    r.signature = *signature;
    // The size may be left out, but one that is present must be a non-negative integer, since it
    // becomes a bound of the download.
    if (auto size = entry->find("size"); size != entry->end()) {
        if (!size->is_number_unsigned())
            return std::unexpected("the `size` field of the updater response is not a byte count");
        r.size = size->get<uint64_t>();
    }
    return r;
}

// Fields are separated by spaces or tabs, and unknown ones are passed over: "timestamp:1
// version:1.2.0 platform:linux-x86_64" gives "1.2.0" and "linux-x86_64".
std::expected<Signed, std::string> signed_fields(std::string_view comment) {
    std::optional<std::string> version, platform;
    bool twice = false;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    size_t i = 0;
    while (i < comment.size()) {
        while (i < comment.size() && blank(comment[i])) ++i;
        size_t end = i;
        while (end < comment.size() && !blank(comment[end])) ++end;
        std::string_view field = comment.substr(i, end - i);
        i = end;
        for (auto [key, into] : {std::pair{std::string_view("version:"), &version},
                                 std::pair{std::string_view("platform:"), &platform}}) {
            if (!field.starts_with(key)) continue;
            // A repeated key refuses the whole comment, even with the same value, so there is no
            // question of which one counts.
            if (*into) twice = true;
            *into = std::string(field.substr(key.size()));
        }
    }
    if (twice || !version || version->empty() || !platform || platform->empty())
        return std::unexpected(unbound_signature());
    return Signed{std::move(*version), std::move(*platform)};
}

// There are two layers of base64: the text decodes to a minisign key file, and the second line of
// that file decodes to the key itself.
std::expected<PublicKey, std::string> read_public_key(std::string_view encoded) {
    auto file = unbase64(encoded);
    if (!file) return std::unexpected(invalid_key());
    auto lines = text::split_lines(*file);
    if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:"))
        return std::unexpected(invalid_key());
    auto raw = unbase64(lines[1]);
    // 42 bytes are 2 for the algorithm, 8 for the key's id and 32 for the Ed25519 key; the copies
    // below follow these offsets.
    if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
        return std::unexpected(invalid_key());
    PublicKey k;
    copy_to(k.id, std::string_view(*raw).substr(2, 8));
    copy_to(k.key, std::string_view(*raw).substr(10, 32));
    return k;
}

std::expected<Signature, std::string> read_signature(std::string_view encoded) {
    auto file = unbase64(encoded);
    if (!file) return std::unexpected(invalid_signature());
    auto lines = text::split_lines(*file);
    constexpr std::string_view TRUSTED = "trusted comment: ";
    // The four lines are the untrusted comment, the signature, the trusted comment and the
    // signature of that comment.
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
        !lines[2].starts_with(TRUSTED))
        return std::unexpected(invalid_signature());
    auto raw = unbase64(lines[1]);
    auto global = unbase64(lines[3]);
    // 74 bytes are 2 for the algorithm, 8 for the key's id and 64 for the signature. The second
    // signature is 64 bare bytes.
    if (!raw || raw->size() != 74 || !global || global->size() != 64)
        return std::unexpected(invalid_signature());
    Signature s;
    // "ED" signs the BLAKE2b hash of the file and "Ed" the file itself. Both are read here so that
    // `vet` and `verify` can name the old form in their refusal.
    std::string_view alg = std::string_view(*raw).substr(0, 2);
    if (alg == "ED")
        s.prehashed = true;
    else if (alg == "Ed")
        s.prehashed = false;
    else
        return std::unexpected(invalid_signature());
    copy_to(s.key_id, std::string_view(*raw).substr(2, 8));
    copy_to(s.sig, std::string_view(*raw).substr(10, 64));
    // The text after the prefix is what was signed, byte for byte; trimming or changing it would
    // make `verify_comment` fail.
    s.trusted_comment = std::string(lines[2].substr(TRUSTED.size()));
    copy_to(s.global_sig, *global);
    return s;
}

namespace {

// The signature of the comment: the file's signature followed by the
// trusted comment, signed again.
std::expected<void, std::string> verify_comment(const PublicKey& key, const Signature& sig) {
    // With the 64 signature bytes in front, a comment holds only for the file it was signed with
    // and cannot be moved to another. The file is not needed for this, so `vet` can run it before
    // the download.
    std::string signed_text(reinterpret_cast<const char*>(sig.sig.data()), sig.sig.size());
    signed_text += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_sig.data(),
                                    reinterpret_cast<const unsigned char*>(signed_text.data()),
                                    signed_text.size(), key.key.data()) != 0)
        return std::unexpected(signature_mismatch());
    return {};
}

}  // namespace

// `blake2b` must be the unkeyed 64-byte hash of the complete file. `download` brings the one it
// took on the way, `verify` one taken from memory.
std::expected<void, std::string> verify_hash(const PublicKey& key, const Signature& sig,
                                             const std::array<uint8_t, 64>& blake2b) {
    libraries_ready();
    // The id only chooses the clearer message; the proof is in the signature checks that follow.
    if (sig.key_id != key.id) return std::unexpected(other_key());
    // An old-form signature covers the file's bytes and not their hash, so it cannot be checked
    // from here.
    if (!sig.prehashed) return std::unexpected(signature_mismatch());
    if (crypto_sign_verify_detached(sig.sig.data(), blake2b.data(), blake2b.size(),
                                    key.key.data()) != 0)
        return std::unexpected(signature_mismatch());
    return verify_comment(key, sig);
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig,
                                        std::string_view data) {
    libraries_ready();
    if (sig.key_id != key.id) return std::unexpected(other_key());
    if (!sig.prehashed) return std::unexpected(legacy_signature());
    std::array<uint8_t, 64> hash{};
    // Must have the same length and lack of a key as the hash in `download`: BLAKE2b gives
    // unrelated results for other output lengths.
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    return verify_hash(key, sig, hash);
}

// Everything that can be judged without the file, from the version to the signed comment. No
// network is used, and `check` and `install` both pass through it.
std::expected<Vetted, std::string> vet(const Config& config, const Release& release) {
    libraries_ready();
    auto offered = parse_version(release.version);
    auto current = parse_version(config.current_version);
    // An equal version is refused as well as an older one, which stops a genuine but outdated
    // release from being put back. A version that cannot be read gets the same refusal.
    if (!offered || !current || compare(*offered, *current) <= 0)
        return std::unexpected(text::subst(
            tr("La version {} n'est pas plus récente que la version installée ({}) : rien n'a "
               "été installé.",
               "Version {} is not newer than the installed version ({}): nothing was installed."),
            {release.version, config.current_version}));
    if (auto ok = check_address(release.url); !ok) return std::unexpected(ok.error());
    auto key = read_public_key(config.pubkey);
    if (!key) return std::unexpected(key.error());
    auto sig = read_signature(release.signature);
    if (!sig) return std::unexpected(sig.error());
    if (sig->key_id != key->id) return std::unexpected(other_key());
    if (!sig->prehashed) return std::unexpected(legacy_signature());
    // The trusted comment is signed: what it says of the release is the
    // maker's word, whatever the document around it claims.
    if (auto ok = verify_comment(*key, *sig); !ok) return std::unexpected(ok.error());
    // Read only after the comment's signature has been verified, since the fields decide what the
    // file may be used for.
    auto fields = signed_fields(sig->trusted_comment);
    if (!fields) return std::unexpected(fields.error());
    auto signed_version = parse_version(fields->version);
    // Compared by value, so "v1.2.0" in the document agrees with "1.2.0" in the comment.
    if (!signed_version || compare(*signed_version, *offered) != 0)
        return std::unexpected(text::subst(
            tr("La mise à jour proposée comme version {} est signée comme version {} : rien n'a "
               "été installé.",
               "The update offered as version {} is signed as version {}: nothing was "
               "installed."),
            {release.version, fields->version}));
    // Compared as exact text, unlike the version: a genuine file for another system or processor
    // is refused.
    if (fields->platform != platform_key(config))
        return std::unexpected(text::subst(
            tr("La mise à jour proposée pour {} est signée pour {} : rien n'a été installé.",
               "The update offered for {} is signed for {}: nothing was installed."),
            {platform_key(config), fields->platform}));
    // The parsed key and signature are passed on so that the downloaded file is checked against
    // the very ones vetted here.
    return Vetted{*key, *sig};
}

void remove_stale_downloads(const std::filesystem::path& program) {
    if (program.empty() || !program.has_parent_path()) return;
    file_io::Fd dir(::open(program.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Sweeping is a courtesy: a folder that cannot be opened, or a sweep that fails, does not keep
    // the updater from starting.
    if (!dir) return;
    // A download that runs holds its file locked.
    (void)store::sweep_leftovers(dir.get(), is_download_name, true);
}

// On failure the path is empty, which `install` refuses with "no such file" and
// `remove_stale_downloads` ignores.
std::filesystem::path running_program() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe;
}

// Lets `fill` write the new program into a temporary file and has it take the program's place only
// when every step returned 0.
std::expected<void, std::string> put_in_place(const std::filesystem::path& program,
                                              const Fill& fill) {
    // These two tell three failures apart afterwards: the temporary file could not be made, `fill`
    // refused with a message of its own, or a later step failed.
    bool began = false;
    std::optional<std::string> refused;
    const int error = file_io::write_file_durably(
        program, download_base(program),
        [&](int fd) -> int {
            began = true;
            if (auto written = fill(fd); !written) {
                refused = written.error();
                // Any non-zero value stops the durable write; the user sees the text kept in
                // `refused`, not this code.
                return ECANCELED;
            }
            // The program's permission bits, once the file is whole: never
            // an executable half download.
            struct stat st {};
            // `lstat` does not follow a link, so a program path that is a symbolic link fails the
            // next test instead of the link being replaced by a file.
            if (::lstat(program.c_str(), &st) != 0) return errno;
            if (!S_ISREG(st.st_mode)) return EINVAL;
            // The file is made with mode 0600 and takes the program's own bits here, 0755 for
            // instance. The mask leaves out set-user-ID, set-group-ID and sticky.
            if (::fchmod(fd, st.st_mode & 0777) != 0) return errno;
            return 0;
        },
        0600);
    if (error == 0) return {};
    // Looked at first because `fill` knows the reason, whereas the error is then only ECANCELED.
    if (refused) return std::unexpected(std::move(*refused));
    if (!began)
        return std::unexpected(text::subst(tr("Impossible d'écrire à côté du programme : {}",
                                              "Cannot write beside the program: {}"),
                                           {process::error_text(error)}));
    return std::unexpected(
        text::subst(tr("Installation impossible : {}. Rien n'a été modifié.",
                       "The update could not be installed: {}. Nothing was changed."),
                    {process::error_text(error)}));
}

Updater::Updater(Config config) : config_(std::move(config)) {
    // Uses `config_`, since the parameter has just been moved from.
    remove_stale_downloads(config_.program);
}

bool Updater::enabled() const {
    return !config_.endpoint.empty() && !config_.pubkey.empty();
}

// A null result means there is nothing newer; an error means the question could not be answered or
// the offer was refused.
std::expected<ordered_json, std::string> Updater::check() {
    if (!enabled()) return std::unexpected(unavailable_message());
    if (downloading_.load())
        return std::unexpected(tr("Une mise à jour est en cours de téléchargement.",
                                  "An update is being downloaded."));
    std::string url =
        expand_url(config_.endpoint, config_.current_version, config_.target, config_.arch);
    // Checked after the placeholders are filled in, as this is the address really requested.
    if (auto ok = check_address(url); !ok) return std::unexpected(ok.error());
    long status = 0;
    auto body = get_document(url, config_.check_timeout_ms, &status);
    if (!body) return std::unexpected(body.error());
    // 204 No Content is the server's way to say there is no update, so no document is read.
    if (status == 204) return ordered_json(nullptr);
    if (status != 200) return std::unexpected(bad_status(status));
    // A body that is not JSON becomes null, which `read_release` refuses like any other
    // non-object.
    auto doc = json_read::parse(*body).value_or(nlohmann::json());
    auto release = read_release(doc, platform_key(config_));
    if (!release) return std::unexpected(release.error());
    auto offered = parse_version(release->version);
    auto current = parse_version(config_.current_version);
    if (!offered || !current)
        return std::unexpected(text::subst(tr("Version illisible dans la réponse du serveur : {}",
                                              "Unreadable version in the server's answer: {}"),
                                           {release->version}));
    if (compare(*offered, *current) <= 0) return ordered_json(nullptr);
    // A release whose signature does not bind it to what is offered is
    // never shown as available.
    if (auto vetted = vet(config_, *release); !vetted) return std::unexpected(vetted.error());
    // Taken only now, so the network and the signature work hold up nobody who needs the lock.
    std::lock_guard lock(mu_);
    offered_ = *release;
    // Each new offer gets a new number, so `install` refuses one handed out by an earlier check
    // instead of installing a release the user was not shown.
    ++rid_;
    ordered_json out;
    out["rid"] = rid_;
    out["currentVersion"] = config_.current_version;
    out["version"] = release->version;
    out["date"] = release->date ? ordered_json(*release->date) : ordered_json(nullptr);
    out["body"] = release->notes.empty() ? ordered_json(nullptr) : ordered_json(release->notes);
    out["rawJson"] = release->raw;
    return out;
}

std::expected<void, std::string> Updater::install(uint64_t rid, const OnMessage& on_message,
                                                  const std::function<bool()>& live) {
    if (!enabled()) return std::unexpected(unavailable_message());
    Release release;
    {
        std::lock_guard lock(mu_);
        if (!offered_ || rid != rid_)
            return std::unexpected(
                tr("Cette mise à jour n'est plus proposée : recherchez-la à "
                   "nouveau.",
                   "This update is no longer offered: check again."));
        // Copied under the lock, so a later check that replaces the offer cannot change the
        // release being installed.
        release = *offered_;
    }
    bool expected = false;
    // Test and set in one step: of two calls at the same moment, one goes on and the other is told
    // a download is running.
    if (!downloading_.compare_exchange_strong(expected, true))
        return std::unexpected(tr("Une mise à jour est en cours de téléchargement.",
                                  "An update is being downloaded."));
    // Lowers the flag on every way out; declared only after the flag was won, so a refused call
    // does not clear that of the running download.
    struct Clear {
        std::atomic<bool>& flag;
        ~Clear() { flag.store(false); }
    } clear{downloading_};

    // Everything that can be refused before a byte is downloaded.
    auto vetted = vet(config_, release);
    if (!vetted) return std::unexpected(vetted.error());
    const auto& program = config_.program;
    if (program.empty() || !program.has_parent_path())
        return std::unexpected(
            text::subst(tr("Installation impossible : {}. Rien n'a été modifié.",
                           "The update could not be installed: {}. Nothing was changed."),
                        {process::error_text(ENOENT)}));

    // Written where the install is one rename: beside the program, on its
    // file system.
    auto placed = put_in_place(
        program, [&](int fd) { return download(fd, release, *vetted, on_message, live); });
    if (!placed) return placed;
    // Sent after the new file is in place, so it means installed and not merely downloaded.
    if (on_message) on_message({{"event", "Finished"}});
    return {};
}

// Serves as the `fill` of `put_in_place`: any error returned here leaves the program untouched.
std::expected<void, std::string> Updater::download(int fd, const Release& release,
                                                   const Vetted& vetted,
                                                   const OnMessage& on_message,
                                                   const std::function<bool()>& live) {
    char errbuf[CURL_ERROR_SIZE];
    Curl c = new_request(release.url, errbuf);
    if (!c) return std::unexpected(unreachable("curl"));
    Download d;
    d.fd = fd;
    d.curl = c.get();
    d.on_message = &on_message;
    d.live = &live;
    d.stopped = &stopped_;
    // The smaller bound wins: a setting of 500 and an announced size of 300 stop the download at
    // 300. Without an announced size the setting stands alone.
    d.limit = std::min(config_.max_download_bytes,
                       release.size.value_or(std::numeric_limits<uint64_t>::max()));
    // The length of 64 belongs to the hash itself and must match the array given to the final step
    // below.
    crypto_generichash_init(&d.hash, nullptr, 0, 64);
    // An announced length past the bound is refused before the body comes.
    curl_easy_setopt(c.get(), CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(std::min<uint64_t>(d.limit, INT64_MAX)));
    curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, download_write);
    curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &d);
    // libcurl calls the progress function only when this is switched off, and stopping a download
    // depends on that function.
    curl_easy_setopt(c.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c.get(), CURLOPT_XFERINFOFUNCTION, download_progress);
    curl_easy_setopt(c.get(), CURLOPT_XFERINFODATA, &d);
    // Less than one byte per second over the given time counts as a stall. The time is in whole
    // seconds with a floor of 1, since 0 would turn the test off: 30000 ms gives 30, 500 ms gives
    // 1.
    curl_easy_setopt(c.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c.get(), CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max(1, config_.stall_timeout_ms / 1000)));
    // The whole transfer has its deadline too: a server that trickles a
    // byte now and then never stalls, and would hold the updater for ever.
    const int deadline_ms =
        platform::test_time_ms("VONTREL_UPDATE_TIMEOUT_MS").value_or(config_.download_timeout_ms);
    curl_easy_setopt(c.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(deadline_ms));
    const auto began = std::chrono::steady_clock::now();
    CURLcode code = curl_easy_perform(c.get());
    const auto took = std::chrono::steady_clock::now() - began;
    // An answer without a body never reached `download_write`, so its status is still to be read.
    if (d.status == 0) curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &d.status);
    // The causes recorded by the callbacks come before libcurl's code, which for a refusal inside
    // `download_write` is just a write error.
    if (d.too_big || code == CURLE_FILESIZE_EXCEEDED) return std::unexpected(too_large(d.limit));
    if (code == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(stopped());
    // libcurl rounds its own clock: a time-out within a moment of the
    // deadline is the deadline's (a stall ends sooner, after its own time).
    if (code == CURLE_OPERATION_TIMEDOUT &&
        took + std::chrono::milliseconds(100) >= std::chrono::milliseconds(deadline_ms))
        return std::unexpected(took_too_long(deadline_ms));
    if (d.write_error)
        return std::unexpected(text::subst(tr("Impossible d'écrire à côté du programme : {}",
                                              "Cannot write beside the program: {}"),
                                           {process::error_text(d.write_error)}));
    // A status of 0 means no answer arrived, and the line below then gives the connection's own
    // error.
    if (d.status != 0 && d.status != 200) return std::unexpected(bad_status(d.status));
    if (code != CURLE_OK) return std::unexpected(unreachable(curl_text(code, errbuf)));
    d.start();
    // Sends the remainder below one step, so the lengths reported add up to the whole file.
    d.flush();

    // The hash was taken as the bytes came: the file is never read back.
    std::array<uint8_t, 64> hash{};
    crypto_generichash_final(&d.hash, hash.data(), hash.size());
    // The file is complete but still under its temporary name; a mismatch returned here stops the
    // rename.
    if (auto verified = verify_hash(vetted.key, vetted.signature, hash); !verified)
        return std::unexpected(verified.error());
    // Asked once more because a stop can come after the last bytes, when the progress function is
    // no longer called.
    if ((live && !live()) || stopped_.load()) return std::unexpected(stopped());
    return {};
}

}  // namespace updater
