// Every failure of the messaging layer (store, folders, messages, named-property map,
// search update queue) with its payload kind and the text it is reported with. Included
// only by messaging_error.h and messaging_error.cpp.
//
// X(name, payload, pattern)
//   payload: None, Ndb, Ltp, PropType, NidType, Nid, U16, U32, I32, Size, Text
//   pattern: {} is the payload's own text (decimal for numbers), {:08X} and {:04X} upper-case
//            hexadecimal zero-filled to 8 or 4 digits, {:X} without leading zeros. An i32 is
//            printed as its unsigned 32-bit pattern. NamedPropertyMapBucketNotFound carries
//            the bucket's property id without showing it.

#define PST_MESSAGING_ERRORS(X)                                                                  \
  /* Lower layers, locking and entry ids */                                                      \
  X(NodeDatabaseError, Ndb, "Node Database error: {}")                                           \
  X(ListsTablesPropertiesError, Ltp, "Lists, Tables and Properties error: {}")                   \
  X(FailedToLockFile, None, "Failed to lock PST file")                                           \
  X(InvalidEntryIdFlags, U32, "Invalid EntryID rgbFlags: 0x{:08X}")                              \
  /* Store */                                                                                    \
  X(StoreRecordKeyNotFound, None, "Missing PidTagRecordKey on store")                            \
  X(InvalidStoreRecordKey, PropType, "Invalid PidTagRecordKey on store: {}")                     \
  X(InvalidStoreRecordKeySize, Size, "Invalid PidTagRecordKey size on store: 0x{:X}")            \
  X(StoreRootHierarchyTableFailed, Text, "Failed to read root hierarchy table: {}")              \
  X(StoreOpenFolder, Text, "Failed to open a folder: {}")                                        \
  X(StoreNamedPropertyMap, Text, "Failed to read named property map: {}")                        \
  X(StoreSearchUpdateQueue, Text, "Failed to read search update queue: {}")                      \
  X(StoreDisplayNameNotFound, None, "Missing PidTagDisplayName on store")                        \
  X(InvalidStoreDisplayName, PropType, "Invalid PidTagDisplayName on store: {}")                 \
  X(StoreIpmSubTreeEntryIdNotFound, None, "Missing PidTagIpmSubTreeEntryId on store")            \
  X(InvalidStoreIpmSubTreeEntryId, PropType, "Invalid PidTagIpmSubTreeEntryId on store: {}")     \
  X(StoreIpmWastebasketEntryIdNotFound, None, "Missing PidTagIpmWastebasketEntryId on store")    \
  X(InvalidStoreIpmWastebasketEntryId, PropType,                                                 \
    "Invalid PidTagIpmWastebasketEntryId on store: {}")                                          \
  X(StoreFinderEntryIdNotFound, None, "Missing PidTagFinderEntryId on store")                    \
  X(InvalidStoreFinderEntryId, PropType, "Invalid PidTagFinderEntryId on store: {}")             \
  X(EntryIdWrongStore, None, "EntryID in wrong store")                                           \
  /* Folder */                                                                                   \
  X(FolderDisplayNameNotFound, None, "Missing PidTagDisplayName on folder")                      \
  X(InvalidFolderDisplayName, PropType, "Invalid PidTagDisplayName on folder: {}")               \
  X(FolderContentCountNotFound, None, "Missing PidTagContentCount on folder")                    \
  X(InvalidFolderContentCount, PropType, "Invalid PidTagContentCount on folder: {}")             \
  X(FolderUnreadCountNotFound, None, "Missing PidTagContentUnreadCount on folder")               \
  X(InvalidFolderUnreadCount, PropType, "Invalid PidTagContentUnreadCount on folder: {}")        \
  X(FolderHasSubfoldersNotFound, None, "Missing PidTagSubfolders on folder")                     \
  X(InvalidFolderHasSubfolders, PropType, "Invalid PidTagSubfolders on folder: {}")              \
  X(InvalidFolderEntryIdType, NidType, "Invalid folder EntryID NID_TYPE: {}")                    \
  /* Message */                                                                                  \
  X(MessageClassNotFound, None, "Missing PidTagMessageClass on message")                         \
  X(InvalidMessageClass, PropType, "Invalid PidTagMessageClass on message: {}")                  \
  X(MessageFlagsNotFound, None, "Missing PidTagMessageFlags on message")                         \
  X(InvalidMessageFlags, PropType, "Invalid PidTagMessageFlags on message: {}")                  \
  X(MessageSizeNotFound, None, "Missing PidTagMessageSize on message")                           \
  X(InvalidMessageSize, PropType, "Invalid PidTagMessageSize on message: {}")                    \
  X(MessageStatusNotFound, None, "Missing PidTagMessageStatus on message")                       \
  X(InvalidMessageStatus, PropType, "Invalid PidTagMessageStatus on message: {}")                \
  X(MessageCreationTimeNotFound, None, "Missing PidTagMessageCreationTime on message")           \
  X(InvalidMessageCreationTime, PropType, "Invalid PidTagMessageCreationTime on message: {}")    \
  X(MessageLastModificationTimeNotFound, None,                                                   \
    "Missing PidTagMessageLastModificationTime on message")                                      \
  X(InvalidMessageLastModificationTime, PropType,                                                \
    "Invalid PidTagMessageLastModificationTime on message: {}")                                  \
  X(MessageSearchKeyNotFound, None, "Missing PidTagMessageSearchKey on message")                 \
  X(InvalidMessageSearchKey, PropType, "Invalid PidTagMessageSearchKey on message: {}")          \
  X(InvalidMessageEntryIdType, NidType, "Invalid message EntryID NID_TYPE: {}")                  \
  X(MessageSubNodeTreeNotFound, None, "Missing Sub-Node Tree on message")                        \
  X(MultipleMessageRecipientTables, None,                                                        \
    "Multiple NID_TYPE_RECIPIENT_TABLE sub-nodes on message")                                    \
  X(MultipleMessageAttachmentTables, None,                                                       \
    "Multiple NID_TYPE_ATTACHMENT_TABLE sub-nodes on message")                                   \
  /* Attachment */                                                                               \
  X(AttachmentSizeNotFound, None, "Missing PidTagAttachSize on message")                         \
  X(InvalidAttachmentSize, PropType, "Invalid PidTagAttachSize on message: {}")                  \
  X(AttachmentMethodNotFound, None, "Missing PidTagAttachMethod on message")                     \
  X(InvalidAttachmentMethod, PropType, "Invalid PidTagAttachMethod on message: {}")              \
  X(AttachmentRenderingPositionNotFound, None, "Missing PidTagRenderingPosition on message")     \
  X(InvalidAttachmentRenderingPosition, PropType,                                                \
    "Invalid PidTagRenderingPosition on message: {}")                                            \
  X(InvalidAttachmentNodeIdType, NidType, "Invalid attachment Sub-Node NID_TYPE: {}")            \
  X(UnknownAttachmentMethod, I32, "Unrecognized PidTagAttachMethod on attachment: 0x{:08X}")     \
  X(AttachmentSubNodeNotFound, Nid, "Missing attachment Sub-Node on message: {}")                \
  X(AttachmentMessageObjectDataNotFound, None,                                                   \
    "Missing PidTagAttachDataObject on afEmbeddedMessage attachment")                            \
  X(InvalidMessageObjectData, PropType,                                                          \
    "Invalid PidTagAttachDataObject on afEmbeddedMessage attachment: {}")                        \
  X(AttachmentFileBinaryDataNotFound, None,                                                      \
    "Missing PidTagAttachDataBinary on afByValue attachment")                                    \
  X(InvalidAttachmentFileBinaryData, PropType,                                                   \
    "Invalid PidTagAttachDataBinary on afByValue attachment: {}")                                \
  X(AttachmentStorageObjectDataNotFound, None,                                                   \
    "Missing PidTagAttachDataObject on afStorage attachment")                                    \
  X(AttachmentStorageRead, Text, "Reading afStorage attachment failed: {}")                      \
  X(InvalidStorageObjectData, PropType,                                                          \
    "Invalid PidTagAttachDataObject on afStorage attachment: {}")                                \
  /* Named-property map */                                                                       \
  X(NamedPropertyMapGuidIndexOutOfBounds, U16, "NAMEID wGuid is out of bounds: 0x{:04X}")        \
  X(NamedPropertyMapPropertyIndexOutOfBounds, U16,                                               \
    "NAMEID wPropIdx is out of bounds: 0x{:04X}")                                                \
  X(NamedPropertyMapBucketCountOutOfBounds, I32,                                                 \
    "PidTagNameidBucketCount on Named Property Lookup Map is out of bounds: 0x{:08X}")           \
  X(NamedPropertyMapBucketOffsetOutOfBounds, U32,                                                \
    "Hash bucket offset on Named Property Lookup Map is out of bounds: 0x{:04X}")                \
  X(NamedPropertyMapStringEntryOutOfBounds, None, "Invalid PidTagNameidStreamString string")     \
  X(NamedPropertyMapBucketCountNotFound, None,                                                   \
    "Missing PidTagNameidBucketCount on Named Property Lookup Map")                              \
  X(InvalidNamedPropertyMapBucketCount, PropType,                                                \
    "Invalid PidTagNameidBucketCount on Named Property Lookup Map: {}")                          \
  X(NamedPropertyMapStreamGuidNotFound, None,                                                    \
    "Missing PidTagNameidStreamGuid on Named Property Lookup Map")                               \
  X(InvalidNamedPropertyMapStreamGuid, PropType,                                                 \
    "Invalid PidTagNameidStreamGuid on Named Property Lookup Map: {}")                           \
  X(NamedPropertyMapStreamEntryNotFound, None,                                                   \
    "Missing PidTagNameidStreamEntry on Named Property Lookup Map")                              \
  X(InvalidNamedPropertyMapStreamEntry, PropType,                                                \
    "Invalid PidTagNameidStreamEntry on Named Property Lookup Map: {}")                          \
  X(NamedPropertyMapStreamStringNotFound, None,                                                  \
    "Missing PidTagNameidStreamString on Named Property Lookup Map")                             \
  X(InvalidNamedPropertyMapStreamString, PropType,                                               \
    "Invalid PidTagNameidStreamString on Named Property Lookup Map: {}")                         \
  X(NamedPropertyMapBucketNotFound, U16,                                                         \
    "Missing PidTagNameidBucketBase + hash on Named Property Lookup Map")                        \
  X(InvalidNamedPropertyMapBucket, PropType,                                                     \
    "Invalid PidTagNameidBucketBase + hash on Named Property Lookup Map: {}")                    \
  /* Search update queue */                                                                      \
  X(InvalidSearchUpdateType, U16, "Invalid SUD wSUDType: 0x{:04X}")                              \
  X(InvalidSearchUpdateQueueOffset, U32, "Invalid SUD queue offset: 0x{:08X}")                   \
  X(InvalidSearchUpdateQueueSize, Size, "Invalid SUD queue size: {}")
