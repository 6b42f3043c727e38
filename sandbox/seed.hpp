// The built-in data every sandbox starts with.
#pragma once

#include "logs.hpp"
#include "store.hpp"

namespace sandbox {

// The newest seeded log entry is at this instant; the rest spread over the six
// hours before it.
inline constexpr const char* kNewestSeedLog = "2025-04-01T12:00:00Z";

void SeedDefaults(Store& store, LogStore& logs);

}  // namespace sandbox
