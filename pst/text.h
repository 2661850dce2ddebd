// Small text helpers of the PST reader: upper-case hexadecimal and filling the reader's message
// patterns, whose placeholders are {} (the argument's text), {:X} and {:0NX} (upper-case
// hexadecimal, zero-filled to N digits).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace pst {

// Upper-case hexadecimal of value, zero-filled on the left to at least width digits.
std::string hex_upper(std::uint64_t value, int width = 0);

// One argument of fill_pattern: a number or a text.
class TextArg {
 public:
  TextArg(std::uint64_t number) : number_(number), is_number_(true) {}
  TextArg(std::string_view text) : text_(text), is_number_(false) {}

 private:
  friend std::string fill_pattern(std::string_view, std::initializer_list<TextArg>);
  std::uint64_t number_ = 0;
  std::string_view text_;
  bool is_number_;
};

// Replaces the placeholders of pattern with args in order. A number under {} is written in
// decimal; a text under a hexadecimal placeholder is written as it is.
std::string fill_pattern(std::string_view pattern, std::initializer_list<TextArg> args);

}  // namespace pst
