/*
 * Carries out one HTTP exchange per call through libcurl's easy interface. `send` and `target_url`
 * both build their address in `joined`, so the URL shown and the URL requested come from the same
 * steps. During a transfer libcurl hands each piece of the reply to `write_body`, which collects
 * it in a `Sink` on the stack of `send`; refusing a piece ends the transfer, and `send` then turns
 * the outcome into a `Failure`. Apart from libcurl's one-time initialisation, nothing is kept from
 * one call to the next.
 */
#include "ai/http_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace http_client {

namespace {

// A provider's answer is a small JSON document; anything past this is not
// one and is not kept in memory.
constexpr size_t BODY_LIMIT = 32u << 20;

// These deleters let each early return release what libcurl allocated. Each kind needs its own
// libcurl function; `delete` or `free` would not be a valid replacement.
struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct EasyFree {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlText {
    void operator()(char* p) const { curl_free(p); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;

void global_init() {
    // Threads that send their first request together wait here until a single one has finished the
    // initialisation.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The address with `path` joined to its own path.
std::expected<Url, std::string> joined(const std::string& base, const std::string& path) {
    Url u(curl_url());
    if (!u) return std::unexpected(std::string(curl_url_strerror(CURLUE_OUT_OF_MEMORY)));
    // `c_str()` ends at the first NUL for libcurl, so without this test the rest of such an
    // address would be dropped silently and the shortened one accepted.
    if (base.find('\0') != std::string::npos)
        return std::unexpected(std::string(curl_url_strerror(CURLUE_MALFORMED_INPUT)));
    if (auto rc = curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0); rc != CURLUE_OK)
        return std::unexpected(std::string(curl_url_strerror(rc)));
    char* raw = nullptr;
    std::string own;
    if (curl_url_get(u.get(), CURLUPART_PATH, &raw, 0) == CURLUE_OK && raw) {
        std::unique_ptr<char, CurlText> p(raw);
        own = p.get();
    }
    while (!own.empty() && own.back() == '/') own.pop_back();
    std::string full = own + "/" + path;
    // Only the path part is replaced, so scheme, host and port stay as parsed from `base`.
    if (auto rc = curl_url_set(u.get(), CURLUPART_PATH, full.c_str(), 0); rc != CURLUE_OK)
        return std::unexpected(std::string(curl_url_strerror(rc)));
    return u;
}

struct Sink {
    std::string body;
    bool too_large = false;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    // Returning fewer bytes than were offered makes libcurl abort the transfer. The limit is
    // 33,554,432 bytes: with 33,554,000 held, a piece of 432 still fits and one of 1,000 is
    // refused whole. The flag tells `send` why the transfer broke off.
    if (sink->body.size() + n > BODY_LIMIT) {
        sink->too_large = true;
        return 0;
    }
    sink->body.append(data, n);
    return n;
}

}  // namespace

std::expected<std::string, std::string> target_url(const std::string& base,
                                                   const std::string& path) {
    auto u = joined(base, path);
    if (!u) return std::unexpected(u.error());
    char* raw = nullptr;
    if (auto rc = curl_url_get(u->get(), CURLUPART_URL, &raw, 0); rc != CURLUE_OK)
        return std::unexpected(std::string(curl_url_strerror(rc)));
    std::unique_ptr<char, CurlText> text(raw);
    return std::string(text.get());
}

std::expected<Response, Failure> send(const Request& r) {
    global_init();
    auto url = joined(r.base, r.path);
    if (!url) return std::unexpected(Failure{Failure::Kind::connect, false, url.error()});
    std::unique_ptr<CURL, EasyFree> h(curl_easy_init());
    if (!h) return std::unexpected(Failure{Failure::Kind::connect, false, "curl_easy_init"});
    CURL* c = h.get();

    curl_slist* list = nullptr;
    for (const auto& header : r.headers) list = curl_slist_append(list, header.c_str());
    // No "100-continue" round trip before a large body.
    list = curl_slist_append(list, "Expect:");
    std::unique_ptr<curl_slist, ListFree> headers(list);

    // The handle keeps plain pointers to `sink`, `error`, the URL and the header list, so all of
    // them must stay alive until `curl_easy_perform` returns.
    Sink sink;
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_CURLU, url->get());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its time-outs, which is needed when requests run on
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, r.timeout_ms);
    // What runs on this machine is asked directly, never through a proxy.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Vontrel/" VONTREL_VERSION);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    if (r.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // libcurl does not copy this body; the caller's request must stay unchanged during the
        // transfer. The explicit size below replaces a search for a terminating NUL.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }

    CURLcode rc = curl_easy_perform(c);
    long status = 0;
    // Read even after a failure: the status stays 0 until a response line arrives. A time-out with
    // 0 is `connect`; one after a 200, in the middle of the body, is `read`. Both set `timed_out`.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK) {
        Failure f;
        f.kind = status != 0 ? Failure::Kind::read : Failure::Kind::connect;
        f.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
        // Tested first because libcurl itself would only report a failed write.
        if (sink.too_large)
            f.message = "The reply is larger than " + std::to_string(BODY_LIMIT >> 20) + " MiB";
        else
            f.message = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
        return std::unexpected(std::move(f));
    }
    // A 404 or 500 also ends here: any completed exchange is a `Response`, and judging the status
    // is left to the caller.
    return Response{status, std::move(sink.body)};
}

}  // namespace http_client
