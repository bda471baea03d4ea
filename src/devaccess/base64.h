#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace devaccess {

// Standard Base64 (RFC 4648 alphabet, "=" padding), for Basic credentials.
std::string Base64Encode(std::string_view data);

}  // namespace devaccess
