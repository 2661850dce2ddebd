#include "src/lib/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quillmarsh {

std::string lowercase_full(std::string_view utf8) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  // The root locale: no Turkish or Lithuanian tailoring, whatever the process locale is.
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace quillmarsh
