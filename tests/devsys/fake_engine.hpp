// A stand-in for the container engine's tool: it answers from files beside
// it ("ps", "usage", "images") and logs every call, one line of arguments
// each. "rmi" succeeds unless the id is a line of the file "refuse".
#pragma once

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace fake_engine {

struct FakeEngine {
    test_support::TempDir dir;
    std::string program = (dir / "docker").string();
    FakeEngine(const std::string& containers, const std::string& usage, const std::string& images) {
        test_support::write_file(dir / "docker", R"(#!/bin/sh
d=$(dirname "$0")
echo "$*" >> "$d/calls"
case "$1" in
ps) cat "$d/ps" ;;
inspect)
  shift 4
  for id in "$@"; do [ "$id" = gone ] && exit 1; done
  for id in "$@"; do grep "^$id " "$d/usage" | cut -d' ' -f2; done ;;
image) cat "$d/images" ;;
rmi)
  [ -f "$d/refuse" ] && grep -qx "$2" "$d/refuse" && { echo "conflict" >&2; exit 1; }
  echo "  Deleted: $2  " ;;
*) exit 2 ;;
esac
)");
        ::chmod(program.c_str(), 0755);
        test_support::write_file(dir / "ps", containers);
        test_support::write_file(dir / "usage", usage);
        test_support::write_file(dir / "images", images);
    }
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        std::istringstream in(test_support::read_file(dir / "calls"));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
};

}  // namespace fake_engine
