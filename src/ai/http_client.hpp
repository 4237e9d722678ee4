// The one HTTP exchange the AI advisor makes, over libcurl: a GET or a JSON
// POST to an http or https URL, with a time-out for the whole exchange. No
// redirect is ever followed (a 3xx answer is handed back as it is, and the
// request's headers never reach another address), no other protocol is
// spoken, and requests to this machine never go through a proxy.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace http_client {

struct Request {
    std::string method = "GET";  // "GET" or "POST"
    // The service address and the path that follows it ("messages",
    // "chat/completions", "models"): the path is joined to the address's own
    // path with one '/', so the host is the one the address names.
    std::string base;
    std::string path;
    std::vector<std::string> headers;  // "Name: value"
    std::string body;                  // sent with POST, as JSON
    long timeout_ms = 120000;
};

struct Response {
    long status = 0;
    std::string body;
};

struct Failure {
    enum class Kind {
        connect,  // no answer came: no connection, TLS, time-out before a reply
        read,     // the answer began but its body could not be read whole
    } kind = Kind::connect;
    bool timed_out = false;
    std::string message;  // libcurl's own text
};

// Sends the request and reads the whole answer.
std::expected<Response, Failure> send(const Request& request);

// The URL a request goes to, as libcurl writes it; none when the address
// cannot be read.
std::expected<std::string, std::string> target_url(const std::string& base,
                                                   const std::string& path);

}  // namespace http_client
