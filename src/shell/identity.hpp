#pragma once

// Who the program is on this desktop: its name, its identifier and the names
// its own folders take. CMakeLists.txt reads these three lines, so that the
// window's manifest, the desktop entry and the package carry the same.
namespace identity {

// The product's name, as the window and the package show it.
inline constexpr const char* PRODUCT_NAME = "Vontrel";
// The application's identifier: the name of its per-user data folder.
inline constexpr const char* APP_ID = "com.vontrel.desktop";
// The program's name (and its package's): the web view keeps its cache under it.
inline constexpr const char* PROGRAM = "vontrel";

}  // namespace identity
