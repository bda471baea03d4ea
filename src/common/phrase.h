#pragma once

// A text for the user kept as its English format and its arguments, so that
// each front end shows it its own way: snav (and its JSON) in English, as
// scripts read it; the wizard with the format translated and the same
// arguments filled in. Formats are marked with TrLater where they are
// written. In a format "%s" takes the next argument, "%2$s" the second (a
// translation may reorder them), "%%" is a percent sign. An argument is a
// word shown as it is (a name, an address, a command) or a phrase of its own.

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class Phrase {
 public:
  Phrase() = default;
  // format: marked with TrLater.
  explicit Phrase(std::string format, std::vector<Phrase> arguments = {})
      : text_(std::move(format)), parts_(std::move(arguments)) {}

  // Shown as it is in every language.
  static Phrase Word(std::string word) {
    Phrase p(std::move(word));
    p.kind_ = Kind::kWord;
    return p;
  }
  // The items one after another, separator (translated too, when it is in
  // the catalogue) between them.
  static Phrase List(std::vector<Phrase> items, std::string separator) {
    Phrase p(std::move(separator), std::move(items));
    p.kind_ = Kind::kList;
    return p;
  }

  bool empty() const { return kind_ == Kind::kFormat && text_.empty(); }

  // A catalogue's text for a format; the format itself when it has none.
  using Translate = std::function<std::string(const std::string& format)>;

  // The text with every format translated (none: English) and filled in.
  std::string Render(const Translate& translate = {}) const {
    switch (kind_) {
      case Kind::kWord:
        return text_;
      case Kind::kList: {
        const std::string separator = Translated(text_, translate);
        std::string out;
        for (size_t i = 0; i < parts_.size(); ++i) out += (i == 0 ? "" : separator) + parts_[i].Render(translate);
        return out;
      }
      case Kind::kFormat:
        break;
    }
    const std::string format = Translated(text_, translate);
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
      if (format[i] != '%' || i + 1 == format.size()) {
        out += format[i];
        continue;
      }
      if (format[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (format[i + 1] == 's') {
        out += Argument(next++, translate);
        ++i;
        continue;
      }
      // "%N$s"
      size_t end = i + 1, number = 0;
      while (end < format.size() && format[end] >= '0' && format[end] <= '9') number = number * 10 + (format[end++] - '0');
      if (end > i + 1 && end + 1 < format.size() && format[end] == '$' && format[end + 1] == 's' && number > 0) {
        out += Argument(number - 1, translate);
        i = end + 1;
        continue;
      }
      out += '%';
    }
    return out;
  }

 private:
  enum class Kind { kFormat, kWord, kList };

  // An empty text stays empty: a catalogue's "" is its header.
  static std::string Translated(const std::string& text, const Translate& translate) {
    return translate && !text.empty() ? translate(text) : text;
  }
  std::string Argument(size_t index, const Translate& translate) const {
    return index < parts_.size() ? parts_[index].Render(translate) : std::string();
  }

  Kind kind_ = Kind::kFormat;
  std::string text_;
  std::vector<Phrase> parts_;
};
