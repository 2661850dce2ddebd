// The archive import's own texts: what import_archive answers when it cannot run or ends
// abnormally, and what the walk and the message mapping put into the summary's error list.
// The PST reader's and the database's own texts are never shown.
#pragma once

namespace quillmarsh::archive {

// Command answers.
inline constexpr const char* kAlreadyImportingText = "An archive is already importing.";
inline constexpr const char* kChoosePstFileText = "Choose one Outlook .pst archive file.";
inline constexpr const char* kCannotReadPstText =
    "Cannot read this PST. Select a complete, closed Outlook export; encrypted or damaged "
    "archives may not be supported.";
inline constexpr const char* kNoMailRootText = "Archive has no mail root";
inline constexpr const char* kWorkerFailedText =
    "Archive worker failed. Previously imported messages are retained.";

// The event that carries the summary while an import runs.
inline constexpr const char* kProgressEvent = "archive-progress";

// The one filter of the open-file dialog.
inline constexpr const char* kDialogFilterName = "Outlook archive";
inline constexpr const char* kDialogFilterExtension = "pst";

// Walk: a folder ("Could not read folder node {}") and the rows of a contents table.
inline constexpr const char* kUnnamedFolderText = "Unnamed folder";
inline constexpr const char* kUnreadableIndexText = "Unreadable message index";
inline constexpr const char* kUnreadableItemTypeText = "Unreadable item type";
inline constexpr const char* kInvalidMessageText = "Invalid message";
inline constexpr const char* kUnreadableMessageText = "Unreadable message";
inline constexpr const char* kDatabaseUnavailableText = "Database unavailable";

// Mapping and storage of one message.
inline constexpr const char* kUnreadableRecipientsText = "Unreadable recipients";
inline constexpr const char* kUnreadableRecipientText = "Unreadable recipient";
inline constexpr const char* kUnreadableAttachmentsText = "Unreadable attachment metadata";
inline constexpr const char* kCouldNotSaveMessageText = "Could not save message";
inline constexpr const char* kCouldNotSaveRecipientsText = "Could not save recipients";
inline constexpr const char* kCouldNotSaveAttachmentsText = "Could not save attachments";
inline constexpr const char* kCouldNotCommitText = "Could not commit message";
inline constexpr const char* kUnnamedAttachmentText = "Attachment (name unavailable)";

}  // namespace quillmarsh::archive
