#pragma once

// Marks a text for the translation catalogue where it is defined; whoever
// shows it translates it (the wizard does, snav shows it as it is).
constexpr const char* TrLater(const char* text) { return text; }
