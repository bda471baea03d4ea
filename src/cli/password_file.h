#pragma once

#include <cstddef>
#include <string>

namespace cli {

// The longest password --password takes.
inline constexpr size_t kMaxPasswordLength = 64;

// The password kept in a file (--password-file, password_file): its first
// line without the line end (LF or CR LF). As ssh wants of a private key, the
// file must be a regular file owned by the user, which neither group nor
// others may read, write or run; otherwise, or when it cannot be read or the
// password is empty or too long, false and error says why (with the path,
// never the password).
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error);

}  // namespace cli
