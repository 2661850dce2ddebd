// The page: header, error line and the thread list as loaded at start.

import { useEffect, useState } from "react";
import { errorText } from "../lib/errorText";
import type { EstateRecord } from "../repositories/estateTypes";
import type { Services } from "../services/createServices";

export interface AppShellProps {
  services: Services;
}

export function AppShell({ services }: AppShellProps) {
  const [estates, setEstates] = useState<EstateRecord[]>([]);
  const [error, setError] = useState("");

  useEffect(() => {
    // An answer arriving after the shell was discarded (or re-mounted in strict mode)
    // must not touch the new state.
    let current = true;
    services.estates.list().then(
      (list) => current && setEstates(list),
      (failure: unknown) => current && setError(errorText(failure)),
    );
    return () => {
      current = false;
    };
  }, [services]);

  return (
    <main>
      <header>
        <p className="eyebrow">LOCAL CORRESPONDENCE</p>
        <h1>Quillmarsh</h1>
        <p>
          Import your email history. Search, review the dated correspondence and prepare a
          reply. Nothing sends automatically.
        </p>
      </header>
      {error !== "" && (
        <p role="alert" className="error">
          {error}
        </p>
      )}
      <div className="layout">
        <aside>
          <h2>Threads</h2>
          {estates.length === 0 ? (
            <p>No threads yet. Name your thread to begin.</p>
          ) : (
            <ul className="estate-list">
              {estates.map((estate) => (
                <li key={estate.id}>{estate.name}</li>
              ))}
            </ul>
          )}
        </aside>
      </div>
    </main>
  );
}
