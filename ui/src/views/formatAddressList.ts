// Writes a list of addresses as one line of the source e-mail view.

import type { EmailAddress } from "../repositories/emailTypes";

/** "Name <address>" or the bare address, joined with ", "; "—" when there is none. */
export function formatAddressList(addresses: readonly EmailAddress[]): string {
  const line = addresses
    .map(({ address, displayName }) =>
      displayName !== undefined && displayName !== "" ? `${displayName} <${address}>` : address,
    )
    .join(", ");
  return line === "" ? "—" : line;
}
