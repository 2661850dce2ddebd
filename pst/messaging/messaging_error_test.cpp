/*
 * Checks messaging errors against their table: the number of kinds and their names, the text each
 * placeholder style produces, the diagnostic form, and wrapping into an input/output error. Nested
 * lower-layer errors are checked to keep their own text after the layer's prefix.
 */
#include "pst/messaging/messaging_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pst {
namespace {

TEST(MessagingError, HasEveryVariant) {
  // Changes whenever a row is added to or removed from PST_MESSAGING_ERRORS, so the test and the
  // table must be updated together.
  EXPECT_EQ(kMessagingErrorKindCount, 81u);
  EXPECT_EQ(messaging_error_kind_name(MessagingErrorKind::NodeDatabaseError), "NodeDatabaseError");
  EXPECT_EQ(messaging_error_kind_name(MessagingErrorKind::InvalidSearchUpdateQueueSize),
            "InvalidSearchUpdateQueueSize");
}

TEST(MessagingError, TextsFillPayloadsAsTheirPlaceholdersSay) {
  struct Case {
    MessagingError error;
    std::string text;
  };
  // The cases cover every placeholder style. {:08X} zero-fills, so 1 becomes 0x00000001. {:X} adds
  // no zeros, so 15 becomes 0xF and 17 becomes 0x11. {:04X} is only a minimum width, so 0x12345
  // stays five digits. {} prints decimal, so 30 becomes "30". Names print as themselves. A payload
  // with no placeholder, as in BucketNotFound, is not shown.
  const std::vector<Case> cases = {
      {MessagingError::FailedToLockFile(), "Failed to lock PST file"},
      {MessagingError::InvalidEntryIdFlags(1), "Invalid EntryID rgbFlags: 0x00000001"},
      {MessagingError::InvalidStoreRecordKeySize(15), "Invalid PidTagRecordKey size on store: 0xF"},
      {MessagingError::InvalidStoreRecordKeySize(17),
       "Invalid PidTagRecordKey size on store: 0x11"},
      {MessagingError::InvalidStoreRecordKey(PropertyType::Unicode),
       "Invalid PidTagRecordKey on store: Unicode"},
      {MessagingError::StoreOpenFolder("Store has been dropped"),
       "Failed to open a folder: Store has been dropped"},
      {MessagingError::EntryIdWrongStore(), "EntryID in wrong store"},
      {MessagingError::InvalidFolderEntryIdType(NodeIdType::NormalMessage),
       "Invalid folder EntryID NID_TYPE: NormalMessage"},
      {MessagingError::InvalidMessageClass(PropertyType::Integer32),
       "Invalid PidTagMessageClass on message: Integer32"},
      {MessagingError::MultipleMessageRecipientTables(),
       "Multiple NID_TYPE_RECIPIENT_TABLE sub-nodes on message"},
      {MessagingError::UnknownAttachmentMethod(-1),
       "Unrecognized PidTagAttachMethod on attachment: 0xFFFFFFFF"},
      {MessagingError::AttachmentSubNodeNotFound(NodeId(0x21)),
       "Missing attachment Sub-Node on message: NodeId { Internal: 0x1 }"},
      {MessagingError::NamedPropertyMapGuidIndexOutOfBounds(0x2A),
       "NAMEID wGuid is out of bounds: 0x002A"},
      {MessagingError::NamedPropertyMapBucketCountOutOfBounds(0x10),
       "PidTagNameidBucketCount on Named Property Lookup Map is out of bounds: 0x00000010"},
      {MessagingError::NamedPropertyMapBucketOffsetOutOfBounds(0x12345),
       "Hash bucket offset on Named Property Lookup Map is out of bounds: 0x12345"},
      {MessagingError::NamedPropertyMapBucketNotFound(0x1000),
       "Missing PidTagNameidBucketBase + hash on Named Property Lookup Map"},
      {MessagingError::InvalidSearchUpdateType(16), "Invalid SUD wSUDType: 0x0010"},
      {MessagingError::InvalidSearchUpdateQueueOffset(10), "Invalid SUD queue offset: 0x0000000A"},
      {MessagingError::InvalidSearchUpdateQueueSize(30), "Invalid SUD queue size: 30"},
      {MessagingError::NodeDatabaseError(NdbError(NdbError::Kind::BTreePageNotFound, 0x2A4)),
       "Node Database error: BTENTRY not found: 0x2A4"},
  };
  // Streaming the diagnostic names the failing case, since the vector holds many errors with
  // similar texts.
  for (const Case& c : cases) EXPECT_EQ(c.error.text(), c.text) << c.error.diagnostic();
}

TEST(MessagingError, LtpErrorIsPrefixedWithItsLayer) {
  MessagingError error = MessagingError::ListsTablesPropertiesError(
      LtpError(LtpErrorKind::TableRowIdNotFound, LtpArg::num(0x2223)));
  // The inner LtpError's whole text fills the single {} after the layer prefix.
  EXPECT_EQ(error.text(), "Lists, Tables and Properties error: Missing TCROWID: 0x00002223");
}

TEST(MessagingError, DiagnosticFormIsNameAndPayload) {
  // Without a payload there are no parentheses.
  EXPECT_EQ(MessagingError::EntryIdWrongStore().diagnostic(), "EntryIdWrongStore");
  // Numbers show in decimal here even where the text pattern uses hexadecimal.
  EXPECT_EQ(MessagingError::InvalidSearchUpdateQueueSize(30).diagnostic(),
            "InvalidSearchUpdateQueueSize(30)");
  EXPECT_EQ(MessagingError::InvalidMessageClass(PropertyType::Binary).diagnostic(),
            "InvalidMessageClass(Binary)");
}

TEST(MessagingError, WrappedErrorIsInvalidDataWithTheSameText) {
  // The IoError's text must equal the MessagingError's text exactly.
  IoError io = wrap_messaging_error(MessagingError::EntryIdWrongStore());
  EXPECT_EQ(io.kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(io.text(), "EntryID in wrong store");
  const MessagingError* inner = as_messaging_error(io);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->kind(), MessagingErrorKind::EntryIdWrongStore);
  // An IoError not made by wrap_messaging_error holds no MessagingError, so the lookup gives null.
  EXPECT_EQ(as_messaging_error(IoError::unexpected_eof()), nullptr);
}

}  // namespace
}  // namespace pst
