#pragma once

// Who the program is on this desktop: the names its own folders take.
namespace identity {

// The application's identifier: the name of its per-user data folder.
inline constexpr const char* APP_ID = "com.vontrel.desktop";
// The program's name: the web view keeps its cache under it.
inline constexpr const char* PROGRAM = "vontrel";

}  // namespace identity
