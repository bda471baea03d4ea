/*
 * Keeps one process-wide translator behind a mutex, so workers on any thread can translate texts
 * while the GUI installs or replaces it.
 */
#include "session/interaction.h"

#include <mutex>
#include <utility>

namespace session {
namespace {

std::mutex translator_mutex;
Translator translator;

}  // namespace

void SetTranslator(Translator translate) {
  std::lock_guard lock(translator_mutex);
  translator = std::move(translate);
}

std::string Tr(const std::string& text) {
  Translator translate;
  {
    std::lock_guard lock(translator_mutex);
    // Copied under the lock and called outside it, so a slow translation never holds the mutex.
    translate = translator;
  }
  return translate ? translate(text) : text;
}

}  // namespace session
