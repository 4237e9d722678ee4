/*
 * Turns a set of already gathered inputs into a diagnostic report of text lines in the current
 * language. `system_facts` asks the machine for its data, while `build` reads no clock, file or
 * system call of its own: the date, settings, last scan and journal records must be in the
 * `Inputs` it is given. `build` writes the sections in a fixed order through small line makers.
 * Exclusions, the scan's root and the paths of failed items pass through `mask`, and failure
 * messages through `masked_text`, before they reach the output. The `full` flag goes unchanged
 * down to both, so one report never mixes the two path styles. The functions share no state.
 */
#include "services/support_report.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

#include "shell/battery.hpp"
#include "shell/dates.hpp"
#include "shell/disk_kinds.hpp"
#include "shell/i18n.hpp"
#include "shell/paths.hpp"
#include "shell/text.hpp"
#include "shell/units.hpp"

namespace support_report {

namespace {

using i18n::tr;

// The names of a path as the report counts them: split at "/" and at "\",
// empty names and "." dropped.
std::vector<std::string> pieces_of(std::string_view rest) {
    // Backslashes split too, so a path in the Windows form is not taken for one long name:
    // "C:\Users\a.txt" gives "C:", "Users" and "a.txt". A ".." is kept as a name.
    std::vector<std::string> out;
    std::string cur;
    auto flush = [&] {
        if (!cur.empty() && cur != ".") out.push_back(cur);
        cur.clear();
    };
    for (char c : rest) {
        if (c == '/' || c == '\\')
            flush();
        else
            cur += c;
    }
    // The last name has no separator after it, so it is only added here.
    flush();
    return out;
}

// The extension of a last name: after its last ".", unless that dot leads
// the name; "..", "." and no name have none.
std::optional<std::string> extension_of(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    auto dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".bashrc" has none, while "a.tar.gz"
    // gives "gz". A name ending in a dot, such as "a.", gives an empty extension, which is not the
    // same as none.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

// The home folder's place in `path`: the names after it, or none when the
// path does not lie at or under it (compared component by component).
std::optional<std::vector<std::string_view>> below_home(std::string_view path,
                                                        std::string_view home) {
    // Without a known home nothing counts as lying under it, so no path is shortened to "~".
    if (home.empty() || !paths::is_under(path, home)) return std::nullopt;
    auto all = paths::components(path);
    // `is_under` has already matched the home's components, so exactly that many are skipped. The
    // home itself gives an empty list, which callers must tell apart from no value. The result
    // holds views, so the text they point into must outlive it.
    size_t skip = paths::components(home).size();
    return std::vector<std::string_view>(all.begin() + static_cast<ptrdiff_t>(skip), all.end());
}

bool space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Characters that, before a "/", make it part of a word ("I/O", "a/b")
// rather than the start of a path.
bool in_word(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || c == '+' || c == '~';
}

// Punctuation that may close a path before a space or the end.
bool closing(char c) {
    return c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?' || c == ')' ||
           c == ']' || c == '}' || c == '>' || c == '"' || c == '\'';
}

// Whether the text at `end` no longer continues the name that precedes it:
// the end, a separator, a space, or a run of closing punctuation followed by
// a space or the end ("/home/ann." ends the home; "/home/ann.bak" does not).
bool name_ends_at(std::string_view text, size_t end) {
    if (end >= text.size() || text[end] == '/' || space(text[end])) return true;
    size_t i = end;
    while (i < text.size() && closing(text[i])) ++i;
    // Closing punctuation only ends the name when nothing but a space or the end follows the whole
    // run. With "/home/ann" before `end`, the rest ".), then" ends it, while ".bak" stops the run
    // at "b" and "a" starts no run at all, so neither does.
    return i > end && (i == text.size() || space(text[i]));
}

// Whether a path may start at `pos` of `text`.
bool path_starts_at(std::string_view text, size_t pos) {
    // `pos` must be inside the text; both callers check that first. The character before the slash
    // decides: "(/etc" starts a path, the slash in "I/O" does not.
    return text[pos] == '/' && (pos == 0 || !in_word(text[pos - 1]));
}

std::string num(uint64_t n) {
    return std::to_string(n);
}

std::string size_text(uint64_t bytes) {
    return units::human(bytes);
}

void line(std::string& out, std::string_view text) {
    out.append(text);
    out.push_back('\n');
}

// The AI line's values: the provider, its consent, the key and the names.
std::string ai_line(const Inputs& in) {
    const auto& s = in.settings;
    // An empty provider name stands for the default one. The same default is filled in for the
    // consent below, so a record that names neither compares as equal.
    std::string provider = s.aiProvider.empty() ? "anthropic" : s.aiProvider;
    std::string consented = s.aiConsentProvider.empty() ? "anthropic" : s.aiConsentProvider;
    std::string consent =
        s.aiConsent && consented == provider ? tr("autorisé", "allowed") : tr("désactivé", "off");
    std::string key = in.key_present ? tr("présente", "present") : tr("absente", "missing");
    std::string names = s.aiShowNames ? tr("envoyés", "sent") : tr("masqués", "masked");
    return text::subst(tr("- Assistant IA : {} · {} · clé API {} · noms personnels {}",
                          "- AI assistant: {} · {} · API key {} · personal names {}"),
                       {provider, consent, key, names});
}

std::string watch_line(const Inputs& in) {
    std::string out = tr("- Veille : ", "- Watch: ");
    if (!in.watch.enabled) {
        out += tr("désactivée", "off");
    } else {
        out += text::subst(
            tr("activée (toutes les {} h, seuil {})", "on (every {} h, threshold {})"),
            {num(in.watch.intervalHours), size_text(units::mib_to_bytes(in.watch.thresholdMib))});
    }
    // Zero means that no check is known, and the part is left out instead of showing the epoch's
    // day. The value is capped before the cast, since a larger one would turn negative and
    // `date_of` would then show the epoch.
    if (in.last_check_unix != 0)
        out += text::subst(
            tr(" · dernière vérification {}", " · last check {}"),
            {date_of(static_cast<int64_t>(std::min<uint64_t>(in.last_check_unix, INT64_MAX)))});
    return out;
}

std::string permission_hint() {
    return tr(
        "Ces fichiers appartiennent sans doute à un autre utilisateur (souvent root, après "
        "sudo) : sudo chown -R $USER suivi du chemin du dossier.",
        "These files probably belong to another user (often root, after sudo): sudo chown -R "
        "$USER followed by the folder path.");
}

// "cleanup 3, scan 1": the records counted by kind, in byte order.
std::string operation_counts(const std::vector<nlohmann::json>& records) {
    std::map<std::string, uint64_t> counts;
    for (const auto& r : records) {
        // Records that are not objects, or whose "kind" is missing or not a string, are counted
        // under "?", so the counts still add up to the number of records.
        auto it = r.is_object() ? r.find("kind") : r.end();
        bool named = r.is_object() && it != r.end() && it->is_string();
        ++counts[named ? it->get<std::string>() : "?"];
    }
    if (counts.empty()) return tr("aucune", "none");
    std::string out;
    for (const auto& [kind, n] : counts) {
        if (!out.empty()) out += ", ";
        out += kind + " " + num(n);
    }
    return out;
}

std::string text_field(const nlohmann::json& obj, const char* key) {
    // A missing field or one of another type reads as empty text, so a malformed journal item does
    // not throw.
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The failed items of the journal, newest records first, at most 20 lines.
std::vector<std::string> failure_lines(const Inputs& in, bool full) {
    std::vector<std::string> out;
    for (const auto& r : in.records) {
        // Malformed records and items are skipped one by one, so one of them does not hide the
        // failures after it. The order of the lines is that of `in.records`, which must therefore
        // come newest first.
        if (!r.is_object()) continue;
        // A date that is missing, negative or not an integer stays 0 and prints as the epoch's
        // day; the failure itself is still listed.
        int64_t date = 0;
        // The JSON library holds non-negative integers it parses as unsigned, so these are capped
        // at the signed maximum before the cast. A value stored as signed already fits.
        if (auto d = r.find("dateUnix"); d != r.end() && d->is_number_integer() && *d >= 0)
            date = d->is_number_unsigned()
                       ? static_cast<int64_t>(std::min<uint64_t>(d->get<uint64_t>(), INT64_MAX))
                       : d->get<int64_t>();
        auto items = r.find("items");
        if (items == r.end() || !items->is_array()) continue;
        for (const auto& item : *items) {
            if (!item.is_object()) continue;
            auto outcome = item.find("outcome");
            // The comparison is between JSON values, so an outcome that is not a string simply
            // differs and the item is skipped.
            if (outcome == item.end() || *outcome != "failed") continue;
            out.push_back(text::subst("  - {} · {} : {}",
                                      {date_of(date), mask(text_field(item, "path"), in.home, full),
                                       masked_text(text_field(item, "message"), in.home, full)}));
            // Tested right after each added line, so the list stops at exactly the limit, and the
            // return leaves both loops at once.
            if (out.size() == FAILURE_LIMIT) return out;
        }
    }
    return out;
}

}  // namespace

std::string date_of(int64_t unix_seconds) {
    // Negative times are raised to 0, so -5 gives the same day as the epoch.
    return dates::utc_day(std::max<int64_t>(unix_seconds, 0));
}

std::string mask(std::string_view path, std::string_view home, bool full) {
    auto below = below_home(path, home);
    if (full) {
        if (!below) return std::string(path);
        std::string out = "~";
        for (auto name : *below) out.append("/").append(name);
        return out;
    }
    std::vector<std::string> pieces;
    if (below) {
        // A component below the home may itself contain backslashes, so each is split again before
        // the names are counted.
        for (auto name : *below)
            for (auto& p : pieces_of(name)) pieces.push_back(std::move(p));
    } else {
        pieces = pieces_of(path);
    }
    std::string prefix = below ? "~" : "";
    // No names are left for the home itself, giving "~/", or for the root, giving "/".
    if (pieces.empty()) return prefix + "/";
    auto ext = extension_of(pieces.back());
    std::string tail = ext ? "*." + *ext : "…";
    if (pieces.size() == 1) return prefix + "/" + tail;
    // The middle "…" appears even when there are just two names, so the result does not tell how
    // deep the path was.
    return prefix + "/" + pieces.front() + "/…/" + tail;
}

// With `full`, each place where the home stands as a whole path prefix becomes "~" and the other
// text is copied. Otherwise the text is kept up to the first path start, and all the rest is
// masked as one path.
std::string masked_text(std::string_view text, std::string_view home, bool full) {
    std::string h = paths::normal_form(home);
    if (full) {
        // An empty home would match at a slash and advance by zero, so the loop below would never
        // end. For "/" there is no home name to replace.
        if (h.empty() || h == "/") return std::string(text);
        std::string out;
        size_t i = 0;
        while (i < text.size()) {
            // Both ends are checked. With the home "/home/ann", the text "open /home/ann/x,
            // /home/anna" becomes "open ~/x, /home/anna", because the second match runs on into a
            // longer name.
            if (text.compare(i, h.size(), h) == 0 && path_starts_at(text, i) &&
                name_ends_at(text, i + h.size())) {
                out += "~";
                i += h.size();
            } else {
                out += text[i++];
            }
        }
        return out;
    }
    size_t start = std::string_view::npos;
    for (size_t i = 0; i < text.size(); ++i) {
        if (path_starts_at(text, i)) {
            start = i;
            break;
        }
    }
    if (start == std::string_view::npos) return std::string(text);
    std::string_view path = text.substr(start);
    bool stop = false;
    // Final dots belong to the sentence. Left in place, the one after "a.pdf." would be taken as
    // the start of an empty extension. They are put back as a single dot, so "..." also ends as
    // ".".
    while (!path.empty() && path.back() == '.') {
        path.remove_suffix(1);
        stop = true;
    }
    return std::string(text.substr(0, start)) + mask(path, h, false) + (stop ? "." : "");
}

System system_facts() {
    System s;
    struct utsname u {};
    if (::uname(&u) == 0) {
        s.arch = u.machine;
        s.kernel = u.release;
    }
    // Reached when `uname` fails or reports no machine name; the kernel is then left at its
    // initial value.
    if (s.arch.empty()) s.arch = "x86_64";
    std::string name = "Linux";
    // Both strings are allocated by GLib and may be null, which `g_free` accepts. The version is
    // only shown beside a distribution name; without one the name stays plain "Linux".
    gchar* distro = g_get_os_info(G_OS_INFO_KEY_NAME);
    gchar* version = g_get_os_info(G_OS_INFO_KEY_VERSION_ID);
    if (distro && *distro) {
        name += " (";
        name += text::lossy_utf8(distro);
        if (version && *version) name += " " + text::lossy_utf8(version);
        name += ")";
    }
    g_free(distro);
    g_free(version);
    s.name = name;
    s.processors = platform::processors();
    struct sysinfo info {};
    // The kernel counts memory in units of `mem_unit` bytes: 1000 units of 4096 are 4096000 bytes.
    // The product saturates instead of wrapping.
    if (::sysinfo(&info) == 0) s.memory = units::saturating_mul(info.totalram, info.mem_unit);
    s.disk = platform::disk_space("/");
    s.on_battery = platform::on_battery();
    for (const char* p : {"/usr/sbin/lsof", "/usr/bin/lsof", "/bin/lsof"}) {
        struct stat st {};
        // `stat` follows links, so a link to a regular file counts, while a folder of that name
        // does not.
        if (::stat(p, &st) == 0 && S_ISREG(st.st_mode)) {
            s.lsof = true;
            break;
        }
    }
    return s;
}

// `full` only changes how paths and messages are shown; the sections and counts are the same in
// both modes.
std::string build(const Inputs& in, bool full) {
    std::string out;
    line(out, tr("# Rapport de diagnostic Vontrel", "# Vontrel diagnostic report"));
    line(out, "");
    std::string mode = full ? tr("complets (dossier personnel remplacé par ~)",
                                 "in full (home folder replaced by ~)")
                            : tr("masqués", "masked");
    line(out, text::subst(tr("Généré le {} · chemins {}", "Generated on {} · paths {}"),
                          {date_of(in.now_unix), mode}));

    const auto& sys = in.system;
    line(out, "");
    line(out, tr("## Système", "## System"));
    line(out, "- Vontrel 0.9.0 · " + sys.arch);
    line(out, text::subst(tr("- {} (noyau {})", "- {} (kernel {})"),
                          {sys.name.empty() ? tr("système inconnu", "unknown system") : sys.name,
                           sys.kernel}));
    line(out, text::subst(tr("- {} processeurs logiques · mémoire {}",
                             "- {} logical processors · memory {}"),
                          {num(sys.processors), size_text(sys.memory)}));
    if (sys.disk) {
        // A reported total of 0 is replaced for the division only; the line still shows the real
        // total. The percentage is rounded down: 999 free of 1000 gives 99.
        uint64_t total = sys.disk->total == 0 ? 1 : sys.disk->total;
        // available × 100 / total without overflowing for large disks.
        uint64_t percent = static_cast<uint64_t>(
            (static_cast<unsigned __int128>(sys.disk->available) * 100) / total);
        line(out, text::subst(
                      tr("- Disque système : {} libres sur {} ({} %)",
                         "- System disk: {} free of {} ({}%)"),
                      {size_text(sys.disk->available), size_text(sys.disk->total), num(percent)}));
    }
    line(out,
         text::subst(
             tr("- Sur batterie : {} · inactif depuis : {}", "- On battery: {} · idle for: {}"),
             {sys.on_battery ? tr("oui", "yes") : tr("non", "no"), tr("inconnu", "unknown")}));

    line(out, "");
    line(out, tr("## Autorisations", "## Permissions"));
    line(out,
         text::subst(tr("- lsof (fichiers ouverts) : {}", "- lsof (open files): {}"),
                     {sys.lsof ? tr("présent", "present")
                               : tr("absent : Vontrel ne peut pas repérer les fichiers ouverts",
                                    "missing: Vontrel cannot detect open files")}));

    line(out, "");
    line(out, tr("## Réglages", "## Settings"));
    line(out, text::subst(tr("- Exclusions : {}", "- Exclusions: {}"),
                          {num(in.settings.exclusions.size())}));
    for (const auto& e : in.settings.exclusions) line(out, "  - " + mask(e, in.home, full));
    line(out, ai_line(in));
    line(out, watch_line(in));

    line(out, "");
    line(out, tr("## Dernière analyse", "## Last scan"));
    if (!in.last_scan) {
        line(out, tr("- Aucune analyse enregistrée", "- No saved scan"));
    } else {
        const auto& scan = *in.last_scan;
        line(out, text::subst(tr("- Emplacement : {}", "- Location: {}"),
                              {mask(scan.root, in.home, full)}));
        line(out,
             text::subst(tr("- {} fichiers, {} dossiers, {} · dossiers illisibles : {} · fichiers "
                            "seulement en ligne : {}",
                            "- {} files, {} folders, {} · unreadable folders: {} · online-only "
                            "files: {}"),
                         {num(scan.files), num(scan.dirs), size_text(scan.allocated),
                          num(scan.denied), num(scan.cloudOnly)}));
        // The hint is only added when the scan met unreadable folders.
        if (scan.denied > 0)
            line(out,
                 text::subst(tr("  Des dossiers illisibles indiquent en général une "
                                "autorisation manquante ({}).",
                                "  Unreadable folders usually mean a missing permission ({})."),
                             {permission_hint()}));
    }

    line(out, "");
    line(out, tr("## Historique récent", "## Recent history"));
    line(out,
         text::subst(tr("- Opérations : {}", "- Operations: {}"), {operation_counts(in.records)}));
    // Collected before the heading line because that line gives their number. It counts the lines
    // listed, so it never exceeds the limit in `failure_lines`.
    auto failures = failure_lines(in, full);
    line(out,
         text::subst(tr("- Échecs récents : {}", "- Recent failures: {}"), {num(failures.size())}));
    for (const auto& f : failures) line(out, f);
    return out;
}

}  // namespace support_report
