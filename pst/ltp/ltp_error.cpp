/*
 * Formats and compares errors of the lists/tables/properties layer using a table generated from
 * PST_LTP_ERRORS and indexed by the enum's value. Because the enum is built from the same macro,
 * name and text lookups depend on both sharing its order. text() fills the kind's pattern with the
 * payloads, or with the wrapped node-database error's text, and diagnostic() gives the variant
 * name with its payloads in parentheses.
 */
#include "pst/ltp/ltp_error.h"

#include "pst/ndb/ndb_error.h"
#include "pst/text.h"

namespace pst {
namespace {

struct KindEntry {
  std::string_view name;
  std::string_view text;
};

// More macro entries than kLtpErrorKindCount would fail to compile; with fewer, the trailing
// entries stay empty strings.
constexpr std::array<KindEntry, kLtpErrorKindCount> kKinds = {{
#define PST_LTP_ERROR_ENTRY(name, text) {#name, text},
    PST_LTP_ERRORS(PST_LTP_ERROR_ENTRY)
#undef PST_LTP_ERROR_ENTRY
}};

// A non-empty name wins; a named payload's number is always 0.
TextArg to_text_arg(const LtpArg& arg) {
  if (!arg.name.empty()) return TextArg(arg.name);
  return TextArg(arg.number);
}

}  // namespace

std::string_view ltp_error_kind_name(LtpErrorKind kind) {
  return kKinds[static_cast<std::size_t>(kind)].name;
}

LtpError LtpError::from_ndb(NdbError error) {
  LtpError result(LtpErrorKind::NodeDatabaseError);
  result.ndb_ = std::make_shared<const NdbError>(std::move(error));
  return result;
}

// A wrapped node-database error replaces the payloads entirely; its own text fills the single
// placeholder.
std::string LtpError::text() const {
  const std::string_view pattern = kKinds[static_cast<std::size_t>(kind_)].text;
  if (ndb_) {
    const std::string nested = ndb_->text();
    return fill_pattern(pattern, {TextArg(std::string_view(nested))});
  }
  switch (arg_count_) {
    case 0:
      return fill_pattern(pattern, {});
    case 1:
      return fill_pattern(pattern, {to_text_arg(args_[0])});
    // The constructors only ever give 0, 1 or 2 payloads, so this is the two-payload case.
    default:
      return fill_pattern(pattern, {to_text_arg(args_[0]), to_text_arg(args_[1])});
  }
}

std::string LtpError::diagnostic() const {
  std::string out(ltp_error_kind_name(kind_));
  if (ndb_) return out + "(" + ndb_->diagnostic() + ")";
  if (arg_count_ == 0) return out;
  out += '(';
  for (std::size_t i = 0; i < arg_count_; ++i) {
    if (i > 0) out += ", ";
    out += args_[i].name.empty() ? std::to_string(args_[i].number) : std::string(args_[i].name);
  }
  out += ')';
  return out;
}

bool operator==(const LtpError& a, const LtpError& b) {
  if (a.kind_ != b.kind_ || a.arg_count_ != b.arg_count_) return false;
  for (std::size_t i = 0; i < a.arg_count_; ++i) {
    if (a.args_[i].number != b.args_[i].number || a.args_[i].name != b.args_[i].name) return false;
  }
  // Wrapped node-database errors count as equal when their texts are equal; one side carrying one
  // and the other not is unequal.
  if (a.ndb_ || b.ndb_) return a.ndb_ && b.ndb_ && a.ndb_->text() == b.ndb_->text();
  return true;
}

IoError wrap_ltp_error(LtpError error) { return IoError::wrap(std::move(error)); }

const LtpError* ltp_error_of(const IoError& error) { return error.cause<LtpError>(); }

}  // namespace pst
