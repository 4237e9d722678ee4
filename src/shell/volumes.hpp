// The external volumes the user can see: the folders of the usual mount
// places.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct Volume {
    std::string name;  // folder name, invalid UTF-8 replaced
    std::string path;
};

// The real, non-hidden folders directly inside /media/$USER, /run/media/$USER,
// /mnt and /media, in that order, without repeats and without /media/$USER.
std::vector<Volume> external_volumes();
// The same over the given roots; `own_folder` is the user's container folder.
std::vector<Volume> external_volumes(const std::vector<std::string>& roots,
                                     const std::string& own_folder);

}  // namespace platform
