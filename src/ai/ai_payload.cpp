/*
 * Collects the metadata of one file or folder into a record, then writes that record as JSON
 * inside the message given to a model. build_payload reads the item's status first, since its type
 * and risk decide what follows: where the sizes come from, whether child names are listed and
 * whether the path may be masked. short_path has to run before masked_path, which counts the parts
 * of the shortened text.
 */
#include "ai/ai_payload.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "shell/dates.hpp"
#include "shell/file_io.hpp"
#include "shell/i18n.hpp"
#include "shell/json_order.hpp"
#include "shell/paths.hpp"
#include "shell/text.hpp"
#include "storage/storage_analyzer.hpp"

namespace ai_advisor {

namespace {

using risk_classifier::RiskLevel;
namespace fs = std::filesystem;

constexpr size_t CHILDREN_SHOWN = 25;

template <class T>
nlohmann::ordered_json opt(const std::optional<T>& v) {
    // An absent value becomes null, so its key stays in the output and an unknown size is not
    // confused with zero.
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

std::string system_name(uint8_t os) {
    if (os == 0) return "macOS";
    if (os == 1) return "Windows";
    return "Linux";
}

// Every entry name of the folder at `path` (invalid UTF-8 replaced),
// unsorted; none when it cannot be read.
std::vector<std::string> entry_names(const fs::path& path) {
    std::vector<std::string> names;
    auto fd = file_io::open_folder(path.native());
    // A folder that cannot be opened or listed gives the same empty list as an empty folder, and
    // the payload is still built.
    if (!fd) return names;
    auto read = file_io::names_in(fd->get());
    if (!read) return names;
    names.reserve(read->size());
    for (const auto& name : *read) names.push_back(text::lossy_utf8(name));
    return names;
}

}  // namespace

nlohmann::ordered_json to_json(const AiPayload& p) {
    nlohmann::ordered_json out;
    out["system"] = p.system;
    out["path"] = p.path;
    out["kind"] = p.kind;
    out["extension"] = p.extension;
    out["allocatedBytes"] = opt(p.allocatedBytes);
    out["logicalBytes"] = opt(p.logicalBytes);
    out["files"] = opt(p.files);
    out["created"] = opt(p.created);
    out["modified"] = opt(p.modified);
    out["cloudOnly"] = p.cloudOnly;
    out["riskLevel"] = risk_classifier::level_name(p.riskLevel);
    out["riskReason"] = p.riskReason;
    out["children"] = p.children;
    return out;
}

bool private_item(const risk_classifier::Risk& risk) {
    return risk.level == RiskLevel::personnel || risk.level == RiskLevel::protege || risk.cloud;
}

std::string short_path(const fs::path& path, const fs::path& home) {
    const std::string& raw = path.native();
    // Home's components are skipped by count: /home/u/a/b under /home/u leaves a and b, giving
    // ~/a/b. An empty home falls through to the full text.
    if (!home.empty() && paths::is_under(raw, home.native())) {
        auto rest = paths::components(raw);
        size_t skip = paths::components(home.native()).size();
        std::string out = "~";
        for (size_t i = skip; i < rest.size(); ++i) {
            out += '/';
            out += text::lossy_utf8(rest[i]);
        }
        return out;
    }
    return text::lossy_utf8(raw);
}

std::string generic_name(bool folder, const fs::path& path) {
    if (folder) return i18n::tr("dossier", "folder");
    std::string word = i18n::tr("fichier", "file");
    std::string ext = filesystem_scanner::extension_of(path);
    return ext.empty() ? word : word + "." + ext;
}

std::string masked_path(const std::string& s, bool folder, const fs::path& path) {
    // A leading slash makes an empty first part: /data/x/y/z.pdf has five parts and becomes
    // /data/…/file.pdf in English, while ~/docs/z.pdf has three and becomes ~/docs/file.pdf, with
    // no ellipsis because nothing between is dropped.
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t slash = s.find('/', start);
        // For the last part slash is npos, so the length exceeds what is left and substr stops at
        // the end of the text.
        parts.push_back(std::string_view(s).substr(start, slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (parts.size() < 3) return s;
    std::string out = std::string(parts[0]) + "/" + std::string(parts[1]);
    if (parts.size() > 3) out += "/\u2026";
    return out + "/" + generic_name(folder, path);
}

std::expected<AiPayload, std::string> build_payload(const fs::path& path,
                                                    const filesystem_scanner::ScanIndex* index,
                                                    const risk_classifier::Roots& roots,
                                                    bool hide) {
    auto meta = storage_analyzer::meta_of(path);
    if (!meta)
        return std::unexpected(
            i18n::tr("Cet élément n'existe plus.", "This item no longer exists."));
    const struct stat& st = meta->st;
    bool folder = S_ISDIR(st.st_mode);
    auto risk = risk_classifier::classify(path, folder, roots);

    AiPayload p;
    p.system = system_name(roots.os);
    // These words stay French in every language. Whatever is neither a link nor a folder, such as
    // a socket, counts as "fichier".
    p.kind = S_ISLNK(st.st_mode) ? "lien symbolique" : folder ? "dossier" : "fichier";
    if (folder) {
        // A folder's own status does not give the size of its contents, so the totals come from
        // the scan index. With no index or no match they stay unset and are written as null.
        const filesystem_scanner::DirStats* s =
            index ? index->find_dir(path,
                                    filesystem_scanner::DevIno{static_cast<uint64_t>(st.st_dev),
                                                               static_cast<uint64_t>(st.st_ino)},
                                    meta->birth)
                  : nullptr;
        if (s) {
            p.allocatedBytes = s->allocated;
            p.logicalBytes = s->logical;
            p.files = s->files;
        }
        // Listing depends on the risk alone: a private folder's entries are not read even when
        // `hide` is false.
        if (!private_item(risk)) {
            auto names = entry_names(path);
            size_t keep = std::min(names.size(), CHILDREN_SHOWN);
            // Sorts only the first 25 names in byte order and cuts the rest, so the choice does
            // not depend on the order in which the system lists them.
            std::partial_sort(names.begin(), names.begin() + static_cast<ptrdiff_t>(keep),
                              names.end());
            names.resize(keep);
            p.children = std::move(names);
        }
    } else {
        if (S_ISREG(st.st_mode)) p.extension = filesystem_scanner::extension_of(path);
        // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are
        // 4096 bytes. A sparse file can thus show less here than its logical size.
        p.allocatedBytes = static_cast<uint64_t>(st.st_blocks) * 512;
        p.logicalBytes = static_cast<uint64_t>(st.st_size);
    }
    // Days before 1970 are left out, as is a birth time that is not known.
    if (meta->birth && *meta->birth >= 0) p.created = dates::utc_day(*meta->birth);
    if (st.st_mtim.tv_sec >= 0) p.modified = dates::utc_day(st.st_mtim.tv_sec);

    std::string shortened = short_path(path, roots.home);
    p.path = hide && private_item(risk) ? masked_path(shortened, folder, path) : shortened;
    p.cloudOnly = false;
    p.riskLevel = risk.level;
    p.riskReason = std::string(risk.reason);
    return p;
}

std::string element_message(const AiPayload& p) {
    return "Métadonnées de l'élément :\n<element>\n" + json_order::pretty(to_json(p)) +
           "\n</element>";
}

}  // namespace ai_advisor
