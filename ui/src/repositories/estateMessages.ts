// Texts about threads that the repository and the service both throw.

export const ESTATE_NAME_TAKEN =
  "A thread with this name already exists. Open it or choose a different name.";
export const ESTATE_RENAME_FAILED =
  "This thread no longer exists or another thread already uses that name.";
