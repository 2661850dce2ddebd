import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

function AppShell() {
  return <main>Quillmarsh</main>;
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppShell />
  </StrictMode>,
);
