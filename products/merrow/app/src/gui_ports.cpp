// The App's texts without the views: keys with their arguments.
#include "merrow-app/gui_ports.hpp"

namespace merrow {

namespace {

class UntranslatedTexts final : public AppTexts {
 public:
  std::string text(std::uint8_t, std::string_view key, std::span<const TextArg> args) const override {
    std::string out(key);
    if (args.empty()) return out;
    out += '(';
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i != 0) out += ", ";
      out += args[i].name;
      out += '=';
      out += args[i].value;
    }
    out += ')';
    return out;
  }
};

}  // namespace

const AppTexts& untranslated_texts() {
  static const UntranslatedTexts texts;
  return texts;
}

}  // namespace merrow
