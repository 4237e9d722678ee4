// The diagnostic report: path masking, message masking and the document.
#include "services/support_report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/space.hpp"
#include "shell/text.hpp"
#include "test_support.hpp"

namespace support_report_test {

namespace {

using namespace support_report;

// Without `full`, a single name below the home or the root shows just its masked form. From two
// names on, the first stays, `…` stands in the middle and the last is masked, so
// `/home/ann/Projects/app` gives `~/Projects/…/…` although nothing lies between the two. A masked
// name keeps its last extension (`archive.tar.gz` gives `*.gz`) or becomes `…`; the leading dot of
// `.bashrc` starts no extension. A backslash parts names as a slash does.
TEST(SupportMask, PathsTable) {
    struct Case {
        const char* path;
        const char* home;
        // True replaces just the home by `~` and leaves the other names readable; an empty path
        // then stays empty, whereas the masked mode gives `/`.
        bool full;
        const char* want;
    };
    const Case cases[] = {
        {"/home/ann", "/home/ann", false, "~/"},
        {"/home/ann/Documents", "/home/ann", false, "~/…"},
        {"/home/ann/report.pdf", "/home/ann", false, "~/*.pdf"},
        {"/home/ann/Documents/Taxes/2023/return.pdf", "/home/ann", false, "~/Documents/…/*.pdf"},
        {"/home/ann/Projects/app", "/home/ann", false, "~/Projects/…/…"},
        {"/home/ann/archive.tar.gz", "/home/ann", false, "~/*.gz"},
        {"/home/ann/.bashrc", "/home/ann", false, "~/…"},
        {"/media/usb/photos/img.jpg", "/home/ann", false, "/media/…/*.jpg"},
        {"/", "/home/ann", false, "/"},
        {"/home/ann/a\\b.txt", "/home/ann", false, "~/a/…/*.txt"},
        {"", "/home/ann", false, "/"},
        {"/home/ann/x.txt", "", false, "/home/…/*.txt"},
        // A sibling of the home is not the home, in either mode.
        {"/home/anna/x.txt", "/home/ann", false, "/home/…/*.txt"},
        {"/home/ann2", "/home/ann", false, "/home/…/…"},
        {"/home/anna/x.txt", "/home/ann", true, "/home/anna/x.txt"},
        // A home written with a trailing separator, a path with doubled ones.
        {"/home/ann//Documents/x.txt", "/home/ann/", false, "~/Documents/…/*.txt"},
        {"/home/ann/Documents/x.txt", "/home/ann", true, "~/Documents/x.txt"},
        {"/home/ann", "/home/ann", true, "~"},
        {"/etc/fstab", "/home/ann", true, "/etc/fstab"},
        {"", "/home/ann", true, ""},
        {"/home/ann/x.txt", "", true, "/home/ann/x.txt"},
        // The name of a last folder never shows, nor a dotted folder's tail.
        {"/home/ann/a.b\\secret", "/home/ann", false, "~/a.b/…/…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " home=" + c.home + (c.full ? " full" : ""));
        EXPECT_EQ(mask(c.path, c.home, c.full), c.want);
    }
}

TEST(SupportMask, MessagesTable) {
    struct Case {
        const char* text;
        const char* home;
        // In full mode each occurrence of the home is replaced on its own. The characters after it
        // decide: a slash, a colon or a final dot ends the home, while `2` or `.bak` makes it
        // another name.
        bool full;
        const char* want;
    };
    const Case cases[] = {
        {"Permission denied: /home/ann/Downloads/big.iso.", "/home/ann", false,
         "Permission denied: ~/Downloads/…/*.iso."},
        {"cannot open /home/ann/x.txt (os error 2)", "/home/ann", false,
         "cannot open ~/*.txt (os error 2)"},
        {"disk full", "/home/ann", false, "disk full"},
        {"copy /home/ann/a to /home/ann/b", "/home/ann", true, "copy ~/a to ~/b"},
        {"copy /home/ann/a", "", true, "copy /home/ann/a"},
        // Every absolute path is masked, inside the home or not, with or
        // without a known home; a later path is masked with the first.
        {"cannot read /media/usb/private/diary.odt", "/home/ann", false,
         "cannot read /media/…/*.odt"},
        {"copy /home/ann/a", "", false, "copy /home/…/…"},
        {"moved /srv/a/b to /home/ann/secret.txt", "/home/ann", false, "moved /srv/…/*.txt"},
        {"«/home/ann/Taxes/2023.pdf»...", "/home/ann", false, "«~/Taxes/…/*.pdf»."},
        {"(/home/ann/Taxes/2023.pdf)", "/home/ann", false, "(~/Taxes/…/*.pdf)"},
        // Not paths: a slash inside a word.
        {"Input/output error", "/home/ann", false, "Input/output error"},
        // The home's siblings keep their name in full mode.
        {"copy /home/ann2/a and /home/ann.bak to /home/ann.", "/home/ann", true,
         "copy /home/ann2/a and /home/ann.bak to ~."},
        {"at /home/ann: denied", "/home/ann", true, "at ~: denied"},
        {"/home/ann2/x.txt: refused", "/home/ann", false, "/home/…/*.txt: refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " home=" + c.home + (c.full ? " full" : ""));
        EXPECT_EQ(masked_text(c.text, c.home, c.full), c.want);
    }
}

// Days are counted in UTC: 1714521600 is 19844 × 86400, the first second of 2024-05-01, and
// 1714607999 is 86399 seconds later, still the same day. Times before 1970 are held at the first
// day, and a year may have more than four digits.
TEST(SupportDate, CalendarDates) {
    EXPECT_EQ(date_of(0), "1970-01-01");
    EXPECT_EQ(date_of(-5), "1970-01-01");
    EXPECT_EQ(date_of(INT64_MAX), "292277026596-12-04");  // past std::chrono::year
    EXPECT_EQ(date_of(1714521600), "2024-05-01");
    EXPECT_EQ(date_of(1714607999), "2024-05-01");
    EXPECT_EQ(date_of(253402300800), "10000-01-01");
}

// A failed item of a cleanup record.
nlohmann::json failed(const std::string& path, const nlohmann::json& message) {
    // `message` is JSON and not a string so that a test can pass null, a failure recorded without
    // a reason.
    return {{"path", path}, {"outcome", "failed"}, {"message", message}, {"allocated", 1}};
}

// The records cover the shapes the report must bear: failures with and without a message, a record
// without `items`, and one without `kind` whose date is text. The AI settings keep their defaults.
Inputs fixture() {
    Inputs in;
    in.home = "/home/ann";
    in.now_unix = 1714521600;  // 2024-05-01
    // The fields go by position: 16ull << 30 is 16 GiB, and the disk gives its total before its
    // free space, so 128 of 512 GiB makes the 25% in the report.
    in.system = System{"x86_64",
                       "Linux (Debian GNU/Linux 12)",
                       "6.1.0-18-amd64",
                       8,
                       16ull << 30,
                       platform::Space{512ull << 30, 128ull << 30},
                       false,
                       true};
    // One path inside the home, one in a sibling whose name starts like the home, one outside
    // both.
    in.settings.exclusions = {"/home/ann/Documents/Taxes", "/home/ann2/keep", "/srv/data"};
    // The threshold counts in MiB, so 1024 is printed as 1 GiB; 6 is the number of hours between
    // checks.
    in.watch = Watch{true, 1024, 6};
    in.last_check_unix = 1714521600 + 3600;
    in.last_scan = LastScan{"/home/ann/Projects", 1200, 80, 5ull << 30, 3, 0};
    in.records = {
        {{"kind", "trash"},
         {"dateUnix", 1714521600},
         {"items",
          {{{"path", "/home/ann/ok.txt"}, {"outcome", "done"}},
           failed("/home/ann/Documents/letter.pdf",
                  "Permission denied: /home/ann/Documents/letter.pdf."),
           failed("/home/ann2/other.txt", nullptr)}}},
        {{"kind", "scan"}, {"dateUnix", 1714435200}},
        {{"dateUnix", "bad"}, {"items", {failed("/mnt/x.iso", "disk full")}}},
    };
    return in;
}

TEST(SupportReport, SectionsInOrderMaskedEnglish) {
    test_support::English english;
    // The record without a kind counts as `?`, its text date prints as 1970-01-01, and the null
    // message leaves nothing after the colon. The scan record counts as an operation but adds no
    // failure: two from the trash record and one from the last make 3.
    std::string want =
        "# Vontrel diagnostic report\n"
        "\n"
        "Generated on 2024-05-01 · paths masked\n"
        "\n"
        "## System\n"
        "- Vontrel 0.9.0 · x86_64\n"
        "- Linux (Debian GNU/Linux 12) (kernel 6.1.0-18-amd64)\n"
        "- 8 logical processors · memory 16 GiB\n"
        "- System disk: 128 GiB free of 512 GiB (25%)\n"
        "- On battery: no · idle for: unknown\n"
        "\n"
        "## Permissions\n"
        "- lsof (open files): present\n"
        "\n"
        "## Settings\n"
        "- Exclusions: 3\n"
        "  - ~/Documents/…/…\n"
        "  - /home/…/…\n"
        "  - /srv/…/…\n"
        "- AI assistant: anthropic · off · API key missing · personal names masked\n"
        "- Watch: on (every 6 h, threshold 1 GiB) · last check 2024-05-01\n"
        "\n"
        "## Last scan\n"
        "- Location: ~/…\n"
        "- 1200 files, 80 folders, 5 GiB · unreadable folders: 3 · online-only files: 0\n"
        "  Unreadable folders usually mean a missing permission (These files probably belong "
        "to another user (often root, after sudo): sudo chown -R $USER followed by the folder "
        "path.).\n"
        "\n"
        "## Recent history\n"
        "- Operations: ? 1, scan 1, trash 1\n"
        "- Recent failures: 3\n"
        "  - 2024-05-01 · ~/Documents/…/*.pdf : Permission denied: ~/Documents/…/*.pdf.\n"
        "  - 2024-05-01 · /home/…/*.txt : \n"
        "  - 1970-01-01 · /mnt/…/*.iso : disk full\n";
    EXPECT_EQ(build(fixture(), false), want);
}

TEST(SupportReport, FullPathsReplaceOnlyTheHome) {
    test_support::English english;
    std::string report = build(fixture(), true);
    EXPECT_NE(report.find("Generated on 2024-05-01 · paths in full (home folder replaced by ~)\n"),
              std::string::npos);
    for (const char* line : {"  - ~/Documents/Taxes\n", "  - /home/ann2/keep\n", "  - /srv/data\n",
                             "- Location: ~/Projects\n",
                             "  - 2024-05-01 · ~/Documents/letter.pdf : Permission denied: "
                             "~/Documents/letter.pdf.\n",
                             "  - 2024-05-01 · /home/ann2/other.txt : \n"})
        EXPECT_NE(report.find(line), std::string::npos) << line;
    // The slash at the end matters: `/home/ann2/keep` rightly stays in the report and would match
    // `/home/ann` without it.
    EXPECT_EQ(report.find("/home/ann/"), std::string::npos);
}

TEST(SupportReport, FrenchAndMissingInputs) {
    test_support::English french(false);
    // Fields left unset must still give a readable report: a missing system name prints as
    // `système inconnu`, and without disk figures the disk line is absent.
    Inputs in;
    in.home = "/home/ann";
    in.system.arch = "x86_64";
    in.settings.aiProvider = "ollama";
    in.settings.aiConsent = true;
    in.settings.aiConsentProvider = "";  // consent given to the default provider only
    in.settings.aiShowNames = true;
    in.key_present = true;
    std::string want =
        "# Rapport de diagnostic Vontrel\n"
        "\n"
        "Généré le 1970-01-01 · chemins masqués\n"
        "\n"
        "## Système\n"
        "- Vontrel 0.9.0 · x86_64\n"
        "- système inconnu (noyau )\n"
        "- 0 processeurs logiques · mémoire 0 octet\n"
        "- Sur batterie : non · inactif depuis : inconnu\n"
        "\n"
        "## Autorisations\n"
        "- lsof (fichiers ouverts) : absent : Vontrel ne peut pas repérer les fichiers ouverts\n"
        "\n"
        "## Réglages\n"
        "- Exclusions : 0\n"
        "- Assistant IA : ollama · désactivé · clé API présente · noms personnels envoyés\n"
        "- Veille : désactivée\n"
        "\n"
        "## Dernière analyse\n"
        "- Aucune analyse enregistrée\n"
        "\n"
        "## Historique récent\n"
        "- Opérations : aucune\n"
        "- Échecs récents : 0\n";
    EXPECT_EQ(build(in, false), want);

    in.watch = Watch{true, 1024, 6};
    in.last_check_unix = 1714521600;
    // With the consent now naming the provider in use, the same `aiConsent` flag gives `autorisé`.
    in.settings.aiConsentProvider = "ollama";
    std::string report = build(in, false);
    EXPECT_NE(report.find("- Veille : activée (toutes les 6 h, seuil 1 Gio) · dernière "
                          "vérification 2024-05-01\n"),
              std::string::npos);
    EXPECT_NE(report.find("- Assistant IA : ollama · autorisé ·"), std::string::npos);
}

// The two records hold 15 failures each, 30 in all. The cap of 20 takes the 15 of the first record
// and b0 to b4 of the second, so records are read in list order and the items of each in their
// stored order.
TEST(SupportReport, AtMostTwentyFailuresNewestFirst) {
    test_support::English english;
    Inputs in;
    in.home = "/home/ann";
    nlohmann::json first = {
        {"kind", "trash"}, {"dateUnix", 1714521600}, {"items", nlohmann::json::array()}};
    // Copied while `items` is still empty, so each record fills its own list.
    nlohmann::json second = first;
    for (int i = 0; i < 15; ++i) {
        first["items"].push_back(failed("/home/ann/a" + std::to_string(i) + ".txt", "x"));
        second["items"].push_back(failed("/home/ann/b" + std::to_string(i) + ".log", "y"));
    }
    in.records = {first, second};
    std::string report = build(in, true);
    EXPECT_NE(report.find("- Recent failures: 20\n"), std::string::npos);
    EXPECT_NE(report.find("~/a14.txt : x\n"), std::string::npos);
    EXPECT_NE(report.find("~/b4.log : y\n"), std::string::npos);
    EXPECT_EQ(report.find("~/b5.log"), std::string::npos);
    // Nothing follows the twentieth failure, not even a line for those left out.
    EXPECT_TRUE(report.ends_with("~/b4.log : y\n"));
}

TEST(SupportReport, SystemFactsOfThisMachine) {
    // The values depend on the machine, so the test asks for their presence and plausible shape,
    // not for fixed text.
    auto s = system_facts();
    EXPECT_FALSE(s.arch.empty());
    EXPECT_TRUE(s.name.starts_with("Linux"));
    EXPECT_FALSE(s.kernel.empty());
    EXPECT_GE(s.processors, 1u);
    EXPECT_GT(s.memory, 0u);
    EXPECT_TRUE(s.disk.has_value());
}

}  // namespace

}  // namespace support_report_test
