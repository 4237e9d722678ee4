// The switches by which tests set what the program otherwise takes from
// the machine.
#pragma once

#include <optional>

namespace platform {

// A time the tests may set through the environment variable `name`, in
// whole milliseconds from 1 to 600000; none when it is unset or anything else.
std::optional<int> test_time_ms(const char* name);

}  // namespace platform
