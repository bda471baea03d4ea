#pragma once

// Small network utilities of the network environment detector.

// 1 when text[0..length) is a dotted IPv4 address: 7 to 15 characters, a
// digit first, digits and exactly three dots, each group at most 3 digits
// and at most 255 (an empty group counts as 0); else 0.
int NetUtility_IsValidIP(const char* text, int length);

// 1 when text[0..length) is 12 hexadecimal digits (either case); else 0.
int NetUtility_IsValidMACAddr(const char* text, int length);
