/*
 * Checks whether text has the shape of a dotted IPv4 address or of a 12-digit MAC address, reading
 * exactly length characters with no NUL needed. Both checks return 1 or 0; both log a null text,
 * and the MAC check also logs a wrong length.
 */
#include "netenv/net_utility.h"

#include <cctype>

#include "netenv/netenv_log.h"

int NetUtility_IsValidIP(const char* text, int length) {
  if (text == nullptr) {
    netenv::LogRoutine("NetUtility_IsValidIP", "Invalid arguments");
    return 0;
  }
  if (length < 7 || length > 15 || !std::isdigit(static_cast<unsigned char>(text[0]))) return 0;
  int dots = 0;
  int digits = 0;
  int value = 0;
  for (int i = 0; i < length; ++i) {
    char c = text[i];
    if (c == '.') {
      // value and digits restart at each dot, so each group is checked on its own; "1..22.33"
      // passes with its empty group.
      if (++dots > 3) return 0;
      digits = 0;
      value = 0;
    } else if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      if (++digits > 3 || value > 255) return 0;
    } else {
      return 0;
    }
  }
  return dots == 3 ? 1 : 0;
}

int NetUtility_IsValidMACAddr(const char* text, int length) {
  if (text == nullptr) {
    netenv::LogRoutine("NetUtility_IsValidMACAddr", "Invalid arguments");
    return 0;
  }
  if (length != 12) {
    netenv::LogRoutine("NetUtility_IsValidMACAddr", "Invalid MAC address length");
    return 0;
  }
  for (int i = 0; i < length; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return 0;
  return 1;
}
