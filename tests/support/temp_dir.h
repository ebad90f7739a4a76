// A fresh folder for a test's files, on every host (mkdtemp is POSIX's
// alone).
#pragma once

#include <filesystem>

// A new folder under the system's temporary folder whose name starts with
// prefix, made only if it did not exist; an empty path when none could be
// made. The caller removes it.
[[nodiscard]] std::filesystem::path test_temp_dir(const char* prefix);
