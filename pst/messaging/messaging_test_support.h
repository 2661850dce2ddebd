// Shared by the messaging layer's tests: opening generated stores and reading texts.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pst/messaging/entry_id.h"
#include "pst/messaging/folder.h"
#include "pst/messaging/message.h"
#include "pst/messaging/store.h"
#include "tests/support/pst_writer/store_writer.h"

namespace pst::messaging_test {

// One form and crypt setting that a generated test store is written with.
struct FormAndCrypt {
  pst_test::Form form;
  pst_test::Crypt crypt;
};

// All six pairs of the two forms and three crypt settings. The vector is built once and the same
// reference is returned every time, so tests can loop over every storage variant.
inline const std::vector<FormAndCrypt>& every_form_and_crypt() {
  static const std::vector<FormAndCrypt> all = {
      {pst_test::Form::Unicode, pst_test::Crypt::None},
      {pst_test::Form::Unicode, pst_test::Crypt::Permute},
      {pst_test::Form::Unicode, pst_test::Crypt::Cyclic},
      {pst_test::Form::Ansi, pst_test::Crypt::None},
      {pst_test::Form::Ansi, pst_test::Crypt::Permute},
      {pst_test::Form::Ansi, pst_test::Crypt::Cyclic},
  };
  return all;
}

// A label for failure messages. Crypt is printed as its enum's integer value, not its name.
inline std::string describe(const FormAndCrypt& c) {
  return std::string(c.form == pst_test::Form::Unicode ? "Unicode" : "ANSI") + "/crypt " +
         std::to_string(static_cast<int>(c.crypt));
}

// On failure this records a non-fatal test failure with the open error's text and returns null, so
// the test keeps running. Callers must check for null before use.
inline std::shared_ptr<PstStore> open_built(pst_test::StoreBuilder& builder) {
  auto store = open_store_bytes(builder.build());
  EXPECT_TRUE(store.ok()) << (store.ok() ? "" : store.error().text());
  return store.ok() ? std::move(store).value() : nullptr;
}

// A node whose entry id cannot be made records a failure and yields a default EntryId, so later
// lookups fail visibly instead of crashing.
inline EntryId entry_for(const PstStore& store, std::uint32_t nid) {
  auto entry_id = entry_id_for_node(store.properties(), NodeId(nid));
  EXPECT_TRUE(entry_id.ok());
  return entry_id.ok() ? entry_id.value() : EntryId{};
}

// "(succeeded)" makes an EXPECT_EQ against an expected error message show plainly when the call
// did not fail.
template <class T>
std::string error_text(const Result<T>& result) {
  return result.ok() ? std::string("(succeeded)") : result.error().text();
}

// Null gives "(none)". String8 and Unicode values go through their own formatters. Any other type
// gives "(not text)", so a type mismatch shows up in the compared text.
inline std::string text_value(const PropertyValue* value) {
  std::string out;
  if (value == nullptr) return "(none)";
  if (auto* bytes = value->get<PropertyType::String8>()) {
    format_string8_value(*bytes, out);
  } else if (auto* units = value->get<PropertyType::Unicode>()) {
    format_unicode_value(*units, out);
  } else {
    out = "(not text)";
  }
  return out;
}

// The text of a table cell by property id, or "(none)".
inline std::string cell_text(const TableContext& table, const TableRow& row, PropertyId id) {
  // "(unreadable)" marks a row or cell that failed to decode, kept apart from "(none)" for a
  // property that is simply absent.
  auto cells = row_columns(row, table.info());
  if (!cells.ok()) return "(unreadable)";
  const auto& columns = table.info().columns;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // A column whose cell is empty in this row is skipped, so the loop ends at the first column
    // with the id that has a value.
    if (columns[i].prop_id != id || !cells.value()[i]) continue;
    auto value = table.read_column(*cells.value()[i], columns[i].prop_type);
    return value.ok() ? text_value(&value.value()) : "(unreadable)";
  }
  return "(none)";
}

}  // namespace pst::messaging_test
