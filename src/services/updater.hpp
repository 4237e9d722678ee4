// The program's updater: asks the update feed for the release document,
// downloads a newer release, verifies its minisign signature (Ed25519,
// through libsodium) against the build's public key and only then puts it in
// place of the running program.
//
// What an install guarantees: nothing is installed unless the signature
// verifies against the key, the version and platform the signature's
// trusted comment names are those offered (so an old release, genuinely
// signed, cannot come back under a newer number), the offered version is
// newer than the running one, and every address used is HTTPS (plain HTTP
// only to the loopback address). The download is bounded in size, hashed as
// it arrives (never held in memory) and goes to a private temporary file
// beside the program, which replaces the program in one rename: a failure at
// any step leaves the installed program untouched, and a download file left
// by a killed process goes when the next one starts.
//
// The signed form of a release: minisign's prehashed signature (BLAKE2b-512
// of the file, signed with Ed25519) whose trusted comment holds the fields
// "version:VERSION" and "platform:TARGET-ARCH", separated by white space, each
// once (other fields, such as minisign's "timestamp:", are allowed):
//
//     minisign -S -s KEY -m FILE -t "version:1.2.0 platform:linux-x86_64"
//
// Signatures in minisign's legacy form (Ed25519 over the whole file, which
// can only be checked once the whole file is in memory) are refused.
//
// The feed's endpoint and key are build settings handed in by the program;
// nothing here reads them from the environment.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace updater {

struct Config {
    // The endpoint with its placeholders ("{{current_version}}"...).
    std::string endpoint;
    // The public key: base64 of the minisign public key file (152 characters).
    std::string pubkey;
    std::string current_version = "0.9.0";
    std::string target = "linux";
    std::string arch = "x86_64";
    // The file an install replaces: the running program.
    std::filesystem::path program;
    int check_timeout_ms = 30000;
    // A download that receives nothing for this long fails.
    int stall_timeout_ms = 60000;
    // A download not over after this long, however steadily it trickles,
    // fails (nothing is installed) and the updater is free again. The tests
    // may shorten it through VONTREL_UPDATE_TIMEOUT_MS (1 to 600000).
    int download_timeout_ms = 30 * 60 * 1000;
    // No release is larger than this; the release document may give a
    // smaller bound ("size").
    uint64_t max_download_bytes = uint64_t{512} << 20;
};

// The update endpoint of a build's update host: "https://HOST" followed by
// the feed's path and query; a host given with its scheme ("http://…", a
// test build's loopback server) keeps it. Empty for an empty host.
std::string endpoint_for(std::string_view host);

// The endpoint with "{{current_version}}", "{{target}}", "{{arch}}" and
// "{{bundle_type}}" replaced, as written or percent-encoded.
std::string expand_url(std::string_view endpoint, std::string_view version, std::string_view target,
                       std::string_view arch, std::string_view bundle_type = "");

// The message while the build has no update host or no key.
std::string unavailable_message();

// An address the updater may use: HTTPS, or HTTP to the loopback address
// (127.0.0.0/8, [::1], localhost).
std::expected<void, std::string> check_address(std::string_view url);

// A semantic version "MAJOR.MINOR.PATCH[-PRE][+BUILD]" (a leading "v" taken).
struct Version {
    uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;  // empty for a release
};
std::optional<Version> parse_version(std::string_view text);
// <0, 0, >0 as `a` is older, the same as, or newer than `b`.
int compare(const Version& a, const Version& b);

// What the release document offers for this system.
struct Release {
    std::string version;
    std::string notes;
    std::optional<std::string> date;
    std::string url;
    std::string signature;         // base64 of the minisign signature file
    std::optional<uint64_t> size;  // the file's size in bytes, when given
    nlohmann::json raw;
};

// Reads the release document: "version" (or "name"), "notes", "pub_date",
// and "url", "signature" and the optional "size" (an unsigned integer)
// directly or under "platforms"[`platform`].
std::expected<Release, std::string> read_release(const nlohmann::json& doc,
                                                 std::string_view platform);

// The minisign key and signature forms.
struct PublicKey {
    std::array<uint8_t, 8> id{};
    std::array<uint8_t, 32> key{};
};
struct Signature {
    bool prehashed = true;  // "ED": the signature covers the BLAKE2b-512 hash
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 64> sig{};
    std::string trusted_comment;
    std::array<uint8_t, 64> global_sig{};
};
std::expected<PublicKey, std::string> read_public_key(std::string_view encoded);
std::expected<Signature, std::string> read_signature(std::string_view encoded);

// What a signature's trusted comment says the release is.
struct Signed {
    std::string version;
    std::string platform;  // "TARGET-ARCH", as the release document keys it
};
// The "version:" and "platform:" fields of a trusted comment; fails when
// either is missing or given twice.
std::expected<Signed, std::string> signed_fields(std::string_view trusted_comment);

// Verifies `data` (for a prehashed signature, its BLAKE2b-512 hash may be
// given instead) against the signature and the key. A legacy signature is
// refused.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig,
                                        std::string_view data);
std::expected<void, std::string> verify_hash(const PublicKey& key, const Signature& sig,
                                             const std::array<uint8_t, 64>& blake2b);

// One message of a download's progress: {"event":"Started","data":
// {"contentLength":N|null}}, {"event":"Progress","data":{"chunkLength":N}},
// {"event":"Finished"}.
using OnMessage = std::function<void(const nlohmann::ordered_json&)>;

// Everything about `release` that can be refused before a byte of it is
// downloaded: a version not newer than the running one, an address that is
// not HTTPS, an unreadable key or signature, a legacy signature, another key,
// a trusted comment that does not verify, or one whose version or platform
// is not what is offered to this program. Answers the key and the signature
// to check the file against.
struct Vetted {
    PublicKey key;
    Signature signature;
};
std::expected<Vetted, std::string> vet(const Config& config, const Release& release);

// Removes the download files that a process killed while it downloaded left
// beside `program`: this updater's own names only, regular files of the
// running user that no running download holds.
void remove_stale_downloads(const std::filesystem::path& program);

// The updater of one running program. Thread-safe: a check and an install
// may be asked from any thread; the release a check found is kept under an
// id (`rid`) the install is asked with, so that only what the feed offered
// can be installed.
class Updater {
  public:
    // Removes what an earlier process left of its download (above).
    explicit Updater(Config config);

    bool enabled() const;
    const Config& config() const { return config_; }

    // The record the page reads ({rid, currentVersion, version, date, body,
    // rawJson}), null when nothing newer is offered, or the message. Refused
    // while a download runs.
    std::expected<nlohmann::ordered_json, std::string> check();

    // Downloads the release of `rid`, verifies and installs it; `live` is
    // asked between pieces (and at least once a second while nothing
    // comes), and a false stops the download (nothing is installed then), as
    // `stop` and the download's time limit do. Refused while another download
    // runs.
    std::expected<void, std::string> install(uint64_t rid, const OnMessage& on_message,
                                             const std::function<bool()>& live);

    bool downloading() const { return downloading_.load(); }
    // Stops a running download (the exit step).
    void stop() { stopped_.store(true); }

  private:
    // The transfer of `release` into `fd`, its hash checked as it came.
    std::expected<void, std::string> download(int fd, const Release& release, const Vetted& vetted,
                                              const OnMessage& on_message,
                                              const std::function<bool()>& live);

    Config config_;
    std::mutex mu_;
    std::optional<Release> offered_;
    uint64_t rid_ = 0;
    std::atomic<bool> downloading_{false};
    std::atomic<bool> stopped_{false};
};

// The running program's file (/proc/self/exe resolved).
std::filesystem::path running_program();

// Writes the file that replaces `program`: `fill` writes it, whole and
// verified, to the descriptor it is given (a private file beside the
// program, file_io's durable write, locked until it has its name), or says
// why not; the file then takes the program's permission bits, is synced and
// renamed over `program`, the folder synced after. On failure the file is
// removed and `program` untouched; a program that is not a regular file is
// never replaced.
using Fill = std::function<std::expected<void, std::string>(int fd)>;
std::expected<void, std::string> put_in_place(const std::filesystem::path& program,
                                              const Fill& fill);

}  // namespace updater
