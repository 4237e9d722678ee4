// The developer folders the overview measures: the user's projects folder
// and the table of the editor, container engine and package managers'
// folders of a home.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/layouts.hpp"

namespace developer_folders {

namespace fs = std::filesystem;

// A row of the table before it is measured; names and notes in the language
// of the moment the table is built.
struct FolderRow {
    std::string key;
    std::string name;
    fs::path path;
    std::string_view risk;
    std::string note;
};

// The developer folder table of `home` with its cache and configuration
// folders: the projects row first when `projects` is given, then the editor,
// container engine, npm, Yarn, JetBrains and Cargo rows.
std::vector<FolderRow> folder_table(const fs::path& home, const platform::Layout& layout,
                                    const std::optional<fs::path>& projects);

// The user's projects folder: home/"Sites/localhost/rust" when it is a
// folder, else the first project folder of the protected roots that is one.
std::optional<fs::path> projects_root(const fs::path& home);

}  // namespace developer_folders
